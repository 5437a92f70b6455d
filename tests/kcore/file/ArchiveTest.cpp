/*
 * Packs archives in memory or with the packer tool, mounts them, and reads their files back
 * through the ordinary File calls. The tests cover name lookup, compressed and stored entries, the
 * order of mounts, and how long an image stays readable. The later ones damage images byte by byte
 * and expect a refusal with a precise message, or a silent one when failure is allowed. Mounts are
 * global state, so a test that mounts repeatedly under one name must unmount in between.
 */
#include "kcore/file/Archive.h"

#include "kcore/file/File.h"

#include "FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kcore_test::FatalCapture;
using kcore_test::ReadRest;
using kcore_test::TempDirTest;
namespace FF = KCORE::FileFlags;

std::vector<uint8_t> TextBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Random bytes do not shrink under compression, so they make the builder store an entry. The
// generator's output is fixed by the C++ standard, so a seed gives the same bytes on each run.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

std::string Repeated(size_t count) {
  std::string text;
  // Each line is 16 bytes long and the digits repeat after ten lines. Repeated(200) is thus 3,200
  // bytes that compress very well.
  for (size_t i = 0; i < count; ++i) text += "local speed = " + std::to_string(i % 10) + "\n";
  return text;
}

// On failure the builder's error text goes into the test's output, and the caller gets whatever
// the image then holds.
std::vector<uint8_t> Build(const std::vector<KCORE::ArchiveBuildEntry>& entries) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(KCORE::BuildArchive(entries, &image, &error)) << error;
  return image;
}

std::string ReadAll(const char* path) {
  KCORE::File file(path, 9);
  // The marker tells a file that did not open from an empty one, which reads as an empty string.
  return file.IsOpen() ? ReadRest(file) : std::string("<not open>");
}

uint32_t Read32(const std::vector<uint8_t>& image, size_t at) {
  uint32_t v;
  // Copying avoids a misaligned read, since the offset can be any byte. The value is taken in the
  // machine's own byte order.
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

class ArchiveTest : public TempDirTest {};

TEST_F(ArchiveTest, MemoryImageRoundTripWithCompressedAndStoredEntries) {
  const std::string script = Repeated(200);
  const std::vector<uint8_t> noise = Noise(5000, 1);
  const std::vector<uint8_t> image = Build({
      {"Data\\Scripts\\Init.lua", TextBytes(script), true},
      {"data/textures/noise.bin", noise, true},  // does not shrink: stored
      {"data/empty.txt", {}, true},
      {"data/Plain.txt", TextBytes("plain text"), false},
  });
  // The directory records the choice: the script is compressed, the noise not.
  ASSERT_EQ(std::memcmp(image.data(), "kkfs", 4), 0);
  EXPECT_EQ(Read32(image, 4), KCORE::kArchiveVersion);
  EXPECT_EQ(Read32(image, 8), 4u);
  // The header takes 16 bytes and the flags sit 24 bytes into a record, so this reads byte 40, the
  // flags of the first entry.
  EXPECT_EQ(Read32(image, 16 + 24), KCORE::kArchiveFlagCompressed);
  // The contents come to 3,200 + 5,000 bytes. The noise is stored whole, so the saving has to come
  // from the script.
  EXPECT_LT(image.size(), script.size() + noise.size());

  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());
  ASSERT_TRUE(KCORE::MountMemoryFileImage(image.data(), image.size(), "00__vorlund__", 0));
  EXPECT_TRUE(KCORE::IsMemoryFileImageActive());

  // Lookup ignores case and treats both slashes alike. The entry was packed under yet another
  // spelling.
  EXPECT_EQ(ReadAll("DATA/scripts\\INIT.lua"), script);
  const std::string noiseRead = ReadAll("data/textures/noise.bin");
  EXPECT_EQ(std::vector<uint8_t>(noiseRead.begin(), noiseRead.end()), noise);
  EXPECT_EQ(ReadAll("data/empty.txt"), "");
  EXPECT_EQ(ReadAll("data/plain.txt"), "plain text");

  EXPECT_TRUE(KCORE::FileExists("data/scripts/init.lua", 0));
  EXPECT_TRUE(KCORE::FileExists("Data\\Textures", 0));  // folders of entries exist
  // DiskOnly passes over the mounted archives, and the file was never written to disk.
  EXPECT_FALSE(KCORE::FileExists("data/scripts/init.lua", FF::DiskOnly));
  EXPECT_FALSE(KCORE::FileExists("data/scripts/missing.lua", 0));

  // Archive files are read-only: writing goes to the disk, not the archive.
  KCORE::File file("data/plain.txt", 9);
  EXPECT_EQ(file.Write("x", 1), 0u);
  char buffer[5];
  // The arguments are buffer, offset and size, and a size of 0 reads to the end. From offset 6 of
  // the 10 bytes in "plain text" that leaves 4, which fit the buffer.
  ASSERT_TRUE(file.ReadAsync(buffer, 6, 0));
  EXPECT_TRUE(file.IsReadDone());  // held in memory: done at once
  EXPECT_EQ(file.WaitForRead(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "text");

  EXPECT_TRUE(KCORE::UnmountArchive("00__VORLUND__"));
  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());
  EXPECT_FALSE(KCORE::FileExists("data/scripts/init.lua", 0));
}

