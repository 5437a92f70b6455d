/*
 * Turns keys, buttons and axes into steering, pedal, hand brake and gear commands for the car's
 * BaseController. HandleInput only records the state of the device; Update then smooths it in
 * Filter and sends it on in ApplyInput, which either passes the pedals and gear presses through or
 * lets Automatic choose the gear. Steering is also scaled by a limit that follows speed and
 * sliding. Nothing is sent until Init has found the controller, and without a car the filter falls
 * back to simple direct responses.
 */
#include "kgame/car/control/CarControlController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kcollide/math/KcMath.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/control/CarControllers.h"

namespace KGAME {

namespace {

// An axis moves the control once it leaves this band around 0.
constexpr float kAxisThreshold = 0.000001f;
// Squared speed (m/s) above which a slide may narrow the steering (65 km/h).
constexpr float kSlideSpeedSquared = 326.00308f;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

CarControlController::CarControlController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    // A missing setting counts as automatic. The value is then published under a second name,
    // which SetAutomatic keeps up to date.
    const bool* setting = pool->GetValuePtr<bool>(GetFullPath() + KCORE::PropertyPath("AutomaticTransmission"));
    const bool initial = setting ? *setting : true;
    automatic_ = initial;
    automaticSetting_.Bind(GetFullPath() + KCORE::PropertyPath("IsAutoTransmission"), initial, 0);
  }
}

void CarControlController::SetAutomatic(bool on) {
  automatic_ = on;
  if (automaticSetting_.IsBound()) automaticSetting_.Set(on);
}

// Looks for the controller under the same parent path, and leaves controller_ null if the
// component there has another type. The input mode is read only here: 0 makes HandleInput listen
// to the keyboard, above 0 to axes and buttons.
void CarControlController::Init() {
  ClientComponent::Init();
  const KCORE::PropertyPath carPath = GetParentPath();
  if (GetOwner()) {
    if (!controller_)
      controller_ = dynamic_cast<BaseController*>(GetOwner()->GetComponent(carPath + KCORE::PropertyPath("BaseController")));
    if (!car_ && controller_) car_ = controller_->GetCar();
  }
  if (KCORE::InputManager* input = KCORE::InputManager::GetInstance())
    inputMode_ = static_cast<int32_t>(input->GetActiveController());
  SetUpdateMask(KENGINE::HookBits::Update);
}

// The three flags name the controls that buttons may set; the caller clears one when its axis has
// moved. A control turns digital at its first press and stays so until its axis takes over. The
// hand brake is read on every call.
void CarControlController::ReadButtons(const KCORE::InputController& device, bool alternates, bool steer,
                                       bool accelerate, bool brake) {
  auto down = [&](uint32_t button) {
    // Only codes below kHandBrake have a second key, found kAlternate further on.
    return device.IsActive(button) || (alternates && button < kHandBrake && device.IsActive(button + kAlternate));
  };
  if (steer) {
    const bool any = down(kSteerLeft) || down(kSteerRight);
    if (!digitalSteer_ && !any) {
      // No button has taken over and the caller found no axis movement, so the last axis value is
      // cleared instead of sticking.
      rawSteering_ = 0.0f;
    } else {
      steerLeft_ = down(kSteerLeft);
      steerRight_ = down(kSteerRight);
      digitalSteer_ = true;
    }
  }
  if (accelerate) {
    if (!digitalAccelerate_ && !down(kAccelerate)) {
      accelerate_ = 0.0f;
    } else {
      accelerateDown_ = down(kAccelerate);
      digitalAccelerate_ = true;
    }
  }
  if (brake) {
    if (!digitalBrake_ && !down(kBrake)) {
      brake_ = 0.0f;
    } else {
      brakeDown_ = down(kBrake);
      digitalBrake_ = true;
    }
  }
  handBrakeDown_ = device.IsActive(kHandBrake);
}

