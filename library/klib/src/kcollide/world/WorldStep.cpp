// The world step: pair preparation, islands, the sleep rule and the reduced
// step of one body alone.

#include <algorithm>
#include <cmath>

#include "kcollide/query/RayCast.h"
#include "kcollide/shape/Shape.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/world/IslandSolver.h"
#include "kcollide/world/StaticWorld.h"
#include "kcollide/world/World.h"

namespace KC {

namespace {

// Centre first, then half extents, the order in which OverlapBoxes is given its boxes.
void ShapeBox(const Body& b, float* box) {
  for (int i = 0; i < 3; ++i) {
    box[i] = b.shape->boundsCentre[i];
    box[3 + i] = b.shape->boundsHalfExtents[i];
  }
}

bool Asleep(const Body* b) { return (b->stateFlags & kStateAsleep) != 0; }

// Refuses a value once the list has reached its limit and reports it. The constructor reserves the
// lists for their limits, so a push during the step does not have to allocate.
template <typename T>
bool PushChecked(std::vector<T>& list, size_t capacity, const T& value, Limit limit, const char* what) {
  if (list.size() >= capacity) {
    ReportLimit(limit, what);
    return false;
  }
  list.push_back(value);
  return true;
}

}  // namespace

// Marks the body without activating it: its counters are not reset and the woken callback is not
// called. PrepareStep puts it on the active list afterwards.
void World::SetWaking(Body* body) {
  body->stateFlags = (body->stateFlags & ~(kStateAsleep | kStateActive)) | kStateWaking;
  PushChecked(wakeList_, kWakeListSize, body, Limit::WakeList, "the step's to-wake list (16,384)");
}

// Follows joints from the body through sleeping neighbours. SetWaking clears the asleep flag
// before a neighbour is pushed, so a ring of joints is walked once and the search ends. When the
// stack is full, the search stops where it is.
void World::MarkJoinedWaking(Body* body) {
  stack_.clear();
  stack_.push_back(body);
  while (!stack_.empty()) {
    Body* b = stack_.back();
    stack_.pop_back();
    for (JointEdge* edge : b->joints) {
      Body* other = edge->other;
      if (!other || !Asleep(other) || !(other->stateFlags & kStateInWorld)) continue;
      SetWaking(other);
      if (!PushChecked(stack_, kIslandStackSize, other, Limit::IslandStack, "the island search stack (4,096)")) return;
    }
  }
}

// Turns the broad phase's pairs into those that need contacts, and gathers the sleepers they wake.
// Sleepers join the active list only at the end, after all pairs have been read.
void World::PrepareStep() {
  broadPhase_->FindPairs();
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) n->body->stateFlags &= ~kStateTouching;
  pairs_.clear();
  wakeList_.clear();
  for (const BodyPair& pair : broadPhase_->Pairs()) {
    Body* p = pair.first;
    Body* q = pair.second;
    if (!p || !q || !p->shape || !q->shape) continue;
    // One side's interest is enough. If p has mask 2 and q has category 2, the pair stays even
    // when q's mask is 0.
    if (((p->collisionMask & q->collisionCategory) | (q->collisionMask & p->collisionCategory)) == 0) continue;
    if (p->ignoredBody == q || q->ignoredBody == p) continue;
    // A joint between two bodies has an edge on both, so an empty list on either side rules one
    // out and searching p's list is enough. Whether the joint is enabled does not matter here.
    if (!p->joints.empty() && !q->joints.empty()) {
      bool joined = false;
      for (const JointEdge* e : p->joints) joined = joined || e->other == q;
      if (joined) continue;
    }
    const uint32_t both = p->behaviourFlags & q->behaviourFlags;
    // The pair is dropped only when both bodies carry both flags.
    if ((both & (kBehaviourNoIsland | kBehaviourNoPairCollide)) == (kBehaviourNoIsland | kBehaviourNoPairCollide)) {
      continue;
    }
    float boxP[6], boxQ[6];
    ShapeBox(*p, boxP);
    ShapeBox(*q, boxQ);
    if (!OverlapBoxes(boxP, p->GetTransform(), boxQ, q->GetTransform())) continue;
    p->stateFlags |= kStateTouching;
    q->stateFlags |= kStateTouching;
    // Sensor pairs mark both bodies as touching and tell them of each other, but make no contacts
    // and wake nobody.
    if ((p->behaviourFlags | q->behaviourFlags) & kBehaviourSensor) {
      if (q->sensorCallback) q->sensorCallback(p, q->userData);
      if (p->sensorCallback) p->sensorCallback(q, p->userData);
      continue;
    }
    pairs_.push_back(pair);
    if (Asleep(q)) {
      // A sleeping group wakes as a whole, not only the member that was met. The joints are then
      // followed from that member.
      if (q->group) {
        for (Body* m = q->group->first; m; m = m->nextInGroup) {
          if (Asleep(m)) SetWaking(m);
        }
      } else {
        SetWaking(q);
      }
      MarkJoinedWaking(q);
    }
  }
  for (Body* b : wakeList_) {
    // A sensor callback may have removed or activated a body since it was marked.
    if (!(b->stateFlags & kStateInWorld) || (b->stateFlags & kStateActive)) continue;
    if (!(b->stateFlags & kStateWaking)) b->stateFlags = (b->stateFlags & ~kStateAsleep) | kStateWaking;
    if (!b->activeListNode) AppendActive(b);
  }
  wakeList_.clear();
}

