// The results trackers: the record's figures, the finish time stored or
// estimated, rank and bonus, the derby's place, and one record per race.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/race/results/MultiplayerResultsTracker.h"
#include "kgame/race/results/ResultsTracker.h"

namespace {

using KCORE::PropertyPath;
using namespace KGAME;

// Feeds results trackers by writing the values they read straight into the pool under the client's
// paths; no server or race takes part. Four cars stand at places 1 to 4 in game mode 1. `Make`
// builds a tracker for one car and subscribes to its event, so `heard` gathers the records in the
// order the trackers fired.
class ResultsTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    Set<int>("EventSettings.GameMode", 1);
    Set<PropertyPath>("EventSettings.EventPath", PropertyPath("Data.Events.SampleRace"));
    // A place earns one rank for every entry it meets, that is, does not exceed. With {3, 2, 1},
    // place 1 meets all three for rank 3, place 2 meets 3 and 2 for rank 2, and place 4 meets none
    // for rank 0. The array is moved into `held` so that it outlives `SetUp`.
    KCORE::PropertyArray<int> ranks(PropertyPath("Data.Events.SampleRace.RankPosition"), KCORE::Array<int>({3, 2, 1}),
                                    0);
    held.push_back(std::move(ranks));
    for (int car = 0; car < 4; ++car) Car(car, "RacePositionTracker.Position", car + 1);
  }
  // Trackers are released while their client still exists, and the arrays are dropped while the
  // pool they were made in is still current.
  void TearDown() override {
    for (ResultsTracker* tracker : trackers) tracker->Release();
    held.clear();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  void Set(const std::string& path, const T& value) {
    pool_.SetValue<T>(PropertyPath(path.c_str()), value);
  }
  // The type comes from the value passed, so the literal decides how the property is stored:
  // 90000u as unsigned, 700 as int, 2500.0f as float. Keep the suffixes when changing a number.
  template <class T>
  void Car(int car, const char* relative, const T& value) {
    Set<T>("Client.Cars.Car" + std::to_string(car) + "." + relative, value);
  }
  template <class Tracker>
  Tracker* Make(int car) {
    auto* tracker = new Tracker(client.get(), PropertyPath(("Cars.Car" + std::to_string(car)).c_str()),
                                PropertyPath("RaceResults"));
    tracker->Init();
    tracker->raceResultsEvent.Subscribe(KENGINE::Event::Bind(this, &ResultsTrackerTest::OnResults));
    trackers.push_back(tracker);
    return tracker;
  }
  // Stores a copy, so a test sees the record as it was when the event fired, even if the tracker
  // changes its own later.
  void OnResults(const RaceResults& results) { heard.push_back(results); }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KCORE::PropertyArray<int>> held;
  std::vector<ResultsTracker*> trackers;
  std::vector<RaceResults> heard;
};

TEST_F(ResultsTrackerTest, AFinisherKeepsItsTimeAndTheRecordIsFilledOnce) {
  Car(1, "RacePositionTracker.CurrentRaceTime", 90000u);
  Car(1, "FragTracker.Frags", 2);
  Car(1, "RaceScore.DestructionScore", 700);
  Car(1, "RaceScore.CombinedScore", 1200);
  Car(1, "StatisticsTracker.DrivenDistance", 2500.0f);
  Set<int>("Client.GameMode.RaceScore.FastestLapCarId", 1);
  RacingResultsTracker* tracker = Make<RacingResultsTracker>(1);
  // This fixes the finish time at 90000. The race clock then runs on to 95000, and the record must
  // keep the two apart: `finishTime` from here, `raceTime` from the close.
  tracker->OnCarFinished();
  Car(1, "RacePositionTracker.CurrentRaceTime", 95000u);
  tracker->OnRaceFinished(true);
  tracker->OnRaceFinished(true);  // the close heard twice: one record
  ASSERT_EQ(heard.size(), 1u);
  const RaceResults& r = heard[0];
  EXPECT_EQ(r.carName, KCORE::String("Car1"));
  EXPECT_EQ(r.position, 2);
  EXPECT_EQ(r.rank, 2);
  // Place 2 gives rank 2 and with it 10000; the other tests show 15000 for rank 3 and 0 for rank
  // 0.
  EXPECT_EQ(r.rankBonus, 10000);
  EXPECT_EQ(r.finishTime, 90000u);
  EXPECT_EQ(r.raceTime, 95000u);
  EXPECT_FALSE(r.notCompleted);
  EXPECT_TRUE(r.fastestLap);
  EXPECT_EQ(r.frags, 2);
  EXPECT_EQ(r.destructionScore, 700);
  EXPECT_EQ(r.destructionScore2, 700);
  EXPECT_EQ(r.combinedScore, 1200);
  // The tracked distance of 2500 is divided by 1000 for the record.
  EXPECT_FLOAT_EQ(r.drivenDistance, 2.5f);
  EXPECT_EQ(r.gameMode, 1);
  EXPECT_EQ(r.eventPath, PropertyPath("Data.Events.SampleRace"));
  EXPECT_EQ(tracker->GetAccumulatedScore(), 1200);
  // After a reset the next race gets its record.
  tracker->Reset(KENGINE::FrameRecord());
  tracker->OnRaceFinished(true);
  EXPECT_EQ(heard.size(), 2u);
  // The reset allows a new record but keeps the running total, so the second race adds its 1200 to
  // the first.
  EXPECT_EQ(tracker->GetAccumulatedScore(), 2400);
}

