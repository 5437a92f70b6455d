#pragma once
// What the sample level's objects are made with in tests and benchmarks:
// collision shapes from each model's box (the box's top face as a kd-tree
// mesh for static models, a box for dynamic ones, none for clutter) and the
// property sheet every object gets unless a test changes it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace kvisual_test {

inline KC::kpShape* BuildSampleShape(const KVISUAL::ModelRecord& model) {
  const std::string name = KVISUAL::TextOf(model.name);
  if (name.find(".clutter") != std::string::npos) return nullptr;
  const float* box = model.box;
  if (std::string(KVISUAL::TextOf(model.dynamicType)) != "static") return new KC::kpShapeBox(box);
  // The top face of the box, facing up.
  const float y = box[1] + box[4];
  const float x0 = box[0] - box[3], x1 = box[0] + box[3], z0 = box[2] - box[5], z1 = box[2] + box[5];
  std::vector<KC::KdBuildTriangle> tris(2);
  tris[0].p[0] = {x0, y, z0};
  tris[0].p[1] = {x0, y, z1};
  tris[0].p[2] = {x1, y, z0};
  tris[1].p[0] = {x1, y, z0};
  tris[1].p[1] = {x0, y, z1};
  tris[1].p[2] = {x1, y, z1};
  std::vector<uint8_t> blob;
  KC::KdBuildOptions options;
  options.gridUnitsPerWorldUnit = 32.0f;
  if (!KC::BuildKdTreeBlob(tris, options, &blob, nullptr)) return nullptr;
  auto* tree = new KC::LKDTree;
  if (!tree->Load(blob.data(), blob.data() + blob.size())) {
    delete tree;
    return nullptr;
  }
  return new KC::kpShapeTriangleMesh(tree);
}

inline void DestroySampleShape(KC::kpShape* shape) { delete shape; }

// Solid, colliding with the static world, breaking only under a hard hit.
inline std::unique_ptr<KVISUAL::ObjectPropertySheet> MakeSampleSheet() {
  auto sheet = std::make_unique<KVISUAL::ObjectPropertySheet>();
  sheet->body.category = 1;
  sheet->body.contactFilter = 1;
  sheet->body.staticCollision = true;
  sheet->body.damageThreshold = 1000.0f;
  sheet->body.decomposeType = 1;
  return sheet;
}

// The record registry, model maps, geometry pools (in the current device's
// buffers), record and scene hooks and the sample's collision shapes, as a
// level load needs them; false when a pool cannot be made.
inline bool OpenSampleModelSetup() {
  KCORE::TaggedTypeRegistry::Initialize(true);
  KVISUAL::BagModelSetup::CreateMaps();
  if (!KVISUAL::BagModelSetup::CreateVertexPool(2 << 20) || !KVISUAL::BagModelSetup::CreateIndexPool(512 << 10))
    return false;
  KVISUAL::BagModelSetup::InstallRecordHooks();
  KVISUAL::BagModelSetup::InstallSceneHooks();
  KVISUAL::BagModelSetup::SetCollisionShapeHooks({&BuildSampleShape, &DestroySampleShape});
  return true;
}

// Undoes OpenSampleModelSetup but for the registry, which the caller shuts
// down once the level's records are closed.
inline void CloseSampleModelSetup() {
  KVISUAL::BagModelSetup::RemoveSceneHooks();
  KVISUAL::BagModelSetup::RemoveRecordHooks();
  KVISUAL::BagModelSetup::SetCollisionShapeHooks({});
  KVISUAL::BagModelSetup::ReleaseIndexPool();
  KVISUAL::BagModelSetup::ReleaseVertexPool();
  KVISUAL::BagModelSetup::ReleaseMaps();
}

}  // namespace kvisual_test
