// The deformable body's stiffness groups and the live binding of its tables:
// a lattice of three layers, a group on each layer and one over all of it.

#include "DeformTestCar.h"

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kgametest;
using KCORE::PropertyPath;

// Twelve nodes (i, j, k) at x = i, y = j, z = k for i, j in {0, 1} and k in
// {0, 1, 2}, index 4k + 2j + i; every edge a distance constraint; per slab
// two tetrahedra with three corners on the slab's lower layer.
struct Lattice {
  KC::Body body;
  std::vector<Vector4> nodes;
  std::vector<uint16_t> distances, altitudes;
  std::vector<Vector4> spheres = {{1, 1, 2, 0}};
  KGAME::DeformCar car;

  static uint16_t N(int i, int j, int k) { return static_cast<uint16_t>(4 * k + 2 * j + i); }
  Lattice() {
    body.mass = 12.0f;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) nodes.emplace_back(float(i), float(j), float(k), 0.0f);
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          if (i == 0) distances.insert(distances.end(), {N(i, j, k), N(1, j, k)});
          if (j == 0) distances.insert(distances.end(), {N(i, j, k), N(i, 1, k)});
          if (k < 2) distances.insert(distances.end(), {N(i, j, k), N(i, j, k + 1)});
        }
    for (int k = 0; k < 2; ++k) {
      altitudes.insert(altitudes.end(), {N(0, 0, k), N(1, 0, k), N(0, 1, k), N(0, 0, k + 1)});
      altitudes.insert(altitudes.end(), {N(1, 1, k), N(0, 1, k), N(1, 0, k), N(1, 1, k + 1)});
    }
    car.body = &body;
    car.slot = 4;
    car.modelId = 9;
    car.deformationName = "Cars.Lattice";
    car.nodes = nodes.data();
    car.nodeCount = static_cast<uint16_t>(nodes.size());
    car.collisionPositions = spheres.data();
    car.collisionCount = 1;
    car.distanceIndices = distances.data();
    car.distanceIndexCount = static_cast<uint16_t>(distances.size());
    car.altitudeIndices = altitudes.data();
    car.altitudeIndexCount = static_cast<uint16_t>(altitudes.size());
    car.collisionRadius = 0.1f;
  }
  ~Lattice() { delete body.shape; }
};

// The layer k as a box (centre, half extents), a little larger than it.
struct Layer {
  float box[6];
  explicit Layer(float k) : box{0.5f, 0.5f, k, 0.6f, 0.6f, 0.1f} {}
};

const PropertyPath kTable("Cars.Lattice.SbDeform");
PropertyPath Key(const char* table, const char* key) {
  return PropertyPath((std::string("Cars.Lattice.SbDeform") + (table[0] ? "." : "") + table + "." + key).c_str());
}

