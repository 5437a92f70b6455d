/*
 * Builds a world from meshes, boxes and spheres, steps it at a fixed rate and reduces its motion
 * to one hash. The scene owns the shapes, static records and bodies, while the world and the tests
 * hold raw pointers to them. New bodies join the world asleep, so a test wakes those it wants to
 * move. Step applies gravity to active bodies, advances the frame's clock, and runs the world's
 * step and end of frame; a test that calls the world's own step directly gets no gravity.
 */
#pragma once
// A small physics scene for the world tests: a kd-tree floor, boxes and
// spheres with consistent mass properties, gravity applied by the test.

#include "kcollide/body/Body.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace KCTEST {

using KCORE::Vector3;

class Scene {
 public:
  explicit Scene(bool floor = true, float floorY = 0.0f, float floorHalf = 30.0f) {
    // The three settings describe one step and must agree: 0.016 s is 16 ms, and 1 / 0.016 is 62.5
    // steps per second. Step's clock uses the same 16 ms.
    world.SetStepLength(0.016f);
    world.SetStepRate(62.5f);
    world.SetStepLengthMs(16);
    if (floor) AddFloor(floorY, floorHalf);
  }
  // Bodies and records leave the world here, while they still exist; the members below the world
  // are destroyed before it.
  ~Scene() {
    for (auto& b : bodies) world.RemoveBody(b.get());
    for (auto& r : statics) world.RemoveStaticProxy(r.get());
  }

  // Two triangles facing up at height y.
  void AddFloor(float y, float half, uint32_t material = 0) {
    std::vector<KC::KdBuildTriangle> tris(2);
    // The winding sets the facing: (p1 - p0) x (p2 - p0) points along +y for both triangles, which
    // front-face ray casts rely on.
    tris[0].p[0] = Vector3(-half, y, -half);
    tris[0].p[1] = Vector3(-half, y, half);
    tris[0].p[2] = Vector3(half, y, -half);
    tris[1].p[0] = Vector3(half, y, -half);
    tris[1].p[1] = Vector3(-half, y, half);
    tris[1].p[2] = Vector3(half, y, half);
    for (auto& t : tris) t.material = material;
    AddMesh(tris);
  }

  KC::StaticRecord* AddMesh(const std::vector<KC::KdBuildTriangle>& tris, const KC::Matrix4& transform = {}) {
    std::vector<uint8_t> blob;
    KC::KdBuildOptions options;
    options.gridUnitsPerWorldUnit = 32.0f;
    KC::BuildKdTreeBlob(tris, options, &blob, nullptr);
    auto* tree = new KC::LKDTree;
    tree->Load(blob.data(), blob.data() + blob.size());
    meshes.push_back(std::make_unique<KC::kpShapeTriangleMesh>(tree));
    auto record = std::make_unique<KC::StaticRecord>();
    record->transform = transform;
    // A raw pointer: the shape stays owned by meshes and has to live as long as the record is in
    // the world.
    record->shape = meshes.back().get();
    world.AddStaticProxy(record.get());
    statics.push_back(std::move(record));
    return statics.back().get();
  }

  KC::Body* AddBox(const Vector3& position, const Vector3& half, float mass = 1.0f, bool add = true) {
    const float data[6] = {0, 0, 0, half.x, half.y, half.z};
    shapes.push_back(std::make_unique<KC::kpShapeBox>(data));
    // Inertia of a solid box per unit of mass, from half extents. A cube with halves of 0.5 gives
    // (0.25 + 0.25) / 3, about 0.167, on each axis.
    const Vector3 unit((half.y * half.y + half.z * half.z) / 3.0f, (half.x * half.x + half.z * half.z) / 3.0f,
                       (half.x * half.x + half.y * half.y) / 3.0f);
    return AddBody(shapes.back().get(), position, unit, mass, add);
  }

  KC::Body* AddSphere(const Vector3& position, float radius, float mass = 1.0f) {
    const float centre[3] = {0, 0, 0};
    shapes.push_back(std::make_unique<KC::kpShapeSphere>(radius, centre));
    // A solid sphere has 2/5 r^2 per unit of mass; a radius of 0.35 gives 0.049.
    const float i = 0.4f * radius * radius;
    return AddBody(shapes.back().get(), position, Vector3(i, i, i), mass, true);
  }

  // Mass and the three inertia components must be non-zero, as their reciprocals are stored. The
  // inverse inertia is per unit of mass too, so mass is not in it. With add false the body stays
  // out of the world, so a caller can set callbacks first.
  KC::Body* AddBody(KC::kpShape* shape, const Vector3& position, const Vector3& unitInertia, float mass, bool add) {
    bodies.push_back(std::make_unique<KC::Body>());
    KC::Body* b = bodies.back().get();
    b->shape = shape;
    b->collisionCategory = 1;
    b->collisionMask = 1;
    b->mass = mass;
    b->motion.inverseMass = 1.0f / mass;
    b->unitInertia = unitInertia;
    b->motion.inverseInertia = Vector3(1.0f / unitInertia.x, 1.0f / unitInertia.y, 1.0f / unitInertia.z);
    b->behaviourFlags = KC::kBehaviourStaticWorld | KC::kBehaviourMaySleep;
    KC::Matrix4 t;
    t.SetTranslation(position);
    b->SetTransform(t);
    if (add) world.AddBody(b);
    return b;
  }

  // Gravity on every active body, then one step.
  void Step(int count = 1) {
    for (int i = 0; i < count; ++i) {
      for (KC::Body* b : world.ActiveBodies()) {
        // Added to the force already there, so a push set by the test before the step still
        // counts.
        if (b->stateFlags & KC::kStateActive) b->motion.force = b->motion.force + Vector3(0, -9.81f * b->mass, 0);
      }
      frame.gameTicks.tickStepMs = 16;
      frame.gameTicks.tickTimeMs += 16;
      world.Step(frame);
      world.EndFrame(frame);
    }
  }

  // FNV-1a over the motion state bits and state flags of every body.
  uint64_t Hash() const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
      const auto* bytes = static_cast<const uint8_t*>(p);
      for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    for (const auto& b : bodies) {
      const KC::MotionState& m = b->motion;
      mix(m.rotation, sizeof(m.rotation));
      mix(m.position, sizeof(m.position));
      mix(&m.linearVelocity, sizeof(m.linearVelocity));
      mix(&m.angularVelocity, sizeof(m.angularVelocity));
      mix(&m.orientation, sizeof(m.orientation));
      mix(&b->stateFlags, sizeof(b->stateFlags));
    }
    return h;
  }

  // Declared first so that it is destroyed last, after the objects it was given pointers to.
  KC::World world;
  KENGINE::FrameRecord frame;
  std::vector<std::unique_ptr<KC::kpShapeTriangleMesh>> meshes;
  std::vector<std::unique_ptr<KC::StaticRecord>> statics;
  std::vector<std::unique_ptr<KC::kpShape>> shapes;
  std::deque<std::unique_ptr<KC::Body>> bodies;
};

}  // namespace KCTEST
