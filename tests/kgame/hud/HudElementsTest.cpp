// The HUD's bookkeeping on its own: the scoring lines (replacement, line
// count, fade, the one pairing of lines and records), the combo bar's
// ratio, the player list in race and derby order, the damage panel's tint
// and health counter, the car tags' health bar and the HUD's texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kgame/hud/HudAdapters.h"
#include "kgame/hud/HudElements.h"

namespace {

using namespace KGAME;

// --- Scoring lines ------------------------------------------------------------

std::vector<std::string> Labels(const HudScoringLines& lines) {
  std::vector<std::string> out;
  for (const HudScoringEvent& record : lines.GetRecords()) out.push_back(record.label);
  return out;
}

TEST(HudScoringLines, AwardsReplaceRunningLinesAndKeepTheNewest) {
  struct Case {
    const char* name;
    int lines;
    std::vector<int> types;
    std::vector<std::string> newestFirst;
  };
  const Case cases[] = {
      {"the oldest falls off", 3, {3, 5, 3, 1}, {"CAR COLLISION", "SIDE HIT", "REAR HIT"}},
      {"a running line replaces its like", 3, {20, 20}, {"AIRTIME..."}},
      {"the award ends the running line", 3, {20, 20, 14}, {"AIRTIME"}},
      {"drift and slipstream pair the same way", 4, {19, 21, 6, 15}, {"SLIPSTREAM", "DRIFTING"}},
      {"other lines stay beside a running one", 3, {3, 19, 19}, {"DRIFTING...", "SIDE HIT"}},
      {"an unknown type gets an empty label", 3, {23}, {""}},
      {"no lines keep no record", 0, {3, 5}, {}},
  };
  for (const Case& c : cases) {
    HudScoringLines lines(c.lines);
    for (int type : c.types) lines.Award(type, 150);
    EXPECT_EQ(Labels(lines), c.newestFirst) << c.name;
    if (!lines.GetRecords().empty()) EXPECT_EQ(lines.GetRecords().front().score, "+150") << c.name;
  }
}

// Texts and alphas come from the same record on every line: the oldest on
// line 0, the newest on the last used line, unused lines at alpha 0 (null).
TEST(HudScoringLines, LinesPairWithRecordsTheSameWayAtAwardAndFade) {
  HudScoringLines lines(3);
  lines.Award(3, 10);  // SIDE HIT
  for (int i = 0; i < 40; ++i) lines.Fade();
  lines.Award(5, 20);  // REAR HIT
  auto expectLines = [&lines](const char* when, std::vector<std::string> labels) {
    for (int k = 0; k < 3; ++k) {
      const HudScoringEvent* record = lines.AtLine(k);
      if (k < static_cast<int>(labels.size())) {
        ASSERT_NE(record, nullptr) << when << " line " << k;
        EXPECT_EQ(record->label, labels[static_cast<std::size_t>(k)]) << when << " line " << k;
      } else {
        EXPECT_EQ(record, nullptr) << when << " line " << k;
      }
    }
  };
  expectLines("after the award", {"SIDE HIT", "REAR HIT"});
  // The older record is dimmer; its line keeps it while fading.
  EXPECT_LT(lines.AtLine(0)->time, lines.AtLine(1)->time);
  lines.Fade();
  expectLines("while fading", {"SIDE HIT", "REAR HIT"});
  EXPECT_LT(lines.AtLine(0)->time, lines.AtLine(1)->time);
  // The older record goes first; the newer moves to line 0 and line 1 empties.
  for (int i = 0; i < 112; ++i) lines.Fade();
  expectLines("after the first is gone", {"REAR HIT"});
}

TEST(HudScoringLines, ARecordFadesFromOneAndAHalfOverOneHundredAndFiftyFrames) {
  HudScoringLines lines(2);
  lines.Award(11, 500);
  EXPECT_FLOAT_EQ(lines.AtLine(0)->time, 1.5f);
  for (int i = 0; i < 50; ++i) lines.Fade();
  EXPECT_NEAR(lines.AtLine(0)->time, 1.0f, 1e-4f);
  int frames = 50;
  while (lines.AtLine(0) && frames < 1000) {
    lines.Fade();
    ++frames;
  }
  EXPECT_GE(frames, 150);
  EXPECT_LE(frames, 152);
  EXPECT_TRUE(lines.GetRecords().empty());
}

TEST(HudComboRatio, TheBarNeverDividesByAZeroFullTime) {
  struct Case {
    int left, max;
    float ratio;
  };
  const Case cases[] = {
      {3000, 6000, 0.5f}, {6000, 6000, 1.0f}, {9000, 6000, 1.0f}, {0, 6000, 0.0f},
      {-5, 6000, 0.0f},   {1500, 0, 1.0f},    {1500, -10, 1.0f},  {0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const float ratio = HudComboRatio(c.left, c.max);
    EXPECT_FLOAT_EQ(ratio, c.ratio) << c.left << "/" << c.max;
  }
}

// --- Player list ---------------------------------------------------------------

class FakeRace : public HudEnvironment {
 public:
  struct Player {
    int id;
    std::string name;
    int frags;
    bool out;
  };
  std::vector<int> sorted;
  std::map<int, Player> players;

  const float* GetMapBounds() const override { return mapBounds; }
  MinimapPoint GetLocalMapPosition() const override { return {}; }
  float GetLocalHeading() const override { return 0.0f; }
  void GetEntities(std::vector<MinimapEntityInfo>*, int) const override {}
  float mapBounds[4] = {0.0f, 0.0f, 20.0f, 20.0f};
  const HudPlayer* GetLocalPlayer() const override { return nullptr; }
  int GetTotalPlayers() const override { return static_cast<int>(players.size()); }
  int GetTotalLaps() const override { return 3; }
  bool IsRaceStarted() const override { return true; }
  bool IsRaceFinished() const override { return false; }
  int GetSortedPlayer(int i) const override {
    return i >= 0 && i < static_cast<int>(sorted.size()) ? sorted[static_cast<std::size_t>(i)] : 0;
  }
  int GetSortedIndex(int id) const override {
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (sorted[i] == id) return static_cast<int>(i);
    }
    return 0;
  }
  std::string GetPlayerName(int id) const override {
    auto it = players.find(id);
    return it == players.end() ? std::string() : it->second.name;
  }
  bool IsPlayerOut(int id) const override {
    auto it = players.find(id);
    return it == players.end() || it->second.out;
  }
  int GetPlayerFrags(int id) const override {
    auto it = players.find(id);
    return it == players.end() ? -1 : it->second.frags;
  }
  void GetFriendlyTags(std::vector<HudTagInfo>*) const override {}
  void GetEnemyTags(std::vector<HudTagInfo>*) const override {}

  void Add(int id, const char* name, int frags = 0, bool out = false) { players[id] = {id, name, frags, out}; }
};

std::vector<std::string> Rows(const std::vector<HudListRow>& rows) {
  std::vector<std::string> out;
  for (const HudListRow& row : rows) out.push_back(row.number + " " + row.name);
  return out;
}

TEST(HudPlayerList, RaceOrderFollowsTheSortedListWithPlaces) {
  FakeRace race;
  const char* names[] = {"Ann", "Bob", "Cid", "Dee"};
  for (int i = 0; i < 4; ++i) race.Add(i, names[i]);
  HudPlayerList list;
  std::vector<HudListRow> rows;
  struct Case {
    std::vector<int> sorted;
    int rowCount;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 4, {"1 Ann", "2 Bob", "3 Cid", "4 Dee"}},
      {{2, 0, 3, 1}, 4, {"1 Cid", "2 Ann", "3 Dee", "4 Bob"}},
      // Fewer rows than players: the leaders.
      {{3, 2, 1, 0}, 2, {"1 Dee", "2 Cid"}},
  };
  for (const Case& c : cases) {
    race.sorted = c.sorted;
    list.Update(race, false, c.rowCount, &rows);
    EXPECT_EQ(Rows(rows), c.shown);
  }
}

