#pragma once
// Ropes between two points of the scene (a chain between posts, a sign on a
// cable): the physics' soft-body ropes, drawn as thin triangular tubes.
//
// The manager owns its ropes and one shared vertex and index store with a
// fixed budget; a rope that would not fit is refused with a message, never
// written past the store. Each rope keeps two rings of node vertices: the one
// BufferIndex names holds the latest physics step, the other the step
// before; Update (once per frame, at SyncFrame) rebuilds the rings only when
// the physics stepped and writes the interpolation between the two into the
// store, then publishes the store under a lock. The render thread reads only
// the published copy (SubmitAll), uploads it to its own device buffers and
// queues one batch per rope.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kgraphics/device/Material.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"

namespace KC {
class Body;
class SoftBody;
class World;
}  // namespace KC
namespace KENGINE {
struct FrameRecord;
}
namespace KGRAPHICS {
class DevIndexBuffer;
class DevVertexBuffer;
}  // namespace KGRAPHICS

namespace KVISUAL {

class BatchRenderer;
struct GeometryBatch;

// One vertex of the shared store: position, colour, two spare floats.
struct RopeVertex {
  float position[3];
  uint32_t colour;
  float spare[2];
};
static_assert(sizeof(RopeVertex) == 24, "the rope shader reads 24-byte vertices");

// What a rope definition table holds.
struct RopeSettings {
  std::string object1, dummy1, object2, dummy2;
  float scale = 1.0f;
  float radius = 0.05f;
  float mass = 1.0f;
  int32_t nodeCount = 2;
  int32_t bendingLevels = 0;
  float damping = 0.0f;
};

// One end of a rope: a world point, and the body that carries it (null: the
// end is fixed in the world).
struct RopeEnd {
  KCORE::Vector3 point;
  KC::Body* body = nullptr;
};

class Rope {
 public:
  ~Rope();
  Rope(const Rope&) = delete;
  Rope& operator=(const Rope&) = delete;

  KC::SoftBody* GetSoftBody() const { return softBody_.get(); }
  uint32_t GetNodeCount() const { return nodeCount_; }
  uint32_t GetFirstVertex() const { return firstVertex_; }
  uint32_t GetVertexCount() const { return nodeCount_ * 3; }
  uint32_t GetFirstIndex() const { return firstIndex_; }
  uint32_t GetIndexCount() const { return (nodeCount_ - 1) * 18; }
  float GetRadius() const { return radius_; }
  const KCORE::Vector3& GetInitialDirection() const { return initialDirection_; }
  // The ring vertices of node i in the half given (0 or 1).
  const KCORE::Vector3* GetRing(uint32_t half, uint32_t node) const { return &rings_[half][size_t(node) * 3]; }
  // The box of the node positions, grown by half a metre on each side.
  const KCORE::Vector3& GetBoundsMin() const { return boundsMin_; }
  const KCORE::Vector3& GetBoundsMax() const { return boundsMax_; }

 private:
  friend class RopeManager;
  Rope() = default;

  std::unique_ptr<KC::SoftBody> softBody_;
  KCORE::Vector3 initialDirection_{0, 1, 0};
  std::vector<KCORE::Vector3> rings_[2];
  uint32_t nodeCount_ = 0;
  uint32_t firstVertex_ = 0;
  uint32_t firstIndex_ = 0;
  float radius_ = 0.0f;
  KCORE::Vector3 boundsMin_, boundsMax_;
};

// The scoped lookups a rope's ends go through (the prefab manager's within
// an instance); tests give their own.
class RopeEndLookup {
 public:
  virtual ~RopeEndLookup() = default;
  // The end point of a dummy of an object (or of a dummy holder), and the
  // body that carries it; false when the object or the dummy is not found.
  virtual bool FindRopeEnd(const std::string& object, const std::string& dummy, uint32_t key, RopeEnd& end) const = 0;
};

// The end at a dummy of a dynamic object (which then carries it), of a static
// object, or registered with the current scene under the dummy's name.
bool FindSceneRopeEnd(const std::string& object, const std::string& dummy, RopeEnd& end);

class RopeManager {
 public:
  static constexpr uint32_t kVertexCapacity = 3072;
  static constexpr uint32_t kIndexCapacity = 17280;
  static constexpr uint32_t kSettleSteps = 100;
  static constexpr uint32_t kColour = 0x08080808u;
  // The rope shader in the engine's shader table.
  static constexpr uint32_t kShader = 74;
  // The opaque bucket the ropes are drawn in.
  static constexpr uint32_t kBucket = 0;

