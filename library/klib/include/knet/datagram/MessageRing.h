#pragma once
// A first-in, first-out store of framed messages (kind, length, payload) kept
// whole and contiguous in a chain of blocks, so that a message is copied once
// on the way in and read in place on the way out. The first block is usually
// storage inside the owner, so a ring that stays within it never allocates.
// A growing ring adds blocks when full; an overwriting ring drops its oldest
// messages instead. Not synchronised: the owner's lock guards it.

#include <cstdint>

namespace NETWORK {

constexpr uint32_t kMessageRingArena = 14;

class MessageRing {
 public:
  MessageRing() = default;
  ~MessageRing() { Destroy(); }
  MessageRing(const MessageRing&) = delete;
  MessageRing& operator=(const MessageRing&) = delete;

  // With storage, the first block is that storage (never freed); without,
  // it is allocated. growBlockSize 0: never grow.
  void Init(uint32_t growBlockSize, bool overwrite, uint32_t firstBlockSize, uint8_t* storage);
  // Stores a copy of the framed message (length byte + 2 bytes) and returns
  // it; null when it cannot be stored.
  const uint8_t* Push(const uint8_t* message);
  // The oldest message, lent out until the next Next or DropFront; the one
  // lent before is dropped first. Null when empty.
  const uint8_t* Next();
  // The oldest message without lending it; null when empty.
  const uint8_t* Front() const;
  void DropFront();
  bool IsEmpty() const { return count_ == 0; }
  uint32_t GetCount() const { return count_; }
  uint32_t GetBlockCount() const;
  void Destroy();

 private:
  struct Block {
    uint8_t* storage;
    Block* next;
    uint32_t size;
    uint32_t head;     // oldest record
    uint32_t tail;     // where the next record goes
    uint32_t wrapEnd;  // end of the records before the wrap, when wrapped
    uint32_t records;
    bool wrapped;
    bool external;
  };

  static uint8_t* TryPlace(Block* block, uint32_t size);
  static void Reset(Block* block);
  Block* NewBlock(uint32_t size);
  void FreeBlock(Block* block);
  void ShrinkToFirstBlock();
  void RetireFront();

  uint32_t growBlockSize_ = 0;
  bool overwrite_ = false;
  Block* first_ = nullptr;  // the block made at Init
  Block* front_ = nullptr;  // read side
  Block* back_ = nullptr;   // write side
  uint32_t count_ = 0;
  bool lent_ = false;
};

}  // namespace NETWORK
