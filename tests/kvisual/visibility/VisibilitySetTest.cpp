// Movable instances: the loose quad tree, deferred commands, blending between
// simulation ticks and the view and shadow walks.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kvisual/AntiportalShapes.h"
#include "kvisual/SphereInstances.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/VisibilitySet.h"

using namespace KVISUAL;
using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;
using kvisual_test::Has;
using kvisual_test::Thing;

namespace {

// A frame record whose render time is tr, on a step of length L from ts.
KENGINE::FrameRecord Frame(double tr = 0.0, double ts = 0.0, double length = 0.0) {
  KENGINE::FrameRecord frame;
  frame.gameTime.frameTimeSeconds = tr;
  frame.gameTicks.tickTimeSeconds = ts;
  frame.gameTicks.tickStepSeconds = static_cast<float>(length);
  return frame;
}

const KCORE::FrustumRecord kSetView = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 1.0f, 3000.0f);
const Vector4 kNearPlane(0, 0, 1, 0);  // distance = z for a camera at the origin looking along +z

std::vector<ModelInstance*> WalkView(VisibilitySet& set, float detail = 1000.0f, bool noDistance = false,
                                     float zoom = 1.0f) {
  set.GetViewFrustum().BuildPlanes(kSetView, Matrix4());
  set.GetCells().SetAll();
  std::vector<ModelInstance*> out;
  set.WalkQuadTree(kNearPlane, zoom, out, detail, noDistance);
  return out;
}

TEST(LooseQuadTree, BuildsSevenLevelsOfSixtyFourUnitLeaves) {
  LooseQuadTree tree;
  tree.Init(Vector3(-2048, -250, -2048), Vector3(2048, 300, 2048), 8.0f);
  EXPECT_EQ(tree.GetDepth(), 7u);
  EXPECT_EQ(tree.GetNodeCount(), 5461u);
  EXPECT_EQ(tree.GetResolution(), 64u);
  const LooseQuadTree::Node* root = tree.GetRoot();
  EXPECT_EQ(root->centre, Vector3(0, 25, 0));
  EXPECT_EQ(root->halfExtent, Vector3(2056, 275, 2056));
  EXPECT_EQ(root->children[3].parent, root);
  EXPECT_EQ(root->children[1].centre, Vector3(1024, 25, -1024)) << "sibling order x first, then z";
  // A centre on a leaf border goes to the leaf with the larger index; points
  // beyond the bounds to the nearest edge leaf.
  EXPECT_EQ(tree.LeafOf({-2048 + 64, 0, -2048}), QuadNodeIndex(1, 0, 64));
  EXPECT_EQ(tree.LeafOf({-2048 + 63.9f, 0, -2048 + 128}), QuadNodeIndex(0, 2, 64));
  EXPECT_EQ(tree.LeafOf({5000, 0, -9000}), QuadNodeIndex(63, 0, 64));
  EXPECT_EQ(QuadNodeIndex(3, 2, 4), 4u * (1 * 2 + 1) + 2 * 0 + 1);
  const LooseQuadTree::Node& leaf = tree.GetLeaf(QuadNodeIndex(0, 0, 64));
  EXPECT_EQ(leaf.centre, Vector3(-2016, 25, -2016));
  EXPECT_EQ(leaf.halfExtent, Vector3(40, 275, 40));
}

TEST(VisibilitySet, CommandsApplyInQueueOrder) {
  VisibilitySet set;
  Thing a({0, 0, 100}), b({10, 0, 100});
  set.AddInstance(&a.instance, true);
  set.RemoveInstance(&a.instance, true);
  set.RemoveInstance(&b.instance, true);
  set.AddInstance(&b.instance, true);
  EXPECT_EQ(set.GetQueuedCommands(), 4u);
  EXPECT_TRUE(WalkView(set).empty()) << "nothing applies before the update";
  set.Update(Frame());
  const auto seen = WalkView(set);
  EXPECT_FALSE(Has(seen, &a.instance)) << "added then removed";
  EXPECT_TRUE(Has(seen, &b.instance)) << "removed then added";
  EXPECT_EQ(a.instance.treeHandle, 0u);

  // An immediate command applies the instance's queued ones first.
  set.AddInstance(&a.instance, true);
  set.RemoveInstance(&a.instance, false);
  EXPECT_EQ(set.GetQueuedCommands(), 0u);
  EXPECT_EQ(a.instance.treeHandle, 0u);
  Thing holder({0, 0, 50});
  auto* owned = new ModelInstance(holder.instance);
  set.AddInstance(owned, false);
  owned->MarkMoved();
  set.DestroyInstance(owned, false);  // deletes the instance, leaves the moved list
  EXPECT_TRUE(MovedInstances().empty());
  set.RemoveInstance(&b.instance, false);
}