  // The world the ropes hang in (may be null: ropes are made and drawn but
  // not stepped).
  explicit RopeManager(KC::World* world);
  ~RopeManager();
  RopeManager(const RopeManager&) = delete;
  RopeManager& operator=(const RopeManager&) = delete;

  void SetLookup(const RopeEndLookup* lookup) { lookup_ = lookup; }

  // Every rope defined under the table (a table with sub-tables is a folder
  // and is walked into); returns the number made.
  uint32_t LoadRopes(const KCORE::PropertyPath& path, uint32_t key);
  // One rope from a definition table; null when its ends are not found, a
  // setting is missing or out of range, or it does not fit the budget (all
  // but the first reported on the debug output).
  Rope* CreateRope(const KCORE::PropertyPath& path, uint32_t key);
  // One rope between two ends, settled, added to the world and to the store.
  Rope* CreateRopeBetween(const RopeEnd& first, const RopeEnd& last, const RopeSettings& settings,
                          const std::string& source);
  // Reads a definition; false (with a message) when a key is missing or a
  // value is out of range.
  static bool ReadSettings(const KCORE::PropertyPath& path, RopeSettings& settings);

  // Once per frame: the rings of the latest step, the interpolation into the
  // store, the published copy.
  void Update(const KENGINE::FrameRecord& frame);
  // The soft bodies back at their settled positions.
  void ResetAll();
  void RemoveAll();

  const std::vector<std::unique_ptr<Rope>>& GetRopes() const { return ropes_; }
  uint32_t GetVertexCursor() const { return vertexCursor_; }
  uint32_t GetIndexCursor() const { return indexCursor_; }
  uint32_t GetBufferIndex() const { return bufferIndex_; }
  uint32_t GetRefusedCount() const { return refused_; }
  float GetLastFactor() const { return lastFactor_; }
  const RopeVertex* GetVertices() const { return vertices_.data(); }
  const uint16_t* GetIndices() const { return indices_.data(); }
  KCORE::Material& GetMaterial() { return material_; }

  // The published vertices and indices of every rope, as the render thread
  // sees them: (vertices, vertex count, indices, index count) under the lock.
  using PublishedVisitor = void (*)(void* user, const RopeVertex* vertices, uint32_t vertexCount,
                                    const uint16_t* indices, uint32_t indexCount);
  void VisitPublished(PublishedVisitor visitor, void* user) const;

  // Render thread: queues the ropes of every live manager in the renderer's
  // rope bucket, uploading what was published since the last call. Returns
  // the number of ropes queued.
  static uint32_t SubmitAll(BatchRenderer& renderer, const KCORE::Vector3& eye);
  // Render thread: releases the device buffers of every live manager (they
  // are made again at the next SubmitAll).
  static void ReleaseRenderBuffers();
  static uint32_t GetLiveCount();

 private:
  struct RenderState;

  void BuildRings(Rope& rope, uint32_t half) const;
  void WriteVertices(const Rope& rope, float factor);
  static void UpdateBounds(Rope& rope, uint32_t half);
  void Publish();
  uint32_t Submit(BatchRenderer& renderer, const KCORE::Vector3& eye);

  KC::World* world_;
  const RopeEndLookup* lookup_ = nullptr;
  KCORE::Material material_;
  std::vector<std::unique_ptr<Rope>> ropes_;
  std::vector<RopeVertex> vertices_;
  std::vector<uint16_t> indices_;
  uint32_t vertexCursor_ = 0;
  uint32_t indexCursor_ = 0;
  uint32_t bufferIndex_ = 0;
  uint64_t previousStepUs_ = 0;
  uint64_t latestStepUs_ = 0;
  uint32_t refused_ = 0;
  float lastFactor_ = 1.0f;

  // The published copy and the render thread's side.
  mutable std::mutex publishLock_;
  std::vector<RopeVertex> publishedVertices_;
  std::vector<uint16_t> publishedIndices_;
  struct PublishedRope {
    uint32_t firstIndex, indexCount;
    KCORE::Vector3 centre;
  };
  std::vector<PublishedRope> publishedRopes_;
  uint32_t publishedVersion_ = 0;
  std::unique_ptr<RenderState> render_;
};

}  // namespace KVISUAL
