/*
 * Describes records as lists of typed fields and uses these lists to construct, destroy, read,
 * write and upgrade record images. Types, root handles and converters are added to fixed arrays
 * without a lock, so registration has to be finished before other threads search them. Reads go
 * from ReadFields over ReadField to the reader of the field's kind and on to ReadBytes, while
 * array elements take a quicker way with a prepared plan and a read-ahead buffer. The stream is
 * big-endian and memory little-endian, so numbers are swapped on the way. The first failure stays
 * in RecordIo and makes later steps return false.
 */
#include "kcore/record/TypeRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kcore/debug/Fatal.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace KCORE {

// Defined with the record catalogue; referenced here so that linking the
// registry always brings the catalogue's registration along.
bool RecordCatalogueRegistered();

namespace {

// Registry lists: plain arrays, zero before any static initialiser runs, so
// registration from other translation units never sees them unconstructed.
RecordType* g_types[TypeRegistry::kMaxTypes];
uint32_t g_typeCount;
RecordTypeHandle* g_roots[TypeRegistry::kMaxRootHandles];
uint32_t g_rootCount;
const RecordConverter* g_converters[TypeRegistry::kMaxConverters];
uint32_t g_converterCount;

std::mutex g_hookMutex;
RecordLoadHook g_hookPool[TypeRegistry::kLoadHookPoolSize];
RecordLoadHook* g_hookFree;
bool g_hookPoolReady;
uint32_t g_hookFreeCount;

// Element counts allowed for element types that take no file bytes at all.
constexpr uint32_t kMaxEmptyElementCount = 1u << 20;

using FieldOp = void (*)(void* value, const RecordField& field);
using ReadOp = bool (*)(void* value, const RecordField& field, RecordIo& io);
using WriteOp = bool (*)(const void* value, const RecordField& field, RecordIo& io);
using SwapOp = void (*)(void* value, const RecordField& field);

// Indexed by field kind. size is the space in the record image; unit is the width that is
// byte-swapped, so a kind of 12 bytes with unit 4 is three separate numbers. A unit of 0 marks
// kinds that are not plain numbers, and a null swap entry is skipped by SwapPlainElements.
struct FieldKindTables {
  uint32_t size[kRecordFieldKindCount];
  FieldOp construct[kRecordFieldKindCount];
  FieldOp destroy[kRecordFieldKindCount];
  ReadOp read[kRecordFieldKindCount];
  WriteOp write[kRecordFieldKindCount];
  SwapOp swap[kRecordFieldKindCount];
  uint32_t unit[kRecordFieldKindCount];
};

void NoOpField(void*, const RecordField&) {}

uint32_t KindIndex(const RecordField& field) {
  const uint32_t kind = static_cast<uint32_t>(field.kind);
  if (kind >= kRecordFieldKindCount) {
    K_FATAL("Invalid record field kind %u in field '%s'", kind, field.name ? field.name : "");
    return static_cast<uint32_t>(RecordFieldType::Comment);
  }
  return kind;
}

// Texts, blobs and reference names come from this allocator even when their record type has its
// own, so whatever releases them must use it too.
const RecordAllocator& DefaultPair() { return *TaggedTypeRegistry::GetDefaultAllocator(); }

// --- scalar kinds ---------------------------------------------------------

bool ReadScalar(void* value, const RecordField& field, RecordIo& io);
bool WriteScalar(const void* value, const RecordField& field, RecordIo& io);
void SwapScalar(void* value, const RecordField& field);

// --- String ---------------------------------------------------------------

void ConstructString(void* value, const RecordField&) {
  auto* s = static_cast<RecordString*>(value);
  s->length = 0;
  s->reserved = 0;
  s->text = nullptr;
}

void DestroyString(void* value, const RecordField&) {
  auto* s = static_cast<RecordString*>(value);
  if (s->text) DefaultPair().release(s->text);
  s->text = nullptr;
  s->length = 0;
}

// Reads a u32 count and then that many bytes into fresh default-pair memory;
// with terminate, one more byte holds a NUL and a count of 0 still allocates.
bool ReadCounted(RecordIo& io, const char* what, bool terminate, uint32_t* countOut, void** bytesOut) {
  uint32_t count = 0;
  if (!TypeRegistry::ReadUnit(4, &count, io)) return false;
  // Refused before the sum below: with a 32-bit size_t the extra byte for the terminator would
  // turn this count into an allocation of 0.
  if (count == 0xFFFFFFFFu) {
    return io.Fail(std::string(what) + " length 0xFFFFFFFF is not a length");
  }
  // Checked before allocating, so that a damaged count of some gigabytes fails on the stream's
  // length and not in the allocator.
  if (!io.Fits(count)) return false;
  void* bytes = nullptr;
  const size_t allocation = static_cast<size_t>(count) + (terminate ? 1 : 0);
  if (allocation > 0) {
    bytes = DefaultPair().allocate(allocation);
    if (!TypeRegistry::ReadBytes(bytes, count, io)) {
      DefaultPair().release(bytes);
      return false;
    }
    if (terminate) static_cast<char*>(bytes)[count] = '\0';
  }
  *countOut = count;
  *bytesOut = bytes;
  return true;
}

bool ReadString(void* value, const RecordField&, RecordIo& io) {
  auto* s = static_cast<RecordString*>(value);
  uint32_t length = 0;
  void* text = nullptr;
  // The old text is released only after the new one is complete, so a failed read leaves the field
  // as it was.
  if (!ReadCounted(io, "string", true, &length, &text)) return false;
  if (s->text) DefaultPair().release(s->text);
  s->length = length;
  s->text = static_cast<char*>(text);
  return true;
}

// Mirror of ReadCounted: a big-endian count, then the bytes without a terminator, so "abc" goes
// out as 00 00 00 03 61 62 63. A null pointer is accepted with a count of 0 and gives four zero
// bytes.
bool WriteCounted(RecordIo& io, const char* what, uint32_t count, const void* bytes) {
  if (count > 0 && bytes == nullptr) {
    return io.Fail(std::string(what) + " has a length but no storage");
  }
  return TypeRegistry::WriteUnit(4, &count, io) && TypeRegistry::WriteBytes(bytes, count, io);
}

bool WriteString(const void* value, const RecordField&, RecordIo& io) {
  const auto* s = static_cast<const RecordString*>(value);
  return WriteCounted(io, "string", s->length, s->text);
}

// --- Blob -----------------------------------------------------------------

void ConstructBlob(void* value, const RecordField&) {
  auto* b = static_cast<RecordBlob*>(value);
  b->size = 0;
  b->reserved = 0;
  b->data = nullptr;
}

void DestroyBlob(void* value, const RecordField&) {
  auto* b = static_cast<RecordBlob*>(value);
  if (b->data) DefaultPair().release(b->data);
  b->data = nullptr;
  b->size = 0;
}

bool ReadBlob(void* value, const RecordField&, RecordIo& io) {
  auto* b = static_cast<RecordBlob*>(value);
  uint32_t size = 0;
  void* data = nullptr;
  if (!ReadCounted(io, "blob", false, &size, &data)) return false;
  if (b->data) DefaultPair().release(b->data);
  b->size = size;
  b->data = static_cast<uint8_t*>(data);
  return true;
}

bool WriteBlob(const void* value, const RecordField&, RecordIo& io) {
  const auto* b = static_cast<const RecordBlob*>(value);
  return WriteCounted(io, "blob", b->size, b->data);
}

// --- Reference ------------------------------------------------------------

void ConstructReference(void* value, const RecordField&) { std::memset(value, 0, sizeof(RecordReference)); }

void DestroyReference(void* value, const RecordField&) {
  auto* r = static_cast<RecordReference*>(value);
  if (r->name) DefaultPair().release(r->name);
  r->name = nullptr;
  r->length = 0;
}

// The field changes only after tag, length and name have all arrived. slot goes back to 0, because
// a slot number found for an earlier name would not belong to the new one.
bool ReadReference(void* value, const RecordField&, RecordIo& io) {
  auto* r = static_cast<RecordReference*>(value);
  uint32_t tag = 0;
  if (!TypeRegistry::ReadUnit(4, &tag, io)) return false;
  uint32_t length = 0;
  void* name = nullptr;
  if (!ReadCounted(io, "reference name", true, &length, &name)) return false;
  if (r->name) DefaultPair().release(r->name);
  r->tag = tag;
  r->length = length;
  r->name = static_cast<char*>(name);
  r->slot = 0;
  return true;
}

bool WriteReference(const void* value, const RecordField&, RecordIo& io) {
  const auto* r = static_cast<const RecordReference*>(value);
  return TypeRegistry::WriteUnit(4, &r->tag, io) && WriteCounted(io, "reference name", r->length, r->name);
}

// --- Array ----------------------------------------------------------------

const RecordTypeHandle* ElementHandle(const RecordField& field) {
  return static_cast<const RecordTypeHandle*>(field.extra);
}

void ConstructArray(void* value, const RecordField& field) {
  auto* a = static_cast<RecordArray*>(value);
  a->count = 0;
  a->reserved = 0;
  a->data = nullptr;
  a->handle = ElementHandle(field);
}

// Destroys the elements first, since they can own texts and arrays of their own, and then frees
// the block through the element type's allocator, the one ResizeArray took it from. The handle
// stays, so the empty array can be filled again.
void DestroyArray(void* value, const RecordField& field) {
  auto* a = static_cast<RecordArray*>(value);
  // A zeroed image that was never constructed has no handle yet; the field supplies it, as both
  // steps below go through it.
  if (!a->handle) a->handle = ElementHandle(field);
  if (a->count > 0) TypeRegistry::DestroyElements(a, 0, a->count);
  if (a->data) a->handle->type->allocator->release(a->data);
  a->data = nullptr;
  a->count = 0;
}

void SwapPlainElements(void* data, const RecordType& type, uint32_t count, const FieldKindTables& tables);
const FieldKindTables& Tables();

// How one element type is read: adjacent scalar fields as one run of bytes,
// swapped unit by unit afterwards, and every other field through its kind's
// reader. Built once per array read, not per element.
struct SwapRun {
  uint32_t offset;
  uint32_t unit;
  uint32_t count;
};
struct ElementStep {
  uint32_t offset;
  uint32_t bytes;               // of a scalar run
  const RecordField* field;     // null for a scalar run
  uint32_t firstSwap;
  uint32_t swapCount;
};
// Held on the stack by its users, hence the fixed limits. A type that exceeds them is not an
// error: the callers then go field by field.
struct ElementPlan {
  static constexpr uint32_t kMaxSteps = 64;
  static constexpr uint32_t kMaxSwaps = 64;
  ElementStep steps[kMaxSteps];
  SwapRun swaps[kMaxSwaps];
  uint32_t stepCount = 0;
  uint32_t swapCount = 0;
};
// False when the type has more steps than a plan holds.
bool BuildElementPlan(const RecordType& type, ElementPlan& plan);
void ApplySwaps(uint8_t* base, const SwapRun* runs, uint32_t count);
bool ReadElements(uint8_t* data, const RecordType& type, uint32_t count, RecordIo& io);

// Reads tag, version and count, then picks one of three ways: elements of an older version one by
// one with an upgrade, plain elements as a single block, and the rest through ReadElements. After
// a failure the array may hold partly filled elements, which the owner of the record still has to
// destroy.
bool ReadArray(void* value, const RecordField& field, RecordIo& io) {
  auto* a = static_cast<RecordArray*>(value);
  a->handle = ElementHandle(field);
  const RecordType& current = *a->handle->type;
  uint32_t header[3];
  if (!TypeRegistry::ReadUnits(4, 3, header, io)) return false;
  const uint32_t elementTag = header[0];
  const uint32_t elementVersion = header[1];
  const uint32_t count = header[2];

  const RecordType* readType = &current;
  if (elementVersion != current.version) {
    // An older element layout: each element is read at its own version and
    // upgraded. Only the element's own tag can be upgraded into its place.
    if (elementTag != current.tag) {
      return io.Fail("array of '" + TagToString(current.tag) + "' holds elements tagged '" +
                     TagToString(elementTag) + "' version " + std::to_string(elementVersion));
    }
    if (elementVersion > current.version) {
      return io.Fail("array elements '" + TagToString(elementTag) + "' version " + std::to_string(elementVersion) +
                     " are newer than version " + std::to_string(current.version));
    }
    std::string why;
    if (!TypeRegistry::CanUpgrade(current.tag, elementVersion, current.version, &why)) return io.Fail(why);
    readType = TypeRegistry::Find(elementTag, elementVersion);
  }

  // The least number of bytes the elements can take must still be in the stream before memory is
  // allocated for them. For 1000 elements of tnop that is 1000 times 8 = 8000 bytes, two empty
  // strings each, although the array takes 32000 bytes in memory.
  const uint64_t minimum = TypeRegistry::MinFileSize(*readType);
  if (minimum > 0) {
    if (!io.Fits(static_cast<uint64_t>(count) * minimum)) return false;
  } else if (count > kMaxEmptyElementCount) {
    return io.Fail("array count " + std::to_string(count) + " is too large");
  }
  if (!TypeRegistry::ResizeArray(a, count)) {
    return io.Fail("array of " + std::to_string(count) + " elements does not fit in memory");
  }
  auto* data = static_cast<uint8_t*>(a->data);
  if (readType != &current) {
    for (uint32_t i = 0; i < count; ++i) {
      // Upgrade takes over old whether it succeeds or not, so it is released here only when its
      // own read fails.
      void* old = TypeRegistry::CreateRecordData(*readType);
      if (!TypeRegistry::ReadFields(old, *readType, io)) {
        TypeRegistry::ReleaseRecordData(old, *readType);
        return false;
      }
      if (!TypeRegistry::Upgrade(current.tag, elementVersion, current.version, old,
                                 data + static_cast<size_t>(i) * current.size)) {
        return io.Fail("cannot upgrade '" + TagToString(current.tag) + "' elements");
      }
    }
    return true;
  }
  // Without owned data or padding the image and the stream differ only in byte order, so 3
  // elements of itnw are one read of 24 bytes followed by a swap.
  if (current.plain) {
    const uint64_t bytes = static_cast<uint64_t>(count) * current.size;
    if (!TypeRegistry::ReadBytes(data, bytes, io)) return false;
    SwapPlainElements(data, current, count, Tables());
    return true;
  }
  return ReadElements(data, current, count, io);
}

// Writes the version of the type behind the handle, so an array read from an older version goes
// out upgraded. An array without a handle takes the field's, which matters for an image that was
// zeroed and never constructed.
bool WriteArray(const void* value, const RecordField& field, RecordIo& io) {
  const auto* a = static_cast<const RecordArray*>(value);
  const RecordTypeHandle* handle = a->handle ? a->handle : ElementHandle(field);
  const RecordType& type = *handle->type;
  if (a->count > 0 && a->data == nullptr) return io.Fail("array has a count but no storage");
  const uint32_t header[3] = {type.tag, type.version, a->count};
  if (!TypeRegistry::WriteUnits(4, 3, header, io)) return false;
  const auto* data = static_cast<const uint8_t*>(a->data);
  for (uint32_t i = 0; i < a->count; ++i) {
    if (!TypeRegistry::WriteFields(data + static_cast<size_t>(i) * type.size, type, io)) return false;
  }
  return true;
}

bool ReadNothing(void*, const RecordField&, RecordIo& io) { return io.Ok(); }
bool WriteNothing(const void*, const RecordField&, RecordIo& io) { return io.Ok(); }

// Both number lists follow the order of RecordFieldType, so a new kind needs an entry at its own
// place in each of them. Kinds with a unit get the scalar handlers and the others get handlers
// that do nothing; the set calls then replace these for the four kinds that own memory. Left out
// of these calls, such a kind would be skipped in the stream without an error.
FieldKindTables BuildTables() {
  FieldKindTables t{};
  // Sizes.
  const uint32_t sizes[kRecordFieldKindCount] = {1, 2, 4, 4, 8, 8, 12, 16, 4, 8, 24, 64,
                                                 16, 4, 4, 4, 16, 16, 24, 24, 0, 0, 8};
  const uint32_t units[kRecordFieldKindCount] = {1, 2, 4, 4, 8, 4, 4, 4, 2, 2, 4, 4,
                                                 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 8};
  for (uint32_t k = 0; k < kRecordFieldKindCount; ++k) {
    t.size[k] = sizes[k];
    t.unit[k] = units[k];
    t.construct[k] = &NoOpField;
    t.destroy[k] = &NoOpField;
    t.read[k] = units[k] ? &ReadScalar : &ReadNothing;
    t.write[k] = units[k] ? &WriteScalar : &WriteNothing;
    t.swap[k] = units[k] > 1 ? &SwapScalar : nullptr;
  }
  const auto set = [&t](RecordFieldType kind, FieldOp c, FieldOp d, ReadOp r, WriteOp w) {
    const auto k = static_cast<uint32_t>(kind);
    t.construct[k] = c;
    t.destroy[k] = d;
    t.read[k] = r;
    t.write[k] = w;
  };
  set(RecordFieldType::String, &ConstructString, &DestroyString, &ReadString, &WriteString);
  set(RecordFieldType::Blob, &ConstructBlob, &DestroyBlob, &ReadBlob, &WriteBlob);
  set(RecordFieldType::Array, &ConstructArray, &DestroyArray, &ReadArray, &WriteArray);
  set(RecordFieldType::Reference, &ConstructReference, &DestroyReference, &ReadReference, &WriteReference);
  return t;
}

// Built on the first call and not by a static initialiser, so code that runs before main can
// already ask for field sizes. C++ guarantees that concurrent first calls build it once.
const FieldKindTables& Tables() {
  static const FieldKindTables tables = BuildTables();
  return tables;
}

bool ReadScalar(void* value, const RecordField& field, RecordIo& io) {
  const uint32_t k = KindIndex(field);
  const uint32_t unit = Tables().unit[k];
  return TypeRegistry::ReadUnits(unit, Tables().size[k] / unit, value, io);
}

bool WriteScalar(const void* value, const RecordField& field, RecordIo& io) {
  const uint32_t k = KindIndex(field);
  const uint32_t unit = Tables().unit[k];
  return TypeRegistry::WriteUnits(unit, Tables().size[k] / unit, value, io);
}

void SwapScalar(void* value, const RecordField& field) {
  const uint32_t k = KindIndex(field);
  const uint32_t unit = Tables().unit[k];
  TypeRegistry::SwapUnits(unit, Tables().size[k] / unit, value);
}

// Merges neighbouring scalar fields into one read and neighbouring units of equal width into one
// swap. For pvst this gives a single step of 48 bytes and four swaps, written as offset, unit,
// count: 0, 4, 4, then 20, 4, 2, then 28, 2, 6, then 44, 4, 1; the two groups of single bytes need
// none. When it returns false the plan is half built and must not be used.
bool BuildElementPlan(const RecordType& type, ElementPlan& plan) {
  const FieldKindTables& t = Tables();
  plan.stepCount = 0;
  plan.swapCount = 0;
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    const uint32_t k = KindIndex(*f);
    const uint32_t size = TypeRegistry::GetFieldSize(*f);
    if (t.read[k] == &ReadScalar) {
      ElementStep* last = plan.stepCount ? &plan.steps[plan.stepCount - 1] : nullptr;
      // A new step starts at the beginning, after a field with its own reader, or at a gap.
      // Padding makes such a gap: in ttst the three flags end at 96 + 3 = 99, Pad(1) follows and
      // the next number is at 100. One read across it would take a byte that the stream does not
      // hold.
      if (!last || last->field || last->offset + last->bytes != offset) {
        if (plan.stepCount == ElementPlan::kMaxSteps) return false;
        plan.steps[plan.stepCount++] = ElementStep{offset, 0, nullptr, plan.swapCount, 0};
        last = &plan.steps[plan.stepCount - 1];
      }
      last->bytes += size;
      const uint32_t unit = t.unit[k];
      if (unit > 1) {
        // The step's own count is tested, since the last swap in the plan may belong to an earlier
        // step, or there may be none.
        SwapRun* run = last->swapCount ? &plan.swaps[plan.swapCount - 1] : nullptr;
        if (run && run->unit == unit && run->offset + run->unit * run->count == offset) {
          run->count += size / unit;
        } else {
          if (plan.swapCount == ElementPlan::kMaxSwaps) return false;
          plan.swaps[plan.swapCount++] = SwapRun{offset, unit, size / unit};
          ++last->swapCount;
        }
      }
    } else if (t.read[k] != &ReadNothing) {
      if (plan.stepCount == ElementPlan::kMaxSteps) return false;
      plan.steps[plan.stepCount++] = ElementStep{offset, 0, f, 0, 0};
    }
    offset += size;
  }
  return true;
}

