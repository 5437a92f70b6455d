// The visibility set's static content and its culling passes.

#include <algorithm>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {
namespace {

using KCORE::Vector3;
using KCORE::Vector4;

// Marks a treeHandle as a static leaf id. Leaf 0 would otherwise look like the handle 0, which
// means "in no tree"; with the bit it becomes 0x80000000.
constexpr uintptr_t kStaticLeafBit = 0x80000000u;
constexpr float kNoDistanceScale = 1000000.0f;
constexpr uint32_t kRebuildSwitchOver = 128;
constexpr uint32_t kHorizonPriority = 15;

// The limits work out to -116 and 116, and both count as the middle class: -120 gives -1, 116
// gives 0, 116.5 gives 1.
int16_t ClassOf(float v) { return v < 16.0f - 132.0f ? -1 : v > 132.0f - 16.0f ? 1 : 0; }

// Takes an item out of a pair of parallel arrays (items, their leaf ids) and
// its leaf out of the tree; nothing when the item is not listed.
template <class T>
void RemoveListed(std::vector<T*>& items, std::vector<int32_t>& leaves, T* item, StaticTree* tree) {
  // The two arrays share one index, so both must lose the same position, and the leaf id is read
  // before it is erased. An item listed twice loses only its first listing per call.
  auto found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return;
  const auto index = found - items.begin();
  if (tree) tree->Remove(leaves[static_cast<size_t>(index)]);
  leaves.erase(leaves.begin() + index);
  items.erase(found);
}

}  // namespace

void VisibilitySet::SetStaticTrees(StaticTrees trees) {
  trees_ = std::move(trees);
  // lights_ works on a plain pointer to the lights tree, so it has to be pointed at the new one
  // whenever the trees are replaced. Nothing is carried over from the old trees, whose leaf ids
  // mean nothing in the new ones.
  lights_.SetTree(trees_.lights.get());
}

void VisibilitySet::AddToTree(StaticTree* tree, const Vector3& centre, const Vector3& halfExtent, uint32_t cell,
                              ModelInstance* instance) {
  if (tree == nullptr) return;
  if (instance->source) instance->display = *instance->source;
  // The distance rules read the instance as it stands now: static
  // instances stay where they were added.
  StaticTree::Reach reach;
  reach.point = instance->display.GetTranslation();
  if (instance->lodSet) {
    reach.radius = instance->lodSet->radius;
    reach.maxDistance = instance->lodSet->maxDrawDistance;
  }
  const int32_t leaf = tree->Insert(centre, halfExtent, cell, instance, &reach);
  // A failed insert leaves treeHandle as it was; if that is 0, a later removal does nothing.
  if (leaf < 0) {
    KCORE::DebugOut("A static tree is full: a model is left out of the level\n");
    return;
  }
  instance->treeHandle = static_cast<uintptr_t>(static_cast<uint32_t>(leaf)) | kStaticLeafBit;
}

// The handle does not tell which static tree issued it, so the caller must pass the tree the
// instance was added to. Zeroing it makes a second removal harmless.
void VisibilitySet::RemoveFromTree(StaticTree* tree, ModelInstance* instance) {
  if (tree == nullptr || instance->treeHandle == 0) return;
  tree->Remove(static_cast<int32_t>(instance->treeHandle & ~kStaticLeafBit));
  instance->treeHandle = 0;
}

void VisibilitySet::AddStaticModel(const Vector3& centre, const Vector3& halfExtent, ModelInstance* instance) {
  AddToTree(trees_.models.get(), centre, halfExtent, CellOf(centre.x, centre.z), instance);
}

void VisibilitySet::RemoveStaticModel(ModelInstance* instance) { RemoveFromTree(trees_.models.get(), instance); }

void VisibilitySet::AddClutter(const Vector3& centre, const Vector3& halfExtent, ModelInstance* instance) {
  if (trees_.clutter == nullptr) return;
  AddToTree(trees_.clutter.get(), centre, halfExtent, CellOf(centre.x, centre.z), instance);
  // Becomes the far plane of the clutter pass in CullView, so it must reach as far as the
  // farthest-drawn clutter.
  if (instance->lodSet) clutterDrawDistance_ = std::max(clutterDrawDistance_, instance->lodSet->maxDrawDistance);
}

void VisibilitySet::RemoveClutter(ModelInstance* instance) {
  RemoveFromTree(trees_.clutter.get(), instance);
  // The distance shrinks only once the tree is empty: after adding clutter of 60 and 100, removing
  // the second leaves it at 100.
  if (trees_.clutter && trees_.clutter->GetLeafCount() == 0) clutterDrawDistance_ = 0.0f;
}

