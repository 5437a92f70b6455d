/*
 * Finds the ground under each wheel, moves the wheels on their springs and turns the result into
 * forces on the body and loads on the tires. Configure must run first, and again whenever the
 * per-wheel blocks change, because the wheels hold copies of them. Update gathers nearby shapes
 * once, lets Lift raise a body whose wheels are pushed in too far, moves the wheels and records
 * contacts; ApplyForces then uses those lengths and contacts. DropToGround and PlaceWheels set a
 * car down at rest instead. All probing shares one candidate list, which each gather replaces.
 */
#include "kgame/car/wheel/Suspension.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/query/TriangleGather.h"
#include "kcollide/world/World.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"
#include "kgame/car/wheel/TireModel.h"
#include "kgame/car/wheel/WheelMath.h"
#include "kvisual/surface/SurfaceTable.h"

namespace KGAME {

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

constexpr float kSuspensionGravity = 9.81f;
// About 45.6 degrees. Beyond it ApplyForces uses the fixed factor 1.4285715, which is 1 / 0.7, so
// the spring force does not jump at the limit; both numbers must change together.
constexpr float kSteepCosine = 0.7f;
constexpr float kRestProbeRadius = 0.05f;
constexpr float kDropLength = 15.0f;

float Max0(float v) { return v > 0.0f ? v : 0.0f; }

// Grows [lo, hi] to hold p.
void Extend(Vector3& lo, Vector3& hi, const Vector3& p) {
  lo = KC::Min(lo, p);
  hi = KC::Max(hi, p);
}

}  // namespace

// --- GroundProbe ---------------------------------------------------------

uint32_t GroundProbe::Gather(const KC::World& world, const KC::QueryBox& box, const Matrix4& transform) {
  world_ = &world;
  count_ = KC::QueryShapes(world, box, transform, world.StaticMaterialFlags(), candidates_, kCapacity, 1);
  return count_;
}

uint32_t GroundProbe::GatherSegment(const KC::World& world, const Vector3& start, const Vector3& motion,
                                    float widen) {
  const Vector3 end = start + motion;
  const Vector3 lo = KC::Min(start, end), hi = KC::Max(start, end);
  KC::QueryBox box;
  box.centre[0] = (lo.x + hi.x) * 0.5f;
  box.centre[1] = (lo.y + hi.y) * 0.5f;
  box.centre[2] = (lo.z + hi.z) * 0.5f;
  // widen has to cover the radius of the later sweep, or shapes beside the path are missed.
  box.halfExtents[0] = (hi.x - lo.x) * 0.5f + widen;
  box.halfExtents[1] = (hi.y - lo.y) * 0.5f + widen;
  box.halfExtents[2] = (hi.z - lo.z) * 0.5f + widen;
  return Gather(world, box, Matrix4());
}

uint32_t GroundProbe::SurfaceOf(uint32_t material) const {
  if (!world_) return material;
  return world_->StaticMaterials()[material & (KC::kStaticMaterials - 1)].surfaceId;
}

bool GroundProbe::Sweep(const Vector3& start, const Vector3& motion, float radius, GroundHit& hit) const {
  KC::ProbeSegment segment;
  segment.start[0] = start.x;
  segment.start[1] = start.y;
  segment.start[2] = start.z;
  segment.motion[0] = motion.x;
  segment.motion[1] = motion.y;
  segment.motion[2] = motion.z;
  KC::ProbeHit h;
  float fraction = 1.0f;
  // A miss leaves fraction at 1, the full motion, and does not touch the other fields; callers
  // count on that value.
  hit.fraction = 1.0f;
  if (!KC::ProbeShapes(h, segment, radius, candidates_, static_cast<int32_t>(count_), &fraction, true)) return false;
  hit.fraction = fraction;
  hit.point = Vector3(h.point[0], h.point[1], h.point[2]);
  hit.normals[0] = Vector3(h.normal[0], h.normal[1], h.normal[2]);
  hit.normals[1] = Vector3(h.faceNormal[0], h.faceNormal[1], h.faceNormal[2]);
  hit.surface = SurfaceOf(h.material);
  return true;
}

