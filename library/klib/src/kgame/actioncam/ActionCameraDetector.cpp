/*
 * Decides which action camera a viewport shows (wreck, event or frag) and slows game time along
 * with it. Requests only record what is wanted; BeginFrame starts, times and ends the cameras, so
 * a request takes effect at the next frame. The directors in the viewport's slot do the showing,
 * and EndActionCamera is the common way out that tells listeners and clears the request. A
 * startTime_ of 0 means that no camera is running yet, and several checks rely on that.
 * UpdateSlowdown runs last in the frame because ending a camera changes what it asks for.
 */
#include "kgame/actioncam/ActionCameraDetector.h"

#include <algorithm>

#include "kcore/statemachine/StateMachine.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/chasecam/CameraMath.h"
#include "kcore/math/MathRandom.h"
#include "kgame/car/component/Car.h"
#include "kgame/reset/CarLife.h"
#include "kgame/viewport/Viewport.h"
#include "kvisual/object/DynamicObject.h"

namespace KGAME {

namespace {

// Both bodies must exist; the caller checks them first.
float ActionDetectorDistance(const KC::Body* a, const KC::Body* b) {
  return (a->GetPosition() - b->GetPosition()).Length();
}

}  // namespace

VLDActionCameraDetector::VLDActionCameraDetector(KENGINE::GameClientServerBase* owner,
                                                 const KCORE::PropertyPath& parentPath,
                                                 const KCORE::PropertyPath& name)
    : ActionCameraDetector(owner, parentPath, name) {}

VLDActionCameraDetector::~VLDActionCameraDetector() = default;

void VLDActionCameraDetector::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  const KCORE::PropertyPath& self = GetFullPath();
  // The property lives only inside the helper, so the value is read once here and later changes to
  // the data go unseen. A missing key gives an empty path, and for the flags below false.
  auto readPath = [&](const char* key) {
    KCORE::Property<KCORE::PropertyPath> value;
    return value.BindExisting(self + KCORE::PropertyPath(key)) ? value.Get() : KCORE::PropertyPath();
  };
  auto readBool = [&](const char* key) {
    KCORE::Property<bool> value;
    return value.BindExisting(self + KCORE::PropertyPath(key)) && value.Get();
  };
  if (owner) {
    const KCORE::PropertyPath localCar = readPath("LocalCar");
    Car* car = localCar.IsEmpty() ? nullptr : dynamic_cast<Car*>(owner->GetComponent(localCar));
    localBody_ = car ? &car->GetBody() : nullptr;
    timeControl_ = GetTimeControlComponent("TimeControl");
    // The cars are looked up at the first frame: their ids are theirs once
    // every component has been initialised.
    allCarsPath_ = readPath("AllCars");
    localCarPath_ = localCar;
    carsFound_ = false;
    if (!localCar.IsEmpty())
      cameraTarget_ = dynamic_cast<CameraTarget*>(owner->GetComponent(localCar + KCORE::PropertyPath("CameraTarget")));
    const KCORE::PropertyPath viewports = readPath("ViewportManager");
    auto* manager = viewports.IsEmpty() ? nullptr : dynamic_cast<ViewportManager*>(owner->GetComponent(viewports));
    KCORE::Property<int32_t> playerIndex;
    const int index = playerIndex.BindExisting(self + KCORE::PropertyPath("PlayerIndex")) ? playerIndex.Get() : 0;
    Viewport* viewport = manager ? manager->GetViewport(index) : nullptr;
    slot_ = viewport ? viewport->GetSlot() : nullptr;
  }
  // The component's own duration wins over the shared tuning.
  const KCORE::PropertyPath table(kSettingsTable);
  if (!fragCameraDuration_.BindExisting(self + KCORE::PropertyPath("FragCameraDuration")))
    fragCameraDuration_.Bind(table + KCORE::PropertyPath("FragCameraDuration"), 3000);
  fragCameraUnskippableTime_.Bind(table + KCORE::PropertyPath("FragCameraUnskippableTime"), 1000);
  defaultTriggerCameraDuration_.Bind(table + KCORE::PropertyPath("DefaultTriggerCameraDuration"), 4000);
  disableSlowdown_ = readBool("DisableSlowdown");
  networkMode_ = readBool("NetworkMode");
  fragCameraEnabled_ = !readBool("DisableFragCamera");
  // The directors are looked up at the first frame, not here.
  directorsFound_ = false;
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

// The flag is set first, so the search runs once even if it finds nothing. cars_ and bodies_ are
// indexed by car id, not by order of discovery: ids 0 and 3 give four entries with null at 1 and
// 2. Every user of these lists must therefore expect null entries.
void VLDActionCameraDetector::FindCars() {
  carsFound_ = true;
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  if (!localCarPath_.IsEmpty()) {
    if (!localBody_)
      if (auto* car = dynamic_cast<Car*>(owner->GetComponent(localCarPath_))) localBody_ = &car->GetBody();
    if (!cameraTarget_)
      cameraTarget_ =
          dynamic_cast<CameraTarget*>(owner->GetComponent(localCarPath_ + KCORE::PropertyPath("CameraTarget")));
  }
  if (allCarsPath_.IsEmpty()) return;
  cars_.clear();
  bodies_.clear();
  KCORE::Array<Car*> found;
  owner->FindComponentsUnder(allCarsPath_.ToString().c_str(), found);
  for (Car* c : found) {
    if (!c || c->GetId() < 0) continue;
    const size_t id = static_cast<size_t>(c->GetId());
    if (cars_.size() <= id) {
      cars_.resize(id + 1, nullptr);
      bodies_.resize(id + 1, nullptr);
    }
    cars_[id] = c;
    bodies_[id] = &c->GetBody();
  }
  // Snapshots run parallel to the bodies. Starting them afresh also clears their saved marks, so
  // no old motion is written to a car that now has that index.
  snapshots_.assign(bodies_.size(), CarSnapshot());
}

void VLDActionCameraDetector::SetCompanions(ViewportCameraSlot* slot, KENGINE::TimeControl* timeControl,
                                            CameraTarget* cameraTarget) {
  slot_ = slot;
  timeControl_ = timeControl;
  cameraTarget_ = cameraTarget;
  // The directors belong to the slot, so a new slot means looking them up again at the next frame.
  directorsFound_ = false;
}

void VLDActionCameraDetector::SetCarBodies(KC::Body* localBody, std::vector<KC::Body*> bodies,
                                           std::vector<Car*> cars) {
  // Marks the search as done, otherwise the next frame would replace these lists with what it
  // finds under the configured path. cars_ is then brought to the length of bodies_, padded with
  // null, because both are indexed by the same id.
  carsFound_ = true;
  localBody_ = localBody;
  bodies_ = std::move(bodies);
  cars_ = std::move(cars);
  cars_.resize(bodies_.size(), nullptr);
  snapshots_.assign(bodies_.size(), CarSnapshot());
}

void VLDActionCameraDetector::SetFlags(bool disableSlowdown, bool networkMode, bool fragCameraEnabled) {
  disableSlowdown_ = disableSlowdown;
  networkMode_ = networkMode;
  fragCameraEnabled_ = fragCameraEnabled;
}

int32_t VLDActionCameraDetector::SettingMs(const KCORE::Property<int32_t>& value, int32_t fallback) const {
  return value.IsBound() ? value.Get() : fallback;
}

int32_t VLDActionCameraDetector::FragCameraDurationMs() const { return SettingMs(fragCameraDuration_, 3000); }

void VLDActionCameraDetector::FindDirectors() {
  directorsFound_ = true;
  if (!slot_) return;
  fragDirector_ = dynamic_cast<FragCameraDirector*>(slot_->GetDirector(FragCameraDirector::kName));
  wreckDirector_ = dynamic_cast<WreckCameraDirector*>(slot_->GetDirector(WreckCameraDirector::kName));
  eventDirector_ = dynamic_cast<EventCameraDirector*>(slot_->GetDirector(EventCameraDirector::kName));
}

Car* VLDActionCameraDetector::GetFragVictim() const {
  return fragVictim_ >= 0 && static_cast<size_t>(fragVictim_) < cars_.size() ? cars_[fragVictim_] : nullptr;
}

const KC::Body* VLDActionCameraDetector::GetFragVictimBody() const {
  return fragVictim_ >= 0 && static_cast<size_t>(fragVictim_) < bodies_.size() ? bodies_[fragVictim_] : nullptr;
}

// Only a nested state machine can say no. Without an owner, a state machine or a nested one the
// answer is true, so a game that has no such states can still show action cameras.
bool VLDActionCameraDetector::InRace() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner || !owner->HasStateMachine()) return true;
  const KCORE::StateBase* state = owner->GetStateMachine().GetCurrent();
  const KCORE::StateMachine* nested = state ? state->GetSubMachine(0) : nullptr;
  if (!nested) return true;
  const KCORE::StateBase* inner = nested->GetCurrent();
  return inner && inner->GetName() == KCORE::String("InRace");
}