void VisibilitySet::AddHorizonModel(const Vector3& centre, const Vector3& halfExtent, ModelInstance* instance) {
  if (trees_.horizon == nullptr) return;
  // Horizon leaves are kept in a list beside the instances, not in treeHandle, so the two pushes
  // must stay paired. The cell is a plain 0 because horizon queries do not ask for the cell test.
  horizonLeaves_.push_back(trees_.horizon->Insert(centre, halfExtent, 0, instance));
  horizonInstances_.push_back(instance);
  if (instance->source) instance->display = *instance->source;
  MaterialHooks* hooks = BagModelSetup::GetMaterialHooks();
  if (hooks == nullptr || instance->lodSet == nullptr) return;
  for (int level = 0; level < instance->lodSet->levels.GetCount(); ++level) {
    const MeshPart* part = instance->lodSet->GetLevel(level);
    if (part == nullptr) continue;
    for (const KCORE::ModelPartParams* record : part->records) {
      if (record->material) hooks->SetPriority(record->material, kHorizonPriority);
    }
  }
}

void VisibilitySet::RemoveHorizonModel(ModelInstance* instance) {
  RemoveListed(horizonInstances_, horizonLeaves_, instance, trees_.horizon.get());
}

void VisibilitySet::AddAntiportal(Antiportal* antiportal) {
  if (trees_.antiportals == nullptr) return;
  Vector3 centre, half;
  AntiportalBox(*antiportal, &centre, &half);
  antiportalLeaves_.push_back(trees_.antiportals->Insert(centre, half, CellOf(centre.x, centre.z), antiportal));
  antiportals_.push_back(antiportal);
}

void VisibilitySet::RemoveAntiportal(Antiportal* antiportal) {
  RemoveListed(antiportals_, antiportalLeaves_, antiportal, trees_.antiportals.get());
}

// Leaf ids held in treeHandle and in the parallel lists are not refreshed here, so they have to
// stay valid across a tree's Rebuild.
void VisibilitySet::RebuildStaticTrees() {
  for (StaticTree* tree : {trees_.models.get(), trees_.horizon.get(), trees_.antiportals.get(), trees_.lights.get(),
                           trees_.clutter.get()}) {
    if (tree) tree->Rebuild(kRebuildSwitchOver);
  }
}

void VisibilitySet::BuildCellTable(uint32_t count, const float* records, float cellSize, float offset) {
  if (!(cellSize > 0.0f)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // A record is nine floats: two points, then the position whose x and z choose the cell. If two
    // records fall in one cell, the later one wins.
    const float* r = records + size_t{i} * 9;
    const float fx = r[6] / cellSize + offset, fz = r[8] / cellSize + offset;
    // The table has no outside cell: such a record has no place in it.
    if (!(fx > -1.0f && fx < 32.0f && fz > -1.0f && fz < 32.0f)) continue;
    // The cast drops the fraction towards zero, so -0.4 still lands in cell 0, which is why the
    // test above starts at -1. That test must come first: it also turns away NaN and values too
    // large to convert.
    const auto ix = static_cast<uint32_t>(static_cast<int32_t>(fx));
    const auto iz = static_cast<uint32_t>(static_cast<int32_t>(fz));
    if (ix >= kCellsPerSide || iz >= kCellsPerSide) continue;
    for (int p = 0; p < 2; ++p) {
      cellTable_[ix][iz][p][0] = ClassOf(r[p * 3]);
      cellTable_[ix][iz][p][1] = ClassOf(r[p * 3 + 2]);
    }
  }
}

void VisibilitySet::GetCellClass(uint32_t ix, uint32_t iz, int point, int16_t* x, int16_t* z) const {
  *x = cellTable_[ix % kCellsPerSide][iz % kCellsPerSide][point & 1][0];
  *z = cellTable_[ix % kCellsPerSide][iz % kCellsPerSide][point & 1][1];
}

// Both bounds are strict. With r 2, s 50 and m 80, r * s is 100, so a d of 79 passes and 80 fails
// on m.
bool VisibilitySet::PassesDistanceRules(float d, float r, float s, float m) { return d < m && d < r * s; }

void VisibilitySet::CollectTree(StaticTree* tree, StaticTree::Query query, const KCORE::Frustum& frustum,
                                const Vector4& reference, float detailScale, std::vector<ModelInstance*>& out,
                                bool distanceRules) {
  if (tree == nullptr || tree->GetLeafCount() == 0) return;
  StaticTree::DistanceRule rule;
  rule.reference = reference;
  rule.scale = detailScale;
  // Grown only: shrinking it for the antiportals would have every view
  // clear the whole buffer again.
  const uint32_t leaves = tree->GetLeafCount();
  // Room for every leaf means the query cannot run out of space and lose models.
  if (scratch_.size() < leaves) scratch_.resize(leaves);
  const uint32_t found =
      tree->QueryFrustum(query, frustum, cells_, scratch_.data(), leaves, distanceRules ? &rule : nullptr);
  const size_t at = out.size();
  out.resize(at + found);
  // The tree hands back untyped pointers, so this may only be used on trees filled with
  // ModelInstance items.
  for (uint32_t i = 0; i < found; ++i) out[at + i] = static_cast<ModelInstance*>(scratch_[i]);
}

