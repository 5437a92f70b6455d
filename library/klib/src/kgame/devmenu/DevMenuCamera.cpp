/*
 * Provides menu entries that control the debug cameras and place the first car. DropCar casts a
 * ray from the debug camera, previews the landing spot as a box while its page is drawn, and moves
 * Cars.Car0 there when activated. The free and spherical camera toggles each switch the director
 * to their own mode, start a controller and turn the other toggle off. Another toggle passes its
 * saved state on as pitch inversion, and the car debug entries collect the cars by path.
 * Components are looked up when they are needed, and a step whose target is not found is skipped.
 */
#include "kgame/devmenu/DevMenuCamera.h"

#include <cstdio>

#include "kcollide/query/RayCast.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/freecam/FreeCameraController.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/level/Level.h"
#include "kgame/viewport/Viewport.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// The order must match DropCar::Orientation, because the index is cast to that type. The names are
// also path parts of the option entries on the same page.
const char* const kDropCarOptionNames[DropCar::kOrientationCount] = {
    "OrientToCamera", "OrientToAiSpline", "OrientToPosX", "OrientToNegX", "OrientToPosZ", "OrientToNegZ"};

FreeCameraController* DevMenuCameraController(const KENGINE::GameComponent& self, const PropertyPath& path) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  return owner ? dynamic_cast<FreeCameraController*>(owner->GetComponent(path)) : nullptr;
}

FreeCameraDirector* DevMenuDebugDirector(const KENGINE::GameComponent& self) {
  ViewportCameraSlot* slot = DevMenuViewportSlot(self);
  return slot ? slot->GetFreeCameraDirector() : nullptr;
}

// The toggle a path names: a path property under the entry when it has one,
// else the sibling of the given name.
DevMenuItemToggle* DevMenuNamedToggle(const DevMenuItem& self, const char* key, const char* sibling) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool) {
    // A path that leads to something other than a toggle is not an error: the search goes on to
    // the sibling.
    if (const PropertyPath* named = pool->GetValuePtr<PropertyPath>(self.GetFullPath() + PropertyPath(key))) {
      if (KENGINE::GameClientServerBase* owner = self.GetOwner())
        if (auto* toggle = dynamic_cast<DevMenuItemToggle*>(owner->GetComponent(*named))) return toggle;
    }
  }
  // Swaps the last part of the path: an entry at Page.FreeCamera asked for SphericalCamera looks
  // at Page.SphericalCamera.
  return dynamic_cast<DevMenuItemToggle*>(
      DevMenuItem::FindComponentAtFullPath(self.GetFullPath().GetParent() + PropertyPath(sibling)));
}

PropertyPath DevMenuControllerPath(const DevMenuItem& self) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const PropertyPath* named =
      pool ? pool->GetValuePtr<PropertyPath>(self.GetFullPath() + PropertyPath("FreeCameraController")) : nullptr;
  // Without a path of its own, the entry shares the controller that FreeCameraMenuItem uses.
  return named ? *named : PropertyPath(FreeCameraMenuItem::kControllerPath);
}

}  // namespace

ViewportCameraSlot* DevMenuViewportSlot(const KENGINE::GameComponent& self) {
  if (KENGINE::GameClientServerBase* owner = self.GetOwner()) {
    if (auto* viewports = dynamic_cast<ViewportManager*>(owner->GetComponent(PropertyPath("ViewportManager")))) {
      Viewport* viewport = viewports->GetViewport(0);
      // Once a ViewportManager is found its answer is final: a missing first viewport gives null
      // and does not fall back to the CameraManager.
      return viewport ? viewport->GetSlot() : nullptr;
    }
  }
  CameraManager* manager = CameraManager::Get();
  return manager ? manager->GetViewportSlot(0) : nullptr;
}

// ---- DropCar ----------------------------------------------------------------

DropCar::DropCar(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItem(owner, parentPath, name) {}

DropCar::~DropCar() {
  // The manager was given the address of the member lines_, so it must let go of it before this
  // object is destroyed.
  if (batchAdded_)
    if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) manager->RemoveBatch(&lines_);
}

void DropCar::Init() {
  DevMenuItem::Init();
  AddToParentMenu(kNoPosition);
  lines_.Reserve(13);
  if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) {
    manager->AddBatch(&lines_);
    batchAdded_ = true;
  }
  const PropertyPath page = GetFullPath().GetParent();
  for (int i = 0; i < kOrientationCount; ++i) {
    // Binds the same path that a toggle of that name on this page uses for its state, so the
    // options can be read without finding the entries. Only the camera option defaults to on.
    options_[i].Bind(page + PropertyPath(kDropCarOptionNames[i]) + PropertyPath("Enabled"), i == kOrientToCamera);
  }
}

