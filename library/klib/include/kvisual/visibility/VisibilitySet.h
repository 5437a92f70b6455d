#pragma once
// The visibility set of a level: which instances a view or a shadow light
// draws. Static content (models, horizon and landmark models, clutter,
// antiportals, lights) lives in five static trees; what moves lives in the
// loose quad tree, changed through deferred instance commands and blended
// between simulation ticks. The view pass selects the occluders, queries the
// trees with the distance rules and walks the quad tree; the shadow pass does
// the same for a light's view with extra planes.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Frustum.h"
#include "kcore/time/FrameRecord.h"
#include "kgraphics/device/Material.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/CullingCells.h"
#include "kvisual/visibility/LooseQuadTree.h"
#include "kvisual/visibility/ModelInstance.h"
#include "kvisual/visibility/StaticTree.h"

namespace KVISUAL {

// The times of a frame that the blend reads, in seconds: the render time
// (the frame clock's time plus its delta), the simulation step's time and
// length. All zero applies commands at once.
struct InstanceClock {
  double renderTime = 0.0;
  double stepTime = 0.0;
  double stepLength = 0.0;

  // The game-time line's frame time plus span, and the game tick's time and
  // step, of a frame record.
  static InstanceClock Of(const KENGINE::FrameRecord& frame);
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
  void Update(const KENGINE::FrameRecord& frame);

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

  // --- static content ---------------------------------------------------------

  void SetStaticTrees(StaticTrees trees);
  // Static models and clutter by their box (centre, half extents); the
  // instance's tree handle becomes the leaf id with bit 31 set. The distance
  // rules take the instance's position, radius and draw distance as they are
  // now: a static instance that moves is removed and added again.
  void AddStaticModel(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, ModelInstance* instance);
  void RemoveStaticModel(ModelInstance* instance);
  void AddClutter(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, ModelInstance* instance);
  void RemoveClutter(ModelInstance* instance);
  // Horizon and landmark models, drawn at any distance.
  void AddHorizonModel(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, ModelInstance* instance);
  void RemoveHorizonModel(ModelInstance* instance);
  void AddAntiportal(Antiportal* antiportal);
  void RemoveAntiportal(Antiportal* antiportal);
  SceneLightLists& GetLights() { return lights_; }
  void RebuildStaticTrees();
  float GetClutterDrawDistance() const { return clutterDrawDistance_; }
  // The loader's cell classification: records of nine floats (P0, P1, the
  // cell point C); C's cell receives the classes of P0 and P1. Records whose
  // cell point is off the grid are skipped.
  void BuildCellTable(uint32_t count, const float* records, float cellSize, float offset);
  // Class pair (x, z) of point 0 or 1 of a cell.
  void GetCellClass(uint32_t ix, uint32_t iz, int point, int16_t* x, int16_t* z) const;

  // --- passes -------------------------------------------------------------------

  // Whether an instance at signed distance d, of radius r and maximum draw
  // distance m, passes for detail scale s: d < m and d < r * s.
  static bool PassesDistanceRules(float d, float r, float s, float m);
  // The main view pass: occluders, horizon, static models, clutter and (with
  // walkTree) the quad tree, appended to out.
  void CullView(const KCORE::Camera& camera, std::vector<ModelInstance*>& out, float detailScale, bool noDistance,
                bool walkTree, float staticFarDistance);
  // The shadow caster pass of a light's camera with up to ten extra planes;
  // main is the view camera the distances are measured from, or null.
  void CullShadowCasters(const KCORE::Camera* main, const KCORE::Camera& light, const KCORE::Vector4* planes,
                         uint32_t planeCount, std::vector<ModelInstance*>& out, float detailScale, bool noDistance,
                         bool walkTree, bool clutter);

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
  void Update(const InstanceClock& clock);
  void BlendMovedInstances(const InstanceClock& clock);
  void Walk(const KCORE::Vector4& reference, float zoom, std::vector<ModelInstance*>& out, float detailScale,
            bool noDistance, bool shadows);

  void CollectTree(StaticTree* tree, StaticTree::Query query, const KCORE::Frustum& frustum,
                   const KCORE::Vector4& reference, float detailScale, std::vector<ModelInstance*>& out,
                   bool distanceRules);
  void AddToTree(StaticTree* tree, const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, uint32_t cell,
                 ModelInstance* instance);
  void RemoveFromTree(StaticTree* tree, ModelInstance* instance);

  std::vector<Command> commands_;
  StaticTrees trees_;
  SceneLightLists lights_;
  float clutterDrawDistance_ = 0.0f;
  std::vector<Antiportal*> antiportals_;
  std::vector<int32_t> antiportalLeaves_;
  std::vector<int32_t> horizonLeaves_;
  std::vector<ModelInstance*> horizonInstances_;
  int16_t cellTable_[kCellsPerSide][kCellsPerSide][2][2] = {};
  std::vector<void*> scratch_;
  LooseQuadTree quadTree_;
  KCORE::Frustum viewFrustum_;
  KCORE::Frustum clutterFrustum_;
  float clutterDistanceCap_ = kDefaultClutterDistanceCap;
  CellBitset cells_;
  std::vector<const LooseQuadTree::Node*> visibleLeaves_;
  std::vector<const LooseQuadTree::Node*> stack_;
};

}  // namespace KVISUAL