inline uint16_t ByteSwap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ByteSwap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ByteSwap(uint64_t v) { return __builtin_bswap64(v); }

// Reverses the bytes of each of count units of U at `at`.
template <typename U>
void SwapEach(uint8_t* at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, at += sizeof(U)) {
    U v;
    std::memcpy(&v, at, sizeof v);
    v = ByteSwap(v);
    std::memcpy(at, &v, sizeof v);
  }
}

void ApplySwaps(uint8_t* base, const SwapRun* runs, uint32_t count) {
  for (const SwapRun* run = runs; run != runs + count; ++run) {
    uint8_t* at = base + run->offset;
    switch (run->unit) {
      case 2:
        SwapEach<uint16_t>(at, run->count);
        break;
      case 4:
        SwapEach<uint32_t>(at, run->count);
        break;
      case 8:
        SwapEach<uint64_t>(at, run->count);
        break;
      default:
        TypeRegistry::SwapUnits(run->unit, run->count, at);
        break;
    }
  }
}

// Most record reads are one field or a short text: short copies stay inline.
inline void CopyShort(uint8_t* to, const uint8_t* from, size_t n) {
  // Two copies of fixed size that may overlap cover each length in the range: for 11 bytes they
  // write 0 to 7 and 3 to 10, and below, for 6 bytes, 0 to 3 and 2 to 5. Source and destination
  // themselves must not overlap.
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

constexpr uint32_t kReadAheadSize = 64u << 10;
constexpr uint32_t kReadAheadLow = 512;

// Tops up the bytes read ahead when few are left, taking no more than the
// array's remaining elements must hold (`owed`) and no more than the stream
// has. Streams that cannot tell their size are read as asked.
void ReadAhead(RecordIo& io, uint64_t owed) {
  if (io.remaining == UINT64_MAX || !io.callbacks || !io.callbacks->read || !io.Ok()) return;
  const uint32_t have = io.aheadEnd - io.aheadPos;
  if (have >= kReadAheadLow) return;
  // remaining falls when bytes are handed out, not when they are buffered, so it still includes
  // the bytes already read ahead. The limit is therefore the wanted total in the buffer, and the
  // read below asks for limit less have: with 8000 owed, enough left and 100 buffered, it asks for
  // 7900.
  const uint64_t limit = std::min<uint64_t>({owed, io.remaining, kReadAheadSize});
  if (limit <= have + kReadAheadLow / 2) return;
  if (io.aheadCapacity < limit) {
    // Sized to what this array can use (up to kReadAheadSize), grown when a
    // later one can use more.
    const uint32_t capacity = std::max<uint32_t>(static_cast<uint32_t>(limit), 4096u);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (have) std::memcpy(grown.get(), io.ahead.get() + io.aheadPos, have);
    io.ahead = std::move(grown);
    io.aheadCapacity = capacity;
  } else {
    std::memmove(io.ahead.get(), io.ahead.get() + io.aheadPos, have);
  }
  io.aheadPos = 0;
  io.aheadEnd = have;
  const uint32_t want = static_cast<uint32_t>(limit) - have;
  // A short read is no failure here. The bytes that came are used, and ReadBytes reports the
  // shortage when it asks for the rest.
  const uint32_t got = io.callbacks->read(io.stream, io.ahead.get() + have, want);
  io.aheadEnd += std::min(got, want);
}

// ReadString for a string wholly in the bytes read ahead: the same checks,
// allocation and result without a call per part. False, with nothing
// consumed, when the string is not all there or anything is unusual; the
// caller then reads it the usual way.
bool ReadStringAhead(void* value, RecordIo& io) {
  const uint32_t have = io.aheadEnd - io.aheadPos;
  if (have < 4 || io.failed || io.remaining == UINT64_MAX) return false;
  const uint8_t* from = io.ahead.get() + io.aheadPos;
  const uint32_t length = (uint32_t{from[0]} << 24) | (uint32_t{from[1]} << 16) | (uint32_t{from[2]} << 8) | from[3];
  // have is at least 4 here, so the subtraction cannot wrap, whereas adding 4 to a huge length in
  // 32 bits could.
  if (length == 0xFFFFFFFFu || have - 4 < length || io.remaining < uint64_t{4} + length) return false;
  auto* text = static_cast<char*>(DefaultPair().allocate(static_cast<size_t>(length) + 1));
  CopyShort(reinterpret_cast<uint8_t*>(text), from + 4, length);
  text[length] = '\0';
  io.aheadPos += 4 + length;
  io.remaining -= uint64_t{4} + length;
  auto* s = static_cast<RecordString*>(value);
  if (s->text) DefaultPair().release(s->text);
  s->length = length;
  s->text = text;
  return true;
}

// Fills elements that ResizeArray has already constructed. Each one runs through the steps of the
// plan: a field step calls the kind's reader, or takes a string from the read-ahead buffer, and a
// scalar step copies its bytes and then swaps them. The plan is built once for the whole array; if
// the type is too large for one, ReadFields does the same work field by field.
bool ReadElements(uint8_t* data, const RecordType& type, uint32_t count, RecordIo& io) {
  const uint64_t minimum = TypeRegistry::MinFileSize(type);
  ElementPlan plan;
  if (!BuildElementPlan(type, plan)) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!TypeRegistry::ReadFields(data + static_cast<size_t>(i) * type.size, type, io)) return false;
    }
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The amount owed shrinks with i, so a refill near the end does not take bytes that belong to
    // whatever follows the array.
    if (minimum > 0 && io.aheadEnd - io.aheadPos < kReadAheadLow) {
      ReadAhead(io, static_cast<uint64_t>(count - i) * minimum);
    }
    uint8_t* element = data + static_cast<size_t>(i) * type.size;
    for (const ElementStep* step = plan.steps; step != plan.steps + plan.stepCount; ++step) {
      if (step->field) {
        if (step->field->kind == RecordFieldType::String && ReadStringAhead(element + step->offset, io)) {
          if (!io.CheckDisk()) return false;
          continue;
        }
        if (!TypeRegistry::ReadField(element + step->offset, *step->field, io)) return false;
        continue;
      }
      // A run goes in one read only when the stream surely holds it, so that a
      // short stream fails field by field with the usual message.
      if (io.remaining == UINT64_MAX || io.remaining < step->bytes) {
        uint32_t offset = 0;
        for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
          const uint32_t size = TypeRegistry::GetFieldSize(*f);
          if (offset >= step->offset && offset < step->offset + step->bytes &&
              !TypeRegistry::ReadField(element + offset, *f, io)) {
            return false;
          }
          offset += size;
        }
        // ReadField has already swapped these fields; going on to ApplySwaps would swap them back.
        continue;
      }
      if (io.aheadEnd - io.aheadPos >= step->bytes && !io.failed) {
        // Wholly read ahead (and within what the stream holds, checked above).
        CopyShort(element + step->offset, io.ahead.get() + io.aheadPos, step->bytes);
        io.aheadPos += step->bytes;
        io.remaining -= step->bytes;
        if (!io.CheckDisk()) return false;
      } else if (!TypeRegistry::ReadBytes(element + step->offset, step->bytes, io)) {
        return false;
      }
      ApplySwaps(element, plan.swaps + step->firstSwap, step->swapCount);
    }
    if (!io.Ok()) return false;
  }
  return true;
}

