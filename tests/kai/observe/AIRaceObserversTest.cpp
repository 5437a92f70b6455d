// The race observers on a small fixture: three cars of a game client with
// their player interfaces, car observers and stand-in getters.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kai/game/AIInterface.h"
#include "kai/game/AIParentChild.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// One object stands in for all three getters of a car. Each call returns the current field, so a
// test can move or speed up a car after the observers have been bound to it and the next sample
// sees the change.
struct RaceObserversCar final : KAI::AIGetterPosition, KAI::AIGetterOrientation, KAI::AIGetterVelocity {
  Vector3 GetPosition() const override { return position; }
  // This matrix does not follow the forward field, so turning a car means setting forward, which
  // only GetForward reports.
  KCORE::Matrix4 GetOrientation() const override { return KCORE::Matrix4(); }
  Vector3 GetForward() const override { return forward; }
  Vector3 GetVelocity() const override { return velocity; }
  Vector3 position;
  Vector3 forward{0.0f, 0.0f, 1.0f};
  Vector3 velocity;
};

class AIRaceObserversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is current before the client exists and stays so until the client is gone, so
    // whatever constructors and destructors do with properties reaches this test's pool.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    // The order matters: components and the interface were built with a raw pointer to the client,
    // so they go first, then the client, and the pool is withdrawn last. Left to the fixture's
    // destructor, they would die with no current pool.
    components.clear();
    ais.reset();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <typename T>
  T* Add(const std::string& parent, const char* name) {
    // The parent path is relative to the client, so "Cars.Car1" here goes with properties under
    // "Client.Cars.Car1".
    auto component = std::make_unique<T>(client.get(), PropertyPath(parent.c_str()), PropertyPath(name));
    T* raw = component.get();
    // The fixture owns the component, and the returned pointer stays valid until TearDown: growth
    // of the vector moves the unique_ptrs, not the objects they hold.
    components.push_back(std::move(component));
    return raw;
  }
  // n cars, car 0 human; their per-car observers initialised.
  void MakeCars(int n) {
    pool_.SetValue(PropertyPath("EventSettings.NumPlayers"), n);
    // Sized in full before the loop, because the observers keep addresses of elements. A later
    // resize, or a second MakeCars in the same test, could leave them dangling.
    cars.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const std::string car = "Cars.Car" + std::to_string(i);
      pool_.SetValue(PropertyPath(("Client." + car + ".Id").c_str()), i);
      auto* player = Add<KAI::PlayerInterface>(car, "PlayerInterface");
      player->SetHuman(i == 0);
      auto* observer = Add<KAI::AICarObserver>(car, "AIObservers-Car");
      auto* results = Add<KAI::AIGameResultsObserver>(car, "AIObservers-GameResults");
      auto* speed = Add<KAI::AIObserverCarSpeed>(car, "AIObservers-CarSpeed");
      speed->Bind(&cars[static_cast<size_t>(i)]);
      observer->Init();
      // The id and the getters are put in by hand after the observer's Init and before the
      // player's, so they are already set when the player initialises.
      observer->idOverride = i;
      observer->position = &cars[static_cast<size_t>(i)];
      observer->orientation = &cars[static_cast<size_t>(i)];
      observer->velocity = &cars[static_cast<size_t>(i)];
      player->Init();
      players.push_back(player);
      gameResults.push_back(results);
    }
    ais = std::make_unique<KAI::AIInterface>(client.get(), PropertyPath("AI"), PropertyPath("AIInterface"));
    ais->Init();
    // A second pass, so that every player and the AI interface are initialised before any results
    // observer is.
    for (auto* results : gameResults) results->Init();
  }
  void SetRace(int car, float raceDistance, float trackPosition) {
    const std::string base = "Client.Cars.Car" + std::to_string(car) + ".RacePositionTracker.";
    pool_.SetValue(PropertyPath((base + "RacePosition").c_str()), raceDistance);
    pool_.SetValue(PropertyPath((base + "TrackPosition").c_str()), trackPosition);
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::unique_ptr<KAI::AIInterface> ais;
  std::vector<std::unique_ptr<KENGINE::GameComponent>> components;
  std::vector<RaceObserversCar> cars;
  std::vector<KAI::PlayerInterface*> players;
  std::vector<KAI::AIGameResultsObserver*> gameResults;
};

