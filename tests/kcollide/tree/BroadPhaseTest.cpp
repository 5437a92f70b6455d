/*
 * Drives the broad phase through its trees for static, sleeping and active objects and checks
 * where proxies sit and which pairs and query hits come out. A new body proxy starts in the
 * sleeping tree (kind 0); waking is only queued, and the move to the active tree (kind 1) happens
 * at a later flush, which FindPairs performs before it collects pairs. Pairs join active bodies
 * with each other and with sleeping ones, but never two sleeping ones. BroadScene supplies the
 * bodies, and Sorted makes pair lists comparable whatever order the trees were walked in.
 */
#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/tree/BroadPhase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using KC::Body;
using KC::Vector3;

// Members are destroyed in reverse order, so the broad phase goes before the bodies its proxies
// point to, and the bodies before the box they share. Bodies are held by unique_ptr so that their
// addresses survive growth of the vector.
struct BroadScene {
  KC::kpShapeBox box{std::array<float, 6>{0, 0, 0, 0.5f, 0.5f, 0.5f}.data()};
  std::vector<std::unique_ptr<Body>> bodies;
  KC::kpBroadPhase broad;

  // Shape and transform are set before CreateProxy so that the proxy is made for the body's real
  // place.
  Body* Add(float x, float y, float z) {
    auto b = std::make_unique<Body>();
    b->shape = &box;
    b->SetTransform(KC::Matrix4::Translation(Vector3(x, y, z)));
    b->proxyId = broad.CreateProxy(b.get());
    bodies.push_back(std::move(b));
    return bodies.back().get();
  }
};

std::vector<std::pair<Body*, Body*>> Sorted(const std::vector<KC::BodyPair>& pairs) {
  std::vector<std::pair<Body*, Body*>> out;
  for (const auto& p : pairs) out.emplace_back(std::min(p.first, p.second), std::max(p.first, p.second));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BroadPhase, LazyMovesBetweenTrees) {
  BroadScene s;
  Body* a = s.Add(0, 0, 0);
  // With half size 0.5, a reaches x = 0.5 and b starts at 0.3, so they overlap; c starts at 4.5
  // and touches neither.
  Body* b = s.Add(0.8f, 0, 0);
  Body* c = s.Add(5, 0, 0);
  EXPECT_EQ(s.broad.GetProxy(a->proxyId).kind, 0);
  EXPECT_EQ(s.broad.sleepingTree.LeafCount(), 3);
  // Woken in the same step as created: moved once, at the next flush.
  s.broad.QueueWake(a->proxyId);
  s.broad.QueueWake(a->proxyId);
  EXPECT_EQ(s.broad.PendingWakeCount(), 1);
  EXPECT_EQ(s.broad.GetProxy(a->proxyId).kind, 0);
  s.broad.FindPairs();
  EXPECT_EQ(s.broad.GetProxy(a->proxyId).kind, 1);
  ASSERT_EQ(s.broad.Pairs().size(), 1u);  // active a against sleeping b
  // In a mixed pair the active body comes first and the sleeping one second.
  EXPECT_EQ(s.broad.Pairs()[0].first, a);
  EXPECT_EQ(s.broad.Pairs()[0].second, b);

  // Wake and sleep three times before a flush: the last call decides.
  for (int i = 0; i < 3; ++i) {
    // Each round ends with a wake for a, so a has to be in the active tree after the flush in
    // FindPairs, however the earlier calls crossed.
    s.broad.QueueSleep(a->proxyId);
    s.broad.FlushSleeping();
    s.broad.QueueWake(a->proxyId);
    s.broad.QueueSleep(c->proxyId);  // c sleeps already: ignored
  }
  s.broad.QueueWake(b->proxyId);
  s.broad.QueueWake(c->proxyId);
  s.broad.FindPairs();
  EXPECT_EQ(s.broad.GetProxy(a->proxyId).kind, 1);
  EXPECT_EQ(s.broad.GetProxy(b->proxyId).kind, 1);
  // All three are active now, and inside one tree the order within a pair is not fixed, hence the
  // min and max.
  EXPECT_EQ(Sorted(s.broad.Pairs()), (std::vector<std::pair<Body*, Body*>>{{std::min(a, b), std::max(a, b)}}));
  s.broad.QueueSleep(c->proxyId);
  s.broad.QueueWake(c->proxyId);  // cancels the sleep
  s.broad.FlushSleeping();
  EXPECT_EQ(s.broad.GetProxy(c->proxyId).kind, 1);

  // Removing a queued proxy flushes first: nothing refers to the freed one.
  s.broad.QueueSleep(b->proxyId);
  s.broad.RemoveProxy(b->proxyId);
  EXPECT_EQ(s.broad.PendingSleepCount(), 0);
  EXPECT_EQ(s.broad.activeTree.LeafCount() + s.broad.sleepingTree.LeafCount(), 2);
  b->proxyId = s.broad.CreateProxy(b);
  EXPECT_GE(b->proxyId, 0);
}

