#pragma once
// The tracker of the car cameras that follow a car through a race: each
// frame it turns the animated camera's key-framed offsets into a camera that
// trails the car, turning with its direction of travel through damped angle
// springs, leaning back under acceleration, swinging out in drifts, dipping
// at gear changes and boosts, pitching down in jumps, keeping out of walls,
// shaking on hits and widening its field of view with speed and boost.
// Every setting is a typed handle under the tracker's data path, read at
// each use, so edited data shows in the next frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kgame/camera/CameraSpring.h"
#include "kgame/camera/CameraTracker.h"
#include "kgraphics/device/Material.h"

namespace KC {
class World;
}

namespace KGAME {

class Car;
class CarBoost;
class CameraTargetCar;
class CameraTrackerRegistry;

// One processing's shake input: four impulse channels in the car's frame
// and the reference point the landing rule compares with.
struct ChaseShakeInput {
  KCORE::Vector3 channels[4];
  KCORE::Vector3 reference;
};

// The smoothed state of the chase tracker (cleared by Reset except where
// noted).
struct ChaseCameraState {
  static constexpr int kSpeedHistory = 12;

  float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;
  KCORE::Vector3 prevAngleError;
  KCORE::Vector3 heading;
  bool firstFrame = true;
  KCORE::Vector3 prevPositionOffset, prevTargetOffset;
  KCORE::Vector3 workingPosition, workingTarget;
  KCORE::Vector3 finalPosition, finalTarget, finalUp;
  KCORE::Vector3 requestedLookAngles;
  int32_t lookFlagSeen = 0;
  // Airborne tracking (the contact height and all-airborne flag survive a
  // reset).
  float avgTireContactHeight = 0.0f;
  float airFall = 0.0f;
  float airFallRate = 0.0f;
  int32_t airborneWheels = 0;
  bool allWheelsAirborne = false;
  float landingImpulse = 0.0f;
  float jumpRotation = 0.0f;
  // Offset modifiers.
  float accelOffset = 0.0f, driftX = 0.0f, driftTarget = 0.0f, driftY = 0.0f, driftZ = 0.0f, tilt = 0.0f;
  // Camera pulses (duration and kind survive a reset).
  float pulseTimer = -1.0f;
  float pulseDuration = 0.0f;
  int32_t pulseKind = 0;
  float prevSpeedMagnitude = 0.0f;
  bool prevShifting = false;
  // Boost field of view.
  bool boostPulse = false;
  bool prevBoosting = false;
  float boostFov = 0.0f;
  float boostFovReturnTimer = -1.0f;
  // Whether the last update's wall probe moved the camera.
  bool wallPushed = false;
  // Shakes.
  int32_t slowFrames = 0;
  KCORE::Vector3 shakePositionOffset, shakeTargetOffset;
  float speedHistory[kSpeedHistory] = {};
  // Start transition (not reset).
  float startTimer = 0.0f;
  float startDuration = 0.0f;
  int32_t startState = 0;
  KCORE::Matrix4 savedMatrix = KCORE::Matrix4::Identity();
  KCORE::Vector3 savedPosition;
  float savedFov = 0.0f;
};

class CarClassicCameraTracker : public CameraTracker {
 public:
  static constexpr const char* kClassName = "CarClassicCameraTracker";
  static constexpr float kPi = 3.1415927f;
  static constexpr float kTwoPi = 6.2831855f;
  static constexpr float kDegrees = 0.017453292f;
  // Pulse kinds.
  static constexpr int32_t kPulseTakeOff = 0;
  static constexpr int32_t kPulseHit = 2;
  static constexpr int32_t kPulseBoost = 4;
  static constexpr int32_t kPulseGearChange = 5;
  // Shake input bits.
  static constexpr uint32_t kInputImpacts = 1;
  static constexpr uint32_t kInputCarHits = 2;
  static constexpr uint32_t kInputLanding = 4;
  static constexpr uint32_t kInputEngine = 8;
  static constexpr uint32_t kInputTireSlip = 16;
  // Processings in a row at rest after which springs take no kicks.
  static constexpr int32_t kSlowFramesLimit = 24;
  static constexpr float kStartTransitionSeconds = 2.5f;
  // The start-transition flag a capture sets on the slot.
  static constexpr uint32_t kSlotFlagStartCaptured = 4;

