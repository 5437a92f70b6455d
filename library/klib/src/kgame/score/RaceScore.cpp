/*
 * Keeps the score of a race on the server and mirrors it for the client. Race events reach
 * ServerRaceScore, which turns them into points from a settings table and awards them to the car's
 * ServerPlayerRaceScore; that record also scores drifting, slipstream and airtime by itself, frame
 * by frame. Points gather in a pool while a combo timer runs, and when it expires the pool times
 * the multiplier is added to the combined score. ServerScoreList ranks the cars by that combined
 * score. On the client, PlayerRaceScore sends activations and collisions up as remote calls and
 * passes on the awards that come back.
 */
#include "kgame/score/RaceScore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../boost/GameplayCalls.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyArray.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/race/standing/RaceMirror.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/state/RaceStatus.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;
namespace Calls = GameplayCalls;

constexpr const char* kScoreRacingPrefix = "Settings.Gameplay.Scoring.Racing.";

// Joins prefix and key into one property path, so the prefix has to bring its own trailing dot, as
// kScoreRacingPrefix does.
float ScoreSetting(const char* prefix, const char* key, float fallback) {
  char path[160];
  std::snprintf(path, sizeof path, "%s%s", prefix, key);
  return Calls::FloatAt(PropertyPath(path), fallback);
}

int ScoreSettingInt(const char* prefix, const char* key) {
  char path[160];
  std::snprintf(path, sizeof path, "%s%s", prefix, key);
  return Calls::IntAt(PropertyPath(path), 0);
}

// Without a pool or a curve at the path the result is a default-constructed curve, so callers can
// evaluate it without a null check.
KCORE::HermiteCurve ScoreCurve(const PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(path) : nullptr;
  return curve ? *curve : KCORE::HermiteCurve();
}

// The setting may be stored as a path or as text, and is tried in that order. Empty text counts as
// not set and leads to the fallback.
PropertyPath ScorePathSetting(const PropertyPath& at, const char* fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool) {
    if (const PropertyPath* path = pool->GetValuePtr<PropertyPath>(at)) return *path;
    const KCORE::String text = pool->GetString(at, KCORE::String());
    if (!text.IsEmpty()) return PropertyPath(text.c_str());
  }
  return PropertyPath(fallback);
}

// The one report value all records share: the combined score of car 0 last
// reported.
int g_scoreLastReported = 0;

}  // namespace

// Rounds up to the next multiple of ten: 41 becomes 50, 40 stays 40. Zero and negative values come
// back unchanged.
int RoundScoreUp(int points) {
  if (points <= 0 || points % 10 == 0) return points;
  // Far beyond any award; stays clear of overflow.
  if (points > (1 << 29)) return points;
  return 10 * (points / 10) + 10;
}

// --- the per-car record ----------------------------------------------------------

ServerPlayerRaceScore::ServerPlayerRaceScore(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                             const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  struct Named {
    Local<int>* value;
    const char* name;
  };
  const Named scores[] = {{&frag_, "FragScore"},         {&combined_, "CombinedScore"},
                          {&destruction_, "DestructionScore"}, {&damage_, "DamageScore"},
                          {&drifting_, "DriftingScore"},   {&award_, "AwardScore"},
                          {&collectable_, "CollectableScore"}, {&slipstream_, "SlipstreamScore"},
                          {&airtime_, "AirtimeScore"},     {&lap_, "LapScore"},
                          {&pool_, "ScorePool"}};
  for (const Named& n : scores) n.value->Bind(self + PropertyPath(n.name), 0);
  // The timer is bound under the car and not under the record like the scores. PlayerRaceScore
  // binds the same place, so the two must change together.
  comboTimer_.Bind(GetParentPath() + PropertyPath("ComboTimerDuration"), 0);
  multiplier_.Bind(self + PropertyPath("ComboMultiplier"), 1.0f);
}

ServerPlayerRaceScore::~ServerPlayerRaceScore() {
  // The delegates bound in Init carry a pointer to this record, so the handles have to be released
  // before it is gone.
  for (KCORE::PropertyFunctionHandle* h : {&scoreAwarded_, &updateActivations_, &awardCollision_, &gainAward_})
    h->Release();
}

