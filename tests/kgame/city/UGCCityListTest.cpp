// The city browser's lists: the local list pages the "MyCity" saves in sixes
// behind the new-city entry, ends its listing when the save manager answers,
// refuses indices outside the page, and survives saves that vanish and
// answers that come late; the remote list stays listing and empty.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kengine/flash/FlashObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/UGCCity.h"
#include "kgame/city/UGCCityList.h"

namespace ugccitylisttest {

using KENGINE::ProfileSaveDescription;
using KENGINE::ProfileSaveManager;
using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCCity;
using KGAME::UGCLocalCity;
using KGAME::UGCLocalCityList;
using KGAME::UGCRemoteCityList;

// Answers listings from a table of saves when pumped; counts the listings.
class ListingSaves : public ProfileSaveManager {
 public:
  // Saving, loading and deleting start nothing here: job 0 comes back and the completion is
  // dropped without a call. Only listings are answered.
  JobHandle Save(const ProfileSaveDescription&, std::vector<KENGINE::ProfileSaveObject*>, Completion) override {
    return 0;
  }
  JobHandle Load(const KENGINE::ProfileSaveFolderId&, std::vector<KENGINE::ProfileSaveObject*>, Completion) override {
    return 0;
  }
  JobHandle Delete(const KENGINE::ProfileSaveFolderId&, Completion) override { return 0; }
  // Only stores the completion. Nothing is answered before Pump, which lets a test look at the
  // list while it is still listing.
  JobHandle List(const char* prefix, ListCompletion completion) override {
    prefixes.push_back(prefix);
    pending.push_back(std::move(completion));
    return nextJob++;
  }
  uint32_t Pump() override {
    // Taken out before any completion runs, because a completion may ask for another listing. That
    // one lands in the emptied vector and waits for the next Pump instead of changing the vector
    // being walked.
    std::vector<ListCompletion> run = std::move(pending);
    pending.clear();
    // The saves are read now and not when the listing was asked for, so a test may change the
    // table between request and answer.
    for (auto& completion : run) completion(succeed, saves);
    return static_cast<uint32_t>(run.size());
  }
  // Ignores the handle: any unanswered listing counts as pending for every job.
  bool IsPending(JobHandle) const override { return !pending.empty(); }

  // For count 2 this makes "City0(00)" in folder "MyCity1000" and "City1(00)" in "MyCity1001". The
  // two digits in brackets are the flags that a city reads back from its subtitle.
  void SetSaves(int count) {
    saves.clear();
    for (int i = 0; i < count; ++i) {
      ProfileSaveDescription save;
      const std::string name = "City" + std::to_string(i) + "(00)";
      for (char c : name) save.subTitle.PushBack(static_cast<char16_t>(c));
      const std::string folder = "MyCity" + std::to_string(1000 + i);
      save.folder.namePrefix = KCORE::String("MyCity");
      save.folder.folderName = KCORE::String(folder.c_str());
      saves.push_back(save);
    }
  }

  std::vector<ProfileSaveDescription> saves;
  std::vector<ListCompletion> pending;
  std::vector<std::string> prefixes;
  JobHandle nextJob = 1;
  // Handed to each completion; false makes every listing of the next Pump fail.
  bool succeed = true;
};

// The save manager is declared first and so outlives the city and the list that hold its address.
// The city is shared between the test and the list, so it is still there after a test drops the
// list.
class LocalCityList : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = std::make_shared<UGCLocalCity>(&saves_);
    list_ = std::make_unique<UGCLocalCityList>(own_, &saves_);
    // Records the page numbers in the order they are reported, so tests can count page changes as
    // well as check them.
    list_->SetPageCallback([this](int32_t page) { pages_.push_back(page); });
  }
  // A page request and the save manager's answer.
  void Answer() { saves_.Pump(); }

  ListingSaves saves_;
  std::shared_ptr<UGCLocalCity> own_;
  std::unique_ptr<UGCLocalCityList> list_;
  std::vector<int32_t> pages_;
};

// Counts saves without the new-city entry, which takes the first place on the first page. The
// vector holds the number of cities on each page, in order.
struct PagingCase {
  int saves;
  std::vector<int32_t> citiesPerPage;
};