// Rebuilds the body's list of edges for this step and clears the joints' island marks. Whatever
// hung on the list before is dropped, so this must come before the step's contacts are made.
void World::BuildEdgeList(Body* body) {
  body->stepEdges = nullptr;
  for (JointEdge* edge : body->joints) {
    PushStepEdge(body, edge);
    edge->joint->islandMark = 0;
  }
}

void World::PushStepEdge(Body* body, JointEdge* edge) {
  // The links are part of the edge, so an edge can be in only one step list at a time. Pushing at
  // the front costs the same for any length and turns the order round.
  edge->previous = nullptr;
  edge->next = body->stepEdges;
  if (body->stepEdges) body->stepEdges->previous = edge;
  body->stepEdges = edge;
}

void World::SolveIsland(Body** bodies, int32_t bodyCount, Joint** joints, int32_t jointCount) {
  solver_->Solve(stepLength, bodies, bodyCount, joints, jointCount, kSolverSettings, frame_);
  for (int32_t i = 0; i < bodyCount; ++i) {
    // Solve leaves the body's index in visitMark, and index 0 would look unvisited to
    // BuildIslands, so every body of the island is set back to 1. Forces and torques are used up
    // by the solve and must not act again in the next step.
    bodies[i]->visitMark = 1;
    bodies[i]->motion.force = Vector3();
    bodies[i]->motion.torque = Vector3();
  }
}

