// The editor's catalogue browser: stepping through items and categories
// (categories without placeable items are passed over, and a catalogue
// without any stops), and the events it uses while open or closed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgame/editor/EditorCatalogueBrowser.h"
#include "kgame/editor/EditorContent.h"

namespace {

using KGAME::EditorBrowserEvent;
using KGAME::EditorCatalogueBrowser;

// Categories in order; a count of 0 is a category of objects already in
// tracks only (nothing placeable).
void BrowserFill(KGAME::EditorContentCatalogue& catalogue, const std::vector<int>& counts) {
  // Builds one set per count. Save ids are the category times 100 plus the item number from 1, so
  // the second item of category 2 gets 202, and ids stay distinct up to 100 items per category.
  std::vector<KGAME::EditorContentSet> sets;
  for (size_t c = 0; c < counts.size(); ++c) {
    KGAME::EditorContentSet set;
    set.fileName = "set" + std::to_string(c) + ".ked";
    set.position = static_cast<int>(c) + 1;
    set.category = counts[c] > 0 ? "Placeable" : KGAME::EditorContentCatalogue::kFromTrackCategory;
    set.id = "cat" + std::to_string(c);
    set.name = set.id;
    // A count of 0 still gets one item, so the browser has to pass the category over because of
    // its kind and not because it is empty.
    for (int i = 0; i < (counts[c] > 0 ? counts[c] : 1); ++i) {
      KGAME::EditorContentItem item;
      item.saveId = static_cast<int>(c) * 100 + i + 1;
      item.name = set.id + "/" + std::to_string(i);
      item.geometry = "data/x.scne";
      set.items.push_back(item);
    }
    sets.push_back(set);
  }
  catalogue.Apply(sets);
}

// Stands in for the grabber: a test sets whether an object is held, and the discards are counted.
struct BrowserTestHost : KGAME::EditorBrowserHost {
  bool holds = false;
  int discarded = 0;
  bool HoldsOrHoversObject() const override { return holds; }
  void DiscardShownObject() override { ++discarded; }
};

TEST(EditorCatalogueBrowser, StepsWrapAndPassOverCategoriesWithoutPlaceableItems) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    // The string is played one letter at a time from category 0, item 0.
    const char* steps;  // i/I: item -1/+1, c/C: category -1/+1
    int category, item;
    bool changed;
    const char* shown;  // CurrentItem's name, or "" for none
  };
  // In the first case the item index wraps from 0 to 4, and the category step passes over 1 to
  // reach 2. The index stays 4 although that category has three items, so the last one is shown. A
  // step either way from there goes to item 0.
  const Case cases[] = {
      {"from the fifth of five into three shows its last", {5, 0, 3, 0}, "iC", 2, 4, true, "cat2/2"},
      {"then a step on goes to the first", {5, 0, 3, 0}, "iCI", 2, 0, true, "cat2/0"},
      {"and a step back too", {5, 0, 3, 0}, "iCi", 2, 0, true, "cat2/0"},
      {"forward past the end wraps", {5, 0, 3, 0}, "CC", 0, 0, true, "cat0/0"},
      {"backward wraps over the empty last", {5, 0, 3, 0}, "c", 2, 0, true, "cat2/0"},
      {"items wrap both ways", {4}, "iiI", 0, 3, true, "cat0/3"},
      {"one item: no step", {1, 2}, "I", 0, 0, false, "cat0/0"},
      {"one category: no step", {3}, "Cc", 0, 0, false, "cat0/0"},
      {"no placeable item anywhere: stops", {0, 0, 0}, "CcIi", 0, 0, false, ""},
      {"starting in an empty category", {0, 0, 2}, "C", 2, 0, true, "cat2/0"},
      {"empty catalogue", {}, "CcIi", 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KGAME::EditorContentCatalogue catalogue;
    BrowserFill(catalogue, c.counts);
    BrowserTestHost host;
    EditorCatalogueBrowser browser(&host, &catalogue);
    for (const char* s = c.steps; *s; ++s) {
      switch (*s) {
        case 'i': browser.StepItem(-1); break;
        case 'I': browser.StepItem(+1); break;
        case 'c': browser.StepCategory(-1); break;
        case 'C': browser.StepCategory(+1); break;
        default: FAIL() << *s;
      }
    }
    EXPECT_EQ(browser.GetCategoryIndex(), c.category);
    EXPECT_EQ(browser.GetItemIndex(), c.item);
    EXPECT_EQ(browser.TakeChanged(), c.changed);
    // Taking the change also clears it, so a second call has to return false.
    EXPECT_FALSE(browser.TakeChanged());
    const KGAME::EditorContentItem* shown = browser.CurrentItem();
    // No current item counts as an empty name, which is what the cases without placeable items
    // expect.
    EXPECT_EQ(shown ? shown->name : std::string(), c.shown);
  }
}

