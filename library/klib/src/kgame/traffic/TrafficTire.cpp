/*
 * Simulates the wheels of a traffic vehicle: spring and damper forces, tire grip, and the height
 * of each wheel over the ground. SetWheelCount comes first, because AddWheel shares out the
 * vehicle mass by that count. A step then applies the suspension forces, uses the resulting wheel
 * loads for the tire forces, and last casts rays to find the contacts and lengths that the next
 * step starts from. UpdateDisplay turns the simulated heights into drawn wheel matrices, adding
 * roll and steering that the physics matrices do not contain.
 */
#include "kgame/traffic/TrafficTire.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/query/RayCast.h"
#include "kcollide/world/World.h"
#include "kcore/math/DetMath.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KGAME {
namespace {

using KCORE::Vector3;

constexpr float kTrafficTirePi = 3.14159265f;
constexpr float kTrafficTireTwoPi = 6.2831855f;
// The suspension rays look at the collision meshes of the static world.
constexpr uint32_t kTrafficTireRayFlags = 1;

// Turns a body-space vector into world space; the rows of the rotation are the body's axes in the
// world.
Vector3 TrafficTireRotate(const KC::Body& body, const Vector3& v) {
  const float(&r)[3][4] = body.motion.rotation;
  return Vector3(v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0], v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1],
                 v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2]);
}

Vector3 TrafficTireRow(const KC::Body& body, int row) {
  return Vector3(body.motion.rotation[row][0], body.motion.rotation[row][1], body.motion.rotation[row][2]);
}

float TrafficTireSign(float magnitude, bool negative) { return negative ? -magnitude : magnitude; }

}  // namespace

void TrafficTires::SetWheelCount(uint32_t n) {
  // Four wheels give 0.25 each. With no wheels the factor is 0 instead of a division by zero.
  inverseCount_ = n ? 1.0f / static_cast<float>(n) : 0.0f;
  wheels_.clear();
  wheels_.reserve(n);
  count_ = 0;
}

// The spring is sized so that a wheel at length offset just carries its share of the weight. With
// stiffness 0.1, the rate is ten times that weight and the rest length is offset + 0.1, so the
// compression of 0.1 gives exactly the weight. The fallback settings follow the same rule with a
// fixed 0.1.
TrafficWheel TrafficTires::MakeRecord(float radius, float offset, float m, const KVISUAL::TrafficProperties* s) {
  TrafficWheel w;
  w.radius = radius;
  const float safeRadius = radius > 0.0f ? radius : 0.01f;
  w.lateralRelaxation = 1.0f / (safeRadius * kTrafficTirePi);
  w.longitudinalRelaxation = 10.0f / (safeRadius * kTrafficTirePi);
  const float g = kGravity;
  const float mass = m > 0.0f ? m : 1.0f;
  if (s && s->stiffness > 0.0f) {
    w.springRate = g * mass / s->stiffness;
    w.lengthMax = s->lMax;
    w.lengthMin = s->lMin;
    w.restLength = s->stiffness + offset;
    // This is the critical damping of the spring and mass, so the bump and rebound settings are
    // fractions of it.
    const float c = 2.0f * mass * std::sqrt(w.springRate / mass);
    w.bumpDamping = s->dampBump * c;
    w.reboundDamping = s->dampRebound * c;
    w.lateralFriction[0] = s->tireFrictionX.x;
    w.lateralFriction[1] = s->tireFrictionX.y;
    w.longitudinalFriction[0] = s->tireFrictionZ.x;
    w.longitudinalFriction[1] = s->tireFrictionZ.y;
  } else {
    w.springRate = 10.0f * mass * g;
    w.lengthMax = 0.51f;
    w.lengthMin = 0.05f;
    w.restLength = 0.1f + offset;
    const float c = 2.0f * mass * std::sqrt(w.springRate / mass);
    w.bumpDamping = 0.3f * c;
    w.reboundDamping = 0.45f * c;
  }
  w.length = offset;
  return w;
}