// Gathers bodies linked by step edges and solves each such set as soon as it is complete, so the
// two lists can be used again for the next. A body without joints makes an island of its own,
// which is how it gets moved. The marks must be 0 on entry.
void World::BuildIslands() {
  islandBodies_.clear();
  islandJoints_.clear();
  int32_t islands = 0, mostBodies = 0, mostJoints = 0;
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    Body* start = n->body;
    if (start->visitMark != 0) continue;
    stack_.clear();
    stack_.push_back(start);
    start->visitMark = 1;
    while (!stack_.empty()) {
      Body* b = stack_.back();
      stack_.pop_back();
      islandBodies_.push_back(b);
      for (JointEdge* e = b->stepEdges; e; e = e->next) {
        Body* other = e->other;
        // Two bodies that both stay out of islands do not link up, and the joint between them is
        // left unsolved from either side.
        if (other && (b->behaviourFlags & other->behaviourFlags & kBehaviourNoIsland)) continue;
        // A body that is not awake has stale step edges and no place in the
        // island: its joints wait until it wakes.
        if (other && !other->activeListNode) continue;
        Joint* joint = e->joint;
        // A joint is met from both of its bodies; the mark lets it into the island once. A
        // disabled joint adds no rows here but still links its bodies.
        if (joint->islandMark == 0 && (joint->flags & kJointEnabled)) {
          joint->islandMark = 1;
          islandJoints_.push_back(joint);
        }
        if (other && other->visitMark == 0) {
          if (PushChecked(stack_, kIslandStackSize, other, Limit::IslandStack, "the island search stack (4,096)")) {
            other->visitMark = 1;
          }
        }
      }
    }
    const auto bodies = static_cast<int32_t>(islandBodies_.size());
    const auto joints = static_cast<int32_t>(islandJoints_.size());
    if (bodies > mostBodies) mostBodies = bodies;
    if (joints > mostJoints) mostJoints = joints;
    SolveIsland(islandBodies_.data(), bodies, islandJoints_.data(), joints);
    ++islands;
    islandBodies_.clear();
    islandJoints_.clear();
  }
  statistics_[2] = islands;
  statistics_[3] = mostBodies;
  statistics_[4] = mostJoints;
}

// Collects the bodies joined to start by enabled joints, for the sleep rule. It walks the bodies'
// own joints, not the step edges. A body is marked when pushed, so several joints to it do not add
// it twice.
void World::CollectGroup(Body* start, std::vector<Body*>& group) {
  group.clear();
  stack_.clear();
  stack_.push_back(start);
  start->visitMark = 1;
  while (!stack_.empty()) {
    Body* b = stack_.back();
    stack_.pop_back();
    if (!PushChecked(group, kGroupListSize, b, Limit::GroupList, "the sleep rule's group list (1,024)")) continue;
    for (JointEdge* e : b->joints) {
      Body* other = e->other;
      if (!other || !(e->joint->flags & kJointEnabled) || other->visitMark != 0) continue;
      if (PushChecked(stack_, kGroupStackSize, other, Limit::GroupStack, "the sleep rule's group stack (512)")) {
        other->visitMark = 1;
      }
    }
  }
}

// Bodies joined together sleep together or not at all. Each member is judged alone, and the
// group's candidates stand only if every member became one.
void World::UpdateSleeping() {
  // Speeds are compared squared, which spares a square root per body.
  constexpr float kLinear = kSleepLinearSpeed * kSleepLinearSpeed;
  constexpr float kAngular = kSleepAngularSpeed * kSleepAngularSpeed;
  candidates_.clear();
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    if (n->body->visitMark != 0) continue;
    CollectGroup(n->body, group_);
    const size_t first = candidates_.size();
    size_t count = 0;
    for (Body* m : group_) {
      if (!(m->behaviourFlags & (kBehaviourMaySleep | kBehaviourNeverSleep))) continue;
      const bool moving = m->motion.linearVelocity.LengthSquared() > kLinear ||
                          m->motion.angularVelocity.LengthSquared() > kAngular;
      if (moving) {
        m->slowSteps = 0;
        // The count is not reset when the body slows down, so the callback comes with the first
        // moving step after waking, not with each new start.
        if (++m->movingSteps == 1 && m->startedMovingCallback) m->startedMovingCallback(frame_, m->userData);
      } else if (m->staticDepth > kSleepDepth) {
        // A body deeper than this in the static world gathers no slow steps, which gives its
        // contacts time to push it out.
        m->slowSteps = 0;
      } else {
        ++m->slowSteps;
      }
      ++m->awakeSteps;
      // Such a member is counted but does not become a candidate, so it keeps its whole group
      // awake.
      if (m->behaviourFlags & kBehaviourNeverSleep) continue;
      // Besides long slowness, a body also qualifies when it has been awake too long, even if
      // moving, or has fallen below the lowest height.
      if (m->slowSteps > kSlowStepLimit || m->awakeSteps > kAwakeStepLimit || m->motion.position[1] < kFallHeight) {
        if (PushChecked(candidates_, kCandidateListSize, m, Limit::SleepCandidates,
                        "the sleep rule's candidate list (1,024)")) {
          ++count;
        }
      }
    }
    // If the list held 5 bodies before a group of 3 and only 2 of those qualify, it goes back from
    // 7 to 5.
    if (count != group_.size()) candidates_.resize(first);
  }
  // Done after the walk, because deactivating takes nodes out of the list being walked. The mark
  // is cleared here since the last loop no longer reaches these bodies.
  for (Body* b : candidates_) {
    b->visitMark = 0;
    DeactivateBody(b);
  }
  candidates_.clear();
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) n->body->visitMark = 0;
}

