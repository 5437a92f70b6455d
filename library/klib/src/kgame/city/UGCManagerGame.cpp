/*
 * Owns the player's own city, the downloaded city and the local and remote city lists, and offers
 * them to a Flash view. Activate creates these objects once, and OnBind and OnUnbind attach them
 * to the view and detach them. selected_ is a plain pointer to one of the owned cities, set
 * through CreateCity or after an ownership check, and OnRaceResults writes a creator's score to
 * that city's event. EndFrame counts down the domination challenges, and a database callback fills
 * the table of car classes.
 */
#include "kgame/city/UGCManagerGame.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Unicode.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashLoadingNotice.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kgame/city/UGCCityEvent.h"
#include "kgame/city/UGCLocalData.h"
#include "kgame/race/results/RaceResults.h"

namespace KGAME {

// ---- UGCDominationChallenge

void UGCDominationChallenge::SetRemaining(int64_t remainingMs) {
  remainingMs_ = std::max<int64_t>(remainingMs, 0);
  Split();
}

void UGCDominationChallenge::Tick(uint32_t elapsedMs) {
  // The subtraction is signed, so a frame longer than the time left goes below zero and is clamped
  // instead of wrapping round.
  remainingMs_ -= static_cast<int64_t>(elapsedMs);
  if (remainingMs_ < 0) remainingMs_ = 0;
  Split();
}

void UGCDominationChallenge::Split() {
  // Part seconds are dropped. 3725900 ms gives 3725 s, which splits into 1 hour, 2 minutes and 5
  // seconds; 900 ms shows as all zeros although time is left.
  const int64_t seconds = remainingMs_ / 1000;
  hours_ = static_cast<int32_t>(seconds / 3600);
  minutes_ = static_cast<int32_t>((seconds % 3600) / 60);
  seconds_ = static_cast<int32_t>((seconds % 3600) % 60);
}

// ---- UGCManagerGame

UGCManagerGame::UGCManagerGame(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr;
  if (!handler) return;
  carClassData_ = handler->GetDatabase(KCORE::PropertyPath(kCarClassesPath));
  carClassConnection_.Connect<UGCManagerGame, &UGCManagerGame::OnCarClassesLoaded>(carClassData_, this);
}

UGCManagerGame::~UGCManagerGame() {
  // Comes first, so a database callback cannot reach members that are being torn down.
  carClassConnection_.Disconnect();
  // The Flash side first (it may still reference the cities), then the
  // cities and lists in reverse order of creation.
  Unbind();
  selected_ = nullptr;
  localData_.reset();
  remoteLists_.clear();
  downloaded_.reset();
  localList_.reset();
  ownCity_.reset();
  // Gives back the reference taken in FindStorage, after the cities that were handed its task and
  // storage are let go.
  if (storageComponent_) storageComponent_->Release();
}

void UGCManagerGame::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  // The database may have loaded before this point. If it has not, the call returns at once and
  // the connection made in the constructor brings the data later.
  OnCarClassesLoaded();
}

void UGCManagerGame::SetSaveManager(KENGINE::ProfileSaveManager* saves) {
  // Kept as well as passed on, so a manager set before Activate still reaches the objects created
  // there.
  saves_ = saves;
  if (ownCity_) ownCity_->SetSaveManager(saves_);
  if (localList_) localList_->SetSaveManager(saves_);
}

void UGCManagerGame::FindStorage() {
  // A task that is already set, for example by SetStorage, is not replaced.
  if (task_ || storageComponent_) return;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!pool || !owner) return;
  const KCORE::PropertyPath at = GetFullPath() + KCORE::PropertyPath("KStorageTask");
  KCORE::PropertyPath path;
  // The property may hold the component's path either as a path or as plain text.
  if (const auto* value = pool->GetValuePtr<KCORE::PropertyPath>(at)) {
    path = *value;
  } else if (const auto* text = pool->GetValuePtr<KCORE::String>(at)) {
    path = KCORE::PropertyPath(text->c_str());
  }
  if (path.IsEmpty()) return;
  auto* component = dynamic_cast<NETWORK::KStorageTaskComponent*>(owner->GetComponent(path));
  if (!component || !component->GetTask()) return;
  // task_ and storage_ come from this component, so a reference is held for as long as they are
  // kept.
  component->AddRef();
  storageComponent_ = component;
  task_ = component->GetTask();
  storage_ = component->GetStorage();
}

