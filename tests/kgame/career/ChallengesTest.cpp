// Career challenges over the sample career: sorting, applicability, checks,
// rewards, and the tracker across a reload of the challenge data.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CareerTestSupport.h"
#include "kgame/career/Challenges.h"
#include "kgame/career/GarageStatistics.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/race/results/RaceResults.h"

namespace {

using KCORE::PropertyPath;
using KCORE::String;

// Each test writes challenge data into the pool, loads a manager from it, feeds it frags, results
// or ticks, and looks records up again by name. Data must be in the pool before the load, since
// the manager reads it there.
class ChallengesTest : public careertest::CareerFixture {
 protected:
  static constexpr const char* kData = "Test.Challenges";

  // The new career comes with an owned, selected car, which the applicability checks need.
  KGAME::Career& StartCareer() {
    KGAME::Career& career = MakeCareer();
    career.StartNewCareer();
    return career;
  }
  // Writes one value of one challenge: "G.A" and "Money" land at Test.Challenges.G.A.Money. The
  // part before the dot is the group, and values set on the group itself serve as defaults for its
  // challenges.
  template <class T>
  void Put(const std::string& challenge, const char* key, const T& value) {
    Set((std::string(kData) + "." + challenge + "." + key).c_str(), value);
  }
  // Writes the active count, wires the career and the mode source, then loads, so every Put
  // belongs before this call. The source reads mode_ at each query, so a test can switch modes
  // later without a reload. It captures the fixture, which must outlive the manager.
  std::unique_ptr<KGAME::ChallengeManager> MakeManager(KGAME::Career* career, int mode, int active = 10) {
    Set((std::string(kData) + ".NumActiveChallenges").c_str(), active);
    auto manager = std::make_unique<KGAME::ChallengeManager>(PropertyPath(kData), PropertyPath("Save.Challenges"));
    manager->SetCareer(career);
    mode_ = mode;
    manager->SetGameModeSource([this] { return mode_; });
    manager->LoadChallenges();
    return manager;
  }
  // Hides the fixture's Get template, which tests reach as CareerFixture::Get. The reference
  // belongs to the manager's current records: LoadChallenges replaces them, so look the challenge
  // up again after a reload.
  KGAME::Challenge& Get(KGAME::ChallengeManager& m, const std::string& challenge) {
    KGAME::Challenge* c = m.Find(PropertyPath((std::string(kData) + "." + challenge).c_str()));
    EXPECT_NE(c, nullptr) << challenge;
    return *c;
  }

  // The mode the manager sees: 0 none, 1 race, 4 derby.
  int mode_ = 0;
};

// The expected keys fit Money + 201 * position, with the position counted from 0 in each group: C
// gives 300 + 2 * 201 = 702 and Y gives 503 + 1 * 201 = 704. A and X tie at 100 and keep their
// load order.
TEST_F(ChallengesTest, RecordsSortByMoneyAndGroupPositionAndReadTheirFields) {
  Put("G.A", "Money", 100);  // key 100
  Put("G.B", "Money", 0);    // key 201
  Put("G.C", "Money", 300);  // key 702
  Put("H.X", "Money", 100);  // key 100, loaded after G.A
  Put("H.Y", "Money", 503);  // key 704
  Put("H.Y", "GameMode", String("Derby"));
  Put("H.Y", "FastestLap", true);
  Set("Test.Challenges.H.PartManufacturer", String("halden"));
  Put("H.Y", "PartManufacturer", String("vorlund"));
  Set("Test.Challenges.H.NumManufacturerParts", 2);
  auto m = MakeManager(nullptr, 0, 3);
  std::vector<std::string> order;
  std::vector<int> keys;
  for (const auto& c : m->GetRecords()) {
    order.push_back(std::string(c->dataPath.GetLastPartName().View()));
    keys.push_back(c->sortKey);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "X", "B", "C", "Y"}));
  EXPECT_EQ(keys, (std::vector<int>{100, 100, 201, 702, 704}));
  const KGAME::Challenge& x = Get(*m, "H.X");
  EXPECT_EQ(x.gameMode, KGAME::kChallengeAnyMode);
  EXPECT_EQ(std::string(x.partManufacturer.View()), "halden");  // from the group
  EXPECT_EQ(x.manufacturerPartCount, 2);
  // A count that the data leaves out reads as -1, which keeps 0 free as a real limit, as MaxDeaths
  // uses it below.
  EXPECT_EQ(x.frags, -1);
  EXPECT_FALSE(x.fastestLap);
  const KGAME::Challenge& y = Get(*m, "H.Y");
  EXPECT_EQ(y.gameMode, KGAME::kChallengeDerbyMode);
  EXPECT_EQ(std::string(y.partManufacturer.View()), "vorlund");  // the challenge's own wins
  EXPECT_TRUE(y.fastestLap);
  ASSERT_EQ(m->GetActive().size(), 3u);
  // Three active challenges are the first three in sorted order, A, X and B, so the last one taken
  // is B.
  EXPECT_EQ(m->GetActive()[2], &Get(*m, "G.B"));

  struct ModeCase {
    const char* text;
    int mode;
  } const modes[] = {{"Race", 1}, {"Derby", 4}, {"race", 0}, {"", 0}, {"Stunt", 0}};
  // The match is exact and case-sensitive: "race", an empty text and an unknown mode all give 0,
  // which means any mode.
  for (const ModeCase& c : modes) EXPECT_EQ(KGAME::ChallengeManager::GameModeFromText(String(c.text)), c.mode) << c.text;
}