TEST_F(ResultsTrackerTest, ACarStillOnItsWayGetsAnEstimateOrNone) {
  Car(3, "RacePositionTracker.CurrentRaceTime", 60000u);
  Car(3, "RacePositionTracker.StartDistanceToFinish", 2000);
  Car(3, "RacePositionTracker.DistanceToFinish", 500);
  RacingResultsTracker* tracker = Make<RacingResultsTracker>(3);
  tracker->OnRaceFinished(false);
  ASSERT_EQ(heard.size(), 1u);
  // The car covered 2000 - 500 = 1500 of its way in 60000 ms, which is 40 ms per unit. The whole
  // 2000 at that pace takes 80000 ms.
  EXPECT_EQ(heard[0].finishTime, 80000u);
  EXPECT_TRUE(heard[0].notCompleted);
  EXPECT_EQ(heard[0].rank, 0);
  EXPECT_EQ(heard[0].rankBonus, 0);
  // A car that never moved: no estimate, and no division by zero.
  Car(2, "RacePositionTracker.StartDistanceToFinish", 2000);
  Car(2, "RacePositionTracker.DistanceToFinish", 2000);
  Make<RacingResultsTracker>(2)->OnRaceFinished(false);
  EXPECT_EQ(heard[1].finishTime, kNoFinishTime);
  Make<RacingResultsTracker>(0)->OnRaceFinished(false);  // no race time at all
  EXPECT_EQ(heard[2].finishTime, kNoFinishTime);
  // The missing time does not touch the rank: car 0 stands at place 1, meets all three entries and
  // gets the full bonus.
  EXPECT_EQ(heard[2].rankBonus, 15000);
}

// A network race's record takes the servers' standing over what this
// client read: the rank and bonus follow the new place, nothing fires again.
TEST_F(ResultsTrackerTest, TheAgreedStandingReplacesTheClientsReading) {
  Car(1, "RacePositionTracker.CurrentRaceTime", 95000u);
  RacingResultsTracker* tracker = Make<RacingResultsTracker>(1);
  tracker->OnRaceFinished(true);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(tracker->GetResults().rank, 2);
  // The arguments are place, race time and finish time. Place 1 now meets all three rank entries,
  // so rank 2 becomes 3 and the bonus grows from 10000 to 15000.
  tracker->SetAgreedStanding(1, 41000u, 41000u);
  EXPECT_EQ(heard.size(), 1u);
  const RaceResults& agreed = tracker->GetResults();
  EXPECT_EQ(agreed.position, 1);
  EXPECT_EQ(agreed.raceTime, 41000u);
  EXPECT_EQ(agreed.finishTime, 41000u);
  EXPECT_EQ(agreed.rank, 3);
  EXPECT_EQ(agreed.rankBonus, 15000);
  // A car still on its way at the close: no finish time, and a place no
  // rank entry meets.
  tracker->SetAgreedStanding(4, 52000u, 0u);
  EXPECT_EQ(tracker->GetResults().finishTime, kNoFinishTime);
  EXPECT_EQ(tracker->GetResults().rank, 0);
  EXPECT_EQ(tracker->GetResults().rankBonus, 0);
  EXPECT_EQ(tracker->GetResults().raceTime, 52000u);
}

