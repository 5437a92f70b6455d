/*
 * Runs a car's detachable panels: how they load their tables, hang on joints, tilt, swing, fall
 * off and get repaired. Setup comes first, then ResolveParent, which needs the parent name Setup
 * stored, then MakeLocalToParent. Impacts reach OnImpacts, which adds up momentum and may change
 * the state, while Update moves the panel by how far its joints are displaced and calls Release
 * beyond the limit. Release hands the panel to its own rigid body, and Repair takes it back. The
 * panels share the car they point to and are linked to each other as parent and children.
 * CarExhaustPipe changes where the effects sit and how they move.
 */
#include "kgame/damage/CarPanel.h"

#include "kgame/deform/Deformable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

// Degrees to radians; the tables give joint angles in degrees and the panel works in radians.
constexpr float kPanelDegrees = 0.017453292f;

float PanelClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

KCORE::Vector3 PanelMul(const KCORE::Vector3& a, const KCORE::Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

std::string PanelLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The world direction expressed in the axes of m.
KCORE::Vector3 PanelIntoAxes(const KCORE::Matrix4& m, const KCORE::Vector3& v) {
  // Dot products with the rows undo the rotation of m. Translation is ignored, so this suits
  // forces and directions, not points.
  return {v.Dot(m.GetRow3(0)), v.Dot(m.GetRow3(1)), v.Dot(m.GetRow3(2))};
}

// Rotation about a point: the matrix m turned by r about a (all in one space).
KCORE::Matrix4 PanelTurnAbout(const KCORE::Matrix4& m, const KCORE::Matrix4& r, const KCORE::Vector3& a) {
  KCORE::Matrix4 out = m * r;
  // The offset from the pivot is turned and added back, so the pivot stays put. With the origin at
  // x = 2, the pivot at x = 1 and a half turn about y, the new origin is at x = 0.
  const KCORE::Vector3 p = a + r.TransformVector(m.GetTranslation() - a);
  out.m[12] = p.x;
  out.m[13] = p.y;
  out.m[14] = p.z;
  return out;
}

// The FNV-1a step, xor and then multiply. The running value goes in and comes out, so calls can be
// chained and their order changes the result.
uint64_t PanelHashBytes(uint64_t h, const void* data, std::size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool PanelSettings::Load(const KCORE::PropertyPath& table, const KCORE::PropertyPath& defaults, std::string* error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return true;
  // Everything is read into a copy that replaces this object only at the end, so a failed load
  // changes nothing. Keys missing from the table keep the values held before.
  PanelSettings next = *this;
  std::string bad;
  auto at = [&](const char* key) { return table + KCORE::PropertyPath(key); };
  auto checkFloat = [&](const char* key, float v) {
    // Keeps the first bad key only; reading goes on, and the failure is reported at the end.
    if (!std::isfinite(v) && bad.empty()) bad = std::string(key) + ": not a finite number";
  };
  bool own = false;
  auto readFloat = [&](const KCORE::PropertyPath& base, const char* key, float& out) {
    if (const float* v = pool->GetValuePtr<float>(base + KCORE::PropertyPath(key))) {
      checkFloat(key, *v);
      out = *v;
      // Only a hit in the panel's own table counts, which lets the same reader serve the shared
      // defaults below.
      if (base == table) own = true;
    }
  };
  auto readPair = [&](const char* key, KCORE::Vector2& out) {
    if (const KCORE::Vector2* v = pool->GetValuePtr<KCORE::Vector2>(at(key))) {
      checkFloat(key, v->x);
      checkFloat(key, v->y);
      out = *v;
      own = true;
    }
  };
  auto readPath = [&](const char* key, KCORE::PropertyPath& out) {
    if (const KCORE::PropertyPath* v = pool->GetValuePtr<KCORE::PropertyPath>(at(key))) {
      out = *v;
      own = true;
    }
  };
  readFloat(table, "Mass", next.mass);
  readFloat(table, "MomentumRelease", next.momentumRelease);
  readPair("MomentumTilt", next.momentumTilt);
  readPair("MomentumUnlock", next.momentumUnlock);
  readFloat(table, "TiltMax", next.tiltMax);
  readFloat(table, "UnlockDistance", next.unlockDistance);
  readFloat(table, "ReleaseDistance", next.releaseDistance);
  if (const int* v = pool->GetValuePtr<int>(at("DamageSectorIndex"))) {
    next.damageSectorIndex = *v;
    own = true;
  }
  if (const KCORE::String* v = pool->GetValuePtr<KCORE::String>(at("Parent"))) {
    next.parent = v->c_str();
    own = true;
  }
  readPath("UnlockEffect", next.unlockEffect);
  readPath("ReleaseEffect", next.releaseEffect);
  readPath("HealthyEffect", next.healthyEffect);
  readPath("BrokenEffect", next.brokenEffect);
  // Unlike the other fields, joints do not carry over from an earlier load.
  next.joints.clear();
  for (int n = 0; n < 16; ++n) {
    const KCORE::PropertyPath joint = at(("Joint_" + std::to_string(n)).c_str());
    const KCORE::String* attach = pool->GetValuePtr<KCORE::String>(joint + KCORE::PropertyPath("AttachTo"));
    // A gap in the numbering is skipped, not taken as the end, so Joint_0 and Joint_5 alone give
    // two joints.
    if (!attach) continue;
    own = true;
    PanelJointTable j;
    j.attachTo = attach->c_str();
    auto vec = [&](const char* key, KCORE::Vector3& out) {
      if (const KCORE::Vector3* v = pool->GetValuePtr<KCORE::Vector3>(joint + KCORE::PropertyPath(key))) {
        checkFloat(key, v->x);
        checkFloat(key, v->y);
        checkFloat(key, v->z);
        out = *v;
      }
    };
    vec("AngleMin", j.angleMin);
    vec("AngleMax", j.angleMax);
    vec("AngleRest", j.angleRest);
    vec("Stiffness", j.stiffness);
    next.joints.push_back(j);
  }
  if (!own) {
    // A panel without a table of its own takes the shared defaults.
    readFloat(defaults, "Mass", next.mass);
    readFloat(defaults, "MomentumRelease", next.momentumRelease);
  }
  // ApplySettings divides by the mass, so zero must not get through.
  if (bad.empty() && !(next.mass > 0.0f)) bad = "Mass: must lie above 0";
  if (!bad.empty()) {
    if (error) *error = std::string(table.ToString().c_str()) + "." + bad;
    return false;
  }
  *this = next;
  return true;
}

// Values are gathered in a local array first, so a missing or non-finite key leaves the members as
// they were. A missing key is not an error, and present then stays unchanged.
bool PanelWreckSettings::Load(const KCORE::PropertyPath& panels, std::string* error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return true;
  const char* const keys[4] = {"WreckReleaseMomentumMax", "WreckReleaseProbability", "WreckUnlockProbability",
                               "WreckTiltProbability"};
  float values[4] = {};
  for (int i = 0; i < 4; ++i) {
    const float* v = pool->GetValuePtr<float>(panels + KCORE::PropertyPath(keys[i]));
    if (!v) return true;  // the four come together or not at all
    if (!std::isfinite(*v)) {
      if (error) *error = std::string(panels.ToString().c_str()) + "." + keys[i] + ": not a finite number";
      return false;
    }
    values[i] = *v;
  }
  present = true;
  releaseMomentumMax = values[0];
  releaseProbability = values[1];
  unlockProbability = values[2];
  tiltProbability = values[3];
  return true;
}

// The box holds its centre in entries 0 to 2 and its half extents in 3 to 5, in the panel's own
// axes. The car pointer is kept and its mass read here, so the car must outlive the panel and have
// its mass set already.
CarPanel::CarPanel(const PanelCar* car, std::string nodeName, const KCORE::Matrix4& node, const float (&box)[6])
    : car_(car), name_(std::move(nodeName)) {
  std::memcpy(box_, box, sizeof(box_));
  nodeMatrix = node;
  rest_ = node;
  carSpaceRest_ = node;
  centre_ = node.GetTranslation();
  bodyMatrix = node;
  body_.SetBox(box);
  const float hx = box[3], hy = box[4], hz = box[5];
  meanHalfExtent_ = (hx + hy + hz) / 3.0f;
  largestHalfExtent_ = std::max(hx, std::max(hy, hz));
  // Sides are held to at least 0.1 so that a flat panel still gets a usable inertia. Half extents
  // of 0.5, 0.5 and 0.01 give sides 1, 1 and 0.1, hence 0.084 about x and y and 0.167 about z for
  // unit mass.
  const float sx = std::max(2.0f * hx, 0.1f), sy = std::max(2.0f * hy, 0.1f), sz = std::max(2.0f * hz, 0.1f);
  const KCORE::Vector3 inertia((sy * sy + sz * sz) / 12.0f, (sx * sx + sz * sz) / 12.0f, (sx * sx + sy * sy) / 12.0f);
  body_.SetUnitInertia(inertia);
  // This is per unit of mass; Update multiplies it by inverseMass_.
  inverseInertia_ = body_.body.motion.inverseInertia;
  body_.SetMass(50.0f);
  body_.Place(rest_);
  // The body keeps pointers to this panel's own matrices, so a copied panel's body would still
  // point into the original.
  body_.mirrors[0] = &nodeMatrix;
  body_.mirrors[1] = &bodyMatrix;
  releaseMomentum_ = car_->mass * 2000.0f;
  wreckReleaseMomentumMax_ = car_->mass * 10000.0f;
}

// Only the momentum limit scales with the car's mass; the probabilities are taken as they are.
void CarPanel::ApplyWreckSettings(const PanelWreckSettings& wreck) {
  if (!wreck.present) return;
  wreckReleaseMomentumMax_ = wreck.releaseMomentumMax * car_->mass;
  wreckReleaseProbability_ = wreck.releaseProbability;
  wreckUnlockProbability_ = wreck.unlockProbability;
  wreckTiltProbability_ = wreck.tiltProbability;
}

// Momentum thresholds in the table are per unit of car mass and are scaled here, so a heavier car
// needs harder hits. The car's mass must be final before this runs.
void CarPanel::ApplySettings(const PanelSettings& s) {
  const float m = car_->mass;
  body_.SetMass(s.mass);
  inverseMass_ = 1.0f / s.mass;
  unlockLow_ = s.momentumUnlock.x * m;
  unlockHigh_ = s.momentumUnlock.y * m;
  tiltLow_ = s.momentumTilt.x * m;
  tiltHigh_ = s.momentumTilt.y * m;
  tiltMax_ = s.tiltMax;
  const float e = 0.00001f;
  const float u = unlockLow_, t = tiltLow_;
  // The mode is a set of bits: 1 tries unlocking first, 2 tilting first, 4 marks tilt only (mode
  // 6) and 8 unlock only (mode 9). When both thresholds are set the lower one comes first: tilt 5
  // and unlock 8 on a car of mass 1000 give 5000 and 8000, so mode 2. Zero means the joints do not
  // move.
  if (u < e && t < e) {
    mode_ = 0;
  } else if (u > e && t < e) {
    mode_ = 9;
  } else if (t > e && u < e) {
    mode_ = 6;
  } else {
    mode_ = t <= u ? 2 : 1;
  }
  if (jointCount_ == 0 && !s.joints.empty()) {
    // Joints come with Setup; until then the mode stands.
  }
  releaseMomentum_ = m * s.momentumRelease;
  // Stops only the release decided in Update. ReleaseSector and a released parent call Release
  // directly and ignore it.
  releasable_ = s.momentumRelease < 100000.0f;
  unlockDistance_ = s.unlockDistance;
  releaseDistance_ = s.releaseDistance;
  damageSectorIndex_ = s.damageSectorIndex;
  parentName_ = s.parent;
  effectNames[0] = s.unlockEffect;
  effectNames[1] = s.releaseEffect;
  effectNames[2] = s.healthyEffect;
  effectNames[3] = s.brokenEffect;
  // Joints and tables are paired by index, so both lists must be in the same order; Setup builds
  // them that way. Angles become radians, stiffness is not converted.
  for (int j = 0; j < jointCount_ && j < static_cast<int>(s.joints.size()); ++j) {
    PanelJoint& joint = joints_[j];
    joint.angleMin = s.joints[j].angleMin * kPanelDegrees;
    joint.angleMax = s.joints[j].angleMax * kPanelDegrees;
    joint.angleRest = s.joints[j].angleRest * kPanelDegrees;
    joint.stiffness = s.joints[j].stiffness;
  }
}

// Expresses the point in the axes of the rest pose, holds it 0.03 inside each face and converts it
// back. A box centred on 0 with a half extent of 0.5 allows -0.47 to 0.47.
KCORE::Vector3 CarPanel::ClampToBox(const KCORE::Vector3& p) const {
  const KCORE::Vector3 t = rest_.GetTranslation();
  const KCORE::Vector3 axes[3] = {rest_.GetRow3(0), rest_.GetRow3(1), rest_.GetRow3(2)};
  float local[3];
  for (int i = 0; i < 3; ++i) {
    float v = (p - t).Dot(axes[i]);
    const float lo = box_[i] - box_[3 + i] + 0.03f;
    const float hi = box_[i] + box_[3 + i] - 0.03f;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    local[i] = v;
  }
  return t + axes[0] * local[0] + axes[1] * local[1] + axes[2] * local[2];
}

// Must run while rest_ is still in car space, before MakeLocalToParent, because the anchors are
// clamped against rest_ and Pose turns about them in car space. On failure there are no joints and
// the settings are not applied.
bool CarPanel::Setup(const PanelSettings& settings, const std::vector<PanelDummy>& dummies, std::string* error) {
  const std::string prefix = PanelLower(name_ + "_Joint_");
  std::vector<int> collected;
  for (int i = 0; i < static_cast<int>(dummies.size()) && collected.size() < 8; ++i) {
    // The prefix is matched without regard to case, so panel "Door" takes "door_joint_left"; the
    // table's AttachTo below must match exactly.
    if (PanelLower(dummies[i].name).rfind(prefix, 0) == 0) collected.push_back(i);
  }
  jointCount_ = 0;
  std::vector<PanelJointTable> tables;
  for (const PanelJointTable& table : settings.joints) {
    if (jointCount_ >= kMaxJoints) break;
    auto it = std::find_if(collected.begin(), collected.end(),
                           [&](int i) { return dummies[i].name == table.attachTo; });
    if (it == collected.end()) {
      if (error) {
        *error = "CarPanel: Cannot find joint dummy " + table.attachTo + " for a panel (" + name_ +
                 ")\n(OR the same dummy is used in another joint)";
      }
      jointCount_ = 0;
      return false;
    }
    PanelJoint& joint = joints_[jointCount_++];
    joint = PanelJoint{};
    joint.active = true;
    joint.anchor = ClampToBox(dummies[*it].position);
    joint.restAnchor = joint.anchor;
    tables.push_back(table);
    // Taking the dummy off the list keeps a second table from using it and leaves the rest for the
    // loop below.
    collected.erase(it);
  }
  // Dummies that no table names still become joints, with default angles and stiffness.
  for (int i : collected) {
    if (jointCount_ >= kMaxJoints) break;
    PanelJoint& joint = joints_[jointCount_++];
    joint = PanelJoint{};
    joint.active = true;
    joint.anchor = ClampToBox(dummies[i].position);
    joint.restAnchor = joint.anchor;
    PanelJointTable made;
    made.attachTo = dummies[i].name;
    tables.push_back(made);
  }
  PanelSettings applied = settings;
  applied.joints = tables;
  ApplySettings(applied);
  // SetState does nothing without joints, so only mode 0, which lets Update release straight from
  // the attached state, can work here.
  if (jointCount_ == 0) mode_ = 0;
  return true;
}

// Names must match exactly, and a panel cannot be its own parent. A child beyond kMaxChildren
// still gets its parent but is not in the parent's list; it comes off at its next OnImpacts, not
// together with the parent.
bool CarPanel::ResolveParent(const std::vector<CarPanel*>& panels, std::string* error) {
  if (parentName_.empty()) return true;
  for (CarPanel* p : panels) {
    if (p && p != this && p->name_ == parentName_) {
      parent_ = p;
      if (p->childCount_ < kMaxChildren) p->children_[p->childCount_++] = this;
      return true;
    }
  }
  if (error) *error = "Cannot find parent object " + parentName_ + " for " + name_;
  return false;
}

void CarPanel::MakeLocalToParent() {
  if (!parent_) return;
  KCORE::Matrix4 inverse;
  // Uses the parent's car-space rest pose, not its rest_, so it does not matter which of the two
  // is converted first.
  KCORE::Matrix4::InverseAffine(inverse, parent_->carSpaceRest_);
  rest_ = carSpaceRest_ * inverse;
  nodeMatrix = rest_;
}

// A panel without a parent has depth 0. The parent links must not form a loop, or the count never
// ends.
int CarPanel::GetDepth() const {
  int depth = 0;
  for (const CarPanel* p = parent_; p; p = p->parent_) ++depth;
  return depth;
}

// Walks up the parents, each node being relative to the one above. A released parent's node holds
// a world matrix and must not enter the chain; WorldMatrix and OnImpacts deal with that case
// before they get here.
KCORE::Matrix4 CarPanel::CarSpaceMatrix() const {
  return parent_ && parent_->state_ != CarPanelState::Released ? nodeMatrix * parent_->CarSpaceMatrix() : nodeMatrix;
}

KCORE::Matrix4 CarPanel::WorldMatrix() const {
  // Both tests are needed: Hide and LeaveWorld leave the state at Released with no body in the
  // world.
  if (state_ == CarPanelState::Released && bodyInWorld) return bodyMatrix;
  if (parent_ && parent_->state_ == CarPanelState::Released) return nodeMatrix * parent_->bodyMatrix;
  return CarSpaceMatrix() * car_->matrix;
}

// Starts from the rest pose each time, so rounding does not build up over many updates.
void CarPanel::Pose() {
  if (jointCount_ == 0) return;
  const KCORE::Matrix4 r = KCORE::Matrix4::RotationEuler(angles_.x, angles_.y, angles_.z);
  const KCORE::Vector3 a = joints_[selected_].anchor;
  if (!parent_) {
    nodeMatrix = PanelTurnAbout(rest_, r, a);
    return;
  }
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseAffine(inverse, parent_->carSpaceRest_);
  // The turn is done in car space, where the anchor lies, then made relative to the parent's rest
  // pose. CarSpaceMatrix later applies the parent's current pose, so the child swings along with
  // it.
  nodeMatrix = PanelTurnAbout(carSpaceRest_, r, a) * inverse;
}

// Only mode 0 can release straight from Attached; in the other modes the panel has to tilt or
// unlock first. Release waits until after the switch because it changes the state the cases work
// on.
void CarPanel::Update(float dt) {
  bool release = false;
  switch (state_) {
    case CarPanelState::Attached:
      if (mode_ != 0) {
        float m2 = 0.0f;
        for (int j = 0; j < jointCount_; ++j) {
          if (joints_[j].active) m2 = std::max(m2, JointDisplacementSquared(j));
        }
        if (mode_ & 1) {
          if (m2 > unlockDistance_ * unlockDistance_) SetState(CarPanelState::Unlocked);
        } else if (mode_ & 2) {
          // The limit is compared with a squared distance, so it is met at a displacement of about
          // 0.071.
          if (m2 > 0.005f) SetState(CarPanelState::Tilted);
        }
      } else {
        float m = 0.0f;
        // Without joints, the shift of the panel's centre from its rest place is the measure.
        if (jointCount_ == 0) {
          m = (centre_ - carSpaceRest_.GetTranslation()).Length();
        } else {
          for (int j = 0; j < jointCount_; ++j) {
            if (joints_[j].active) m = std::max(m, JointDisplacement(j));
          }
        }
        release = m > releaseDistance_;
      }
      break;
    case CarPanelState::Tilted: {
      const int j = selected_;
      if (j >= jointCount_ || !joints_[j].active) break;
      const PanelJoint& joint = joints_[j];
      const float d = JointDisplacement(j);
      // Tilt follows displacement directly. With an unlock distance of 0.2, a displacement of 0.1
      // and tiltMax_ 0.5, f is 0.25, a quarter of the way from angleMin to angleMax.
      const float f = PanelClamp(unlockDistance_ > 0.0f ? d / unlockDistance_ : 1.0f, 0.0f, 1.0f) * tiltMax_;
      angles_ = joint.angleMin + (joint.angleMax - joint.angleMin) * f;
      Pose();
      if (d > releaseDistance_) {
        // Bit 4 keeps a tilt-only panel from unlocking; it can still be released.
        release = true;
      } else if (d > unlockDistance_ && !(mode_ & 4)) {
        SetState(CarPanelState::Unlocked);
      }
      break;
    }
    case CarPanelState::Unlocked: {
      const int j = selected_;
      // The time step divides the velocity change below, so zero must be turned away.
      if (j >= jointCount_ || !joints_[j].active || !(dt > 0.0f)) break;
      const PanelJoint& joint = joints_[j];
      const float d = JointDisplacement(j);
      float f = 1.0f;
      if (unlockDistance_ < releaseDistance_) {
        // The share of the angle range that is open grows with displacement, from tiltMax_ at the
        // unlock distance to 1 at the release distance. With tiltMax_ 0.4, distances 0.2 and 0.6
        // and d at 0.4, f is 0.7. The check above avoids dividing by zero.
        f = PanelClamp(tiltMax_ + (1.0f - tiltMax_) * (d - unlockDistance_) / (releaseDistance_ - unlockDistance_),
                       0.0f, 1.0f);
      }
      const KCORE::Vector3 a = car_->matrix.TransformVector(joint.anchor);
      const KCORE::Vector3 v = car_->linearVelocity + car_->angularVelocity.Cross(a);
      const KCORE::Vector3 dv = v - anchorVelocity_;
      anchorVelocity_ = v;
      const float mass = body_.body.mass;
      // What the hinge must exert on the panel: mass times the anchor's acceleration, plus an
      // upward force equal to its weight. A 10 kg panel whose anchor gains 0.5 m/s in 0.02 s sees
      // 250 N and 98.1 N.
      const KCORE::Vector3 force = dv * (mass / dt) + KCORE::Vector3(0.0f, mass * 9.81f, 0.0f);
      const KCORE::Vector3 local = PanelIntoAxes(car_->matrix, force);
      const KCORE::Vector3 torque = (joint.anchor - rest_.GetTranslation()).Cross(local);
      omega_ += PanelMul(inverseInertia_, torque) * (inverseMass_ * dt);
      omega_ = KCORE::Vector3(PanelClamp(omega_.x, -3.0f, 3.0f), PanelClamp(omega_.y, -3.0f, 3.0f),
                              PanelClamp(omega_.z, -3.0f, 3.0f));
      // A dead zone against jitter: spin up to 0.1 is stopped, spin from 0.4 up is kept whole, and
      // 0.25 is halved.
      omega_ *= PanelClamp((omega_.Length() - 0.1f) / 0.3f, 0.0f, 1.0f);
      omega_ *= 1.0f - 5.0f * dt;
      // The spring pulls towards the rest angle scaled by f. Stiffness is a change of speed per
      // call, not per second.
      omega_ -= PanelMul(joint.stiffness, angles_ - joint.angleRest * f);
      angles_ += omega_ * dt;
      float* angle[3] = {&angles_.x, &angles_.y, &angles_.z};
      float* speed[3] = {&omega_.x, &omega_.y, &omega_.z};
      const float mins[3] = {joint.angleMin.x, joint.angleMin.y, joint.angleMin.z};
      const float maxs[3] = {joint.angleMax.x, joint.angleMax.y, joint.angleMax.z};
      for (int i = 0; i < 3; ++i) {
        // A table may give its limits in either order, so they are sorted here. Limits of 0 and
        // 1.2 with f at 0.5 allow 0 to 0.6.
        const float lo = std::min(mins[i], maxs[i]) * f;
        const float hi = std::max(mins[i], maxs[i]) * f;
        if (*angle[i] < lo) {
          *angle[i] = lo;
          // Bounces with three quarters of the speed, but only when moving into the limit, so a
          // panel already swinging back is not turned round again.
          if (*speed[i] < 0.0f) *speed[i] *= -0.75f;
        } else if (*angle[i] > hi) {
          *angle[i] = hi;
          if (*speed[i] > 0.0f) *speed[i] *= -0.75f;
        }
      }
      Pose();
      release = d > releaseDistance_;
      break;
    }
    case CarPanelState::Released:
      break;
  }
  if (release && releasable_) Release();
}

// Positions arrive in car space and are taken into the panel's own axes. A hit that is near enough
// counts with its full momentum, whatever its distance; hits of 10 or less are dropped.
float CarPanel::SumImpacts(const PanelImpact* impacts, int count) const {
  KCORE::Matrix4 toNode;
  KCORE::Matrix4::InverseAffine(toNode, CarSpaceMatrix());
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float momentum = impacts[i].momentum;
    if (!(momentum > 10.0f)) continue;
    const KCORE::Vector3 p = toNode.TransformPoint(impacts[i].position);
    // Reach grows from the mean half extent at momentum 10 to the largest at 125, the factor being
    // 1/115. With extents 0.4 and 0.8, a momentum of 67.5 reaches 0.6.
    const float reach = momentum <= 125.0f ? meanHalfExtent_ + (largestHalfExtent_ - meanHalfExtent_) *
                                                                   (momentum - 10.0f) * 0.008695652f
                                           : largestHalfExtent_;
    const float pc[3] = {p.x, p.y, p.z};
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      // Distance outside the box along one axis, zero within it: a half extent of 0.5 and an
      // offset of 0.7 give 0.2.
      const float out = std::max(0.0f, std::fabs(box_[k] - pc[k]) - box_[3 + k]);
      d2 += out * out;
    }
    if (d2 < reach * reach) sum += momentum;
  }
  return sum;
}

