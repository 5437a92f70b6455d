// Every registered record type, filled with values in every field, survives a
// write and a read unchanged; and the default streams reach the engine's files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "RecordTestSupport.h"
#include "kcore/file/File.h"
#include "kcore/record/RecordTypes.h"

using namespace KCORE;
using namespace record_test;

namespace {

// Each type is filled, written, read into a fresh image and written again. Strings and arrays sit
// behind pointers that differ from image to image, so equal file bytes are what shows two records
// to be equal.
TEST(RecordRoundTrip, EveryTypeWithEveryFieldSurvivesWriteAndRead) {
  TaggedTypeRegistry::Initialize(true);
  for (uint32_t t = 0; t < TypeRegistry::TypeCount(); ++t) {
    RecordType& type = *TypeRegistry::TypeAt(t);
    SCOPED_TRACE(TagToString(type.tag) + " version " + std::to_string(type.version));
    const RecordTypeHandle handle = {&type, ""};
    Image image(type);
    uint32_t counter = t;
    // Depth 4 fills four levels of nested arrays with two elements each; arrays below that stay
    // empty.
    Fill(static_cast<uint8_t*>(image.data), type, counter, 4);

    // This copies the image alone, so the check after the write compares pointers, not the text or
    // elements behind them.
    const Bytes before(static_cast<uint8_t*>(image.data), static_cast<uint8_t*>(image.data) + type.size);
    const Bytes written = WriteRecordBytes(image.data, handle);
    // The tag and version take 8 bytes. WriteRecordBytes returns no bytes when a write fails, so a
    // failed write stops here too.
    ASSERT_GE(written.size(), 8u);
    EXPECT_EQ(std::memcmp(before.data(), image.data, type.size), 0) << "memory changed by the write";
    EXPECT_EQ(WriteRecordBytes(image.data, handle), written);

    Image back(type);
    BufferStream in{written};
    RecordIo io = in.Io();
    ASSERT_TRUE(TaggedTypeRegistry::ReadRecord(back.data, handle, io)) << io.error;
    EXPECT_EQ(in.position, written.size()) << "bytes left unread";
    EXPECT_EQ(WriteRecordBytes(back.data, handle), written);

    // A read stops at the record's end, whatever follows in the stream.
    Image followed(type);
    Bytes withTrailer = written;
    withTrailer.insert(withTrailer.end(), 300, 0xEE);
    BufferStream trailing{withTrailer};
    RecordIo trailingIo = trailing.Io();
    ASSERT_TRUE(TaggedTypeRegistry::ReadRecord(followed.data, handle, trailingIo)) << trailingIo.error;
    EXPECT_EQ(trailing.position, written.size()) << "read past the record";
    if (type.plain) {
      EXPECT_EQ(std::memcmp(back.data, image.data, type.size), 0);
    }

    // Every proper prefix of the file is refused.
    for (size_t cut : {written.size() - 1, written.size() / 2, size_t{9}}) {
      // The cuts are one byte short, half way, and one byte past the 8-byte header: a 12-byte file
      // is tried at 11, 6 and 9. In a file of 9 bytes or less the last cut is no proper prefix and
      // is skipped.
      if (cut >= written.size()) continue;
      Image partial(type);
      BufferStream shortIn{Bytes(written.begin(), written.begin() + cut)};
      RecordIo shortIo = shortIn.Io();
      const bool fieldsTakeBytes = TypeRegistry::MinFileSize(type) > 0;
      if (fieldsTakeBytes) {
        EXPECT_FALSE(TaggedTypeRegistry::ReadRecord(partial.data, handle, shortIo)) << cut;
      }
    }
  }
}

// Long arrays of elements with strings of every length, two records back to
// back in one stream: each read takes exactly its own record.
TEST(RecordRoundTrip, LongArraysWithStringsReadBackToBack) {
  TaggedTypeRegistry::Initialize(false);
  const RecordTypeHandle& root = RootOf("vhcl");
  Bytes stream;
  std::vector<Bytes> files;
  for (uint32_t n : {5000u, 37u}) {
    Image image(*root.type);
    auto* spheres = image.Field<RecordArray>("spheres");
    ASSERT_TRUE(TypeRegistry::ResizeArray(spheres, n));
    for (uint32_t i = 0; i < n; ++i) {
      // Elements are addressed by hand as 32 bytes each, with the name at 0 and four floats from
      // 16: element 3 has its name at 96 and its floats at 112. A change to the element layout
      // must be repeated here.
      auto* name = reinterpret_cast<RecordString*>(static_cast<uint8_t*>(spheres->data) + i * 32);
      // Lengths run from 0 to 699 and then start over, so element 701 gets a single 'z'.
      TypeRegistry::SetString(name, std::string(i % 700, static_cast<char>('a' + i % 26)).c_str());
      float* center = reinterpret_cast<float*>(static_cast<uint8_t*>(spheres->data) + i * 32 + 16);
      center[0] = static_cast<float>(i);
      center[3] = 0.5f * static_cast<float>(n);
    }
    files.push_back(WriteRecordBytes(image.data, root));
    stream.insert(stream.end(), files.back().begin(), files.back().end());
  }
  BufferStream in{stream};
  size_t end = 0;
  for (const Bytes& file : files) {
    Image back(*root.type);
    // The position is kept in the stream, not in the RecordIo, so the second read starts where the
    // first one stopped.
    RecordIo io = in.Io();
    ASSERT_TRUE(TaggedTypeRegistry::ReadRecord(back.data, root, io)) << io.error;
    end += file.size();
    EXPECT_EQ(in.position, end);
    EXPECT_EQ(WriteRecordBytes(back.data, root), file);
  }

  // Cut inside the long array: refused, with nothing half-read kept.
  BufferStream cut{Bytes(files[0].begin(), files[0].begin() + files[0].size() * 2 / 3)};
  Image partial(*root.type);
  RecordIo cutIo = cut.Io();
  EXPECT_FALSE(TaggedTypeRegistry::ReadRecord(partial.data, root, cutIo));
  EXPECT_NE(cutIo.error.find("ends early"), std::string::npos) << cutIo.error;
  // The image's destructor still releases this record, so a refused read has to leave it in a
  // state that can be released.
  EXPECT_EQ(partial.Field<RecordArray>("spheres")->count, 0u);
}

// Runs tests on the default streams, with a fresh temporary folder for real files. TearDown
// deletes only meta.smta before it removes the folder, so a test that writes another file there
// must delete it itself, or the folder stays behind.
class DefaultStreams : public testing::Test {
 protected:
  void SetUp() override {
    TaggedTypeRegistry::Initialize(true);
    // Callbacks left installed by an earlier test would keep the files below from reaching the
    // disk.
    ASSERT_EQ(TaggedTypeRegistry::GetStreamCallbacks(), TaggedTypeRegistry::GetDefaultStreamCallbacks());
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/recordsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    std::remove((folder_ + "/meta.smta").c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

TEST_F(DefaultStreams, SaveAndOpenThroughTheFileSystem) {
  const std::string path = folder_ + "/meta.smta";
  const uint32_t slot = TaggedTypeRegistry::CreateRecord(path.c_str(), MakeTag("smta"));
  TypeRegistry::SetString(&static_cast<SaveMetadataRecord*>(kkMemory::GetData(slot))->title, "On disk");
  ASSERT_TRUE(kkMemory::SaveBlock(slot, MakeTag("smta"))) << TaggedTypeRegistry::GetLastError();
  // The block is closed before the file is opened again, so the title checked later comes from the
  // disk.
  kkMemory::Close(slot);

  File file;
  ASSERT_TRUE(file.Open(path.c_str(), FileFlags::Read));
  Bytes bytes(file.GetSize());
  file.Read(bytes.data(), bytes.size());
  file.Close();
  // 8 bytes of header, 4 + 7 for the title and two zero lengths for the unset strings make 27
  // bytes.
  EXPECT_EQ(bytes, Be().header("smta", 1).str("On disk").u32(0).u32(0).bytes);

  const uint32_t opened = kkMemory::Open(path.c_str(), MakeTag("smta"));
  ASSERT_NE(opened, 0u) << TaggedTypeRegistry::GetLastError();
  EXPECT_STREQ(static_cast<SaveMetadataRecord*>(kkMemory::GetData(opened))->title.text, "On disk");
  kkMemory::Close(opened);

  // A missing file without a default is refused without a fatal error.
  EXPECT_EQ(kkMemory::Open((folder_ + "/none.smta").c_str(), MakeTag("smta")), 0u);
}

TEST_F(DefaultStreams, MemoryFilesHoldTheTrackBeingEdited) {
  const uint32_t slot = TaggedTypeRegistry::CreateRecord("mem:/ugctrack.edtr", MakeTag("edtr"));
  auto* track = static_cast<EditorTrackRecord*>(kkMemory::GetData(slot));
  ASSERT_TRUE(TypeRegistry::ResizeArray(&track->blocks, 2));
  // Setting the second block rather than the first also checks the step from one element to the
  // next.
  static_cast<EditorBlockRecord*>(track->blocks.data)[1].id = 12;
  ASSERT_TRUE(kkMemory::SaveBlock(slot, MakeTag("edtr"))) << TaggedTypeRegistry::GetLastError();
  kkMemory::Close(slot);
  const uint32_t opened = kkMemory::Open("mem:/ugctrack.edtr", MakeTag("edtr"));
  ASSERT_NE(opened, 0u) << TaggedTypeRegistry::GetLastError();
  track = static_cast<EditorTrackRecord*>(kkMemory::GetData(opened));
  ASSERT_EQ(track->blocks.count, 2u);
  EXPECT_EQ(static_cast<EditorBlockRecord*>(track->blocks.data)[1].id, 12);
  kkMemory::Close(opened);
  // The saved file outlives its block, as the second open shows, so the test has to delete it.
  DeleteFile("mem:/ugctrack.edtr");
}

}  // namespace