// Runs one step. Wakes and pairs come first, as they decide who is active; then contacts, islands
// and the tunnelling check move the bodies, and only then does the broad phase take the new
// positions. Sleep is judged last, on the velocities the step ended with.
void World::Step(const KENGINE::FrameRecord& frame) {
  frame_ = frame;
  contacts_.Clear();
  {
    std::lock_guard<std::mutex> lock(requestedLock_);
    // Swapped under the lock and worked through outside it, so a woken callback can call
    // RequestWake without locking the mutex twice. Such a request waits for the next step.
    requestedScratch_.swap(requestedWakes_);
  }
  for (Body* b : requestedScratch_) WakeBody(b);
  requestedScratch_.clear();
  PrepareStep();
  // Runs after PrepareStep so that bodies it has just listed also get fresh edges and a cleared
  // mark.
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    Body* b = n->body;
    BuildEdgeList(b);
    b->visitMark = 0;
    if (b->preStepCallback) b->preStepCallback(frame_, b->userData);
  }
  // Must come before BuildIslands, which moves the bodies; StopTunnelling compares the new places
  // with these.
  RecordSweepStarts();
  Collide();
  BuildIslands();
  StopTunnelling();
  if (!softBodies_.empty()) {
    const KCORE::Vector4 stepVector(stepLength, stepLength, stepLength, stepLength);
    StepSoftBodies(softBodies_.data(), static_cast<uint32_t>(softBodies_.size()), stepVector);
  }
  activeScratch_.clear();
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) activeScratch_.push_back(n->body);
  broadPhase_->Update(activeScratch_.data(), static_cast<int32_t>(activeScratch_.size()));
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    Body* b = n->body;
    // The broad phase has just taken the new position, so an UpdateBody call has nothing left to
    // do. The mark is cleared for UpdateSleeping, which takes 0 as not yet grouped.
    b->stateFlags &= ~kStateMoved;
    b->visitMark = 0;
    QueueChanged(b);
    if (b->postStepCallback) b->postStepCallback(frame_, b->userData);
  }
  UpdateSleeping();
  statistics_[0] = activeCount_;
  statistics_[1] = contacts_.ContactsUsed();
  // The second five entries keep the highest values so far: 40 active bodies after a step with 55
  // leaves 55.
  for (int i = 0; i < 5; ++i) {
    if (statistics_[i] > statistics_[5 + i]) statistics_[5 + i] = statistics_[i];
  }
}

namespace {

// The world centre of the body's shape bounds.
Vector3 WorldSweepCentre(const Body& body) {
  const float* c = body.shape->boundsCentre;
  return body.GetTransform().TransformPoint(Vector3(c[0], c[1], c[2]));
}

}  // namespace

void World::RecordSweepStarts() {
  sweepStarts_.clear();
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    Body* b = n->body;
    // Only bodies that collide with the static world and can be moved are followed.
    if ((b->behaviourFlags & kBehaviourStaticWorld) && b->shape && b->motion.inverseMass > 0.0f)
      sweepStarts_.push_back({b, WorldSweepCentre(*b)});
  }
}

