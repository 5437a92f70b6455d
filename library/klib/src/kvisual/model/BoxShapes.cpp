#include "kvisual/model/BoxShapes.h"

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kvisual/model/ModelSetup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KVISUAL {

namespace {

// The six faces of a record box (centre, half extents, then its
// transformation) as twelve triangles wound counter-clockwise seen from
// outside, so that front-face ray casts meet them from without.
void BoxShapesAppendClosedBox(const ShapeBoxRecord& record, std::vector<KC::KdBuildTriangle>& tris) {
  const float* b = record.box;
  KCORE::Vector3 corner[8];
  for (int i = 0; i < 8; ++i) {
    const KCORE::Vector3 local(b[0] + ((i & 1) ? b[3] : -b[3]), b[1] + ((i & 2) ? b[4] : -b[4]),
                               b[2] + ((i & 4) ? b[5] : -b[5]));
    corner[i] = record.transformation.TransformPoint(local);
  }
  // Corner index bits: 1 = +x, 2 = +y, 4 = +z; each quad counter-clockwise from outside.
  static constexpr int kBoxShapesFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                                {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  for (const auto& f : kBoxShapesFaces) {
    KC::KdBuildTriangle a, c;
    a.p[0] = corner[f[0]];
    a.p[1] = corner[f[1]];
    a.p[2] = corner[f[2]];
    c.p[0] = corner[f[0]];
    c.p[1] = corner[f[2]];
    c.p[2] = corner[f[3]];
    tris.push_back(a);
    tris.push_back(c);
  }
}

}  // namespace

KC::kpShape* BuildBoxShape(const ModelRecord& model) {
  const std::string name = TextOf(model.name);
  if (name.find(".clutter") != std::string::npos) return nullptr;
  const float* box = model.box;
  if (std::string(TextOf(model.dynamicType)) != "static") return new KC::kpShapeBox(box);
  std::vector<KC::KdBuildTriangle> tris;
  if (model.shape.count > 0) {
    // The record's own collision: its mesh as converted (walls and all), or
    // its boxes closed on every side (the static world collides meshes only).
    const ShapeRecord& shape = ElementAt<ShapeRecord>(model.shape, 0);
    if (shape.type == kShapeRecordMesh) return BuildRecordShape(model);
    if (shape.type == kShapeRecordBoxes) {
      for (uint32_t i = 0; i < shape.boxes.count; ++i) {
        BoxShapesAppendClosedBox(ElementAt<ShapeBoxRecord>(shape.boxes, i), tris);
      }
    }
  }
  if (tris.empty()) {
    // No collision of its own: the top face of the bounding box, facing up.
    const float y = box[1] + box[4];
    const float x0 = box[0] - box[3], x1 = box[0] + box[3], z0 = box[2] - box[5], z1 = box[2] + box[5];
    tris.resize(2);
    tris[0].p[0] = {x0, y, z0};
    tris[0].p[1] = {x0, y, z1};
    tris[0].p[2] = {x1, y, z0};
    tris[1].p[0] = {x1, y, z0};
    tris[1].p[1] = {x0, y, z1};
    tris[1].p[2] = {x1, y, z1};
  }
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

void DestroyBoxShape(KC::kpShape* shape) { delete shape; }

}  // namespace KVISUAL
