#pragma once
// The wheel set of a traffic vehicle: a ray-cast suspension and a slip-based
// tire model acting on the vehicle's rigid body once a contact has switched
// it from its lane animation to physics, and the wheels' display (rolling and
// steering) in both states. Per-wheel settings come from the traffic block of
// the wheel model's property sheet; a sheet whose "Stiffness" is not positive
// gets fixed defaults scaled by the vehicle's mass.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KC {
class Body;
class World;
}  // namespace KC
namespace KVISUAL {
struct TrafficProperties;
}

namespace KGAME {

struct TrafficWheel {
  uint32_t contact = 0;
  float mass = 50.0f;
  float radius = 0.0f;
  float suspensionVelocity = 0.0f;
  float load = 0.0f;
  float lateralRelaxation = 0.0f;       // 1 / (radius pi)
  float longitudinalRelaxation = 0.0f;  // 10 / (radius pi)
  float longitudinalSlip = 0.0f;
  float lateralSlip = 0.0f;
  KCORE::Vector3 groundNormal;
  float lateralFriction[2] = {1.2f, 1.0f};
  float longitudinalFriction[2] = {1.2f, 1.0f};
  KCORE::Vector3 attachment;  // vehicle space
  float bumpDamping = 0.0f;
  float springRate = 0.0f;
  float length = 0.0f;
  float lengthMax = 0.51f;
  float lengthMin = 0.05f;
  float restLength = 0.0f;
  float reboundDamping = 0.0f;
  float antiRoll = 0.3f;
  // Wheel frames relative to the vehicle: current (y moved by the
  // suspension), rest, and the world display transform.
  KCORE::Matrix4 local;
  KCORE::Matrix4 rest;
  KCORE::Matrix4 display;
};

class TrafficTires {
 public:
  static constexpr float kGravity = 9.81f;
  static constexpr float kSteeringUnit = 0.17453294f;  // one unit of steering: 10 degrees
  static constexpr int kMaxWheels = 14;

  void SetWheelCount(uint32_t n);
  // Adds a wheel whose rest frame relative to the vehicle is `local`, with
  // the given radius and suspension offset; the vehicle's mass shares the
  // load. Settings null: the defaults.
  void AddWheel(const KCORE::Matrix4& local, float radius, float offset, float vehicleMass,
                const KVISUAL::TrafficProperties* settings);
  // The record alone (attachment and frames left to the caller).
  static TrafficWheel MakeRecord(float radius, float offset, float wheelShareMass,
                                 const KVISUAL::TrafficProperties* settings);

  // One physics step on the body: suspension forces, tire forces, then the
  // suspension geometry (rays against the world's static geometry).
  void Simulate(KC::Body& body, const KC::World* world, float dt);
  // Rolling and steering of the displayed wheels at the vehicle's transform.
  void UpdateDisplay(const KCORE::Matrix4& vehicle, float dt, float forwardSpeed, bool kinematic);
  void PlaceDisplay(const KCORE::Matrix4& vehicle);
  void Show(float uniform01) { steering_ = 2.0f * uniform01 - 1.0f; }

  uint32_t GetWheelCount() const { return count_; }
  TrafficWheel& GetWheel(uint32_t i) { return wheels_[i]; }
  const TrafficWheel& GetWheel(uint32_t i) const { return wheels_[i]; }
  float GetRollingAngle() const { return rolling_; }
  void SetRollingAngle(float a) { rolling_ = a; }
  float GetSteering() const { return steering_; }
  void SetSteering(float s) { steering_ = s; }
  float GetInverseWheelCount() const { return inverseCount_; }

 private:
  void SuspensionForces(KC::Body& body);
  void TireForces(KC::Body& body, float dt);
  void SuspensionGeometry(KC::Body& body, const KC::World* world, float dt);

  float inverseCount_ = 0.0f;
  float rolling_ = 0.0f;
  uint32_t count_ = 0;
  float steering_ = 0.0f;
  std::vector<TrafficWheel> wheels_;
};

}  // namespace KGAME
