/*
 * Covers the adapters through which the movie kit reaches engine files, memory and translated
 * texts. The file tests work in a temporary folder: paths are resolved to a file and its open
 * flags, then opened, read, blocked by the gate between threads and cut off by a fatal disk error.
 * The allocator is tested with engine memory and with a fixed buffer. The translation fixture
 * builds on the file fixture, because its language tables are written to the same folder.
 */
#include "kengine/flash/FlashKitAdapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/text/Localization.h"
#include "kcore/text/Unicode.h"

namespace {

using namespace KFLASH;

// A folder of files below the working folder (kit paths are relative).
class FlashFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array. The
    // name has no leading folder, which keeps the path relative.
    char pattern[] = "flash_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The opener keeps state that outlives a single object, such as the one behind HasOpenFailed,
    // so each test starts by clearing it.
    KGFxFileOpener::ResetForTests();
  }
  void TearDown() override {
    // The overload taking an error code does not throw, so a folder that cannot be removed does
    // not disturb the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    // Names may contain subfolders, as "menu/title.swf" does; they are created first because
    // ofstream does not create folders.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string root_;
};

TEST_F(FlashFilesTest, KitPathsResolveToEngineFiles) {
  Write("menu/title.swf", "swf");
  Write("menu/back.dds", "dds");
  Write("menu/plain.xml", "xml");
  Write("menu/both.gfx", "gfx");
  // `flags` follows the extension that was asked for, not the one found: "title.gfx" resolves to a
  // ".swf" and is still a movie, while "both.swf" resolves to a ".gfx" and is not.
  struct Case {
    std::string path;
    bool ok;
    std::string expected;
    uint32_t flags;
  } cases[] = {
      // The prefix, one leading "/" and "\" separators.
      {"game:\\" + root_ + "\\menu\\plain.xml", true, root_ + "/menu/plain.xml", KitOpenFlags::Sequential},
      {"/" + root_ + "/menu/plain.xml", true, root_ + "/menu/plain.xml", KitOpenFlags::Sequential},
      // A missing ".gfx" opens its ".swf" twin, still as a movie.
      {root_ + "/menu/title.gfx", true, root_ + "/menu/title.swf", KitOpenFlags::Sequential | KitOpenFlags::Movie},
      {root_ + "/menu/both.swf", true, root_ + "/menu/both.gfx", KitOpenFlags::Sequential},
      {root_ + "/menu/both.gfx", true, root_ + "/menu/both.gfx", KitOpenFlags::Sequential | KitOpenFlags::Movie},
      {root_ + "/menu/back.tga", true, root_ + "/menu/back.dds", KitOpenFlags::Sequential},
      // A missing debug file is never opened.
      {root_ + "/menu/title.swd", false, "", 0},
      // A missing file of another kind passes; its reads fail.
      {root_ + "/menu/none.png", true, root_ + "/menu/none.png", KitOpenFlags::Sequential},
  };
  for (const Case& c : cases) {
    KitFileTarget target;
    std::string error;
    EXPECT_EQ(ResolveKitFile(c.path.c_str(), &target, &error), c.ok) << c.path << ": " << error;
    // A refused path has no target to compare.
    if (!c.ok) continue;
    EXPECT_EQ(target.path, c.expected) << c.path;
    EXPECT_EQ(target.flags, c.flags) << c.path;
  }
}

// The file's path buffer holds 255 bytes and the zero: a longer name used to
// run past it.
TEST_F(FlashFilesTest, PathsPastTheBufferAreRefusedWithAMessage) {
  // The longest accepted path is one byte shorter than the buffer, leaving room for the closing
  // zero. One more character is the first length to be refused.
  std::string longest(kKitPathBytes - 1, 'a');
  std::string tooLong(kKitPathBytes, 'a');
  std::string farTooLong(4096, 'b');
  KitFileTarget target;
  std::string error;
  EXPECT_TRUE(ResolveKitFile(longest.c_str(), &target, &error)) << error;
  EXPECT_EQ(target.path, longest);
  for (const std::string& path : {tooLong, farTooLong}) {
    // A fresh target for each path: the shared one still holds the accepted name and could not
    // show that a refusal leaves the path empty.
    KitFileTarget refused;
    EXPECT_FALSE(ResolveKitFile(path.c_str(), &refused, &error));
    EXPECT_NE(error.find("255 bytes"), std::string::npos) << error;
    EXPECT_TRUE(refused.path.empty());
  }
  KGFxFileOpener opener;
  EXPECT_EQ(opener.OpenFile(farTooLong.c_str()), nullptr);
  EXPECT_NE(opener.GetLastError().find("refused"), std::string::npos);
  EXPECT_FALSE(ResolveKitFile(nullptr, &target, &error));
}

