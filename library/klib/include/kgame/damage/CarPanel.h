#pragma once
// The car's detachable panels and exhaust pipes: a panel rides on the car
// until damage loosens it. Anchors moved by the dented body and the momentum
// of impacts near it make it Tilted (posed open by the dent), Unlocked
// (swinging about its hinge) and finally Released (a free rigid body of the
// car's physics world). A repair brings it back. The scene stays with the
// car: the panel keeps its node pose, and reports a release through
// onReleased.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/damage/PartBody.h"

namespace KGAME {

enum class CarPanelState : int32_t { Attached = 0, Tilted = 1, Unlocked = 2, Released = 3 };

class Deformable;

// The car as its panels see it.
struct PanelCar {
  float mass = 1000.0f;
  KC::World* world = nullptr;     // where released panels go (none: they stay where they came off)
  const KC::Body* body = nullptr;  // the car's own body, which a released panel leaves first
  Deformable* deformable = nullptr;  // the dentable body, told of a panel that came off
  KCORE::Matrix4 matrix;  // world transform
  KCORE::Vector3 linearVelocity;
  KCORE::Vector3 angularVelocity;
  KCORE::Vector3 VelocityAt(const KCORE::Vector3& worldPoint) const {
    return linearVelocity + angularVelocity.Cross(worldPoint - matrix.GetTranslation());
  }
};

// A named point of the car model (car space).
struct PanelDummy {
  std::string name;
  KCORE::Vector3 position;
};

// One joint table of the car description (angles in degrees).
struct PanelJointTable {
  std::string attachTo;
  KCORE::Vector3 angleMin, angleMax, angleRest, stiffness;
};

// One impact of the car's frame list (car space).
struct PanelImpact {
  KCORE::Vector3 position;
  float momentum = 0.0f;
};

struct PanelJoint {
  bool active = false;
  KCORE::Vector3 anchor;
  KCORE::Vector3 restAnchor;
  KCORE::Vector3 angleMin, angleMax, angleRest;  // radians
  KCORE::Vector3 stiffness;
};

// The panel's values from the car description; Load checks them.
struct PanelSettings {
  float mass = 50.0f;
  KCORE::Vector2 momentumTilt;
  KCORE::Vector2 momentumUnlock;
  float momentumRelease = 2000.0f;
  float tiltMax = 1.0f;
  std::string parent;
  int damageSectorIndex = -1;
  float unlockDistance = 0.1f;
  float releaseDistance = 0.15f;
  KCORE::PropertyPath unlockEffect, releaseEffect;
  KCORE::PropertyPath healthyEffect, brokenEffect;  // exhaust pipes
  std::vector<PanelJointTable> joints;               // "Joint_*" sub-tables, in table order

  // The panel's table; a table without a property of its own takes "Mass" and
  // "MomentumRelease" from the defaults table. A mass that is not above 0
  // (it would divide by zero) or a non-finite value refuses the table: false
  // and the error names the key.
  bool Load(const KCORE::PropertyPath& table, const KCORE::PropertyPath& defaults, std::string* error);
};

// The car-wide wreck values of the "Panels" table of a car description,
// taken only when all four keys are there: the release, unlock and tilt
// probabilities and the release momentum cap (times the car's mass) a
// wrecked panel draws against.
struct PanelWreckSettings {
  bool present = false;
  float releaseMomentumMax = 10000.0f;
  float releaseProbability = 0.0f;
  float unlockProbability = 0.0f;
  float tiltProbability = 0.0f;

  // panels: the description's "Panels" table. A missing key leaves the
  // defaults; a non-finite value refuses the four: false, the error names it.
  bool Load(const KCORE::PropertyPath& panels, std::string* error);
};

class CarPanel {
 public:
  static constexpr int kMaxJoints = 4;
  static constexpr int kMaxChildren = 8;

  // node: the node's local matrix (car space, or relative to the parent once
  // MakeLocalToParent ran); box: centre and half extents in the node's frame,
  // the body's collision box. The body weighs 50 kg until the settings.
  CarPanel(const PanelCar* car, std::string nodeName, const KCORE::Matrix4& node, const float (&box)[6]);
  // A released panel's body leaves the world first.
  virtual ~CarPanel() = default;
  CarPanel(const CarPanel&) = delete;
  CarPanel& operator=(const CarPanel&) = delete;

