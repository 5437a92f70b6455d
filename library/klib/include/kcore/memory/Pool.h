#pragma once
// Fixed-size entries carved from chunks of a set count. Taking from an empty
// free list adds another chunk of that count; freed entries are taken again
// first; destroying the pool frees every chunk at once (entries still taken
// are not destroyed: their owner destroys them before). Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace KCORE {

class Pool {
 public:
  // Entries of `size` bytes (rounded up to 4 bytes, to the alignment and to
  // the size of the free link), `count` per chunk; the first chunk is made
  // here. A count of 0 makes chunks of one entry.
  Pool(uint32_t count, std::size_t size, std::size_t alignment = alignof(std::max_align_t));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An entry's uninitialised bytes.
  void* Take();
  // Returns an entry of this pool; null is ignored.
  void Free(void* entry);

  uint32_t GetCountPerChunk() const { return count_; }
  std::size_t GetEntrySize() const { return size_; }
  uint32_t GetChunkCount() const { return chunks_; }
  // Entries taken and not yet freed.
  std::size_t GetTakenCount() const { return taken_; }

 private:
  struct Link {
    Link* next;
  };
  void AddChunk();

  uint32_t count_;
  std::size_t size_;
  std::size_t alignment_;
  std::size_t header_;  // the chunk link, padded to the alignment
  void* chunkList_ = nullptr;
  Link* free_ = nullptr;
  uint32_t chunks_ = 0;
  std::size_t taken_ = 0;
};

// A pool of constructed objects of one type.
template <class T>
class ObjectPool {
 public:
  explicit ObjectPool(uint32_t count) : pool_(count, sizeof(T), alignof(T)) {}

  template <class... Args>
  T* New(Args&&... args) {
    void* bytes = pool_.Take();
    return new (bytes) T(std::forward<Args>(args)...);
  }
  // Destroys the object and returns its entry; null is ignored.
  void Delete(T* object) {
    if (!object) return;
    object->~T();
    pool_.Free(object);
  }
  const Pool& GetPool() const { return pool_; }

 private:
  Pool pool_;
};

}  // namespace KCORE
