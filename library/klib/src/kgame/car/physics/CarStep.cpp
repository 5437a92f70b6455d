// The car's physics step: six sub-steps of ground contact, wheel spin and
// steering per tick; forces and body integration in five of them, the sixth
// set of forces coming from the Forces component before the world's step.

#include <algorithm>
#include <cmath>

#include "kcollide/math/KcMath.h"
#include "kcollide/world/World.h"
#include "kcore/math/DetMath.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarCollisionHelper.h"
#include "kgame/car/setup/CarMath.h"
#include "kgame/damage/CarDamageParts.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr float kGravity = 9.81f;
constexpr float kAirDensity = 1.205f;

Vector3 Axis(const KC::Body& body, int row) {
  return Vector3(body.motion.rotation[row][0], body.motion.rotation[row][1], body.motion.rotation[row][2]);
}

// Combines the body's axes, weighted by the local components. It turns offsets and directions
// only, so callers add the body position themselves when they need a point.
Vector3 ToWorld(const KC::Body& body, const Vector3& local) {
  return Axis(body, 0) * local.x + Axis(body, 1) * local.y + Axis(body, 2) * local.z;
}

// The lever arm runs from the body's position to the point, so a force applied exactly at the
// position adds no torque. Both sums accumulate, which lets several forces stack before one
// integration.
void AddForceAt(KC::Body& body, const Vector3& force, const Vector3& point) {
  body.motion.force += force;
  body.motion.torque += (point - body.GetPosition()).Cross(force);
}

}  // namespace

float Car::DownforceGroundFactor(float gapSum) {
  const float d = 0.625f * gapSum;
  const float d2 = d * d;
  // Far gaps (and a NaN) give no downforce.
  const float e = -3.0f * (d2 * d2);
  // The cut-off at -80 is reached at a gap sum of about 3.64.
  return e > -80.0f ? KCORE::DetMath::Exp(e) : 0.0f;
}

void Car::ClearStepState() {
  throttle_ = brake_ = handBrake_ = steering_ = 0.0f;
  handBrakeTime_ = 0.0f;
  peakSpeed_ = 0.0f;
  peakVelocity_ = Vector3();
  // A time well before tick zero, so a cleared car does not look as if it had just been touched.
  lastContactTime_ = -99999;
  tickContacts_ = 0;
  helperState_.Reset();
}

void Car::CopyBodyToNode() {
  nodeLocal_ = body_.GetTransform();
  nodeWorld_ = nodeLocal_;
}

void Car::IntegrateTires(float h) {
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    tires_[i].Integrate(h);
    ++counters_.tireIntegrations;
  }
}

// Moves the body by h, then hands the new pose to the world only when the body is flagged as being
// in it. Shared by the tick's sub-steps and StepAlone.
void Car::IntegrateBody(float h) {
  KC::IntegrateBody(body_.motion, h);
  body_.stateFlags |= KC::kStateMoved;
  if (world_ && (body_.stateFlags & KC::kStateInWorld)) world_->UpdateBody(&body_);
}

void Car::Update(const KENGINE::FrameRecord& frame) {
  if (frame.gameTicks.tickStepMs == 0 || !inWorld_ || !world_) return;
  collisionHelper_->PreStep(body_);
  // A fast car scraping a wall bounces off it (the world's contacts of this tick).
  if (damageParts_) damageParts_->StepWallHelper(body_);
  // A step of 1/60 s split six ways gives sub-steps of 1/360 s.
  const float h = world_->stepLength / static_cast<float>(kSubStepsPerTick);
  for (int n = 0; n < kSubStepsPerTick; ++n) {
    CopyBodyToNode();
    suspension_.Update(*world_, body_, tires_, h);
    ++counters_.suspensionUpdates;
    if (body_.stateFlags & KC::kStateMoved) world_->UpdateBody(&body_);
    // Copied a second time because the suspension update receives the body and may have changed
    // its pose.
    CopyBodyToNode();
    IntegrateTires(h);
    drivetrain_.Integrate(h);
    UpdateSteeringGeometry();
    // Leaving here keeps contacts, wheel spin and wheel frames in line with the latest pose. With
    // six sub-steps the body has by now advanced five sixths of the world's step.
    if (n == kSubStepsPerTick - 1) break;
    // Forces must come before the torque is distributed, because ApplyForces also writes the brake
    // torques into the drive line; integration then uses the summed result.
    ApplyForces(world_, h, false);
    drivetrain_.DistributeTorque(h);
    IntegrateBody(h);
  }
  // PrepareFrame zeroes the count, so a non-zero value means a contact was counted since then.
  if (tickContacts_ != 0) lastContactTime_ = static_cast<int32_t>(frame.gameTicks.tickTimeMs);
  if (damageParts_) {
    // Dents, panels and wheels; a wheel that came off leaves its hub to scrape.
    damageParts_->SetBoostProtection(boosting_ && ProfileDefinesBoostProtection());
    // Damage runs once per tick over the whole world step, not per sub-step.
    const CarDamageTickResult damage = damageParts_->Step(body_, world_->stepLength);
    for (int i = 0; i < kTireSlots; ++i) {
      // Bit i stands for tyre slot i, so a mask of 4 releases slot 2. The flag is only set here,
      // never cleared.
      if ((damage.wheelsOff >> i) & 1u) tires_[i].released = 1;
      // The record in use (normal or wreck mode) sizes a fallen wheel's probe.
      tires_[i].releasedRadiusScale = damageParts_->GetReleasedRadiusScale(i);
    }
    // A cracked or shattered window asks the car's effects for its glass.
    if (damage.windowEvents > 0)
      for (const WindowEvent& w : damageParts_->GetTickWindowEvents())
        pointEffectRequested.Fire(w.position, w.direction, w.kind);
    // A broken lamp asks for its light-break effect.
    if (damage.lampsBroken > 0)
      for (const LampEvent& l : damageParts_->GetTickLampEvents())
        placedEffectRequested.Fire(l.position, l.transform, l.colour, l.kind);
  }
  // The highest speed is kept with its velocity, so the direction belongs to the same moment. It
  // holds across ticks until UpdateFrame clears it.
  const float speed = body_.motion.linearVelocity.Length();
  if (speed > peakSpeed_) {
    peakSpeed_ = speed;
    peakVelocity_ = body_.motion.linearVelocity;
  }
}