// An absent factor reads as 0, which means points of that kind still count but leave the
// multiplier where it is.
void ServerPlayerRaceScore::ReadSettings() {
  const char* p = kScoreRacingPrefix;
  comboActivation_ = ScoreSetting(p, "ComboPerActivationScore", 0.0f);
  comboCollateral_ = ScoreSetting(p, "ComboPerCollateralScore", 0.0f);
  comboFrag_ = ScoreSetting(p, "ComboPerFragScore", 0.0f);
  comboDamage_ = ScoreSetting(p, "ComboPerDamageScore", 0.0f);
  comboDrifting_ = ScoreSetting(p, "ComboPerDriftingScore", 0.0f);
  comboSlipstream_ = ScoreSetting(p, "ComboPerSlipstreamScore", 0.0f);
  comboAirtime_ = ScoreSetting(p, "ComboPerAirtimeScore", 0.0f);
  comboLap_ = ScoreSetting(p, "ComboPerCompleteLapScore", 0.0f);
  comboAward_ = ScoreSetting(p, "ComboPerAwardScore", 0.0f);
  comboCollectable_ = ScoreSetting(p, "ComboPerCollectableScore", 0.0f);
  comboFlip_ = ScoreSetting(p, "ComboPerFlip", 0.0f);
  comboSpin_ = ScoreSetting(p, "ComboPerSpin", 0.0f);
  const PropertyPath self = GetFullPath();
  // The combo and drifting blocks can be redirected for each record through a path property below
  // it; the slipstream block is at a fixed path.
  const PropertyPath combo =
      ScorePathSetting(self + PropertyPath("Scoring.ComboSettingsPath"), "Settings.Gameplay.Scoring.Racing.Combo");
  comboTimerMax_ = Calls::IntAt(combo + PropertyPath("ComboTimerDurationMax"), 3000);
  const PropertyPath drift =
      ScorePathSetting(self + PropertyPath("Scoring.DriftingScorePath"), "Settings.Gameplay.Scoring.Racing.Drifting");
  driftScore_ = Calls::FloatAt(drift + PropertyPath("ScoreFromDrifting"), 0.0f);
  driftThreshold_ = Calls::FloatAt(drift + PropertyPath("ScoreThresholdDriftingValue"), 0.0f);
  driftOverAngle_ = ScoreCurve(drift + PropertyPath("DriftScoreOverAngle"));
  const PropertyPath slip("Settings.Gameplay.Scoring.Racing.Slipstream");
  slipstreamThreshold_ = Calls::FloatAt(slip + PropertyPath("SlipstreamScoreThreshold"), 0.0f);
  slipstreamCurve_ = ScoreCurve(slip + PropertyPath("SlipstreamScoreCurve"));
  slipstreamScore_ = Calls::FloatAt(slip + PropertyPath("ScoreFromSlipstream"), 0.0f);
  airtimePerTick_ = ScoreSetting(p, "ScorePerAirtime", 0.0f);
}

void ServerPlayerRaceScore::Init() {
  ServerComponent::Init();
  const PropertyPath self = GetFullPath();
  const PropertyPath car = GetParentPath();
  // The id guards the client requests below: while it is -1 they are all refused.
  carId_ = Calls::IntAt(car + PropertyPath("CarId"), -1);
  ReadSettings();
  driftAmount_.Bind(car + PropertyPath("DriftingAmount.Drift"), 0.0f);
  slipAmount_.Bind(car + PropertyPath("SlipstreamAmount.Amount"), 0.0f);
  airborne_.Bind(car + PropertyPath("AirtimeAmount.Status"), false);
  // This may be null for a car without a position tracker; IsFinished then reports false unless a
  // probe is set.
  position_ = Calls::Find<ServerRacePositionTracker>(*this, car + PropertyPath("RacePositionTracker"));
  Calls::ToClients(this, scoreAwarded_, self + PropertyPath("RpcScoreAwarded"), {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT});
  Calls::FromClients(this, updateActivations_, self + PropertyPath("UpdateActivations"),
                     KCORE::PropertyDelegate{this,
                                             [](void* o, const KCORE::PropertyFunctionValue& call) {
                                               // One unsigned byte: 0 to 255.
                                               static_cast<ServerPlayerRaceScore*>(o)->OnUpdateActivations(
                                                   static_cast<int>(call.arguments[0] & 0xFFu));
                                             }},
                     {KCORE::PROPERTY_UINT8});
  Calls::FromClients(this, awardCollision_, self + PropertyPath("AwardCollision"),
                     KCORE::PropertyDelegate{this,
                                             [](void* o, const KCORE::PropertyFunctionValue& call) {
                                               static_cast<ServerPlayerRaceScore*>(o)->OnAwardCollision(call.GetInt(0));
                                             }},
                     {KCORE::PROPERTY_INT});
  Calls::FromClients(this, gainAward_, self + PropertyPath("GainAward"),
                     KCORE::PropertyDelegate{this,
                                             [](void* o, const KCORE::PropertyFunctionValue& call) {
                                               static_cast<ServerPlayerRaceScore*>(o)->OnGainAward(call.GetInt(0));
                                             }},
                     {KCORE::PROPERTY_INT});
  KENGINE::FrameRecord frame{};
  // Reset comes last because it also asks for the Update hook, and Update relies on the settings
  // and bindings made above.
  Reset(frame);
}