// The car's tables in a pool of its own, the debug lines the body prints,
// and a manager with the lattice registered with four groups: "front" (layer
// 0: distance 0.7, altitude 0.6), "middle" (layer 1: anchors of 0.4),
// "rear_fixed" (layer 2, no table: pinned) and "ghost" (everything, no table).
class DeformGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &DeformGroups::Capture, this);
    KCORE::PropertyPool::MakeCurrent(&pool_);
    pool_.Create(Key("", "DistanceStiffness"), 0.25f);
    pool_.Create(Key("", "AltitudeStiffness"), 0.35f);
    pool_.Create(Key("", "Damping"), 0.5f);
    pool_.Create(Key("front", "DistanceStiffness"), 0.7f);
    pool_.Create(Key("front", "AltitudeStiffness"), 0.6f);
    pool_.Create(Key("middle", "AnchorStiffness"), 0.4f);
    manager_ = new SoftBodyDeformManager(nullptr, "", "Deform");
    manager_->Init();
  }
  void TearDown() override {
    if (lattice_.car.deformable) manager_->UnregisterCar(lattice_.car);
    manager_->Release();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    KCORE::RemoveDebugListener(&DeformGroups::Capture, this);
    KCORE::ReleaseDebugManager();
  }

  KGAME::Deformable* Register() {
    const Layer front(0), middle(1), rear(2);
    const float ghost[6] = {0.5f, 0.5f, 1.0f, 2, 2, 2};
    std::vector<float> boxes;
    for (const float* b : {front.box, middle.box, rear.box, ghost}) boxes.insert(boxes.end(), b, b + 6);
    const char* const names[4] = {"front", "middle", "rear_fixed", "ghost"};
    const KGAME::DeformGroupSetup setup{boxes.data(), names, 4};
    if (!manager_->RegisterCar(lattice_.car, &setup)) return nullptr;
    KGAME::Deformable* d = lattice_.car.deformable;
    d->BuildRestFrames();
    return d;
  }

  // Posts what an edit of the tables asks for, as the car does each tick;
  // false when nothing was accepted.
  bool Edit(KGAME::Deformable* d) {
    pool_.DispatchChanges();
    DeformRequest reload;
    if (!d->TakeTableEdit(&reload)) return false;
    EXPECT_TRUE(manager_->PostRequests(&reload, 1));
    manager_->Flush();
    return true;
  }

  int Said(const char* part) const {
    int n = 0;
    for (const std::string& line : debug_) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Each distance constraint's stiffness as (layer of both nodes, or -1 across layers).
  static float Distance(const KC::SoftBodyDeformable& soft, int layer) {
    for (const auto& c : soft.distanceConstraints)
      if (c.nodeA / 4 == layer && c.nodeB / 4 == layer) return c.stiffness;
    return -1.0f;
  }
  static float Across(const KC::SoftBodyDeformable& soft) {
    for (const auto& c : soft.distanceConstraints)
      if (c.nodeA / 4 != c.nodeB / 4) return c.stiffness;
    return -1.0f;
  }

  static void Capture(void* self, const char*, const char* text) {
    static_cast<DeformGroups*>(self)->debug_.push_back(text);
  }

  KCORE::PropertyPool pool_{"deform-groups"};
  SoftBodyDeformManager* manager_ = nullptr;
  Lattice lattice_;
  std::vector<std::string> debug_;
};

TEST_F(DeformGroups, EachGroupActsInItsBoxOnly) {
  KGAME::Deformable* d = Register();
  ASSERT_NE(d, nullptr);
  const KC::SoftBodyDeformable& soft = *d->GetSoftBody();
  ASSERT_EQ(d->GetGroupCount(), 4u);
  EXPECT_EQ(d->GetGroupPath(0), "Cars.Lattice.SbDeform.front");

  // front: the four links of layer 0 and both tetrahedra standing on it.
  EXPECT_EQ(Distance(soft, 0), 0.7f);
  EXPECT_EQ(Distance(soft, 1), 0.25f);
  EXPECT_EQ(Across(soft), 0.25f);
  ASSERT_EQ(soft.altitudeConstraints.size(), 4u);
  for (const auto& c : soft.altitudeConstraints) EXPECT_EQ(c.stiffness, c.nodes[0] < 4 ? 0.6f : 0.35f);

  // rear_fixed: its layer's nodes pinned, their links dropped; no table, so
  // no stiffness of its own.
  for (size_t n = 0; n < soft.nodes.size(); ++n) EXPECT_EQ(soft.nodes[n].inverseMass > 0.0f, n < 8) << n;
  EXPECT_EQ(Distance(soft, 2), -1.0f);
  EXPECT_EQ(d->GetGroup(2).distanceStiffness, 0.0f);

  // middle: one anchor per node of layer 1, at its stiffness.
  ASSERT_EQ(soft.anchors.size(), 4u);
  for (const auto& a : soft.anchors) {
    EXPECT_EQ(a.node / 4, 1);
    EXPECT_EQ(a.stiffness, 0.4f);
  }

  // ghost covers everything but has no table: nothing changed, one line each.
  EXPECT_EQ(d->GetGroup(3).distanceStiffness, 0.0f);
  EXPECT_EQ(Said("Cars.Lattice.SbDeform.ghost"), 1);
  EXPECT_EQ(Said("Cars.Lattice.SbDeform.rear_fixed"), 1);
  EXPECT_EQ(Said("Cars.Lattice.SbDeform.front"), 0);
  EXPECT_EQ(d->settings.damping, 0.5f);
  EXPECT_EQ(soft.settings.damping, 0.5f);

  // The developer view draws each group's box: twelve lines.
  struct Lines : KC::kpDebugVisualizer {
    int n = 0;
    void DrawLine(const float*, const float*, const uint32_t& colour) override {
      n += colour == 0xFFAAFFAAu ? 1 : 0;
    }
  } lines;
  d->DrawGroups(lines, KC::Matrix4::Identity());
  EXPECT_EQ(lines.n, 48);
}

