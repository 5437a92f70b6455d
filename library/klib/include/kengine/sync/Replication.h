#pragma once
// The narrow face of the replication layer that clients and servers use:
// writing and reading contexts that know which property blocks they carry,
// the frame change journal of the client, and the device lock. The contexts
// keep their registrations; a loop-back link (LoopbackLink.h) carries calls
// and values between a client and a server of one process.

#include <cstdint>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/thread/Thread.h"
#include "kengine/sync/PagedJournal.h"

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

  // Holds a reference on the block; a known block is not added twice. A
  // lockstep serialiser is copied (its coding is the property's own); null
  // or another kind leaves the link's default coding.
  bool Register(KCORE::PropertyBlockBase* block, const KCORE::PropertySerializerBase* serializer);
  bool IsRegistered(const KCORE::PropertyBlockBase* block) const;
  // Drops every registration (a new generation of indices begins).
  void Clear();
  uint32_t GetGeneration() const { return generation_; }
  std::size_t Size() const { return entries_.Size(); }
  // Registrations in the order they were made.
  KCORE::PropertyBlockBase* GetBlock(std::size_t index) const { return entries_[index].block; }
  // The registration's own serialiser (a lockstep one), or null.
  KCORE::PropertySerializerBase* GetSerializer(std::size_t index) const { return entries_[index].serializer; }

 private:
  struct Entry {
    KCORE::PropertyBlockBase* block;
    KCORE::PropertySerializerBase* serializer;  // owned
  };
  KCORE::Array<Entry> entries_;
  uint32_t generation_ = 0;
};

class ReplicationContextOut : public ReplicationContext {};
class ReplicationContextIn : public ReplicationContext {};

// The client's frame change journal, the process-wide current one: the
// paged journal (PagedJournal.h) with the client's tracked slots. A byte slot
// mirrors its value into a property block the owner sends to the server; a
// call slot stands for a remote request whose function block carries the
// call. Calls are call records of the forward stream: a request names its
// slot, a member call a handle of the journal's call table, never an
// address. Member calls are made again whenever their records are applied
// (at catch-up, after a rewind); a request's record is read past.
class FrameJournal : public PagedJournal {
 public:
  enum SlotKind : uint8_t { SlotFree = 0, SlotByte = 9, SlotCall = 16 };
  // Call record routines.
  static constexpr uint32_t kReplayRequest = 1;
  static constexpr uint32_t kReplayMemberCall = 2;
  // The pool may grow to this many times its first size before records
  // are refused.
  static constexpr uint32_t kGrowthFactor = 16;

  struct TrackedSlot {
    uint8_t kind = SlotFree;
    // Kind 9: the tracked byte. Kind 16: the caller's delegate.
    void* target = nullptr;
    KCORE::PropertyBlockBase* block = nullptr;  // one reference held
  };

  FrameJournal(GameClient* owner, uint32_t memorySize);
  ~FrameJournal() override;
  FrameJournal(const FrameJournal&) = delete;
  FrameJournal& operator=(const FrameJournal&) = delete;

  void MakeCurrent();
  void ClearCurrent();
  static FrameJournal* GetCurrent();
  // Empties the streams and the call table; tracked slots stay.
  void Reset();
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
  // Frees a slot: drops its block and its dirty bit; its records are read
  // past without effect.
  void ResetSlot(int slot);
  const TrackedSlot* GetSlot(int slot) const;
  // The function block of a call slot, or null.
  KCORE::PropertyBlockFunction* GetSlotFunction(int slot) const;

  void MarkSlotDirty(int slot);
  std::size_t GetDirtyWordCount() const { return (tracked_.size() + 31) / 32; }
  // Assigns a byte slot: its old value goes to the undo stream once per
  // rewind, the slot turns dirty. False when it is no byte slot.
  bool SetByte(int slot, uint8_t value);

  // A call of a registered remote request: recorded, handed to the slot's
  // function block (which sends it) and run locally at once. Its local
  // part is not made again when the record is replayed: it changes no
  // tracked value a rewind would take back.
  void RecordCall(int slot, const KCORE::PropertyDelegate& handler,
                  const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  // A member call with one word: recorded with a handle of the call,
  // handed to the slot's function block, and made at once unless a
  // catch-up is pending.
  void RecordMemberCall(int slot, const KCORE::PropertyDelegate& call, const uint32_t* argument);
  // The replay of a member-call record: reads the call's handle and the
  // argument and makes the call (none for an empty or forgotten one).
  static bool ReplayMemberCall(PagedJournal& journal, JournalStream& reader);
  // Member calls on the object are not made again (it is going away).
  void ForgetTarget(const void* object);
  std::size_t GetCallTableSize() const { return calls_.size(); }

 protected:
  void Publish(int slot, const void* holder) override;

 private:
  static bool ReplayRequest(PagedJournal& journal, JournalStream& reader);
  void ForwardToSlot(int slot, const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  static void Invoke(const KCORE::PropertyDelegate& call,
                     const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  void AddTracked(uint8_t kind, void* target, KCORE::PropertyBlockBase* block);
  uint32_t CallHandle(const KCORE::PropertyDelegate& call);

  GameClient* owner_;
  uint32_t memorySize_;
  uint32_t resetCount_ = 0;
  std::vector<TrackedSlot> tracked_;  // beside the journal's slots, index for index
  std::vector<KCORE::PropertyDelegate> calls_;  // member calls by handle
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
