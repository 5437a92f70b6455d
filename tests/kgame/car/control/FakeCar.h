#pragma once
// A car as the controllers see it: the inputs written, the gear requests,
// and a pose and motion the test sets.

#include <vector>

#include "kgame/car/control/CarControlPort.h"

namespace cartest {

class FakeCar : public KGAME::CarControlPort {
 public:
  FakeCar() {
    values.Sensitivity = 1.0f;
    values.AnalogSpeedIn = 4.0f;
    values.MinAnalogSpeedIn = 2.0f;
    values.MaxAnalogSpeedIn = 8.0f;
    values.AnalogSpeedOut = 6.0f;
    values.MinAnalogSpeedOut = 3.0f;
    values.MaxAnalogSpeedOut = 10.0f;
    values.DriftLockAngle = 0.5235988f;
    values.DriftLockCurve = 1.5f;
    values.CenteringSpeed = 0.9f;
    values.MinDigitalSpeed = 2.0f;
    values.MaxDigitalSpeed = 6.0f;
    values.HandBrakeEngageTime = 0.1f;
    values.HandBrakeReleaseTime = 0.2f;
    values.SteeringLimitRate = {1.0f, 0.8f, 0.6f, 0.5f};
    values.SteeringLimitSpeed = {0.0f, 50.0f, 100.0f, 200.0f};
  }

  void SetBrake(float v) override { brake = v; ++writes; }
  void SetHandBrake(float v) override { handBrake = v; ++writes; }
  void SetThrottle(float v) override { throttle = v; ++writes; }
  void SetSteering(float v) override { steering = v; ++writes; }
  void RequestGear(int g) override {
    requests.push_back(g);
    if (applyRequests) gear = g;
  }
  int GetCurrentGear() const override { return gear; }
  int GetTopGear() const override { return topGear; }
  int ProposeGear() const override { return proposal; }
  float GetDriveRimSpeed() const override { return rimSpeed; }
  KCORE::Matrix4 GetTransform() const override { return transform; }
  KCORE::Vector3 GetVelocity() const override { return velocity; }
  KCORE::Vector3 GetAngularVelocity() const override { return angularVelocity; }
  float GetFrontAxleOffset() const override { return frontOffset; }
  float GetWheelBase() const override { return wheelBase; }
  const KGAME::CarPhysicsSetup::ControllerGroup& GetControllerValues() const override { return values; }
  float GetTireTurnAngleOut() const override { return turnOut; }
  void Repair() override { ++repairs; }

  // Inputs as last written (-9 until written).
  float brake = -9.0f, handBrake = -9.0f, throttle = -9.0f, steering = -9.0f;
  int writes = 0;
  std::vector<int> requests;
  bool applyRequests = true;
  int gear = 0;
  int topGear = 5;
  int proposal = 0;
  float rimSpeed = 0.0f;
  KCORE::Matrix4 transform;  // identity: right +x, up +y, forward +z
  KCORE::Vector3 velocity;
  KCORE::Vector3 angularVelocity;
  float frontOffset = 1.3f;
  float wheelBase = 2.6f;
  float turnOut = 0.5044002f;  // 28.9 degrees
  int repairs = 0;
  KGAME::CarPhysicsSetup::ControllerGroup values{};
};

}  // namespace cartest
