/*
 * Simulates one wheel: its spin under drive, brake and road torques, and the force its tyre puts
 * on the car body. The two halves meet in the Tire behind driveLine_. UpdateForces reads the spin
 * there, derives slip and contact force, adds that force to the body and leaves road and rolling
 * torques in the Tire. Integrate then turns these into a new spin, or takes the differential's
 * result when the wheel has one. Contact, load, normal and dynamics must be set before
 * UpdateForces, which otherwise treats the wheel as unloaded.
 */
#include "kgame/car/wheel/TireModel.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/math/KcMath.h"
#include "kgame/car/drivetrain/Differential.h"
#include "kgame/car/setup/CarMath.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

namespace {

using KCORE::Vector3;

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kGravity = 9.81f;

}  // namespace

// Share of the friction limit reached at normalised slip s. It is 0 at s = 0, about 0.77 at 1,
// peaks at 1 near 2.7, then falls towards 0.81, so a sliding tyre grips less than one at its peak.
float CombinedSlipCurve(float s) {
  const float b = 0.714f;
  return CarSin(1.4f * CarAtan(1.2f * b * s - 0.2f * CarAtan(b * s)));
}

float TrailShape(float ty, float pneumaticOffset) {
  const float x = std::fabs(ty) * pneumaticOffset * 0.852f;
  float y = 0.51f * CarSin(2.3f * CarAtan(3.75f * x - 2.75f * CarAtan(x)));
  // At large x the sine's argument nears 2.3 * pi / 2, about 3.61, which is past pi; without the
  // clamp the trail would change sign.
  if (y < 0.0f) y = 0.0f;
  return ty < 0.0f ? -y : y;
}

TireModel::TireModel() {
  deformationScale = Vector3(1.0f, 1.0f, 1.0f);
  SetParameters(wheelMass, driveLine_->inertia, radius);
  Reset();
}

// Null goes back to the wheel's own Tire. Only the pointer and slot change here, so mass, inertia
// and radius still have to reach the new Tire through SetParameters.
void TireModel::Bind(Tire* driveLine, int slotIndex) {
  driveLine_ = driveLine ? driveLine : &own_;
  slot = slotIndex;
}

void TireModel::SetParameters(float mass, float inertia, float r) {
  wheelMass = mass;
  driveLine_->SetWheelProperties(mass, inertia, r > 0.0f ? r : radius);
  if (!(r > 0.0f)) return;  // a radius the car cannot roll on keeps the last one
  radius = r;
  effectiveRadius = r;
  inverseRadius = 1.0f / r;
  // These rates set where low speed begins: r = 0.3 gives about 1.06 here and 10.6 below, so q in
  // UpdateForces reaches 1 at a speed of about 0.094.
  kLateral = 1.0f / (kPi * r);
  kLongitudinal = 10.0f * kLateral;
}

void TireModel::Reset() {
  Tire& t = *driveLine_;
  t.Reset();
  t.brakeTorque = 0.0f;
  t.handBrakeTorque = 0.0f;
  t.maxBrakeTorque = 1.0f;
  t.roadTorque = 0.0f;
  t.rollingResistanceTorque = 0.0f;
  t.groundSpeed = 0.0f;
  t.slipRatio = 0.0f;
  contact = 0;
  slipSpeed = lateralSpeed = load = rollingAngle = 0.0f;
  contactForce = dragForce = Vector3();
  rollingResistanceForce = 0.0f;
  lateralSlip = slipRatio = slipAngle = 0.0f;
  slipSpeedCopy = lateralSpeedCopy = longitudinalSpeed = 0.0f;
  combinedSlip = lateralRatio = longitudinalRatio = 0.0f;
  contactNormal = Vector3(0.0f, 1.0f, 0.0f);
  // Until dynamics is set again, UpdateForces takes its unloaded branch.
  dynamics = nullptr;
  lowSpeedFactor = 1.0f;
}

KCORE::Vector3 TireModel::GetDamageOffset() const {
  return Vector3(deformationScale.x * (deformationAnchor.x - restAnchor.x),
                 deformationScale.y * (deformationAnchor.y - restAnchor.y),
                 deformationScale.z * (deformationAnchor.z - restAnchor.z));
}