// If several of the others are on, the lowest index wins. An unbound option counts as off.
DropCar::Orientation DropCar::GetOrientationOption() const {
  // One option is on at a time; the camera's is the default, so any other
  // that is on wins.
  for (int i = kOrientToAiSpline; i < kOrientationCount; ++i)
    if (options_[i].GetOr(false)) return Orientation(i);
  return kOrientToCamera;
}

// Looks for ground along the view first, then straight down from the camera. If neither ray hits,
// or there is no world, the camera's own position is used. The result is raised by kLift in each
// case.
Vector3 DropCar::FindDropPoint(const KCORE::Matrix4& camera, const KC::World* world) {
  const Vector3 origin = camera.GetTranslation();
  Vector3 point = origin;
  if (world) {
    KC::RayCast ray;
    ray.length = kCastLength;
    ray.materialTable = world->StaticMaterials();
    ray.frontFacesOnly = 0;
    KC::RayHit hit;
    // Normalised so that hit.t is a distance. In the downward case, a camera at height 10 over
    // ground at 0 gets t = 10 and lands at 0 before the lift.
    const Vector3 forward = camera.GetRow3(2).Normalized();
    if (ray.Cast(*world, origin, forward, hit, 1u)) {
      point = origin + forward * hit.t;
    } else if (ray.Cast(*world, origin, Vector3(0.0f, -1.0f, 0.0f), hit, 1u)) {
      point = origin + Vector3(0.0f, -hit.t, 0.0f);
    }
  }
  point.y += kLift;
  return point;
}

KCORE::Matrix4 DropCar::GetDropOrientation(const KCORE::Matrix4& camera) const {
  Vector3 forward;
  switch (GetOrientationOption()) {
    case kOrientToPosX: forward = Vector3(1, 0, 0); break;
    case kOrientToNegX: forward = Vector3(-1, 0, 0); break;
    case kOrientToPosZ: forward = Vector3(0, 0, 1); break;
    case kOrientToNegZ: forward = Vector3(0, 0, -1); break;
    default: {
      // The AI route's direction is not reached from here: the camera's.
      const Vector3 look = camera.GetRow3(2);
      // Dropping the height keeps the car level: a look of (0.6, -0.8, 0) becomes (1, 0, 0).
      // Looking straight up or down leaves almost nothing to normalise, so +Z is used.
      forward = Vector3(look.x, 0.0f, look.z);
      forward = forward.LengthSquared() > 1e-12f ? forward.Normalized() : Vector3(0, 0, 1);
      break;
    }
  }
  const Vector3 up(0, 1, 0);
  // The cross product supplies the remaining axis: for forward +Z it is +X, which gives the
  // identity. Up and forward are perpendicular unit vectors here, so no further normalising is
  // needed.
  return KCORE::Matrix4::FromAxes(up.Cross(forward), up, forward);
}

// Fills camera only when the free camera director is the active one. DropCar therefore neither
// previews nor moves the car from other views.
bool DropCar::DebugDirectorShows(KCORE::Matrix4* camera) const {
  ViewportCameraSlot* slot = DevMenuViewportSlot(*this);
  if (!slot || !slot->GetActiveDirector() ||
      slot->GetActiveDirector()->GetDirectorType() != CameraDirector::kTypeFreeCamera)
    return false;
  *camera = slot->GetCurrentCamera().matrix;
  return true;
}

int DropCar::Activate() {
  KCORE::Matrix4 camera;
  if (!DebugDirectorShows(&camera)) return 1;
  lines_.Clear(7);
  Level* level = Level::GetCurrent();
  // Computed the same way as in Draw, so with an unchanged camera and options the car arrives
  // where the box was shown.
  const Vector3 point = FindDropPoint(camera, level ? level->GetWorld() : nullptr);
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (auto* car = owner ? dynamic_cast<Car*>(owner->GetComponent(PropertyPath("Cars.Car0"))) : nullptr)
    car->ResetAt(point, GetDropOrientation(camera), 0.0f);
  return 1;
}

// Called by DevMenu::DrawPage for each listed entry, so the box follows the camera while the page
// is shown, whether or not this entry is selected.
void DropCar::Draw() {
  KCORE::Matrix4 camera;
  if (!DebugDirectorShows(&camera)) return;
  Level* level = Level::GetCurrent();
  const Vector3 point = FindDropPoint(camera, level ? level->GetWorld() : nullptr);
  const KCORE::Matrix4 orientation = GetDropOrientation(camera);
  const float centre[3] = {point.x, point.y, point.z};
  float axes[3][3];
  for (int i = 0; i < 3; ++i) {
    const Vector3 row = orientation.GetRow3(i);
    axes[i][0] = row.x;
    axes[i][1] = row.y;
    axes[i][2] = row.z;
  }
  // Half sizes along the rows side, up and forward: the box is 2 wide, 1 high and 4 long.
  const float half[3] = {1.0f, 0.5f, 2.0f};
  // Cleared before the new box is added, so that boxes from earlier frames do not pile up.
  lines_.Clear(7);
  lines_.AddOrientedBox(centre, axes, half, 0xFFFFFF00u);
}