// Turns a block of plain elements into host order after it was read whole. If one run covers the
// element, as for itnw with two numbers of 4 bytes, the array is treated as a single run: 3
// elements become 6 units. Otherwise each element gets its own runs, and a type too large for a
// plan goes through the swap table.
void SwapPlainElements(void* data, const RecordType& type, uint32_t count, const FieldKindTables& tables) {
  auto* bytes = static_cast<uint8_t*>(data);
  ElementPlan plan;
  if (BuildElementPlan(type, plan)) {
    // One run of one unit over the whole element: the array is one run.
    if (plan.swapCount == 1 && plan.swaps[0].offset == 0 && plan.swaps[0].unit * plan.swaps[0].count == type.size) {
      const SwapRun whole{0, plan.swaps[0].unit, plan.swaps[0].count * count};
      ApplySwaps(bytes, &whole, 1);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) ApplySwaps(bytes + static_cast<size_t>(i) * type.size, plan.swaps, plan.swapCount);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* element = bytes + static_cast<size_t>(i) * type.size;
    uint32_t offset = 0;
    for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
      const uint32_t k = KindIndex(*f);
      if (tables.swap[k]) tables.swap[k](element + offset, *f);
      offset += TypeRegistry::GetFieldSize(*f);
    }
  }
}

}  // namespace

