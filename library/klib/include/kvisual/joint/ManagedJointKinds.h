#pragma once
// The four managed joint classes: a weld keeping two objects' relation, and
// the universal, hinge and ball-and-socket joints placed at a dummy of the
// first object's model, which play a break effect when they break.

#include "kcollide/joint/Joint.h"
#include "kvisual/joint/ManagedJoint.h"

namespace KVISUAL {

class ManagedFixedJoint final : public ManagedJoint {
 public:
  static constexpr const char* kClassName = "ManagedFixedJoint";

  // A missing object 1 leaves the joint without bodies: it joins nothing.
  bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) override;
  void OnBreak(const KENGINE::FrameRecord&, KC::Joint*) override {}
  const char* GetClassName() const override { return kClassName; }
  KC::FixedJoint& GetJoint() override { return joint_; }

 private:
  KC::FixedJoint joint_;
};

// The classes placed at a dummy of object 1's model.
class ManagedAnchoredJoint : public ManagedJoint {
 public:
  explicit ManagedAnchoredJoint(ManagedJointKind kind) : kind_(kind) { worldCollision_ = 1; }

  // Reads the settings, finds the objects and the dummy, attaches the joint,
  // makes its break record, places it and applies the world collision rule.
  bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) final;
  void Enable() override;
  // Starts the break effect at the anchor, moving with body 1.
  void OnBreak(const KENGINE::FrameRecord& frame, KC::Joint* joint) override;
  KC::BallSocketJoint& GetJoint() override = 0;

 protected:
  // Sets the class's axes and stops from the dummy's world transform once
  // the anchor is set.
  virtual void Place(const ManagedJointSettings&, const KCORE::Matrix4&) {}

 private:
  // Object 1's body leaves the static world unless the joint keeps it there.
  void ApplyWorldCollisionRule();

  ManagedJointKind kind_;
};

class ManagedUniversalJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedUniversalJoint";

  ManagedUniversalJoint() : ManagedAnchoredJoint(ManagedJointKind::Universal) {}
  const char* GetClassName() const override { return kClassName; }
  KC::UniversalJoint& GetJoint() override { return joint_; }

 private:
  void Place(const ManagedJointSettings& settings, const KCORE::Matrix4& dummy) override;

  KC::UniversalJoint joint_;
};

class ManagedHingeJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedHingeJoint";

  ManagedHingeJoint() : ManagedAnchoredJoint(ManagedJointKind::Hinge) {}
  const char* GetClassName() const override { return kClassName; }
  KC::HingeJoint& GetJoint() override { return joint_; }

 private:
  void Place(const ManagedJointSettings& settings, const KCORE::Matrix4& dummy) override;

  KC::HingeJoint joint_;
};

class ManagedBallSocketJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedBallSocketJoint";

  ManagedBallSocketJoint() : ManagedAnchoredJoint(ManagedJointKind::BallSocket) {}
  const char* GetClassName() const override { return kClassName; }
  KC::BallSocketJoint& GetJoint() override { return joint_; }

 private:
  KC::BallSocketJoint joint_;
};

}  // namespace KVISUAL