// ---- Debug cameras ----------------------------------------------------------

FreeCameraMenuItem::FreeCameraMenuItem(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {}

void FreeCameraMenuItem::OnEnable() {
  // Switching the director comes before turning the other toggle off. The other's OnDisable asks
  // which camera is active, and would stop the controller just started here if it still found its
  // own.
  if (FreeCameraDirector* director = DevMenuDebugDirector(*this)) director->UseFreeCamera();
  if (FreeCameraController* controller = DevMenuCameraController(*this, PropertyPath(kControllerPath)))
    controller->SetActive(true);
  if (DevMenuItemToggle* spherical = DevMenuNamedToggle(*this, "SphericalCamera", "SphericalCamera"))
    spherical->SetEnabled(false);
}

void FreeCameraMenuItem::OnDisable() {
  FreeCameraDirector* director = DevMenuDebugDirector(*this);
  // When the spherical camera has taken over, this toggle was turned off by that switch, and the
  // controller has to keep running for it.
  if (director && director->IsSphericalCameraActive()) return;
  if (FreeCameraController* controller = DevMenuCameraController(*this, PropertyPath(kControllerPath)))
    controller->SetActive(false);
}

SphericalCameraMenuItem::SphericalCameraMenuItem(KENGINE::GameClientServerBase* owner,
                                                 const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {}

void SphericalCameraMenuItem::OnEnable() {
  // The mirror image of the free camera entry: the director changes first, so that
  // FreeCameraMenuItem::OnDisable sees the spherical camera active and leaves the controller on.
  if (FreeCameraDirector* director = DevMenuDebugDirector(*this)) director->UseSphericalCamera();
  if (FreeCameraController* controller = DevMenuCameraController(*this, DevMenuControllerPath(*this)))
    controller->SetActive(true);
  if (DevMenuItemToggle* free = DevMenuNamedToggle(*this, "FreeCamera", "FreeCamera")) free->SetEnabled(false);
}

void SphericalCameraMenuItem::OnDisable() {
  FreeCameraDirector* director = DevMenuDebugDirector(*this);
  // If the director has already left the spherical camera, the free camera is in charge and the
  // controller stays on. Without a director the controller is stopped.
  if (director && !director->IsSphericalCameraActive()) return;
  if (FreeCameraController* controller = DevMenuCameraController(*this, DevMenuControllerPath(*this)))
    controller->SetActive(false);
}

FreeCameraYToggle::FreeCameraYToggle(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name)
    : DevMenuItemTogglePersistent(owner, parentPath, name, false) {}

void FreeCameraYToggle::Init() {
  DevMenuItemTogglePersistent::Init();
  // A state that is already on when the property is bound raises no notice, so it is passed to the
  // controller here. A saved state applied by the base Init may bring a notice too, which sends
  // the same value again.
  if (IsEnabled()) OnEnable();
}

void FreeCameraYToggle::OnEnable() {
  if (FreeCameraController* controller =
          DevMenuCameraController(*this, PropertyPath(FreeCameraMenuItem::kControllerPath)))
    controller->SetInvertPitch(true);
}

void FreeCameraYToggle::OnDisable() {
  if (FreeCameraController* controller =
          DevMenuCameraController(*this, PropertyPath(FreeCameraMenuItem::kControllerPath)))
    controller->SetInvertPitch(false);
}

// ---- CarDebugController -----------------------------------------------------

void CarDebugItem::CollectCars(KENGINE::GameClientServerBase* owner) {
  cars_.clear();
  players_ = 0;
  // No first car means no cars at all: the list stays empty and players_ stays 0.
  if (!owner || !owner->GetComponent(PropertyPath("Cars.Car0"))) return;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int32_t* players = pool ? pool->GetValuePtr<int32_t>(PropertyPath("EventSettings.NumPlayers")) : nullptr;
  players_ = players ? *players : 0;
  for (int i = 0; i < players_; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Cars.Car%i", i);
    // Missing cars are skipped, so an index in cars_ need not be the car's number: with 3 players
    // and no Car1, the list holds Car0 and Car2 while players_ is 3.
    if (auto* car = dynamic_cast<Car*>(owner->GetComponent(PropertyPath(path)))) cars_.push_back(car);
  }
}

CarDebugController::CarDebugController(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {}

void CarDebugController::Init() {
  DevMenuItemToggle::Init();
  // The list is a snapshot of the cars present at this moment; later arrivals are not in it until
  // CollectCars runs again.
  CollectCars(GetOwner());
}

}  // namespace KGAME