TEST_F(LocalCityList, PagesHoldSixEntriesAndOnlyTheLastHasNoNextPage) {
  // The entries are the saves plus one: 12 saves give 13 entries, so pages of 6, 6 and 1. With 5
  // saves the 6 entries fill one page exactly, and no empty second page may follow.
  const PagingCase cases[] = {
      {12, {6, 6, 1}},  // 13 entries
      {5, {6}},         // exactly 6
      {6, {6, 1}},
      {0, {1}},  // the new-city entry alone
      {11, {6, 6}},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.saves);
    saves_.SetSaves(c.saves);
    // Needed between cases: FirstPage on a list already at page 0 does not ask the save manager
    // again, so the previous case's cities would stay.
    list_->ClearCache();
    EXPECT_EQ(list_->GetNumCities(), 0);
    list_->FirstPage();
    EXPECT_TRUE(list_->IsListing());
    Answer();
    EXPECT_FALSE(list_->IsListing());
    EXPECT_EQ(list_->GetTotalCityCount(), c.saves + 1);
    for (size_t page = 0; page < c.citiesPerPage.size(); ++page) {
      SCOPED_TRACE(page);
      EXPECT_EQ(list_->GetPage(), static_cast<int32_t>(page));
      EXPECT_EQ(list_->GetNumCities(), c.citiesPerPage[page]);
      EXPECT_EQ(list_->HasNextPage(), page + 1 < c.citiesPerPage.size());
      EXPECT_EQ(list_->HasPrevPage(), page > 0);
      // Every position of the page is a city; the next one is refused.
      for (int32_t i = 0; i < c.citiesPerPage[page]; ++i) {
        // Position i on page p is entry i + 6 * p of the whole list, so position 0 of page 2 is
        // entry 12.
        EXPECT_EQ(list_->CityOnPage(i), list_->GetCityAt(i + 6 * static_cast<int32_t>(page)));
        EXPECT_NE(list_->CityOnPage(i), nullptr);
      }
      EXPECT_EQ(list_->CityOnPage(c.citiesPerPage[page]), nullptr);
      EXPECT_EQ(list_->CityOnPage(-1), nullptr);
      // The answer has to follow at once, because paging is ignored while a listing is under way.
      // In the last round there is no next page and the call lists the same page again.
      list_->NextPage();
      Answer();
    }
    // Past the last page "NextPage" refreshes the same page.
    EXPECT_EQ(list_->GetPage(), static_cast<int32_t>(c.citiesPerPage.size() - 1));
  }
  for (const std::string& prefix : saves_.prefixes) EXPECT_EQ(prefix, "MyCity");
}

TEST_F(LocalCityList, EntryZeroIsTheOwnCityAsNewCityAndSavesKeepTheirSubtitleFlags) {
  saves_.SetSaves(2);
  // Save 1 becomes entry 2, since the new-city entry shifts each save by one.
  saves_.saves[1].subTitle = KFLASH::ToWide(u"Harbour(01)");
  list_->FirstPage();
  Answer();
  ASSERT_EQ(list_->GetTotalCityCount(), 3);
  // The same object that the test created, not a copy, so the menus edit the player's city through
  // the list.
  EXPECT_EQ(list_->GetCityAt(0), own_.get());
  EXPECT_EQ(own_->GetState(), UGCLocalCity::kStateNone);
  EXPECT_EQ(own_->GetStateEmblemID(), UGCCity::kEmblemOwnCity);
  EXPECT_STREQ(own_->GetCityName().c_str(), KGAME::CityLocalizedText("MENU_CITY_BROWSER_NEW_CITY").c_str());
  const UGCCity* harbour = list_->GetCityAt(2);
  // The brackets are cut from the shown name, and the "1" in "(01)" sets the local flag. Entry 1
  // still has "(00)", so its flag is off.
  EXPECT_STREQ(harbour->GetCityName().c_str(), "Harbour");
  EXPECT_TRUE(harbour->GetLocalFlag());
  EXPECT_FALSE(list_->GetCityAt(1)->GetLocalFlag());
  EXPECT_EQ(list_->GetCityAt(1)->GetStateEmblemID(), UGCCity::kEmblemListedSave);
}

