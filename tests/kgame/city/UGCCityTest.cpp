// The city objects as the menus see them: events by index (refused outside),
// selection, location indices, publish states, the block availability check,
// and the player's own city saved, loaded and deleted through the profile,
// each city keeping its own record and events.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/text/Unicode.h"
#include "kengine/profile/HeldSaveObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/UGCCity.h"
#include "kgame/city/UGCLocalData.h"
#include "kgame/city/UGCTrack.h"

namespace ugccitytest {

using KENGINE::ProfileSaveDescription;
using KENGINE::ProfileSaveManagerPC;
using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCCity;
using KGAME::UGCCityEvent;
using KGAME::UGCLocalCity;
using KGAME::UGCRemoteCity;
namespace City = KGAME::City;

// Events named "E0", "E1", ... at the given location indices, each with one
// block (id 1 + position) in cell (position, 0).
City::CityData CityOfEvents(const std::vector<int32_t>& locations) {
  // For {-1, 5, 5} this gives E0 with block 1 in cell (0, 0), E1 with block 2 in cell (1, 0) and
  // E2 with block 3 in cell (2, 0). The differing names and blocks let a test tell which event it
  // was handed.
  City::CityData city;
  for (size_t i = 0; i < locations.size(); ++i) {
    City::CityEvent event;
    event.name = "E" + std::to_string(i);
    // Stored as given, -1 included. Positions are filled in only later, when a city rebuilds its
    // events.
    event.eventLocationIndex = locations[i];
    // A start time that event construction keeps; zero or a negative one would be changed to 60 in
    // the record.
    event.startTime = 90;
    event.track.push_back(City::EditorTrack::NewCityTrack());
    EXPECT_TRUE(City::SetTrackBlock(&event.track[0], double(i), 0, double(1 + i), 0));
    city.events.push_back(event);
  }
  return city;
}

// Gives a std::string so that EXPECT_EQ compares the text and not the address of a character
// buffer.
std::string CityText(const KCORE::String& text) { return text.c_str(); }

// One UTF-16 unit per byte, so for ASCII text only.
Value CityString(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(*c));
  return KFLASH::FlashString(wide);
}

class UGCCityFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replacing the record also replaces the vector that the event objects point into, so
    // RebuildEvents has to follow before an event is used. Binding comes last, because it binds
    // the events that exist at that moment.
    city_.EditCity() = CityOfEvents({-1, 5, 5});
    city_.RebuildEvents();
    ASSERT_TRUE(city_.Bind(view_, "city", UGCCity::kClassName));
  }
  CallResult Call(const char* function, std::vector<Value> args = {}) { return view_.Call("city", function, args); }
  // Reports a failed call or conversion without stopping the test, since a function with a result
  // cannot use ASSERT. The -99999 then makes the caller's comparison fail as well.
  int32_t CallInt(const char* function, std::vector<Value> args = {}) {
    const CallResult result = Call(function, std::move(args));
    EXPECT_TRUE(result.ok) << function << ": " << result.error;
    int32_t value = -99999;
    EXPECT_TRUE(KFLASH::ToInteger(result.value, &value)) << function;
    return value;
  }
  // Turns a returned handle back into the object behind it. The answer is null when the value is
  // no object or the object is not an event, so callers check it before use.
  UGCCityEvent* EventOf(const CallResult& result) {
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.IsObject()
               ? dynamic_cast<UGCCityEvent*>(view_.GetObject(result.value.GetHandle()))
               : nullptr;
  }

  // Declared before the city, so the city is destroyed first, while the view it is bound to still
  // exists.
  FlashView view_;
  UGCLocalCity city_;
};

