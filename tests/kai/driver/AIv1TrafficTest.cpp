#include "kai/driver/AIv1Traffic.h"

#include <gtest/gtest.h>

namespace {

using KAI::AIv1Traffic;
using KAI::AIv1TrafficCar;

AIv1TrafficCar TrafficCar(int id, float distance, float speed, float lateral) {
  AIv1TrafficCar c;
  c.id = id;
  c.hasSector = true;
  c.routeDistance = distance;
  c.forwardSpeed = speed;
  c.lateral = lateral;
  c.lateralMin = lateral - 0.09f;
  c.lateralMax = lateral + 0.09f;
  return c;
}

constexpr float kRoute = 1000.0f;

TEST(AIv1Traffic, TimeToContactPerLane) {
  struct Row {
    float ahead, closing, expected;
  } rows[] = {
      {1.5f, 5.0f, 2.0f},                 // too close: no time to contact
      {1.6f, 0.5f, 0.1f / 1.5f},          // 1 m/s bias on the closing speed
      {10.0f, 4.0f, 8.5f / 5.0f},
      {10.0f, -0.5f, 2.0f},               // pulling away faster than the bias
  };
  for (const Row& row : rows) {
    AIv1Traffic traffic;
    const AIv1TrafficCar self = TrafficCar(0, 100.0f, 20.0f, 0.5f);
    const AIv1TrafficCar other = TrafficCar(1, 100.0f + row.ahead, 20.0f - row.closing, 0.5f);
    traffic.ScanLanes(self, &other, 1, kRoute);
    EXPECT_NEAR(traffic.laneTimeToContact[16], row.expected, 1e-5f) << row.ahead << " " << row.closing;
    EXPECT_EQ(traffic.laneTimeToContact[2], 2.0f);
  }
}

TEST(AIv1Traffic, CarsAheadCountUpToFortyMetresAndWeighByNearness) {
  AIv1Traffic traffic;
  const AIv1TrafficCar self = TrafficCar(0, 0.0f, 20.0f, 0.5f);
  AIv1TrafficCar other = TrafficCar(1, 40.0f, 10.0f, 0.5f);
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_EQ(traffic.laneAheadWeight[16], 0.0f);
  EXPECT_EQ(traffic.laneDistanceAhead[16], 30.0f);
  other.routeDistance = 39.0f;
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_NEAR(traffic.laneAheadWeight[16], 0.025f, 1e-6f);
  EXPECT_EQ(traffic.laneDistanceAhead[16], 30.0f);
  EXPECT_EQ(traffic.laneAheadSpeed[16], -1.0f);  // 10 m/s slower: (-12) x 0.2 clamped
  EXPECT_LT(traffic.laneValue[16], 0.0f);
  other.routeDistance = 12.0f;
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_EQ(traffic.laneDistanceAhead[16], 12.0f);

  // Speed factors of faster cars ahead.
  other.forwardSpeed = 22.0f;
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_EQ(traffic.laneValue[16], 0.0f);
  other.forwardSpeed = 32.0f;
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_EQ(traffic.laneAheadSpeed[16], 1.0f);
}

TEST(AIv1Traffic, BeyondHalfTheRouteAheadCountsAsBehind) {
  AIv1Traffic traffic;
  traffic.considerBehind = 1;
  const AIv1TrafficCar self = TrafficCar(0, 5.0f, 20.0f, 0.5f);
  const AIv1TrafficCar other = TrafficCar(1, 995.0f, 25.0f, 0.5f);  // 10 m behind across the line
  EXPECT_FLOAT_EQ(AIv1Traffic::WrappedDistance(5.0f, 995.0f, kRoute), -10.0f);
  traffic.ScanLanes(self, &other, 1, kRoute);
  EXPECT_FLOAT_EQ(traffic.laneBehindWeight[16], 0.5f);
  EXPECT_FLOAT_EQ(traffic.laneBehindSpeed[16], 1.2f);
  EXPECT_FLOAT_EQ(traffic.laneValue[16], 0.6f);
  EXPECT_EQ(traffic.laneAheadWeight[16], 0.0f);
}

TEST(AIv1Traffic, AheadPressureNeedsAHundredClosingTicksAndDecaysSlowerWhileNear) {
  KCORE::RandomMT random(3);
  AIv1Traffic traffic;
  const AIv1TrafficCar self = TrafficCar(0, 0.0f, 20.0f, 0.5f);
  AIv1TrafficCar other = TrafficCar(1, 10.0f, 18.0f, 0.5f);
  for (int i = 0; i < 99; ++i) traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_LT(traffic.aheadPressure, 1.0f);
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_NEAR(traffic.aheadPressure, 1.0f, 1e-5f);
  // Near but no longer closing: a quarter of the decay.
  other.forwardSpeed = 20.0f;
  traffic.aheadPressure = 0.5f;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_NEAR(traffic.aheadPressure, 0.4975f, 1e-6f);
  other.routeDistance = 30.0f;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_NEAR(traffic.aheadPressure, 0.4875f, 1e-6f);
  // An AI car close behind raises the behind pressure; a human's does not.
  other = TrafficCar(1, -8.0f, 20.0f, 0.5f);
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_NEAR(traffic.behindPressure, 0.04f, 1e-6f);
  other.human = true;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_NEAR(traffic.behindPressure, 0.035f, 1e-6f);
}

TEST(AIv1Traffic, ChooseLateralKeepsAFreeTargetAndAvoidsASlowCar) {
  KCORE::RandomMT random(5);
  AIv1Traffic traffic;
  const AIv1TrafficCar self = TrafficCar(0, 0.0f, 20.0f, 0.5f);
  traffic.Update(self, nullptr, 0, kRoute, random);
  EXPECT_FLOAT_EQ(traffic.ChooseLateral(self, 0.2f, 0.5f, 0.6f), 0.6f);
  EXPECT_FLOAT_EQ(traffic.ChooseLateral(self, 0.2f, 0.5f, 0.95f), 0.8f);
  EXPECT_FLOAT_EQ(traffic.ChooseLateral(self, 0.2f, 0.5f, 0.0f), 0.2f);
  // A slow car 10 m ahead in the own lane: aim into a free lane.
  const AIv1TrafficCar slow = TrafficCar(1, 10.0f, 10.0f, 0.5f);
  traffic.Update(self, &slow, 1, kRoute, random);
  const float aim = traffic.ChooseLateral(self, 0.1f, 0.5f, 0.5f);
  EXPECT_TRUE(aim < 0.41f - 0.09f || aim > 0.59f + 0.09f) << aim;
  // Both sides blocked: the bounds collapse on the own position, so even
  // with the slow car ahead the aim stays in the own lane.
  traffic.leftBlocked = traffic.rightBlocked = 1;
  traffic.corridorLow = 0.0f;
  traffic.corridorHigh = 1.0f;
  EXPECT_FLOAT_EQ(traffic.ChooseLateral(self, 0.1f, 0.5f, 0.9f), 16.5f / 32.0f);
}

TEST(AIv1Traffic, BumpTargetIsAnAICarAlongsideAndOnlyAboveTenMetresPerSecond) {
  KCORE::RandomMT random(11);
  AIv1Traffic traffic;
  traffic.bumpAggression = 1.0f;
  AIv1TrafficCar self = TrafficCar(0, 0.0f, 20.0f, 0.3f);
  AIv1TrafficCar other = TrafficCar(1, 0.5f, 20.0f, 0.7f);
  other.human = true;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_EQ(traffic.bumpTarget, -1);
  other.human = false;
  self.forwardSpeed = 9.0f;
  other.forwardSpeed = 9.0f;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_EQ(traffic.bumpTarget, -1);
  self.forwardSpeed = other.forwardSpeed = 20.0f;
  traffic.Update(self, &other, 1, kRoute, random);
  EXPECT_EQ(traffic.bumpTarget, 1);
  EXPECT_EQ(traffic.bumpSide, 1);
  EXPECT_FLOAT_EQ(traffic.bumpTargetLateral, 0.7f);
}

}  // namespace

