#include "kvisual/rope/RopeManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../PropertyFixture.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/world/World.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/SceneObjectSet.h"

namespace {

using KCORE::Vector3;
using KVISUAL::Rope;
using KVISUAL::RopeEnd;
using KVISUAL::RopeManager;
using KVISUAL::RopeSettings;

// Ends by object name; the dummy must be "hook".
class RopeTestEnds final : public KVISUAL::RopeEndLookup {
 public:
  bool FindRopeEnd(const std::string& object, const std::string& dummy, uint32_t key, RopeEnd& end) const override {
    lookups.push_back(object + "/" + std::to_string(key));
    auto it = ends.find(object);
    if (it == ends.end() || dummy != "hook") return false;
    end = it->second;
    return true;
  }
  std::map<std::string, RopeEnd> ends;
  mutable std::vector<std::string> lookups;
};

class RopeManagerTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    ends_.ends["postA"] = RopeEnd{Vector3(0, 5, 0), nullptr};
    ends_.ends["postB"] = RopeEnd{Vector3(4, 5, 0), nullptr};
  }

  static RopeSettings Settings(int32_t nodes, float radius = 0.05f) {
    RopeSettings s;
    s.nodeCount = nodes;
    s.radius = radius;
    s.mass = 2.0f;
    s.scale = 1.1f;
    s.bendingLevels = 1;
    s.damping = 0.01f;
    return s;
  }
  // A complete definition under path.
  void DefineRope(const std::string& path, const char* object2 = "postB", int32_t nodes = 8) {
    Define((path + ".Object1").c_str(), KCORE::String("postA"));
    Define((path + ".Dummy1").c_str(), KCORE::String("hook"));
    Define((path + ".Object2").c_str(), KCORE::String(object2));
    Define((path + ".Dummy2").c_str(), KCORE::String("hook"));
    Define((path + ".Scale").c_str(), 1.1f);
    Define((path + ".Radius").c_str(), 0.05f);
    Define((path + ".Mass").c_str(), 2.0f);
    Define((path + ".NumNodes").c_str(), nodes);
    Define((path + ".NumBendingConstraintLevels").c_str(), int32_t(1));
    Define((path + ".kGlobalDamping").c_str(), 0.01f);
  }
  static KENGINE::FrameRecord Frame(uint64_t stepUs, uint64_t presentUs) {
    KENGINE::FrameRecord f;
    f.gameTicks.tickTimeUs = stepUs;
    f.gameTime.frameTimeUs = presentUs;
    return f;
  }

  RopeTestEnds ends_;
};

TEST_F(RopeManagerTest, EachRopeTakesThreeVerticesANodeAndEighteenIndicesASegment) {
  RopeManager m(nullptr);
  Rope* first = m.CreateRopeBetween(ends_.ends["postA"], ends_.ends["postB"], Settings(10), "first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m.GetVertexCursor(), 30u);
  EXPECT_EQ(m.GetIndexCursor(), 162u);  // 54 triangles
  // Segment 0: sides (0,1), (1,2), (2,0) each two triangles to the next ring.
  const std::vector<uint16_t> expected = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5};
  EXPECT_EQ(std::vector<uint16_t>(m.GetIndices(), m.GetIndices() + 18), expected);
  Rope* second = m.CreateRopeBetween(ends_.ends["postA"], ends_.ends["postB"], Settings(2), "second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetFirstVertex(), 30u);
  EXPECT_EQ(second->GetFirstIndex(), 162u);
  EXPECT_EQ(m.GetIndices()[162], 30);  // the second rope's indices name its own vertices
  for (uint32_t i = 0; i < m.GetVertexCursor(); ++i) EXPECT_EQ(m.GetVertices()[i].colour, 0x08080808u) << i;
  EXPECT_EQ(m.GetMaterial().shader, 74u);
  m.RemoveAll();
  EXPECT_EQ(m.GetVertexCursor(), 0u);
  EXPECT_EQ(m.GetIndexCursor(), 0u);
  EXPECT_TRUE(m.GetRopes().empty());
}

// The shared store holds 3072 vertices and 17280 indices: a rope that would
// run past either is refused and reported, the ropes made before stay, and
// nothing is written past the store (the sanitizer checks the writes).
TEST_F(RopeManagerTest, RopesBeyondTheSharedBudgetAreRefused) {
  struct Case {
    std::vector<int32_t> nodes;  // made in order
    std::vector<bool> made;
  };
  const Case cases[] = {
      {{961, 2}, {true, false}},          // 960 segments fill the indices exactly
      {{1024}, {false}},                   // fits the vertices, not the indices
      {{400, 400, 500, 2}, {true, true, false, true}},  // a small one still fits after a refusal
      {{1025}, {false}},
  };
  for (const Case& c : cases) {
    RopeManager m(nullptr);
    uint32_t refused = 0;
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      const uint32_t before = m.GetIndexCursor();
      Rope* rope = m.CreateRopeBetween(ends_.ends["postA"], ends_.ends["postB"], Settings(c.nodes[i]), "long");
      EXPECT_EQ(rope != nullptr, bool(c.made[i])) << c.nodes[i] << " nodes, rope " << i;
      if (!rope) {
        ++refused;
        EXPECT_EQ(m.GetIndexCursor(), before);
      }
      EXPECT_LE(m.GetVertexCursor(), RopeManager::kVertexCapacity);
      EXPECT_LE(m.GetIndexCursor(), RopeManager::kIndexCapacity);
    }
    EXPECT_EQ(m.GetRefusedCount(), refused);
    m.Update(Frame(16000, 16000));  // every made rope is written into the store
  }
}