  // Float settings, in binding order.
  enum FloatKey {
    kAccelerationOffsetXZAccelerating,
    kAccelerationOffsetXZBraking,
    kAccelerationOffsetChangeSpeed,
    kPositionOffsetDrifting,
    kTargetOffsetDrifting,
    kPositionOffsetDriftingMax,
    kTargetOffsetDriftingMax,
    kYOffsetDrifting,
    kYOffsetDriftingMax,
    kTiltDrifting,
    kTiltDriftingMax,
    kTiltSuspension,
    kTiltChangeSpeed,
    kZOffsetDrifting,
    kBoostFovAdd,
    kGearChangeZShift,
    kJumpRotationXMax,
    kJumpRotationXIncreaseVelocity,
    kJumpRotationXDecreaseVelocity,
    kChangeSpeedZAxis,
    kZAxisInterpolationRatio,
    kLinearVelocityThresholdStart,
    kLinearVelocityThresholdEnd,
    kFloatKeyCount
  };
  enum VectorKey { kStiffnessP, kStiffnessD, kChangeSpeed, kBoundingBoxPositionBlend, kVectorKeyCount };
  // The names and the fallbacks a missing key is created with.
  static const char* FloatKeyName(int key);
  static float FloatKeyFallback(int key);
  static const char* VectorKeyName(int key);
  static KCORE::Vector3 VectorKeyFallback(int key);

  CarClassicCameraTracker(AnimatedCamera* ownerCamera, const KCORE::PropertyPath& dataPath);
  // Shares every setting, copies links and state, and copies each shake
  // spring into a spring of its own.
  CarClassicCameraTracker(const CarClassicCameraTracker& other);
  ~CarClassicCameraTracker() override;

  // Registers the factory under kClassName.
  static void Register(CameraTrackerRegistry& registry);

  std::unique_ptr<AnimatedCameraTracker> Clone() const override;
  void Init(KENGINE::GameComponent* target, KENGINE::GameClientServerBase* owner) override;
  void Reset(int argument) override;
  void Update(const CameraFrameContext& context, KCORE::Camera* camera) override;
  void Bind(KCORE::Camera* camera, const KC::Body* body2, const KC::Body* body1) override;
  void Shake(const CameraFrameContext& context, float strength) override;
  void SetStartTransition(int mode) override;
  void SetLookAngles(const KCORE::Vector3& angles) override;
  const char* GetTypeName() const override { return kClassName; }

  // Links (Init finds them; tests may set them).
  void SetLinks(Car* car, CarBoost* boost, CameraTargetCar* target);
  Car* GetCar() const { return car_; }

  // Settings as read now.
  float GetSetting(FloatKey key) const;
  KCORE::Vector3 GetSetting(VectorKey key) const;
  bool IsFixedMovement() const;
  bool IsJumpRotationValid() const;
  bool IsFovModValid() const;
  const KCORE::PropertyPath& GetDataPath() const { return dataPath_; }

  // Steps of the update, public for the tests.
  // Airborne tracking from this update's wheel count; true on the frame of
  // take-off.
  bool TrackAirborne(float dt, int airborneWheels, int tireCount, float contactHeightSum);
  // Shifts the speed history and returns the average change per frame.
  float PushSpeed(float speed);
  // The shake springs with an input record; rotation rows R, U, F; carSpeed
  // in m/s; engine speed and largest slip feed bits 8 and 16.
  void ProcessShakes(float dt, const ChaseShakeInput& input, const KCORE::Matrix4& rotation, float carSpeed,
                     float engineSpeed, float largestSlip);
  // The frame gate: closed in slow motion.
  static bool IsFrameGateOpen(const CameraFrameContext& context);
  // Moves the camera to the wall in front of it; true when it moved it.
  static bool ProbeWall(const KC::World* world, KCORE::Vector3& position, const KCORE::Vector3& carPosition);

  std::vector<std::unique_ptr<CameraSpring>>& GetShakes() { return shakes_; }
  // Rebuilds the spring list from the "Shakes" table (a table without
  // children leaves the list).
  void RebuildShakes();

  ChaseCameraState state;

 protected:
  void OnSettingsChanged() override { RebuildShakes(); }

 private:
  struct Frame;
  void BindSettings();
  void ApplyOffsetModifiers(Frame& f);
  void ApplyPulses(Frame& f, bool airStarted, bool boostStarted);
  void SmoothLookAngles(float dt);
  void ReadShakeInput(ChaseShakeInput& input, float& engineSpeed, float& largestSlip) const;

  KCORE::PropertyPath dataPath_;
  KCORE::Property<KCORE::HermiteCurve> fovMod_;
  KCORE::PropertyTable shakesTable_;
  KCORE::Property<KCORE::Vector3> vectors_[kVectorKeyCount];
  KCORE::Property<float> floats_[kFloatKeyCount];
  KCORE::Property<bool> fixedMovement_;

  Car* car_ = nullptr;
  CarBoost* boost_ = nullptr;
  CameraTargetCar* carTarget_ = nullptr;
  std::vector<std::unique_ptr<CameraSpring>> shakes_;
};

}  // namespace KGAME
