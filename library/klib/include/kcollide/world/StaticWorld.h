#pragma once
// One moving body against the static world's triangle meshes.

#include "kcollide/narrow/Contact.h"

#include <cstddef>
#include <cstdint>

namespace KC {

class Body;
class World;

// The caller's scratch: 4,096 record ids, then the triangle store.
constexpr size_t kStaticCandidates = 4096;
constexpr size_t kStaticTriangles = 256;
constexpr size_t kStaticScratchBytes = kStaticCandidates * 4 + 1024 * 8 + kStaticTriangles * 64 + 64;
// A call writes at most 127 + 32 contacts before its reduction.
constexpr int kStaticContactsPerCall = 159;

// Writes the body's contacts with the static world to `out` and returns their
// number: at most maxCount once more than three were found (then they are
// reduced), else up to three.
int CollideBodyWithStaticWorld(uint8_t* scratch, const World& world, const Body& body, Contact* out,
                               int maxCount);

}  // namespace KC
