#include "kcore/file/File.h"

#include "FileTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using kcore_test::FatalCapture;
using kcore_test::ReadRest;
using kcore_test::TempDirTest;
namespace FF = KCORE::FileFlags;

class FileTest : public TempDirTest {};

TEST_F(FileTest, MissingFileForReadingIsFatalUnlessMayFail) {
  const std::string missing = Path("nothing/here.txt");
  struct Case {
    uint32_t flags;
    bool reported;
  };
  const Case cases[] = {{1, true}, {0x49, true}, {9, true}, {0x89, true},
                        {0x201, false}, {0x209, false}, {0x289, false}};
  for (const Case& c : cases) {
    FatalCapture capture;
    KCORE::File file;
    EXPECT_FALSE(file.Open(missing.c_str(), c.flags)) << std::hex << c.flags;
    EXPECT_FALSE(file.IsOpen());
    if (c.reported) {
      ASSERT_EQ(FatalCapture::messages().size(), 1u) << std::hex << c.flags;
      EXPECT_EQ(FatalCapture::messages()[0], "File '" + missing + "' not found from the file system!");
    } else {
      EXPECT_TRUE(FatalCapture::messages().empty()) << std::hex << c.flags;
    }
  }
}

TEST_F(FileTest, FailedWriteOpenIsQuiet) {
  FatalCapture capture;
  KCORE::File file;
  // The parent folder does not exist and is not created by opening.
  EXPECT_FALSE(file.Open(Path("no/such/folder/out.bin").c_str(), 10));
  WriteDiskFile("folder/keep.txt", "x");
  EXPECT_FALSE(file.Open(Path("folder").c_str(), 10));  // a folder is not a file
  EXPECT_TRUE(FatalCapture::messages().empty());
}

