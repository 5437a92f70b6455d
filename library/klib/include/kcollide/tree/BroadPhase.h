#pragma once
// The broad phase: three bounding-volume trees (static records, sleeping
// bodies, active bodies), a proxy per body, lazy moves between the sleeping
// and the active tree through two pending lists, the pairs of a step and box
// queries. Tree leaves carry proxy ids (bodies) or static slot ids (static
// records), so no address is kept in a 32-bit word.

#include "kcollide/tree/QuantizedDbvt.h"
#include "kcollide/math/KcMath.h"

#include <cstdint>
#include <vector>

namespace KC {

class Body;
class kpShape;

// A static collision record of the level, made by the object loader.
struct StaticRecord {
  Matrix4 transform;
  kpShape* shape = nullptr;
  int32_t proxyId = -1;
};

struct BodyPair {
  Body* first;   // from the active tree
  Body* second;
};

class kpBroadPhase {
 public:
  static constexpr int32_t kProxyCapacity = 20480;
  // Pairs made room for at once; a step that finds more grows the store.
  static constexpr int32_t kPairCapacity = 16384;

  struct Proxy {
    Body* body = nullptr;
    int32_t nextFree = -1;
    uint16_t leaf = 0xFFFF;
    int16_t kind = 2;  // 0 sleeping tree, 1 active tree, 2 none
    int16_t sleepSlot = 0;
    int16_t wakeSlot = 0;
  };

  kpBroadPhase();
  ~kpBroadPhase();
  kpBroadPhase(const kpBroadPhase&) = delete;
  kpBroadPhase& operator=(const kpBroadPhase&) = delete;

  // Rebuilds the static and sleeping trees.
  void Reset();
  // A new proxy in the sleeping tree; -1 when all proxies are taken (reported once).
  int32_t CreateProxy(Body* body);
  void RemoveProxy(int32_t id);
  void UpdateProxy(Body* body);
  void FlushSleeping();
  void FlushWaking();
  // Pairs of the active tree with itself, then with the sleeping tree; all
  // of them, however many.
  void FindPairs();
  // Re-inserts or moves every active body and clears the pending-wake list.
  void Update(Body* const* activeBodies, int32_t count);

  // What the world writes when a body wakes or is deactivated.
  void QueueWake(int32_t id);
  void QueueSleep(int32_t id);

  int32_t AddStatic(StaticRecord* record);
  void RemoveStatic(int32_t id);

  int32_t QueryStatic(const float* min, const float* max, StaticRecord** out, int32_t maxCount) const;
  int32_t QueryBodies(const float* min, const float* max, Body** out, int32_t maxCount) const;
  int32_t QueryAABB(const float* centre, const float* halfExtent, Body** out, int32_t maxCount) const;
  // A local box (centre, half extents) through a transform against one tree;
  // writes the raw user words (proxy or static ids).
  static int32_t QueryTransformedBox(const kpQuantizedDbvt& tree, const float* localBox, const Matrix4& transform,
                                     uint32_t* out, int32_t maxCount);

  // The world box of a shape's local bounds under a transform (min, max).
  static void ShapeBox(const kpShape& shape, const Matrix4& transform, float* min, float* max);

  const std::vector<BodyPair>& Pairs() const { return pairs_; }
  const Proxy& GetProxy(int32_t id) const { return proxies_[static_cast<size_t>(id)]; }
  Body* ProxyBody(uint32_t id) const { return proxies_[id].body; }
  StaticRecord* StaticAt(uint32_t id) const { return statics_[id]; }
  int32_t PendingSleepCount() const { return pendingSleepCount_; }
  int32_t PendingWakeCount() const { return pendingWakeCount_; }

  kpQuantizedDbvt staticTree;
  kpQuantizedDbvt sleepingTree;
  kpQuantizedDbvt activeTree;

 private:
  void Flush(std::vector<int16_t>& list, int32_t& count, bool toActive);
  kpQuantizedDbvt& TreeOf(const Proxy& p) { return p.kind == 1 ? activeTree : sleepingTree; }
  void InsertInto(int32_t id, int16_t kind);
  static void Queue(std::vector<int16_t>& list, int32_t& count, int16_t& slot, int32_t id);
  static void Cancel(std::vector<int16_t>& list, int16_t& slot);

  std::vector<Proxy> proxies_;
  std::vector<int16_t> pendingSleep_;
  std::vector<int16_t> pendingWake_;
  int32_t pendingSleepCount_ = 0;
  int32_t pendingWakeCount_ = 0;
  int32_t freeHead_ = 0;
  int32_t capacity_ = kProxyCapacity;
  std::vector<BodyPair> pairs_;
  std::vector<uint32_t> pairWords_;
  std::vector<StaticRecord*> statics_;  // by static-tree leaf index
};

}  // namespace KC