// The momentum sum carries over from call to call until Repair clears it, so many small hits can
// add up to a state change.
void CarPanel::OnImpacts(const PanelImpact* impacts, int count) {
  if (state_ == CarPanelState::Released) return;
  if (parent_ && parent_->state_ == CarPanelState::Released) {
    Release();
    return;
  }
  if (count <= 0 || !impacts) return;
  accumulated_ += SumImpacts(impacts, count);
  // The wreck flag is never set, so the random draw that only it would read
  // is not made: no generator state depends on panels.
  if (accumulated_ > 0.0f && accumulated_ <= releaseMomentum_ && mode_ != 0) UpdateMomentumState();
}

// The state with the higher threshold is tested first. In mode 1 with unlock from 5000 and tilt
// from 8000, a sum of 6000 unlocks and 9000 tilts. The upper bound on the second test stops the
// panel from falling back once the sum has passed it. Modes 9 and 6 skip the state whose threshold
// is near zero, which any hit would otherwise meet.
void CarPanel::UpdateMomentumState() {
  const float a = accumulated_;
  const bool tilt = a >= tiltLow_, underTilt = a < tiltHigh_;
  const bool unlock = a >= unlockLow_, underUnlock = a < unlockHigh_;
  if (mode_ & 1) {
    if (state_ != CarPanelState::Tilted && mode_ != 9 && tilt) {
      SetState(CarPanelState::Tilted);
    } else if (state_ != CarPanelState::Unlocked && unlock && underUnlock) {
      SetState(CarPanelState::Unlocked);
    }
  } else if (mode_ & 2) {
    if (state_ != CarPanelState::Unlocked && mode_ != 6 && unlock) {
      SetState(CarPanelState::Unlocked);
    } else if (state_ != CarPanelState::Tilted && tilt && underTilt) {
      SetState(CarPanelState::Tilted);
    }
  }
}

