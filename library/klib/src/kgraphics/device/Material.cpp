#include "kgraphics/device/Material.h"

namespace KCORE {

void Material::Reset() {
  for (float& p : parameters) p = 0.0f;
  for (uint32_t& s : states) s = 0;
  word0 = 8;
  word1[0] = word1[1] = 0;
  flags = 0;
  word2 = 8;
  shader = 15;
  word3[0] = word3[1] = 0;
}

}  // namespace KCORE
