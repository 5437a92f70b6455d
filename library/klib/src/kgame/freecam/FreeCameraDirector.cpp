/*
 * Runs the two debug cameras of one viewport slot, a free-flying one and an orbiting one, over a
 * single shared settings block. Settings are bound to ten properties and copied out on every
 * update, so edits take effect while a camera runs. Input collected between frames goes to
 * whichever camera is current, then the base director updates and the input is cleared. The last
 * choice is remembered, so clearing the director returns to it.
 */
#include "kgame/freecam/FreeCameraDirector.h"

#include "kgame/freecam/SphericalCamera.h"

namespace KGAME {

namespace {

// The keys in the order of FreeCameraSettings.
constexpr const char* kFreeCameraSettingKeys[10] = {
    "RotSpeed", "Acceleration", "NearClip", "FarClip", "Gear1Speed",
    "Gear2Speed", "BoostMultiplier", "SlowMultiplier", "SphericalSpeed", "TiltSpeed",
};

// Entry i must be the field that kFreeCameraSettingKeys[i] names, so both lists change together.
// The index is unchecked and must lie in 0 to 9.
float* FreeCameraSettingSlot(FreeCameraSettings& s, int i) {
  float* slots[10] = {&s.rotSpeed,   &s.acceleration,    &s.nearClip,       &s.farClip,        &s.gear1Speed,
                      &s.gear2Speed, &s.boostMultiplier, &s.slowMultiplier, &s.sphericalSpeed, &s.tiltSpeed};
  return slots[i];
}

}  // namespace

FreeCameraDirector::FreeCameraDirector(ViewportCameraSlot* slot)
    : CameraDirector(slot),
      freeCamera_(new FreeCamera()),
      sphericalCamera_(new SphericalCamera()) {
  freeCamera_->self = freeCamera_;
  sphericalCamera_->self = sphericalCamera_;
  // Both cameras get the address of the same block, so RefreshSettings reaches them without
  // another call.
  freeCamera_->SetSettings(&settings_);
  sphericalCamera_->SetSettings(&settings_);
  // The slot's flags never reach the free cameras.
  SetFlagMask(0);
  BindSettings();
  PlayCamera(freeCamera_, true);
  selected_ = freeCamera_;
}

FreeCameraDirector::~FreeCameraDirector() = default;

// Binding is all or nothing: a failure at key i releases handles 0 to i - 1 and leaves
// settingsBound_ false, so Update tries again on the next frame.
bool FreeCameraDirector::BindSettings() {
  if (settingsBound_) return true;
  FreeCameraSettings defaults;
  for (int i = 0; i < 10; ++i) {
    const float fallback = *FreeCameraSettingSlot(defaults, i);
    // A missing key is created with its default (a value, not a placeholder).
    if (!handles_[i].Bind(KCORE::PropertyPath(kSettingsPath) + KCORE::PropertyPath(kFreeCameraSettingKeys[i]),
                          fallback, 0)) {
      for (int j = 0; j < i; ++j) handles_[j].Release();
      return false;
    }
  }
  settingsBound_ = true;
  RefreshSettings();
  return true;
}

// While nothing is bound, settings_ keeps its present values.
void FreeCameraDirector::RefreshSettings() {
  if (!settingsBound_) return;
  for (int i = 0; i < 10; ++i) *FreeCameraSettingSlot(settings_, i) = handles_[i].Get();
}

void FreeCameraDirector::Init(KENGINE::GameComponent* component) {
  BindSettings();
  freeCamera_->Init(component, nullptr);
  sphericalCamera_->Init(component, nullptr);
}

void FreeCameraDirector::Update(const CameraFrameContext& context) {
  RefreshTarget();
  if (!settingsBound_) BindSettings();
  RefreshSettings();
  const BaseCameraPtr current = GetCurrentCamera();
  if (current.get() == freeCamera_.get()) {
    freeCamera_->SetMoveInput(moveInput_);
    freeCamera_->SetRotateInput(rotateInput_);
    freeCamera_->SetFieldOfView(fieldOfView_);
  } else if (current.get() == sphericalCamera_.get()) {
    sphericalCamera_->Rotate(rotateInput_.x, rotateInput_.y);
    sphericalCamera_->SetPanInput(moveInput_);
  }
  // The base update comes after the input hand-over, so this frame's input counts in this frame's
  // view.
  CameraDirector::Update(context);
  // Input lasts one frame.
  moveInput_ = KCORE::Vector3();
  rotateInput_ = KCORE::Vector3();
}

void FreeCameraDirector::ClearCamera() {
  CameraDirector::ClearCamera();
  PlayCamera(selected_, true);
}

void FreeCameraDirector::UseFreeCamera() {
  PlayCamera(freeCamera_, true);
  selected_ = freeCamera_;
}

void FreeCameraDirector::UseSphericalCamera() {
  PlayCamera(sphericalCamera_, true);
  selected_ = sphericalCamera_;
}

bool FreeCameraDirector::IsSphericalCameraActive() const {
  return GetCurrentCamera().get() == sphericalCamera_.get();
}

// Both cameras take the view, so a later switch between them starts from the same place. The orbit
// is measured from the published body, hence the refresh and publish first.
// SphericalCamera::SetFromMatrix also drops a locked distance and the automatic orbit, so set
// those after this call.
void FreeCameraDirector::PlaceAt(const KCORE::Camera& view) {
  RefreshTarget();
  PublishDirector();
  camera_.matrix = view.matrix;
  camera_.fov = view.fov;
  camera_.zNear = view.zNear;
  camera_.zFar = view.zFar;
  freeCamera_->SetFromMatrix(view.matrix);
  sphericalCamera_->SetFromMatrix(view.matrix);
}

void FreeCameraDirector::SetBoostInput(float boost) {
  if (GetCurrentCamera().get() == freeCamera_.get()) freeCamera_->SetBoost(boost);
}

void FreeCameraDirector::SetSlowInput(float slow) {
  if (GetCurrentCamera().get() == freeCamera_.get()) freeCamera_->SetSlow(slow);
}

// Locks the distance even while the other camera is current.
void FreeCameraDirector::SetSphericalDistance(float distance) { sphericalCamera_->SetDistance(distance); }

void FreeCameraDirector::ClearSphericalDistance() { sphericalCamera_->ReleaseDistance(); }

void FreeCameraDirector::SetSphericalAutoOrbit(bool on) { sphericalCamera_->SetAutoOrbit(on); }

}  // namespace KGAME