TEST_F(ResultsTrackerTest, TheDerbyPlaceComesFromTheDropOutOrder) {
  // Replaces the fixture's mode 1 before any tracker is made.
  Set<int>("EventSettings.GameMode", 4);
  // One entry per car: car 2 dropped out first and car 0 second, while 9999 marks a car that did
  // not drop out. The array must live until the trackers have read it, so it stays a local of the
  // whole test.
  KCORE::PropertyArray<int> deathOrder(PropertyPath("Client.DerbyRules.DeathOrder"),
                                       KCORE::Array<int>({2, 9999, 1, 9999}), 0);
  Car(1, "CarRespawn.RespawnsLeft", 2);
  Car(3, "CarRespawn.RespawnsLeft", 1);
  for (int car = 0; car < 4; ++car) {
    Set<bool>("Client.Cars.Car" + std::to_string(car) + ".RaceResults.LastManStanding", true);
    Make<DerbyResultsTracker>(car)->OnRaceFinished(true);
  }
  ASSERT_EQ(heard.size(), 4u);
  std::vector<int> places;
  for (const RaceResults& r : heard) places.push_back(r.position);
  // In car order. The first to drop out of four gets place 4 and the second place 3, which leaves
  // 1 and 2 for the survivors. Here car 3, with 1 respawn left, is expected ahead of car 1 with 2.
  EXPECT_EQ(places, (std::vector<int>{3, 2, 4, 1}));
  // Outside racing every "RankPosition" entry counts.
  EXPECT_EQ(heard[2].rank, 3);
}

// A session as the networking layer would keep it, recording what the
// tracker marks for replication.
class RecordingSessionPlayer : public MatchSessionPlayer {
 public:
  RecordingSessionPlayer(int id, int score, int wins) : id_(id), score_(score), wins_(wins) {}
  int GetId() const override { return id_; }
  int GetTotalScore() const override { return score_; }
  void SetTotalScore(int score) override { score_ = score; }
  int GetWins() const override { return wins_; }
  void SetWins(int wins) override { wins_ = wins; }
  // Marks are counted apart from the values, so a test can tell a total that was marked from one
  // that was merely set.
  void MarkTotalScoreChanged() override { ++scoreMarks; }
  void MarkWinsChanged() override { ++winMarks; }
  int scoreMarks = 0;
  int winMarks = 0;

 private:
  int id_, score_, wins_;
};

// Session and session source in one, so a test can hand it straight to the tracker. It returns
// itself even while inactive, which leaves it to the tracker to ask `IsActive`.
class RecordingSession : public MatchMakingSession, public MatchMakingSessionSource {
 public:
  bool IsActive() const override { return active; }
  int GetPlayerCount() const override { return static_cast<int>(players.size()); }
  // An index outside the list gives null. The pointer leads into `players`, so it holds only until
  // that vector is assigned or grows.
  MatchSessionPlayer* GetPlayer(int index) override {
    return index >= 0 && index < GetPlayerCount() ? &players[static_cast<std::size_t>(index)] : nullptr;
  }
  MatchMakingSession* GetCurrentGameSession() override { return this; }
  bool active = true;
  std::vector<RecordingSessionPlayer> players;
};

// The match-making component as the tracker finds it by path.
class RecordingMatchMaking : public KENGINE::ClientComponent, public MatchMakingSessionSource {
 public:
  using ClientComponent::ClientComponent;
  // Null until a test sets it, which stands for a match-making component that has no session yet.
  MatchMakingSession* GetCurrentGameSession() override { return session; }
  MatchMakingSession* session = nullptr;
};

// Adds a session of four players and the tracker that books the race's records into it. The flow
// is: `Make` a results tracker per car, `RaceEnds` to produce the records, then `OnPostRace` to
// add them to the session's totals.
class MultiplayerResultsTrackerTest : public ResultsTrackerTest {
 protected:
  void SetUp() override {
    ResultsTrackerTest::SetUp();
    // Players 0..3 with ids 10..13; the session lists them in another order
    // and holds totals from earlier races.
    Set<int>("EventSettings.NumPlayers", 4);
    // Scores rise with the car index while places fall back, so car 0 wins with the lowest score.
    // A win given by score instead of by place would show up at once.
    for (int i = 0; i < 4; ++i) {
      Set<int>("EventSettings.Player" + std::to_string(i) + ".Id", 10 + i);
      Car(i, "RaceScore.CombinedScore", 1000 * (i + 1));
    }
    // Each entry is id, total score and wins. Since the order differs from the players' order,
    // matching by index instead of by id would credit the wrong player.
    session.players = {{13, 50, 0}, {11, 0, 2}, {10, 7, 1}, {12, 0, 0}};
    tracker = new MultiplayerResultsTracker(client.get(), PropertyPath("Network"),
                                            PropertyPath("MultiplayerResultsTracker"));
  }
  // This tracker is not in `trackers`, so it is released here, before the base class destroys the
  // client.
  void TearDown() override {
    tracker->Release();
    ResultsTrackerTest::TearDown();
  }
  void RaceEnds() {
    for (ResultsTracker* results : trackers) results->OnRaceFinished(true);
  }
  // A reference has to be returned, so an id that is not listed yields the first entry, player 13.
  // Ask only for ids 10 to 13.
  RecordingSessionPlayer& Player(int id) {
    for (RecordingSessionPlayer& player : session.players)
      if (player.GetId() == id) return player;
    return session.players.front();
  }

