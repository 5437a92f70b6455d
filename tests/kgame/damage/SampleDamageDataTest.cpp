// The sample damage data loads from its XML database and passes the
// description's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageDesc.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/damage/VisualDamage.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgraphics/resource/DevBuffer.h"
#include "../../kvisual/PoolScope.h"
#include "../../kvisual/SampleShapes.h"
#include "../../kvisual/SampleRecords.h"

namespace {

// Loads the sample set's databases (path, file) into the current pool; the
// handles keep them loaded.
bool LoadSampleDatabases(std::initializer_list<std::pair<const char*, const char*>> tables,
                         std::vector<KCORE::ResourceHandle>* handles) {
  KCORE::ResourceHandlerDatabase* handler = KCORE::PropertyPool::GetCurrent()->GetResourceHandler();
  handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  for (const auto& [path, file] : tables) handler->AddDatabase(KCORE::PropertyPath(path), file);
  for (const auto& table : tables) handles->push_back(handler->GetDatabase(KCORE::PropertyPath(table.first)));
  for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
  return handler->IsAllLoaded();
}

TEST(SampleDamageData, TheDescriptionAndTableLoad) {
  KCORE::PropertyPool pool{"damage-sample"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(LoadSampleDatabases({{"Data.Damage", "Data/Damage.xml"}}, &loaded));

    KGAME::CarDamageDesc desc;
    EXPECT_TRUE(desc.Load(KCORE::PropertyPath("Data.Damage.SampleCar"))) << desc.GetError();
    EXPECT_NEAR(desc.GetDirection(11)[1], 1.0f, 1e-5f);
    EXPECT_NEAR(desc.GetDampening(1), 0.8f, 1e-6f);
    const auto split = desc.SplitDamage(0.0f, 0.0f, 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(split[0], 10.0f);

    const float* armor = pool.GetValuePtr<float>(KCORE::PropertyPath("Data.Damage.RacingDamage.ArmorPoints"));
    ASSERT_NE(armor, nullptr);
    EXPECT_EQ(*armor, 10.0f);
    const auto* curve =
        pool.GetValuePtr<KCORE::HermiteCurve>(KCORE::PropertyPath("Data.Damage.RacingDamage.CarCollisionDamageScale"));
    ASSERT_NE(curve, nullptr);
    EXPECT_GT(curve->Evaluate(30.0f), 0.001f);
    loaded.clear();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// The timing sits where the frag tracker, the rival tracker and the hit-point
// damage read it.
TEST(SampleDamageData, TheTimingSitsWhereTheDamageClassesReadIt) {
  KCORE::PropertyPool pool{"damage-sample-timing"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(LoadSampleDatabases({{"Settings.Gameplay", "Settings/Gameplay.xml"}}, &loaded));
    const struct {
      const char* path;
      int value;
    } kCases[] = {{KGAME::ServerFragTracker::kTagTimePath, 5000},
                  {"Settings.Gameplay.GameModes.Racing.RivalTime", 30000},
                  {KGAME::ServerPlayerHitpointDamage::kRespawnProtectionPath, 2000}};
    for (const auto& c : kCases) {
      const int* value = pool.GetValuePtr<int>(KCORE::PropertyPath(c.path));
      ASSERT_NE(value, nullptr) << c.path;
      EXPECT_EQ(*value, c.value) << c.path;
    }
    loaded.clear();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(SampleDamageData, TheVisualDamageScalesLoad) {
  KCORE::PropertyPool pool{"damage-sample-deform"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(LoadSampleDatabases({{"Settings.Deform", "Settings/Deform.xml"}}, &loaded));
    KGAME::VisualDamageScales scales;
    scales.Load();
    EXPECT_EQ(scales.body[1], 0.5f);
    EXPECT_EQ(scales.body[3], 0.7f);
    EXPECT_EQ(scales.panel[2], 0.6f);
    EXPECT_EQ(scales.panels, 0.01f);
    loaded.clear();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// The sample coupe's panel tables pass the panels' checks: a typo or a bad
// value would leave a panel out, or fall back to the shared defaults.
TEST(SampleDamageData, TheCoupesPanelTablesBuildEveryPanel) {
  KCORE::PropertyPool pool{"damage-sample-coupe"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(
        LoadSampleDatabases({{"Data.Cars", "Data/Cars.xml"}, {"Data.CarCommon", "Data/CarCommon.xml"}}, &loaded));
    const KCORE::PropertyPath coupe("Data.Cars.Coupe");
    std::vector<KGAME::CarDamageParts::PartSource> sources;
    for (const char* name : {"hood", "door_left", "door_right", "bumper_front", "bumper_rear", "exhaust_left"}) {
      KGAME::CarDamageParts::PartSource s;
      s.name = name;
      const float box[6] = {0, 0, 0, 0.5f, 0.1f, 0.5f};
      std::copy(box, box + 6, s.box);
      s.exhaust = std::string(name) == "exhaust_left";
      sources.push_back(s);
    }
    // The hinges the sample model carries.
    const std::vector<KGAME::PanelDummy> dummies = {
        {"hood_joint_1", KCORE::Vector3(0, 0.2f, 0.4f)},
        {"door_left_joint_1", KCORE::Vector3(0, 0, 0.5f)},
        {"door_right_joint_1", KCORE::Vector3(0, 0, 0.5f)}};
    KGAME::CarDamageParts parts;
    std::vector<std::string> refused;
    EXPECT_EQ(parts.Build(sources, dummies, coupe, 1200.0f, &refused), 6);
    for (const std::string& r : refused) ADD_FAILURE() << r;
    ASSERT_EQ(parts.GetPanels().size(), 6u);
    // The coupe's own values, not the defaults.
    const std::vector<int> sectors = {8, 6, 7, -1, -1, -1};
    const std::vector<int> joints = {1, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_EQ(parts.GetPanels()[i]->GetDamageSectorIndex(), sectors[i]) << sources[i].name;
      EXPECT_EQ(parts.GetPanels()[i]->GetJointCount(), joints[i]) << sources[i].name;
    }
    const auto* wobble =
        pool.GetValuePtr<KCORE::Vector2>(KCORE::PropertyPath("Data.Cars.Coupe.TireDamageSettings.BackWobbleMinMax"));
    ASSERT_NE(wobble, nullptr);
    EXPECT_LT(wobble->x, wobble->y);
    const float* radius = pool.GetValuePtr<float>(KCORE::PropertyPath("Data.Cars.Coupe.SbDeform.ImpactRadius"));
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(*radius, 0.9f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// Both sample cars' proxy boxes are their bodies' stiffness groups: each
// holds one end face of the lattice, in the nodes' frame whatever the model
// origin, and the description's tables soften its links; an edit of them
// reaches the running car.
TEST(SampleDamageData, TheCarsCrumpleZonesAreStiffnessGroups) {
  KCORE::PropertyPool pool{"damage-sample-groups"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(LoadSampleDatabases({{"Data.Cars", "Data/Cars.xml"}}, &loaded));
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    auto* manager = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
    manager->Init();
    for (const char* car : {"Coupe", "Wagon"}) {
      SCOPED_TRACE(car);
      KGAME::CarModel model;
      KGAME::CarModelOptions options;
      options.originOffset = KCORE::Vector3(0.1f, 0.7f, -0.4f);  // beyond the boxes' margins
      std::string why;
      ASSERT_TRUE(model.Assemble((std::string("Data/Cars/") + car + "/body.vhcl").c_str(), options, &why)) << why;
      const std::string description = std::string("Data.Cars.") + car;
      KGAME::CarDamageParts parts;
      parts.Build(model, KCORE::PropertyPath(description.c_str()), 1200.0f, nullptr);
      KC::Body body;
      body.mass = 1200.0f;
      ASSERT_TRUE(parts.AttachDeform(manager, 0, model, body));
      ASSERT_EQ(manager->GetDeformables().size(), 1u);
      KGAME::Deformable& d = *manager->GetDeformables()[0];
      ASSERT_EQ(d.GetGroupCount(), 3u);
      EXPECT_EQ(d.GetGroupPath(0), description + ".SbDeform.crumple_front");
      EXPECT_EQ(d.GetGroupPath(1), description + ".SbDeform.crumple_rear");
      EXPECT_EQ(d.GetGroupPath(2), description + ".SbDeform.cabin_fixed");
      const KC::SoftBodyDeformable& soft = *d.GetSoftBody();
      float front = -1e9f, rear = 1e9f, bottom = 1e9f;
      for (const KC::Vector4& p : soft.restPositions) {
        front = std::max(front, p.z);
        rear = std::min(rear, p.z);
        bottom = std::min(bottom, p.y);
      }
      // The cabin's floor is pinned: the middle slice's bottom row and the
      // two sphere nodes beside it, nothing else.
      int pinned = 0;
      for (size_t i = 0; i < soft.nodes.size(); ++i) {
        const KC::Vector4& p = soft.restPositions[i];
        const bool floor = std::fabs(p.z - (front + rear) * 0.5f) < 0.01f && p.y < bottom + 0.5f;
        EXPECT_EQ(soft.nodes[i].inverseMass == 0.0f, floor) << "node " << i;
        pinned += soft.nodes[i].inverseMass == 0.0f;
      }
      EXPECT_EQ(pinned, 5);
      // The links of each end face (seven of each), and only those, give more.
      int soft02 = 0;
      for (const auto& c : soft.distanceConstraints) {
        const float za = soft.restPositions[c.nodeA].z, zb = soft.restPositions[c.nodeB].z;
        const bool endFace = za == zb && (za == front || za == rear);
        EXPECT_EQ(c.stiffness, endFace ? 0.2f : 0.3f) << c.nodeA << "-" << c.nodeB;
        soft02 += endFace ? 1 : 0;
      }
      EXPECT_EQ(soft02, 14);

      // The developer view's flag 0x20 draws each point riding on the body
      // as a cross of two lines.
      d.debugDraw = 0x20;
      manager->EndFrame(KENGINE::FrameRecord());
      manager->Render(KENGINE::FrameRecord());
      ASSERT_NE(manager->GetDebugVisualizer(), nullptr);
      const size_t crosses = manager->GetDebugVisualizer()->Batch().GetLineCount();
      EXPECT_GT(crosses, 10u);
      EXPECT_EQ(crosses % 2, 0u);
      manager->GetDebugVisualizer()->Batch().Clear(0);
      d.debugDraw = 0;
      manager->EndFrame(KENGINE::FrameRecord());

      // An edit of a group's table: the car's next step posts the reload.
      pool.SetValue(KCORE::PropertyPath((description + ".SbDeform.crumple_rear.DistanceStiffness").c_str()), 0.25f);
      pool.DispatchChanges();
      parts.BeginTick();
      parts.Step(body, 1.0f / 60.0f);
      manager->Flush();
      for (const auto& c : soft.distanceConstraints) {
        const float za = soft.restPositions[c.nodeA].z, zb = soft.restPositions[c.nodeB].z;
        if (za == zb && za == rear) EXPECT_EQ(c.stiffness, 0.25f);
        if (za == zb && za == front) EXPECT_EQ(c.stiffness, 0.2f);
      }
      parts.DetachDeform();
    }
    manager->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// The matrix index of a vertex of a panel's first range, as the car shaders
// read it.
uint16_t FirstPanelIndex(const KGAME::DeformPanel& panel) {
  const KGAME::DeformPanel::VertexRange& range = panel.ranges.at(0);
  const uint8_t* bytes = range.buffer->Lock(range.offset, 16, 0);
  uint16_t index = 0;
  std::memcpy(&index, bytes + 6, sizeof index);
  range.buffer->Unlock();
  return index;
}

// Every panel of the sample coupe draws from a run of matrices of its own
// (from 830 on, each its vertices' distinct body frames): the first car of
// the model rewrites the shared vertices, a second takes the runs over, and
// the model's next car after both left takes them back while the model
// stays open. A panel that comes off is updated once more, then keeps the
// dents it left with.
TEST(SampleDamageData, TheCarsPanelsRideOnRunsOfTheirOwnAndKeepTheirDentsOnceOff) {
  KCORE::PropertyPool pool{"damage-sample-remap"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> loaded;
    ASSERT_TRUE(LoadSampleDatabases({{"Data.Cars", "Data/Cars.xml"}}, &loaded));
    // The models' vertices in device buffers, as a race's are.
    kvisual_test::RecordingGraphics graphics;
    ASSERT_TRUE(kvisual_test::OpenSampleModelSetup());
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    auto* manager = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
    manager->Init();
    KGAME::CarModel model, twinModel;
    std::string why;
    ASSERT_TRUE(model.Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    ASSERT_TRUE(twinModel.Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    ASSERT_NE(model.GetModelId(), 0u);
    ASSERT_EQ(model.GetModelId(), twinModel.GetModelId()) << "one open record";
    KCORE::PropertyPath description("Data.Cars.Coupe");
    KGAME::CarDamageParts first, second;
    first.Build(model, description, 1200.0f, nullptr);
    second.Build(twinModel, description, 1200.0f, nullptr);
    KC::Body body;
    body.mass = 1200.0f;
    ASSERT_TRUE(first.AttachDeform(manager, 0, model, body));
    KGAME::Deformable& d = *manager->GetDeformables()[0];
    const std::vector<KC::PanelRemapRecord> runs = d.remapTable;
    ASSERT_EQ(runs.size(), first.GetPanels().size());
    const uint32_t altitudes = uint32_t(d.GetSoftBody()->altitudeConstraints.size());
    uint32_t next = KC::kDeformPanelBase;
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(first.GetPanels()[i]->GetName());
      EXPECT_EQ(runs[i].panel, first.GetPanels()[i]);
      EXPECT_EQ(runs[i].base, next);
      ASSERT_GT(runs[i].count, 0u);
      for (uint32_t k = 0; k < runs[i].count; ++k) EXPECT_LT(runs[i].indices[k], altitudes);
      EXPECT_TRUE(std::is_sorted(runs[i].indices, runs[i].indices + runs[i].count));
      next += runs[i].count;
    }
    // The shared vertices now name the runs.
    const std::vector<KGAME::DeformPanel>& panels = first.GetDeformPanels();
    for (size_t i = 0; i < panels.size(); ++i) {
      const uint16_t index = FirstPanelIndex(panels[i]);
      EXPECT_GE(index, runs[i].base);
      EXPECT_LT(index, runs[i].base + runs[i].count);
    }

    // A second car of the model copies the runs and rewrites nothing.
    ASSERT_TRUE(second.AttachDeform(manager, 1, twinModel, body));
    KGAME::Deformable& e = *manager->GetDeformables()[1];
    ASSERT_EQ(e.remapTable.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(e.remapTable[i].panel, second.GetPanels()[i]);
      EXPECT_EQ(e.remapTable[i].base, runs[i].base);
      EXPECT_TRUE(std::equal(runs[i].indices, runs[i].indices + runs[i].count, e.remapTable[i].indices));
      const uint16_t index = FirstPanelIndex(second.GetDeformPanels()[i]);
      EXPECT_GE(index, runs[i].base);
      EXPECT_LT(index, runs[i].base + runs[i].count);
    }

    // A panel comes off: its run is updated once more, then frozen, while
    // the others keep following the body.
    KGAME::CarPanel& gone = *first.GetPanels()[0];
    EXPECT_FALSE(d.HasDetachedPanel());
    gone.Release();
    EXPECT_TRUE(d.HasDetachedPanel());
    EXPECT_EQ(d.remapTable[0].state, 1u);
    first.BeginTick();
    first.Step(body, 1.0f / 60.0f);
    manager->Flush();
    EXPECT_EQ(d.remapTable[0].state, 2u);
    EXPECT_EQ(d.remapTable[1].state, 0u);
    // A repair's reset puts the panel's run back on the body.
    ASSERT_TRUE(manager->PostReset(&d));
    EXPECT_FALSE(d.HasDetachedPanel());
    manager->Flush();
    EXPECT_EQ(d.remapTable[0].state, 0u);

    // Both leave; the model stays open, so its vertices stay rewritten: its
    // next car takes the runs back.
    first.DetachDeform();
    second.DetachDeform();
    KGAME::CarDamageParts third;
    third.Build(model, description, 1200.0f, nullptr);
    ASSERT_TRUE(third.AttachDeform(manager, 2, model, body));
    KGAME::Deformable& f = *manager->GetDeformables()[0];
    ASSERT_EQ(f.remapTable.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(f.remapTable[i].panel, third.GetPanels()[i]);
      EXPECT_EQ(f.remapTable[i].base, runs[i].base);
      EXPECT_EQ(f.remapTable[i].state, 0u) << "a new car's panels are on it";
    }
    third.DetachDeform();
    manager->Release();
    model.Release();
    twinModel.Release();
    kvisual_test::CloseSampleModelSetup();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
