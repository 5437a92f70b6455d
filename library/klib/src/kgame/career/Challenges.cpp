/*
 * Turns challenge tables into records, keeps a short list of unfinished ones active, and marks
 * them completed as frags, race results and driving come in. LoadChallenges builds and sorts the
 * records and SelectActiveChallenges picks from them, and a data change runs both again. The
 * manager's event methods and the per-frame tracker filter by IsChallengeApplicable and then meet
 * in CheckChallenge, which sets the completed flag and leaves the money to PayCompletedRewards.
 * Progress sits in properties under the save path rather than in the records, so a rebuilt record
 * binds to the same values. The tracker holds data paths instead of pointers, because a reload
 * destroys the records.
 */
#include "kgame/career/Challenges.h"

#include <algorithm>
#include <cmath>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/career/Career.h"
#include "kgame/career/CareerData.h"
#include "kgame/career/CareerGarage.h"
#include "kgame/damage/FragInfo.h"
#include "kgame/race/results/RaceResults.h"

namespace KGAME {

namespace {

// A bool, or a number read as one (0 is false).
bool ChallengeReadBool(const KCORE::PropertyPath& table, const char* key, bool fallback) {
  // A real bool block is read directly. Anything else, a missing block included, goes through
  // ReadInt with the fallback turned into 1 or 0, so 2 reads as true and a missing key gives back
  // the fallback.
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(table + KCORE::PropertyPath(key)) : nullptr;
  if (block && !block->IsPlaceholder() && !block->IsArray() &&
      block->GetType() == KCORE::PropertyTypeOf<bool>::value) {
    return static_cast<const KCORE::PropertyBlock<bool>*>(block)->GetValue();
  }
  return CareerData::ReadInt(table, key, fallback ? 1 : 0) != 0;
}

// A path setting of the component, given as a path or as text.
KCORE::PropertyPath ChallengePathSetting(const KCORE::PropertyPath& path, const char* fallback) {
  // BindExisting is tried with the path type first and then with text, so either form in the data
  // works. The fallback applies when neither binds.
  KCORE::Property<KCORE::PropertyPath> asPath;
  if (asPath.BindExisting(path)) return asPath.Get();
  KCORE::Property<KCORE::String> asText;
  if (asText.BindExisting(path)) return KCORE::PropertyPath(asText.Get());
  return KCORE::PropertyPath(fallback);
}

// Without a pool or the setting this gives 0, which matches no challenge whose mode is above 0, so
// such challenges do not count then.
int32_t ChallengeRaceGameMode() {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* mode = pool ? pool->GetValuePtr<int>(KCORE::PropertyPath("EventSettings.GameMode")) : nullptr;
  return mode ? *mode : 0;
}

const KCORE::PropertyPath& ChallengeManagerPath() {
  // A function-local static is built on the first call, so the path is not made while globals are
  // still being initialised, and later calls reuse it.
  static const KCORE::PropertyPath path("Game.ChallengeManager");
  return path;
}

}  // namespace

// The five values are bound together under one table. ResetProgress relies on that when it tests
// completed alone before writing them.
void Challenge::BindProgress(const KCORE::PropertyPath& progressTable) {
  completed.Bind(progressTable, "Completed", false, 0);
  currentFrags.Bind(progressTable, "CurrentFrags", 0, 0);
  currentDrivenDistance.Bind(progressTable, "CurrentDrivenDistance", 0.0f, 0);
  currentDriftingDistance.Bind(progressTable, "CurrentDriftingDistance", 0.0f, 0);
  currentAirtimeDistance.Bind(progressTable, "CurrentAirtimeDistance", 0.0f, 0);
}

// An unbound record has no stored progress to clear, so the call does nothing.
void Challenge::ResetProgress() {
  if (!completed.IsBound()) return;
  completed.Set(false);
  currentFrags.Set(0);
  currentDrivenDistance.Set(0.0f);
  currentDriftingDistance.Set(0.0f);
  currentAirtimeDistance.Set(0.0f);
}

// The tracker asks this before it calls CheckChallenge. Without the test, a challenge with nothing
// but a finishing position to meet would complete on the first driven frame, because the tracker
// passes -1 for the position and CheckChallenge skips conditions that were not supplied.
bool Challenge::HasDistanceGoal() const {
  return totalDrivenDistance > 0.0f || totalDriftingDistance > 0.0f || totalAirtimeDistance > 0.0f ||
         longestDriftingDistance > 0.0f || longestAirtimeDistance > 0.0f;
}

// The match is exact and case-sensitive. An empty or unknown text falls to the any-mode value
// instead of making the record invalid.
int32_t ChallengeManager::GameModeFromText(const KCORE::String& text) {
  if (text.View() == "Race") return kChallengeRaceMode;
  if (text.View() == "Derby") return kChallengeDerbyMode;
  return kChallengeAnyMode;
}

ChallengeManager::ChallengeManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), gameMode_(&ChallengeRaceGameMode) {
  dataPath_ = ChallengePathSetting(GetFullPath() + KCORE::PropertyPath("DataPath"), "Data.Career.Challenges");
  savePath_ = ChallengePathSetting(GetFullPath() + KCORE::PropertyPath("SavePath"), "Save.Career.Challenges");
}