int VLDActionCameraDetector::ActiveDirectorType() const {
  const CameraDirector* active = slot_ ? slot_->GetActiveDirector() : nullptr;
  return active ? active->GetDirectorType() : CameraDirector::kTypeOther;
}

ActionCameraKind VLDActionCameraDetector::GetCurrentActionCamera() const {
  switch (GetActiveCameraKind()) {
    case kEvent: return ActionCameraKind::Event;
    case kFrag: return ActionCameraKind::Frag;
    case kWreck: return ActionCameraKind::Wreck;
    default: return ActionCameraKind::None;
  }
}

// Tells what the slot shows, whereas GetWantedCamera tells what the requests ask for; the two
// differ between a request and its start. The null test must come first, or an empty slot would
// match a director that was not found.
int VLDActionCameraDetector::GetActiveCameraKind() const {
  const CameraDirector* active = slot_ ? slot_->GetActiveDirector() : nullptr;
  if (!active) return kNone;
  if (active == fragDirector_) return kFrag;
  if (active == wreckDirector_) return kWreck;
  if (active == eventDirector_) return kEvent;
  return kNone;
}

// The order is the priority: a wreck beats an event, and an event beats a frag. An event counts as
// wanted while targetBody_ is set and a frag while fragVictim_ is not negative, so ClearRequest
// withdraws both by resetting those fields.
int VLDActionCameraDetector::GetWantedCamera() const {
  if (networkMode_) return kNone;
  if (const auto* wreckable = dynamic_cast<const CameraTargetWreckable*>(cameraTarget_)) {
    const int state = wreckable->GetWreckState();
    if (state >= 2 && state <= 4) return kWreck;
  }
  if (targetBody_) return kEvent;
  if (fragVictim_ >= 0 && fragCameraEnabled_) return kFrag;
  return kNone;
}

