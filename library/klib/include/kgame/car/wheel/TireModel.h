#pragma once
// One wheel's contact model: slip (relaxed towards its steady value at very
// low speed), load-dependent stiffness and friction from the tire-dynamics
// entry of the surface under the wheel, the combined-slip curve, the
// trail-shaped extra lateral force, rolling resistance and the road torque
// on the wheel. The wheel's spin, inertia and brake torques live in its
// drive-line member (KGAME::Tire), which the model is bound to; everything
// else the model needs is its own state, so the car holds twelve of these
// beside its twelve drive-line wheels.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/car/drivetrain/DriveLine.h"

namespace KC {
class Body;
}

namespace KGAME {

struct TireDynamicsEntry;

// The combined-slip curve over the length S of the normalised slip vector:
// sin(1.4 atan(1.2 * 0.714 S - 0.2 atan(0.714 S))); 0 at S = 0, its peak of
// 1 near S = 2.68, falling slowly beyond.
float CombinedSlipCurve(float s);

// The trail-shaped lateral factor for a normalised lateral slip Ty: odd in Ty,
// never of the other sign, scaled by the entry's pneumatic offset.
float TrailShape(float ty, float pneumaticOffset);

// What the car passes into a force update besides its body.
struct TireForceInputs {
  float rearGripFactor = 1.0f;                       // multiplies lateral friction of slots 2 and up
  KCORE::Vector3 chassisTorqueFactors{1.0f, 1.0f, 1.0f};  // body-frame scale of the tire torques
};

class TireModel {
 public:
  static constexpr float kNoLoad = 0.01f;  // loads at or below this give no contact force

  TireModel();
  TireModel(const TireModel&) = delete;
  TireModel& operator=(const TireModel&) = delete;

  // The drive-line wheel that holds this wheel's spin and brakes, and the
  // slot (0 to 11) the wheel sits in. Driven wheels take their spin from the
  // drive-line wheel's differential (output side slot & 1). Until bound (or
  // bound to null) the model turns a wheel of its own.
  void Bind(Tire* driveLine, int slot);
  Tire& GetDriveLine() const { return *driveLine_; }

  // Wheel mass, spin inertia and radius; also the relaxation lengths.
  void SetParameters(float mass, float inertia, float radius);
  // Clears slips, forces, brakes, contact and the entry; resets the spin.
  void Reset();

  // The wheel's centre in the car body's frame (the wheel frame's position).
  KCORE::Vector3 GetPosition() const { return wheelFrame.GetTranslation(); }
  // The mount offset caused by damage: scale * (anchor - rest anchor).
  KCORE::Vector3 GetDamageOffset() const;
  bool IsDriven() const;

  // Spin over one sub-step: road torque, rolling resistance and brakes for a
  // free wheel, the differential's output for a driven one; rolling angle.
  void Integrate(float h);
  // Contact forces of one force phase, added to the body's accumulators; the
  // suspension has set contact, normal, load and entry before.
  void UpdateForces(KC::Body& body, const TireForceInputs& inputs, float h);

  // Set by the car.
  int32_t inUse = 0;
  int32_t released = 0;
  int32_t slot = 0;
  int32_t rolling = 1;
  KCORE::Matrix4 wheelFrame;  // rotation rows: steering geometry; position: suspension
  KCORE::Vector3 mountPoint;  // in the body frame
  KCORE::Vector3 deformationAnchor, restAnchor, deformationScale;
  float releasedRadiusScale = 1.0f;

  // Dimensions.
  float radius = 0.3f;
  float effectiveRadius = 0.3f;
  float inverseRadius = 1.0f / 0.3f;
  float wheelMass = 10.0f;
  float kLateral = 0.0f;       // 1 / (pi r)
  float kLongitudinal = 0.0f;  // 10 / (pi r)

  // Written by the suspension.
  int32_t contact = 0;
  float groundGap = 0.3f;
  float load = 0.0f;
  const TireDynamicsEntry* dynamics = nullptr;
  KCORE::Vector3 contactNormal{0.0f, 1.0f, 0.0f};

  // Slip state (relaxed) and published values.
  float slipRatio = 0.0f;
  float lateralSlip = 0.0f;
  float slipAngle = 0.0f;
  float slipSpeed = 0.0f;
  float lateralSpeed = 0.0f;
  float slipSpeedCopy = 0.0f;
  float lateralSpeedCopy = 0.0f;
  float longitudinalSpeed = 0.0f;
  float lowSpeedFactor = 1.0f;
  float combinedSlip = 0.0f;
  float lateralRatio = 0.0f;
  float longitudinalRatio = 0.0f;
  float rollingAngle = 0.0f;

  // Forces of the last update.
  KCORE::Vector3 contactForce;  // (Fy, 0, Fx)
  KCORE::Vector3 dragForce;     // (0, 0, drag term)
  float rollingResistanceForce = 0.0f;
  float bendSigns[2] = {1.0f, 1.0f};

 private:
  Tire own_;
  Tire* driveLine_ = &own_;
};

}  // namespace KGAME