// Adds one full set of forces for the current pose and contacts, without moving anything. With no
// setup it returns before adding even gravity.
void Car::ApplyForces(KC::World* world, float h, bool) {
  const CarPhysicsSetup* s = GetSetup(currentSetup_);
  if (!s) return;
  ++counters_.forcePasses;
  const Vector3 position = body_.GetPosition();
  const Vector3 up = Axis(body_, 1);
  const Vector3 forward = Axis(body_, 2);
  const Vector3 v = body_.motion.linearVelocity;

  int inUse = 0, off = 0;
  for (const TireModel& t : tires_) {
    if (!t.inUse) continue;
    ++inUse;
    off += t.contact ? 0 : 1;
  }
  // One touching tyre is enough to count as grounded. With no tyre in use both counts are zero and
  // the car counts as airborne.
  const bool airborne = off == inUse;
  const float gravityScale = airborne ? s->CarDrive.CarGravityScaleInAir : s->CarDrive.CarGravityScale;
  const float dragScale = airborne ? s->CarDrive.CarAeroDragScaleInAir : 1.0f;

  AddForceAt(body_, Vector3(0.0f, -kGravity * mass_ * gravityScale, 0.0f),
             position + up * s->Body.GravityDisplacement);

  // Reversing clamps to zero, so downforce acts only when driving forward.
  const float forwardSpeed = std::max(0.0f, forward.Dot(v));
  const float gapSum = tires_[0].groundGap + tires_[1].groundGap + tires_[2].groundGap + tires_[3].groundGap;
  const float down = s->Body.DownforceConst * forwardSpeed * DownforceGroundFactor(gapSum);
  if (down != 0.0f) AddForceAt(body_, up * -down, position + ToWorld(body_, s->CenterOfDownforce));

  const float v2 = v.LengthSquared();
  // At speeds up to 1 there is no drag, which also keeps the division below away from zero.
  if (v2 > 1.0f) {
    const float speed = std::sqrt(v2);
    const Vector3 u = v * (1.0f / speed);
    const Vector3 b = KC::InverseRotateVector(body_.GetTransform(), u);
    // The squared parts of a unit direction add up to 1, so this blends the three areas. A
    // body-space direction of (0.6, 0, 0.8) gives 0.36 of areas_.x plus 0.64 of areas_.z.
    const float area = b.x * b.x * areas_.x + b.y * b.y * areas_.y + b.z * b.z * areas_.z;
    const float magnitude = area * s->Body.AeroDrag * 0.5f * kAirDensity * v2 * dragScale;
    AddForceAt(body_, u * -magnitude, position + ToWorld(body_, s->Body.AeroDragLoc));
  }

  suspension_.ApplyForces(body_, tires_);
  ApplyBrakes();

  DrivingHelperInputs inputs;
  inputs.tires = tires_;
  inputs.mass = mass_;
  inputs.unitInertiaY = body_.unitInertia.y;
  inputs.throttle = throttle_;
  inputs.brake = brake_;
  inputs.handbrake = handBrake_;
  inputs.steering = steering_;
  inputs.worldStepMs = world ? world->stepMilliseconds : 16;
  inputs.drivetrain = &drivetrain_;
  ApplyDrivingHelpers(body_, inputs, helperSettings_, driftSettings_, helperState_);

  TireForceInputs tireInputs;
  // Read after ApplyDrivingHelpers, which receives this state and may change the factor for this
  // pass.
  tireInputs.rearGripFactor = helperState_.rearGripFactor;
  tireInputs.chassisTorqueFactors = s->Body.ChassisTorqueFactors;
  for (TireModel& t : tires_) {
    if (t.inUse) t.UpdateForces(body_, tireInputs, h);
  }
}

