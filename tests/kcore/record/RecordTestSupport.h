/*
 * Lets tests run the record code without a disk and compare its input and output byte by byte. A
 * store of named files serves opens by name, while a single-buffer stream hands out a RecordIo for
 * direct reads and writes. The store's static callbacks reach it through one shared pointer, so
 * only one store can be in use at a time. A usual test creates an image, fills it, writes it to
 * bytes, reads those into a second image and compares. Types are looked up in the registry, so it
 * must be initialized first.
 */
#pragma once
// Test helpers for tagged records: an in-memory file system installed as the
// record stream callbacks, and big-endian byte builders for hand-made files.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"

namespace record_test {

using namespace KCORE;
using Bytes = std::vector<uint8_t>;

// Files by name; streams read a copy and write a buffer stored on close.
class MemoryFiles {
 public:
  MemoryFiles() {
    // The instance is set before the callbacks are installed, because they go through it.
    instance_ = this;
    previous_ = KCORE::TaggedTypeRegistry::SetStreamCallbacks(&kCallbacks);
  }
  ~MemoryFiles() {
    KCORE::TaggedTypeRegistry::SetStreamCallbacks(previous_);
    instance_ = nullptr;
  }
  // A copy would have a destructor of its own, which would uninstall the callbacks while the first
  // store is still in use.
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // Names are matched exactly as the engine passes them in.
  std::map<std::string, Bytes> files;
  int opens = 0;
  int reads = 0;
  // Holds the sizes that were asked for, even where fewer bytes were delivered.
  std::vector<uint32_t> readSizes;

 private:
  struct Stream {
    std::string name;
    Bytes data;
    size_t position = 0;
    bool writing = false;
  };

  // Mode 2 starts an empty stream for writing; in other modes the file must exist, or the result
  // is null. The caller owns the stream until Close deletes it.
  static void* Open(const char* name, int mode) {
    MemoryFiles& self = *instance_;
    ++self.opens;
    auto* stream = new Stream{name, {}, 0, mode == 2};
    if (mode != 2) {
      auto found = self.files.find(name);
      if (found == self.files.end()) {
        delete stream;
        return nullptr;
      }
      stream->data = found->second;
    }
    return stream;
  }
  static void Close(void* s) {
    auto* stream = static_cast<Stream*>(s);
    // Written bytes become visible only here, so until then an open of the same name still finds
    // the old content.
    if (stream->writing) instance_->files[stream->name] = stream->data;
    delete stream;
  }
  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* stream = static_cast<Stream*>(s);
    ++instance_->reads;
    instance_->readSizes.push_back(count);
    // Near the end the read is cut short: with 5 bytes left, a request for 8 delivers and returns
    // 5. The position never passes the size, so the subtraction cannot wrap.
    const size_t n = std::min<size_t>(count, stream->data.size() - stream->position);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(address, stream->data.data() + stream->position, n);
    stream->position += n;
    return static_cast<uint32_t>(n);
  }
  static uint32_t Write(void* s, const void* address, uint32_t count) {
    auto* stream = static_cast<Stream*>(s);
    const auto* bytes = static_cast<const uint8_t*>(address);
    stream->data.insert(stream->data.end(), bytes, bytes + count);
    return count;
  }
  static bool Exists(const char* name, int) { return instance_->files.count(name) != 0; }
  static uint64_t Remaining(void* s) {
    auto* stream = static_cast<Stream*>(s);
    return stream->data.size() - stream->position;
  }

  // Open and Exists receive only a name, so they have no other way to reach the store. Being
  // inline, it can be defined in this header.
  static inline MemoryFiles* instance_ = nullptr;
  static constexpr KCORE::RecordStreamCallbacks kCallbacks = {&Open, &Close, &Read, &Write, &Exists, &Remaining};
  const KCORE::RecordStreamCallbacks* previous_ = nullptr;
};

// A stream over one buffer for direct field reads and writes.
struct BufferStream {
  Bytes data;
  size_t position = 0;
  // When false, Remaining reports UINT64_MAX in place of the true count, like a stream that cannot
  // tell its length.
  bool tellSize = true;

  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* self = static_cast<BufferStream*>(s);
    const size_t n = std::min<size_t>(count, self->data.size() - self->position);
    if (n) std::memcpy(address, self->data.data() + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
  // Writes append at the end and leave the read position alone.
  static uint32_t Write(void* s, const void* address, uint32_t count) {
    auto* self = static_cast<BufferStream*>(s);
    const auto* bytes = static_cast<const uint8_t*>(address);
    self->data.insert(self->data.end(), bytes, bytes + count);
    return count;
  }
  static uint64_t Remaining(void* s) {
    auto* self = static_cast<BufferStream*>(s);
    return self->tellSize ? self->data.size() - self->position : UINT64_MAX;
  }
  // There are no functions for opening, closing or existence, so this stream works only through Io
  // and not by name.
  static constexpr KCORE::RecordStreamCallbacks kCallbacks = {nullptr, nullptr, &Read, &Write, nullptr, &Remaining};

  // The RecordIo refers to this object, so the stream must outlive it and stay where it is.
  KCORE::RecordIo Io() { return KCORE::RecordIo(&kCallbacks, this); }
};

// Big-endian builder of hand-made record files.
struct Be {
  Bytes bytes;
  Be& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Be& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  // The high half goes first: 0x01020304 becomes 01 02 03 04 on any machine.
  Be& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Be& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  // The float's bits are copied, not its value converted: 1.0f becomes 3F 80 00 00.
  Be& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Be& tag(const char* t) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(t[i]));
    return *this;
  }
  Be& tag3(const char* t) {  // three characters and a zero byte
    for (int i = 0; i < 3; ++i) u8(static_cast<uint8_t>(t[i]));
    return u8(0);
  }
  // The length comes first and no zero byte follows: "sub" becomes 00 00 00 03 and three letters.
  Be& str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Be& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Be& header(const char* t, uint32_t version) { return tag(t).u32(version); }
  // Only the 12-byte header is written. The caller must add exactly count elements after it, as
  // nothing here checks that.
  Be& array(const char* t, uint32_t version, uint32_t count) { return tag(t).u32(version).u32(count); }
};

