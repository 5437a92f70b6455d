#pragma once
// What the deformation manager reads of a car: its body, matrix slot, model,
// deformation data and panels, and the set-up of its stiffness groups. The car grows around these
// fields; until then tests and tools fill them directly.

#include "kcollide/deform/DeformJobKernels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KGRAPHICS {
class DevBuffer;
}

namespace KGAME {

class Deformable;

// A detachable body part. Its vertices lie 16 bytes apart with the matrix
// index as a u16 at byte 6; cars of one model share them. A range lies in
// a vertex buffer (locked over it while read and rewritten, under the
// device lock) or, without one, at `vertices`.
struct DeformPanel {
  struct VertexRange {
    uint8_t* vertices = nullptr;
    uint32_t count = 0;
    KGRAPHICS::DevBuffer* buffer = nullptr;
    uint32_t offset = 0;  // bytes into the buffer
  };
  bool deformable = false;
  std::vector<VertexRange> ranges;
  const void* owner = nullptr;  // the car's panel its remap record names (null: this)
};

// The car model's stiffness groups, handed to the deformable body when the
// car registers: six floats a group (box centre, then half extents, in the
// frame of the deformation nodes) and its name.
struct DeformGroupSetup {
  const float* boxes = nullptr;
  const char* const* names = nullptr;
  uint32_t count = 0;
};

struct DeformCar {
  Deformable* deformable = nullptr;
  KC::Body* body = nullptr;
  uint32_t slot = 0;  // 0 to 23
  uint32_t modelId = 0;
  std::string deformationName;  // the description's path, whose ".SbDeform" tables tune the body
  const KC::Vector4* nodes = nullptr;
  uint16_t nodeCount = 0;
  const KC::Vector4* collisionPositions = nullptr;  // the sphere centres
  uint16_t collisionCount = 0;
  const uint16_t* distanceIndices = nullptr;  // pairs
  uint16_t distanceIndexCount = 0;
  const uint16_t* altitudeIndices = nullptr;  // quadruples
  uint16_t altitudeIndexCount = 0;
  float collisionRadius = 0.0f;
  std::vector<DeformPanel*> panels;
};

}  // namespace KGAME
