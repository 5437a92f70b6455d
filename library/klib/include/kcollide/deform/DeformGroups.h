#pragma once
// What a car model's stiffness groups do to the order of its deformable
// body's altitude constraints: a group named with "_fixed" pins the nodes in
// its box, and finalisation moves every constraint whose four nodes are all
// pinned behind the others. Every index into the constraints (the shaders'
// matrices, the points riding on the body, the panel runs) is one of the
// finalised order, so the body and the vehicle converter, which writes those
// indices into the model vertices, both take the rule from here.

#include "kcollide/softbody/SoftBody.h"

#include <cstdint>
#include <vector>

namespace KC {

// A group whose name holds "_fixed" pins the nodes in its box.
bool PinsItsNodes(const char* groupName);

// A group's box, six floats (centre, then half extents, x y z), as the in-box
// test reads it: the w lanes are 1 both, so it holds nodes whose w lies in
// 0 to 2. A box with a number that is not finite holds no node: false, and
// half extents below 0.
bool GroupBox(const float* box, Vector4* centre, Vector4* half);

// Finalisation counts a node pinned when its inverse mass is not above 0.
inline bool NodePinned(const SoftBodyNode& node) { return !(node.inverseMass > 0.0f); }

// The places of the altitude constraints once finalised: those with a free
// node keep their order, and behind them come those whose four nodes are all
// pinned, in reverse of their order. `pinned` holds a flag a node; a node
// past it counts free.
struct AltitudeOrder {
  std::vector<uint32_t> place;  // place[i]: the finalised index of constraint i
  uint32_t activeCount = 0;     // the constraints with a free node
};
AltitudeOrder FinalAltitudeOrder(const std::vector<uint8_t>& pinned, const SoftBodyAltitude* constraints,
                                 uint32_t count);

}  // namespace KC