TEST_F(UGCCityFlash, EventsAreHandedOutByIndexAndIndicesOutsideAreRefused) {
  EXPECT_EQ(CallInt("GetNumEvents"), 3);
  for (int32_t i = 0; i < 3; ++i) {
    UGCCityEvent* event = EventOf(Call("GetEvent", {KFLASH::FlashInt(i)}));
    ASSERT_NE(event, nullptr);
    // Each event must point at its own element of the city's record. A copy would lose what the
    // menus change.
    EXPECT_EQ(event->GetRecord(), &city_.EditCity().events[size_t(i)]);
    EXPECT_TRUE(event->IsBound()) << "events are bound with the city";
  }
  // The valid indices are 0 to 2. 3 is one past the end, and 2.6 would be 3 as well once rounded.
  // The huge number and NaN have no integer form, and a boolean or an undefined value is not taken
  // for 0 or 1.
  const Value hostile[] = {KFLASH::FlashInt(-1),       KFLASH::FlashInt(3),          KFLASH::FlashInt(INT_MAX), KFLASH::FlashInt(INT_MIN),
                           KFLASH::FlashNumber(2.6),   KFLASH::FlashNumber(1e300),   KFLASH::FlashNumber(std::nan("")),
                           KFLASH::FlashBool(true),    Value()};
  for (const Value& index : hostile) EXPECT_FALSE(Call("GetEvent", {index}).ok);
  EXPECT_FALSE(Call("GetEvent").ok);
  // As a data provider the same rule holds.
  EXPECT_TRUE(view_.Call("city", "requestItemAt", {KFLASH::FlashInt(2)}).ok);
  EXPECT_FALSE(view_.Call("city", "requestItemAt", {KFLASH::FlashInt(3)}).ok);
  // "GetEventList" is the city itself.
  const CallResult list = Call("GetEventList");
  // Asserted, because the next line uses the handle in the result.
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(view_.GetObject(list.value.GetHandle()), &city_);
}

TEST_F(UGCCityFlash, LocationIndicesComeFromPositionsOnlyWhenTheFirstHasNone) {
  // The first event had −1: every event takes its position.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(city_.EventAt(i)->GetEventLocationIndex(), i);
  // The stored 5 and 5 were replaced by positions 1 and 2, so location 2 now leads to the third
  // event. A location that no event has answers -1.
  EXPECT_EQ(CallInt("GetEventIndexFromEventLocationIndex", {KFLASH::FlashInt(2)}), 2);
  EXPECT_EQ(CallInt("GetEventIndexFromEventLocationIndex", {KFLASH::FlashInt(7)}), -1);

  UGCLocalCity stored;
  // The first event has a location of its own, 3, so the stored numbers are left alone, even the 6
  // that two events share.
  stored.EditCity() = CityOfEvents({3, 6, 6});
  stored.RebuildEvents();
  EXPECT_EQ(stored.EventAt(0)->GetEventLocationIndex(), 3);
  EXPECT_EQ(stored.EventAt(2)->GetEventLocationIndex(), 6);
  EXPECT_EQ(stored.GetEventIndexFromEventLocationIndex(6), 1) << "a shared location answers the lower position";
}

