#pragma once
// The three particle pipes. Each keeps, per viewport, a ring of six live
// buffers and six pending buffers: emissions go to the pending buffer in
// use, every tick an update job reads the newest live buffer and the pending
// one handed to it and writes the next, and every frame a draw job turns the
// newest buffer into vertices that the render thread uploads and draws.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvisual/light/Light.h"
#include "kvisual/particle/ParticleKernels.h"

namespace KCORE {
class JobQueueGeneric;
struct JobPort;
struct JobHeader;
class Material;
class Camera;
}  // namespace KCORE

namespace KGRAPHICS {
class DevVertexBuffer;
class DevIndexBuffer;
class DevTexture;
}  // namespace KGRAPHICS

namespace KVISUAL {

class ParticleManager;
class ParticleSceneCaster;
class SceneLightLists;

constexpr uint32_t kParticleRingBuffers = 6;
constexpr uint32_t kParticleMaxViewports = 2;

// The storage and ring arithmetic every pipe shares.
class ParticleRing {
 public:
  struct Work {
    const Particle* source = nullptr;
    Particle* destination = nullptr;
    uint32_t liveCount = 0;
    const Particle* pending = nullptr;
    uint32_t pendingCount = 0;
    uint32_t capacity = 0;
    uint32_t destinationIndex = 0;
    ParticleLiveSet* set = nullptr;
  };

  ParticleRing(uint32_t liveTotal, uint32_t pendingTotal);

  // Buffers divided among n viewports (1 or 2); every count starts at 0.
  void Divide(uint32_t viewports);
  void Clear();
  // The next pending record of the viewport, or null when its pending
  // buffer is full (the emission is dropped).
  Particle* Add(uint32_t viewport);
  // Hands the newest live buffer and the pending emissions to an update and
  // switches emission to the next pending buffer; false when there is
  // nothing to update (no live and no pending particles).
  bool TakeWork(uint32_t viewport, Work* work);
  // The particles the last update published for the viewport.
  const Particle* Live(uint32_t viewport, uint32_t* count) const;

  uint32_t GetViewports() const { return viewports_; }
  uint32_t GetLiveCapacity() const { return liveCapacity_; }
  uint32_t GetPendingCapacity() const { return pendingCapacity_; }
  uint32_t GetPendingCount(uint32_t viewport) const { return views_[viewport].pendingCount; }

 private:
  struct View {
    Particle* live[kParticleRingBuffers] = {};
    Particle* pending[kParticleRingBuffers] = {};
    uint32_t pendingInUse = 0;
    uint32_t pendingCount = 0;
  };
  std::vector<Particle> storage_;
  uint32_t liveTotal_, pendingTotal_;
  uint32_t viewports_ = 1;
  uint32_t liveCapacity_ = 0, pendingCapacity_ = 0;
  View views_[kParticleMaxViewports];
  ParticleLiveSet sets_[kParticleMaxViewports];
};

class ParticlePipe {
 public:
  ParticlePipe(ParticleManager& manager, uint32_t liveTotal, uint32_t pendingTotal, const char* updateName,
               const char* drawName);
  virtual ~ParticlePipe();
  ParticlePipe(const ParticlePipe&) = delete;
  ParticlePipe& operator=(const ParticlePipe&) = delete;

  virtual void SetViewportCount(uint32_t n) { ring_.Divide(n); }
  void Clear() { ring_.Clear(); }
  // Main thread, once per tick and viewport.
  void PostUpdate(uint32_t viewport, KCORE::JobQueueGeneric& queue, KCORE::JobPort* updatePort);
  // Render thread, once per frame (the draw port idle).
  void PostDraw(uint32_t viewports, float backFraction, float backTime, KCORE::JobQueueGeneric& queue,
                KCORE::JobPort* drawPort);

  ParticleRing& GetRing() { return ring_; }
  const ParticleRing& GetRing() const { return ring_; }

 protected:
  virtual void RunUpdate(const ParticleRing::Work& work) = 0;
  virtual void RunDraw(uint32_t viewport, const Particle* live, uint32_t count) = 0;
  virtual void ClearDraw(uint32_t viewport) = 0;

  ParticleManager& manager_;
  ParticleRing ring_;
  ParticleViewBlock views_[kParticleMaxViewports];

