#pragma once
// What the controllers need of a car: its four driver inputs, its gearbox,
// its motion and the controller values of its applied setup. The car
// component answers through an adapter; tests answer with a plain object.

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

class CarControlPort {
 public:
  virtual ~CarControlPort() = default;

  // Driver inputs: brake, hand brake and throttle 0..1, steering -1..1.
  virtual void SetBrake(float value) = 0;
  virtual void SetHandBrake(float value) = 0;
  virtual void SetThrottle(float value) = 0;
  virtual void SetSteering(float value) = 0;

  // Gearbox: -1 reverse, 0 neutral, 1 to the top gear forward.
  virtual void RequestGear(int gear) = 0;
  virtual int GetCurrentGear() const = 0;
  virtual int GetTopGear() const = 0;
  // The automatic gearbox's choice for the present speed and rpm.
  virtual int ProposeGear() const = 0;
  // The driven wheels' rim speed (m/s): wheel radius times their spin.
  virtual float GetDriveRimSpeed() const = 0;

  // Motion: rows right, up, forward and the position; world velocities.
  virtual KCORE::Matrix4 GetTransform() const = 0;
  virtual KCORE::Vector3 GetVelocity() const = 0;
  virtual KCORE::Vector3 GetAngularVelocity() const = 0;
  // Where tire slot 0 sits along the body's forward axis (m from the
  // centre of mass), and the distance between the first two axles.
  virtual float GetFrontAxleOffset() const = 0;
  virtual float GetWheelBase() const = 0;

  // The applied setup's controller values and outer tire turn (radians).
  virtual const CarPhysicsSetup::ControllerGroup& GetControllerValues() const = 0;
  virtual float GetTireTurnAngleOut() const = 0;

  virtual void Repair() {}
};

}  // namespace KGAME
