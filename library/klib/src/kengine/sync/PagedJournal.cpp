/*
 * Records the values of registered slots as typed records in page-backed streams, so that state
 * can be rolled back and replayed frame by frame. A slot marked dirty is written to the forward
 * stream at the next flush, and EndFrame closes the frame with a marker. Values saved before a
 * change go to an undo stream, which Rewind plays back to return the holders to the base position.
 * From there, frames are either folded into the base, freeing their pages, or replayed with undo
 * saved again. Both streams share one page pool, and a reader finds items by repeating the
 * writer's sizes and alignments.
 */
#include "kengine/sync/PagedJournal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KENGINE {

namespace {

using KCORE::PropertyType;

// Space taken and bytes copied are separate because they can differ: a cubic curve asked for at
// cursor 5 starts at 16, copies 28 bytes and leaves the cursor at 48.
struct Shape {
  uint32_t size;   // bytes the item takes in the page
  uint32_t align;
  uint32_t bytes;  // bytes copied (trivial kinds)
};

// ValueShape spells these sizes out as literals, so a change to one of the types has to stop the
// build instead of cutting its copy short.
static_assert(sizeof(KCORE::Color) == 4);
static_assert(sizeof(KCORE::Vector2) == 8);
static_assert(sizeof(KCORE::Vector3) == 12);
static_assert(sizeof(KCORE::Vector4) == 16);
static_assert(sizeof(KCORE::CubicCurve) == 28);

// The item of a value of the kind; strings are handled apart.
Shape ValueShape(uint8_t kind) {
  // Alignments must be powers of two, because JournalStream::Item rounds the cursor with a mask.
  switch (kind) {
    case KCORE::PROPERTY_CHAR:
    case KCORE::PROPERTY_UINT8:
    case KCORE::PROPERTY_BOOL: return {1, 1, 1};
    case KCORE::PROPERTY_UINT16: return {2, 2, 2};
    case KCORE::PROPERTY_INT:
    case KCORE::PROPERTY_UINT32:
    case KCORE::PROPERTY_FLOAT:
    case KCORE::PROPERTY_COLOR: return {4, 4, 4};
    case KCORE::PROPERTY_UINT64:
    case KCORE::PROPERTY_DOUBLE: return {8, 8, 8};
    case KCORE::PROPERTY_VECTOR2: return {8, 4, 8};
    case KCORE::PROPERTY_VECTOR3: return {12, 4, 12};
    case KCORE::PROPERTY_VECTOR4: return {16, 16, 16};
    case KCORE::PROPERTY_CUBIC_CURVE: return {32, 16, 28};
    case KCORE::PROPERTY_HERMITE_CURVE:
      return {sizeof(KCORE::HermiteCurve), alignof(KCORE::HermiteCurve), 0};
    case KCORE::PROPERTY_PROPERTYPATH:
      return {sizeof(KCORE::PropertyPath), alignof(KCORE::PropertyPath), 0};
    default: return {0, 1, 0};
  }
}

// Stores a 4-byte length and then one item per character, so a long string can run over several
// pages. An empty string is just the length.
template <typename Ch>
bool WriteString(JournalStream& writer, const KCORE::BasicString<Ch>& text) {
  uint8_t* length = writer.Item(4, 4);
  if (!length) return false;
  const auto count = static_cast<uint32_t>(text.Length());
  std::memcpy(length, &count, 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* item = writer.Item(sizeof(Ch), alignof(Ch));
    if (!item) return false;
    std::memcpy(item, &text[i], sizeof(Ch));
  }
  return true;
}

template <typename Ch>
bool ReadString(JournalStream& reader, KCORE::BasicString<Ch>* text) {
  const uint8_t* length = reader.Item(4, 4);
  if (!length) return false;
  uint32_t count = 0;
  std::memcpy(&count, length, 4);
  // A null text still walks through all the characters below, which leaves the reader at the item
  // after the string.
  if (text) text->Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = reader.Item(sizeof(Ch), alignof(Ch));
    if (!item) return false;
    if (text) std::memcpy(&(*text)[i], item, sizeof(Ch));
  }
  return true;
}

