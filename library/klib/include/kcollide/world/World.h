#pragma once
// The one rigid-body world: bodies and their active list, the broad phase,
// the growing store of contacts and contact joints, the collision matrix, the
// collision records of the frame, and the step that moves it all. Used on the
// main thread only; it takes no lock, except that changes of the static scene
// (and the world's coming and going) wait for readers on other threads
// (StaticSceneReader).

#include "kcollide/body/Body.h"
#include "kcollide/joint/ContactJoint.h"
#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/tree/BroadPhase.h"
#include "kcollide/world/ContactStore.h"
#include "kcollide/world/Records.h"
#include "kcore/time/FrameRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace KC {

class IslandSolver;

// One entry of the static world's surface table (five words).
struct StaticMaterial {
  float friction = 0.7f;
  uint32_t reserved = 0;
  float restitution = 0.3f;
  uint32_t flags = 1;  // bit 0: bodies collide with the surface; the ray cast filters on these
  uint32_t surfaceId = 0;
};
static_assert(sizeof(StaticMaterial) == 20, "five words");

constexpr uint32_t kStaticMaterials = 64;

// The global custom collision values of pairs that both have behaviour 0x20000.
void SetCustomCollisionParameters(float friction, float restitution);

class World {
 public:
  // Contacts and contact joints made with the world; a step that needs more
  // grows the store (a pile of 1,000 boxes needs about 4,000).
  static constexpr int32_t kReservedContacts = 2 * ContactStore::kBlock;
  // Collision records gather until their reader empties them (once a
  // frame). Room is made with the world and with each body added (a step
  // makes at most one per pair it collides and one per awake body); a frame
  // that makes more grows the list, nothing is dropped.
  static constexpr size_t kReservedCollisionRecords = 1024;
  static constexpr size_t kCollisionRecordsPerBody = 4;
  // Sleep rule settings.
  static constexpr int32_t kSlowStepLimit = 16;
  static constexpr int32_t kAwakeStepLimit = 2500;
  static constexpr float kSleepLinearSpeed = 0.15f;
  static constexpr float kSleepAngularSpeed = 1.2f;
  static constexpr float kFallHeight = -50.0f;
  // A body whose static-world contacts are deeper than this is not slow,
  // however still it is: asleep, it would stay inside what it sank into.
  static constexpr float kSleepDepth = 0.04f;
  // Scratch lists of the step.
  static constexpr size_t kWakeListSize = 16384;
  static constexpr size_t kIslandStackSize = 4096;
  static constexpr size_t kGroupStackSize = 512;
  static constexpr size_t kGroupListSize = 1024;
  static constexpr size_t kCandidateListSize = 1024;

  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world that was constructed last and still lives, or null.
  static World* Current();

  void SetStepLength(float seconds) { stepLength = seconds; }
  void SetStepRate(float rate) { stepsPerSecond = rate; }
  void SetStepLengthMs(int32_t ms) { stepMilliseconds = ms; }

  void AddBody(Body* body);
  void RemoveBody(Body* body);
  void UpdateBody(Body* body);
  void WakeBody(Body* body);
  void ActivateBody(Body* body);
  void DeactivateBody(Body* body);
  // From any thread (the deformation runner): the wake is carried out on the
  // main thread at the start of the next step.
  void RequestWake(Body* body);
  void EndFrame(const KENGINE::FrameRecord& frame);

  // Static scene changes; each waits for a StaticSceneReader held elsewhere.
  void AddStaticProxy(StaticRecord* record);
  void RemoveStaticProxy(StaticRecord* record);
  void ResetBroadPhase();

  // Soft bodies stepped by the world (ropes); each is listed once.
  void AddSoftBody(SoftBody* softBody);
  void RemoveSoftBody(SoftBody* softBody);
  const std::vector<SoftBody*>& SoftBodies() const { return softBodies_; }

  // An n x n table of four-float entries into the top-left corner.
  void SetCollisionMatrix(const float* table, int n);
  // One entry (four factors) of the 16 x 16 matrix; indices wrap as the lookup's do.
  void SetCollisionEntry(uint32_t row, uint32_t column, const float (&factors)[4]);
  const float* CollisionMatrixEntry(uint32_t row, uint32_t column) const {
    return collisionMatrix_[row & 15][column & 15];
  }
  // Copies the surface table (at most 64 entries); the world keeps no pointer.
  void SetStaticMaterials(const StaticMaterial* table, uint32_t count);
  const StaticMaterial* StaticMaterials() const { return staticMaterials_; }
  const uint32_t* StaticMaterialFlags() const { return staticMaterialFlags_; }

  void Step(const KENGINE::FrameRecord& frame);
  void SolveSingleBody(Body* body);