TEST_F(FlashFilesTest, FilesReadSeekAndRefuseWhatTheyCannotDo) {
  Write("data.bin", "0123456789");
  KGFxFileOpener opener;
  std::unique_ptr<KGFile> file = opener.OpenFile((root_ + "/data.bin").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsOpen());  // opened on first use
  EXPECT_EQ(file->GetLength(), 10);
  char buffer[4] = {};
  // Positions from here on, in a file of 10 bytes: the read ends at 4, 2 further is 6, one before
  // the end is 9, then 3 from the start, and skipping 2 gives 5 with 5 bytes left.
  EXPECT_EQ(file->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file->Seek(2, 1), 6);  // from the current position
  EXPECT_EQ(file->Seek(-1, 2), 9);  // from the end
  EXPECT_EQ(file->Seek(3, 0), 3);   // from the start
  EXPECT_EQ(file->SkipBytes(2), 5);
  EXPECT_EQ(file->BytesAvailable(), 5);
  EXPECT_FALSE(file->IsWritable());
  EXPECT_FALSE(file->ChangeSize(3));
  EXPECT_EQ(file->CopyFromStream(nullptr, 3), -1);
  file->Close();
  EXPECT_FALSE(file->IsValid());

  // A file that is not a movie is not touched until first use, so a missing one still yields an
  // object. The failure shows up in Read as -1 and in GetLength as 0.
  std::unique_ptr<KGFile> missing = opener.OpenFile((root_ + "/missing.png").c_str());
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Read(buffer, 4), -1);
  EXPECT_EQ(missing->GetLength(), 0);
  // A movie opens at once: a missing one is no file at all.
  EXPECT_EQ(opener.OpenFile((root_ + "/missing.gfx").c_str()), nullptr);
}

TEST_F(FlashFilesTest, NonMovieFilesOpenOneAtATimeAcrossThreads) {
  Write("a.png", "a");
  Write("b.png", "b");
  Write("m.gfx", "m");
  KGFxFileOpener opener;
  std::unique_ptr<KGFile> first = opener.OpenFile((root_ + "/a.png").c_str());
  ASSERT_TRUE(first->Open());
  // Open on a non-movie file takes a gate shared by the files of this opener, and Close gives it
  // back. The gate is tied to the holding thread, which is why the second file below opens at
  // once.
  EXPECT_TRUE(first->HoldsGate());
  // The holder's own second file does not wait for itself; a movie never waits.
  std::unique_ptr<KGFile> same = opener.OpenFile((root_ + "/b.png").c_str());
  EXPECT_TRUE(same->Open());
  same->Close();
  std::atomic<bool> opened{false};
  std::thread other([&] {
    std::unique_ptr<KGFile> movie = opener.OpenFile((root_ + "/m.gfx").c_str());
    EXPECT_NE(movie, nullptr);
    std::unique_ptr<KGFile> second = opener.OpenFile((root_ + "/b.png").c_str());
    EXPECT_TRUE(second->Open());
    opened = true;
  });
  // Gives the other thread time to pass the movie and arrive at "b.png". `opened` must still be
  // false then, since this thread holds the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(opened.load());
  // The close has to come before the join: the other thread waits for the gate, so joining first
  // would never return.
  first->Close();
  other.join();
  EXPECT_TRUE(opened.load());
}

TEST_F(FlashFilesTest, AfterAFatalDiskErrorNothingOpensSeeksOrReadsShort) {
  Write("data.bin", "0123");
  KGFxFileOpener opener;
  std::unique_ptr<KGFile> file = opener.OpenFile((root_ + "/data.bin").c_str());
  ASSERT_TRUE(file->Open());
  // A handler that does nothing lets the test run on after the error is raised.
  KCORE::SetFatalDiskErrorHandler([](const char*) {});
  KCORE::FatalDiskError("data.bin");
  EXPECT_FALSE(file->IsValid());
  EXPECT_EQ(file->Seek(0, 0), -1);
  EXPECT_EQ(file->SkipBytes(1), -1);
  char buffer[4] = {};
  // The file was opened before the error, so a read that can be met in full still succeeds.
  EXPECT_EQ(file->Read(buffer, 4), 4);   // all that was asked arrived
  EXPECT_EQ(file->Read(buffer, 4), -1);  // short after the error
  EXPECT_EQ(opener.OpenFile((root_ + "/data.bin").c_str()), nullptr);
  EXPECT_TRUE(KGFxFileOpener::HasOpenFailed());
  EXPECT_FALSE(KGFxImageCreator::MayCreateImages());
  // Both resets are needed: one clears the disk error, the other the opener's record of a failed
  // open. The last line proves that opening works again.
  KCORE::ResetFatalDiskErrorForTests();
  KGFxFileOpener::ResetForTests();
  EXPECT_NE(opener.OpenFile((root_ + "/data.bin").c_str()), nullptr);
}