TEST(BroadPhase, UpdateMovesActiveBodiesAndQueriesCountSleepingFirst) {
  BroadScene s;
  std::vector<Body*> sleeping, active;
  for (int i = 0; i < 3; ++i) sleeping.push_back(s.Add(0.1f * static_cast<float>(i), 0, 0));
  for (int i = 0; i < 4; ++i) active.push_back(s.Add(0.1f * static_cast<float>(i), 0.2f, 0));
  s.broad.Update(active.data(), static_cast<int32_t>(active.size()));
  EXPECT_EQ(s.broad.activeTree.LeafCount(), 4);
  // This query takes a centre and half extents, while QueryStatic below takes a minimum and a
  // maximum corner.
  const float centre[3] = {0, 0, 0}, half[3] = {1, 1, 1};
  Body* out[8];
  // Room for 5 of the 7 hits: the three sleeping bodies fill the first places and active ones get
  // what is left. A caller with a short buffer therefore loses active bodies first.
  ASSERT_EQ(s.broad.QueryAABB(centre, half, out, 5), 5);
  for (int i = 0; i < 3; ++i) EXPECT_NE(std::find(sleeping.begin(), sleeping.end(), out[i]), sleeping.end());
  EXPECT_EQ(s.broad.QueryAABB(centre, half, out, 8), 7);

  // An active body moved far away loses its pairs after the update.
  active[0]->SetTransform(KC::Matrix4::Translation(Vector3(50, 0, 0)));
  active[0]->motion.linearVelocity = Vector3(10, 0, 0);
  s.broad.Update(active.data(), static_cast<int32_t>(active.size()));
  s.broad.FindPairs();
  for (const auto& p : s.broad.Pairs()) {
    EXPECT_NE(p.first, active[0]);
    EXPECT_NE(p.second, active[0]);
  }
  // Reset rebuilds the static and sleeping trees only.
  s.broad.Reset();
  EXPECT_EQ(s.broad.sleepingTree.LeafCount(), 3);
  EXPECT_EQ(s.broad.activeTree.LeafCount(), 4);
}

TEST(BroadPhase, StaticRecordsAndTransformedBoxes) {
  BroadScene s;
  KC::StaticRecord ground;
  ground.shape = &s.box;
  ground.transform = KC::Matrix4::Translation(Vector3(0, -1, 0));
  ground.proxyId = s.broad.AddStatic(&ground);
  KC::StaticRecord wall;
  wall.shape = &s.box;
  wall.transform = KC::Matrix4::Translation(Vector3(10, 0, 0));
  wall.proxyId = s.broad.AddStatic(&wall);
  const float lo[3] = {-1, -2, -1}, hi[3] = {1, 0, 1};
  KC::StaticRecord* found[4];
  ASSERT_EQ(s.broad.QueryStatic(lo, hi, found, 4), 1);
  EXPECT_EQ(found[0], &ground);
  // The local box has half size 0.5 and is moved to x = 9.5, so it spans 9 to 10 and meets the
  // wall, which starts at 9.5. The query returns ids, which StaticAt turns back into records.
  const float local[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  uint32_t ids[4];
  EXPECT_EQ(KC::kpBroadPhase::QueryTransformedBox(s.broad.staticTree, local,
                                                  KC::Matrix4::Translation(Vector3(9.5f, 0, 0)), ids, 4), 1);
  EXPECT_EQ(s.broad.StaticAt(ids[0]), &wall);
  s.broad.RemoveStatic(ground.proxyId);
  EXPECT_EQ(s.broad.QueryStatic(lo, hi, found, 4), 0);
}

// Crowds of bodies on one spot pair every active body with every other and
// with every sleeping one: more pairs than the store is made for, in the
// active tree alone, across both walks, or in the walk with the sleeping tree.
TEST(BroadPhase, FindsEveryPairOfACrowd) {
  struct Case {
    int active, sleeping;
  };
  for (const Case c : {Case{200, 0}, Case{150, 60}, Case{12, 1500}}) {
    SCOPED_TRACE(testing::Message() << c.active << " active, " << c.sleeping << " sleeping");
    BroadScene s;
    std::vector<Body*> active;
    for (int i = 0; i < c.sleeping + c.active; ++i) {
      // Shifts of at most 0.006 against a box width of 1 keep every body overlapping every other.
      Body* b = s.Add(0.001f * static_cast<float>(i % 7), 0, 0);
      if (i >= c.sleeping) active.push_back(b);
    }
    for (Body* b : active) s.broad.QueueWake(b->proxyId);
    s.broad.FindPairs();
    // n active bodies give n(n - 1)/2 pairs among themselves plus n for each sleeper: 19900 for
    // the first case, 11175 + 9000 = 20175 for the second and 66 + 18000 = 18066 for the third.
    const size_t expected = static_cast<size_t>(c.active) * static_cast<size_t>(c.active - 1) / 2 +
                            static_cast<size_t>(c.active) * static_cast<size_t>(c.sleeping);
    ASSERT_GT(expected, static_cast<size_t>(KC::kpBroadPhase::kPairCapacity));
    const auto pairs = Sorted(s.broad.Pairs());
    EXPECT_EQ(pairs.size(), expected);
    // Equal pairs are neighbours after sorting, so this finds any pair reported twice.
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& p : s.broad.Pairs()) {
      EXPECT_NE(std::find(active.begin(), active.end(), p.first), active.end());
      ASSERT_NE(p.first, p.second);
    }
    // The grown store serves the next step as well.
    s.broad.FindPairs();
    EXPECT_EQ(s.broad.Pairs().size(), expected);
  }
}

TEST(BroadPhase, RunsOutOfProxiesSafely) {
  // The hit counters are shared by the whole program, so they are cleared before and after to keep
  // tests from seeing each other's counts.
  KC::ResetLimitHits();
  BroadScene s;
  Body body;
  body.shape = &s.box;
  int created = 0;
  for (int i = 0; i < KC::kpBroadPhase::kProxyCapacity + 5; ++i) {
    body.SetTransform(KC::Matrix4::Translation(Vector3(static_cast<float>(i % 150), 0, static_cast<float>(i / 150))));
    // A negative id means that the store was full; each of the five refused calls counts as one
    // hit on the limit.
    if (s.broad.CreateProxy(&body) >= 0) ++created;
  }
  EXPECT_EQ(created, KC::kpBroadPhase::kProxyCapacity);
  EXPECT_EQ(KC::LimitHits(KC::Limit::Proxies), 5u);
  KC::ResetLimitHits();
}

}  // namespace