// Calls f with a null pointer of the kind's value type.
template <typename F>
bool WithValueType(uint8_t kind, F&& f) {
  // Turns the runtime kind into a compile-time type. Callers use the pointer for its type alone,
  // and a kind outside the list gives false without calling f.
  switch (kind) {
    case KCORE::PROPERTY_CHAR: return f(static_cast<char*>(nullptr));
    case KCORE::PROPERTY_INT: return f(static_cast<int*>(nullptr));
    case KCORE::PROPERTY_UINT8: return f(static_cast<uint8_t*>(nullptr));
    case KCORE::PROPERTY_UINT16: return f(static_cast<uint16_t*>(nullptr));
    case KCORE::PROPERTY_UINT32: return f(static_cast<uint32_t*>(nullptr));
    case KCORE::PROPERTY_UINT64: return f(static_cast<uint64_t*>(nullptr));
    case KCORE::PROPERTY_FLOAT: return f(static_cast<float*>(nullptr));
    case KCORE::PROPERTY_DOUBLE: return f(static_cast<double*>(nullptr));
    case KCORE::PROPERTY_BOOL: return f(static_cast<bool*>(nullptr));
    case KCORE::PROPERTY_POOLSTRING: return f(static_cast<KCORE::String*>(nullptr));
    case KCORE::PROPERTY_POOLWSTRING: return f(static_cast<KCORE::WString*>(nullptr));
    case KCORE::PROPERTY_COLOR: return f(static_cast<KCORE::Color*>(nullptr));
    case KCORE::PROPERTY_VECTOR2: return f(static_cast<KCORE::Vector2*>(nullptr));
    case KCORE::PROPERTY_VECTOR3: return f(static_cast<KCORE::Vector3*>(nullptr));
    case KCORE::PROPERTY_VECTOR4: return f(static_cast<KCORE::Vector4*>(nullptr));
    case KCORE::PROPERTY_HERMITE_CURVE: return f(static_cast<KCORE::HermiteCurve*>(nullptr));
    case KCORE::PROPERTY_CUBIC_CURVE: return f(static_cast<KCORE::CubicCurve*>(nullptr));
    case KCORE::PROPERTY_PROPERTYPATH: return f(static_cast<KCORE::PropertyPath*>(nullptr));
    default: return false;
  }
}

// These types are copied by constructor and assignment, not by memcpy, and their copies in a page
// need a destructor call later.
template <typename T>
constexpr bool kHeldInPage =
    std::is_same_v<T, KCORE::HermiteCurve> || std::is_same_v<T, KCORE::PropertyPath>;

template <typename T>
bool WriteElement(JournalStream& writer, JournalPagePool& pool, const T& value) {
  if constexpr (std::is_same_v<T, KCORE::String> || std::is_same_v<T, KCORE::WString>) {
    return WriteString(writer, value);
  } else {
    const Shape shape = ValueShape(static_cast<uint8_t>(KCORE::PropertyTypeOf<T>::value));
    uint8_t* item = writer.Item(shape.size, shape.align);
    if (!item) return false;
    if constexpr (kHeldInPage<T>) {
      // A copy holding its references; the pool destroys it with the page.
      new (item) T(value);
      // The page is asked for after Item, since Item may have moved the writer to a new one; the
      // offset is counted from that page's data.
      pool.Adopt(writer.GetPage(), static_cast<uint32_t>(item - writer.GetPage()->data),
                 static_cast<uint8_t>(KCORE::PropertyTypeOf<T>::value));
    } else {
      static_assert(std::is_trivially_copyable_v<T>);
      std::memcpy(item, &value, shape.bytes);
    }
    return true;
  }
}

// Reads one element into `value`, or past it when `value` is null.
template <typename T>
bool ReadElement(JournalStream& reader, T* value) {
  if constexpr (std::is_same_v<T, KCORE::String> || std::is_same_v<T, KCORE::WString>) {
    return ReadString(reader, value);
  } else {
    const Shape shape = ValueShape(static_cast<uint8_t>(KCORE::PropertyTypeOf<T>::value));
    const uint8_t* item = reader.Item(shape.size, shape.align);
    if (!item) return false;
    // The item has already been consumed here, so skipping a value moves the reader exactly as far
    // as reading it.
    if (!value) return true;
    if constexpr (kHeldInPage<T>) {
      *value = *reinterpret_cast<const T*>(item);
    } else {
      std::memcpy(static_cast<void*>(value), item, shape.bytes);
    }
    return true;
  }
}