ChallengeManager::ChallengeManager(const KCORE::PropertyPath& dataPath, const KCORE::PropertyPath& savePath)
    : ClientComponent(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath()),
      dataPath_(dataPath),
      savePath_(savePath) {}

ChallengeManager::~ChallengeManager() { dataConnection_.Disconnect(); }

// A career set beforehand is kept, otherwise it is looked up on the owner. If none is found,
// IsChallengeApplicable finds no wrapper and refuses each challenge. The initialised flag goes up
// before ListenToData so that a notification arriving while listening starts is not ignored by
// OnDataChanged.
void ChallengeManager::Init() {
  ClientComponent::Init();
  if (!career_ && GetOwner()) career_ = dynamic_cast<Career*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.Career")));
  initialised_ = true;
  ListenToData();
  LoadChallenges();
}

void ChallengeManager::ListenToData() {
  // Init may run again, and the flag keeps a second run from registering the same listeners twice.
  if (listening_) return;
  listening_ = true;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  if (KCORE::ResourceHandlerDatabase* handler = pool->GetResourceHandler()) {
    data_ = handler->GetDatabase(dataPath_);
    dataConnection_.Connect<ChallengeManager, &ChallengeManager::OnDataChanged>(data_, this);
  }
  // The count of active challenges is watched by its own path, so changing that one number also
  // leads to a new selection through OnPropertyChanged.
  pool->AddPathListener(dataPath_ + KCORE::PropertyPath("NumActiveChallenges"), this);
}

void ChallengeManager::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  rewardsPending_ = false;
}

// The data changed: every record is read again (the tracker finds them by
// path, so nothing it holds dangles).
void ChallengeManager::OnDataChanged() {
  if (initialised_) LoadChallenges();
}
void ChallengeManager::OnPropertyCreated(KCORE::PropertyBlockBase&, const void*) { OnDataChanged(); }
void ChallengeManager::OnPropertyChanged(KCORE::PropertyBlockBase&, const void*) { OnDataChanged(); }