void CarPanel::SetState(CarPanelState state) {
  if (jointCount_ == 0) return;
  const CarPanelState previous = state_;
  state_ = state;
  // Joint, angles and spin are set up only on leaving Attached; going between Tilted and Unlocked
  // keeps the pose.
  if (previous != CarPanelState::Attached) return;
  omega_ = KCORE::Vector3();
  angles_ = KCORE::Vector3();
  // Starting from the car's present velocity keeps the first Unlocked update from reading the
  // whole speed as a sudden change.
  anchorVelocity_ = car_->VelocityAt(WorldMatrix().GetTranslation());
  float best = 1e12f;
  selected_ = 0;
  for (int j = 0; j < jointCount_; ++j) {
    if (!joints_[j].active) continue;
    const float d2 = JointDisplacementSquared(j);
    // The joint that has moved least becomes the pivot; on a tie the lower index wins.
    if (d2 < best) {
      best = d2;
      selected_ = j;
    }
  }
}

void CarPanel::Release() {
  if (state_ == CarPanelState::Released) return;
  // Children go first, while their world matrices can still be worked out through this panel's
  // attached pose.
  for (int i = 0; i < childCount_; ++i) {
    if (children_[i] && children_[i]->state_ != CarPanelState::Released) children_[i]->Release();
  }
  const KCORE::Matrix4 w = WorldMatrix();
  state_ = CarPanelState::Released;
  bodyMatrix = w;
  // The body's origin is put at the current centre, so a shift of the centre since the rest pose
  // is kept.
  const KCORE::Vector3 p = car_->matrix.TransformPoint(centre_);
  bodyMatrix.m[12] = p.x;
  bodyMatrix.m[13] = p.y;
  bodyMatrix.m[14] = p.z;
  // The body's deformation keeps the dents the panel leaves with.
  if (car_->deformable) {
    KCORE::Matrix4 toPanel;
    KCORE::Matrix4::InverseAffine(toPanel, w);
    const KCORE::Vector3 offset = toPanel.TransformVector(carSpaceRest_.GetTranslation() - centre_);
    car_->deformable->DetachAttachment(offset.x, offset.y, offset.z, this);
  }
  nodeMatrix = bodyMatrix;  // the node becomes a root of the scene
  bodyInWorld = true;
  // The panel leaves with the car's velocity at its own position and the car's spin, so its motion
  // carries on without a jump.
  body_.Enter(car_->world, bodyMatrix, car_->VelocityAt(p), car_->angularVelocity, car_->body);
  StopEffect();
  QueueReleaseEffect();
  // Called last, so the callback finds the panel already in the world.
  if (onReleased) onReleased(*this);
}

