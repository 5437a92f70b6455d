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
  ManagedAnchoredJoint() { worldCollision_ = 1; }

  void Enable() override;
  // Starts the break effect at the anchor, moving with body 1.
  void OnBreak(const KENGINE::FrameRecord& frame, KC::Joint* joint) override;
  KC::BallSocketJoint& GetJoint() override = 0;

 protected:
  // The steps all three share: reads the settings, finds the objects and the
  // dummy, attaches the joint, makes its break record and sets its anchor.
  // `dummy` is the dummy's world transform.
  bool LoadAnchored(const KCORE::PropertyPath& path, const ManagedJointContext& context, ManagedJointKind kind,
                    ManagedJointSettings& settings, KCORE::Matrix4& dummy);
  // Object 1's body leaves the static world unless the joint keeps it there.
  void ApplyWorldCollisionRule();
};

class ManagedUniversalJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedUniversalJoint";

  bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) override;
  const char* GetClassName() const override { return kClassName; }
  KC::UniversalJoint& GetJoint() override { return joint_; }

 private:
  KC::UniversalJoint joint_;
};

class ManagedHingeJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedHingeJoint";

  bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) override;
  const char* GetClassName() const override { return kClassName; }
  KC::HingeJoint& GetJoint() override { return joint_; }

 private:
  KC::HingeJoint joint_;
};

class ManagedBallSocketJoint final : public ManagedAnchoredJoint {
 public:
  static constexpr const char* kClassName = "ManagedBallSocketJoint";

  bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) override;
  const char* GetClassName() const override { return kClassName; }
  KC::BallSocketJoint& GetJoint() override { return joint_; }

 private:
  KC::BallSocketJoint joint_;
};

}  // namespace KVISUAL
