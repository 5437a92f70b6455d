#pragma once
// The rotating parts of the drivetrain share one base: a rotating mass with
// its links. The tire enters here only as a drive-line member: its spin, its
// inertia and the torques the drive line reads of it; its force model lives
// with the car.

namespace KGAME {

class Drivetrain;
class Differential;

class DriveLineComponent {
 public:
  DriveLineComponent() = default;
  DriveLineComponent(const DriveLineComponent&) = delete;
  DriveLineComponent& operator=(const DriveLineComponent&) = delete;
  virtual ~DriveLineComponent() = default;

  virtual void Reset() {
    angularVelocity = 0.0f;
    angularAcceleration = 0.0f;
  }
  virtual void Hook() {}
  virtual void Integrate(float /*dt*/) {}

  DriveLineComponent* input = nullptr;
  DriveLineComponent* outputs[2] = {nullptr, nullptr};
  Drivetrain* owner = nullptr;
  float inertia = 0.001f;
  float angularVelocity = 0.0f;
  float angularAcceleration = 0.0f;
};

// One wheel as the drive line sees it.
class Tire final : public DriveLineComponent {
 public:
  // A driven wheel takes its differential's result for its side; a free one
  // turns under its own road, rolling and brake torques.
  void Integrate(float dt) override;
  void SetWheelProperties(float mass, float momentOfInertia, float wheelRadius) {
    wheelMass = mass;
    inertia = momentOfInertia;
    radius = wheelRadius;
  }
  // The drive link: the differential and the output side (0 left, 1 right).
  void SetDrive(Differential* differential, int side);
  Differential* GetDrive() const { return drive_; }

  float radius = 0.3f;
  float wheelMass = 10.0f;
  bool present = true;  // a visual wheel is bound to the slot
  // Torques about the axle, written by the force model each step: the road's
  // reaction (negative against forward spin), the rolling resistance and the
  // two brakes (magnitudes).
  float roadTorque = 0.0f;
  float rollingResistanceTorque = 0.0f;
  float brakeTorque = 0.0f;
  float maxBrakeTorque = 0.0f;
  float handBrakeTorque = 0.0f;
  // What the driving aids read.
  float groundSpeed = 0.0f;
  float slipRatio = 0.0f;

 private:
  Differential* drive_ = nullptr;
  int side_ = 0;
};

}  // namespace KGAME
