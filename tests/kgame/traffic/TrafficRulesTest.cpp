// The traffic's rules in numbers: vehicle names, tire settings, braking,
// lanes (joins, obstacles, gaps), how many vehicles a group makes and puts
// on the road, obstacle checks and the manager's clearing.

#include <algorithm>
#include <cmath>
#include <set>

#include "TrafficSupport.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace {

using namespace KGAME;
using traffictest::TrafficFixture;

// Checks the traffic rules from the smallest piece upwards: name parsing, tire and braking
// arithmetic, then lanes, groups and the manager that owns the groups. The group tests write a
// property table, read it into parameters, build vehicles on straight lanes and tick them against
// a property pool, loader, frame and world kept by the fixture. The straight lanes have a key
// every second and every 10 m, so an animation time of 3 means 30 m. Random draws are seeded where
// a result depends on them.
TEST(TrafficNames, EntriesGiveNameAndMaximumOrAreRefused) {
  struct Case {
    const char* entry;
    bool ok;
    const char* name;
    int32_t maximum;
  };
  // A maximum of -1 means that none was given, while 0 is a valid maximum. Negative numbers are
  // refused in the entry, so no text can produce the -1 itself. The digits must also fit 32 bits,
  // which 99999999999 does not. Names have to be relative and stay inside the data tree, whichever
  // slash they use.
  const Case cases[] = {
      {"data/traffic/sedan.scne", true, "data/traffic/sedan.scne", -1},
      {"data/traffic/sedan.scne:max2", true, "data/traffic/sedan.scne", 2},
      {"van.scne:max0", true, "van.scne", 0},
      {"van.scne:max", false, "", 0},
      {"van.scne:max-3", false, "", 0},
      {"van.scne:maxx", false, "", 0},
      {"van.scne:max99999999999", false, "", 0},
      {":max2", false, "", 0},
      {"", false, "", 0},
      {"../../etc/passwd", false, "", 0},
      {"/etc/passwd", false, "", 0},
      {"C:/cars/van.scne", false, "", 0},
      {"data\\..\\..\\x.scne", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string name, error;
    // Starts at 0, so the -1 expected for an entry without a maximum can only come from the
    // parser.
    int32_t maximum = 0;
    EXPECT_EQ(ParseTrafficVehicleName(c.entry, name, maximum, error), c.ok) << c.entry;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.entry;
      EXPECT_EQ(maximum, c.maximum) << c.entry;
    } else {
      EXPECT_FALSE(error.empty()) << c.entry;
    }
  }
}

TEST(TrafficTires, SettingsGiveSpringsAndDampings) {
  // Mass 1,200 on four wheels: 300 per wheel.
  const TrafficWheel defaults = TrafficTires::MakeRecord(0.3f, 0.1f, 300.0f, nullptr);
  // A stiffness of 0 gives the same wheel as no sheet at all. It is the divisor of the spring
  // rate, so the default of 0.1 takes its place: 9.81 x 300 / 0.1 = 29430.
  KVISUAL::TrafficProperties zero;
  zero.stiffness = 0.0f;
  const TrafficWheel stiffnessZero = TrafficTires::MakeRecord(0.3f, 0.1f, 300.0f, &zero);
  for (const TrafficWheel& w : {defaults, stiffnessZero}) {
    EXPECT_NEAR(w.springRate, 29430.0f, 0.01f);
    // Critical damping is 2 x 300 x sqrt(29430 / 300), about 5942.7. The defaults take 0.3 of it
    // for bump (1782.8) and 0.45 for rebound (2674.2).
    EXPECT_NEAR(w.bumpDamping, 1782.8f, 0.05f);
    EXPECT_NEAR(w.reboundDamping, 2674.2f, 0.05f);
    EXPECT_FLOAT_EQ(w.lengthMax, 0.51f);
    EXPECT_FLOAT_EQ(w.lengthMin, 0.05f);
    EXPECT_FLOAT_EQ(w.restLength, 0.1f + 0.1f);
    EXPECT_FLOAT_EQ(w.length, 0.1f);
  }
  KVISUAL::TrafficProperties sheet;
  sheet.stiffness = 0.2f;
  sheet.dampBump = 0.5f;
  sheet.dampRebound = 0.6f;
  sheet.tireFrictionX = KCORE::Vector2(1.5f, 0.5f);
  const TrafficWheel w = TrafficTires::MakeRecord(0.3f, 0.1f, 300.0f, &sheet);
  // Stiffness acts as the spring's travel under the wheel's share of the weight, so a larger value
  // gives a softer spring: 2943 / 0.2 = 14715, half the default rate. Critical damping is then
  // about 4202, which gives 2101 for bump and 2521 for rebound.
  const float k = 9.81f * 300.0f / 0.2f;
  const float critical = 2.0f * 300.0f * std::sqrt(k / 300.0f);
  EXPECT_FLOAT_EQ(w.springRate, k);
  EXPECT_FLOAT_EQ(w.restLength, 0.2f + 0.1f);
  EXPECT_NEAR(w.bumpDamping, 0.5f * critical, 0.01f);
  EXPECT_NEAR(w.reboundDamping, 0.6f * critical, 0.01f);
  EXPECT_FLOAT_EQ(w.lateralFriction[0], 1.5f);
  EXPECT_FLOAT_EQ(w.lateralFriction[1], 0.5f);

  TrafficTires tires;
  // The wheel count has to be set before the wheels are added. AddWheel takes the whole vehicle's
  // mass and scales it by the inverse count: 1200 x 0.25 = 300, the per-wheel mass used above.
  tires.SetWheelCount(4);
  EXPECT_FLOAT_EQ(tires.GetInverseWheelCount(), 0.25f);
  for (int i = 0; i < 4; ++i) tires.AddWheel(KCORE::Matrix4(), 0.3f, 0.1f, 1200.0f, nullptr);
  EXPECT_NEAR(tires.GetWheel(3).springRate, 29430.0f, 0.01f) << "the vehicle's mass shared by its wheels";
  TrafficTires none;
  // A count of zero gives an inverse of 0 instead of a division by zero.
  none.SetWheelCount(0);
  EXPECT_EQ(none.GetInverseWheelCount(), 0.0f);
}

