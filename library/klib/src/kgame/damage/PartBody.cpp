/*
 * Gives a loose car part a rigid body in the collision world and copies its transform to the
 * mirror matrices. Enter places the body, adds it to a world and sets its velocities; Follow,
 * called repeatedly, ends the truce with the car it came off, syncs the mirrors and takes out a
 * part that has fallen too far. The body's callbacks receive only a number, so they find their
 * part through a shared handle table, which the constructor enters and the destructor leaves.
 */
#include "kgame/damage/PartBody.h"

#include "kcollide/query/RayCast.h"
#include "kcollide/world/World.h"
#include "kcore/container/HandleTable.h"

namespace KGAME {

namespace {

// The body's user word names its part. The tag keeps these words out of
// the dynamic objects' handles: the effects look bodies up there.
using PartHandles = KCORE::HandleTable<PartBody, 0x80000000u>;

// Outliving static teardown lets a part destroyed late still give its handle back.
PartHandles& Handles() {
  static PartHandles& handles = *new PartHandles;  // never destroyed
  return handles;
}

}  // namespace

// Entries depend on the order of the pair, so both orders are written with complementary values
// and must be changed together. Part against part gets 1 throughout and is therefore kept out of
// the loop.
void SetPartCollisionClass(KC::World& world) {
  const float otherStill[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  const float partMoves[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  const float both[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (uint32_t k = 0; k < 16; ++k) {
    if (k == kPartCollisionClass) continue;
    world.SetCollisionEntry(k, kPartCollisionClass, otherStill);
    world.SetCollisionEntry(kPartCollisionClass, k, partMoves);
  }
  world.SetCollisionEntry(kPartCollisionClass, kPartCollisionClass, both);
}

PartBody::PartBody() : handle_(Handles().Take(this)) {
  body.collisionCategory = kPartCategory;
  body.collisionMask = kPartMask;
  body.collisionMatrixIndex = kPartCollisionClass;
  body.behaviourFlags = KC::kBehaviourStaticWorld | KC::kBehaviourMaySleep;
  // Any push wakes a part: asleep it would hold a slow car as a wall does.
  body.wakeThreshold = body.baseWakeThreshold = 0.0f;
  body.userData = handle_;
  body.preStepCallback = &PartBody::ApplyGravity;
  body.movedCallback = &PartBody::OnBodyMoved;
  SetMass(50.0f);
  body.stateFlags |= KC::kStateMoved;
}

// The order matters: the body leaves the world while it still has its shape, the pointer is
// cleared before the shape is released, and the handle goes last so callbacks can resolve until
// then.
PartBody::~PartBody() {
  Leave();
  body.shape = nullptr;
  KC::ReleaseShape(collision);
  Handles().Give(handle_);
}

void PartBody::SetBox(const float (&box)[6]) {
  KC::SetBoxShape(collision, box);
  body.shape = collision.shape;
  if (world_) {
    // The broad phase takes the new bounds.
    body.MarkTransformChanged();
    world_->UpdateBody(&body);
  }
}

void PartBody::SetMass(float mass) {
  body.mass = mass;
  // A mass of 50 gives 0.02; zero or less gives 0 instead of a division by zero.
  body.motion.inverseMass = mass > 0.0f ? 1.0f / mass : 0.0f;
}

// The inertia passes through the half-extent fields of collision, and both the values and their
// inverses are read back from there.
void PartBody::SetUnitInertia(const KCORE::Vector3& inertia) {
  KC::BoxExtents::Set(collision, inertia.x, inertia.y, inertia.z);
  body.unitInertia = KCORE::Vector3(collision.halfExtent[0], collision.halfExtent[1], collision.halfExtent[2]);
  body.motion.inverseInertia =
      KCORE::Vector3(collision.inverseHalfExtent[0], collision.inverseHalfExtent[1], collision.inverseHalfExtent[2]);
}

void PartBody::Place(const KCORE::Matrix4& transform) {
  body.SetTransform(transform);
  body.MarkTransformChanged();
}

void PartBody::Enter(KC::World* world, const KCORE::Matrix4& transform, const KCORE::Vector3& linearVelocity,
                     const KCORE::Vector3& angularVelocity, const KC::Body* car) {
  // A part already in a world keeps its place and motion; call Leave before entering again.
  if (world_) return;
  Place(transform);
  body.motion.force = body.motion.torque = KCORE::Vector3();
  if (world && body.shape) {
    // Written with every part that enters: the world may be new to parts.
    SetPartCollisionClass(*world);
    // The part starts out on the car, so contact between the two is ignored until CheckClear finds
    // them apart.
    body.ignoredBody = car;
    world->AddBody(&body);
    world->WakeBody(&body);
    world_ = world;
  }
  // Without a world the body keeps the motion it came off with, unmoving.
  body.motion.linearVelocity = linearVelocity;
  body.motion.angularVelocity = angularVelocity;
  // The mirrors get the starting transform now, even without a world to move the body.
  Sync();
}

void PartBody::Leave() {
  if (!world_) return;
  world_->RemoveBody(&body);
  world_ = nullptr;
  body.ignoredBody = nullptr;
  body.motion.linearVelocity = body.motion.angularVelocity = KCORE::Vector3();
  body.motion.force = body.motion.torque = KCORE::Vector3();
}

void PartBody::CheckClear() {
  const KC::Body* car = body.ignoredBody;
  if (!world_ || !car) return;
  // Without a shape on either side there is nothing to test, and the car stops being ignored at
  // once.
  if (car->shape && body.shape) {
    const float mine[6] = {body.shape->boundsCentre[0],      body.shape->boundsCentre[1],
                           body.shape->boundsCentre[2],      body.shape->boundsHalfExtents[0],
                           body.shape->boundsHalfExtents[1], body.shape->boundsHalfExtents[2]};
    const float theirs[6] = {car->shape->boundsCentre[0],      car->shape->boundsCentre[1],
                             car->shape->boundsCentre[2],      car->shape->boundsHalfExtents[0],
                             car->shape->boundsHalfExtents[1], car->shape->boundsHalfExtents[2]};
    if (KC::OverlapBoxes(mine, body.GetTransform(), theirs, car->GetTransform())) return;
  }
  // This is one-way: a part that later touches the car again collides with it, until a new Enter.
  body.ignoredBody = nullptr;
}

bool PartBody::Follow() {
  if (!world_) return false;
  CheckClear();
  Sync();
  // Sync has already run, so the mirrors keep the last transform; this same call then returns
  // false.
  if (body.GetPosition().y < KC::World::kFallHeight) Leave();
  return InWorld();
}

void PartBody::Sync() {
  const KCORE::Matrix4 m = body.GetTransform();
  for (KCORE::Matrix4* mirror : mirrors)
    if (mirror) *mirror = m;
}

void PartBody::ApplyGravity(const KENGINE::FrameRecord&, uint32_t userData) {
  // Added to the force already there, so other pushes survive. Scaling by mass makes every part
  // fall alike: the inverse mass cancels it.
  if (PartBody* part = Handles().Find(userData))
    part->body.motion.force = part->body.motion.force + KCORE::Vector3(0.0f, -kPartGravity * part->body.mass, 0.0f);
}

void PartBody::OnBodyMoved(const KENGINE::FrameRecord&, uint32_t userData) {
  if (PartBody* part = Handles().Find(userData)) part->Sync();
}

}  // namespace KGAME