TEST_F(AIRaceObserversTest, PairTablesAreAntisymmetric) {
  MakeCars(3);
  EXPECT_EQ(ais->GetNumPlayers(), 3);
  EXPECT_EQ(ais->GetHumanPlayerIndex(), 0);
  EXPECT_EQ(ais->GetHumanPlayerPath(), PropertyPath("Client.Cars.Car0"));
  SetRace(0, 100.0f, 10.0f);
  SetRace(1, 130.0f, 40.0f);
  SetRace(2, 90.0f, 5.0f);
  auto* race = Add<KAI::AIObserverRaceDistance>("AI", "AIObserverRaceDistance");
  auto* track = Add<KAI::AIObserverTrackDistance>("AI", "AIObserverTrackDistance");
  auto* line = Add<KAI::AIObserverDistance>("AI", "AIObserverDistance");
  // Car 1 ahead of car 0 along +z (its nose), car 2 beside car 0 (x only).
  cars[1].position = Vector3(0.0f, 0.0f, 5.0f);
  cars[2].position = Vector3(3.0f, 0.0f, 0.0f);
  // The casts give the list a single element type, so the same checks run on all three tables
  // through their common base.
  for (auto* table : {static_cast<KAI::AIObserverDistance*>(race), static_cast<KAI::AIObserverDistance*>(track), line}) {
    table->Init();
    table->BeginFrame(KENGINE::FrameRecord{});
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table->GetDistance(i, i), 0.0f);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(table->GetDistance(i, j), -table->GetDistance(j, i));
    }
  }
  // The first index minus the second: 130 - 100 = 30 here, 90 - 130 = -40 for the pair given as
  // players, and 40 - 5 = 35 from the track positions.
  EXPECT_EQ(race->GetDistance(1, 0), 30.0f);
  EXPECT_EQ(race->GetDistanceBetween(players[2], players[1]), -40.0f);
  EXPECT_EQ(track->GetDistance(1, 2), 35.0f);
  // Car 1 seen from car 0: d = p1 - p0 along car 1's nose: s > 0 gives -|d|.
  EXPECT_EQ(line->GetDistance(1, 0), -5.0f);
  // Side by side, perpendicular to the nose: s = 0 counts as "otherwise".
  EXPECT_EQ(line->GetDistance(2, 0), 3.0f);
  // The per-car results: place and distance to the human (the table is
  // found at Init, so after the tables exist).
  gameResults[1]->Init();
  pool_.SetValue(PropertyPath("Client.Cars.Car1.RacePositionTracker.Position"), 1);
  gameResults[1]->Update(KENGINE::FrameRecord{});
  EXPECT_EQ(gameResults[1]->GetPlayerPlace(), 1);
  // This is not the straight-line table's value, which is -5 for the same pair.
  EXPECT_EQ(gameResults[1]->GetDistanceToHuman(), 30.0f);
}

