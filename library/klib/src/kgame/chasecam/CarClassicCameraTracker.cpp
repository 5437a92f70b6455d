/*
 * Sets up the chase camera tracker and keeps its state between frames. Construction binds the
 * settings under a data path with built-in fallbacks, builds the shake springs from a sub table
 * and resets the state. Init or SetLinks then connects the car, its boost and the camera target,
 * and Bind aims the camera from the car's nose. The start transition and look requests are only
 * noted in the state here; the frame update acts on them.
 */
#include "kgame/chasecam/CarClassicCameraTracker.h"

#include <cmath>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/car/component/Car.h"
#include "kgame/cameratarget/CameraTarget.h"

namespace KGAME {

namespace {

// The position in the table is the key: binding, names and fallbacks all use the same index, so
// the entries must stay in the order of the FloatKey values.
struct ChaseFloatKeyInfo {
  const char* name;
  float fallback;
};

// Fallbacks of a table the data does not give: a usable chase camera.
// "JumpRotationXMax" has none that counts: while it is only a placeholder
// the jump pitch is skipped.
constexpr ChaseFloatKeyInfo kChaseFloatKeys[CarClassicCameraTracker::kFloatKeyCount] = {
    {"AccelerationOffsetXZAccelerating", 0.4f},
    {"AccelerationOffsetXZBraking", 0.3f},
    {"AccelerationOffsetChangeSpeed", 0.05f},
    {"PositionOffsetDrifting", 1.5f},
    {"TargetOffsetDrifting", 1.0f},
    {"PositionOffsetDriftingMax", 1.5f},
    {"TargetOffsetDriftingMax", 1.0f},
    {"YOffsetDrifting", 0.3f},
    {"YOffsetDriftingMax", 0.3f},
    {"TiltDrifting", 0.1f},
    {"TiltDriftingMax", 0.1f},
    {"TiltSuspension", 0.05f},
    {"TiltChangeSpeed", 0.05f},
    {"ZOffsetDrifting", 0.8f},
    {"BoostFovAdd", 8.0f},
    {"GearChangeZShift", 0.3f},
    {"JumpRotationXMax", 0.25f},
    {"JumpRotationXIncreaseVelocity", 0.3f},
    {"JumpRotationXDecreaseVelocity", 0.6f},
    {"ChangeSpeedZAxis", 0.15f},
    {"ZAxisInterpolationRatio", 0.6f},
    {"LinearVelocityThresholdStart", 2.0f},
    {"LinearVelocityThresholdEnd", 8.0f},
};

struct ChaseVectorKeyInfo {
  const char* name;
  float x, y, z;
};

constexpr ChaseVectorKeyInfo kChaseVectorKeys[CarClassicCameraTracker::kVectorKeyCount] = {
    {"StiffnessP", 0.1f, 0.12f, 0.1f},
    {"StiffnessD", 0.05f, 0.05f, 0.05f},
    {"ChangeSpeed", 0.35f, 0.35f, 0.35f},
    {"BoundingBoxPositionBlend", 0.0f, 0.8f, 0.0f},
};

// A placeholder is bound too but holds just the fallback, so being bound is not enough to show
// that the data gives a value.
template <class T>
bool ChaseHasValue(const KCORE::Property<T>& p) {
  return p.IsBound() && !p.IsPlaceholder();
}

}  // namespace

// The index is not checked here or in the three functions below; it must lie within the matching
// table.
const char* CarClassicCameraTracker::FloatKeyName(int key) { return kChaseFloatKeys[key].name; }
float CarClassicCameraTracker::FloatKeyFallback(int key) { return kChaseFloatKeys[key].fallback; }
const char* CarClassicCameraTracker::VectorKeyName(int key) { return kChaseVectorKeys[key].name; }
KCORE::Vector3 CarClassicCameraTracker::VectorKeyFallback(int key) {
  return KCORE::Vector3(kChaseVectorKeys[key].x, kChaseVectorKeys[key].y, kChaseVectorKeys[key].z);
}

// Binding comes first because the springs are built from the bound "Shakes" table, and the reset
// comes last so that it reaches the new springs.
CarClassicCameraTracker::CarClassicCameraTracker(AnimatedCamera* ownerCamera, const KCORE::PropertyPath& dataPath)
    : CameraTracker(ownerCamera), dataPath_(dataPath) {
  BindSettings();
  ListenToSettings();
  // The list is built here too: the listener only hears later changes.
  RebuildShakes();
  Reset(0);
}

CarClassicCameraTracker::CarClassicCameraTracker(const CarClassicCameraTracker& other)
    : CameraTracker(other),
      state(other.state),
      dataPath_(other.dataPath_),
      fovMod_(other.fovMod_),
      shakesTable_(other.shakesTable_),
      fixedMovement_(other.fixedMovement_),
      car_(other.car_),
      boost_(other.boost_),
      carTarget_(other.carTarget_) {
  for (int i = 0; i < kVectorKeyCount; ++i) vectors_[i] = other.vectors_[i];
  for (int i = 0; i < kFloatKeyCount; ++i) floats_[i] = other.floats_[i];
  shakes_.reserve(other.shakes_.size());
  // Springs are owned by one tracker, so a clone gets its own copies, whereas the car, boost and
  // target links point to the same objects.
  for (const auto& spring : other.shakes_) shakes_.push_back(std::make_unique<CameraSpring>(*spring));
}

CarClassicCameraTracker::~CarClassicCameraTracker() { shakes_.clear(); }

void CarClassicCameraTracker::Register(CameraTrackerRegistry& registry) {
  registry.Register(kClassName, [](AnimatedCamera& camera, const KCORE::PropertyPath& settings) {
    return std::unique_ptr<AnimatedCameraTracker>(new CarClassicCameraTracker(&camera, settings));
  });
}

void CarClassicCameraTracker::BindSettings() {
  using KCORE::PropertyPath;
  const uint32_t reader = KCORE::PropertyPoolCreation::Reader;
  fovMod_.Bind(dataPath_ + PropertyPath("FovMod"), KCORE::HermiteCurve(), reader);
  shakesTable_.Bind(dataPath_ + PropertyPath("Shakes"));
  for (int i = 0; i < kVectorKeyCount; ++i) {
    vectors_[i].Bind(dataPath_ + PropertyPath(VectorKeyName(i)), VectorKeyFallback(i), reader);
  }
  for (int i = 0; i < kFloatKeyCount; ++i) {
    floats_[i].Bind(dataPath_ + PropertyPath(FloatKeyName(i)), FloatKeyFallback(i), reader);
  }
  fixedMovement_.Bind(dataPath_ + PropertyPath("FixedMovement"), false, reader);
}

// An unbound setting still yields its fallback, so the update can use the numbers without asking.
float CarClassicCameraTracker::GetSetting(FloatKey key) const {
  return floats_[key].IsBound() ? floats_[key].Get() : FloatKeyFallback(key);
}

KCORE::Vector3 CarClassicCameraTracker::GetSetting(VectorKey key) const {
  return vectors_[key].IsBound() ? vectors_[key].Get() : VectorKeyFallback(key);
}

bool CarClassicCameraTracker::IsFixedMovement() const { return fixedMovement_.IsBound() && fixedMovement_.Get(); }
// This asks for real data, since GetSetting would return the fallback of 0.25 and give a jump
// pitch nobody configured.
bool CarClassicCameraTracker::IsJumpRotationValid() const { return ChaseHasValue(floats_[kJumpRotationXMax]); }
bool CarClassicCameraTracker::IsFovModValid() const { return ChaseHasValue(fovMod_); }

// A missing or empty table leaves the present springs in place. Otherwise all are replaced, and
// any shake still running ends with them.
void CarClassicCameraTracker::RebuildShakes() {
  const KCORE::PropertyBlockTable* table = shakesTable_.GetBlock();
  if (!table) return;
  const auto& children = shakesTable_.GetSubTables();
  if (children.IsEmpty()) return;
  shakes_.clear();
  for (const KCORE::PropertyBlockTable* child : children) {
    if (child) shakes_.push_back(std::make_unique<CameraSpring>(child->GetPath()));
  }
}

std::unique_ptr<AnimatedCameraTracker> CarClassicCameraTracker::Clone() const {
  return std::unique_ptr<AnimatedCameraTracker>(new CarClassicCameraTracker(*this));
}

// Sets the links directly, without the lookups of Init. A null car is allowed: the update then
// follows the published body.
void CarClassicCameraTracker::SetLinks(Car* car, CarBoost* boost, CameraTargetCar* target) {
  car_ = car;
  boost_ = boost;
  carTarget_ = target;
}

// The old links are cleared first, so a failed lookup cannot leave the tracker on a former car.
// The car is taken from the target if it has one, otherwise from the component at the target's
// parent path. For a parent path P, the boost is sought at P/Boost and a missing camera target at
// P/CameraTarget.
void CarClassicCameraTracker::Init(KENGINE::GameComponent* target, KENGINE::GameClientServerBase* owner) {
  car_ = nullptr;
  boost_ = nullptr;
  carTarget_ = dynamic_cast<CameraTargetCar*>(target);
  if (target) {
    const KCORE::PropertyPath carPath = target->GetParentPath();
    if (carTarget_) car_ = carTarget_->GetCar();
    if (owner) {
      if (!car_) car_ = dynamic_cast<Car*>(owner->GetComponent(carPath));
      boost_ = dynamic_cast<CarBoost*>(owner->GetComponent(carPath + KCORE::PropertyPath("Boost")));
      if (!carTarget_) {
        carTarget_ = dynamic_cast<CameraTargetCar*>(owner->GetComponent(carPath + KCORE::PropertyPath("CameraTarget")));
      }
    }
  }
  Reset(0);
}

// Starts from a fresh state and copies back the fields listed below. The start transition is among
// them, so one requested before Init or a reset still runs.
void CarClassicCameraTracker::Reset(int) {
  ChaseCameraState fresh;
  // What a reset keeps.
  fresh.avgTireContactHeight = state.avgTireContactHeight;
  fresh.allWheelsAirborne = state.allWheelsAirborne;
  fresh.pulseDuration = state.pulseDuration;
  fresh.pulseKind = state.pulseKind;
  fresh.startTimer = state.startTimer;
  fresh.startDuration = state.startDuration;
  fresh.startState = state.startState;
  fresh.savedMatrix = state.savedMatrix;
  fresh.savedPosition = state.savedPosition;
  fresh.savedFov = state.savedFov;
  state = fresh;
  lookActive = 0;
  lookAngles = KCORE::Vector3();
  for (auto& spring : shakes_) spring->Reset();
}

// Does nothing unless the manager and both bodies exist, though only body1 gives the direction.
void CarClassicCameraTracker::Bind(KCORE::Camera* camera, const KC::Body* body2, const KC::Body* body1) {
  if (!CameraManager::Get() || !body2 || !body1) return;
  if (camera) {
    const KCORE::Vector3 f = body1->GetTransform().GetRow3(2);
    // The slope of the nose against its horizontal length: (0, -1, 1) gives about -0.785.
    float pitch = std::atan2(f.y, std::sqrt(f.x * f.x + f.z * f.z));
    // A camera never starts looking up.
    if (pitch > 0.0f) pitch = 0.0f;
    state.pitch = pitch;
    // The half turn is the same one the update adds to its yaw goal, so the yaw spring starts
    // without a large error. A nose along +Z gives a yaw of pi.
    state.yaw = std::atan2(f.x, f.z) + kPi;
    state.roll = 0.0f;
  }
  // Makes the next update take its offsets unblended, even when no camera was passed.
  state.firstFrame = true;
}

// Mode 1 runs the timer down from the full duration, which is kept to work out progress. State 1
// asks the update to save the pose and move on to state 2. Any other mode cancels both.
void CarClassicCameraTracker::SetStartTransition(int mode) {
  if (mode == 1) {
    state.startTimer = state.startDuration = kStartTransitionSeconds;
    state.startState = 1;
  } else {
    state.startTimer = state.startDuration = 0.0f;
    state.startState = 0;
  }
}

void CarClassicCameraTracker::SetLookAngles(const KCORE::Vector3& angles) {
  state.requestedLookAngles = angles;
  // A change of lookActive since the last call makes the angles jump to the request; otherwise the
  // update eases towards it.
  if (lookActive != state.lookFlagSeen) {
    lookAngles = angles;
    state.lookFlagSeen = lookActive;
  }
}

}  // namespace KGAME