TEST_F(UGCCityFlash, SelectionTakesOnlyThisCitysEvents) {
  EXPECT_FALSE(Call("HasSelectedCityEvent").value.GetBool());
  EXPECT_EQ(CallInt("GetSelectedCityEventIndex"), -1);
  // The result value refers to the event object; selecting takes this reference and not an index.
  const CallResult second = Call("GetEvent", {KFLASH::FlashInt(1)});
  ASSERT_TRUE(Call("SelectCityEvent", {second.value}).ok);
  EXPECT_TRUE(Call("HasSelectedCityEvent").value.GetBool());
  EXPECT_EQ(CallInt("GetSelectedCityEventIndex"), 1);
  EXPECT_EQ(EventOf(Call("GetSelectedCityEvent")), city_.EventAt(1));

  // Another city's event, the city itself, and values that are no object are
  // refused and keep the selection.
  UGCRemoteCity other;
  // Bound to the same view, so its event is a valid object of the right type. Only a check that
  // the event belongs to this city can refuse it.
  other.EditCity() = CityOfEvents({0});
  other.RebuildEvents();
  ASSERT_TRUE(other.Bind(view_, "other", UGCCity::kClassName));
  const CallResult foreign = view_.Call("other", "GetEvent", {KFLASH::FlashInt(0)});
  ASSERT_TRUE(foreign.ok);
  // In turn: an event of another city, an object that is no event, a number that would be a valid
  // index, and text that matches an event's name.
  for (const Value& bad : {foreign.value, city_.GetReference(), KFLASH::FlashInt(1), CityString("E0")}) {
    EXPECT_FALSE(Call("SelectCityEvent", {bad}).ok);
    EXPECT_EQ(CallInt("GetSelectedCityEventIndex"), 1);
  }
  // Null (undefined on the script side) clears.
  ASSERT_TRUE(Call("SelectCityEvent", {Value()}).ok);
  EXPECT_FALSE(city_.HasSelectedCityEvent());

  // Rebuilding the events drops a selection that would dangle.
  city_.SelectEvent(city_.EventAt(2));
  // Makes new event objects and destroys the old ones. The selection is a pointer to an old one,
  // so it has to be cleared in the same step.
  city_.RebuildEvents();
  EXPECT_EQ(city_.GetSelectedCityEvent(), nullptr);
  // Events are bound under the city's name plus "event" and their position. After the rebuild the
  // old name must not lead to a destroyed object.
  EXPECT_FALSE(view_.Call("city.event2", "GetName").ok) << "the old events are unbound";
}

TEST(UGCCityStates, DescriptionIconAndInfoOfEachState) {
  struct Case {
    int32_t state;
    bool localFlag;
    const char* description;
    int32_t icon;
    const char* info;
  };
  // For a published city, state 2, the local flag decides the icon: 1 with it and 0 without.
  // States 3 and 4 show icon 2. Numbers on either side of the known range, -1 and 5, give the
  // invalid text and icon 0 instead of reading past a table.
  const Case cases[] = {
      {0, false, "", 0, ""},
      {1, true, "MENU_CITY_BROWSER_STATE_NOT_PUBLISHED", 0, ""},
      {2, false, "MENU_CITY_BROWSER_STATE_PUBLISHED", 0, ""},
      {2, true, "MENU_CITY_BROWSER_STATE_PUBLISHED", 1, ""},
      {3, false, "MENU_CITY_BROWSER_STATE_BANNED", 2, ""},
      {4, true, "MENU_CITY_BROWSER_STATE_IN_REVIEW", 2, ""},
      {5, true, "INVALID STATE", 0, "INVALID STATE"},
      {-1, false, "INVALID STATE", 0, "INVALID STATE"},
  };
  for (const Case& c : cases) {
    UGCLocalCity city;
    // Checked before SetState, so this is the state that construction gives.
    EXPECT_EQ(city.GetState(), 1) << "a new city is not published";
    city.SetState(c.state);
    city.SetLocalFlag(c.localFlag);
    EXPECT_EQ(CityText(city.GetStateDescription()), c.description) << c.state;
    EXPECT_EQ(city.GetBrowserIconID(), c.icon) << c.state;
    EXPECT_EQ(CityText(city.GetStateInfo()), c.info) << c.state;
  }
  UGCRemoteCity remote;
  // A remote city starts as published, unlike a local one, which starts in state 1.
  EXPECT_EQ(remote.GetState(), 2);
  EXPECT_EQ(CityText(remote.GetStateDescription()), "MENU_CITY_BROWSER_STATE_PUBLISHED");
  EXPECT_EQ(remote.GetBrowserIconID(), 0);
  EXPECT_EQ(remote.GetStateEmblemID(), UGCCity::kEmblemDownloaded);
  EXPECT_FALSE(remote.GetLocalFlag());
  // A remote city takes no name this way; the call is ignored and the name stays empty.
  remote.SetCityName(KCORE::String("Ignored"));
  EXPECT_EQ(CityText(remote.GetCityName()), "");
}