// The result is dereferenced unchecked, so the tag and version must be registered.
inline const KCORE::RecordType& TypeOf(const char* tag, uint32_t version) {
  return *KCORE::TypeRegistry::Find(KCORE::MakeTag(tag), version);
}

inline const KCORE::RecordTypeHandle& RootOf(const char* tag) {
  return *KCORE::TypeRegistry::FindLatest(KCORE::MakeTag(tag));
}

template <typename T>
T* FieldAt(void* image, const KCORE::RecordType& type, const char* name) {
  // A negative offset means there is no such field and gives null. T is not checked against the
  // field's kind, so the caller has to name the right type.
  const int offset = KCORE::TypeRegistry::FindFieldOffset(type, name);
  return offset < 0 ? nullptr : reinterpret_cast<T*>(static_cast<uint8_t*>(image) + offset);
}

// Writes image as a whole record (tag, version, fields) of root's type.
inline Bytes WriteRecordBytes(const void* image, const KCORE::RecordTypeHandle& root) {
  BufferStream out;
  KCORE::RecordIo io = out.Io();
  // An empty result means failure, since a written record has at least its tag and version.
  if (!KCORE::TaggedTypeRegistry::WriteRecord(image, root, io)) return {};
  return out.data;
}

// RAII record image of a type.
struct Image {
  const KCORE::RecordType& type;
  void* data;
  explicit Image(const KCORE::RecordType& t) : type(t), data(KCORE::TypeRegistry::CreateRecordData(t)) {}
  ~Image() { KCORE::TypeRegistry::ReleaseRecordData(data, type); }
  // Two images with the same data would release it twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  template <typename T>
  T* As() {
    return static_cast<T*>(data);
  }
  template <typename T>
  T* Field(const char* name) {
    return FieldAt<T>(data, type, name);
  }
};

// Fills every field of a record with values derived from a running counter;
// arrays get two elements down to the given depth.
inline void Fill(uint8_t* image, const RecordType& type, uint32_t& counter, int depth) {
  // Fields lie back to back in the image, so adding up their sizes gives each field's place.
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    uint8_t* value = image + offset;
    const uint32_t size = TypeRegistry::GetFieldSize(*f);
    offset += size;
    // Counted for every field, and shared with nested elements by reference, so neighbouring
    // fields and elements get different values.
    ++counter;
    switch (f->kind) {
      case RecordFieldType::String:
        TypeRegistry::SetString(reinterpret_cast<RecordString*>(value), ("text " + std::to_string(counter)).c_str());
        break;
      case RecordFieldType::Blob: {
        const uint8_t bytes[] = {static_cast<uint8_t>(counter), 0, 0xFF};
        // Odd counters give 3 bytes and even ones an empty blob. The zero in the middle would cut
        // the blob short if it were handled as text.
        TypeRegistry::SetBlob(reinterpret_cast<RecordBlob*>(value), bytes, counter % 2 ? 3 : 0);
        break;
      }
      case RecordFieldType::Array: {
        auto* array = reinterpret_cast<RecordArray*>(value);
        if (depth <= 0) break;
        if (!TypeRegistry::ResizeArray(array, 2)) break;
        const RecordType& element = *array->handle->type;
        for (uint32_t i = 0; i < 2; ++i) {
          Fill(static_cast<uint8_t*>(array->data) + i * element.size, element, counter, depth - 1);
        }
        break;
      }
      case RecordFieldType::Reference: {
        auto* reference = reinterpret_cast<RecordReference*>(value);
        const auto* descriptor = static_cast<const RecordReferenceDescriptor*>(f->extra);
        // A reference is accepted only with the tag its field expects, so the tag is taken from
        // the descriptor.
        reference->tag = descriptor->target->tag;
        const std::string name = "data/ref" + std::to_string(counter);
        // The length leaves out the closing zero, which the copy includes: "data/ref7" has length
        // 9 and takes 10 bytes.
        reference->length = static_cast<uint32_t>(name.size());
        reference->name = static_cast<char*>(kkMemory::AllocateZeroed(name.size() + 1));
        std::memcpy(reference->name, name.c_str(), name.size() + 1);
        break;
      }
      case RecordFieldType::Comment:
      // Padding takes no file bytes, so a value put here would be lost in the round trip and make
      // equal records differ.
      case RecordFieldType::Padding:
        break;
      default:
        // The bytes within a field differ, so a wrong byte order shows up: counter 3 gives 21, 22,
        // 23, 24. The cast wraps at 256.
        for (uint32_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(counter * 7 + i);
        break;
    }
  }
}

}  // namespace record_test