// An image mounted beside the data tree (the build's records) adds its files
// but the program does not count as running from a memory image.
TEST_F(ArchiveTest, AnImageBesideTheDataTreeAddsFilesButIsNoProgramImage) {
  const std::vector<uint8_t> records = Build({{"data/levels/sample/sample.scne", TextBytes("scene"), false}});
  const std::vector<uint8_t> program = Build({{"data/scripts/init.lua", TextBytes("x = 1"), false}});
  // The flag is what keeps this image from counting as the program's. Its files are found all the
  // same.
  ASSERT_TRUE(KCORE::MountMemoryFileImage(records.data(), records.size(), "records", KCORE::kArchiveBesideDataTree));
  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());
  EXPECT_EQ(ReadAll("data/levels/sample/sample.scne"), "scene");
  ASSERT_TRUE(KCORE::MountMemoryFileImage(program.data(), program.size(), "00__vorlund__", 0));
  EXPECT_TRUE(KCORE::IsMemoryFileImageActive());
  // The state follows the program image: it turns off here although the records are still mounted.
  EXPECT_TRUE(KCORE::UnmountArchive("00__vorlund__"));
  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());
  EXPECT_TRUE(KCORE::UnmountArchive("records"));
  EXPECT_FALSE(KCORE::FileExists("data/levels/sample/sample.scne", 0));
}

TEST_F(ArchiveTest, DiskArchiveFromThePackerTool) {
  WriteDiskFile("tree/Scripts/Init.lua", Repeated(300));
  WriteDiskFile("tree/Textures/Noise.bin", std::string(3000, 'n'));
  // The prefix places the tree below Data, so Scripts/Init.lua is found as data/scripts/init.lua.
  const std::string command = std::string(KKFSPACK_PATH) + " --prefix Data " + Path("01__vorlund__") + " " +
                              Path("tree") + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // No prefix here, so the names start at the tree itself, and --store leaves the entries
  // uncompressed.
  const std::string storeCommand = std::string(KKFSPACK_PATH) + " --store " + Path("stored.kkfs") + " " +
                                   Path("tree") + " > /dev/null";
  ASSERT_EQ(std::system(storeCommand.c_str()), 0);

  // The tool wrote the file name in lower case, so finding the archive on disk ignores case as
  // well.
  ASSERT_TRUE(KCORE::MountArchive(Path("01__VORLUND__").c_str(), 0));
  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());  // a disk archive is no memory image
  EXPECT_EQ(ReadAll("data/scripts/init.lua"), Repeated(300));
  EXPECT_EQ(ReadAll("DATA\\TEXTURES\\NOISE.BIN"), std::string(3000, 'n'));

  // Stored entries of a disk archive read asynchronously from their offset.
  ASSERT_TRUE(KCORE::MountArchive(Path("stored.kkfs").c_str(), 0));
  // Without the data folder in its name, this file can come from the stored archive alone.
  KCORE::File file("scripts/init.lua", 9);
  ASSERT_TRUE(file.IsOpen());
  std::vector<char> part(100);
  // Offset 17 falls inside the second 16-byte line, so a read that ignored the offset or began at
  // a line's start would return different text.
  ASSERT_TRUE(file.ReadAsync(part.data(), 17, 100));
  EXPECT_EQ(file.WaitForRead(), 100u);
  EXPECT_EQ(std::string(part.begin(), part.end()), Repeated(300).substr(17, 100));

  KCORE::ShutdownFileSystem();  // unmounts everything; open files stay readable
  EXPECT_FALSE(KCORE::FileExists("data/scripts/init.lua", 0));
  // Goes back to the start so that the whole text is compared after the unmount.
  file.Seek(0, KCORE::SeekOrigin::Begin);
  EXPECT_EQ(ReadRest(file), Repeated(300));
}

