/*
 * Builds the result record of one car when its race ends and announces it to listeners. Init
 * settles which car and event are meant, OnCarFinished notes the finishing time, and
 * OnRaceFinished passes the TakeRaceEnd latch before FillCommon gathers the values and RankAndFire
 * completes and fires the record. The derby tracker works out its place between those last two
 * steps. Reset opens the latch for the next race.
 */
#include "kgame/race/results/ResultsTracker.h"

#include <cstdlib>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/race/rules/RaceAuthority.h"
#include "kgame/race/standing/RaceMirror.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

// The setting may be stored as a typed path or as text. The typed form is tried first, and an
// empty value in either form means the fallback, as does a missing pool.
PropertyPath ResultsPathSetting(const PropertyPath& key, const PropertyPath& fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return fallback;
  if (const PropertyPath* typed = pool->GetValuePtr<PropertyPath>(key)) return typed->IsEmpty() ? fallback : *typed;
  const KCORE::String text = pool->GetString(key, KCORE::String());
  return text.IsEmpty() ? fallback : PropertyPath(text.c_str());
}

template <class T>
T ResultsAbsolute(const char* path, const T& fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const T* value = pool ? pool->GetValuePtr<T>(PropertyPath(path)) : nullptr;
  return value ? *value : fallback;
}

}  // namespace

ResultsTracker::ResultsTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void ResultsTracker::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  const PropertyPath car = ResultsPathSetting(GetFullPath() + PropertyPath("CarPath"), GetParentPath());
  carPath_ = owner ? owner->MakeFullPath(car) : car;
  // The component's own EventPath setting comes first, then the path from the event settings, then
  // an empty path, with which FillCommon skips the rank table.
  eventPath_ = ResultsPathSetting(GetFullPath() + PropertyPath("EventPath"),
                                  ResultsAbsolute<PropertyPath>("EventSettings.EventPath", PropertyPath()));
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* id = pool ? pool->GetValuePtr<int>(carPath_ + PropertyPath("CarId")) : nullptr;
  // -1 marks an unknown car id. FillCommon then grants no fastest lap.
  carId_ = id ? *id : -1;
  if (carId_ < 0) {
    // The car tables of a client carry no id: the number in "Car<n>".
    const KCORE::String last = carPath_.GetLastPartName();
    // "Car12" gives 12. The length test makes sure that something follows the three letters before
    // the pointer is moved past them.
    if (last.Size() > 3 && last.View().starts_with("Car")) carId_ = std::atoi(last.c_str() + 3);
  }
  accumulatedScore_ = 0;
  finishTime_ = 0;
  fired_ = false;
}

// Keeps results_ and accumulatedScore_: the last record stays readable, and the score goes on
// adding up across races until Init clears it.
void ResultsTracker::Reset(const KENGINE::FrameRecord&) {
  finishTime_ = 0;
  fired_ = false;
}

int ResultsTracker::ReadCarInt(const char* relative) const {
  return ReadServerValueAt<int>(Client(), carPath_ + PropertyPath(relative), 0);
}

// Keeps the race clock as it stood when the car finished. By the time FillCommon runs the clock
// may have moved on; a finishTime_ of 0 tells it that no finish was noted.
void ResultsTracker::OnCarFinished() {
  finishTime_ = ReadServerValueAt<unsigned int>(Client(), carPath_ + PropertyPath("RacePositionTracker.CurrentRaceTime"),
                                                0u);
}

