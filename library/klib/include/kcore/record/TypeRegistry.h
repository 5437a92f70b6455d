#pragma once
// Tagged records: field kinds, record type descriptors and the registry of
// record types by tag and version.
//
// A record type is a fixed-size image described by a table of fields. Fields lie
// back to back in table order with no implicit alignment; explicit Padding fields
// align what needs it. Record files store every multi-byte unit big-endian.
//
// Kinds that own memory keep their addresses in full 8-byte slots, so the image
// sizes and field offsets are the same on every platform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace KCORE {

enum class RecordFieldType : uint32_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Float = 3,
  Scalar64 = 4,
  Pair32 = 5,
  Vector3 = 6,
  Vector4 = 7,
  Pair16 = 8,
  Quad16 = 9,
  Aabb = 10,
  Matrix = 11,
  Quaternion = 12,
  Word32 = 13,
  Enum = 14,
  Flags = 15,
  String = 16,
  Blob = 17,
  Array = 18,
  Reference = 19,
  Comment = 20,
  Padding = 21,
  Int64 = 22,
  End = 0x7FFFFFFF,
};

constexpr uint32_t kRecordFieldKindCount = 23;

// A four-character tag: the first character in the most significant byte, so a
// tag written big-endian reads as its text. Shorter texts end in zero bytes.
constexpr uint32_t MakeTag(const char* text) {
  uint32_t tag = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = ended ? 0u : static_cast<unsigned char>(text[i]);
    if (c == 0) ended = true;
    tag = (tag << 8) | c;
  }
  return tag;
}

// The tag as printable text ("bmap"; a zero byte shows as "\0").
std::string TagToString(uint32_t tag);

struct RecordType;
struct RecordTypeHandle;

struct RecordEnumEntry {
  int32_t value;  // -1 ends a table
  const char* name;
};
struct RecordEnumTable {
  const RecordEnumEntry* entries;
};
struct RecordFlagNames {
  const char* const* names;  // null-terminated; bit i has name i
};
struct RecordReferenceTarget {
  uint32_t tag;
  int32_t version;  // always -1: a target opens at its tag's latest root type
};
struct RecordReferenceDescriptor {
  const RecordReferenceTarget* target;
  uint32_t flags;  // copied into the dependency entry of a resolved reference
};

struct RecordField {
  RecordFieldType kind;
  const char* name;  // for Comment the remark
  // Enum: RecordEnumTable; Flags: RecordFlagNames; Array: RecordTypeHandle;
  // Reference: RecordReferenceDescriptor; null otherwise.
  const void* extra;
  uint32_t padding;  // bytes of a Padding field
};

struct RecordAllocator {
  void* (*allocate)(size_t size);
  void (*release)(void* address);
};

using RecordCallback = void (*)(void* image);
using RecordLoadHookFunction = void (*)(uint32_t slot, void* context);

struct RecordLoadHook {
  RecordLoadHookFunction function;
  void* context;
  RecordLoadHook* next;
};

struct RecordType {
  uint32_t tag;
  uint32_t version;
  uint32_t size;
  const RecordField* fields;  // ended by RecordFieldType::End
  RecordCallback postLoad;
  RecordCallback destroy;
  RecordAllocator* allocator;
  uint32_t plain;
  RecordLoadHook* loadHooks;
  RecordAllocator ownAllocator;  // the pair that allocator points at unless replaced
};

struct RecordTypeHandle {
  RecordType* type;
  const char* defaultName;  // file read in place of a missing named block; "" for none
};

struct RecordConverter {
  uint32_t tag;
  uint32_t from;
  uint32_t to;  // always from + 1
  void (*convert)(const void* oldImage, void* newImage);
};

// In-memory forms of the kinds that own memory.
struct RecordString {
  uint32_t length;  // characters, without the terminator
  uint32_t reserved;
  char* text;  // length + 1 bytes, NUL-terminated; null when nothing was read
};
struct RecordBlob {
  uint32_t size;
  uint32_t reserved;
  uint8_t* data;  // exactly size bytes; null for none
};
struct RecordArray {
  uint32_t count;
  uint32_t reserved;
  void* data;  // count elements at the element type's size
  const RecordTypeHandle* handle;
};
struct RecordReference {
  uint32_t tag;
  uint32_t length;
  char* name;     // length + 1 bytes, NUL-terminated
  uint32_t slot;  // resolved block slot, 0 while unresolved
  uint32_t reserved;
};
static_assert(sizeof(RecordString) == 16 && sizeof(RecordBlob) == 16);
static_assert(sizeof(RecordArray) == 24 && sizeof(RecordReference) == 24);

struct RecordStreamCallbacks;
// From kcore/debug/Fatal.h.
bool HasFatalDiskErrorOccurred();

// One record stream being read or written: the callbacks, the opaque stream,
// what is known of the bytes left and the first error met. Readers stop at the
// first error; everything already read stays valid for destruction.
struct RecordIo {
  const RecordStreamCallbacks* callbacks = nullptr;
  void* stream = nullptr;
  uint64_t remaining = UINT64_MAX;  // UINT64_MAX: unknown
  bool failed = false;
  bool diskErrorAtStart = false;  // a disk error reported during this stream stops it
  std::string error;
  // Bytes taken from the stream ahead of the reader; reads use them first.
  // Only an array read fills it, and only with bytes that the array's
  // remaining elements must hold, so a record read to its end leaves it empty.
  std::unique_ptr<uint8_t[]> ahead;
  uint32_t aheadCapacity = 0;
  uint32_t aheadPos = 0;
  uint32_t aheadEnd = 0;