void TrafficTires::AddWheel(const KCORE::Matrix4& local, float radius, float offset, float vehicleMass,
                            const KVISUAL::TrafficProperties* settings) {
  if (count_ >= static_cast<uint32_t>(kMaxWheels)) return;
  TrafficWheel w = MakeRecord(radius, offset, vehicleMass * inverseCount_, settings);
  w.local = local;
  w.rest = local;
  w.display = local;
  w.attachment = local.GetTranslation();
  // The attachment sits offset above the wheel centre, which matches the starting length set in
  // MakeRecord.
  w.attachment.y += offset;
  wheels_.push_back(w);
  count_ = static_cast<uint32_t>(wheels_.size());
  steering_ = 0.0f;
}

// The order matters: tire forces need the loads from the suspension, and both use the contacts and
// normals left by the previous step's geometry pass. A zero dt is refused because the geometry
// divides by it.
void TrafficTires::Simulate(KC::Body& body, const KC::World* world, float dt) {
  if (count_ == 0 || dt <= 0.0f) return;
  SuspensionForces(body);
  TireForces(body, dt);
  SuspensionGeometry(body, world, dt);
}

void TrafficTires::SuspensionForces(KC::Body& body) {
  const Vector3 up = TrafficTireRow(body, 1);
  KC::MotionState& m = body.motion;
  float sum = 0.0f;
  for (TrafficWheel& w : wheels_) {
    if (!w.contact) {
      w.load = 0.0f;
      continue;
    }
    const Vector3 n = w.groundNormal;
    const float c = std::clamp(n.Dot(up), 0.0f, 1.0f);
    const Vector3 p = TrafficTireRotate(body, w.attachment);
    float q = 1.4285715f;
    float vn = 0.0f;
    // Dividing by the cosine strengthens the spring on slopes: 0.8 gives 1.25. Below 0.7 the
    // factor stays at 1 / 0.7 and the damping speed stays 0, so steep contacts cannot blow the
    // force up.
    if (c >= 0.7f) {
      q = 1.0f / c;
      vn = -((m.linearVelocity + m.angularVelocity.Cross(p)).Dot(n)) * q;
    }
    float f = vn * (vn >= 0.0f ? w.bumpDamping : w.reboundDamping) + (w.restLength - w.length) * w.springRate * q;
    // The suspension can push the body off the ground but never pull it down.
    f = std::max(f, 0.0f);
    const Vector3 force = n * f;
    m.force += force;
    const Vector3 lever = TrafficTireRotate(body, Vector3(w.attachment.x, w.attachment.y - w.radius, w.attachment.z));
    m.torque += lever.Cross(force);
    w.load = f;
    sum += f;
  }
  for (TrafficWheel& w : wheels_) {
    // Evens out the loads for the tires only; the body has already received the raw forces. Four
    // wheels with 4000, 2000, 2000 and 2000 average 2500, so they become 3625 and three times
    // 2125, with the sum still 10000.
    if (w.contact) w.load = 0.25f * sum * inverseCount_ + 0.75f * w.load;
  }
}