void UGCManagerGame::SetStorage(NETWORK::KStorageTask* task, NETWORK::OnlineStorage* storage) {
  task_ = task;
  storage_ = storage;
  if (ownCity_) ownCity_->SetStorage(task_, storage_);
  if (downloaded_) downloaded_->SetStorage(task_, storage_);
}

void UGCManagerGame::Activate(const KENGINE::FrameRecord& frame) {
  ClientComponent::Activate(frame);
  if (activated_) return;
  activated_ = true;
  // Has to run before the cities are created, because they are given task_ and storage_ below.
  FindStorage();
  ownCity_ = std::make_shared<UGCLocalCity>(saves_);
  ownCity_->SetStorage(task_, storage_);
  ownCity_->SetStateEmblemID(UGCCity::kEmblemOwnCity);
  // Built from ownCity_, so the own city must exist first.
  localList_ = std::make_unique<UGCLocalCityList>(ownCity_, saves_);
  downloaded_ = std::make_unique<UGCRemoteCity>();
  downloaded_->SetStorage(task_, storage_);
  remoteLists_[kGhostCareerFilter] = std::make_shared<UGCRemoteCityList>(KCORE::String(kGhostCareerFilter));
  localData_ = std::make_unique<UGCLocalData>();
  for (auto& group : groups_) group.clear();
  current_.fill(0);
  // Bound before activation: the new objects join the view now.
  if (IsBound()) OnBind();
}

void UGCManagerGame::OnCarClassesLoaded() {
  if (!carClassData_.IsLoaded()) return;
  // The table is rebuilt from nothing, so a repeated call does not add cars twice.
  carClasses_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* root = pool ? pool->FindTable(KCORE::PropertyPath(kCarClassesPath)) : nullptr;
  if (!root) return;
  for (const KCORE::PropertyBlockTable* entry : root->GetTables()) {
    // The entry is made before its list is checked, so a class without a usable "Cars" list is
    // still present, with no cars.
    std::vector<std::string>& cars = carClasses_[entry->GetPath().ToString().c_str()];
    const KCORE::PropertyBlockBase* list = entry->FindProperty(KCORE::PropertyPath("Cars"));
    if (!list || list->GetType() != KCORE::PROPERTY_POOLSTRING) continue;
    for (int i = 0; i < list->GetElementCount(); ++i) {
      const auto* car = static_cast<const KCORE::String*>(list->GetValueAddress(i));
      if (car) cars.emplace_back(car->c_str());
    }
  }
}

UGCCity* UGCManagerGame::CreateCity() {
  if (!ownCity_) return nullptr;
  // No new object is made: the one own city is selected and reset, so pointers to it stay valid.
  selected_ = ownCity_.get();
  ownCity_->ResetToNew();
  return ownCity_.get();
}

UGCRemoteCityList* UGCManagerGame::GetRemoteCityList(KCORE::String filter) const {
  const auto found = remoteLists_.find(filter.c_str());
  return found == remoteLists_.end() ? nullptr : found->second.get();
}

bool UGCManagerGame::IsOwnedCity(const UGCCity* city) const {
  // Only addresses are compared and the city itself is not read. The lists are walked in full, so
  // the cost grows with the number of cities.
  if (!city) return false;
  if (city == ownCity_.get() || city == downloaded_.get()) return true;
  const auto holds = [city](const UGCCityList* list) {
    if (!list) return false;
    for (int32_t i = 0; i < list->GetTotalCityCount(); ++i) {
      if (list->GetCityAt(i) == city) return true;
    }
    return false;
  };
  if (holds(localList_.get())) return true;
  for (const auto& [filter, list] : remoteLists_) {
    if (holds(list.get())) return true;
  }
  return false;
}

bool UGCManagerGame::SelectCityObject(UGCCity* city) {
  // Null passes the check and clears the selection; a refused city leaves the old selection alone.
  if (city && !IsOwnedCity(city)) return false;
  selected_ = city;
  return true;
}

