/*
 * Makes a collision shape from a model record's own box, with the centre in box[0..2] and half
 * extents in box[3..5]. Names containing .clutter get no shape, types other than static get a box,
 * and static ones a mesh of the top face alone.
 */
#include "kvisual/model/BoxShapes.h"

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KVISUAL {

KC::kpShape* BuildBoxShape(const ModelRecord& model) {
  const std::string name = TextOf(model.name);
  if (name.find(".clutter") != std::string::npos) return nullptr;
  const float* box = model.box;
  if (std::string(TextOf(model.dynamicType)) != "static") return new KC::kpShapeBox(box);
  // The top face of the box, facing up.
  const float y = box[1] + box[4];
  // A box of {0, 1, 0, 2, 0.5, 3} gives y 1.5, x from -2 to 2 and z from -3 to 3.
  const float x0 = box[0] - box[3], x1 = box[0] + box[3], z0 = box[2] - box[5], z1 = box[2] + box[5];
  std::vector<KC::KdBuildTriangle> tris(2);
  // The edges run along +z and then +x, whose cross product is +y.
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

void DestroyBoxShape(KC::kpShape* shape) { delete shape; }

}  // namespace KVISUAL