TEST_F(LocalCityList, FirstPageOnPageZeroOnlyCallsThePageCallback) {
  saves_.SetSaves(3);
  list_->FirstPage();
  Answer();
  // The list has not been filled yet, so this first call does ask the save manager.
  EXPECT_EQ(saves_.prefixes.size(), 1u);
  EXPECT_EQ(pages_, std::vector<int32_t>{0});
  list_->FirstPage();
  EXPECT_EQ(saves_.prefixes.size(), 1u);
  EXPECT_FALSE(list_->IsListing());
  // The second 0 arrives without a Pump: the callback runs inside the call, with no listing behind
  // it.
  EXPECT_EQ(pages_, (std::vector<int32_t>{0, 0}));
}

TEST_F(LocalCityList, PagingDuringAListingDoesNothing) {
  saves_.SetSaves(12);
  list_->FirstPage();
  Answer();
  list_->NextPage();
  ASSERT_TRUE(list_->IsListing());
  list_->NextPage();
  list_->PrevPage();
  // The page number has moved to 1 with the request itself, before the answer. The two ignored
  // calls neither move it further nor send a listing, so the count stays at two.
  EXPECT_EQ(list_->GetPage(), 1);
  EXPECT_EQ(saves_.prefixes.size(), 2u);
  Answer();
  EXPECT_EQ(list_->GetPage(), 1);
}

TEST_F(LocalCityList, APagePastTheSavesLeftBecomesTheLastPage) {
  saves_.SetSaves(12);
  list_->FirstPage();
  Answer();
  list_->NextPage();
  Answer();
  list_->NextPage();
  Answer();
  ASSERT_EQ(list_->GetPage(), 2);
  // Saves were deleted elsewhere: page 2 no longer exists.
  saves_.SetSaves(3);
  // There is no page after 2, so this lists page 2 again. The answer brings 3 saves, 4 entries in
  // all, which fit on page 0, and the list must move there instead of showing an empty page.
  list_->NextPage();
  Answer();
  EXPECT_EQ(list_->GetPage(), 0);
  EXPECT_EQ(list_->GetNumCities(), 4);
  EXPECT_FALSE(list_->HasNextPage());
}

TEST_F(LocalCityList, AFailedListingHoldsOnlyTheNewCityEntry) {
  saves_.SetSaves(4);
  // The answer still carries the 4 saves together with the failure; the list must go by the flag
  // and ignore them.
  saves_.succeed = false;
  list_->FirstPage();
  Answer();
  EXPECT_TRUE(list_->LastListingFailed());
  EXPECT_EQ(list_->GetTotalCityCount(), 1);
  EXPECT_EQ(list_->GetNumCities(), 1);
  EXPECT_FALSE(list_->IsListing());
}

TEST_F(LocalCityList, AnswersForAnEarlierListingOrAGoneListAreDropped) {
  saves_.SetSaves(2);
  list_->FirstPage();
  // Clearing also ends the wait for the first listing. Without it the next FirstPage would be
  // ignored as paging during a listing.
  list_->ClearCache();
  list_->FirstPage();  // a second listing while the first is unanswered
  ASSERT_EQ(saves_.pending.size(), 2u);
  saves_.SetSaves(8);
  Answer();
  // Both answers carry the same 8 saves, so the total of 9 alone does not show which one was used.
  // The single page callback below proves that the earlier one was dropped.
  EXPECT_EQ(list_->GetTotalCityCount(), 9);
  EXPECT_EQ(pages_.size(), 1u);

  list_->NextPage();
  // Destroys the list while its page request is unanswered. The completion is still run by the
  // Pump below and must find out that its list is gone.
  list_.reset();
  EXPECT_EQ(saves_.Pump(), 1u);  // runs into nothing
}