  int32_t QueryBox(Body** out, int32_t maxCount, float x, float y, float z, float halfSize) const;
  int32_t QueryOrientedBox(const KC::QueryBox& box, const Matrix4& transform, Body** out, int32_t maxCount) const;

  kpBroadPhase& BroadPhase() { return *broadPhase_; }
  const kpBroadPhase& BroadPhase() const { return *broadPhase_; }
  const KENGINE::FrameRecord& Frame() const { return frame_; }
  int32_t ActiveCount() const { return activeCount_; }
  // The active list in order (a copy).
  std::vector<Body*> ActiveBodies() const;
  int32_t ContactsUsed() const { return contacts_.ContactsUsed(); }
  int32_t ContactJointsUsed() const { return contacts_.JointsUsed(); }
  // Contact `index` (below ContactsUsed()) of the last step.
  const Contact& ContactAt(int32_t index) const { return contacts_.ContactAt(index); }
  int32_t ContactCapacity() const { return contacts_.Capacity(); }
  std::vector<CollisionRecord>& CollisionRecords() { return collisionRecords_; }
  const int32_t* Statistics() const { return statistics_; }
  bool IsContactJoint(const Joint* joint) const;
  const std::vector<Body*>& ChangedList() const { return changed_; }

  // Contact pass entry points (also used by tests).
  void AddContactJoint(Body* first, Body* second, Contact* contact);
  void ReportKnock(Body* knocked, Body* knocking, const Contact& contact);
  void RecordPairImpact(Body* p, Body* q, const Contact& contact);
  void RecordStaticImpact(Body* body, const Contact& contact);
  void SolveIsland(Body** bodies, int32_t bodyCount, Joint** joints, int32_t jointCount);

  float stepLength = 0.01f;
  float stepsPerSecond = 100.0f;
  int32_t stepMilliseconds = 10;

 private:
  struct ListNode {
    ListNode* previous;
    ListNode* next;
    Body* body;
  };

  ListNode* TakeNode();
  void FreeNode(ListNode* node);
  void AppendActive(Body* body);
  void UnlinkActive(Body* body);
  void QueueChanged(Body* body);
  void SetWaking(Body* body);
  void WakeOne(Body* body, bool append);

  void PrepareStep();
  void MarkJoinedWaking(Body* body);
  void Collide();
  void CollidePair(Body* p, Body* q);
  void ResolveWaking();
  void CollideStatic();
  void BuildIslands();
  void UpdateSleeping();
  // Depth-first over enabled persistent joints; visit marks set to 1.
  void CollectGroup(Body* start, std::vector<Body*>& group);
  void DetachSleepingContacts(Body* body);
  void BuildEdgeList(Body* body);
  void PushStepEdge(Body* body, JointEdge* edge);
  void AppendCollisionRecord(const CollisionRecord& record);
  // A body whose shape's centre crossed a surface of the static world in
  // the step (one moving more than its smallest half extent a step, past a
  // mesh thinner than that) is put back against that surface, its velocity
  // into it taken away: the contact pass would have seen it only beyond.
  void RecordSweepStarts();
  void StopTunnelling();

  int32_t statistics_[10] = {};
  std::unique_ptr<kpBroadPhase> broadPhase_;
  std::vector<ListNode> nodePool_;
  ListNode* freeNodes_ = nullptr;
  ListNode activeSentinel_{};
  int32_t activeCount_ = 0;
  size_t bodyCount_ = 0;
  std::vector<Body*> changed_;
  std::vector<Body*> islandBodies_;
  std::vector<SoftBody*> softBodies_;
  std::vector<Joint*> islandJoints_;
  ContactStore contacts_;
  StaticMaterial staticMaterials_[kStaticMaterials];
  uint32_t staticMaterialFlags_[kStaticMaterials];
  float collisionMatrix_[16][16][4];
  KENGINE::FrameRecord frame_;
  std::vector<CollisionRecord> collisionRecords_;

  // Scratch of the step, reserved once.
  std::vector<BodyPair> pairs_;
  std::vector<Body*> wakeList_;
  std::vector<Body*> stack_;
  std::vector<Body*> group_;
  std::vector<Body*> candidates_;
  std::vector<Body*> activeScratch_;
  std::vector<uint8_t> staticScratch_;
  std::vector<Contact> staticContacts_;
  struct SweepStart {
    Body* body;
    Vector3 centre;
  };
  std::vector<SweepStart> sweepStarts_;
  std::unique_ptr<IslandSolver> solver_;
  std::mutex requestedLock_;
  std::vector<Body*> requestedWakes_;
  std::vector<Body*> requestedScratch_;
};

}  // namespace KC