TEST_F(DeformGroups, AnEditReachesTheSoftBodyAtItsReloadRequest) {
  KGAME::Deformable* d = Register();
  ASSERT_NE(d, nullptr);
  const KC::SoftBodyDeformable& soft = *d->GetSoftBody();
  DeformRequest unused;
  EXPECT_FALSE(d->TakeTableEdit(&unused));  // nothing edited: nothing to post

  pool_.SetValue(Key("front", "DistanceStiffness"), 0.9f);
  pool_.SetValue(Key("", "AltitudeStiffness"), 0.45f);
  pool_.SetValue(Key("", "CollisionStiffness"), 0.8f);
  pool_.DispatchChanges();
  // Bound and accepted, but the solver's values change only at the request.
  DeformRequest reload;
  ASSERT_TRUE(d->TakeTableEdit(&reload));
  EXPECT_EQ(reload.type, KGAME::kDeformReloadSettings);
  EXPECT_EQ(reload.target, d);
  EXPECT_EQ(Distance(soft, 0), 0.7f);
  EXPECT_EQ(d->loaded.altitudeStiffness, 0.35f);
  EXPECT_EQ(d->GetTuning().altitudeStiffness, 0.45f);
  EXPECT_FALSE(d->TakeTableEdit(&unused));  // taken once
  ASSERT_TRUE(manager_->PostRequests(&reload, 1));
  manager_->Flush();
  EXPECT_EQ(Distance(soft, 0), 0.9f);
  EXPECT_EQ(Distance(soft, 1), 0.25f);
  for (const auto& c : soft.altitudeConstraints) EXPECT_EQ(c.stiffness, c.nodes[0] < 4 ? 0.6f : 0.45f);
  for (const auto& a : soft.anchors) EXPECT_EQ(a.stiffness, 0.4f);
  EXPECT_EQ(soft.settings.collisionStiffness, 0.8f);
  EXPECT_EQ(d->settings.altitudeStiffness, 0.45f);

  // A group's zero leaves its box at the body's stiffness.
  pool_.SetValue(Key("front", "DistanceStiffness"), 0.0f);
  ASSERT_TRUE(Edit(d));
  EXPECT_EQ(Distance(soft, 0), 0.25f);

  // Two edits queued before the runner gets to them land in order.
  pool_.SetValue(Key("", "DistanceStiffness"), 0.2f);
  pool_.DispatchChanges();
  DeformRequest first, second;
  ASSERT_TRUE(d->TakeTableEdit(&first));
  pool_.SetValue(Key("", "DistanceStiffness"), 0.15f);
  pool_.DispatchChanges();
  ASSERT_TRUE(d->TakeTableEdit(&second));
  ASSERT_TRUE(manager_->PostRequests(&first, 1));
  manager_->Flush();
  EXPECT_EQ(Distance(soft, 1), 0.2f);
  ASSERT_TRUE(manager_->PostRequests(&second, 1));
  manager_->Flush();
  EXPECT_EQ(Distance(soft, 1), 0.15f);
}

