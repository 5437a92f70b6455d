// The level's city path: a block list record built into the level's scenes
// with the block database, and the names and records it refuses.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcore/file/File.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/CityRecords.h"
#include "kgame/level/Level.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/object/SceneObjectSet.h"

namespace {

using KGAME::City::Block;
using KGAME::City::Bytes;
using KGAME::City::EditorTrack;

// ASSERT leaves just this helper and not the calling test. The file object ends with the function,
// so the record can be opened for reading afterwards.
void CityLevelWriteMemoryFile(const char* name, const Bytes& bytes) {
  KCORE::File out;
  ASSERT_TRUE(out.Open(name, KCORE::FileFlags::Write));
  out.Write(bytes.data(), bytes.size());
}

// Adds a block database and a level to the world that the base fixture creates. The base SetUp
// must therefore run first, and the level must be gone before the base TearDown.
class CityLevel : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    std::string error;
    ASSERT_TRUE(blocks_.LoadFile(KLIB_TEST_DATA_DIR "/city/BlockDatabase.txt", &error)) << error;
    level_ = std::make_unique<KGAME::Level>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Level"));
    level_->SetWorld(world_.get());
  }
  void TearDown() override {
    level_.reset();
    // Memory files outlive the test that wrote them, so each name used here is removed. A new test
    // file needs its name added to this list.
    for (const char* name : {"mem:/citylevel.edtr", "mem:/citybroken.edtr", "mem:/citylarge.edtr", "mem:/cityempty.edtr"})
      KCORE::DeleteFile(name);
    LevelFixture::TearDown();
  }
  KGAME::BlockDatabase blocks_;
  std::unique_ptr<KGAME::Level> level_;
};

TEST_F(CityLevel, BlockListBecomesTheLevelsScenes) {
  EditorTrack track = EditorTrack::NewCityTrack();
  // Entry 27, which is cell (3, 3).
  track.blocks[3 + 8 * 3] = Block{13, 0};  // the start block: the sample scene
  Bytes bytes;
  ASSERT_TRUE(KGAME::City::WriteEditorTrack(track, &bytes));
  CityLevelWriteMemoryFile("mem:/citylevel.edtr", bytes);
  ASSERT_TRUE(level_->LoadCity("mem:/citylevel.edtr", &blocks_)) << level_->GetLoadError();
  EXPECT_TRUE(level_->GetLoadError().empty());
  EXPECT_TRUE(level_->IsLoaded());
  ASSERT_NE(level_->GetSceneObjects(), nullptr);
  EXPECT_GT(level_->GetSceneObjects()->GetNodeCount(), 0);
}

// LoadCity checks the name first, then the record, then the database. A missing record fails
// without a message, so callers can tell it from a broken one.
TEST_F(CityLevel, RefusedNamesAndRecordsLoadNothing) {
  // The record breaks off two bytes after its first number.
  CityLevelWriteMemoryFile("mem:/citybroken.edtr", Bytes{'e', 'd', 't', 'r', 0, 0, 0, 3, 1, 2});
  Bytes tooMany;
  // Written by hand: the writer refuses 65 blocks.
  ASSERT_TRUE(KGAME::City::WriteEditorTrack(EditorTrack::NewCityTrack(), &tooMany));
  // Byte 19 is the low byte of the block count. The 64 blocks follow from byte 20 at two bytes
  // each, so they end at 20 + 128 = 148, where the next line inserts a 65th that matches the
  // raised count.
  tooMany[19] = 65;
  tooMany.insert(tooMany.begin() + 20 + 128, {0, 4});
  CityLevelWriteMemoryFile("mem:/citylarge.edtr", tooMany);
  struct Case {
    const char* name;
    bool withDatabase;
    const char* reason;  // empty: a missing record, nothing reported
  };
  const Case cases[] = {
      {"mem:/nocity.edtr", true, ""},
      {"../cities/a.edtr", true, "names a folder"},
      {"/etc/passwd", true, "names a folder"},
      {"mem:/../x", true, "names a folder"},
      {"c:city.edtr", true, "drive"},
      {"a..b", true, "\"..\""},
      {"mem:/citybroken.edtr", true, "citybroken"},
      {"mem:/citylarge.edtr", true, "at most 64"},
      {"mem:/citylarge.edtr", false, "at most 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new level for each case, so an error or a loaded state cannot carry over from the case
    // before.
    KGAME::Level level(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("CityLevel"));
    level.SetWorld(world_.get());
    EXPECT_FALSE(level.LoadCity(c.name, c.withDatabase ? &blocks_ : nullptr));
    // An empty reason is found in any text, so for the missing record the next check is the one
    // that decides.
    EXPECT_NE(level.GetLoadError().find(c.reason), std::string::npos) << level.GetLoadError();
    EXPECT_EQ(level.GetLoadError().empty(), c.reason[0] == 0);
    EXPECT_FALSE(level.IsLoaded());
  }
  // A valid list without a block database cannot be built.
  Bytes bytes;
  ASSERT_TRUE(KGAME::City::WriteEditorTrack(EditorTrack::NewCityTrack(), &bytes));
  CityLevelWriteMemoryFile("mem:/cityempty.edtr", bytes);
  EXPECT_FALSE(level_->LoadCity("mem:/cityempty.edtr", nullptr));
  EXPECT_NE(level_->GetLoadError().find("no block database"), std::string::npos);
}

// One leading "mem:/" is allowed. What remains must not be empty and must not contain a slash, a
// backslash, a drive or two dots in a row. A reason is written just when the name is refused.
TEST(CityRecordNames, ConfinedToPlainNames) {
  const std::pair<const char*, bool> cases[] = {
      {"mem:/ugctrack.edtr", true}, {"city.edtr", true},    {"CITY.UCY", true},  {"", false},
      {"mem:/", false},             {"a/b", false},         {"a\\b", false},     {"..", false},
      {"mem:/a/b", false},          {"d:\\x", false},       {"http://x", false}, {"x..y", false},
  };
  for (const auto& [name, ok] : cases) {
    std::string why;
    EXPECT_EQ(KGAME::City::IsConfinedRecordName(name, &why), ok) << name;
    EXPECT_EQ(why.empty(), ok) << name;
  }
}

}  // namespace