TEST(TrafficTires, TheRollingAngleRestartsInsteadOfWrapping) {
  TrafficTires tires;
  tires.SetWheelCount(1);
  tires.AddWheel(KCORE::Matrix4(), 0.5f, 0.0f, 1000.0f, nullptr);
  // The angle changes by speed x time / radius with the sign reversed: 10 x 0.016 / 0.5 = 0.32.
  // From 6.2 that reaches 6.52, past a full turn of about 6.283, and the angle goes to 0 and not
  // to the remainder of 0.24. In the other direction it may become negative.
  tires.SetRollingAngle(6.2f);
  tires.UpdateDisplay(KCORE::Matrix4(), 0.016f, -10.0f, true);  // + 0.32
  EXPECT_EQ(tires.GetRollingAngle(), 0.0f);
  tires.UpdateDisplay(KCORE::Matrix4(), 0.016f, 10.0f, true);
  EXPECT_FLOAT_EQ(tires.GetRollingAngle(), -0.32f);
}

TEST(TrafficBraking, FromFourteenMetresASecondItLastsAboutThreeSeconds) {
  struct Case {
    float speed;
    uint32_t draw;
    uint32_t ms;
  };
  // The duration is 1150 ms, plus a part that grows with the speed whatever its sign (1999 at 14),
  // plus half the draw modulo 500. A draw of 998 adds 499, 1000 adds 500 % 500 = 0, and 1 is
  // halved to 0. At speed 0 the largest draw adds 147, which makes 1297.
  const Case cases[] = {
      {14.0f, 0u, 3149u}, {14.0f, 1u, 3149u}, {14.0f, 998u, 3648u}, {14.0f, 1000u, 3149u},
      {-14.0f, 2u, 3150u}, {0.0f, 0xFFFFFFFFu, 1150u + (0x7FFFFFFFu % 500u)},
  };
  for (const Case& c : cases) EXPECT_EQ(TrafficVehicle::BrakeDurationMs(c.speed, c.draw), c.ms) << c.speed << " " << c.draw;
  for (uint32_t draw = 0; draw < 5000; draw += 7) {
    // The product wraps in 32 bits, which is well defined for unsigned values, and spreads the
    // draws over the whole range.
    const uint32_t ms = TrafficVehicle::BrakeDurationMs(14.0f, draw * 2654435761u);
    EXPECT_GE(ms, 3149u);
    EXPECT_LE(ms, 3149u + 499u);
  }
}

class TrafficLanes : public TrafficFixture {};