// Puts pose and anchors back but leaves the state and the momentum sum alone; Repair handles
// those.
void CarPanel::Reset() {
  nodeMatrix = rest_;
  angles_ = omega_ = anchorVelocity_ = KCORE::Vector3();
  for (int j = 0; j < jointCount_; ++j) {
    if (joints_[j].active) joints_[j].anchor = joints_[j].restAnchor;
  }
  StopEffect();
}

void CarPanel::AnimatePreview(float dt) {
  if (selected_ >= jointCount_ || !joints_[selected_].active) return;
  const PanelJoint& joint = joints_[selected_];
  if (mode_ & 4) {
    angles_ = joint.angleMax;
    Pose();
    return;
  }
  const float mins[3] = {joint.angleMin.x, joint.angleMin.y, joint.angleMin.z};
  const float maxs[3] = {joint.angleMax.x, joint.angleMax.y, joint.angleMax.z};
  const float sign = previewDirection_ == 1 ? 1.0f : -1.0f;
  float* angle[3] = {&angles_.x, &angles_.y, &angles_.z};
  float* speed[3] = {&omega_.x, &omega_.y, &omega_.z};
  bool clamped = false;
  for (int i = 0; i < 3; ++i) {
    const float lo = std::min(mins[i], maxs[i]);
    const float hi = std::max(mins[i], maxs[i]);
    *speed[i] = (hi - lo) * sign;
    const float next = *angle[i] + *speed[i] * dt;
    *angle[i] = PanelClamp(next, lo, hi);
    clamped = clamped || *angle[i] != next;
  }
  if (clamped) previewDirection_ = previewDirection_ == 1 ? 0 : 1;
  Pose();
}