// The ratios are compared by cross-multiplying: with 1/2 remembered, a new 1/3 gives 1 * 2 < 1 * 3
// and replaces it. This needs positive divisors, and the 64-bit products keep large values from
// overflowing.
void VLDActionCameraDetector::AskTimeScale(int32_t dividend, int32_t divisor) {
  // Remembers the slowest request of the frame, as the time control does.
  if (!asked_ || static_cast<int64_t>(dividend) * askedDivisor_ < static_cast<int64_t>(askedDividend_) * divisor) {
    askedDividend_ = dividend;
    askedDivisor_ = divisor;
  }
  asked_ = true;
  if (timeControl_) timeControl_->SetTimeScale(dividend, divisor);
}

void VLDActionCameraDetector::BeginFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::BeginFrame(frame);
  const int32_t gameStep = static_cast<int32_t>(frame.gameTime.frameSpanMs);
  const uint32_t gameTime = frame.gameTime.frameTimeMs;
  asked_ = false;
  askedDividend_ = askedDivisor_ = 1;
  fragCooldown_ -= gameStep;
  if (!directorsFound_) FindDirectors();
  if (!carsFound_) FindCars();
  unskippable_ -= gameStep;
  // Read once, before anything below can switch the slot, so the later comparison sees the
  // director that was showing when the frame began.
  const CameraDirector* active = slot_ ? slot_->GetActiveDirector() : nullptr;
  if (active && active == fragDirector_)
    fragRealMs_ += static_cast<int32_t>(frame.realTime.frameSpanMs);
  else
    fragRealMs_ = 0;
  // While one of these directors has the viewport the frame stops here: no camera is started or
  // ended and no time scale is asked for. The interruption is remembered, and the action camera is
  // ended by force on the first frame after it.
  const int type = ActiveDirectorType();
  if (type == CameraDirector::kTypeFreeCamera || type == CameraDirector::kTypeResultsCutscene ||
      type == CameraDirector::kTypeEditor) {
    interrupted_ = true;
    return;
  }
  if (active_ && interrupted_) EndActionCamera(false, true);
  interrupted_ = false;
  // The game flow gave the viewport back to the car camera behind the
  // detector's back: the camera is over, and nothing is handed back twice.
  if (active_ && activeDirector_ && slot_ && active == slot_->GetIngameDirector()) EndActionCamera(true, true);
  // Writing the saved motion back every frame is what holds the cars still while a camera has them
  // frozen.
  if (carsFrozen_) RestoreCars();
  const int wanted = GetWantedCamera();
  endedThisFrame_ = false;
  // The frag request cooldown runs down only in frames where no camera is wanted and none was
  // wanted before. If the wish has just gone away, for instance because the wreck state left its
  // range, the camera is ended instead.
  if (wanted == kNone) {
    if (lastWanted_ == kNone)
      fragRequestCooldown_ -= gameStep;
    else
      EndActionCamera(false, false);
  } else {
    // With a duration of 3000, a start at 10000 and a game time of 11200, 1800 ms remain. Before
    // the start the result means nothing, and it is overwritten below when startTime_ is set.
    remaining_ = static_cast<int32_t>(duration_ - (gameTime - startTime_));
    bool tail = true;
    if (wanted == kWreck && lastWanted_ != kWreck) {
      // A wreck that interrupts a running camera takes two frames. This one ends the old camera as
      // replaced, which leaves its director in the slot; the end also resets lastWanted_, so the
      // next frame comes back here with startTime_ at 0 and begins the wreck.
      if (startTime_ != 0) {
        EndActionCamera(true, false);
        tail = false;
      } else {
        // Must come before BeginWreckCamera, since clearing afterwards would wipe the wreck's own
        // duration and director.
        if (fragPending_ || eventPending_) ClearRequest();
        BeginWreckCamera();
      }
    } else {
      if (fragPending_) {
        StartFragCamera();
      } else if (eventPending_) {
        StartEventCamera();
      } else if (finished_) {
        EndActionCamera(false, false);
        tail = false;
      }
      fragPending_ = eventPending_ = false;
    }
    // A camera that did not start has been ended already.
    if (tail && !endedThisFrame_) {
      // Plain slow motion asks for a third of normal speed, but only while no ramp is running,
      // because the ramp sets its own speed.
      if (slowMotion_ && !(slowRemaining_ > 0.0f) && rampStep_ == 0 && !disableSlowdown_ && !networkMode_)
        AskTimeScale(1, 3);
      if (startTime_ == 0) {
        startTime_ = gameTime;
        remaining_ = static_cast<int32_t>(duration_);
      }
      // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps. The
      // camera ends only once the duration has been exceeded, not when it is just reached.
      if (gameTime - startTime_ > duration_) EndActionCamera(false, false);
    }
  }
  UpdateSlowdown(frame);
  // After an end lastWanted_ must stay at kNone, as ClearRequest left it, so that a wreck still
  // wanted next frame counts as new.
  if (!endedThisFrame_) lastWanted_ = wanted;
}

