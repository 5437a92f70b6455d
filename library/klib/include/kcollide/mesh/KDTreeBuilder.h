#pragma once
// Builds collision-mesh blobs (the format LKDTree::Load reads) from triangle
// lists: for our sample data, the tests and the fuzz corpus. The game only
// reads blobs; this is the one writer.

#include "kcore/math/Vector.h"
#include "kcore/text/String.h"

#include <cstdint>
#include <vector>

namespace KC {

struct KdBuildTriangle {
  KCORE::Vector3 p[3];
  uint32_t material = 0;       // 0 to 63
  uint32_t edgeMask = 0;       // bits 0-2 (bits 3-5 are carried too)
  uint32_t triangleFlags = 0;  // bit 0: the corners carry texture coordinates (written as 0)
};

struct KdBuildOptions {
  float gridUnitsPerWorldUnit = 64.0f;  // every coordinate must fit 16 bits after scaling
  uint32_t maxLeafTriangles = 8;        // 1 to 127
  // Wanted leaf encoding (0 to 5); a leaf whose triangles do not fit it is
  // written with encoding 0, which fits every leaf.
  uint32_t encoding = 0;
  uint32_t groupBits = 0x3F;  // node bits 2-7 (leaves keep bits 2-5)
};

// Returns false with a message when the triangles cannot be written.
bool BuildKdTreeBlob(const std::vector<KdBuildTriangle>& triangles, const KdBuildOptions& options,
                     std::vector<uint8_t>* blob, KCORE::String* error);

}  // namespace KC