TEST_F(ArchiveTest, LoadedMemoryImageIsHeldUntilItsLastFileCloses) {
  const std::vector<uint8_t> image = Build({{"data/a.txt", TextBytes("held"), false}});
  WriteDiskFile("00__vorlund__", std::string(image.begin(), image.end()));
  // The UserFolder flag looks the name up in this folder, so the bare file name is enough below.
  KCORE::SetUserFolder(root_.c_str());
  ASSERT_TRUE(KCORE::LoadMemoryFileImage("00__VORLUND__", FF::UserFolder));
  EXPECT_TRUE(KCORE::IsMemoryFileImageActive());
  std::filesystem::remove(Path("00__vorlund__"));  // the image lives in memory now

  KCORE::File file("data/a.txt", 9);
  ASSERT_TRUE(file.IsOpen());
  // The file is still open here. The image is no longer mounted, but its memory must last until
  // the file closes.
  KCORE::ShutdownFileSystem();
  EXPECT_FALSE(KCORE::IsMemoryFileImageActive());
  EXPECT_EQ(ReadRest(file), "held");

  FatalCapture capture;
  // The file was removed above, so both loads fail. The first allows failure and stays silent,
  // which is why one message is expected after the two.
  EXPECT_FALSE(KCORE::LoadMemoryFileImage(Path("00__vorlund__").c_str(), FF::MayFail));
  EXPECT_FALSE(KCORE::LoadMemoryFileImage(Path("00__vorlund__").c_str(), 0));
  ASSERT_EQ(FatalCapture::messages().size(), 1u);
  EXPECT_EQ(FatalCapture::messages()[0], "File '" + Path("00__vorlund__") + "' not found from the file system!");
}

TEST_F(ArchiveTest, LaterMountsAreSearchedFirst) {
  const std::vector<uint8_t> base =
      Build({{"data/a.txt", TextBytes("base"), false}, {"data/b.txt", TextBytes("b"), false}});
  const std::vector<uint8_t> patch = Build({{"data/a.txt", TextBytes("patch"), false}});
  ASSERT_TRUE(KCORE::MountMemoryFileImage(base.data(), base.size(), "base", 0));
  ASSERT_TRUE(KCORE::MountMemoryFileImage(patch.data(), patch.size(), "patch", 0));
  // The patch hides just the names it contains, so b.txt still comes from the base.
  EXPECT_EQ(ReadAll("data/a.txt"), "patch");
  EXPECT_EQ(ReadAll("data/b.txt"), "b");
  {
    FatalCapture capture;  // the same name twice is refused
    // Mount names are compared without case, so "PATCH" collides with "patch".
    EXPECT_FALSE(KCORE::MountMemoryFileImage(patch.data(), patch.size(), "PATCH", 0));
    EXPECT_EQ(FatalCapture::messages().size(), 1u);
  }
  // Unmounting the patch uncovers the base's copy of the same name.
  KCORE::UnmountArchive("patch");
  EXPECT_EQ(ReadAll("data/a.txt"), "base");
}

TEST_F(ArchiveTest, BuilderRefusesBadNames) {
  // Names must be relative paths to a file. A parent step is refused even where the result would
  // stay inside the tree, as with a/../b, and so is a device prefix such as mem:.
  const char* bad[] = {"", "../x", "a/../b", "/abs", "mem:/x", "a/./b/..", "./"};
  for (const char* name : bad) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_FALSE(KCORE::BuildArchive({{name, TextBytes("x"), false}}, &image, &error)) << name;
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint8_t> image;
  std::string error;
  // The two names differ in case alone, and lookup could not tell them apart.
  EXPECT_FALSE(KCORE::BuildArchive({{"A.txt", {}, false}, {"a.TXT", {}, false}}, &image, &error));
  EXPECT_NE(error.find("duplicate"), std::string::npos);
}

// One stored entry "a.txt" = "hello": header 16 bytes, the entry record at 16
// (offset @16, size @24, stored size @32, flags @40, name length @44, name
// @46), data at 51.
std::vector<uint8_t> SmallArchive() { return Build({{"a.txt", TextBytes("hello"), false}}); }