TEST_F(TrafficLanes, EndsMeetWithinTwoTenthsInEveryCoordinate) {
  struct Case {
    KCORE::Vector3 offset;  // of the second lane's start from the first lane's end
    bool joins;
  };
  // The tolerance holds for each axis separately and not for the distance. An offset of 0.2 on all
  // three axes is about 0.35 long and still joins, while 0.15 and 0.25 is shorter, about 0.29, and
  // fails on z alone.
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f}, true},   {{0.2f, 0.0f, 0.0f}, true},  {{0.0f, -0.2f, 0.0f}, true},
      {{0.2f, 0.2f, 0.2f}, true},   {{0.21f, 0.0f, 0.0f}, false}, {{0.0f, 0.0f, -0.21f}, false},
      {{0.15f, 0.0f, 0.25f}, false},
  };
  const std::vector<KVISUAL::AnimationKey> keys = StraightKeys(3);  // 0 to 20 m along z
  for (const Case& c : cases) {
    // The first lane ends at the origin, where the offsets are exact.
    KCORE::Matrix4 first, second;
    first.SetTranslation(KCORE::Vector3(0.0f, 0.0f, -20.0f));
    second.SetTranslation(c.offset);
    TrafficLane a(keys.data(), 3, first);
    TrafficLane b(keys.data(), 3, second);
    EXPECT_EQ(a.Join(b), c.joins) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
    if (!c.joins) {
      // A refused join leaves the first lane's keys as they were.
      EXPECT_EQ(a.GetKeyCount(), 3);
      continue;
    }
    EXPECT_EQ(a.GetKeyCount(), 6) << "the meeting point is kept twice";
    EXPECT_EQ(b.GetKeyCount(), 0);
    EXPECT_EQ(a.GetSegments(), 2);
    // Each lane lasts two seconds, and the step between the two kept copies of the meeting point
    // takes no time: 2 + 2 = 4.
    EXPECT_FLOAT_EQ(a.GetLastTime(), 4.0f);
    // The key is read through the first lane's matrix, so the match shows that Join carried the
    // second lane's keys over into the first lane's space.
    const KCORE::Vector3 end = a.WorldKeyPosition(5);
    EXPECT_NEAR(end.z, 20.0f + c.offset.z, 1e-4f);
    EXPECT_NEAR(end.x, c.offset.x, 1e-4f);
  }
  // The second lane running into the first: the joined lane starts at the
  // second lane's start, in its space.
  KCORE::Matrix4 first, second;
  // The first lane runs from z 100 to 120 and the second from 80 to 100. Here it is the second
  // lane's end that meets the first one's start, so Join has to try both directions.
  first.SetTranslation(KCORE::Vector3(5.0f, 0.0f, 100.0f));
  second.SetTranslation(KCORE::Vector3(5.0f, 0.0f, 80.0f));
  TrafficLane a(keys.data(), 3, first);
  TrafficLane b(keys.data(), 3, second);
  ASSERT_TRUE(a.Join(b));
  EXPECT_NEAR(a.GetSpawnPoint().z, 80.0f, 1e-4f);
  EXPECT_NEAR(a.WorldKeyPosition(a.GetKeyCount() - 1).z, 120.0f, 1e-4f);
  EXPECT_FALSE(a.Join(a)) << "a lane never joins itself";
}

