// Scoring: an award's rounding and where its points go, the combo and its
// banking, what a wreck costs, the race's awards (laps, damage groups,
// grinds, activations), the score order, and the client's reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/boost/BoostTestSupport.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/score/RaceScore.h"

namespace {

using boosttest::P;
using KGAME::ScoreCategory::Award;

// Runs the server's race scoring with up to three cars and no real race. ScoreServer fills a
// property pool with scoring settings, makes a score record, a status and a contact tracker per
// car plus one score list and one set of rules, then starts the race. Tests pass events to the
// rules or points to a record, and a ScoreEar on the record's scoreAdded hears what was awarded.
// Points wait in the record's pool until Tick has run the 3000 ms combo timer out and banked them,
// so combined scores and the list's order need 188 ticks of 16 ms. One test uses a loopback link
// from a client's record instead.
class ScoreServer {
 public:
  explicit ScoreServer(int cars) {
    // The pool has to be current before the first component is made, since settings, car ids and
    // contact counts all go through it.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    const std::string r = "Settings.Gameplay.Scoring.Racing.";
    pool_.SetValue(P(r + "ComboPerDamageScore"), 0.019f);
    pool_.SetValue(P(r + "ComboPerAwardScore"), 0.019f);
    pool_.SetValue(P(r + "Combo.ComboTimerDurationMax"), 3000);
    // With 100 for each of these, an expected value shows how many times an award was given: five
    // activations would be 500.
    for (const char* key : {"ScorePerLap", "ScorePerBestLap", "ScorePerDoubleHit", "ScorePerTripleHit",
                            "ScorePerGrind", "ScorePerActivation", "ScorePerImpact", "ScorePerCollectable",
                            "ScorePerFrag"}) {
      pool_.SetValue(P(r + key), 100);
    }
    // Damage is a fraction of health, so 0.05 gives 50 points and 0.5 gives 500.
    pool_.SetValue(P(r + "ScorePerDamage"), 1000);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    for (int i = 0; i < cars; ++i) {
      const std::string car = "Server.Cars.Car" + std::to_string(i);
      pool_.SetValue(P(car + ".CarId"), i);
    }
    for (int i = 0; i < cars; ++i) {
      const std::string p = "Cars.Car" + std::to_string(i);
      records.push_back(Make<KGAME::ServerPlayerRaceScore>(p, "RaceScore"));
      statuses.push_back(Make<KGAME::ServerPlayerRaceStatus>(p, "RaceStatus"));
      contacts.push_back(Make<KGAME::ServerPlayerContactTracker>(p, "ContactTracker"));
    }
    list = Make<KGAME::ServerScoreList>("", "ServerScoreList");
    rules = Make<KGAME::ServerRaceScore>("GameMode", "RaceScore");
    // Init starts after the last component is made, so a component can already find the others
    // while it initialises.
    for (KENGINE::GameComponent* c : components_) c->Init();
    rules->OnRaceStarted();
  }
  // Takes down in reverse of the build: the components from last made to first, then their server,
  // and the current pool last, because releasing a component may still touch properties.
  ~ScoreServer() {
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->Release();
    components_.clear();
    server_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Moves game time on by one step. The records update before the list, so the list sorts by
  // scores banked in the same tick. The real clock of the frame stays unset.
  void Tick(uint32_t stepMs = 16) {
    now_ += stepMs;
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, now_);
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, stepMs);
    for (KGAME::ServerPlayerRaceScore* r : records) r->Update(frame);
    list->Update(frame);
  }
  // Writes the attacker's contact counts as an array indexed by victim and just long enough to
  // hold it: victim 1 with count 8 gives {0, 8}. Entries before the victim become 0, so two calls
  // for different victims do not add up.
  void SetContactCount(int attacker, int victim, int count) {
    std::vector<int> counts(static_cast<std::size_t>(victim) + 1, 0);
    counts[static_cast<std::size_t>(victim)] = count;
    boosttest::BoostServer::SetArray("Server.Cars.Car" + std::to_string(attacker) + ".ContactTracker.ContactCount",
                                     counts);
  }
  KGAME::ServerPlayerRaceScore& record(int i) { return *records[static_cast<std::size_t>(i)]; }

