#pragma once
// Clutter: small models (grass, stones) scattered over the surfaces of a
// material. Candidate points fall on a batch's triangles in proportion to
// their area, survive with the probability read from the material's
// distribution map, are split into compact groups, and each group becomes a
// static model drawing the clutter model once per point. The generator is
// reseeded for every batch, so a scene always gets the same points.

#include <cstdint>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/math/Vector.h"
#include "kvisual/scene/ModelRecords.h"

namespace KCORE {
struct ModelPartParams;
}

namespace KVISUAL {

// One candidate point, in the batch's model space.
struct ClutterPoint {
  float position[3];
  float uv[2];
  float direction[3];
  float axis2[3];
  float axis3[3];
  float scale;  // value 3 of the map sample
};
static_assert(sizeof(ClutterPoint) == 60);

// The distribution map as a CPU image: four bytes per texel, rows of width
// texels. Absent (no texels) makes every value 1.
struct ClutterMap {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* texels = nullptr;

  bool IsPresent() const { return texels != nullptr && width > 0 && height > 0; }
};

// The four values of the map at (u, v): column floor((u + 1024) * width)
// modulo width, row likewise; value 0 = byte 2, value 1 = byte 1, value 2 =
// byte 0 and value 3 = byte 3 of the texel, over 255.
void SampleClutterMap(const ClutterMap& map, float u, float v, float values[4]);

// Direction (cos p cos h, sin p, -cos p sin h), the second axis, and the third
// (second x direction).
void AnglesToAxes(float h, float p, float q, KCORE::Vector3* direction, KCORE::Vector3* second,
                  KCORE::Vector3* third);

// A vertex position: the batch bias plus the 16-bit value times the bias scale.
KCORE::Vector3 DecodePosition(const BatchRecord& batch, const VertexRecord& vertex);
// Running sums of the triangles' areas; the last is the total.
std::vector<float> TriangleAreaSums(const BatchRecord& batch);

// Candidates per layer and batch are refused beyond this: a density from a
// shared level must not exhaust memory.
constexpr uint64_t kMaxClutterCandidates = 1u << 20;

// Scatters the layer's candidates over the batch and appends the kept ones.
// Returns the number of candidates, or -1 (nothing drawn from the generator)
// when there would be more than kMaxClutterCandidates.
int64_t ScatterClutterLayer(const BatchRecord& batch, const std::vector<float>& areaSums, const ClutterRecord& layer,
                            const ClutterMap& map, KCORE::RandomMT& random, std::vector<ClutterPoint>& kept);

// Points per group before a node splits: max(20, kept / density).
uint32_t ClutterGroupLimit(uint32_t kept, float density);

constexpr uint32_t kMaxClutterNodes = 256;
constexpr uint32_t kMaxClutterSceneModels = 65536;

struct ClutterNode {
  float axis[3] = {0, 0, 0};
  float splitValue = 0.0f;
  int32_t first = 0;
  int32_t count = 0;
  int32_t children[2] = {-1, -1};
  int32_t parent = -1;
  KCORE::Vector3 centre;
  KCORE::Vector3 halfExtent;

  bool IsLeaf() const { return children[0] < 0; }
};

// Splits the points (reordered in place) into a tree of at most 256 nodes,
// breadth first: a node splits at the mean of its points along its longest
// axis while it holds more than the limit or is over 25 units across; child
// boxes grow by the clutter model's half extent.
void BuildClutterTree(std::vector<ClutterPoint>& points, uint32_t limit, const KCORE::Vector3& modelHalfExtent,
                      std::vector<ClutterNode>& nodes);

// One instance as the instanced draw reads it.
struct ClutterInstance {
  float position[3];  // relative to the group centre
  float scale;
  float rotation[4];  // quaternion x, y, z, w
};
static_assert(sizeof(ClutterInstance) == 32);

// The instances of a group: scale (0.7 + 0.3 r) times the point's factor, r
// from the clutter generator; with orientation 1 the up axis turned onto the
// point's direction; a yaw of 2 pi r about the up axis, r from the thread's
// generator; positions relative to the origin.
void MakeClutterInstances(const ClutterPoint* points, uint32_t count, int32_t orientation,
                          const KCORE::Vector3& origin, KCORE::RandomMT& clutterRandom, KCORE::RandomMT& yawRandom,
                          ClutterInstance* out);

// Appends the model of one group to the models array (which may move) and
// returns its index: named "<source name>.<counter>.clutter", static, placed
// at the source's transformation moved by the group centre, with a base mesh
// of one empty-named mesh and the group's half extent as its box. The counter
// is advanced. -1 when the array cannot grow.
int64_t AppendClutterModel(RecordArray& models, uint32_t sourceIndex, const ClutterNode& group, uint32_t* counter);

// The model of that name in a scene, or null.
const ModelRecord* FindModelByName(const SceneRecord& scene, const char* name);

// The instanced draw record of one group: a copy of the clutter model's first
// draw record with the material built from its first material record (fading
// between the layer's distances, bucket by the clutter rules, interned) and
// the instances in a block of the vertex pool. Null when the pool cannot hold
// them.
KCORE::ModelPartParams* BuildClutterDrawRecord(KCORE::ModelPartParams& source, const MaterialRecord& sourceMaterial,
                                               const ClutterRecord& layer, const ClutterInstance* instances,
                                               uint32_t count);

}  // namespace KVISUAL