// The value (or array) at holder for a record of the kind.
bool WriteValue(JournalStream& writer, JournalPagePool& pool, uint8_t kind, const void* holder) {
  // The low seven bits name the element type and kArrayBit marks an array of it.
  const bool array = (kind & PagedJournal::kArrayBit) != 0;
  return WithValueType(kind & 0x7Fu, [&](auto* typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    if (!array) return WriteElement(writer, pool, *static_cast<const T*>(holder));
    const auto& elements = *static_cast<const KCORE::Array<T>*>(holder);
    // An array is a 4-byte count followed by its elements, each aligned on its own. Three uint16
    // values written from cursor 8 put the count at 8 and the elements at 12, 14 and 16, leaving
    // the cursor at 18.
    uint8_t* countItem = writer.Item(4, 4);
    if (!countItem) return false;
    const auto count = static_cast<uint32_t>(elements.Size());
    std::memcpy(countItem, &count, 4);
    for (const T& element : elements) {
      if (!WriteElement(writer, pool, element)) return false;
    }
    return true;
  });
}

// Reads a value (or array) of the kind into holder, or past it when null.
bool ReadValue(JournalStream& reader, uint8_t kind, void* holder) {
  const bool array = (kind & PagedJournal::kArrayBit) != 0;
  return WithValueType(kind & 0x7Fu, [&](auto* typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    if (!array) return ReadElement(reader, static_cast<T*>(holder));
    const uint8_t* countItem = reader.Item(4, 4);
    if (!countItem) return false;
    uint32_t count = 0;
    std::memcpy(&count, countItem, 4);
    auto* elements = static_cast<KCORE::Array<T>*>(holder);
    // Resizing also shrinks, so elements beyond the recorded count do not survive a read.
    if (elements) {
      // Grown to exactly the count when it does not fit.
      elements->Reserve(count);
      elements->Resize(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!ReadElement(reader, elements ? &(*elements)[i] : static_cast<T*>(nullptr))) return false;
    }
    return true;
  });
}

}  // namespace

// ---- pool ----

JournalPagePool::JournalPagePool(uint32_t initialBytes, uint32_t maximumBytes)
    : initialPages_(std::max<uint32_t>(2u, initialBytes / JournalPage::kSize)) {
  // The minimum of two pages above covers the first forward page and the first undo page that
  // RestartStreams takes. The maximum is raised to the initial size if it was given lower.
  maximumPages_ = std::max(initialPages_, maximumBytes / JournalPage::kSize);
  Grow();
}

// Values built inside pages are destroyed by hand, as the chunks know them only as bytes. Each
// pass removes at least the last entry, so the loop ends.
JournalPagePool::~JournalPagePool() {
  while (!held_.empty()) DestroyHeld(held_.back().page);
}

bool JournalPagePool::Grow() {
  // Adds a chunk of the initial size, or what is left below the maximum. With 4 initial and 10
  // maximum pages the chunks are 4, 4 and 2, and then growth fails.
  const uint32_t count = std::min(initialPages_, maximumPages_ - pageCount_);
  if (count == 0) return false;
  chunks_.push_back(std::make_unique<JournalPage[]>(count));
  chunkSizes_.push_back(count);
  JournalPage* pages = chunks_.back().get();
  // Pushing from the back puts the chunk's first page at the head of the free list, so pages are
  // handed out in address order.
  for (uint32_t i = count; i-- > 0;) {
    pages[i].next = free_;
    free_ = &pages[i];
  }
  pageCount_ += count;
  freeCount_ += count;
  return true;
}

JournalPage* JournalPagePool::Take() {
  if (!free_ && !Grow()) return nullptr;
  JournalPage* page = free_;
  free_ = page->next;
  // Page chains are walked until a null next. A link left over from the free list would make such
  // a walk give back pages that are already free.
  page->next = nullptr;
  --freeCount_;
  return page;
}

void JournalPagePool::DestroyHeld(JournalPage* page, uint32_t fromOffset) {
  // Going backwards allows removal by swapping in the last entry: that entry has a higher index,
  // so it was already checked and kept.
  for (std::size_t i = held_.size(); i-- > 0;) {
    if (held_[i].page != page || held_[i].offset < fromOffset) continue;
    void* value = page->data + held_[i].offset;
    if (held_[i].kind == KCORE::PROPERTY_HERMITE_CURVE) {
      static_cast<KCORE::HermiteCurve*>(value)->~HermiteCurve();
    } else {
      static_cast<KCORE::PropertyPath*>(value)->~PropertyPath();
    }
    held_[i] = held_.back();
    held_.pop_back();
  }
}