void ServerPlayerRaceScore::Reset(const KENGINE::FrameRecord&) {
  scoring_ = true;
  for (Local<int>* v : {&destruction_, &drifting_, &collectable_, &award_, &frag_}) v->Set(0);
  ResetCombo();
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Drops the open combo without paying it: pool points not yet in the combined score are lost, and
// so are drift, slipstream and airtime still being tracked. Points already added to a category
// score stay.
void ServerPlayerRaceScore::ResetCombo() {
  pool_.Set(0);
  multiplier_.Set(1.0f);
  drift_ = slip_ = air_ = Tracking();
  comboTimer_.Set(0);
}

// A respawn or a wreck costs the car its running combo.
void ServerPlayerRaceScore::OnRespawned() { ResetCombo(); }
void ServerPlayerRaceScore::OnWrecked(int, uint32_t) { ResetCombo(); }

// A probe, when set, decides alone and the position tracker is not asked.
bool ServerPlayerRaceScore::IsFinished() const {
  if (finishedProbe_) return finishedProbe_(finishedContext_);
  return position_ && position_->IsFinished();
}

// Maps a category to the score it feeds and to its combo factor. Several categories share one
// score, such as the damage and hit categories, which all feed damage_. The in-progress categories
// have no row, so they yield null and leave comboFactor untouched; test the result before using
// the factor.
KENGINE::ServerComponent::Local<int>* ServerPlayerRaceScore::ScoreOf(int category, float** comboFactor) {
  using namespace ScoreCategory;
  struct Row {
    int category;
    Local<int>* score;
    float* factor;
  };
  const Row rows[] = {
      {Activations, &destruction_, &comboActivation_}, {Impact, &destruction_, &comboCollateral_},
      {Frag, &frag_, &comboFrag_},                     {DamageMiddle, &damage_, &comboDamage_},
      {DamageFront, &damage_, &comboDamage_},          {DamageRear, &damage_, &comboDamage_},
      {DriftEnded, &drifting_, &comboDrifting_},       {ScoreCategory::Award, &award_, &comboAward_},
      {Collectable, &collectable_, &comboCollectable_}, {Spin, &award_, &comboSpin_},
      {Flip, &award_, &comboFlip_},                    {Lap, &lap_, &comboLap_},
      {BestLap, &lap_, &comboLap_},                    {AirtimeEnded, &airtime_, &comboAirtime_},
      {SlipstreamEnded, &slipstream_, &comboSlipstream_}, {DoubleHit, &damage_, &comboDamage_},
      {TripleHit, &damage_, &comboDamage_},            {Grind, &damage_, &comboDamage_},
  };
  for (const Row& row : rows) {
    if (row.category != category) continue;
    *comboFactor = row.factor;
    return row.score;
  }
  return nullptr;
}

int ServerPlayerRaceScore::GetCategoryScore(int category) const {
  float* factor = nullptr;
  // The const_cast only allows ScoreOf to be shared; the score it returns is just read here.
  Local<int>* score = const_cast<ServerPlayerRaceScore*>(this)->ScoreOf(category, &factor);
  return score ? score->Get() : 0;
}

int ServerPlayerRaceScore::GetScore(const char* name) const {
  return Calls::IntAt(GetFullPath() + PropertyPath(name), 0);
}

// Tells both sides of an award: the clients by remote call, then the server's own listeners
// through scoreAdded. It changes no score itself, which lets progress reports use it too.
void ServerPlayerRaceScore::Announce(int category, int points) {
  Calls::Call(scoreAwarded_, Calls::Word(category), Calls::Word(points));
  scoreAdded.Fire(category, points);
}

// Adds a one-off award. Points are rounded first, so the pool, the multiplier and the category
// score all work with the same figure. With 95 points and a factor of 0.001, the pool and the
// category each gain 100 and the multiplier rises by 0.1. Points below 1 and awards to a finished
// car are ignored and do not restart the timer.
void ServerPlayerRaceScore::Award(int category, int points) {
  if (IsFinished() || points < 1) return;
  comboTimer_.Set(comboTimerMax_);
  points = RoundScoreUp(points);
  using namespace ScoreCategory;
  // Progress categories are reports of a total that is still growing. They stay out of the pool
  // because the ended category brings in the full amount later.
  const bool report = category == DriftInProgress || category == AirtimeInProgress || category == SlipstreamInProgress;
  if (!report) pool_.Set(pool_.Get() + points);
  float* factor = nullptr;
  if (Local<int>* score = ScoreOf(category, &factor)) {
    multiplier_.Set(multiplier_.Get() + static_cast<float>(points) * *factor);
    score->Set(score->Get() + points);
  }
  Announce(category, points);
}

// Closes a drift, slipstream or airtime and credits its whole total once. A total of 43.6 is cut
// to 43 and rounded up to 50, while one below 1 earns nothing. The tracking is cleared in every
// case, so the calls that follow on idle frames find a total of 0 and do nothing.
void ServerPlayerRaceScore::Bank(Tracking& tracking, int category, Local<int>& score, float comboFactor) {
  if (tracking.total > 0.0f) {
    const int t = static_cast<int>(tracking.total);
    if (!IsFinished() && t >= 1) {
      comboTimer_.Set(comboTimerMax_);
      const int points = RoundScoreUp(t);
      pool_.Set(pool_.Get() + points);
      multiplier_.Set(multiplier_.Get() + static_cast<float>(points) * comboFactor);
      score.Set(score.Get() + points);
      Announce(category, points);
    }
  }
  tracking = Tracking();
}

void ServerPlayerRaceScore::Update(const KENGINE::FrameRecord& frame) {
  using namespace ScoreCategory;
  // With scoring off or the car finished, nothing is tracked and the combo timer stands still, so
  // a pool that is still open is not paid out.
  if (scoring_ && !IsFinished()) {
    auto track = [&](float amount, float threshold, float gain, Tracking& t, int progress, int final,
                     Local<int>& score, float factor) {
      // The amount must exceed the threshold; being equal to it ends the run. Holding above it
      // restarts the combo timer on each frame, so the combo stays open throughout.
      if (amount > threshold) {
        comboTimer_.Set(comboTimerMax_);
        // The gain is added once per Update and is not scaled by the frame's length, so the score
        // depends on the number of ticks.
        t.total += gain;
        t.sinceReport += gain;
        // A report goes out once more than 10 points have gathered since the last one, and it
        // carries the running total, not the increase. At 4 points a tick, the third tick reports
        // 12 as 20 and the sixth reports 24 as 30.
        if (t.sinceReport > 10.0f) {
          const int total = static_cast<int>(t.total);
          if (total > 0) Announce(progress, RoundScoreUp(total));
          t.sinceReport = 0.0f;
        }
      } else {
        Bank(t, final, score, factor);
      }
    };
    const float drift = driftAmount_.GetOr(0.0f);
    track(drift, driftThreshold_, driftOverAngle_.Evaluate(drift) * driftScore_, drift_, DriftInProgress, DriftEnded,
          drifting_, comboDrifting_);
    const float slip = slipAmount_.GetOr(0.0f);
    track(slip, slipstreamThreshold_, slipstreamCurve_.Evaluate(slip) * slipstreamScore_, slip_, SlipstreamInProgress,
          SlipstreamEnded, slipstream_, comboSlipstream_);
    // Airtime is a plain yes or no, so it has a fixed gain and neither threshold nor curve. Here
    // the combo timer is restarted only along with a report and runs down in between.
    if (airborne_.GetOr(false)) {
      air_.total += airtimePerTick_;
      air_.sinceReport += airtimePerTick_;
      if (air_.sinceReport > 10.0f) {
        const int total = static_cast<int>(air_.total);
        if (total > 0) {
          comboTimer_.Set(comboTimerMax_);
          Announce(AirtimeInProgress, RoundScoreUp(total));
        }
        air_.sinceReport = 0.0f;
      }
    } else {
      Bank(air_, AirtimeEnded, airtime_, comboAirtime_);
    }
    // The countdown follows the tracking, so a timer restarted in this frame loses one step at
    // once. The payout needs points in the pool, and since it empties the pool it happens once per
    // combo.
    comboTimer_.Set(comboTimer_.Get() - static_cast<int>(frame.gameTicks.tickStepMs));
    if (comboTimer_.Get() <= 0 && pool_.Get() > 0) {
      // Only the whole part of the multiplier counts: a pool of 150 at 2.9 adds 300 to the
      // combined score.
      const int multiplier = static_cast<int>(multiplier_.Get());
      combined_.Set(combined_.Get() + multiplier * pool_.Get());
      pool_.Set(0);
      multiplier_.Set(1.0f);
    }
  }
  // The report of car 0's scores, for whoever listens to the target.
  if (carId_ == 0 && combined_.Get() != g_scoreLastReported) {
    KCORE::DebugPrint(kDebugTarget,
                      "new score in serverplayerracescore:\naward %d\nfrag %d\ndrifting %d\ndestruction %d\n"
                      "damage %d\ncombined %d\nend\n",
                      award_.Get(), frag_.Get(), drifting_.Get(), destruction_.Get(), damage_.Get(), combined_.Get());
    g_scoreLastReported = combined_.Get();
  }
}

// Answers a client's request. The call is dropped unless RaceCallOrigin::Owns accepts this car's
// id and the count fits one byte. No points are given here: ServerRaceScore::OnActivationsUpdated
// prices the count when the event reaches it.
void ServerPlayerRaceScore::OnUpdateActivations(int count) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_) || count < 0 || count > 255) return;
  activationsUpdated.Fire(carId_, count);
}