TEST_F(FileTest, ANamedPipeInPlaceOfADataFileIsRefusedAtOnce) {
  const std::string pipe = Path("device.cfg");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // Opening a pipe for reading would wait for a writer for ever; the alarm
  // ends the child with a signal instead of holding the test up.
  EXPECT_EXIT(
      {
        alarm(30);
        FatalCapture capture;
        KCORE::File file;
        const bool quiet = !file.Open(pipe.c_str(), FF::Read | FF::MayFail) && FatalCapture::messages().empty();
        const bool reported = !file.Open(pipe.c_str(), FF::Read) && FatalCapture::messages().size() == 1;
        std::exit(quiet && reported ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// The same write/seek/size semantics hold on disk and in the memory file
// system.
class FileSemanticsTest : public TempDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string Target() const { return GetParam() ? std::string("mem:/sem/file.bin") : Path("file.bin"); }
};

TEST_P(FileSemanticsTest, WriteTellSeekAndSetSize) {
  KCORE::File file;
  ASSERT_TRUE(file.Open(Target().c_str(), 10));
  EXPECT_EQ(file.Write("hello world", 11), 11u);
  EXPECT_EQ(file.Tell(), 11u);
  EXPECT_EQ(file.GetSize(), 11u);

  EXPECT_EQ(file.Seek(-5, KCORE::SeekOrigin::End), 6);
  EXPECT_EQ(file.Seek(-7, KCORE::SeekOrigin::Begin), -1);  // before the start: refused
  EXPECT_EQ(file.Tell(), 6u);

  ASSERT_TRUE(file.SetSize(4));  // position beyond the new end moves back
  EXPECT_EQ(file.Tell(), 4u);
  EXPECT_EQ(file.GetSize(), 4u);
  ASSERT_TRUE(file.SetSize(8));  // growing keeps the position and pads with zeros
  EXPECT_EQ(file.Tell(), 4u);
  EXPECT_EQ(file.Write("XY", 2), 2u);
  EXPECT_EQ(file.Seek(1, KCORE::SeekOrigin::Current), 7);
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  ASSERT_TRUE(file.Open(Target().c_str(), 9));
  EXPECT_EQ(ReadRest(file), std::string("hellXY\0\0", 8));
  EXPECT_EQ(file.Write("no", 2), 0u);  // opened for reading only
  EXPECT_FALSE(file.SetSize(0));
}

TEST_P(FileSemanticsTest, WriteFlagEmptiesButUpdateKeeps) {
  {
    KCORE::File file(Target().c_str(), 10);
    ASSERT_TRUE(file.IsOpen());
    file.Write("0123456789", 10);
  }
  {
    KCORE::File file(Target().c_str(), 0x20E);  // read-write: contents kept
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 10u);
    file.Seek(2, KCORE::SeekOrigin::Begin);
    file.Write("ab", 2);
  }
  {
    KCORE::File file(Target().c_str(), 9);
    EXPECT_EQ(ReadRest(file), "01ab456789");
  }
  {
    KCORE::File file(Target().c_str(), 0x20A);  // write-overwrite: emptied
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0u);
  }
}

TEST_P(FileSemanticsTest, ReadStopsAtTheEnd) {
  {
    KCORE::File file(Target().c_str(), 10);
    file.Write("abc", 3);
  }
  KCORE::File file(Target().c_str(), 1);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.ReadByte(), -1);
  EXPECT_EQ(file.Seek(10, KCORE::SeekOrigin::Begin), 10);  // past the end reads nothing
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  file.Seek(1, KCORE::SeekOrigin::Begin);
  EXPECT_EQ(file.ReadByte(), 'b');
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileSemanticsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST_F(FileTest, FlushWritesBufferedBytesOut) {
  KCORE::File file(Path("flushed.txt").c_str(), 10);
  file.Write("abc", 3);
  file.Write("def", 3);
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(ReadDiskFile("flushed.txt"), "abcdef");
}

TEST_F(FileTest, MemoryFileSystem) {
  EXPECT_TRUE(KCORE::CreateDirectory("mem:/Cities/Downloads"));
  EXPECT_TRUE(KCORE::CreateDirectory("mem:/cities"));  // existing: no error
  EXPECT_TRUE(KCORE::FileExists("mem:/cities", 0));
  {
    KCORE::File file("mem:/Cities/Downloads/UgcTrack.edtr", 10);
    ASSERT_TRUE(file.IsOpen());
    file.Write("track", 5);
  }
  // Memory paths ignore case and accept backslashes.
  EXPECT_TRUE(KCORE::FileExists("MEM:\\cities\\downloads\\ugctrack.EDTR", 0));
  KCORE::File file("mem:\\cities\\downloads\\ugctrack.edtr", 9);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(ReadRest(file), "track");
  // Memory paths never fall through to the disk.
  EXPECT_FALSE(KCORE::FileExists("mem:/cities/other", 0));

  KCORE::Array<KCORE::String> listed;
  ASSERT_TRUE(KCORE::ListFiles("mem:/cities/downloads", &listed, 0));
  ASSERT_EQ(listed.Size(), 1u);
  EXPECT_STREQ(listed[0].c_str(), "mem:/cities/downloads/ugctrack.edtr");

  // A file cannot become a folder, nor a folder a file.
  EXPECT_FALSE(KCORE::CreateDirectory("mem:/cities/downloads/ugctrack.edtr/x"));
  EXPECT_FALSE(KCORE::File().Open("mem:/cities/downloads/ugctrack.edtr/x", 10));
  EXPECT_FALSE(KCORE::File().Open("mem:/cities/downloads", 10));
  EXPECT_TRUE(KCORE::DeleteFile("mem:/cities/downloads/ugctrack.edtr"));
  EXPECT_FALSE(KCORE::FileExists("mem:/cities/downloads/ugctrack.edtr", 0));
  // A file already open keeps its bytes.
  file.Seek(0, KCORE::SeekOrigin::Begin);
  EXPECT_EQ(ReadRest(file), "track");
}

TEST_F(FileTest, OpenMemoryReadsTheCallersBuffer) {
  const char bytes[] = "payload";
  KCORE::File file;
  ASSERT_TRUE(file.OpenMemory(bytes, 7, 9));
  EXPECT_EQ(file.GetSize(), 7u);
  EXPECT_EQ(ReadRest(file), "payload");
  EXPECT_EQ(file.Write("x", 1), 0u);
  EXPECT_TRUE(file.IsReadDone());
}

TEST_F(FileTest, RegisteredNameReachesTheSameFileUntilClosed) {
  WriteDiskFile("save/city.bin", "record bytes");
  KCORE::File owner(Path("save/city.bin").c_str(), 9);
  ASSERT_TRUE(KCORE::File::RegisterName(&owner, "Records\\City01.rec"));
  EXPECT_TRUE(KCORE::FileExists("records/city01.rec", 0));
  {
    KCORE::File alias("records/city01.rec", 9);
    ASSERT_TRUE(alias.IsOpen());
    alias.Seek(7, KCORE::SeekOrigin::Begin);
    EXPECT_EQ(ReadRest(alias), "bytes");
  }
  EXPECT_EQ(owner.Tell(), 0u);  // positions are not shared
  EXPECT_FALSE(KCORE::FileExists("records/city01.rec", FF::DiskOnly));
  owner.Close();
  EXPECT_FALSE(KCORE::FileExists("records/city01.rec", 0));
  KCORE::File gone;
  EXPECT_FALSE(gone.Open("records/city01.rec", 0x209));
}

TEST_F(FileTest, UserFolderRelativePaths) {
  KCORE::SetUserFolder(root_.c_str());
  EXPECT_TRUE(KCORE::CreateDirectory(Path("Profiles").c_str()));
  {
    KCORE::File file("profiles/device.cfg", 0x40A);
    ASSERT_TRUE(file.IsOpen());
    file.Write("cfg", 3);
  }
  EXPECT_EQ(ReadDiskFile("Profiles/device.cfg"), "cfg");
  EXPECT_TRUE(KCORE::FileExists("PROFILES\\DEVICE.CFG", 0x400));
  EXPECT_FALSE(KCORE::FileExists("PROFILES\\DEVICE.CFG", 0));
}

TEST_F(FileTest, LocalAppDataFolderIsHeldOnce) {
  const char* first = KCORE::GetLocalAppDataFolder();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], '/');
  EXPECT_EQ(first, KCORE::GetLocalAppDataFolder());
}

