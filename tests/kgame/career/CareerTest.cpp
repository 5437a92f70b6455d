/*
 * Drives a career object through its public calls and checks both what it holds in memory and what
 * it writes under Save.Career. Tests that need special data put it in the property tables first,
 * because MakeCareer builds from them; StartNewCareer then resets money, garage, inventory and
 * events. Race pay follows a fixed order: StartEvent marks an event, and OnResultsReady pays it
 * once. Listeners hear of changes from the next Update and not at the moment of the change. The
 * last test turns car figures into display words without a career.
 */
#include "kgame/career/Career.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CareerTestSupport.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/career/GarageStatistics.h"
#include "kgame/race/results/RaceResults.h"

namespace {

using KCORE::PropertyPath;
using KCORE::String;
using KCORE::WString;

// A car is known by this path: the save stores it as CareerPath and FindCarByCareerPath looks it
// up.
constexpr const char* kCareerTestCoupe = "Data.Career.EarlyAccess.Cars.Coupe.Street";
constexpr const char* kCareerTestWagon = "Data.Career.EarlyAccess.Cars.Wagon.Family";

class CareerTest : public careertest::CareerFixture {
 protected:
  std::string EventKey(int i, const char* key) { return "Save.Career.Event" + std::to_string(i) + "." + key; }
  // Sends the pending change notification, if there is one; an empty frame is enough because these
  // tests depend on no elapsed time.
  void Tick() {
    KENGINE::FrameRecord frame{};
    career_->Update(frame);
  }
};

// Keeps the list's order, because position decides the saved slot: the second part goes to
// Upgrades.1.
std::vector<std::string> CareerTestPartNames(const KGAME::CarPartList& list) {
  std::vector<std::string> names;
  for (const KGAME::CarUpgradePart& part : list.parts) names.push_back(part.Name.c_str());
  return names;
}

TEST_F(CareerTest, ANewCareerStartsFromTheDataWhateverTheSaveHeld) {
  // A profile with other values: the new career overwrites them.
  Set("Save.Career.Money", 77);
  Set("Save.Career.Experience", 900);
  KGAME::Career& career = MakeCareer();
  ASSERT_TRUE(career.GetDataProblem().empty()) << career.GetDataProblem();
  career.StartNewCareer();
  EXPECT_EQ(career.GetMoney(), 10000);
  EXPECT_EQ(career.GetExperience(), 0);

  KGAME::CareerWrapper* first = career.GetCurrentWrapper();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), String("Episode01"));
  EXPECT_FALSE(Get<bool>("Save.Career.Episode01.Locked"));
  EXPECT_TRUE(Get<bool>("Save.Career.Episode02.Locked"));
  // Each chapter's starting car in Car0 with its default parts (the "stock"
  // bundle), selected.
  struct {
    const char* wrapper;
    const char* car;
    std::vector<std::string> parts;
  } const garages[] = {{"Episode01", kCareerTestCoupe, {"stock_engine", "street_tires"}},
                       {"Episode02", kCareerTestWagon, {"stock_engine", "street_tires"}}};
  for (const auto& g : garages) {
    SCOPED_TRACE(g.wrapper);
    KGAME::CareerWrapper* wrapper = career.FindWrapper(String(g.wrapper));
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(wrapper->GetOwnedCars().size(), 1u);
    EXPECT_EQ(wrapper->GetOwnedCars()[0], wrapper->GetGarageSlot(0));
    EXPECT_EQ(Get<String>(std::string("Save.Career.") + g.wrapper + ".Car0.CareerPath"), String(g.car));
    EXPECT_EQ(CareerTestPartNames(wrapper->GetOwnedCars()[0]->car.defaultParts), g.parts);
    EXPECT_EQ(Get<String>(std::string("Save.Career.") + g.wrapper + ".Car0.Upgrades.1.Name"), String("street_tires"));
    EXPECT_EQ(Get<int>(std::string("Save.Career.") + g.wrapper + ".SelectedCar"), 0);
  }
  // The starting parts in the first chapter's inventory, saved.
  EXPECT_EQ(CareerTestPartNames(first->inventory), (std::vector<std::string>{"street_tires", "ventilated_discs"}));
  EXPECT_EQ(Get<String>("Save.Career.Episode01.Upgrades.1.Name"), String("ventilated_discs"));
  // The inventory has two parts, so slot 2 is the first past its end and holds an empty name.
  EXPECT_EQ(Get<String>("Save.Career.Episode01.Upgrades.2.Name"), String(""));

  // Two derbies, then three races, in their saved slots.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const bool derby = i < 2;
    EXPECT_EQ(Get<int>(EventKey(i, "GameMode")), derby ? 4 : 1);
    EXPECT_EQ(Get<WString>(EventKey(i, "GameModeInfo")), WString(derby ? u"Derby" : u"Racing"));
    EXPECT_EQ(Get<PropertyPath>(EventKey(i, "Track")), PropertyPath("Levels.sample"));
    EXPECT_EQ(Get<int>(EventKey(i, "Laps")), derby ? 99 : Get<int>(EventKey(i, "Laps")));
    EXPECT_GE(Get<int>(EventKey(i, "NumAI")), 1);
  }
  // Five events use slots 0 to 4, so a sixth slot must not even exist in the save.
  EXPECT_FALSE(Has(EventKey(5, "GameMode")));
  EXPECT_EQ(career.GetEvents().size(), 5u);
}