TEST_F(TrafficLanes, ObstaclesAheadAndGaps) {
  const std::vector<KVISUAL::AnimationKey> keys = StraightKeys(11);
  TrafficLane lane(keys.data(), 11, KCORE::Matrix4());
  TrafficVehicle self(nullptr, nullptr, "lanes", 0, 0.0f);
  self.SetExtents(2.0f, -2.0f, 1.0f);
  // SetLane gives the vehicle its lane but does not put it into the lane's obstacle list.
  // Otherwise the searches from time 3 below would find the vehicle itself.
  self.SetLane(&lane);
  self.SetAnimationTime(3.0f);
  float gap = 0.0f;
  // Preset to a non-null pointer, so the null expected below shows that a search without a result
  // clears it.
  TrafficVehicle* obstacle = &self;
  EXPECT_FALSE(self.IsObstacleWithinIdealGap(gap, &obstacle));
  EXPECT_EQ(gap, 999999.0f);
  EXPECT_EQ(obstacle, nullptr);

  TrafficVehicle behind(nullptr, nullptr, "lanes", 1, 0.0f), level(nullptr, nullptr, "lanes", 2, 0.0f),
      far(nullptr, nullptr, "lanes", 3, 0.0f), beyond(nullptr, nullptr, "lanes", 4, 0.0f);
  for (TrafficVehicle* v : {&behind, &level, &far, &beyond}) v->SetExtents(2.5f, -2.5f, 1.0f);
  behind.SetAnimationTime(2.0f);
  far.SetAnimationTime(5.0f);
  beyond.SetAnimationTime(10.5f);
  // Level is left out until later. The list then holds one vehicle behind, one ahead, and one at
  // 10.5, past the lane's last time of 10.
  lane.MoveToBack(&behind);
  lane.MoveToBack(&far);
  lane.MoveToBack(&beyond);
  EXPECT_EQ(lane.FindObstacleAhead(3.0f), &far);
  EXPECT_EQ(lane.FindObstacleAhead(5.0f), &far) << "at the same time counts as ahead";
  EXPECT_EQ(lane.FindObstacleAhead(5.01f), nullptr) << "beyond the lane's end is not found";
  // 20 m apart, less the front 2 and the rear 2.5.
  EXPECT_FLOAT_EQ(lane.GapAhead(self, &obstacle), 15.5f);
  EXPECT_EQ(obstacle, &far);
  self.SetAnimationTime(3.0f);
  // The vehicle's own test counts the extents twice.
  EXPECT_FALSE(self.IsObstacleWithinIdealGap(gap, &obstacle));
  // GapAhead has already taken off 2 + 2.5 = 4.5; the vehicle's test takes it off again: 20 - 9 =
  // 11. The gap is filled in even though the answer is false.
  EXPECT_FLOAT_EQ(gap, 11.0f);

  level.SetAnimationTime(4.0f);
  lane.MoveToBack(&level);
  // Level was added last but is nearer in time, 4 against 5. The search goes by animation time,
  // not by list order.
  EXPECT_EQ(lane.FindObstacleAhead(3.0f), &level);
  lane.MoveToBack(&far);
  EXPECT_EQ(lane.GetObstacles().back(), &far);
  EXPECT_EQ(lane.GetObstacles().size(), 4u) << "moving to the back does not add twice";
  lane.RemoveVehicle(&level);
  // Removing a vehicle that is no longer in the list does nothing.
  lane.RemoveVehicle(&level);
  EXPECT_EQ(lane.FindObstacleAhead(3.0f), &far);
  lane.Reset();
  EXPECT_TRUE(lane.GetObstacles().empty());
}

class TrafficGroups : public TrafficFixture {
 protected:
  // Params reads the group's table from the pool, so WriteGroup has to run first. The lanes lie 4
  // m apart, too far to join. The keys are kept in the fixture and so outlast this call and the
  // group built from them.
  std::unique_ptr<TrafficGroup> MakeGroup(const char* path, float densityScale, int lanes,
                                          std::vector<std::string>* messages = nullptr) {
    keys_ = StraightKeys(21);
    std::vector<TrafficPlace> places;
    for (int i = 0; i < lanes; ++i) places.push_back(Place(keys_, 4.0f * static_cast<float>(i)));
    auto group = std::make_unique<TrafficGroup>(KCORE::PropertyPath(path), 0, Params(path), densityScale);
    std::vector<std::string> ignored;
    group->Build(places, loader_, messages ? *messages : ignored);
    return group;
  }
  static std::vector<int> ActivePerLane(const TrafficGroup& g) {
    std::vector<int> per(g.GetLaneCount(), 0);
    for (uint32_t i = 0; i < g.GetVehicleCount(); ++i) {
      if (g.GetVehicle(i).IsActive()) ++per[g.GetVehicleLane(i)];
    }
    return per;
  }
  std::vector<KVISUAL::AnimationKey> keys_;
};

