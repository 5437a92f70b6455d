// The debris pool: rings of entries, debris sets by key, spawn velocities.

#include "kvisual/object/DynamicObjectPool.h"

#include <algorithm>
#include <cmath>

#include "kcollide/world/World.h"
#include "kcore/container/Hash.h"
#include "kcore/math/DetMath.h"
#include "kcore/math/MathRandom.h"

namespace KVISUAL {
namespace {

// One pool is shared by all users; gUses counts the Acquire calls that Release has not yet
// matched.
DynamicObjectPool* gPool = nullptr;
int gUses = 0;

void QueueAtPool(DynamicObject* object) {
  if (gPool) gPool->QueueBroken(object);
}

}  // namespace

// Head and tail are running counts, reduced modulo kEntries only when indexing. Pushing onto a
// full ring advances head too, so the oldest entry is overwritten.
void DynamicObjectPool::Ring::Push(Entry* entry) {
  if (count == kEntries) {
    ++head;
  } else {
    ++count;
  }
  items[tail % kEntries] = entry;
  ++tail;
}

// On an empty ring this returns whatever the slot holds and moves nothing, so callers test Empty
// first.
DynamicObjectPool::Entry* DynamicObjectPool::Ring::Pop() {
  Entry* entry = items[head % kEntries];
  if (head != tail) {
    ++head;
    --count;
  }
  return entry;
}

DynamicObjectPool* DynamicObjectPool::Acquire() {
  if (!gPool) {
    gPool = new DynamicObjectPool;
    // The hooks are read, changed and written back so that the other callbacks in the structure
    // survive.
    ObjectSceneHooks hooks = DynamicObject::GetSceneHooks();
    hooks.queueBroken = &QueueAtPool;
    DynamicObject::SetSceneHooks(hooks);
  }
  ++gUses;
  return gPool;
}

void DynamicObjectPool::Release() {
  if (gUses == 0 || --gUses > 0) return;
  delete gPool;
  gPool = nullptr;
  ObjectSceneHooks hooks = DynamicObject::GetSceneHooks();
  hooks.queueBroken = nullptr;
  DynamicObject::SetSceneHooks(hooks);
}

DynamicObjectPool* DynamicObjectPool::Get() { return gPool; }

DynamicObjectPool::DynamicObjectPool()
    : buckets_(kBuckets, nullptr), entries_(new Entry[kEntries]), live_(new Ring), free_(new Ring) {
  // All entries start out free. From here on they move between the two rings and are reused rather
  // than reallocated.
  for (uint32_t i = 0; i < kEntries; ++i) free_->Push(&entries_[i]);
  broken_.reserve(256);
}

DynamicObjectPool::~DynamicObjectPool() {
  broken_.clear();
  // Instances leave the moved list before their storage goes, or the list would keep pointers into
  // freed entries.
  for (uint32_t i = 0; i < kEntries; ++i) entries_[i].instance.RemoveFromMovedList();
  entries_.reset();
  FreeSets();
}

void DynamicObjectPool::FreeSets() {
  // Head is a reference to the bucket itself, so each bucket ends up null and the table can be
  // filled again after Clear.
  for (Node*& head : buckets_) {
    while (head) {
      Node* next = head->next;
      delete head->set;
      delete head;
      head = next;
    }
  }
  setCount_ = 0;
}

uint32_t DynamicObjectPool::Bucket(const Key& key) { return KCORE::Crc32(key.words, 8) % kBuckets; }

// A key that is already known returns its stored set and ignores the other arguments. The pool
// owns the set, and there is no use count: one ReleaseDebrisSet frees it for everybody.
DebrisSet* DynamicObjectPool::GetDebrisSet(const Key& key, const DynamicObject& object, uint32_t count,
                                           const uint32_t* tags, DynamicObject* const* templates) {
  Node*& head = buckets_[Bucket(key)];
  for (Node* n = head; n; n = n->next) {
    if (n->key == key) return n->set;
  }
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseAffine(inverse, object.GetTransform());
  auto* set = new DebrisSet;
  set->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    DebrisPiece piece;
    piece.tag = tags ? tags[i] : 0;
    piece.templateObject = templates[i];
    // Stores the piece relative to the whole object. Without rotation, an object at x 10 and a
    // template at x 12 give an offset of 2; if the object breaks at x 50, SpawnPiece puts the
    // piece at 52.
    piece.matrix = templates[i]->GetTransform() * inverse;
    set->push_back(piece);
  }
  head = new Node{head, key, set};
  ++setCount_;
  return set;
}

void DynamicObjectPool::ReleaseDebrisSet(const Key& key) {
  // Walks the links rather than the nodes, so removing the first node needs no special case.
  for (Node** at = &buckets_[Bucket(key)]; *at; at = &(*at)->next) {
    if ((*at)->key == key) {
      Node* node = *at;
      *at = node->next;
      delete node->set;
      delete node;
      --setCount_;
      return;
    }
  }
}

// Keeps only the pointer; the object must stay alive until ProcessBroken or Clear empties the
// queue.
void DynamicObjectPool::QueueBroken(DynamicObject* object) { broken_.push_back(object); }