void ResultsTracker::FillCommon(bool completed) {
  // Starting from an empty record keeps values of the previous race out of fields that are not
  // filled this time.
  results_ = RaceResults();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  results_.eventPath = eventPath_;
  results_.gameMode = ResultsAbsolute<int>("EventSettings.GameMode", 0);
  KENGINE::GameClientServerBase* owner = GetOwner();
  results_.players = static_cast<int>(CollectRaceCars(owner, "ResultsTracker").Size());
  // CollectRaceCars leaves out tables without a usable CarId, and a client's tables may carry
  // none, so a count of zero falls back to the number of car tables.
  if (results_.players == 0 && pool && owner) {
    if (const KCORE::PropertyBlockTable* cars = pool->FindTable(owner->GetBasePath() + PropertyPath("Cars")))
      results_.players = static_cast<int>(cars->GetTables().Size());
  }
  results_.carName = carPath_.GetLastPartName();
  results_.position = ReadCarInt("RacePositionTracker.Position");
  results_.frags = ReadCarInt("FragTracker.Frags");
  results_.boostFrags = ReadCarInt("FragTracker.BoostFrags");
  results_.deaths = ReadCarInt("FragTracker.Deaths");
  const uint32_t raceTime =
      ReadServerValueAt<unsigned int>(Client(), carPath_ + PropertyPath("RacePositionTracker.CurrentRaceTime"), 0u);
  results_.raceTime = raceTime;
  results_.notCompleted = !completed;
  // Scaled down by a thousand: a driven distance of 2500 is recorded as 2.5.
  results_.drivenDistance =
      ReadServerValueAt<float>(Client(), carPath_ + PropertyPath("StatisticsTracker.DrivenDistance"), 0.0f) * 0.001f;
  const PropertyPath base = owner ? owner->GetBasePath() : PropertyPath();
  const int fastest =
      ReadServerValueAt<int>(Client(), base + PropertyPath("GameMode.RaceScore.FastestLapCarId"), -1);
  // The test for a known id is needed because -1 is also the default for "no fastest lap yet"; two
  // unknowns would otherwise match.
  results_.fastestLap = results_.gameMode == kGameModeRacing && carId_ >= 0 && fastest == carId_;
  results_.destructionScore = ReadCarInt("RaceScore.DestructionScore");
  results_.destructionScore2 = results_.destructionScore;
  results_.damageScore = ReadCarInt("RaceScore.DamageScore");
  results_.fragScore = ReadCarInt("RaceScore.FragScore");
  // A noted finish is exact and wins over the estimate. A car still on its way gets the time
  // projected from its progress, or kNoFinishTime if it has made none.
  if (finishTime_ != 0) {
    results_.finishTime = finishTime_;
  } else {
    const int remaining = ReadServerValueAt<int>(Client(), carPath_ + PropertyPath("RacePositionTracker.DistanceToFinish"), 0);
    const int start =
        ReadServerValueAt<int>(Client(), carPath_ + PropertyPath("RacePositionTracker.StartDistanceToFinish"), 0);
    results_.finishTime = EstimateFinishTime(raceTime, remaining, start);
  }
  results_.combinedScore = ReadCarInt("RaceScore.CombinedScore");
  if (pool && !eventPath_.IsEmpty()) {
    KCORE::PropertyArray<int> ranks;
    // When the event has no RankPosition block, rankPositions_ keeps what it held before.
    if (pool->FindBlock(eventPath_ + PropertyPath("RankPosition")) &&
        ranks.Bind(eventPath_ + PropertyPath("RankPosition"), KCORE::Array<int>(), KCORE::PropertyPoolCreation::Reader))
      rankPositions_ = ranks.Get();
  }
}

// The position must be final before this call, because the rank and its bonus are derived from it
// here. The event goes last, so listeners receive the finished record and find the total, the
// counter and the pending session flag already updated.
void ResultsTracker::RankAndFire() {
  results_.rank = RankOf(rankPositions_, results_.position, results_.gameMode);
  results_.rankBonus = RankBonusOf(results_.rank, static_cast<int>(rankPositions_.Size()));
  accumulatedScore_ += results_.combinedScore;
  ++resultsFired_;
  sessionPending_ = true;
  raceResultsEvent.Fire(static_cast<const RaceResults&>(results_));
}

