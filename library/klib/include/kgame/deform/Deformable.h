#pragma once
// The car's deformable body, as far as the deformation pipeline needs it: it
// owns the car's soft body, keeps the tuning block every job reads, prepares
// the job payloads from the soft body's exports and holds the results-ready
// word; and it sweeps the car's nodes against the static scene. The car's own
// side (property binding, stiffness groups, attachments) grows here with the car.

#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcore/thread/JobQueue.h"
#include "kgame/deform/DeformPayloads.h"

#include <atomic>
#include <string>
#include <vector>

namespace KGAME {

class Deformable {
 public:
  // The plane batch (header and 256 records) and the wake list handed to jobs.
  static constexpr uint32_t kCollisionAreaBytes = 12304;
  static constexpr uint32_t kWakeAreaBytes = 272;

  explicit Deformable(const char* name);
  // Destroys the soft body and frees the remap records' index lists.
  ~Deformable();
  Deformable(const Deformable&) = delete;
  Deformable& operator=(const Deformable&) = delete;

  // The soft body (owned from here on), the car's body and its two matrix slots.
  void Bind(KC::SoftBodyDeformable* softBody, KC::Body* carBody, KCORE::Matrix4* deformMatrices,
            KCORE::Matrix4* restMatrices);
  void SetRegions(const KC::StiffnessRegion* regions, uint32_t count);
  void ApplyStiffnessRegions();
  // Every rest frame from the soft body's rest positions, and every current
  // matrix the identity (no job may run).
  void BuildRestFrames();

  // Payload of the given template; called on the runner thread.
  void PrepareReset(KCORE::JobHeader* job);
  void PrepareSimulate(KCORE::JobHeader* job, const Vector4& step);
  void PrepareWreck(KCORE::JobHeader* job);
  void PrepareCollision(KCORE::JobHeader* job, const Vector4& direction, const Vector4& point, const Vector4& step);
  void PrepareTransform(KCORE::JobHeader* job, const Vector4& step);
  void PrepareRemap(KCORE::JobHeader* job);
  // The scene is read by the job; the runner holds a StaticSceneReader until it is done.
  void PrepareStaticCollision(KCORE::JobHeader* job, const KC::CollisionSnapshot& scene);
  // Immediate work of the runner thread.
  void ApplySettings();
  // The free nodes facing the motion sweep a sphere of 0.1 over the next
  // step against the static scene (the runner holds a StaticSceneReader);
  // the first hit and those up to half a sweep later push their nodes back,
  // the later the less. step: y the time ahead, z the impact scale.
  void StaticImpact(const Vector4& step, const Vector4& direction, const KC::CollisionSnapshot& scene);

  // On the main thread once the results-ready word was taken.
  void ApplyResults() {}
  // The altitude constraints' current transforms and the nodes' places,
  // copied on the main thread when results are taken (under the lock): the
  // points riding on the dents read them while the runner goes on with the
  // next tick's jobs.
  void TakeTransforms();
  const std::vector<KCORE::Matrix4>& GetTakenTransforms() const { return taken_; }
  const std::vector<KCORE::Vector3>& GetTakenNodes() const { return takenNodes_; }
  uint32_t GetTakenSerial() const { return takenSerial_; }

  KC::SoftBodyDeformable* GetSoftBody() const { return softBody_; }
  KC::Body* GetCarBody() const { return carBody_; }
  const KC::PlaneBatchHeader* GetPlaneBatch() const {
    return reinterpret_cast<const KC::PlaneBatchHeader*>(collisionArea_);
  }
  const KC::WakeList* GetWakeList() const { return reinterpret_cast<const KC::WakeList*>(wakeArea_); }
  // Held by the runner for the whole of a request on this body, and by the
  // main thread while it reads what the jobs wrote.
  KCORE::ThreadSafeObject& GetLock() { return lock_; }
  // Raised under the lock by everything that may write the body's deform
  // matrices (each runner request, BuildRestFrames): publishing skips a slot
  // whose matrices have not moved since it last went out.
  uint64_t GetMatrixWrites() const { return matrixWrites_; }
  void NoteMatrixWrite() { ++matrixWrites_; }

  std::atomic<uint32_t> resultsReady{0};
  KC::DeformSettingsBlock settings;  // the block every job reads
  KC::DeformSettingsBlock loaded;    // the tuning values as bound
  uint32_t wrecked = 0;
  std::vector<KC::PanelRemapRecord> remapTable;
  uint16_t debugDraw = 0;
  void* owner = nullptr;
  std::string name;

 private:
  KC::DeformMatrixContext Matrices();
  KC::JobSegment PlaneOutput() { return KC::JobSegment{kCollisionAreaBytes, 0, collisionArea_}; }

  struct StaticHit {
    uint16_t node;
    float fraction;
    KCORE::Vector3 push;  // in the body's frame
  };

  KC::SoftBodyDeformable* softBody_ = nullptr;
  KC::Body* carBody_ = nullptr;
  KCORE::Matrix4* deformMatrices_ = nullptr;
  KCORE::Matrix4* restMatrices_ = nullptr;
  uint64_t matrixWrites_ = 0;
  std::vector<KC::StiffnessRegion> regions_;
  alignas(16) unsigned char collisionArea_[kCollisionAreaBytes] = {};
  alignas(16) unsigned char wakeArea_[kWakeAreaBytes] = {};
  // Descriptors the payloads point at.
  KC::SimulationSegments simulation_;
  KC::ResetSegments reset_;
  KC::ConstraintSegments wreck_;
  KC::CollisionSegments collision_;
  KC::NodesAndAltitudesSegments transform_;
  std::vector<StaticHit> staticHits_;  // runner thread
  std::vector<KCORE::Matrix4> taken_;  // main thread
  std::vector<KCORE::Vector3> takenNodes_;
  uint32_t takenSerial_ = 0;
  KCORE::ThreadSafeObject lock_;
};

}  // namespace KGAME
