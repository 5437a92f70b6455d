#pragma once
// A car as the drivetrain sees it: driver inputs, a body speed and four
// wheels in slots 0 to 3.

#include "kgame/car/drivetrain/Drivetrain.h"

namespace cartest {

class TestHost final : public KGAME::DrivetrainHost {
 public:
  float GetThrottle() const override { return throttle; }
  float GetBrake() const override { return brake; }
  float GetHandBrake() const override { return handBrake; }
  float GetSpeed() const override { return speed < 0.0f ? -speed : speed; }
  float GetForwardSpeed() const override { return speed; }
  KGAME::Tire* GetTire(int slot) override { return slot >= 0 && slot < 4 ? &tires[slot] : nullptr; }
  void OnDrivetrainEvent(int kind) override { ++events[kind & 1]; }
  void AddBodyTorque(float torque) override { bodyTorque += torque; }

  float throttle = 0.0f;
  float brake = 0.0f;
  float handBrake = 0.0f;
  float speed = 0.0f;
  float bodyTorque = 0.0f;
  int events[2] = {0, 0};
  KGAME::Tire tires[4];
};

}  // namespace cartest