void Car::ApplyBrakes() {
  const CarPhysicsSetup* s = GetSetup(currentSetup_);
  if (!s) return;
  const Engine& engine = drivetrain_.engine;
  const float e = engine.effectiveRpm;
  const float idle = engine.IdleRpm;
  // Holding brake for a slow car off the throttle: full below idle, fading to nothing 500 rpm
  // above it. With idle at 1000 and 1200 effective rpm it is (1500 - 1200) * 0.002 = 0.6.
  float hold = 1.0f;
  if (e >= idle + 500.0f || throttle_ > 0.01f || std::fabs(GetForwardSpeed()) >= 5.0f) {
    hold = 0.0f;
  } else if (e >= idle) {
    hold = (idle + 500.0f - e) * 0.002f;
  }
  // The larger of the two wins, so the hold never adds to the pedal.
  const float level = std::max(brake_, hold);
  const float balance = s->Brakes.BrakeBalance;
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    Tire& t = driveLine_[i];
    // Slots 0 and 1 are the front pair, 2 and 3 the rear. A balance of 0.6 gives each front wheel
    // 0.6 of BrakeTorque and each rear wheel 0.4.
    const bool front = (i & 2) == 0;
    const float share = front ? balance : 1.0f - balance;
    t.maxBrakeTorque = share * s->Brakes.BrakeTorque;
    t.brakeTorque = share * s->Brakes.BrakeTorque * level;
    t.handBrakeTorque = front ? 0.0f : handBrake_ * s->Brakes.HandBrakeTorque;
  }
}

// Rebuilds the three axes of each wheel frame from steering, camber and suspension travel, leaving
// its translation alone. It runs after the suspension update so the lengths are current.
void Car::UpdateSteeringGeometry() {
  const CarPhysicsSetup* s = GetSetup(currentSetup_);
  if (!s) return;
  const float steer = steering_;
  const float in = helperSettings_.tireTurnAngleIn;
  const float out = helperSettings_.tireTurnAngleOut;
  // The inner and outer angles swap sides with the steering sign. With in 0.6, out 0.5 and steer
  // -0.5, even slots get -0.25 and odd slots -0.3.
  const float first = steer >= 0.0f ? in * steer : out * steer;
  const float second = steer >= 0.0f ? out * steer : in * steer;
  const AxleSuspension& front = tables_.suspension[0];
  const AxleSuspension& rear = tables_.suspension[1];
  float camber[2] = {front.CamberAngle + first * (steer >= 0.0f ? front.CamberChangeIn : front.CamberChangeOut),
                     front.CamberAngle + second * (steer >= 0.0f ? front.CamberChangeOut : front.CamberChangeIn)};
  auto travel = [&](const AxleSuspension& axle, int slot, float& c) {
    const float ride = suspension_.wheels[slot].rideLength;
    const float span = ride - suspension_.wheels[slot].minLength;
    if (!(span != 0.0f)) return;
    // Positive when compressed, negative when extended. With ride 0.3, minimum 0.2 and length
    // 0.25, t is 0.5 and half of CamberChangeUp is added; at length 0.35, t is -0.5 and the
    // subtraction adds half of CamberChangeDown.
    const float t = std::clamp((ride - suspension_.wheels[slot].length) / span, -1.0f, 1.0f);
    if (t > 0.0f) {
      c += axle.CamberChangeUp * t;
    } else {
      c -= axle.CamberChangeDown * t;
    }
  };
  travel(front, 0, camber[0]);
  travel(front, 1, camber[1]);
  const bool independent = rear.Independent != 0;
  float rearCamber[2] = {rear.CamberAngle, rear.CamberAngle};
  float roll = 0.0f;
  if (independent) {
    travel(rear, 2, rearCamber[0]);
    travel(rear, 3, rearCamber[1]);
  } else {
    // A rear axle that is not independent tilts as one piece, so both wheels share the slope of
    // the line between their centres.
    const Vector3 p2 = tires_[2].wheelFrame.GetTranslation();
    const Vector3 p3 = tires_[3].wheelFrame.GetTranslation();
    const float dx = p3.x - p2.x;
    roll = dx != 0.0f ? CarAtan((p3.y - p2.y) / dx) : 0.0f;
  }
  for (int i = 0; i < kTireSlots; ++i) {
    TireModel& t = tires_[i];
    if (!t.inUse) continue;
    const int axle = i / 2;
    const bool odd = (i & 1) != 0;
    const float turn = s->Steering.TireTurn[axle];
    const float theta = turn * (odd ? second : first);
    const float st = CarSin(theta), ct = CarCos(theta);
    const Vector3 forward(st, 0.0f, ct);
    Matrix4& f = t.wheelFrame;
    if ((axle & 1) == 0) {
      // The sign is mirrored between the sides, so equal camber values lean the two wheels in
      // opposite directions.
      const float g = odd ? camber[1] : -camber[0];
      const float sg = CarSin(g), cg = CarCos(g);
      // The lean is turned along with the steering, which keeps up at right angles to forward.
      const Vector3 up(sg * ct, cg, -sg * st);
      f.SetRow3(0, up.Cross(forward));
      f.SetRow3(1, up);
    } else if (independent) {
      const float g = odd ? rearCamber[1] : -rearCamber[0];
      const Vector3 up(CarSin(g), CarCos(g), 0.0f);
      f.SetRow3(0, up.Cross(forward));
      f.SetRow3(1, up);
    } else {
      // The side axis tilts opposite in sign to up, hence the reversed camber signs. Roll 0.02
      // with camber -0.01 gives 0.01 for slot 2 and 0.03 for slot 3.
      const float beta = odd ? roll - rear.CamberAngle : rear.CamberAngle + roll;
      Vector3 side = f.GetRow3(0);
      side.x = CarCos(beta);
      side.y = CarSin(beta);
      f.SetRow3(0, side);
      f.SetRow3(1, forward.Cross(side));
    }
    f.SetRow3(2, forward);
  }
}