TEST(UGCCityContent, EveryPlacedBlockMustBeKnownAndInAPresentPack) {
  KGAME::BlockDatabase database;
  std::string error;
  // Block 1 belongs to pack 0 and block 2 to pack 7. The cases below rest on these two numbers.
  ASSERT_TRUE(database.LoadText("group Boroughs\n"
                                "set Base EDITOR_SET_BOROUGHS_BASE\n"
                                "block 1 straight scene=a pack=0 size=1 start=0 cells=north:street,south:street\n"
                                "block 2 corner scene=b pack=7 size=1 start=0 cells=north:street,east:street\n",
                                &error))
      << error;
  struct Case {
    const char* what;
    std::vector<City::Block> blocks;
    std::vector<uint32_t> packs;
    bool want;
  };
  // The first number of each pair is the block id. {1, 2} with pack 0 alone fails because block 2
  // needs pack 7. Id 0 marks an empty cell and is skipped, so it passes even with no pack present,
  // and a city without blocks has nothing that could be missing.
  const Case cases[] = {
      {"block of a present pack", {{1, 0}}, {0}, true},
      {"block of a pack not present", {{1, 0}, {2, 1}}, {0}, false},
      {"both packs present", {{1, 0}, {2, 1}}, {0, 7}, true},
      {"unknown block", {{9, 0}}, {0, 7}, false},
      {"id 0 is skipped", {{0, 4}, {0, 0}}, {}, true},
      {"an event without blocks", {}, {}, true},
  };
  for (const Case& c : cases) {
    UGCRemoteCity city;
    City::CityEvent event;
    // A bare track whose cells come straight from the case, so an event can also have no cells at
    // all.
    event.track.push_back(City::EditorTrack());
    event.track[0].blocks = c.blocks;
    city.EditCity().events.push_back(event);
    city.RebuildEvents();
    // Two variables, because false is also a proper result: answered shows that the callback ran,
    // result what it said.
    bool answered = false, result = false;
    city.CheckContent(database, c.packs, [&](bool ok) {
      answered = true;
      result = ok;
    });
    // Nothing is pumped in between, so the callback has to run before CheckContent returns. It
    // writes to locals of this loop pass.
    EXPECT_TRUE(answered) << c.what;
    EXPECT_EQ(result, c.want) << c.what;
  }
}

// Runs against the real PC save manager in a temporary folder of its own, so the tests neither see
// nor leave saves elsewhere. Requests are only queued: a result arrives after Finish.
class UGCLocalCitySave : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/ugc_city_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    manager_ = std::make_unique<ProfileSaveManagerPC>(root_ + "/Saves");
  }
  void TearDown() override {
    // The manager goes before its folder, so that none of its work is still using the files while
    // they are removed.
    manager_.reset();
    std::error_code ignored;
    // The error code overload does not throw, so a failed clean-up cannot end the test run.
    std::filesystem::remove_all(root_, ignored);
  }
  void Finish() {
    // Waiting ends the background work, but the completions run only in the Pump that follows, on
    // this thread. Both steps are needed, in this order.
    ASSERT_TRUE(manager_->WaitIdle(20000));
    manager_->Pump();
  }
  // Starts a request, waits for it and gives back its result. The callback writes to locals of
  // this function, so it has to have run before the return. A callback that never comes is
  // reported as a failure and answers false.
  bool Run(const std::function<void(UGCCity::Callback)>& request) {
    bool answered = false, result = false;
    request([&](bool ok) {
      answered = true;
      result = ok;
    });
    Finish();
    EXPECT_TRUE(answered);
    return result;
  }
  std::vector<ProfileSaveDescription> List() {
    std::vector<ProfileSaveDescription> listed;
    // The success flag is dropped, so a failed listing looks like an empty one. Tests that need a
    // save check the size before they index.
    manager_->List("MyCity", [&](bool, const std::vector<ProfileSaveDescription>& saves) { listed = saves; });
    Finish();
    return listed;
  }

  std::string root_;
  std::unique_ptr<ProfileSaveManagerPC> manager_;
};