TEST_F(RopeManagerTest, DefinitionsAreReadFromTablesAndFoldersAreWalked) {
  DefineRope("Level.Rope.Sign");
  DefineRope("Level.Rope.Yard.Chain");  // in a folder
  DefineRope("Level.Rope.Yard.Loose", "nowhere");  // an end not found: no rope
  DefineRope("Level.Rope.Short", "postB", 1);
  DefineRope("Level.Rope.Partial");
  DefineTable("Level.Rope.Empty");
  Define("Level.Rope.Partial.Scale", 0.0f);  // the definition keeps its first value
  RopeManager m(nullptr);
  m.SetLookup(&ends_);
  EXPECT_EQ(m.LoadRopes(KCORE::PropertyPath("Level.Rope"), 77u), 3u);
  ASSERT_EQ(m.GetRopes().size(), 3u);
  EXPECT_EQ(m.GetRopes()[0]->GetNodeCount(), 8u);
  for (const std::string& seen : ends_.lookups) EXPECT_EQ(seen.substr(seen.find('/')), "/77");

  // Missing keys and values out of range make no rope.
  RopeSettings s;
  EXPECT_FALSE(RopeManager::ReadSettings(KCORE::PropertyPath("Level.Rope.Empty"), s));
  EXPECT_FALSE(RopeManager::ReadSettings(KCORE::PropertyPath("Level.Rope.Short"), s));
  const struct {
    const char* key;
    float value;
  } bad[] = {{"Mass", 0.0f}, {"Mass", NAN}, {"Scale", -1.0f}, {"Radius", -0.1f}, {"kGlobalDamping", 2.0f}};
  for (const auto& b : bad) {
    const std::string path = std::string("Bad.") + b.key + std::to_string(int(&b - bad));
    DefineRope(path);
    ASSERT_TRUE(pool_.SetValue<float>(KCORE::PropertyPath((path + "." + b.key).c_str()), b.value)) << path;
    EXPECT_FALSE(RopeManager::ReadSettings(KCORE::PropertyPath(path.c_str()), s)) << path;
  }
  DefineRope("Bad.Levels");
  ASSERT_TRUE(pool_.SetValue<int32_t>(KCORE::PropertyPath("Bad.Levels.NumBendingConstraintLevels"), 7));
  EXPECT_FALSE(RopeManager::ReadSettings(KCORE::PropertyPath("Bad.Levels"), s));
}