void TrafficTires::TireForces(KC::Body& body, float dt) {
  KC::MotionState& m = body.motion;
  const KCORE::Matrix4 transform = body.GetTransform();
  const Vector3 t = body.GetPosition();
  // Cornering stiffness base: 8 degrees.
  const float tan8 = KCORE::DetMath::Sin(0.13962634f) / KCORE::DetMath::Cos(0.13962634f);
  for (TrafficWheel& w : wheels_) {
    if (!w.contact || w.load <= 0.01f) continue;
    Vector3 local = w.local.GetTranslation();
    local.y -= w.radius;
    const Vector3 contact = transform.TransformPoint(local);
    const Vector3 r = contact - t;
    const Vector3 u = m.linearVelocity + m.angularVelocity.Cross(r);
    const Vector3 axle = TrafficTireRotate(body, w.local.GetRow3(0));
    const Vector3 heading = TrafficTireRotate(body, w.local.GetRow3(2));
    const Vector3 n = w.groundNormal;
    Vector3 roll = axle.Cross(n);
    // Where the axle is nearly parallel to the ground normal the cross product has no usable
    // direction, so the wheel's own heading is taken.
    roll = roll.LengthSquared() < 0.0001f ? heading : roll / std::sqrt(roll.LengthSquared());
    Vector3 side = n.Cross(heading);
    side = side.LengthSquared() < 0.0001f ? TrafficTireRotate(body, w.local.GetRow3(1))
                                          : side / std::sqrt(side.LengthSquared());
    const float fz = w.load;
    const float fzk = 0.001f * fz;
    const float weight = body.mass * inverseCount_ * kGravity;
    const float wk = 0.001f * weight;
    // The wheel's share of the weight divides both stiffness terms below.
    if (wk <= 0.0f) continue;
    // Cornering stiffness peaks when the load equals the wheel's share of the weight, as the sine
    // is then 1. At twice that load it falls to 0.8, and at no load it is 0.
    const float cAlpha = (3.2160003f * weight / tan8) * KCORE::DetMath::Sin(2.0f * KCORE::DetMath::Atan(fzk / wk));
    const float cKappa = (3.2160003f * weight * 6.6666665f / wk) * fzk;
    const float muX = w.longitudinalFriction[0] + w.longitudinalFriction[1] * fzk;
    const float muY = w.lateralFriction[0] + w.lateralFriction[1] * fzk;
    const float vt = u.Dot(roll);
    const float vs = u.Dot(side);
    // From a speed of 2 upwards the wheel counts as rolling freely and e is 0. Below that the
    // tread counts as standing still, so at 1.5 e is -1.5 and the tire brakes the vehicle.
    const float surface = std::fabs(vt) >= 2.0f ? vt : 0.0f;
    const float e = surface - vt;
    const float lambda = 2.0f * std::fabs(vt) * dt * w.longitudinalRelaxation;
    float kappa;
    // The step is too long here to follow the relaxation, so the steady slip is used directly. vt
    // cannot be 0 in this branch, because lambda would be 0 as well.
    if (lambda >= 1.0f) {
      kappa = e / vt;
    } else if (std::fabs(e) <= 3.0f) {
      const float s = w.longitudinalSlip;
      kappa = s + w.longitudinalRelaxation * dt * (e - s * vt);
      if ((e < 0.0f && kappa >= 0.0f) || (e >= 0.0f && kappa < 0.0f)) kappa *= -0.3f;
      if (s * kappa < 0.0f) kappa *= 0.3f;
      kappa = std::clamp(kappa, -20.0f, 50.0f);
    } else {
      kappa = e / std::max(std::fabs(vt), 0.01f);
      kappa = std::clamp(kappa, -20.0f, 50.0f);
    }
    float tau;
    if (lambda >= 1.0f) {
      tau = vs / std::fabs(vt);
    } else if (std::fabs(vs) <= 1.0f) {
      const float s = w.lateralSlip;
      tau = s + w.lateralRelaxation * dt * (vs - s * std::fabs(vt));
      if (vs * tau < 0.0f) tau = -tau;
    } else {
      tau = std::fabs(vt) <= 0.01f ? vs / 0.01f : vs / std::fabs(vt);
    }
    const float alpha = KCORE::DetMath::Atan(tau);
    const float sy = tau * cAlpha / (muY * fz);
    const float sx = kappa * cKappa / (muX * fz);
    const float s = std::sqrt(sx * sx + sy * sy);
    const float a1 = KCORE::DetMath::Atan(0.852f * std::fabs(sy));
    const float a2 = KCORE::DetMath::Atan(3.75f * 0.852f * std::fabs(sy) - 2.75f * a1);
    float aligning = std::max(0.51f * KCORE::DetMath::Sin(2.3f * a2), 0.0f);
    if (sy < 0.0f) aligning = -aligning;
    if (w.local.GetTranslation().z < 0.0f) aligning = -aligning;
    float beta = 1.0f;
    // Blends the weight of side slip: with no slip beta is 2h, the ratio of the two stiffnesses
    // scaled by friction, and at a slip of two pi it reaches 1, so it meets the constant used
    // beyond without a jump.
    if (s <= kTrafficTireTwoPi) {
      const float h = 0.5f * (muX * cAlpha) / (muY * cKappa);
      beta = (h + 0.5f) - KCORE::DetMath::Cos(0.5f * s) * (0.5f - h);
    }
    // The grip curve starts at 0, peaks at 1 and sinks towards about 0.81 for very large slip.
    const float f = KCORE::DetMath::Sin(
        1.4f * KCORE::DetMath::Atan(1.2f * 0.714f * s - 0.2f * KCORE::DetMath::Atan(0.714f * s)));
    // Splits f between the two directions so that their squares add up to f squared. With f = 1,
    // kappa = 0.3 and beta * tau = 0.4, d is 0.5, fx 0.6 and fy 0.8 in size. The floor avoids
    // dividing by zero when there is no slip.
    const float d = std::max(std::sqrt(kappa * kappa + beta * beta * tau * tau), 0.001f);
    const float fx = TrafficTireSign(std::fabs(kappa) * f / d, e < 0.0f);
    // Positive slip to the side gets a negative force, so the tire works against the sliding.
    const float fy = TrafficTireSign(std::sqrt(std::max(f * f - fx * fx, 0.0f)), alpha > 0.0f);
    const float forceX = fx * fz * muX;
    const float forceY = fy * fz * muY + (aligning * 0.06f * muY * fz) / (w.radius > 0.0f ? w.radius : 0.01f);
    const Vector3 force = roll * forceX + side * forceY;
    m.force += force;
    m.torque += r.Cross(force);
  }
}