// The other id must lie between 0 and kMaxCars - 1 and differ from this car's own, so that a car
// cannot score by naming itself.
void ServerPlayerRaceScore::OnAwardCollision(int otherCarId) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_) || otherCarId < 0 || otherCarId >= RaceCallOrigin::kMaxCars ||
      otherCarId == carId_) {
    return;
  }
  collisionAwarded.Fire(carId_, otherCarId);
}

// Unlike the two requests above, this one awards directly and does not pass through
// ServerRaceScore. The amount comes from the client, hence the upper bound of kMaxGainAward.
void ServerPlayerRaceScore::OnGainAward(int points) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_) || points < 1 || points > kMaxGainAward) return;
  Award(ScoreCategory::Award, points);
}

// --- team info ------------------------------------------------------------------

ServerPlayerTeamInfo::ServerPlayerTeamInfo(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                           const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  team_.Bind(GetFullPath() + PropertyPath("TeamID"), 0);
}

void ServerPlayerTeamInfo::Init() {
  ServerComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
}

PlayerTeamInfo::PlayerTeamInfo(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // TeamID is found below the component's own full path, so this one needs the same parent path
  // and name as its server counterpart.
  team_.Bind(GetFullPath() + PropertyPath("TeamID"), 0);
}

// --- the race's scoring ------------------------------------------------------------