TEST_F(AIRaceObserversTest, RacePercentIsZeroWithoutLaps) {
  MakeCars(2);
  SetRace(0, 150.0f, 150.0f);
  pool_.SetValue(PropertyPath("Client.Cars.Car0.RacePositionTracker.Position"), 2);
  struct Case {
    int laps;
    float lapLength, percent;
  };
  // A derby has no laps: no division by zero, progress 0.
  for (const Case c : {Case{3, 100.0f, 50.0f}, Case{0, 100.0f, 0.0f}, Case{2, 0.0f, 0.0f}}) {
    // The percent is race distance over laps times lap length: 150 / (3 x 100) gives 50. The other
    // two cases make the divisor zero, once through the laps and once through the length.
    SCOPED_TRACE(c.laps);
    pool_.SetValue(PropertyPath("Client.AI.numLapsRaceRule"), c.laps);
    KAI::AIObserverPlayerRaceResults results(client.get(), PropertyPath("AI"),
                                             PropertyPath("AIObserverPlayerRaceResults"));
    results.Init();
    EXPECT_EQ(results.positionHistory, std::vector<int>{2});  // last place at first
    results.Sample(c.lapLength);
    EXPECT_EQ(results.racePercent, c.percent);
    EXPECT_EQ(results.positionHistory.size(), 1u);  // unchanged place: no entry
    pool_.SetValue(PropertyPath("Client.Cars.Car0.RacePositionTracker.Position"), 1);
    results.Sample(c.lapLength);
    EXPECT_EQ(results.positionHistory, (std::vector<int>{2, 1}));
    // The percent is recorded together with the place when the place changes, so the last entry
    // belongs to the move from 2 to 1.
    EXPECT_EQ(results.percentHistory.back(), c.percent);
    // Back to second place, so the next case's new observer again starts with 2 and its first
    // sample adds no entry.
    pool_.SetValue(PropertyPath("Client.Cars.Car0.RacePositionTracker.Position"), 2);
  }
}

TEST_F(AIRaceObserversTest, RaceClockRunsOnlyWhileTheRaceRuns) {
  KAI::AIObserverTime time(client.get(), PropertyPath("AI"), PropertyPath("AIObserverTime"));
  time.Init();
  KENGINE::FrameRecord frame{};
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
  time.Update(frame);
  // The step is recorded even before the start; only the race time waits for the flag.
  EXPECT_EQ(time.stepMs, 16u);
  EXPECT_EQ(time.raceTime, 0.0f);
  pool_.SetValue(PropertyPath("Client.GameRules.RaceStarted"), true);
  time.Update(frame);
  time.Update(frame);
  const float twoTicks = time.raceTime;
  // Two updates of 16 ms each, summed in seconds.
  EXPECT_FLOAT_EQ(twoTicks, 0.032f);
  pool_.SetValue(PropertyPath("Client.GameRules.RaceStarted"), false);
  time.Update(frame);
  // Stopping the race holds the clock at its last value and does not reset it.
  EXPECT_EQ(time.raceTime, twoTicks);
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 0);
  time.Update(frame);
  EXPECT_TRUE(time.zeroStep);
}

// A child that counts its runs.
class CountingChild final : public KAI::AIChildComponent {
 public:
  using AIChildComponent::AIChildComponent;
  void UpdateAI(const KENGINE::FrameRecord&) override { ++runs; }
  int runs = 0;
};

