// A city's event as the menus see it: the invariants construction puts into
// the record, the getters and setters by name over the record, the track's
// block count, the creator's score, and the race an event sets up in the
// game's tables.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/UGCCityEvent.h"
#include "kgame/city/UGCTrack.h"
#include "kgame/race/event/RaceEvent.h"

namespace ugccityeventtest {

using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCCityEvent;
namespace City = KGAME::City;

// Widens one byte to one UTF-16 unit, so it is right for ASCII text only; a two-byte UTF-8
// character would turn into two units. The callers below pass plain ASCII.
Value EventText(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(*c));
  return KFLASH::FlashString(wide);
}

// Each case fills a raw record, wraps it in a UGCCityEvent and then reads the record itself again.
// Construction repairs the caller's record in place, so the record and the getters must agree
// afterwards.
TEST(UGCCityEventInvariants, ConstructionPutsTheRecordInOrder) {
  struct Case {
    const char* what;
    std::string name;
    int32_t startTime;
    size_t tracks;
    std::string wantName;
    int32_t wantStart;
  };
  // "HarbourSprint15" keeps its first 12 characters, "HarbourSprin". Start times 0 and -5 both
  // become 60, while 60, 61 and 90 stay. The accented name takes two bytes per character and its
  // wanted form is longer than 12 bytes, so the limit has to count characters and not bytes.
  const Case cases[] = {
      {"15-character name", "HarbourSprint15", 90, 1, "HarbourSprin", 90},
      {"upgraded event without a start time", "Dock", 0, 1, "Dock", 60},
      {"negative start time", "Dock", -5, 1, "Dock", 60},
      {"start time 60 kept", "Dock", 60, 1, "Dock", 60},
      {"missing track", "Dock", 61, 0, "Dock", 61},
      {"two tracks", "Dock", 61, 2, "Dock", 61},
      {"twelve multi-byte characters kept whole", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       60, 1, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 60},
  };
  for (const Case& c : cases) {
    City::CityEvent record;
    record.name = c.name;
    record.startTime = c.startTime;
    // With 0 the record reaches the constructor without a track and one must be added; with 2 the
    // surplus one must go. Either way exactly one is left.
    for (size_t i = 0; i < c.tracks; ++i) record.track.push_back(City::EditorTrack::NewCityTrack());
    // The event keeps working on this record by address, so the record has to outlive it.
    UGCCityEvent event(&record);
    EXPECT_EQ(record.name, c.wantName) << c.what;
    EXPECT_EQ(std::string(event.GetEventName().c_str()), c.wantName) << c.what;
    EXPECT_EQ(record.startTime, c.wantStart) << c.what;
    EXPECT_EQ(event.GetStartTime(), c.wantStart) << c.what;
    // Asserted, because the next line indexes element 0.
    ASSERT_EQ(record.track.size(), 1u) << c.what;
    // Compares addresses: the track object must edit the element inside the record, not a copy.
    // That holds only while the record's track vector is not reallocated.
    EXPECT_EQ(event.GetTrack()->GetRecord(), &record.track[0]) << c.what;
  }
}

// Binds one event to a view under the name "event" and gives the race set-up a property pool of
// its own. Members are destroyed in reverse order, so the record goes last, after the event that
// points into it.
class UGCCityEventFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    record_.track.push_back(City::EditorTrack::NewCityTrack());
    event_ = std::make_unique<UGCCityEvent>(&record_);
    ASSERT_TRUE(event_->Bind(view_, "event", UGCCityEvent::kClassName));
    // The set-up calls receive only property paths, so the tables they read and write are found
    // through the current pool. The tests then look at the results in pool_ directly.
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
  // The pool is a member of the fixture and dies with it, so it must stop being the current one
  // first.
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }

  // Goes through the view by object and function name, as a script call would, so binding,
  // argument checks and conversion are tested along with the method.
  CallResult Call(const char* function, std::vector<Value> args = {}) { return view_.Call("event", function, args); }
  // Uses EXPECT and not ASSERT because a function that returns a value cannot leave through
  // ASSERT. If the conversion fails, -99999 remains and the caller's comparison fails too.
  int32_t CallInt(const char* function) {
    const CallResult result = Call(function);
    EXPECT_TRUE(result.ok) << function << ": " << result.error;
    int32_t value = -99999;
    EXPECT_TRUE(KFLASH::ToInteger(result.value, &value)) << function;
    return value;
  }
  // The values differ from what the modes write (laps 7, modes 5 and 6), so a test can tell a
  // value kept from the template from one that was overwritten. Without these entries no race
  // event can be made.
  void SetTemplate() {
    pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Title"), KCORE::String("City"));
    pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Laps"), 7);
    pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.AIPlayers"), 2);
    pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.GameMode"), 5);
    pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.AIGameMode"), 6);
  }

  City::CityEvent record_;
  std::unique_ptr<UGCCityEvent> event_;
  FlashView view_;
  KCORE::PropertyPool pool_;
};