template <typename T>
void Poke(std::vector<uint8_t>& image, size_t at, T value) {
  // Overwrites a field in place without a bounds check, so the offset plus the value's size must
  // stay within the image's 56 bytes.
  std::memcpy(image.data() + at, &value, sizeof value);
}

TEST_F(ArchiveTest, MalformedArchivesAreRefusedWithAClearError) {
  // 16 bytes of header, 30 of fixed record fields, 5 of name and 5 of data. The offsets used below
  // depend on this layout.
  ASSERT_EQ(SmallArchive().size(), 56u);
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*damage)(std::vector<uint8_t>&);
    const char* reason;
  };
  // The true directory size is 35: 30 fixed bytes and 5 of name. A size of 34 cuts off the last
  // letter, 36 ends the directory at byte 52, past the data's start at 51, and 30 just fits an
  // entry with an empty name. The overflowing offset is 2^64 - 3: adding the 5 stored bytes wraps
  // to 2, which a simple end check would accept.
  const Case cases[] = {
      {"id", [](auto& i) { i[0] = 'x'; }, "bad header id"},
      {"version", [](auto& i) { Poke<uint32_t>(i, 4, 0x20130315); }, "unsupported version"},
      {"count", [](auto& i) { Poke<uint32_t>(i, 8, 2); }, "entry count"},
      {"huge count", [](auto& i) { Poke<uint32_t>(i, 8, 0xFFFFFFFF); }, "entry count"},
      {"directory size", [](auto& i) { Poke<uint32_t>(i, 12, 1000); }, "directory exceeds"},
      {"directory too short", [](auto& i) { Poke<uint32_t>(i, 12, 34); }, "inside an entry name"},
      {"directory too long", [](auto& i) { Poke<uint32_t>(i, 12, 36); }, "outside the archive"},
      {"offset past end", [](auto& i) { Poke<uint64_t>(i, 16, 1000); }, "outside the archive"},
      {"offset in directory", [](auto& i) { Poke<uint64_t>(i, 16, 20); }, "outside the archive"},
      {"offset overflow", [](auto& i) { Poke<uint64_t>(i, 16, ~0ull - 2); }, "outside the archive"},
      {"stored size", [](auto& i) { Poke<uint64_t>(i, 24, 100), Poke<uint64_t>(i, 32, 100); }, "outside the archive"},
      {"stored size wrap", [](auto& i) { Poke<uint64_t>(i, 32, ~0ull); }, "outside the archive"},
      {"sizes differ", [](auto& i) { Poke<uint64_t>(i, 24, 4); }, "inconsistent sizes"},
      {"inflate ratio", [](auto& i) { Poke<uint32_t>(i, 40, 1), Poke<uint64_t>(i, 24, 1ull << 40); },
       "inconsistent sizes"},
      {"flags", [](auto& i) { Poke<uint32_t>(i, 40, 2); }, "unknown flags"},
      {"name length", [](auto& i) { Poke<uint16_t>(i, 44, 200); }, "inside an entry name"},
      {"empty name", [](auto& i) { Poke<uint16_t>(i, 44, 0), Poke<uint32_t>(i, 12, 30); }, "bad entry name"},
      {"parent name", [](auto& i) { std::memcpy(i.data() + 46, "../ab", 5); }, "bad entry name"},
      {"upper case name", [](auto& i) { i[46] = 'A'; }, "bad entry name"},
      {"absolute name", [](auto& i) { std::memcpy(i.data() + 46, "/abcd", 5); }, "bad entry name"},
      {"nul in name", [](auto& i) { i[47] = 0; }, "bad entry name"},
      {"truncated", [](auto& i) { i.resize(10); }, "too small"},
  };
  for (const Case& c : cases) {
    // Each case starts from an undamaged archive, so the expected reason comes from its own
    // damage.
    std::vector<uint8_t> image = SmallArchive();
    c.damage(image);
    {
      // A new capture starts with no messages, so the count of one belongs to this mount.
      FatalCapture capture;
      EXPECT_FALSE(KCORE::MountMemoryFileImage(image.data(), image.size(), "bad", 0)) << c.what;
      ASSERT_EQ(FatalCapture::messages().size(), 1u) << c.what;
      // Searching backwards from position 0 can match at the start alone, which makes this a test
      // for the prefix.
      EXPECT_EQ(FatalCapture::messages()[0].rfind("Archive 'bad' is malformed: ", 0), 0u) << c.what;
      EXPECT_NE(FatalCapture::messages()[0].find(c.reason), std::string::npos)
          << c.what << ": " << FatalCapture::messages()[0];
    }
    {
      // The same image from disk, and quietly with MayFail.
      WriteDiskFile("bad.kkfs", std::string(image.begin(), image.end()));
      FatalCapture capture;
      EXPECT_FALSE(KCORE::MountArchive(Path("bad.kkfs").c_str(), 0)) << c.what;
      EXPECT_EQ(FatalCapture::messages().size(), 1u) << c.what;
      EXPECT_FALSE(KCORE::MountArchive(Path("bad.kkfs").c_str(), FF::MayFail)) << c.what;
      EXPECT_FALSE(KCORE::MountMemoryFileImage(image.data(), image.size(), "bad", FF::MayFail));
      // Still the one message from the first mount: the two calls with MayFail added none.
      EXPECT_EQ(FatalCapture::messages().size(), 1u) << c.what;
    }
    // A refused archive must not leave any of its entries behind.
    EXPECT_FALSE(KCORE::FileExists("a.txt", 0));
  }
}