// Takes the bytes from the highest down, so 0x6974656D gives item, and shows a byte outside
// printable ASCII as an escape such as \x07, which keeps control characters from a damaged tag out
// of the messages.
std::string TagToString(uint32_t tag) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((tag >> shift) & 0xFF);
    if (c >= 32 && c < 127) {
      text += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
      text += buffer;
    }
  }
  return text;
}

RecordIo::RecordIo(const RecordStreamCallbacks* cb, void* s) : callbacks(cb), stream(s) {
  diskErrorAtStart = HasFatalDiskErrorOccurred();
  if (callbacks && callbacks->remaining && stream) remaining = callbacks->remaining(stream);
}

// Keeps the first message, as later failures may only follow from it, and returns false so that a
// caller can report and leave in one statement.
bool RecordIo::Fail(std::string message) {
  if (!failed) {
    failed = true;
    error = std::move(message);
  }
  return false;
}

static_assert(RecordIo::kUnknownStreamLimit == kRecordUnknownStreamLimit);

bool RecordIo::FitsFailed(uint64_t count) {
  if (failed) return false;
  if (remaining == UINT64_MAX) {
    return Fail("record data of " + std::to_string(count) + " bytes is too large");
  }
  return Fail("record data ends early: " + std::to_string(count) + " bytes needed, " + std::to_string(remaining) +
              " left");
}

