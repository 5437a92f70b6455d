#include "kgame/startcam/RaceCameraDirectors.h"

#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/car/component/Car.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/object/DynamicObject.h"

#include <algorithm>

namespace KGAME {

namespace {

const KCORE::Vector3 kRaceShotWorldUp(0.0f, 1.0f, 0.0f);

// Rows right, up, forward from a forward axis and a working up vector.
KCORE::Matrix4 RaceShotRows(const KCORE::Vector3& forwardIn, const KCORE::Vector3& upIn) {
  KCORE::Vector3 forward = forwardIn;
  if (forward.LengthSquared() < 1e-12f) forward = KCORE::Vector3(0.0f, 0.0f, 1.0f);
  forward.Normalize();
  KCORE::Vector3 right = upIn.Cross(forward);
  if (right.LengthSquared() < 1e-12f) right = KCORE::Vector3(1.0f, 0.0f, 0.0f);
  right.Normalize();
  KCORE::Matrix4 rows;
  rows.SetRow3(0, right);
  rows.SetRow3(1, forward.Cross(right));
  rows.SetRow3(2, forward);
  return rows;
}

void RaceShotWrite(KCORE::Camera& camera, const RaceShotPose& pose) {
  for (int row = 0; row < 3; ++row) camera.matrix.SetRow3(row, pose.rows.GetRow3(row));
  camera.matrix.SetTranslation(pose.position);
}

const KC::Body* RaceShotFirstCar(KENGINE::GameComponent* owner) {
  KENGINE::GameClientServerBase* game = owner ? owner->GetOwner() : nullptr;
  Car* car = game ? dynamic_cast<Car*>(game->GetComponent(KCORE::PropertyPath("Cars.Car0"))) : nullptr;
  return car ? &car->GetBody() : nullptr;
}

void RaceShotPostSound(const void* source) {
  if (KENGINE::AudioBackend* audio = KENGINE::AudioBackend::GetCurrent())
    audio->PostEvent(source, KAUDIO::AudioEventSystem::GetId(StartCameraDirector::kShotSound));
}

void RaceShotUnregister(const void* source) {
  if (KENGINE::AudioBackend* audio = KENGINE::AudioBackend::GetCurrent()) audio->Unregister(source);
}

// The in-game director's current car camera tracker, if any.
CameraTracker* RaceShotIngameTracker(ViewportCameraSlot* slot) {
  IngameDirector* ingame = slot ? slot->GetIngameDirector() : nullptr;
  if (!ingame) return nullptr;
  const BaseCameraPtr current = ingame->GetCurrentAnimatedCamera();
  auto* animated = dynamic_cast<AnimatedCamera*>(current.get());
  return animated ? dynamic_cast<CameraTracker*>(animated->GetTracker()) : nullptr;
}

// A finished sequence hands the view back to the car camera: afresh when
// it was skipped, through the start transition otherwise.
void RaceShotHandBack(ViewportCameraSlot* slot, bool finishValue) {
  SetIngameStartTransition(slot, finishValue ? 0 : 1);
  if (!finishValue) return;
  if (IngameDirector* ingame = slot ? slot->GetIngameDirector() : nullptr) ingame->GetCamera()->ResetHistory();
}

}  // namespace

void SetIngameStartTransition(ViewportCameraSlot* slot, int mode) {
  if (CameraTracker* tracker = RaceShotIngameTracker(slot)) tracker->SetStartTransition(mode);
}

// ---------------------------------------------------------------------------

namespace RACESHOT {

KCORE::Vector3 DrawJitter(KCORE::RandomMT& random) {
  float j[6];
  for (float& value : j) value = float(random.Next()) * 2.3283064e-10f * 2.0f - 1.0f;
  // The top of the range rounds to 1 in single precision: keep it below.
  for (float& value : j) value = std::min(value, 0.99999994f);
  return KCORE::Vector3(j[0], j[1], j[2]);
}

float BoxTop(const KC::Body& body) {
  return body.shape ? body.shape->boundsCentre[1] + body.shape->boundsHalfExtents[1] : 1.0f;
}

float BoxFront(const KC::Body& body) {
  return body.shape ? body.shape->boundsCentre[2] + body.shape->boundsHalfExtents[2] : 1.0f;
}

RaceShotPose FixedShot(const KC::Body& body, int shot, const KCORE::Vector3& jitter, bool worldUp) {
  const KCORE::Matrix4 m = body.GetTransform();
  const KCORE::Vector3 R = m.GetRow3(0);
  const KCORE::Vector3 U = m.GetRow3(1);
  const KCORE::Vector3 F = m.GetRow3(2);
  const KCORE::Vector3 P = body.GetPosition();
  const float T = BoxTop(body);
  const float L = BoxFront(body);
  const KCORE::Vector3 heightAxis = worldUp ? kRaceShotWorldUp : U;
  const float side = shot == 0 ? -0.5f : 1.3f;
  const float along = shot == 0 ? L + 3.5f : L - 9.2f;
  RaceShotPose pose;
  pose.position = P + R * side + heightAxis * (T - 0.2f) + F * along + jitter * kJitter;
  KCORE::Matrix4 roll;
  KCORE::Matrix4::RotationAxis(roll, F, kUpRoll);
  const KCORE::Vector3 up = roll.TransformVector(worldUp ? kRaceShotWorldUp : U);
  pose.rows = RaceShotRows(P - pose.position, up);
  return pose;
}

float CraneRise(int32_t elapsedMs, float top) {
  const float t = float(elapsedMs) * 0.001f * 0.18181819f;
  return std::min(t * t * 4.3f * (2.0f * top) * 1.1f, kCraneMaxRise);
}

}  // namespace RACESHOT

// ---------------------------------------------------------------------------

StartCameraDirector::StartCameraDirector(ViewportCameraSlot* slot, KENGINE::GameComponent* owner, bool skip)
    : CameraDirector(slot), owner_(owner), skip_(skip) {
  camera_.fov = EndCameraDirector::kShotFov[0];
}

StartCameraDirector::~StartCameraDirector() { RaceShotUnregister(this); }

const KC::Body* StartCameraDirector::GetSubject() {
  if (body_) return body_;
  return skip_ ? nullptr : RaceShotFirstCar(owner_);
}

void StartCameraDirector::Restart() {
  elapsedMs_ = 0;
  shot_ = 0;
  shotChangeDue_ = false;
  started_ = false;
  finished_ = false;
  finishValue_ = false;
  handedBack_ = false;
  cut_ = true;
  // The front shot shows until the first cut.
  if (const KC::Body* body = GetSubject()) {
    shown_ = RACESHOT::FixedShot(*body, 0, RACESHOT::DrawJitter(random_), false);
    RaceShotWrite(camera_, shown_);
  }
}

void StartCameraDirector::Skip(bool finishValue) {
  ++skipRequests_;
  if (!hold_) return;
  finished_ = true;
  finishValue_ = finishValue;
  cut_ = false;
}

void StartCameraDirector::BeginFrame(const CameraFrameContext& context) {
  if (!hold_) started_ = true;
  CameraDirector::BeginFrame(context);
}

void StartCameraDirector::PostShotSound() { RaceShotPostSound(this); }

void StartCameraDirector::Update(const CameraFrameContext& context) {
  if (hold_) {
    finished_ = true;
    finishValue_ = true;
    cut_ = false;
  }
  if (shotChangeDue_) {
    // The cut: the prepared shot becomes the slot's previous view (where the
    // car camera's start transition takes its pose from) and the view held.
    KCORE::Camera previous = slot_ ? slot_->GetPreviousCamera() : camera_;
    RaceShotWrite(previous, prepared_);
    if (slot_) slot_->SetPreviousCamera(previous);
    shown_ = prepared_;
    RaceShotWrite(camera_, shown_);
    ++shot_;
    shotChangeDue_ = false;
    elapsedMs_ = 0;
    PostShotSound();
  }
  if (finished_) {
    RaceShotHandBack(slot_, finishValue_);
    if (callback_) callback_(finishValue_);
    return;
  }
  const KC::Body* body = GetSubject();
  if (started_) elapsedMs_ += int32_t(context.stepMs);
  const bool shotOver = body && elapsedMs_ >= kShotLengthMs[shot_];
  // The last shot is held: no cut past the end of the table.
  if (shotOver && shot_ + 1 < kShotCount) shotChangeDue_ = true;
  if (shotChangeDue_) prepared_ = RACESHOT::FixedShot(*body, shot_ + 1, RACESHOT::DrawJitter(random_), false);
  // The car camera's start transition takes the viewport on the car
  // camera's next update (it runs in the background meanwhile), so it is
  // armed only once the last shot has had its time, and once per run.
  if (shotOver && shot_ + 1 == kShotCount && !handedBack_) {
    handedBack_ = true;
    SetIngameStartTransition(slot_, 1);
  }
  CameraDirector::Update(context);
  if (callback_) callback_(false);
}

// ---------------------------------------------------------------------------

EndCameraDirector::EndCameraDirector(ViewportCameraSlot* slot, KENGINE::GameComponent* owner, bool skip, bool network)
    : CameraDirector(slot), owner_(owner), skip_(skip), hold_(network) {}

EndCameraDirector::~EndCameraDirector() { RaceShotUnregister(this); }

const KC::Body* EndCameraDirector::GetSubject() {
  if (body_) return body_;
  return skip_ ? nullptr : RaceShotFirstCar(owner_);
}

void EndCameraDirector::StartCrane() {
  shot_ = kCraneShot;
  cut_ = true;
  elapsedMs_ = 0;
  shotChangeDue_ = false;
  started_ = false;
  finished_ = false;
  finishValue_ = false;
  finishReported_ = false;
  ended_ = false;
  SetUpCrane();
}

void EndCameraDirector::SetUpCrane() {
  const KC::Body* body = GetSubject();
  if (!body) return;
  const KCORE::Matrix4 m = body->GetTransform();
  carRight_ = m.GetRow3(0);
  carUp_ = m.GetRow3(1);
  carForward_ = m.GetRow3(2);
  craneTop_ = RACESHOT::BoxTop(*body);
  craneBase_ = body->GetPosition() - carForward_ * 2.0f;
  craneBase_.y += 1.0f;
}

void EndCameraDirector::BeginFrame(const CameraFrameContext& context) {
  if (!hold_) started_ = true;
  CameraDirector::BeginFrame(context);
}

RaceShotPose EndCameraDirector::ComputeShot(int shot, int32_t elapsedMs) {
  RaceShotPose pose;
  if (shot == kCraneShot) {
    pose.position = craneBase_ + KCORE::Vector3(0.0f, RACESHOT::CraneRise(elapsedMs, craneTop_), 0.0f);
    pose.rows = RaceShotRows(carForward_, kRaceShotWorldUp);
    return pose;
  }
  const KC::Body* body = GetSubject();
  if (body && (shot == 0 || shot == 1)) return RACESHOT::FixedShot(*body, shot, RACESHOT::DrawJitter(random_), true);
  pose.rows = camera_.matrix;
  pose.position = camera_.matrix.GetTranslation();
  return pose;
}

void EndCameraDirector::Update(const CameraFrameContext& context) {
  // Without a car (the editor's skip, or the car gone) there is nothing to
  // film: finished as if skipped.
  if (skip_ || hold_ || !GetSubject()) {
    finished_ = true;
    finishValue_ = true;
    cut_ = false;
  }
  if (shotChangeDue_) {
    KCORE::Camera previous = slot_ ? slot_->GetPreviousCamera() : camera_;
    RaceShotWrite(previous, prepared_);
    if (slot_) slot_->SetPreviousCamera(previous);
    ++shot_;
    shotChangeDue_ = false;
    elapsedMs_ = 0;
    RaceShotPostSound(this);
  }
  if (finished_) {
    // Reported once: the state hears of the end a single time.
    if (!finishReported_) {
      finishReported_ = true;
      RaceShotHandBack(slot_, finishValue_);
      if (callback_) callback_(finishValue_);
    }
    return;
  }
  if (ended_) {
    // The crane has run: the last pose is held.
    CameraDirector::Update(context);
    return;
  }
  if (started_) elapsedMs_ += int32_t(context.stepMs);
  if (elapsedMs_ >= kShotLengthMs[shot_]) shotChangeDue_ = true;
  const RaceShotPose pose = ComputeShot(shot_, elapsedMs_);
  bool endedNow = false;
  if (shotChangeDue_) {
    if (shot_ == kShotCount - 1) {
      // The last shot: nothing to cut to.
      SetIngameStartTransition(slot_, 1);
      shotChangeDue_ = false;
      ended_ = true;
      endedNow = true;
    } else {
      // Cutting to the crane: it starts from where the car is now.
      if (shot_ + 1 == kCraneShot) SetUpCrane();
      prepared_ = ComputeShot(shot_ + 1, 0);
    }
  }
  RaceShotWrite(camera_, pose);
  camera_.zFar = kFarClip;
  camera_.fov = kShotFov[shot_];
  CameraDirector::Update(context);
  if (endedNow && callback_) callback_(false);
}

// ---------------------------------------------------------------------------

void ResultsCutsceneDirector::Update(const CameraFrameContext& context) {
  CutsceneDirector::Update(context);
  for (KVISUAL::DynamicObject* object : {GetPositionObject(), GetTargetObject()}) {
    KVISUAL::ObjectAnimation* animation = object ? object->GetAnimation() : nullptr;
    if (!animation || animation->GetKeyCount() < 2) continue;
    const KVISUAL::AnimationKey* keys = animation->GetKeys();
    const float last = std::max(keys[0].time, keys[animation->GetKeyCount() - 1].time);
    // A path that has stopped at its end, or run past it, starts again.
    if (!animation->IsPlaying() || animation->GetTime() > last) RestartObject(object);
  }
}

}  // namespace KGAME
