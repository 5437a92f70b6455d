#pragma once
// Collision shapes for the sample level's models, made from each model's box:
// the box's top face as a kd-tree mesh for static models, a box for dynamic
// ones, none for clutter; and the property sheet its objects get by default.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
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

// A sample object's sheet: a static-colliding body in the first category that
// breaks only under a heavy blow.
inline std::unique_ptr<KVISUAL::ObjectPropertySheet> MakeSampleSheet() {
  auto sheet = std::make_unique<KVISUAL::ObjectPropertySheet>();
  sheet->body.category = 1;
  sheet->body.contactFilter = 1;
  sheet->body.staticCollision = true;
  sheet->body.damageThreshold = 1000.0f;
  sheet->body.decomposeType = 1;
  return sheet;
}

}  // namespace kvisual_test