void JournalPagePool::Give(JournalPage* page) {
  if (!page) return;
  // Must come before the page is put on the free list, since the next owner writes over its bytes.
  DestroyHeld(page);
  page->next = free_;
  free_ = page;
  ++freeCount_;
}

// Rebuilds the free list from all chunks without releasing memory. Page pointers held by streams
// are stale afterwards, so each stream has to be placed again, as RestartStreams does.
void JournalPagePool::GiveAll() {
  while (!held_.empty()) DestroyHeld(held_.back().page);
  free_ = nullptr;
  for (std::size_t c = chunks_.size(); c-- > 0;) {
    JournalPage* pages = chunks_[c].get();
    for (uint32_t i = chunkSizes_[c]; i-- > 0;) {
      pages[i].next = free_;
      free_ = &pages[i];
    }
  }
  freeCount_ = pageCount_;
}

void JournalPagePool::DropHeldFrom(JournalPage* page, uint32_t offset) { DestroyHeld(page, offset); }

// The value must already be constructed at the offset; from here on the pool is responsible for
// destroying it.
void JournalPagePool::Adopt(JournalPage* page, uint32_t offset, uint8_t kind) {
  held_.push_back({page, offset, kind});
}

// ---- stream ----

uint8_t* JournalStream::Item(uint32_t size, uint32_t align) {
  if (!page_) return nullptr;
  // Rounds the cursor up to the alignment: cursor 1 with alignment 4 gives 4, and cursor 4 stays
  // at 4.
  uint32_t at = (cursor_ + align - 1) & ~(align - 1);
  JournalPage* page = page_;
  // An item is never split. If it does not fit, the rest of the page is skipped and it starts at
  // offset 0 of the next one, so its size must not exceed kDataBytes. Reader and writer make the
  // same jump because they ask for the same sizes.
  if (at + size > JournalPage::kDataBytes) {
    JournalPage* next = nullptr;
    switch (advance_) {
      case Advance::Allocate:
        next = pool_->Take();
        if (next) page_->next = next;
        break;
      case Advance::Next: next = page_->next; break;
      case Advance::Free:
        // The link has to be read before Give, which reuses it for the free list. The last page of
        // a chain is kept.
        next = page_->next;
        if (next) pool_->Give(page_);
        break;
    }
    // Page and cursor are still untouched here, so a failed request leaves the stream where it
    // was.
    if (!next) return nullptr;
    page = next;
    at = 0;
  }
  page_ = page;
  cursor_ = at + size;
  return page->data + at;
}

// ---- journal ----

PagedJournal::PagedJournal(uint32_t poolBytes, uint32_t maximumBytes) : pool_(poolBytes, maximumBytes) {
  // Undo records are consumed once, so their reader gives pages back as it goes. The forward
  // reader keeps its pages, because the same frames can be replayed again; AdvanceBase switches it
  // to Free for a while.
  forwardWriter_.Init(&pool_, JournalStream::Advance::Allocate);
  forwardReader_.Init(&pool_, JournalStream::Advance::Next);
  undoWriter_.Init(&pool_, JournalStream::Advance::Allocate);
  undoReader_.Init(&pool_, JournalStream::Advance::Free);
  Reset();
}

PagedJournal::~PagedJournal() { pool_.GiveAll(); }

bool PagedJournal::IsRecordedKind(uint8_t kind) {
  return KCORE::IsValuePropertyType(kind & 0x7Fu);
}

void PagedJournal::Reset() {
  RestartStreams();
  slots_.clear();
}

// Empties both streams but keeps the registered slots. Each reader starts at its writer's
// position, which is what an empty stream looks like. Dirty marks stay, so a pending value goes
// into the new stream at the next flush.
void PagedJournal::RestartStreams() {
  pool_.GiveAll();
  JournalPage* forward = pool_.Take();
  JournalPage* undo = pool_.Take();  // the pool holds at least two pages
  forwardWriter_.Place(forward, 0);
  forwardReader_.Place(forward, 0);
  forwardReader_.SetAdvance(JournalStream::Advance::Next);
  basePage_ = forward;
  baseCursor_ = 0;
  undoWriter_.Place(undo, 0);
  undoReader_.Place(undo, 0);
  baseFrame_ = 0;
  frameCount_ = 0;
  replayFrame_ = -1;
  behind_ = false;
  catchUpPending_ = false;
  exhausted_ = false;
  for (Slot& s : slots_) s.saved = false;
}