void CarPanel::PoseAtLimit() {
  // Each call moves on to the next joint and wraps round: with three joints 0, 1, 2, then 0 again.
  selected_ = jointCount_ > 0 ? (selected_ + 1) % jointCount_ : 0;
  if (jointCount_ > 0 && joints_[selected_].active) {
    const PanelJoint& joint = joints_[selected_];
    angles_ = joint.angleMax.LengthSquared() > joint.angleMin.LengthSquared() ? joint.angleMin : joint.angleMax;
  } else {
    angles_ = KCORE::Vector3();
  }
  // Shown at once: an attached panel's own update does not pose it.
  Pose();
}

// Restores the pose and anchors without stopping a running effect, as Reset would.
void CarPanel::ClearJointPose() {
  nodeMatrix = rest_;
  angles_ = omega_ = anchorVelocity_ = KCORE::Vector3();
  for (int j = 0; j < jointCount_; ++j) {
    if (joints_[j].active) joints_[j].anchor = joints_[j].restAnchor;
  }
}

void CarPanel::Repair() {
  // A sum left over from before would push the panel past its thresholds at the next small hit.
  accumulated_ = 0.0f;
  nodeMatrix = rest_;
  body_.Leave();
  bodyInWorld = false;
  // Centre, box and body go back to their undamaged values, so no earlier shift survives into the
  // next release.
  centre_ = carSpaceRest_.GetTranslation();
  body_.SetBox(box_);
  body_.Place(rest_);
  body_.body.motion.linearVelocity = body_.body.motion.angularVelocity = KCORE::Vector3();
  bodyMatrix = rest_;
  state_ = CarPanelState::Attached;
  Reset();
}

