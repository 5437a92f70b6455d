#pragma once
// Turns model instances into batch renderer entries. The draw routines read
// GeometryBatch, the scene keeps ModelPartParams; the batches made for a frame
// live here until Clear so that the renderer's entries can point at them
// (draw records may be moved by the geometry pools between frames, so nothing
// is cached across a Clear).

#include "kcore/math/Matrix4.h"
#include "kvisual/render/BatchRenderer.h"

#include <cstdint>
#include <deque>

namespace KCORE {
struct ModelPartParams;
}

namespace KVISUAL {

struct LodSet;
struct MeshPart;
struct ModelInstance;

// The draw routines' view of one draw record.
GeometryBatch MakeGeometryBatch(const KCORE::ModelPartParams& record);

class InstanceBatches {
 public:
  // Forgets the batches of the last frame; call with the renderer's Reset.
  void Clear() { batches_.clear(); }
  size_t GetBatchCount() const { return batches_.size(); }

  // Appends each draw record of the instance's last (lowest-detail) level to
  // the bucket in the low byte of its flag word, keyed by the distance from
  // the camera position to the record's centre under the display matrix. A
  // full bucket drops the record. Returns the records added.
  uint32_t AddLastLevelBatches(const ModelInstance& instance, const KCORE::Vector3& cameraPosition,
                               BatchRenderer& renderer);
  // Submits the instance at the level of detail chosen from the distance
  // between the reference position and the instance's bounding sphere, times
  // the scale. With kDrawNoShadow in passFlags (a shadow pass) records that
  // cast no shadow are left out. Returns the records added.
  uint32_t Submit(const ModelInstance& instance, BatchRenderer& renderer, uint32_t passFlags,
                  const KCORE::Vector3& referencePosition, float lodScale);

  // The level index for a scaled distance: the first whose switch distance
  // is not below it, else the last.
  static int ChooseLevel(const LodSet& set, float scaledDistance);

 private:
  uint32_t AddPart(const MeshPart& part, const ModelInstance& instance, const KCORE::Vector3& cameraPosition,
                   BatchRenderer& renderer, uint32_t passFlags);

  std::deque<GeometryBatch> batches_;  // stable addresses for the renderer's entries
};

}  // namespace KVISUAL