bool RecordIo::CheckDiskFailed() {
  if (failed) return false;
  return Fail("a disk error stopped the record stream");
}

namespace TypeRegistry {

// Gives the type's index, or -1 when the array is full and K_FATAL returns. Only the pointer is
// kept, so the type must live as long as the registry. Equal tags and versions are not refused.
int Register(RecordType* type) {
  if (g_typeCount >= kMaxTypes) {
    K_FATAL("Too many record types (at most %u)", kMaxTypes);
    return -1;
  }
  g_types[g_typeCount] = type;
  return static_cast<int>(g_typeCount++);
}

int RegisterLatest(RecordTypeHandle* handle) {
  if (g_rootCount >= kMaxRootHandles) {
    K_FATAL("Too many root record types (at most %u)", kMaxRootHandles);
    return -1;
  }
  g_roots[g_rootCount] = handle;
  return static_cast<int>(g_rootCount++);
}

int RegisterConverter(const RecordConverter* converter) {
  if (g_converterCount >= kMaxConverters) {
    K_FATAL("Too many record converters (at most %u)", kMaxConverters);
    return -1;
  }
  g_converters[g_converterCount] = converter;
  return static_cast<int>(g_converterCount++);
}

uint32_t TypeCount() { return g_typeCount; }
RecordType* TypeAt(uint32_t index) { return index < g_typeCount ? g_types[index] : nullptr; }
uint32_t RootCount() { return g_rootCount; }
RecordTypeHandle* RootAt(uint32_t index) { return index < g_rootCount ? g_roots[index] : nullptr; }
uint32_t ConverterCount() { return g_converterCount; }
const RecordConverter* ConverterAt(uint32_t index) {
  return index < g_converterCount ? g_converters[index] : nullptr;
}

// Searches from the newest entry back, so of two types with the same tag and version the one
// registered last is found.
RecordType* Find(uint32_t tag, uint32_t version) {
  for (uint32_t i = g_typeCount; i-- > 0;) {
    if (g_types[i]->tag == tag && g_types[i]->version == version) return g_types[i];
  }
  return nullptr;
}

// Picks the highest version among the registered roots. A tie keeps the handle registered first,
// the opposite of Find. Types registered without a root handle are not seen here, so a tag used
// only for elements gives null.
RecordTypeHandle* FindLatest(uint32_t tag) {
  RecordTypeHandle* best = nullptr;
  for (uint32_t i = 0; i < g_rootCount; ++i) {
    RecordTypeHandle* h = g_roots[i];
    if (h->type->tag == tag && (best == nullptr || h->type->version > best->type->version)) best = h;
  }
  return best;
}

const RecordConverter* FindConverter(uint32_t tag, uint32_t from) {
  for (uint32_t i = 0; i < g_converterCount; ++i) {
    if (g_converters[i]->tag == tag && g_converters[i]->from == from) return g_converters[i];
  }
  return nullptr;
}

// A type is plain when its image can be read as one block. Texts, blobs, arrays and references own
// memory; padding owns none but is missing from the stream, so it breaks the match as well.
uint32_t IsPlain(const RecordField* fields) {
  for (const RecordField* f = fields; f->kind != RecordFieldType::End; ++f) {
    switch (f->kind) {
      case RecordFieldType::String:
      case RecordFieldType::Blob:
      case RecordFieldType::Array:
      case RecordFieldType::Reference:
      case RecordFieldType::Padding:
        return 0;
      default:
        break;
    }
  }
  return 1;
}

void NoOpCallback(void*) {}

namespace {
// Links the nodes into a free list in array order. The caller must hold g_hookMutex, because the
// ready flag is an ordinary bool.
void PreparePool() {
  if (g_hookPoolReady) return;
  for (uint32_t i = 0; i < kLoadHookPoolSize; ++i) {
    g_hookPool[i].next = i + 1 < kLoadHookPoolSize ? &g_hookPool[i + 1] : nullptr;
  }
  g_hookFree = &g_hookPool[0];
  g_hookFreeCount = kLoadHookPoolSize;
  g_hookPoolReady = true;
}
}  // namespace

// Takes a node from the pool and puts it at the head of the chain of the tag's latest root type,
// so the newest hook stands first. Null comes back for an unknown tag, a null function or an empty
// pool. The chain belongs to the type that is latest at the time of the call; registering a newer
// version afterwards would leave the hook on the old one.
RecordLoadHook* AddLoadHook(RecordLoadHookFunction function, void* context, uint32_t tag) {
  RecordTypeHandle* root = FindLatest(tag);
  if (root == nullptr || function == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_hookMutex);
  PreparePool();
  RecordLoadHook* hook = g_hookFree;
  if (hook == nullptr) return nullptr;
  g_hookFree = hook->next;
  --g_hookFreeCount;
  hook->function = function;
  hook->context = context;
  hook->next = root->type->loadHooks;
  root->type->loadHooks = hook;
  return hook;
}

// Walks the chain by the pointer that leads to each node, so that removing the first node needs no
// special case. A hook that is not in the chain is left alone, so a second removal cannot put a
// node into the free list twice.
void RemoveLoadHook(RecordLoadHook* hook, uint32_t tag) {
  RecordTypeHandle* root = FindLatest(tag);
  if (root == nullptr || hook == nullptr) return;
  std::lock_guard<std::mutex> lock(g_hookMutex);
  for (RecordLoadHook** link = &root->type->loadHooks; *link; link = &(*link)->next) {
    if (*link == hook) {
      *link = hook->next;
      hook->function = nullptr;
      hook->context = nullptr;
      hook->next = g_hookFree;
      g_hookFree = hook;
      ++g_hookFreeCount;
      return;
    }
  }
}

uint32_t FreeLoadHookNodes() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  // Without this, a call before the first hook would report 0 instead of the full pool.
  PreparePool();
  return g_hookFreeCount;
}