TEST_F(UGCCityEventFlash, EveryIntegerSetterStoresItsFieldAndItsGetterReadsIt) {
  struct Case {
    const char* get;
    const char* set;
    // A pointer to member lets the loop look at the exact field behind each setter, independently
    // of the getter.
    int32_t City::CityEvent::*field;
  };
  const Case cases[] = {
      {"GetGameMode", "SetGameMode", &City::CityEvent::gamemode},
      {"GetWeather", "SetWeather", &City::CityEvent::weather},
      {"GetPlayerVehicleClass", "SetPlayerVehicleClass", &City::CityEvent::playerVehicleClass},
      {"GetAIVehicleClass", "SetAIVehicleClass", &City::CityEvent::AIVehicleClass},
      {"GetAICount", "SetAICount", &City::CityEvent::AIcount},
      {"GetLapCount", "SetLapCount", &City::CityEvent::lapCount},
      {"GetAIDifficulty", "SetAIDifficulty", &City::CityEvent::AIDifficulty},
      {"GetStartTime", "SetStartTime", &City::CityEvent::startTime},
  };
  // Rises by one per case, from 101 to 108, so two fields never get the same number. Fields
  // already handled hold -3, which exposes a getter that reads its neighbour.
  int32_t value = 101;
  for (const Case& c : cases) {
    ASSERT_TRUE(Call(c.set, {KFLASH::FlashInt(value)}).ok) << c.set;
    EXPECT_EQ(record_.*c.field, value) << c.set;
    EXPECT_EQ(CallInt(c.get), value) << c.get;
    // A number from the menu rounds halves away from zero.
    ASSERT_TRUE(Call(c.set, {KFLASH::FlashNumber(-2.5)}).ok) << c.set;
    EXPECT_EQ(record_.*c.field, -3) << c.set;
    // Hostile arguments are refused and change nothing.
    for (const Value& bad : {KFLASH::FlashNumber(std::nan("")), EventText("7"), KFLASH::FlashBool(true), KFLASH::FlashNumber(1e12)}) {
      // Refused are NaN, the text "7", a boolean and 1e12, which is beyond 32 bits. Text and
      // booleans are not converted to numbers, and the field still holds the -3 from the rounding
      // check.
      EXPECT_FALSE(Call(c.set, {bad}).ok) << c.set;
      EXPECT_EQ(record_.*c.field, -3) << c.set;
    }
    // A missing argument is an error as well, not a zero.
    EXPECT_FALSE(Call(c.set, {}).ok) << c.set;
    ++value;
  }
  record_.creatorScore = 4321;
  EXPECT_EQ(CallInt("GetCreatorScore"), 4321);
}