void Car::Settle(KC::World* world, float h, bool) {
  CopyBodyToNode();
  if (world) suspension_.Update(*world, body_, tires_, h);
  IntegrateTires(h);
  drivetrain_.Integrate(h);
  UpdateSteeringGeometry();
}

void Car::StepDrivetrainForces(KC::World*, float h, int) { drivetrain_.DistributeTorque(h); }

// Applies forces from the contacts already held, moves the body, then renews the contacts in
// Settle. The wheels must therefore have been placed before the first call, as ResetAt does.
void Car::StepAlone(float h) {
  ApplyForces(world_, h, true);
  drivetrain_.DistributeTorque(h);
  IntegrateBody(h);
  Settle(world_, h, true);
}

// Brings the world, the node and the wheel frames in line with a body state set directly, without
// advancing time.
void Car::TakeWrittenState() {
  body_.stateFlags |= KC::kStateMoved;
  if (world_ && (body_.stateFlags & KC::kStateInWorld)) world_->UpdateBody(&body_);
  CopyBodyToNode();
  UpdateSteeringGeometry();
}

void Car::BeginFrame(const KENGINE::FrameRecord& frame) {
  PrepareFrame(frame.gameTicks.tickTimeMs, frame.gameTicks.frameSpanMs);
}

void Car::EndFrame(const KENGINE::FrameRecord& frame) { UpdateFrame(frame); }

void Car::PrepareFrame(uint32_t timeMs, uint32_t third) {
  if (timeMs == 0) return;
  frameThird_ = third;
  ApplyInertia();
  // std::clamp returns a NaN unchanged because its comparisons fail, so the self-comparisons below
  // are still needed.
  throttle_ = std::clamp(throttle_, 0.0f, 1.0f);
  brake_ = std::clamp(brake_, 0.0f, 1.0f);
  handBrake_ = std::clamp(handBrake_, 0.0f, 1.0f);
  steering_ = std::clamp(steering_, -1.0f, 1.0f);
  // NaN inputs (a broken controller) drive nothing.
  if (!(throttle_ == throttle_)) throttle_ = 0.0f;
  if (!(brake_ == brake_)) brake_ = 0.0f;
  if (!(handBrake_ == handBrake_)) handBrake_ = 0.0f;
  if (!(steering_ == steering_)) steering_ = 0.0f;
  tickContacts_ = 0;
  collisionHelper_->firstWord = 0;
  if (damageParts_) damageParts_->BeginTick();
}

void Car::UpdateFrame(const KENGINE::FrameRecord& frame) {
  if (frame.gameTicks.tickStepMs == 0 || GetReloadState() != kReloadIdle) return;
  visual_.RefreshWindowParts();
  UpdateLamps(static_cast<int32_t>(frame.gameTicks.tickTimeMs));
  // Peaks restart only when this point is reached; a frame that returns early carries them over.
  peakSpeed_ = 0.0f;
  peakVelocity_ = Vector3();
}

}  // namespace KGAME