// The records are rebuilt from nothing. The active list is cleared first because it holds raw
// pointers into the records that the next line destroys, so a pointer obtained from Find or from
// the active list must not be kept across this call.
void ChallengeManager::LoadChallenges() {
  ++loads_;
  active_.clear();
  records_.clear();
  for (const KCORE::PropertyPath& group : CareerData::ChildTables(dataPath_)) {
    const KCORE::PropertyPath groupName = group.GetLast();
    // These group values are defaults for the challenges below: an empty text, an empty slot list
    // or a missing count in a challenge takes the group's value, so a maker shared by a whole
    // group can be written once.
    const KCORE::String groupCarMaker = CareerData::ReadString(group, "CarManufacturer");
    const KCORE::String groupPartMaker = CareerData::ReadString(group, "PartManufacturer");
    const int32_t groupPartCount = CareerData::ReadInt(group, "NumManufacturerParts", -1);
    const std::vector<KCORE::String> groupSlots = CareerData::ReadStrings(group, "ManufacturerSlots");
    // The position starts at 0 again in each group, so challenges from different groups interleave
    // when sorted.
    int32_t position = 0;
    for (const KCORE::PropertyPath& table : CareerData::ChildTables(group)) {
      auto c = std::make_unique<Challenge>();
      c->dataPath = table;
      c->title = CareerData::ReadWide(table, "Title");
      c->description = CareerData::ReadWide(table, "Description");
      c->money = CareerData::ReadInt(table, "Money", 0);
      c->gameMode = GameModeFromText(CareerData::ReadString(table, "GameMode"));
      c->global = ChallengeReadBool(table, "Global", false);
      const KCORE::String carMaker = CareerData::ReadString(table, "CarManufacturer");
      c->carManufacturer = carMaker.IsEmpty() ? groupCarMaker : carMaker;
      const KCORE::String partMaker = CareerData::ReadString(table, "PartManufacturer");
      c->partManufacturer = partMaker.IsEmpty() ? groupPartMaker : partMaker;
      c->manufacturerPartCount = CareerData::ReadInt(table, "NumManufacturerParts", groupPartCount);
      std::vector<KCORE::String> slots = CareerData::ReadStrings(table, "ManufacturerSlots");
      c->manufacturerSlots = slots.empty() ? groupSlots : std::move(slots);
      // A default of -1 switches a condition off. For MaxDeaths this matters, since 0 is a real
      // goal there: finish without dying.
      c->frags = CareerData::ReadInt(table, "Frags", -1);
      c->maxDeaths = CareerData::ReadInt(table, "MaxDeaths", -1);
      c->minPosition = CareerData::ReadInt(table, "MinPosition", -1);
      c->specificPosition = CareerData::ReadInt(table, "SpecificPosition", -1);
      c->fastestLap = ChallengeReadBool(table, "FastestLap", false);
      c->totalDrivenDistance = CareerData::ReadFloat(table, "TotalDrivenDistance", 0.0f);
      c->totalDriftingDistance = CareerData::ReadFloat(table, "TotalDriftingDistance", 0.0f);
      c->totalAirtimeDistance = CareerData::ReadFloat(table, "TotalAirtimeDistance", 0.0f);
      c->longestDriftingDistance = CareerData::ReadFloat(table, "LongestDriftingDistance", 0.0f);
      c->longestAirtimeDistance = CareerData::ReadFloat(table, "LongestAirtimeDistance", 0.0f);
      // Each place further down a group adds 201 to the money. The first challenge with 500 money
      // gets 500 and the second with 300 gets 501, so the first stays ahead although it pays more.
      c->sortKey = c->money + 201 * position;
      // The save path repeats the group and table names, so equal table names in two groups keep
      // separate progress.
      c->BindProgress(savePath_ + groupName + table.GetLast());
      records_.push_back(std::move(c));
      ++position;
    }
  }
  // The stable sort leaves records with equal keys in the order they were read, which keeps the
  // selection the same from one load to the next.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const std::unique_ptr<Challenge>& a, const std::unique_ptr<Challenge>& b) {
                     return a->sortKey < b->sortKey;
                   });
  SelectActiveChallenges();
}

void ChallengeManager::SelectActiveChallenges() {
  // A negative count is treated as 0, which leaves nothing active.
  const int32_t n = std::max(0, CareerData::ReadInt(dataPath_, "NumActiveChallenges", 0));
  active_.clear();
  for (const std::unique_ptr<Challenge>& c : records_) {
    if (static_cast<int32_t>(active_.size()) >= n) break;
    // Completed challenges do not use up a place. With a count of 3 and the first two records
    // completed, the third to fifth become active if they are unfinished.
    if (!c->IsCompleted()) active_.push_back(c.get());
  }
}

// Answers whether the present race, garage and selected car let a challenge count at all. The
// goals themselves are left to CheckChallenge, which does not repeat these tests, so callers have
// to ask here first.
bool ChallengeManager::IsChallengeApplicable(const Challenge& c) const {
  if (c.gameMode > 0 && (!gameMode_ || gameMode_() != c.gameMode)) return false;
  const CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  if (!wrapper || wrapper->GetOwnedCars().empty()) return false;
  const GarageCarSlot* selected = wrapper->GetSelectedCar();
  if (!c.carManufacturer.IsEmpty() && (!selected || selected->car.manufacturer.View() != c.carManufacturer.View()))
    return false;
  if (!c.partManufacturer.IsEmpty()) {
    if (!selected) return false;
    const CarPartList& parts = selected->car.defaultParts;
    // Named slots take precedence over the part count: each listed slot must hold a part of the
    // maker, and an empty slot fails. The count is used when no slots are listed, and then it does
    // not matter where the parts sit.
    if (!c.manufacturerSlots.empty()) {
      for (const KCORE::String& slot : c.manufacturerSlots) {
        const CarUpgradePart* part = parts.FindBySecondName(slot);
        if (!part || part->Manufacturer.View() != c.partManufacturer.View()) return false;
      }
    } else if (c.manufacturerPartCount > 0) {
      int32_t count = 0;
      for (std::size_t i = 0; i < parts.Size(); ++i)
        if (parts.parts[i].Manufacturer.View() == c.partManufacturer.View()) ++count;
      if (count < c.manufacturerPartCount) return false;
    }
  }
  return true;
}