TEST_F(LocalCityList, FlashCallsPageAndRefuseIndicesOutsideThePage) {
  FlashView view;
  // Bound before the listing, so the cities that arrive are given to the view as well.
  ASSERT_TRUE(list_->BindProvider(view, "local"));
  saves_.SetSaves(7);
  EXPECT_TRUE(view.Call("local", "FirstPage").ok);
  Answer();
  EXPECT_EQ(view.Call("local", "GetNumCities").value.GetInt(), 6);
  EXPECT_TRUE(view.Call("local", "HasNextPage").value.GetBool());
  EXPECT_FALSE(view.Call("local", "IsListing").value.GetBool());
  EXPECT_EQ(view.Call("local", "GetFilter").value.GetStringW(), u"mycities");
  // Listed cities are bound to the view; "GetCity" hands them out.
  const auto city = view.Call("local", "GetCity", {KFLASH::FlashInt(2)});
  ASSERT_TRUE(city.ok);
  // The handle leads back to the very object in the list, so a script works on the same city as
  // the C++ side.
  EXPECT_EQ(view.GetObject(city.value.GetHandle()), list_->GetCityAt(2));
  EXPECT_EQ(view.Call("local", "requestItemAt", {KFLASH::FlashInt(5)}).value.GetHandle(), list_->GetCityAt(5)->GetId());
  struct BadCall {
    const char* function;
    std::vector<Value> args;
  };
  // Index 6 is one past a full page even though the list has 8 entries, because indices count
  // within the page. Text is not read as a number, and a surplus argument is refused like a
  // missing one.
  const BadCall bad[] = {
      {"GetCity", {KFLASH::FlashInt(6)}},
      {"GetCity", {KFLASH::FlashInt(-1)}},
      {"GetCity", {KFLASH::FlashNumber(1e12)}},
      {"GetCity", {KFLASH::FlashString(u"2")}},
      {"GetCity", {}},
      {"NextPage", {KFLASH::FlashInt(1)}},
      {"requestItemAt", {KFLASH::FlashInt(6)}},
  };
  for (const BadCall& c : bad) {
    SCOPED_TRACE(c.function);
    EXPECT_FALSE(view.Call("local", c.function, c.args).ok);
  }
  EXPECT_TRUE(view.Call("local", "NextPage").ok);
  Answer();
  // 7 saves and the new-city entry make 8, so 2 are left for the second page.
  EXPECT_EQ(view.Call("local", "GetNumCities").value.GetInt(), 2);
  EXPECT_TRUE(view.Call("local", "ClearCache").ok);
  EXPECT_EQ(view.Call("local", "GetNumCities").value.GetInt(), 0);
  list_->Unbind();
  for (int32_t i = 1; i < list_->GetTotalCityCount(); ++i) EXPECT_FALSE(list_->GetCityAt(i)->IsBound());
}

TEST(RemoteCityList, ARefreshEmptiesTheListAndStaysListing) {
  UGCRemoteCityList list{KCORE::String("ghostcareer")};
  std::vector<int32_t> pages;
  list.SetPageCallback([&pages](int32_t page) { pages.push_back(page); });
  FlashView view;
  ASSERT_TRUE(list.BindProvider(view, "remote"));
  EXPECT_EQ(list.GetPage(), UGCRemoteCityList::kNoPage);
  // The callback reports page 0 at once, although no cities will arrive; the list stays in its
  // listing state from here on.
  EXPECT_TRUE(view.Call("remote", "FirstPage").ok);
  EXPECT_EQ(pages, std::vector<int32_t>{0});
  EXPECT_TRUE(list.IsListing());
  EXPECT_EQ(list.GetNumCities(), 0);
  EXPECT_FALSE(list.HasNextPage());
  // Nothing answers a remote listing: paging waits.
  list.NextPage();
  list.PrevPage();
  // Both calls were ignored because the list is still listing, so no second page was reported.
  EXPECT_EQ(pages.size(), 1u);
  EXPECT_FALSE(view.Call("remote", "GetCity", {KFLASH::FlashInt(0)}).ok);
  EXPECT_TRUE(view.Call("remote", "SetSearchTerms", {KFLASH::FlashString(u"harbour")}).ok);
  EXPECT_STREQ(list.GetSearchTerms().c_str(), "harbour");
  // A number is refused and not turned into text.
  EXPECT_FALSE(view.Call("remote", "SetSearchTerms", {KFLASH::FlashInt(3)}).ok);
  EXPECT_TRUE(view.Call("remote", "ClearCache").ok);
  // Clearing goes back to the state before the first request, not to page 0.
  EXPECT_EQ(list.GetPage(), UGCRemoteCityList::kNoPage);
  EXPECT_TRUE(list.GetPageIdLists().empty());
}

}  // namespace ugccitylisttest