// Catches bodies that moved so far in one step that they may have passed through a surface. A ray
// follows the path of the bounds' centre, and on a hit the body is set back to rest against the
// surface.
void World::StopTunnelling() {
  for (const SweepStart& start : sweepStarts_) {
    Body* b = start.body;
    // Callbacks during the solve may have taken the body out of the world since its start was
    // recorded.
    if (!(b->stateFlags & kStateInWorld) || !b->shape) continue;
    const float* half = b->shape->boundsHalfExtents;
    // With half extents of 1, 0.2 and 0.5, a path of up to 0.2 is left to the contacts.
    const float smallest = std::min(half[0], std::min(half[1], half[2]));
    const Matrix4 transform = b->GetTransform();
    const Vector3 centre = WorldSweepCentre(*b);
    const Vector3 travel = centre - start.centre;
    // A slower body ends overlapping what it met, and its contacts push it back.
    if (travel.LengthSquared() <= smallest * smallest) continue;
    RayCast ray;
    // The direction is the whole path, not a unit vector, so a length of 1 ends at the new centre
    // and hit.t is a fraction of the path.
    ray.length = 1.0f;
    ray.wantNormal = 1;
    RayHit hit;
    if (!ray.Cast(*this, start.centre, travel, hit, 1u)) continue;
    const Vector3 normal(hit.normal[0], hit.normal[1], hit.normal[2]);
    // A surface that faces along the path is being left, not entered.
    if (normal.Dot(travel) >= 0.0f) continue;
    // How far the shape reaches out along the surface's normal.
    float reach = 0.0f;
    // For an unturned box with half extents 1, 0.5 and 2 and a normal straight up, the reach is
    // 0.5.
    for (int axis = 0; axis < 3; ++axis) reach += std::fabs(normal.Dot(transform.GetRow3(axis))) * half[axis];
    // From y = 10 with a path of -20, a floor hit at t = 0.5 lies at y = 0. A reach of 0.5 puts
    // the centre at 0.5, so the body at -10 goes back up by 10.5.
    const Vector3 stop = start.centre + travel * hit.t + normal * reach;
    const Vector3 back = stop - centre;
    // The difference is added, not the stop itself, because the body's position need not be the
    // centre of its bounds.
    b->motion.position[0] += back.x;
    b->motion.position[1] += back.y;
    b->motion.position[2] += back.z;
    const float into = b->motion.linearVelocity.Dot(normal);
    // Only the part that goes into the surface is taken away: (3, -8, 0) on a floor becomes (3, 0,
    // 0), so the body can slide on.
    if (into < 0.0f) b->motion.linearVelocity = b->motion.linearVelocity - normal * into;
  }
  sweepStarts_.clear();
}

// Steps one body against the static world and its joints without a second body; other bodies are
// left out. It empties the shared contact store and the island lists, so it must not run in the
// middle of Step.
void World::SolveSingleBody(Body* body) {
  contacts_.Clear();
  BuildEdgeList(body);
  body->visitMark = 0;
  islandBodies_.clear();
  islandJoints_.clear();
  islandBodies_.push_back(body);
  const uint32_t subSteps = body->behaviourFlags & kBehaviourSubSteps;
  // Taken off for the solve so that the body advances by the full step length, and put back at the
  // end.
  body->behaviourFlags &= ~kBehaviourSubSteps;
  if (body->behaviourFlags & kBehaviourStaticWorld) {
    const int n = CollideBodyWithStaticWorld(staticScratch_.data(), *this, *body, staticContacts_.data(), 5);
    // The contact is copied into the store first, because the joint keeps to that slot while
    // staticContacts_ is overwritten by the next call.
    for (int i = 0; i < n; ++i) AddContactJoint(body, nullptr, contacts_.AddContact(staticContacts_[static_cast<size_t>(i)]));
  }
  for (JointEdge* e = body->stepEdges; e; e = e->next) {
    if (!e->other) islandJoints_.push_back(e->joint);
  }
  SolveIsland(islandBodies_.data(), 1, islandJoints_.data(), static_cast<int32_t>(islandJoints_.size()));
  islandBodies_.clear();
  islandJoints_.clear();
  body->behaviourFlags |= subSteps;
}

}  // namespace KC
