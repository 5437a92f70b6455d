#include "knet/datagram/MessageRing.h"

#include <cstring>
#include <new>

#include "kcore/memory/MemoryArenaPool.h"

namespace NETWORK {

namespace {
uint32_t RingRecordSize(const uint8_t* record) { return uint32_t(record[1]) + 2; }
}  // namespace

void MessageRing::Init(uint32_t growBlockSize, bool overwrite, uint32_t firstBlockSize, uint8_t* storage) {
  Destroy();
  growBlockSize_ = growBlockSize;
  overwrite_ = overwrite;
  lent_ = false;
  count_ = 0;
  if (storage) {
    void* memory = KCORE::MemoryArenaPool::Allocate(kMessageRingArena, sizeof(Block));
    if (!memory) return;
    first_ = new (memory) Block{storage, nullptr, firstBlockSize, 0, 0, 0, 0, false, true};
  } else {
    first_ = NewBlock(firstBlockSize);
    if (!first_) return;
  }
  first_->next = nullptr;
  front_ = back_ = first_;
}

MessageRing::Block* MessageRing::NewBlock(uint32_t size) {
  void* memory = KCORE::MemoryArenaPool::Allocate(kMessageRingArena, sizeof(Block) + size);
  if (!memory) return nullptr;
  auto* storage = static_cast<uint8_t*>(memory) + sizeof(Block);
  return new (memory) Block{storage, nullptr, size, 0, 0, 0, 0, false, false};
}

void MessageRing::FreeBlock(Block* block) {
  KCORE::MemoryArenaPool::Free(kMessageRingArena, block);
}

void MessageRing::Reset(Block* block) {
  block->head = block->tail = block->wrapEnd = block->records = 0;
  block->wrapped = false;
}

// Room for a record of `size` bytes at the block's write end, keeping two
// bytes free ahead of the oldest record (so a full block and an empty one
// never look alike, and the limits of the wire format hold: a block takes a
// record of at most its size − 2 bytes).
uint8_t* MessageRing::TryPlace(Block* block, uint32_t size) {
  if (block->records == 0) Reset(block);
  const uint32_t need = size + 2;
  if (!block->wrapped) {
    if (need <= block->size - block->tail) {
      uint8_t* at = block->storage + block->tail;
      block->tail += size;
      return at;
    }
    if (block->records > 0 && need <= block->head) {
      block->wrapEnd = block->tail;
      block->wrapped = true;
      block->tail = size;
      return block->storage;
    }
    return nullptr;
  }
  if (need <= block->head - block->tail) {
    uint8_t* at = block->storage + block->tail;
    block->tail += size;
    return at;
  }
  return nullptr;
}

const uint8_t* MessageRing::Push(const uint8_t* message) {
  if (!first_) return nullptr;
  const uint32_t size = RingRecordSize(message);
  uint8_t* at = TryPlace(back_, size);
  if (!at && overwrite_) {
    while (!at && count_ > 0) {
      DropFront();
      at = TryPlace(back_, size);
    }
  } else if (!at) {
    if (growBlockSize_ == 0 || growBlockSize_ < uint32_t(message[1]) + 4) return nullptr;
    Block* block = NewBlock(growBlockSize_);
    if (!block) return nullptr;
    back_->next = block;
    back_ = block;
    at = TryPlace(back_, size);
  }
  if (!at) return nullptr;
  std::memcpy(at, message, size);
  ++back_->records;
  ++count_;
  // A block grown while the first one stood empty: the read side starts at
  // the first block that holds a record.
  while (front_->records == 0 && front_ != back_) RetireFront();
  return at;
}

const uint8_t* MessageRing::Front() const {
  if (count_ == 0) return nullptr;
  return front_->storage + front_->head;
}

const uint8_t* MessageRing::Next() {
  if (lent_) DropFront();
  if (count_ == 0) {
    lent_ = false;
    return nullptr;
  }
  lent_ = true;
  return Front();
}

void MessageRing::DropFront() {
  if (count_ == 0) return;
  lent_ = false;
  Block* block = front_;
  block->head += RingRecordSize(block->storage + block->head);
  --block->records;
  --count_;
  if (count_ == 0) {
    ShrinkToFirstBlock();
    return;
  }
  if (block->records == 0) {
    RetireFront();
    return;
  }
  if (block->wrapped && block->head >= block->wrapEnd) {
    block->head = 0;
    block->wrapped = false;
    block->wrapEnd = 0;
  }
}

// The spent front block leaves the read side: a grown one is freed, the first
// one goes to the write end for reuse.
void MessageRing::RetireFront() {
  Block* block = front_;
  Reset(block);
  front_ = block->next;
  block->next = nullptr;
  if (block == first_) {
    back_->next = block;
    back_ = block;
  } else {
    FreeBlock(block);
  }
}

void MessageRing::ShrinkToFirstBlock() {
  Block* block = front_;
  while (block) {
    Block* next = block->next;
    if (block != first_) FreeBlock(block);
    block = next;
  }
  if (first_) {
    Reset(first_);
    first_->next = nullptr;
  }
  front_ = back_ = first_;
}

uint32_t MessageRing::GetBlockCount() const {
  uint32_t n = 0;
  for (Block* b = front_; b; b = b->next) ++n;
  return n;
}

void MessageRing::Destroy() {
  if (!first_) return;
  ShrinkToFirstBlock();
  if (first_->external) {
    KCORE::MemoryArenaPool::Free(kMessageRingArena, first_);
  } else {
    FreeBlock(first_);
  }
  first_ = front_ = back_ = nullptr;
  count_ = 0;
  lent_ = false;
}

}  // namespace NETWORK