bool CarControlController::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  const KCORE::InputController* device = event.source;
  // The axes are sampled only at the end of an input batch; events in between work with the stored
  // values.
  if (device && event.type == KCORE::InputEvent::EndOfInput) {
    axisSteer_ = device->GetAxis(0);
    axisPedals_ = device->GetAxis(1);
    axisAccelerate_ = device->GetAxis(2);
    axisBrake_ = device->GetAxis(3);
    axisFurther_ = device->GetAxis(6);
  }
  if (device && inputMode_ == 0 && device->GetType() == KCORE::InputController::KeyboardType) {
    ReadButtons(*device, true, true, true, true);
  } else if (device && inputMode_ > 0) {
    const bool steerAxis = std::fabs(axisSteer_) > kAxisThreshold;
    const bool accelerateAxis = std::fabs(axisAccelerate_) > kAxisThreshold;
    const bool brakeAxis = std::fabs(axisBrake_) > kAxisThreshold;
    if (steerAxis) {
      // A moved axis takes the control back from the buttons. The device type is kept because
      // Filter passes a driving device through unsmoothed.
      rawSteering_ = axisSteer_;
      digitalSteer_ = false;
      steerDeviceType_ = device->GetType();
    }
    if (accelerateAxis) {
      accelerate_ = axisAccelerate_;
      digitalAccelerate_ = false;
    }
    if (brakeAxis) {
      brake_ = axisBrake_;
      digitalBrake_ = false;
    }
    ReadButtons(*device, false, !steerAxis, !accelerateAxis, !brakeAxis);
  }
  if (event.type == KCORE::InputEvent::ActionDown) {
    // Presses add up until ApplyInput uses them, so two upshifts before the next update ask for
    // two gears. Only gear events return true.
    if (event.action == CarInputCode::kGearDown) {
      --gearStep_;
      return true;
    }
    if (event.action == CarInputCode::kGearUp) {
      ++gearStep_;
      return true;
    }
  }
  return false;
}

void CarControlController::Update(const KENGINE::FrameRecord& frame) {
  // The controller may have found its car after this component's Init.
  if (!car_ && controller_) car_ = controller_->GetCar();
  const float dt = frame.gameTicks.tickStepSeconds;
  // Filtering comes first so that input recorded before this update already acts in it.
  Filter(dt);
  ApplyInput(dt);
}

// Approximates x to the power y by scaling the float's bit pattern, which grows roughly like a
// logarithm, around the pattern of 1.0.
float CarControlController::FastPow(float x, float y) {
  // A base at or below 0 (a centring speed of 1 or more) centres at once;
  // its bit pattern would read as a huge or negative number.
  if (!(x > 0.0f)) return 0.0f;
  constexpr int32_t kOne = 0x3F800000;
  int32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  // For x 0.25 and y 0.5 the pattern lies two exponent steps below that of 1.0; half of that is
  // one step, which gives 0.5. For y 0 the result is 1.
  const int32_t result = static_cast<int32_t>(y * static_cast<float>(bits - kOne) + static_cast<float>(kOne));
  float out;
  std::memcpy(&out, &result, sizeof(out));
  return out;
}

void CarControlController::Filter(float dt) {
  if (digitalAccelerate_) accelerate_ += accelerateDown_ ? 4.0f * dt : -10.0f * dt;
  if (digitalBrake_) brake_ += brakeDown_ ? 5.0f * dt : -5.0f * dt;
  const CarPhysicsSetup::ControllerGroup* values = car_ ? &car_->GetControllerValues() : nullptr;
  if (values) {
    // The floor of 0.001 avoids a division by zero when a time is set to 0.
    if (handBrakeDown_) handBrake_ += dt / std::max(values->HandBrakeEngageTime, 0.001f);
    else handBrake_ -= dt / std::max(values->HandBrakeReleaseTime, 0.001f);
  } else {
    handBrake_ = handBrakeDown_ ? 1.0f : 0.0f;
  }

  if (digitalSteer_) {
    // Left and right together cancel out and centre the steering like no key at all.
    const float direction = (steerRight_ ? 1.0f : 0.0f) + (steerLeft_ ? -1.0f : 0.0f);
    if (direction == 0.0f) {
      steerPeak_ = 0.0f;
      // The factor is the share of steering left after dt. With CenteringSpeed 0.75 and dt 0.5 it
      // is 0.25 to the power 0.5, so half remains. Without a car the steering drops to 0 at once.
      steering_ *= values ? FastPow(1.0f - values->CenteringSpeed, dt) : 0.0f;
    } else {
      // The peak only rises until the keys are released, so the speed does not fall back during
      // one turn. With speeds of 1 and 3 and a peak of 0.5, steering moves at 2 per second.
      steerPeak_ = std::max(steerPeak_, std::fabs(steering_));
      const float speed = values ? (1.0f - steerPeak_) * values->MinDigitalSpeed + steerPeak_ * values->MaxDigitalSpeed
                                 : 1.0f / std::max(dt, 0.001f);
      steering_ += direction * dt * speed;
    }
  } else if (steerDeviceType_ == KCORE::InputController::DrivingDevice || !values) {
    steering_ = rawSteering_;
  } else {
    const float s = values->Sensitivity;
    const float raw = rawSteering_;
    // Blends a straight line with a cubic, which softens the middle and keeps -1, 0 and 1 in
    // place. Sensitivity 0.5 turns a raw 0.5 into 0.3125.
    const float target = s * raw + (1.0f - s) * raw * raw * raw;
    // Outward means the raw value lies further from the centre than the present steering on the
    // same side; from exactly 0, any deflection counts.
    const bool outward = steering_ > 0.0f ? raw > steering_ : steering_ < 0.0f ? raw < steering_ : raw != 0.0f;
    const float speed = outward ? values->AnalogSpeedOut : values->AnalogSpeedIn;
    const float least = outward ? values->MinAnalogSpeedOut : values->MinAnalogSpeedIn;
    const float most = outward ? values->MaxAnalogSpeedOut : values->MaxAnalogSpeedIn;
    const float d = std::fabs(target - steering_);
    // The speeds are hundredths per update. With speed 10, limits 1 and 4, and a gap of 0.5, the
    // step of 0.05 is capped to 0.04. The last minimum keeps it from passing the target.
    const float step = std::min(std::max(std::min(speed * 0.01f * d, most * 0.01f), least * 0.01f), d);
    steering_ += target > steering_ ? step : -step;
  }

  accelerate_ = Clamp01(accelerate_);
  brake_ = Clamp01(brake_);
  handBrake_ = Clamp01(handBrake_);
  steering_ = std::clamp(steering_, -1.0f, 1.0f);
}

