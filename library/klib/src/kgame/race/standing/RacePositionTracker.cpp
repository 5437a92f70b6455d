/*
 * Follows one car through a race on both sides of the connection. On each running tick the client
 * tracker feeds the car's track distance and split point crossings into its race distance, lap
 * count, clocks and distance to the finish, and calls "LapCompleted" at the end of a counted lap.
 * The server tracker takes over reported laps and distances within bounds and passes on lap calls
 * that meet its checks. Places travel the other way: SetPosition fills the "PositionChanged" call,
 * and the client holds it until its next full update, which turns the distance into a time gap.
 */
#include "kgame/race/standing/RacePositionTracker.h"

#include <cmath>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/standing/RaceMirror.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/standing/RaceViews.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// Old place, new place and distance to the first car. The sender and the receiver both bind with
// this table, and the third argument is carried as the bits of a float.
const uint8_t kPositionChangedTypes[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT,
                                                                                    KCORE::PROPERTY_INT,
                                                                                    KCORE::PROPERTY_FLOAT};
// Laps remaining, lap time in milliseconds and car id, in the order CompleteLap sends them and
// OnLapCompleted takes them.
const uint8_t kLapCompletedTypes[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT,
                                                                                 KCORE::PROPERTY_INT,
                                                                                 KCORE::PROPERTY_INT};

// Call arguments are 32-bit words, so the float's bits are copied rather than its value converted:
// 1.0f becomes 0x3F800000, not 1. PositionTrackerWordFloat is the exact inverse on the receiving
// side.
uint32_t PositionTrackerFloatWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof(word));
  return word;
}

float PositionTrackerWordFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

// NaN fails both comparisons and comes back unchanged, so a value that may not be finite has to be
// tested before it gets here, as AcceptReportedValues does.
float PositionTrackerClamp(float value) {
  if (value < kRaceDistanceMin) return kRaceDistanceMin;
  if (value > kRaceDistanceMax) return kRaceDistanceMax;
  return value;
}

// Gives 0 without a pool or the setting. With 0 laps CompleteLap still records laps, but the
// countdown that ends the car's race never starts.
int PositionTrackerEventLaps() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* laps = pool ? pool->GetValuePtr<int>(PropertyPath("EventSettings.Laps")) : nullptr;
  return laps ? *laps : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Server tracker

ServerRacePositionTracker::ServerRacePositionTracker(KENGINE::GameClientServerBase* owner,
                                                     const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  position_.Bind(self + PropertyPath("Position"), 0);
  finished_.Bind(self + PropertyPath("Finished"), false);
  eliminated_.Bind(self + PropertyPath("Eliminated"), false);
  // The server only calls "PositionChanged"; the clients handle it.
  if (positionChanged_.Bind(self + PropertyPath("PositionChanged"),
                            {this, [](void*, const KCORE::PropertyFunctionValue&) {}}, kPositionChangedTypes, 3)) {
    // The current server is preferred, and the component's own server is used when there is no
    // current one.
    KENGINE::GameServer* server = KENGINE::GameServer::GetCurrent() ? KENGINE::GameServer::GetCurrent() : GetServer();
    if (server) server->RegisterRemoteFunction(&positionChanged_);
  }
  if (lapCompleted_.Bind(self + PropertyPath("LapCompleted"),
                         {this,
                          [](void* object, const KCORE::PropertyFunctionValue& call) {
                            static_cast<ServerRacePositionTracker*>(object)->OnLapCompleted(
                                call.GetInt(0), call.GetInt(1), call.GetInt(2));
                          }},
                         kLapCompletedTypes, 3) &&
      owner) {
    owner->RegisterRemoteReceiver(&lapCompleted_);
  }
  // The client tracker binds values of the same names and types and sends them;
  // AcceptReportedValues reads them here.
  currentLap_.Bind(self + PropertyPath("CurrentLap"), static_cast<unsigned char>(0));
  racePosition_.Bind(self + PropertyPath("RacePosition"), 0.0f);
}

// Both handles were bound with a delegate pointing at this object, so they are let go before it
// disappears.
ServerRacePositionTracker::~ServerRacePositionTracker() {
  positionChanged_.Release();
  lapCompleted_.Release();
}