TEST(HudPlayerList, DerbyOrderByFragsThenOutKeepsTiesInPlace) {
  struct Case {
    const char* name;
    std::vector<int> frags;
    std::vector<bool> out;
    std::vector<std::string> shown;  // frags and name
  };
  const Case cases[] = {
      {"by frags, ties keep their previous order", {3, 5, 5, 0}, {false, false, false, false},
       {"5 P1", "5 P2", "3 P0", "0 P3"}},
      {"an out player drops below one still in", {4, 2, 1, 0}, {true, false, false, false},
       {"2 P1", "1 P2", "0 P3", "4 P0"}},
      // As the rule is written: a player still in drops below an out player
      // with more frags.
      {"more frags lift an out player", {1, 3}, {false, true}, {"3 P1", "1 P0"}},
      {"two out players by frags", {0, 1, 2, 3}, {true, true, false, false}, {"3 P3", "2 P2", "1 P1", "0 P0"}},
  };
  for (const Case& c : cases) {
    FakeRace race;
    const int n = static_cast<int>(c.frags.size());
    for (int i = 0; i < n; ++i) {
      race.Add(i, ("P" + std::to_string(i)).c_str(), c.frags[static_cast<std::size_t>(i)],
               c.out[static_cast<std::size_t>(i)]);
      race.sorted.push_back(i);
    }
    HudPlayerList list;
    std::vector<HudListRow> rows;
    list.Update(race, true, n, &rows);
    EXPECT_EQ(Rows(rows), c.shown) << c.name;
    for (const HudListRow& row : rows) {
      if (race.IsPlayerOut(row.player)) EXPECT_EQ(row.colour, HudListRow::Out) << c.name << " " << row.name;
    }
  }
}