void ScoringTable::Read(const char* p) {
  // A key that is not set reads as 0, and since Award ignores anything below 1, it switches that
  // kind of award off.
  perFrag = ScoreSettingInt(p, "ScorePerFrag");
  perWreck = ScoreSettingInt(p, "ScorePerWreck");
  perActivation = ScoreSettingInt(p, "ScorePerActivation");
  perImpact = ScoreSettingInt(p, "ScorePerImpact");
  perDamage = ScoreSettingInt(p, "ScorePerDamage");
  rivalBonus = ScoreSettingInt(p, "RivalScoreBonus");
  perCollectable = ScoreSettingInt(p, "ScorePerCollectable");
  perLap = ScoreSettingInt(p, "ScorePerLap");
  perBestLap = ScoreSettingInt(p, "ScorePerBestLap");
  perDoubleHit = ScoreSettingInt(p, "ScorePerDoubleHit");
  perTripleHit = ScoreSettingInt(p, "ScorePerTripleHit");
  perGrind = ScoreSettingInt(p, "ScorePerGrind");
  perSpin = ScoreSettingInt(p, "ScorePerSpin");
  perFlip = ScoreSettingInt(p, "ScorePerFlip");
  // Cleared before the lookup, so that reading a table without this block leaves the list empty
  // and not filled from an earlier read.
  fromPosition.Clear();
  char path[160];
  std::snprintf(path, sizeof path, "%sScoreFromPosition", p);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool && pool->FindBlock(PropertyPath(path))) {
    KCORE::PropertyArray<int> array;
    if (array.Bind(PropertyPath(path), KCORE::Array<int>(), KCORE::PropertyPoolCreation::Reader))
      fromPosition = array.Get();
  }
}

ServerRaceScore::ServerRaceScore(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  // A value of -1 means that no car holds the fastest lap.
  fastestLapCarId_.Bind(GetFullPath() + PropertyPath("FastestLapCarId"), -1);
}

ServerRaceScore::~ServerRaceScore() = default;

// Gathers the per-car components that the handlers use. The lists are indexed by car id
// throughout, and their entries may be null, which is why each use tests both range and pointer.
void ServerRaceScore::Collect() {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  owner->FindComponentsUnder("Cars.Car#.RaceScore", records_);
  owner->FindComponentsUnder("Cars.Car#.ContactTracker", contacts_);
  owner->FindComponentsUnder("Cars.Car#.RaceStatus", statuses_);
  frags_ = Calls::Find<ServerFragTracker>(*this, owner->GetBasePath() + PropertyPath("FragTracker"));
}

void ServerRaceScore::Init() {
  ServerComponent::Init();
  table_.Read(TablePrefix());
  // Collect must run before Reset, which passes the reset on to the records found here.
  Collect();
  KENGINE::FrameRecord frame{};
  Reset(frame);
}

void ServerRaceScore::Reset(const KENGINE::FrameRecord& frame) {
  scoringOn_ = false;
  fastestLap_ = kNoFastestLap;
  fastestLapCarId_.Set(-1);
  for (ServerPlayerRaceScore* record : records_)
    if (record) record->Reset(frame);
}

// Returns null for an id outside the list as well as for an empty entry, so AwardTo can be given
// an unknown car, such as -1, and does nothing.
ServerPlayerRaceScore* ServerRaceScore::GetRecord(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= records_.Size()) return nullptr;
  return records_[static_cast<std::size_t>(carId)];
}

void ServerRaceScore::AwardTo(int carId, int category, int points) {
  if (ServerPlayerRaceScore* record = GetRecord(carId)) record->Award(category, points);
}

// An id outside the list does not count as racing, so hits on an unknown car earn nothing.
bool ServerRaceScore::IsRacing(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= statuses_.Size()) return false;
  const ServerPlayerRaceStatus* status = statuses_[static_cast<std::size_t>(carId)];
  // A car without a status component counts as racing.
  return !status || status->GetStatus() == RaceStatusValue::Racing;
}

void ServerRaceScore::OnRaceStarted() {
  scoringOn_ = true;
  for (ServerPlayerRaceScore* record : records_)
    if (record) record->SetScoring(true);
}

void ServerRaceScore::OnRaceFinished(bool) {
  raceOver_ = true;
  for (ServerPlayerRaceScore* record : records_)
    if (record) record->SetScoring(false);
}