bool TireModel::IsDriven() const { return driveLine_->GetDrive() != nullptr; }

void TireModel::Integrate(float h) {
  Tire& t = *driveLine_;
  const float w0 = t.angularVelocity;
  float w = w0;
  if (const Differential* d = t.GetDrive()) {
    // Odd slots take the right output, even slots the left. Road and brake torques are not applied
    // again in this branch.
    const float a = (slot & 1) ? d->rightResult : d->leftResult;
    t.angularAcceleration = a;
    w = w0 + a * h;
    // A step that would cross zero stops at zero.
    if ((w0 > 0.0f && w < 0.0f) || (w0 < 0.0f && w > 0.0f)) w = 0.0f;
  } else {
    const float k = t.inertia > 0.0f ? h / t.inertia : 0.0f;
    w = w0 + t.roadTorque * k;
    // The most spin that resistance and brakes can remove in this step. They only oppose motion:
    // with hold 2, a spin of 5 becomes 3 and a spin of 1 becomes 0.
    const float hold = std::fabs(t.rollingResistanceTorque) * k + (t.brakeTorque + t.handBrakeTorque) * k;
    if (std::fabs(w) < hold) {
      w = 0.0f;
    } else {
      w = w >= 0.0f ? w - hold : w + hold;
    }
    // A wheel that turns round restarts from a tiny spin with no slip history.
    if (w0 >= 0.0f && w < 0.0f) {
      // Zero counts as either side, so a wheel leaving rest also passes through this tiny spin for
      // one step.
      w = -0.0001f;
      slipRatio = 0.0f;
    } else if (w0 <= 0.0f && w > 0.0f) {
      w = 0.0001f;
      slipRatio = 0.0f;
    }
    t.angularAcceleration = h > 0.0f ? (w - w0) / h : 0.0f;
  }
  t.angularVelocity = w;
  if (rolling) {
    float angle = rollingAngle + h * w;
    // trunc keeps the sign, so a negative remainder needs one more turn: -7 becomes about -0.72,
    // then 5.57.
    angle -= kTwoPi * std::trunc(angle / kTwoPi);
    if (angle < 0.0f) angle += kTwoPi;
    rollingAngle = std::isfinite(angle) ? angle : 0.0f;
  }
}

