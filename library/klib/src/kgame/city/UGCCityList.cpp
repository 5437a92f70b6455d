/*
 * Pages through cities for a menu and binds them to Flash under names made from the list's own.
 * The base class holds the page and its navigation; each Refresh refills the cities, publishes
 * them and reports through the page callback. The local list puts the owner's city first, then one
 * city per save found, and is filled when the save manager answers. Until then listing_ blocks
 * NextPage and PrevPage, so the page cannot move under a pending result.
 */
#include "kgame/city/UGCCityList.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kgame/city/CitySave.h"

namespace KGAME {

// ---- UGCCityList

UGCCityList::UGCCityList(KCORE::String filter) : filter_(std::move(filter)) {}

UGCCityList::~UGCCityList() { *alive_ = false; }

// The index counts from the start of the current page, not of the whole list.
KFLASH::CallResult UGCCityList::GetCity(int32_t index) const {
  UGCCity* city = CityOnPage(index);
  if (!city) {
    return KFLASH::CallResult::Refused(GetName() + ".GetCity: index " + std::to_string(index) + " outside 0.." +
                                       std::to_string(GetNumCities() - 1));
  }
  return KFLASH::CallResult::Done(KFLASH::ToFlashValue(city));
}

// Drops the page but not the cities. As the page is then no longer 0, the next FirstPage lists
// afresh.
void UGCCityList::ClearCache() { page_ = kNoPage; }

void UGCCityList::NextPage() {
  if (listing_) return;
  // On the last page the number stays, but the list is still refreshed.
  if (HasNextPage()) ++page_;
  Refresh();
}

void UGCCityList::PrevPage() {
  if (listing_) return;
  if (HasPrevPage()) --page_;
  Refresh();
}

void UGCCityList::FirstPage() {
  if (page_ != 0) {
    page_ = 0;
    Refresh();
    return;
  }
  // Already on page 0: the callback runs without a new listing. Call ClearCache first to force
  // one.
  ListingEnded();
}

void UGCCityList::ListingEnded() {
  // The owner's listing hook would start filling remote lists here; nothing
  // does yet.
  if (pageCallback_) pageCallback_(page_);
}

void UGCCityList::PublishToFlash() {
  if (!IsBound()) return;
  KFLASH::FlashView* view = GetView();
  const int32_t total = GetTotalCityCount();
  // Covers the cities of all pages, so turning a page finds them bound. Those already bound keep
  // their names.
  for (int32_t i = 0; i < total; ++i) {
    UGCCity* city = GetCityAt(i);
    if (!city || city->IsBound()) continue;
    // A name taken by a script object is skipped, not fatal.
    for (int attempt = 0; attempt < 4 && !city->IsBound(); ++attempt) {
      // Each attempt takes a new number: if ".City5" is refused, ".City6" follows. A city still
      // unbound after four is tried again at the next publish.
      city->BindProvider(*view, GetName() + ".City" + std::to_string(nextCityName_++));
    }
  }
  Invalidate();
}

void UGCCityList::UnbindCity(UGCCity* city) {
  // Only cities bound to this list's view under its names: the owner's own
  // city may be bound by the owner.
  if (!city || !city->IsBound() || city->GetView() != GetView()) return;
  const std::string prefix = GetName() + ".City";
  // A starts-with test: in a list named "list", "list.City3" is unbound while a city bound as
  // "own" is left alone.
  if (city->GetName().rfind(prefix, 0) == 0) city->Unbind();
}

void UGCCityList::OnBind() {
  FlashDataProviderBase::OnBind();
  getNumCities_.Install();
  getCity_.Install();
  nextPage_.Install();
  prevPage_.Install();
  hasNextPage_.Install();
  hasPrevPage_.Install();
  firstPage_.Install();
  clearCache_.Install();
  getFilter_.Install();
  isListing_.Install();
}

void UGCCityList::OnUnbind() {
  // Cities go first, while the list still has the view and name that UnbindCity compares against.
  const int32_t total = GetTotalCityCount();
  for (int32_t i = 0; i < total; ++i) UnbindCity(GetCityAt(i));
  getNumCities_.Remove();
  getCity_.Remove();
  nextPage_.Remove();
  prevPage_.Remove();
  hasNextPage_.Remove();
  hasPrevPage_.Remove();
  firstPage_.Remove();
  clearCache_.Remove();
  getFilter_.Remove();
  isListing_.Remove();
  FlashDataProviderBase::OnUnbind();
}

// ---- UGCRemoteCityList

UGCRemoteCityList::UGCRemoteCityList(KCORE::String filter) : UGCCityList(std::move(filter)) {}

UGCRemoteCityList::~UGCRemoteCityList() { DeleteCities(); }

int32_t UGCRemoteCityList::GetNumCities() const {
  // After ClearCache the cities are still held, but without a page none are shown.
  return page_ == kNoPage ? 0 : static_cast<int32_t>(cities_.size());
}

void UGCRemoteCityList::ClearCache() {
  UGCCityList::ClearCache();
  hasNextPage_ = false;
  pageIds_.clear();
}

UGCCity* UGCRemoteCityList::GetCityAt(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(cities_.size())) return nullptr;
  return cities_[static_cast<size_t>(index)].get();
}

void UGCRemoteCityList::DeleteCities() {
  // Unbound before they are freed, so their names leave the view first.
  for (const auto& city : cities_) UnbindCity(city.get());
  cities_.clear();
}

void UGCRemoteCityList::Refresh() {
  DeleteCities();
  hasNextPage_ = false;
  listing_ = true;
  PublishToFlash();
  PublishToFlash();
  ListingEnded();
}