// The local car's body is passed as both subjects. active_ and activeDirector_ are set before the
// start is tried, because the forced end after a failure stops whatever activeDirector_ names. The
// started events fire even then, so listeners get a matching end.
void VLDActionCameraDetector::BeginWreckCamera() {
  duration_ = kWreckDurationMs;
  remaining_ = static_cast<int32_t>(kWreckDurationMs);
  slowMotion_ = false;
  halfSpeed_ = true;
  active_ = true;
  activeDirector_ = wreckDirector_;
  const bool started = wreckDirector_ && wreckDirector_->BeginWreck(localBody_, localBody_);
  actionCameraStarted.Fire();
  wreckCameraStarted.Fire();
  if (!started) DropUnstartedCamera();
}

void VLDActionCameraDetector::StartFragCamera() {
  if (!fragCameraEnabled_) return;
  // The lowest random bit picks kind 0 or 1 for the frag tracker.
  const int kind = static_cast<int>(CameraMath::CameraRandom().Next() & 1u);
  fragRealMs_ = 0;
  actionCameraStarted.Fire();
  fragCameraStarted.Fire();
  active_ = true;
  activeDirector_ = fragDirector_;
  const bool started = fragDirector_ && fragDirector_->BeginFrag(beginFirst_, beginSecond_, kind);
  if (!started) DropUnstartedCamera();
}

