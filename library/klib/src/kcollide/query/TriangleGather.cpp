/*
 * Collects the static mesh triangles near an oriented box, by one of two routes. One asks the
 * world's broad phase directly; the other walks a snapshot that points at the static tree's nodes
 * and keeps its own table of records and material flags. Both end in the same loop, which tests
 * shape bounds and then hands the mesh's tree to a triangle query. A shared lock and a generation
 * counter tie readers to writers: a reader object must stay alive while its snapshot is used, and
 * a writer object makes older snapshots rebuild at their next read.
 */
#include "kcollide/query/TriangleGather.h"

#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/query/RayCast.h"
#include "kcollide/world/World.h"

#include <atomic>
#include <shared_mutex>

namespace KC {

namespace {

// Built on first use, so start-up order between source files does not matter.
std::shared_mutex& SceneLock() {
  static std::shared_mutex lock;
  return lock;
}

// Advanced by every writer: a snapshot of an older generation is stale.
std::atomic<uint64_t> gSceneGeneration{1};

// Takes the triangle query as a parameter so that both routes share the filtering. Null records
// are skipped, which QueryOBB relies on. Output is appended: with a capacity of 100 and 30
// triangles written, the next mesh is offered the remaining 70.
template <typename MeshQuery>
uint32_t Gather(StaticRecord* const* records, int32_t n, const QueryBox& box, const Matrix4& boxTransform,
                const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask, MeshQuery query) {
  const float boxData[6] = {box.centre[0],      box.centre[1],      box.centre[2],
                            box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]};
  uint32_t count = 0;
  for (int32_t i = 0; i < n && count < capacity; ++i) {
    if (i + 4 < n) __builtin_prefetch(records[i + 4]);
    const StaticRecord* record = records[i];
    if (!record || !record->shape || record->shape->type != kShapeTriangleMesh) continue;
    const kpShape& shape = *record->shape;
    const float shapeBox[6] = {shape.boundsCentre[0],      shape.boundsCentre[1],      shape.boundsCentre[2],
                               shape.boundsHalfExtents[0], shape.boundsHalfExtents[1], shape.boundsHalfExtents[2]};
    // Drops a shape whose bounds miss the box before its triangle tree is entered.
    if (!OverlapBoxes(shapeBox, record->transform, boxData, boxTransform)) continue;
    const LKDTree* tree = static_cast<const kpShapeTriangleMesh&>(shape).tree;
    if (!tree) continue;
    count += query(record->transform, *tree, box, boxTransform, materialFlags, out + count, capacity - count, mask);
  }
  return count;
}

}  // namespace

// Walks the tree depth first without recursion, following one child at once and stacking the other
// for later. An empty tree or a limit of zero or less gives 0, and once the results are full the
// walk ends at the next overlapping leaf.
uint32_t QueryTreeAABBPrefetched(const TreeView& tree, const float* min, const float* max, uint32_t* results,
                                 int32_t maxCount) {
  if (tree.root == kDbvtNone || !tree.nodes || maxCount <= 0) return 0;
  int32_t qmin[3], qmax[3];
  // The tree's own quantiser: the same records as its box query.
  for (int a = 0; a < 3; ++a) {
    qmin[a] = kpQuantizedDbvt::Quantize(min[a]);
    qmax[a] = kpQuantizedDbvt::Quantize(max[a]);
  }
  uint16_t stack[kDbvtStackSize];
  int sp = 0;
  uint32_t count = 0;
  uint32_t node = tree.root;
  for (;;) {
    const DbvtNode& n = tree.nodes[node];
    // The comparisons are strict, so ranges that merely touch do not overlap: a query from 10 to
    // 20 misses a node from 20 to 30.
    const bool overlap = qmin[0] < n.max[0] && n.min[0] < qmax[0] && qmin[1] < n.max[1] && n.min[1] < qmax[1] &&
                         qmin[2] < n.max[2] && n.min[2] < qmax[2];
    bool descended = false;
    if (overlap) {
      if (n.IsLeaf()) {
        if (count >= static_cast<uint32_t>(maxCount)) return count;
        results[count++] = n.link;
      } else {
        if (sp < kDbvtStackSize) {
          stack[sp++] = static_cast<uint16_t>(n.Child(1));
        } else {
          // The second child is left out here, so the result lacks that subtree, but the walk goes
          // on with the first.
          ReportLimit(Limit::TreeStack, "a tree traversal stack");
        }
        node = n.Child(0);
        __builtin_prefetch(&tree.nodes[node]);
        descended = true;
      }
    }
    if (!descended) {
      if (sp == 0) break;
      node = stack[--sp];
      __builtin_prefetch(&tree.nodes[node]);
    }
  }
  return count;
}

