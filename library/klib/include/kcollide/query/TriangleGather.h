#pragma once
// The static scene's world-space triangles inside an oriented box, gathered
// from every static record the box reaches, for the probes. The snapshot form
// reads only a copy of the static tree's view and its record table, so a
// worker thread can gather while the main thread steps (the static scene must
// not change meanwhile).

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/tree/BroadPhase.h"

#include <cstdint>
#include <vector>

namespace KC {

class World;

constexpr int32_t kGatherRecords = 8192;

struct TreeView {
  uint32_t root = kDbvtNone;
  const DbvtNode* nodes = nullptr;
};

// The static tree's view and the table from its leaf user words to records.
struct StaticTreeQuery {
  const TreeView* tree = nullptr;
  StaticRecord* const* records = nullptr;
  uint32_t recordCount = 0;

  uint32_t QueryOBB(const QueryBox& box, const Matrix4& boxTransform, StaticRecord** results, int32_t maxCount) const;
};

struct CollisionSnapshot {
  const StaticTreeQuery* statics = nullptr;
  const uint32_t* materials = nullptr;  // collision-flags word per static material
};

// Owns what a snapshot points at; rebuilt whenever the static scene changes.
class StaticSceneSnapshot {
 public:
  void Take(const World& world);
  const CollisionSnapshot& Snapshot() const { return snapshot_; }

 private:
  friend class StaticSceneReader;
  const World* world_ = nullptr;
  uint64_t generation_ = 0;
  TreeView view_;
  StaticTreeQuery query_;
  std::vector<StaticRecord*> records_;
  uint32_t materials_[64] = {};
  CollisionSnapshot snapshot_;
};

// Threads other than the main one read the static scene (static tree,
// records, their shapes and meshes, the material table) only while they hold
// a reader. The world changes that scene, and comes and goes, only under a
// writer, so a change waits for the running reader and no reader meets half
// a change. Readers must not be held on the thread that changes the scene.
class StaticSceneReader {
 public:
  StaticSceneReader();
  ~StaticSceneReader();
  StaticSceneReader(const StaticSceneReader&) = delete;
  StaticSceneReader& operator=(const StaticSceneReader&) = delete;

  // The current world's static scene through the snapshot, which is taken
  // again first when the scene changed since; null without a world.
  const CollisionSnapshot* Read(StaticSceneSnapshot& snapshot) const;
};

class StaticSceneWriter {
 public:
  StaticSceneWriter();
  ~StaticSceneWriter();
  StaticSceneWriter(const StaticSceneWriter&) = delete;
  StaticSceneWriter& operator=(const StaticSceneWriter&) = delete;
};

// Leaf user words of the boxes strictly overlapping min..max, in depth-first order.
uint32_t QueryTreeAABBPrefetched(const TreeView& tree, const float* min, const float* max, uint32_t* results,
                                 int32_t maxCount);

uint32_t QueryShapes(const World& world, const QueryBox& box, const Matrix4& boxTransform,
                     const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask);
uint32_t QueryShapesUntransformed(const World& world, const QueryBox& box, const uint32_t* materialFlags,
                                  TriangleRecord* out, uint32_t capacity, uint32_t mask);
uint32_t QueryShapesInTree(const CollisionSnapshot& snapshot, const QueryBox& box, const Matrix4& boxTransform,
                           const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask);

}  // namespace KC