TEST_F(UGCLocalCitySave, SavedLoadedAndDeletedThroughTheProfile) {
  UGCLocalCity city(manager_.get());
  // Starts the city as a new one without a folder, so the first save has to create it.
  city.ResetToNew();
  EXPECT_TRUE(city.IsNewSave());
  city.SetCityName(KCORE::String("Harbour"));
  city.SetLocalFlag(true);
  city.EditCity() = CityOfEvents({-1, -1});
  city.RebuildEvents();
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { city.Save(done); }));
  // The city has taken over the folder it was saved into, which is why the second save below does
  // not create another.
  EXPECT_FALSE(city.IsNewSave());
  std::vector<ProfileSaveDescription> saves = List();
  ASSERT_EQ(saves.size(), 1u);
  // The subtitle is the city's name followed by its two flag digits; the last one is 1 because the
  // local flag was set.
  EXPECT_EQ(std::string(KCORE::WideToUtf8(saves[0].subTitle).c_str()), "Harbour(01)");
  const std::string folder = saves[0].folder.folderName.c_str();
  // rfind with position 0 can match only at the start, so this checks that the folder name begins
  // with the prefix.
  EXPECT_EQ(folder.rfind("MyCity", 0), 0u);

  // Saving again writes the same folder with the same subtitle.
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { city.Save(done); }));
  saves = List();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(std::string(saves[0].folder.folderName.c_str()), folder);
  EXPECT_EQ(std::string(KCORE::WideToUtf8(saves[0].subTitle).c_str()), "Harbour(01)");

  // Another city loads it from the listed save: name, flags, events.
  UGCLocalCity loaded(manager_.get());
  // Name and flag are available at once, read from the listed subtitle "Harbour(01)"; the file
  // itself has not been opened yet. This lets a browser show cities without loading them.
  loaded.SetSaveInfo(saves[0]);
  EXPECT_EQ(CityText(loaded.GetCityName()), "Harbour");
  EXPECT_TRUE(loaded.GetLocalFlag());
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { loaded.Load(done); }));
  EXPECT_TRUE(loaded.IsLoaded());
  ASSERT_EQ(loaded.GetNumEvents(), 2);
  // The events were rebuilt over the loaded record, and they point into this city's own copy of
  // it.
  EXPECT_EQ(loaded.EventAt(1)->GetRecord(), &loaded.EditCity().events[1]);
  EXPECT_EQ(CityText(loaded.EventAt(1)->GetEventName()), "E1");
  // The events were saved with the locations they got from their positions, 0 and 1, not with the
  // -1 they were made with.
  EXPECT_EQ(loaded.EventAt(1)->GetEventLocationIndex(), 1);

  // After deleting, the city saves into a new folder with its subtitle.
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { loaded.DeleteSave(done); }));
  // Deleting also forgets the folder; otherwise the next save would aim at one that no longer
  // exists.
  EXPECT_TRUE(loaded.IsNewSave());
  EXPECT_TRUE(List().empty());
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { loaded.Save(done); }));
  saves = List();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(std::string(KCORE::WideToUtf8(saves[0].subTitle).c_str()), "Harbour(01)");
  // Deleting removes only the files. That is why the city could be saved again without loading
  // anything.
  EXPECT_EQ(loaded.GetNumEvents(), 2) << "the record stays in memory";
}

