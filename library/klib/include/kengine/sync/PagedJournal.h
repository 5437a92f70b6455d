#pragma once
// The paged change journal: tracked values recorded frame by frame into two
// page streams (forward: the new values of each ended frame; undo: each
// value as it stood at the base frame), so that the values can be moved
// back to the base frame, confirmed frames dropped, and the recorded frames
// replayed or caught up.
//
// Records are a kind byte (bit 7: an array value) followed by the slot's
// handle (u32 index into the slot table, never an address) and the value; an
// array value is its element count and then each element. Items are aligned and never straddle a page: an item that does
// not fit before the page's end goes to the start of the next page, and a
// reader rounds and checks the same way. Strings are a length followed by
// one item per character, so they may run over several pages.
//
// Curves (kind 18) and paths (kind 20) hold references: their copies are
// constructed in the page and destroyed when the page goes back to the free
// list. When the pool has no free page it grows up to its maximum; past that
// a record is not written (the stream is rolled back to the record's start),
// the call returns false and the journal reports itself exhausted until the
// next Reset.
//
// Calls (kind 16, forward stream only) are the kind byte, the number of the
// routine that replays them (u32) and that routine's payload, which it reads
// itself through the reader; they make no undo record. Routines are set per
// journal (SetCallReplay), so no code address is written into a page.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyType.h"

namespace KENGINE {

struct JournalPage {
  static constexpr uint32_t kSize = 4096;
  static constexpr uint32_t kDataBytes = kSize - sizeof(void*);

  alignas(16) uint8_t data[kDataBytes];
  JournalPage* next;
};
static_assert(sizeof(JournalPage) == JournalPage::kSize);

class JournalPagePool {
 public:
  // Whole pages of the byte counts; the maximum is at least the initial size.
  JournalPagePool(uint32_t initialBytes, uint32_t maximumBytes);
  ~JournalPagePool();
  JournalPagePool(const JournalPagePool&) = delete;
  JournalPagePool& operator=(const JournalPagePool&) = delete;

  // The head of the free list with its next pointer cleared, growing the
  // pool when the list is empty; null when the pool is at its maximum.
  JournalPage* Take();
  // Destroys the values the page holds and puts it at the head of the list.
  void Give(JournalPage* page);
  // Returns every page (values destroyed), relinked in address order.
  void GiveAll();
  // The page holds a constructed value of the kind at the offset.
  void Adopt(JournalPage* page, uint32_t offset, uint8_t kind);
  // Destroys the values the page holds at or after the offset (a record
  // taken back).
  void DropHeldFrom(JournalPage* page, uint32_t offset);

  uint32_t GetPageCount() const { return pageCount_; }
  uint32_t GetMaximumPages() const { return maximumPages_; }
  uint32_t GetFreeCount() const { return freeCount_; }
  std::size_t GetHeldValueCount() const { return held_.size(); }

 private:
  struct Held {
    JournalPage* page;
    uint32_t offset;
    uint8_t kind;
  };
  bool Grow();
  void DestroyHeld(JournalPage* page, uint32_t fromOffset = 0);

  std::vector<std::unique_ptr<JournalPage[]>> chunks_;
  std::vector<uint32_t> chunkSizes_;
  JournalPage* free_ = nullptr;
  uint32_t pageCount_ = 0;
  uint32_t freeCount_ = 0;
  uint32_t initialPages_ = 0;
  uint32_t maximumPages_ = 0;
  std::vector<Held> held_;
};

// A cursor over a list of pages with the rule for leaving a page.
class JournalStream {
 public:
  enum class Advance : uint8_t { Allocate, Next, Free };

  void Init(JournalPagePool* pool, Advance advance) {
    pool_ = pool;
    advance_ = advance;
  }
  void Place(JournalPage* page, uint32_t cursor) {
    page_ = page;
    cursor_ = cursor;
  }
  void SetAdvance(Advance advance) { advance_ = advance; }
  // The address of the next item of `size` bytes aligned to `align`, with
  // the cursor moved past it; null (cursor unchanged) when the page list
  // ends or the pool has no page for a writer.
  uint8_t* Item(uint32_t size, uint32_t align);
  JournalPage* GetPage() const { return page_; }
  uint32_t GetCursor() const { return cursor_; }
  bool IsAt(const JournalStream& other) const { return page_ == other.page_ && cursor_ == other.cursor_; }

 private:
  JournalPagePool* pool_ = nullptr;
  Advance advance_ = Advance::Next;
  JournalPage* page_ = nullptr;
  uint32_t cursor_ = 0;
};

// The record kind of a tracked type: its property type code, plus 0x80 for
// an array of them.
template <typename T>
struct JournalKindOf {
  static constexpr uint8_t value = static_cast<uint8_t>(KCORE::PropertyTypeOf<T>::value);
};
template <typename T>
struct JournalKindOf<KCORE::Array<T>> {
  static constexpr uint8_t value = static_cast<uint8_t>(KCORE::PropertyTypeOf<T>::value | 0x80u);
};

class PagedJournal {
 public:
  static constexpr int kNoSlot = -1;
  static constexpr uint8_t kEndKind = 0;
  static constexpr uint8_t kArrayBit = 0x80;
  static constexpr uint8_t kCallKind = 16;
  static constexpr uint32_t kMaxCallReplays = 8;
  // Reads its payload from the reader and makes the call; false when the
  // payload is cut short (the rest of the frame is then left unread).
  using CallReplay = bool (*)(PagedJournal& journal, JournalStream& reader);

  // A pool of poolBytes (whole 4 KiB pages, at least two) that may grow to
  // maximumBytes (0: no growth).
  explicit PagedJournal(uint32_t poolBytes, uint32_t maximumBytes = 0);
  virtual ~PagedJournal();
  PagedJournal(const PagedJournal&) = delete;
  PagedJournal& operator=(const PagedJournal&) = delete;