TEST_F(CareerTest, SpendingMoneyNeverGoesBelowZero) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  EXPECT_FALSE(career.SpendMoney(10001));
  EXPECT_EQ(career.GetMoney(), 10000);
  EXPECT_TRUE(career.SpendMoney(10000));
  EXPECT_EQ(career.GetMoney(), 0);
  EXPECT_FALSE(career.SpendMoney(1));
  EXPECT_EQ(career.GetMoney(), 0);
}

TEST_F(CareerTest, TheSameClockGivesTheSameEvents) {
  KGAME::Career& career = MakeCareer(1234);
  career.StartNewCareer();
  // Titles are copied out, since the second start replaces the events they belong to.
  std::vector<std::u16string> first;
  for (const KGAME::CareerEvent& e : career.GetEvents()) first.emplace_back(e.title.View());
  // The thread's generator (the races') is left alone.
  KCORE::GetThreadRandomMT().Seed(99);
  // A second generator with the same seed tells what the thread's one must give next. If
  // StartNewCareer had drawn from it, the values would differ.
  const uint32_t next = KCORE::RandomMT(99).Next();
  career.StartNewCareer();
  EXPECT_EQ(KCORE::GetThreadRandomMT().Next(), next);
  std::vector<std::u16string> second;
  for (const KGAME::CareerEvent& e : career.GetEvents()) second.emplace_back(e.title.View());
  EXPECT_EQ(first, second);
}

TEST_F(CareerTest, SponsorBonusIsTruncatedToTens) {
  // Fixed pools so the bonus shows: 1,000 plus 90 or 100, never 95 or 105.
  for (const char* table : {"Data.Career.EventGenerator.Derby", "Data.Career.EventGenerator.Race"}) {
    // Equal ends leave no range to draw from, so each pool is 1000 before a sponsor adds to it.
    Set((std::string(table) + ".MinMoneyPool").c_str(), 1000);
    Set((std::string(table) + ".MaxMoneyPool").c_str(), 1000);
    Set((std::string(table) + ".CarClassLevelBonus").c_str(), 0);
  }
  // A draw of 95 to 99 becomes 90 and one of 100 to 105 becomes 100, hence the two expected pools.
  Set("Data.Career.EventGenerator.MinSponsorBonus", 95);
  Set("Data.Career.EventGenerator.MaxSponsorBonus", 105);
  struct Case {
    float probability;
    std::set<int> pools;
  } const cases[] = {{1.0f, {1090, 1100}}, {0.0f, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probability);
    Set("Data.Career.EventGenerator.SponsoredProbability", c.probability);
    std::set<int> sponsoredPools;
    // Sixty clock values give sixty sets of draws, enough for both bonuses to turn up; the
    // collected set must equal the expected one, not just lie within it.
    for (int64_t seconds = 1; seconds <= 60; ++seconds) {
      KGAME::Career& career = MakeCareer(seconds);
      career.StartNewCareer();
      int sponsored = 0;
      for (KGAME::CareerEvent& e : career.GetEvents()) {
        if (e.savedChassisSponsor.Get().IsEmpty()) {
          EXPECT_EQ(e.moneyPool, 1000);
          continue;
        }
        ++sponsored;
        const std::string maker = e.savedChassisSponsor.Get().c_str();
        EXPECT_TRUE(maker == "halden" || maker == "vorlund") << maker;
        sponsoredPools.insert(e.moneyPool);
        EXPECT_EQ(Get<int>(e.GetSavePath().ToString().c_str() + std::string(".MoneyPool")), e.moneyPool);
      }
      // With a probability of 1 a career still gets just one sponsored event, not five.
      EXPECT_EQ(sponsored, c.probability > 0.0f ? 1 : 0);
      // The next pass makes a new career with another clock, so this one is released and the
      // pointer cleared first.
      career_->Release();
      career_ = nullptr;
    }
    EXPECT_EQ(sponsoredPools, c.pools);
  }
}

