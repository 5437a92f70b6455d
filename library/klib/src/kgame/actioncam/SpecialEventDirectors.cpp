/*
 * Puts wreck, event and frag cameras into a viewport by borrowing a copy of the in-game camera and
 * driving it with a tracker of their own. Begin reads the pose on screen, makes sure the copy and
 * its tracker exist, starts the tracker from that pose and then takes the slot. End runs the
 * director's cleanup and gives the slot back unless another camera replaces this one. The frag
 * director also pulses game time on hard impacts and keeps depth of field on the subject, so its
 * changes to post-processing must be undone at the end.
 */
#include "kgame/actioncam/SpecialEventDirectors.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/car/component/Car.h"
#include "kgame/eventcam/EventCameraTrackers.h"
#include "kgame/eventcam/FragCameraTracker.h"
#include "kgame/eventcam/SpecialEventCameraTracker.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"

namespace KGAME {

namespace {

// Street furniture cars smash through: the frag camera looks through it.
const char* const kSpecialEventBreakableWords[] = {
    "busstop",  "parkingmeter", "electricpole", "streetlight", "traflight", "lightpole",
    "lighta",   "lamppost",     "foliage",      "pillar",      "fence3",    "fence5",
    "fence6",   "gate",         "gassign",      "canopy",      "chimney"};

AnimatedCamera* SpecialEventAnimated(const BaseCameraPtr& camera) { return dynamic_cast<AnimatedCamera*>(camera.get()); }

}  // namespace

// --- SpecialEventCameraDirector ------------------------------------------------

SpecialEventCameraDirector::SpecialEventCameraDirector(ViewportCameraSlot* slot,
                                                       KENGINE::GameClientServerBase* owner)
    : CameraDirector(slot), owner_(owner) {
  specialEventUpdate_ =
      owner ? dynamic_cast<SpecialEventUpdate*>(owner->GetComponent(KCORE::PropertyPath("SpecialEventUpdate")))
            : nullptr;
}

SpecialEventCameraDirector::~SpecialEventCameraDirector() = default;

BaseCameraPtr SpecialEventCameraDirector::IngameCamera() const {
  const IngameDirector* ingame = slot_ ? slot_->GetIngameDirector() : nullptr;
  return ingame ? ingame->GetCurrentAnimatedCamera() : BaseCameraPtr();
}

// Done once per director; later starts reuse the copy. Cloning lets this director attach its own
// tracker without touching the in-game camera's. If there is no camera to copy, takenOver_ stays
// false and the next start tries again.
void SpecialEventCameraDirector::TakeOver() {
  if (takenOver_) return;
  RefreshTarget();
  const BaseCameraPtr source = IngameCamera();
  if (!source) return;
  held_ = source->Clone();
  if (!held_) return;
  PlayCamera(held_, true);
  CreateTracker();
  takenOver_ = true;
}

// The in-game tracker's start transition is set to 0 before the slot changes back, so it is in
// place when that camera shows again.
void SpecialEventCameraDirector::HandBack() {
  if (!slot_) return;
  if (AnimatedCamera* camera = SpecialEventAnimated(IngameCamera()))
    if (auto* tracker = dynamic_cast<CameraTracker*>(camera->GetTracker())) tracker->SetStartTransition(0);
  slot_->RestoreIngameDirector();
}

// On every failure the viewport goes back to the in-game director and false is returned, which the
// detector answers by ending the camera by force.
bool SpecialEventCameraDirector::Begin(const KC::Body* first, const KC::Body* second) {
  CameraDirector* active = slot_ ? slot_->GetActiveDirector() : nullptr;
  const BaseCameraPtr current = active ? active->GetCurrentAnimatedCamera() : BaseCameraPtr();
  AnimatedCamera* showing = SpecialEventAnimated(current);
  if (!showing) {
    HandBack();
    return false;
  }
  // The pose comes from whatever director is showing, which may be another action camera that was
  // just replaced. If its tracker is of another type, these initial values are passed on instead.
  KCORE::Vector3 position, lookAt;
  float fov = 0.0f;
  if (auto* tracker = dynamic_cast<const CameraTracker*>(showing->GetTracker())) {
    position = tracker->cameraPosition;
    lookAt = tracker->lookAtPoint;
    fov = tracker->fieldOfView;
  }
  if (!takenOver_)
    TakeOver();
  else
    RebindCamera();
  SpecialEventCameraTracker* tracker = GetTracker();
  // Without a tracker there is no special event at all.
  if (!takenOver_ || !tracker) {
    HandBack();
    return false;
  }
  // The tracker is started before the slot switches, so the director already has its starting pose
  // when it becomes active.
  tracker->Begin(position, lookAt, fov, first, second);
  slot_->SetCameraDirector(this);
  return true;
}

void SpecialEventCameraDirector::End(bool replaced) {
  if (!takenOver_) return;
  OnEnd();
  // A replaced director stays in the slot, so that the next one can still read its pose in Begin.
  if (!replaced) HandBack();
}

void SpecialEventCameraDirector::Update(const CameraFrameContext& context) {
  PreUpdate(context);
  CameraDirector::Update(context);
}

// --- EventCameraDirector --------------------------------------------------------

void EventCameraDirector::CreateTracker() {
  AnimatedCamera* camera = SpecialEventAnimated(held_);
  tracker_ = nullptr;
  if (!camera) return;
  auto tracker = std::make_unique<EventCameraTracker>(camera, owner_);
  tracker_ = tracker.get();
  // The camera now owns the tracker; tracker_ is a plain pointer that is valid only as long as the
  // camera keeps it.
  camera->SetTracker(std::move(tracker));
}

SpecialEventCameraTracker* EventCameraDirector::GetTracker() const { return tracker_; }

bool EventCameraDirector::BeginEvent(const KC::Body* first, const KC::Body* second, const KC::Body* positionObject,
                                     bool fixedPosition, bool warpOffset, const KCORE::Vector3* cameraPosition,
                                     const KCORE::Vector3* offset, float tiltDegrees, float fovDegrees) {
  if (!Begin(first, second)) return false;
  // tracker_ cannot be null here, because Begin fails when GetTracker returns nothing.
  tracker_->Configure(fixedPosition, warpOffset, cameraPosition, offset, tiltDegrees, fovDegrees, positionObject);
  return true;
}

// --- WreckCameraDirector --------------------------------------------------------

void WreckCameraDirector::CreateTracker() {
  AnimatedCamera* camera = SpecialEventAnimated(held_);
  tracker_ = nullptr;
  if (!camera) return;
  auto tracker = std::make_unique<WreckCameraTracker>(camera, owner_);
  tracker_ = tracker.get();
  camera->SetTracker(std::move(tracker));
}

SpecialEventCameraTracker* WreckCameraDirector::GetTracker() const { return tracker_; }

// --- FragCameraDirector ---------------------------------------------------------

bool FragCameraDirector::IsBreakableName(const char* name) {
  if (!name) return false;
  const std::string text(name);
  for (const char* word : kSpecialEventBreakableWords)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// At a distance of 100 the near point is 20 and the far point 150. Close up the fixed margin of 10
// takes over: at 10 they are 0 and 20. Below 10 the near point turns negative.
FragCameraDirector::DepthOfField FragCameraDirector::DepthOfFieldAt(float d) {
  return {d, std::min(0.2f * d, d - 10.0f), std::max(1.5f * d, d + 10.0f)};
}

FragCameraDirector::FragCameraDirector(ViewportCameraSlot* slot, KENGINE::GameClientServerBase* owner)
    : SpecialEventCameraDirector(slot, owner) {
  // The set is built once, so objects that join the scene later are not in it. An object whose
  // userData is 0 is left out, since it has no value to be recognised by.
  if (const KVISUAL::SceneObjectSet* scene = KVISUAL::SceneObjectSet::GetCurrent()) {
    std::vector<KVISUAL::DynamicObject*> found;
    for (const char* word : kSpecialEventBreakableWords) {
      found.clear();
      scene->FindObjectsBySubstring(word, found);
      for (const KVISUAL::DynamicObject* object : found)
        if (object && object->GetBody().userData != 0) breakables_.insert(object->GetBody().userData);
    }
  }
}

FragCameraDirector::~FragCameraDirector() = default;

// The search is repeated on each call until the detector is found, then the pointer is kept.
VLDActionCameraDetector* FragCameraDirector::Detector() {
  if (!detector_ && owner_)
    detector_ =
        dynamic_cast<VLDActionCameraDetector*>(owner_->GetComponent(KCORE::PropertyPath("ActionCameraDetector")));
  return detector_;
}

void FragCameraDirector::CreateTracker() {
  AnimatedCamera* camera = SpecialEventAnimated(held_);
  tracker_ = nullptr;
  if (!camera) return;
  // The tracker gets the address of breakables_, not a copy, so the set must outlive it.
  auto tracker = std::make_unique<FragCameraTracker>(camera, owner_, &breakables_, slot_);
  if (VLDActionCameraDetector* detector = Detector()) tracker->SetDetector(detector);
  tracker_ = tracker.get();
  camera->SetTracker(std::move(tracker));
}

SpecialEventCameraTracker* FragCameraDirector::GetTracker() const { return tracker_; }

bool FragCameraDirector::BeginFrag(const KC::Body* first, const KC::Body* second, int kind) {
  // Called ahead of Begin so that the tracker exists and knows its kind and subjects before it is
  // started. Begin then finds the camera taken over and only rebinds it.
  TakeOver();
  if (tracker_) {
    tracker_->SetForcedKind(kind);
    tracker_->sameSubject = first == second;
  }
  if (!Begin(first, second)) return false;
  pulseCooldown_ = 0.0f;
  // The previous setting is saved only once per use. A second frag without an end in between would
  // otherwise save the state this camera itself had switched on.
  if (!dofActive_) {
    const KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance();
    savedDofEnabled_ = post && post->IsDepthOfFieldEnabled();
    dofActive_ = true;
  }
  return true;
}

// A single impact above kHardHit is enough, once the tracker has run longer than kPulseMinElapsed.
// The cooldown keeps a lasting contact from restarting the slowdown each frame, and it runs down
// on every call, hit or not.
void FragCameraDirector::Pulse(const float impacts[4], float trackerElapsed, float stepSeconds) {
  const bool hard = std::any_of(impacts, impacts + 4, [](float v) { return v > kHardHit; });
  if (hard && trackerElapsed > kPulseMinElapsed && pulseCooldown_ <= 0.0f) {
    if (VLDActionCameraDetector* detector = Detector()) detector->StartSlowdown(kPulseSeconds, 1, kPulseDivisor);
    pulseCooldown_ = kPulseCooldown;
  }
  pulseCooldown_ -= stepSeconds;
}

// Without a victim the impacts are all zero, so no pulse starts but the cooldown still runs. This
// happens before the base update, so the depth of field uses the tracker's pose as it stood before
// that update.
void FragCameraDirector::PreUpdate(const CameraFrameContext& context) {
  VLDActionCameraDetector* detector = Detector();
  const Car* victim = detector ? detector->GetFragVictim() : nullptr;
  const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Read, not taken: the victim's own cameras keep their record.
  const float* impacts = victim ? victim->GetCameraImpacts().values : none;
  Pulse(impacts, tracker_ ? tracker_->elapsed : 0.0f, context.stepSeconds);
  UpdateDepthOfField();
}

void FragCameraDirector::UpdateDepthOfField() {
  if (!dofActive_ || !tracker_) return;
  const float d = (tracker_->pose.position - tracker_->pose.lookAt).Length();
  lastDof_ = DepthOfFieldAt(d);
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) {
    post->SetDepthOfField(lastDof_.focus, lastDof_.nearPoint, lastDof_.farPoint, kNearBlurPower, kFarBlurPower);
    post->SetDepthOfFieldEnabled(true);
  }
}

void FragCameraDirector::RestoreDepthOfField() {
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) {
    post->RestoreDepthOfField();
    // Reset also comes here when no frag camera has run. The enabled flag is then left as it is,
    // because no earlier state was saved.
    if (dofActive_) post->SetDepthOfFieldEnabled(savedDofEnabled_);
  }
  dofActive_ = false;
}

void FragCameraDirector::OnEnd() { RestoreDepthOfField(); }

void FragCameraDirector::Reset(int argument) {
  SpecialEventCameraDirector::Reset(argument);
  RestoreDepthOfField();
}

}  // namespace KGAME
