// The cameras' shared values: read through typed handles at every use, from
// the sample's "Data.Camera" tables, edits showing at once; the head
// camera's block made with its defaults where the database lacks it.

#include "kgame/cameraset/CameraSharedSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kvisual/SampleDatabases.h"

namespace {

using KCORE::PropertyPath;

// Checks that the settings getters answer in three states: unbound, bound to a pool that lacks the
// camera tables, and bound to the sample tables. Each test runs on its own pool, made current
// before Bind is called. The pool is declared first so that it is destroyed last, after the
// handles and settings that refer to it.
class CameraSharedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override {
    // The settings let go first, then the table handles, and only then does the pool stop being
    // current, so each release still finds the pool in place.
    settings_.Release();
    tables_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  KCORE::PropertyPool pool_{"camera shared settings"};
  std::vector<KCORE::ResourceHandle> tables_;
  KGAME::CameraSharedSettings settings_;
};

TEST_F(CameraSharedSettingsTest, TheSampleTablesAreReadAtEveryUse) {
  ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Camera"},
                                                &tables_));
  ASSERT_TRUE(settings_.Bind());
  KGAME::CameraMotionBlurValues blur = settings_.GetMotionBlur();
  EXPECT_FLOAT_EQ(blur.range.x, 0.05f);
  EXPECT_FLOAT_EQ(blur.range.y, 0.6f);
  EXPECT_FLOAT_EQ(blur.scale, 0.5f);
  KGAME::FixedHeadValues head = settings_.GetFixedHead();
  EXPECT_FLOAT_EQ(head.locationScale[1], 0.027f);
  EXPECT_FLOAT_EQ(head.directionScaleZ, 0.05f);
  // An edit of the database shows at the next use.
  ASSERT_TRUE(pool_.SetValue(PropertyPath("Data.Camera.CameraMotionBlur.BlurScale"), 0.75f));
  ASSERT_TRUE(pool_.SetValue(PropertyPath("Data.Camera.FixedHead.Location Scale Y"), 0.5f));
  // Bind is not called again after the edits, so a getter that cached its values at Bind would
  // fail here.
  EXPECT_FLOAT_EQ(settings_.GetMotionBlur().scale, 0.75f);
  EXPECT_FLOAT_EQ(settings_.GetFixedHead().locationScale[1], 0.5f);
}

TEST_F(CameraSharedSettingsTest, WithoutTheTablesTheDefaultsAndTheHeadBlockIsMade) {
  // Never bound, so these values can only be the built-in defaults.
  const KGAME::CameraSharedSettings unbound;
  EXPECT_FLOAT_EQ(unbound.GetMotionBlur().scale, 0.5f);
  EXPECT_FLOAT_EQ(unbound.GetFixedHead().locationScale[0], 0.024f);
  ASSERT_TRUE(settings_.Bind());
  EXPECT_FLOAT_EQ(settings_.GetMotionBlur().range.y, 0.6f);
  EXPECT_EQ(pool_.FindBlock(PropertyPath("Data.Camera.CameraMotionBlur.BlurScale")), nullptr)
      << "the motion blur's values are only read";
  const float* made = pool_.GetValuePtr<float>(PropertyPath("Data.Camera.FixedHead.Direction Scale X"));
  ASSERT_NE(made, nullptr) << "the head camera's block is registered with its defaults";
  EXPECT_FLOAT_EQ(*made, 0.1f);
  ASSERT_TRUE(pool_.SetValue(PropertyPath("Data.Camera.FixedHead.Direction Offset Z"), 0.25f));
  EXPECT_FLOAT_EQ(settings_.GetFixedHead().directionOffsetZ, 0.25f);
  settings_.Release();
  // The pool still holds the 0.25 set above; reading 0 shows that Release cut the settings off
  // from it.
  EXPECT_FLOAT_EQ(settings_.GetFixedHead().directionOffsetZ, 0.0f) << "released: the defaults";
}

}  // namespace