bool GroundProbe::Touch(const Vector3& centre, float radius, GroundHit& hit) const {
  const float c[3] = {centre.x, centre.y, centre.z};
  KC::ProbeHit h;
  if (!KC::OverlapShapes(h, c, radius, candidates_, static_cast<int32_t>(count_), true)) return false;
  hit.fraction = 0.0f;
  hit.point = Vector3(h.point[0], h.point[1], h.point[2]);
  hit.normals[0] = Vector3(h.normal[0], h.normal[1], h.normal[2]);
  hit.normals[1] = Vector3(h.faceNormal[0], h.faceNormal[1], h.faceNormal[2]);
  hit.surface = SurfaceOf(h.material);
  return true;
}

// --- WheelSuspension -----------------------------------------------------

void WheelSuspension::LoadBlock(const float* b) {
  mount = Vector3(b[0], b[1], b[2]);
  springRate = b[3];
  damperKnee = b[4];
  damperLargest = b[5];
  bumpLow = b[6];
  reboundLow = b[7];
  bumpHigh = b[8];
  reboundHigh = b[9];
  restLength = b[10];
  minLength = b[11];
  maxLength = b[12];
  rideLength = b[15];
  progressiveRate = b[16];
  progressivePower = b[17];
  bumperLength = b[18];
  bumperConst = b[19];
  bumperRestitution = b[21];
}

float WheelSuspension::SpringForce(float len) const {
  float f = (restLength - len) * springRate;
  if (rideLength - len > 0.0f && rideLength > 0.0f) {
    f += WheelPow((rideLength - len) / rideLength, progressivePower) * springRate * progressiveRate;
  }
  if (len < bumperLength) f += (bumperLength - len) * bumperConst;
  return f;
}

// Positive u means compression. The force follows the low slope up to the knee, the high slope
// after it, and stays flat past the largest speed. With knee 0.1, largest 0.5, bumpLow 3000 and
// bumpHigh 1000, u = 0.3 gives 300 + 200 = 500, and 0.5 or more gives 700.
float WheelSuspension::DamperForce(float u) const {
  // A knee below zero would make the force jump at rest (bump and rebound
  // branches disagree there); the steep slope then starts at once.
  const float knee = damperKnee > 0.0f ? damperKnee : 0.0f;
  const float largest = damperLargest > knee ? damperLargest : knee;
  if (u >= 0.0f) {
    if (u < knee) return bumpLow * u;
    return bumpLow * knee + ((u < largest ? u : largest) - knee) * bumpHigh;
  }
  const float s = -u;
  if (s < knee) return reboundLow * u;
  return -(reboundLow * knee) - ((s < largest ? s : largest) - knee) * reboundHigh;
}

// --- CarSuspension -------------------------------------------------------

void CarSuspension::Configure(const CarTireTables& tables, const CarPhysicsSetup& setup,
                              const KVISUAL::SurfaceTable* surfaces, TireModel* tires) {
  // axles and the entry tables are kept as pointers into tables, which must therefore stay alive
  // and in place while this object uses them.
  tables_.axles = tables.suspension;
  tables_.evenEntries = tables.front;
  tables_.evenCount = tables.frontCount;
  tables_.oddEntries = tables.rear;
  tables_.oddCount = tables.rearCount;
  tables_.surfaces = surfaces;
  tables_.probeRadius = tables.axles[0].Width * 0.5f;
  tables_.frontRadius = tables.axles[0].Radius;
  tables_.loadEqualizerRoll = setup.Body.TireLoadEqualizerRoll;
  tables_.loadEqualizerDive = setup.Body.TireLoadEqualizerDive;
  for (int i = 0; i < kSlots; ++i) {
    wheels[i].LoadBlock(tables.blocks[i]);
    if (!tires) continue;
    tires[i].mountPoint = wheels[i].mount;
    Vector3 p = tires[i].wheelFrame.GetTranslation();
    p.x = wheels[i].mount.x;
    p.z = wheels[i].mount.z;
    tires[i].wheelFrame.SetTranslation(p);
  }
}

const TireDynamicsEntry* CarSuspension::EntryFor(int slot, uint32_t surface) const {
  const uint32_t index = tables_.surfaces ? tables_.surfaces->GetInfo(surface).tireDynamicsIndex : surface;
  const bool even = ((slot / 2) & 1) == 0;
  const TireDynamicsEntry* table = even ? tables_.evenEntries : tables_.oddEntries;
  const int32_t count = even ? tables_.evenCount : tables_.oddCount;
  if (!table || count <= 0) return nullptr;
  // A surface naming an entry the car's table lacks drives on the first one.
  return &table[index < static_cast<uint32_t>(count) ? index : 0u];
}

