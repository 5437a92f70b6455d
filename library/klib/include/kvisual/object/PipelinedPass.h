#pragma once
// A pass over a list of object references through three rings of eight, so
// that an object's test and its update run several objects after it was
// first touched (its memory is on its way by then). References enter the
// first ring; when a ring holds eight its oldest moves on: out of the first
// only when the test passes, out of the third into the update. At the end
// the rings drain in order. Updates keep the list order; an object's test
// runs before the updates of the objects just before it.

#include <cstdint>
#include <vector>

namespace KVISUAL {

template <class T>
class PipelineRing {
 public:
  static constexpr uint32_t kSize = 8;
  void Push(T* item) {
    items_[(head_ + count_) % kSize] = item;
    ++count_;
  }
  T* Pop() {
    T* item = items_[head_];
    head_ = (head_ + 1) % kSize;
    --count_;
    return item;
  }
  bool Full() const { return count_ == kSize; }
  bool Empty() const { return count_ == 0; }

 private:
  T* items_[kSize] = {};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

template <class T, class Test, class Update>
void PipelinedPass(const std::vector<T*>& list, Test test, Update update) {
  PipelineRing<T> first, second, third;
  const auto toThird = [&](T* item) {
    third.Push(item);
    if (third.Full()) update(third.Pop());
  };
  const auto toSecond = [&](T* item) {
    second.Push(item);
    if (second.Full()) toThird(second.Pop());
  };
  const auto leaveFirst = [&] {
    T* item = first.Pop();
    if (test(item)) toSecond(item);
  };
  for (T* item : list) {
    first.Push(item);
    if (first.Full()) leaveFirst();
  }
  while (!first.Empty()) leaveFirst();
  while (!second.Empty()) toThird(second.Pop());
  while (!third.Empty()) update(third.Pop());
}

}  // namespace KVISUAL