TEST_F(TrafficGroups, DensityDecidesWhatIsMadeAndPlaced) {
  struct Case {
    uint32_t density;
    float scale;
    int lanes;
    uint32_t made;
    int perLaneMax;
    uint32_t placedMax;
  };
  // Each lane's share is density x scale / lanes, rounded up, with one spare vehicle made on top.
  // For 8 x 0.5 on two lanes the share is 2, so 2 x (2 + 1) = 6 are made, and at most 8 x 0.5 = 4
  // are on the road.
  const Case cases[] = {
      {10, 1.0f, 4, 16, 3, 10},  // ceil(2.5) + 1 made per lane, ceil(10 / 4) placed
      {10, 0.0f, 4, 4, 0, 0},    // the + 1 is always made; none placed
      {3, 1.0f, 1, 4, 3, 3},
      {8, 0.5f, 2, 6, 2, 4},
  };
  for (const Case& c : cases) {
    WriteGroup("Level.Traffic.A", c.density, {"data/traffic/sedan.scne", "data/traffic/van.scne"});
    auto g = MakeGroup("Level.Traffic.A", c.scale, c.lanes);
    EXPECT_EQ(g->GetMode(), TrafficGroup::kLaneMode);
    EXPECT_EQ(g->GetVehicleCount(), c.made) << c.density << " x " << c.scale;
    EXPECT_EQ(g->GetFreeCount(), c.made) << "all made off the road";
    g->DespawnAll();
    g->PlaceInitial(frame_);
    const std::vector<int> per = ActivePerLane(*g);
    for (int n : per) EXPECT_LE(n, c.perLaneMax) << c.density << " x " << c.scale;
    EXPECT_LE(g->GetActiveCount(), c.placedMax);
    if (c.placedMax > 0) EXPECT_GE(g->GetActiveCount(), static_cast<uint32_t>(c.lanes)) << "every lane gets traffic";
    // A vehicle is either on the road or in the free list, so the two counts add up to the total.
    EXPECT_EQ(g->GetActiveCount() + g->GetFreeCount(), g->GetVehicleCount());
    // Spawning over time never passes the limit; with scale 0 nothing comes.
    const KCORE::Vector3 player(500.0f, 0.0f, 0.0f);
    // The player is more than 480 m from the lanes, so vehicles can leave for distance and be
    // spawned again. The limit has to hold through that turnover and not just after the first
    // placement.
    for (int t = 0; t < 400; ++t) {
      Tick(*g, &player);
      ASSERT_LE(g->GetActiveCount(), c.placedMax);
    }
    g->Stop();
  }
}

TEST_F(TrafficGroups, AMaximumCapsItsTypeAndBadEntriesAreReportedWithThePath) {
  WriteGroup("Level.Traffic.B", 20,
             {"data/traffic/sedan.scne:max2", "data/traffic/missing.scne", "data/traffic/van.scne:maxq",
              "../outside.scne"});
  std::vector<std::string> messages;
  auto g = MakeGroup("Level.Traffic.B", 1.0f, 2, &messages);
  ASSERT_EQ(g->GetTypes().size(), 1u);
  // Without the cap, 20 on two lanes would make 2 x (10 + 1) = 22. With no other usable type, the
  // places above the cap stay unfilled.
  EXPECT_EQ(g->GetVehicleCount(), 2u) << "the only type is capped at two";
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& m : messages) EXPECT_NE(m.find("Level.Traffic.B"), std::string::npos) << m;
  EXPECT_NE(messages[0].find("missing.scne"), std::string::npos);
  EXPECT_NE(messages[1].find(":maxq"), std::string::npos);
  EXPECT_EQ(loader_.loads, 1) << "refused names never reach the loader";
  g->Stop();

  // Two types, one capped: the cap holds however the draws fall.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    // The types are drawn while the group is built, so the seed has to be set before MakeGroup.
    Seed(seed);
    WriteGroup("Level.Traffic.C", 12, {"data/traffic/sedan.scne:max2", "data/traffic/van.scne"});
    auto two = MakeGroup("Level.Traffic.C", 1.0f, 3);
    int sedans = 0;
    for (uint32_t i = 0; i < two->GetVehicleCount(); ++i) {
      // The type can be read from the vehicle's name, which is put together from its index, the
      // file's base name and the group name.
      if (two->GetVehicle(i).GetName().c_str() == std::string("spw_") + std::to_string(i) + "sedan_lanes") ++sedans;
    }
    EXPECT_LE(sedans, 2) << seed;
    // Three lanes make 3 x (4 + 1) = 15. The cap on one type does not lower the total as long as
    // an uncapped type can fill the rest.
    EXPECT_EQ(two->GetVehicleCount(), 15u) << seed;
    two->Stop();
  }
}

