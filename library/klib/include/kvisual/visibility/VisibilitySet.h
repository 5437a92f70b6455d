#pragma once
// The visibility set of a level: which instances a view or a shadow light
// draws. This part holds the movable side: the deferred instance commands,
// the loose quad tree of movable instances, the per-frame blend of moved
// instances between simulation ticks, and the walks of the quad tree for the
// view and shadow passes. The static trees of level content join it with the
// physics' quantised trees.

#include <cstdint>
#include <vector>

#include "kcore/math/Frustum.h"
#include "kvisual/visibility/CullingCells.h"
#include "kvisual/visibility/LooseQuadTree.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {

// The times of a frame that the blend reads, in seconds: the render time
// (frame clock time plus frame delta), the simulation step time and the
// step length. All zero applies commands at once.
struct InstanceClock {
  double renderTime = 0.0;
  double stepTime = 0.0;
  double stepLength = 0.0;
};

class VisibilitySet {
 public:
  enum Operation : uint32_t { kAdd = 0, kRemove = 1, kDestroy = 3 };
  struct Command {
    ModelInstance* instance;
    uint32_t operation;
  };

  // Clutter drawn no further than this (the environment raises it to 500).
  static constexpr float kDefaultClutterDistanceCap = 300.0f;
  static constexpr uint32_t kVisibleLeafRoom = 1024;

  VisibilitySet();
  // Empties the moved-instance list and applies the queued commands.
  ~VisibilitySet();
  VisibilitySet(const VisibilitySet&) = delete;
  VisibilitySet& operator=(const VisibilitySet&) = delete;

  // Deferred commands wait for the next Update; others apply at once, after
  // the instance's queued ones.
  void AddInstance(ModelInstance* instance, bool deferred);
  void RemoveInstance(ModelInstance* instance, bool deferred);
  void DestroyInstance(ModelInstance* instance, bool deferred);
  void SetInstanceInScene(ModelInstance* instance, bool inScene, bool deferred);
  void FlushCommandsFor(ModelInstance* instance);

  // Applies the queued commands, blends the moved instances and refits the tree.
  void Update(const InstanceClock& clock);

  // The instances of the quad tree a view draws: the view frustum record's
  // planes and occlusion volumes cull, and unless noDistance is set an
  // instance is taken only while its distance to the reference plane is below
  // radius * detailScale and the clutter cap scaled by the zoom.
  void WalkQuadTree(const KCORE::Vector4& reference, float zoom, std::vector<ModelInstance*>& out, float detailScale,
                    bool noDistance);
  // The same for a shadow pass: the six planes and the masked extra planes,
  // no occlusion volumes.
  void WalkQuadTreeForShadows(const KCORE::Vector4& reference, float zoom, std::vector<ModelInstance*>& out,
                              float detailScale, bool noDistance);

  KCORE::Frustum& GetViewFrustum() { return viewFrustum_; }
  CellBitset& GetCells() { return cells_; }
  LooseQuadTree& GetQuadTree() { return quadTree_; }
  void SetClutterDistanceCap(float cap) { clutterDistanceCap_ = cap; }
  float GetClutterDistanceCap() const { return clutterDistanceCap_; }
  size_t GetQueuedCommands() const { return commands_.size(); }
  // The limit of a walk for a zoom value: the cap times 1 (zoom >= 1),
  // 1 / zoom (0.5 < zoom < 1) or 2 (zoom <= 0.5).
  float DistanceLimit(float zoom) const;

 private:
  void Queue(ModelInstance* instance, uint32_t operation, bool deferred);
  void ApplyCommand(const Command& command, const InstanceClock& clock);
  void BlendMovedInstances(const InstanceClock& clock);
  void Walk(const KCORE::Vector4& reference, float zoom, std::vector<ModelInstance*>& out, float detailScale,
            bool noDistance, bool shadows);

  std::vector<Command> commands_;
  LooseQuadTree quadTree_;
  KCORE::Frustum viewFrustum_;
  KCORE::Frustum clutterFrustum_;
  float clutterDistanceCap_ = kDefaultClutterDistanceCap;
  CellBitset cells_;
  std::vector<const LooseQuadTree::Node*> visibleLeaves_;
  std::vector<const LooseQuadTree::Node*> stack_;
};

}  // namespace KVISUAL