TEST_F(RopeManagerTest, ARopeBetweenFixedEndsSagsAndItsRingsCircleEachNode) {
  RopeManager m(nullptr);
  Rope* rope = m.CreateRopeBetween(ends_.ends["postA"], ends_.ends["postB"], Settings(9, 0.1f), "sag");
  ASSERT_NE(rope, nullptr);
  const KC::SoftBody& body = *rope->GetSoftBody();
  EXPECT_EQ(body.nodes[0].position.y, 5.0f);
  EXPECT_EQ(body.nodes[8].position.x, 4.0f);
  EXPECT_LT(body.nodes[4].position.y, 4.8f);  // slack rope settled into a hanging shape
  EXPECT_NEAR(rope->GetInitialDirection().Length(), 1.0f, 1e-5f);
  for (uint32_t i = 0; i < 9; ++i) {
    const Vector3 node(body.nodes[i].position.x, body.nodes[i].position.y, body.nodes[i].position.z);
    const uint32_t a = i == 0 ? 0 : i - 1, b = i == 8 ? 8 : i + 1;
    const Vector3 along = Vector3(body.nodes[b].position.x - body.nodes[a].position.x,
                                  body.nodes[b].position.y - body.nodes[a].position.y,
                                  body.nodes[b].position.z - body.nodes[a].position.z)
                              .Normalized();
    const Vector3* ring = rope->GetRing(m.GetBufferIndex(), i);
    Vector3 centre(0, 0, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR((ring[k] - node).Length(), 0.1f, 1e-4f) << "node " << i;
      EXPECT_NEAR((ring[k] - node).Dot(along), 0.0f, 1e-4f) << "node " << i;
      centre = centre + ring[k] * (1.0f / 3.0f);
    }
    EXPECT_NEAR((centre - node).Length(), 0.0f, 1e-4f) << "node " << i;
  }
  // The store holds the rings as made.
  const Vector3* ring0 = rope->GetRing(m.GetBufferIndex(), 0);
  EXPECT_EQ(m.GetVertices()[1].position[1], ring0[1].y);
}

// The drawn rope trails the physics by up to one step: the factor runs from
// 0 at the step before to 1 at the latest step.
TEST_F(RopeManagerTest, VerticesBlendTheLastTwoStepsByThePresentTime) {
  KC::World world;
  RopeManager m(&world);
  ends_.ends["postB"].point = Vector3(4, 6, 0);
  Rope* rope = m.CreateRopeBetween(ends_.ends["postA"], ends_.ends["postB"], Settings(6), "blend");
  ASSERT_NE(rope, nullptr);
  EXPECT_EQ(world.SoftBodies().size(), 1u);
  m.Update(Frame(10000, 10000));
  // A push between the steps shows in the latest rings only.
  for (KC::SoftBodyNode& n : rope->GetSoftBody()->nodes) n.position.y -= n.inverseMass > 0 ? 0.5f : 0.0f;
  const struct {
    uint64_t present;
    float factor;
  } cases[] = {{10000, 0.0f}, {20000, 0.5f}, {30000, 1.0f}, {40000, 1.0f}, {5000, 0.0f}};
  for (const auto& c : cases) {
    m.Update(Frame(30000, c.present));
    EXPECT_FLOAT_EQ(m.GetLastFactor(), c.factor) << c.present;
    // The middle node's first ring vertex.
    const uint32_t half = m.GetBufferIndex();
    const Vector3 latest = rope->GetRing(half, 3)[0], previous = rope->GetRing(half ^ 1, 3)[0];
    EXPECT_NEAR(latest.y - previous.y, -0.5f, 1e-4f);
    EXPECT_NEAR(m.GetVertices()[rope->GetFirstVertex() + 9].position[1], previous.y + (latest.y - previous.y) * c.factor,
                1e-5f)
        << c.present;
  }
  // The same step again flips nothing.
  const uint32_t half = m.GetBufferIndex();
  m.Update(Frame(30000, 30000));
  EXPECT_EQ(m.GetBufferIndex(), half);

  // A reset puts the settled rope back, drawn without a blend.
  const float rest = rope->GetSoftBody()->restPositions[3].y;
  m.ResetAll();
  EXPECT_EQ(rope->GetSoftBody()->nodes[3].position.y, rest);
  const Vector3* a = rope->GetRing(0, 3);
  const Vector3* b = rope->GetRing(1, 3);
  EXPECT_EQ(a[0].y, b[0].y);
  m.RemoveAll();
  EXPECT_TRUE(world.SoftBodies().empty());
}