// Async reads: the bytes arrive through the worker; the file position stays.
TEST_F(FileTest, AsyncReadOfDiskFile) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  WriteDiskFile("big.bin", content);

  KCORE::File file(Path("big.bin").c_str(), 0x89);
  ASSERT_TRUE(file.IsOpen());
  std::vector<char> whole(content.size());
  ASSERT_TRUE(file.ReadAsync(whole.data(), 0, 0));  // size 0: the whole file
  EXPECT_EQ(file.WaitForRead(), content.size());
  EXPECT_TRUE(file.IsReadDone());
  EXPECT_EQ(std::string(whole.begin(), whole.end()), content);
  EXPECT_EQ(file.Tell(), 0u);

  struct Case {
    uint64_t offset, size, expected;
  };
  const Case cases[] = {{1000, 5000, 5000}, {content.size() - 10, 100, 10}, {content.size() + 5, 10, 0}};
  for (const Case& c : cases) {
    std::vector<char> part(c.size, 'x');
    ASSERT_TRUE(file.ReadAsync(part.data(), c.offset, c.size));
    while (!file.IsReadDone()) {
    }
    EXPECT_EQ(file.WaitForRead(), c.expected) << c.offset;
    EXPECT_EQ(std::string(part.data(), c.expected), c.expected ? content.substr(c.offset, c.expected) : "");
  }
}

TEST_F(FileTest, AsyncReadSeesBufferedWrites) {
  KCORE::File file(Path("rw.bin").c_str(), 0x20E);
  file.Write("written", 7);
  char buffer[7];
  ASSERT_TRUE(file.ReadAsync(buffer, 0, 7));
  EXPECT_EQ(file.WaitForRead(), 7u);
  EXPECT_EQ(std::string(buffer, 7), "written");
}

TEST_F(FileTest, SaveWholeFileReplacesTheFileOnlyByACompleteOne) {
  const std::string old(3000, 'o');
  WriteDiskFile("save/settings.xml", old);
  const std::string path = Path("save/settings.xml");
  const std::string fresh(20000, 'n');
  // A file system that takes no more than 8 KB per file fails the write
  // partway (in a child: the limit holds for the whole process).
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 8192;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = KCORE::SaveWholeFile(path.c_str(), 0, fresh.data(), fresh.size(), &error);
        std::fprintf(stderr, "%s\n", error.c_str());
        // _Exit: the forked child has none of the other threads, so a leak check at
        // exit would count what their stacks hold (threads left by earlier tests).
        std::_Exit(saved ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "cannot write '.*/save/settings.xml': File too large");
  EXPECT_EQ(ReadDiskFile("save/settings.xml"), old);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("save")), {}), 1);

  std::string error;
  ASSERT_TRUE(KCORE::SaveWholeFile(path.c_str(), 0, fresh.data(), fresh.size(), &error)) << error;
  EXPECT_EQ(ReadDiskFile("save/settings.xml"), fresh);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("save")), {}), 1);

  // A folder where the file should be is reported by name; the user folder
  // and memory files take the same routine.
  std::filesystem::create_directories(Path("save/taken"));
  EXPECT_FALSE(KCORE::SaveWholeFile(Path("save/taken").c_str(), 0, "x", 1, &error));
  EXPECT_NE(error.find("save/taken"), std::string::npos) << error;
  KCORE::SetUserFolder(root_.c_str());
  ASSERT_TRUE(KCORE::SaveWholeFile("user.cfg", FF::UserFolder, "abc", 3, &error)) << error;
  EXPECT_EQ(ReadDiskFile("user.cfg"), "abc");
  ASSERT_TRUE(KCORE::SaveWholeFile("mem:/a/b.cfg", 0, "abcdef", 6, &error));
  ASSERT_TRUE(KCORE::SaveWholeFile("mem:/a/b.cfg", 0, "xy", 2, &error));
  KCORE::File file("mem:/a/b.cfg", FF::Read);
  EXPECT_EQ(ReadRest(file), "xy");
}