void TireModel::UpdateForces(KC::Body& body, const TireForceInputs& inputs, float h) {
  Tire& t = *driveLine_;
  float& w = t.angularVelocity;
  const float invh = h > 0.0f ? 1.0f / h : 0.0f;
  effectiveRadius = radius;
  slipAngle = 0.0f;
  slipSpeedCopy = lateralSpeedCopy = longitudinalSpeed = 0.0f;
  const TireDynamicsEntry* P = dynamics;
  if (!contact || load <= kNoLoad || !P) {
    slipRatio = 0.0f;
    rollingResistanceForce = 0.0f;
    contactForce = Vector3();
    lateralSlip = 0.0f;
    t.roadTorque = 0.0f;
    lateralRatio = longitudinalRatio = 0.0f;
    lowSpeedFactor = 1.0f;
    // A small drag proportional to spin remains, so an undriven wheel in the air still slows down.
    const float drag = w * 0.001f * wheelMass * kGravity;
    dragForce = Vector3(0.0f, 0.0f, drag);
    t.rollingResistanceTorque = -(drag * effectiveRadius);
    t.slipRatio = 0.0f;
    t.groundSpeed = 0.0f;
    return;
  }

  // Contact geometry in the world.
  const KCORE::Matrix4 M = body.GetTransform();
  const Vector3 origin = body.GetPosition();
  // Contact point in body coordinates, one radius below the damaged wheel position. Its offset d
  // serves both the point's velocity and the torque arm.
  const Vector3 p = GetPosition() + GetDamageOffset() - Vector3(0.0f, radius, 0.0f);
  const Vector3 d = KC::TransformPoint(M, p) - origin;
  const Vector3 a = KC::RotateVector(M, wheelFrame.GetRow3(0));
  const Vector3 f = KC::RotateVector(M, wheelFrame.GetRow3(2));
  const Vector3 n = contactNormal;
  const Vector3 axn = a.Cross(n);
  // Rolling direction within the ground plane; the wheel's own forward axis stands in when axle
  // and normal are nearly parallel.
  const Vector3 ex = axn.LengthSquared() < 0.0001f ? f : axn * KC::RSqrt(axn.LengthSquared());
  const Vector3 nxf = n.Cross(f);
  const Vector3 ey = nxf.LengthSquared() < 0.0001f ? KC::RotateVector(M, wheelFrame.GetRow3(1))
                                                   : nxf * KC::RSqrt(nxf.LengthSquared());
  float tilt = std::fabs(ey.Dot(a));
  if (tilt > 1.0f) tilt = 1.0f;
  // tilt is a cosine, so this is the sine of the lean; the clamp above keeps rounding from making
  // the root's argument negative.
  float camber = std::sqrt(1.0f - tilt * tilt);
  if (n.Dot(a) > 0.0f) camber = -camber;

  // Load terms.
  const float L = load * 0.001f;
  // Cornering stiffness peaks at XStiffness.x when L equals XStiffness.y, since 2 * atan(1) is pi
  // / 2, and drops for heavier loads.
  const float corner = P->XStiffness.x * CarSin(2.0f * CarAtan(L / P->XStiffness.y));
  const float kx = P->ZStiffness.y * L + P->ZStiffness.x * L * L;
  const float kc = P->CStiffness.y * L + P->CStiffness.x * L * L;
  const float mux = P->ZFriction.x + P->ZFriction.y * L;
  float muy = P->XFriction.x + P->XFriction.y * L;
  if (slot >= 2) muy *= inputs.rearGripFactor;

  // Contact speeds; a free-rolling undriven wheel has no slip speed.
  const Vector3 u = body.motion.linearVelocity + body.motion.angularVelocity.Cross(d);
  const float vy = ey.Dot(u);
  const float vx = ex.Dot(u);
  const bool driven = IsDriven();
  // w refers to the Tire's own spin, so this overwrites it with pure rolling.
  if (!driven && t.brakeTorque + t.handBrakeTorque <= 0.01f) w = vx / radius;
  lateralSpeed = lateralSpeedCopy = vy;
  longitudinalSpeed = vx;
  const float s = radius * w - vx;
  slipSpeed = slipSpeedCopy = s;
  const float q = std::fabs(kLongitudinal * vx);
  lowSpeedFactor = q;
  const float avx = std::fabs(vx);

  // Slip ratio, relaxed at very low speed.
  if (q >= 1.0f) {
    slipRatio = s / avx;
  } else if (std::fabs(s) > 2.0f) {
    slipRatio = avx > 0.001f ? s / avx : s / 0.001f;
  } else {
    const float old = slipRatio;
    // Moves towards s / avx gradually instead of dividing by a speed near zero. From rest with r =
    // 0.3, h = 0.01 and s = 0.5, the first step gives about 0.053.
    float k = old + kLongitudinal * h * (s - avx * old);
    // The ratio must have the sign of s; a wrong sign is flipped and damped, and a reversal
    // against the old value is damped again.
    if ((s < 0.0f && k >= 0.0f) || (s >= 0.0f && k < 0.0f)) k = -0.3f * k;
    if (old * k < 0.0f) k = 0.3f * k;
    slipRatio = k;
  }
  const float fx = load * mux;
  // Slip as linear force over the friction limit, which lets both directions combine in one length
  // S.
  const float sx = fx > 0.0f ? kx * slipRatio / fx : 0.0f;

  // Lateral slip, relaxed likewise.
  if (q >= 1.0f) {
    lateralSlip = vy / avx;
  } else if (std::fabs(vy) > 1.0f) {
    lateralSlip = avx > 0.01f ? vy / avx : vy / 0.01f;
  } else {
    lateralSlip = lateralSlip + kLateral * h * (vy - avx * lateralSlip);
    if (lateralSlip * vy < 0.0f) lateralSlip = -lateralSlip;
  }
  slipAngle = CarAtan(lateralSlip);

  // Lateral slip with camber.
  const float fy = muy * load;
  const float ty = fy > 0.0f ? lateralSlip * corner / fy : 0.0f;
  const float g = fy > 0.0f ? kc * camber / fy : 0.0f;
  const float div = slipAngle < 0.0f ? 1.0f + g : 1.0f - g;
  // Camber can bring the divisor to zero or below; the fixed factor equals dividing by the 0.0001
  // threshold.
  const float sy = div >= 0.0001f ? ty / div : 10000.0f * ty;

  float trail = TrailShape(ty, P->PneumaticOffset);
  if (p.z < 0.0f) trail = -trail;

  // Combined slip.
  const float S = std::sqrt(sx * sx + sy * sy);
  combinedSlip = S;
  const float m = CombinedSlipCurve(S);
  longitudinalRatio = S > 0.000001f ? sx * m / S : 0.0f;
  // The lateral share takes what the longitudinal one leaves of m: sx = 3 and sy = 4 give 0.6 m
  // and 0.8 m.
  const float rest = m * m - longitudinalRatio * longitudinalRatio;
  lateralRatio = std::sqrt(rest > 0.0f ? rest : 0.0f);
  if (slipAngle >= 0.0f) lateralRatio = -lateralRatio;

  float Fx = longitudinalRatio * load * mux;
  const float Fy = load * lateralRatio * muy + inverseRadius * P->PneumaticTrail * trail * muy * load;

  // Induced drag, spin friction and rolling resistance.
  float T = 0.0f;
  if (!driven) {
    T = std::fabs(CarSin(slipAngle) * Fy) * P->InducedDragCoeff;
    if (w < 0.0f) T = -T;
  }
  T += w * 0.001f * wheelMass * kGravity;
  const float spin = effectiveRadius * w;
  float rr = (0.0000065f * spin * spin + P->RollingResistance) * load;
  if (!driven) {
    // Never more than what stops the wheel within the sub-step.
    float most = std::fabs(invh * w * inverseRadius * t.inertia);
    // Fades resistance out towards standstill.
    if (q < 1.0f) most *= q;
    if (most < rr) rr = most;
    if (w > 0.0f) rr = -rr;
    // Resistance enters the road torque through Fx here, so T is cleared to avoid counting it
    // twice; a driven wheel keeps it in T instead.
    Fx = Fx + rr - T;
    T = 0.0f;
  } else {
    if (w < 0.0f) rr = -rr;
    T += rr;
  }
  dragForce = Vector3(0.0f, 0.0f, T);
  contactForce = Vector3(Fy, 0.0f, Fx);

  // Force at the contact point; its torque scaled per body axis.
  const Vector3 F = ex * Fx + ey * Fy;
  // Added to the running sum, not assigned, so other forces on the body are kept.
  body.motion.force = body.motion.force + F;
  const Vector3 local = KC::InverseRotateVector(M, d.Cross(F));
  const Vector3& k = inputs.chassisTorqueFactors;
  body.motion.torque = body.motion.torque + KC::RotateVector(M, Vector3(local.x * k.x, local.y * k.y, local.z * k.z));

  rollingResistanceForce = P->RollingResistance * load;

  // Road torque, at most what changes the spin by max(|s| / r, |w|) now.
  float road = -(effectiveRadius * Fx);
  const float ws = std::fabs(inverseRadius * s);
  // With s = 0.6, r = 0.3, w = 1, h = 0.01 and inertia 1, ws is 2 and the limit 200. A zero h
  // makes the limit, and so the road torque, zero.
  const float limit = (ws > std::fabs(w) ? ws : std::fabs(w)) * invh * t.inertia;
  if (std::fabs(road) > limit) road = road <= 0.0f ? -limit : limit;
  t.roadTorque = road;
  t.rollingResistanceTorque = -(T * effectiveRadius);
  t.slipRatio = slipRatio;
  t.groundSpeed = vx;
}

}  // namespace KGAME
