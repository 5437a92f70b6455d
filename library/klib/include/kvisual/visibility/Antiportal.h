#pragma once
// Antiportals: invisible quads and boxes inside large opaque geometry. For a
// view, the antiportals near the eye become occlusion volumes (the quad's own
// plane and four side planes through the eye); the nearest sixteen that are
// not hidden behind one another go into the view's frustum record, and
// everything wholly inside one of them is not drawn.

#include <cstdint>

#include "kcore/math/Frustum.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

// The run-time antiportal, built from an `aprl` record for the level's life.
struct Antiportal {
  KCORE::Vector4 vertices[8];  // world space, in record order
  uint32_t vertexCount;        // 4: a planar quad of vertices 0-3; 8: a box
};

// One candidate: own plane, four side planes, the four corners and the
// point of the quad nearest to the eye.
struct OccluderVolume {
  KCORE::Vector4 entries[10];
};

// At most this many antiportals are considered per view and volumes built.
constexpr uint32_t kMaxAntiportalQuery = 1024;
constexpr uint32_t kMaxOccluderCandidates = 512;
// The main view pass selects with the far distance clamped to this.
constexpr float kOccluderFarDistance = 350.0f;

// The antiportal of a record placed by the matrix.
Antiportal MakeAntiportal(const AntiportalRecord& record, const KCORE::Matrix4& placement);

// The box the antiportal tree files it under: the first four vertices' bounds
// grown by 1.0 on every side (centre and half extents).
void AntiportalBox(const Antiportal& antiportal, KCORE::Vector3* centre, KCORE::Vector3* halfExtent);

// Builds the volume of the antiportal seen from the eye and returns the
// squared distance from the eye to its nearest point.
float BuildOccluderVolume(OccluderVolume& out, const Antiportal& antiportal, const KCORE::Vector3& eye);

// Appends the candidate unless an accepted volume holds all four of its
// corners; returns the new count.
uint32_t AcceptOccluder(const OccluderVolume& candidate, OccluderVolume* accepted, uint32_t count);

// Steps of the selection after the antiportal tree query: builds the volumes
// of the first 512 antiportals found, offers them nearest first and stores the
// planes of at most sixteen accepted volumes in the frustum record. Returns
// the count, which is also kept as the last selection's. One selection runs
// at a time (the accepted volumes are a single array).
uint32_t SelectOccluders(const KCORE::Vector3& eye, const Antiportal* const* found, uint32_t foundCount,
                         KCORE::Frustum& frustum);
uint32_t GetLastOccluderCount();

// Whether the box (centre, half extents) lies inside the volume: for all five
// planes the centre's distance exceeds the box's projected radius.
bool BoxInsideOccluder(const KCORE::Vector4 (&planes)[KCORE::Frustum::kOccluderPlanes], const KCORE::Vector3& centre,
                       const KCORE::Vector3& halfExtent);
// Whether one of the frustum record's occlusion volumes hides the box.
bool BoxHiddenByOccluders(const KCORE::Frustum& frustum, const KCORE::Vector3& centre,
                          const KCORE::Vector3& halfExtent);

}  // namespace KVISUAL