// Builds the manager by hand because MakeManager would write NumActiveChallenges. Without that
// value the records still load, but none is selected.
TEST_F(ChallengesTest, NoActiveCountGivesNoActiveChallenges) {
  Put("G.A", "Money", 100);
  auto m = std::make_unique<KGAME::ChallengeManager>(PropertyPath(kData), PropertyPath("Save.Challenges"));
  m->LoadChallenges();
  EXPECT_EQ(m->GetRecords().size(), 1u);
  EXPECT_TRUE(m->GetActive().empty());
}

// Each row adds one kind of condition to an otherwise open challenge, so a refusal can come only
// from that condition. The last row shows that a part maker named without a count or slots
// restricts nothing.
TEST_F(ChallengesTest, ApplicabilityFollowsModeCarAndParts) {
  KGAME::Career& career = StartCareer();
  KGAME::CareerWrapper* w = career.GetCurrentWrapper();
  ASSERT_NE(w, nullptr);
  const KGAME::GarageCarSlot* car = w->GetSelectedCar();
  ASSERT_NE(car, nullptr);
  ASSERT_GT(car->car.defaultParts.Size(), 0u);
  const KGAME::CarUpgradePart& part = car->car.defaultParts.parts[0];
  const String maker = car->car.manufacturer;
  const String partMaker = part.Manufacturer;
  ASSERT_FALSE(maker.IsEmpty());
  ASSERT_FALSE(partMaker.IsEmpty());
  // Counted from the selected car's own parts, so the rows test the exact limit: the count itself
  // is enough, one more is too many.
  int partMakerCount = 0;
  for (std::size_t i = 0; i < car->car.defaultParts.Size(); ++i)
    if (car->car.defaultParts.parts[i].Manufacturer.View() == partMaker.View()) ++partMakerCount;

  struct Case {
    const char* name;
    const char* mode;
    int currentMode;
    bool carMaker;       // the selected car's maker, else "nobody"
    const char* partMaker;  // "own" = the first part's maker
    bool slot;           // ManufacturerSlots = the first part's slot
    int count;           // NumManufacturerParts (0 = unset)
    bool applicable;
  } const cases[] = {
      {"AnyMode", "", 4, false, nullptr, false, 0, true},
      {"RaceInRace", "Race", 1, false, nullptr, false, 0, true},
      {"RaceInDerby", "Race", 4, false, nullptr, false, 0, false},
      {"DerbyInDerby", "Derby", 4, false, nullptr, false, 0, true},
      {"OwnMaker", "", 1, true, nullptr, false, 0, true},
      {"OwnPartInSlot", "", 1, false, "own", true, 0, true},
      {"OtherPartInSlot", "", 1, false, "nobody", true, 0, false},
      {"EnoughParts", "", 1, false, "own", false, partMakerCount, true},
      {"TooFewParts", "", 1, false, "own", false, partMakerCount + 1, false},
      {"MakerWithoutCountOrSlots", "", 1, false, "nobody", false, 0, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("G.") + c.name;
    Put(name, "Money", 10);
    // An empty mode leaves the key out of the data altogether, instead of storing an empty text.
    if (*c.mode) Put(name, "GameMode", String(c.mode));
    if (c.partMaker) Put(name, "PartManufacturer", std::string(c.partMaker) == "own" ? partMaker : String("nobody"));
    if (c.slot) Put(name, "ManufacturerSlots", part.Slot);
    if (c.count > 0) Put(name, "NumManufacturerParts", c.count);
  }
  Put("G.OtherMaker", "CarManufacturer", String("nobody"));
  Put("G.OwnMaker", "CarManufacturer", maker);
  // Eleven records are loaded with ten active places, so the checks below also reach a record that
  // is not active: applicability does not depend on the selection.
  auto m = MakeManager(&career, 0);
  for (const Case& c : cases) {
    mode_ = c.currentMode;
    EXPECT_EQ(m->IsChallengeApplicable(Get(*m, std::string("G.") + c.name)), c.applicable) << c.name;
  }
  // mode_ still holds the last row's value, but this challenge names no mode, so only the foreign
  // car maker can refuse it.
  EXPECT_FALSE(m->IsChallengeApplicable(Get(*m, "G.OtherMaker")));

  // Without a car nothing applies.
  while (!w->GetOwnedCars().empty()) w->RemoveCar(w->GetOwnedCars().front());
  // AnyMode has no condition of its own and passed above, so the missing car alone turns it down.
  EXPECT_FALSE(m->IsChallengeApplicable(Get(*m, "G.AnyMode")));
  // Without a career either.
  m->SetCareer(nullptr);
  EXPECT_FALSE(m->IsChallengeApplicable(Get(*m, "G.AnyMode")));
}

// Goes through real frag trackers instead of calling OnFrag with a number: each tracker raises
// fragAdded, and the manager counts it only when the tracker belongs to car 0, the career
// player's.
TEST_F(ChallengesTest, TheCareerCarsFragTrackerMovesTheFragCount) {
  KGAME::Career& career = StartCareer();
  Put("G.Two", "Frags", 2);
  auto m = MakeManager(&career, KGAME::kChallengeDerbyMode);
  KGAME::Challenge& c = Get(*m, "G.Two");
  // OnFrag is overloaded for a car number and for a FragInfo; the declared pointer type picks the
  // second one, which the event binding needs.
  constexpr void (KGAME::ChallengeManager::*onFrag)(const KGAME::FragInfo&) = &KGAME::ChallengeManager::OnFrag;
  auto make = [&](int id) {
    const std::string path = "Cars.Car" + std::to_string(id);
    Set((path + ".CarId").c_str(), id);
    auto* tracker = new KGAME::FragTracker(nullptr, PropertyPath(path.c_str()), PropertyPath("FragTracker"));
    tracker->Init();
    // The binding holds the manager's bare address, which is why both trackers are released at the
    // end while m still exists.
    tracker->fragAdded.Subscribe(KENGINE::Event::Bind(m.get(), onFrag));
    return tracker;
  };
  KGAME::FragTracker* player = make(0);
  KGAME::FragTracker* other = make(1);
  other->OnAddFrag(0, false, false);  // the career player wrecked: not its frag
  player->OnAddTakenDown(1);
  player->OnAddWreck(1);              // a counted wreck is no frag
  EXPECT_EQ(c.currentFrags.Get(), 0);
  player->OnAddFrag(1, false, false);
  // A shockwave frag adds one like any other: the count goes from 1 to 2, and the 3 passed here is
  // not added to it.
  player->OnAddShockwaveFrag(1, true, true, 3);
  EXPECT_EQ(c.currentFrags.Get(), 2);
  EXPECT_TRUE(c.IsCompleted());
  player->Release();
  other->Release();
}

// The manager starts in race mode while the challenge asks for a derby; changing mode_ is enough
// to make the same record count.
TEST_F(ChallengesTest, FragsCountOnlyForTheCareerPlayerInAnApplicableMode) {
  KGAME::Career& career = StartCareer();
  Put("G.Three", "Frags", 3);
  Put("G.Three", "GameMode", String("Derby"));
  auto m = MakeManager(&career, KGAME::kChallengeRaceMode);
  std::vector<std::string> completed;
  m->onCompleted = [&](const KGAME::Challenge& c) { completed.emplace_back(c.dataPath.GetLastPartName().View()); };
  KGAME::Challenge& c = Get(*m, "G.Three");
  m->OnFrag(0);  // wrong mode: nothing counts
  EXPECT_EQ(c.currentFrags.Get(), 0);
  mode_ = KGAME::kChallengeDerbyMode;
  // Only car 0 is the career player, so this frag leaves the count alone and the next two bring it
  // to 2 of 3.
  m->OnFrag(1);  // another car
  m->OnFrag(0);
  m->OnFrag(0);
  EXPECT_EQ(c.currentFrags.Get(), 2);
  EXPECT_FALSE(c.IsCompleted());
  EXPECT_FALSE(m->AreRewardsPending());
  m->OnFrag(0);
  EXPECT_TRUE(c.IsCompleted());
  EXPECT_TRUE(m->AreRewardsPending());
  m->OnFrag(0);  // completed: counts no more, announced once
  EXPECT_EQ(c.currentFrags.Get(), 3);
  EXPECT_EQ(completed, (std::vector<std::string>{"Three"}));
}

// One result is checked against four independent conditions. MinPosition 3 accepts third place or
// better, SpecificPosition 2 accepts second place only, and MaxDeaths 0 accepts a race without a
// death. Fifth place can still complete Fastest and NoDeath.
TEST_F(ChallengesTest, RaceResultsCompleteByPositionDeathsAndFastestLap) {
  KGAME::Career& career = StartCareer();
  Put("G.Min3", "MinPosition", 3);
  Put("G.Exactly2", "SpecificPosition", 2);
  Put("G.Fastest", "FastestLap", true);
  Put("G.NoDeath", "MaxDeaths", 0);
  struct Case {
    int position;
    int deaths;
    bool fastest;
    bool min3, exactly2, fastestDone, noDeath;
  } const cases[] = {
      {4, 1, false, false, false, false, false}, {3, 0, false, true, false, false, true},
      {2, 0, true, true, true, true, true},       {1, 2, false, true, false, false, false},
      {5, 0, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    auto m = MakeManager(&career, 1);
    // All rows save under Save.Challenges in the same pool. The reset keeps a completion from one
    // row, such as Min3 after third place, from deciding the next.
    m->ResetAllChallenges();
    m->OnRaceResults(c.position, c.deaths, c.fastest);
    const std::string row = "position " + std::to_string(c.position) + " deaths " + std::to_string(c.deaths);
    EXPECT_EQ(Get(*m, "G.Min3").IsCompleted(), c.min3) << row;
    EXPECT_EQ(Get(*m, "G.Exactly2").IsCompleted(), c.exactly2) << row;
    EXPECT_EQ(Get(*m, "G.Fastest").IsCompleted(), c.fastestDone) << row;
    EXPECT_EQ(Get(*m, "G.NoDeath").IsCompleted(), c.noDeath) << row;
  }
}

// Two frags complete Paid at the first one and leave Local and Kept at 2 of 5. Paying adds 500
// once and clears Local, while Kept keeps its 2 because it is global.
TEST_F(ChallengesTest, RewardsPayCompletedOnceAndClearNonGlobalProgress) {
  KGAME::Career& career = StartCareer();
  Put("G.Paid", "Money", 500);
  Put("G.Paid", "Frags", 1);
  Put("G.Local", "Money", 50);
  Put("G.Local", "Frags", 5);
  Put("G.Kept", "Money", 60);
  Put("G.Kept", "Frags", 5);
  Put("G.Kept", "Global", true);
  auto m = MakeManager(&career, 4);
  const int money = career.GetMoney();
  m->OnFrag(0);
  m->OnFrag(0);
  ASSERT_TRUE(Get(*m, "G.Paid").IsCompleted());
  m->PayCompletedRewards();
  EXPECT_EQ(career.GetMoney(), money + 500);
  EXPECT_FALSE(m->AreRewardsPending());
  EXPECT_EQ(Get(*m, "G.Local").currentFrags.Get(), 0);
  EXPECT_EQ(Get(*m, "G.Kept").currentFrags.Get(), 2);
  EXPECT_TRUE(Get(*m, "G.Paid").IsCompleted());
  EXPECT_EQ(m->GetActive().size(), 3u);  // stays active until the next selection
  // A completed challenge stays completed after payment, so this second call shows that payment is
  // remembered apart from completion.
  m->PayCompletedRewards();
  EXPECT_EQ(career.GetMoney(), money + 500);
  // Only a new selection drops completed challenges, which takes the active list from three to
  // two.
  m->SelectActiveChallenges();
  EXPECT_EQ(m->GetActive().size(), 2u);
  // Unlike paying, a full reset clears global progress as well, and it selects again, so all three
  // are active.
  m->ResetAllChallenges();
  EXPECT_FALSE(Get(*m, "G.Paid").IsCompleted());
  EXPECT_EQ(Get(*m, "G.Kept").currentFrags.Get(), 0);
  EXPECT_EQ(m->GetActive().size(), 3u);
}

TEST_F(ChallengesTest, ProgressLivesInTheSaveAndSurvivesAReload) {
  KGAME::Career& career = StartCareer();
  Put("G.Frags", "Frags", 5);
  auto m = MakeManager(&career, 4);
  m->OnFrag(0);
  m->OnFrag(0);
  // The save path takes the place of the data path: Test.Challenges.G.Frags keeps its count under
  // Save.Challenges.G.Frags. The reload below makes new records, which pick the 2 up from there.
  const int* saved = pool_.GetValuePtr<int>(PropertyPath("Save.Challenges.G.Frags.CurrentFrags"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(*saved, 2);
  m->LoadChallenges();
  EXPECT_EQ(Get(*m, "G.Frags").currentFrags.Get(), 2);
}

// A tick adds |speed| * dtMs / 1000 metres, here 20 * 0.5 = 10, to the driven total and, while
// airborne or drifting, to those totals too. The tracker is not initialised again after the
// reload, so it must reach the new records through the manager.
TEST_F(ChallengesTest, TheTrackerFeedsDistancesAndOutlivesAReloadOfTheData) {
  KGAME::Career& career = StartCareer();
  Put("G.Drive", "TotalDrivenDistance", 30.0f);
  Put("G.Fly", "TotalAirtimeDistance", 5.0f);
  Put("G.Drift", "TotalDriftingDistance", 100.0f);
  Put("G.LongJump", "LongestAirtimeDistance", 8.0f);
  auto m = MakeManager(&career, 1);
  KGAME::ChallengeTracker tracker;
  tracker.Init(m.get());

  KGAME::ChallengeTracker::TickInput tick;
  tick.dtMs = 500.0f;
  tick.speed = -20.0f;  // 10 m a tick, whichever way
  tick.airborne = true;
  tick.currentAirtime = 4.0f;  // a jump shorter than asked
  tracker.Update(tick);
  EXPECT_FLOAT_EQ(Get(*m, "G.Drive").currentDrivenDistance.Get(), 10.0f);
  EXPECT_FLOAT_EQ(Get(*m, "G.Fly").currentAirtimeDistance.Get(), 10.0f);
  // The stored distance is not capped at the target: 10 m against the 5 asked for.
  EXPECT_TRUE(Get(*m, "G.Fly").IsCompleted());
  EXPECT_FLOAT_EQ(Get(*m, "G.Drift").currentDriftingDistance.Get(), 0.0f);
  EXPECT_FALSE(Get(*m, "G.LongJump").IsCompleted());

  // The data changes mid-race: every record is replaced.
  m->LoadChallenges();
  tick.airborne = false;
  tick.drift = 0.3f;
  tick.currentAirtime = 0.0f;
  tracker.Update(tick);
  tracker.Update(tick);
  // The 10 m from before the reload plus two ticks of 10 reach exactly 30, and reaching the target
  // is enough. Drifting has only the two later ticks, 20 of 100.
  EXPECT_FLOAT_EQ(Get(*m, "G.Drive").currentDrivenDistance.Get(), 30.0f);
  EXPECT_TRUE(Get(*m, "G.Drive").IsCompleted());
  EXPECT_FLOAT_EQ(Get(*m, "G.Drift").currentDriftingDistance.Get(), 20.0f);
  EXPECT_FALSE(Get(*m, "G.LongJump").IsCompleted());
  // The jump length is taken from the tick as given, not summed over ticks, and a value equal to
  // the target completes the challenge even though airborne is false.
  tick.currentAirtime = 8.0f;
  tracker.Update(tick);
  EXPECT_TRUE(Get(*m, "G.LongJump").IsCompleted());
}

// Plays two events in order with the sample data, where three of four challenges are active and
// Wrecker waits for a free place.
TEST_F(ChallengesTest, SampleChallengesPaidThroughTheGarageAfterADerbyAndARace) {
  KGAME::Career& career = StartCareer();
  KGAME::ChallengeManager m(PropertyPath("Data.Career.Challenges"), PropertyPath("Save.Challenges"));
  m.SetCareer(&career);
  m.SetGameModeSource([this] { return mode_; });
  m.LoadChallenges();
  m.ResetAllChallenges();
  auto activeNames = [&m] {
    std::vector<std::string> names;
    for (const KGAME::Challenge* c : m.GetActive()) names.emplace_back(c->dataPath.GetLastPartName().View());
    return names;
  };
  ASSERT_EQ(m.GetRecords().size(), 4u);
  EXPECT_EQ(activeNames(), (std::vector<std::string>{"Survivor", "LongHaul", "Podium"}));
  const int money = career.GetMoney();

  // A derby: the frag challenge is not active yet; the survivor completes.
  mode_ = KGAME::kChallengeDerbyMode;
  for (int i = 0; i < 3; ++i) m.OnFrag(0);
  m.OnRaceResults(1, 0, false);
  // Results arm one payment: PayRaceRewards runs the callback and returns true once, then returns
  // false until the next OnResultsReady.
  career.OnResultsReady(KGAME::RaceResults{});
  EXPECT_TRUE(KGAME::Garage::PayRaceRewards(career, [&] { m.PayCompletedRewards(); }));
  EXPECT_FALSE(KGAME::Garage::PayRaceRewards(career, [&] { m.PayCompletedRewards(); }));
  EXPECT_EQ(career.GetMoney(), money + 200);
  m.SelectActiveChallenges();
  EXPECT_EQ(activeNames(), (std::vector<std::string>{"LongHaul", "Podium", "Wrecker"}));

  // A race of 12 km in second place; the global distance carries over.
  mode_ = KGAME::kChallengeRaceMode;
  KGAME::ChallengeTracker tracker;
  tracker.Init(&m);
  KGAME::ChallengeTracker::TickInput tick;
  tick.dtMs = 1000.0f;
  tick.speed = 40.0f;
  // 300 ticks of 40 m make 12,000 m. That leaves LongHaul unfinished, so this payment brings only
  // Podium's 250.
  for (int i = 0; i < 300; ++i) tracker.Update(tick);
  m.OnRaceResults(2, 1, false);
  career.OnResultsReady(KGAME::RaceResults{});
  EXPECT_TRUE(KGAME::Garage::PayRaceRewards(career, [&] { m.PayCompletedRewards(); }));
  EXPECT_EQ(career.GetMoney(), money + 200 + 250);
  // The pointer stays valid to the end of the test because selecting, paying and resetting keep
  // the records; only LoadChallenges replaces them.
  const KGAME::Challenge* longHaul = m.Find(PropertyPath("Data.Career.Challenges.Racing.LongHaul"));
  ASSERT_NE(longHaul, nullptr);
  EXPECT_FLOAT_EQ(longHaul->currentDrivenDistance.Get(), 12000.0f);
  m.SelectActiveChallenges();
  tracker.Init(&m);
  // Another 8,000 m on top of the 12,000 carried over completes the challenge.
  for (int i = 0; i < 200; ++i) tracker.Update(tick);
  EXPECT_TRUE(longHaul->IsCompleted());

  // A new career starts every challenge over.
  m.ResetAllChallenges();
  EXPECT_EQ(activeNames(), (std::vector<std::string>{"Survivor", "LongHaul", "Podium"}));
  EXPECT_FALSE(m.AreRewardsPending());
}

}  // namespace

namespace {

// Hears the manager's completion event as the HUD does.
struct ChallengesHudEar {
  std::vector<std::string> heard;
  void OnChallengeUpdated(const KGAME::Challenge& c) { heard.emplace_back(c.dataPath.GetLastPartName().View()); }
};

// The default deleter would call delete; this one gives the component back through Release, also
// when an ASSERT leaves the test early.
struct ChallengesRelease {
  void operator()(KENGINE::GameComponent* c) const { c->Release(); }
};

// Here the manager is a component beside the career under Client.Game. It takes its paths from the
// pool and nobody calls SetCareer: the two must find each other.
TEST_F(ChallengesTest, PlacedAtGameChallengeManagerItServesTheCareerTheGarageAndTheHud) {
  // The sample challenges (a loaded database: its values outlive the pool's
  // change dispatch, as the game's do).
  Set("Client.Game.ChallengeManager.DataPath", PropertyPath("Data.Career.Challenges"));
  // Both paths have to be in the pool before the manager is built and initialised.
  Set("Client.Game.ChallengeManager.SavePath", String("Save.Placed"));
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  std::unique_ptr<KGAME::ChallengeManager, ChallengesRelease> m(
      new KGAME::ChallengeManager(client_.get(), PropertyPath("Game"), PropertyPath("ChallengeManager")));
  m->SetGameModeSource([] { return int32_t{KGAME::kChallengeRaceMode}; });
  m->Init();
  EXPECT_EQ(m->GetCareer(), &career);
  EXPECT_EQ(career.FindChallengeManager(), m.get());
  EXPECT_EQ(m->GetSavePath(), PropertyPath("Save.Placed"));
  ASSERT_EQ(m->GetActive().size(), 3u);
  ChallengesHudEar hud;
  m->challengeUpdated.Subscribe(KENGINE::Event::Bind(&hud, &ChallengesHudEar::OnChallengeUpdated));

  // Second place completes the podium: the HUD hears it once; the garage
  // pays it once.
  const int money = career.GetMoney();
  KGAME::RaceResults second;
  second.position = 2;
  second.players = 4;
  m->OnRaceResults(second);
  // The same result again finds Podium already completed, so the event is not raised a second
  // time.
  m->OnRaceResults(second);
  EXPECT_EQ(hud.heard, (std::vector<std::string>{"Podium"}));
  EXPECT_TRUE(CareerFixture::Get<bool>("Save.Placed.Racing.Podium.Completed"));
  career.OnResultsReady(second);
  // Without a callback the payment goes through the manager that the career finds for itself.
  EXPECT_TRUE(KGAME::Garage::PayRaceRewards(career));
  EXPECT_FALSE(KGAME::Garage::PayRaceRewards(career));
  EXPECT_EQ(career.GetMoney(), money + 250);

  // A new career starts the challenges over.
  career.StartNewCareer();
  // Get also returns false for a value that is absent, so this holds whether the flag was cleared
  // or removed.
  EXPECT_FALSE(CareerFixture::Get<bool>("Save.Placed.Racing.Podium.Completed"));

  // The data changes: the records are read again.
  const int loads = m->GetLoadCount();
  pool_.SetValue(PropertyPath("Data.Career.Challenges.NumActiveChallenges"), 4);
  // The pool delivers changes only when asked; without this call the manager would not hear of the
  // new count.
  pool_.DispatchChanges();
  EXPECT_GT(m->GetLoadCount(), loads);
  EXPECT_EQ(m->GetActive().size(), 4u);

  // Rewards pending when the game resets are dropped with it.
  m->OnRaceResults(second);
  EXPECT_TRUE(m->AreRewardsPending());
  KENGINE::FrameRecord frame{};
  m->Reset(frame);
  EXPECT_FALSE(m->AreRewardsPending());
}

}  // namespace