// The returned index is what records store. The kind has to match the type behind holder, since
// values are read and written through a cast, and the holder must stay valid until ResetSlot or
// Reset.
int PagedJournal::Register(uint8_t kind, void* holder) {
  if (!holder || !IsRecordedKind(kind)) return kNoSlot;
  slots_.push_back({kind, false, false, holder});
  return static_cast<int>(slots_.size()) - 1;
}

int PagedJournal::RegisterCallSlot() {
  slots_.push_back({kCallKind, false, false, nullptr});
  return static_cast<int>(slots_.size()) - 1;
}

void PagedJournal::ResetSlot(int slot) {
  if (slot < 0 || slot >= GetSlotCount()) return;
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  // The entry stays in place so that other slots keep their indexes. Records that still name this
  // slot are read past.
  s.holder = nullptr;
  s.dirty = false;
}

bool PagedJournal::IsSlotOf(int slot, uint8_t kind) const {
  return slot >= 0 && slot < GetSlotCount() && slots_[static_cast<std::size_t>(slot)].holder &&
         slots_[static_cast<std::size_t>(slot)].kind == kind;
}

bool PagedJournal::IsSlotDirty(int slot) const {
  return slot >= 0 && slot < GetSlotCount() && slots_[static_cast<std::size_t>(slot)].dirty;
}

bool PagedJournal::IsSlotSaved(int slot) const {
  return slot >= 0 && slot < GetSlotCount() && slots_[static_cast<std::size_t>(slot)].saved;
}

// Only the first save since the last rewind writes a record, so the undo stream keeps the oldest
// value. The call has to come before the holder changes, because the current value is what gets
// recorded.
bool PagedJournal::SaveUndo(int slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  if (s.saved) return true;
  if (!WriteRecord(undoWriter_, slot)) return false;
  s.saved = true;
  return true;
}

bool PagedJournal::SaveSlot(int slot) {
  if (slot < 0 || slot >= GetSlotCount() || !slots_[static_cast<std::size_t>(slot)].holder) return false;
  return SaveUndo(slot);
}

void PagedJournal::MarkWritten(int slot) {
  if (slot >= 0 && slot < GetSlotCount() && slots_[static_cast<std::size_t>(slot)].holder) MarkDirty(slot);
}

void PagedJournal::MarkDirty(int slot) { slots_[static_cast<std::size_t>(slot)].dirty = true; }

bool PagedJournal::WriteRecord(JournalStream& writer, int slot) {
  const Slot& s = slots_[static_cast<std::size_t>(slot)];
  // A record is the kind byte, the slot index aligned to 4, then the value. An int slot written
  // from cursor 0 has its kind at 0, index at 4 and value at 8, leaving the cursor at 12.
  return WriteWhole(writer, [&]() -> bool {
    uint8_t* kind = writer.Item(1, 1);
    uint8_t* handle = kind ? writer.Item(4, 4) : nullptr;
    if (!handle) return false;
    *kind = s.kind;
    const auto index = static_cast<uint32_t>(slot);
    std::memcpy(handle, &index, 4);
    return WriteValue(writer, pool_, s.kind, s.holder);
  });
}

template <typename F>
bool PagedJournal::WriteWhole(JournalStream& writer, F&& write) {
  // Makes a write of several items all or nothing, so a reader does not meet half a record. The
  // writer stands on the last page of its chain, so whatever is linked after startPage at failure
  // was taken by this write.
  JournalPage* const startPage = writer.GetPage();
  const uint32_t startCursor = writer.GetCursor();
  if (write()) return true;
  // Out of pages: drop what this record took and leave the stream as it was.
  JournalPage* extra = startPage->next;
  startPage->next = nullptr;
  while (extra) {
    JournalPage* next = extra->next;
    pool_.Give(extra);
    extra = next;
  }
  // Pages given back destroyed their own held values; this handles copies the failed write built
  // on the starting page, and leaves those before startCursor alone.
  pool_.DropHeldFrom(startPage, startCursor);
  writer.Place(startPage, startCursor);
  exhausted_ = true;
  return false;
}