void VLDActionCameraDetector::StartEventCamera() {
  active_ = true;
  activeDirector_ = eventDirector_;
  // A position object takes precedence over the fixed position, and its place is read now, at the
  // start, rather than when the request was made.
  const KCORE::Vector3 source = positionObjectBody_ ? positionObjectBody_->GetPosition() : cameraPosition_;
  const bool started =
      eventDirector_ && eventDirector_->BeginEvent(beginFirst_, beginSecond_, beginPositionObject_, fixedPosition_,
                                                   warpOffset_, &source, &cameraOffset_, tilt_, fov_);
  actionCameraStarted.Fire();
  eventCameraStarted.Fire();
  if (!started) DropUnstartedCamera();
}

void VLDActionCameraDetector::DropUnstartedCamera() {
  // The slot is back with its in-game director; ending by force tells the
  // listeners and clears the request, so nothing waits on a camera that
  // never showed.
  EndActionCamera(false, true);
}

// Without force, nothing happens unless one of the action directors is showing. With force,
// activeDirector_ is stopped even if it never reached the slot. A true replaced tells the director
// not to give the viewport back, because another camera follows or the in-game camera already has
// it.
void VLDActionCameraDetector::EndActionCamera(bool replaced, bool force) {
  CameraDirector* current = slot_ ? slot_->GetActiveDirector() : nullptr;
  const bool currentIsAction =
      current && (current == fragDirector_ || current == wreckDirector_ || current == eventDirector_);
  SpecialEventCameraDirector* stop = nullptr;
  if (currentIsAction) {
    stop = force ? activeDirector_ : static_cast<SpecialEventCameraDirector*>(current);
  } else {
    if (!force) return;
    stop = activeDirector_;
  }
  // Events come before ClearRequest because the clearing resets slowMotion_, and the slow motion
  // listeners would then never be told. The director to stop was also picked earlier, as
  // activeDirector_ is cleared too.
  actionCameraEnded.Fire();
  if (slowMotion_) slowMotionChanged.Fire(false);
  if (current && current == fragDirector_ && fragRealMs_ > kLongFragMs) longFragCameraEnded.Fire();
  ClearRequest();
  if (carsFrozen_) {
    // One last write-back, so the cars continue with the motion they had when they were frozen.
    RestoreCars();
    carsFrozen_ = false;
  }
  if (stop) stop->End(replaced);
  endedThisFrame_ = true;
}

void VLDActionCameraDetector::ClearRequest() {
  // Only the remaining time is cut off; rampStep_ is left alone. A slowdown in progress therefore
  // returns to its starting speed step by step instead of jumping.
  slowRemaining_ = -1.0f;
  targetBody_ = positionObjectBody_ = nullptr;
  fragVictim_ = -1;
  startTime_ = duration_ = 0;
  remaining_ = 0;
  slowMotion_ = halfSpeed_ = false;
  lastWanted_ = kNone;
  finished_ = fragPending_ = eventPending_ = false;
  beginFirst_ = beginSecond_ = beginPositionObject_ = nullptr;
  active_ = interrupted_ = false;
  activeDirector_ = nullptr;
  fragCooldown_ = 0;
}

void VLDActionCameraDetector::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  if (ActiveDirectorType() != CameraDirector::kTypeIngame) EndActionCamera(false, false);
  fragRequestCooldown_ = 0;
  // The end above does nothing when no action camera is showing, so a request still waiting to
  // start has to be cleared here.
  ClearRequest();
}

// A shockwave frag shows no camera and also blocks the frags that follow for
// kSuppressedFragCooldownMs of game time.
void VLDActionCameraDetector::OnFrag(const FragInfo& info) {
  if (fragCooldown_ > 0) return;
  if (!info.shockwave)
    RequestFragCamera(info.victimCarId);
  else
    fragCooldown_ = kSuppressedFragCooldownMs;
}

