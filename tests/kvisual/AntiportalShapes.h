#pragma once
// Antiportal shapes for tests.

#include "kvisual/visibility/Antiportal.h"

namespace kvisual_test {

// A planar antiportal facing -z at depth z, centred on (x, y).
inline KVISUAL::Antiportal QuadAntiportal(float x, float y, float z, float half) {
  KVISUAL::Antiportal a{};
  const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  for (int i = 0; i < 4; ++i) a.vertices[i] = KCORE::Vector4(x + corners[i][0], y + corners[i][1], z, 1.0f);
  a.vertexCount = 4;
  return a;
}

}  // namespace kvisual_test