  RecordingSession session;
  MultiplayerResultsTracker* tracker = nullptr;
};

TEST_F(MultiplayerResultsTrackerTest, EachRecordAddsItsScoreAndTheWinOnce) {
  // Hands the session over directly, so no match-making component has to be found by path.
  tracker->SetSessionSource(&session);
  for (int car = 0; car < 4; ++car) Make<RacingResultsTracker>(car);
  RaceEnds();
  tracker->OnPostRace();
  // Car 0 (id 10) won; every player's combined score joins its total.
  EXPECT_EQ(Player(10).GetTotalScore(), 7 + 1000);
  EXPECT_EQ(Player(10).GetWins(), 2);
  EXPECT_EQ(Player(11).GetTotalScore(), 2000);
  EXPECT_EQ(Player(11).GetWins(), 2);
  EXPECT_EQ(Player(13).GetTotalScore(), 50 + 4000);
  for (const RecordingSessionPlayer& player : session.players) {
    EXPECT_EQ(player.scoreMarks, 1) << player.GetId();
    // Both values are marked for every player, including the three whose wins did not change.
    EXPECT_EQ(player.winMarks, 1) << player.GetId();
  }
  // The race's end heard twice (a close made twice): nothing is added again.
  RaceEnds();
  // The results trackers give no second record without a reset, and the records already booked are
  // not booked again, so totals, wins and the count of 4 stay.
  tracker->OnPostRace();
  EXPECT_EQ(Player(10).GetTotalScore(), 1007);
  EXPECT_EQ(Player(10).GetWins(), 2);
  EXPECT_EQ(tracker->GetRecordsCounted(), 4u);
  // The next race counts again.
  for (ResultsTracker* results : trackers) results->Reset(KENGINE::FrameRecord());
  RaceEnds();
  tracker->OnPostRace();
  EXPECT_EQ(Player(10).GetTotalScore(), 2007);
  EXPECT_EQ(Player(10).GetWins(), 3);
  // The count runs on over the races: four records from each.
  EXPECT_EQ(tracker->GetRecordsCounted(), 8u);
}

TEST_F(MultiplayerResultsTrackerTest, NothingIsAddedOutsideAnActiveSessionOrForUnknownPlayers) {
  // No match-making component at all, then one without a session.
  for (int car = 0; car < 3; ++car) Make<RacingResultsTracker>(car);  // car 3 has no results
  RaceEnds();
  // The calls without an active session must not use the records up: the same three are still
  // there to be counted at the end of the test.
  tracker->OnPostRace();
  auto* matchMaking = new RecordingMatchMaking(client.get(), PropertyPath("Network"), PropertyPath("MatchMaking"));
  tracker->OnPostRace();
  // An inactive session.
  matchMaking->session = &session;
  session.active = false;
  tracker->OnPostRace();
  EXPECT_EQ(tracker->GetRecordsCounted(), 0u);
  EXPECT_EQ(Player(10).GetTotalScore(), 7);
  // Active, found through "Network.MatchMaking"; player 1's id is not in the
  // session and car 3 has no record: the two others count.
  session.active = true;
  // Player 1 now has an id the session does not know. Its record is passed over, and the session's
  // player 11 keeps total and marks untouched, leaving cars 0 and 2 as the two counted.
  Set<int>("EventSettings.Player1.Id", 99);
  tracker->OnPostRace();
  EXPECT_EQ(tracker->GetRecordsCounted(), 2u);
  EXPECT_EQ(Player(10).GetTotalScore(), 1007);
  EXPECT_EQ(Player(12).GetTotalScore(), 3000);
  EXPECT_EQ(Player(11).GetTotalScore(), 0);
  EXPECT_EQ(Player(11).scoreMarks, 0);
  EXPECT_EQ(Player(13).GetTotalScore(), 50);
  // Made by the test and held in no list, so it is released here while the client still exists.
  matchMaking->Release();
}

TEST_F(MultiplayerResultsTrackerTest, ATotalNearTheLimitSaturates) {
  tracker->SetSessionSource(&session);
  // Adding car 0's 1000 would give 2147484000, which is 353 more than a 32-bit int holds. The
  // total has to stop at the maximum and not wrap to a negative number.
  Player(10).SetTotalScore(2147483000);
  Make<RacingResultsTracker>(0)->OnRaceFinished(true);
  tracker->OnPostRace();
  EXPECT_EQ(Player(10).GetTotalScore(), 2147483647);
}

}  // namespace