void ServerRaceScore::OnActivationsUpdated(int carId, int count) {
  if (!IsActive()) return;
  const int points = count * table_.perActivation;
  // Each activation earns the same: a count of 3 at 50 points gives one award of 150. A count of 0
  // gives none.
  if (points > 0) AwardTo(carId, ScoreCategory::Activations, points);
}

void ServerRaceScore::OnCollisionAwarded(int carId, int otherCarId) {
  // It is the car that was hit which must still be racing; running into one that no longer is
  // earns nothing.
  if (!IsActive() || !IsRacing(otherCarId)) return;
  AwardTo(carId, ScoreCategory::Impact, table_.perImpact);
}

void ServerRaceScore::OnWrecked(int carId, uint32_t) {
  if (!IsActive() || !frags_) return;
  // The points go to the car the frag tracker suspects and not to the wrecked one. A negative
  // answer means there is nobody to credit.
  const int fragger = frags_->GetWreckSuspect(carId);
  if (fragger >= 0) AwardTo(fragger, ScoreCategory::Frag, table_.perFrag);
}

void ServerRaceScore::OnCollectableCollected(int carId, int) {
  if (!IsActive()) return;
  AwardTo(carId, ScoreCategory::Collectable, table_.perCollectable);
}

// Scores a hit for the attacker. Lost health is priced by perDamage, so 0.25 at 200 points gives
// 50, filed under the part of the car that took the most. A hit without lost health can only score
// as a grind.
void ServerRaceScore::OnDamageApplied(int attacker, int victim, DamagePointEncoding::ArmorStatus d, float health) {
  if (!IsActive()) return;
  // Stays 0 when the attacker has no contact tracker, which rules out the hit bonuses and the
  // grind but not the damage points.
  int contacts = 0;
  if (attacker >= 0 && static_cast<std::size_t>(attacker) < contacts_.Size() &&
      contacts_[static_cast<std::size_t>(attacker)])
    contacts = contacts_[static_cast<std::size_t>(attacker)]->ContactCount(victim);
  if (!IsRacing(victim)) return;
  if (health > 0.0f) {
    const float scaled = health * static_cast<float>(table_.perDamage);
    // The limit is tested on the float, because converting a value beyond the int range would be
    // undefined.
    const int points = scaled < 2e9f ? static_cast<int>(scaled) : 2000000000;
    const float s1 = d[0] + d[8];
    const float s2 = d[2] + d[3] + d[4] + d[5] + d[6] + d[7];
    const float s3 = d[1] + d[12];
    // Ties go to front first, then to middle; rear needs a sum strictly above both others. With
    // sums of 0.2, 0.5 and 0.5 the hit counts as middle.
    int category = ScoreCategory::DamageRear;
    if (s1 >= s2 && s1 >= s3) {
      category = ScoreCategory::DamageFront;
    } else if (s2 >= s3) {
      category = ScoreCategory::DamageMiddle;
    }
    AwardTo(attacker, category, points);
    // The bonus comes on top of the damage points and needs exactly 2 contacts, or exactly 3 for
    // the triple.
    if (contacts == 2) AwardTo(attacker, ScoreCategory::DoubleHit, table_.perDoubleHit);
    if (contacts == 3) AwardTo(attacker, ScoreCategory::TripleHit, table_.perTripleHit);
  } else if (contacts > 7) {
    // Reached only when no health was lost, and it takes at least 8 contacts.
    AwardTo(attacker, ScoreCategory::Grind, table_.perGrind);
  }
}

// Credits a tumble to the car that touched carId most recently. Only contacts more recent than
// kTumbleWindowMs count, and with equal times the lower index wins because the comparison is
// strict. If no car qualifies, nobody scores.
void ServerRaceScore::OnStoppedTracking(int carId, float x, float, float z) {
  int best = -1;
  int bestTime = kTumbleWindowMs;
  for (std::size_t j = 0; j < contacts_.Size(); ++j) {
    if (static_cast<int>(j) == carId || !contacts_[j]) continue;
    const int time = contacts_[j]->TimeSinceContact(carId);
    if (time < bestTime) {
      bestTime = time;
      best = static_cast<int>(j);
    }
  }
  if (best < 0) return;
  // The sign of x and z does not matter, and the two tests are independent, so one tumble can earn
  // both awards.
  if (std::fabs(x) > 1.5f) AwardTo(best, ScoreCategory::Spin, 1000);
  if (std::fabs(z) > 1.5f) AwardTo(best, ScoreCategory::Flip, 1000);
}

// A lap earns either the lap or the best lap award, not both. Equalling the record is an ordinary
// lap: after a best of 61000 ms, another 61000 earns Lap and 60999 earns BestLap.
void ServerRaceScore::OnLapCompleted(int, int lapTimeMs, int carId) {
  if (lapTimeMs >= fastestLap_) {
    AwardTo(carId, ScoreCategory::Lap, table_.perLap);
    return;
  }
  fastestLap_ = lapTimeMs;
  fastestLapCarId_.Set(carId);
  AwardTo(carId, ScoreCategory::BestLap, table_.perBestLap);
}

