/*
 * Holds a target's cameras with the index of the current one, and loads the set for a car. Init
 * finds the car and track components, derives the database paths from them and then calls
 * LoadCameras, so the order matters. An index of -1 stands for no current camera and makes
 * GetCurrentCamera return an empty pointer.
 */
#include "kgame/cameratarget/CameraTarget.h"

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraLoader.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"

namespace KGAME {

CameraTarget::~CameraTarget() {
  // Components may be torn down by the loading thread while the main thread
  // waits; the cameras' memory goes back to the pool here.
  CameraDataPoolLoading poolScope;
  // Cleared by hand because the members are destroyed after this body ends, when poolScope is
  // already gone.
  cameras_.Clear();
}

BaseCameraPtr CameraTarget::GetCamera(int index) const {
  if (index < 0 || index >= GetCameraCount()) return BaseCameraPtr();
  return cameras_[index];
}

BaseCameraPtr CameraTarget::GetCurrentCamera() const { return GetCamera(currentIndex_); }

bool CameraTarget::SetCurrentIndex(int index) {
  // A refused index leaves the current camera as it was.
  if (index < 0 || index >= GetCameraCount()) return false;
  currentIndex_ = index;
  return true;
}

CameraTargetCar::CameraTargetCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : CameraTarget(owner, parentPath, name) {
  actionCameraDetector_.Bind(GetFullPath() + KCORE::PropertyPath("ActionCameraDetector_GAME"),
                             KCORE::PropertyPath("none"));
}

CameraTargetCar::~CameraTargetCar() = default;

KCORE::PropertyPath CameraTargetCar::GetActionCameraDetector() const {
  return actionCameraDetector_.GetOr(KCORE::PropertyPath("none"));
}

void CameraTargetCar::Init() {
  CameraTarget::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  // The cast gives null when the parent is no car, and the steps that need car_ are then skipped.
  car_ = owner ? dynamic_cast<Car*>(owner->GetComponent(GetParentPath())) : nullptr;
  track_ = owner ? dynamic_cast<Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;

  const KCORE::PropertyPath detector =
      KCORE::ReadPathOrText(GetFullPath() + KCORE::PropertyPath("ActionCameraDetector"));
  // Tries again in case the constructor's binding did not take.
  if (!actionCameraDetector_.IsBound()) {
    actionCameraDetector_.Bind(GetFullPath() + KCORE::PropertyPath("ActionCameraDetector_GAME"),
                               KCORE::PropertyPath("none"));
  }
  if (actionCameraDetector_.IsBound()) {
    // An empty setting is written as "none", the same value GetActionCameraDetector gives when
    // nothing is bound.
    actionCameraDetector_.Set(detector.IsEmpty() ? KCORE::PropertyPath("none") : detector);
  }

  // A path set before Init wins; otherwise DatabasePath is tried before CarTypePath.
  if (carPath_.IsEmpty() && car_) {
    const KCORE::PropertyPath base = car_->GetFullPath();
    carPath_ = KCORE::ReadPathOrText(base + KCORE::PropertyPath("DatabasePath"));
    if (carPath_.IsEmpty()) carPath_ = KCORE::ReadPathOrText(base + KCORE::PropertyPath("CarTypePath"));
  }
  // This component's own property comes before the track's. If both are empty, the cameras load
  // with default clip distances.
  if (trackPath_.IsEmpty()) {
    trackPath_ = KCORE::ReadPathOrText(GetFullPath() + KCORE::PropertyPath("TrackDatabasePath"));
    if (trackPath_.IsEmpty() && track_) {
      trackPath_ = KCORE::ReadPathOrText(track_->GetFullPath() + KCORE::PropertyPath("TrackDatabasePath"));
    }
  }
  LoadCameras();
  if (car_) SetBodies(&car_->GetBody(), &car_->GetBody());
}

void CameraTargetCar::LoadCameras() {
  // The pool is the main thread's; a load on the loading thread holds it
  // while the main thread waits at the hand-over.
  CameraDataPoolLoading poolScope;
  cameras_.Clear();
  currentIndex_ = -1;
  {
    // The inner block ends the loader, and with it its messages, before the cameras are
    // initialised.
    DatabaseCameraLoader loader(&cameras_, carPath_, trackPath_);
    loader.Load();
  }
  for (const AnimatedCameraPtr& camera : cameras_) {
    camera->Init(this, GetOwner());
    // The index is still -1 at this point, so whatever runs during the yield gets no current
    // camera from a half-initialised set.
    YieldLoading(__LINE__, __FILE__);
  }
  // No current camera until the set has one.
  currentIndex_ = cameras_.IsEmpty() ? -1 : 0;
  // Set for an empty result too: it tells that loading has run, not that there are cameras.
  camerasLoaded_ = true;
}

void ActionCameraDetector::Init() {
  ClientComponent::Init();
  // EndFrame is the one frame hook requested here.
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

}  // namespace KGAME