 private:
  static void UpdateJob(void* context, KCORE::JobHeader* job);
  static void DrawJob(void* context, KCORE::JobHeader* job);
  KCORE::JobHeader* updateJob_ = nullptr;
  KCORE::JobHeader* drawJob_ = nullptr;
};

class ParticleBillboardPipe final : public ParticlePipe {
 public:
  static constexpr uint32_t kLive = 8192, kPending = 204;
  // The scene's lamps the billboards are lit by: of the lamps a view
  // gathers from the light list (static and moving, at most 64), the
  // kBillboardLamps whose reach comes nearest its camera; their values go
  // to the pixel shader's registers from kBillboardLampRegister on.
  static constexpr uint32_t kBillboardLamps = 8, kBillboardLampsGathered = 64, kBillboardLampRegister = 200;
  explicit ParticleBillboardPipe(ParticleManager& manager);
  ~ParticleBillboardPipe() override;

  void SetFillLimit(const float limits[4]);
  const float* GetFillLimit() const { return fillLimit_; }
  // The draw job's output of a viewport; read after the draw port is idle.
  const BillboardVertex* GetVertices(uint32_t viewport) const;
  const ParticleDrawRanges& GetRanges(uint32_t viewport) const { return ranges_[viewport]; }
  const ParticleLight* GetLights() const { return lights_; }
  // The scene's list of moving lights that the particles' lights join while
  // they shine (null: none). Changing it takes them out of the old one; the
  // owner of a list clears it here before the list goes.
  void SetLightList(SceneLightLists* list);
  SceneLightLists* GetLightList() const { return lightList_; }
  // The scene light of a particle light (listed while in use).
  const KCORE::Light& GetSceneLight(uint32_t i) const { return sceneLights_[i]; }
  // Render thread: waits for the draw job, updates the lights, uploads the
  // vertices and draws them into the offscreen levels for the post chain.
  void Draw(uint32_t viewports, const KCORE::Camera* cameras, KCORE::Material* material, KCORE::JobPort* drawPort);
  void EndDraw() {}

 private:
  void RunUpdate(const ParticleRing::Work& work) override;
  void RunDraw(uint32_t viewport, const Particle* live, uint32_t count) override;
  void ClearDraw(uint32_t viewport) override { ranges_[viewport] = ParticleDrawRanges(); }
  void UpdateLights();
  void UnlistLights();
  void WriteLamps(const KCORE::Camera& camera);
  bool PrepareDevice();
  void ReleaseDevice();

  std::vector<BillboardVertex> vertices_;
  ParticleDrawRanges ranges_[kParticleMaxViewports];
  ParticleLight lights_[kParticleLights];
  KCORE::Light sceneLights_[kParticleLights];
  bool listed_[kParticleLights] = {};
  SceneLightLists* lightList_ = nullptr;
  float fillLimit_[4] = {4.0f, 20.0f, 40.0f, 100000000.0f};
  KGRAPHICS::DevVertexBuffer* buffers_[kParticleMaxViewports] = {};
  KGRAPHICS::DevTexture* levels_[3] = {};
  uint32_t levelWidth_ = 0, levelHeight_ = 0;
};

class ParticleScreenPipe final : public ParticlePipe {
 public:
  static constexpr uint32_t kLive = 2048, kPending = 204;
  explicit ParticleScreenPipe(ParticleManager& manager);
  ~ParticleScreenPipe() override;

  const ScreenVertex* GetVertices(uint32_t viewport) const;
  uint32_t GetVertexCount(uint32_t viewport) const { return counts_[viewport]; }
  void Draw(uint32_t viewport, KCORE::Material* material, KCORE::JobPort* drawPort);
  void EndDraw() {}

 private:
  void RunUpdate(const ParticleRing::Work& work) override;
  void RunDraw(uint32_t viewport, const Particle* live, uint32_t count) override;
  void ClearDraw(uint32_t viewport) override { counts_[viewport] = 0; }