// Conditions are joined by "and": the first one missed returns without a change, and reaching the
// end completes the challenge. A position of 0 or less and a negative death count, air or drift
// mean that the caller has no such value, and the condition is skipped. The fastest lap differs,
// since false counts as not achieved.
void ChallengeManager::CheckChallenge(Challenge& c, int32_t position, int32_t deaths, bool fastestLap, float air,
                                      float drift) {
  if (!c.completed.IsBound()) return;
  if (c.frags > 0 && c.currentFrags.Get() < c.frags) return;
  // The limit itself still passes: with a limit of 3, finishing third completes and fourth does
  // not.
  if (c.minPosition > 0 && position > 0 && position > c.minPosition) return;
  if (c.specificPosition > 0 && position > 0 && position != c.specificPosition) return;
  if (c.maxDeaths >= 0 && deaths >= 0 && deaths > c.maxDeaths) return;
  if (c.totalDrivenDistance > 0.0f && c.currentDrivenDistance.Get() < c.totalDrivenDistance) return;
  if (c.totalAirtimeDistance > 0.0f && c.currentAirtimeDistance.Get() < c.totalAirtimeDistance) return;
  if (c.totalDriftingDistance > 0.0f && c.currentDriftingDistance.Get() < c.totalDriftingDistance) return;
  // A measured 0 (on the ground, not drifting) is a measurement: only a
  // negative value means "not supplied", else driving on would complete a jump.
  if (c.longestAirtimeDistance > 0.0f && air >= 0.0f && air < c.longestAirtimeDistance) return;
  if (c.longestDriftingDistance > 0.0f && drift >= 0.0f && drift < c.longestDriftingDistance) return;
  if (c.fastestLap && !fastestLap) return;
  // The flag and the pending mark are set before the callbacks, so a listener that looks at the
  // challenge already finds it completed.
  c.completed.Set(true);
  rewardsPending_ = true;
  if (onCompleted) onCompleted(c);
  challengeUpdated.Fire(static_cast<const Challenge&>(c));
}

void ChallengeManager::OnFrag(int32_t attackerCarId) {
  // Only frags credited to car id 0 count.
  if (attackerCarId != 0) return;
  for (Challenge* c : active_) {
    // Challenges without a frag goal are left out. CheckChallenge would skip their position and
    // death limits here and could complete them on any frag.
    if (c->IsCompleted() || !IsChallengeApplicable(*c) || c->frags <= 0) continue;
    c->currentFrags.Set(c->currentFrags.Get() + 1);
    CheckChallenge(*c, -1, -1, false, -1.0f, -1.0f);
  }
}

void ChallengeManager::OnFrag(const FragInfo& frag) { OnFrag(frag.attackerCarId); }

void ChallengeManager::OnRaceResults(int32_t position, int32_t deaths, bool fastestLap) {
  for (Challenge* c : active_) {
    if (c->IsCompleted() || !IsChallengeApplicable(*c)) continue;
    // No distances are known at this point, so the two longest-distance conditions are passed as
    // not supplied, while the stored totals are still compared.
    CheckChallenge(*c, position, deaths, fastestLap, -1.0f, -1.0f);
  }
}

void ChallengeManager::OnRaceResults(const RaceResults& results) {
  OnRaceResults(results.position, results.deaths, results.fastestLap);
}

void ChallengeManager::PayCompletedRewards() {
  if (!rewardsPending_) return;
  for (Challenge* c : active_) {
    if (c->IsCompleted()) {
      if (career_) career_->AddMoney(c->money);
    } else if (!c->global) {
      c->ResetProgress();
    }
  }
  rewardsPending_ = false;
}

void ChallengeManager::ResetAllChallenges() {
  // Progress is cleared on all records, not just the active ones. The selection follows because it
  // passes over completed challenges, which are open again after the reset.
  for (const std::unique_ptr<Challenge>& c : records_) c->ResetProgress();
  SelectActiveChallenges();
  rewardsPending_ = false;
}

