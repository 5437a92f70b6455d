// The contact pass of the step: pair contacts and their joints, wake tests and
// knocks, collision and impact records, the settling of waking bodies and the
// contacts of awake bodies with the static world.

#include "kcollide/narrow/ContactFilter.h"
#include "kcollide/shape/Shape.h"
#include "kcollide/world/StaticWorld.h"
#include "kcollide/world/World.h"

#include <cmath>
#include <cstring>

namespace KC {

namespace {

// Shared by all worlds and read when a joint is made, so a change does not reach joints that
// already exist.
float gCustomFriction = 1.0f;
float gCustomRestitution = 0.0f;

void Store3(float* out, const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Returns null when the body collects no impacts or its array is full. The capacity is the limit:
// further records are reported and dropped instead of making the array grow.
ImpactArray* TargetWithRoom(Body* body) {
  auto* target = static_cast<ImpactArray*>(body->impactTarget);
  if (!target) return nullptr;
  if (target->size() >= target->capacity()) {
    ReportLimit(Limit::ImpactRecords, "a body's impact records");
    return nullptr;
  }
  return target;
}

}  // namespace

void SetCustomCollisionParameters(float friction, float restitution) {
  gCustomFriction = friction;
  gCustomRestitution = restitution;
}

void World::AppendCollisionRecord(const CollisionRecord& record) { collisionRecords_.push_back(record); }

// Makes the joint for one contact and adds it to the step edges of the bodies. A null second body
// stands for the static world, so there is one edge, and friction and restitution come from the
// contact's material.
void World::AddContactJoint(Body* first, Body* second, Contact* contact) {
  ContactJoint* joint = contacts_.TakeJoint();
  joint->SetBodies(first, second);
  joint->Reset();
  joint->flags = kJointEnabled | kJointFriction | kJointRestitution;
  joint->islandMark = 0;
  joint->contact = contact;
  PushStepEdge(first, &joint->body1Edge);
  if (second) PushStepEdge(second, &joint->body2Edge);
  if (second) {
    // Both bodies must have the flag for the custom values to apply.
    if (first->behaviourFlags & second->behaviourFlags & kBehaviourCustomCollision) {
      joint->friction = gCustomFriction;
      joint->restitution = gCustomRestitution;
      // Unless it is almost vertical, the normal is laid flat, so the contact pushes sideways
      // only: (0.6, 0.8, 0) becomes (1, 0, 0).
      if (std::fabs(contact->normal.y) < 0.999f) {
        contact->normal.y = 0.0f;
        contact->normal = NormalizeOr(contact->normal, Vector3(1, 0, 0));
      }
    } else {
      // The geometric mean of the two values: 0.25 and 1 give 0.5, and a zero on either side gives
      // zero.
      joint->friction = std::sqrt(first->friction * second->friction);
      joint->restitution = std::sqrt(first->restitution * second->restitution);
    }
    const float* entry = CollisionMatrixEntry(first->collisionMatrixIndex, second->collisionMatrixIndex);
    for (int k = 0; k < 4; ++k) joint->scale[k] *= entry[k];
  } else {
    // The mask keeps the index inside the table, which relies on kStaticMaterials being a power of
    // two.
    const StaticMaterial& m = staticMaterials_[contact->material & (kStaticMaterials - 1)];
    joint->friction = std::sqrt(m.friction * first->friction);
    joint->restitution = std::sqrt(m.restitution * first->restitution);
  }
}

// Passes on the knocking body's responsible body, so a chain of knocks leads back to the same one.
// If the knocked body is in a group, every member is treated as knocked.
void World::ReportKnock(Body* knocked, Body* knocking, const Contact& contact) {
  Body* responsible = knocking->responsibleBody;
  auto report = [&](Body* b) {
    b->responsibleBody = responsible;
    // The callback is for bodies still marked as placed. The mark is cleared first, so a second
    // knock does not report the body again while it stays cleared.
    if (!(b->stateFlags & kStatePlaced)) return;
    b->stateFlags &= ~kStatePlaced;
    if (responsible && responsible->knockCallback) responsible->knockCallback(b, responsible->userData, contact);
  };
  if (!knocked->group) {
    report(knocked);
    return;
  }
  for (Body* m = knocked->group->first; m; m = m->nextInGroup) report(m);
}

void World::RecordPairImpact(Body* p, Body* q, const Contact& c) {
  const Vector3 d = c.velocity1 - c.velocity2;
  const Vector3& n = c.normal;
  const float vn = d.Dot(n);
  // A positive value means the bodies are moving apart at this point, so there is no impact to
  // record.
  if (vn > 0.0f) return;
  const float sQ = n.Dot(c.velocity2);
  const float sP = -n.Dot(c.velocity1);
  float shareP, shareQ;
  // q is not moving towards p, so p brought all the speed: p gets share 0 and q gets 2.
  if (sQ <= 0.0f) {
    shareP = 0.0f;
    shareQ = 2.0f;
  } else if (sP <= 0.0f) {
    shareP = 2.0f;
    shareQ = 0.0f;
  } else {
    // Each body's share follows the speed the other one brought, and the two add up to 2. If p
    // closes at 3 and q at 1, vn is -4, so p gets 2 * 1 / 4 = 0.5 and q gets 1.5.
    const float s = 2.0f * sQ / std::fabs(vn);
    shareP = s < 2.0f ? s : 2.0f;
    shareQ = 2.0f - shareP;
  }
  const float massSum = p->mass + q->mass;
  // The closing speed times the reduced mass: two masses of 2 closing at 3 give 1 * 3 = 3. The
  // test avoids dividing by zero when both masses are zero.
  const float impulse = massSum > 0.0f ? -(p->mass * q->mass / massSum) * vn : 0.0f;
  auto record = [&](Body* self, Body* other, const Vector3& normal, const Vector3& velocity, float share) {
    if (!(self->behaviourFlags & kBehaviourPairImpacts)) return;
    ImpactArray* target = TargetWithRoom(self);
    if (!target) return;
    const Matrix4 t = self->GetTransform();
    ImpactRecord r;
    // Position and normal are turned into the recording body's own frame, while the velocity stays
    // in world axes.
    Store3(r.position, InverseRotateVector(t, c.position - self->GetPosition()));
    Store3(r.normal, InverseRotateVector(t, normal));
    Store3(r.velocity, velocity);
    r.impulse = impulse;
    r.normalSpeed = vn;
    r.share = share;
    r.material = 0;
    r.self = self;
    r.other = other;
    r.selfSurface = self->surfaceId & 0xFFFFFFu;
    r.otherSurface = other->surfaceId & 0xFFFFFFu;
    // Read before the knock from this pair can clear the mark, as CollidePair records impacts
    // ahead of its wake test.
    r.otherPlaced = other->stateFlags & kStatePlaced;
    target->push_back(r);
  };
  record(p, q, n, d, shareP);
  // Normal and velocity are both turned round for q, so their product, vn, holds for both records.
  record(q, p, -n, -d, shareQ);
}

void World::RecordStaticImpact(Body* body, const Contact& c) {
  ImpactArray* target = TargetWithRoom(body);
  if (!target) return;
  const float vn = c.velocity1.Dot(c.normal);
  ImpactRecord r;
  // The flag selects world space for position and normal; otherwise both are given in the body's
  // frame.
  if (body->behaviourFlags & kBehaviourWorldImpacts) {
    Store3(r.position, c.position);
    Store3(r.normal, c.normal);
  } else {
    const Matrix4 t = body->GetTransform();
    Store3(r.position, InverseRotateVector(t, c.position - body->GetPosition()));
    Store3(r.normal, InverseRotateVector(t, c.normal));
  }
  Store3(r.velocity, c.velocity1);
  r.impulse = -vn * body->mass;
  r.normalSpeed = vn;
  r.share = 1.0f;
  r.material = static_cast<uint16_t>(c.material);
  r.self = body;
  r.other = nullptr;
  r.selfSurface = body->surfaceId & 0xFFFFFFu;
  r.otherSurface = staticMaterials_[c.material & (kStaticMaterials - 1)].surfaceId;
  target->push_back(r);
}

// Makes a joint for every contact that remains, then uses the one with the fastest approach for
// the wake test and the single collision record. The roles differ: only q can be woken here, and p
// is the one that hits.
void World::CollidePair(Body* p, Body* q) {
  Contact buffer[kShapeContactCapacity];
  int n = CollideShapes(buffer, q->GetTransform(), *q->shape, p->GetTransform(), *p->shape, kShapeContactCapacity);
  n = FilterCompoundContacts(buffer, n, *p, q);
  if (n > 3) {
    Contact reduced[8];
    n = ReduceContacts(reduced, 5, buffer, n);
    std::memcpy(static_cast<void*>(buffer), reduced, sizeof(Contact) * static_cast<size_t>(n));
  }
  float bestVn = 0.0f;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    Contact& c = buffer[i];
    c.velocity1 = p->PointVelocity(c.position);
    c.velocity2 = q->PointVelocity(c.position);
    const float vn = (c.velocity1 - c.velocity2).Dot(c.normal);
    // Starting from zero with a strict test, only approaching contacts can win. If none does, the
    // joints stay, but there is no wake test and no record.
    if (vn < bestVn) {
      bestVn = vn;
      best = i;
    }
    if (p->contactCallback) p->contactCallback(p, q, c, p->userData);
    if (q->contactCallback) q->contactCallback(q, p, c, q->userData);
    AddContactJoint(p, q, contacts_.AddContact(c));
    if ((p->behaviourFlags | q->behaviourFlags) & kBehaviourPairImpacts) RecordPairImpact(p, q, c);
  }
  if (best < 0) return;
  const Contact& c = buffer[best];
  LinkedList* wokenGroup = nullptr;
  if (q->stateFlags & kStateWaking) {
    const float* entry = CollisionMatrixEntry(p->collisionMatrixIndex, q->collisionMatrixIndex);
    // A hit counts with p's whole speed or only the part against the normal, by flag. It is then
    // scaled by p's mass and q's inverse mass: a speed of 4 with factors of 1, mass 10 and inverse
    // mass 0.025 gives 1, which must exceed the threshold.
    float strength = (p->behaviourFlags & kBehaviourFullSpeedHit) ? c.velocity1.Length() * entry[1]
                                                                   : -c.velocity1.Dot(c.normal) * entry[1];
    if (!(p->behaviourFlags & kBehaviourUnscaledHit)) strength *= p->wakeStrength * p->mass * q->motion.inverseMass;
    if ((p->behaviourFlags & kBehaviourAlwaysWakes) || strength > q->wakeThreshold) {
      ActivateBody(q);
      // Has to come before the group is unlinked below, because it walks the group's members.
      ReportKnock(q, p, c);
      if (LinkedList* group = q->group) {
        for (Body* m = group->first; m; m = m->nextInGroup) {
          if (!(m->stateFlags & kStateActive)) ActivateBody(m);
        }
        group->UnlinkAll();
        wokenGroup = group;
      }
    }
  }
  CollisionRecord record;
  const Vector3 v = c.velocity1;
  // Mirrors p's velocity at the contact about the surface: (1, -3, 0) with normal (0, 1, 0)
  // becomes (1, 3, 0).
  Store3(record.reflectedVelocity, v - c.normal * (2.0f * v.Dot(c.normal)));
  record.approachSpeed = -bestVn;
  Store3(record.position, c.position);
  const float massSum = p->mass + q->mass;
  record.impulse = massSum > 0.0f ? -(p->mass * q->mass / massSum) * bestVn : 0.0f;
  Store3(record.normal, c.normal);
  record.first = p;
  record.second = q;
  record.wokenGroup = wokenGroup;
  record.surfaceIds[0] = static_cast<uint16_t>(p->surfaceId);
  record.surfaceIds[1] = static_cast<uint16_t>(q->surfaceId);
  AppendCollisionRecord(record);
  // The flag on one body resets the counters of the other, not its own.
  if (p->behaviourFlags & kBehaviourResetCounts) {
    q->slowSteps = 0;
    q->awakeSteps = 0;
  }
  if (q->behaviourFlags & kBehaviourResetCounts) {
    p->slowSteps = 0;
    p->awakeSteps = 0;
  }
}

// Turns the joints between this body and others into one-body joints on the other body, so that
// its contacts hold as if against the static world when this body is put to sleep.
void World::DetachSleepingContacts(Body* body) {
  JointEdge* next = nullptr;
  for (JointEdge* e = body->stepEdges; e; e = next) {
    // Read first, because a body-1 edge is moved into the other body's list below and its next
    // pointer then leads there.
    next = e->next;
    if (!e->other || !IsContactJoint(e->joint)) continue;
    auto* joint = static_cast<ContactJoint*>(e->joint);
    if (e == &joint->body1Edge) {
      // The awake body becomes body 1: its edge (the body-2 edge) hands its
      // place in the awake body's list to the body-1 edge.
      Body* awake = joint->body1Edge.other;
      JointEdge& from = joint->body2Edge;
      JointEdge& to = joint->body1Edge;
      to.next = from.next;
      to.previous = from.previous;
      if (to.previous) to.previous->next = &to;
      if (to.next) to.next->previous = &to;
      if (awake->stepEdges == &from) awake->stepEdges = &to;
      from.next = from.previous = nullptr;
      joint->body2Edge.other = awake;
      // The body that stays is now body 1, so the normal is turned round and its velocity takes
      // the first place.
      joint->contact->normal = -joint->contact->normal;
      joint->contact->velocity1 = joint->contact->velocity2;
    }
    // The factors from the collision matrix belonged to the pair and no longer apply.
    for (float& s : joint->scale) s = 1.0f;
    // A null other marks the joint as having no second body, and the test above then skips it on a
    // later visit.
    joint->body1Edge.other = nullptr;
  }
}

// Decides for each group of waking bodies whether it wakes up or goes back to sleep. One member
// that is not merely waking is enough to activate the rest; otherwise the whole group is
// deactivated.
void World::ResolveWaking() {
  islandBodies_.clear();
  // The waking bodies are copied out first, since activating and deactivating bodies while walking
  // the active list could upset the walk.
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    if (n->body->stateFlags & kStateWaking) islandBodies_.push_back(n->body);
  }
  for (Body* b : islandBodies_) {
    // An earlier group may have settled this body already.
    if (!(b->stateFlags & kStateWaking)) continue;
    CollectGroup(b, group_);
    bool someNotWaking = false;
    for (Body* m : group_) {
      m->visitMark = 0;
      someNotWaking = someNotWaking || !(m->stateFlags & kStateWaking);
    }
    if (someNotWaking) {
      for (Body* m : group_) {
        if (m->stateFlags & kStateWaking) ActivateBody(m);
      }
    } else {
      for (Body* m : group_) {
        // Comes before the deactivation because it needs the body's step edges.
        DetachSleepingContacts(m);
        DeactivateBody(m);
      }
    }
  }
  islandBodies_.clear();
}