// Raises and tilts the body when the ground has pushed a wheel further in than minLength allows.
// Each wheel's excess gives a depth, the depths give a plane, and the body is turned onto it and
// lifted, with extra height to make up for what the tilt lowers. True tells Update that the sweeps
// left in hits do not fit the body's new pose.
bool CarSuspension::Lift(KC::Body& body, TireModel* tires, GroundHit* hits, uint8_t* swept) {
  const AxleSuspension* axles = tables_.axles;
  const float deepest = axles[0].MinLength > axles[1].MinLength ? axles[0].MinLength : axles[1].MinLength;
  const Matrix4 M = body.GetTransform();
  const Vector3 up = KC::Row(M, 1);
  const float half = tables_.probeRadius;
  float depth[kSlots] = {};
  bool needed = false;
  for (int i = 0; i < kSlots; ++i) {
    const TireModel& t = tires[i];
    if (!t.inUse) continue;
    const WheelSuspension& w = wheels[i];
    const Vector3 d = t.GetDamageOffset();
    const float r = t.released ? 0.5f * t.radius : t.radius;
    const float P = w.maxLength + r + (t.released ? r : 0.0f);
    // The sphere starts its own radius above the mount, so on level ground fraction * P is the
    // distance from mount to ground. With P = 0.85, a wheel radius of 0.35 and a hit at 0.8, that
    // is 0.68, and 0.33 is left for the suspension.
    const Vector3 start = KC::TransformPoint(M, w.mount + d + Vector3(0.0f, half, 0.0f));
    GroundHit& hit = hits[i];
    const bool touched = probe.Sweep(start, up * -P, half, hit);
    // The travel's probe of a wheel still on it is the same sweep: 1 a miss,
    // 2 a touch.
    if (!t.released) swept[i] = touched ? 2 : 1;
    // Walls (a nearly level face normal) lift nothing.
    if (!touched || !(std::fabs(hit.normals[1].y) > 0.1f)) continue;
    const float gap = Max0(hit.fraction * P - r);
    const float ground = w.mount.y - gap + d.y;
    const float top = w.mount.y + d.y - w.minLength;
    if (ground > top) {
      depth[i] = ground - top < deepest ? ground - top : deepest;
      needed = true;
    }
  }
  if (!needed || !(deepest > 0.0f)) return false;

  // The depth shared by all wheels in use is a pure lift; only what remains above it tilts the
  // body.
  float least = 65535.0f;
  for (int i = 0; i < kSlots; ++i) {
    if (tires[i].inUse && depth[i] < least) least = depth[i];
  }
  for (int i = 0; i < kSlots; ++i) depth[i] -= least;

  // The plane through the first four wheels' depths tilts the body.
  const Vector3 e1 = KC::NormalizeOr(Vector3(wheels[1].mount.x - wheels[2].mount.x, depth[1] - depth[2],
                                             wheels[1].mount.z - wheels[2].mount.z),
                                     Vector3());
  const Vector3 e2 = KC::NormalizeOr(Vector3(wheels[0].mount.x - wheels[3].mount.x, depth[0] - depth[3],
                                             wheels[0].mount.z - wheels[3].mount.z),
                                     Vector3());
  Vector3 N = KC::NormalizeOr(e2.Cross(e1), Vector3(0.0f, 1.0f, 0.0f));
  if (N.y < 0.0f) N = N * -1.0f;  // whichever side slot 0 sits on, the plane faces up
  const Vector3 X = KC::NormalizeOr(N.Cross(Vector3(0.0f, 0.0f, 1.0f)), Vector3(1.0f, 0.0f, 0.0f));
  const Vector3 Z = X.Cross(N);
  float above = 0.0f;
  for (int i = 0; i < kSlots; ++i) {
    if (!tires[i].inUse) continue;
    // How far the tilt lowers this wheel's mount. The largest such sink is added to the lift, or
    // the tilt would press that wheel back towards the ground.
    const float rise = -(wheels[i].mount.x * X.y + wheels[i].mount.z * Z.y);
    if (rise > above) above = rise;
  }
  const float lift = least + above;

  Matrix4 tilt;
  tilt.SetRow3(0, X);
  tilt.SetRow3(1, N);
  tilt.SetRow3(2, Z);
  Matrix4 turned = tilt * M;
  turned.SetTranslation(body.GetPosition() + up * lift);
  body.SetTransform(turned);
  body.stateFlags |= KC::kStateMoved;
  return true;
}

