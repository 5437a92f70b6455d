#pragma once
// The car's deformable body, as far as the deformation pipeline needs it: it
// owns the car's soft body, keeps the tuning block every job reads, prepares
// the job payloads from the soft body's exports and holds the results-ready
// word; it sweeps the car's nodes against the static scene; and it binds
// the car's ".SbDeform" tables and its stiffness groups, so that an edit of
// a table reaches the running car.
//
// Threads: the tables are bound and read on the main thread (the property
// pool's); an accepted edit is queued under the body's lock and applied by
// the runner at the reload request the car posts for it, in posting order,
// so an edit lands at the same tick whatever the runner's pace.

#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcore/thread/JobQueue.h"
#include "kgame/damage/DeformTuning.h"
#include "kgame/deform/DeformPayloads.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace KC {
class kpDebugVisualizer;
}
namespace KCORE {
class MappedTable;
}

namespace KGAME {

class DeformAttachments;

class Deformable {
 public:
  // The plane batch (header and 256 records) and the wake list handed to jobs.
  static constexpr uint32_t kCollisionAreaBytes = 12304;
  static constexpr uint32_t kWakeAreaBytes = 272;

  // name: the car description's path; its ".SbDeform" table is bound here
  // (main thread). Without the table the defaults stay.
  explicit Deformable(const char* name);
  // Unbinds the tables, destroys the soft body and frees the remap records'
  // index lists (main thread).
  ~Deformable();
  Deformable(const Deformable&) = delete;
  Deformable& operator=(const Deformable&) = delete;

  // The soft body (owned from here on), the car's body and its two matrix slots.
  void Bind(KC::SoftBodyDeformable* softBody, KC::Body* carBody, KCORE::Matrix4* deformMatrices,
            KCORE::Matrix4* restMatrices);
  // The car model's stiffness groups (main thread, before any job): each
  // box is six floats (centre, half extents) in the nodes' frame. Each
  // group binds "<table path>.<name>" (DistanceStiffness, AltitudeStiffness,
  // AnchorStiffness; 0 until bound, and 0 changes nothing); a missing table
  // or refused values leave the group at 0 with a one-line message. A name
  // holding "_fixed" pins the nodes in its box, and a group whose
  // AnchorStiffness is above 0 anchors them. Replaces the groups before.
  void SetGroups(const float* boxes, const char* const* names, uint32_t count);
  // Each group's stiffnesses above 0 on the constraints in its box, in
  // group order (no job may run).
  void ApplyGroupStiffness();
  uint32_t GetGroupCount() const { return static_cast<uint32_t>(regions_.size()); }
  // The group's box and stiffnesses as the jobs use them (lock or no job).
  const KC::StiffnessRegion& GetGroup(uint32_t i) const { return regions_[i]; }
  // "<table path>.<name>" (main thread).
  const std::string& GetGroupPath(uint32_t i) const { return groups_[i]->path; }
  // The tuning as last accepted from the table (main thread): the car reads
  // MinMomentum, the contact values and the deformation limits here.
  const DeformTuning& GetTuning() const { return tuning_.accepted; }
  // Main thread, once a tick: when an edit of the bound tables passes the
  // checks, it is queued and `request` is filled with the reload request to
  // post (true). A refused edit is reported once and never reaches the
  // solver; the values before it stay.
  bool TakeTableEdit(DeformRequest* request);
  // Draws every group's box (the developer view's flag 4).
  void DrawGroups(KC::kpDebugVisualizer& visualizer, const KCORE::Matrix4& matrix) const;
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
  // Immediate work of the runner thread, under the lock (a reload request):
  // the queued edit of that serial (older ones are dropped; 0 or none keeps
  // the loaded values) becomes the loaded and current parameters; the soft
  // body takes damping, iterations, collision stiffness and its base
  // stiffnesses, every constraint goes back to them, every anchor to 0, and
  // the groups apply.
  void ReloadSettings(uint32_t serial);
  // The free nodes facing the motion sweep a sphere of 0.1 over the next
  // step against the static scene (the runner holds a StaticSceneReader);
  // the first hit and those up to half a sweep later push their nodes back,
  // the later the less. step: y the time ahead, z the impact scale.
  void StaticImpact(const Vector4& step, const Vector4& direction, const KC::CollisionSnapshot& scene);

  // A panel came off (main thread): the first remap record of that panel
  // (the car's panel, as handed to the manager) is updated once more and
  // then frozen, keeping the dents it left with; `offset` from its centre to
  // its rest place in the panel's frame. No record, no change.
  void DetachAttachment(float x, float y, float z, const void* panel);
  // While a record is marked detached the car posts remap updates (main
  // thread, without the lock the runner holds through its requests: a
  // reset request, which puts the panels back, clears it as it is posted).
  bool HasDetachedPanel() const { return detachedPanel_; }
  void NoteResetPosted() { detachedPanel_ = false; }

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
  // The developer view's flags: 1 and 2 the soft body's constraints, 4 the
  // groups, 8 the collision view, 0x10 the stiffness view, 0x20 the points
  // riding on the body.
  uint16_t debugDraw = 0;
  // The car's points riding on the body (main thread; null when none).
  const DeformAttachments* attachments = nullptr;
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
  bool detachedPanel_ = false;  // main thread
  // One per group, its stiffnesses the loaded ones: the reset job reads them.
  std::vector<KC::StiffnessRegion> regions_;

  // Main thread: the bound fields as the pool writes them, the values last
  // accepted from them and the last refused (reported once).
  template <class T>
  struct Bound {
    T fields;
    T accepted;
    T refused;
    bool hasRefused = false;
  };
  struct Group {
    std::string path;
    KCORE::MappedTable* table = nullptr;
    Bound<DeformGroupTuning> values;
  };
  void MapTables();
  void UnmapTables();
  template <class T>
  static bool TakeBound(Bound<T>& b, const char* path);
  KCORE::PropertyPath tablePath_;
  std::string tableText_;  // the same, for the messages
  KCORE::MappedTable* tuningTable_ = nullptr;
  Bound<DeformTuning> tuning_;
  std::vector<std::unique_ptr<Group>> groups_;  // the pool writes into them: fixed addresses
  // Under the lock: accepted edits not yet reloaded, oldest first.
  struct Edit {
    uint32_t serial = 0;
    KC::DeformSettingsBlock loaded;
    std::vector<DeformGroupTuning> groups;
  };
  std::deque<Edit> edits_;
  uint32_t editSerial_ = 0;  // main thread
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