// Searches with the world-axis bounds of the turned box, so it can return records that the box
// itself misses; Gather filters those out.
uint32_t StaticTreeQuery::QueryOBB(const QueryBox& box, const Matrix4& boxTransform, StaticRecord** results,
                                   int32_t maxCount) const {
  if (!tree) return 0;
  float mn[3], mx[3];
  WorldBounds(box.centre, box.halfExtents, boxTransform, mn, mx);
  thread_local std::vector<uint32_t> ids(kGatherRecords);
  // The scratch list holds kGatherRecords ids, so a larger limit is cut to fit.
  if (maxCount > kGatherRecords) maxCount = kGatherRecords;
  const uint32_t n = QueryTreeAABBPrefetched(*tree, mn, mx, ids.data(), maxCount);
  // An id past the end of the table becomes null instead of being dropped, so the count still
  // matches the tree's.
  for (uint32_t i = 0; i < n; ++i) results[i] = ids[i] < recordCount ? records[ids[i]] : nullptr;
  return n;
}

// Holds the lock for the object's lifetime, which keeps writers out while the snapshot's node
// pointer is in use.
StaticSceneReader::StaticSceneReader() { SceneLock().lock_shared(); }

StaticSceneReader::~StaticSceneReader() { SceneLock().unlock_shared(); }

// Rebuilds the snapshot only when the world or the generation has changed. The result points into
// the caller's snapshot, and is null when there is no current world.
const CollisionSnapshot* StaticSceneReader::Read(StaticSceneSnapshot& snapshot) const {
  const World* world = World::Current();
  if (!world) return nullptr;
  if (snapshot.world_ != world || snapshot.generation_ != gSceneGeneration.load(std::memory_order_acquire))
    snapshot.Take(*world);
  return &snapshot.Snapshot();
}

StaticSceneWriter::StaticSceneWriter() {
  SceneLock().lock();
  // Raised under the exclusive lock, so the generation cannot move while a reader is at work.
  gSceneGeneration.fetch_add(1, std::memory_order_acq_rel);
}

StaticSceneWriter::~StaticSceneWriter() { SceneLock().unlock(); }

// Expects the scene lock to be held, as it is in Read. The nodes are not copied: the view points
// at the tree's own array.
void StaticSceneSnapshot::Take(const World& world) {
  world_ = &world;
  generation_ = gSceneGeneration.load(std::memory_order_acquire);
  const kpQuantizedDbvt& tree = world.BroadPhase().staticTree;
  view_.root = tree.Root();
  view_.nodes = tree.Root() == kDbvtNone ? nullptr : &tree.Node(0);
  records_.clear();
  if (view_.nodes) {
    const float lo[3] = {-8.0e6f, -8.0e6f, -8.0e6f}, hi[3] = {8.0e6f, 8.0e6f, 8.0e6f};
    std::vector<uint32_t> ids(static_cast<size_t>(tree.LeafCount()) + 1);
    const int32_t n = tree.QueryAABB(lo, hi, ids.data(), static_cast<int32_t>(ids.size()));
    uint32_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t id = ids[static_cast<size_t>(i)];
      most = id + 1 > most ? id + 1 : most;
    }
    // Ids index the table directly, so the highest one sets its size: leaves with ids 2 and 5 give
    // six slots, four of them null.
    records_.assign(most, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t id = ids[static_cast<size_t>(i)];
      records_[id] = world.BroadPhase().StaticAt(id);
    }
  }
  // Set once the table has its final size, because assign can move its storage.
  query_.tree = &view_;
  query_.records = records_.data();
  query_.recordCount = static_cast<uint32_t>(records_.size());
  for (uint32_t i = 0; i < 64; ++i) materials_[i] = world.StaticMaterialFlags()[i];
  snapshot_.statics = &query_;
  snapshot_.materials = materials_;
}

uint32_t QueryShapes(const World& world, const QueryBox& box, const Matrix4& boxTransform,
                     const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask) {
  float mn[3], mx[3];
  WorldBounds(box.centre, box.halfExtents, boxTransform, mn, mx);
  thread_local std::vector<StaticRecord*> records(kGatherRecords);
  const int32_t n = world.BroadPhase().QueryStatic(mn, mx, records.data(), kGatherRecords);
  return Gather(records.data(), n, box, boxTransform, materialFlags, out, capacity, mask, &QueryMeshTriangles);
}

uint32_t QueryShapesUntransformed(const World& world, const QueryBox& box, const uint32_t* materialFlags,
                                  TriangleRecord* out, uint32_t capacity, uint32_t mask) {
  return QueryShapes(world, box, Matrix4(), materialFlags, out, capacity, mask);
}

// The counterpart of QueryShapes that reads no world, only the snapshot; one without statics gives
// 0.
uint32_t QueryShapesInTree(const CollisionSnapshot& snapshot, const QueryBox& box, const Matrix4& boxTransform,
                           const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask) {
  if (!snapshot.statics) return 0;
  thread_local std::vector<StaticRecord*> records(kGatherRecords);
  const uint32_t n = snapshot.statics->QueryOBB(box, boxTransform, records.data(), kGatherRecords);
  return Gather(records.data(), static_cast<int32_t>(n), box, boxTransform, materialFlags, out, capacity, mask,
                &QueryMeshTrianglesPrefetched);
}

}  // namespace KC