// --- the score order ------------------------------------------------------------------

ServerScoreList::ServerScoreList(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

// The list owns these bindings through raw pointers, so Init, which fills the vectors, has to free
// the old ones in the same way.
ServerScoreList::~ServerScoreList() {
  for (Remote<int>* r : combined_) delete r;
  for (Local<int>* l : places_) delete l;
}

void ServerScoreList::Init() {
  ServerComponent::Init();
  for (Remote<int>* r : combined_) delete r;
  for (Local<int>* l : places_) delete l;
  combined_.clear();
  places_.clear();
  entries_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!pool || !owner) return;
  const PropertyPath cars = owner->GetBasePath() + PropertyPath("Cars");
  const KCORE::PropertyBlockTable* table = pool->FindTable(cars);
  const int count = table ? static_cast<int>(table->GetTables().Size()) : 0;
  for (int k = 0; k < count && k < RaceCallOrigin::kMaxCars; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "Car%d", k);
    const PropertyPath car = cars + PropertyPath(name);
    if (!pool->FindTable(car)) continue;
    const int id = Calls::IntAt(car + PropertyPath("CarId"), k);
    // Accepts a car only if its id is the next index, so that entries_, combined_ and places_ can
    // all be indexed by car id. With ids 0, 1, 3 the third car is left out.
    if (id != static_cast<int>(entries_.size())) continue;
    entries_.push_back({id, 0});
    combined_.push_back(new Remote<int>(car + PropertyPath("RaceScore.CombinedScore"), 0));
    places_.push_back(new Local<int>(car + PropertyPath("ScorePosition"), 0));
  }
  // Fewer than two cars need no ranking, so the Update hook is then not requested.
  SetUpdateMask(entries_.size() >= 2 ? KENGINE::HookBits::Update : 0);
}

int ServerScoreList::CombinedOf(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= combined_.size()) return 0;
  return combined_[static_cast<std::size_t>(carId)]->GetOr(0);
}

// Compares neighbours by their live scores and sorts only when a car has strictly more than the
// one ahead. Drawing level therefore does not change the order.
void ServerScoreList::Update(const KENGINE::FrameRecord&) {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (CombinedOf(entries_[i].carId) > CombinedOf(entries_[i - 1].carId)) {
      Sort();
      return;
    }
  }
}

void ServerScoreList::Sort() {
  // Entries are rebuilt in car id order before the stable sort, so equal scores rank by lower id
  // and not by their previous place. Scores of 100, 300, 100 give the order 1, 0, 2, and cars 0,
  // 1, 2 get places 1, 0, 2.
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i] = {static_cast<int>(i), CombinedOf(static_cast<int>(i))};
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
  for (std::size_t j = 0; j < entries_.size(); ++j)
    places_[static_cast<std::size_t>(entries_[j].carId)]->Set(static_cast<int>(j));
}

std::vector<int> ServerScoreList::GetOrder() const {
  std::vector<int> order;
  for (const Entry& e : entries_) order.push_back(e.carId);
  return order;
}

// Places count from 0 for the leader; -1 means the car is not in the list.
int ServerScoreList::GetScorePosition(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= places_.size()) return -1;
  return places_[static_cast<std::size_t>(carId)]->Get();
}

// --- the client's record --------------------------------------------------------------

PlayerRaceScore::PlayerRaceScore(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  scoreAwardedCall_.Release();
  uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT};
  // Listens on the path to which the server's record sends its awards, so both must be built with
  // the same parent path and name. The receiver is registered only if the binding worked.
  if (scoreAwardedCall_.Bind(self + PropertyPath("RpcScoreAwarded"),
                             KCORE::PropertyDelegate::Make<PlayerRaceScore, &PlayerRaceScore::OnCall>(this), types,
                             KCORE::PropertyFunctionValue::kMaxArguments)) {
    if (owner) owner->RegisterRemoteReceiver(&scoreAwardedCall_);
  }
  struct Request {
    RpcCall* call;
    const char* name;
    uint8_t type;
  };
  const Request requests[] = {{&updateActivations_, "UpdateActivations", KCORE::PROPERTY_UINT8},
                              {&awardCollision_, "AwardCollision", KCORE::PROPERTY_INT},
                              {&gainAward_, "GainAward", KCORE::PROPERTY_INT}};
  // These are the three calls that ServerPlayerRaceScore::Init binds on its side; names and
  // argument types have to match there. A call that is not registered here is caught later by the
  // slot test before sending.
  for (const Request& r : requests) {
    KCORE::PropertyFunctionHandle handle;
    uint8_t argument[KCORE::PropertyFunctionValue::kMaxArguments] = {r.type};
    if (handle.Bind(self + PropertyPath(r.name), KENGINE::RpcDelegate0<PlayerRaceScore, &PlayerRaceScore::Empty>(this),
                    argument, KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc1(*r.call, handle, r.type);
    }
  }
  combined_.Bind(self + PropertyPath("CombinedScore"), 0);
  multiplier_.Bind(self + PropertyPath("ComboMultiplier"), 1.0f);
  pool_.Bind(self + PropertyPath("ScorePool"), 0);
  comboTimer_.Bind(GetParentPath() + PropertyPath("ComboTimerDuration"), 0);
}