// A rope whose end hangs from a body: the body carries it, and the world's
// step swings it; the published copy follows the store.
TEST_F(RopeManagerTest, ARopeHangingFromABodyMovesWithItInTheWorldStep) {
  KC::World world;
  KC::Body weight;
  KCORE::Matrix4 at;
  at.SetTranslation(Vector3(0, 3, 0));
  weight.SetTransform(at);
  RopeManager m(&world);
  RopeSettings s = Settings(6);
  s.scale = 1.0f;
  Rope* rope = m.CreateRopeBetween(RopeEnd{Vector3(0, 6, 0), nullptr}, RopeEnd{Vector3(0, 3, 0), &weight}, s, "b");
  ASSERT_NE(rope, nullptr);
  ASSERT_EQ(weight.attachedSoftBodies.size(), 1u);
  // The middle is hit sideways and the world steps the rope.
  rope->GetSoftBody()->nodes[3].velocity.x = 3.0f;
  const float before = rope->GetSoftBody()->nodes[3].position.x;
  KENGINE::FrameRecord frame;
  for (int i = 0; i < 20; ++i) {
    frame.gameTicks.tickStepMs = 16;
    frame.gameTicks.tickTimeMs += 16;
    world.Step(frame);
    world.EndFrame(frame);
  }
  EXPECT_NE(rope->GetSoftBody()->nodes[3].position.x, before);
  m.Update(Frame(1000, 1000));
  struct Seen {
    std::vector<KVISUAL::RopeVertex> vertices;
    uint32_t indices = 0;
  } seen;
  m.VisitPublished(
      [](void* user, const KVISUAL::RopeVertex* v, uint32_t count, const uint16_t*, uint32_t indices) {
        auto* s = static_cast<Seen*>(user);
        s->vertices.assign(v, v + count);
        s->indices = indices;
      },
      &seen);
  ASSERT_EQ(seen.vertices.size(), 18u);
  EXPECT_EQ(seen.indices, 90u);
  EXPECT_EQ(seen.vertices[9].position[0], m.GetVertices()[9].position[0]);
  m.RemoveAll();
  EXPECT_TRUE(weight.attachedSoftBodies.empty());
}

// Ends found in the scene: a dummy registered under its name holds a fixed
// end (the dummy-holder case), so both ends fixed make a rope.
TEST_F(RopeManagerTest, BothEndsOnDummyHoldersMakeARopeFixedAtBothEnds) {
  KVISUAL::SceneObjectSet scene(nullptr, nullptr);
  std::vector<KVISUAL::ModelDummy> dummies(2);
  dummies[0].name = "ropeTop";
  dummies[0].transformation.SetTranslation(Vector3(0, 2, 0));
  dummies[1].name = "ropeBottom";
  dummies[1].transformation.SetTranslation(Vector3(1, 0, 0));
  KCORE::Matrix4 holder;
  holder.SetTranslation(Vector3(10, 1, 10));
  scene.RegisterDummies(&dummies, &holder);
  DefineRope("Level.Rope.Held");
  Define("Level.Rope.Held.Dummy1", KCORE::String("ropeTop"));
  Define("Level.Rope.Held.Dummy2", KCORE::String("ropeBottom"));
  ASSERT_TRUE(pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Level.Rope.Held.Dummy1"), KCORE::String("ropeTop")));
  ASSERT_TRUE(
      pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Level.Rope.Held.Dummy2"), KCORE::String("ropeBottom")));
  RopeManager m(nullptr);
  EXPECT_EQ(m.LoadRopes(KCORE::PropertyPath("Level.Rope"), 0), 1u);
  ASSERT_EQ(m.GetRopes().size(), 1u);
  const KC::SoftBody& body = *m.GetRopes()[0]->GetSoftBody();
  const auto near = [](const KC::Vector4& p, float x, float y, float z) {
    return std::fabs(p.x - x) < 1e-5f && std::fabs(p.y - y) < 1e-5f && std::fabs(p.z - z) < 1e-5f;
  };
  EXPECT_TRUE(near(body.nodes.front().position, 10, 3, 10));
  EXPECT_TRUE(near(body.nodes.back().position, 11, 1, 10));
  EXPECT_EQ(body.nodes.front().inverseMass, 0.0f);
  EXPECT_EQ(body.nodes.back().inverseMass, 0.0f);
  scene.UnregisterDummies(&dummies, &holder);
}

}  // namespace
