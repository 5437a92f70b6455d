// The sample damage data loads from its XML database and passes the
// description's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/damage/CarDamageDesc.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/damage/VisualDamage.h"

namespace {

TEST(SampleDamageData, TheDescriptionAndTableLoad) {
  KCORE::PropertyPool pool{"damage-sample"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Damage"), "Data/Damage.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("Data.Damage"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());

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
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// The timing sits where the frag tracker, the rival tracker and the hit-point
// damage read it.
TEST(SampleDamageData, TheTimingSitsWhereTheDamageClassesReadIt) {
  KCORE::PropertyPool pool{"damage-sample-timing"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Settings.Gameplay"), "Settings/Gameplay.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("Settings.Gameplay"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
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
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(SampleDamageData, TheVisualDamageScalesLoad) {
  KCORE::PropertyPool pool{"damage-sample-deform"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Settings.Deform"), "Settings/Deform.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("Settings.Deform"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
    KGAME::VisualDamageScales scales;
    scales.Load();
    EXPECT_EQ(scales.body[1], 0.5f);
    EXPECT_EQ(scales.body[3], 0.7f);
    EXPECT_EQ(scales.panel[2], 0.6f);
    EXPECT_EQ(scales.panels, 0.01f);
    handle = KCORE::ResourceHandle();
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
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Cars"), "Data/Cars.xml");
    handler->AddDatabase(KCORE::PropertyPath("Data.CarCommon"), "Data/CarCommon.xml");
    KCORE::ResourceHandle cars = handler->GetDatabase(KCORE::PropertyPath("Data.Cars"));
    KCORE::ResourceHandle common = handler->GetDatabase(KCORE::PropertyPath("Data.CarCommon"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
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
