// The client's position tracker on a round course: laps and their times,
// the race distance, the finish, endless laps and the relayed change of
// place.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/race/standing/RacePositionTracker.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;
using namespace KGAME;

// A circle of 300 units round; split points every 100 units from 50.
constexpr float kLap = 300.0f;
const float kRadius = kLap / (2.0f * 3.14159265f);

Vector3 OnCircle(float distance) {
  const float angle = distance / kRadius;
  return Vector3(kRadius * std::sin(angle), 0.0f, kRadius * std::cos(angle));
}

class CircleCourse : public RaceCourse {
 public:
  int GetSplitPointCount() const override { return count; }
  SplitPoint GetSplitPoint(int index) const override {
    SplitPoint point;
    point.trackDistance = 50.0f + 100.0f * static_cast<float>(index);
    const float angle = point.trackDistance / kRadius;
    point.position = OnCircle(point.trackDistance);
    point.direction = Vector3(std::cos(angle), 0.0f, -std::sin(angle));
    point.radius = 5.0f;
    return point;
  }
  float GetLapLength() const override { return kLap; }
  int count = 3;
};

class CircleCar : public RaceCarView {
 public:
  Vector3 GetPosition() const override { return OnCircle(distance); }
  Vector3 GetVelocity() const override { return Vector3(0.0f, 0.0f, speed); }
  float GetTrackDistance() const override { return std::fmod(distance, kLap); }
  int GetCarId() const override { return 0; }
  float distance = 30.0f;  // 20 behind the start line
  float speed = 20.0f;
};

class RaceRulesHeard {
 public:
  void On(int car, int minusOne) { laps.push_back({car, minusOne}); }
  std::vector<std::vector<int>> laps;
};

class RacePositionTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    pool_.SetValue<int>(PropertyPath("EventSettings.Laps"), 2);
    pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceStarted"), true);
    pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceFinished"), false);
  }
  void TearDown() override {
    if (tracker) tracker->Release();
    if (rules) rules->Release();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  void Make(bool infinite = false) {
    if (infinite) pool_.SetValue<bool>(PropertyPath("Client.Cars.Car0.RacePositionTracker.InfiniteLaps"), true);
    rules = new RaceRules(client.get(), PropertyPath(), PropertyPath("RaceRules"));
    rules->lapCompletedEvent.Subscribe(KENGINE::Event::Bind(&heard, &RaceRulesHeard::On));
    tracker = new RacePositionTracker(client.get(), PropertyPath("Cars.Car0"), PropertyPath("RacePositionTracker"));
    tracker->SetCourse(&course);
    tracker->SetCar(&car);
    tracker->Init();
    tracker->finishedEvent.Subscribe(KENGINE::Event::Bind(this, &RacePositionTrackerTest::OnFinished));
  }
  void OnFinished() { ++finished; }
  // One 16 ms tick with the car `step` further on.
  void Drive(float step) {
    car.distance += step;
    KENGINE::FrameRecord frame{};
    frame.gameTicks.tickStepMs = 16;
    tracker->Update(frame);
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  CircleCourse course;
  CircleCar car;
  RaceRulesHeard heard;
  RaceRules* rules = nullptr;
  RacePositionTracker* tracker = nullptr;
  int finished = 0;
};

TEST_F(RacePositionTrackerTest, LapsTimesAndDistanceOverARace) {
  Make();
  EXPECT_EQ(tracker->GetLapsRemaining(), 2);
  tracker->StartTiming();
  Drive(1.0f);
  // Behind the start line: negative distance, no lap yet.
  EXPECT_EQ(tracker->GetCurrentLap(), 0);
  EXPECT_FLOAT_EQ(tracker->GetRacePosition(), -19.0f);
  float last = tracker->GetRacePosition();
  int ticks = 1;
  std::vector<int> lapsSeen;
  int finishTicks = 0;
  while (car.distance < 30.0f + 2.0f * kLap + 40.0f) {
    Drive(1.0f);
    ++ticks;
    if (finished && !finishTicks) finishTicks = ticks;
    if (lapsSeen.empty() || lapsSeen.back() != tracker->GetCurrentLap()) lapsSeen.push_back(tracker->GetCurrentLap());
    // The distance grows with the car, lap after lap.
    EXPECT_NEAR(tracker->GetRacePosition() - last, 1.0f, 0.01f) << "tick " << ticks;
    last = tracker->GetRacePosition();
  }
  EXPECT_EQ(lapsSeen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_NEAR(tracker->GetRacePosition(), car.distance - 50.0f, 0.01f);
  EXPECT_EQ(tracker->GetLapTimes().Size(), 2u);
  EXPECT_EQ(tracker->GetLapsRemaining(), 0);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(heard.laps, (std::vector<std::vector<int>>{{0, -1}, {0, -1}}));
  // The first lap counts from the start of timing; the times add up.
  const int sum = std::accumulate(tracker->GetLapTimes().begin(), tracker->GetLapTimes().end(), 0);
  // The clocks stopped at the finish: the race time is the car's own
  // finish time, not the time it kept driving after it.
  EXPECT_FALSE(tracker->IsTiming());
  EXPECT_EQ(tracker->GetCurrentLapTime(), 0u);
  EXPECT_EQ(static_cast<uint32_t>(sum), tracker->GetCurrentRaceTime());
  ASSERT_GT(finishTicks, 0);
  EXPECT_LT(finishTicks, ticks);
  EXPECT_EQ(tracker->GetCurrentRaceTime(), static_cast<uint32_t>(finishTicks) * 16u);
  // The second lap is one lap's way: 300 units at 16 ms a unit.
  EXPECT_EQ(tracker->GetLapTimes()[1], 300 * 16);
  // The distance to the finish was measured from the first tick on.
  EXPECT_EQ(tracker->GetStartDistanceToFinish(), 2 * 300 + 19);
  EXPECT_LT(tracker->GetDistanceToFinish(), 0);
}

// A car that finished drives on while the others race: its laps stay those
// of the race (the results and the server's lap count read them), no more
// lap is timed or reported, and its race distance keeps following it
// without a jump back at the line.
TEST_F(RacePositionTrackerTest, TheLapCountStopsAtTheCarsOwnFinish) {
  Make();
  tracker->StartTiming();
  std::vector<int> lapsSeen;
  float last = 0.0f;
  int ticks = 0;
  // Two laps to the finish, then three more round the course.
  while (car.distance < 30.0f + 5.0f * kLap + 40.0f) {
    Drive(1.0f);
    ++ticks;
    if (lapsSeen.empty() || lapsSeen.back() != tracker->GetCurrentLap()) lapsSeen.push_back(tracker->GetCurrentLap());
    if (ticks > 1) EXPECT_NEAR(tracker->GetRacePosition() - last, 1.0f, 0.01f) << "tick " << ticks;
    last = tracker->GetRacePosition();
  }
  EXPECT_EQ(lapsSeen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(tracker->GetLapTimes().Size(), 2u);
  EXPECT_EQ(tracker->GetLapsRemaining(), 0);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(heard.laps.size(), 2u);
  EXPECT_NEAR(tracker->GetRacePosition(), car.distance - 50.0f, 0.01f);
  // A reset for the next race counts laps again from the start.
  tracker->Reset(KENGINE::FrameRecord());
  car.distance = 30.0f;
  tracker->StartTiming();
  for (int i = 0; i < 2 * 300 + 40; ++i) Drive(1.0f);
  EXPECT_EQ(tracker->GetCurrentLap(), 3);
  EXPECT_EQ(finished, 2);
  EXPECT_NEAR(tracker->GetRacePosition(), car.distance - 50.0f, 0.01f);
}

TEST_F(RacePositionTrackerTest, NothingMovesBeforeTheStartOrAfterTheFinish) {
  Make();
  pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceStarted"), false);
  Drive(30.0f);
  EXPECT_FLOAT_EQ(tracker->GetRacePosition(), 0.0f);
  EXPECT_EQ(tracker->GetCurrentLap(), 0);
  pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceStarted"), true);
  pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceFinished"), true);
  Drive(1.0f);
  EXPECT_FLOAT_EQ(tracker->GetTrackPosition(), 0.0f);
}

TEST_F(RacePositionTrackerTest, WithoutSplitPointsOnlyTheTrackPositionIsKept) {
  course.count = 0;
  Make();
  tracker->StartTiming();
  Drive(5.0f);
  EXPECT_FLOAT_EQ(tracker->GetTrackPosition(), 35.0f);
  EXPECT_FLOAT_EQ(tracker->GetRacePosition(), 0.0f);
  EXPECT_EQ(tracker->GetCurrentRaceTime(), 0u);
}

TEST_F(RacePositionTrackerTest, EndlessLapsShow255FromTheStartAndNeverFinish) {
  Make(true);
  EXPECT_TRUE(tracker->IsInfiniteLaps());
  EXPECT_EQ(tracker->GetLapsRemaining(), 255);
  EXPECT_EQ(tracker->GetLaps(), RacePositionTracker::kInfiniteLaps);
  tracker->StartTiming();
  for (int i = 0; i < 5 * 300; ++i) Drive(1.0f);
  EXPECT_EQ(tracker->GetCurrentLap(), 5);
  EXPECT_EQ(tracker->GetLapsRemaining(), 255);
  EXPECT_EQ(finished, 0);
  tracker->Reset(KENGINE::FrameRecord());
  EXPECT_EQ(tracker->GetLapsRemaining(), 255);
}

TEST_F(RacePositionTrackerTest, TwoChangesOfPlaceBeforeAnUpdateFireOnce) {
  Make();
  struct Heard {
    std::vector<float> values;
    void On(int from, int to, float gap) { values = {float(from), float(to), gap}; ++count; }
    int count = 0;
  } heardPlace;
  tracker->positionChangedEvent.Subscribe(KENGINE::Event::Bind(&heardPlace, &Heard::On));
  // Through the call the server makes.
  auto* call = static_cast<KCORE::PropertyBlockFunction*>(pool_.FindBlock("Client.Cars.Car0.RacePositionTracker.PositionChanged"));
  ASSERT_NE(call, nullptr);
  float forty = 40.0f;
  uint32_t word;
  std::memcpy(&word, &forty, sizeof(word));
  tracker->OnPositionChanged(4, 3, 10.0f);
  call->Set(3, 2, word);
  Drive(1.0f);
  EXPECT_EQ(heardPlace.count, 1);
  EXPECT_EQ(heardPlace.values, (std::vector<float>{3.0f, 2.0f, 2.0f}));  // 40 units at 20 a second
  Drive(1.0f);
  EXPECT_EQ(heardPlace.count, 1);
}

}  // namespace