// Gives null when no record has the path, which happens to a tracker whose challenge was removed
// by a reload.
Challenge* ChallengeManager::Find(const KCORE::PropertyPath& dataPath) {
  for (const std::unique_ptr<Challenge>& c : records_)
    if (c->dataPath == dataPath) return c.get();
  return nullptr;
}

std::vector<KCORE::PropertyPath> ChallengeManager::GetActivePaths() const {
  std::vector<KCORE::PropertyPath> out;
  out.reserve(active_.size());
  for (const Challenge* c : active_) out.push_back(c->dataPath);
  return out;
}

ChallengeTracker::ChallengeTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

ChallengeTracker::ChallengeTracker() : ClientComponent(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath()) {}

void ChallengeTracker::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (owner) {
    car_ = dynamic_cast<const Car*>(owner->GetComponent(GetParentPath()));
    Init(dynamic_cast<ChallengeManager*>(owner->GetComponent(ChallengeManagerPath())));
  }
  // The tracker's parent path is the car's, so the car lookup and the four readings below it refer
  // to the same car.
  const KCORE::PropertyPath player = GetParentPath();
  const uint32_t reader = KCORE::PropertyPoolCreation::Reader;
  airborne_.Bind(player + KCORE::PropertyPath("AirtimeAmount.Status"), false, reader);
  drift_.Bind(player + KCORE::PropertyPath("DriftingAmount.Drift"), 0.0f, reader);
  currentAirtime_.Bind(player + KCORE::PropertyPath("StatisticsTracker.CurrentAirtimeDistance"), 0.0f, reader);
  currentDrifting_.Bind(player + KCORE::PropertyPath("StatisticsTracker.CurrentDriftingDistance"), 0.0f, reader);
  SetUpdateMask(KENGINE::HookBits::Update);
}

void ChallengeTracker::Update(const KENGINE::FrameRecord& frame) {
  // Without a car there is no speed to measure, and without a manager nothing to credit it to.
  if (!car_ || !manager_) return;
  TickInput in;
  in.dtMs = static_cast<float>(frame.gameTicks.tickStepMs);
  const KCORE::Vector3 v = car_->GetVelocity();
  in.speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  in.airborne = airborne_.GetOr(false);
  in.drift = drift_.GetOr(0.0f);
  in.currentAirtime = currentAirtime_.GetOr(0.0f);
  in.currentDrifting = currentDrifting_.GetOr(0.0f);
  Update(in);
}

// The paths are copied as they stand now. A selection made later by the manager reaches this
// tracker when Init is called with the manager again.
void ChallengeTracker::Init(ChallengeManager* manager) {
  manager_ = manager;
  active_ = manager ? manager->GetActivePaths() : std::vector<KCORE::PropertyPath>();
}

void ChallengeTracker::Update(const TickInput& in) {
  if (!manager_) return;
  // Milliseconds times speed per second, brought back to seconds: 20 ms at 50 gives 1.0. The
  // absolute value keeps a negative speed from taking distance away.
  const float d = in.dtMs * std::fabs(in.speed) * 0.001f;
  const float air = in.airborne ? d : 0.0f;
  // Drift to either side counts, so the test is for a value other than zero and not for a positive
  // one.
  const float drift = in.drift != 0.0f ? d : 0.0f;
  for (const KCORE::PropertyPath& path : active_) {
    // Looked up each tick: a reload of the data replaces the records.
    Challenge* c = manager_->Find(path);
    if (!c || c->IsCompleted() || !manager_->IsChallengeApplicable(*c)) continue;
    if (c->totalDrivenDistance > 0.0f) c->currentDrivenDistance.Set(c->currentDrivenDistance.Get() + d);
    if (c->totalAirtimeDistance > 0.0f) c->currentAirtimeDistance.Set(c->currentAirtimeDistance.Get() + air);
    if (c->totalDriftingDistance > 0.0f) c->currentDriftingDistance.Set(c->currentDriftingDistance.Get() + drift);
    // The distances go in before the check, so the frame that reaches a total also completes the
    // challenge.
    if (c->HasDistanceGoal()) manager_->CheckChallenge(*c, -1, -1, false, in.currentAirtime, in.currentDrifting);
  }
}

}  // namespace KGAME