// The state stays Released, so the panel does not return to the car until Repair.
void CarPanel::LeaveWorld() {
  if (state_ != CarPanelState::Released) return;
  body_.Leave();
  bodyInWorld = false;
}

void CarPanel::FollowBody() {
  // Hide marks a panel Released without giving it a body in the world, so the state alone is not
  // enough here.
  if (state_ != CarPanelState::Released || !body_.InWorld()) return;
  // Fallen out of the level: nothing left to show.
  if (!body_.Follow()) bodyInWorld = false;
}

// Counts the panels this loop releases itself. A child that came off with its parent earlier in
// the loop is not counted, so a parent followed by its child gives 1. A negative sector matches
// nothing.
int CarPanel::ReleaseSector(const std::vector<CarPanel*>& panels, int sector) {
  if (sector < 0) return 0;
  int released = 0;
  for (CarPanel* p : panels) {
    if (p && p->damageSectorIndex_ == sector && p->state_ != CarPanelState::Released) {
      p->Release();
      ++released;
    }
  }
  return released;
}

// Takes the panel away without a body, release effect or callback; being Released, it is then
// passed over by Update and OnImpacts.
void CarPanel::Hide() {
  if (state_ == CarPanelState::Released) return;
  state_ = CarPanelState::Released;
  StopEffect();
  // A queued effect (an exhaust's smoke after a reset) would start at a
  // panel that is no longer there.
  pendingEffect = 0;
}

