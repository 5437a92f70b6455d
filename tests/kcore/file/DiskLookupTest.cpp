// The data tree mixes "Data/", "data/" and backslashes; disk lookups must find
// files whatever the case and separators of the path asked for.

#include "kcore/file/File.h"
#include "platform/file/File.h"

#include "FileTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kcore_test::ReadRest;
using kcore_test::TempDirTest;

// Each test gets its own fresh folder, so spellings created by one test cannot match lookups made
// by another.
class DiskLookupTest : public TempDirTest {};

// Works on strings alone and needs no folder. Runs of separators shrink to one, "." parts and a
// trailing slash go, but a path made only of "/" or "./" keeps one character instead of becoming
// empty.
TEST(DiskLookup, NormalizeSeparators) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Data\\Scripts\\Init.lua", "Data/Scripts/Init.lua"},
      {"data//scripts///x", "data/scripts/x"},
      {"./data/./x/", "data/x"},
      {"\\\\abs\\path", "/abs/path"},
      {"/", "/"},
      {"./", "."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PLATFORM::NormalizeSeparators(c.in), c.out) << c.in;
}

TEST_F(DiskLookupTest, FindsFilesWhateverTheCaseAndSeparators) {
  WriteDiskFile("Data/Scripts/Init.lua", "print(1)");
  const std::string asked[] = {
      "data/scripts/init.lua",
      "DATA\\SCRIPTS\\INIT.LUA",
      "Data//Scripts/./Init.lua",
      "data\\Scripts/init.LUA",
  };
  for (const std::string& relative : asked) {
    // The backslash after the root puts mixed separators into every path, even those whose
    // relative part has none.
    const std::string path = root_ + "\\" + relative;
    EXPECT_TRUE(KCORE::FileExists(path.c_str(), 0)) << relative;
    // These tests pass 9 to open for reading and 10 to open for writing.
    KCORE::File file(path.c_str(), 9);
    ASSERT_TRUE(file.IsOpen()) << relative;
    EXPECT_EQ(ReadRest(file), "print(1)");
  }
  EXPECT_TRUE(KCORE::FileExists(Path("DATA\\scripts\\").c_str(), 0));  // folders exist too
  // One letter longer than the existing init.lua: the whole name has to match, not just its
  // beginning.
  EXPECT_FALSE(KCORE::FileExists(Path("data/scripts/init.luac").c_str(), 0));
}

TEST_F(DiskLookupTest, ExactSpellingWinsAmongCaseTwins) {
  // The two names are separate files only on a case-sensitive file system; elsewhere the second
  // write would replace the first.
  WriteDiskFile("dir/a.txt", "lower");
  WriteDiskFile("dir/A.txt", "upper");
  KCORE::File lower(Path("dir/a.txt").c_str(), 9);
  // The folder is matched without regard to case while the file name still picks its exact twin.
  KCORE::File upper(Path("DIR/A.txt").c_str(), 9);
  EXPECT_EQ(ReadRest(lower), "lower");
  EXPECT_EQ(ReadRest(upper), "upper");
  // Without an exact match the choice is stable: the first spelling in order.
  KCORE::File other(Path("dir/a.TXT").c_str(), 9);
  // Neither twin is spelled a.TXT. 'A' (65) sorts before 'a' (97), so A.txt is taken.
  EXPECT_EQ(ReadRest(other), "upper");
}

TEST_F(DiskLookupTest, CachedListingsNoticeNewAndRemovedFiles) {
  WriteDiskFile("Cache/First.txt", "1");
  EXPECT_TRUE(KCORE::FileExists(Path("cache/first.txt").c_str(), 0));
  // This miss comes before the file exists, so a listing kept from here without a check would hide
  // the file written next.
  EXPECT_FALSE(KCORE::FileExists(Path("cache/second.txt").c_str(), 0));
  WriteDiskFile("Cache/Second.txt", "2");  // created behind the cache's back
  EXPECT_TRUE(KCORE::FileExists(Path("cache/second.txt").c_str(), 0));
  std::filesystem::remove(Path("Cache/First.txt"));
  EXPECT_FALSE(KCORE::FileExists(Path("cache/first.txt").c_str(), 0));
  // A file replaced by one spelled differently is found under its new name.
  std::filesystem::remove(Path("Cache/Second.txt"));
  WriteDiskFile("Cache/SECOND.TXT", "3");
  KCORE::File file(Path("cache/second.txt").c_str(), 9);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(ReadRest(file), "3");
}

TEST_F(DiskLookupTest, WritingReusesTheExistingSpelling) {
  WriteDiskFile("Saves/Profile.DAT", "old");
  {
    // The block ends the File's life before the disk is read back, so no written bytes are still
    // waiting in its buffer.
    KCORE::File file(Path("saves\\profile.dat").c_str(), 10);
    ASSERT_TRUE(file.IsOpen());
    file.Write("new", 3);
  }
  EXPECT_EQ(ReadDiskFile("Saves/Profile.DAT"), "new");
  // std::filesystem compares names exactly here, so this shows that no second folder "saves"
  // appeared beside "Saves".
  EXPECT_FALSE(std::filesystem::exists(Path("saves")));
  // A new file lands in the existing folder, under the name as given.
  KCORE::File created(Path("SAVES/Fresh.dat").c_str(), 10);
  ASSERT_TRUE(created.IsOpen());
  EXPECT_TRUE(std::filesystem::exists(Path("Saves/Fresh.dat")));
}

TEST_F(DiskLookupTest, DirectoriesListsAndDeletes) {
  // One call makes all three levels.
  EXPECT_TRUE(KCORE::CreateDirectory(Path("User\\Cities\\Local").c_str()));
  EXPECT_TRUE(KCORE::CreateDirectory(Path("user/cities/local").c_str()));  // exists: fine
  EXPECT_TRUE(std::filesystem::is_directory(Path("User/Cities/Local")));
  WriteDiskFile("User/Cities/Local/b.city", "b");
  WriteDiskFile("User/Cities/Local/a.city", "a");
  EXPECT_TRUE(KCORE::CreateDirectory(Path("User/Cities/Local/Sub").c_str()));

  KCORE::Array<KCORE::String> paths;
  ASSERT_TRUE(KCORE::ListFiles(Path("user\\cities\\local").c_str(), &paths, 0x80));
  ASSERT_EQ(paths.Size(), 2u);  // folders are left out
  // The listing is sorted, as b.city was written first. The folder part keeps the case that was
  // asked for, with forward slashes, not the case on disk; the deletes below therefore go through
  // the case-blind lookup too.
  EXPECT_EQ(std::string(paths[0].c_str()), Path("user/cities/local/a.city"));
  for (const KCORE::String& path : paths) EXPECT_TRUE(KCORE::DeleteFile(path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(Path("User/Cities/Local/a.city")));
  EXPECT_FALSE(KCORE::DeleteFile(Path("User/Cities/Local/a.city").c_str()));
}

}  // namespace