TEST_F(UGCCityEventFlash, NameTrafficAndTrack) {
  ASSERT_TRUE(Call("SetName", {EventText("Waterfront Dash")}).ok);
  // "Waterfront" is 10 characters, the space is the 11th and "D" the 12th. The setter keeps the
  // same limit as construction.
  EXPECT_EQ(record_.name, "Waterfront D") << "a longer name is cut to 12 characters";
  const CallResult name = Call("GetName");
  ASSERT_TRUE(name.ok);
  EXPECT_EQ(name.value.GetString(), EventText("Waterfront D").GetString());

  ASSERT_TRUE(Call("SetTrafficOn", {KFLASH::FlashBool(true)}).ok);
  EXPECT_EQ(record_.trafficOn, 1);
  // The setter writes only 0 or 1, but a loaded record may hold another number; any such non-zero
  // value, here 7, must read as on.
  record_.trafficOn = 7;
  EXPECT_TRUE(Call("GetTrafficOn").value.GetBool());
  ASSERT_TRUE(Call("SetTrafficOn", {KFLASH::FlashBool(false)}).ok);
  EXPECT_EQ(record_.trafficOn, 0);

  // 64 empty cells: no track yet.
  EXPECT_FALSE(Call("HasTrack").value.GetBool());
  EXPECT_EQ(event_->GetPlacedBlockCount(), 0);
  // Puts block 9 into cell (3, 4). The cells exist from the start, so the block count has to count
  // filled cells and not the length of the list.
  ASSERT_TRUE(City::SetTrackBlock(&record_.track[0], 3, 4, 9, 2));
  EXPECT_TRUE(Call("HasTrack").value.GetBool());
  EXPECT_EQ(event_->GetPlacedBlockCount(), 1);
  // Placed blocks do not count as new objects; those have a list of their own, and one default
  // entry in it is enough.
  EXPECT_FALSE(event_->HasNewObjects());
  record_.track[0].newObjects.push_back({});
  EXPECT_TRUE(event_->HasNewObjects());
}

TEST_F(UGCCityEventFlash, TheCreatorScoreValidatesTheTrackAndClearingUndoesBoth) {
  event_->SetCreatorScoreAndValidate(98765);
  EXPECT_EQ(record_.creatorScore, 98765);
  // Masked with the flag, so other bits in the track's flags do not matter to the check.
  EXPECT_EQ(record_.track[0].flags & City::kTrackValidated, City::kTrackValidated);
  // Score and flag must change together: a cleared score with the flag left on would show a
  // validated track that nobody has a score for.
  ASSERT_TRUE(Call("ClearCreatorScoreAndInvalidate").ok);
  EXPECT_EQ(record_.creatorScore, 0);
  EXPECT_EQ(record_.track[0].flags & City::kTrackValidated, 0u);
}