// The binding's delegate points to this object, so it is released before the object goes away.
PlayerRaceScore::~PlayerRaceScore() { scoreAwardedCall_.Release(); }

void PlayerRaceScore::Init() {
  ClientComponent::Init();
  // An index set before Init is kept. Otherwise Id is tried first, then CarId, and -1 remains if
  // neither is there.
  if (carIndex_ < 0)
    carIndex_ = Calls::IntAt(GetParentPath() + PropertyPath("Id"), Calls::IntAt(GetParentPath() + PropertyPath("CarId"), -1));
  // Without the setting the threshold is 0, so the strength of an impact no longer filters out any
  // contact.
  impactThreshold_ = Calls::FloatAt(PropertyPath("Settings.Gameplay.General.ImpactThreshold"), 0.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
}

void PlayerRaceScore::Reset(const KENGINE::FrameRecord&) { scoring_ = true; }

// Reports a touch once, however long it lasts: further contacts with the same partner only mark it
// as seen. The partner is remembered even if the first touch was too weak to report, so a harder
// push within the same touch is not reported either.
void PlayerRaceScore::OnCarContact(int other, float impact, const KCORE::Vector3& ownPosition,
                                   const KCORE::Vector3& ownVelocity, const KCORE::Vector3& otherPosition,
                                   const KCORE::Vector3& otherVelocity) {
  if (other == partner_) {
    partnerSeen_ = true;
    return;
  }
  partner_ = other;
  partnerSeen_ = true;
  // The sum of the velocities is the same seen from either car, while the offset changes sign, so
  // at most one of the two passes. With speeds of 20 and 5 along x and the other car 10 ahead, the
  // result is 250 for this car and -250 for the other.
  const bool closing = (otherPosition - ownPosition).Dot(ownVelocity + otherVelocity) > 0.0f;
  if (impact >= impactThreshold_ && closing && scoring_ && awardCollision_.slot >= 0)
    CallRpc(awardCollision_, Calls::Word(other));
}

void PlayerRaceScore::OnCarBodyContact(Car* own, KC::Body* other, const KC::Contact& contact) {
  const Car* partner = Car::OfBody(other);
  // Contacts with anything that is not a car, or with the car's own body, do not touch the partner
  // tracking.
  if (!own || !partner || partner == own) return;
  // Either body may be the pair's first: the size of the closing speed is the same.
  const float impact = std::fabs((contact.velocity1 - contact.velocity2).Dot(contact.normal));
  OnCarContact(partner->GetId(), impact, own->GetPosition(), own->GetVelocity(), partner->GetPosition(),
               partner->GetVelocity());
}

// Must run once per step, after that step's contacts. The first call after a touch keeps the
// partner and clears the flag; if no contact sets it again, the next call forgets the partner, and
// a new touch can be reported.
void PlayerRaceScore::EndContacts() {
  if (!partnerSeen_) partner_ = -1;
  partnerSeen_ = false;
}

void PlayerRaceScore::Update(const KENGINE::FrameRecord&) {
  // The car's contacts of the last step have come in: a partner not met again is forgotten.
  EndContacts();
  if (scoring_ && activations_ >= 1) {
    // One byte carries the count: more than it holds saturates.
    const int count = std::min(activations_, kMaxActivationsPerReport);
    if (updateActivations_.slot >= 0) CallRpc(updateActivations_, static_cast<uint32_t>(count));
    // Cleared as a whole, so activations above the limit of one report are not carried over to the
    // next.
    activations_ = 0;
  }
  // Splits the server's multiplier into two parts: 2.75 becomes 2 and 0.75. OnScoreAwarded hands
  // on the whole part as it stood at the last Update.
  const float multiplier = ReadServerValue(GetClient(), multiplier_, 1.0f);
  multiplierInteger_ = static_cast<int>(multiplier);
  multiplierFraction_ = multiplier - static_cast<float>(multiplierInteger_);
}

void PlayerRaceScore::OnCall(const KCORE::PropertyFunctionValue& call) { OnScoreAwarded(call.GetInt(0), call.GetInt(1)); }

void PlayerRaceScore::OnScoreAwarded(int category, int points) {
  if (!scoring_) return;
  // Only a car whose PlayerType is 0, which is also the default, passes awards on to its
  // listeners.
  if (Calls::IntAt(GetParentPath() + PropertyPath("PlayerType"), 0) != 0) return;
  scoreAwarded.Fire(category, points, ReadServerValue(GetClient(), pool_, 0), multiplierInteger_);
}

}  // namespace KGAME
