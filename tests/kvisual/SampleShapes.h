#pragma once
// What the sample level's objects are made with in tests and benchmarks:
// the collision shapes the program builds, each from its model's own record
// (kd-tree meshes and boxes, none for clutter), and the property sheet every
// object gets unless a test changes it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/record/TaggedTypeRegistry.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace kvisual_test {

inline KC::kpShape* BuildSampleShape(const KVISUAL::ModelRecord& model) { return KVISUAL::BuildRecordShape(model); }
inline void DestroySampleShape(KC::kpShape* shape) { KVISUAL::DestroyRecordShape(shape); }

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