void TrafficTires::SuspensionGeometry(KC::Body& body, const KC::World* world, float dt) {
  const KCORE::Matrix4 transform = body.GetTransform();
  const Vector3 down = TrafficTireRow(body, 1) * -1.0f;
  std::vector<float> lengths(wheels_.size());
  // The lengths are copied first so that both wheels of a pair see each other as they were before
  // this step, whichever is handled first.
  for (size_t i = 0; i < wheels_.size(); ++i) lengths[i] = wheels_[i].length;
  for (size_t i = 0; i < wheels_.size(); ++i) {
    TrafficWheel& w = wheels_[i];
    const Vector3 origin = transform.TransformPoint(w.attachment);
    bool hit = false;
    float groundDistance = w.lengthMax;
    w.groundNormal = Vector3();
    if (world) {
      KC::RayCast ray;
      ray.length = w.radius + w.lengthMax;
      ray.materialTable = world->StaticMaterials();
      ray.firstHit = 1;
      ray.frontFacesOnly = 1;
      ray.wantNormal = 1;
      KC::RayHit h;
      if (ray.CastInline(*world, origin, down, h, kTrafficTireRayFlags)) {
        hit = true;
        w.groundNormal = Vector3(h.normal[0], h.normal[1], h.normal[2]);
        // Converts the hit distance into the suspension length at which the tire just touches: a
        // hit at 0.75 with radius 0.35 gives 0.4.
        groundDistance = h.t - w.radius;
      }
    }
    w.contact = hit ? 1u : 0u;
    Vector3 local = w.local.GetTranslation();
    const float y = local.y;
    const float mass = w.mass;
    const float v = w.suspensionVelocity;
    const float damping = v >= 0.0f ? w.bumpDamping : w.reboundDamping;
    // Pairs wheels 0 with 1 and 2 with 3 for the anti-roll term. The last wheel of an odd count
    // has no partner and gets 0.
    const size_t partner = i ^ 1u;
    const float partnerTerm = partner < lengths.size() ? (lengths[i] - lengths[partner]) * w.antiRoll : 0.0f;
    const float a = (partnerTerm - mass * kGravity - (w.restLength - lengths[i]) * w.springRate) / mass;
    // Damping is applied implicitly, by division, so a strong damper slows the wheel but cannot
    // reverse its speed in a long step.
    const float v1 = (a * dt + v) / (damping * dt / mass + 1.0f);
    const float predicted = dt * (0.5f * a * dt + v) + y;
    const float d = std::max(groundDistance, 0.0f);
    const float ground = w.attachment.y - d;
    const float v2 = (ground - y) / dt;
    float newY;
    float velocity;
    // The wheel hangs free when the ray missed, or when the ground is below the predicted height
    // and further away than the rest length. Without a hit, ground stands for full extension,
    // which also limits how far the wheel drops.
    if (!hit || (ground < predicted && w.restLength < d)) {
      w.contact = 0;
      if (predicted <= w.attachment.y - w.lengthMin) {
        newY = std::max(ground, predicted);
        velocity = v1;
      } else {
        newY = w.attachment.y - w.lengthMin;
        velocity = 0.7f * v1;
      }
    } else if (w.lengthMin <= groundDistance) {
      newY = ground;
      velocity = ground < predicted ? std::min((predicted - y) / dt, 0.0f) : v2;
    } else {
      // The ground is closer than the shortest length, so the wheel stops at the bump limit.
      newY = w.attachment.y - w.lengthMin;
      velocity = (lengths[i] - w.lengthMin) / dt;
    }
    float length = w.attachment.y - newY;
    // At full extension the wheel may not keep moving down, so only upward speed is left.
    if (length > w.lengthMax) {
      length = w.lengthMax;
      velocity = std::max(velocity, 0.0f);
      newY = w.attachment.y - w.lengthMax;
    }
    w.length = length;
    w.suspensionVelocity = velocity;
    local.y = newY;
    w.local.SetTranslation(local);
  }
}