// Follows straight lines from 1 at standstill through four speed and rate pairs, and stays at the
// last rate beyond them. The speeds must not descend. With speeds 50 and 100 and rates 0.8 and
// 0.6, 25 km/h gives 0.9 and 75 km/h gives 0.7.
float CarControlController::SpeedLimitFactor(const CarPhysicsSetup::ControllerGroup& values, float speedKmh) {
  const float s[4] = {values.SteeringLimitSpeed.x, values.SteeringLimitSpeed.y, values.SteeringLimitSpeed.z,
                      values.SteeringLimitSpeed.w};
  const float f[4] = {values.SteeringLimitRate.x, values.SteeringLimitRate.y, values.SteeringLimitRate.z,
                      values.SteeringLimitRate.w};
  if (speedKmh < s[0]) return 1.0f + (f[0] - 1.0f) * (speedKmh / s[0]);
  for (int i = 0; i < 3; ++i) {
    if (speedKmh < s[i + 1]) {
      // Coinciding speeds cannot be reached from below; no division by 0.
      const float span = s[i + 1] - s[i];
      return span > 0.0f ? f[i] + (f[i + 1] - f[i]) * ((speedKmh - s[i]) / span) : f[i + 1];
    }
  }
  return f[3];
}

// Needs a car; ApplyInput checks for one. It finds the limit for the present speed, lowers it when
// the front axle slides, and moves the stored limit part of the way there.
void CarControlController::UpdateSteeringLimit() {
  const CarPhysicsSetup::ControllerGroup& values = car_->GetControllerValues();
  const KCORE::Matrix4 frame = car_->GetTransform();
  const KCORE::Vector3 right = frame.GetRow3(0);
  const KCORE::Vector3 forward = frame.GetRow3(2);
  const KCORE::Vector3 velocity = car_->GetVelocity();
  // The 3.6 turns m/s into km/h, and the absolute value applies the same limit in reverse.
  float target = SpeedLimitFactor(values, std::fabs(velocity.Dot(forward)) * 3.6f);

  const KCORE::Vector3 lever = forward * car_->GetFrontAxleOffset();
  // The velocity at the front axle is the car's own plus the share from its rotation, so a
  // spinning car has a slide angle here even when its centre moves straight.
  const KCORE::Vector3 front = velocity + car_->GetAngularVelocity().Cross(lever);
  const float along = front.Dot(forward);
  if (front.LengthSquared() > kSlideSpeedSquared && along > 5.0f) {
    const float sideways = front.Dot(right);
    const float angle = std::fabs(KC::Atan2(sideways, along));
    const float turnOut = car_->GetTireTurnAngleOut();
    if (angle >= values.DriftLockAngle && turnOut > 0.0f) {
      // Dividing by the wheels' turning angle makes this a share of full lock. A lock angle of
      // 0.2, a curve of 0.5, a slide of 0.4 and a turning angle of 0.6 give 0.3 / 0.6 = 0.5.
      const float candidate =
          (values.DriftLockAngle + (angle - values.DriftLockAngle) * values.DriftLockCurve) / turnOut;
      // Acts only when the raw steering has the same sign as the sideways motion, and the minimum
      // means it can only narrow the limit. A raw value of 0 leaves it alone.
      if (rawSteering_ * sideways > 0.0f) target = std::min(target, candidate);
    }
  }
  // The limit closes a fifth of the gap when narrowing but a twentieth when widening: from 1
  // towards 0.5 it goes to 0.9, from 0.5 towards 1 only to 0.525.
  steeringLimit_ += (target - steeringLimit_) * (target <= steeringLimit_ ? 0.2f : 0.05f);
}