TEST_F(TrafficGroups, MissingParametersAreNamed) {
  const KCORE::PropertyPath p("Level.Traffic.D");
  pool_->SetValue(p + KCORE::PropertyPath("GroupName"), KCORE::String("lanes"));
  pool_->SetValue(p + KCORE::PropertyPath("TrafficDensity"), 4);
  // Present but out of range. The reader names such a value in the same message as the missing
  // ones, so it does not stop at the first problem.
  pool_->SetValue(p + KCORE::PropertyPath("SpeedScale"), -1.0f);
  TrafficGroupParams params;
  std::string error;
  EXPECT_FALSE(ReadTrafficGroupParams(p, KCORE::PropertyPath(), params, error));
  for (const char* name : {"SpawnDelayMs", "IdealDistanceToObstacle", "DespawnPlayerDistance", "SpeedScale",
                           "Level.Traffic.D"}) {
    EXPECT_NE(error.find(name), std::string::npos) << name << " in " << error;
  }
  EXPECT_EQ(error.find("TrafficDensity"), std::string::npos) << error;
  EXPECT_EQ(error.find("Vehicles"), std::string::npos) << "an absent list is an empty one";

  // The override path replaces what it holds.
  WriteGroup("Level.Traffic.E", 4, {"data/traffic/sedan.scne"});
  const KCORE::PropertyPath o("Settings.TrafficOverride");
  pool_->SetValue(o + KCORE::PropertyPath("TrafficDensity"), 9);
  // The override calls this value TrafficSpeedScale, while the group's own table calls it
  // SpeedScale. The density has the same name in both.
  pool_->SetValue(o + KCORE::PropertyPath("TrafficSpeedScale"), 0.5f);
  ASSERT_TRUE(ReadTrafficGroupParams(KCORE::PropertyPath("Level.Traffic.E"), o, params, error)) << error;
  EXPECT_EQ(params.density, 9u);
  EXPECT_FLOAT_EQ(params.speedScale, 0.5f);
  // Not held by the override path, so the group's own value stays.
  EXPECT_FLOAT_EQ(params.idealDistance, 4.0f);
  ASSERT_EQ(params.vehicles.size(), 1u);

  // A density no group could make is refused by name, not built.
  pool_->SetValue(KCORE::PropertyPath("Level.Traffic.E.TrafficDensity"), 5000000);
  EXPECT_FALSE(ReadTrafficGroupParams(KCORE::PropertyPath("Level.Traffic.E"), KCORE::PropertyPath(), params, error));
  EXPECT_NE(error.find("TrafficDensity"), std::string::npos) << error;
}

TEST_F(TrafficGroups, VehiclesCheckForObstaclesOnceInTenTicksAndBrakeToAStop) {
  // An ideal gap that leaves room for the braking ramp (some 15 m from 10 m/s).
  WriteGroup("Level.Traffic.F", 1, {"data/traffic/sedan.scne"}, 500, 20.0f);
  auto g = MakeGroup("Level.Traffic.F", 1.0f, 1);
  g->DespawnAll();
  g->PlaceInitial(frame_);
  ASSERT_EQ(g->GetActiveCount(), 1u);
  TrafficVehicle* v = nullptr;
  for (uint32_t i = 0; i < g->GetVehicleCount(); ++i) {
    if (g->GetVehicle(i).IsActive()) v = &g->GetVehicle(i);
  }
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->IsKinematic());
  // A stopped vehicle 30 m down the lane (three seconds at 10 m/s).
  TrafficVehicle* stopped = nullptr;
  // Density 1 on one lane makes 1 + 1 = 2 vehicles, one driving and one spare. The spare is
  // entered in the lane's list by hand and stays inactive, so it acts as an obstacle without
  // counting as traffic.
  for (uint32_t i = 0; i < g->GetVehicleCount(); ++i) {
    if (!g->GetVehicle(i).IsActive()) stopped = &g->GetVehicle(i);
  }
  ASSERT_NE(stopped, nullptr);
  stopped->SetAnimationTime(3.0f);
  g->GetLane(0)->MoveToBack(stopped);
  // Drives until the gap (30 - 10 t - 2 x 2.2 x 2) falls below 9 m ... but
  // only looks in its own slot of the ten.
  int brakeTick = -1;
  for (int t = 1; t <= 200 && brakeTick < 0; ++t) {
    Tick(*g, nullptr);
    if (v->IsBraking()) brakeTick = t;
  }
  ASSERT_GT(brakeTick, 0);
  EXPECT_EQ(brakeTick % 10, 0) << "spawned in slot 0, checked when the round robin comes back to 0";
  EXPECT_GE(v->GetDurationMs(), 1150u);
  // These are the limits of BrakeDurationMs: 1150 at standstill, 1999 more at 14 m/s, and at most
  // 499 from the draw.
  EXPECT_LE(v->GetDurationMs(), 1150u + 1999u + 499u);
  int t = 0;
  while (v->GetState() == TrafficVehicle::kDriving && t < 400) {
    Tick(*g, nullptr);
    ++t;
  }
  EXPECT_EQ(v->GetState(), TrafficVehicle::kStopped);
  EXPECT_TRUE(v->IsKinematic()) << "braked in time";
  // At 10 m/s, 0.44 s is 4.4 m: the 2.2 m front of one body plus the 2.2 m rear of the other.
  EXPECT_LT(v->GetAnimationTime(), 3.0f - 0.44f) << "stopped short of the obstacle, bodies apart";
  // On stopping, the vehicle goes to the back of the lane's list, where vehicles behind it can
  // find it as an obstacle.
  EXPECT_EQ(g->GetLane(0)->GetObstacles().back(), v);
  // Without a player nobody leaves; with a near player neither; far away it goes.
  Tick(*g, nullptr, 20);
  EXPECT_TRUE(v->IsActive());
  const KCORE::Vector3 near = v->GetBody().GetPosition();
  Tick(*g, &near, 20);
  EXPECT_TRUE(v->IsActive());
  const KCORE::Vector3 far = near + KCORE::Vector3(0.0f, 0.0f, 101.0f);
  Tick(*g, &far);
  // It left the road; the same tick may bring it back at the lane's start.
  const std::vector<TrafficVehicle*>& obstacles = g->GetLane(0)->GetObstacles();
  // A vehicle that leaves must also leave the list, or others would brake for an empty spot.
  EXPECT_EQ(std::count(obstacles.begin(), obstacles.end(), v), 0);
  if (v->IsActive()) {
    EXPECT_EQ(v->GetState(), TrafficVehicle::kDriving);
    EXPECT_LT(v->GetBody().GetPosition().z, 1.0f);
  }
  EXPECT_LE(g->GetActiveCount(), 1u);
  // The spare was put into the lane by hand, so it is taken out by hand before the group stops.
  g->GetLane(0)->RemoveVehicle(stopped);
  g->Stop();
}

