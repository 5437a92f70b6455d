// The sample damage data loads from its XML database and passes the
// description's checks.

#include <gtest/gtest.h>

#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/damage/CarDamageDesc.h"

namespace {

TEST(SampleDamageData, TheDescriptionTableAndTimingLoad) {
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
    const int* tag = pool.GetValuePtr<int>(KCORE::PropertyPath("Data.Damage.Timing.TagTimeMs"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(*tag, 5000);
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
