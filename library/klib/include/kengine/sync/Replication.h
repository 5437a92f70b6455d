#pragma once
// The narrow face of the replication layer that clients and servers use:
// writing and reading contexts that know which property blocks they carry,
// the frame change journal of the client, and the device lock. In a single
// process every tick is confirmed, so nothing here travels over a wire: the
// contexts keep their registrations, and a loop-back link (LoopbackLink.h)
// carries calls and values between a client and a server of one process.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/thread/Thread.h"

namespace KCORE {
class PropertyBlockBase;
class PropertyBaseWithoutType;
class PropertySerializerBase;
class ResourceManager;
}  // namespace KCORE

namespace KENGINE {

class GameClient;

// The properties a stream sends (or receives), each with its serialiser.
class ReplicationContext {
 public:
  ReplicationContext() = default;
  ReplicationContext(const ReplicationContext&) = delete;
  ReplicationContext& operator=(const ReplicationContext&) = delete;
  virtual ~ReplicationContext();

  // Holds a reference on the block; a known block is not added twice.
  bool Register(KCORE::PropertyBlockBase* block, KCORE::PropertySerializerBase* serializer);
  bool IsRegistered(const KCORE::PropertyBlockBase* block) const;
  // Drops every registration (a new generation of indices begins).
  void Clear();
  uint32_t GetGeneration() const { return generation_; }
  std::size_t Size() const { return entries_.Size(); }
  // Registrations in the order they were made.
  KCORE::PropertyBlockBase* GetBlock(std::size_t index) const { return entries_[index].block; }
  KCORE::PropertySerializerBase* GetSerializer(std::size_t index) const { return entries_[index].serializer; }

 private:
  struct Entry {
    KCORE::PropertyBlockBase* block;
    KCORE::PropertySerializerBase* serializer;
  };
  KCORE::Array<Entry> entries_;
  uint32_t generation_ = 0;
};

class ReplicationContextOut : public ReplicationContext {};
class ReplicationContextIn : public ReplicationContext {};

// The client's frame change journal: the process-wide current one. It keeps
// a table of tracked slots (values and calls the client shares with the
// server), one dirty bit per slot, and the records of the running frame:
// old bytes (kind 9) and calls (kind 16).
//
// Nothing is rewound in a single process, so records are a plain list that
// EndFrame and Reset drop; a call withheld while a catch-up is pending is
// made when CatchUp runs.
class FrameJournal {
 public:
  enum SlotKind : uint8_t { SlotFree = 0, SlotByte = 9, SlotCall = 16 };
  enum RecordKind : uint8_t { KindOldByte = 9, KindCall = 16 };
  static constexpr int kNoSlot = -1;

  struct TrackedSlot {
    uint8_t kind = SlotFree;
    // Kind 9: the tracked byte. Kind 16: the caller's delegate.
    void* target = nullptr;
    KCORE::PropertyBlockBase* block = nullptr;  // one reference held
  };

  struct Record {
    uint8_t kind = 0;
    bool deferred = false;  // a call withheld until the next catch-up
    int32_t slot = kNoSlot;
    uint32_t* word = nullptr;  // kind 9: tracked-slot word (bit 0: recorded)
    uint8_t* byte = nullptr;   // kind 9: the byte and its old value
    uint8_t oldByte = 0;
    KCORE::PropertyDelegate call;  // kind 16
    uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
  };

  FrameJournal(GameClient* owner, uint32_t memorySize);
  ~FrameJournal();
  FrameJournal(const FrameJournal&) = delete;
  FrameJournal& operator=(const FrameJournal&) = delete;

  void MakeCurrent();
  void ClearCurrent();
  static FrameJournal* GetCurrent();
  // Drops every record (and any withheld call); tracked slots stay.
  void Reset();
  void SetCatchUpPending(bool pending) { catchUpPending_ = pending; }
  bool IsCatchUpPending() const { return catchUpPending_; }
  GameClient* GetOwner() const { return owner_; }
  uint32_t GetMemorySize() const { return memorySize_; }
  uint32_t GetResetCount() const { return resetCount_; }