TEST_F(UGCLocalCitySave, LoadingOneCityLeavesAnothersEventsAlone) {
  UGCLocalCity first(manager_.get());
  // Three events against one in the second city, so a record shared between cities would show in
  // the counts.
  first.EditCity() = CityOfEvents({0, 1, 2});
  first.RebuildEvents();
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { first.Save(done); }));

  UGCLocalCity second(manager_.get());
  second.EditCity() = CityOfEvents({4});
  second.RebuildEvents();
  // Kept as a raw pointer to compare later: a rebuilt event would be another object.
  UGCCityEvent* kept = second.EventAt(0);
  second.SetSaveInfo(List()[0]);  // points the second city at the first's save
  UGCLocalCity third(manager_.get());
  third.SetSaveInfo(List()[0]);
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { third.Load(done); }));
  EXPECT_EQ(third.GetNumEvents(), 3);
  // The second city has not loaded yet: its event and record are its own.
  ASSERT_EQ(second.EventAt(0), kept);
  EXPECT_EQ(kept->GetRecord(), &second.EditCity().events[0]);
  EXPECT_EQ(kept->GetEventLocationIndex(), 4);
  EXPECT_EQ(first.GetNumEvents(), 3);
}

TEST_F(UGCLocalCitySave, AFailedLoadKeepsTheCityAndAMissingManagerAnswersFalse) {
  UGCLocalCity city(manager_.get());
  city.EditCity() = CityOfEvents({0});
  city.RebuildEvents();
  UGCCityEvent* event = city.EventAt(0);
  ProfileSaveDescription missing;
  missing.folder.namePrefix = "MyCity";
  // No such folder was ever written, so the load fails when it looks for the files.
  missing.folder.folderName = "MyCity0042";
  city.SetSaveInfo(missing);
  EXPECT_FALSE(Run([&](UGCCity::Callback done) { city.Load(done); }));
  // The very same event object: a failed load must not touch the record or rebuild the events, or
  // pointers held by the menus would dangle.
  EXPECT_EQ(city.EventAt(0), event);
  EXPECT_FALSE(city.IsLoaded());

  UGCLocalCity offline;
  // The result starts as true, so the false checked below must come from the callback.
  bool answered = false, result = true;
  offline.Save([&](bool ok) {
    answered = true;
    result = ok;
  });
  // No Finish here: without a manager there is nothing to wait for, so the callback has to run
  // inside Save itself.
  EXPECT_TRUE(answered);
  EXPECT_FALSE(result);
}

TEST_F(UGCLocalCitySave, LocalDataKeepsFavouritesAndMayBeMissing) {
  KGAME::UGCLocalData data;
  // The second 7 is dropped and the order of adding is kept, which gives {7, 9}.
  for (int32_t id : {7, 9, 7}) data.AddFavorite(id);
  EXPECT_EQ(data.GetData().favoriteCities, (std::vector<int32_t>{7, 9}));
  ProfileSaveDescription description;
  description.folder.namePrefix = "MyData";
  description.createNewFolder = true;
  KENGINE::ProfileSaveFolderId written;
  // The manager writes the folder it created to this address, so the variable has to live until
  // the save has finished.
  description.fillFolder = &written;
  bool saved = false;
  // A job handle of 0 means that the request was not started.
  ASSERT_NE(data.SaveTo(*manager_, description, [&](bool ok) { saved = ok; }), 0u);
  Finish();
  ASSERT_TRUE(saved);

  KGAME::UGCLocalData loaded;
  // A favourite that is not in the file. It must be gone after the load, which replaces the list
  // and does not add to it.
  loaded.AddFavorite(1);
  bool ok = false;
  loaded.LoadFrom(*manager_, written, [&](bool success) { ok = success; });
  Finish();
  ASSERT_TRUE(ok) << loaded.GetLoadError();
  EXPECT_EQ(loaded.GetData().favoriteCities, (std::vector<int32_t>{7, 9}));
  EXPECT_TRUE(loaded.IsFavorite(9));
  EXPECT_TRUE(loaded.RemoveFavorite(9));
  EXPECT_FALSE(loaded.IsFavorite(9));

  // A save of a city only, without the file: no favourites.
  UGCLocalCity city(manager_.get());
  ASSERT_TRUE(Run([&](UGCCity::Callback done) { city.Save(done); }));
  KGAME::UGCLocalData none;
  none.AddFavorite(3);
  ok = false;
  none.LoadFrom(*manager_, List()[0].folder, [&](bool success) { ok = success; });
  Finish();
  // A missing file counts as a successful load with no favourites, and the 3 added before is
  // cleared.
  EXPECT_TRUE(ok) << none.GetLoadError();
  EXPECT_TRUE(none.GetData().favoriteCities.empty());
}