void CarSuspension::Update(const KC::World& world, KC::Body& body, TireModel* tires, float h) {
  const AxleSuspension* axles = tables_.axles;
  if (!axles || !tires || !(h > 0.0f)) return;
  const float half = tables_.probeRadius;

  // One box in the body frame around every wheel's probe.
  {
    Vector3 lo, hi;
    for (int i = 0; i < kSlots; ++i) {
      const TireModel& t = tires[i];
      if (!t.inUse) continue;
      // Lengths are remembered before any wheel moves, so both ends of an anti-roll bar see the
      // same moment; otherwise the second wheel would react to the first one's new length.
      rememberedLength_[i] = wheels[i].length;
      const Vector3 base = wheels[i].mount + t.GetDamageOffset();
      // Long enough for the lift's and the travel's probes alike.
      const float scale = t.released && t.releasedRadiusScale > 1.0f ? t.releasedRadiusScale : 1.0f;
      const float r = t.radius * scale;
      const float reach = wheels[i].maxLength + r + (t.released ? r : 0.0f);
      Extend(lo, hi, Vector3(base.x - half, base.y + half, base.z - half));
      Extend(lo, hi, Vector3(base.x + half, base.y - reach, base.z + half));
    }
    KC::QueryBox box;
    box.centre[0] = (lo.x + hi.x) * 0.5f;
    box.centre[1] = (lo.y + hi.y) * 0.5f;
    box.centre[2] = (lo.z + hi.z) * 0.5f;
    box.halfExtents[0] = (hi.x - lo.x) * 0.5f;
    box.halfExtents[1] = (hi.y - lo.y) * 0.5f;
    box.halfExtents[2] = (hi.z - lo.z) * 0.5f;
    probe.Gather(world, box, body.GetTransform());
  }

  // The lift's sweeps, kept for the wheels whose travel sweeps the same
  // way while the body has not moved.
  GroundHit hits[kSlots];
  uint8_t swept[kSlots] = {};
  const bool lifted = probe.Count() > 0 && Lift(body, tires, hits, swept);

  const Matrix4 M = body.GetTransform();
  const Vector3 up = KC::Row(M, 1);
  const float gUp = kSuspensionGravity * up.y;
  // Axle 0 can speak for the whole car: BuildAxleSuspension writes the same DecompressionSpeed to
  // every axle.
  const float settle = axles[0].DecompressionSpeed * h;
  for (int i = 0; i < kSlots; ++i) {
    TireModel& t = tires[i];
    if (!t.inUse) continue;
    WheelSuspension& w = wheels[i];
    const AxleSuspension& axle = axles[i / 2];
    const Vector3 d = t.GetDamageOffset();
    const float push = w.restLength * axle.ForcedPushToGround;
    const float r = t.released ? t.radius * t.releasedRadiusScale : t.radius;
    const float P = w.maxLength + r + (t.released ? r : 0.0f);
    const Vector3 start = KC::TransformPoint(M, w.mount + d + Vector3(0.0f, half, 0.0f));
    GroundHit& hit = hits[i];
    bool touched = false;
    if (swept[i] && !lifted) {
      touched = swept[i] == 2;
    } else {
      hit = GroundHit();
      touched = probe.Count() > 0 && probe.Sweep(start, up * -P, half, hit);
    }
    t.contact = touched ? 1 : 0;
    // g is negative when the ground reaches into the wheel. gap is cut at 0, while the signed
    // value still decides about bottoming out.
    const float g = hit.fraction * P - r;
    w.bottomingDepth = Max0(w.minLength - g);
    t.groundGap = Max0(g);
    const float gap = Max0(g);

    // The wheel as a small mass on its spring, damper and anti-roll bar.
    const float y0 = t.wheelFrame.GetTranslation().y;
    const float u = w.wheelSpeed;
    const float len = w.length;
    const float c = u >= 0.0f ? w.bumpLow : w.reboundLow;
    const float F = w.SpringForce(len);
    const float roll = tires[i ^ 1].inUse ? (rememberedLength_[i] - rememberedLength_[i ^ 1]) * axle.RollbarStiffness
                                          : 0.0f;
    const float mw = t.wheelMass > 0.0f ? t.wheelMass : 1.0f;
    const float a = (roll - mw * gUp - F) / mw;
    // Dividing by the damping term keeps a stiff damper from reversing the wheel. With c = 3000, h
    // = 0.01 and mw = 20 the speed is divided by 2.5; an explicit step would multiply u by 1 - 1.5
    // = -0.5.
    float speed = (a * h + u) / (c * h / mw + 1.0f);
    const float predicted = y0 + h * (u + 0.5f * a * h);

    const float ground = w.mount.y - gap + d.y;
    const float top = w.mount.y + d.y - w.minLength;
    float y;
    // A wheel stays down when its predicted height, less what it may settle in this step, reaches
    // the ground, or when the gap is within the forced push. A touch by the probe alone is not
    // enough: over a sudden dip the wheel comes off and moves on its spring.
    if (touched && (predicted - settle <= ground || gap <= push)) {
      if (w.minLength <= g) {
        y = ground;
        speed = (ground - y0) / h;
        // The ground lies below where the wheel would have gone: it is set on the ground but keeps
        // the speed of its own movement, cut so that it is not upward.
        if (ground < predicted) {
          speed = (predicted - y0) / h;
          if (speed >= 0.0f) speed = 0.0f;
        }
      } else {
        y = top;  // bottomed out
        speed = (len - w.minLength) / h;
      }
    } else {
      // ApplyForces gives a wheel with contact 0 no load, even if the probe has touched.
      t.contact = 0;
      if (predicted > top) {
        y = top;
        speed *= 0.7f;
      } else if (predicted >= ground) {
        y = predicted;
      } else {
        // Only a missed probe gets here: its ground is the full extension.
        y = ground;
        if (speed <= 0.0f) speed = 0.0f;
      }
    }
    float extension = w.mount.y + d.y - y;
    if (extension > w.maxLength) {
      extension = w.maxLength;
      if (speed <= 0.0f) speed = 0.0f;
      y = w.mount.y + d.y - w.maxLength;
    }
    w.length = extension;
    w.wheelSpeed = speed;
    Vector3 p = t.wheelFrame.GetTranslation();
    p.y = y;
    t.wheelFrame.SetTranslation(p);
  }

  // Contact records of the wheels still on the ground.
  const Vector3 down = up * -1.0f;
  for (int i = 0; i < kSlots; ++i) {
    TireModel& t = tires[i];
    if (!t.inUse || !t.contact) continue;
    const GroundHit& hit = hits[i];
    // Takes whichever normal points more upwards, since a smaller dot with down means closer to
    // up.
    const Vector3 n = hit.normals[0].Dot(down) < hit.normals[1].Dot(down) ? hit.normals[0] : hit.normals[1];
    contacts[i].normal = n;
    contacts[i].point = hit.point;
    contacts[i].surface = hit.surface;
    t.contactNormal = n;
    t.dynamics = EntryFor(i, hit.surface);
  }
}