  std::vector<ScreenVertex> vertices_;
  uint32_t counts_[kParticleMaxViewports] = {};
  KGRAPHICS::DevVertexBuffer* buffers_[kParticleMaxViewports] = {};
};

// One shape of the mesh scene: its range in the shape buffers.
struct ParticleMeshShape {
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  uint32_t firstVertex = 0;
  uint32_t firstIndex = 0;
};

// Shape vertex of the particle_mesh shader's geometry stream.
struct ParticleMeshVertex {
  float position[3];
  float u;
  float normal[3];
  float v;
};
static_assert(sizeof(ParticleMeshVertex) == 32, "mesh shape vertices are 32 bytes");

struct ParticleMeshVariant {
  uint16_t shape = 0;
  uint16_t cumulativeWeight = 0;
  float restitution = 0.0f;
  float gravity = 0.0f;
};

struct ParticleMeshGroup {
  static constexpr uint32_t kMaxVariants = 8;
  std::vector<ParticleMeshVariant> variants;
  uint32_t totalWeight = 0;
  // The first variant whose cumulative weight exceeds r; null for an empty
  // group or one of total weight 0.
  const ParticleMeshVariant* Pick(uint32_t random) const;
};

class ParticleMeshPipe final : public ParticlePipe {
 public:
  static constexpr uint32_t kLive = 8192, kPending = 128, kInstances = 20000;
  static constexpr uint32_t kMaxShapes = 255, kMaxShapeVertices = 16384, kMaxShapeIndices = 49152;
  static constexpr uint32_t kMaxGroups = 64;

  explicit ParticleMeshPipe(ParticleManager& manager);
  ~ParticleMeshPipe() override;

  void SetViewportCount(uint32_t n) override;

  // Shapes: the built-in cube is shape 0 until a scene brings its own.
  void ClearShapes();
  uint32_t FindOrAddShape(const std::string& name);
  int32_t FindShape(const std::string& name) const;
  // Appends a shape's triangles; false (with a message) past the limits.
  bool AddShapeGeometry(const std::string& name, const ParticleMeshVertex* vertices, uint32_t vertexCount,
                        const uint16_t* indices, uint32_t indexCount);
  uint32_t GetShapeCount() const { return static_cast<uint32_t>(shapes_.size()); }
  const ParticleMeshShape& GetShape(uint32_t i) const { return shapes_[i]; }
  const ParticleMeshVertex* GetShapeVertices() const { return shapeVertices_.data(); }

  // Groups by the dotted text of their property path. The 65th is refused.
  ParticleMeshGroup* AddGroup(const std::string& key);
  ParticleMeshGroup* FindGroup(const std::string& key);
  void ClearGroups();
  uint32_t GetGroupCount() const { return static_cast<uint32_t>(groups_.size()); }

  // Where the update jobs cast their rays (null: the level's static scene).
  void SetRayCaster(ParticleRayCaster* caster) { caster_ = caster; }

  const MeshInstance* GetInstances(uint32_t viewport) const;
  uint32_t GetBatchCount(uint32_t viewport) const { return batchCounts_[viewport]; }
  const ParticleMeshBatch* GetBatches(uint32_t viewport) const { return batches_[viewport].data(); }
  void Draw(uint32_t viewport, KCORE::Material* material, KCORE::JobPort* drawPort);
  void EndDraw() {}

 private:
  void RunUpdate(const ParticleRing::Work& work) override;
  void RunDraw(uint32_t viewport, const Particle* live, uint32_t count) override;
  void ClearDraw(uint32_t viewport) override { batchCounts_[viewport] = 0; }
  void AddBuiltInCube();

  std::vector<MeshInstance> instances_;
  uint32_t instanceCapacity_ = kInstances;
  std::vector<ParticleMeshBatch> batches_[kParticleMaxViewports];
  uint32_t batchCounts_[kParticleMaxViewports] = {};
  std::vector<std::string> shapeNames_;
  std::vector<ParticleMeshShape> shapes_;
  std::vector<ParticleMeshVertex> shapeVertices_;
  std::vector<uint16_t> shapeIndices_;
  bool shapesDirty_ = true;
  std::recursive_mutex shapesLock_;
  std::vector<std::unique_ptr<ParticleMeshGroup>> groups_;
  std::unordered_map<std::string, ParticleMeshGroup*> groupsByKey_;
  ParticleRayCaster* caster_ = nullptr;
  std::unique_ptr<ParticleSceneCaster> sceneCaster_;
  KGRAPHICS::DevVertexBuffer* instanceBuffer_ = nullptr;
  KGRAPHICS::DevVertexBuffer* shapeBuffer_ = nullptr;
  KGRAPHICS::DevIndexBuffer* shapeIndexBuffer_ = nullptr;
};

}  // namespace KVISUAL