// A city (or the local data) destroyed while its save or load is pending,
// queued behind a held request or destroyed straight after asking: the
// manager never touches it again, its callback never runs, and its file on
// disk is the old one or the new one, whole.
TEST_F(UGCLocalCitySave, ACityDestroyedWhileItsSaveOrLoadIsPendingIsLeftAlone) {
  // Starts the request on a new object over the folder; answers the object
  // and fills the bytes a finished save would write (the old ones for a load).
  using Start = std::function<std::shared_ptr<void>(KENGINE::ProfileSaveManager&, const ProfileSaveDescription& save,
                                                    bool* answered, std::vector<uint8_t>* written)>;
  const Start citySave = [](KENGINE::ProfileSaveManager& manager, const ProfileSaveDescription& save, bool* answered,
                            std::vector<uint8_t>* written) {
    auto city = std::make_shared<UGCLocalCity>(&manager);
    city->SetSaveInfo(save);
    // Three events where the old save has two, so the old and the new file differ and a
    // half-written one matches neither.
    city->EditCity() = CityOfEvents({2, 3, 4});
    city->RebuildEvents();
    // Taken after RebuildEvents, because building the events can change the record. These must be
    // the same bytes that the save below writes.
    EXPECT_TRUE(KGAME::City::WriteCity(city->GetCity(), written));
    // Captures the pointer by value. The flag belongs to the test and outlives the city, so even a
    // callback that wrongly runs later can be noticed.
    city->Save([answered](bool) { *answered = true; });
    return std::shared_ptr<void>(city);
  };
  const Start cityLoad = [](KENGINE::ProfileSaveManager& manager, const ProfileSaveDescription& save, bool* answered,
                            std::vector<uint8_t>*) {
    // Leaves the written bytes alone, so for a load they stay equal to the old file.
    auto city = std::make_shared<UGCLocalCity>(&manager);
    city->SetSaveInfo(save);
    city->Load([answered](bool) { *answered = true; });
    return std::shared_ptr<void>(city);
  };
  const Start dataSave = [](KENGINE::ProfileSaveManager& manager, const ProfileSaveDescription& save, bool* answered,
                            std::vector<uint8_t>* written) {
    auto data = std::make_shared<KGAME::UGCLocalData>();
    data->AddFavorite(11);
    data->AddFavorite(12);
    EXPECT_TRUE(KGAME::City::WriteLocalData(data->GetData(), written));
    ProfileSaveDescription description = save;
    // Writes into the folder of the old save; a new folder would leave the file under test
    // unchanged.
    description.createNewFolder = false;
    EXPECT_NE(data->SaveTo(manager, description, [answered](bool) { *answered = true; }), 0u);
    return std::shared_ptr<void>(data);
  };
  const Start dataLoad = [](KENGINE::ProfileSaveManager& manager, const ProfileSaveDescription& save, bool* answered,
                            std::vector<uint8_t>*) {
    auto data = std::make_shared<KGAME::UGCLocalData>();
    EXPECT_NE(data->LoadFrom(manager, save.folder, [answered](bool) { *answered = true; }), 0u);
    return std::shared_ptr<void>(data);
  };
  struct Case {
    const char* name;
    const Start* start;
    const char* file;
    bool held;
  };
  // Each of the four requests runs twice: once stuck behind a held job, where it cannot have
  // started, and once with a free worker, where it may be at any stage when its object dies.
  const Case cases[] = {
      {"city save, queued", &citySave, "CITY.UCY", true},
      {"city save, at once", &citySave, "CITY.UCY", false},
      {"city load, queued", &cityLoad, "CITY.UCY", true},
      {"city load, at once", &cityLoad, "CITY.UCY", false},
      {"local data save, queued", &dataSave, "UGCLOCAL.DAT", true},
      {"local data save, at once", &dataSave, "UGCLOCAL.DAT", false},
      {"local data load, queued", &dataLoad, "UGCLOCAL.DAT", true},
      {"local data load, at once", &dataLoad, "UGCLOCAL.DAT", false},
  };
  // A file that cannot be opened gives an empty vector, which the check on the old bytes turns
  // into a failure.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the folder that the fixture has already set up.
    if (&c != cases) {
      // A fresh saves folder and manager for each case.
      TearDown();
      SetUp();
    }
    {
      // The old save: a city of two events and two favourites.
      UGCLocalCity city(manager_.get());
      city.SetCityName(KCORE::String("Harbour"));
      city.EditCity() = CityOfEvents({-1, -1});
      ASSERT_TRUE(Run([&](UGCCity::Callback done) { city.Save(done); }));
      KGAME::UGCLocalData data;
      data.AddFavorite(7);
      data.AddFavorite(9);
      // The city has a folder by now, so its description names that one. The local data goes in
      // next to the city file, and the listing still shows a single save.
      ProfileSaveDescription into = city.GetSave().MakeDescription();
      ASSERT_FALSE(into.createNewFolder);
      ASSERT_TRUE(Run([&](UGCCity::Callback done) { data.SaveTo(*manager_, into, done); }));
    }
    const std::vector<ProfileSaveDescription> saves = List();
    ASSERT_EQ(saves.size(), 1u);
    const std::string path = root_ + "/Saves/" + saves[0].folder.folderName.c_str() + "/" + c.file;
    const std::vector<uint8_t> old = read(path);
    ASSERT_FALSE(old.empty());

    // Both objects are declared outside the if block because the held job uses them until Finish
    // below has waited for it.
    profile_test::ProfileSaveHolds holds;
    profile_test::ProfileSaveBlocker blocker("GATE.BIN", &holds);
    if (c.held) {
      ProfileSaveDescription gate;
      gate.folder.namePrefix = "Gate";
      gate.createNewFolder = true;
      ASSERT_NE(manager_->Save(gate, {&blocker}, [](bool) {}), 0u);
      manager_->Pump();  // the gate's job goes to the worker when the ring is polled
      // Waits until the worker is inside the gate's job. From then on the next request can only
      // queue behind it.
      ASSERT_TRUE(holds.entered.Wait(20000));
    }
    bool answered = false;
    // Starts as a copy of the old bytes, so a load, which fills nothing in, expects the file
    // unchanged.
    std::vector<uint8_t> written = old;
    std::shared_ptr<void> victim = (*c.start)(*manager_, saves[0], &answered, &written);
    // Drops the last reference, so the object is destroyed right here, with its request still
    // unanswered. It has to come before the release, or the queued request could run first.
    victim.reset();
    holds.release.Set();
    Finish();

    EXPECT_FALSE(answered);
    const std::vector<uint8_t> now = read(path);
    // The held request had not begun when its object died, so it must not write anything: only the
    // old bytes are right.
    if (c.held) {
      EXPECT_EQ(now, old);
    } else {
      // With a free worker the save may or may not have got through before the object died. Either
      // whole file is fine, a mixture of the two is not.
      EXPECT_TRUE(now == old || now == written) << now.size() << " bytes";
    }
    // The save is still listed with a whole description and loads.
    const std::vector<ProfileSaveDescription> after = List();
    // The gate's save has another prefix and does not show up here, so the count is one in the
    // held cases too.
    ASSERT_EQ(after.size(), 1u);
    UGCLocalCity again(manager_.get());
    again.SetSaveInfo(after[0]);
    EXPECT_TRUE(Run([&](UGCCity::Callback done) { again.Load(done); }));
  }
}

}  // namespace ugccitytest