void InitFieldKinds() {
  (void)Tables();
  if (!RecordCatalogueRegistered()) K_FATAL("The record types were not registered");
}

uint32_t GetFieldSize(const RecordField& field) {
  if (field.kind == RecordFieldType::Padding) return field.padding;
  return Tables().size[KindIndex(field)];
}

uint32_t ComputeSize(const RecordField* fields) {
  uint32_t size = 0;
  for (const RecordField* f = fields; f->kind != RecordFieldType::End; ++f) size += GetFieldSize(*f);
  return size;
}

// Counts what a record takes in the stream when everything of variable length is empty: 4 for a
// text or blob count, 12 for an array's tag, version and count, 8 for a reference's tag and
// length. uitm needs 4 + 12 + 4 = 20 bytes, against 48 in memory. A result of 0 means that an
// element count cannot be checked against the stream.
uint64_t MinFileSize(const RecordType& type) {
  uint64_t bytes = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    switch (f->kind) {
      case RecordFieldType::String:
      case RecordFieldType::Blob:
        bytes += 4;
        break;
      case RecordFieldType::Array:
        bytes += 12;
        break;
      case RecordFieldType::Reference:
        bytes += 8;
        break;
      case RecordFieldType::Comment:
      case RecordFieldType::Padding:
        break;
      default:
        bytes += GetFieldSize(*f);
        break;
    }
  }
  return bytes;
}

void ConstructField(void* value, const RecordField& field) { Tables().construct[KindIndex(field)](value, field); }
void DestroyField(void* value, const RecordField& field) { Tables().destroy[KindIndex(field)](value, field); }

bool ReadField(void* value, const RecordField& field, RecordIo& io) {
  if (!io.Ok()) return false;
  return Tables().read[KindIndex(field)](value, field, io) && io.CheckDisk();
}

bool WriteField(const void* value, const RecordField& field, RecordIo& io) {
  if (!io.Ok()) return false;
  return Tables().write[KindIndex(field)](value, field, io);
}