TEST(VisibilitySet, WalksCullByFrustumDistanceAndOccluders) {
  VisibilitySet set;
  Thing near({0, 0, 100}, 2.0f), far({0, 0, 2500}, 1.0f), behind({0, 0, -200}), hidden({0, 0, 600}, 1.0f);
  for (Thing* t : {&near, &far, &behind, &hidden}) set.AddInstance(&t->instance, false);
  set.Update(Frame());
  auto seen = WalkView(set, 1000.0f);
  EXPECT_TRUE(Has(seen, &near.instance));
  EXPECT_FALSE(Has(seen, &far.instance)) << "beyond radius times detail";
  EXPECT_FALSE(Has(seen, &behind.instance));
  seen = WalkView(set, 1000.0f, true);
  EXPECT_TRUE(Has(seen, &far.instance)) << "no distance rule";
  EXPECT_TRUE(Has(seen, &hidden.instance));

  // An occluder wholly in front of the hidden instance's leaf hides it from
  // the view walk; shadow walks ignore occluders.
  Antiportal wall = kvisual_test::QuadAntiportal(0, 0, 300, 300);
  const Antiportal* found[] = {&wall};
  set.GetViewFrustum().BuildPlanes(kSetView, Matrix4());
  SelectOccluders(Vector3(), found, 1, set.GetViewFrustum());
  std::vector<ModelInstance*> out;
  set.WalkQuadTree(kNearPlane, 1.0f, out, 1000.0f, true);
  EXPECT_FALSE(Has(out, &hidden.instance));
  EXPECT_TRUE(Has(out, &near.instance));
  out.clear();
  set.WalkQuadTreeForShadows(kNearPlane, 1.0f, out, 1000.0f, true);
  EXPECT_TRUE(Has(out, &hidden.instance));
  // A masked extra plane takes part in the shadow walk only.
  KCORE::Frustum& frustum = set.GetViewFrustum();
  frustum.SetClipPlane(0, Vector4(0, 0, -1, 300), true);  // keeps z <= 300
  out.clear();
  set.WalkQuadTreeForShadows(kNearPlane, 1.0f, out, 1000.0f, true);
  EXPECT_FALSE(Has(out, &hidden.instance));
  EXPECT_TRUE(Has(out, &near.instance));
  for (Thing* t : {&near, &far, &behind, &hidden}) set.RemoveInstance(&t->instance, false);
}

TEST(VisibilitySet, InstancesLeftInTheTreeOutliveTheSet) {
  Thing kept({0, 0, 10});
  {
    VisibilitySet set;
    set.AddInstance(&kept.instance, false);
    kept.instance.MarkMoved();
    EXPECT_NE(kept.instance.treeHandle, 0u);
  }
  EXPECT_EQ(kept.instance.treeHandle, 0u);
  EXPECT_EQ(kept.instance.flags & kInstanceInMovedList, 0u);
  EXPECT_TRUE(MovedInstances().empty());
}