  std::vector<KGAME::ServerPlayerRaceScore*> records;
  std::vector<KGAME::ServerPlayerRaceStatus*> statuses;
  std::vector<KGAME::ServerPlayerContactTracker*> contacts;
  KGAME::ServerScoreList* list = nullptr;
  KGAME::ServerRaceScore* rules = nullptr;

 private:
  // Makes a component under the server and notes it in components_, which fixes both the order of
  // Init and the reverse order of Release. The raw pointer stays valid until the destructor
  // releases it.
  template <class T>
  T* Make(const std::string& parent, const char* name) {
    T* c = new T(server_.get(), P(parent), KCORE::PropertyPath(name));
    components_.push_back(c);
    return c;
  }
  // Declared first, so it is destroyed last, after the server and the containers below it.
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::vector<KENGINE::GameComponent*> components_;
  uint32_t now_ = 0;
};

// Hears the record's announcements.
struct ScoreEar {
  std::vector<std::pair<int, int>> heard;
  void On(int category, int points) { heard.push_back({category, points}); }
};

// An exact ten stays as it is (30 to 30) while one point more goes a whole ten up (101 to 110).
// Zero and negative points come back unchanged.
TEST(ScoreRounding, PositivePointsGoUpToTheNextTen) {
  const std::pair<int, int> cases[] = {{1, 10}, {9, 10}, {10, 10}, {25, 30}, {30, 30}, {101, 110}, {0, 0}, {-5, -5}};
  for (const auto& [in, out] : cases) EXPECT_EQ(KGAME::RoundScoreUp(in), out) << in;
}

