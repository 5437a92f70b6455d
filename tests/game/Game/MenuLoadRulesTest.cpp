// The menu sets against tables of what the menu rules write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "GameLoadRules.h"
#include "MenuLoadRules.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/CompositionDump.h"

namespace {

using Lines = std::vector<std::string>;

// Compose runs one set on the fixture's own loader and returns its lines sorted; the tests sort
// their tables too, so a row too many or too few fails while the order of rows does not matter.
class MenuLoadRulesTest : public enginetest::PoolTest {
 protected:
  void TearDown() override {
    // The loader is a member and outlives TearDown, so it is released by hand while the base
    // fixture's pool is still up, and the pool's changes are dispatched before the base tears
    // down.
    loader.Release(true);
    pool_.DispatchChanges();
    // The front end test sets this global to 1; putting it back to 0 keeps a failed run from
    // reaching the next test.
    gGlobalPoolMode = 0;
    PoolTest::TearDown();
  }
  // Runs one menu set through its two steps; returns what it wrote.
  Lines Compose(MenuLoadRuleParam::MenuState state) {
    QueueMenuRuleSet(loader, nullptr, "Client", state);
    KENGINE::ComponentLoadRuleSetBase* set = loader.GetRuleSets().Back();
    // The first step has to report more to do and the second the end, so a set that needed a third
    // step would fail here.
    EXPECT_TRUE(set->Step());
    EXPECT_FALSE(set->Step());
    Lines lines = KENGINE::DescribeComposition(loader, "Client");
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  KENGINE::ComponentLoader loader;
};

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

const Lines kMasterMenu = {
    "value MasterMenu.Flash path = Engine.Flash",
    "value MasterMenu.Filename string = \"data\\menu\\as3\\mastermenu.swf\"",
    "value MasterMenu.MapFlashObject bool = true",
};

TEST_F(MenuLoadRulesTest, TheFrontEndHasTheIntegratorStatisticsAndTitleScreen) {
  // Starting from 1 gives the last check its meaning: running the front end set has to bring the
  // mode back to 0.
  gGlobalPoolMode = 1;
  Lines expected = {
      "entry Engine.Physics.Integrator Integrator",
      "entry PlayerMenuStatisticsTracker PlayerMenuStatisticsTracker",
      "entry MasterMenu MasterMenu",
      "value MasterMenu.MemoryArena string = \"Menu\"",
      "entry MasterMenu.MenuTitleScreen MenuTitleScreen",
      "value MasterMenu.MenuTitleScreen.FlashView path = MasterMenu",
      "value MasterMenu.MenuTitleScreen.SWFPath string = \"titlescreen.swf\"",
  };
  expected.insert(expected.end(), kMasterMenu.begin(), kMasterMenu.end());
  EXPECT_EQ(Compose(MenuLoadRuleParam::FrontEnd), Sorted(expected));
  EXPECT_EQ(gGlobalPoolMode, 0u);
}

// The race's five screens and the editor's two (its pause state shows them
// in place of the race's pause screen).
TEST_F(MenuLoadRulesTest, ARaceHasTheInRaceMasterMenuItsFiveScreensAndTheEditorsTwo) {
  Lines expected = {
      "entry MasterMenu IngameMasterMenu",
      "value MasterMenu.MemoryArena string = \"Ingame\"",
  };
  expected.insert(expected.end(), kMasterMenu.begin(), kMasterMenu.end());
  for (const char* screen :
       {"PreRace", "Pause", "Options", "PostRace", "Results", "AdvancedEditorPause", "AdvancedEditorSave"}) {
    const std::string path = std::string("MasterMenu.Menu") + screen;
    std::string movie = screen;
    // The movie drops the eight letters of "Advanced" but the entry keeps them:
    // "AdvancedEditorPause" gives the class MenuAdvancedEditorPause and the movie
    // "editorpause.swf".
    if (movie.rfind("Advanced", 0) == 0) movie = movie.substr(8);
    std::transform(movie.begin(), movie.end(), movie.begin(), [](unsigned char c) { return std::tolower(c); });
    expected.push_back("entry " + path + " Menu" + screen);
    // The view is written as given, not joined to the base path.
    expected.push_back("value " + path + ".FlashView path = MasterMenu");
    expected.push_back("value " + path + ".SWFPath string = \"" + movie + ".swf\"");
  }
  EXPECT_EQ(Compose(MenuLoadRuleParam::Ingame), Sorted(expected));
}

}  // namespace
