#pragma once
// What the world reports of a step's impacts: one collision record per hitting
// pair (impact effects, sounds and race rules read them) and impact records
// for the deformation of the bodies that ask for them.

#include "kcollide/math/KcMath.h"

#include <cstdint>
#include <vector>

namespace KC {

class Body;
struct LinkedList;

struct CollisionRecord {
  float reserved[3] = {0, 0, 0};
  float reflectedVelocity[3] = {0, 0, 0};  // first body's point velocity mirrored at the contact plane
  float approachSpeed = 0.0f;               // |vn| of the strongest approaching contact
  float position[3] = {0, 0, 0};
  float impulse = 0.0f;
  float normal[3] = {0, 0, 0};
  int32_t marker = -1;
  Body* first = nullptr;
  Body* second = nullptr;      // null for the static world
  LinkedList* wokenGroup = nullptr;
  uint16_t surfaceIds[2] = {0, 0};  // first body's, then the second's (or the material's)
};

struct ImpactRecord {
  float position[3] = {0, 0, 0};  // body space (world space for behaviour 0x400 static contacts)
  float normal[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float impulse = 0.0f;
  float normalSpeed = 0.0f;
  float share = 0.0f;
  uint16_t material = 0;
  Body* self = nullptr;
  Body* other = nullptr;
  uint32_t selfSurface = 0;
  uint32_t otherSurface = 0;
  uint32_t otherPlaced = 0;
};

// A body's impact target: the owner reserves its capacity, the world appends
// while size() < capacity() and never grows it.
using ImpactArray = std::vector<ImpactRecord>;

}  // namespace KC