bool PagedJournal::WriteEnd() {
  // A single item needs no rollback, because a failed Item does not move the stream.
  uint8_t* end = forwardWriter_.Item(1, 1);
  if (!end) {
    exhausted_ = true;
    return false;
  }
  *end = kEndKind;
  return true;
}

bool PagedJournal::FlushDirtySlots() {
  bool written = true;
  for (int i = 0; i < GetSlotCount(); ++i) {
    Slot& s = slots_[static_cast<std::size_t>(i)];
    if (!s.dirty) continue;
    // Cleared before writing and publishing, so a mark set again during Publish is kept for a
    // later flush.
    s.dirty = false;
    if (!s.holder) continue;
    if (!WriteRecord(forwardWriter_, i)) written = false;
    Publish(i, s.holder);
  }
  return written;
}

void PagedJournal::SetCallReplay(uint32_t number, CallReplay replay) {
  // Number 0 and numbers from kMaxCallReplays up are ignored.
  if (number > 0 && number < kMaxCallReplays) replays_[number] = replay;
}

bool PagedJournal::WriteCall(uint32_t number, const uint32_t* words, uint32_t count) {
  // Pending values go in first, so that on replay the call finds the slots as they were when it
  // was made.
  const bool flushed = FlushDirtySlots();
  const bool written = WriteWhole(forwardWriter_, [&]() -> bool {
    uint8_t* kind = forwardWriter_.Item(1, 1);
    uint8_t* routine = kind ? forwardWriter_.Item(4, 4) : nullptr;
    if (!routine) return false;
    *kind = kCallKind;
    std::memcpy(routine, &number, 4);
    // The word count is not stored. The replay routine must read as many 4-byte items as were
    // written here, or the next record is read from the wrong place.
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* word = forwardWriter_.Item(4, 4);
      if (!word) return false;
      std::memcpy(word, &words[i], 4);
    }
    return true;
  });
  return flushed && written;
}

bool PagedJournal::EndFrame() {
  const bool flushed = FlushDirtySlots();
  const bool ended = WriteEnd();
  ++frameCount_;
  return flushed && ended;
}

// Reads one record and applies it. False means the frame ended, the stream ran out or the record
// could not be read, so callers loop until false to process one frame. The frame marker is
// consumed, leaving the reader at the start of the next frame.
bool PagedJournal::ApplyRecord(JournalStream& reader, const JournalStream& end, bool saveUndo, bool undoStream) {
  if (reader.IsAt(end)) return false;
  const uint8_t* kindItem = reader.Item(1, 1);
  if (!kindItem) return false;
  const uint8_t kind = *kindItem;
  if (kind == kEndKind) return false;
  if (kind == kCallKind) {
    const uint8_t* routine = reader.Item(4, 4);
    if (!routine) return false;
    uint32_t number = 0;
    std::memcpy(&number, routine, 4);
    // Only numbers the journal wrote: one it has no routine for cannot be
    // read past, so the frame's rest is left.
    const CallReplay replay = number < kMaxCallReplays ? replays_[number] : nullptr;
    if (!replay) return false;
    // The earlier flag is put back instead of false, so a call replayed inside another does not
    // end the outer one's replay state.
    const bool nested = replayingCall_;
    replayingCall_ = true;
    const bool read = replay(*this, reader);
    replayingCall_ = nested;
    return read;
  }
  // Kinds the journal never writes carry no payload it could read.
  if (!IsRecordedKind(kind)) return true;
  const uint8_t* handle = reader.Item(4, 4);
  if (!handle) return false;
  uint32_t index = 0;
  std::memcpy(&index, handle, 4);
  void* holder = nullptr;
  // The kind must match as well as the index, otherwise the payload would be written into a holder
  // of another type. Without a match, holder stays null and the value is skipped.
  if (index < slots_.size() && slots_[index].kind == kind) holder = slots_[index].holder;
  if (holder) {
    if (undoStream) {
      // The holder is about to get back its value from before the change, so the next change needs
      // a new undo record.
      slots_[index].saved = false;
    } else if (saveUndo) {
      // Has to run before ReadValue overwrites the holder, as it records the present value.
      SaveUndo(static_cast<int>(index));
    }
  }
  return ReadValue(reader, kind, holder);
}

