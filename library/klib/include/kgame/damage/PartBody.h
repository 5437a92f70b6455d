#pragma once
// The rigid body of a part that came off a car (a panel or a wheel): a box
// of the level's physics world from the moment the part comes off until the
// repair takes it back. Its gravity comes from the body's force callback and
// its motion reaches the part's matrices through the moved callback.
//
// A part starts inside or against the box of the car it came off: it ignores
// that car until the two boxes part, or it would be thrown off it and the
// car would take the push as a hit. Other cars push parts aside without
// feeling them (the parts' collision class), so debris never stalls a car.

#include <cstdint>

#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KC {
class World;
}

namespace KGAME {

// Loose parts belong to the category the cars' mask names for them and meet
// cars (4), one another (8) and category 0x10.
constexpr uint32_t kPartCategory = 0x8u;
constexpr uint32_t kPartMask = 0x1Cu;
// Their row and column of the world's collision matrix, beyond the twelve
// classes the cars' collision settings write.
constexpr uint32_t kPartCollisionClass = 12u;
constexpr float kPartGravity = 9.81f;

// The parts' class in the world's matrix: against any other class the other
// body's factors are 0 (a part pushes nothing but parts), the part's stay 1.
void SetPartCollisionClass(KC::World& world);

class PartBody {
 public:
  PartBody();
  // Leaves the world first; frees the shape.
  ~PartBody();
  PartBody(const PartBody&) = delete;
  PartBody& operator=(const PartBody&) = delete;

  // The collision box (centre and half extents in the part's frame) becomes
  // the body's shape.
  void SetBox(const float (&box)[6]);
  void SetMass(float mass);
  // Inertia per unit mass about the part's axes, with its reciprocals; the
  // collision record keeps the same three values.
  void SetUnitInertia(const KCORE::Vector3& inertia);
  // Places the body at the transform (rotation and position) without moving it.
  void Place(const KCORE::Matrix4& transform);

  // Into the world, awake and moving with the given velocities. `car`: the
  // body it came off, ignored until the part is clear of it (may be null).
  // Without a world the body is only placed and given the velocities.
  // Nothing while in a world.
  void Enter(KC::World* world, const KCORE::Matrix4& transform, const KCORE::Vector3& linearVelocity,
             const KCORE::Vector3& angularVelocity, const KC::Body* car);
  // Out of the world; nothing when not in it.
  void Leave();
  // Once a tick: a part whose box no longer meets its car's meets it from
  // now on; the mirrors follow the body; a part that fell out of the level
  // (below the world's fall height) leaves the world. False when not in it.
  bool Follow();
  void CheckClear();
  // Copies the body's transform into the mirrors (the moved callback does too).
  void Sync();

  bool InWorld() const { return world_ != nullptr; }
  // Asleep in the world: lying still.
  bool IsResting() const { return world_ && (body.stateFlags & KC::kStateAsleep) != 0; }
  KC::World* GetWorld() const { return world_; }

  KC::Body body;
  KC::PartCollision collision;
  // Matrices that follow the body (the part's node and its free-body copy).
  KCORE::Matrix4* mirrors[2] = {nullptr, nullptr};

 private:
  static void ApplyGravity(const KENGINE::FrameRecord& frame, uint32_t userData);
  static void OnBodyMoved(const KENGINE::FrameRecord& frame, uint32_t userData);

  KC::World* world_ = nullptr;
  uint32_t handle_ = 0;
};

}  // namespace KGAME
