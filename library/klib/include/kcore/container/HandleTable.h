#pragma once
// Handles for 32-bit user words (a body's user word, a callback's argument):
// a handle names an object that may live anywhere in a 64-bit address space.
// Entries sit in fixed chunks, so a growing table never moves an entry that
// a reader on another thread is looking up; Find takes no lock. A handle is
// kTag | (index + 1): tables with different tags never find each other's.
// A process-wide table is best never destroyed: objects may give their
// handles back during static destruction.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KCORE {

template <class T, uint32_t kTag = 0, uint32_t kChunk = 1024, uint32_t kChunks = 1024>
class HandleTable {
 public:
  static constexpr uint32_t kCapacity = kChunk * kChunks;
  static_assert((kTag & (2 * kCapacity - 1)) == 0, "the tag lies above the handles' range");

  HandleTable() = default;
  ~HandleTable() {
    for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
  }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A new handle for the object; 0 when the table is full.
  uint32_t Take(T* object) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (used_ == kCapacity) return 0;
      index = used_++;
      if (!chunks_[index / kChunk].load(std::memory_order_relaxed))
        chunks_[index / kChunk].store(new T*[kChunk](), std::memory_order_release);
    }
    chunks_[index / kChunk].load(std::memory_order_relaxed)[index % kChunk] = object;
    return kTag | (index + 1);
  }
  // The handle names nothing from now on and may be given out again.
  void Give(uint32_t handle) {
    const uint32_t index = IndexOf(handle);
    if (index >= kCapacity) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (T** chunk = chunks_[index / kChunk].load(std::memory_order_relaxed); chunk && chunk[index % kChunk]) {
      chunk[index % kChunk] = nullptr;
      free_.push_back(index);
    }
  }
  // The object, or null for a handle given back, of another table or 0.
  T* Find(uint32_t handle) const {
    const uint32_t index = IndexOf(handle);
    if (index >= kCapacity) return nullptr;
    T** chunk = chunks_[index / kChunk].load(std::memory_order_acquire);
    return chunk ? chunk[index % kChunk] : nullptr;
  }

 private:
  static uint32_t IndexOf(uint32_t handle) {
    if ((handle & kTag) != kTag) return kCapacity;
    const uint32_t value = handle & ~kTag;
    return value == 0 ? kCapacity : value - 1;
  }

  std::atomic<T**> chunks_[kChunks] = {};
  std::mutex lock_;
  uint32_t used_ = 0;
  std::vector<uint32_t> free_;
};

}  // namespace KCORE
