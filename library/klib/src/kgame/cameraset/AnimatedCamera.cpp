/*
 * Plays one camera of a set by combining separately owned objects for position, target, zoom and
 * time. Update advances the time object, hands the resulting key frame to the others, and then
 * lets the tracker pose the published camera, or poses it directly when there is no tracker. Bind
 * must come before a fresh run, since it rewinds the time and the update count on which the
 * warm-up and the history reset depend. The set functions take ownership, and Clone gives each
 * copy its own objects.
 */
#include "kgame/cameraset/AnimatedCamera.h"

#include "kgame/camera/CameraAim.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

namespace aco = AnimatedCameraObjects;

namespace {
// How far ahead of an attached position the camera looks without a target.
constexpr float kAnimatedCameraLookAhead = 10.0f;
}  // namespace

AnimatedCamera::AnimatedCamera(bool isTemplate) : isTemplate_(isTemplate) {}

// The parts are cloned because the destructor deletes them, and sharing them would free them
// twice. A copy is never a template, even when it was made from one.
AnimatedCamera::AnimatedCamera(const AnimatedCamera& other)
    : BaseCamera(other),
      area(other.area),
      enabled(other.enabled),
      fixedTime(other.fixedTime),
      minDisplayTime(other.minDisplayTime),
      maxDisplayTime(other.maxDisplayTime),
      objectViewDistance(other.objectViewDistance),
      lodLevel(other.lodLevel),
      frameCounter(other.frameCounter),
      flag2(other.flag2),
      isTemplate_(false) {
  if (other.position_) position_ = other.position_->Clone();
  if (other.target_) target_ = other.target_->Clone();
  if (other.zoom_) zoom_ = other.zoom_->Clone();
  if (other.time_) time_ = other.time_->Clone();
  if (other.areaObject_) areaObject_ = other.areaObject_->Clone();
  if (other.tracker_) {
    tracker_ = other.tracker_->Clone();
    // The cloned tracker has to point at this camera, or it would read the zoom of the camera it
    // was copied from.
    if (tracker_) tracker_->owner = this;
  }
}

AnimatedCamera::~AnimatedCamera() {
  enabled = false;
  name.Clear();
  delete time_;
  delete position_;
  delete target_;
  delete zoom_;
  tracker_.reset();
  delete areaObject_;
}

void AnimatedCamera::Init(KENGINE::GameComponent* component, KENGINE::GameClientServerBase* owner) {
  if (tracker_) tracker_->Init(component, owner);
}

void AnimatedCamera::BeginFrame(const CameraFrameContext& context) {
  if (tracker_) tracker_->BeginFrame(context, GetCameraPublished().camera);
}

void AnimatedCamera::EndFrame(const CameraFrameContext& context) {
  if (tracker_) tracker_->EndFrame(context, GetCameraPublished().camera);
}

void AnimatedCamera::AfterFrame(const CameraFrameContext& context) {
  if (tracker_) tracker_->AfterFrame(context, GetCameraPublished().camera);
}

void AnimatedCamera::Start() {
  if (tracker_) tracker_->Start();
}

void AnimatedCamera::Stop() {
  if (tracker_) tracker_->Stop();
}

float AnimatedCamera::SetPositionUserValue(float value) {
  if (position_) position_->SetUserValue(value);
  return value;
}

void AnimatedCamera::ResetTracker(int argument) {
  if (tracker_) tracker_->Reset(argument);
}

BaseCameraPtr AnimatedCamera::Clone() const { return BaseCameraPtr(new AnimatedCamera(*this)); }

// Gives the position, target and zoom objects the same key frame so that they stay in step. A
// fixedTime other than -1 overrides the time object and has no fraction. With neither, all three
// stand at frame 0.
void AnimatedCamera::SyncTime() {
  int32_t index = 0;
  float fraction = 0.0f;
  if (fixedTime != -1) {
    index = fixedTime;
  } else if (time_) {
    time_->GetFrame(index, fraction);
  }
  aco::KeyFramedObject* const objects[] = {position_, target_, zoom_};
  for (aco::KeyFramedObject* object : objects) {
    if (!object) continue;
    object->frameIndex = index;
    object->fraction = fraction;
  }
}