  // Tracks a byte mirrored into the property's block: takes a reference on
  // the block, appends slot {9, target, block} and hands block and
  // serialiser to the owner's SendProperty. Returns the slot, or -1 when
  // there is no block or no target.
  int RegisterByteSlot(uint8_t* target, const KCORE::PropertyBaseWithoutType& property,
                       KCORE::PropertySerializerBase* serializer);
  // Tracks a call: takes a reference on the function's block, fills
  // `delegate` with the handler the handle bound, appends slot {16,
  // delegate, block} and forwards the function to the owner's SendFunction.
  // Returns the slot, or -1 when the handle holds no block.
  int RegisterCallSlot(KCORE::PropertyFunctionHandle& function, KCORE::PropertyDelegate* delegate,
                       KCORE::PropertySerializerBase* const* argumentSerializers = nullptr);
  // Frees a slot: drops its block, its dirty bit and its records.
  void ResetSlot(int slot);
  int GetSlotCount() const { return static_cast<int>(slots_.Size()); }
  const TrackedSlot* GetSlot(int slot) const;
  // The function block of a call slot, or null.
  KCORE::PropertyBlockFunction* GetSlotFunction(int slot) const;

  void MarkSlotDirty(int slot);
  bool IsSlotDirty(int slot) const;
  std::size_t GetDirtyWordCount() const { return dirty_.Size(); }
  // Writes every dirty byte slot into its property and clears the bits.
  void FlushDirtySlots();

  // Keeps the byte's old value (kind 9) and sets bit 0 of the slot word
  // (slot * 2) to say the frame has recorded it.
  void RecordByte(uint32_t* trackedWord, uint8_t* byte);
  // A call of a registered remote request: recorded (kind 16), handed to
  // the slot's function block (which forwards it), and run locally unless
  // the journal is replaying.
  void RecordCall(int slot, const KCORE::PropertyDelegate& handler,
                  const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  // A member call with one word: dirty slots are flushed first, the call is
  // recorded and handed to the slot's function block, and made at once
  // unless a catch-up is pending (then CatchUp makes it).
  void RecordMemberCall(int slot, const KCORE::PropertyDelegate& call, const uint32_t* argument);

  // Makes the calls withheld while the catch-up was pending, then clears it.
  void CatchUp();
  // Closes the frame: clears the "recorded" bits and drops the records
  // (withheld calls stay for the catch-up).
  void EndFrame();
  // Forgets every record whose call targets the object (it is going away).
  void ForgetTarget(const void* object);
  std::size_t GetRecordCount() const { return records_.Size(); }
  const Record& GetRecord(std::size_t index) const { return records_[index]; }

  bool IsReplaying() const { return replaying_; }
  void SetReplaying(bool replaying) { replaying_ = replaying; }

 private:
  int AppendSlot(uint8_t kind, void* target, KCORE::PropertyBlockBase* block);
  void ForwardToSlot(int slot, const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  void AppendCall(int slot, const KCORE::PropertyDelegate& call,
                  const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments], bool deferred);
  static void Invoke(const KCORE::PropertyDelegate& call,
                     const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  void ClearRecordedBits();

  GameClient* owner_;
  uint32_t memorySize_;
  bool catchUpPending_ = false;
  bool replaying_ = false;
  uint32_t resetCount_ = 0;
  KCORE::Array<TrackedSlot> slots_;
  KCORE::Array<uint32_t> dirty_;  // one bit per slot, 32 slots a word
  KCORE::Array<Record> records_;
};

// The graphics device's lock: recursive, per thread, with the thread's
// owned flag. Acquire and release callbacks stand where the device makes
// itself usable on a thread.
class DeviceLock {
 public:
  using Callback = void (*)(void* context);
  static DeviceLock* GetInstance();  // null when there is no device
  static void SetInstance(DeviceLock* lock);

  void Lock();
  void Unlock();
  int GetDepth() const { return depth_; }
  void SetCallbacks(Callback acquire, Callback release, void* context) {
    acquire_ = acquire;
    release_ = release;
    context_ = context;
  }

 private:
  KCORE::ThreadSafeObject lock_;
  int depth_ = 0;
  Callback acquire_ = nullptr;
  Callback release_ = nullptr;
  void* context_ = nullptr;
};

// Holds the resource manager's lock (lock order 3 of 4) for a scope on a
// thread that may hold the device lock (4 of 4), as the main thread does
// around its SyncFrame hooks: the device is let go at every depth, the
// resource manager taken, and the device taken back at the depth it had.
// A thread that holds the resource manager already only nests it. Without a
// resource manager it does nothing.
class ResourceLockInOrder {
 public:
  ResourceLockInOrder();
  ~ResourceLockInOrder();
  ResourceLockInOrder(const ResourceLockInOrder&) = delete;
  ResourceLockInOrder& operator=(const ResourceLockInOrder&) = delete;

 private:
  KCORE::ResourceManager* resources_;
};

}  // namespace KENGINE
