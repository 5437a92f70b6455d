// The city manager component: its five Flash functions (and the arguments
// they refuse), the own city made anew, the creator's race result taken only
// in its results mode, the challenge timers and the notice of the city
// subsystem.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/text/Unicode.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/flash/FlashLoadingNotice.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/UGCCityEvent.h"
#include "kgame/city/UGCManagerGame.h"
#include "kgame/race/results/RaceResults.h"

namespace ugcmanagergametest {

using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCDominationChallenge;
using KGAME::UGCManagerGame;
namespace City = KGAME::City;

// Holds one activated manager bound to a view as "ugc", so that tests can reach it both as C++ and
// through the script calls. The manager is declared after the frame record and the view, which
// means it is also destroyed before them.
class CityManager : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<UGCManagerGame>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("UGCManager"));
    // The manager is initialised, then activated, then bound. The cities and lists that the tests
    // use exist once activation has run, so the binding comes last and can take them in.
    manager_->Init();
    manager_->Activate(frame_);
    // A fatal failure in SetUp keeps the test body from running, so no test has to check the
    // binding again.
    ASSERT_TRUE(manager_->Bind(view_, "ugc"));
  }
  // The manager goes here, while the view it is bound to is still alive.
  void TearDown() override { manager_.reset(); }
  // Calls by object and function name, as a script would, so the argument checks run too. In the
  // result, ok says whether the call was accepted and value holds what it returned.
  KFLASH::CallResult Call(const char* function, std::vector<Value> args = {}) {
    return view_.Call("ugc", function, args);
  }

  KENGINE::FrameRecord frame_;
  FlashView view_;
  std::unique_ptr<UGCManagerGame> manager_;
};

TEST_F(CityManager, ActivationMakesTheCitiesAndListsAndBindsThem) {
  ASSERT_NE(manager_->GetOwnCity(), nullptr);
  EXPECT_EQ(manager_->GetOwnCity()->GetStateEmblemID(), KGAME::UGCCity::kEmblemOwnCity);
  ASSERT_NE(manager_->GetLocalCityList(), nullptr);
  ASSERT_NE(manager_->GetDownloadedCity(), nullptr);
  ASSERT_NE(manager_->GetLocalData(), nullptr);
  EXPECT_TRUE(manager_->GetLocalCityList()->IsBound());
  EXPECT_TRUE(manager_->GetOwnCity()->IsBound());
  EXPECT_TRUE(manager_->GetDownloadedCity()->IsBound());
  EXPECT_EQ(manager_->GetSelectedCity(), nullptr);
  EXPECT_EQ(manager_->GetResultsMode(), 0);
  // Groups start empty with the current index at 0, so a test that needs challenges has to fill
  // the group itself.
  for (int g = 0; g < UGCManagerGame::kChallengeGroupCount; ++g) {
    EXPECT_TRUE(manager_->GetChallengeGroup(g).empty());
    EXPECT_EQ(manager_->GetCurrentChallenge(g), 0);
  }
}

TEST_F(CityManager, RemoteListsAreFoundOnlyForEnteredFilters) {
  const auto first = Call("GetRemoteCityList", {KFLASH::FlashString(u"ghostcareer")});
  const auto second = Call("GetRemoteCityList", {KFLASH::FlashString(u"ghostcareer")});
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.value.IsObject());
  // Equal handles show that asking twice for a filter gives the one list again and not a second
  // copy.
  EXPECT_EQ(first.value.GetHandle(), second.value.GetHandle());
  EXPECT_EQ(view_.GetObject(first.value.GetHandle()), manager_->GetRemoteCityList(KCORE::String("ghostcareer")));
  // The match is exact: a trailing space or a path in front makes the filter unknown. An unknown
  // filter is still an accepted call that returns undefined, unlike an argument of the wrong type,
  // which is refused.
  for (const char16_t* filter : {u"mycities", u"", u"ghostcareer ", u"../ghostcareer"}) {
    const auto none = Call("GetRemoteCityList", {KFLASH::FlashString(filter)});
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.value.IsUndefined());
  }
  EXPECT_EQ(view_.GetObject(Call("GetLocalCityList").value.GetHandle()), manager_->GetLocalCityList());
}

