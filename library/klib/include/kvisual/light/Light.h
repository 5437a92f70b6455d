#pragma once
// The light object. Its light data, which the lighting passes read through
// the frame's light list, comes first and in this order: the world matrix
// (rows X axis, Y axis, Z axis, position), colour, one further float, radius,
// falloff, one further float, the cosine of the spot cone's half-angle, type
// (0 omni, other values spot; a spot cone points along local -Y) and group
// (index into the environment's light-group scales). The visibility set adds
// the leaf id: the light tree's leaf while the light is in it, -1 otherwise.

#include <cstdint>

#include "kcore/math/Matrix4.h"

namespace KCORE {

struct Light {
  Matrix4 world;
  float colour[3] = {1.0f, 1.0f, 1.0f};
  float reserved0 = 0.0f;
  float radius = 0.0f;  // the range it lights
  float falloff = 0.0f;
  float reserved1 = 0.0f;
  float cosHalfAngle = 0.0f;
  int16_t type = 0;
  int16_t group = 0;
  int32_t leafId = -1;

  Vector3 GetPosition() const { return world.GetTranslation(); }
};

}  // namespace KCORE