// Steering and hand brake are sent in every mode. While the brake is forced only the throttle
// follows, and neither the brake value nor a gear is sent.
void CarControlController::ApplyInput(float dt) {
  if (!controller_) return;
  if (car_) UpdateSteeringLimit();
  controller_->SetControlC(steeringLimit_ * steering_);
  controller_->SetControlB(handBrake_);
  if (controller_->IsBrakeForced()) {
    controller_->SetThrottle(accelerate_);
    return;
  }
  if (!IsAutomatic() || !car_) {
    controller_->SetThrottle(accelerate_);
    controller_->SetBrake(brake_);
    if (gearStep_ != 0 && car_) {
      const int target = car_->GetCurrentGear() + gearStep_;
      // A target out of range is dropped, not clamped: in gear 3 of 5, two steps up give 5, while
      // three steps do nothing.
      if (target >= -1 && target <= car_->GetTopGear()) controller_->RequestGear(target);
    }
    // Cleared even after a refusal, so that old presses do not add to the next one.
    gearStep_ = 0;
    return;
  }
  Automatic(dt);
}

// Needs both the controller and the car. It runs one of four cases: launch, driving in reverse,
// entering reverse, or normal forward driving with the car's proposed gear.
void CarControlController::Automatic(float dt) {
  const float acc = accelerate_, brk = brake_, hb = handBrake_;
  const int gear = car_->GetCurrentGear();
  brakingInNeutral_ = brk > 0.5f && gear == 0;
  // A pending launch asks for first gear once and skips the rest of this update; the hold then
  // delays a downshift by 0.1 s.
  if (launch_ > 0) {
    launch_ = 0;
    controller_->RequestGear(1);
    downshiftHold_ = 0.1f;
    controller_->SetThrottle(acc);
    controller_->SetBrake(brk);
    return;
  }
  upshiftHold_ -= dt;
  downshiftHold_ -= dt;
  const KCORE::Vector3 velocity = car_->GetVelocity();
  const float forwardSpeed = velocity.Dot(car_->GetTransform().GetRow3(2));
  // In reverse the pedals swap roles, so the brake pedal drives and the throttle brakes. Braking
  // hard in neutral skips this case, which lets the next one ask for the reverse gear again.
  if (reverse_ && !brakingInNeutral_) {
    controller_->SetThrottle(brk);
    controller_->SetBrake(acc);
    // Leaves reverse once the brake pedal is nearly released and either the throttle is half
    // pressed or the car is below 10 km/h. The gear itself changes in a later update.
    if (brk <= 0.1f && (acc >= 0.5f || velocity.Length() * 3.6f < 10.0f)) reverse_ = false;
  } else if (brk > 0.5f && forwardSpeed < 1.5f && car_->GetDriveRimSpeed() < 1.5f) {
    upshiftHold_ = downshiftHold_ = 0.0f;
    brakingInNeutral_ = false;
    reverse_ = true;
    controller_->RequestGear(-1);
    controller_->SetThrottle(brk);
    controller_->SetBrake(acc);
  } else {
    controller_->SetThrottle(acc);
    controller_->SetBrake(brk);
    const int proposal = car_->ProposeGear();
    // In neutral with the hand brake at least half on, no gear is engaged, so the car can rev in
    // place.
    if (!(gear == 0 && hb >= 0.5f)) {
      if (proposal > gear && upshiftHold_ <= 0.0f) {
        controller_->RequestGear(proposal);
        // Each shift blocks the opposite direction for 0.1 s, which stops the gearbox from hopping
        // between two gears when the proposal wavers.
        downshiftHold_ = 0.1f;
      } else if (proposal < gear && downshiftHold_ <= 0.0f) {
        controller_->RequestGear(proposal);
        upshiftHold_ = 0.1f;
      }
    }
  }
  if (upshiftHold_ < 0.0f) upshiftHold_ = 0.0f;
  if (downshiftHold_ < 0.0f) downshiftHold_ = 0.0f;
}

}  // namespace KGAME
