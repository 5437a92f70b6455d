// Placing a car: pose, drop onto the ground under its wheels, twenty settling
// ticks at rest, then the requested speed with the drive line matching it.

#include <cmath>

#include "kcollide/world/World.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

void ClearMotion(KC::Body& body) {
  body.motion.linearVelocity = Vector3();
  body.motion.angularVelocity = Vector3();
  body.motion.force = Vector3();
  body.motion.torque = Vector3();
  body.slowSteps = 0;
}

}  // namespace

void Car::ResetAt(const Vector3& position, const Matrix4& orientation, float speed) {
  helperState_.Reset();
  throttle_ = brake_ = handBrake_ = steering_ = 0.0f;
  handBrakeTime_ = 0.0f;
  drivetrain_.Reset();
  drivetrain_.engine.Reset();
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    tires_[i].Reset();
    suspension_.wheels[i].bottomingDepth = 0.0f;
  }

  Matrix4 pose = orientation;
  const Vector3 up = orientation.GetRow3(1);
  pose.SetTranslation(position + up * (centerOfMass_.y + 0.5f));
  pose.m[15] = 1.0f;
  body_.SetTransform(pose);
  body_.stateFlags |= KC::kStateMoved;

  KC::World* world = world_;
  if (world) {
    suspension_.DropToGround(*world, body_, tires_);
    suspension_.PlaceWheels(*world, body_, tires_);
  }
  ClearMotion(body_);
  const bool inWorld = world && (body_.stateFlags & KC::kStateInWorld);
  if (inWorld) world->UpdateBody(&body_);

  if (world) {
    const float h = world->stepLength;
    for (int n = 0; n < 20; ++n) StepAlone(h);
  }

  drivetrain_.Reset();
  ClearMotion(body_);
  if (inWorld) world->UpdateBody(&body_);
  drivetrain_.engine.Reset();

  body_.motion.linearVelocity = orientation.GetRow3(2) * speed;
  // Velocities are read from the body's axes after settling.
  const Vector3 forward(body_.motion.rotation[2][0], body_.motion.rotation[2][1], body_.motion.rotation[2][2]);
  body_.motion.linearVelocity = forward * speed;
  drivetrain_.ResetToSpeed(speed);
}

void Car::ResetInPlace() {
  const Matrix4 m = body_.GetTransform();
  const Vector3 nose = m.GetRow3(2);
  Vector3 heading(nose.x, 0.0f, nose.z);
  if (std::fabs(nose.y) >= 0.99f) {
    // Standing on its tail the roof faces back along the way it went; on
    // its nose, forward.
    const Vector3 roof = m.GetRow3(1) * (nose.y > 0.0f ? -1.0f : 1.0f);
    heading = Vector3(roof.x, 0.0f, roof.z);
  }
  heading = heading.LengthSquared() > 1e-6f ? heading.Normalized() : Vector3(0.0f, 0.0f, 1.0f);
  Matrix4 pose;
  pose.SetRow3(0, Vector3(heading.z, 0.0f, -heading.x));
  pose.SetRow3(1, Vector3(0.0f, 1.0f, 0.0f));
  pose.SetRow3(2, heading);
  // From the centre of mass's height the placement drops onto the ground
  // below.
  ResetAt(body_.GetPosition() - Vector3(0.0f, centerOfMass_.y, 0.0f), pose, 0.0f);
}

}  // namespace KGAME