TEST_F(CareerTest, ManufacturersAreSortedWithoutDuplicatesAndAMissingFirstChapterIsNamed) {
  // Must be set before MakeCareer, which reads the data below this path.
  Set("Client.Game.Career.DataPath", PropertyPath("Test.Career"));
  const char* makers[] = {"Zeta", "Alpha", "Zeta"};
  for (int g = 0; g < 3; ++g) {
    const std::string group = "Test.Career.EarlyAccess.Cars.G" + std::to_string(g + 1);
    Set((group + ".Manufacturer").c_str(), String(makers[g]));
    Set((group + ".Car.Name").c_str(), WString(u"Car"));
  }
  // The only chapter here is Prologue, so the search for Episode01 finds nothing: the current
  // wrapper is null and the data problem names the chapter.
  Set("Test.Career.Wrappers.Prologue.Title", WString(u"Prologue"));
  KGAME::Career& career = MakeCareer();
  EXPECT_EQ(career.GetManufacturers(), (std::vector<String>{"Alpha", "Zeta"}));
  EXPECT_EQ(career.GetEarlyAccessCars().Size(), 3u);
  EXPECT_EQ(career.GetCurrentWrapper(), nullptr);
  EXPECT_NE(career.GetDataProblem().find("Episode01"), std::string::npos) << career.GetDataProblem();
  // Nothing to work on, and nothing breaks.
  career.StartNewCareer();
  EXPECT_TRUE(career.GetEvents().empty());
}

TEST_F(CareerTest, AReloadOfTheDataRebuildsFromEmpty) {
  KGAME::Career& career = MakeCareer();
  // Counts are taken before the reloads; a rebuild that added to the old lists would make them
  // grow.
  const std::size_t cars = career.GetEarlyAccessCars().Size();
  const std::size_t inventory = career.GetCurrentWrapper()->inventory.Size();
  const std::size_t wrappers = career.GetWrappers().size();
  career.OnDataLoaded();
  career.OnDataLoaded();
  // One build by MakeCareer and two by the reloads.
  EXPECT_EQ(career.GetBuildCount(), 3);
  EXPECT_EQ(career.GetEarlyAccessCars().Size(), cars);
  EXPECT_EQ(career.GetCurrentWrapper()->inventory.Size(), inventory);
  EXPECT_EQ(career.GetWrappers().size(), wrappers);
  EXPECT_EQ(career.GetManufacturers().size(), 2u);
  EXPECT_EQ(cars, 2u);

  // A career under way keeps its garage, inventory, money and events.
  career.StartNewCareer();
  KGAME::CareerWrapper* w = career.GetCurrentWrapper();
  w->AddCar(*career.FindCarByCareerPath(String(kCareerTestWagon)));
  w->inventory.Add(*database_.FindPart(String("semislick")));
  career.MoneyProperty().Set(1234);
  // Copied into a string of its own, because the reload may replace the event the view points
  // into.
  const std::u16string firstEvent(career.GetEvents()[0].title.View());
  career.OnDataLoaded();
  // The wrapper is fetched again, since the reload may have replaced the one behind the old
  // pointer.
  w = career.GetCurrentWrapper();
  EXPECT_EQ(w->GetOwnedCars().size(), 2u);
  EXPECT_EQ(w->inventory.Size(), 3u);
  EXPECT_EQ(career.GetMoney(), 1234);
  ASSERT_EQ(career.GetEvents().size(), 5u);
  EXPECT_EQ(std::u16string(career.GetEvents()[0].title.View()), firstEvent);
}

