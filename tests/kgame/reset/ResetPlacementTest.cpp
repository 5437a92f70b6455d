// The placers' choices over a course: the sector behind or ahead, the
// backward walks (bounded to one lap), the pose over a sector, the fragger's
// speed and distance, the checkpoints a jump skips, reset points.

#include <gtest/gtest.h>

#include "FakeCourse.h"
#include "kgame/reset/ResetPlacement.h"

namespace {

using resettest::FakeCourse;
using resettest::FakeTracker;
using KCORE::Matrix4;
using KCORE::Vector3;
using KGAME::ResetSectorState;

void ExpectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(ResetPlacement, ASectorPoseStandsAheadOfItsResetPointFacingAlong) {
  FakeCourse course;
  course.sectors[3].point = Vector3(10.0f, 2.0f, 5.0f);
  course.sectors[3].direction = Vector3(3.0f, 0.0f, 4.0f);  // not of unit length
  const KGAME::ResetPose pose = KGAME::SectorResetPose(course, 3, 7.0f);
  // point + (0.2 d.x, 1.5, 0.2 d.z)
  ExpectNear(pose.position, Vector3(10.6f, 3.5f, 5.8f));
  ExpectNear(pose.orientation.GetRow3(2), Vector3(0.6f, 0.0f, 0.8f));
  ExpectNear(pose.orientation.GetRow3(0), Vector3(0.8f, 0.0f, -0.6f));
  ExpectNear(pose.orientation.GetRow3(1), Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(pose.speed, 7.0f);
  // The grid: the start record, the identity and the origin without one.
  const KGAME::ResetPose grid = KGAME::GridResetPose(&course, 2);
  ExpectNear(grid.position, Vector3(-15.0f, 0.0f, 0.0f));
  EXPECT_EQ(grid.speed, 0.0f);
  ExpectNear(KGAME::GridResetPose(&course, 40).position, Vector3());
  ExpectNear(KGAME::GridResetPose(nullptr, 0).position, Vector3());
}

TEST(ResetPlacement, TheSectorBehindFollowsTheCarsLastPlace) {
  FakeCourse course;
  struct Case {
    const char* name;
    ResetSectorState state;
    int expected;
  };
  const Case cases[] = {
      {"never on the route", {-1, -1}, 0},
      {"off the route", {-1, 5}, 5},
      {"on another sector than its last", {6, 5}, 5},
      {"on its last sector", {5, 5}, 4},
      {"on the first sector: across the start line", {0, 0}, 19},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KGAME::ChooseSectorBehind(course, c.state), c.expected) << c.name;
  }
}

TEST(ResetPlacement, BackwardWalksStopAfterOneLap) {
  FakeCourse course;
  course.AddSideRoute(4, 7);  // sectors 20 and 21
  for (int s : {5, 6}) course.sectors[static_cast<std::size_t>(s)].allowed = false;
  course.sectors[4].blocked = true;
  struct Case {
    const char* name;
    int from;
    bool skipBlocked, mainOnly;
    int expected;
  };
  const Case cases[] = {
      {"allowed at once", 8, true, false, 8},
      {"past sectors that allow none", 6, false, false, 4},
      {"past a blocked one", 6, true, false, 3},
      {"a side route's sector kept", 21, true, false, 21},
      {"back onto the main route", 21, true, true, 3},
      {"no sector", -1, true, true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KGAME::WalkBackToResetSector(course, c.from, c.skipBlocked, c.mainOnly), c.expected) << c.name;
  }
  // A route where no sector allows a reset: the walk ends instead of
  // circling for good.
  for (auto& s : course.sectors) s.allowed = false;
  EXPECT_EQ(KGAME::WalkBackToResetSector(course, 10, false, false), -1);
}

TEST(ResetPlacement, TheFraggersSpeedAndPlace) {
  FakeCourse course;
  struct Case {
    const char* name;
    bool delta;
    float fraggerSpeed;
    float expectedSpeed;
  };
  // Delta 5, min 20, max 40, static death 12, default 8.
  const Case cases[] = {
      {"slow fragger: the minimum", true, 10.0f, 20.0f},
      {"fragger speed plus delta", true, 30.0f, 35.0f},
      {"the maximum", true, 50.0f, 40.0f},
      {"no delta: the fragger's speed", false, 30.0f, 30.0f},
      {"no delta: at least the default", false, 3.0f, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KGAME::FraggerResetInput in;
    in.own = {-1, 3};
    in.fragger = 1;
    in.fraggerState = {12, 12};  // on its last sector: start one behind
    in.fraggerPosition = course.ResetPoint(12);
    in.fraggerSpeed = c.fraggerSpeed;
    in.deltaConfigured = c.delta;
    in.speedMin = 20.0f;
    in.speedMax = 40.0f;
    in.speedDelta = 5.0f;
    in.staticDeathSpeed = 12.0f;
    in.defaultSpeed = 8.0f;
    in.distanceMin = 25.0f;
    const KGAME::FraggerResetChoice choice = KGAME::ChooseSectorBehindFragger(course, in);
    EXPECT_EQ(choice.speed, c.expectedSpeed);
    // Sectors 11 and 10 lie within 25 m of the fragger; 9 is across the turn.
    EXPECT_EQ(choice.sector, 9);
  }

  // No suspect: one sector behind the car's own last, static death speed.
  KGAME::FraggerResetInput alone;
  alone.own = {-1, 6};
  alone.deltaConfigured = true;
  alone.staticDeathSpeed = 12.0f;
  const KGAME::FraggerResetChoice behind = KGAME::ChooseSectorBehindFragger(course, alone);
  EXPECT_EQ(behind.sector, 5);
  EXPECT_EQ(behind.speed, 12.0f);
  alone.own = {-1, -1};
  EXPECT_EQ(KGAME::ChooseSectorBehindFragger(course, alone).sector, -1);

  // No point of the lap lies far enough: one lap, then the grid.
  KGAME::FraggerResetInput far;
  far.own = {-1, 3};
  far.fragger = 0;
  far.fraggerState = {12, 12};
  far.distanceMin = 1e6f;
  EXPECT_EQ(KGAME::ChooseSectorBehindFragger(course, far).sector, -1);
}

TEST(ResetPlacement, GatesCountOnlyClearCrossings) {
  FakeCourse course;
  // A gate across the outward side at x = 15 (between sectors 1 and 2).
  course.gates.push_back({Vector3(15.0f, 0.0f, -10.0f), Vector3(15.0f, 0.0f, 10.0f)});
  // A gate whose end lies half a unit from the road.
  course.gates.push_back({Vector3(25.0f, 0.0f, 0.5f), Vector3(25.0f, 0.0f, 10.0f)});
  // A gate of no width.
  course.gates.push_back({Vector3(35.0f, 0.0f, 0.0f), Vector3(35.0f, 0.0f, 0.0f)});
  // A gate on sector 2's start edge: crossed once, by the span from it.
  course.gates.push_back({Vector3(20.0f, 0.0f, -10.0f), Vector3(20.0f, 0.0f, 10.0f)});
  struct Case {
    const char* name;
    int sector, gate;
    bool crosses;
  };
  const Case cases[] = {
      {"across", 1, 0, true},       {"before it", 0, 0, false},    {"after it", 2, 0, false},
      {"near an end", 2, 1, false}, {"no width", 3, 2, false},     {"no such gate", 1, 7, false},
      {"ending on the gate", 1, 3, false}, {"starting on the gate", 2, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KGAME::SegmentCrossesGate(course, c.sector, c.gate), c.crosses);
    EXPECT_EQ(KGAME::SectorCrossesCheckpoint(course, c.sector, c.gate), c.crosses);
  }
}

TEST(ResetPlacement, TheSectorAheadPassesTheCheckpointsItSkips) {
  FakeCourse course;
  course.AddSideRoute(4, 7);
  course.gates.push_back({Vector3(15.0f, 0.0f, -10.0f), Vector3(15.0f, 0.0f, 10.0f)});
  course.gates.push_back({Vector3(25.0f, 0.0f, -10.0f), Vector3(25.0f, 0.0f, 10.0f)});
  struct Case {
    const char* name;
    ResetSectorState state;
    int expected;
    int passed;
  };
  const Case cases[] = {
      {"never on the route", {-1, -1}, 0, 0},
      {"off the route after sector 1: both gates", {-1, 1}, 2, 2},
      {"on its last sector", {5, 5}, 6, 0},
      {"on a sector past its last", {6, 5}, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTracker tracker;
    EXPECT_EQ(KGAME::ChooseSectorAhead(course, c.state, &tracker), c.expected);
    EXPECT_EQ(tracker.passed, c.passed);
  }
  // Side start: sector 20 follows 4 only through the side route's link.
  course.sectors[4].next = 20;
  FakeTracker none;
  EXPECT_EQ(KGAME::ChooseSectorAhead(course, {-1, 4}, &none), 4);
}

TEST(ResetPlacement, AResetAheadCreditsTheCheckpointsBetween) {
  FakeCourse course;
  course.gates.push_back({Vector3(15.0f, 0.0f, -10.0f), Vector3(15.0f, 0.0f, 10.0f)});
  course.gates.push_back({Vector3(45.0f, 0.0f, -10.0f), Vector3(45.0f, 0.0f, 10.0f)});
  FakeTracker tracker;
  KGAME::CreditCheckpointsUpTo(course, 0, 6, tracker);
  EXPECT_EQ(tracker.passed, 2);
  // A target behind the car credits nothing.
  FakeTracker behind;
  KGAME::CreditCheckpointsUpTo(course, 6, 2, behind);
  EXPECT_EQ(behind.passed, 0);
  // Past the last checkpoint only the walk runs.
  FakeTracker done;
  done.next = 2;
  KGAME::CreditCheckpointsUpTo(course, 0, 6, done);
  EXPECT_EQ(done.passed, 0);
}

TEST(ResetPlacement, TheNearestResetPointWithinTheBound) {
  FakeCourse course;
  Matrix4 turned;
  turned.SetRow3(0, Vector3(0.0f, 0.0f, -1.0f));
  turned.SetRow3(2, Vector3(1.0f, 0.0f, 0.0f));
  course.points.push_back({Vector3(100.0f, 0.0f, 0.0f), Matrix4()});
  course.points.push_back({Vector3(10.0f, 0.0f, 0.0f), turned});
  course.points.push_back({Vector3(-10.0f, 0.0f, 0.0f), Matrix4()});  // as near: the first wins
  Vector3 at(1.0f, 0.0f, 0.0f);
  Matrix4 orientation;
  EXPECT_TRUE(KGAME::FindNearestResetPoint(&course, at, orientation));
  ExpectNear(at, Vector3(10.0f, 0.0f, 0.0f));
  ExpectNear(orientation.GetRow3(2), Vector3(1.0f, 0.0f, 0.0f));
  at = Vector3(0.0f, 0.0f, 0.0f);
  KGAME::FindNearestResetPoint(&course, at, orientation);
  ExpectNear(at, Vector3(10.0f, 0.0f, 0.0f));
  // Nothing within about 31,623 units: the origin and the identity.
  at = Vector3(40000.0f, 0.0f, 0.0f);
  EXPECT_FALSE(KGAME::FindNearestResetPoint(&course, at, orientation));
  ExpectNear(at, Vector3());
  ExpectNear(orientation.GetRow3(2), Vector3(0.0f, 0.0f, 1.0f));
}

}  // namespace
