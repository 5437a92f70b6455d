// The result texts of the post-race and results screens, and the order of
// the results list's rows.

#include "kgame/menu/RaceResultTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string RaceResultTextsNarrow(const KCORE::WString& wide) {
  std::string text;
  for (KCORE::wchar16 c : wide) text.push_back(static_cast<char>(c));
  return text;
}

TEST(RaceResultTexts, PositionsTakeTheirOrdinalSuffix) {
  const struct {
    uint32_t position;
    const char* text;
  } cases[] = {
      {0, "0TH"},     {1, "1ST"},     {2, "2ND"},     {3, "3RD"},     {4, "4TH"},     {10, "10TH"},
      {11, "11TH"},   {12, "12TH"},   {13, "13TH"},   {20, "20TH"},   {21, "21ST"},   {22, "22ND"},
      {23, "23RD"},   {24, "24TH"},   {30, "30TH"},   {101, "101ST"}, {111, "111ST"}, {112, "112ND"},
      {113, "113RD"}, {4294967295u, "4294967295TH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RaceResultTextsNarrow(KGAME::FormatRacePosition(c.position)), c.text) << c.position;
  }
}

TEST(RaceResultTexts, RaceTimesAreMinutesSecondsAndHundredthsCut) {
  const struct {
    uint32_t milliseconds;
    const char* text;
  } cases[] = {
      {0, "00:00.00"},          {9, "00:00.00"},          {10, "00:00.01"},        {999, "00:00.99"},
      {59999, "00:59.99"},      {60000, "01:00.00"},      {83456, "01:23.45"},     {600000, "10:00.00"},
      {6000000, "100:00.00"},   {4294967295u, "71582:47.29"},
  };
  for (const auto& c : cases) EXPECT_STREQ(KGAME::FormatRaceTime(c.milliseconds).c_str(), c.text) << c.milliseconds;
}

TEST(RaceResultTexts, EveryCarGetsItsOwnRowInPlaceOrder) {
  const struct {
    std::vector<int> places;       // of the cars, in collection order
    std::vector<std::size_t> rows;  // the car of each row
  } cases[] = {
      {{}, {}},
      {{3, 1, 4, 2}, {1, 3, 0, 2}},
      // Equal places keep both cars, in collection order.
      {{2, 1, 2}, {1, 0, 2}},
      {{1, 1, 1, 1}, {0, 1, 2, 3}},
      // A car without a place (0) gets a row too, after the placed ones.
      {{0, 2, 1}, {2, 1, 0}},
      {{-1, 0, 1}, {2, 0, 1}},
      // Places with gaps leave no empty row.
      {{7, 3}, {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KGAME::OrderResultRows(c.places), c.rows) << ::testing::PrintToString(c.places);
  }
}

}  // namespace