void AnimatedCamera::Update(const CameraFrameContext& context) {
  KCORE::Camera* camera = GetCameraPublished().camera;
  if (!camera) return;
  // Taken before anything is posed, because motion_ is worked out from the difference between this
  // place and the final one.
  const KCORE::Vector3 before = camera->matrix.GetTranslation();
  if (!enabled) return;
  const float dt = context.stepSeconds;

  if (time_) time_->Update(context);
  // Must follow the time update, or the objects would be posed with the key frame of the step
  // before.
  SyncTime();

  if (position_) {
    position_->timeStep = dt;
    // Car motion is followed only after the warm-up updates since Bind, and only when the time
    // object says that it moves with the car. The count is tested before it goes up, so the first
    // update compares 0.
    positionValid_ = frameCounter >= kWarmUpUpdates && time_ && time_->MovesWithCar();
    position_->followsCarMotion = positionValid_;
  }
  ++frameCounter;
  if (target_) target_->timeStep = dt;
  if (zoom_) zoom_->timeStep = dt;

  if (tracker_) {
    tracker_->Update(context, camera);
  } else {
    PoseFromObjects(*camera);
  }

  if (position_) {
    // The step and the motion flag hold only during the pose above. Clearing them keeps a later
    // query outside Update from advancing the objects again.
    position_->timeStep = 0.0f;
    position_->followsCarMotion = false;
  }
  positionValid_ = false;
  if (target_) target_->timeStep = 0.0f;
  if (zoom_) zoom_->timeStep = 0.0f;

  // A fixed-size zoom uses its own near plane, and the other cameras use the one set on this
  // camera.
  camera->zNear = (zoom_ && zoom_->GetType() == aco::kFixedSizeZoom) ? kSizeZoomNearClip : nearClip;
  camera->zFar = farClip;
  camera->staticFar = lensExtra;
  motion_ = (camera->matrix.GetTranslation() - before) * dt;
  // The count is 1 only on the first update after Bind, where blending from the earlier camera's
  // view would show as a slide.
  if (frameCounter == 1) camera->ResetHistory();
}

// Starts a new run. SyncTime comes last so that the objects already hold the rewound frame before
// the first Update. fixedTime goes back to -1, so a caller who wants a fixed frame must set it
// after this call.
void AnimatedCamera::Bind(KCORE::Camera* camera, const KC::Body* body2, const KC::Body* body1) {
  if (tracker_) tracker_->Bind(camera, body2, body1);
  motion_ = KCORE::Vector3();
  frameCounter = 0;
  fixedTime = -1;
  if (time_) time_->Reset();
  if (position_) position_->Reset();
  SyncTime();
}

// Poses the camera without a tracker. The eye starts from the camera's present place, which
// therefore stays when there is no position object.
void AnimatedCamera::PoseFromObjects(KCORE::Camera& camera) {
  const KCORE::Matrix4 body = GetPublishedTargetTransform();
  KCORE::Vector3 eye = camera.matrix.GetTranslation();
  KCORE::Matrix4 attached = body;
  bool isAttached = false;
  if (position_) {
    if (position_->GetType() == aco::kFixedHeadPosition) {
      KCORE::Vector3 offset;
      position_->GetLocalOffset(offset);
      // This kind answers an offset in the target's own space, so it is carried through the body
      // transform. The other kinds write the eye themselves.
      eye = body.TransformPoint(offset);
    } else {
      position_->GetPosition(eye);
    }
    isAttached = position_->IsAttachedToCar();
    attached.SetTranslation(eye);
  }
  KCORE::Vector3 target;
  if (target_) {
    // The target object receives the eye as its starting value and may change it.
    target = eye;
    target_->GetTarget(target);
  } else if (isAttached) {
    // Looks ahead along the body's forward row. With the eye at (2, 1, 5) and forward (0, 0, 1),
    // the target is (2, 1, 15).
    target = attached.GetRow3(2) * kAnimatedCameraLookAhead + attached.GetTranslation();
  } else if (HasPublishedTarget()) {
    target = body.GetTranslation();
  } else {
    // With nothing to look at, a point one forward row ahead keeps the present view direction.
    target = eye + camera.matrix.GetRow3(2);
  }
  // An attached camera rolls with the body, and a free one stays upright in the world.
  const KCORE::Vector3 up = isAttached ? body.GetRow3(1) : KCORE::Vector3(0.0f, 1.0f, 0.0f);
  CameraAim aim;
  aim.LookAt(eye, target, camera, up);
  // Without a zoom object the camera keeps the field of view it already has.
  if (zoom_) {
    // The distance-corrected zoom answers a half angle.
    camera.fov = zoom_->UsesDistance() ? 2.0f * zoom_->GetZoom((target - eye).Length()) : zoom_->GetZoom(0.0f);
  }
}

// Takes ownership. Setting the object already held must do nothing, because the delete below would
// free the very object being stored. The other set functions follow the same rule.
void AnimatedCamera::SetPosition(aco::PositionObject* object) {
  if (object == position_) return;
  delete position_;
  position_ = object;
  if (position_) position_->Reset();
}

void AnimatedCamera::SetTarget(aco::TargetObject* object) {
  if (object == target_) return;
  delete target_;
  target_ = object;
}

void AnimatedCamera::SetZoom(aco::ZoomObject* object) {
  if (object == zoom_) return;
  delete zoom_;
  zoom_ = object;
}

void AnimatedCamera::SetAnimation(aco::AnimationObject* object) {
  if (object == time_) return;
  delete time_;
  time_ = object;
  // A new time object is rewound so that it starts from its beginning whatever its earlier use.
  if (time_) time_->Reset();
}

void AnimatedCamera::SetArea(aco::AreaObject* object) {
  if (object == areaObject_) return;
  delete areaObject_;
  areaObject_ = object;
}

// Takes ownership, and null removes the tracker. The owner is set before Bind so that the tracker
// can already reach this camera during that call.
void AnimatedCamera::SetTracker(std::unique_ptr<AnimatedCameraTracker> tracker) {
  tracker_ = std::move(tracker);
  if (!tracker_) return;
  tracker_->owner = this;
  tracker_->Bind(nullptr, nullptr, nullptr);
}

}  // namespace KGAME