TEST(ServerPlayerRaceScore, AwardsReachThePoolAndTheirCategoryOnlyOutsideTheReports) {
  struct Case {
    int category;
    int points;
    int pool;
    const char* score;
    int scoreValue;
  };
  // The pools here stay at 50 or less, and 50 points at 0.019 make a multiplier of at most 1.95.
  // Its whole part is 1, so the amount banked at the end equals the pool.
  const Case cases[] = {
      {KGAME::ScoreCategory::Award, 1, 10, "AwardScore", 10},
      {KGAME::ScoreCategory::Collectable, 25, 30, "CollectableScore", 30},
      {KGAME::ScoreCategory::DamageFront, 30, 30, "DamageScore", 30},
      {KGAME::ScoreCategory::Lap, 40, 40, "LapScore", 40},
      {KGAME::ScoreCategory::DriftInProgress, 50, 0, "DriftingScore", 0},
      {KGAME::ScoreCategory::AirtimeInProgress, 50, 0, "AirtimeScore", 0},
      {KGAME::ScoreCategory::SlipstreamInProgress, 50, 0, "SlipstreamScore", 0},
      {13, 50, 50, "CombinedScore", 0},  // no category: the pool only
      {KGAME::ScoreCategory::Award, 0, 0, "AwardScore", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    // A new server for each case, so no pool, combo or category score carries over from the row
    // before.
    ScoreServer s(1);
    ScoreEar ear;
    s.record(0).scoreAdded.Subscribe(KENGINE::Event::Bind(&ear, &ScoreEar::On));
    s.record(0).Award(c.category, c.points);
    EXPECT_EQ(s.record(0).GetScorePool(), c.pool);
    EXPECT_EQ(s.record(0).GetScore(c.score), c.scoreValue);
    // The in-progress reports are announced too, with their rounded points, although they add to
    // neither the pool nor their category. An award of 0 is not announced at all.
    if (c.points > 0) {
      ASSERT_EQ(ear.heard.size(), 1u);
      EXPECT_EQ(ear.heard[0].second, KGAME::RoundScoreUp(c.points));
    } else {
      EXPECT_TRUE(ear.heard.empty());
    }
    // Reports never reach the combined score either.
    for (int t = 0; t < 200; ++t) s.Tick();
    EXPECT_EQ(s.record(0).GetCombinedScore(), c.pool);
  }
}

// Banking multiplies by the whole part of the combo multiplier: 2.9 counts as 2, so 100 becomes
// 200, where rounding would give 300. Banking also empties the pool and puts the multiplier back
// to 1.
TEST(ServerPlayerRaceScore, AMultiplierOf2Point9BanksAPoolOf100As200AndAWreckLosesThePool) {
  ScoreServer s(1);
  KGAME::ServerPlayerRaceScore& r = s.record(0);
  // 100 points of damage at 0.019 a point: 1 + 1.9 = 2.9.
  r.Award(KGAME::ScoreCategory::DamageFront, 100);
  EXPECT_NEAR(r.GetComboMultiplier(), 2.9f, 1e-5f);
  EXPECT_EQ(r.GetScorePool(), 100);
  EXPECT_EQ(r.GetComboTimer(), 3000);
  // 187 ticks of 16 ms are 2992 ms, just short of the timer's 3000; the next tick passes it and
  // banks.
  for (int t = 0; t < 187; ++t) s.Tick();
  EXPECT_EQ(r.GetCombinedScore(), 0);  // 8 ms left
  s.Tick();
  EXPECT_EQ(r.GetCombinedScore(), 200);
  EXPECT_EQ(r.GetScorePool(), 0);
  EXPECT_EQ(r.GetComboMultiplier(), 1.0f);
  // A wreck before the timer runs out: the pool is gone.
  r.Award(KGAME::ScoreCategory::DamageFront, 100);
  // The wreck takes the second pool of 100 before it is banked, so the combined score stays at
  // 200. The damage score still counts both awards, 100 + 100, as neither the wreck nor the
  // multiplier touches it.
  r.OnWrecked(0, 0);
  for (int t = 0; t < 200; ++t) s.Tick();
  EXPECT_EQ(r.GetCombinedScore(), 200);
  EXPECT_EQ(r.GetScore("DamageScore"), 200);
  // A record reset keeps the combined and damage scores.
  r.Award(KGAME::ScoreCategory::Award, 10);
  r.Reset(KENGINE::FrameRecord{});
  EXPECT_EQ(r.GetCombinedScore(), 200);
  EXPECT_EQ(r.GetScore("DamageScore"), 200);
  EXPECT_EQ(r.GetScore("AwardScore"), 0);
  EXPECT_EQ(r.GetScorePool(), 0);
}

// The expected list at the end is in call order, and calls that award nothing leave no entry, so
// it checks the silent cases as well.
TEST(ServerRaceScore, LapsSplitsAndGrindsAwardTheirCategories) {
  ScoreServer s(2);
  ScoreEar ear;
  s.record(0).scoreAdded.Subscribe(KENGINE::Event::Bind(&ear, &ScoreEar::On));
  // The first lap is the best so far; an equal one is a plain lap.
  s.rules->OnLapCompleted(2, 30000, 0);
  s.rules->OnLapCompleted(1, 30000, 0);
  s.rules->OnLapCompleted(0, 29000, 0);
  EXPECT_EQ(s.rules->GetFastestLapCarId(), 0);
  // Damage groups: S1 = S2 = S3 gives front (4); S1 < S2 = S3 middle (3).
  KGAME::DamagePointEncoding::ArmorStatus equal{};
  equal[0] = 1.0f;
  equal[2] = 1.0f;
  equal[1] = 1.0f;
  KGAME::DamagePointEncoding::ArmorStatus middle{};
  middle[3] = 1.0f;
  middle[12] = 1.0f;
  // No contact count is set yet, so these calls give the group's points alone: 0.05 * 1000 = 50. A
  // count of 2 would add a second award, as the next test shows.
  s.rules->OnDamageApplied(0, 1, equal, 0.05f);
  s.rules->OnDamageApplied(0, 1, middle, 0.05f);
  // Grinds: no health damage and more than seven contacts.
  s.SetContactCount(0, 1, 8);
  // With zero health damage the front group gives no points, so the 18 for the grind stands alone.
  // The later call with 7 contacts adds nothing.
  s.rules->OnDamageApplied(0, 1, equal, 0.0f);
  s.SetContactCount(0, 1, 7);
  s.rules->OnDamageApplied(0, 1, equal, 0.0f);
  const std::vector<std::pair<int, int>> expected = {{12, 100}, {11, 100}, {12, 100}, {4, 50}, {3, 50}, {18, 100}};
  EXPECT_EQ(ear.heard, expected);
}

TEST(ServerRaceScore, DamageToACarOutOfTheRaceAwardsNothingAndAFinishedRaceClosesScoring) {
  ScoreServer s(2);
  ScoreEar ear;
  s.record(0).scoreAdded.Subscribe(KENGINE::Event::Bind(&ear, &ScoreEar::On));
  KGAME::DamagePointEncoding::ArmorStatus d{};
  d[0] = 1.0f;
  s.SetContactCount(0, 1, 2);
  // The victim's status decides, not the attacker's: the same hit that awards nothing here gives
  // two awards once car 1 is racing again.
  s.statuses[1]->SetStatus(KGAME::RaceStatusValue::Out);
  s.rules->OnDamageApplied(0, 1, d, 0.5f);
  EXPECT_TRUE(ear.heard.empty());
  s.statuses[1]->SetStatus(KGAME::RaceStatusValue::Racing);
  s.rules->OnDamageApplied(0, 1, d, 0.5f);
  // 0.5 * 1000 = 500 for the front group, then 100 in category 16 for the two contacts set above.
  const std::vector<std::pair<int, int>> expected = {{4, 500}, {16, 100}};
  EXPECT_EQ(ear.heard, expected);
  // Once the race has finished the rules drop further events: the collectable and the five
  // activations leave the two awards heard before.
  s.rules->OnRaceFinished(true);
  s.rules->OnCollectableCollected(0, 1);
  s.rules->OnActivationsUpdated(0, 5);
  EXPECT_EQ(ear.heard.size(), 2u);
}

TEST(ServerPlayerRaceScore, ActivationCountsFromTheClientAreUnsignedBytes) {
  ScoreServer s(1);
  ScoreEar ear;
  s.record(0).scoreAdded.Subscribe(KENGINE::Event::Bind(&ear, &ScoreEar::On));
  // The record just announces the count; the rules, subscribed here, turn it into points at 100 an
  // activation, so 128 gives 12800. Read as a signed byte, 128 would be -128.
  s.record(0).activationsUpdated.Subscribe(KENGINE::Event::Bind(s.rules, &KGAME::ServerRaceScore::OnActivationsUpdated));
  // A count of 128 to 255 is as much as it says.
  for (int count : {1, 128, 255}) s.record(0).OnUpdateActivations(count);
  const std::vector<std::pair<int, int>> expected = {{0, 100}, {0, 12800}, {0, 25500}};
  EXPECT_EQ(ear.heard, expected);
}

// Keeps the counts and ignores the first argument, the car.
struct ActivationEar {
  std::vector<int> counts;
  void On(int, int count) { counts.push_back(count); }
};

// The count travels as one byte, and 300 cut to a byte would be 300 - 256 = 44. The client caps it
// at 255 before sending.
TEST(PlayerRaceScore, ThreeHundredContactsReachTheServerAsAFullByteNot44) {
  boosttest::BoostServer s(1);
  auto* record = s.Make<KGAME::ServerPlayerRaceScore>("Cars.Car0", "RaceScore");
  record->Init();
  ActivationEar ear;
  record->activationsUpdated.Subscribe(KENGINE::Event::Bind(&ear, &ActivationEar::On));
  s.Pool().SetValue(P("Client.Cars.Car0.Id"), 0);
  {
    KENGINE::GameClient client(nullptr, "Client");
    KENGINE::LoopbackLink link(&client, KENGINE::GameServer::GetCurrent());
    KGAME::PlayerRaceScore score(&client, P("Cars.Car0"), P("RaceScore"));
    score.Init();
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    // Contacts gather in the client's record, Update sends them as one call and ClientFlush
    // delivers it. What exceeds 255 is dropped: were the 45 left over from 300 kept, the second
    // report would be 245, not 200.
    for (int count : {300, 200, 1}) {
      for (int i = 0; i < count; ++i) score.OnContact();
      score.Update(frame);
      link.ClientFlush();
    }
    // Nothing pending: nothing sent.
    score.Update(frame);
    link.ClientFlush();
  }
  EXPECT_EQ(ear.counts, (std::vector<int>{255, 200, 1}));
}

// Car 1 is the receiver, so the bit of car 0 stands for a foreign client. Points out of range are
// refused whole, not cut to the limit: one above kMaxGainAward awards 0.
TEST(ServerPlayerRaceScore, GainAwardIsTakenOnlyFromTheCarsOwnClientAndInRange) {
  struct Case {
    uint64_t sender;
    int points;
    int awarded;
  };
  const Case cases[] = {
      {KGAME::RaceCallOrigin::CarBit(0), 100, 0},  // another car's client
      {KGAME::RaceCallOrigin::CarBit(1), 100, 100},
      {KGAME::RaceCallOrigin::CarBit(1), 0, 0},
      {KGAME::RaceCallOrigin::CarBit(1), -50, 0},
      {KGAME::RaceCallOrigin::CarBit(1), KGAME::kMaxGainAward + 1, 0},
  };
  for (const Case& c : cases) {
    ScoreServer s(2);
    {
      // The origin names the sender for calls made while it is in scope, so both calls must stay
      // inside this block.
      KGAME::RaceCallOrigin origin(c.sender);
      s.record(1).OnGainAward(c.points);
      // Adds nothing to AwardScore, even from the car's own client: the rows with refused points
      // still expect 0.
      s.record(1).OnAwardCollision(0);
    }
    EXPECT_EQ(s.record(1).GetScore("AwardScore"), c.awarded) << c.points;
  }
}

TEST(ServerScoreList, OrdersTheCarsByCombinedScoreFromZero) {
  ScoreServer s(3);
  s.Tick();
  EXPECT_EQ(s.list->GetOrder(), (std::vector<int>{0, 1, 2}));
  // Car 2 gets its points first, yet car 1 ends ahead of it, so a tie goes by id and not by who
  // scored earlier.
  s.record(2).Award(Award, 300);
  s.record(1).Award(Award, 300);
  // The order follows combined scores, so the pools have to be banked before it can change.
  for (int t = 0; t < 200; ++t) s.Tick();
  // Equal scores keep the lower id first.
  EXPECT_EQ(s.list->GetOrder(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(s.list->GetScorePosition(1), 0);
  EXPECT_EQ(s.list->GetScorePosition(2), 1);
  EXPECT_EQ(s.list->GetScorePosition(0), 2);
}

TEST(ServerPlayerRaceScore, TheReportOfCarZeroGoesToItsDebugTargetOnly) {
  // Listens on the debug target from before the server exists, while stdout is captured separately
  // below, so the test can tell where the report went.
  boosttest::DebugCapture capture(KGAME::ServerPlayerRaceScore::kDebugTarget);
  ScoreServer s(1);
  testing::internal::CaptureStdout();
  s.record(0).Award(Award, 10);
  for (int t = 0; t < 200; ++t) s.Tick();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("new score"), std::string::npos);
  EXPECT_NE(capture.Text().find("new score in serverplayerracescore:"), std::string::npos);
  // 10 points make a multiplier of at most 1.19, which counts as 1, so the 10 is banked unchanged.
  EXPECT_NE(capture.Text().find("combined 10"), std::string::npos);
}

}  // namespace
