// Field kinds of tagged records: sizes, byte order, the file forms of strings,
// blobs, arrays and references, and what malformed data is refused.

#include <gtest/gtest.h>

#include <cstring>

#include "RecordTestSupport.h"
#include "kcore/record/RecordTypes.h"

using namespace KCORE;
using namespace record_test;

namespace {

// Drives single record fields, and later whole records, between their little-endian memory image
// and their big-endian file form. A test makes or looks up a field descriptor, moves the value
// with WriteField or ReadField over a stream held in memory, and compares the result with bytes
// written out by hand through the Be builder. The tests climb from scalars to strings, blobs and
// references, then to arrays and nested arrays. The last ones hand in damaged data, where the call
// has to fail, leave a message in the RecordIo and keep nothing it had read. Values that live
// outside an Image are released with DestroyField by the test itself.
RecordField Scalar(RecordFieldType kind) { return RecordField{kind, "f", nullptr, 0}; }

// One row of the round trip. The length of memory doubles as the expected field size, so a row
// needs no separate number for it.
struct ScalarCase {
  RecordFieldType kind;
  Bytes memory;  // little-endian image bytes
  Bytes file;    // expected file bytes
};

// The swap unit, not the field size, decides the byte order: 1 2 3 4 becomes 4 3 2 1 as an Int32
// but 2 1 4 3 as a Pair16, which is two units of two bytes. The float row is 1.0f, 0x3F800000,
// stored lowest byte first in memory.
TEST(RecordFieldKinds, ScalarKindsReverseEachUnitAndRoundTrip) {
  const ScalarCase cases[] = {
      {RecordFieldType::Int8, {0x81}, {0x81}},
      {RecordFieldType::Int16, {0x34, 0x12}, {0x12, 0x34}},
      {RecordFieldType::Int32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {RecordFieldType::Float, {0, 0, 0x80, 0x3F}, {0x3F, 0x80, 0, 0}},
      // Scalar64 is one 8-byte unit, Pair32 two 4-byte units.
      {RecordFieldType::Scalar64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {RecordFieldType::Pair32, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {RecordFieldType::Int64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {RecordFieldType::Pair16, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {RecordFieldType::Quad16, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
      {RecordFieldType::Vector3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
      {RecordFieldType::Word32, {0xAA, 0xBB, 0xCC, 0xDD}, {0xDD, 0xCC, 0xBB, 0xAA}},
      {RecordFieldType::Enum, {2, 0, 0, 0}, {0, 0, 0, 2}},
      {RecordFieldType::Flags, {1, 0, 0, 0x80}, {0x80, 0, 0, 1}},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const RecordField field = Scalar(c.kind);
    // Asserted before any transfer because WriteField and ReadField get a bare pointer without a
    // length. A field larger than the row would run past the end of the vectors.
    ASSERT_EQ(TypeRegistry::GetFieldSize(field), c.memory.size());
    // A working copy, so that the comparison after the write can show a swap done in place and not
    // undone.
    Bytes value = c.memory;
    BufferStream out;
    RecordIo io = out.Io();
    ASSERT_TRUE(TypeRegistry::WriteField(value.data(), field, io));
    EXPECT_EQ(out.data, c.file);
    EXPECT_EQ(value, c.memory) << "memory changed by the write";

    BufferStream in{c.file};
    RecordIo inIo = in.Io();
    // 0xEE occurs in none of the rows, so a byte the read leaves untouched is noticed. With a zero
    // fill, the zero bytes of the Float or Enum row would match without being read.
    Bytes back(c.memory.size(), 0xEE);
    ASSERT_TRUE(TypeRegistry::ReadField(back.data(), field, inIo));
    EXPECT_EQ(back, c.memory);
  }
}

TEST(RecordFieldKinds, SizesOfEveryKind) {
  // Indexed by the numeric value of the kind, so the order has to follow the enum. A kind added to
  // the enum without an entry here gets 0 from the initialiser and fails unless its size really is
  // 0.
  const uint32_t sizes[kRecordFieldKindCount] = {1, 2, 4, 4, 8, 8, 12, 16, 4, 8, 24, 64,
                                                 16, 4, 4, 4, 16, 16, 24, 24, 0, 0, 8};
  for (uint32_t k = 0; k < kRecordFieldKindCount; ++k) {
    EXPECT_EQ(TypeRegistry::GetFieldSize(Scalar(static_cast<RecordFieldType>(k))), sizes[k]) << k;
  }
  // Padding has no fixed size. Its length is the last member of the descriptor, which Scalar
  // leaves at 0.
  EXPECT_EQ(TypeRegistry::GetFieldSize(RecordField{RecordFieldType::Padding, "", nullptr, 5}), 5u);
}

TEST(RecordFieldKinds, StringsBlobsAndReferencesInTheirFileForms) {
  const RecordField stringField = Scalar(RecordFieldType::String);
  const RecordField blobField = Scalar(RecordFieldType::Blob);
  const RecordField refField = Scalar(RecordFieldType::Reference);

  RecordString text{};
  TypeRegistry::SetString(&text, "abc");
  RecordString empty{};
  TypeRegistry::SetString(&empty, "");
  RecordBlob blob{};
  const uint8_t blobBytes[] = {9, 8, 7};
  TypeRegistry::SetBlob(&blob, blobBytes, 3);
  RecordBlob noBlob{};
  RecordReference ref{};
  // Built by hand: length counts the 5 characters of the name, while the buffer takes 6 bytes to
  // hold the NUL as well. The name comes from kkMemory because the reference is handed to
  // DestroyField at the end.
  ref.tag = MakeTag("bmap");
  ref.length = 5;
  ref.name = static_cast<char*>(kkMemory::AllocateZeroed(6));
  std::memcpy(ref.name, "x.bmp", 6);

  BufferStream out;
  RecordIo io = out.Io();
  // All five values share one stream, so the expected bytes and the reads further down have to
  // keep this order. A reference puts only its tag and name in the file, not its slot.
  ASSERT_TRUE(TypeRegistry::WriteField(&text, stringField, io));
  ASSERT_TRUE(TypeRegistry::WriteField(&empty, stringField, io));
  ASSERT_TRUE(TypeRegistry::WriteField(&blob, blobField, io));
  ASSERT_TRUE(TypeRegistry::WriteField(&noBlob, blobField, io));
  ASSERT_TRUE(TypeRegistry::WriteField(&ref, refField, io));
  const Bytes expected =
      Be().str("abc").u32(0).u32(3).u8(9).u8(8).u8(7).u32(0).tag("bmap").str("x.bmp").bytes;
  EXPECT_EQ(out.data, expected);

  BufferStream in{expected};
  RecordIo inIo = in.Io();
  RecordString text2{}, empty2{};
  RecordBlob blob2{}, noBlob2{};
  RecordReference ref2{};
  ASSERT_TRUE(TypeRegistry::ReadField(&text2, stringField, inIo));
  ASSERT_TRUE(TypeRegistry::ReadField(&empty2, stringField, inIo));
  ASSERT_TRUE(TypeRegistry::ReadField(&blob2, blobField, inIo));
  ASSERT_TRUE(TypeRegistry::ReadField(&noBlob2, blobField, inIo));
  ASSERT_TRUE(TypeRegistry::ReadField(&ref2, refField, inIo));
  EXPECT_EQ(text2.length, 3u);
  EXPECT_STREQ(text2.text, "abc");
  // An empty string comes back as an allocated one-byte buffer holding NUL.
  EXPECT_EQ(empty2.length, 0u);
  ASSERT_NE(empty2.text, nullptr);
  EXPECT_EQ(empty2.text[0], '\0');
  EXPECT_EQ(blob2.size, 3u);
  EXPECT_EQ(std::memcmp(blob2.data, blobBytes, 3), 0);
  // An empty blob comes back with no storage.
  EXPECT_EQ(noBlob2.size, 0u);
  EXPECT_EQ(noBlob2.data, nullptr);
  EXPECT_EQ(ref2.tag, MakeTag("bmap"));
  EXPECT_STREQ(ref2.name, "x.bmp");
  // Reading the field alone opens nothing, so the slot stays 0. References are resolved when a
  // record is opened through the named-block store.
  EXPECT_EQ(ref2.slot, 0u);

  for (RecordString* s : {&text, &empty, &text2, &empty2}) TypeRegistry::DestroyField(s, stringField);
  // noBlob and noBlob2 have null data, so DestroyField has to accept a blob without storage.
  for (RecordBlob* b : {&blob, &noBlob, &blob2, &noBlob2}) TypeRegistry::DestroyField(b, blobField);
  TypeRegistry::DestroyField(&ref, refField);
  TypeRegistry::DestroyField(&ref2, refField);
}

// The image is written just as constructed. An array without elements still writes its element
// tag, version and count, so all four arrays appear in the file.
TEST(RecordFieldKinds, EmptyArrayIsItsHeaderOnly) {
  Image track(TypeOf("edtr", 3));
  const Bytes bytes = WriteRecordBytes(track.data, RootOf("edtr"));
  const Bytes expected = Be()
                             .header("edtr", 3)
                             .array("edbl", 0, 0)
                             .array("edob", 0, 0)
                             .array("edob", 0, 0)
                             .array("edob", 0, 0)
                             .u32(0)
                             .bytes;
  EXPECT_EQ(bytes, expected);  // the padding word is not written
}

TEST(RecordFieldKinds, PlainArrayIsReadInOneBlockAndSwappedPerField) {
  // A vertex array of two: one stream read of 64 bytes, then per-field swaps.
  Be verts;
  // A vertex takes 32 bytes: 8 for the first four values, 4 for the normal, 4, 4, 4 and two words
  // of 4. Only the first value differs between the two, 1 and then 2, which lets the position
  // check tell them apart.
  for (int v = 0; v < 2; ++v) {
    verts.u16(1 + v).u16(2).u16(3).u16(4).u32(0x11223344).u16(5).u16(6).u32(7).u16(8).u16(9).u32(10).u32(11);
  }
  ASSERT_EQ(verts.bytes.size(), 64u);
  RecordArray array{};
  const RecordType& btch = TypeOf("btch", 2);
  const RecordField* verticesField = nullptr;
  // The descriptor comes from the registered btch type because an array field needs its extra
  // pointer, which Scalar leaves null. The End entry closes the field list and stops the scan.
  for (const RecordField* f = btch.fields; f->kind != RecordFieldType::End; ++f) {
    if (std::strcmp(f->name, "vertices") == 0) verticesField = f;
  }
  ASSERT_NE(verticesField, nullptr);
  // Zeroing the RecordArray is not enough: a constructed array carries a handle, as the resize
  // test checks, so construction comes before the read.
  TypeRegistry::ConstructField(&array, *verticesField);
  Be withHeader;
  withHeader.array("vert", 4, 2).raw(verts.bytes);
  MemoryFiles files;  // counts the reads
  files.files["v"] = withHeader.bytes;
  void* stream = TaggedTypeRegistry::GetStreamCallbacks()->open("v", 1);
  RecordIo io2(TaggedTypeRegistry::GetStreamCallbacks(), stream);
  // Taken after the open, so that only reads made by ReadField are counted.
  const int readsBefore = files.reads;
  ASSERT_TRUE(TypeRegistry::ReadField(&array, *verticesField, io2));
  TaggedTypeRegistry::GetStreamCallbacks()->close(stream);
  EXPECT_EQ(files.reads - readsBefore, 2);  // the header, then all elements
  // Both elements at once, 2 x 32 bytes. Reading one element at a time would leave 32 here, and
  // reading field by field less still.
  EXPECT_EQ(files.readSizes.back(), 64u);
  ASSERT_EQ(array.count, 2u);
  const auto* v = static_cast<const uint8_t*>(array.data);
  uint16_t position[4];
  // Offset 32 is the start of the second vertex, whose first value is 1 + 1 = 2. Offsets 8 and 28
  // below lie in the first vertex: its normal and its last word.
  std::memcpy(position, v + 32, 8);
  EXPECT_EQ(position[0], 2);
  EXPECT_EQ(position[3], 4);
  uint32_t normal;
  std::memcpy(&normal, v + 8, 4);
  EXPECT_EQ(normal, 0x11223344u);
  uint32_t weight;
  std::memcpy(&weight, v + 28, 4);
  EXPECT_EQ(weight, 11u);
  // Written back field by field, the bytes are the same.
  BufferStream out;
  RecordIo outIo = out.Io();
  ASSERT_TRUE(TypeRegistry::WriteField(&array, *verticesField, outIo));
  EXPECT_EQ(out.data, withHeader.bytes);
  TypeRegistry::DestroyField(&array, *verticesField);
}

TEST(RecordFieldKinds, PaddedElementTypesAreReadFieldByField) {
  // shbx holds a padding field, so it is not plain: its elements are read
  // field by field and the padding takes no file bytes.
  const RecordType& shbx = TypeOf("shbx", 1);
  EXPECT_EQ(shbx.plain, 0u);
  Be file;
  file.header("shbx", 1);
  for (int i = 0; i < 16; ++i) file.f32(static_cast<float>(i));
  for (int i = 0; i < 6; ++i) file.f32(100.0f + i);
  Image box(shbx);
  // ReadFields starts behind the record header, so the 8 bytes of tag and version are cut off,
  // leaving 22 floats or 88 bytes.
  BufferStream in{Bytes(file.bytes.begin() + 8, file.bytes.end())};
  RecordIo io = in.Io();
  ASSERT_TRUE(TypeRegistry::ReadFields(box.data, shbx, io));
  // The stream is used up exactly. Had the padding taken file bytes, the 88 bytes would not have
  // been enough.
  EXPECT_EQ(in.position, in.data.size());
  float aabb0;
  std::memcpy(&aabb0, static_cast<uint8_t*>(box.data) + 64, 4);
  EXPECT_EQ(aabb0, 100.0f);
}

TEST(RecordFieldKinds, ResizeKeepsConstructsAndDestroysExactly) {
  Image event(TypeOf("uevt", 7));
  auto* track = &event.As<EventRecord>()->track;
  ASSERT_TRUE(TypeRegistry::ResizeArray(track, 3));
  for (uint32_t i = 0; i < 3; ++i) {
    auto* t = static_cast<EditorTrackRecord*>(track->data) + i;
    // Growing constructs each new element, nested arrays included, which is why blocks can be
    // resized straight away. The counts 1, 2, 3 and flags 10, 11, 12 make every track recognisable
    // afterwards.
    ASSERT_NE(t->blocks.handle, nullptr);
    ASSERT_TRUE(TypeRegistry::ResizeArray(&t->blocks, i + 1));
    t->flags = 10 + i;
  }
  // Shrinking destroys the third track only (a leak or double release would
  // show under the address sanitizer); the first two are kept as they were.
  ASSERT_TRUE(TypeRegistry::ResizeArray(track, 2));
  ASSERT_EQ(track->count, 2u);
  auto* tracks = static_cast<EditorTrackRecord*>(track->data);
  EXPECT_EQ(tracks[0].flags, 10u);
  EXPECT_EQ(tracks[1].blocks.count, 2u);
  ASSERT_TRUE(TypeRegistry::ResizeArray(track, 4));
  // The element pointer is fetched again after each resize, since the array may have moved to
  // other storage.
  tracks = static_cast<EditorTrackRecord*>(track->data);
  EXPECT_EQ(tracks[1].flags, 11u);
  EXPECT_EQ(tracks[3].blocks.count, 0u);
  EXPECT_NE(tracks[3].blocks.handle, nullptr);
}

// Malformed data: each case is refused with a message, and the image is left
// as freshly constructed.
struct BadCase {
  // Names the case in the trace. The row "file of another tag" is also looked up by this text in
  // the loop, so the two must be changed together.
  const char* what;
  Bytes file;
  // A part of the expected error text, searched for in it, not the whole message.
  const char* message;
};

// A string or blob length of 0xFFFFFFFF has a message of its own, while an array count of
// 0xFFFFFFFF is reported as data that ends early. The row with newer elements has a count of 0:
// the element version is checked even when no element follows. The cut header has 6 of its 8
// bytes.
TEST(RecordFieldKinds, MalformedRecordsAreRefusedAndNothingIsKept) {
  const BadCase cases[] = {
      {"string longer than the file", Be().header("smta", 1).u32(50).u8('a').bytes, "ends early"},
      {"string length 0xFFFFFFFF", Be().header("smta", 1).u32(0xFFFFFFFF).bytes, "0xFFFFFFFF"},
      {"blob length 0xFFFFFFFF", Be().header("trrs", 0).u32(0xFFFFFFFF).bytes, "0xFFFFFFFF"},
      {"second string cut", Be().header("smta", 1).str("t").u32(3).u8('x').bytes, "ends early"},
      {"array count past the end", Be().header("ulda", 0).array("fcts", 0, 1000).u32(1).bytes, "ends early"},
      {"array count whose size overflows", Be().header("ulda", 0).array("fcts", 0, 0xFFFFFFFF).bytes, "ends early"},
      {"array of newer elements", Be().header("ulda", 0).array("fcts", 3, 0).bytes, "newer"},
      {"older elements of another tag", Be().header("ucty", 1).array("xxxx", 2, 1).bytes, "tagged"},
      {"older element version without a type", Be().header("scne", 6).array("modl", 0, 1).bytes, "modl"},
      {"file of another tag", Be().header("bmap", 2).bytes, "expected"},
      {"unknown version", Be().header("smta", 0).bytes, "smta"},
      {"newer version", Be().header("uevt", 9).bytes, "newer"},
      {"header cut", Be().tag("smta").u16(0).bytes, "ends early"},
      {"reference name too long", Be().header("scne", 6).array("modl", 1, 0).array("ltpd", 1, 0)
                                       .array("ssce", 2, 1).raw(Bytes(64 + 8, 0)).str("n").tag("scne").u32(1000).bytes,
       "ends early"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& file = c.file;
    uint32_t tag = 0;
    // Puts the first byte highest, as in the file: s, m, t, a give 0x736D7461.
    for (int i = 0; i < 4 && i < static_cast<int>(file.size()); ++i) tag = (tag << 8) | file[i];
    // Read as the root the test means, even where the file names another tag.
    const char* rootTag = std::strcmp(c.what, "file of another tag") == 0 ? "smta" : nullptr;
    // The root is chosen by tag alone, so smta 0 and uevt 9 are both read with the latest root and
    // the reader itself has to refuse the version.
    const RecordTypeHandle* root =
        rootTag ? &RootOf(rootTag) : TypeRegistry::FindLatest(tag);
    ASSERT_NE(root, nullptr);
    Image image(*root->type);
    BufferStream in{file};
    RecordIo io = in.Io();
    EXPECT_FALSE(TaggedTypeRegistry::ReadRecord(image.data, *root, io));
    EXPECT_NE(io.error.find(c.message), std::string::npos) << io.error;
    Image fresh(*root->type);
    // Compares raw bytes, pointers included. In the row with the second string cut, the first
    // string was already read in full, and a pointer left to it would differ from the fresh image.
    EXPECT_EQ(std::memcmp(image.data, fresh.data, root->type->size), 0) << "half-read data kept";
  }
}

TEST(RecordFieldKinds, StreamsOfUnknownSizeRefuseHugeLengths) {
  BufferStream in{Be().u32(0x7FFFFFF0).bytes};
  // Without a size the length cannot be held against what is left in the stream, so a fixed limit
  // has to refuse 0x7FFFFFF0.
  in.tellSize = false;
  RecordIo io = in.Io();
  RecordString s{};
  EXPECT_FALSE(TypeRegistry::ReadField(&s, Scalar(RecordFieldType::String), io));
  EXPECT_NE(io.error.find("too large"), std::string::npos);
  EXPECT_EQ(s.text, nullptr);
}

TEST(RecordFieldKinds, ShortReadsFailEvenWhenTheSizeIsUnknown) {
  // A length of 8 is under any such limit, so the error only shows when the read brings back 2
  // bytes. The buffer must not stay in the string.
  BufferStream in{Be().u32(8).u8('a').u8('b').bytes};
  in.tellSize = false;
  RecordIo io = in.Io();
  RecordString s{};
  EXPECT_FALSE(TypeRegistry::ReadField(&s, Scalar(RecordFieldType::String), io));
  EXPECT_NE(io.error.find("ends early"), std::string::npos);
  EXPECT_EQ(s.text, nullptr);
}

TEST(RecordFieldKinds, CpuFeaturesAreStable) {
  // Two calls have to agree, and bit 31 must not show up in the value callers get.
  const uint32_t first = GetCpuFeatures();
  EXPECT_EQ(GetCpuFeatures(), first);
  EXPECT_EQ(first & 0x80000000u, 0u);
#if defined(__x86_64__)
  EXPECT_EQ(first & 8u, 8u);  // every 64-bit x86 has SSE2
#endif
}

}  // namespace