// A release effect starts on the body and takes its velocity, an unlock effect starts at rest on
// the panel. The request is cleared either way, so one that matches neither is dropped.
void CarPanel::StartPendingEffect() {
  if (pendingEffect != 0 && pendingEffect == releaseEffect) {
    runningEffect = pendingEffect;
    effectMatrix = bodyMatrix;
    effectVelocity = body_.body.motion.linearVelocity;
    effectStarted = true;
  } else if (pendingEffect != 0 && pendingEffect == unlockEffect) {
    runningEffect = pendingEffect;
    effectMatrix = WorldMatrix();
    effectVelocity = KCORE::Vector3();
    effectStarted = true;
  }
  pendingEffect = 0;
}

// Follows the body once the panel is off, and before that the car's velocity at the panel's
// position.
void CarPanel::UpdateEffectTransform() {
  if (!runningEffect) return;
  if (state_ == CarPanelState::Released) {
    effectMatrix = bodyMatrix;
    effectVelocity = body_.body.motion.linearVelocity;
    return;
  }
  effectMatrix = WorldMatrix();
  effectVelocity = car_->VelocityAt(effectMatrix.GetTranslation());
}

// Hashes raw bytes, so two states match only if they are bit-identical; even 0 and -0 differ. The
// field order is part of the result.
uint64_t CarPanel::Hash(uint64_t h) const {
  const int32_t state = static_cast<int32_t>(state_);
  h = PanelHashBytes(h, &state, sizeof(state));
  h = PanelHashBytes(h, nodeMatrix.m, sizeof(nodeMatrix.m));
  h = PanelHashBytes(h, bodyMatrix.m, sizeof(bodyMatrix.m));
  h = PanelHashBytes(h, &angles_, sizeof(angles_));
  h = PanelHashBytes(h, &omega_, sizeof(omega_));
  return PanelHashBytes(h, &accumulated_, sizeof(accumulated_));
}