void CarSuspension::ApplyForces(KC::Body& body, TireModel* tires) {
  const AxleSuspension* axles = tables_.axles;
  if (!axles || !tires) return;
  for (int a = 0; a < kAxles; ++a) {
    const int i = 2 * a;
    if (tires[i].inUse && tires[i + 1].inUse) {
      antiRoll[i] = (wheels[i + 1].length - wheels[i].length) * axles[a].RollbarStiffness;
      antiRoll[i + 1] = -antiRoll[i];
    } else {
      antiRoll[i] = antiRoll[i + 1] = 0.0f;
    }
  }
  const Matrix4 M = body.GetTransform();
  const Vector3 up = KC::Row(M, 1);
  const Vector3 origin = body.GetPosition();
  const Vector3 v = body.motion.linearVelocity;
  const Vector3 omega = body.motion.angularVelocity;
  Vector3 force = body.motion.force;
  Vector3 torque = body.motion.torque;
  for (int i = 0; i < kSlots; ++i) {
    TireModel& t = tires[i];
    if (!t.inUse || !t.contact) {
      t.load = 0.0f;
      continue;
    }
    const WheelSuspension& w = wheels[i];
    const Vector3 n = contacts[i].normal;
    const float cosine = n.Dot(up);
    float f, u;
    if (cosine >= kSteepCosine) {
      // The force acts along n but the spring along up, so f restores the spring's share: at a
      // cosine of 0.8, 1.25 * 0.8 = 1. The closing speed is scaled the same way, from the velocity
      // of the mount point.
      f = 1.0f / cosine;
      const Vector3 arm = KC::RotateVector(M, w.mount + t.GetDamageOffset());
      u = -(f * n.Dot(v + omega.Cross(arm)));
    } else {
      // Steep ground: no damping, a spring as if at the limit angle.
      f = 1.4285715f;
      u = 0.0f;
    }
    // The ground can push but not pull, so a negative sum becomes no load.
    const float load = Max0(w.SpringForce(w.length) * f + w.DamperForce(u) + antiRoll[i]);
    const Vector3 at = t.wheelFrame.GetTranslation();
    // The lever uses the wheel's x and z at body height 0, so wheel travel does not change the
    // torque arm.
    const Vector3 point = KC::TransformPoint(M, Vector3(at.x, 0.0f, at.z));
    const Vector3 F = n * load;
    force = force + F;
    torque = torque + (point - origin).Cross(F);
    t.load = load;
  }
  body.motion.force = force;
  body.motion.torque = torque;

  // Equalizers: they move load between wheels, not the forces above.
  float sums[kAxles] = {};
  for (int a = 0; a < kAxles; ++a) {
    TireModel& l = tires[2 * a];
    TireModel& r = tires[2 * a + 1];
    float L1 = l.inUse && l.contact ? l.load : 0.0f;
    float L2 = r.inUse && r.contact ? r.load : 0.0f;
    if (L1 > 0.0f && L2 > 0.0f) {
      // An equalizer of 1 gives both wheels the mean and 0 changes nothing. Loads of 2000 and 4000
      // at 0.5 shift by 500 and become 2500 and 3500.
      const float delta = (L2 - L1) * tables_.loadEqualizerRoll * 0.5f;
      L1 += delta;
      L2 -= delta;
      l.load = L1;
      r.load = L2;
    }
    sums[a] = L1 + L2;
  }
  float total = 0.0f;
  int loaded = 0;
  for (int a = 0; a < kAxles; ++a) {
    if (sums[a] > 0.0f) {
      total += sums[a];
      ++loaded;
    }
  }
  if (!(total > 0.0f)) return;
  const float mean = total / static_cast<float>(loaded);
  const float dive = tables_.loadEqualizerDive;
  for (int a = 0; a < kAxles; ++a) {
    if (!(sums[a] > 0.0f)) continue;
    // Draws each loaded axle's sum towards the mean and keeps the total: sums of 4000 and 8000 at
    // 0.5 become 5000 and 7000, with factors of 1.25 and 0.875.
    const float factor = (mean * dive + sums[a] * (1.0f - dive)) / sums[a];
    for (int i = 2 * a; i < 2 * a + 2; ++i) {
      if (tires[i].inUse && tires[i].contact) tires[i].load *= factor;
    }
  }
}