TEST(KGSysAllocTest, WithoutASizeEngineMemoryWithOneTheFixedBuffer) {
  KGSysAlloc engine("Global", 0);
  KGSysAlloc::Info info{};
  engine.GetInfo(&info);
  EXPECT_EQ(info.minAlign, 1u);
  EXPECT_EQ(info.granularity, 65536u);
  void* a = engine.Alloc(100, 16);
  void* b = engine.Alloc(100, 64);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  // The count is the sum of the requested sizes, 100 + 100, without padding for alignment. Free is
  // given the same size and alignment as Alloc.
  EXPECT_EQ(engine.GetBytesInUse(), 200u);
  EXPECT_TRUE(engine.Free(a, 100, 16));
  EXPECT_TRUE(engine.Free(b, 100, 64));
  EXPECT_EQ(engine.GetBytesInUse(), 0u);

  KGSysAlloc fixed("Menu", 65536);
  fixed.GetInfo(&info);
  EXPECT_EQ(info.minAlign, 4096u);
  EXPECT_EQ(info.granularity, 65536u);
  void* first = fixed.Alloc(65536, 4096);
  ASSERT_NE(first, nullptr);
  // The fixed buffer is not divided up: a second request that fits gets the same address while the
  // first is still held. The blocks are merely counted, so two allocations need two frees to
  // return to zero.
  EXPECT_EQ(fixed.Alloc(1024, 16), first);
  EXPECT_EQ(fixed.GetBlockCount(), 2u);
  EXPECT_EQ(fixed.Alloc(65537, 16), nullptr);  // more than the buffer
  fixed.Free(first, 65536, 4096);
  fixed.Free(first, 1024, 16);
  EXPECT_EQ(fixed.GetBlockCount(), 0u);
  EXPECT_EQ(fixed.GetBytesInUse(), 0u);
}

class FlashTranslateTest : public FlashFilesTest {
 protected:
  void SetUp() override {
    FlashFilesTest::SetUp();
    Write("languages.dat", "0 English\n");
    // Line format is KEY=text, with {0} and {1} as places for arguments. The 0 in the file name
    // matches the language number in languages.dat and in SetLanguage below.
    Write("language0.dat",
          "MENU_QUIT_DESKTOP_CONFIRMATION=Quit to desktop?\nWELCOME=Hello {0}, you are {1}.\nPLAIN=Plain\n");
    localization_ = KCORE::Localization::Create();
    ASSERT_TRUE(localization_->Init(root_.c_str()));
    ASSERT_TRUE(localization_->SetLanguage(0));
  }
  void TearDown() override {
    // Released before the base class removes the folder that the texts were loaded from.
    KCORE::Localization::Release();
    FlashFilesTest::TearDown();
  }
  KCORE::Localization* localization_ = nullptr;
};

TEST_F(FlashTranslateTest, DollarKeysTranslateAndOtherTextsStay) {
  // A leading "$" marks a key and "$$" stands for a literal dollar. A part between two "!" is
  // skipped, so "$!upper!PLAIN" gives "Plain" with its case unchanged. An unknown key comes back
  // with "!" in front. Text after "=" is split at commas into the arguments, and a placeholder
  // without an argument stays as written.
  struct Case {
    const char* text;
    bool translated;
    const char* expected;
  } cases[] = {
      {"$MENU_QUIT_DESKTOP_CONFIRMATION", true, "Quit to desktop?"},
      {"$$5 off", true, "$5 off"},
      {"$!upper!PLAIN", true, "Plain"},
      {"$!unterminated", true, "!"},
      {"$MISSING_KEY", true, "!MISSING_KEY"},
      {"$WELCOME=Ann,first", true, "Hello Ann, you are first."},
      {"$WELCOME=Ann", true, "Hello Ann, you are {1}."},
      {"Plain text", false, ""},
      {"", false, ""},
  };
  KGfxTranslator translator;
  for (const Case& c : cases) {
    // A marker value: when Translate declines, the output must be left exactly as it was.
    KCORE::WString out = u"untouched";
    EXPECT_EQ(translator.Translate(KCORE::Utf8ToWide(c.text), &out), c.translated) << c.text;
    if (c.translated) {
      EXPECT_STREQ(KCORE::WideToUtf8(out).c_str(), c.expected) << c.text;
    } else {
      EXPECT_STREQ(KCORE::WideToUtf8(out).c_str(), "untouched") << c.text;
    }
  }
}

}  // namespace