TEST_F(AIRaceObserversTest, IndividualAIRunsItsChildrenInsideTheProgressWindow) {
  MakeCars(2);
  pool_.SetValue(PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.PercentTrackStart"), 10.0f);
  // The end is counted back from the finish: 100 - 5 puts the upper edge of the window at 95.
  pool_.SetValue(PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.PercentTrackEnd"), 5.0f);
  pool_.SetValue(PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.VelocityHandicap"), 0.5f);
  pool_.SetValue(PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.MinSpeedForVelocityHandicap"), 20.0f);
  pool_.SetValue(PropertyPath("Client.Cars.Car1.IndividualAI.DatabasePath"),
                 PropertyPath(KAI::IndividualAICombatRacingV2::kDefaultDatabasePath));
  // With one lap and the lap length of 100 sampled below, player 0's race distance equals the
  // percent, so each case can pass its progress straight to SetRace.
  pool_.SetValue(PropertyPath("Client.AI.numLapsRaceRule"), 1);
  auto* raceResults = Add<KAI::AIObserverPlayerRaceResults>("AI", "AIObserverPlayerRaceResults");
  raceResults->Init();
  auto* collector = Add<KAI::AIHandicapCollector>("Cars.Car1", "AIHandicapCollector");
  collector->Init();
  auto* speed = static_cast<KAI::AIObserverCarSpeed*>(client->GetComponent(PropertyPath("Cars.Car1.AIObservers-CarSpeed")));
  auto* individual = Add<KAI::IndividualAICombatRacingV2>("Cars.Car1", "IndividualAI");
  auto* child = Add<CountingChild>("Cars.Car1.IndividualAI", "Aggressivity");
  child->Init();
  individual->Init();
  ASSERT_EQ(individual->GetChildren().size(), 1u);
  EXPECT_EQ(individual->GetChildren()[0], child);
  EXPECT_EQ(child->parent, individual);
  KENGINE::FrameRecord frame{};
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
  cars[1].velocity = Vector3(0.0f, 0.0f, 25.0f);
  // 25 m/s is above the minimum of 20, so the velocity handicap can apply. The one sample serves
  // all the cases, which leaves progress as the only thing that varies.
  speed->Sample();
  struct Case {
    float progress;  // percent of the race of player 0
    bool runs;
  };
  // Strictly between 10 and 95.
  for (const Case c : {Case{10.0f, false}, Case{50.0f, true}, Case{95.0f, false}, Case{94.0f, true}}) {
    SCOPED_TRACE(c.progress);
    SetRace(0, c.progress, 0.0f);
    // The percent has to be sampled after the new distance is set and before the individual's
    // frame, or the window would be tested against the previous case's progress.
    raceResults->Sample(100.0f);
    collector->BeginFrame(frame);
    // The count keeps growing across the cases, so the difference is checked.
    const int before = child->runs;
    individual->BeginFrame(frame);
    EXPECT_EQ(child->runs - before, c.runs ? 1 : 0);
    // The handicap follows the same window as the children. The 95 case comes right after one that
    // left 0.5, so it also shows that the value does not carry over from frame to frame.
    EXPECT_EQ(collector->accelB, c.runs ? 0.5f : 0.0f);
  }
  // A disabled child is skipped; a zero tick runs nothing.
  child->enabled = false;
  individual->BeginFrame(frame);
  child->enabled = true;
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 0);
  const int before = child->runs;
  individual->BeginFrame(frame);
  EXPECT_EQ(child->runs, before);
}

TEST(IndividualAIProfile, OverrideIndexSelectsTheProfilesTable) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  EXPECT_EQ(KAI::GetProfilePath(3), PropertyPath("Data.AIProfiles.Profile3"));
  pool.SetValue(PropertyPath("Cars.Car2.IndividualAI.DatabasePath"),
                PropertyPath(KAI::IndividualAICombatRacingV2::kDefaultDatabasePath));
  // -1 selects no profile and keeps the current AI table, while 0 is already a real index and
  // selects Profile0.
  for (const int index : {-1, 0}) {
    pool.SetValue(PropertyPath("Cars.Car2.IndividualAI.OverrideIndex"), index);
    // Built anew for each index, after the property is set. The paths are checked without Init, so
    // they do not depend on it.
    KAI::IndividualAICombatRacingV2 individual(nullptr, "Cars.Car2", "IndividualAI");
    EXPECT_EQ(individual.GetBaseDatabasePath(), PropertyPath(KAI::IndividualAICombatRacingV2::kDefaultDatabasePath));
    // The base path is the same for both indices. With a profile, only the mode's table name,
    // CombatRacingV2, is kept and placed under the profile's path.
    EXPECT_EQ(individual.GetDatabasePath(), index == -1 ? PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2")
                                                        : PropertyPath("Data.AIProfiles.Profile0.CombatRacingV2"));
  }
  // The pool is a local of this test, so it must stop being current before it goes out of scope.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