TEST_F(CareerTest, ChangesFireOncePerTick) {
  KGAME::Career& career = MakeCareer();
  int fired = 0;
  struct Counter {
    int* count;
    void On() { ++*count; }
  } counter{&fired};
  career.careerChanged.Subscribe(KENGINE::Event::Listener<Counter, &Counter::On>(&counter));
  Tick();  // the build's change
  fired = 0;
  // Both calls only mark a change. The first tick sends one notification and clears the mark, so
  // the second has nothing to send.
  career.OnWrapperChanged();
  career.OnWrapperChanged();
  Tick();
  Tick();
  EXPECT_EQ(fired, 1);
}

// Every wrapper's car list reports to the career; its listeners hear of
// the changes once, from the career's next tick, never from inside the
// wrapper's event.
TEST_F(CareerTest, AWrappersCarChangesReachTheListenersOnceFromTheNextTick) {
  KGAME::Career& career = MakeCareer();
  int fired = 0;
  struct Counter {
    int* count;
    void On() { ++*count; }
  } counter{&fired};
  career.careerChanged.Subscribe(KENGINE::Event::Listener<Counter, &Counter::On>(&counter));
  Tick();
  fired = 0;
  ASSERT_FALSE(career.GetWrappers().empty());
  ASSERT_FALSE(career.GetEarlyAccessCars().IsEmpty());
  for (const auto& entry : career.GetWrappers()) {
    SCOPED_TRACE(entry.first);
    KGAME::CareerWrapper& wrapper = *entry.second;
    const std::size_t owned = wrapper.GetOwnedCars().size();
    // Adding and removing the same car leaves the count as it was, yet both steps are changes:
    // what counts is the event, not the net result.
    ASSERT_TRUE(wrapper.AddCar(career.GetEarlyAccessCars()[0]));
    wrapper.RemoveCar(wrapper.GetOwnedCars().back());
    EXPECT_EQ(wrapper.GetOwnedCars().size(), owned);
    EXPECT_EQ(fired, 0) << "not from inside the wrapper's event";
    Tick();
    EXPECT_EQ(fired, 1) << "two changes, one firing";
    Tick();
    EXPECT_EQ(fired, 1) << "a tick without a change fires nothing";
    // Each wrapper is counted from zero, so one that does not report cannot hide behind the one
    // before it.
    fired = 0;
  }
}

TEST_F(CareerTest, TheGaragePaysARacesRewardsOnce) {
  KGAME::Career& career = MakeCareer();
  // No race yet: nothing to pay (the flag once started true and never
  // cleared, so rewards were never paid).
  int paid = 0;
  EXPECT_FALSE(KGAME::Garage::PayRaceRewards(career, [&] { ++paid; }));
  career.OnResultsReady(KGAME::RaceResults{});
  EXPECT_TRUE(career.HasRaceResults());
  // Paying calls the callback and clears the flag, so the same results are refused the second
  // time.
  EXPECT_TRUE(KGAME::Garage::PayRaceRewards(career, [&] { ++paid; }));
  EXPECT_FALSE(KGAME::Garage::PayRaceRewards(career, [&] { ++paid; }));
  EXPECT_EQ(paid, 1);
  EXPECT_FALSE(career.HasRaceResults());
}

TEST(CareerRacePay, TheMoneyPoolIsSharedByPlaceAndAnUnfinishedRacePaysNothing) {
  struct Case {
    int pool, players, position;
    bool notCompleted;
    int money, experience;
  };
  // With n players, place p gets n - p + 1 shares out of n * (n + 1) / 2, and 10 experience for
  // each share. Second of three: 1000 * 2 / 6 = 333.3, cut to 333, and 20 experience. A pool of -1
  // pays no money, but experience is still earned.
  const Case cases[] = {
      {3000, 4, 1, false, 1200, 40},  // 4 of 10 shares
      {3000, 4, 4, false, 300, 10},   // 1 of 10
      {3000, 1, 1, false, 3000, 10},  // alone: the whole pool
      {1000, 3, 2, false, 333, 20},   // 2 of 6, truncated
      {3000, 4, 2, true, 0, 0},       // not finished
      {3000, 4, 0, false, 0, 0},      // no place
      {3000, 4, 5, false, 0, 0},      // a place past the field
      {-1, 4, 1, false, 0, 40},       // no money pool
  };
  for (const Case& c : cases) {
    KGAME::RaceEvent event;
    event.moneyPool = c.pool;
    KGAME::RaceResults r;
    r.players = c.players;
    r.position = c.position;
    r.notCompleted = c.notCompleted;
    EXPECT_EQ(KGAME::Career::RaceMoney(event, r), c.money) << c.pool << " " << c.players << " " << c.position;
    EXPECT_EQ(KGAME::Career::RaceExperience(r), c.experience) << c.players << " " << c.position;
  }
}