void CarSuspension::RefreshContacts(const KC::World& world, const KC::Body& body, TireModel* tires) {
  if (!tires) return;
  const Matrix4 M = body.GetTransform();
  const Vector3 up = KC::Row(M, 1);
  const Vector3 origin = body.GetPosition();
  constexpr float kReach = 0.065f;
  for (int i = 0; i < kSlots; ++i) {
    TireModel& t = tires[i];
    if (!t.inUse) continue;
    // The sphere's centre sits 0.05 above the wheel's lowest point and its radius is 0.065, so
    // ground up to 0.015 below the wheel still counts as contact. Wheel height and length stay as
    // they are.
    const Vector3 p = KC::RotateVector(M, t.GetPosition()) + origin + up * (0.05f - t.radius);
    probe.GatherSegment(world, p, Vector3(), kReach);
    GroundHit hit;
    t.contact = probe.Touch(p, kReach, hit) ? 1 : 0;
    if (!t.contact) continue;
    contacts[i].normal = hit.normals[1];
    contacts[i].point = hit.point;
    contacts[i].surface = hit.surface;
    t.contactNormal = hit.normals[0];
    t.dynamics = EntryFor(i, hit.surface);
  }
}

// Sweeps down from the tire's mount point, which Configure must have set. Start height and radius
// are both 0.05, so hit.fraction * length is the distance to level ground, or the full length on a
// miss. The gather box is widened by 0.06, a little more than the radius.
bool CarSuspension::RestProbe(const KC::World& world, const Matrix4& pose, const TireModel& tire, float length,
                              GroundHit& hit) {
  const Vector3 start = KC::TransformPoint(pose, tire.mountPoint + Vector3(0.0f, kRestProbeRadius, 0.0f));
  const Vector3 motion = KC::Row(pose, 1) * -length;
  probe.GatherSegment(world, start, motion, 0.06f);
  hit = GroundHit();
  return probe.Sweep(start, motion, kRestProbeRadius, hit);
}

