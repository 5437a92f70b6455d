// The damage split of an impact over a car body's 13 sectors, and the
// description's refusal of data that would divide by zero.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/damage/CarDamageDesc.h"

namespace {

using KGAME::CarDamageDesc;

// Feeds one unit vector along each positive axis to a desc that was never loaded, so the built-in
// directions and angles are what is tested.
TEST(CarDamageDesc, DefaultSplitsGiveTheirSectorsTheFullAmount) {
  struct Case {
    float x, y, z;
    std::vector<int> full;
    std::vector<int> tiny;  // just above the edge of their opening angle
  };
  // The amount is not shared out: an impact along +z gives sectors 0, 8 and 9 the full 100 each.
  // Sectors in neither list, such as 2 to 5 and 7 for +x, must get exactly zero.
  const Case cases[] = {
      {0, 0, 1, {0, 8, 9}, {6, 7, 11}},
      {1, 0, 0, {6}, {0, 1, 8, 9, 10, 11, 12}},
      {0, 1, 0, {11}, {0, 1, 6, 7, 8, 9, 10, 12}},
  };
  CarDamageDesc desc;
  for (const Case& c : cases) {
    const auto split = desc.SplitDamage(c.x, c.y, c.z, 100.0f);
    for (int i = 0; i < CarDamageDesc::kSectors; ++i) {
      const bool full = std::find(c.full.begin(), c.full.end(), i) != c.full.end();
      const bool tiny = std::find(c.tiny.begin(), c.tiny.end(), i) != c.tiny.end();
      if (full) {
        EXPECT_FLOAT_EQ(split[i], 100.0f) << c.x << c.y << c.z << " sector " << i;
      } else if (tiny) {
        EXPECT_GT(split[i], 0.0f) << c.x << c.y << c.z << " sector " << i;
        // With 100 put in, this bound keeps an edge sector below a millionth of the amount.
        EXPECT_LT(split[i], 1e-4f) << c.x << c.y << c.z << " sector " << i;
      } else {
        EXPECT_EQ(split[i], 0.0f) << c.x << c.y << c.z << " sector " << i;
      }
    }
  }
}

// Load reads from the current pool, so each test gets its own pool and fills it before calling
// Load.
class DamageDescTable : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  // The current pool must be cleared here, because pool_ is destroyed with the fixture right
  // after.
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  // Writes the angles, in degrees, and no other key of the table.
  void Angles(std::vector<float> values) {
    KCORE::Array<float> a;
    for (float v : values) a.PushBack(v);
    pool_.CreateArray(KCORE::PropertyPath("Car.Damage.CardinalDamageAngles"), a);
  }
  KCORE::PropertyPool pool_;
};

TEST_F(DamageDescTable, OnlyAnglesKeepTheDefaultDirectionsAndDampening) {
  Angles(std::vector<float>(13, 60.0f));
  CarDamageDesc desc;
  ASSERT_TRUE(desc.Load(KCORE::PropertyPath("Car.Damage"))) << desc.GetError();
  const CarDamageDesc defaults;
  for (int i = 0; i < 13; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(desc.GetDirection(i)[k], defaults.GetDirection(i)[k]);
    EXPECT_EQ(desc.GetDampening(i), 1.0f);
    // The angle is kept as its cosine, so 60 degrees reads back as about 0.5.
    EXPECT_NEAR(desc.GetAngleCosine(i), 0.5f, 1e-5f);
  }
  // Halfway into a 60 degree cone (cos 0.75 from the axis) gives half.
  const auto split = desc.SplitDamage(0.0f, 0.0f, 1.0f, 10.0f);
  EXPECT_FLOAT_EQ(split[0], 10.0f);
}

TEST_F(DamageDescTable, AZeroOpeningAngleIsRefusedNamingTheKey) {
  std::vector<float> angles(13, 45.0f);
  // One bad entry among twelve usable ones, so the error has to name the index as well as the key.
  angles[4] = 0.0f;
  Angles(angles);
  CarDamageDesc desc;
  EXPECT_FALSE(desc.Load(KCORE::PropertyPath("Car.Damage")));
  EXPECT_NE(desc.GetError().find("CardinalDamageAngles[4]"), std::string::npos) << desc.GetError();
  // The defaults stay, and no split divides by zero.
  const CarDamageDesc defaults;
  // Refusal is all or nothing: the twelve valid angles are dropped too.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(desc.GetAngleCosine(i), defaults.GetAngleCosine(i));
  const auto split = desc.SplitDamage(-0.7071f, 0.0f, 0.7071f, 100.0f);
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(std::isfinite(split[i]));
}

TEST_F(DamageDescTable, ShortArraysAreRefused) {
  // Each value is valid by itself; only the count, 5 instead of 13, causes the refusal.
  Angles(std::vector<float>(5, 45.0f));
  CarDamageDesc desc;
  EXPECT_FALSE(desc.Load(KCORE::PropertyPath("Car.Damage")));
  EXPECT_NE(desc.GetError().find("CardinalDamageAngles"), std::string::npos);
}

}  // namespace