class TrafficManagers : public TrafficFixture {};

TEST_F(TrafficManagers, JoinedLanesAreOneAndClearingTwiceDestroysNothingTwice) {
  WriteGroup("Level.Traffic.G", 2, {"data/traffic/sedan.scne"});
  WriteGroup("Level.Traffic.H", 2, {"data/traffic/van.scne"});
  const std::vector<KVISUAL::AnimationKey> keys = StraightKeys(5);  // 40 m
  auto* manager = new TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  TrafficGroup* g = manager->AddGroup(KCORE::PropertyPath("Level.Traffic.G"), 1, {Place(keys, 0.0f, 0.0f)}, loader_);
  // The first lane ends at z 40 and this one starts at 40.1, within the 0.2 that Join allows.
  TrafficGroup* h = manager->AddGroup(KCORE::PropertyPath("Level.Traffic.H"), 2, {Place(keys, 0.0f, 40.1f)}, loader_);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(h, nullptr);
  // An existing pair of path and id returns its group, and the empty list of places does not
  // replace its lanes.
  EXPECT_EQ(manager->AddGroup(KCORE::PropertyPath("Level.Traffic.G"), 1, {}, loader_), g) << "same path and id";
  EXPECT_EQ(manager->GetGroupCount(), 2);
  // Lanes are joined across groups here and not in AddGroup, so every group has to be added before
  // the first placement for its lanes to meet.
  manager->Place(frame_);
  EXPECT_EQ(g->GetLane(0), h->GetLane(0)) << "one lane after the first placement";
  EXPECT_EQ(g->GetLane(0)->GetKeyCount(), 10);
  EXPECT_GE(manager->GetActiveCount(), 1);
  std::vector<TrafficVehicleView> views;
  manager->GatherVehicles(views);
  EXPECT_EQ(static_cast<int>(views.size()), manager->GetActiveCount());
  for (const TrafficVehicleView& view : views) {
    // Extents are signed offsets along the vehicle, so the rear one is negative.
    EXPECT_GT(view.frontExtent, 0.0f);
    EXPECT_LT(view.rearExtent, 0.0f);
  }
  manager->Place(frame_);  // again: the joined lane meets nothing new
  EXPECT_EQ(g->GetLane(0)->GetKeyCount(), 10);
  manager->Clear();
  EXPECT_TRUE(manager->IsCleared());
  // Clear empties the group but keeps the object, so the pointer can still be read here.
  EXPECT_EQ(g->GetVehicleCount(), 0u);
  manager->Clear();
  manager->Release();  // its destructor clears once more
}