void TrafficTires::UpdateDisplay(const KCORE::Matrix4& vehicle, float dt, float forwardSpeed, bool kinematic) {
  if (count_ == 0) return;
  const float radius = wheels_[0].radius > 0.0f ? wheels_[0].radius : 0.01f;
  // A speed of 14 with radius 0.35 turns the wheels by 40 radians per second. The first wheel's
  // radius serves for all of them.
  rolling_ -= dt * forwardSpeed / radius;
  if (std::fabs(rolling_) > kTrafficTireTwoPi) rolling_ = 0.0f;
  const float steer = kinematic ? 0.0f : steering_ * kSteeringUnit;
  const KCORE::Matrix4 rolling = KCORE::Matrix4::RotationX(-rolling_);
  for (uint32_t i = 0; i < count_; ++i) {
    TrafficWheel& w = wheels_[i];
    KCORE::Matrix4 current = w.rest;
    // Keeps only the simulated position and takes the rotation from the rest pose, so no turning
    // builds up in the physics matrix.
    current.SetTranslation(w.local.GetTranslation());
    w.local = current;
    KCORE::Matrix4 spin = rolling;
    // The first two wheels steer. Rolling comes first, about the wheel's own axle; steering first
    // would make a turned wheel roll about the unsteered axle.
    if (i < 2 && !kinematic) spin = rolling * KCORE::Matrix4::RotationY(steer);
    w.display = spin * current * vehicle;
  }
}

// Shows the wheels in their rest pose, without suspension travel, roll or steering, and leaves the
// simulated state alone.
void TrafficTires::PlaceDisplay(const KCORE::Matrix4& vehicle) {
  for (TrafficWheel& w : wheels_) w.display = w.rest * vehicle;
}

}  // namespace KGAME
