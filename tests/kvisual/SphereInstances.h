#pragma once
// Model instances of plain spheres for the culling tests: a level-of-detail
// set of the radius, placed by the instance's own matrix.

#include <algorithm>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/ModelInstance.h"

namespace kvisual_test {

struct Thing {
  KVISUAL::LodSet lod;
  KCORE::Matrix4 world;
  KVISUAL::ModelInstance instance;
  explicit Thing(const KCORE::Vector3& at, float radius = 1.0f, float maxDistance = 1e30f) {
    lod.radius = radius;
    lod.maxDrawDistance = maxDistance;
    world = KCORE::Matrix4::Translation(at);
    instance.source = &world;
    instance.lodSet = &lod;
  }
  // The box a static tree holds it in.
  KCORE::Vector3 Half() const { return {lod.radius, lod.radius, lod.radius}; }
};

inline bool Has(const std::vector<KVISUAL::ModelInstance*>& list, const KVISUAL::ModelInstance* instance) {
  return std::find(list.begin(), list.end(), instance) != list.end();
}

}  // namespace kvisual_test