void VLDActionCameraDetector::RequestFragCamera(int carId) {
  if (!InRace()) return;
  if (ActiveDirectorType() == CameraDirector::kTypeFreeCamera) return;
  // One camera at a time: a frag never displaces one that is running or waiting to start.
  if (startTime_ != 0 || fragPending_ || eventPending_) return;
  if (fragRequestCooldown_ > 0) return;
  if (ActiveDirectorType() != CameraDirector::kTypeIngame) return;
  // Ids come from the same car list; one outside it is no car of this race.
  if (carId < 0 || static_cast<size_t>(carId) >= bodies_.size() || !bodies_[carId] || !localBody_) return;
  // The negated comparison also refuses a NaN distance, and one of exactly kFragDistance.
  if (!(ActionDetectorDistance(bodies_[carId], localBody_) < kFragDistance)) return;
  if (!fragCameraEnabled_) return;
  fragVictim_ = carId;
  // Clamped before the conversion, since a setting of -1 would otherwise become about 4.29 billion
  // milliseconds.
  duration_ = static_cast<uint32_t>(std::max(0, FragCameraDurationMs()));
  remaining_ = static_cast<int32_t>(duration_);
  // The protected time counts from the request, not from the moment the camera shows.
  unskippable_ = SettingMs(fragCameraUnskippableTime_, 1000);
  slowMotion_ = false;
  halfSpeed_ = true;
  fragRequestCooldown_ = kFragRequestCooldownMs;
  fragPending_ = true;
  beginFirst_ = localBody_;
  beginSecond_ = bodies_[carId];
}

void VLDActionCameraDetector::RequestEventCamera(const KVISUAL::DynamicObject* positionObject,
                                                 const KVISUAL::DynamicObject* targetObject, float maxDistance,
                                                 const KCORE::Vector3* cameraOffset,
                                                 const KCORE::Vector3* cameraPosition, bool fixedPosition,
                                                 bool slowMotion, float fovDegrees, bool pauseCars, float tiltDegrees,
                                                 bool /*warpFov*/, bool warpOffset, uint32_t durationMs) {
  if (!InRace() || ActiveDirectorType() == CameraDirector::kTypeFreeCamera) return;
  // The distance test measures from the local car to the position object, else to the fixed
  // position, else to the target object. With none of these there is no test. The comparison is
  // strict, so a maxDistance of 0 refuses even a car standing on the point.
  const KCORE::Vector3* point = nullptr;
  KCORE::Vector3 objectPoint;
  if (positionObject) {
    objectPoint = positionObject->GetBody().GetPosition();
    point = &objectPoint;
  } else if (fixedPosition && cameraPosition) {
    point = cameraPosition;
  } else if (targetObject) {
    objectPoint = targetObject->GetBody().GetPosition();
    point = &objectPoint;
  }
  if (point && localBody_ && !((localBody_->GetPosition() - *point).Length() < maxDistance)) return;
  // An event may take over from a running event but not from a frag or a wreck.
  if (startTime_ != 0 && GetActiveCameraKind() != kEvent) return;
  if (fragPending_ || eventPending_) return;
  // Has to run before the fields below are filled, because ending clears the request. It also
  // releases cars that the previous event froze.
  if (startTime_ != 0) EndActionCamera(true, false);
  fixedPosition_ = fixedPosition;
  warpOffset_ = warpOffset;
  cameraPosition_ = cameraPosition ? *cameraPosition : KCORE::Vector3();
  positionObjectBody_ = positionObject ? &positionObject->GetBody() : nullptr;
  targetBody_ = targetObject ? &targetObject->GetBody() : localBody_;
  fragVictim_ = -1;
  duration_ = durationMs != 0 ? durationMs
                              : static_cast<uint32_t>(std::max(0, SettingMs(defaultTriggerCameraDuration_, 4000)));
  remaining_ = static_cast<int32_t>(duration_);
  cameraOffset_ = cameraOffset ? *cameraOffset : KCORE::Vector3();
  slowMotion_ = slowMotion;
  if (slowMotion) slowMotionChanged.Fire(true);
  fov_ = fovDegrees;
  tilt_ = tiltDegrees;
  if (pauseCars) {
    // The motion is captured at the request, and BeginFrame holds the cars to it until the camera
    // ends.
    SaveCars();
    carsFrozen_ = true;
  }
  eventPending_ = true;
  beginFirst_ = localBody_;
  beginSecond_ = targetBody_;
  beginPositionObject_ = positionObjectBody_;
}

void VLDActionCameraDetector::SetDepthOfField(float focus, float nearBlur, float farBlur, float blurPower) {
  depthOfField_[0] = focus;
  depthOfField_[1] = nearBlur;
  depthOfField_[2] = farBlur;
  depthOfField_[3] = blurPower;
}

