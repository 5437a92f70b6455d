#pragma once
// A short table of (pointer, weight) pairs with a current index: the levels
// of detail of a level-of-detail set, each with the distance it switches in.

#include <cstdint>

namespace KCORE {

class WeightedIdList {
 public:
  static constexpr int kCapacity = 3;

  struct Entry {
    void* id = nullptr;
    float weight = 0.0f;
  };

  // Stores the pair at the count; false (and nothing stored) when full.
  bool Append(void* id, float weight) {
    if (count_ >= kCapacity) return false;
    entries_[count_++] = {id, weight};
    return true;
  }
  int GetCount() const { return count_; }
  const Entry& GetAt(int index) const { return entries_[index]; }
  int GetCurrent() const { return current_; }
  void SetCurrent(int index) { current_ = index; }

 private:
  Entry entries_[kCapacity];
  int count_ = 0;
  int current_ = -1;
};

}  // namespace KCORE
