/*
 * Finds bodies whose boxes may overlap, using separate trees for static, sleeping and active
 * objects. A body is known by a proxy whose kind is 0 in the sleeping tree, 1 in the active tree
 * and 2 in neither. Wake and sleep requests are only queued; flushing moves the proxies between
 * trees, and pair finding flushes first. Pairs are gathered among active bodies and between active
 * and sleeping ones, so two sleeping bodies are not paired. Tree leaves carry a proxy id, or for
 * statics their own leaf index, which leads back to the object.
 */
#include "kcollide/tree/BroadPhase.h"

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"

#include <cmath>

namespace KC {

namespace {

// Marks a proxy that has no leaf; leaf indices are held in 16 bits.
constexpr uint16_t kNoLeaf = 0xFFFF;

}  // namespace

kpBroadPhase::kpBroadPhase() {
  proxies_.resize(static_cast<size_t>(capacity_));
  pendingSleep_.assign(static_cast<size_t>(capacity_), 0);
  pendingWake_.assign(static_cast<size_t>(capacity_), 0);
  // Chains the free proxies by index, with -1 ending the chain. A proxy reuses its queue slot, so
  // the pending lists need one entry per proxy.
  for (int32_t i = 0; i < capacity_; ++i) proxies_[static_cast<size_t>(i)].nextFree = i + 1 < capacity_ ? i + 1 : -1;
  freeHead_ = 0;
  sleepingTree.SetGrowth(20480, 4096);
  activeTree.SetGrowth(4096, 4096);
  sleepingTree.SetMargins(0.1f, 0.3f);
  activeTree.SetMargins(0.1f, 0.3f);
  pairs_.reserve(kPairCapacity);
  pairWords_.resize(2 * static_cast<size_t>(kPairCapacity));
}

kpBroadPhase::~kpBroadPhase() = default;

void kpBroadPhase::Reset() {
  staticTree.Rebuild(128);
  sleepingTree.Rebuild(128);
}

void kpBroadPhase::ShapeBox(const kpShape& shape, const Matrix4& t, float* min, float* max) {
  WorldBounds(shape.boundsCentre, shape.boundsHalfExtents, t, min, max);
}

// Does not take the proxy out of its old tree: the caller must do that first, since leaf is
// overwritten here. If the insert fails, kind is still set and leaf becomes kNoLeaf, which is why
// other methods test both.
void kpBroadPhase::InsertInto(int32_t id, int16_t kind) {
  Proxy& p = proxies_[static_cast<size_t>(id)];
  float mn[3], mx[3];
  ShapeBox(*p.body->shape, p.body->GetTransform(), mn, mx);
  kpQuantizedDbvt& tree = kind == 1 ? activeTree : sleepingTree;
  const uint32_t leaf = tree.Insert(mn, mx, static_cast<uint32_t>(id));
  p.leaf = leaf == kDbvtInvalidLeaf ? kNoLeaf : static_cast<uint16_t>(leaf);
  p.kind = kind;
}

// New proxies start in the sleeping tree and reach the active one through a wake or Update. The id
// is returned, not stored in the body; -1 means that no proxy is free.
int32_t kpBroadPhase::CreateProxy(Body* body) {
  if (freeHead_ < 0) {
    ReportLimit(Limit::Proxies, "the broad phase's proxies (20,480)");
    return -1;
  }
  const int32_t id = freeHead_;
  Proxy& p = proxies_[static_cast<size_t>(id)];
  freeHead_ = p.nextFree;
  p.body = body;
  p.kind = 2;
  p.sleepSlot = 0;
  p.wakeSlot = 0;
  InsertInto(id, 0);
  return id;
}

void kpBroadPhase::RemoveProxy(int32_t id) {
  if (id < 0 || id >= capacity_) return;
  Proxy& p = proxies_[static_cast<size_t>(id)];
  if (!p.body) return;
  // A pending entry names this id, which a new body may soon reuse, so the queues are emptied
  // before it is freed. Flushing may also change the leaf, so it comes before the removal below.
  if (p.sleepSlot != 0) FlushSleeping();
  if (p.wakeSlot != 0) FlushWaking();
  if (p.kind != 2 && p.leaf != kNoLeaf) TreeOf(p).Remove(p.leaf);
  p.body = nullptr;
  p.leaf = kNoLeaf;
  p.kind = 2;
  p.nextFree = freeHead_;
  freeHead_ = id;
}

void kpBroadPhase::UpdateProxy(Body* body) {
  // Pending moves go first so that kind and leaf name the tree the proxy really belongs in.
  FlushSleeping();
  FlushWaking();
  if (body->proxyId < 0) return;
  Proxy& p = proxies_[static_cast<size_t>(body->proxyId)];
  if (p.kind == 2 || p.leaf == kNoLeaf) return;
  float mn[3], mx[3];
  ShapeBox(*body->shape, body->GetTransform(), mn, mx);
  const Vector3 v = body->motion.linearVelocity;
  const float vel[3] = {v.x, v.y, v.z};
  TreeOf(p).Update(p.leaf, mn, mx, vel);
}

void kpBroadPhase::Flush(std::vector<int16_t>& list, int32_t& count, bool toActive) {
  for (int32_t i = 0; i < count; ++i) {
    const int16_t entry = list[static_cast<size_t>(i)];
    // Cancelled entries have the top bit set and keep the id below it: id 5 becomes 0x8005, and
    // masking gives 5 back. Ids must therefore stay under 0x8000.
    if (entry < 0) {
      // Cancelled: only the slot is cleared.
      Proxy& p = proxies_[static_cast<size_t>(entry & 0x7FFF)];
      (toActive ? p.wakeSlot : p.sleepSlot) = 0;
      continue;
    }
    Proxy& p = proxies_[static_cast<size_t>(entry)];
    (toActive ? p.wakeSlot : p.sleepSlot) = 0;
    const int16_t from = toActive ? 0 : 1;
    // The proxy may have left the expected tree since it was queued; then there is nothing to
    // move.
    if (p.kind != from) continue;
    if (p.leaf != kNoLeaf) TreeOf(p).Remove(p.leaf);
    InsertInto(entry, toActive ? 1 : 0);
  }
  count = 0;
}

void kpBroadPhase::FlushSleeping() { Flush(pendingSleep_, pendingSleepCount_, false); }

void kpBroadPhase::FlushWaking() { Flush(pendingWake_, pendingWakeCount_, true); }

// A slot is the entry's position counted from 1, with 0 for none and the top bit for cancelled.
// The third entry gets slot 3 and sits at list[2]. Cancelled, the slot is 0x8003; queued again, it
// returns to 3 and the id is written afresh, so the list does not grow.
void kpBroadPhase::Queue(std::vector<int16_t>& list, int32_t& count, int16_t& slot, int32_t id) {
  if (slot != 0) {
    slot = static_cast<int16_t>(slot & 0x7FFF);
  } else {
    slot = static_cast<int16_t>(++count);
  }
  list[static_cast<size_t>(slot - 1)] = static_cast<int16_t>(id);
}

void kpBroadPhase::Cancel(std::vector<int16_t>& list, int16_t& slot) {
  // Zero means not queued and negative means already cancelled. The entry is marked rather than
  // erased, because other proxies' slots are positions in the same list.
  if (slot > 0) {
    list[static_cast<size_t>(slot - 1)] = static_cast<int16_t>(list[static_cast<size_t>(slot - 1)] | 0x8000);
    slot = static_cast<int16_t>(slot | 0x8000);
  }
}

// A call cancels the opposite pending move even when the proxy is already in
// the wanted tree, so the last call before a flush decides.
void kpBroadPhase::QueueWake(int32_t id) {
  Proxy& p = proxies_[static_cast<size_t>(id)];
  if (p.kind == 0) Queue(pendingWake_, pendingWakeCount_, p.wakeSlot, id);
  Cancel(pendingSleep_, p.sleepSlot);
}

void kpBroadPhase::QueueSleep(int32_t id) {
  Proxy& p = proxies_[static_cast<size_t>(id)];
  if (p.kind == 1) Queue(pendingSleep_, pendingSleepCount_, p.sleepSlot, id);
  Cancel(pendingWake_, p.wakeSlot);
}

void kpBroadPhase::FindPairs() {
  FlushSleeping();
  FlushWaking();
  pairs_.clear();
  // A pair left out is a contact never made: a full store grows and the
  // walk runs again (a full store may have stopped it short).
  int32_t n = 0;
  for (;;) {
    const auto room = static_cast<int32_t>(pairWords_.size() / 2);
    n = activeTree.CollectPairs(pairWords_.data(), room);
    // Active-with-sleeping pairs are written directly behind the active ones, in whatever room is
    // left.
    if (n < room) n += activeTree.CollectPairsWith(sleepingTree, pairWords_.data() + 2 * n, room - n);
    // An exactly full store counts as too small, because it cannot be told from a walk that was
    // cut short.
    if (n < room) break;
    // Four words per old pair doubles the room: 100 pairs in 200 words become 200 pairs in 400.
    // The larger store is kept for later calls.
    pairWords_.resize(4 * static_cast<size_t>(room));
  }
  for (int32_t i = 0; i < n; ++i) {
    pairs_.push_back({proxies_[pairWords_[2 * static_cast<size_t>(i)]].body,
                      proxies_[pairWords_[2 * static_cast<size_t>(i) + 1]].body});
  }
}

void kpBroadPhase::Update(Body* const* activeBodies, int32_t count) {
  FlushSleeping();
  sleepingTree.Optimize(10);
  for (int32_t i = 0; i < count; ++i) {
    Body* body = activeBodies[i];
    if (body->proxyId < 0) continue;
    Proxy& p = proxies_[static_cast<size_t>(body->proxyId)];
    // A listed body outside the active tree is moved there at once, without waiting for a queued
    // wake.
    if (p.kind != 1) {
      if (p.kind == 0 && p.leaf != kNoLeaf) sleepingTree.Remove(p.leaf);
      InsertInto(body->proxyId, 1);
    } else if (p.leaf != kNoLeaf) {
      float mn[3], mx[3];
      ShapeBox(*body->shape, body->GetTransform(), mn, mx);
      const Vector3 v = body->motion.linearVelocity;
      const float vel[3] = {v.x, v.y, v.z};
      activeTree.Update(p.leaf, mn, mx, vel);
    }
    p.sleepSlot = 0;
    p.wakeSlot = 0;
  }
  pendingWakeCount_ = 0;
  activeTree.Optimize(1);
}

// The leaf index serves as the static's id, as the leaf's user word and as the index into
// statics_. The record's pointer is kept, so it must live until RemoveStatic. Returns -1 when the
// tree takes no more.
int32_t kpBroadPhase::AddStatic(StaticRecord* record) {
  float mn[3], mx[3];
  ShapeBox(*record->shape, record->transform, mn, mx);
  // The leaf index is known only after the insert: the slot is filled then.
  const uint32_t leaf = staticTree.Insert(mn, mx, 0);
  if (leaf == kDbvtInvalidLeaf) return -1;
  staticTree.SetUserWord(leaf, leaf);
  if (statics_.size() <= leaf) statics_.resize(leaf + 1, nullptr);
  statics_[leaf] = record;
  return static_cast<int32_t>(leaf);
}

void kpBroadPhase::RemoveStatic(int32_t id) {
  // A null entry means that the id was never given out or is already removed, so removing twice
  // does nothing.
  if (id < 0 || static_cast<size_t>(id) >= statics_.size() || !statics_[static_cast<size_t>(id)]) return;
  staticTree.Remove(static_cast<uint32_t>(id));
  statics_[static_cast<size_t>(id)] = nullptr;
}

int32_t kpBroadPhase::QueryStatic(const float* min, const float* max, StaticRecord** out, int32_t maxCount) const {
  struct Context {
    const kpBroadPhase* self;
    StaticRecord** out;
  } context{this, out};
  return staticTree.QueryAABB(
      min, max,
      [](void* c, int32_t index, uint32_t id) {
        auto* ctx = static_cast<Context*>(c);
        ctx->out[index] = ctx->self->statics_[id];
      },
      &context, maxCount);
}

// Pending moves are not flushed, but both trees are searched, so a body waiting to change trees is
// still found.
int32_t kpBroadPhase::QueryBodies(const float* min, const float* max, Body** out, int32_t maxCount) const {
  struct Context {
    const kpBroadPhase* self;
    Body** out;
  } context{this, out};
  auto emit = [](void* c, int32_t index, uint32_t id) {
    auto* ctx = static_cast<Context*>(c);
    ctx->out[index] = ctx->self->proxies_[id].body;
  };
  int32_t n = sleepingTree.QueryAABB(min, max, emit, &context, maxCount);
  if (n < maxCount) {
    // The second search counts its results from 0 again, so the output start moves past the first
    // ones: after 3 sleeping bodies, active ones begin at out[3].
    context.out = out + n;
    n += activeTree.QueryAABB(min, max, emit, &context, maxCount - n);
  }
  return n;
}

int32_t kpBroadPhase::QueryAABB(const float* centre, const float* halfExtent, Body** out, int32_t maxCount) const {
  const float mn[3] = {centre[0] - halfExtent[0], centre[1] - halfExtent[1], centre[2] - halfExtent[2]};
  const float mx[3] = {centre[0] + halfExtent[0], centre[1] + halfExtent[1], centre[2] + halfExtent[2]};
  return QueryBodies(mn, mx, out, maxCount);
}

// localBox holds a centre in its first three floats and half extents in the next three. The
// results are the tree's raw user words, not body pointers.
int32_t kpBroadPhase::QueryTransformedBox(const kpQuantizedDbvt& tree, const float* localBox, const Matrix4& t,
                                          uint32_t* out, int32_t maxCount) {
  float mn[3], mx[3];
  WorldBounds(localBox, localBox + 3, t, mn, mx);
  return tree.QueryAABB(mn, mx, out, maxCount);
}

}  // namespace KC
