// The block database is one of the application's global components, at the
// path the in-game rules give the level, so a level finds it by that path.

#include "FlowTestSupport.h"

#include <filesystem>

#include "global/ApplicationGlobalRules.h"
#include "global/InitialLoadingState.h"
#include "kcore/property/Property.h"
#include "kgame/city/BlockDatabaseComponent.h"
#include "kgame/level/Level.h"

namespace {

using namespace flowtest;

class BlockDatabasePlacement : public FlowTest {
 protected:
  void TearDown() override {
    if (game_) InitialLoadingState::ReleaseLoaders(Machine());
    FlowTest::TearDown();
  }
};

TEST_F(BlockDatabasePlacement, TheGlobalLoadBuildsItWhereTheLevelLooks) {
  // The component reads its table relative to the working folder, as the
  // game does from its install folder.
  std::filesystem::create_directories(dir_ / "data" / "city");
  std::filesystem::copy_file(KLIB_TEST_DATA_DIR "/city/BlockDatabase.txt", dir_ / "data" / "city" / "BlockDatabase.txt");
  const std::string flow = Declare("LegalScreenState", "InitialLoadingState") + Declare("Title Screen", "TestState") +
                           From("Initial", Go("Go", "LegalScreenState") + PrivilegeChoice("Title Screen")) +
                           From("LegalScreenState", Go("Continue", "Title Screen"));
  Start(flow, nullptr, false);
  Enter();
  for (int i = 0; i < 200 && Innermost() == "LegalScreenState"; ++i) Step(100);
  ASSERT_EQ(Innermost(), "Title Screen");

  auto* blocks = dynamic_cast<KGAME::BlockDatabaseComponent*>(
      game_->GetComponent(KCORE::PropertyPath("GlobalData.BlockDatabase")));
  ASSERT_NE(blocks, nullptr);
  KCORE::Property<KCORE::String> loadError;
  ASSERT_TRUE(loadError.BindExisting(blocks->GetFullPath() + KCORE::PropertyPath("LoadError")));
  EXPECT_STREQ(loadError.Get().c_str(), "");
  EXPECT_NE(blocks->GetDatabase().FindSet("Boroughs", "Background"), nullptr);

  // A level given the in-game rules' value finds this very database.
  KGAME::Level level(game_, KCORE::PropertyPath(), KCORE::PropertyPath("BlockDatabaseProbeTrack"));
  KCORE::Property<KCORE::PropertyPath> at;
  at.Bind(level.GetFullPath() + KCORE::PropertyPath("BlockDatabase"), KCORE::PropertyPath("GlobalData.BlockDatabase"));
  EXPECT_EQ(level.FindBlockDatabase(), &blocks->GetDatabase());
  // A path naming something else finds none rather than a wrong component.
  at.Set(KCORE::PropertyPath("Engine.ProfileManager"));
  EXPECT_EQ(level.FindBlockDatabase(), nullptr);
}

}  // namespace