// A used event ends at the browser; an unused one is left for the grabber. Each case takes a new
// browser, sends one event and checks the result, the open state, the discards and the item.
TEST(EditorCatalogueBrowser, UsesTheEventsOfItsStateAndLeavesTheRestToTheGrabber) {
  using E = EditorBrowserEvent;
  const E secondary{E::kPointerButton, 7}, primary{E::kPointerButton, 6};
  struct Case {
    const char* name;
    bool open;   // opened first with the secondary button
    bool holds;  // the grabber holds or hovers an object
    E event;
    bool used, openAfter;
    int discarded;
    int item;  // after the event
  };
  // Closing has two forms: the primary button and 16 keep the shown object, while the secondary
  // button and 17 discard it, which the count of 1 shows.
  const Case cases[] = {
      {"closed: secondary opens", false, false, secondary, true, true, 0, 0},
      {"closed: primary is not used", false, false, primary, false, false, 0, 0},
      {"closed: a button is not used", false, false, {E::kButtonPress, 21}, false, false, 0, 0},
      {"closed and holding: secondary is not used", false, true, secondary, false, false, 0, 0},
      {"open: primary keeps the shown object", true, false, primary, true, false, 0, 0},
      {"open: secondary discards it", true, false, secondary, true, false, 1, 0},
      {"open: another pointer button does nothing", true, false, {E::kPointerButton, 9}, true, true, 0, 0},
      {"open: 16 closes", true, false, {E::kButtonPress, 16}, true, false, 0, 0},
      {"open: 17 discards", true, false, {E::kButtonPress, 17}, true, false, 1, 0},
      {"open: 21 steps on", true, false, {E::kButtonPress, 21}, true, true, 0, 1},
      {"open: 20 steps back", true, false, {E::kButtonPress, 20}, true, true, 0, 2},
      {"open: 18 is swallowed", true, false, {E::kButtonPress, 18}, true, true, 0, 0},
      {"open: 19 is swallowed", true, false, {E::kButtonPress, 19}, true, true, 0, 0},
      {"open: motion goes on to the grabber", true, false, {E::kOther, 0}, false, true, 0, 0},
  };
  KGAME::EditorContentCatalogue catalogue;
  // The first category has three items, so stepping back from item 0 with button 20 wraps to item
  // 2.
  BrowserFill(catalogue, {3, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserTestHost host;
    EditorCatalogueBrowser browser(&host, &catalogue);
    if (c.open) {
      ASSERT_TRUE(browser.HandleInput(secondary));
      // Opening reports a change by itself. Taking it here also clears it before the event under
      // test.
      ASSERT_TRUE(browser.TakeChanged());
    }
    // Set only after the opening, because a browser whose host holds an object doesn't open.
    host.holds = c.holds;
    EXPECT_EQ(browser.HandleInput(c.event), c.used);
    EXPECT_EQ(browser.IsOpen(), c.openAfter);
    EXPECT_EQ(host.discarded, c.discarded);
    EXPECT_EQ(browser.GetItemIndex(), c.item);
  }
  // Categories 22 (+1) and 23 (-1).
  BrowserTestHost host;
  EditorCatalogueBrowser browser(&host, &catalogue);
  // The browser has to be open first, since button presses are not used while it is closed.
  browser.HandleInput(secondary);
  EXPECT_TRUE(browser.HandleInput({E::kButtonPress, 22}));
  EXPECT_EQ(browser.GetCategoryIndex(), 1);
  EXPECT_TRUE(browser.HandleInput({E::kButtonPress, 23}));
  EXPECT_EQ(browser.GetCategoryIndex(), 0);
}

}  // namespace
