/*
 * Turns model instances into batch entries for the renderer. Submit chooses a level of detail by
 * distance, AddLastLevelBatches takes the last one, and AddPart adds a batch for each drawn record
 * of that level. Entries point to the batches in batches_ and to the instance's matrix and bones,
 * so these must stay in place until the renderer has drawn or dropped the entries.
 */
#include "kvisual/render/InstanceBatches.h"

#include <algorithm>

#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {

using KCORE::Vector3;

GeometryBatch MakeGeometryBatch(const KCORE::ModelPartParams& record) {
  GeometryBatch b;
  std::copy(record.bias, record.bias + 4, b.bias);
  b.material = record.material;
  b.vertexBuffer = record.vertexBuffer;
  b.indexBuffer = record.indexBuffer;
  b.primitiveType = record.primitiveType;
  b.baseVertex = record.baseVertexIndex;
  b.indexCount = record.indexCount;
  b.startIndex = record.startIndex;
  b.bucket = uint8_t(record.GetBucket());
  b.vertexStride = record.vertexStride;
  if (record.IsInstanced()) {
    b.instanced = 1;
    b.instanceBuffer = record.instanceBuffer;
    b.instanceCount = record.instanceCount;
    b.instanceOffset = record.instanceOffset;
  }
  return b;
}

// Returns the first level whose switch distance reaches the given one, or the last level beyond
// them all: with 20, 60 and 150, a distance of 45 gives 1 and 200 gives 2. An empty set would give
// -1, so Submit checks for that first.
int InstanceBatches::ChooseLevel(const LodSet& set, float scaledDistance) {
  const int count = set.levels.GetCount();
  for (int i = 0; i < count; ++i)
    if (scaledDistance <= set.GetSwitchDistance(i)) return i;
  return count - 1;
}

uint32_t InstanceBatches::AddPart(const MeshPart& part, const ModelInstance& instance, const Vector3& cameraPosition,
                                  BatchRenderer& renderer, uint32_t passFlags) {
  uint32_t added = 0;
  for (const KCORE::ModelPartParams* record : part.records) {
    if (!record) continue;
    // A record is skipped only when both it and the pass carry the no-shadow bit; passFlags of 0
    // skips none.
    if (record->flags & passFlags & KCORE::kDrawNoShadow) continue;
    KCORE::Material* material = record->material;
    for (uint32_t i = 0; i < instance.swapCount; ++i)
      if (instance.swaps[i].record == record) material = instance.swaps[i].material;
    if (!material && record->material) continue;  // swapped out: not drawn
    const uint32_t bucket = record->GetBucket();
    // The batch is stored before Add because the entry needs its address; if the renderer refuses
    // the entry, the batch is removed again.
    batches_.push_back(MakeGeometryBatch(*record));
    batches_.back().material = material;
    const GeometryBatch& batch = batches_.back();
    const Vector3 centre = instance.display.TransformPoint({batch.bias[0], batch.bias[1], batch.bias[2]});
    BatchEntry entry;
    entry.batch = &batch;
    entry.world = &instance.display;
    entry.bones = static_cast<const BonePalette*>(instance.posePalette);
    entry.key = (centre - cameraPosition).Length();
    if (renderer.Add(bucket, entry))
      ++added;
    else
      batches_.pop_back();
  }
  return added;
}

uint32_t InstanceBatches::AddLastLevelBatches(const ModelInstance& instance, const Vector3& cameraPosition,
                                              BatchRenderer& renderer) {
  if (!instance.lodSet || instance.lodSet->levels.GetCount() == 0) return 0;
  const MeshPart* part = instance.lodSet->GetLevel(instance.lodSet->levels.GetCount() - 1);
  return part ? AddPart(*part, instance, cameraPosition, renderer, 0) : 0;
}

uint32_t InstanceBatches::Submit(const ModelInstance& instance, BatchRenderer& renderer, uint32_t passFlags,
                                 const Vector3& referencePosition, float lodScale) {
  const LodSet* set = instance.lodSet;
  if (!set || set->levels.GetCount() == 0) return 0;
  const Vector3 centre = instance.display.TransformPoint(set->centre);
  // Distance to the surface of the bounding sphere, 0 inside it: a centre 50 away with radius 5
  // and scale 2 gives 90.
  const float distance = std::max(0.0f, (centre - referencePosition).Length() - set->radius) * lodScale;
  const MeshPart* part = set->GetLevel(ChooseLevel(*set, distance));
  return part ? AddPart(*part, instance, referencePosition, renderer, passFlags) : 0;
}

}  // namespace KVISUAL