TEST_F(UGCCityEventFlash, TheRaceEventFollowsTheEventsMode) {
  SetTemplate();
  struct Case {
    const char* what;
    int32_t mode;
    int32_t weather;
    int32_t aiCount;
    int32_t laps;
    int32_t traffic;
    int32_t playerCount;
    int wantLaps;
    int wantAI;
    float wantTraffic;
    int wantMode;
    int wantAIMode;
    const char* wantWeather;
  };
  // Drift attack overrides the record: 3 laps become 99, 6 opponents become 0 and traffic goes
  // off. With four players, survival turns 5 opponents into 3. Weather 25 lies outside the table
  // and gets a default path. A player count of -1 means that none is given.
  const Case cases[] = {
      {"crash race, own AI count", City::kCrashRace, 3, 5, 4, 1, -1, 4, 5, 1.0f, 1, 1, "Data.Weather.warehouses_base2"},
      {"survival, four players", City::kSurvivalRace, 0, 5, 2, 0, 4, 2, 3, 0.0f, 1, 1, "Data.Weather.boroughs_base1"},
      {"drift attack", City::kDriftAttack, 18, 6, 3, 1, -1, 99, 0, 0.0f, 1, 1, "Data.Weather.commercial_base2"},
      {"frag attack keeps the template's modes", City::kFragAttack, 7, 1, 5, 1, -1, 5, 1, 1.0f, 5, 6,
       "Data.Weather.commercial_base2"},
      {"kara duel, weather outside the table", City::kKaraDuel, 25, 1, 5, 0, -1, 5, 1, 0.0f, 5, 6,
       "Data.Weather.commercial_base2"},
  };
  for (const Case& c : cases) {
    // The record is shared by all cases, so each field the race depends on is written again on
    // every pass.
    record_.gamemode = c.mode;
    record_.weather = c.weather;
    record_.AIcount = c.aiCount;
    record_.lapCount = c.laps;
    record_.trafficOn = c.traffic;
    // A new object per case, so nothing from the previous race can satisfy the checks.
    KGAME::RaceEvent race;
    ASSERT_TRUE(event_->MakeRaceEvent(c.playerCount, &race)) << c.what;
    EXPECT_EQ(race.laps, c.wantLaps) << c.what;
    EXPECT_EQ(race.aiPlayers, c.wantAI) << c.what;
    EXPECT_EQ(race.trafficDensityScale, c.wantTraffic) << c.what;
    EXPECT_EQ(race.gameMode, c.wantMode) << c.what;
    EXPECT_EQ(race.aiGameMode, c.wantAIMode) << c.what;
    EXPECT_EQ(race.weather, KCORE::PropertyPath(c.wantWeather)) << c.what;
    EXPECT_TRUE(race.cityCreatorEvent) << c.what;
  }

  // The fixed-mode form keeps the template's laps and sets modes 3 and 1.
  record_.gamemode = City::kDriftAttack;
  // The last case left lapCount at 5, so the 7 laps below can come only from the template. Unlike
  // MakeRaceEvent, this form keeps the 4 opponents and the traffic although the record says drift
  // attack.
  record_.AIcount = 4;
  record_.trafficOn = 1;
  KGAME::RaceEvent fixed;
  ASSERT_TRUE(event_->MakeFixedModeRaceEvent(&fixed));
  EXPECT_EQ(fixed.laps, 7);
  EXPECT_EQ(fixed.aiPlayers, 4);
  EXPECT_EQ(fixed.trafficDensityScale, 1.0f);
  EXPECT_EQ(fixed.gameMode, 3);
  EXPECT_EQ(fixed.aiGameMode, 1);
}

TEST_F(UGCCityEventFlash, TheSetUpWritesTheRaceIntoTheGamesTables) {
  // Without its template there is no race to set up.
  EXPECT_EQ(event_->SetUpRaceEvent(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings"), 4), -1);
  // A refused set-up must leave the target table untouched. GetValuePtr answers null for a path
  // that has no value.
  EXPECT_EQ(pool_.GetValuePtr<int>(KCORE::PropertyPath("EventSettings.NumPlayers")), nullptr);

  SetTemplate();
  record_.gamemode = City::kDriftAttack;
  record_.lapCount = 2;
  record_.AIcount = 6;
  record_.weather = 9;
  // The return value is the number of participants: drift attack drops the 6 opponents, which
  // leaves the player alone, 1.
  EXPECT_EQ(event_->SetUpRaceEvent(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings"), -1), 1);
  // The record asks for 2 laps, drift attack writes 99. The pointer is dereferenced unchecked, so
  // the test relies on the set-up having written the entry.
  EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("EventSettings.Laps")), 99);
  EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("EventSettings.NumPlayers")), 1);

  // An AI count from a hostile record is bounded as a table's would be.
  record_.gamemode = City::kCrashRace;
  record_.AIcount = 100000;
  EXPECT_EQ(event_->SetUpRaceEvent(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings"), -1),
            KGAME::RaceEvent::kMaxOpponents + 1);
  // A player count that is given is the answer itself, whatever the number of opponents.
  EXPECT_EQ(event_->SetUpRaceEvent(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings"), 4), 4);
  // Crash race takes the record's 2 laps and overwrites the 99 that the earlier set-up left in the
  // same table.
  EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("EventSettings.Laps")), 2);
  // This form takes no player count. The record still asks for 100000 opponents, so the bound must
  // apply here too.
  EXPECT_EQ(event_->SetUpFixedModeRaceEvent(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings")),
            KGAME::RaceEvent::kMaxOpponents + 1);
  EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("EventSettings.GameMode")), 3);
}

}  // namespace ugccityeventtest
