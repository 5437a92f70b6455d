// The screens' helpers on a blank movie: the fitting of clips designed for
// the 1024 x 720 stage to another screen, member walks by dotted path, the
// test of input events in the menus' words and the kit's own.

#include <gtest/gtest.h>

#include <string>

#include "kengine/flash/FlashObject.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuComponent.h"
#include "kgame/menu/MenuTitleScreen.h"

namespace {

using PLATFORM::KIT::KitValue;

// Checks the menu code that needs no loaded movie. A blank view supplies plain objects on which
// clip layout, dotted member paths and input matching are tried, mostly through tables of cases
// with expected results. The title screen's words are checked by index alone. The last fixture
// runs a master menu with a null client and two screens put into its table by hand, then follows
// the stack, visibility, refresh counts, selection and background alpha through sequences of calls
// whose order matters.
class MenuHelpersTest : public ::testing::Test {
 protected:
  // A clip of the blank movie at x, y with the size given (a rectangle's
  // symbol is not at hand: a plain clip takes the sizes as members).
  KitValue Clip(double x, double y, double w, double h) {
    KitValue clip = view_.CreateObject("");
    clip.SetMember("x", KitValue(x));
    clip.SetMember("y", KitValue(y));
    clip.SetMember("width", KitValue(w));
    clip.SetMember("height", KitValue(h));
    return clip;
  }
  static double Get(const KitValue& clip, const char* name) {
    KitValue value;
    clip.GetMember(name, &value);
    return value.GetNumber();
  }
  KFLASH::FlashView view_;
};

TEST_F(MenuHelpersTest, LayoutClipCarriesStageClipsToTheScreen) {
  // In each case x, y, w, h are the clip before and ex, ey, ew, eh after; cx, cy centre, sw, sh
  // scale, and W, H is the screen. Unscaled, x = 600 lies past the middle at 512 and moves by 1280
  // - 1024 to 856, while 512 itself stays. Centred, 100 with width 200 has its centre at 200,
  // which doubles to 400 and gives x = 300.
  struct Case {
    const char* what;
    double x, y, w, h;
    bool cx, cy, sw, sh;
    float W, H;
    double ex, ey, ew, eh;
  } cases[] = {
      {"right half keeps its distance to the right edge", 600, 100, 100, 50, false, false, false, false, 1280, 720,
       856, 100, 100, 50},
      {"left half stays", 512, 100, 100, 50, false, false, false, false, 1280, 720, 512, 100, 100, 50},
      {"lower half keeps its distance to the bottom", 10, 400, 100, 50, false, false, false, false, 1024, 800, 10,
       480, 100, 50},
      {"centred on a double-wide screen: twice the distance of the centre", 100, 100, 200, 100, true, false, false,
       false, 2048, 720, 300, 100, 200, 100},
      {"both scales stretch each axis", 0, 0, 1024, 720, true, true, true, true, 2048, 1440, 0, 0, 2048, 1440},
      {"width scale keeps the aspect", 0, 0, 100, 50, false, false, true, false, 2048, 720, 0, 0, 200, 100},
      {"height scale keeps the aspect", 0, 0, 100, 50, false, false, false, true, 1024, 1440, 0, 0, 200, 100},
      {"centred and scaled: placed again around the centre", 412, 0, 200, 100, true, false, true, false, 2048, 720,
       824, 0, 400, 200},
  };
  // The clip is changed in place and its members read back. For the last case the centre 412 + 100
  // = 512 goes to 1024 and the width doubles to 400, so x is 1024 - 200 = 824. Taking the old
  // width there would give 924.
  for (const Case& c : cases) {
    KitValue clip = Clip(c.x, c.y, c.w, c.h);
    KGAME::LayoutClip(clip, c.cx, c.cy, c.sw, c.sh, c.W, c.H);
    EXPECT_DOUBLE_EQ(Get(clip, "x"), c.ex) << c.what;
    EXPECT_DOUBLE_EQ(Get(clip, "y"), c.ey) << c.what;
    EXPECT_DOUBLE_EQ(Get(clip, "width"), c.ew) << c.what;
    EXPECT_DOUBLE_EQ(Get(clip, "height"), c.eh) << c.what;
  }
  // Without a size the stage is the screen: nothing moves.
  KitValue clip = Clip(600, 400, 100, 50);
  // x = 600 is past the middle, yet the shift is 1024 - 1024 = 0, and the width scale is 1.
  KGAME::LayoutClip(clip, false, false, true, false);
  EXPECT_DOUBLE_EQ(Get(clip, "x"), 600);
  EXPECT_DOUBLE_EQ(Get(clip, "width"), 100);
}

TEST_F(MenuHelpersTest, MemberPathsWalkObjectsAndAMissingPartGivesUndefined) {
  KitValue inner = view_.CreateObject("");
  inner.SetMember("name", KitValue("list"));
  KitValue outer = view_.CreateObject("");
  outer.SetMember("menu", inner);
  EXPECT_EQ(KGAME::GetMemberByPath(outer, "menu"), inner);
  EXPECT_EQ(KGAME::GetMemberByPath(outer, "menu.name").GetString(), "list");
  // A gap at the first part, at the last part or at the root gives the same undefined value, so a
  // caller can test the end result once instead of each step.
  EXPECT_TRUE(KGAME::GetMemberByPath(outer, "nothing.name").IsUndefined());
  EXPECT_TRUE(KGAME::GetMemberByPath(outer, "menu.nothing").IsUndefined());
  EXPECT_TRUE(KGAME::GetMemberByPath(KitValue(), "menu").IsUndefined());
}

TEST_F(MenuHelpersTest, InputEventsAreTestedByValueAndNavigation) {
  // Builds the nested form, with both words under "details". A null argument leaves that member
  // out altogether, which is how the cases with a missing word are made.
  auto spec = [this](const char* value, const char* nav) {
    KitValue details = view_.CreateObject("");
    if (value) details.SetMember("value", KitValue(value));
    if (nav) details.SetMember("navEquivalent", KitValue(nav));
    KitValue event = view_.CreateObject("");
    event.SetMember("details", details);
    return event;
  };
  // Builds the flat form, with "value" and "nav" on the event itself.
  auto kit = [this](const char* value, const char* nav) {
    KitValue event = view_.CreateObject("");
    event.SetMember("value", KitValue(value));
    event.SetMember("nav", KitValue(nav));
    return event;
  };
  // Both words must match: a right navigation with "keyUp" fails, and so does either word missing.
  // In the flat form the short "escape" has to match "escape-gamepad_B", and "enter" has to match
  // "enter-gamepad_A". An undefined event is simply no match.
  struct Case {
    KitValue event;
    const char* value;
    const char* nav;
    bool expected;
  } cases[] = {
      {spec("keyDown", "escape-gamepad_B"), "keyDown", "escape-gamepad_B", true},
      {spec("keyUp", "escape-gamepad_B"), "keyDown", "escape-gamepad_B", false},
      {spec("keyDown", "start"), "keyDown", "start", true},
      {spec("keyDown", nullptr), "keyDown", "start", false},
      {spec(nullptr, "start"), "keyDown", "start", false},
      // The kit's own key events in the menus' words.
      {kit("keyDown", "escape"), "keyDown", "escape-gamepad_B", true},
      {kit("keyDown", "enter"), "keyDown", "enter-gamepad_A", true},
      {kit("keyUp", "escape"), "keyDown", "escape-gamepad_B", false},
      {kit("keyDown", "up"), "keyDown", "up", true},
      {KitValue(), "keyDown", "up", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KGAME::MenuComponent::IsInput(c.event, c.value, c.nav), c.expected) << c.value << " " << c.nav;
  }
}

// Valid items are 0 to 3. The disabled item and an index outside the range both give null rather
// than an empty string, so a caller must test for null before using the word.
TEST(MenuTitleScreenTest, EachItemWritesItsWordAndTheDisabledRaceItemNone) {
  EXPECT_STREQ(KGAME::MenuTitleScreen::GetSelectionWord(0), "Derby");
  EXPECT_EQ(KGAME::MenuTitleScreen::GetSelectionWord(1), nullptr) << "RACE is shown disabled";
  EXPECT_STREQ(KGAME::MenuTitleScreen::GetSelectionWord(2), "Multiplayer");
  EXPECT_STREQ(KGAME::MenuTitleScreen::GetSelectionWord(3), "Quit");
  EXPECT_EQ(KGAME::MenuTitleScreen::GetSelectionWord(-1), nullptr);
  EXPECT_EQ(KGAME::MenuTitleScreen::GetSelectionWord(4), nullptr);
}

// The stack's rules without a movie: the table, the stack, the selection and
// the fade work the same; the movie's calls do nothing.
class MasterMenuStackTest : public ::testing::Test {
 protected:
  class Screen : public KGAME::MenuComponent {
   public:
    using KGAME::MenuComponent::MenuComponent;
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
  };
  void SetUp() override {
    // There is no client here, and the screens below are not initialised; they reach the menu only
    // through RegisterComponent, at entries 0 and 1.
    menu_ = new KGAME::MasterMenu(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
    menu_->Init();
    a_ = new Screen(nullptr, KCORE::PropertyPath("MasterMenu"), KCORE::PropertyPath("A"));
    b_ = new Screen(nullptr, KCORE::PropertyPath("MasterMenu"), KCORE::PropertyPath("B"));
    menu_->RegisterComponent(0, a_);
    menu_->RegisterComponent(1, b_);
  }
  void TearDown() override {
    a_->Release();
    b_->Release();
    menu_->Release();
  }
  KGAME::MasterMenu* menu_ = nullptr;
  Screen* a_ = nullptr;
  Screen* b_ = nullptr;
};

// The stack runs through {}, {0}, {0, 1}, {0, 1, 1}, {0, 1} and {0, 1, 7}, and ends empty.
TEST_F(MasterMenuStackTest, PushPopAndPopAllKeepTheStackAndVisibility) {
  // The table has its full size from the start, though just two entries are filled.
  EXPECT_EQ(menu_->GetTableSize(), KGAME::MasterMenu::kScreenCount);
  EXPECT_EQ(KGAME::MasterMenu::GetCurrent(), menu_);
  // Popping an empty stack is allowed and changes nothing.
  menu_->PopComponent();
  EXPECT_TRUE(menu_->GetStack().empty());
  menu_->RefreshComponent(KGAME::MasterMenu::kTopIndex);  // empty: nothing
  menu_->PushComponent(0);
  EXPECT_TRUE(a_->IsVisible());
  EXPECT_EQ(a_->refreshes, 1);
  // A pop with one screen left is refused; PopAllComponents is what empties the stack.
  menu_->PopComponent();
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{0}) << "the bottom screen stays";
  menu_->PushComponent(1);
  EXPECT_FALSE(a_->IsVisible());
  EXPECT_TRUE(b_->IsVisible());
  // Old and new top are the same object here. Hiding the old one after showing the new one would
  // leave the screen hidden.
  menu_->PushComponent(1);
  EXPECT_EQ(menu_->GetStack(), (std::vector<uint32_t>{0, 1, 1}));
  menu_->PopComponent();
  EXPECT_TRUE(b_->IsVisible()) << "the same screen again, refreshed";
  // Two pushes and the pop that uncovered it again make three.
  EXPECT_EQ(b_->refreshes, 3);
  menu_->RefreshComponent(KGAME::MasterMenu::kTopIndex);
  EXPECT_EQ(b_->refreshes, 4);
  // The index goes on the stack even without a screen behind it, so code that asks for the top
  // component must be ready for null.
  menu_->PushComponent(7);  // an empty entry: stacked, nothing shown
  EXPECT_EQ(menu_->GetTopComponent(), nullptr);
  menu_->PopAllComponents();
  EXPECT_TRUE(menu_->GetStack().empty());
  EXPECT_FALSE(a_->IsVisible());
  EXPECT_FALSE(b_->IsVisible());
}

TEST_F(MasterMenuStackTest, TheSelectionIsAOneWordMailboxAndTheFadeHidesToZero) {
  // The word is dropped rather than kept for later: the menu's selection stays empty.
  a_->Select("Derby");
  EXPECT_STREQ(menu_->GetSelection().c_str(), "") << "the screen has no master menu before its Init";
  menu_->SetSelection("Derby");
  // There is one slot and no queue, so the later word replaces the earlier.
  menu_->SetSelection("Quit");
  EXPECT_STREQ(menu_->GetSelection().c_str(), "Quit");
  menu_->ClearSelection();
  EXPECT_TRUE(menu_->GetSelection().IsEmpty());
  // A word left from the screen before does not act on the next one.
  menu_->SetSelection("Resume");
  menu_->PushComponent(1);
  EXPECT_TRUE(menu_->GetSelection().IsEmpty());
  // No frame is run between the call and the check, so GetBackgroundAlpha gives the value aimed
  // for at once. When hiding, the 0.8 passed in is ignored and the result is 0.
  menu_->FadeBackground(true, 0.1f, 0.75f);
  EXPECT_FLOAT_EQ(menu_->GetBackgroundAlpha(), 0.75f);
  menu_->FadeBackground(false, 0.3f, 0.8f);
  EXPECT_FLOAT_EQ(menu_->GetBackgroundAlpha(), 0.0f);
}

}  // namespace