KFLASH::CallResult UGCManagerGame::SelectCity(KFLASH::Value city) {
  if (city.IsUndefined()) {
    selected_ = nullptr;
    return KFLASH::CallResult::Done();
  }
  const std::string where = FlashObject::GetName() + ".SelectCity: ";
  if (!city.IsObject()) {
    return KFLASH::CallResult::Refused(where + "expected a city, got " + KFLASH::ValueTypeName(city));
  }
  KFLASH::FlashView* view = GetView();
  // The handle is looked up only if the value belongs to this view's movie, and the cast turns
  // objects that are not cities into null.
  auto* object =
      view && city.GetMovie() == view->GetMovie() ? dynamic_cast<UGCCity*>(view->GetObject(city.GetHandle())) : nullptr;
  if (!object || !SelectCityObject(object)) {
    return KFLASH::CallResult::Refused(where + "not a city of this manager");
  }
  return KFLASH::CallResult::Done();
}

void UGCManagerGame::OnRaceResults(const RaceResults& results) {
  // Results count only in creator mode with a city and an event selected. An unplaced or
  // incomplete race changes neither the score nor the result flag.
  if (resultsMode_ != kResultsModeCreator || !selected_) return;
  UGCCityEvent* event = selected_->GetSelectedCityEvent();
  if (!event) return;
  // A placed, completed race is the creator's result; its combined score
  // becomes the event's creator score.
  if (results.position > 0 && !results.notCompleted) {
    event->SetCreatorScoreAndValidate(results.combinedScore);
    selected_->SetResultFlag(true);
  }
}

void UGCManagerGame::EndFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::EndFrame(frame);
  TickChallenges(frame.realTime.frameSpanMs);
}

void UGCManagerGame::TickChallenges(uint32_t elapsedMs) {
  if (!challengesActive_) return;
  if (single_.IsRunning()) single_.Tick(elapsedMs);
  for (size_t g = 0; g < groups_.size() && challengesActive_; ++g) {
    std::vector<UGCDominationChallenge>& group = groups_[g];
    for (size_t i = 0; i < group.size(); ++i) {
      // Every challenge in a group counts down, not just the current one. When entry 0 runs out,
      // current_ moves to 1, and entry 1 is then ticked and tested in this same pass, so both can
      // end in one frame.
      group[i].Tick(elapsedMs);
      if (static_cast<int32_t>(i) != current_[g] || group[i].IsRunning()) continue;
      if (current_[g] == 0) {
        current_[g] = 1;
      } else {
        // Cleared before the callback, so a callback that starts new challenges is not undone. The
        // return then keeps the loops from touching groups the callback may have changed.
        challengesActive_ = false;
        if (challengeDone_) challengeDone_(1);
        return;
      }
    }
  }
}

void UGCManagerGame::ShowNotice(const char* key) {
  if (notice_) notice_->Show(KCORE::Utf8ToWide(CityLocalizedText(key).c_str()));
}

void UGCManagerGame::OnUploadStarted() { ShowNotice("UGC_PUBLISH_CITY"); }

void UGCManagerGame::OnTrackListStarted() { ShowNotice("UGC_LIST_TRACKS"); }

void UGCManagerGame::OnFinished() {
  if (notice_) notice_->Hide();
}

void UGCManagerGame::BindChild(KFLASH::FlashObject& object, const char* name) {
  // OnBind can run again from Activate, so children that are already bound are skipped. GetView()
  // must not be null here.
  if (object.IsBound()) return;
  object.Bind(*GetView(), FlashObject::GetName() + "." + name, "tromble.DataProvider");
}

void UGCManagerGame::OnBind() {
  createCity_.Install();
  getLocalList_.Install();
  getRemoteList_.Install();
  getSelected_.Install();
  selectCity_.Install();
  // Before Activate these objects do not exist yet, and OnBind then installs just the functions.
  if (localList_) BindChild(*localList_, "LocalCityList");
  if (ownCity_) BindChild(*ownCity_, "OwnCity");
  if (downloaded_) BindChild(*downloaded_, "DownloadedCity");
  for (const auto& [filter, list] : remoteLists_) BindChild(*list, ("RemoteCityList." + filter).c_str());
}

void UGCManagerGame::OnUnbind() {
  // Children leave in the reverse of the order in which OnBind attached them, and the functions go
  // last.
  for (const auto& [filter, list] : remoteLists_) list->Unbind();
  if (downloaded_) downloaded_->Unbind();
  if (ownCity_) ownCity_->Unbind();
  if (localList_) localList_->Unbind();
  createCity_.Remove();
  getLocalList_.Remove();
  getRemoteList_.Remove();
  getSelected_.Remove();
  selectCity_.Remove();
}

}  // namespace KGAME