void ServerRacePositionTracker::Init() {
  ServerComponent::Init();
  // No update hook is requested: the work is done when SetPosition, AcceptReportedValues or a
  // received call runs.
  SetUpdateMask(0);
  // The distance lies beside the tracker, under the parent path, and is bound as a reader because
  // this class does not produce it.
  distanceToFirst_.Bind(GetParentPath() + PropertyPath("DistanceToFirst"), 0.0f, KCORE::PropertyPoolCreation::Reader);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* id = pool ? pool->GetValuePtr<int>(GetParentPath() + PropertyPath("CarId")) : nullptr;
  // With -1 every lap call is refused, since OnLapCompleted turns away negative ids even when they
  // match.
  carId_ = id ? *id : -1;
  acceptedLap_ = 0;
  acceptedDistance_ = 0.0f;
}

// Clears just the accepted progress; the place and the count of refused calls carry over.
void ServerRacePositionTracker::Reset(const KENGINE::FrameRecord&) {
  acceptedLap_ = 0;
  acceptedDistance_ = 0.0f;
}

// An unchanged place returns early, so clients get a call for real changes and not for every
// ranking pass.
void ServerRacePositionTracker::SetPosition(int place) {
  if (!position_.IsBound() || place == position_.Get()) return;
  // The old place must be read before Set overwrites it, because the call carries both. Going from
  // third to second sends 3, 2 and the distance bits.
  const int old = position_.Get();
  position_.Set(place);
  // 0.0 while nothing measures the distance (the placeholder's default).
  const float distance = distanceToFirst_.GetOr(0.0f);
  if (KCORE::PropertyBlockFunction* call = positionChanged_.GetBlock())
    call->Set(static_cast<uint32_t>(old), static_cast<uint32_t>(place), PositionTrackerFloatWord(distance));
}

// The lap count climbs by at most one per call. With 2 accepted, a report of 7 gives 3 now and 4
// on the next call, while a report of 1 leaves it at 2. A value that is unbound or still a
// placeholder reads as 0 and so never advances the lap.
void ServerRacePositionTracker::AcceptReportedValues() {
  const int lap = currentLap_.IsBound() && !currentLap_.IsPlaceholder() ? currentLap_.Get() : 0;
  // A count never goes back within a race, and a tick is far shorter than
  // a lap: anything else is a client's fault (or a forged value).
  if (lap > acceptedLap_) acceptedLap_ += 1;
  const float distance = racePosition_.IsBound() && !racePosition_.IsPlaceholder() ? racePosition_.Get() : 0.0f;
  // A NaN or infinite report keeps the last accepted distance; a finite one is limited to the
  // allowed range.
  if (std::isfinite(distance)) acceptedDistance_ = PositionTrackerClamp(distance);
}

// Accepts a lap only for this tracker's own car and only from a caller that owns it. The range 0
// to 255 for the laps to go matches the cap ResetState applies on the client. A refused call is
// counted and logged and fires nothing.
void ServerRacePositionTracker::OnLapCompleted(int lapsRemaining, int lapTimeMs, int carId) {
  if (carId != carId_ || carId < 0 || !RaceCallOrigin::Owns(carId) || lapsRemaining < 0 || lapsRemaining > 255 || lapTimeMs < 0) {
    ++refusedCalls_;
    KCORE::DebugOut("ServerRacePositionTracker: %s refused LapCompleted(%d, %d, %d)\n",
                    GetFullPath().ToString().c_str(), lapsRemaining, lapTimeMs, carId);
    return;
  }
  lapCompletedEvent.Fire(lapsRemaining, lapTimeMs, carId);
}

// ---------------------------------------------------------------------------
// Client tracker