void DynamicObjectPool::ProcessBroken(const KENGINE::FrameRecord* frame) {
  // Spawning can queue more objects; walk by index over what was queued.
  for (size_t i = 0; i < broken_.size(); ++i) {
    // The size is read again on each turn, so objects queued during the walk are handled in the
    // same call.
    DynamicObject* object = broken_[i];
    if (DebrisSet* set = object->GetDebrisSet()) {
      for (const DebrisPiece& piece : *set) SpawnPiece(*object, piece, frame);
    }
    // Removal comes last because SpawnPiece still reads the broken body's pose and velocities.
    object->Remove();
  }
  broken_.clear();
}

void DynamicObjectPool::SpawnPiece(DynamicObject& broken, const DebrisPiece& piece,
                                   const KENGINE::FrameRecord* frame) {
  // With no free entry the piece is silently dropped; KeepFree is what makes room beforehand.
  if (free_->Empty() || !piece.templateObject) return;
  Entry* entry = free_->Pop();
  live_->Push(entry);
  const KC::Body& source = broken.GetBody();
  const KCORE::Matrix4 world = piece.matrix * source.GetTransform();
  entry->instance = ModelInstance();
  entry->object.InitFromTemplate(*piece.templateObject, &entry->instance, world, frame);
  KC::Body& body = entry->object.GetBody();
  body.responsibleBody = source.responsibleBody;
  if (scene_.add) scene_.add(&entry->object);
  const uint8_t type = broken.GetDecomposeType();
  // Type 0 pieces are placed but neither woken nor given a velocity here.
  if (type == 0) return;
  if (KC::World* w = KC::World::Current()) w->WakeBody(&body);
  const KCORE::Vector3 v = source.motion.linearVelocity;
  const KCORE::Vector3 omega = source.motion.angularVelocity;
  const KCORE::Vector3 r = world.GetTranslation() - source.GetPosition();
  switch (type) {
    case 2:
    case 3:
    case 4:
    case 7: {
      KCORE::RandomMT& mt = KCORE::GetThreadRandomMT();
      float spin[3] = {omega.x, omega.y, omega.z};
      // The jitter scales with the spin but has a floor, so a still axis turns a little too. With
      // a draw of 0.75, spin 4 becomes 4.5 and spin 0 becomes 0.025.
      for (float& c : spin) c = c + (mt.NextFloat() - 0.5f) * std::max(0.5f * std::fabs(c), 0.1f);
      body.motion.angularVelocity = KCORE::Vector3(spin[0], spin[1], spin[2]);
      // A draw of 0.5 gives 0.7, and draws above 0.8 are capped at 1.
      const float f = std::clamp(KCORE::ThreadRandom() + 0.2f, 0.0f, 1.0f);
      float k = type == 2 ? 1.0f : type == 3 ? 1.5f : 0.7f;
      if (type == 7) {
        const float h = KCORE::ThreadRandom();
        // Type 7 blends the object's own limits: 0.5 and 1.5 with h at 0.25 give 0.75.
        k = (1.0f - h) * broken.GetInheritMin() + h * broken.GetInheritMax();
      }
      // This is the velocity of a point on a rigid body, so outer pieces of a spinning object fly
      // off faster. Spin (0,0,2) at offset (1,0,0) adds (0,2,0).
      body.motion.linearVelocity = (v + omega.Cross(r)) * (f * k);
      break;
    }
    case 5:
    case 6: {
      // Types 5 and 6 ignore the broken object's motion and burst outward. Phi is measured from
      // the y axis and spans a quarter turn, so directions cover the upper half sphere; type 5
      // gets speed 30 and spin 15.
      const float s = type == 5 ? 30.0f : 15.0f;
      const float theta = 2.0f * 3.14159265f * KCORE::ThreadRandom();
      const float phi = 0.5f * 3.14159265f * KCORE::ThreadRandom();
      float sinTheta, cosTheta, sinPhi, cosPhi;
      KCORE::DetMath::SinCos(theta, &sinTheta, &cosTheta);
      KCORE::DetMath::SinCos(phi, &sinPhi, &cosPhi);
      const KCORE::Vector3 lin(cosTheta * sinPhi, cosPhi, sinTheta * sinPhi);
      body.motion.linearVelocity = lin * s;
      body.motion.angularVelocity = lin * (s * 0.5f);
      break;
    }
    default:
      break;
  }
}

// Takes the oldest live debris first, until kKeepFree entries are free or none are live.
void DynamicObjectPool::KeepFree() {
  while (free_->count < kKeepFree && !live_->Empty()) {
    Entry* entry = live_->Pop();
    free_->Push(entry);
    if (scene_.remove) scene_.remove(&entry->object);
    entry->object.SetDummies(nullptr);
  }
}

void DynamicObjectPool::RecycleAll() {
  while (!live_->Empty()) {
    Entry* entry = live_->Pop();
    free_->Push(entry);
    entry->object.Remove();
    entry->object.SetDummies(nullptr);
  }
}

// Queued objects are forgotten without spawning debris, and every set handed out by GetDebrisSet
// becomes invalid.
void DynamicObjectPool::Clear() {
  RecycleAll();
  FreeSets();
  broken_.clear();
}

// Lists the oldest first. The pointers refer to pool entries, which later spawns reuse for other
// pieces.
std::vector<DynamicObject*> DynamicObjectPool::GetLiveObjects() const {
  std::vector<DynamicObject*> out;
  for (uint32_t i = live_->head; i != live_->tail; ++i) out.push_back(&live_->items[i % kEntries]->object);
  return out;
}

}  // namespace KVISUAL
