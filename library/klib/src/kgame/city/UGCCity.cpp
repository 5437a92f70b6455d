/*
 * Presents a city record to the Flash menus, with one event object per event in the record, and
 * gives local and remote cities their own ways to fill it. Event objects point into the record's
 * event list, so whatever replaces the record must clear them first or rebuild them straight
 * after. Local cities go through the save manager, remote ones through a storage task that fills a
 * separate buffer. The load and download completions test a shared alive flag before they touch
 * the city, and rebuild the events before they call back.
 */
#include "kgame/city/UGCCity.h"

#include <memory>
#include <utility>

#include "kcore/text/Localization.h"
#include "kcore/text/Unicode.h"
#include "kengine/online/KStorageTask.h"
#include "kengine/online/OnlineStorage.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/UGCTrack.h"

namespace KGAME {

namespace {

constexpr const char* kCityTitleKey = "GAME_TITLE_MIXED_CASE";
constexpr const char* kCityInvalidState = "INVALID STATE";

}  // namespace

// Without a localization, or before a language is chosen (a negative index), the key itself is
// returned, so the menu shows something readable.
KCORE::String CityLocalizedText(const char* key) {
  const KCORE::Localization* localization = KCORE::Localization::Get();
  if (!localization || localization->GetLanguage() < 0) return KCORE::String(key);
  return KCORE::WideToUtf8(localization->GetString(key));
}

// --- UGCCity ---------------------------------------------------------------

UGCCity::UGCCity() : alive_(std::make_shared<bool>(true)) {}

// Lowers the flag first. A pending completion holds a weak pointer to it and gives up when the
// flag is false or already freed.
UGCCity::~UGCCity() {
  *alive_ = false;
  ClearEvents();
}

KFLASH::Value UGCCity::ItemToValue(UGCCityEvent* const& item) const {
  return KFLASH::ToFlashValue(static_cast<const KFLASH::FlashObject*>(item));
}

// selected_ points at an object owned by events_, so it is dropped before the list is emptied.
// Events are unbound while they still exist.
void UGCCity::ClearEvents() {
  selected_ = nullptr;
  for (auto& event : events_) event->Unbind();
  events_.clear();
}

void UGCCity::RebuildEvents() {
  ClearEvents();
  std::vector<City::CityEvent>& records = EditCity().events;
  // The event keeps this address. Adding or removing records can move the others, so such a change
  // needs a rebuild before the events are used again.
  for (City::CityEvent& record : records) events_.push_back(MakeEvent(&record));
  // Just the first event is tested: if it has no location, the whole city is numbered in order, so
  // three events get 0, 1 and 2. If it has one, all locations stay as stored.
  if (!events_.empty() && events_.front()->GetEventLocationIndex() == -1) {
    for (size_t i = 0; i < events_.size(); ++i) events_[i]->SetEventLocationIndex(static_cast<int32_t>(i));
  }
  if (IsBound()) {
    BindEvents();
    Invalidate();
  }
}

void UGCCity::BindEvents() {
  for (auto& event : events_) {
    // Lets this run both from OnBind and after a rebuild without binding an event twice.
    if (event->IsBound()) continue;
    // Names are never reused, so a menu holding an old event's name finds
    // nothing rather than another event.
    bool bound = false;
    // Each attempt uses up a number: if ".event7" is taken, ".event8" is next. After 16 refusals
    // the event stays unbound, and the next BindEvents tries it again.
    for (int attempt = 0; attempt < 16 && !bound; ++attempt)
      bound = event->Bind(*GetView(), GetName() + ".event" + std::to_string(nextEventName_++),
                          UGCCityEvent::kClassName);
  }
}

void UGCCity::OnBind() {
  FlashDataProviderBase::OnBind();
  for (KFLASH::FlashFunctionTargetBase* function : std::initializer_list<KFLASH::FlashFunctionTargetBase*>{
           &getNumEvents_, &getEvent_, &getName_, &setName_, &getEventList_, &getUser_, &getSelected_, &select_,
           &hasSelected_, &getSelectedIndex_, &getState_, &getStateDescription_, &getStateInfo_, &getEmblem_,
           &getByLocation_, &getIcon_})
    function->Install();
  BindEvents();
  Invalidate();
}

// Undoes OnBind backwards, the base provider last. The function list must match the one in OnBind,
// or a function added there would stay installed.
void UGCCity::OnUnbind() {
  for (auto& event : events_) event->Unbind();
  for (KFLASH::FlashFunctionTargetBase* function : std::initializer_list<KFLASH::FlashFunctionTargetBase*>{
           &getNumEvents_, &getEvent_, &getName_, &setName_, &getEventList_, &getUser_, &getSelected_, &select_,
           &hasSelected_, &getSelectedIndex_, &getState_, &getStateDescription_, &getStateInfo_, &getEmblem_,
           &getByLocation_, &getIcon_})
    function->Remove();
  FlashDataProviderBase::OnUnbind();
}

// The base version writes nothing and answers inside the call, so a caller must be ready for the
// callback before Save returns.
void UGCCity::Save(Callback callback) {
  if (callback) callback(true);
}

void UGCCity::Load(Callback) {}

void UGCCity::DeleteSave(Callback) {}

// True when each block used by the events is known to the database and belongs to a pack in
// presentPacks. For example, a block of pack 3 with packs 1 and 2 present gives false. Zero ids
// are skipped, and a city without events passes.
bool UGCCity::HasContent(const BlockDatabase& database, const std::vector<uint32_t>& presentPacks) const {
  for (const auto& event : events_) {
    uint8_t ids[City::kBlockCount];
    event->GetTrack()->GetBlockIds(ids);
    for (uint8_t id : ids) {
      if (id == 0) continue;
      const BlockDescription* block = database.FindBlock(id);
      if (!block) return false;
      bool present = false;
      for (uint32_t pack : presentPacks) present = present || pack == block->contentPack;
      if (!present) return false;
    }
  }
  return true;
}

void UGCCity::CheckContent(const BlockDatabase& database, const std::vector<uint32_t>& presentPacks,
                           const Callback& callback) const {
  const bool ok = HasContent(database, presentPacks);
  if (callback) callback(ok);
}

UGCCityEvent* UGCCity::EventAt(int32_t index) const {
  if (index < 0 || index >= GetNumEvents()) return nullptr;
  return events_[static_cast<size_t>(index)].get();
}

KFLASH::CallResult UGCCity::GetEvent(int32_t index) const {
  UGCCityEvent* event = EventAt(index);
  if (!event) {
    return KFLASH::CallResult::Refused(GetName() + ".GetEvent: index " + std::to_string(index) + " outside 0.." +
                                       std::to_string(GetNumEvents() - 1));
  }
  return KFLASH::CallResult::Done(KFLASH::ToFlashValue(static_cast<const KFLASH::FlashObject*>(event)));
}

// The pointer is compared with the city's own events and not dereferenced, so a stale or foreign
// one is refused without being read. Null clears the selection.
bool UGCCity::SelectEvent(UGCCityEvent* event) {
  if (event) {
    bool ours = false;
    for (const auto& own : events_) ours = ours || own.get() == event;
    if (!ours) return false;
  }
  selected_ = event;
  return true;
}

KFLASH::CallResult UGCCity::SelectCityEvent(KFLASH::Value value) {
  // Flash clears the selection by passing undefined; any other value must name an event of this
  // city.
  if (value.IsUndefined()) {
    selected_ = nullptr;
    return KFLASH::CallResult::Done();
  }
  UGCCityEvent* event = nullptr;
  // A handle has meaning just within its own movie, so the movies are compared before the lookup.
  // The cast then rejects other kinds of object, and SelectEvent rejects another city's events.
  if (value.IsObject() && GetView() && value.GetMovie() == GetView()->GetMovie())
    event = dynamic_cast<UGCCityEvent*>(GetView()->GetObject(value.GetHandle()));
  if (!event || !SelectEvent(event))
    return KFLASH::CallResult::Refused(GetName() + ".SelectCityEvent: not an event of this city");
  return KFLASH::CallResult::Done();
}

int32_t UGCCity::GetSelectedCityEventIndex() const {
  for (size_t i = 0; i < events_.size(); ++i)
    if (selected_ && events_[i].get() == selected_) return static_cast<int32_t>(i);
  return -1;
}

// Turns a location into a position in events_. If two events share a location the first one wins,
// and -1 means no event is there.
int32_t UGCCity::GetEventIndexFromEventLocationIndex(int32_t location) const {
  for (size_t i = 0; i < events_.size(); ++i)
    if (events_[i]->GetEventLocationIndex() == location) return static_cast<int32_t>(i);
  return -1;
}

// --- UGCLocalCity ----------------------------------------------------------

UGCLocalCity::UGCLocalCity(KENGINE::ProfileSaveManager* manager) : manager_(manager) {
  save_.SetTitle(KCORE::Utf8ToWide(CityLocalizedText(kCityTitleKey).c_str()));
}

// The events point into the record held by save_, which is destroyed before the base destructor
// runs, so they have to go here. The base's own call then finds an empty list.
UGCLocalCity::~UGCLocalCity() { ClearEvents(); }

std::unique_ptr<UGCCityEvent> UGCLocalCity::MakeEvent(City::CityEvent* record) {
  return std::make_unique<UGCLocalCityEvent>(record);
}

void UGCLocalCity::ResetToNew() {
  // Must come before the reset, which replaces the record the events point into.
  ClearEvents();
  save_.ResetToNew();
  if (IsBound()) Invalidate();
}

void UGCLocalCity::SetSaveInfo(const KENGINE::ProfileSaveDescription& description) {
  save_.SetSaveInfo(description);
  // The description's title is not used: the text is looked up again, so it follows the current
  // language.
  save_.SetTitle(KCORE::Utf8ToWide(CityLocalizedText(kCityTitleKey).c_str()));
}

// Touches bit 0 alone: flags of 6 become 7 when set, and 7 goes back to 6 when cleared.
void UGCLocalCity::SetLocalFlag(bool flag) {
  const uint8_t flags = save_.GetLocalFlags();
  save_.SetLocalFlags(static_cast<uint8_t>(flag ? (flags | 1u) : (flags & ~1u)));
}

void UGCLocalCity::SetCityName(KCORE::String name) {
  // The name travels in the save's subtitle, which carries the flags in a
  // suffix of its own: a name that looks like one would lose it.
  save_.SetName(City::StripFlagsSuffix(name.c_str()));
}

void UGCLocalCity::Save(Callback callback) {
  // A record the writer refuses is refused before anything is queued, and
  // the save manager then runs no completion: answer here instead.
  City::Bytes bytes;
  std::string why;
  // A trial run whose bytes are thrown away, since SaveTo serialises the record again. It is here
  // so that a refusal still gets one answer.
  if (!manager_ || !City::WriteCity(GetCity(), &bytes, &why)) {
    if (callback) callback(false);
    return;
  }
  save_.SaveTo(*manager_, [callback](bool ok) {
    if (callback) callback(ok);
  });
}

void UGCLocalCity::Load(Callback callback) {
  if (!manager_) {
    if (callback) callback(false);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  save_.LoadFrom(*manager_, [this, alive, callback](bool ok) {
    // The city may be deleted while the load is pending, so no member is touched before this test.
    // In that case the callback is not called either.
    const auto living = alive.lock();
    if (!living || !*living) return;
    // The record was replaced (on success): the events must follow it. On
    // failure the record is as it was and so are the events.
    if (ok) RebuildEvents();
    if (callback) callback(ok);
  });
}

void UGCLocalCity::DeleteSave(Callback callback) {
  // Copied before ForgetFolder clears it. The folder is forgotten even if the delete fails later,
  // so a save made meanwhile goes to a new folder.
  const KENGINE::ProfileSaveFolderId folder = save_.GetFolder();
  save_.ForgetFolder();
  if (!manager_ || folder.folderName.IsEmpty()) {
    // Nothing on disk to delete.
    if (callback) callback(manager_ != nullptr);
    return;
  }
  // Captures the callback but not the city, which may therefore be gone when the delete finishes.
  manager_->Delete(folder, [callback](bool ok) {
    if (callback) callback(ok);
  });
}

// A local city has nothing to fetch, so success is reported at once, inside the call.
void UGCLocalCity::RequestDownload(Callback callback) {
  if (callback) callback(true);
}

void UGCLocalCity::Publish(const Callback& callback) {
  if (callback) callback(true);
}

void UGCLocalCity::Unpublish(const Callback& callback) {
  if (callback) callback(true);
}

KCORE::String UGCLocalCity::GetStateDescription() const {
  switch (state_) {
    case kStateNone: return KCORE::String();
    case kStateNotPublished: return CityLocalizedText("MENU_CITY_BROWSER_STATE_NOT_PUBLISHED");
    case kStatePublished: return CityLocalizedText("MENU_CITY_BROWSER_STATE_PUBLISHED");
    case kStateBanned: return CityLocalizedText("MENU_CITY_BROWSER_STATE_BANNED");
    case kStateInReview: return CityLocalizedText("MENU_CITY_BROWSER_STATE_IN_REVIEW");
    default: return KCORE::String(kCityInvalidState);
  }
}

KCORE::String UGCLocalCity::GetStateInfo() const {
  // Any value outside this range yields the invalid text. A state added after kStateInReview needs
  // this bound moved as well as a case in GetStateDescription.
  return state_ >= kStateNone && state_ <= kStateInReview ? KCORE::String() : KCORE::String(kCityInvalidState);
}

int32_t UGCLocalCity::GetBrowserIconID() const {
  switch (state_) {
    // A published city without the local flag shares icon 0 with the default case, so the icon
    // alone does not tell the two apart.
    case kStatePublished: return GetLocalFlag() ? 1 : 0;
    case kStateBanned:
    case kStateInReview: return 2;
    default: return 0;
  }
}

// --- UGCRemoteCity ---------------------------------------------------------

UGCRemoteCity::UGCRemoteCity() { SetStateEmblemID(kEmblemDownloaded); }

// Same rule as for the local city: the events go before the members of this class do.
UGCRemoteCity::~UGCRemoteCity() { ClearEvents(); }

std::unique_ptr<UGCCityEvent> UGCRemoteCity::MakeEvent(City::CityEvent* record) {
  return std::make_unique<UGCRemoteCityEvent>(record);
}

KCORE::String UGCRemoteCity::GetStateDescription() const {
  return CityLocalizedText("MENU_CITY_BROWSER_STATE_PUBLISHED");
}

void UGCRemoteCity::RequestDownload(Callback callback) {
  if (!task_ || !storage_) {
    downloadError_ = "no online storage to download from";
    if (callback) callback(false);
    return;
  }
  // The worker fills only this; the city changes when the completion runs
  // on the owner's thread.
  struct Fetched {
    City::CityData city;
    std::string error;
  };
  // Owned by both lambdas, so the buffer lasts until the later of them is done, even if the city
  // is deleted during the download.
  auto fetched = std::make_shared<Fetched>();
  // The storage pointer and id are copied here so that the worker does not read the city from its
  // own thread.
  NETWORK::OnlineStorage* storage = storage_;
  const int32_t id = GetOnlineId();
  std::weak_ptr<bool> alive = alive_;
  const bool queued = task_->Queue([storage, id, fetched] { return City::DownloadCity(*storage, id, &fetched->city, &fetched->error); },
                                   [this, alive, fetched, callback](bool ok) {
                                     const auto living = alive.lock();
                                     if (!living || !*living) return;
                                     if (ok) {
                                       // The events point into the record about to be replaced, so
                                       // they are cleared before the move and made anew after it.
                                       // On failure the old city and its events stay in use.
                                       ClearEvents();
                                       city_ = std::move(fetched->city);
                                       downloadError_.clear();
                                       RebuildEvents();
                                     } else {
                                       downloadError_ = fetched->error;
                                     }
                                     if (callback) callback(ok);
                                   });
  // A job the queue refuses is answered here, in place of the completion.
  if (!queued) {
    downloadError_ = "the storage task's queue is full";
    if (callback) callback(false);
  }
}

}  // namespace KGAME