  // The settings and the joints built from the joint tables and the dummies
  // named "<node>_joint_*". A joint table naming no free dummy refuses the
  // set-up: false, with the error.
  bool Setup(const PanelSettings& settings, const std::vector<PanelDummy>& dummies, std::string* error);
  void ApplySettings(const PanelSettings& settings);
  // Absent values (not all four keys given) keep the defaults: probabilities
  // 0 and the cap at 10000 times the car's mass.
  void ApplyWreckSettings(const PanelWreckSettings& wreck);
  float GetWreckReleaseMomentumMax() const { return wreckReleaseMomentumMax_; }
  float GetWreckReleaseProbability() const { return wreckReleaseProbability_; }
  float GetWreckUnlockProbability() const { return wreckUnlockProbability_; }
  float GetWreckTiltProbability() const { return wreckTiltProbability_; }
  bool ResolveParent(const std::vector<CarPanel*>& panels, std::string* error);
  void MakeLocalToParent();

  void Update(float dt);
  void OnImpacts(const PanelImpact* impacts, int count);
  void SetState(CarPanelState state);
  // Off the car: the body enters the car's world (when it has one) where the
  // panel was, with the car's motion there; children go first.
  void Release();
  virtual void Reset();
  // Back on the car; the body leaves the world.
  void Repair();
  // Released without a body (the car left the world): not drawn, no effect
  // running or queued, until the repair.
  void Hide();
  // The car leaves the world: a released panel's body goes with it, and the
  // panel is no longer drawn as a free body.
  void LeaveWorld();
  // Once a tick while released: the node follows the body, and the body
  // meets its own car once clear of it; a panel that fell out of the level
  // is no longer drawn.
  void FollowBody();
  // Released and lying still in the world.
  bool IsResting() const { return state_ == CarPanelState::Released && body_.IsResting(); }
  PartBody& GetBody() { return body_; }
  const PartBody& GetBody() const { return body_; }
  // The client's answer to "DestroySector": releases every panel whose
  // DamageSectorIndex is the sector (panels without one are -1 and never
  // match); returns how many were released.
  static int ReleaseSector(const std::vector<CarPanel*>& panels, int sector);

  // Effects: ids of the effect manager, 0 for none.
  virtual void QueueReleaseEffect() { pendingEffect = releaseEffect; }
  void QueueUnlockEffect() { pendingEffect = unlockEffect; }
  // Starts the pending effect: the running effect and its transform.
  virtual void StartPendingEffect();
  virtual void UpdateEffectTransform();
  void StopEffect() { runningEffect = 0; }

  // The panel editor's preview, not the simulation: sweeps the selected
  // joint between its limits (a tilt-only panel stands at AngleMax), poses
  // the next joint at its wider limit, or clears the pose back to rest.
  void AnimatePreview(float dt);
  void PoseAtLimit();
  void ClearJointPose();
  int GetPreviewDirection() const { return previewDirection_; }

  const KCORE::Vector3* GetJointAnchor(int i) const {
    return i >= 0 && i < jointCount_ && joints_[i].active ? &joints_[i].anchor : nullptr;
  }
  KCORE::Vector3* GetJointAnchor(int i) {
    return i >= 0 && i < jointCount_ && joints_[i].active ? &joints_[i].anchor : nullptr;
  }
  KCORE::Vector3* GetCentrePoint() { return &centre_; }
  int GetDepth() const;
  CarPanelState GetState() const { return state_; }
  int GetMode() const { return mode_; }
  int GetJointCount() const { return jointCount_; }
  int GetSelectedJoint() const { return selected_; }
  const KCORE::Vector3& GetJointAngles() const { return angles_; }
  const KCORE::Vector3& GetJointVelocity() const { return omega_; }
  float GetAccumulatedMomentum() const { return accumulated_; }
  bool IsReleasable() const { return releasable_; }
  int GetDamageSectorIndex() const { return damageSectorIndex_; }
  const std::string& GetName() const { return name_; }
  CarPanel* GetParent() const { return parent_; }
  int GetChildCount() const { return childCount_; }
  // The node's pose relative to the car model (through its parents while they
  // ride on the car): where the car's visual draws it.
  KCORE::Matrix4 GetCarSpaceMatrix() const { return CarSpaceMatrix(); }
  // A hash of the panel's state, pose and body, for the determinism checks.
  uint64_t Hash(uint64_t h) const;

  // The node's local matrix, and the free body's transform that a released
  // panel is drawn at (both follow the body while it is in the world).
  KCORE::Matrix4 nodeMatrix;
  KCORE::Matrix4 bodyMatrix;
  bool bodyInWorld = false;  // released and drawn as a free body

