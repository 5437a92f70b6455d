#pragma once
// A render material: shader parameters, render-state words and the index of
// its shader in the device's shader table (eight variants per shader).

#include "kcore/text/String.h"

#include <cstdint>

namespace KCORE {

class Material {
 public:
  Material() { Reset(); }
  explicit Material(const char* name) : name(name) { Reset(); }

  // Back to the defaults; the name stays.
  void Reset();

  float parameters[12];
  uint32_t states[11];  // the last is the render state the device caches
  uint32_t word0;
  uint32_t word1[2];
  uint32_t flags;
  uint32_t word2;
  uint32_t shader;
  uint32_t word3[2];
  String name;

  uint32_t& CachedRenderState() { return states[10]; }
};

}  // namespace KCORE