TEST_F(CareerTest, TheStartedEventPaysOnceAndANewCareerForgetsIt) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  const int money = career.GetMoney();
  KGAME::RaceResults first;
  first.players = 2;
  first.position = 1;
  // Results of a race the career did not start pay nothing.
  career.OnResultsReady(first);
  EXPECT_EQ(career.GetMoney(), money);
  // The index equal to the count is one past the last event and must be refused.
  EXPECT_FALSE(career.StartEvent(static_cast<int>(career.GetEvents().size())));
  ASSERT_TRUE(career.StartEvent(0));
  // Worked out with the career's own pay function, so the check holds for whatever pool the
  // generator drew.
  const int prize = KGAME::Career::RaceMoney(career.GetEvents()[0], first);
  ASSERT_GT(prize, 0);
  career.OnResultsReady(first);
  // The first results used up the started event, so these add nothing to money or experience.
  career.OnResultsReady(first);  // a second human's results
  EXPECT_EQ(career.GetMoney(), money + prize);
  EXPECT_EQ(career.GetExperience(), 20);
  ASSERT_TRUE(career.StartEvent(0));
  // The new career drops the started event, so results that come in afterwards have nothing to pay
  // for.
  career.StartNewCareer();
  career.OnResultsReady(first);
  EXPECT_EQ(career.GetMoney(), money);
  EXPECT_EQ(career.GetExperience(), 0);
}

// ---------------------------------------------------------------- garage

TEST_F(CareerTest, FiveGarageSlotsFillInOrderAndASixthCarIsRefused) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  KGAME::CareerWrapper& w = *career.GetCurrentWrapper();
  const KGAME::CareerCarInfo& wagon = *career.FindCarByCareerPath(String(kCareerTestWagon));
  // Car0 and Car2 taken: the next car lands in Car1.
  ASSERT_TRUE(w.AddCar(wagon));
  w.RemoveCar(w.GetGarageSlot(1));
  ASSERT_TRUE(w.AddCar(wagon));
  EXPECT_EQ(w.GetOwnedCars().back(), w.GetGarageSlot(1));
  while (w.GetOwnedCars().size() < 5) ASSERT_TRUE(w.AddCar(wagon));
  EXPECT_FALSE(w.AddCar(wagon));
  EXPECT_EQ(w.GetOwnedCars().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Get<String>("Save.Career.Episode01.Car" + std::to_string(i) + ".CareerPath").IsEmpty());
}

TEST_F(CareerTest, RemovingACarKeepsTheSelectionInsideTheGarage) {
  KGAME::Career& career = MakeCareer();
  const KGAME::CareerCarInfo& wagon = *career.FindCarByCareerPath(String(kCareerTestWagon));
  struct Case {
    // Three cars, indices 0 to 2. Removing a car in front of the selected one moves the index down
    // with it (2, 0 gives 1), removing one behind changes nothing (1, 2 gives 1), and removing the
    // selected last car falls back to the new last (2, 2 gives 1).
    int selected, removed, expected;
  } const cases[] = {{2, 0, 1}, {2, 1, 1}, {2, 2, 1}, {0, 1, 0}, {0, 0, 0}, {1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selected << " " << c.removed);
    // Brings the garage back to the single starting car, so the cases do not build on each other.
    career.StartNewCareer();
    KGAME::CareerWrapper& w = *career.GetCurrentWrapper();
    w.AddCar(wagon);
    w.AddCar(wagon);
    ASSERT_EQ(w.GetOwnedCars().size(), 3u);
    w.selectedCar.Set(c.selected);
    w.RemoveCar(w.GetOwnedCars()[static_cast<std::size_t>(c.removed)]);
    EXPECT_EQ(w.selectedCar.Get(), c.expected);
  }
}