RacePositionTracker::RacePositionTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  currentLap_.Bind(self + PropertyPath("CurrentLap"), static_cast<unsigned char>(0), 0u);
  racePosition_.Bind(self + PropertyPath("RacePosition"), 0.0f, 0);
  currentSplitPoint_.Bind(self + PropertyPath("CurrentSplitPoint"), static_cast<unsigned char>(0), 0u);
  trackPosition_.Bind(self + PropertyPath("TrackPosition"), 0.0f, 0);
  lapTime_.Bind(self + PropertyPath("CurrentLapTime"), 0u, 0);
  raceTime_.Bind(self + PropertyPath("CurrentRaceTime"), 0u, 0);
  lapTimes_.Bind(self + PropertyPath("LapTimes"), KCORE::Array<int>(), 0);
  lapsRemainingValue_.Bind(self + PropertyPath("LapsRemaining"), int{}, 0u);
  distanceToFinish_.Bind(self + PropertyPath("DistanceToFinish"), int{}, 0u);
  startDistanceToFinish_.Bind(self + PropertyPath("StartDistanceToFinish"), int{}, 0u);
  // These six values are handed to the client for sending. The lap times, laps remaining and
  // finish distances are not in the list.
  if (KENGINE::GameClient* client = GetClient()) {
    for (KCORE::PropertyBaseWithoutType* value :
         std::initializer_list<KCORE::PropertyBaseWithoutType*>{&currentLap_, &racePosition_, &currentSplitPoint_,
                                                                &trackPosition_, &lapTime_, &raceTime_})
      client->SendProperty(value->GetBlock(), nullptr);
  }
  finished_.Bind(self + PropertyPath("Finished"), false);
  // The handler only stores the arguments through OnPositionChanged; the event is fired later,
  // from Update.
  if (positionChanged_.Bind(self + PropertyPath("PositionChanged"),
                            {this,
                             [](void* object, const KCORE::PropertyFunctionValue& call) {
                               static_cast<RacePositionTracker*>(object)->OnPositionChanged(
                                   call.GetInt(0), call.GetInt(1), PositionTrackerWordFloat(call.arguments[2]));
                             }},
                            kPositionChangedTypes, 3) &&
      owner) {
    owner->RegisterRemoteReceiver(&positionChanged_);
  }
  KCORE::PropertyFunctionHandle lapCompleted;
  // The client only makes this call, hence the empty handler. Without a frame journal nothing is
  // registered, and CompleteLap tests the slot before calling.
  if (GetFrameJournal() &&
      lapCompleted.Bind(self + PropertyPath("LapCompleted"), {this, [](void*, const KCORE::PropertyFunctionValue&) {}},
                        kLapCompletedTypes, 3)) {
    RegisterRpc(lapCompleted_, lapCompleted);
  }
}

// The car and course in use may have been supplied from outside, so only the views made in Init
// are deleted.
RacePositionTracker::~RacePositionTracker() {
  positionChanged_.Release();
  delete ownCourse_;
  delete ownCar_;
}

void RacePositionTracker::ReadSettings() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* skipped = pool ? pool->GetValuePtr<int>(GetFullPath() + PropertyPath("SkippedSplitPoints")) : nullptr;
  const bool* infinite = pool ? pool->GetValuePtr<bool>(GetFullPath() + PropertyPath("InfiniteLaps")) : nullptr;
  // A missing or negative setting counts as no skipped split points.
  skippedSplitPoints_ = skipped && *skipped > 0 ? *skipped : 0;
  infiniteLaps_ = infinite && *infinite;
  skippedDistance_ = static_cast<float>(skippedSplitPoints_) * kSkippedSplitPointLength;
}

void RacePositionTracker::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (owner) {
    const PropertyPath base = owner->GetBasePath();
    raceFinished_.Bind(base + PropertyPath("GameRules.RaceFinished"), false);
    raceStarted_.Bind(base + PropertyPath("GameRules.RaceStarted"), false);
    // Rules, car and course that are already set are kept. This lets them be supplied before Init,
    // and a second Init does not replace the views it made earlier.
    if (!raceRules_) raceRules_ = dynamic_cast<RaceRules*>(owner->GetComponent(PropertyPath("RaceRules")));
  }
  if (!car_) {
    ownCar_ = MakeRaceCarView(owner, GetParentPath());
    car_ = ownCar_;
  }
  if (!course_) {
    ownCourse_ = MakeRaceCourse(owner);
    course_ = ownCourse_;
  }
  // The settings come first, so the reset below already counts endless
  // laps when they are asked for.
  ReadSettings();
  ResetState();
  SetUpdateMask(KENGINE::HookBits::Update);
}

void RacePositionTracker::Reset(const KENGINE::FrameRecord&) { ResetState(); }