TEST_F(CityManager, CreateCityGivesTheSameEmptySelectedCityEveryTime) {
  // Two events are put in first, so the count of 0 after CreateCity shows that the city was really
  // emptied.
  manager_->GetOwnCity()->EditCity().events.resize(2);
  // The event objects are made from the edited data, so they have to be rebuilt after the data
  // changes size.
  manager_->GetOwnCity()->RebuildEvents();
  const auto first = Call("CreateCity");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(view_.GetObject(first.value.GetHandle()), manager_->GetOwnCity().get());
  EXPECT_EQ(manager_->GetOwnCity()->GetNumEvents(), 0);
  EXPECT_EQ(manager_->GetSelectedCity(), manager_->GetOwnCity().get());
  // The selection is cleared so that the next check proves the second CreateCity selects the city
  // again, rather than finding it still selected.
  manager_->SelectCityObject(nullptr);
  const auto second = Call("CreateCity");
  EXPECT_EQ(second.value.GetHandle(), first.value.GetHandle());
  EXPECT_EQ(manager_->GetSelectedCity(), manager_->GetOwnCity().get());
  EXPECT_EQ(Call("GetSelectedCity").value.GetHandle(), first.value.GetHandle());
}

TEST_F(CityManager, SelectCityTakesOnlyThisManagersCities) {
  const Value own = manager_->GetOwnCity()->GetReference();
  const Value downloaded = manager_->GetDownloadedCity()->GetReference();
  KGAME::UGCLocalCity stranger;
  // The stranger is bound to the same view, so its reference leads to a real city object. It can
  // only be refused because it does not belong to this manager.
  ASSERT_TRUE(stranger.BindProvider(view_, "stranger"));
  struct SelectCase {
    const char* name;
    std::vector<Value> args;
    bool ok;
    // The selection expected after the call; null both for a refused call and for the undefined
    // argument that clears it.
    const KGAME::UGCCity* selected;
  };
  const SelectCase cases[] = {
      {"own city", {own}, true, manager_->GetOwnCity().get()},
      {"downloaded city", {downloaded}, true, manager_->GetDownloadedCity()},
      {"undefined clears", {Value()}, true, nullptr},
      {"a city of no manager", {stranger.GetReference()}, false, nullptr},
      {"the local list", {manager_->GetLocalCityList()->GetReference()}, false, nullptr},
      {"an unbound id", {view_.CreateObject()}, false, nullptr},
      {"a number", {KFLASH::FlashInt(1)}, false, nullptr},
      {"a string", {KFLASH::FlashString(u"ugc.OwnCity")}, false, nullptr},
      {"a list", {view_.MakeList({own})}, false, nullptr},
      {"no argument", {}, false, nullptr},
      {"two arguments", {own, own}, false, nullptr},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing selected, so a city accepted in one case cannot pass for the
    // result of the next.
    manager_->SelectCityObject(nullptr);
    const auto result = Call("SelectCity", c.args);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(manager_->GetSelectedCity(), c.selected);
  }
  // A refused call leaves the selection as it was.
  manager_->SelectCityObject(manager_->GetOwnCity().get());
  // Here a city is selected beforehand, which tells a refusal that keeps the selection from one
  // that clears it.
  EXPECT_FALSE(Call("SelectCity", {stranger.GetReference()}).ok);
  EXPECT_EQ(manager_->GetSelectedCity(), manager_->GetOwnCity().get());
}

TEST_F(CityManager, FunctionsWithoutArgumentsRefuseArguments) {
  for (const char* function : {"CreateCity", "GetLocalCityList", "GetSelectedCity"}) {
    SCOPED_TRACE(function);
    EXPECT_FALSE(Call(function, {KFLASH::FlashInt(0)}).ok);
  }
  // This function wants exactly one string. A missing argument, a number and undefined are all
  // refused, although SelectCity accepts undefined.
  EXPECT_FALSE(Call("GetRemoteCityList").ok);
  EXPECT_FALSE(Call("GetRemoteCityList", {KFLASH::FlashInt(7)}).ok);
  EXPECT_FALSE(Call("GetRemoteCityList", {Value()}).ok);
  // CreateCity would have selected the own city, so an empty selection shows that the refused call
  // had no effect.
  EXPECT_EQ(manager_->GetSelectedCity(), nullptr);
}

