#pragma once
// Collision shapes for the level's models: a static model collides through
// the collision its record carries (the converted kd-tree mesh, or its boxes
// closed on every side as a mesh, since the static world collides meshes
// only) and, without any, through its bounding box's top face; a dynamic
// model through its bounding box; clutter not at all.

#include "kcollide/shape/Shape.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

KC::kpShape* BuildBoxShape(const ModelRecord& model);
void DestroyBoxShape(KC::kpShape* shape);

}  // namespace KVISUAL