TEST_F(ArchiveTest, CorruptCompressedEntryFailsToOpen) {
  std::vector<uint8_t> image = Build({{"data/script.lua", TextBytes(Repeated(100)), true}});
  ASSERT_EQ(Read32(image, 16 + 24), KCORE::kArchiveFlagCompressed);
  // The data follows the directory, so the last 20 bytes belong to the compressed script. XOR with
  // a nonzero value changes each of them.
  for (size_t i = image.size() - 20; i < image.size(); ++i) image[i] ^= 0x5A;
  // Mounting still succeeds, because the directory is intact. The damage shows when the entry is
  // unpacked on opening.
  ASSERT_TRUE(KCORE::MountMemoryFileImage(image.data(), image.size(), "corrupt", 0));
  FatalCapture capture;
  KCORE::File file;
  EXPECT_FALSE(file.Open("data/script.lua", 9));
  ASSERT_EQ(FatalCapture::messages().size(), 1u);
  EXPECT_NE(FatalCapture::messages()[0].find("entry 'data/script.lua' is corrupt"), std::string::npos);
  // With the extra 0x200 bit the open fails in silence, so the count stays at one.
  EXPECT_FALSE(file.Open("data/script.lua", 0x209));
  EXPECT_EQ(FatalCapture::messages().size(), 1u);
}

// Damaged archives must never crash or read outside the image.
TEST_F(ArchiveTest, RandomDamageNeverCrashes) {
  const std::vector<uint8_t> good = Build({
      {"data/one.lua", TextBytes(Repeated(50)), true},
      {"data/two.bin", Noise(300, 2), false},
      {"data/deep/three.txt", TextBytes("three"), true},
  });
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(12345);
  FatalCapture capture;
  int mounted = 0;
  for (int round = 0; round < 3000; ++round) {
    // The copy is exactly as large as the image, so ASan catches overreads.
    std::vector<uint8_t> image = good;
    // Changes one to four bytes. At least about half of them fall in the first 110, which hold the
    // header, the first two records (16 + 42 + 42 = 100 bytes) and the start of the third.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      // Most damage goes to the header and directory, where it matters.
      const size_t at = random() % 2 ? random() % 110 : random() % image.size();
      image[at] = static_cast<uint8_t>(random());
    }
    // Every seventh round also cuts the image to a random shorter length, which may be zero.
    if (round % 7 == 0) image.resize(random() % image.size());
    // A refusal is a good outcome here. MayFail keeps it quiet, so the check for no messages at
    // the end can hold.
    if (!KCORE::MountMemoryFileImage(image.data(), image.size(), "damaged", FF::MayFail)) continue;
    ++mounted;
    for (const char* name : {"data/one.lua", "data/two.bin", "data/deep/three.txt"}) {
      KCORE::File file;
      // The damage may have changed a name or the data, so a failed open is accepted. What does
      // open is read to the end.
      if (file.Open(name, 0x209)) ReadRest(file);
    }
    // The name must be free again for the next round, since mounting it twice is refused. The
    // image's memory also goes away when the round ends.
    KCORE::UnmountArchive("damaged");
  }
  // Shows that some damaged images got past the mount, so opening and reading were exercised too.
  EXPECT_GT(mounted, 0);
  EXPECT_TRUE(FatalCapture::messages().empty());
}

}  // namespace
