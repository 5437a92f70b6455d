// Replays mutated record files through the reader in every build: the same
// entry point as the fuzz target, with inputs from a fixed random sequence.

#include <gtest/gtest.h>

#include <random>

#include "RecordFuzzInput.h"

using namespace record_test;

namespace {

TEST(RecordFuzzReplay, MutatedRecordFilesAreReadOrRefusedSafely) {
  TaggedTypeRegistry::Initialize(true);
  std::mt19937 random(20241213);
  int accepted = 0, refused = 0;
  for (uint32_t r = 0; r < TypeRegistry::RootCount(); ++r) {
    const RecordTypeHandle& root = *TypeRegistry::RootAt(r);
    Image image(*root.type);
    uint32_t counter = r;
    Fill(static_cast<uint8_t*>(image.data), *root.type, counter, 2);
    const Bytes valid = WriteRecordBytes(image.data, root);
    for (int round = 0; round < 40; ++round) {
      // Selector, header flag (the file carries its own header), then the file.
      Bytes input = {static_cast<uint8_t>(r), 0};
      Bytes file = valid;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !file.empty(); ++e) {
        const size_t at = random() % file.size();
        switch (random() % 5) {
          case 0:
            file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 1:
            file.resize(at);
            break;
          case 2:
            for (size_t i = at; i < file.size() && i < at + 4; ++i) file[i] = 0xFF;
            break;
          case 3:
            file.insert(file.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
            break;
          default:
            file[at] = static_cast<uint8_t>(random());
            break;
        }
      }
      input.insert(input.end(), file.begin(), file.end());
      const size_t before = kkMemory::OpenBlockCount();
      ASSERT_TRUE(FeedRecordReader(input.data(), input.size()))
          << TagToString(root.type->tag) << " round " << round;
      ASSERT_EQ(kkMemory::OpenBlockCount(), before);
      Image probe(*root.type);
      BufferStream in{file};
      RecordIo io = in.Io();
      (TaggedTypeRegistry::ReadRecord(probe.data, root, io) ? accepted : refused)++;
    }
  }
  // Both outcomes occur: the mutations reach past the header.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

TEST(RecordFuzzReplay, RandomBytesAreRefusedSafely) {
  TaggedTypeRegistry::Initialize(true);
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    Bytes input(2 + random() % 200);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    // Half of the inputs are 0xFF-heavy, to hit huge counts and lengths.
    if (round % 2) {
      for (size_t i = 2; i < input.size(); i += 1 + random() % 3) input[i] = 0xFF;
    }
    ASSERT_TRUE(FeedRecordReader(input.data(), input.size())) << round;
  }
}

}  // namespace
