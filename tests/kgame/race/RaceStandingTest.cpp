// The arithmetic of race standings: race distance, split-point crossing,
// the race order, distances to the leader, ranks, bonuses, finish times
// and derby places.

#include <gtest/gtest.h>

#include <vector>

#include "kgame/race/results/RaceResults.h"
#include "kgame/race/rules/DistanceToFirst.h"
#include "kgame/race/standing/RaceStanding.h"

namespace {

using KCORE::Array;
using KCORE::Vector3;
using namespace KGAME;

// Each test feeds hand-made tables to one function of the race standings and compares the result
// with numbers worked out by hand. The functions work on plain values: what a tick would carry
// over, such as the previous order, the race distance or the latch, goes in as an argument and
// comes back as a result, so cases share no state and can run in any order. Car tables are indexed
// by car id, while an order is a list of those ids from first to last. The small helpers only turn
// literals into the input types.
Array<int> Ids(std::initializer_list<int> ids) { return Array<int>(ids); }

template <class T>
Array<T> ToArray(const std::vector<T>& values) {
  Array<T> out;
  for (const T& v : values) out.PushBack(v);
  return out;
}

// The cars are looked up by id, so the order may be shorter or longer than the table. The result
// goes back into a std::vector so that it compares directly with the expected list of a case.
std::vector<int> SortedIds(const Array<int>& order, const std::vector<RaceOrderCar>& cars) {
  Array<int> out;
  SortRaceOrder(order, cars.data(), cars.size(), &out);
  return std::vector<int>(out.begin(), out.end());
}

// The first flag marks a finished car, the second one that is still in the race. A car that is out
// has neither but keeps the distance it reached, which decides who may still pass it.
RaceOrderCar Racing(float distance) { return {false, true, distance}; }
RaceOrderCar Finished(float distance) { return {true, true, distance}; }
RaceOrderCar Out(float distance) { return {false, false, distance}; }

TEST(RaceOrder, SortCases) {
  struct Case {
    const char* what;
    std::vector<int> order;
    std::vector<RaceOrderCar> cars;
    std::vector<int> expected;
  };
  // Both the previous order and the distances matter. In the finished case car 1 has driven 900,
  // far more than the others, yet comes last because cars 2, 0 and 3 have finished. With a car out
  // at 2, racing cars at 3 and 4 both go past it; with the same car out at 9 neither does, and it
  // stays in front.
  const Case cases[] = {
      {"equal distances keep the previous order", {0, 1, 2, 3}, {Racing(5), Racing(5), Racing(5), Racing(5)},
       {0, 1, 2, 3}},
      {"racing cars by distance", {0, 1, 2, 3}, {Racing(1), Racing(4), Racing(3), Racing(2)}, {1, 2, 3, 0}},
      {"finished cars lead in their previous order", {2, 0, 1, 3},
       {Finished(10), Racing(900), Finished(50), Finished(1)}, {2, 0, 3, 1}},
      {"a car out is passed by racing cars further on", {1, 0, 2}, {Racing(3), Out(2), Racing(4)}, {2, 0, 1}},
      {"but not by those behind it", {1, 0, 2}, {Racing(3), Out(9), Racing(4)}, {1, 2, 0}},
      {"ties among the overtaken keep their order", {3, 2, 1, 0}, {Racing(7), Racing(2), Racing(2), Racing(2)},
       {0, 3, 2, 1}},
      {"ids outside the table are dropped", {0, 7, 1, -1}, {Racing(1), Racing(2)}, {1, 0}},
  };
  for (const Case& c : cases) {
    const Array<int> order = ToArray(c.order);
    EXPECT_EQ(SortedIds(order, c.cars), c.expected) << c.what;
  }
}

// The check must agree with the sort on ties: three cars at 5 are in order whichever is named
// first, so equal distances never ask for a new sort. Car 1 at 5.5 behind car 0 at 5 does, and the
// order 1, 0, 2 with 5.5, 5 and 1 is settled again.
TEST(RaceOrder, OnlyAnOvertakeMakesTheOrderStale) {
  const std::vector<RaceOrderCar> equal = {Racing(5), Racing(5), Racing(5)};
  EXPECT_FALSE(IsRaceOrderStale(Ids({0, 1, 2}), equal.data(), equal.size()));
  const std::vector<RaceOrderCar> passed = {Racing(5), Racing(5.5f), Racing(1)};
  EXPECT_TRUE(IsRaceOrderStale(Ids({0, 1, 2}), passed.data(), passed.size()));
  EXPECT_FALSE(IsRaceOrderStale(Ids({1, 0, 2}), passed.data(), passed.size()));
}

// The start line lies at 100 on a track of 1000, so a distance is the track distance less 100,
// plus 1000 for each whole lap. `track` is where the car is now, `race` the race distance of the
// tick before.
RaceDistanceInput Lap(float track, float race, int lap, bool latched = false, bool just = false) {
  RaceDistanceInput in;
  in.startLineDistance = 100.0f;
  in.lapLength = 1000.0f;
  in.trackDistance = track;
  in.raceDistance = race;
  in.currentLap = lap;
  in.startLineLatched = latched;
  in.lapJustCompleted = just;
  return in;
}

TEST(RaceDistance, StepCases) {
  struct Case {
    const char* what;
    RaceDistanceInput in;
    float expected;
    bool latched;
  };
  // Worked through: 150 on lap 2 gives 150 - 100 + 1000 = 1050. At 90 on lap 1 the plain sum is
  // -10, but with 980 already driven the car is near the end of its lap, so a lap is added for
  // 990. At 1150 on lap 0 the sum would be 1050, too far from -20 to be one step, and the old
  // value stays. In the last case lap 2 is already counted at 99.5, and the result is 999.5.
  const Case cases[] = {
      {"behind the start line the distance is negative", Lap(60.0f, -50.0f, 0), -40.0f, false},
      {"past the line on the first lap", Lap(150.0f, 40.0f, 1), 50.0f, false},
      {"a later lap adds whole laps", Lap(150.0f, 1040.0f, 2), 1050.0f, true},
      {"before the line again late in a lap", Lap(90.0f, 980.0f, 1), 990.0f, true},
      {"the tick after a lap completes goes on from the lap before", Lap(105.0f, 995.0f, 2, true, true), 1005.0f,
       true},
      {"a jump from behind the line to far past it is ignored", Lap(1150.0f, -20.0f, 0), -20.0f, false},
      {"a short step over the line is taken", Lap(120.0f, -5.0f, 0), 20.0f, false},
      // The track distance and the crossing of the line's plane disagree
      // about the lap for a tick: no jump of a lap either way.
      {"the track distance passes the line a tick before the crossing", Lap(100.5f, 999.5f, 1, true), 1000.5f,
       true},
      {"the crossing a tick before the track distance", Lap(99.5f, 999.0f, 2, true), 999.5f, true},
  };
  for (const Case& c : cases) {
    // The latch is checked along with the distance because it is fed into the next step; a right
    // distance with a wrong latch would only show a tick later.
    const RaceDistanceStep step = StepRaceDistance(c.in);
    EXPECT_FLOAT_EQ(step.raceDistance, c.expected) << c.what;
    EXPECT_EQ(step.startLineLatched, c.latched) << c.what;
  }
}

TEST(SplitPoint, CrossingCases) {
  SplitPoint point;
  point.position = Vector3(10.0f, 5.0f, 0.0f);
  point.direction = Vector3(0.0f, 0.0f, 1.0f);
  point.radius = 8.0f;  // below the smallest capture radius (sqrt 500)
  struct Case {
    const char* what;
    Vector3 car;
    bool wasPositive;
    bool reached;
  };
  // The plane is z = 0, facing +z, so the sign of the car's z tells its side, and a crossing is a
  // change against `wasPositive` in either direction. At z = 3.5 the side has changed too, but the
  // car is too far from the plane to count. Sideways, x = 30 is 20 from the point and inside sqrt
  // 500, about 22.4, while x = 35 is 25 away and outside.
  const Case cases[] = {
      {"from behind to the plane", Vector3(12.0f, 5.0f, 0.5f), false, true},
      {"still behind", Vector3(12.0f, 5.0f, -0.5f), false, false},
      {"from in front back over the plane", Vector3(12.0f, 5.0f, -0.5f), true, true},
      {"outside the band about the plane", Vector3(12.0f, 5.0f, 3.5f), false, false},
      {"outside the capture radius", Vector3(35.0f, 5.0f, 0.5f), false, false},
      {"inside the smallest capture radius", Vector3(30.0f, 5.0f, 0.5f), false, true},
      // The car's own height counts: a car on a bridge 30 m over the split
      // point does not cross it, one level with it does.
      {"high above the split point", Vector3(10.0f, 35.0f, 0.5f), false, false},
      {"level with a raised split point", Vector3(10.0f, 6.0f, 0.5f), false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReachesSplitPoint(point, c.car, c.wasPositive), c.reached) << c.what;
}

// The outputs are indexed by car id, not by place. Car 1 leads with 500 and car 2 follows at 450,
// so the leader's next is -50 and car 2's is 50. Car 0 at 300 is 200 behind the leader and 150
// behind car 2. The total is first to last, 500 - 100 = 400.
TEST(DistanceToFirst, LeaderNextIsTheNegativeGapBack) {
  Array<float> distances({300.0f, 500.0f, 450.0f, 100.0f});
  Array<float> first(std::initializer_list<float>{-1.0f, -1.0f, -1.0f, -1.0f});
  Array<float> next(std::initializer_list<float>{-1.0f, -1.0f, -1.0f, -1.0f});
  float total = -1.0f;
  ServerDistanceToFirst::Compute(Ids({1, 2, 0, 3}), distances, &total, &first, &next);
  EXPECT_FLOAT_EQ(total, 400.0f);
  EXPECT_EQ(std::vector<float>(first.begin(), first.end()), (std::vector<float>{200.0f, 0.0f, 50.0f, 400.0f}));
  EXPECT_EQ(std::vector<float>(next.begin(), next.end()), (std::vector<float>{150.0f, -50.0f, 50.0f, 200.0f}));
}

// The odd starting values show what is left unwritten: -7 survives because a lone car has no
// neighbour, and the total of 3 survives an empty order.
TEST(DistanceToFirst, OneCarGetsNoNextAndAnEmptyOrderNothing) {
  Array<float> distances({42.0f});
  Array<float> first(std::initializer_list<float>{-1.0f});
  Array<float> next(std::initializer_list<float>{-7.0f});
  float total = -1.0f;
  ServerDistanceToFirst::Compute(Ids({0}), distances, &total, &first, &next);
  EXPECT_FLOAT_EQ(total, 0.0f);
  EXPECT_FLOAT_EQ(first[0], 0.0f);
  EXPECT_FLOAT_EQ(next[0], -7.0f);
  total = 3.0f;
  ServerDistanceToFirst::Compute(Array<int>(), distances, &total, &first, &next);
  EXPECT_FLOAT_EQ(total, 3.0f);
}

TEST(RaceResultsRank, RankAndBonusCases) {
  struct Case {
    std::vector<int> ranks;
    int position;
    int mode;
    int rank;
    int bonus;
  };
  // Places count from 1, so place 1 reads the first rank; place 0, a place past the table or an
  // empty table gives rank 0 and no bonus. Mode 6 differs: place 4 of a three-entry table still
  // gets rank 3. The bonus depends on the table's size as well as the rank: rank 2 earns 10000 of
  // three entries but 5000 of five.
  const Case cases[] = {
      {{3, 2, 1}, 1, kGameModeRacing, 3, 15000}, {{3, 2, 1}, 2, kGameModeRacing, 2, 10000},
      {{3, 2, 1}, 3, kGameModeRacing, 1, 5000},  {{3, 2, 1}, 4, kGameModeRacing, 0, 0},
      {{3, 2, 1}, 0, kGameModeRacing, 0, 0},     {{3, 2, 1}, 4, 6, 3, 15000},
      {{5, 4, 3, 2, 1}, 4, kGameModeRacing, 2, 5000}, {{}, 1, kGameModeRacing, 0, 0},
  };
  for (const Case& c : cases) {
    const Array<int> ranks = ToArray(c.ranks);
    const int rank = RankOf(ranks, c.position, c.mode);
    EXPECT_EQ(rank, c.rank) << "place " << c.position;
    EXPECT_EQ(RankBonusOf(rank, static_cast<int>(ranks.Size())), c.bonus) << "place " << c.position;
  }
}

// Neighbouring places are compared up to 9 against 10, which is enough for any pair among them and
// runs past the end of each table. Rising ranks and repeated ones are included because the rule
// must hold whatever the table contains.
TEST(RaceResultsRank, ABetterPlaceNeverEarnsLess) {
  const std::vector<std::vector<int>> tables = {{3, 2, 1}, {1, 2, 3}, {8, 4, 2, 1}, {2}, {6, 6, 1}};
  for (const auto& table : tables) {
    const Array<int> ranks = ToArray(table);
    for (int place = 1; place < 10; ++place) {
      const int better = RankBonusOf(RankOf(ranks, place, kGameModeRacing), static_cast<int>(ranks.Size()));
      const int worse = RankBonusOf(RankOf(ranks, place + 1, kGameModeRacing), static_cast<int>(ranks.Size()));
      EXPECT_GE(better, worse) << "place " << place << " of a table of " << table.size();
    }
  }
}

// The arguments are the time so far, the distance left and the whole distance; the way made is the
// difference of the last two. Scaling alone would fail past the finish: 5000 * 100 / 110 is about
// 4545, earlier than the time already driven, so the time itself is expected.
TEST(RaceResultsFinishTime, EstimateCases) {
  // Half the way in 60 s: the other half takes as long.
  EXPECT_EQ(EstimateFinishTime(60000, 1000, 2000), 120000u);
  // No time, no way made, or going backwards: no estimate instead of a
  // division by zero.
  EXPECT_EQ(EstimateFinishTime(0, 1000, 2000), kNoFinishTime);
  EXPECT_EQ(EstimateFinishTime(60000, 2000, 2000), kNoFinishTime);
  EXPECT_EQ(EstimateFinishTime(60000, 2500, 2000), kNoFinishTime);
  // A crawl that would take longer than the clock can count stays below
  // "no time".
  EXPECT_EQ(EstimateFinishTime(4000000000u, 2000000000, 2000000001), kNoFinishTime - 1);
  // Past the finish, nothing is left to drive.
  EXPECT_EQ(EstimateFinishTime(5000, -10, 100), 5000u);
}

TEST(RaceResultsDerbyPlace, PlaceCases) {
  // Last man standing: two cars in; the one with fewer respawns left ranks above.
  {
    // Score has no say here: car 2 has 500 points and three frags but comes third, behind two cars
    // with none.
    const DerbyStanding cars[] = {{0, 0, 0, 2, 9999}, {1, 0, 0, 1, 9999}, {2, 500, 3, 0, 1}};
    EXPECT_EQ(DerbyPlaceOf(cars, 3, 0, true), 2);
    EXPECT_EQ(DerbyPlaceOf(cars, 3, 1, true), 1);
    EXPECT_EQ(DerbyPlaceOf(cars, 3, 2, true), 3);
  }
  // Scores: equal score and frags fall to respawns left, then to the lower id.
  {
    // Score is compared first, so car 3 wins with 300 although it has no frags. The other three
    // tie on score and frags, and cars 0 and 1 differ only in their id, which is what keeps two
    // cars from sharing a place.
    const DerbyStanding cars[] = {{0, 100, 2, 1, 9999}, {1, 100, 2, 1, 9999}, {2, 100, 2, 0, 9999},
                                  {3, 300, 0, 3, 9999}};
    EXPECT_EQ(DerbyPlaceOf(cars, 4, 3, false), 1);
    EXPECT_EQ(DerbyPlaceOf(cars, 4, 2, false), 2);
    EXPECT_EQ(DerbyPlaceOf(cars, 4, 0, false), 3);
    EXPECT_EQ(DerbyPlaceOf(cars, 4, 1, false), 4);
  }
}

}  // namespace
