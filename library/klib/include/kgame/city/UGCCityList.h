#pragma once
// The city browser's lists: Flash data providers whose items are the cities
// of the current page, paged by the menu through "FirstPage", "NextPage" and
// "PrevPage".
//
// UGCLocalCityList lists the player's saved cities (the profile saves named
// "MyCity...") behind the new-city entry, six to a page. UGCRemoteCityList
// holds one filter's cities of the online storage; nothing fills it yet, so
// after a refresh it stays listing and empty.
//
// Indices from the menu are outside input: "GetCity" refuses one outside the
// current page.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashDataProvider.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/UGCCity.h"

namespace KGAME {

class UGCCityList : public KFLASH::FlashDataProviderBase<UGCCity*> {
 public:
  using PageCallback = std::function<void(int32_t page)>;
  // The page before anything was listed, and after "ClearCache".
  static constexpr int32_t kNoPage = -1;

  ~UGCCityList() override;

  int32_t GetItemCount() const override { return GetNumCities(); }
  UGCCity* GetItemAt(int32_t index) const override { return CityOnPage(index); }

  // Called with the page when a listing ends.
  void SetPageCallback(PageCallback callback) { pageCallback_ = std::move(callback); }
  // Binds the cities not yet bound to this list's view and tells the menu
  // the new count.
  void PublishToFlash();

  // The Flash functions, callable directly too.
  virtual int32_t GetNumCities() const = 0;
  KFLASH::CallResult GetCity(int32_t index) const;
  virtual void ClearCache();
  void NextPage();
  void PrevPage();
  void FirstPage();
  virtual bool HasNextPage() const = 0;
  virtual bool HasPrevPage() const { return page_ > 0; }
  KCORE::String GetFilter() const { return filter_; }
  bool IsListing() const { return listing_; }

  virtual void Refresh() = 0;
  // Every city the list holds, without paging.
  virtual int32_t GetTotalCityCount() const = 0;
  virtual UGCCity* GetCityAt(int32_t index) const = 0;
  // The city at a position of the current page; null outside it.
  virtual UGCCity* CityOnPage(int32_t index) const = 0;
  int32_t GetPage() const { return page_; }

 protected:
  explicit UGCCityList(KCORE::String filter);
  void OnBind() override;
  void OnUnbind() override;
  // The end of a listing: the owner's listing hook (none yet), then the
  // page callback.
  void ListingEnded();
  // Unbinds one city this list bound.
  void UnbindCity(UGCCity* city);

  int32_t page_ = kNoPage;
  bool listing_ = false;
  // Lets completions queued elsewhere find out that the list has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  KCORE::String filter_;
  PageCallback pageCallback_;
  uint32_t nextCityName_ = 0;

  template <auto Operation>
  using Fn = KFLASH::FlashFunctionOf<Operation>;
  Fn<&UGCCityList::GetNumCities> getNumCities_{"GetNumCities", this, &UGCCityList::GetNumCities};
  Fn<&UGCCityList::GetCity> getCity_{"GetCity", this, &UGCCityList::GetCity};
  Fn<&UGCCityList::NextPage> nextPage_{"NextPage", this, &UGCCityList::NextPage};
  Fn<&UGCCityList::PrevPage> prevPage_{"PrevPage", this, &UGCCityList::PrevPage};
  Fn<&UGCCityList::HasNextPage> hasNextPage_{"HasNextPage", this, &UGCCityList::HasNextPage};
  Fn<&UGCCityList::HasPrevPage> hasPrevPage_{"HasPrevPage", this, &UGCCityList::HasPrevPage};
  Fn<&UGCCityList::FirstPage> firstPage_{"FirstPage", this, &UGCCityList::FirstPage};
  Fn<&UGCCityList::ClearCache> clearCache_{"ClearCache", this, &UGCCityList::ClearCache};
  Fn<&UGCCityList::GetFilter> getFilter_{"GetFilter", this, &UGCCityList::GetFilter};
  Fn<&UGCCityList::IsListing> isListing_{"IsListing", this, &UGCCityList::IsListing};
};

// One filter's cities of the online storage.
class UGCRemoteCityList : public UGCCityList {
 public:
  explicit UGCRemoteCityList(KCORE::String filter);
  ~UGCRemoteCityList() override;