TEST_F(DeformGroups, BadValuesNeverReachTheSolver) {
  KCORE::FatalErrorCallback previous = KCORE::SetFatalErrorHandler([](const char*, int, const char*) {
    ADD_FAILURE() << "fatal error";
    return false;
  });
  // A key of another type is left unbound at once, not a fatal error.
  pool_.Create(Key("", "QualityIteration"), 5.0f);
  KGAME::Deformable* d = Register();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Said("QualityIteration"), 1);
  const KC::SoftBodyDeformable& soft = *d->GetSoftBody();

  // Each bad value, then the value the body has (ImpactRadius is not in the
  // table yet: its key is bound when it appears).
  struct Case {
    const char* table;
    const char* key;
    float value;
    float before;
  } cases[] = {{"front", "DistanceStiffness", -0.5f, 0.7f},
               {"middle", "AnchorStiffness", std::numeric_limits<float>::quiet_NaN(), 0.4f},
               {"", "Damping", std::numeric_limits<float>::infinity(), 0.5f},
               {"", "ImpactRadius", 0.0f, 0.273f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.key);
    pool_.SetValue(Key(c.table, c.key), c.value);
    const int said = Said(c.key);
    EXPECT_FALSE(Edit(d));
    EXPECT_FALSE(Edit(d));
    EXPECT_EQ(Said(c.key), said + 1);  // reported once
    pool_.SetValue(Key(c.table, c.key), c.before);
    EXPECT_FALSE(Edit(d));  // back where it was: no edit
  }
  EXPECT_EQ(Distance(soft, 0), 0.7f);
  for (const auto& a : soft.anchors) EXPECT_EQ(a.stiffness, 0.4f);
  EXPECT_EQ(soft.settings.damping, 0.5f);
  EXPECT_EQ(d->settings.impactRadius, 0.273f);

  // An iteration count out of range, beside a good value: the table is
  // refused whole; the group's good edit next to it still goes through.
  pool_.SetValue(Key("", "StiffnessIteration"), 0);
  pool_.SetValue(Key("", "Damping"), 0.7f);
  pool_.SetValue(Key("front", "AltitudeStiffness"), 0.65f);
  EXPECT_TRUE(Edit(d));
  EXPECT_EQ(soft.settings.damping, 0.5f);
  EXPECT_EQ(d->settings.subSteps, 3);
  for (const auto& c : soft.altitudeConstraints) EXPECT_EQ(c.stiffness, c.nodes[0] < 4 ? 0.65f : 0.35f);
  KCORE::SetFatalErrorHandler(previous);
}

TEST_F(DeformGroups, AResetAfterAWreckRestoresTheBoundValues) {
  KGAME::Deformable* d = Register();
  ASSERT_NE(d, nullptr);
  const KC::SoftBodyDeformable& soft = *d->GetSoftBody();
  pool_.SetValue(Key("front", "DistanceStiffness"), 0.8f);
  pool_.SetValue(Key("", "DistanceStiffness"), 0.2f);
  pool_.SetValue(Key("", "ImpactRadius"), 0.5f);
  ASSERT_TRUE(Edit(d));

  const DeformRequest wreck = MakeRequest(KGAME::kDeformWreck, d, Vector4());
  ASSERT_TRUE(manager_->PostRequests(&wreck, 1));
  manager_->Flush();
  EXPECT_EQ(d->wrecked, 1u);
  EXPECT_EQ(Distance(soft, 0), 0.05f);
  EXPECT_EQ(d->settings.impactRadius, 0.37f);
  for (const auto& a : soft.anchors) EXPECT_EQ(a.stiffness, 0.15f);

  ASSERT_TRUE(manager_->PostReset(d));
  manager_->Flush();
  EXPECT_EQ(d->wrecked, 0u);
  EXPECT_EQ(Distance(soft, 0), 0.8f);
  EXPECT_EQ(Distance(soft, 1), 0.2f);
  EXPECT_EQ(Across(soft), 0.2f);
  for (const auto& c : soft.altitudeConstraints) EXPECT_EQ(c.stiffness, c.nodes[0] < 4 ? 0.6f : 0.35f);
  for (const auto& a : soft.anchors) EXPECT_EQ(a.stiffness, 0.4f);
  EXPECT_EQ(d->settings.impactRadius, 0.5f);
  EXPECT_EQ(d->settings.collisionStiffness, 1.0f);
  EXPECT_EQ(soft.settings.collisionStiffness, 1.0f);
}

}  // namespace