void UGCRemoteCityList::OnBind() {
  UGCCityList::OnBind();
  setSearchTerms_.Install();
}

void UGCRemoteCityList::OnUnbind() {
  setSearchTerms_.Remove();
  UGCCityList::OnUnbind();
}

// ---- UGCLocalCityList

UGCLocalCityList::UGCLocalCityList(std::shared_ptr<UGCLocalCity> ownCity, KENGINE::ProfileSaveManager* saves)
    : UGCCityList(KCORE::String(kFilter)), ownCity_(std::move(ownCity)), saves_(saves) {
  // When the inner list ends a listing, OnPublishedListDone drops the entries and lists the saves
  // again.
  published_.SetPageCallback([this](int32_t page) { OnPublishedListDone(page); });
}

UGCLocalCityList::~UGCLocalCityList() {
  // Released first, so a listing still pending cannot call back into a list that is being
  // destroyed.
  KENGINE::ReleaseProfileSaveList(list_);
  ReleaseEntries();
}

void UGCLocalCityList::ReleaseEntries() {
  for (const auto& entry : entries_) {
    // The own city stays bound where its owner bound it.
    if (entry != ownCity_) UnbindCity(entry.get());
  }
  entries_.clear();
}

void UGCLocalCityList::SetSaveManager(KENGINE::ProfileSaveManager* saves) {
  if (saves == saves_) return;
  saves_ = saves;
  KENGINE::ReleaseProfileSaveList(list_);
  // The released listing will never report, so the flag has to be cleared here or paging would
  // stay blocked. Nothing is listed again until the next Refresh.
  listing_ = false;
}

bool UGCLocalCityList::HasNextPage() const {
  const int32_t count = GetTotalCityCount();
  // Rounds up: with a page size of 10, 21 cities give 30 / 10 = 3 pages, so pages 0 and 1 have a
  // next one. No cities give 0 pages.
  const int32_t pages = (count + kPageSize - 1) / kPageSize;
  return page_ >= 0 && page_ < pages - 1;
}

int32_t UGCLocalCityList::GetNumCities() const {
  if (page_ == kNoPage) return 0;
  if (HasNextPage()) return kPageSize;
  // Clamped: a page past the entries (the saves shrank) shows none rather
  // than a negative count.
  return std::clamp(GetTotalCityCount() - kPageSize * page_, 0, kPageSize);
}

UGCCity* UGCLocalCityList::GetCityAt(int32_t index) const {
  if (index < 0 || index >= GetTotalCityCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

UGCCity* UGCLocalCityList::CityOnPage(int32_t index) const {
  if (index < 0 || index >= GetNumCities()) return nullptr;
  // Page index to list index: with a page size of 10, index 3 on page 2 is entry 23.
  return GetCityAt(index + kPageSize * page_);
}

void UGCLocalCityList::Refresh() {
  listing_ = true;
  published_.ClearCache();
  // Listing the player's published cities through the inner list would go
  // here; without that, every refresh lists the local saves.
  ListSaves();
}

void UGCLocalCityList::ListSaves() {
  // Set here as well as in Refresh, because OnPublishedListDone comes straight here.
  listing_ = true;
  // Without a manager this counts as a failed listing, answered at once; the owner's city is still
  // shown.
  if (!saves_) {
    KENGINE::ReleaseProfileSaveList(list_);
    OnSavesListed(false, {});
    return;
  }
  // Only the latest listing counts: the list it replaces (and, at the end,
  // this one) calls nobody any more.
  KENGINE::AssignProfileSaveList(
      list_, saves_->ListSaves(LocalCitySave::kFolderPrefix,
                               [this](const std::shared_ptr<KENGINE::ProfileSaveList>& list) {
                                 OnSavesListed(list->Succeeded(), list->GetEntries());
                               }));
}

void UGCLocalCityList::OnSavesListed(bool success, const std::vector<KENGINE::ProfileSaveDescription>& saves) {
  listing_ = false;
  listingFailed_ = !success;
  // If ClearCache ran while the listing was pending, the result is dropped and the entries stay as
  // they were. The callback below still runs.
  if (page_ != kNoPage) {
    ReleaseEntries();
    entries_.reserve((success ? saves.size() : 0) + 1);
    // The entry is the owner's own object, not a copy, so this renames it and resets its state at
    // each listing.
    if (ownCity_) {
      ownCity_->SetCityName(CityLocalizedText(kNewCityKey));
      ownCity_->SetState(UGCLocalCity::kStateNone);
      ownCity_->SetStateEmblemID(UGCCity::kEmblemOwnCity);
      entries_.push_back(ownCity_);
    }
    if (success) {
      for (const KENGINE::ProfileSaveDescription& description : saves) {
        auto city = std::make_shared<UGCLocalCity>(saves_);
        // Fills in folder, name and flags from the description; the city's contents are not read
        // until its Load is called.
        city->SetSaveInfo(description);
        if (ownCity_) city->SetUser(ownCity_->GetUser());
        entries_.push_back(std::move(city));
      }
    }
    // A page past the saves now there (some were deleted) becomes the last.
    const int32_t pages = std::max<int32_t>(1, (GetTotalCityCount() + kPageSize - 1) / kPageSize);
    if (page_ > pages - 1) page_ = pages - 1;
    PublishToFlash();
  }
  // Runs after success and failure alike, with listing_ already cleared, so the callback may turn
  // the page or refresh.
  ListingEnded();
}

void UGCLocalCityList::OnPublishedListDone(int32_t) {
  // Unlike Refresh, this empties the list at once, so it shows no cities until the saves are in.
  ReleaseEntries();
  ListSaves();
}

}  // namespace KGAME
