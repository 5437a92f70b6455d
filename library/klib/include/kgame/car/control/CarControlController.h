#pragma once
// Turns the local player's input into the four control values of the car's
// controller: pedal and steering states for keys and analog devices,
// smoothed every tick with the car's controller values, steering limited by
// speed and by a slide, and the transmission, automatic with braking into
// reverse or stepped by hand.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kgame/car/control/CarControlPort.h"

namespace KCORE {
class InputController;
}

namespace KGAME {

class BaseController;

class CarControlController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarControlController";
  // Logical buttons (actions): steer left, right, accelerate, brake, hand
  // brake; the second set of steering and pedal buttons is at +20.
  enum Button : uint32_t { kSteerLeft = 0, kSteerRight = 1, kAccelerate = 2, kBrake = 3, kHandBrake = 4 };
  static constexpr uint32_t kAlternate = 20;

  CarControlController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);

  void Init() override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // The per-tick pedal and steering filters (before ApplyInput).
  void Filter(float dt);
  virtual void ApplyInput(float dt);

  // Links for tests and for callers that build a car by hand.
  void SetCar(CarControlPort* car) { car_ = car; }
  void SetController(BaseController* controller) { controller_ = controller; }
  void SetInputMode(int32_t mode) { inputMode_ = mode; }
  // The menu overlay's device change: kept as the device used last; the
  // input mode stays the input manager's.
  void OnInputDeviceChanged(int device) { lastDevice_ = device; }
  int GetLastInputDevice() const { return lastDevice_; }
  // The setting IsAutoTransmission (read every tick: the menu may change it).
  void SetAutomatic(bool on);
  bool IsAutomatic() const { return automaticSetting_.IsBound() ? automaticSetting_.Get() : automatic_; }
  // The race start asks for first gear once.
  void SetLaunch(int32_t count) { launch_ = count; }

  float GetSteering() const { return steering_; }
  float GetAccelerate() const { return accelerate_; }
  float GetBrake() const { return brake_; }
  float GetHandBrake() const { return handBrake_; }
  float GetSteeringLimit() const { return steeringLimit_; }
  bool IsReversing() const { return reverse_; }
  int32_t GetPendingGearStep() const { return gearStep_; }
  float GetUpshiftHold() const { return upshiftHold_; }
  float GetDownshiftHold() const { return downshiftHold_; }

  // The steering factor of the speed table alone.
  static float SpeedLimitFactor(const CarPhysicsSetup::ControllerGroup& values, float speedKmh);
  // x^y over the float's bit pattern; 0 for x at or below 0.
  static float FastPow(float x, float y);

 private:
  void ReadButtons(const KCORE::InputController& device, bool alternates, bool steer, bool accelerate, bool brake);
  void UpdateSteeringLimit();
  void Automatic(float dt);

  CarControlPort* car_ = nullptr;
  BaseController* controller_ = nullptr;
  float axisPedals_ = 0.0f;
  float axisSteer_ = 0.0f;
  float axisAccelerate_ = 0.0f;
  float axisBrake_ = 0.0f;
  float axisFurther_ = 0.0f;
  float steering_ = 0.0f;
  float accelerate_ = 0.0f;
  float brake_ = 0.0f;
  float handBrake_ = 0.0f;
  int32_t inputMode_ = 0;
  int lastDevice_ = -1;
  bool automatic_ = true;  // without a property pool
  KCORE::Property<bool> automaticSetting_;
  bool steerLeft_ = false, steerRight_ = false, accelerateDown_ = false, brakeDown_ = false, handBrakeDown_ = false;
  int32_t gearStep_ = 0;
  bool digitalSteer_ = false, digitalAccelerate_ = false, digitalBrake_ = false;
  float steerPeak_ = 0.0f;
  float upshiftHold_ = 0.0f;
  float downshiftHold_ = 0.0f;
  float rawSteering_ = 0.0f;
  bool reverse_ = false;
  bool brakingInNeutral_ = false;
  int32_t launch_ = 0;
  uint32_t steerDeviceType_ = 0;
  float steeringLimit_ = 1.0f;
};

}  // namespace KGAME
