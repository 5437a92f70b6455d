/*
 * Gathers the lights a camera can see and moves lights that hang on other objects. Static lights
 * sit in a spatial tree and dynamic ones in a plain list; CollectLights tests the list first and
 * then queries the tree. AttachedLightRegistry keeps records of a light with its local and parent
 * matrices, from which Update works out the light's world matrix.
 */
#include "kvisual/light/SceneLights.h"

#include <algorithm>

#include "kcore/debug/Debug.h"

namespace KVISUAL {

void SceneLightLists::AddStaticLight(KCORE::Light* light) {
  if (tree_ == nullptr) return;
  const KCORE::Vector3 position = light->GetPosition();
  const KCORE::Vector3 half(light->radius, light->radius, light->radius);
  // The leaf id is the handle RemoveStaticLight needs. The box is taken from the position at this
  // moment, and nothing here moves the leaf if the light moves later.
  light->leafId = tree_->Insert(position, half, CellOf(position.x, position.z), light);
}

void SceneLightLists::RemoveStaticLight(KCORE::Light* light) {
  // Only a light that is in the tree has a leaf to remove.
  if (tree_ != nullptr && light->leafId >= 0) tree_->Remove(light->leafId);
  light->leafId = -1;
}

void SceneLightLists::AddDynamicLight(KCORE::Light* light) {
  light->leafId = -1;
  dynamic_.push_back(light);
}

void SceneLightLists::RemoveDynamicLight(KCORE::Light* light) {
  auto found = std::find(dynamic_.begin(), dynamic_.end(), light);
  if (found != dynamic_.end()) dynamic_.erase(found);
  light->leafId = -1;
}

uint32_t SceneLightLists::CollectLights(const KCORE::Matrix4& camera, const KCORE::FrustumRecord& record,
                                        KCORE::Frustum& frustum, CellBitset& cells, KCORE::Light** out,
                                        uint32_t capacity) {
  // Whatever the caller had in cells is overwritten.
  cells.SetAll();
  KCORE::FrustumRecord view = record;
  // Shortens a copy, so the caller's record keeps its far plane; one that is already nearer stays
  // as it is.
  if (view.farPlane > kLightFarDistance) view.farPlane = kLightFarDistance;
  frustum.BuildPlanes(view, camera);
  uint32_t count = 0;
  if (capacity == 0) {
    // The list ends with a null pointer, so out needs room for capacity + 1 entries, even when
    // capacity is 0.
    out[0] = nullptr;
    return 0;
  }
  for (KCORE::Light* light : dynamic_) {
    const KCORE::Vector3 position = light->GetPosition();
    if (!cells.Test(CellOf(position.x, position.z))) continue;
    if (!frustum.AcceptsSphere(position, light->radius)) continue;
    out[count++] = light;
    // Dynamic lights come first and can use up all the places, in which case the tree is not
    // queried.
    if (count == capacity) {
      out[count] = nullptr;
      return count;
    }
  }
  if (tree_ != nullptr) {
    // At least one place is left here, because the loop above returns when full: capacity 8 with 3
    // found leaves 5.
    std::vector<void*> found(capacity - count);
    const uint32_t n = tree_->QueryFrustum(StaticTree::Query::Full, frustum, cells, found.data(), capacity - count);
    for (uint32_t i = 0; i < n; ++i) out[count++] = static_cast<KCORE::Light*>(found[i]);
  }
  out[count] = nullptr;
  return count;
}

AttachedLightRegistry::~AttachedLightRegistry() {
  // Only the records belong to the registry; the lights and matrices they point to are not freed.
  for (uint32_t i = 0; i < count_; ++i) delete records_[i];
}

AttachedLight* AttachedLightRegistry::Add(const KCORE::Matrix4* parent, const KCORE::Matrix4* local,
                                          KCORE::Light* light) {
  if (count_ >= kCapacity) {
    KCORE::DebugOut("Attached light registry full: %u lights\n", kCapacity);
    return nullptr;
  }
  auto* record = new AttachedLight{local, parent, light};
  records_[count_++] = record;
  return record;
}

void AttachedLightRegistry::Remove(AttachedLight* record) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (records_[i] != record) continue;
    // The last record fills the gap, so the order is not kept: removing the first of three moves
    // the third to the front. Removing the last one copies it onto itself before the slot is
    // cleared.
    records_[i] = records_[count_ - 1];
    records_[--count_] = nullptr;
    delete record;
    return;
  }
}

void AttachedLightRegistry::Update() {
  for (uint32_t i = 0; i < count_; ++i) {
    AttachedLight& r = *records_[i];
    KCORE::Matrix4::Multiply(r.light->world, *r.local, *r.parent);
  }
}

}  // namespace KVISUAL