TEST_F(CityManager, RaceResultsSetTheCreatorScoreOnlyInCreatorMode) {
  KGAME::UGCLocalCity& city = *manager_->GetOwnCity();
  city.EditCity().events.resize(1);
  city.RebuildEvents();
  ASSERT_EQ(city.GetNumEvents(), 1);
  // The score goes to the selected event of the selected city, so both selections are needed
  // before a result can land.
  ASSERT_TRUE(city.SelectEvent(city.EventAt(0)));
  manager_->SelectCityObject(&city);
  KGAME::RaceResults results;
  results.position = 1;
  results.combinedScore = 4321;

  // The results mode is still 0 here, so the result is ignored although a city and an event are
  // selected.
  manager_->OnRaceResults(results);
  EXPECT_EQ(city.EventAt(0)->GetCreatorScore(), 0);
  EXPECT_FALSE(city.GetResultFlag());

  manager_->SetResultsMode(UGCManagerGame::kResultsModeCreator);
  // The copy keeps the score of 4321 and differs only in being not completed, so that flag alone
  // must be what stops it.
  KGAME::RaceResults unfinished = results;
  unfinished.notCompleted = true;
  manager_->OnRaceResults(unfinished);
  EXPECT_EQ(city.EventAt(0)->GetCreatorScore(), 0);

  manager_->OnRaceResults(results);
  EXPECT_EQ(city.EventAt(0)->GetCreatorScore(), 4321);
  EXPECT_TRUE(city.GetResultFlag());

  // No selected city or event: nothing to change, nothing to crash on.
  manager_->SelectCityObject(nullptr);
  // The first call finds no city at all; the second, after the downloaded city is selected, finds
  // a city with no event selected. Returning from both is the whole check.
  manager_->OnRaceResults(results);
  manager_->SelectCityObject(manager_->GetDownloadedCity());
  manager_->OnRaceResults(results);
}

TEST(CityChallenge, TheRemainingTimeSplitsIntoHoursMinutesAndSeconds) {
  struct TimerCase {
    // Needs 64 bits: the case of 360000000000 ms, which is 100000 hours, does not fit in 32.
    int64_t remainingMs;
    uint32_t elapsedMs;
    int32_t hours, minutes, seconds;
    bool running;
  };
  // 3725000 ms is 3725 s, or 3600 + 120 + 5, giving 1:02:05. Parts of a second are cut off, so
  // 59999 ms shows 59 s and 1 ms shows 0 s while still running. Hours are not folded into days.
  // Ticking past the end, or starting at -5, gives zero and a stopped timer.
  const TimerCase cases[] = {
      {3725000, 0, 1, 2, 5, true},        {3725000, 3725500, 0, 0, 0, false}, {3725000, 3725000, 0, 0, 0, false},
      {3725999, 999, 1, 2, 5, true},      {59999, 0, 0, 0, 59, true},         {3600000, 0, 1, 0, 0, true},
      {86399999, 0, 23, 59, 59, true},    {360000000000, 0, 100000, 0, 0, true}, {1, 0, 0, 0, 0, true},
      {-5, 0, 0, 0, 0, false},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.remainingMs);
    UGCDominationChallenge challenge(c.remainingMs);
    challenge.Tick(c.elapsedMs);
    EXPECT_EQ(challenge.GetHours(), c.hours);
    EXPECT_EQ(challenge.GetMinutes(), c.minutes);
    EXPECT_EQ(challenge.GetSeconds(), c.seconds);
    EXPECT_EQ(challenge.IsRunning(), c.running);
    // The remaining time stops at zero even when the tick is longer than what was left, as with
    // 3725500 ms taken from 3725000.
    EXPECT_GE(challenge.GetRemainingMs(), 0);
  }
}

