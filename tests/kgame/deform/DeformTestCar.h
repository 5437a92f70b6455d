#pragma once
// A small registered car for the deformation tests: a tetrahedron shell over
// two collision nodes, one deformable panel and one that is not.

#include "kcollide/shape/ShapeCompound.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/deform/SoftBodyDeformManager.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace kgametest {

using KGAME::DeformRequest;
using KGAME::SoftBodyDeformManager;
using KC::Vector4;

// Nodes 0 to 3 at the origin and the unit axes, the collision nodes 4 and 5
// inside; the panel's four vertices are handed over.
struct TestCar {
  KC::Body body;
  std::vector<Vector4> nodes = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.2f, 0.2f, 0.2f, 0},
                                {0.5f, 0.1f, 0.1f, 0}};
  std::vector<Vector4> spheres = {{0.2f, 0.2f, 0.2f, 0}, {0.5f, 0.1f, 0.1f, 0}};
  std::vector<uint16_t> altitudes = {0, 1, 2, 3, 1, 2, 3, 4};
  std::vector<uint16_t> distances = {0, 1, 0, 2, 0, 3, 1, 2, 2, 3, 3, 1, 4, 5, 0, 4};
  KGAME::DeformPanel panel, plain;
  KGAME::DeformCar car;

  TestCar(uint32_t slot, uint32_t model, uint8_t* vertices) {
    body.mass = 6.0f;
    panel.deformable = true;
    panel.ranges.push_back({vertices, 4});
    plain.ranges.push_back({vertices, 4});
    car.body = &body;
    car.slot = slot;
    car.modelId = model;
    car.deformationName = "Test";
    car.nodes = nodes.data();
    car.nodeCount = static_cast<uint16_t>(nodes.size());
    car.collisionPositions = spheres.data();
    car.collisionCount = static_cast<uint16_t>(spheres.size());
    car.distanceIndices = distances.data();
    car.distanceIndexCount = static_cast<uint16_t>(distances.size());
    car.altitudeIndices = altitudes.data();
    car.altitudeIndexCount = static_cast<uint16_t>(altitudes.size());
    car.collisionRadius = 0.1f;
    car.panels = {&plain, &panel};
  }
  ~TestCar() { delete body.shape; }
};

struct Vertices {
  alignas(16) uint8_t bytes[4 * 16] = {};
  explicit Vertices(std::initializer_list<uint16_t> indices) {
    int v = 0;
    for (uint16_t i : indices) std::memcpy(bytes + 16 * v++ + 6, &i, 2);
  }
  uint16_t At(int v) const {
    uint16_t i;
    std::memcpy(&i, bytes + 16 * v + 6, 2);
    return i;
  }
};

inline KENGINE::FrameRecord SteppingFrame(bool steps = true) {
  KENGINE::FrameRecord f;
  f.gameTicks.tickStepMs = steps ? 16 : 0;
  return f;
}

const KGAME::DeformGroupSetup* const kSetup = nullptr;

inline DeformRequest MakeRequest(int32_t type, KGAME::Deformable* target, const Vector4& c, const Vector4& a = Vector4(),
                          const Vector4& b = Vector4()) {
  DeformRequest r;
  r.type = type;
  r.target = target;
  r.vectorA = a;
  r.vectorB = b;
  r.vectorC = c;
  return r;
}

// A manager with one registered car, placed by the given transform, whose
// rest frames are built.
struct OneCar {
  Vertices vertices{1, 1, 1, 1};
  SoftBodyDeformManager* manager = new SoftBodyDeformManager(nullptr, "", "Deform");
  TestCar test;
  KGAME::Deformable* d = nullptr;
  explicit OneCar(uint32_t slot, const KC::Matrix4& place = KC::Matrix4()) : test(slot, 1, vertices.bytes) {
    test.body.SetTransform(place);
    manager->Init();
    if (manager->RegisterCar(test.car, kSetup)) {
      d = test.car.deformable;
      d->BuildRestFrames();
    }
  }
  ~OneCar() {
    manager->UnregisterCar(test.car);
    manager->Release();
  }
};

}  // namespace kgametest