namespace {

// A slower car ahead in the own path: the impact comes when the bumper gap
// closes (4.4 m of bodies between the centres here), not when the centres
// come within a metre; a car pulling away or beside the path gives none.
TEST(AIv1Traffic, ImpactTimeRunsBumperToBumper) {
  struct Row {
    const char* what;
    float ahead, closing, lateral, time, speed;
  } rows[] = {
      {"6 m ahead, 4 m/s slower", 6.0f, 4.0f, 0.5f, (6.0f - 4.4f) / 4.0f, 4.0f},
      {"bumpers touching", 4.0f, 2.0f, 0.5f, 0.0f, 2.0f},
      {"pulling away", 6.0f, -2.0f, 0.5f, 2.0f, 0.0f},
      {"out of the path", 6.0f, 4.0f, 0.9f, 2.0f, 0.0f},
  };
  for (const Row& row : rows) {
    AIv1Traffic traffic;
    KCORE::RandomMT random(1);
    const AIv1TrafficCar self = TrafficCar(0, 100.0f, 20.0f, 0.5f);
    const AIv1TrafficCar other = TrafficCar(1, 100.0f + row.ahead, 20.0f - row.closing, row.lateral);
    traffic.ScanCars(self, &other, 1, kRoute, random);
    EXPECT_NEAR(traffic.impactTime, row.time, 1e-5f) << row.what;
    EXPECT_NEAR(traffic.impactClosingSpeed, row.speed, 1e-5f) << row.what;
  }
}

}  // namespace