// Replaces the standing in a record already built and derives rank and bonus again, so that they
// cannot disagree with the new position. It fires no event and adds no score, which keeps the race
// from being counted twice. A finish time of 0 is stored as kNoFinishTime.
void ResultsTracker::SetAgreedStanding(int position, uint32_t raceTimeMs, uint32_t finishTimeMs) {
  results_.position = position;
  results_.raceTime = raceTimeMs;
  results_.finishTime = finishTimeMs != 0 ? finishTimeMs : kNoFinishTime;
  results_.rank = RankOf(rankPositions_, results_.position, results_.gameMode);
  results_.rankBonus = RankBonusOf(results_.rank, static_cast<int>(rankPositions_.Size()));
}

// The first call after Init or Reset gets true, later ones false, so repeated race ends yield one
// record.
bool ResultsTracker::TakeRaceEnd() {
  if (fired_) return false;
  fired_ = true;
  return true;
}

void ResultsTracker::OnRaceFinished(bool completed) {
  if (!TakeRaceEnd()) return;
  FillCommon(completed);
  RankAndFire();
}

void RacingResultsTracker::OnRaceFinished(bool completed) { ResultsTracker::OnRaceFinished(completed); }

void DerbyResultsTracker::Init() {
  ResultsTracker::Init();
  lastManStanding_ = MakePropertyBool("LastManStanding", false).GetOr(false);
}

// Runs the base steps itself instead of calling the base method, because the place has to be
// replaced after FillCommon and before RankAndFire derives the rank from it and sends the record
// out.
void DerbyResultsTracker::OnRaceFinished(bool completed) {
  if (!TakeRaceEnd()) return;
  FillCommon(completed);
  // The place afresh from every car of the client.
  KENGINE::GameClientServerBase* owner = GetOwner();
  KCORE::Array<DerbyStanding> cars;
  std::size_t self = 0;
  bool found = false;
  if (owner) {
    const PropertyPath base = owner->GetBasePath();
    // The list is indexed by car id and holds the drop-out numbers that ServerDerbyRules
    // publishes.
    const KCORE::Array<int> deathOrder =
        ReadServerArrayAt<int>(Client(), base + PropertyPath("DerbyRules.DeathOrder"));
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    const KCORE::PropertyBlockTable* table = pool ? pool->FindTable(base + PropertyPath("Cars")) : nullptr;
    if (table) {
      for (const KCORE::PropertyBlockTable* car : table->GetTables()) {
        const KCORE::String last = car->GetPath().GetLastPartName();
        if (last.Size() <= 3 || !last.View().starts_with("Car")) continue;
        DerbyStanding standing;
        standing.carId = std::atoi(last.c_str() + 3);
        const PropertyPath path = car->GetPath();
        standing.combinedScore = ReadServerValueAt<int>(Client(), path + PropertyPath("RaceScore.CombinedScore"), 0);
        standing.frags = ReadServerValueAt<int>(Client(), path + PropertyPath("FragTracker.Frags"), 0);
        standing.respawnsLeft = ReadServerValueAt<int>(Client(), path + PropertyPath("CarRespawn.RespawnsLeft"), 0);
        // A car the list does not cover gets 9999. Since the larger number ranks higher in last
        // man standing, it counts as having outlasted a car with a small drop-out number.
        standing.deathOrder = standing.carId >= 0 && static_cast<std::size_t>(standing.carId) < deathOrder.Size()
                                  ? deathOrder[static_cast<std::size_t>(standing.carId)]
                                  : 9999;
        if (standing.carId == carId_) {
          // The size before PushBack is the index this car is about to get.
          self = cars.Size();
          found = true;
        }
        cars.PushBack(standing);
      }
    }
  }
  // If the own car is not among the tables, the position read by FillCommon stands.
  if (found) results_.position = DerbyPlaceOf(cars.Data(), cars.Size(), self, lastManStanding_);
  RankAndFire();
}

}  // namespace KGAME