  RecordIo() = default;
  RecordIo(const RecordStreamCallbacks* cb, void* s);
  // Records the first error; later ones are dropped. Always returns false.
  bool Fail(std::string message);
  bool Ok() const { return !failed; }
  // False (and failed) when count bytes cannot be what is left of the stream.
  // The passing case is inline: it runs for every field read.
  bool Fits(uint64_t count) {
    if (!failed && count <= (remaining == UINT64_MAX ? kUnknownStreamLimit : remaining)) return true;
    return FitsFailed(count);
  }
  // False (and failed) when a disk error has been reported since the start.
  bool CheckDisk() {
    if (!failed && (diskErrorAtStart || !HasFatalDiskErrorOccurred())) return true;
    return CheckDiskFailed();
  }
  // kRecordUnknownStreamLimit, repeated here so the inline check needs no
  // other header; TypeRegistry.cpp checks that the two agree.
  static constexpr uint64_t kUnknownStreamLimit = 256ull << 20;

 private:
  bool FitsFailed(uint64_t count);
  bool CheckDiskFailed();
};

namespace TypeRegistry {

constexpr uint32_t kMaxTypes = 512;
constexpr uint32_t kMaxRootHandles = 128;
constexpr uint32_t kMaxConverters = 64;
constexpr uint32_t kLoadHookPoolSize = 65536;

// Registration (static initialisation). Each returns the index in its list, or
// -1 when the list is full.
int Register(RecordType* type);
int RegisterLatest(RecordTypeHandle* handle);
int RegisterConverter(const RecordConverter* converter);

uint32_t TypeCount();
RecordType* TypeAt(uint32_t index);
uint32_t RootCount();
RecordTypeHandle* RootAt(uint32_t index);
uint32_t ConverterCount();
const RecordConverter* ConverterAt(uint32_t index);

// The last registered type of that tag and version, or null.
RecordType* Find(uint32_t tag, uint32_t version);
// The root handle of the tag with the highest version, the first registered
// among equal versions; null when the tag has no root.
RecordTypeHandle* FindLatest(uint32_t tag);
const RecordConverter* FindConverter(uint32_t tag, uint32_t from);
// 0 when a field has kind String, Blob, Array, Reference or Padding, else 1.
uint32_t IsPlain(const RecordField* fields);
void NoOpCallback(void* image);

RecordLoadHook* AddLoadHook(RecordLoadHookFunction function, void* context, uint32_t tag);
void RemoveLoadHook(RecordLoadHook* hook, uint32_t tag);
uint32_t FreeLoadHookNodes();

// Field kinds.
void InitFieldKinds();
uint32_t GetFieldSize(const RecordField& field);
uint32_t ComputeSize(const RecordField* fields);
// Bytes a record of the type takes at least in a file (every string, blob and
// array empty); used to refuse counts that cannot fit what is left of a stream.
uint64_t MinFileSize(const RecordType& type);
void ConstructField(void* value, const RecordField& field);
void DestroyField(void* value, const RecordField& field);
bool ReadField(void* value, const RecordField& field, RecordIo& io);
bool WriteField(const void* value, const RecordField& field, RecordIo& io);
void ConstructElements(RecordArray* array, uint32_t first, uint32_t count);
void DestroyElements(RecordArray* array, uint32_t first, uint32_t count);
// Offset of the first field of that name, or -1.
int FindFieldOffset(const RecordType& type, const char* name);

// Whole records.
void ConstructFields(void* image, const RecordType& type);
void DestroyFields(void* image, const RecordType& type);
bool ReadFields(void* image, const RecordType& type, RecordIo& io);
bool WriteFields(const void* image, const RecordType& type, RecordIo& io);
// An image allocated through the type's pair with every field constructed.
void* CreateRecordData(const RecordType& type);
// Destroys the fields and releases the image through the type's pair.
void ReleaseRecordData(void* image, const RecordType& type);

// Resizes an array value to count elements (kept elements are moved bytewise,
// added ones constructed, dropped ones destroyed). False when the storage size
// does not fit; the array is then unchanged.
bool ResizeArray(RecordArray* array, uint32_t count);
void SetString(RecordString* value, const char* text);
void SetString(RecordString* value, const char* text, size_t length);
void SetBlob(RecordBlob* value, const void* data, uint32_t size);
// Copies the elements of an array of plain elements (same element type).
void CopyPlainArray(RecordArray* destination, const RecordArray& source);

// Byte order primitives. Reads reverse each unit after reading; writes send
// reversed copies, so memory is never touched.
void SwapUnits(uint32_t unitSize, size_t count, void* address);
bool ReadUnit(uint32_t unitSize, void* address, RecordIo& io);
bool ReadUnits(uint32_t unitSize, size_t count, void* address, RecordIo& io);
bool WriteUnit(uint32_t unitSize, const void* address, RecordIo& io);
bool WriteUnits(uint32_t unitSize, size_t count, const void* address, RecordIo& io);
bool ReadBytes(void* address, size_t count, RecordIo& io);
bool WriteBytes(const void* address, size_t count, RecordIo& io);

// Whether (tag, from) can be upgraded step by step to (tag, to).
bool CanUpgrade(uint32_t tag, uint32_t from, uint32_t to, std::string* why = nullptr);
// Upgrades oldImage (a record of (tag, from), owned by the call) to (tag, to)
// and copies the result over destination. False when a type or a converter is
// missing; destination is then untouched.
bool Upgrade(uint32_t tag, uint32_t from, uint32_t to, void* oldImage, void* destination);

}  // namespace TypeRegistry

// Processor feature bits: 1 MMX, 4 SSE, 8 SSE2, 2 3DNow!, 32 extended 3DNow!,
// 16 AMD MMX extensions.
uint32_t GetCpuFeatures();

}  // namespace KCORE