TEST(HudPlayerList, EqualFragsKeepTheRowsLastShown) {
  FakeRace race;
  race.Add(0, "A", 2);
  race.Add(1, "B", 2);
  race.Add(2, "C", 2);
  race.sorted = {2, 1, 0};
  HudPlayerList list;
  std::vector<HudListRow> rows;
  list.Update(race, true, 3, &rows);
  EXPECT_EQ(Rows(rows), (std::vector<std::string>{"2 C", "2 B", "2 A"}));
  // The rules' order changes; equal frags do not move the rows.
  race.sorted = {0, 1, 2};
  list.Update(race, true, 3, &rows);
  EXPECT_EQ(Rows(rows), (std::vector<std::string>{"2 C", "2 B", "2 A"}));
  // A frag lifts its player over the others.
  race.players[0].frags = 3;
  list.Update(race, true, 3, &rows);
  EXPECT_EQ(Rows(rows), (std::vector<std::string>{"3 A", "2 C", "2 B"}));
  // Rows whose player stayed are drawn normally, a newcomer keeps the colour.
  EXPECT_EQ(rows[0].colour, HudListRow::Keep);
  list.Update(race, true, 3, &rows);
  EXPECT_EQ(rows[0].colour, HudListRow::Normal);
}

// --- Damage panel ----------------------------------------------------------------

TEST(HudDamagePanel, PanelTintFollowsTheArmourLeft) {
  HudArmourColours colours;  // no curves: red through yellow to green
  struct Case {
    float ratio;
    float r, g, b;
    const char* hex;  // the number's colour (x 240)
  };
  const Case cases[] = {
      {1.0f, 0.0f, 1.0f, 0.1f, "00f018"},  {0.75f, 0.5f, 1.0f, 0.1f, "78f018"}, {0.5f, 1.0f, 1.0f, 0.1f, "f0f018"},
      {0.25f, 1.0f, 0.5f, 0.1f, "f07818"}, {0.0f, 1.0f, 0.0f, 0.1f, "f00018"},  {-1.0f, 1.0f, 0.0f, 0.1f, "f00018"},
  };
  for (const Case& c : cases) {
    float r, g, b;
    colours.Tint(c.ratio, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, c.r) << c.ratio;
    EXPECT_FLOAT_EQ(g, c.g) << c.ratio;
    EXPECT_FLOAT_EQ(b, c.b) << c.ratio;
    const float k = 0.9411765f * 255.0f;
    EXPECT_EQ(HudFormatColourHex(std::trunc(r * k), std::trunc(g * k), std::trunc(b * k)), c.hex) << c.ratio;
  }
  // The settings' curves win when they have keys.
  colours.red.AddKey(0.0f, 0.25f);
  colours.red.AddKey(1.0f, 0.25f);
  float r, g, b;
  colours.Tint(0.5f, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.25f);
  // Channels above 255 are written as ff.
  EXPECT_EQ(HudFormatColourHex(300.0f, 255.0f, -4.0f), "ffff00");
}

