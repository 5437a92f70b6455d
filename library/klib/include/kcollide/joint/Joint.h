#pragma once
// Constraints between two bodies, or a body and the world: the base joint and
// the persistent fixed, ball-and-socket, hinge and universal joints. A joint
// says how many rows it needs and fills them for the island solver.

#include "kcollide/body/Body.h"
#include "kcollide/joint/JointLimitMotor.h"
#include "kcollide/joint/JointRows.h"

#include <cstdint>

namespace KENGINE {
struct FrameRecord;
}

namespace KC {

class Joint;

enum JointBreakFlags : uint32_t {
  kBreakBroken = 0x1,
  kBreakDetach = 0x2,
  kBreakOnForce = 0x4,
  kBreakOnTorque = 0x8,
  kBreakStaticWorld = 0x10,  // give both bodies behaviour bit 0x1
};

struct JointBreakRecord {
  using BreakCallback = void (*)(const KENGINE::FrameRecord& frame, Joint* joint, void* owner);
  uint32_t flags = 0;
  float breakForce = 0.0f;
  float breakTorque = 0.0f;
  void* owner = nullptr;
  BreakCallback callback = nullptr;
};

enum JointType : uint32_t { kJointBallOrContact = 0, kJointHinge = 2, kJointUniversal = 3, kJointFixed = 5 };
enum JointFlags : uint32_t { kJointFriction = 0x1, kJointRestitution = 0x2, kJointEnabled = 0x4 };

class Joint {
 public:
  Joint() = default;
  virtual ~Joint() = default;
  Joint(const Joint&) = delete;
  Joint& operator=(const Joint&) = delete;

  virtual void GetRowCount(JointRowCount& count) = 0;
  virtual void FillRows(const JointRows& rows, const SolverSettings& settings) = 0;
  virtual void Reset();

  Body* Body1() const { return body2Edge.other; }
  Body* Body2() const { return body1Edge.other; }
  // Body 1 must not be null; body 2 null anchors the joint to the world.
  void SetBodies(Body* body1, Body* body2) {
    body2Edge.other = body1;
    body1Edge.other = body2;
  }
  // Puts the joint's edges into both bodies' joint lists.
  void Attach();
  void Detach();

  uint32_t type = kJointBallOrContact;
  uint32_t flags = kJointEnabled;
  uint32_t islandMark = 0;
  float scale[4] = {1, 1, 1, 1};  // inverse mass 1, 2, inverse inertia 1, 2
  JointEdge body2Edge;            // in body 2's lists; other = body 1
  JointEdge body1Edge;            // in body 1's lists; other = body 2
  JointBreakRecord* breakRecord = nullptr;
};

class BallSocketJoint : public Joint {
 public:
  void GetRowCount(JointRowCount& count) override;
  void FillRows(const JointRows& rows, const SolverSettings& settings) override;
  void SetAnchor(const Vector3& world);

  float anchor1[3] = {0, 0, 0};  // body-1 space
  float anchor2[3] = {0, 0, 0};  // body-2 space, or world without body 2

 protected:
  // The three point rows shared by ball, hinge and universal joints.
  void FillPointRows(const JointRows& rows, const SolverSettings& settings) const;
};

class FixedJoint : public Joint {
 public:
  void GetRowCount(JointRowCount& count) override;
  void FillRows(const JointRows& rows, const SolverSettings& settings) override;
  void Reset() override;
  void Set();

  KCORE::Quaternion restRotation;
  float restOffset[4] = {0, 0, 0, 0};
};

class HingeJoint : public BallSocketJoint {
 public:
  void GetRowCount(JointRowCount& count) override;
  void FillRows(const JointRows& rows, const SolverSettings& settings) override;
  void Reset() override;
  void SetAxis(const Vector3& world);
  void StoreRestOrientation();
  float MeasureAngle() const;

  float axis1[4] = {0, 0, 0, 0};
  float axis2[4] = {0, 0, 0, 0};
  KCORE::Quaternion restRotation;
  JointLimitMotor limit;
  float angle = 0.0f;
};

class UniversalJoint : public BallSocketJoint {
 public:
  void GetRowCount(JointRowCount& count) override;
  void FillRows(const JointRows& rows, const SolverSettings& settings) override;
  void Reset() override;
  void SetAxis1(const Vector3& world);
  void SetAxis2(const Vector3& world);
  void StoreRest();
  void MeasureAngles(float* angle1, float* angle2) const;

  float axis1[3] = {0, 0, 0};
  float axis2[3] = {0, 0, 0};
  KCORE::Quaternion restFrame1;
  KCORE::Quaternion restFrame2;
  JointLimitMotor limits[2];

 private:
  bool AxisMeasured(int axis) const;
  bool AxisNeedsRow(int axis, float angle);
  void WorldAxes(Vector3* a1, Vector3* a2) const;
  bool rowFor_[2] = {false, false};
};

// Two unit vectors perpendicular to a unit n and to each other.
void PlaneSpace(const Vector3& n, Vector3* p, Vector3* q);
// Minus the rotation angle of q about `axis`, in [-pi, pi).
float QuaternionAxisAngle(const KCORE::Quaternion& q, const Vector3& axis);

}  // namespace KC
