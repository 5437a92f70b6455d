/*
 * Computes a model's radius as the largest half diagonal among its mesh sets, leaving 0 if it has
 * none.
 */
#include "kvisual/model/VisualModel.h"

#include <algorithm>

namespace KVISUAL {

void VisualModel::ComputeRadius() {
  radius = 0.0f;
  const LodSet* sets[2] = {base, damage};
  for (int i = 0; i < meshSetCount && i < 2; ++i) {
    if (sets[i] == nullptr) continue;
    radius = std::max(radius, ((sets[i]->max - sets[i]->min) * 0.5f).Length());
  }
}

}  // namespace KVISUAL