// For 1 over 4 the ramp runs from 1000 to 4000 while dividendMs_ stays 1000. Halfway the value is
// 2500, which UpdateSlowdown turns into 4 tenths of normal speed; at the end it is 10000 / 4000,
// cut to 2 tenths. A new call restarts the ramp from step 0.
void VLDActionCameraDetector::StartSlowdown(float seconds, int32_t dividend, int32_t divisor) {
  // A ratio over nothing is no speed: refused rather than divided by.
  if (divisor == 0 || dividend <= 0) return;
  slowRemaining_ = slowDuration_ = seconds;
  divisorMs_ = divisor * 1000;
  dividendMs_ = dividend * 1000;
  rampStart_ = rampValue_ = static_cast<int32_t>(static_cast<float>(dividend) / static_cast<float>(divisor) *
                                                 static_cast<float>(divisor) * 1000.0f);
  rampStep_ = 0;
  rampSteps_ = kRampSteps;
}

// The ramp climbs one step per frame while time remains and then descends one step per frame, so
// its slope depends on the frame rate, not on the seconds given. The time itself is counted in
// game time, and it runs down even when slowdowns are disabled.
void VLDActionCameraDetector::UpdateSlowdown(const KENGINE::FrameRecord& frame) {
  if (slowRemaining_ > 0.0f || rampStep_ > 0) {
    if (slowRemaining_ > 0.0f)
      rampStep_ = std::min(rampStep_ + 1, rampSteps_);
    else
      rampStep_ = std::max(rampStep_ - 1, 0);
    rampValue_ = rampStart_ + static_cast<int32_t>(static_cast<int64_t>(divisorMs_ - rampStart_) * rampStep_ /
                                                   rampSteps_);
    int32_t tenths = rampValue_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(dividendMs_) * 10 / rampValue_) : 10;
    // At least one tenth remains, so the ramp alone can never stop time, and it can never speed
    // time up either.
    tenths = std::clamp(tenths, 1, 10);
    // A wreck or frag camera runs at half speed, so the divisor doubles: 4 tenths become 4/20.
    // Without a ramp the branch below asks for plain 1/2.
    if (!disableSlowdown_ && !networkMode_) AskTimeScale(tenths, halfSpeed_ ? 20 : 10);
    slowRemaining_ -= static_cast<float>(frame.gameTime.frameSpanMs) * 0.001f;
  } else {
    rampStep_ = 0;
    slowRemaining_ = -1.0f;
    if (halfSpeed_ && !disableSlowdown_ && !networkMode_) AskTimeScale(1, 2);
  }
}

void VLDActionCameraDetector::SaveCars() {
  snapshots_.resize(bodies_.size());
  for (size_t i = 0; i < bodies_.size(); ++i) {
    if (!bodies_[i]) continue;
    snapshots_[i].motion = bodies_[i]->motion;
    snapshots_[i].saved = true;
  }
}

void VLDActionCameraDetector::RestoreCars() {
  for (size_t i = 0; i < bodies_.size() && i < snapshots_.size(); ++i) {
    // An entry without a saved mark is passed over, otherwise a car that was never captured would
    // receive an empty motion.
    if (!bodies_[i] || !snapshots_[i].saved) continue;
    bodies_[i]->motion = snapshots_[i].motion;
    // The motion is assigned directly, so the body has to be told that its transform changed.
    bodies_[i]->MarkTransformChanged();
  }
}

void VLDActionCameraDetector::EndAnyActionCamera() {
  // Nothing running or asked for: nothing to announce as ended.
  if (!active_ && !fragPending_ && !eventPending_ && !carsFrozen_) return;
  EndActionCamera(false, true);
}

void VLDActionCameraDetector::OnRaceStateChanged(bool) { EndAnyActionCamera(); }
void VLDActionCameraDetector::OnRaceFinished(bool) { EndAnyActionCamera(); }
void VLDActionCameraDetector::OnRaceRestarting() { EndAnyActionCamera(); }
void VLDActionCameraDetector::OnPauseMenu() { EndAnyActionCamera(); }

void VLDActionCameraDetector::SkipWhenAllowed() {
  // Only leaves a mark that BeginFrame acts on in a later frame, unlike SkipNow, which ends the
  // camera at once.
  if (unskippable_ <= 0) finished_ = true;
}

void VLDActionCameraDetector::SkipNow() {
  // Ending tells a long frag's end while the frag director shows.
  if (unskippable_ <= 0) EndActionCamera(false, true);
}

}  // namespace KGAME