  // True for the kinds a slot can record: 1 to 15 and 18 to 20, as values
  // or (with the array bit) arrays.
  static bool IsRecordedKind(uint8_t kind);

  // Tracks the value at `holder` of the kind's type (a KCORE::Array of it
  // for an array kind); kNoSlot for a kind that is not recorded or a null
  // holder.
  int Register(uint8_t kind, void* holder);
  template <typename T>
  int Track(T* holder) {
    return Register(JournalKindOf<T>::value, holder);
  }
  // A slot for calls (kind 16): no value; never flushed nor saved.
  int RegisterCallSlot();
  // The slot forgets its holder and dirty bit: records already written for
  // it are read past without touching anything.
  void ResetSlot(int slot);
  int GetSlotCount() const { return static_cast<int>(slots_.size()); }

  // Assigns a tracked value: saves its value for undo once per rewind, marks
  // the slot dirty, stores the value. False for a slot of another type or a
  // freed one, or when the undo record did not fit (the value is stored).
  template <typename T>
  bool Set(int slot, const T& value) {
    if (!IsSlotOf(slot, JournalKindOf<T>::value)) return false;
    const bool saved = SaveUndo(slot);
    MarkDirty(slot);
    *static_cast<T*>(slots_[static_cast<std::size_t>(slot)].holder) = value;
    return saved;
  }
  // For a holder written in place: SaveSlot before the write keeps its old
  // value for undo (once per rewind), MarkWritten after it makes it dirty.
  bool SaveSlot(int slot);
  void MarkWritten(int slot);
  bool IsSlotDirty(int slot) const;
  bool IsSlotSaved(int slot) const;

  // Writes each dirty slot's value as a forward record, in slot order, and
  // publishes it (Publish) even when the record did not fit.
  bool FlushDirtySlots();

  // Sets the routine for call records of the number (1 to kMaxCallReplays - 1).
  void SetCallReplay(uint32_t number, CallReplay replay);
  // Flushes, then writes a call record: kind 16, the routine's number and
  // `count` words. False, with nothing written, when the pages ran out.
  bool WriteCall(uint32_t number, const uint32_t* words, uint32_t count);
  // True while a call record is being replayed.
  bool IsReplayingCall() const { return replayingCall_; }
  // Flushes and ends the frame with a 0 byte.
  bool EndFrame();

  // Puts every tracked value back to the base frame's state.
  void Rewind();
  // Applies n frames from the base position without undo and confirms them.
  void AdvanceBase(int frames);
  // Applies the frame at the reader (nothing when behind, or when no
  // complete frame lies ahead); moves the replay frame on.
  void ReplayFrame(bool saveUndo);
  void ReplayNextFrame() { ReplayFrame(true); }
  // Rewinds and confirms every frame up to and including `frame`.
  void RewindTo(int frame);
  // Rewinds, confirms the frames below `frame` and replays it with undo.
  void RewindAndStep(int frame);
  // Applies every record up to the writer with undo.
  void CatchUp();
  void SetCatchUpPending(bool pending = true) { catchUpPending_ = pending; }
  bool IsCatchUpPending() const { return catchUpPending_; }

  // Empties both streams and the slot table.
  void Reset();
  // Empties both streams and keeps the slots (their saved bits cleared).
  void RestartStreams();

  int GetBaseFrame() const { return baseFrame_; }
  int GetFrameCount() const { return frameCount_; }
  int GetReplayFrame() const { return replayFrame_; }
  bool IsBehind() const { return behind_; }
  bool IsExhausted() const { return exhausted_; }
  const JournalPagePool& GetPool() const { return pool_; }

 protected:
  // A dirty slot's value was just recorded: the owner mirrors it.
  virtual void Publish(int /*slot*/, const void* /*holder*/) {}
  void* GetHolder(int slot) const {
    return slot >= 0 && slot < GetSlotCount() ? slots_[static_cast<std::size_t>(slot)].holder : nullptr;
  }
  uint8_t GetKind(int slot) const {
    return slot >= 0 && slot < GetSlotCount() ? slots_[static_cast<std::size_t>(slot)].kind : 0;
  }

 private:
  struct Slot {
    uint8_t kind = 0;
    bool saved = false;
    bool dirty = false;
    void* holder = nullptr;
  };
  bool IsSlotOf(int slot, uint8_t kind) const;
  bool SaveUndo(int slot);
  void MarkDirty(int slot);
  // One record of the slot's current value; rolled back when it does not fit.
  bool WriteRecord(JournalStream& writer, int slot);
  // Runs `write`; when it fails, the pages and held values it took are given
  // back and the writer stands where it stood.
  template <typename F>
  bool WriteWhole(JournalStream& writer, F&& write);
  bool WriteEnd();
  // Reads one record; false at the end of a frame or of the stream.
  bool ApplyRecord(JournalStream& reader, const JournalStream& end, bool saveUndo, bool undoStream);
  void PlaceUndoOnFreshPage();

  JournalPagePool pool_;
  int baseFrame_ = 0;
  int frameCount_ = 0;
  int replayFrame_ = -1;
  JournalStream forwardWriter_;
  JournalPage* basePage_ = nullptr;
  uint32_t baseCursor_ = 0;
  JournalStream forwardReader_;
  JournalStream undoWriter_;
  JournalStream undoReader_;
  bool behind_ = false;
  bool catchUpPending_ = false;
  bool exhausted_ = false;
  bool replayingCall_ = false;
  std::vector<Slot> slots_;
  CallReplay replays_[kMaxCallReplays] = {};
};

}  // namespace KENGINE
