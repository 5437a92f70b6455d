// Fixed-size entry pool: chunks of entries threaded on one free list.

#include "kcore/memory/Pool.h"

#include <algorithm>

namespace KCORE {
namespace {

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

Pool::Pool(uint32_t count, std::size_t size, std::size_t alignment)
    : count_(std::max<uint32_t>(count, 1)),
      alignment_(std::max<std::size_t>({alignment, alignof(Link), 4})) {
  size_ = RoundUp(std::max<std::size_t>({size, sizeof(Link), 4}), alignment_);
  header_ = RoundUp(sizeof(void*), alignment_);
  AddChunk();
}

Pool::~Pool() {
  void* chunk = chunkList_;
  while (chunk) {
    void* next = *static_cast<void**>(chunk);
    ::operator delete(chunk, std::align_val_t(alignment_));
    chunk = next;
  }
}

// The chunk's entries join the free list in storage order, so the first
// entry is taken first.
void Pool::AddChunk() {
  auto* chunk = static_cast<unsigned char*>(::operator new(header_ + size_ * count_, std::align_val_t(alignment_)));
  *reinterpret_cast<void**>(chunk) = chunkList_;
  chunkList_ = chunk;
  ++chunks_;
  Link* next = free_;
  for (uint32_t i = count_; i-- > 0;) {
    auto* link = reinterpret_cast<Link*>(chunk + header_ + size_ * i);
    link->next = next;
    next = link;
  }
  free_ = next;
}

void* Pool::Take() {
  if (!free_) AddChunk();
  Link* link = free_;
  free_ = link->next;
  ++taken_;
  return link;
}

void Pool::Free(void* entry) {
  if (!entry) return;
  auto* link = static_cast<Link*>(entry);
  link->next = free_;
  free_ = link;
  --taken_;
}

}  // namespace KCORE
