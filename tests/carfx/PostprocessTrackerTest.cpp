/*
 * Checks how the screen look moves between normal and ignition, first on PostprocessBlend alone
 * and then through PostprocessTracker. OnBoostChanged picks the target look, Step moves the
 * progress towards 1 by the time passed, and GetApplied returns the mix; a Step with true takes
 * the target at once. The tracker reads both looks from the pool and follows the current
 * environment's exposure and bloom, so the tests set up the data and any level before calling
 * Init.
 */
#include "kgame/carfx/PostprocessTracker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CarFxTestSupport.h"
#include "kgame/level/Level.h"
#include "kvisual/environment/Environment.h"

namespace {

using KGAME::PostprocessBlend;
using KGAME::PostprocessLook;

// Progress after `seconds` of frames of `dt` with the ignition on.
float PostprocessProgressAfter(float seconds, float dt) {
  PostprocessBlend blend;
  PostprocessLook ignition = PostprocessLook::RageIgnition();
  // Longer than any run here, since the default of one second would end the ignition and restart
  // the progress.
  ignition.timeout = 100.0f;
  blend.SetLooks(PostprocessLook::Normal(), ignition);
  blend.Step(0.0f, true);
  blend.OnBoostChanged(true);
  // Rounded, because a quotient such as 1 / (1/60) may land just under 60 in floating point, and
  // truncation would then lose a frame.
  const int frames = static_cast<int>(std::lround(seconds / dt));
  for (int i = 0; i < frames; ++i) blend.Step(dt, false);
  return blend.GetProgress();
}

TEST(PostprocessBlendTest, TheBlendDoesNotDependOnTheFrameRate) {
  // At 60 frames a second a frame moves the blend by 0.92^60.
  EXPECT_NEAR(PostprocessProgressAfter(1.0f / 60.0f, 1.0f / 60.0f), std::pow(0.92f, 60.0f), 1e-6f);
  const float at60 = PostprocessProgressAfter(1.0f, 1.0f / 60.0f);
  const struct {
    float dt;
  } rates[] = {{1.0f / 30.0f}, {1.0f / 144.0f}, {0.25f}};
  for (const auto& r : rates) EXPECT_NEAR(PostprocessProgressAfter(1.0f, r.dt), at60, 1e-4f) << r.dt;
  // 0.92^60 is about 0.00672, so sixty frames add up to about 0.403: the progress is linear in
  // time.
  EXPECT_NEAR(at60, 60.0f * std::pow(0.92f, 60.0f), 1e-4f);
  // Two seconds reach about 0.806, still below the cap of 1, so half of it can be compared with
  // one second.
  EXPECT_EQ(PostprocessProgressAfter(1.0f, 1.0f), PostprocessProgressAfter(2.0f, 2.0f) / 2.0f);
}

TEST(PostprocessBlendTest, IgnitionTimesOutAndFramesOfNoTimeChangeNothing) {
  PostprocessBlend blend;
  blend.SetEnvironment(0.4f, 0.9f);
  blend.Step(0.0f, true);
  EXPECT_EQ(blend.GetApplied().exposureLuminance, 0.4f) << "0 in the normal look means the level's own";
  EXPECT_EQ(blend.GetApplied().bloomTolerance, 0.9f);

  blend.OnBoostChanged(true);
  blend.Step(0.5f, false);
  const float progress = blend.GetProgress();
  EXPECT_GT(progress, 0.0f);
  blend.Step(0.0f, false);
  EXPECT_EQ(blend.GetProgress(), progress);
  EXPECT_TRUE(blend.IsIgnition());
  // Past the one-second timeout the ignition ends and the blend restarts.
  blend.Step(0.6f, false);
  EXPECT_FALSE(blend.IsIgnition());
  EXPECT_EQ(blend.GetStateTime(), 0.0f);
  const float vignette = blend.GetApplied().vignetteIntensity;
  const float exposure = blend.GetApplied().exposureLuminance;
  EXPECT_GT(exposure, 0.4f) << "part of the way to the ignition's 20";
  // Boost off during a blend: back towards normal from the blended look.
  blend.OnBoostChanged(true);
  blend.Step(0.1f, false);
  blend.OnBoostChanged(false);
  EXPECT_EQ(blend.GetProgress(), 0.0f);
  blend.Step(0.1f, false);
  EXPECT_LT(blend.GetApplied().exposureLuminance, 20.0f);
  EXPECT_EQ(vignette, 18.0f);
  // Ten seconds in all; at about 0.403 a second the progress would pass 4, so it has to stop at
  // exactly 1.
  for (int i = 0; i < 200; ++i) blend.Step(0.05f, false);
  EXPECT_FLOAT_EQ(blend.GetApplied().exposureLuminance, 0.4f);
  EXPECT_EQ(blend.GetProgress(), 1.0f);
}

TEST(PostprocessTrackerTest, ReadsBothLooksFromTheData) {
  carfxtest::PoolScope pool;
  // Only some values are written, and before Init reads them; the others keep their defaults, such
  // as the bloom tolerance of 3 checked below.
  carfxtest::Write("Data.Effect.PostprocessTracker.Normal.VignetteIntensity", 4.0f);
  carfxtest::Write("Data.Effect.PostprocessTracker.RageIgnition.Desaturation", 0.7f);
  carfxtest::Write("Data.Effect.PostprocessTracker.RageIgnition.Timeout", 2.5f);
  carfxtest::ClientScope client;
  KGAME::PostprocessTracker* tracker = client.Make<KGAME::PostprocessTracker>("PostprocessTracker");
  tracker->Init();
  EXPECT_EQ(tracker->GetBlend().GetApplied().vignetteIntensity, 4.0f);
  tracker->OnBoostChanged(true);
  // Two seconds is past the default one-second timeout but within the 2.5 written above, so the
  // ignition holds. With true the whole look applies at once, hence exactly 0.7.
  tracker->GetBlend().Step(2.0f, true);
  EXPECT_EQ(tracker->GetBlend().GetApplied().desaturation, 0.7f);
  EXPECT_TRUE(tracker->GetBlend().IsIgnition()) << "a timeout of 2.5 s";
  EXPECT_EQ(tracker->GetBlend().GetApplied().bloomTolerance, 3.0f) << "a default kept";
}

// The level makes its environment current, so the tracker follows the level's
// own exposure and bloom and hands the boost look back to it; the level's end
// leaves no current environment behind.
TEST(PostprocessTrackerTest, FollowsTheLoadedLevelsEnvironment) {
  carfxtest::PoolScope pool;
  carfxtest::Write("Data.Weather.Tracker.AutoExposureLevels", KCORE::Vector3(0.2f, 0.7f, 3.0f));
  carfxtest::Write("Data.Weather.Tracker.BloomTolerance", 1.3f);
  carfxtest::Write("Data.Effect.PostprocessTracker.RageIgnition.ExpLuminance", 5.0f);
  carfxtest::Write("Level.WeatherPath", KCORE::PropertyPath("Data.Weather.Tracker"));
  // The rest of what a level's weather load maps.
  for (const char* table : {"Data.VerticalSlice.PostProcess.HeatBloom", "Data.Weather.Tracker.LensFlare",
                            "Data.Effect.Window.Static", "Data.Effect.Window.Dynamic"})
    pool.Pool().CreateTable(table);
  carfxtest::Write("Data.Rendering.Lod.SmallObjectTolerance", 5.0f);
  carfxtest::Write("Data.Rendering.Lod.MediumObjectTolerance", 12.0f);
  for (const char* distances : {"LodMinDistanceSmall", "LodMinDistanceMed", "LodMinDistanceBig"})
    carfxtest::Write(std::string("Data.Rendering.Lod.") + distances, KCORE::Vector4());
  ASSERT_EQ(KVISUAL::g_CurrentEnvironment, nullptr);
  {
    KGAME::Level level(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Level"));
    ASSERT_EQ(KVISUAL::g_CurrentEnvironment, level.GetEnvironment());
    // Declared after the level, so the tracker is released while the level's environment still
    // exists.
    carfxtest::ClientScope client;
    KGAME::PostprocessTracker* tracker = client.Make<KGAME::PostprocessTracker>("PostprocessTracker");
    tracker->Init();
    // 0.7 is the second of the three AutoExposureLevels.
    EXPECT_EQ(tracker->GetBlend().GetApplied().exposureLuminance, 0.7f);
    EXPECT_EQ(tracker->GetBlend().GetApplied().bloomTolerance, 1.3f);
    tracker->OnBoostChanged(true);
    KENGINE::FrameRecord frame = carfxtest::Frame();
    // Frame() doesn't set this, and a blend moves only with time. Twenty such frames make one
    // second, enough for about 0.4 of the way to the boost look.
    frame.gameTime.frameSpanSeconds = 0.05f;
    for (int i = 0; i < 20; ++i) tracker->SyncFrame(frame);
    EXPECT_TRUE(level.GetEnvironment()->HasExposureOverride());
  }
  EXPECT_EQ(KVISUAL::g_CurrentEnvironment, nullptr);
}

}  // namespace
