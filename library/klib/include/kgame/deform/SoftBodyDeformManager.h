#pragma once
// The client component that owns what the cars' body deformation shares: the
// runner thread and its ring, the "DeformQueue" job queue, and the two matrix
// stores with one slot of 2,032 matrices per car. Once per frame it hands the
// finished jobs' results to the main thread (EndFrame) and publishes the
// matrices (SyncFrame). The runner is gated: requests posted during a tick
// run after that tick's EndFrame and their results are taken at the next
// one, waiting for the runner if it is slow, so runs repeat bit for bit.

#include "kcollide/debug/DebugVisualizer.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/DeformHandover.h"
#include "kgame/deform/DeformCar.h"
#include "kgame/deform/DeformMatrixStore.h"
#include "kgame/deform/DeformRunner.h"
#include "kgame/deform/DeviceDeformMatrices.h"
#include "kgame/deform/Deformable.h"

#include <memory>
#include <map>
#include <vector>

namespace KGAME {

class SoftBodyDeformManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SoftBodyDeformManager";

  // target: where SyncFrame publishes the matrices (the CPU buffers when null).
  SoftBodyDeformManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name, DeformMatrixTarget* target = nullptr);
  ~SoftBodyDeformManager() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  void Render(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // Builds the car's deformable body and soft body, its stiffness groups
  // from `setup` (none when null); false (nothing built) for a slot outside
  // 0 to 23. A car already registered is left as it is. Main thread: the
  // body binds the car's tables in the thread's property pool.
  bool RegisterCar(DeformCar& car, const DeformGroupSetup* setup);
  void UnregisterCar(DeformCar& car);
  void Flush() { runner_->Flush(); }
  bool PostRequests(const DeformRequest* requests, uint32_t count);
  bool PostReset(Deformable* deformable);

  const std::vector<Deformable*>& GetDeformables() const { return deformables_; }
  KCORE::Matrix4* GetDeformMatrices(uint32_t slot) { return &deformMatrices_[slot * KC::kDeformMatricesPerSlot]; }
  KCORE::Matrix4* GetRestMatrices(uint32_t slot) { return &restMatrices_[slot * KC::kDeformMatricesPerSlot]; }
  DeformMatrixBuffers& GetCpuMatrices() { return cpuMatrices_; }
  DeformRunner& GetRunner() { return *runner_; }
  // Stepping frames handed over so far.
  uint64_t GetTick() const { return tick_; }
  int32_t GetDebugIndex() const { return debugIndex_; }
  int32_t GetDebugMode() const { return debugMode_; }
  // The developer view's lines (null before the view was first switched on).
  KC::LineBatchVisualizer* GetDebugVisualizer() { return debugVis_.get(); }
  bool IsDebugDrawing() const { return debugDrawing_ != 0; }

 private:
  void BuildPanelRemap(DeformCar& car, Deformable& deformable);
  void CopyPanelRemap(const std::vector<KC::PanelRemapRecord>& from, DeformCar& car, Deformable& deformable);
  // The car's panel vertices were rewritten already (by an earlier car of
  // its model whose records were retired).
  static bool PanelsRemapped(const DeformCar& car);
  void UploadAll();

  int32_t debugIndex_ = -1;
  int32_t debugMode_ = -1;
  std::vector<Deformable*> deformables_;
  // The remap records of models whose last car left, by model: their shared
  // vertices stay rewritten while the model's record is open, and the next
  // car of it takes these over (each record owns its index list).
  std::map<uint32_t, std::vector<KC::PanelRemapRecord>> retired_;
  std::vector<KCORE::Matrix4> deformMatrices_;
  std::vector<KCORE::Matrix4> restMatrices_;
  std::unique_ptr<KC::LineBatchVisualizer> debugVis_;
  int32_t debugDrawing_ = 0;
  std::unique_ptr<KCORE::JobQueueGeneric> jobQueue_;
  KCORE::JobPort* port_ = nullptr;
  std::unique_ptr<DeformRunner> runner_;
  DeformMatrixBuffers cpuMatrices_;
  std::unique_ptr<DeviceDeformMatrices> deviceMatrices_;
  DeformMatrixTarget* target_ = nullptr;
  // Device uploads since the last car left (or since construction): with no
  // car deforming nothing writes the matrices, so once both of the device's
  // buffers hold them, uploading the whole texture each frame changes nothing.
  uint32_t idleDeviceUploads_ = 0;
  // What each slot last published: the target is double-buffered, so a slot
  // whose user and matrix writes are unchanged since two uploads is already
  // in both buffers and is not copied again (3 MB a frame for all slots).
  struct SlotUpload {
    const Deformable* user = nullptr;
    uint64_t writes = 0;
    uint32_t uploads = 0;
  };
  SlotUpload slotUploads_[KC::kDeformSlotCount];
  // The game's visualiser draws the cars with the device's matrices; a game
  // without one (nothing drawn) needs no device copy at all.
  KCORE::PropertyPath visualizerPath_{"Visualizer"};
  std::vector<KC::Body*> toWake_;
  DeformTickHandover handover_{1};
  uint64_t tick_ = 0;
};

}  // namespace KGAME