// Goes through the fields outside and the elements inside, so a field that needs no construction
// costs one test for the whole array. Numbers are not set here: they keep what the allocator
// returned. data must have room for first + count elements.
void ConstructElements(RecordArray* array, uint32_t first, uint32_t count) {
  const RecordType& type = *array->handle->type;
  auto* data = static_cast<uint8_t*>(array->data);
  const FieldKindTables& t = Tables();
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    const FieldOp op = t.construct[KindIndex(*f)];
    if (op != &NoOpField) {
      for (uint32_t i = first; i < first + count; ++i) op(data + static_cast<size_t>(i) * type.size + offset, *f);
    }
    offset += GetFieldSize(*f);
  }
}

void DestroyElements(RecordArray* array, uint32_t first, uint32_t count) {
  const RecordType& type = *array->handle->type;
  auto* data = static_cast<uint8_t*>(array->data);
  const FieldKindTables& t = Tables();
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    const FieldOp op = t.destroy[KindIndex(*f)];
    if (op != &NoOpField) {
      for (uint32_t i = first; i < first + count; ++i) op(data + static_cast<size_t>(i) * type.size + offset, *f);
    }
    offset += GetFieldSize(*f);
  }
}

// Returns the place in the image, not in the stream: value in tnop is at 16. Two fields of the
// same name give the first, and an unknown name gives -1.
int FindFieldOffset(const RecordType& type, const char* name) {
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    if (f->kind != RecordFieldType::Comment && f->kind != RecordFieldType::Padding && f->name &&
        std::strcmp(f->name, name) == 0) {
      return static_cast<int>(offset);
    }
    offset += GetFieldSize(*f);
  }
  return -1;
}

void ConstructFields(void* image, const RecordType& type) {
  auto* bytes = static_cast<uint8_t*>(image);
  const FieldKindTables& t = Tables();
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    const FieldOp op = t.construct[KindIndex(*f)];
    if (op != &NoOpField) op(bytes + offset, *f);
    offset += GetFieldSize(*f);
  }
}

void DestroyFields(void* image, const RecordType& type) {
  auto* bytes = static_cast<uint8_t*>(image);
  const FieldKindTables& t = Tables();
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    const FieldOp op = t.destroy[KindIndex(*f)];
    if (op != &NoOpField) op(bytes + offset, *f);
    offset += GetFieldSize(*f);
  }
}

bool ReadFields(void* image, const RecordType& type, RecordIo& io) {
  auto* bytes = static_cast<uint8_t*>(image);
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    if (!ReadField(bytes + offset, *f, io)) return false;
    offset += GetFieldSize(*f);
  }
  return io.Ok();
}

bool WriteFields(const void* image, const RecordType& type, RecordIo& io) {
  const auto* bytes = static_cast<const uint8_t*>(image);
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    if (!WriteField(bytes + offset, *f, io)) return false;
    offset += GetFieldSize(*f);
  }
  return io.Ok();
}

void* CreateRecordData(const RecordType& type) {
  void* image = type.allocator->allocate(type.size);
  if (image) ConstructFields(image, type);
  return image;
}

void ReleaseRecordData(void* image, const RecordType& type) {
  if (image == nullptr) return;
  DestroyFields(image, type);
  type.allocator->release(image);
}

// Elements up to the smaller count are moved as raw bytes, so their texts and arrays change blocks
// without being copied, and the old block is released without destroying them. Shrinking from 5 to
// 3 destroys elements 3 and 4 first; growing from 3 to 5 constructs 3 and 4 last, when data points
// to the new block. A count of 0 leaves no block. Addresses of elements do not survive a change of
// count.
bool ResizeArray(RecordArray* array, uint32_t count) {
  if (array->handle == nullptr) return false;
  const RecordType& type = *array->handle->type;
  const uint32_t old = array->count;
  if (count == old) return true;
  const uint64_t bytes = static_cast<uint64_t>(count) * type.size;
  if (bytes > (uint64_t{1} << 40)) return false;
  if (count < old) DestroyElements(array, count, old - count);
  void* storage = nullptr;
  if (count > 0) {
    storage = type.allocator->allocate(static_cast<size_t>(bytes));
    if (storage == nullptr) {
      // Elements beyond count were destroyed already; keep the array consistent.
      if (count < old) array->count = count;
      return false;
    }
    const uint32_t kept = std::min(count, old);
    if (kept > 0 && array->data) std::memcpy(storage, array->data, static_cast<size_t>(kept) * type.size);
  }
  void* previous = array->data;
  array->data = storage;
  array->count = count;
  if (count > old) ConstructElements(array, old, count - old);
  if (previous) type.allocator->release(previous);
  return true;
}

// A null text gives an empty field without storage, while an empty text gets one byte for the
// terminator. The old storage is released before the copy is made, so text must not point into the
// same field.
void SetString(RecordString* value, const char* text, size_t length) {
  if (value->text) DefaultPair().release(value->text);
  value->text = nullptr;
  value->length = 0;
  if (text == nullptr) return;
  auto* copy = static_cast<char*>(DefaultPair().allocate(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  value->text = copy;
  value->length = static_cast<uint32_t>(length);
}

void SetString(RecordString* value, const char* text) { SetString(value, text, text ? std::strlen(text) : 0); }

void SetBlob(RecordBlob* value, const void* data, uint32_t size) {
  if (value->data) DefaultPair().release(value->data);
  value->data = nullptr;
  value->size = 0;
  if (size == 0 || data == nullptr) return;
  value->data = static_cast<uint8_t*>(DefaultPair().allocate(size));
  std::memcpy(value->data, data, size);
  value->size = size;
}

// Only for plain element types: copied pointers would have two owners and be released twice. The
// destination needs a handle to a type of the source's element size. It is emptied first, so that
// the resize does not carry over elements that are about to be overwritten, and it stays empty if
// there is no memory.
void CopyPlainArray(RecordArray* destination, const RecordArray& source) {
  ResizeArray(destination, 0);
  if (source.count == 0 || !ResizeArray(destination, source.count)) return;
  const uint32_t size = destination->handle->type->size;
  std::memcpy(destination->data, source.data, static_cast<size_t>(source.count) * size);
}

// Turns big-endian units into little-endian ones or back, in place, so the same call serves
// reading and writing. The bytes 00 00 01 02 become 02 01 00 00. A unit size of 1 or 0 changes
// nothing.
void SwapUnits(uint32_t unitSize, size_t count, void* address) {
  auto* bytes = static_cast<uint8_t*>(address);
  switch (unitSize) {
    case 2:
      for (size_t i = 0; i < count; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
      break;
    case 4:
      for (size_t i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
      }
      break;
    case 8:
      for (size_t i = 0; i < count; ++i, bytes += 8) std::reverse(bytes, bytes + 8);
      break;
    default:
      if (unitSize > 1) {
        for (size_t i = 0; i < count; ++i, bytes += unitSize) std::reverse(bytes, bytes + unitSize);
      }
      break;
  }
}

// Serves the request from the read-ahead buffer first and the rest from the stream, which keeps
// the bytes in order. The whole count is checked against the stream before any of it is taken.
bool ReadBytes(void* address, size_t count, RecordIo& io) {
  if (!io.Ok()) return false;
  if (count == 0) return true;
  if (!io.Fits(count)) return false;
  auto* bytes = static_cast<uint8_t*>(address);
  size_t done = 0;
  if (io.aheadPos != io.aheadEnd) {
    done = std::min<size_t>(io.aheadEnd - io.aheadPos, count);
    CopyShort(bytes, io.ahead.get() + io.aheadPos, done);
    io.aheadPos += static_cast<uint32_t>(done);
  }
  while (done < count) {
    // The callback takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count - done, 0x40000000u));
    const uint32_t got = io.callbacks->read(io.stream, bytes + done, chunk);
    if (got != chunk) {
      // Nothing stale may pass for data.
      std::memset(bytes + done, 0, count - done);
      return io.Fail("record data ends early: " + std::to_string(count) + " bytes needed, " +
                     std::to_string(done + std::min(got, chunk)) + " read");
    }
    done += chunk;
  }
  if (io.remaining != UINT64_MAX) io.remaining -= count;
  return io.CheckDisk();
}

bool WriteBytes(const void* address, size_t count, RecordIo& io) {
  if (!io.Ok()) return false;
  const auto* bytes = static_cast<const uint8_t*>(address);
  size_t done = 0;
  while (done < count) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count - done, 0x40000000u));
    // A partial write counts as a failure and is not tried again; bytes already sent stay in the
    // stream.
    if (io.callbacks->write(io.stream, bytes + done, chunk) != chunk) {
      return io.Fail("record stream refused " + std::to_string(chunk) + " bytes");
    }
    done += chunk;
  }
  return io.CheckDisk();
}

