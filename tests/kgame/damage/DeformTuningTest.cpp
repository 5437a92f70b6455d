// The deformable body's tuning: defaults, the keys a car sets, refused tables.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kcore/property/MappedTable.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/damage/DeformTuning.h"

namespace {

// A good table with two keys is loaded first; then five tables, each with one bad value, must be
// refused by name without changing the tuning.
TEST(DeformTuning, TheCarsKeysOverTheDefaultsAndBadTablesRefused) {
  KCORE::PropertyPool pool{"deform-tuning"};
  // Load is given a car path but no pool, so the table has to be in the current one.
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath car("Data.Cars.Coupe");
  const KCORE::PropertyPath table("Data.Cars.Coupe.SbDeform");
  pool.Create(table + KCORE::PropertyPath("Damping"), 0.4f);
  pool.Create(table + KCORE::PropertyPath("QualityIteration"), 5);
  KGAME::DeformTuning tuning;
  std::string error;
  ASSERT_TRUE(tuning.Load(car, &error)) << error;
  const KC::DeformSettingsBlock block = tuning.ToSettingsBlock();
  EXPECT_EQ(block.damping, 0.4f);
  EXPECT_EQ(block.qualityIterations, 5);
  EXPECT_EQ(block.impactRadius, 0.273f);  // a default
  EXPECT_EQ(tuning.deformLimitWreck, 0.6f);

  // Only one of f and i counts, chosen by isInt, so that each key is stored with its proper type
  // and is refused for its value. NaN has a case of its own because it compares false with every
  // limit.
  struct Case {
    const char* key;
    float f;
    int i;
    bool isInt;
  } cases[] = {{"QualityIteration", 0, 0, true},
               {"StiffnessIteration", 0, 100000, true},
               {"ImpactRadius", 0.0f, 0, false},
               {"CollisionStiffness", -1.0f, 0, false},
               {"Damping", std::numeric_limits<float>::quiet_NaN(), 0, false}};
  for (const Case& k : cases) {
    // A fresh pool per case keeps the bad keys apart; it stops being current before it is
    // destroyed at the end of the pass.
    KCORE::PropertyPool bad{"deform-tuning-bad"};
    KCORE::PropertyPool::MakeCurrent(&bad);
    if (k.isInt) {
      bad.Create(table + KCORE::PropertyPath(k.key), k.i);
    } else {
      bad.Create(table + KCORE::PropertyPath(k.key), k.f);
    }
    // A valid value beside the bad one, different from the 0.1 already held, so a half-applied
    // table would show.
    bad.Create(table + KCORE::PropertyPath("DeformLimitNormal"), 0.2f);
    KGAME::DeformTuning kept = tuning;
    EXPECT_FALSE(kept.Load(car, &error)) << k.key;
    // error is not cleared between cases, but no key is part of another, so an old message cannot
    // satisfy this check.
    EXPECT_NE(error.find(k.key), std::string::npos) << error;
    EXPECT_EQ(kept.deformLimitNormal, 0.1f) << k.key;  // nothing of a refused table
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
}

}  // namespace

namespace {

// Bound keys follow the table at each change dispatch; a key stored with
// another type or as an array stays unbound (mapping it would stop the
// program) and is named; a missing table binds nothing.
TEST(DeformTuning, MappedKeysFollowTheTableAndOtherTypesStayOut) {
  KCORE::PropertyPool pool{"deform-tuning-map"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath table("Data.Cars.Coupe.SbDeform");
  pool.Create(table + KCORE::PropertyPath("DistanceStiffness"), 0.4f);
  // The field is an integer, so this float must not bind: the tuning stays at 7 rather than 5.
  pool.Create(table + KCORE::PropertyPath("QualityIteration"), 5.0f);
  KCORE::Array<float> two;
  two.PushBack(0.1f);
  two.PushBack(0.2f);
  pool.CreateArray(table + KCORE::PropertyPath("Damping"), two);
  {
    KGAME::DeformTuning tuning;
    std::string error;
    KCORE::MappedTable* mapped = tuning.Map(table, &error);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(tuning.distanceStiffness, 0.4f);
    EXPECT_EQ(tuning.qualityIteration, 7);
    EXPECT_EQ(tuning.damping, 0.6f);
    EXPECT_NE(error.find("QualityIteration"), std::string::npos) << error;
    EXPECT_NE(error.find("Damping"), std::string::npos) << error;
    // Writing to the pool alone leaves the bound field at 0.4; the new value arrives with
    // DispatchChanges.
    pool.SetValue(table + KCORE::PropertyPath("DistanceStiffness"), 0.5f);
    pool.SetValue(table + KCORE::PropertyPath("ImpactRadius"), 0.3f);  // a key made later
    EXPECT_EQ(tuning.distanceStiffness, 0.4f);
    pool.DispatchChanges();
    EXPECT_EQ(tuning.distanceStiffness, 0.5f);
    EXPECT_EQ(tuning.impactRadius, 0.3f);
    // The mapping writes into tuning's fields, so it has to end before tuning leaves scope.
    KCORE::UnmapTable(mapped);

    KGAME::DeformGroupTuning group;
    // The text still names the two unbound keys from above and would fail the empty check. A
    // missing table gives null without counting as an error.
    error.clear();
    EXPECT_EQ(group.Map(table + KCORE::PropertyPath("nowhere"), &error), nullptr);
    EXPECT_TRUE(error.empty()) << error;
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