// --- exhaust pipe

KCORE::Matrix4 CarExhaustPipe::MouthMatrix() const {
  KCORE::Matrix4 mouth = mouth_;
  mouth.m[12] = mouthPosition_.x;
  mouth.m[13] = mouthPosition_.y;
  mouth.m[14] = mouthPosition_.z;
  // The mouth is given in the pipe's own space, so it moves with the pipe's pose.
  return mouth * nodeMatrix * car_->matrix;
}

// The broken end is given in car space and skips the pipe's node, so its effect stays on the car
// after the pipe has gone.
KCORE::Matrix4 CarExhaustPipe::BrokenMatrix() const {
  KCORE::Matrix4 broken = broken_;
  broken.m[12] = brokenPosition_.x;
  broken.m[13] = brokenPosition_.y;
  broken.m[14] = brokenPosition_.z;
  return broken * car_->matrix;
}

void CarExhaustPipe::Reset() {
  CarPanel::Reset();
  // Queued after the base reset, which stops the running effect, so the healthy one starts afresh.
  pendingEffect = healthyEffect;
}

void CarExhaustPipe::QueueReleaseEffect() {
  if (brokenPresent_) pendingEffect = brokenEffect;
}

// The broken effect starts only once the pipe is off, at the stump on the car; the healthy and
// unlock effects start at the mouth. Velocity begins at zero and is filled in by
// UpdateEffectTransform.
void CarExhaustPipe::StartPendingEffect() {
  if (pendingEffect != 0) {
    if (pendingEffect == brokenEffect && GetState() == CarPanelState::Released) {
      runningEffect = pendingEffect;
      effectMatrix = BrokenMatrix();
      effectStarted = true;
    } else if (pendingEffect == healthyEffect || pendingEffect == unlockEffect) {
      runningEffect = pendingEffect;
      effectMatrix = MouthMatrix();
      effectStarted = true;
    }
    effectVelocity = KCORE::Vector3();
  }
  pendingEffect = 0;
}

void CarExhaustPipe::UpdateEffectTransform() {
  if (!runningEffect) return;
  const KCORE::Matrix4 m = GetState() == CarPanelState::Released ? BrokenMatrix() : MouthMatrix();
  const KCORE::Vector3 r0 = car_->matrix.GetRow3(0);
  const KCORE::Vector3 r2 = car_->matrix.GetRow3(2);
  const KCORE::Vector3 p = m.GetTranslation() - car_->matrix.GetTranslation();
  // Side tells which half of the car the pipe is on, and spin which way the car's rotation carries
  // it sideways.
  const float side = r0.Dot(p) > 0.0f ? 1.0f : -1.0f;
  const KCORE::Vector3 w = car_->angularVelocity.Cross(p);
  const float spin = r0.Dot(w) > 0.0f ? 1.0f : -1.0f;
  const KCORE::Vector3 v = w + car_->linearVelocity;
  const float along = r2.Dot(v);
  KCORE::Vector3 velocity;
  // The effect gets a velocity only while the point moves against the car's third axis; otherwise
  // it stays zero.
  if (along < 0.0f) {
    const float speed = -along;
    KCORE::Vector3 direction;
    if (spin == side) {
      direction = r0 * side - r2 * 2.0f;
    } else {
      const float k = std::min(2.0f * std::fabs(r0.Dot(v)), 1.0f);
      // The sideways lean fades and then flips as sideways speed grows: at 0 it is full towards
      // the pipe's side, at 0.25 none, and from 0.5 on full the other way.
      const float s = side * (1.0f - 2.0f * k);
      direction = r0 * s - r2 * 2.0f;
    }
    // Only the direction comes from the lean; its length is set by the speed along the axis.
    direction.Normalize();
    velocity = direction * speed;
  }
  effectMatrix = m;
  effectVelocity = velocity;
}

}  // namespace KGAME
