/*
 * Tells whether a thin probe swept along a segment touches the static collision scene, and gives
 * the face normal where it does. Begin reads the scene through a new reader, Cast can then be
 * called repeatedly, and End drops both. Cast first gathers the triangles near the segment, then
 * sweeps the probe against those alone.
 */
#include "kvisual/particle/ParticleSceneCaster.h"

#include <cmath>

#include "kcollide/mesh/MeshQuery.h"

namespace KVISUAL {

ParticleSceneCaster::ParticleSceneCaster() : triangles_(kTriangles) {}
ParticleSceneCaster::~ParticleSceneCaster() { End(); }

bool ParticleSceneCaster::Begin() {
  End();
  reader_ = std::make_unique<KC::StaticSceneReader>();
  scene_ = reader_->Read(snapshot_);
  return scene_ != nullptr;
}

void ParticleSceneCaster::End() {
  // With scene_ null, Cast reports no hit, which also covers a Begin that failed.
  scene_ = nullptr;
  reader_.reset();
}

bool ParticleSceneCaster::Cast(const KCORE::Vector3& origin, const KCORE::Vector3& direction, KCORE::Vector3* normal) {
  if (!scene_) return false;
  // The box around the segment, a little wider than the probe.
  constexpr float kProbeRadius = 0.01f;
  KC::QueryBox box;
  const float d[3] = {direction.x, direction.y, direction.z};
  const float o[3] = {origin.x, origin.y, origin.z};
  for (int a = 0; a < 3; ++a) {
    // direction is the whole displacement, not a unit vector: from (0, 1, 0) along (0, -2, 0) the
    // centre is (0, 0, 0) and the half extents are (0.02, 1.02, 0.02).
    box.centre[a] = o[a] + d[a] * 0.5f;
    box.halfExtents[a] = std::fabs(d[a]) * 0.5f + kProbeRadius * 2.0f;
  }
  const uint32_t count = KC::QueryShapesInTree(*scene_, box, KCORE::Matrix4(), scene_->materials, triangles_.data(),
                                               kTriangles, 1);
  if (count == 0) return false;
  KC::ProbeSegment segment;
  for (int a = 0; a < 3; ++a) {
    segment.start[a] = o[a];
    segment.motion[a] = d[a];
  }
  KC::ProbeHit hit;
  float fraction = 1.0f;
  if (!KC::ProbeShapes(hit, segment, kProbeRadius, triangles_.data(), int32_t(count), &fraction, true)) return false;
  *normal = KCORE::Vector3(hit.faceNormal[0], hit.faceNormal[1], hit.faceNormal[2]);
  return true;
}

}  // namespace KVISUAL