TEST_F(CityManager, AGroupMovesToItsSecondChallengeThenTheSetStops) {
  std::vector<int32_t> done;
  manager_->SetChallengeCompletion([&done](int32_t result) { done.push_back(result); });
  // Group 1 gets two challenges so that the move from the first to the second can be seen. Group 2
  // is long enough to outlast the test.
  manager_->GetChallengeGroup(1) = {UGCDominationChallenge(1000), UGCDominationChallenge(5000)};
  manager_->GetChallengeGroup(2) = {UGCDominationChallenge(100000)};
  manager_->GetSingleChallenge().SetRemaining(2500);

  manager_->TickChallenges(1000);  // inactive: nothing moves
  EXPECT_EQ(manager_->GetChallengeGroup(1)[0].GetRemainingMs(), 1000);

  manager_->SetChallengesActive(true);
  // The first challenge of group 1 drops from 1000 to 0, so the current index moves to 1. The
  // second loses the same 1000 in this call, 5000 to 4000, and the single challenge goes from 2500
  // to 1500. Completion is not reported while the group has a challenge left.
  manager_->TickChallenges(1000);
  EXPECT_EQ(manager_->GetCurrentChallenge(1), 1);
  EXPECT_EQ(manager_->GetChallengeGroup(1)[1].GetRemainingMs(), 4000);
  EXPECT_EQ(manager_->GetSingleChallenge().GetRemainingMs(), 1500);
  EXPECT_TRUE(done.empty());

  // EndFrame takes the elapsed time from the frame record. A span of 4000 ms uses up exactly what
  // the second challenge of group 1 has left, which ends the set.
  frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 4000);
  manager_->EndFrame(frame_);
  EXPECT_FALSE(manager_->AreChallengesActive());
  EXPECT_EQ(done, std::vector<int32_t>{1});
  // The set stopped inside group 1: group 2 was not ticked that frame.
  EXPECT_EQ(manager_->GetChallengeGroup(2)[0].GetRemainingMs(), 99000);
  // The record still holds the 4000 ms span, but the set is no longer active, so completion is not
  // reported a second time.
  manager_->EndFrame(frame_);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(CityManager, TheSubsystemShowsItsNoticeWhileAnUploadOrListingRuns) {
  KFLASH::FlashLoadingNotice notice;
  manager_->SetNotice(&notice);
  // Upload only makes the request; the operation starts, and the notice appears, in the Process
  // call that follows.
  manager_->Upload();
  manager_->Process();
  EXPECT_TRUE(notice.IsShown());
  EXPECT_STREQ(KCORE::WideToUtf8(notice.GetText()).c_str(), KGAME::CityLocalizedText("UGC_PUBLISH_CITY").c_str());
  manager_->UploadDone();
  EXPECT_FALSE(notice.IsShown());

  // A download runs through the same steps but leaves the notice hidden.
  manager_->Download();
  manager_->Process();
  EXPECT_FALSE(notice.IsShown());
  // The download has to end first, because a request is ignored while another operation runs.
  manager_->DownloadDone();

  manager_->GetTrackList();
  manager_->Process();
  EXPECT_STREQ(KCORE::WideToUtf8(notice.GetText()).c_str(), KGAME::CityLocalizedText("UGC_LIST_TRACKS").c_str());
  manager_->TrackListDone();
  EXPECT_FALSE(notice.IsShown());
  EXPECT_EQ(manager_->GetStatus(), KENGINE::ProfileSubSystem::kStatusSucceeded);
}

// Cities the player saved in the profile come back through the manager's
// local list, after the new-city entry, with their names and flags, and a
// listed city loads its events.
TEST(CityManagerSaves, SavedCitiesAreListedAndLoadAgain) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/ugc_manager_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  {
    // Declared before the cities and the manager that hold its address, so it outlives them.
    KENGINE::ProfileSaveManagerPC saves(root + "/Saves");
    // Saving and listing finish later, not inside the call that starts them. This waits for the
    // work to end and then pumps, after which the callbacks have set their flags.
    auto finish = [&saves] {
      ASSERT_TRUE(saves.WaitIdle(20000));
      saves.Pump();
    };
    for (const char* name : {"Harbour", "Dock", "Quay"}) {
      KGAME::UGCLocalCity city(&saves);
      city.ResetToNew();
      city.SetCityName(KCORE::String(name));
      city.SetLocalFlag(std::string(name) == "Harbour");
      // Only Dock has two events, so the count checked after loading shows that the right save was
      // read.
      city.EditCity().events.resize(std::string(name) == "Dock" ? 2 : 1);
      bool saved = false;
      city.Save([&saved](bool ok) { saved = ok; });
      finish();
      ASSERT_TRUE(saved) << name;
    }
    KENGINE::FrameRecord frame;
    UGCManagerGame manager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("UGCManager"));
    manager.SetSaveManager(&saves);
    manager.Activate(frame);
    KGAME::UGCLocalCityList& list = *manager.GetLocalCityList();
    list.FirstPage();
    finish();
    // Three saved cities and the new-city entry make 4.
    ASSERT_EQ(list.GetTotalCityCount(), 4);
    EXPECT_EQ(list.GetNumCities(), 4);
    // Entry 0 is the manager's own city, so the saved ones are read from index 1.
    EXPECT_EQ(list.GetCityAt(0), manager.GetOwnCity().get());
    std::vector<std::string> names;
    for (int32_t i = 1; i < 4; ++i) names.push_back(list.GetCityAt(i)->GetCityName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"Harbour", "Dock", "Quay"}));
    EXPECT_TRUE(list.GetCityAt(1)->GetLocalFlag());
    EXPECT_FALSE(list.GetCityAt(2)->GetLocalFlag());

    KGAME::UGCCity* dock = list.GetCityAt(2);
    // A city from the local list counts as one of the manager's own and can be selected.
    ASSERT_TRUE(manager.SelectCityObject(dock));
    bool loaded = false;
    dock->Load([&loaded](bool ok) { loaded = ok; });
    finish();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(dock->GetNumEvents(), 2);
  }
  std::error_code ignored;
  // The inner scope has closed, so the save manager is gone before its folder is removed. With the
  // error code passed in, a failed removal neither throws nor fails the test.
  std::filesystem::remove_all(root, ignored);
}