TEST(VisibilitySet, DistanceLimitFollowsTheZoom) {
  VisibilitySet set;
  set.SetClutterDistanceCap(500.0f);
  EXPECT_FLOAT_EQ(set.DistanceLimit(0.4f), 1000.0f);
  EXPECT_FLOAT_EQ(set.DistanceLimit(0.8f), 625.0f);
  EXPECT_FLOAT_EQ(set.DistanceLimit(1.5f), 500.0f);
  // A large instance at 800 units is kept only when the zoom lifts the limit.
  Thing big({0, 0, 800}, 50.0f);
  set.AddInstance(&big.instance, false);
  set.Update(Frame());
  EXPECT_FALSE(Has(WalkView(set, 1000.0f, false, 1.0f), &big.instance));
  EXPECT_TRUE(Has(WalkView(set, 1000.0f, false, 0.4f), &big.instance));
  set.RemoveInstance(&big.instance, false);
}

TEST(VisibilitySet, FrameRecordTimesFeedTheBlend) {
  KENGINE::FrameRecord frame;
  frame.gameTime.SetUs(KENGINE::FrameTimes::kFrameTime, 2000000);
  frame.gameTime.SetUs(KENGINE::FrameTimes::kFrameSpan, 8000);
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 2000);
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
  const InstanceClock clock = InstanceClock::Of(frame);
  EXPECT_NEAR(clock.renderTime, 2.008, 1e-6) << "frame time plus the frame's span";
  EXPECT_NEAR(clock.stepTime, 2.0, 1e-9);
  EXPECT_NEAR(clock.stepLength, 0.016, 1e-6);
}

TEST(VisibilitySet, MovedInstancesBlendThenSnap) {
  VisibilitySet set;
  Thing car({0, 0, 100});
  set.AddInstance(&car.instance, false);
  EXPECT_EQ(car.instance.display.GetTranslation(), Vector3(0, 0, 100));
  // The simulation moves it 10 units along x in a step of 0.016 s at 1.0 s.
  car.world = Matrix4::Translation({10, 0, 100});
  car.instance.MarkMoved();
  set.Update(Frame(1.004, 1.0, 0.016));  // a quarter into the step: blends
  EXPECT_NEAR(car.instance.display.GetTranslation().x, 2.5f, 1e-4f);
  EXPECT_EQ(car.instance.flags & (kInstanceInMovedList | kInstanceBlended), kInstanceInMovedList | kInstanceBlended);
  EXPECT_EQ(car.instance.flags & kInstanceMoved, 0u);
  ASSERT_EQ(MovedInstances().size(), 1u);
  set.Update(Frame(1.008, 1.0, 0.016));  // not moved again in the step: snaps and leaves the list
  EXPECT_EQ(car.instance.display.GetTranslation(), Vector3(10, 0, 100));
  EXPECT_TRUE(MovedInstances().empty());
  EXPECT_EQ(car.instance.flags, 0u);
  EXPECT_NEAR(car.instance.timeStamp, 1.016, 1e-6);

  // Moved far enough to change leaves, the tree follows and refits.
  car.world = Matrix4::Translation({500, 0, 100});
  car.instance.MarkMoved();
  set.Update(Frame(1.016, 1.016, 0.0));  // no step length: stays listed, display unchanged
  EXPECT_EQ(car.instance.display.GetTranslation(), Vector3(10, 0, 100));
  const LooseQuadTree::Entry* entry = LooseQuadTree::EntryOf(&car.instance);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->leaf, set.GetQuadTree().LeafOf({500, 0, 100}));
  const LooseQuadTree::Node& leaf = set.GetQuadTree().GetLeaf(entry->leaf);
  EXPECT_EQ(leaf.centre, Vector3(500, 0, 100));
  EXPECT_NEAR(leaf.halfExtent.x, 1.01f, 1e-4f);
  // The old leaf is empty, keeps its box and is skipped.
  const LooseQuadTree::Node& old = set.GetQuadTree().GetLeaf(set.GetQuadTree().LeafOf({10, 0, 100}));
  EXPECT_EQ(old.entries, nullptr);
  EXPECT_EQ(old.centre, Vector3(10, 0, 100));
  // Catch-up: a render time before the step.
  set.Update(Frame(1.0, 1.016, 0.016));
  EXPECT_EQ(MovedInstances().size(), 1u) << "catching up keeps the instance listed";
  set.RemoveInstance(&car.instance, false);
  EXPECT_TRUE(MovedInstances().empty());
}

}  // namespace
