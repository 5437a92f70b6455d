#pragma once
// What the model set-up makes of a model's meshes: mesh parts (one level of
// detail: bounds and draw records), level-of-detail sets (up to three mesh
// parts with their switch distances) and the visual model (base and damage
// sets with their collision shapes and the object kind's name).

#include <cstdint>
#include <limits>
#include <vector>

#include "kcore/container/WeightedIdList.h"
#include "kcore/math/Vector.h"
#include "kcore/text/String.h"

namespace KCORE {
struct ModelPartParams;
}
namespace KC {
class kpShape;
}

namespace KVISUAL {

struct MeshPart {
  KCORE::Vector3 centre;
  float radius = 0.0f;
  KCORE::Vector3 min;
  KCORE::Vector3 max;
  std::vector<KCORE::ModelPartParams*> records;  // owned: released through the geometry pools
};

struct LodSet {
  KCORE::Vector3 centre;
  float radius = 0.0f;
  KCORE::Vector3 min;
  KCORE::Vector3 max;
  KCORE::WeightedIdList levels;  // (MeshPart*, switch distance)
  float maxDrawDistance = std::numeric_limits<float>::max();

  MeshPart* GetLevel(int index) const { return static_cast<MeshPart*>(levels.GetAt(index).id); }
  float GetSwitchDistance(int index) const { return levels.GetAt(index).weight; }
};

struct VisualModel {
  LodSet* base = nullptr;
  LodSet* damage = nullptr;
  KC::kpShape* baseShape = nullptr;
  KC::kpShape* damageShape = nullptr;
  int meshSetCount = 0;  // 2 with a damage set (breakable), 1 with a base set only
  float radius = 0.0f;
  KCORE::String name{"UnidentifiedGeomClass"};
  float baseInertia[3] = {0, 0, 0};
  float damageInertia[3] = {0, 0, 0};
  int valid = 0;

  // The largest half diagonal of the boxes of the first mesh-set-count sets.
  void ComputeRadius();
};

}  // namespace KVISUAL