// A save killed part-way leaves its temporary; the next save of that file
// removes it, and only what that routine names for that file and nobody holds.
TEST_F(FileTest, SaveWholeFileRemovesTheLeftoversOfAKilledSave) {
  WriteDiskFile("save/profile.dat", "old");
  const std::string path = Path("save/profile.dat");
  const std::string fresh(20000, 'n');
  // Killed by the file-size signal in the middle of writing.
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 8192;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        KCORE::SaveWholeFile(path.c_str(), 0, fresh.data(), fresh.size(), &error);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(ReadDiskFile("save/profile.dat"), "old");
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(Path("save"))) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_EQ(names().size(), 2u);  // the file and the leftover

  // Not leftovers of this file: another file's temporary, look-alikes, and a
  // temporary a running save still holds.
  const std::vector<std::string> kept = {"other.dat~save.abc123", "profile.dat.backup", "profile.dat~save.abc12",
                                         "profile.dat~save.abc1234", "profile.dat~save.ab-123",
                                         "profile.dat~save.held01"};
  for (const std::string& name : kept) WriteDiskFile("save/" + name, "keep");
  const int held = ::open(Path("save/profile.dat~save.held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::string error;
  ASSERT_TRUE(KCORE::SaveWholeFile(path.c_str(), 0, fresh.data(), fresh.size(), &error)) << error;
  EXPECT_EQ(ReadDiskFile("save/profile.dat"), fresh);
  std::vector<std::string> expected = kept;
  expected.push_back("profile.dat");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // Once its writer is gone, the held one is a leftover too.
  ::close(held);
  ASSERT_TRUE(KCORE::SaveWholeFile(path.c_str(), 0, "new", 3, &error)) << error;
  expected.erase(std::find(expected.begin(), expected.end(), "profile.dat~save.held01"));
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(ReadDiskFile("save/profile.dat"), "new");
}

// Saves of one file running at once never take each other's temporaries for
// leftovers: every one succeeds and nothing is left beside the file.
TEST_F(FileTest, ConcurrentSavesOfOneFileAllSucceed) {
  WriteDiskFile("save/shared.cfg", "old");
  const std::string path = Path("save/shared.cfg");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string bytes(4096, static_cast<char>('a' + t));
      for (int k = 0; k < 40; ++k) {
        std::string error;
        if (!KCORE::SaveWholeFile(path.c_str(), 0, bytes.data(), bytes.size(), &error)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string saved = ReadDiskFile("save/shared.cfg");
  ASSERT_EQ(saved.size(), 4096u);
  EXPECT_EQ(saved, std::string(4096, saved[0]));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("save")), {}), 1);
}

TEST(DataPaths, RelativeDataPathsStayBelowTheirFolder) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"sky.tga", true},       {"t/level.scne", true}, {"x..y", true},       {"a/..b/c", true},
               {"", false},             {"/etc/passwd", false}, {"\\x", false},      {"c:/x", false},
               {"..", false},           {"../up", false},       {"t/../../up", false}, {"t\\..\\x", false},
               {"t/..", false}};
  for (const Case& c : cases) EXPECT_EQ(KCORE::IsRelativeDataPath(c.name), c.ok) << c.name;
  EXPECT_FALSE(KCORE::IsRelativeDataPath(nullptr));
}

}  // namespace
