#pragma once
// The one particle system of the program: the job queue "JQ_Particle" with
// its update and draw ports, the billboard, mesh and screen pipes, the type
// tables the particle effects fill, the instance-transform slots through
// which particles ride with their owners, and the per-viewport cameras.
//
// Threads: the main thread emits, runs Update (one 16 ms tick at most per
// call) and Sync (SyncFrame); the render thread runs PrepareDraw, the draws
// and EndDraw; the jobs run on the queue's one consumer thread. What one
// side writes the other reads only through a copy made at a port wait:
// type tables and the emitters' camera are published by Sync.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/runtime/Singleton.h"
#include "kvisual/particle/ParticleKernels.h"
#include "kvisual/particle/ParticlePipes.h"

namespace KCORE {
class JobQueueGeneric;
struct JobPort;
class Material;
class Camera;
}  // namespace KCORE

namespace KVISUAL {

// A kind's static data: the effects write the staged records on the main
// (or loading) thread; Sync copies them into the records the jobs read.
template <class T>
class ParticleTypeTable {
 public:
  explicit ParticleTypeTable(uint32_t capacity)
      : capacity_(capacity), stagedCommon_(capacity), staged_(capacity), common_(capacity), records_(capacity) {}

  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetCount() const { return count_; }
  uint32_t GetPublishedCount() const { return publishedCount_; }
  // The next index, or kNoParticleType when the table is full.
  uint32_t Allocate() { return count_ < capacity_ ? count_++ : kNoParticleType; }
  bool Set(uint32_t index, const ParticleTypeCommon& common, const T& record) {
    if (index >= count_) return false;
    stagedCommon_[index] = common;
    staged_[index] = record;
    dirty_ = true;
    return true;
  }
  void Clear() {
    count_ = 0;
    dirty_ = true;
  }
  // Called with no job of this kind running.
  void Publish() {
    if (!dirty_) return;
    std::copy(stagedCommon_.begin(), stagedCommon_.begin() + count_, common_.begin());
    std::copy(staged_.begin(), staged_.begin() + count_, records_.begin());
    publishedCount_ = count_;
    dirty_ = false;
  }
  ParticleTypeView<ParticleTypeCommon> CommonView() const { return {common_.data(), publishedCount_}; }
  ParticleTypeView<T> RecordView() const { return {records_.data(), publishedCount_}; }
  const T* Staged(uint32_t index) const { return index < count_ ? &staged_[index] : nullptr; }
  const ParticleTypeCommon* StagedCommon(uint32_t index) const { return index < count_ ? &stagedCommon_[index] : nullptr; }

 private:
  uint32_t capacity_;
  uint32_t count_ = 0;
  uint32_t publishedCount_ = 0;
  bool dirty_ = false;
  std::vector<ParticleTypeCommon> stagedCommon_;
  std::vector<T> staged_;
  std::vector<ParticleTypeCommon> common_;
  std::vector<T> records_;
};

class ParticleManager : public KCORE::Singleton<ParticleManager> {
 public:
  static constexpr uint32_t kTransformSlots = 128;
  static constexpr int32_t kTickMs = 16;

  // Writes its owner's current world matrix into `storage` (or a matrix of
  // its own) and returns the matrix to use; `owner` identifies it.
  class InstanceTransformCallback {
   public:
    explicit InstanceTransformCallback(const void* owner) : owner_(owner) {}
    virtual ~InstanceTransformCallback() = default;
    virtual const KCORE::Matrix4* GetTransform(KCORE::Matrix4* storage) = 0;
    const void* GetOwner() const { return owner_; }

   private:
    const void* owner_;
  };

  ParticleManager();
  ~ParticleManager();
  ParticleManager(const ParticleManager&) = delete;
  ParticleManager& operator=(const ParticleManager&) = delete;

  // Frame operations (see the header comment for their threads).
  void Update(int32_t elapsedMs);
  void Sync(float interpolation);
  void PrepareDraw(uint32_t viewportCount, const KCORE::Camera* cameras, float nearDistance, uint32_t flags);
  void DrawBillboards(uint32_t viewportCount, const KCORE::Camera* cameras);
  void DrawMeshes(uint32_t viewport);
  void DrawScreen(uint32_t viewport);
  void EndDraw();
  void SkipBillboards();
  void Reset();
  void ClearPipes();
  void SetViewportCount(uint32_t n);
  // Waits until every posted job has run (tests, shutdown, table changes).
  void WaitForJobs();

  // Emission (viewport 0 from the effects); dropped when the pipe is off or
  // its pending buffer is full.
  void AddBillboard(uint32_t viewport, const ParticleSpawnInfo& spawn);
  void AddMesh(uint32_t viewport, const ParticleSpawnInfo& spawn);
  void AddScreen(uint32_t viewport, const Particle& particle);