// Puts the car back before its first crossing of the start line. The pending start flag makes that
// first crossing open lap 1 instead of completing a lap.
void RacePositionTracker::ResetState() {
  racePosition_ = 0.0f;
  currentLap_ = 0;
  trackPosition_ = 0.0f;
  // The full lap count stays in laps_ for the distance to the finish, while the count to go is
  // capped. A race of 300 laps is measured over 300 but starts at 255 to go.
  laps_ = infiniteLaps_ ? kInfiniteLaps : PositionTrackerEventLaps();
  if (laps_ < 0) laps_ = 0;
  // Endless laps show 255 to go and never count down.
  lapsRemaining_ = laps_ > 255 ? 255 : laps_;
  lapsRemainingValue_ = lapsRemaining_;
  lapTime_ = 0u;
  raceTime_ = 0u;
  splitPoint_ = 0;
  currentSplitPoint_ = 0;
  timing_ = false;
  lapTimesList_.Clear();
  lapTimes_.Set(lapTimesList_);
  startLineLatched_ = false;
  startPending_ = true;
  distanceToFinish_ = 0;
  startDistanceToFinish_ = 0;
  positionChangePending_ = false;
  lapJustCompleted_ = false;
  ownFinish_ = false;
  lapsAfterFinish_ = 0;
  startDistancePending_ = true;
}

// When there is nothing to measure the result is a large positive number, which callers read as
// being on the positive side.
float RacePositionTracker::SideOfCurrent() const {
  if (!course_ || !car_ || splitPoint_ >= course_->GetSplitPointCount()) return 1000.0f;
  return SplitPointSide(course_->GetSplitPoint(splitPoint_), car_->GetPosition());
}

int RacePositionTracker::CarId() const { return car_ ? car_->GetCarId() : -1; }

// The clocks stand still until this is called. The side is taken afresh, since a split point
// counts as reached when the car comes over from the remembered side.
void RacePositionTracker::StartTiming() {
  timing_ = true;
  sidePositive_ = SideOfCurrent() > 0.0f;
}

// Once the race is finished this turns false and Update returns early, so the values stay as they
// were on the last running tick.
bool RacePositionTracker::IsRaceRunning() {
  KENGINE::GameClient* client = GetClient();
  const bool finished = ReadServerValue(client, raceFinished_, false);
  const bool started = ReadServerValue(client, raceStarted_, false);
  return started && !finished;
}

void RacePositionTracker::Update(const KENGINE::FrameRecord& frame) {
  if (frame.gameTicks.tickStepMs == 0 || !car_ || !IsRaceRunning()) return;
  trackPosition_ = car_->GetTrackDistance();
  if (!course_ || course_->GetSplitPointCount() <= 0) return;

  RaceDistanceInput in;
  in.startLineDistance = course_->GetSplitPoint(0).trackDistance;
  in.lapLength = course_->GetLapLength();
  // This is the distance stored on the previous tick, which StepRaceDistance compares with the new
  // one to take back jumps of about a lap.
  in.raceDistance = racePosition_.Get();
  in.trackDistance = trackPosition_.Get();
  // The published lap stops at the car's own finish, so later laps are added here to keep the
  // distance growing. In a 3-lap race the lap ends at 4, and one more lap round gives 5 for this
  // calculation only.
  in.currentLap = currentLap_.Get() + lapsAfterFinish_;
  in.startLineLatched = startLineLatched_;
  in.lapJustCompleted = lapJustCompleted_;
  // The flag is set by a crossing late in one update and used up by the next, so it lowers the lap
  // index for a single tick.
  lapJustCompleted_ = false;
  const RaceDistanceStep step = StepRaceDistance(in);
  startLineLatched_ = step.startLineLatched;
  const float distance = step.raceDistance;

  // For 3 laps of 4000, a distance of 2500 and nothing skipped, this is 12000 - 2500 = 9500.
  // Before the line the race distance is negative, so -50 gives 12050.
  const double toFinish =
      static_cast<double>(laps_) * in.lapLength - static_cast<double>(distance) - skippedDistance_;
  // Limited before the cast, because converting a double outside the range of int is undefined.
  const int finishInt = toFinish > 2.0e9 ? 2000000000 : toFinish < -2.0e9 ? -2000000000 : static_cast<int>(toFinish);
  distanceToFinish_ = finishInt;
  // The first positive value is kept as the start distance; zero or less leaves it pending for a
  // later tick.
  if (startDistancePending_ && finishInt > 0) {
    startDistanceToFinish_ = finishInt;
    startDistancePending_ = false;
  }
  racePosition_ = PositionTrackerClamp(distance);
  trackPosition_ = PositionTrackerClamp(trackPosition_.Get());

  // The clocks advance before the split point test, so a lap time includes the whole tick in which
  // the line is crossed.
  if (timing_) {
    lapTime_ = lapTime_.Get() + frame.gameTicks.tickStepMs;
    raceTime_ = raceTime_.Get() + frame.gameTicks.tickStepMs;
  }
  if (splitPoint_ < course_->GetSplitPointCount() &&
      ReachesSplitPoint(course_->GetSplitPoint(splitPoint_), car_->GetPosition(), sidePositive_))
    PassSplitPoint();

  if (positionChangePending_) {
    positionChangePending_ = false;
    float speed = car_->GetVelocity().Length();
    // A car that is standing still would divide by zero. With speed 1 the gap equals the distance;
    // otherwise a distance of 60 at speed 30 gives a gap of 2.
    if (speed < 1e-30f) speed = 1.0f;
    const float gap = pendingDistance_ / speed;
    positionChangedEvent.Fire(pendingOld_, pendingNew_, gap);
  }
}