  int32_t GetNumCities() const override;
  void ClearCache() override;
  bool HasNextPage() const override { return hasNextPage_; }
  // Empties the list and starts a listing that nothing answers yet.
  void Refresh() override;
  int32_t GetTotalCityCount() const override { return static_cast<int32_t>(cities_.size()); }
  UGCCity* GetCityAt(int32_t index) const override;
  UGCCity* CityOnPage(int32_t index) const override { return GetCityAt(index); }

  void SetSearchTerms(KCORE::String terms) { searchTerms_ = std::move(terms); }
  const KCORE::String& GetSearchTerms() const { return searchTerms_; }
  const std::vector<std::vector<int32_t>>& GetPageIdLists() const { return pageIds_; }

 protected:
  void OnBind() override;
  void OnUnbind() override;

 private:
  void DeleteCities();

  std::vector<std::unique_ptr<UGCRemoteCity>> cities_;
  KCORE::String searchTerms_;
  bool hasNextPage_ = false;
  std::vector<std::vector<int32_t>> pageIds_;
  KFLASH::FlashFunctionOf<&UGCRemoteCityList::SetSearchTerms> setSearchTerms_{"SetSearchTerms", this,
                                                                                &UGCRemoteCityList::SetSearchTerms};
};

// The player's own saved cities, six to a page; entry 0 is the owner's own
// city, shown as the new-city entry.
class UGCLocalCityList : public UGCCityList {
 public:
  static constexpr const char* kFilter = "mycities";
  static constexpr int32_t kPageSize = 6;
  static constexpr const char* kNewCityKey = "MENU_CITY_BROWSER_NEW_CITY";

  // `ownCity` is the new-city entry; `saves` lists the saves and is given to
  // every listed city (not owned; without one a listing holds only the
  // new-city entry).
  UGCLocalCityList(std::shared_ptr<UGCLocalCity> ownCity, KENGINE::ProfileSaveManager* saves);
  ~UGCLocalCityList() override;
  // The next listing goes through `saves`; an answer still due from the
  // previous manager is dropped.
  void SetSaveManager(KENGINE::ProfileSaveManager* saves);

  int32_t GetNumCities() const override;
  bool HasNextPage() const override;
  // Lists the "MyCity" saves; the listing ends when the save manager's
  // completion runs (on the thread that pumps it).
  void Refresh() override;
  int32_t GetTotalCityCount() const override { return static_cast<int32_t>(entries_.size()); }
  UGCCity* GetCityAt(int32_t index) const override;
  UGCCity* CityOnPage(int32_t index) const override;

  // The cities of the listed saves, after the new-city entry.
  const std::vector<std::shared_ptr<UGCLocalCity>>& GetEntries() const { return entries_; }
  // Whether the last listing failed (it then holds only the new-city entry).
  bool LastListingFailed() const { return listingFailed_; }
  UGCRemoteCityList& GetPublishedList() { return published_; }

 private:
  void ListSaves();
  void OnSavesListed(bool success, const std::vector<KENGINE::ProfileSaveDescription>& saves);
  void OnPublishedListDone(int32_t page);
  void ReleaseEntries();

  std::shared_ptr<UGCLocalCity> ownCity_;
  KENGINE::ProfileSaveManager* saves_;
  std::vector<std::shared_ptr<UGCLocalCity>> entries_;
  UGCRemoteCityList published_{KCORE::String(kFilter)};
  // The listing under way (or the last one); its delegate is cleared when
  // it is replaced or the list goes.
  std::shared_ptr<KENGINE::ProfileSaveList> list_;
  bool listingFailed_ = false;
};

}  // namespace KGAME