float CarSuspension::DropToGround(const KC::World& world, KC::Body& body, TireModel* tires) {
  if (!tires) return 0.0f;
  Matrix4 M = body.GetTransform();
  float lowest = 2.0f;
  int chosen = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!tires[i].inUse) continue;
    GroundHit hit;
    RestProbe(world, M, tires[i], kDropLength, hit);
    // A miss counts as fraction 1, which is below the initial 2, so a car with nothing beneath it
    // still drops by 15 less ride length and radius. chosen stays -1 only when no wheel is in use.
    if (hit.fraction < lowest) {
      lowest = hit.fraction;
      chosen = i;
    }
  }
  if (chosen < 0) return 0.0f;
  // With the nearest ground at fraction 0.1, a ride length of 0.4 and a radius of 0.3, the body
  // goes down 1.5 - 0.4 - 0.3 = 0.8. A negative drop raises it.
  const float drop = lowest * kDropLength - wheels[chosen].rideLength - tables_.frontRadius;
  M.SetTranslation(body.GetPosition() - KC::Row(M, 1) * drop);
  body.SetTransform(M);
  body.stateFlags |= KC::kStateMoved;
  return drop;
}

// Puts each wheel in use on the ground under it, or at full extension when none is in reach, and
// clears speeds, slip and brake torque so that the next Update starts from standstill. The body
// itself is not moved, so DropToGround belongs before it.
void CarSuspension::PlaceWheels(const KC::World& world, const KC::Body& body, TireModel* tires) {
  if (!tires) return;
  const Matrix4 M = body.GetTransform();
  for (int i = 0; i < kSlots; ++i) {
    TireModel& t = tires[i];
    if (!t.inUse) continue;
    WheelSuspension& w = wheels[i];
    const float P = t.radius + w.maxLength + 1.0f;
    GroundHit hit;
    const bool touched = RestProbe(world, M, t, P, hit);
    const float D = hit.fraction * P;
    float extension = w.maxLength;
    t.contact = 0;
    if (touched && D <= t.radius + w.maxLength) {
      t.contact = 1;
      extension = Max0(D - t.radius);
    }
    const float lowest = w.mount.y - extension, highest = w.mount.y - w.minLength;
    // Taking the lower of the two heights keeps the length at minLength or more, even when the
    // ground is closer.
    const float y = lowest < highest ? lowest : highest;
    w.length = w.mount.y - y;
    w.wheelSpeed = 0.0f;
    w.bottomingDepth = 0.0f;
    t.GetDriveLine().brakeTorque = 0.0f;
    t.slipSpeed = 0.0f;
    t.lateralSpeed = 0.0f;
    contacts[i].surface = 0;
    Vector3 p = t.wheelFrame.GetTranslation();
    p.y = y;
    t.wheelFrame.SetTranslation(p);
    if (!t.contact) continue;
    contacts[i].normal = hit.normals[1];
    contacts[i].point = hit.point;
    contacts[i].surface = hit.surface;
    t.contactNormal = hit.normals[0];
    t.dynamics = EntryFor(i, hit.surface);
  }
}

}  // namespace KGAME