// A save manager handed over after activation (the profile system may come
// to the manager late) reaches the own city and the local list; taking it
// away again leaves them failing cleanly rather than reaching a gone manager.
TEST(CityManagerSaves, ASaveManagerHandedOverLateReachesTheCitiesAlreadyMade) {
  char pattern[] = "/tmp/ugc_manager_late_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  {
    KENGINE::ProfileSaveManagerPC saves(root + "/Saves");
    auto finish = [&saves] {
      ASSERT_TRUE(saves.WaitIdle(60000));
      saves.Pump();
    };
    KENGINE::FrameRecord frame;
    UGCManagerGame manager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("UGCManager"));
    manager.Activate(frame);
    KGAME::UGCLocalCityList& list = *manager.GetLocalCityList();
    list.FirstPage();
    // With no save manager the listing fails at once, without a wait, and leaves just the new-city
    // entry.
    EXPECT_EQ(list.GetTotalCityCount(), 1);
    EXPECT_TRUE(list.LastListingFailed());

    manager.SetSaveManager(&saves);
    KGAME::UGCCity* own = manager.CreateCity();
    ASSERT_NE(own, nullptr);
    own->SetCityName(KCORE::String("Harbour"));
    // Three values are kept apart: -1 for a callback that has not run, 0 for a failed save and 1
    // for a good one.
    int saved = -1;
    own->Save([&saved](bool ok) { saved = ok ? 1 : 0; });
    finish();
    EXPECT_EQ(saved, 1);
    // The earlier failed listing is dropped so that FirstPage asks the save manager afresh.
    list.ClearCache();
    list.FirstPage();
    EXPECT_TRUE(list.IsListing());
    finish();
    ASSERT_EQ(list.GetTotalCityCount(), 2);
    EXPECT_STREQ(list.GetCityAt(1)->GetCityName().c_str(), "Harbour");

    // A listing still due from the manager taken away is dropped.
    list.ClearCache();
    list.FirstPage();
    EXPECT_TRUE(list.IsListing());
    manager.SetSaveManager(nullptr);
    EXPECT_FALSE(list.IsListing());
    finish();
    // The count is still 2, the new-city entry and Harbour, from the listing that did finish.
    EXPECT_EQ(list.GetTotalCityCount(), 2);
    saved = -1;
    // Without a save manager the callback runs inside Save with false, so no wait is needed. The
    // reset to -1 above proves that the 0 comes from this call.
    own->Save([&saved](bool ok) { saved = ok ? 1 : 0; });
    EXPECT_EQ(saved, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// The game's own class table: each class entry with the cars it lists, read
// once the database has loaded.
class CityCarClasses : public enginetest::PoolTest {};

TEST_F(CityCarClasses, TheClassTableIsReadWhenItsDatabaseLoads) {
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  const std::string folder = std::string(KLIB_TEST_DATA_DIR) + "/database";
  // The folder and the source factory are set before the database list is read, since loading
  // depends on both.
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  ASSERT_TRUE(handler->ReadDatabaseList(folder.c_str(), "databases.ini"));
  {
    UGCManagerGame manager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("UGCManager"));
    EXPECT_TRUE(manager.GetCarClasses().empty());
    // Each Update moves the loading on a little. The limit on passes turns a load that never
    // completes into a failed check instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k)
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    ASSERT_TRUE(handler->IsAllLoaded());
    // Init comes after the load here, and the table is looked at only after both.
    manager.Init();
    const auto& classes = manager.GetCarClasses();
    ASSERT_EQ(classes.size(), 3u);
    const auto open = classes.find("Data.UGCCarClasses.Open");
    ASSERT_NE(open, classes.end());
    // Classes are keyed by their full database path and list their cars by path, in order. A car
    // may be in several classes: Wagon is in Open and in Heavy.
    EXPECT_EQ(open->second, (std::vector<std::string>{"Data.Cars.Coupe", "Data.Cars.Wagon"}));
    EXPECT_EQ(classes.at("Data.UGCCarClasses.Heavy"), std::vector<std::string>{"Data.Cars.Wagon"});
  }
}

}  // namespace ugcmanagergametest