TEST(HudDamagePanel, OneHitPopsUpAtOnceAndTheBarDrainsAPercentAFrame) {
  HudHealthDisplay display;
  // Full health: the first frame draws 100.
  HudHealthDisplay::Frame f = display.Update(1.0f);
  EXPECT_TRUE(f.redraw);
  EXPECT_EQ(f.barValue, 100);
  display.Step(1.0f);
  // At full health the counter steps between 100 and 101; the bar stays full.
  EXPECT_EQ(display.GetCounter(), 100);
  // 1.0 -> 0.6: a pop-up of 40 at once, then 99, 98, ... 60.
  f = display.Update(0.6f);
  EXPECT_TRUE(f.popup);
  EXPECT_EQ(f.popupValue, 40);
  std::vector<int> bars{f.barValue};
  display.Step(0.6f);
  for (int i = 0; i < 60; ++i) {
    f = display.Update(0.6f);
    EXPECT_FALSE(f.popup);
    if (f.redraw) bars.push_back(f.barValue);
    display.Step(0.6f);
  }
  ASSERT_EQ(bars.size(), 40u);
  EXPECT_EQ(bars[0], 99);
  EXPECT_EQ(bars[1], 98);
  EXPECT_EQ(bars[39], 60);
  EXPECT_EQ(display.GetCounter(), 60);
  // Rising without a full repair: no pop-up, the counter stays.
  f = display.Update(0.8f);
  EXPECT_FALSE(f.popup);
  EXPECT_EQ(f.barValue, 59);
  display.Step(0.8f);
  EXPECT_EQ(display.GetCounter(), 60);
  // Full again: back to 100 on the next frame.
  display.Update(1.0f);
  display.Step(1.0f);
  EXPECT_EQ(display.GetCounter(), 101);
  EXPECT_EQ(display.Update(1.0f).barValue, 100);
}

TEST(HudDamagePanel, HealthOfZeroReadsOneOutOfAHundred) {
  HudHealthDisplay display;
  HudHealthDisplay::Frame f;
  for (int i = 0; i < 120; ++i) {
    f = display.Update(0.0f);
    display.Step(0.0f);
  }
  EXPECT_EQ(display.GetCounter(), 0);
  f = display.Update(0.0f);
  EXPECT_FALSE(f.redraw);
  // The last redraw showed the empty bar, the number at least 1.
  EXPECT_EQ(std::max(f.barValue, 1), 1);
}

TEST(HudCarTag, AnOpponentAtThreeQuartersFillsFromZeroWithAPopUpOfTwentyFive) {
  HudTagHealth tag;
  HudTagHealth::Frame f = tag.Update(0.75f);
  EXPECT_TRUE(f.popup);
  EXPECT_EQ(f.popupValue, 25);
  EXPECT_NEAR(f.bar, 0.01f, 1e-6f);
  int frames = 1;
  while (tag.Update(0.75f).redraw) ++frames;
  EXPECT_EQ(frames, 75);
  EXPECT_NEAR(tag.GetShown(), 0.75f, 0.002f);
}

// --- Texts ---------------------------------------------------------------------

TEST(HudTexts, ThousandsGearAndNeedle) {
  const std::pair<int, const char*> thousands[] = {{0, "0"},         {999, "999"},         {1005, "1,005"},
                                                   {1250, "1,250"},  {1234567, "1,234,567"}, {-3, ""}};
  for (const auto& [value, text] : thousands) EXPECT_EQ(HudFormatThousands(value), text) << value;
  EXPECT_EQ(HudGearText(0), "N");
  EXPECT_EQ(HudGearText(-1), "R");
  EXPECT_EQ(HudGearText(3), "3");
  EXPECT_NEAR(HudNeedleAngle(0), -22.0f, 1e-4f);
  EXPECT_NEAR(HudNeedleAngle(7000), 163.5f, 1e-3f);
  EXPECT_LT(HudNeedleAngle(7000), kHudGearBackgroundAngle);
  EXPECT_NEAR(HudNeedleAngle(7400), 174.1f, 1e-3f);
  EXPECT_GT(HudNeedleAngle(7400), kHudGearBackgroundAngle);
}

}  // namespace