// Split points are passed strictly in order: only the current one is tested, and passing it
// selects the next. Passing the finish completes a lap, except on the first crossing of point 0,
// which starts lap 1.
void RacePositionTracker::PassSplitPoint() {
  const int count = course_ ? course_->GetSplitPointCount() : 0;
  if (count <= 0) return;
  currentSplitPoint_ = static_cast<unsigned char>(splitPoint_);
  // The finish lies the skipped number of points before point 0. With 10 points, 0 skipped gives 0
  // and 2 skipped gives 8. With 12 skipped the remainder is -2, and adding the count before the
  // second modulo brings it back to 8.
  const int finish = ((count - skippedSplitPoints_) % count + count) % count;
  if (startPending_ && splitPoint_ == 0) {
    currentLap_ = static_cast<unsigned char>(currentLap_.Get() + 1);
    startPending_ = false;
  } else if (splitPoint_ == finish) {
    CompleteLap();
  }
  splitPoint_ = splitPoint_ + 1 >= count ? 0 : splitPoint_ + 1;
  // Must follow the step to the next point, since the side is measured against the point that is
  // now current.
  sidePositive_ = SideOfCurrent() > 0.0f;
}

void RacePositionTracker::CompleteLap() {
  if (ownFinish_) {
    // Past its own finish the car drives on until the race closes, but its
    // laps, lap times and the server's lap count stay as they were at the
    // line.
    ++lapsAfterFinish_;
    lapJustCompleted_ = true;
    return;
  }
  // Read before the clock is zeroed further down, because both the list and the call need it.
  const uint32_t lapMs = lapTime_.Get();
  lapTimesList_.PushBack(static_cast<int>(lapMs));
  lapTimes_.Set(lapTimesList_);
  currentLap_ = static_cast<unsigned char>(currentLap_.Get() + 1);
  lapJustCompleted_ = true;
  // Counted down before the call is sent, so a 3-lap race reports 2, 1 and then 0 laps to go.
  if (!infiniteLaps_ && lapsRemaining_ > 0) {
    lapsRemaining_ -= 1;
    lapsRemainingValue_ = lapsRemaining_;
    if (lapsRemaining_ == 0) {
      // The car's race clock stops at its own finish: its race time is its
      // finish time, not the time the whole race took.
      timing_ = false;
      ownFinish_ = true;
      finishedEvent.Fire();
    }
  }
  if (lapCompleted_.slot >= 0)
    CallRpc(lapCompleted_.slot, static_cast<uint32_t>(lapsRemaining_), lapMs, static_cast<uint32_t>(CarId()));
  lapTime_ = 0u;
  if (raceRules_) raceRules_->OnLapCompleted(CarId());
}

// Keeps only the latest call: a second one before the next full update overwrites the first. It
// also waits while the race is not running, and ResetState drops it.
void RacePositionTracker::OnPositionChanged(int oldPlace, int newPlace, float distanceToLeader) {
  positionChangePending_ = true;
  pendingOld_ = oldPlace;
  pendingNew_ = newPlace;
  pendingDistance_ = distanceToLeader;
}

void RacePositionTracker::OnCarReset(int, bool) {}

// ---------------------------------------------------------------------------
// Client race rules

RaceRules::RaceRules(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // The order is read from the server's value, so this side binds it as a reader.
  sortedPlayerList_.Bind(GetFullPath() + PropertyPath("SortedPlayerList"), KCORE::Array<int>(),
                         KCORE::PropertyPoolCreation::Reader);
}

KCORE::Array<int> RaceRules::GetSortedPlayerList() const {
  return ReadServerArray(GetClient(), sortedPlayerList_);
}

}  // namespace KGAME