  int unlockEffect = 0, releaseEffect = 0;
  int pendingEffect = 0;
  int runningEffect = 0;
  // The effect names of its table (unlock, release; an exhaust pipe's
  // healthy and broken), which the car's effects resolve to ids once, and
  // the running effect's handle there; effectStarted is set when
  // StartPendingEffect began a running effect for them to start.
  KCORE::PropertyPath effectNames[4];
  bool effectsResolved = false;
  bool effectStarted = false;
  uint32_t effectHandle = 0;
  KCORE::Matrix4 effectMatrix;
  KCORE::Vector3 effectVelocity;
  // Told once per release (the car's panel event, the deformable body).
  std::function<void(CarPanel&)> onReleased;
  int releaseOrder = -1;  // set by the car's counter when released, for tests

 protected:
  KCORE::Matrix4 WorldMatrix() const;  // node pose in the world
  KCORE::Matrix4 CarSpaceMatrix() const;
  const PanelCar* car_;

 private:
  float JointDisplacement(int j) const { return (joints_[j].anchor - joints_[j].restAnchor).Length(); }
  float JointDisplacementSquared(int j) const { return (joints_[j].anchor - joints_[j].restAnchor).LengthSquared(); }
  KCORE::Vector3 ClampToBox(const KCORE::Vector3& p) const;
  void Pose();
  float SumImpacts(const PanelImpact* impacts, int count) const;
  void UpdateMomentumState();

  std::string name_;
  CarPanelState state_ = CarPanelState::Attached;
  PanelJoint joints_[kMaxJoints];
  int jointCount_ = 0;
  int selected_ = 0;
  int previewDirection_ = 1;  // 1: towards the upper limits, 0: the lower
  KCORE::Vector3 omega_;
  KCORE::Vector3 anchorVelocity_;
  KCORE::Vector3 angles_;
  std::string parentName_;
  CarPanel* parent_ = nullptr;
  int childCount_ = 0;
  CarPanel* children_[kMaxChildren] = {};
  KCORE::Matrix4 rest_;
  KCORE::Matrix4 carSpaceRest_;
  KCORE::Vector3 centre_;
  float box_[6];  // the construction box, which the repair rebuilds the collision box from
  KCORE::Vector3 inverseInertia_;
  float inverseMass_ = 0.02f;
  float meanHalfExtent_ = 0.0f;
  float largestHalfExtent_ = 0.0f;
  float accumulated_ = 0.0f;
  float tiltLow_ = 0.0f, tiltHigh_ = 0.0f;
  float unlockLow_ = 0.0f, unlockHigh_ = 0.0f;
  float releaseMomentum_ = 0.0f;
  float tiltMax_ = 1.0f;
  int mode_ = 0;
  float unlockDistance_ = 0.1f;
  float releaseDistance_ = 0.15f;
  bool releasable_ = true;
  int damageSectorIndex_ = -1;
  float wreckReleaseMomentumMax_ = 0.0f;
  float wreckReleaseProbability_ = 0.0f;
  float wreckUnlockProbability_ = 0.0f;
  float wreckTiltProbability_ = 0.0f;
  PartBody body_;
};

// A panel that also emits the exhaust: at its mouth while on the car, at the
// place it was fixed once it broke off.
class CarExhaustPipe : public CarPanel {
 public:
  using CarPanel::CarPanel;
  void SetDummyTransform(const KCORE::Matrix4& m) {
    mouth_ = m;
    mouthPosition_ = m.GetTranslation();
  }
  void SetBrokenDummyTransform(const KCORE::Matrix4& m) {
    broken_ = m;
    brokenPosition_ = m.GetTranslation();
    brokenPresent_ = true;
  }
  // The two points the dented body carries; they stay valid for the pipe's life.
  KCORE::Vector3* GetDummyPosition() { return &mouthPosition_; }
  KCORE::Vector3* GetBrokenDummyPosition() { return &brokenPosition_; }

  void Reset() override;
  void QueueReleaseEffect() override;
  void StartPendingEffect() override;
  void UpdateEffectTransform() override;

  int healthyEffect = 0, brokenEffect = 0;

 private:
  KCORE::Matrix4 MouthMatrix() const;
  KCORE::Matrix4 BrokenMatrix() const;
  KCORE::Matrix4 mouth_;
  KCORE::Matrix4 broken_;
  KCORE::Vector3 mouthPosition_;
  KCORE::Vector3 brokenPosition_;
  bool brokenPresent_ = false;
};

}  // namespace KGAME
