/*
 * Keeps the bodies of the world, their sleeping and waking, the static scene and the box queries.
 * A body enters asleep, gets a node in the active list when it wakes and gives it back when it is
 * deactivated or removed, so its state flags, its list node and its broad-phase proxy must change
 * together. Bodies that changed are queued once and told at the end of the frame. Changes to the
 * static scene are made under a writer that holds off readers on other threads.
 */
#include "kcollide/world/World.h"

#include "kcollide/query/RayCast.h"
#include "kcollide/query/TriangleGather.h"
#include "kcollide/shape/Shape.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/world/IslandSolver.h"
#include "kcollide/world/StaticWorld.h"

#include <algorithm>
#include <atomic>

namespace KC {

namespace {
// Points to the world built last, and is null once that world is gone.
std::atomic<World*> gCurrentWorld{nullptr};
// The node pool's size: 0x30000 bytes of 12-byte nodes.
constexpr size_t kListNodes = 0x30000 / 12;
}  // namespace

World* World::Current() { return gCurrentWorld.load(std::memory_order_relaxed); }

World::World()
    : broadPhase_(std::make_unique<kpBroadPhase>()),
      contacts_(kReservedContacts),
      solver_(std::make_unique<IslandSolver>()) {
  // 0x30000 / 12 makes 16,384 nodes. They are linked by address, so the pool must not be resized
  // after this.
  nodePool_.resize(kListNodes);
  for (size_t i = 0; i < kListNodes; ++i) nodePool_[i].next = i + 1 < kListNodes ? &nodePool_[i + 1] : nullptr;
  freeNodes_ = &nodePool_[0];
  // The list is a ring through the sentinel. When empty, the sentinel points to itself, so linking
  // and unlinking need no case for the ends.
  activeSentinel_.previous = activeSentinel_.next = &activeSentinel_;
  activeSentinel_.body = nullptr;
  changed_.reserve(1024);
  islandBodies_.reserve(1024);
  islandJoints_.reserve(1024);
  softBodies_.reserve(64);
  collisionRecords_.reserve(kReservedCollisionRecords);
  pairs_.reserve(kpBroadPhase::kPairCapacity);
  wakeList_.reserve(kWakeListSize);
  stack_.reserve(kIslandStackSize);
  group_.reserve(kGroupListSize);
  candidates_.reserve(kCandidateListSize);
  activeScratch_.reserve(1024);
  requestedWakes_.reserve(256);
  requestedScratch_.reserve(256);
  staticScratch_.resize(kStaticScratchBytes);
  staticContacts_.resize(kStaticContactsPerCall);
  for (auto& row : collisionMatrix_) {
    for (auto& entry : row) std::fill(entry, entry + 4, 1.0f);
  }
  for (uint32_t i = 0; i < kStaticMaterials; ++i) staticMaterialFlags_[i] = staticMaterials_[i].flags;
  {
    // A reader off the main thread never meets a world that is coming or going.
    StaticSceneWriter writer;
    gCurrentWorld.store(this, std::memory_order_relaxed);
  }
}

World::~World() {
  {
    StaticSceneWriter writer;
    // A failed exchange writes the current value into its first argument, so a local copy is
    // passed. The exchange leaves the pointer alone if a newer world has taken it over.
    World* self = this;
    gCurrentWorld.compare_exchange_strong(self, nullptr);
  }
  // Done after the pointer is cleared, so a reader that goes through Current no longer finds a
  // world without its broad phase.
  broadPhase_.reset();
}

bool World::IsContactJoint(const Joint* joint) const { return contacts_.Owns(joint); }

World::ListNode* World::TakeNode() {
  ListNode* n = freeNodes_;
  if (!n) {
    ReportLimit(Limit::WorldListNodes, "the world's list node pool");
    return nullptr;
  }
  freeNodes_ = n->next;
  return n;
}

void World::FreeNode(ListNode* node) {
  node->next = freeNodes_;
  node->previous = nullptr;
  node->body = nullptr;
  freeNodes_ = node;
}

void World::AppendActive(Body* body) {
  ListNode* n = TakeNode();
  if (!n) return;
  n->body = body;
  n->previous = activeSentinel_.previous;
  n->next = &activeSentinel_;
  activeSentinel_.previous->next = n;
  activeSentinel_.previous = n;
  body->activeListNode = n;
  ++activeCount_;
}

void World::UnlinkActive(Body* body) {
  auto* n = static_cast<ListNode*>(body->activeListNode);
  // A body without a node is left alone, so unlinking twice does no harm and keeps the count
  // right.
  if (!n) return;
  n->previous->next = n->next;
  n->next->previous = n->previous;
  FreeNode(n);
  body->activeListNode = nullptr;
  --activeCount_;
}

std::vector<Body*> World::ActiveBodies() const {
  std::vector<Body*> out;
  for (const ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) out.push_back(n->body);
  return out;
}

void World::QueueChanged(Body* body) {
  // The flag keeps a body from being queued twice in a frame; EndFrame clears it. Bodies without a
  // callback have nobody to tell and are left out.
  if (!body->movedCallback || (body->stateFlags & kStateQueued)) return;
  body->stateFlags |= kStateQueued;
  changed_.push_back(body);
}

void World::AddBody(Body* body) {
  if (body->stateFlags & kStateInWorld) return;
  // The body starts asleep and off the active list. The moved flag lets the first UpdateBody
  // through.
  body->stateFlags = (body->stateFlags & ~(kStateWaking | kStateActive)) | kStateInWorld | kStateMoved | kStateAsleep;
  body->proxyId = broadPhase_->CreateProxy(body);
  QueueChanged(body);
  // Room for the body's collision records before a step needs it; doubled,
  // so that adding bodies one by one moves the list seldom.
  ++bodyCount_;
  // If the 11th body finds too little room, space for 22 is reserved, so the next growth comes
  // with the 23rd body at the earliest.
  if (collisionRecords_.capacity() < kCollisionRecordsPerBody * bodyCount_) {
    collisionRecords_.reserve(2 * kCollisionRecordsPerBody * bodyCount_);
  }
}

void World::RemoveBody(Body* body) {
  if (!(body->stateFlags & kStateInWorld)) return;
  // A copy, because taking an edge off a body changes the list that is being walked. Joints with
  // no other body are left in place.
  const std::vector<JointEdge*> edges = body->joints;
  for (JointEdge* edge : edges) {
    if (!edge->other) continue;
    Joint* joint = edge->joint;
    if (joint->Body1()) joint->Body1()->RemoveJointEdge(&joint->body1Edge);
    if (joint->Body2()) joint->Body2()->RemoveJointEdge(&joint->body2Edge);
  }
  // Comes before the proxy is removed, since going to sleep still needs the proxy's id.
  DeactivateBody(body);
  broadPhase_->RemoveProxy(body->proxyId);
  body->proxyId = -1;
  // A queued body must leave the list now, or EndFrame would follow a pointer to a body that may
  // be gone.
  if (body->stateFlags & kStateQueued) {
    const auto it = std::find(changed_.begin(), changed_.end(), body);
    if (it != changed_.end()) changed_.erase(it);
  }
  body->stateFlags = (body->stateFlags & ~(kStateWaking | kStateActive)) | kStateAsleep;
  body->stateFlags &= ~(kStateInWorld | kStateQueued);
  --bodyCount_;
}

void World::UpdateBody(Body* body) {
  if (!(body->stateFlags & kStateInWorld) || !(body->stateFlags & kStateMoved)) return;
  body->stateFlags &= ~kStateMoved;
  broadPhase_->UpdateProxy(body);
  QueueChanged(body);
}

// Makes one body active and starts its sleep counters afresh, so it gets the full waiting time
// before it may sleep again. The callers pass append only for a body without a node, since
// PrepareStep may already have listed it while it was waking. The callback comes last, when the
// body's state is complete.
void World::WakeOne(Body* body, bool append) {
  body->stateFlags = (body->stateFlags & ~(kStateAsleep | kStateWaking)) | kStateActive;
  body->movingSteps = 0;
  body->slowSteps = 0;
  body->awakeSteps = 0;
  if (body->proxyId >= 0) broadPhase_->QueueWake(body->proxyId);
  if (append) AppendActive(body);
  body->wakeThreshold = body->baseWakeThreshold;
  if (body->wokenCallback) body->wokenCallback(frame_, body->userData);
}

void World::WakeBody(Body* body) {
  if (!(body->stateFlags & kStateInWorld) || (body->stateFlags & kStateActive)) return;
  // Iterative over the joint chain: a long chain must not exhaust the stack.
  std::vector<Body*> pending{body};
  while (!pending.empty()) {
    Body* b = pending.back();
    pending.pop_back();
    // Two neighbours can push the same body before it is woken; the second time it is already
    // active and is dropped here.
    if (!(b->stateFlags & kStateInWorld) || (b->stateFlags & kStateActive)) continue;
    WakeOne(b, b->activeListNode == nullptr);
    // Walked backwards so that the first joint's body comes off the stack first, the order a
    // recursive walk would follow.
    for (auto it = b->joints.rbegin(); it != b->joints.rend(); ++it) {
      Body* other = (*it)->other;
      if (other && !(other->stateFlags & kStateActive)) pending.push_back(other);
    }
  }
}

// Only notes the request, under a lock, so other threads may call it. Step wakes the bodies at its
// start.
void World::RequestWake(Body* body) {
  std::lock_guard<std::mutex> lock(requestedLock_);
  requestedWakes_.push_back(body);
}

// Wakes this body alone, whereas WakeBody follows the joints as well.
void World::ActivateBody(Body* body) {
  if (!(body->stateFlags & kStateInWorld) || (body->stateFlags & kStateActive)) return;
  WakeOne(body, body->activeListNode == nullptr);
}

void World::DeactivateBody(Body* body) {
  if (body->stateFlags & (kStateActive | kStateWaking)) {
    // Only an active body was queued as awake in the broad phase; one still marked waking has
    // nothing to undo there.
    if ((body->stateFlags & kStateActive) && body->proxyId >= 0) broadPhase_->QueueSleep(body->proxyId);
    if (!body->knockCallback) body->responsibleBody = nullptr;
    body->motion.linearVelocity = Vector3();
    body->motion.angularVelocity = Vector3();
    body->motion.force = Vector3();
    body->motion.torque = Vector3();
    body->awakeSteps = 0;
    body->slowSteps = 0;
    body->stateFlags = (body->stateFlags & ~(kStateWaking | kStateActive)) | kStateAsleep;
    UnlinkActive(body);
  }
  // Called even when the body was already asleep, so a removed sleeper hears of it too.
  if (body->deactivatedCallback) body->deactivatedCallback(frame_, body->userData);
}

void World::EndFrame(const KENGINE::FrameRecord& frame) {
  frame_ = frame;
  // The loop walks the queue itself, so a callback must not queue another body or remove a queued
  // one. The body's own flag is cleared after its callback, so moving itself there does not queue
  // it again.
  for (Body* body : changed_) {
    if (body->movedCallback) body->movedCallback(frame, body->userData);
    body->stateFlags &= ~kStateQueued;
  }
  changed_.clear();
}

// The static scene changes only under the writer: it waits for a deformation
// job still reading it, and the next one takes a fresh snapshot.
void World::AddStaticProxy(StaticRecord* record) {
  StaticSceneWriter writer;
  record->proxyId = broadPhase_->AddStatic(record);
}

void World::RemoveStaticProxy(StaticRecord* record) {
  StaticSceneWriter writer;
  broadPhase_->RemoveStatic(record->proxyId);
  record->proxyId = 65535;
}

void World::ResetBroadPhase() {
  StaticSceneWriter writer;
  broadPhase_->Reset();
}

void World::AddSoftBody(SoftBody* softBody) {
  if (std::find(softBodies_.begin(), softBodies_.end(), softBody) == softBodies_.end()) {
    softBodies_.push_back(softBody);
  }
}

void World::RemoveSoftBody(SoftBody* softBody) {
  const auto it = std::find(softBodies_.begin(), softBodies_.end(), softBody);
  if (it != softBodies_.end()) softBodies_.erase(it);
}

void World::SetCollisionMatrix(const float* table, int n) {
  if (n > 16) n = 16;
  for (int r = 0; r < n; ++r) {
    // The table holds four factors per entry, row after row. With n = 3, row 1 and column 2 start
    // at (1 * 3 + 2) * 4 = 20.
    for (int c = 0; c < n; ++c) std::copy(table + (r * n + c) * 4, table + (r * n + c) * 4 + 4, collisionMatrix_[r][c]);
  }
}

void World::SetCollisionEntry(uint32_t row, uint32_t column, const float (&factors)[4]) {
  // Indices wrap at 16, so row 17 writes row 1.
  std::copy(factors, factors + 4, collisionMatrix_[row & 15][column & 15]);
}

void World::SetStaticMaterials(const StaticMaterial* table, uint32_t count) {
  StaticSceneWriter writer;
  if (count > kStaticMaterials) count = kStaticMaterials;
  // The flags are kept a second time in an array of their own, so both must be written together.
  // Entries past count keep their old values.
  for (uint32_t i = 0; i < count; ++i) {
    staticMaterials_[i] = table[i];
    staticMaterialFlags_[i] = table[i].flags;
  }
}

int32_t World::QueryBox(Body** out, int32_t maxCount, float x, float y, float z, float halfSize) const {
  if (maxCount <= 0) return 0;
  const float c[3] = {x, y, z}, h[3] = {halfSize, halfSize, halfSize};
  return broadPhase_->QueryAABB(c, h, out, maxCount);
}

int32_t World::QueryOrientedBox(const KC::QueryBox& box, const Matrix4& transform, Body** out, int32_t maxCount) const {
  if (maxCount <= 0) return 0;
  const float local[6] = {box.centre[0], box.centre[1], box.centre[2],
                          box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]};
  // One buffer per thread, so queries on several threads do not share it and repeated calls do not
  // allocate.
  thread_local std::vector<uint32_t> ids(16384);
  int32_t written = 0;
  const kpQuantizedDbvt* trees[2] = {&broadPhase_->sleepingTree, &broadPhase_->activeTree};
  int32_t found = 0;
  for (const kpQuantizedDbvt* tree : trees) {
    // The second tree writes behind the first one's ids and gets only the room that is left.
    const int32_t n = kpBroadPhase::QueryTransformedBox(*tree, local, transform, ids.data() + found,
                                                        static_cast<int32_t>(ids.size()) - found);
    found += n;
  }
  for (int32_t i = 0; i < found && written < maxCount; ++i) {
    Body* body = broadPhase_->ProxyBody(ids[static_cast<size_t>(i)]);
    if (!body || !body->shape) continue;
    const float* bc = body->shape->boundsCentre;
    const float* bh = body->shape->boundsHalfExtents;
    const float other[6] = {bc[0], bc[1], bc[2], bh[0], bh[1], bh[2]};
    // The trees give candidates only; this test of the two turned boxes decides. maxCount
    // therefore limits the accepted bodies, not the candidates.
    if (OverlapBoxes(local, transform, other, body->GetTransform())) out[written++] = body;
  }
  return written;
}

}  // namespace KC
