#pragma once
// Feeds arbitrary bytes to the record reader: shared by the fuzz target and by
// the test that replays mutated record files in every build.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RecordTestSupport.h"

namespace record_test {

// Byte 0 picks a root type; bit 0 of byte 1 puts that type's own tag and
// current version in front of the rest (so that the fields are reached),
// otherwise the rest is the whole file. Returns false when an invariant of the
// reader breaks: a record read successfully must write back to bytes that read
// again to the same bytes, and a refused one must be left empty.
inline bool FeedRecordReader(const uint8_t* data, size_t size) {
  if (size < 2 || KCORE::TypeRegistry::RootCount() == 0) return true;
  const KCORE::RecordTypeHandle& root = *KCORE::TypeRegistry::RootAt(data[0] % KCORE::TypeRegistry::RootCount());
  const KCORE::RecordType& type = *root.type;
  Bytes file;
  if (data[1] & 1) file = Be().u32(type.tag).u32(type.version).bytes;
  file.insert(file.end(), data + 2, data + size);

  Image image(type);
  BufferStream in{file};
  KCORE::RecordIo io = in.Io();
  if (!KCORE::TaggedTypeRegistry::ReadRecord(image.data, root, io)) {
    Image fresh(type);
    return !io.error.empty() && std::memcmp(image.data, fresh.data, type.size) == 0;
  }
  const Bytes written = WriteRecordBytes(image.data, root);
  if (written.empty()) return false;
  Image again(type);
  BufferStream in2{written};
  KCORE::RecordIo io2 = in2.Io();
  if (!KCORE::TaggedTypeRegistry::ReadRecord(again.data, root, io2)) return false;
  if (WriteRecordBytes(again.data, root) != written) return false;

  // Through the named-block store too, where references are resolved.
  MemoryFiles files;
  files.files["data/fuzz"] = file;
  const uint32_t slot = kkMemory::Open("data/fuzz", type.tag);
  if (slot != 0) kkMemory::Close(slot);
  return kkMemory::OpenBlockCount() == 0;
}

}  // namespace record_test