void World::CollideStatic() {
  // The store grows, so every awake body gets its full share of contacts.
  constexpr int kPerBody = 5;
  for (ListNode* n = activeSentinel_.next; n != &activeSentinel_; n = n->next) {
    Body* b = n->body;
    // The mark and the depth are cleared for every active body, even one that skips the static
    // world. This runs after the pairs, so their knocks still saw the mark.
    b->stateFlags &= ~kStatePlaced;
    b->staticDepth = 0.0f;
    if ((b->behaviourFlags & kBehaviourStaticWorld) && b->shape) {
      const int found =
          CollideBodyWithStaticWorld(staticScratch_.data(), *this, *b, staticContacts_.data(), kPerBody);
      float bestVn = 0.0f;
      const Contact* best = nullptr;
      for (int i = 0; i < found; ++i) {
        Contact& raw = staticContacts_[static_cast<size_t>(i)];
        raw.velocity1 = b->PointVelocity(raw.position);
        raw.velocity2 = Vector3();
        Contact* c = contacts_.AddContact(raw);
        if (b->contactCallback) b->contactCallback(b, nullptr, *c, b->userData);
        AddContactJoint(b, nullptr, c);
        if (b->behaviourFlags & kBehaviourStaticImpacts) RecordStaticImpact(b, *c);
        if (c->depth > b->staticDepth) b->staticDepth = c->depth;
        const float vn = c->velocity1.Dot(c->normal);
        if (vn < bestVn) {
          bestVn = vn;
          // Points into the contact store, as the joints do, so stored contacts must not move
          // while later ones are added.
          best = c;
        }
      }
      if (best) {
        const Contact& c = *best;
        CollisionRecord record;
        Store3(record.reflectedVelocity, c.velocity1 - c.normal * (2.0f * c.velocity1.Dot(c.normal)));
        record.approachSpeed = -bestVn;
        Store3(record.position, c.position);
        // The static world does not give way, so the body's full mass counts: mass 5 at an
        // approach speed of 2 gives 10.
        record.impulse = -bestVn * b->mass;
        Store3(record.normal, c.normal);
        record.first = b;
        record.surfaceIds[0] = static_cast<uint16_t>(b->surfaceId);
        record.surfaceIds[1] = static_cast<uint16_t>(staticMaterials_[c.material & (kStaticMaterials - 1)].surfaceId);
        AppendCollisionRecord(record);
      }
    }
    // Runs for each active body, with or without contacts, once its static joints are made.
    if (b->afterCollisionCallback) b->afterCollisionCallback(frame_, b->userData);
  }
}

// The order matters. Pairs come first because their hits decide which waking bodies are activated,
// and ResolveWaking settles the others using the joints made there. CollideStatic then walks the
// active list as it stands after that.
void World::Collide() {
  for (const BodyPair& pair : pairs_) CollidePair(pair.first, pair.second);
  ResolveWaking();
  CollideStatic();
}

}  // namespace KC
