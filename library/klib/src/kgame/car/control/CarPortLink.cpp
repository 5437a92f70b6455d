/*
 * Adapts a Car component to the CarControlPort interface, so that controllers can drive without
 * depending on Car. MakeCarPort checks the component's type and hands out the adapter, whose calls
 * go straight to the car, its gearbox, drivetrain or setup.
 */
#include "kgame/car/control/CarPortLink.h"

#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

// The car component as the controllers see it.
class CarPort final : public CarControlPort {
 public:
  explicit CarPort(Car& car) : car_(car) {}

  void SetBrake(float value) override { car_.SetBrake(value); }
  void SetHandBrake(float value) override { car_.SetHandBrake(value); }
  void SetThrottle(float value) override { car_.SetThrottle(value); }
  void SetSteering(float value) override { car_.SetSteering(value); }

  void RequestGear(int gear) override { car_.GetGearbox().RequestGear(gear); }
  int GetCurrentGear() const override { return car_.GetCurrentGear(); }
  int GetTopGear() const override { return car_.GetGearbox().NumGears; }
  int ProposeGear() const override { return car_.GetGearbox().ShouldShift(); }
  // Radius times angular speed: a radius of 0.3 with the shaft at 100 rad/s gives 30.
  float GetDriveRimSpeed() const override {
    return car_.GetGearbox().DriveWheelRadius * car_.GetDrivetrain().shaftSpeed;
  }

  KCORE::Matrix4 GetTransform() const override { return car_.GetTransform(); }
  KCORE::Vector3 GetVelocity() const override { return car_.GetVelocity(); }
  KCORE::Vector3 GetAngularVelocity() const override { return car_.GetAngularVelocity(); }
  // Mounts are in the body frame, whose origin is the centre of mass.
  float GetFrontAxleOffset() const override { return car_.GetTireModel(0).mountPoint.z; }
  // Mounts at z 1.4 and -1.3 give 2.7. An unused tire or a distance not above zero gives the
  // fallback, so callers get a positive length.
  float GetWheelBase() const override {
    const TireModel& front = car_.GetTireModel(0);
    const TireModel& rear = car_.GetTireModel(2);
    const float base = front.mountPoint.z - rear.mountPoint.z;
    return front.inUse && rear.inUse && base > 0.0f ? base : kFallbackWheelBase;
  }

  const CarPhysicsSetup::ControllerGroup& GetControllerValues() const override {
    // Static because a reference to it is returned and must stay valid after the call.
    static const CarPhysicsSetup::ControllerGroup kNone{};
    const CarPhysicsSetup* setup = car_.GetSetup(car_.GetCurrentSetupIndex());
    return setup ? setup->Controller : kNone;
  }
  float GetTireTurnAngleOut() const override { return car_.GetHelperSettings().tireTurnAngleOut; }

  void Repair() override { car_.Repair(); }

 private:
  static constexpr float kFallbackWheelBase = 2.6f;
  // Not owned: the car must outlive the port.
  Car& car_;
};

}  // namespace

// Returns null when the component is null or not a Car; otherwise the caller owns the port.
std::unique_ptr<CarControlPort> MakeCarPort(KENGINE::GameComponent* component) {
  Car* car = dynamic_cast<Car*>(component);
  if (!car) return nullptr;
  return std::make_unique<CarPort>(*car);
}

}  // namespace KGAME