void VisibilitySet::CullView(const KCORE::Camera& camera, std::vector<ModelInstance*>& out, float detailScale,
                             bool noDistance, bool walkTree, float staticFarDistance) {
  const float s = noDistance ? detailScale * kNoDistanceScale : detailScale;
  cells_.SetAll();
  // Occluders near the eye, chosen with the far distance clamped.
  KCORE::FrustumRecord record = camera.frustum;
  record.farPlane = std::min(record.farPlane, kOccluderFarDistance);
  // Occluders from an earlier view must not hide the antiportals being looked up for this one.
  viewFrustum_.occluderCount = 0;
  viewFrustum_.BuildPlanes(record, camera.matrix);
  uint32_t candidates = 0;
  if (trees_.antiportals) {
    // Reaching this cap costs only some hiding: an occluder left out never removes a visible
    // model.
    const uint32_t most = std::min(trees_.antiportals->GetLeafCount(), kMaxAntiportalQuery);
    if (scratch_.size() < most) scratch_.resize(most);
    candidates = trees_.antiportals->QueryFrustum(StaticTree::Query::Full, viewFrustum_, cells_, scratch_.data(),
                                                  most);
  }
  // The cast holds because this tree is filled only by AddAntiportal. Without the tree, candidates
  // is 0.
  SelectOccluders(camera.matrix.GetTranslation(), reinterpret_cast<Antiportal* const*>(scratch_.data()),
                  candidates, viewFrustum_);
  // The real far distance returns for the horizon. The occluders just chosen stay in viewFrustum_
  // for the passes that follow.
  viewFrustum_.BuildPlanes(camera.frustum, camera.matrix);
  CollectTree(trees_.horizon.get(), StaticTree::Query::NoCells, viewFrustum_, Vector4(), s, out, false);
  // Comes after the horizon, which keeps the camera's own far plane; the shorter or longer
  // distance then holds for the models and for the quad tree walk.
  if (staticFarDistance > 0.0f) {
    record = camera.frustum;
    record.farPlane = staticFarDistance;
    viewFrustum_.BuildPlanes(record, camera.matrix);
  }
  const Vector4 reference = viewFrustum_.planes[KCORE::Frustum::kPlaneNear];
  CollectTree(trees_.models.get(), StaticTree::Query::Full, viewFrustum_, reference, s, out, true);
  record = camera.frustum;
  record.farPlane = clutterDrawDistance_;
  clutterFrustum_.BuildPlanes(record, camera.matrix);
  CollectTree(trees_.clutter.get(), StaticTree::Query::Full, clutterFrustum_, reference, s, out, true);
  if (walkTree) WalkQuadTree(reference, camera.zoom, out, s, noDistance);
  viewFrustum_.occluderCount = 0;
}

void VisibilitySet::CullShadowCasters(const KCORE::Camera* main, const KCORE::Camera& light, const Vector4* planes,
                                      uint32_t planeCount, std::vector<ModelInstance*>& out, float detailScale,
                                      bool noDistance, bool walkTree, bool clutter) {
  cells_.SetAll();
  viewFrustum_.BuildPlanes(light.frustum, light.matrix);
  // Planes beyond kClipPlanes are ignored, which can only let more casters through.
  const uint32_t n = std::min<uint32_t>(planeCount, KCORE::Frustum::kClipPlanes);
  for (uint32_t i = 0; i < n; ++i) viewFrustum_.SetClipPlane(static_cast<int>(i), planes[i], true);
  const float s = noDistance ? detailScale * kNoDistanceScale : detailScale;
  CollectTree(trees_.horizon.get(), StaticTree::Query::ExtraPlanes, viewFrustum_, Vector4(), s, out, false);
  Vector4 reference = viewFrustum_.planes[KCORE::Frustum::kPlaneNear];
  float zoom = 1.0f;
  if (main) {
    const Vector3 forward = main->matrix.GetRow3(2);
    const Vector3 point = main->matrix.GetTranslation() + forward * main->zNear;
    // Measures casters from the main camera's near plane, so their distance rules follow the main
    // view and not the light. A camera at z 10 facing +z with zNear 1 gives the plane (0, 0, 1,
    // -11), and a caster at z 31 is at distance 20.
    reference = Vector4(forward, -forward.Dot(point));
    zoom = main->zoom;
  }
  CollectTree(trees_.models.get(), StaticTree::Query::ExtraPlanesCells, viewFrustum_, reference, s, out, true);
  if (clutter) {
    // The copy keeps the light's far plane, so clutterDrawDistance_ does not bound this pass.
    clutterFrustum_ = viewFrustum_;
    CollectTree(trees_.clutter.get(), StaticTree::Query::Full, clutterFrustum_, reference, s, out, true);
  }
  if (walkTree) WalkQuadTreeForShadows(reference, zoom, out, s, noDistance);
  // viewFrustum_ is shared with CullView, so the extra planes are switched off again once the walk
  // has used them.
  for (uint32_t i = 0; i < n; ++i) viewFrustum_.SetClipPlane(static_cast<int>(i), planes[i], false);
}

}  // namespace KVISUAL