void PagedJournal::PlaceUndoOnFreshPage() {
  // Gives back the whole remaining undo chain, including the page the writer stands on, so both
  // undo streams are placed anew together.
  JournalPage* page = undoReader_.GetPage();
  while (page) {
    JournalPage* next = page->next;
    pool_.Give(page);
    page = next;
  }
  // A page was just given back, so one is free.
  JournalPage* fresh = pool_.Take();
  undoWriter_.Place(fresh, 0);
  undoReader_.Place(fresh, 0);
}

void PagedJournal::Rewind() {
  // Pending changes must reach the forward stream before the undo records overwrite their holders,
  // or they would be lost.
  FlushDirtySlots();
  // Playing the records in the order written is enough, because the saved flag allows one record
  // per slot between rewinds.
  while (ApplyRecord(undoReader_, undoWriter_, false, true)) {
  }
  for (Slot& s : slots_) s.saved = false;
  PlaceUndoOnFreshPage();
  forwardReader_.SetAdvance(JournalStream::Advance::Next);
  forwardReader_.Place(basePage_, baseCursor_);
  // A replay frame of -1 means there is nothing to replay.
  replayFrame_ = baseFrame_ < frameCount_ ? baseFrame_ : -1;
}

// Applies frames for good: no undo is saved and pages are freed once read past, so these frames
// cannot be replayed again. The holders should be at the base state first, which is why both
// callers below run Rewind before it.
void PagedJournal::AdvanceBase(int frames) {
  forwardReader_.SetAdvance(JournalStream::Advance::Free);
  forwardReader_.Place(basePage_, baseCursor_);
  for (int i = 0; i < frames && baseFrame_ < frameCount_; ++i) {
    while (ApplyRecord(forwardReader_, forwardWriter_, false, false)) {
    }
    ++baseFrame_;
  }
  // The old base page may have been given back during the walk, so the base must move to where the
  // reader stopped.
  basePage_ = forwardReader_.GetPage();
  baseCursor_ = forwardReader_.GetCursor();
  forwardReader_.SetAdvance(JournalStream::Advance::Next);
  replayFrame_ = baseFrame_ < frameCount_ ? baseFrame_ : -1;
}

void PagedJournal::ReplayFrame(bool saveUndo) {
  if (replayFrame_ < 0) return;
  // While behind, only the frame number advances and the records stay unread.
  if (!behind_) {
    while (ApplyRecord(forwardReader_, forwardWriter_, saveUndo, false)) {
    }
  }
  ++replayFrame_;
  if (replayFrame_ >= frameCount_) replayFrame_ = -1;
}

void PagedJournal::RewindTo(int frame) {
  behind_ = false;
  replayFrame_ = baseFrame_;
  if (frame < baseFrame_) return;
  Rewind();
  // The given frame is included: with base 10 and frame 12, three frames are applied and the base
  // becomes 13, or stops at frameCount_ if that comes first.
  AdvanceBase(frame - baseFrame_ + 1);
}

void PagedJournal::RewindAndStep(int frame) {
  behind_ = false;
  replayFrame_ = baseFrame_;
  // The frame's records are already folded into the base, so it cannot be rebuilt; ReplayFrame
  // then just counts.
  if (frame < baseFrame_) {
    behind_ = true;
    return;
  }
  Rewind();
  // Stops short of the given frame, which is then replayed with undo saved. With base 10 and frame
  // 12, frames 10 and 11 join the base, while 12 can still be rewound.
  AdvanceBase(frame - baseFrame_);
  ReplayFrame(true);
}

void PagedJournal::CatchUp() {
  // Pending values are put at the end of the stream first. The walk may overwrite their holders
  // with older records, and the last ones then restore them.
  FlushDirtySlots();
  forwardReader_.SetAdvance(JournalStream::Advance::Next);
  while (!forwardReader_.IsAt(forwardWriter_)) {
    // Frame ends are passed over; a record cut short stops the walk.
    const JournalPage* page = forwardReader_.GetPage();
    const uint32_t cursor = forwardReader_.GetCursor();
    ApplyRecord(forwardReader_, forwardWriter_, true, false);
    // ApplyRecord returns false for a frame end as well as for a failure, so progress is judged by
    // position. A marker moves the reader by at least a byte; no movement at all would repeat
    // forever.
    if (forwardReader_.GetPage() == page && forwardReader_.GetCursor() == cursor) break;
  }
  replayFrame_ = -1;
  catchUpPending_ = false;
}

}  // namespace KENGINE