TEST_F(CareerTest, AddCarOnAnInconsistentSaveSaysItPlacedNothing) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  // All five slots name a car, but only one is in the catalogue: one owned
  // car, no free slot.
  for (int i = 1; i < 5; ++i) {
    Set(("Save.Career.Episode01.Car" + std::to_string(i) + ".CareerPath").c_str(), String("Data.Career.Gone"));
  }
  KGAME::CareerWrapper& w = *career.GetCurrentWrapper();
  // Unknown names give no owned car but keep their slots taken, so the count of owned cars cannot
  // tell whether there is room.
  w.LoadGarage(&database_);
  ASSERT_EQ(w.GetOwnedCars().size(), 1u);
  EXPECT_FALSE(w.AddCar(*career.FindCarByCareerPath(String(kCareerTestWagon))));
  EXPECT_EQ(w.GetOwnedCars().size(), 1u);
}

TEST_F(CareerTest, StoredInventoryEmptiesTheRestAndKeepsEveryPart) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  KGAME::CareerWrapper& w = *career.GetCurrentWrapper();
  const KGAME::CarUpgradePart& part = *database_.FindPart(String("semislick"));
  // Five parts saved, then three: slots 3 and 4 lose their names, not their
  // durability.
  w.inventory.Clear();
  for (int i = 0; i < 5; ++i) {
    KGAME::CarUpgradePart copy = part;
    // Durabilities 10 to 14 tell the otherwise equal parts apart by slot.
    copy.Durability = 10.0f + static_cast<float>(i);
    w.inventory.Add(copy);
  }
  career.WriteToSave();
  // The second write has only three parts; it blanks the names of the slots left over, and the 14
  // in slot 4 is still the value of the first write.
  w.inventory.parts.Resize(3);
  career.WriteToSave();
  EXPECT_EQ(Get<String>("Save.Career.Episode01.Upgrades.2.Name"), String("semislick"));
  EXPECT_EQ(Get<String>("Save.Career.Episode01.Upgrades.3.Name"), String(""));
  EXPECT_EQ(Get<float>("Save.Career.Episode01.Upgrades.4.Durability"), 14.0f);

  // 130 parts: every one is saved and read back (past the hundredth they
  // were lost).
  w.inventory.Clear();
  for (int i = 0; i < 130; ++i) {
    KGAME::CarUpgradePart copy = part;
    // The index serves as durability, so 129 at the end shows the last part came back in its own
    // place.
    copy.Durability = static_cast<float>(i);
    w.inventory.Add(copy);
  }
  career.WriteToSave();
  EXPECT_EQ(Get<String>("Save.Career.Episode01.Upgrades.129.Name"), String("semislick"));
  // Emptied in memory, so the parts found after LoadGarage can only come from the save.
  w.inventory.Clear();
  w.LoadGarage(&database_);
  ASSERT_EQ(w.inventory.Size(), 130u);
  EXPECT_EQ(w.inventory.parts[129].Durability, 129.0f);
}

// ---------------------------------------------------------------- events