TEST_F(TrafficManagers, TheSameSeedPlacesTheSameTraffic) {
  WriteGroup("Level.Traffic.I", 10, {"data/traffic/sedan.scne", "data/traffic/van.scne"});
  const std::vector<KVISUAL::AnimationKey> keys = StraightKeys(21);
  auto run = [&](uint32_t seed) {
    Seed(seed);
    auto* manager = new TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
    manager->AddGroup(KCORE::PropertyPath("Level.Traffic.I"), 1,
                      {Place(keys, 0.0f), Place(keys, 4.0f), Place(keys, 8.0f)}, loader_);
    // The frame is shared by the runs, so the clock is set back for each one; otherwise the second
    // run would start at a later time and could differ with the same seed.
    frame_.gameTicks.tickTimeMs = 100000;
    manager->Place(frame_);
    const KCORE::Vector3 player(300.0f, 0.0f, 0.0f);
    std::vector<std::string> trace;
    std::vector<TrafficVehicleView> views;
    for (int t = 0; t < 300; ++t) {
      frame_.gameTicks.tickTimeMs += 16;
      manager->Tick(frame_, &player);
      world_->Step(frame_);
      world_->EndFrame(frame_);
      // Samples ticks 0, 50 and so on up to 250, which gives six lines of ids and positions per
      // run.
      if (t % 50 != 0) continue;
      manager->GatherVehicles(views);
      std::string line;
      for (const TrafficVehicleView& v : views) {
        line += std::to_string(v.id) + ":" + std::to_string(v.position.z) + " ";
      }
      trace.push_back(line);
    }
    manager->Release();
    return trace;
  };
  const auto first = run(11);
  EXPECT_EQ(run(11), first);
  // A different seed has to change the trace, or the equality above would also hold for traffic
  // that ignores the seed.
  EXPECT_NE(run(12), first);
}

}  // namespace

namespace {

using traffictest::TrafficFixture;

class TrafficBrakingRoom : public TrafficFixture {};

// An ideal gap shorter than the braking ramp: the vehicle must not ride
// through the stopped one (kinematic bodies would pass through each other);
// when it cannot stop in time both go over to physics and collide.
TEST_F(TrafficBrakingRoom, AVehicleThatCannotStopInTimeTakesTheHitInsteadOfDrivingThrough) {
  // An ideal gap of 6 m against a braking ramp of some 15 m from 10 m/s: braking starts too late
  // to stop in time.
  WriteGroup("Level.Traffic.J", 1, {"data/traffic/sedan.scne"}, 500, 6.0f);
  std::vector<KVISUAL::AnimationKey> keys = StraightKeys(21);
  KGAME::TrafficGroup g(KCORE::PropertyPath("Level.Traffic.J"), 0, Params("Level.Traffic.J"), 1.0f);
  std::vector<std::string> messages;
  g.Build({Place(keys, 0.0f)}, loader_, messages);
  g.DespawnAll();
  g.PlaceInitial(frame_);
  ASSERT_EQ(g.GetActiveCount(), 1u);
  KGAME::TrafficVehicle* v = nullptr;
  KGAME::TrafficVehicle* stopped = nullptr;
  // The group has two vehicles, one active and one spare, so this loop fills both pointers.
  for (uint32_t i = 0; i < g.GetVehicleCount(); ++i) {
    (g.GetVehicle(i).IsActive() ? v : stopped) = &g.GetVehicle(i);
  }
  ASSERT_NE(v, nullptr);
  ASSERT_NE(stopped, nullptr);
  stopped->SetAnimationTime(3.0f);
  g.GetLane(0)->MoveToBack(stopped);
  for (int t = 0; t < 400; ++t) {
    Tick(g, nullptr);
    // Checked before the distance, since overlap is allowed once physics has taken over and the
    // bodies can collide.
    if (!v->IsKinematic()) break;
    // Never both animation-driven with their bodies overlapping.
    ASSERT_LT(v->GetAnimationTime(), 3.0f - 0.44f) << "tick " << t;
  }
  // The loop also ends after 400 ticks without a switch, so the switch itself still has to be
  // checked.
  EXPECT_FALSE(v->IsKinematic()) << "switched to physics before reaching it";
  g.GetLane(0)->RemoveVehicle(stopped);
  g.Stop();
}

}  // namespace
