// The sample boost and scoring tables load from their XML databases and are
// usable: every boost table passes the burn checks, the scoring values sit
// where the scoring reads them.

#include <gtest/gtest.h>

#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/boost/ServerBoost.h"
#include "kgame/score/RaceScore.h"

namespace {

// Reading goes through the current pool: the table readers get a path or a prefix and no pool of
// their own. So the pool is made current first and stays so until the handles are given back.
TEST(SampleBoostData, TheBoostAndScoringTablesLoadAndAreUsable) {
  KCORE::PropertyPool pool{"boost-sample"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Boost"), "Data/Boost.xml");
    handler->AddDatabase(KCORE::PropertyPath("Settings.Gameplay.Scoring"), "Settings/Scoring.xml");
    KCORE::ResourceHandle boost = handler->GetDatabase(KCORE::PropertyPath("Data.Boost"));
    KCORE::ResourceHandle scoring = handler->GetDatabase(KCORE::PropertyPath("Settings.Gameplay.Scoring"));
    // Loading moves on in Update, so the test drives it by hand. The cap turns a database that
    // does not finish into a failed assertion below instead of a test that hangs.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
    for (const char* path : {"Data.Boost.RacingBoost", "Data.Boost.RageBoost"}) {
      // Each table is read once for a human and once for an AI player, four reads in all, because
      // the flag can select other values from the same path.
      for (bool ai : {false, true}) {
        KGAME::BoostTable table;
        std::string error;
        EXPECT_TRUE(table.Read(KCORE::PropertyPath(path), ai, error)) << path << ": " << error;
        EXPECT_GT(table.burnTime.Size(), 0u);
        EXPECT_GT(table.rechargePerCollectable, 0.0f) << path;
      }
    }
    const float* minZ = pool.GetValuePtr<float>(KCORE::PropertyPath("Data.Boost.RacingBoost.Slipstream.MinZ"));
    // A missing value gives a null pointer, so the test has to stop here before the pointer is
    // read.
    ASSERT_NE(minZ, nullptr);
    EXPECT_EQ(*minZ, 30.0f);
    struct Case {
      const char* prefix;
      int perFrag, perCollectable;
    };
    // The prefixes end in a dot, since this reader takes a plain string and not a PropertyPath.
    for (const Case& c : {Case{"Settings.Gameplay.Scoring.Racing.", 500, 100},
                          Case{"Settings.Gameplay.Scoring.Derby.", 1000, 100}}) {
      KGAME::ScoringTable table;
      table.Read(c.prefix);
      EXPECT_EQ(table.perFrag, c.perFrag) << c.prefix;
      EXPECT_EQ(table.perCollectable, c.perCollectable) << c.prefix;
    }
    for (const char* path : {"Settings.Gameplay.Scoring.Racing.Combo.ComboTimerDurationMax",
                             "Settings.Gameplay.Scoring.Derby.Combo.ComboTimerDurationMax"}) {
      const int* value = pool.GetValuePtr<int>(KCORE::PropertyPath(path));
      ASSERT_NE(value, nullptr) << path;
      EXPECT_GT(*value, 0);
    }
    // The handles are emptied while the pool is alive and still current; as locals of this block
    // they would otherwise hold their databases until its end.
    boost = KCORE::ResourceHandle();
    scoring = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
