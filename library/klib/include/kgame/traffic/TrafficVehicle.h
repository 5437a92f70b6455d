#pragma once
// One vehicle of road traffic: a dynamic object copied from the body template
// of a vehicle type, with its wheel set. While it drives it rides its own
// copy of its lane's animation with a kinematic body, its speed being the
// animation's rate. It brakes to a stop behind stopped vehicles on its lane,
// switches to physics (on its tires) when it cannot stop in time or when a
// car or a loose object hits it, and once stopped it leaves as soon as the
// player is far enough away. Its group makes all its vehicles once and only
// activates and deactivates them. While on the road its body and wheels are
// drawn through model instances of its own in the scene's visibility set.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/traffic/TrafficTire.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {
class VisibilitySet;
}

namespace KGAME {

class TrafficGroup;
class TrafficLane;

class TrafficVehicle : public KVISUAL::DynamicObject {
 public:
  enum State : uint32_t { kDriving = 0, kStopped = 1 };
  // Collision categories that switch a driving vehicle to physics.
  static constexpr uint32_t kCategoryCar = 0x04;
  static constexpr uint32_t kCategoryLoose = 0x40;
  // Braking lasts this long plus the speed term and a random half second.
  static constexpr uint32_t kBrakeBaseMs = 1150;
  static constexpr float kBrakeMsPerSpeed = 142.85713f;

  // A null template makes a bare vehicle (extents from SetExtents).
  TrafficVehicle(TrafficGroup* group, const KVISUAL::DynamicObject* bodyTemplate, const char* namePart,
                 uint32_t index, float activationMass);
  ~TrafficVehicle() override;

  // The base's hooks this vehicle replaces.
  void Reset(const KENGINE::FrameRecord* frame) override;
  void ApplyForces(float stepSeconds) override;
  void Remove() override;
  void UpdateAnimation(float stepSeconds, const KENGINE::FrameRecord* frame) override;
  void OnContact(KC::Body* other, const KC::Contact& contact) override;

  // The braking ramp's length from a speed and a Mersenne-Twister draw.
  static uint32_t BrakeDurationMs(float speed, uint32_t draw);

  void ActivateVehicle();
  void Despawn();
  void PlaceAt(const KCORE::Matrix4& transform);
  // The wheels at rest under the body where it stands now.
  void PlaceWheels();
  // One tick of the vehicle's behaviour (the group's pass).
  void Update(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player);
  // The vehicle-side gap test on its lane: true when a stopped vehicle is
  // nearer than the ideal gap (extents counted twice).
  bool IsObstacleWithinIdealGap(float& gap, TrafficVehicle** obstacle) const;
  // Ends animation-driven motion: the body takes its current velocities and
  // falls onto its tires.
  void SwitchToPhysics();
  bool IsKinematic() const { return (body_.behaviourFlags & 0x2000u) != 0; }
  bool IsInWorld() const;
  // One drawn wheel per wheel of the tires, in their order (null: a wheel
  // that is not drawn). Set once, after the wheels are added.
  void SetWheelModels(const std::vector<const KVISUAL::LodSet*>& models);
  // The body's and the wheels' render records, and whether they are in a
  // visibility set (from activation to despawn).
  const KVISUAL::ModelInstance& GetBodyInstance() const { return bodyInstance_; }
  size_t GetWheelInstanceCount() const { return wheelInstances_.size(); }
  const KVISUAL::ModelInstance& GetWheelInstance(size_t i) const { return wheelInstances_[i]; }
  bool IsShown() const { return shownIn_ != nullptr; }

  TrafficTires& GetTires() { return tires_; }
  const TrafficTires& GetTires() const { return tires_; }
  uint32_t GetIndex() const { return index_; }
  bool IsActive() const { return active_; }
  State GetState() const { return state_; }
  void SetState(State s) { state_ = s; }
  bool IsBraking() const { return braking_; }
  float GetAnimationTime() const { return animationTime_; }
  void SetAnimationTime(float t) { animationTime_ = t; }
  uint32_t GetElapsedMs() const { return elapsedMs_; }
  uint32_t GetDurationMs() const { return durationMs_; }
  float GetFrontExtent() const { return frontExtent_; }
  float GetRearExtent() const { return rearExtent_; }
  float GetHalfWidth() const { return halfWidth_; }
  void SetExtents(float front, float rear, float halfWidth) {
    frontExtent_ = front;
    rearExtent_ = rear;
    halfWidth_ = halfWidth;
  }
  float GetIdealGap() const { return idealGap_; }
  TrafficLane* GetLane() const { return lane_; }
  void SetLane(TrafficLane* lane) { lane_ = lane; }
  TrafficGroup* GetGroup() const { return group_; }
  // The vehicle's own path (owned).
  void SetPath(KVISUAL::ObjectAnimation* path);
  KVISUAL::ObjectAnimation* GetPath() const { return animation_; }
  const std::string& GetSoundPath() const { return soundPath_; }
  int32_t soundProfile = -1;  // the traffic sounds' profile for the sound path

  // Spawn-time settings (the group's Spawn).
  void StartDriving(float rate, uint32_t roundRobinSlot, float idealGap);
  float GetStartRate() const { return startRate_; }
  float GetForwardSpeed() const;

 private:
  friend class TrafficGroup;
  void EnterPhysics();
  void CrashPush(KC::Body* other, const KC::Contact& contact);
  // Files the body and wheels in the current scene's visibility set, or
  // takes them out of the set they were filed in (at once: the vehicle may
  // be destroyed next).
  void Show();
  void Hide();
  void MarkWheelsMoved();

  TrafficTires tires_;
  uint32_t index_ = 0;
  uint32_t slot_ = 0;
  float startRate_ = 0.0f;
  float targetRate_ = 0.0f;
  float idealGap_ = 0.0f;
  bool braking_ = false;
  float animationTime_ = 0.0f;
  uint32_t elapsedMs_ = 0;
  uint32_t durationMs_ = 0;
  TrafficLane* lane_ = nullptr;
  State state_ = kDriving;
  float frontExtent_ = 0.0f;
  float rearExtent_ = 0.0f;
  float halfWidth_ = 0.0f;
  std::string soundPath_;
  float crashPushAngular_ = 0.0f;
  float crashPushLinear_ = 0.0f;
  TrafficGroup* group_ = nullptr;
  bool active_ = true;
  KCORE::Vector3 templateOffset_;
  float boundsCentreZ_ = 0.0f;
  KVISUAL::ModelInstance bodyInstance_;
  // Sized once by SetWheelModels: the set holds their addresses.
  std::vector<KVISUAL::ModelInstance> wheelInstances_;
  KVISUAL::VisibilitySet* shownIn_ = nullptr;
};

}  // namespace KGAME
