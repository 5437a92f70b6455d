#pragma once
// Collision shapes from a model's bounding box, for levels whose records
// carry no collision geometry of their own (the sample level): the box's top
// face as a kd-tree mesh for static models (ground, road, roofs), a box for
// dynamic ones, none for clutter.

#include "kcollide/shape/Shape.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

KC::kpShape* BuildBoxShape(const ModelRecord& model);
void DestroyBoxShape(KC::kpShape* shape);

}  // namespace KVISUAL