bool ReadUnit(uint32_t unitSize, void* address, RecordIo& io) { return ReadUnits(unitSize, 1, address, io); }

bool ReadUnits(uint32_t unitSize, size_t count, void* address, RecordIo& io) {
  if (!ReadBytes(address, unitSize * count, io)) return false;
  SwapUnits(unitSize, count, address);
  return true;
}

bool WriteUnit(uint32_t unitSize, const void* address, RecordIo& io) { return WriteUnits(unitSize, 1, address, io); }

bool WriteUnits(uint32_t unitSize, size_t count, const void* address, RecordIo& io) {
  // Swapped copies go out in chunks; the record in memory is never touched.
  uint8_t buffer[4096];
  // The buffer takes whole units only, 1024 of 4 bytes, so no unit is split between two swaps.
  const size_t perChunk = sizeof buffer / unitSize;
  const auto* bytes = static_cast<const uint8_t*>(address);
  while (count > 0) {
    const size_t n = std::min(count, perChunk);
    std::memcpy(buffer, bytes, n * unitSize);
    SwapUnits(unitSize, n, buffer);
    if (!WriteBytes(buffer, n * unitSize, io)) return false;
    bytes += n * unitSize;
    count -= n;
  }
  return io.Ok();
}

// Checks the whole way before anything is converted: each version in the range must be registered,
// and each but the last needs a converter to the next. From 1 to 3 that is types 1, 2 and 3 and
// converters from 1 and 2. Equal versions need the type only. why may be null.
bool CanUpgrade(uint32_t tag, uint32_t from, uint32_t to, std::string* why) {
  const auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (from > to) {
    return fail("'" + TagToString(tag) + "' version " + std::to_string(from) + " is newer than version " +
                std::to_string(to));
  }
  for (uint32_t v = from; v <= to; ++v) {
    if (Find(tag, v) == nullptr) {
      return fail("unknown record type '" + TagToString(tag) + "' version " + std::to_string(v));
    }
    if (v < to && FindConverter(tag, v) == nullptr) {
      return fail("no converter for '" + TagToString(tag) + "' from version " + std::to_string(v));
    }
  }
  return true;
}

// Takes over oldImage, also when it fails, provided the type of the starting version is
// registered. The destination is overwritten without being destroyed, so it must own nothing
// beforehand. From version 0 to 2 the image is converted to 1 and the old one released, then to 2
// and version 1 released, and the bytes of the last image move to the destination.
bool Upgrade(uint32_t tag, uint32_t from, uint32_t to, void* oldImage, void* destination) {
  RecordType* currentType = Find(tag, from);
  if (!CanUpgrade(tag, from, to)) {
    if (currentType) ReleaseRecordData(oldImage, *currentType);
    return false;
  }
  void* current = oldImage;
  for (uint32_t v = from; v < to; ++v) {
    RecordType* nextType = Find(tag, v + 1);
    void* next = CreateRecordData(*nextType);
    // The old image is destroyed right after this, so a converter has to copy what the new image
    // needs, or clear the old pointers when it hands them over.
    FindConverter(tag, v)->convert(current, next);
    ReleaseRecordData(current, *currentType);
    current = next;
    currentType = nextType;
  }
  // The fields move into destination as they are: only the image is released.
  std::memcpy(destination, current, currentType->size);
  currentType->allocator->release(current);
  return true;
}

}  // namespace TypeRegistry

// Asks CPUID once and keeps the answer. The start value 0x80000000 means not asked yet and cannot
// be a result, since the highest bit set below is 32. On processors other than x86 the result is
// 0.
uint32_t GetCpuFeatures() {
  static uint32_t features = 0x80000000u;
  if (features == 0x80000000u) {
    uint32_t bits = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      // In leaf 1, EDX bit 23 is MMX, 25 is SSE and 26 is SSE2; they become 1, 4 and 8, so a
      // processor with all three gives at least 13.
      if (d & (1u << 23)) bits |= 1;
      if (d & (1u << 25)) bits |= 4;
      if (d & (1u << 26)) bits |= 8;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
      // In the extended leaf, EDX bit 31 is 3DNow!, 30 its extension and 22 the AMD extensions to
      // MMX; they become 2, 32 and 16. __get_cpuid returns 0 for a leaf the processor does not
      // have, and these bits then stay clear.
      if (d & (1u << 31)) bits |= 2;
      if (d & (1u << 30)) bits |= 32;
      if (d & (1u << 22)) bits |= 16;
    }
#endif
    features = bits;
  }
  return features;
}

}  // namespace KCORE