TEST_F(CareerTest, ACareerEventKeepsTenSavedValues) {
  const PropertyPath save("Save.Career.Event9");
  {
    // Over a table with nothing stored, the numbers start at -1 and the texts empty, which tells
    // unset from a real 0.
    KGAME::CareerEvent fresh(save);
    EXPECT_EQ(fresh.savedGameMode.Get(), -1);
    EXPECT_EQ(fresh.savedNumAI.Get(), -1);
    EXPECT_EQ(fresh.savedLaps.Get(), -1);
    EXPECT_EQ(fresh.savedCarClass.Get(), -1);
    EXPECT_EQ(fresh.savedMoneyPool.Get(), -1);
    EXPECT_TRUE(fresh.savedTitle.Get().IsEmpty());
    EXPECT_TRUE(fresh.savedTrack.Get().IsEmpty());
  }
  // Mode 4 is stored with Derby and mode 1 with Racing; mode 3 has no text here and is stored with
  // an empty one.
  struct Case {
    int mode;
    const char16_t* info;
  } const cases[] = {{4, u"Derby"}, {1, u"Racing"}, {3, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    KGAME::CareerEvent event(save);
    event.title = WString(u"Docks Race");
    event.track = PropertyPath("Levels.sample");
    event.weather = PropertyPath("Data.Weather.Sample");
    event.gameMode = c.mode;
    event.aiPlayers = 3;
    event.laps = 2;
    event.classLevel = 2;
    event.moneyPool = 3100;
    // The sponsor is written straight to its saved property; the fields above are plain members
    // that reach the save through StoreToSave.
    event.savedChassisSponsor.Set(String("halden"));
    KGAME::CareerEvent copy(event);
    copy.StoreToSave();  // a copy writes the same values
    EXPECT_EQ(Get<WString>("Save.Career.Event9.Title"), WString(u"Docks Race"));
    EXPECT_EQ(Get<WString>("Save.Career.Event9.GameModeInfo"), WString(c.info));
    EXPECT_EQ(Get<PropertyPath>("Save.Career.Event9.Track"), PropertyPath("Levels.sample"));
    EXPECT_EQ(Get<PropertyPath>("Save.Career.Event9.Weather"), PropertyPath("Data.Weather.Sample"));
    EXPECT_EQ(Get<int>("Save.Career.Event9.GameMode"), c.mode);
    EXPECT_EQ(Get<int>("Save.Career.Event9.NumAI"), 3);
    EXPECT_EQ(Get<int>("Save.Career.Event9.Laps"), 2);
    EXPECT_EQ(Get<int>("Save.Career.Event9.CarClass"), 2);
    EXPECT_EQ(Get<int>("Save.Career.Event9.MoneyPool"), 3100);
    EXPECT_EQ(Get<String>("Save.Career.Event9.ChassisSponsor"), String("halden"));  // not touched by the store
    // A second event over the same table keeps what is stored.
    KGAME::CareerEvent again(save);
    EXPECT_EQ(again.savedMoneyPool.Get(), 3100);
    // Puts the unset values back, so one case leaves nothing behind for the next.
    again.ClearSave();
    EXPECT_EQ(Get<int>("Save.Career.Event9.MoneyPool"), -1);
    EXPECT_EQ(Get<String>("Save.Career.Event9.ChassisSponsor"), String(""));
  }
}

// ---------------------------------------------------------------- statistics

TEST(GarageStatisticsTest, FiguresBecomeWords) {
  // The upper limits belong to the lower class: 150 is still class 1 and 260 still class 2.
  struct Class {
    float power;
    int expected;
  } const classes[] = {{100.0f, 1}, {150.0f, 1}, {150.5f, 2}, {260.0f, 2}, {260.5f, 3}};
  for (const Class& c : classes) {
    EXPECT_EQ(KGAME::CarStatistics::ClassOfPower(c.power), c.expected) << c.power;
    EXPECT_EQ(KGAME::CarStatistics::ClassText(c.expected),
              WString(c.expected == 1 ? u"Class 1" : c.expected == 2 ? u"Class 2" : u"Class 3"));
  }
  // The ends 0 and 1 have words of their own; between them the front share falls into bands, and
  // 0.5 reads as mid.
  struct Balance {
    float front;
    const char16_t* text;
  } const balances[] = {{0.0f, u"all rear"},      {0.1f, u"rear dominates"}, {0.3f, u"rear"},
                        {0.45f, u"slightly rear"}, {0.5f, u"mid"},           {0.6f, u"slightly front"},
                        {0.8f, u"front"},          {0.9f, u"front dominates"}, {1.0f, u"all front"}};
  for (const Balance& b : balances) EXPECT_EQ(KGAME::CarStatistics::BalanceText(b.front), WString(b.text)) << b.front;
  // Types 0 and 4, on either side of the known range, give empty text.
  struct Drive {
    uint32_t type;
    const char16_t* text;
  } const drives[] = {{1, u"RWD"}, {2, u"FWD"}, {3, u"4WD"}, {0, u""}, {4, u""}};
  for (const Drive& d : drives) EXPECT_EQ(KGAME::CarStatistics::DrivetrainText(d.type), WString(d.text)) << d.type;
  KGAME::CarStatistics none;
  // An old text is put in first, so the empty result shows that a null car clears the figures
  // rather than leaving them.
  none.classText = WString(u"Class 2");
  none.FromCar(nullptr);
  EXPECT_TRUE(none.classText.IsEmpty());
}

}  // namespace