  // Type tables. Allocation past a table's capacity is refused with a
  // message naming the effect and gives kNoParticleType.
  uint32_t AllocateBillboardStaticIndex(const char* effectName = nullptr);
  uint32_t AllocateMeshStaticIndex(const char* effectName = nullptr);
  uint32_t AllocateScreenStaticIndex(const char* effectName = nullptr);
  void SetBillboardStaticData(uint32_t index, const ParticleTypeCommon& common, const BillboardParticleType& type);
  void SetMeshStaticData(uint32_t index, const ParticleTypeCommon& common, const MeshParticleType& type);
  void SetScreenStaticData(uint32_t index, const ParticleTypeCommon& common, const ScreenParticleType& type);
  // Restarts all three tables (a level's effects are initialised next);
  // waits for the jobs first.
  void ClearTypeTables();
  // Copies the staged type records to the jobs' (Sync does this).
  void PublishTypeTables();
  const ParticleTypeTable<BillboardParticleType>& GetBillboardTypes() const { return billboardTypes_; }
  const ParticleTypeTable<MeshParticleType>& GetMeshTypes() const { return meshTypes_; }
  const ParticleTypeTable<ScreenParticleType>& GetScreenTypes() const { return screenTypes_; }

  // Instance transforms. Registration past 128 slots is refused (-1).
  int32_t AddInstanceTransformCallback(InstanceTransformCallback* callback);
  void RemoveInstanceTransformCallback(InstanceTransformCallback* callback);
  int32_t FindCallbackSlot(const void* owner) const;
  void UpdateInstanceTransforms();
  const KCORE::Matrix4& GetInstanceMatrix(uint32_t slot) const { return current_[slot < kTransformSlots ? slot : 0]; }
  const KCORE::Matrix4* GetJobMatrices() const { return jobMatrices_; }

  // Cameras: the render thread's blocks, and the copy the emitters read,
  // taken by Sync.
  const ParticleCameraBlock& GetEmitterCamera(uint32_t viewport) const { return emitterCameras_[viewport & 1u]; }
  const ParticleCameraBlock& GetDrawCamera(uint32_t viewport) const { return drawCameras_[viewport & 1u]; }
  void SetEmitterCamera(uint32_t viewport, const ParticleCameraBlock& block) { emitterCameras_[viewport & 1u] = block; }
  // The point relative to viewport's emitter camera in its right, up and
  // forward axes.
  KCORE::Vector3 ToCameraSpace(uint32_t viewport, const KCORE::Vector3& point) const;

  void SetBillboardMaterial(KCORE::Material* material);
  void SetScreenMaterial(KCORE::Material* material);
  void SetMeshMaterial(KCORE::Material* material) { meshMaterial_ = material; }
  void SetBillboardFillLimit(const float limits[4]) { billboards_->SetFillLimit(limits); }

  void SetBillboardsEnabled(bool enabled) { billboardsEnabled_ = enabled; }
  void SetScreenEnabled(bool enabled) { screenEnabled_ = enabled; }
  bool GetBillboardsEnabled() const { return billboardsEnabled_; }
  bool GetScreenEnabled() const { return screenEnabled_; }

  int32_t GetTickRemainderMs() const { return tickRemainderMs_; }
  uint32_t GetTicks() const { return ticks_; }
  float GetTickSeconds() const { return tickSeconds_; }
  float GetBackTime() const { return backTime_; }
  float GetBackFraction() const { return backFraction_; }
  uint32_t GetViewportCount() const { return viewportCount_; }

  ParticleBillboardPipe& GetBillboardPipe() { return *billboards_; }
  ParticleMeshPipe& GetMeshPipe() { return *meshes_; }
  ParticleScreenPipe& GetScreenPipe() { return *screen_; }
  KCORE::JobQueueGeneric& GetQueue() { return *queue_; }

 private:
  std::unique_ptr<ParticleBillboardPipe> billboards_;
  std::unique_ptr<ParticleMeshPipe> meshes_;
  std::unique_ptr<ParticleScreenPipe> screen_;
  bool screenEnabled_ = true;
  bool billboardsEnabled_ = true;
  std::unique_ptr<KCORE::JobQueueGeneric> queue_;
  KCORE::JobPort* updatePort_ = nullptr;
  KCORE::JobPort* drawPort_ = nullptr;
  KCORE::Material* billboardMaterial_ = nullptr;
  KCORE::Material* screenMaterial_ = nullptr;
  KCORE::Material* meshMaterial_ = nullptr;
  uint32_t viewportCount_ = 0;
  int32_t tickRemainderMs_ = 0;
  uint32_t ticks_ = 0;
  float tickSeconds_ = kParticleTick;
  float backTime_ = kParticleTick;
  float backFraction_ = 1.0f;
  ParticleCameraBlock drawCameras_[kParticleMaxViewports];
  ParticleCameraBlock emitterCameras_[kParticleMaxViewports];
  mutable std::mutex tableLock_;
  ParticleTypeTable<BillboardParticleType> billboardTypes_{512};
  ParticleTypeTable<MeshParticleType> meshTypes_{512};
  ParticleTypeTable<ScreenParticleType> screenTypes_{384};
  struct Slot {
    uint32_t used = 0;
    InstanceTransformCallback* callback = nullptr;
  };
  Slot slots_[kTransformSlots];
  KCORE::Matrix4 current_[kTransformSlots];
  KCORE::Matrix4 jobMatrices_[kTransformSlots];
  uint32_t firstFreeSlot_ = 0;
};

}  // namespace KVISUAL
