// The numbers a car's sounds make of the car: raw and shaped rpm, the curve
// of each gear, backfires, the shift phases, landing and fly time, the AI
// engine's load hold and crash reaction, and the tyre noise of a set of
// wheels.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kgame/audio/CarSoundModel.h"

namespace {

using namespace KGAME::CARSOUND;

KCORE::HermiteCurve CarSoundTestLine(float slope, float offset = 0.0f) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, offset, slope, slope);
  c.AddKey(20.0f, offset + 20.0f * slope, slope, slope);
  return c;
}

TEST(CarSoundRpmTest, RawRpmRunsFromIdleToRedlineAndGuardsABadSpan) {
  struct Case {
    float rpm, idle, redline, expected;
  };
  const Case cases[] = {
      {800.0f, 800.0f, 7000.0f, 1000.0f},     // idle
      {7000.0f, 800.0f, 7000.0f, 10000.0f},   // redline
      {3900.0f, 800.0f, 7000.0f, 5500.0f},    // halfway
      {400.0f, 800.0f, 7000.0f, 1000.0f - 9000.0f * 400.0f / 6200.0f},  // below idle: not clamped
      // The data puts the redline at or below idle: idle, not a division by
      // zero or a flipped scale.
      {3000.0f, 800.0f, 800.0f, 1000.0f},
      {3000.0f, 7000.0f, 800.0f, 1000.0f},
      {NAN, 800.0f, 7000.0f, 1000.0f},
  };
  for (const Case& c : cases) {
    const float raw = RawRpm(c.rpm, c.idle, c.redline);
    EXPECT_TRUE(std::isfinite(raw)) << c.rpm << " " << c.idle << " " << c.redline;
    EXPECT_NEAR(raw, c.expected, 0.5f) << c.rpm << " " << c.idle << " " << c.redline;
  }
  // Shaping reads the curve at thousands and scales back.
  EXPECT_NEAR(ShapedRpm(CarSoundTestLine(0.5f, 1.0f), 6000.0f), 4000.0f, 1.0f);
}

TEST(CarSoundRpmTest, EachGearHasItsCurve) {
  struct Case {
    int gear;
    const char* key;
  };
  const Case cases[] = {{-1, "RpmCurveGear_Rev"}, {0, "RpmCurveGear_06"}, {1, "RpmCurveGear_01"},
                        {3, "RpmCurveGear_03"},   {5, "RpmCurveGear_05"}, {6, "RpmCurveGear_06"},
                        {7, "RpmCurveGear_06"},   {-2, "RpmCurveGear_06"}};
  for (const Case& c : cases) EXPECT_STREQ(GearCurveKey(c.gear), c.key) << c.gear;

  // The model plays the current gear's curve: gear g's curve adds g thousand.
  EngineSoundTuning tuning;
  for (int g = -1; g <= 6; ++g) {
    if (g != 0) tuning.gearCurves[GearCurveIndex(g)] = CarSoundTestLine(1.0f, static_cast<float>(g));
  }
  EngineSoundModel model;
  for (int gear : {1, 2, 5, -1, 0, 6, 8}) {
    EngineSoundInput in;
    in.dt = 0.016f;
    in.rpm = 800.0f, in.idleRpm = 800.0f, in.redlineRpm = 7000.0f;
    in.gear = gear;
    const float expectedOffset = gear == -1 ? -1.0f : (gear >= 1 && gear <= 5 ? gear : 6.0f);
    EXPECT_NEAR(model.Step(tuning, in).rpm, 1000.0f + expectedOffset * 1000.0f, 1.0f) << gear;
  }
}

TEST(CarSoundRpmTest, OnlyADownshiftIntoAForwardGearMayBackfire) {
  struct Case {
    int from, to;
    float draw;
    bool enabled, expected;
  };
  const Case cases[] = {
      {3, 2, 0.1f, true, true},    // downshift, lucky draw
      {3, 2, 0.9f, true, false},   // downshift, draw above the probability
      {3, 2, 0.1f, false, false},  // backfires off
      {2, 3, 0.1f, true, false},   // upshift
      {2, 0, 0.1f, true, false},   // into neutral
      {1, -1, 0.1f, true, false},  // into reverse
      {2, 2, 0.1f, true, false},   // no change
  };
  for (const Case& c : cases) {
    EngineSoundTuning tuning;
    tuning.backfireEnabled = c.enabled;
    tuning.backfireProbability = 0.5f;
    EngineSoundModel model;
    EngineSoundInput in;
    in.gear = c.from;
    model.Step(tuning, in);
    in.gear = c.to;
    in.backfireDraw = c.draw;
    const EngineSoundFrame frame = model.Step(tuning, in);
    EXPECT_EQ(frame.postBackfire, c.expected) << c.from << "->" << c.to << " draw " << c.draw;
    // One frame only: the gear stays, nothing more.
    EXPECT_FALSE(model.Step(tuning, in).postBackfire);
  }
}

TEST(CarSoundShiftTest, AShiftRaisesTheRpmThenThePostShiftPhaseRunsForItsTime) {
  EngineSoundTuning tuning;
  tuning.gearCurves[GearCurveIndex(2)] = CarSoundTestLine(1.0f);
  tuning.shiftRpmCurve = CarSoundTestLine(0.0f, 0.5f);      // +500 while shifting
  tuning.postShiftRpmCurve = CarSoundTestLine(0.0f, 0.25f);  // +250 after
  tuning.postShiftTime = 0.05f;
  tuning.stateEffectDrop = 0.25f;
  EngineSoundModel model;
  EngineSoundInput in;
  in.dt = 0.02f;
  in.rpm = 800.0f, in.idleRpm = 800.0f, in.redlineRpm = 7000.0f;
  in.gear = 2;
  in.throttle = 0.8f;

  model.OnGearShift(2, 1, 0.3f);
  EXPECT_EQ(model.GetShiftGear(), 2);
  EXPECT_EQ(model.GetShiftDirection(), 1);
  EngineSoundFrame f = model.Step(tuning, in);
  EXPECT_TRUE(f.postShiftStart);
  EXPECT_NEAR(f.rpm, 1500.0f, 1.0f);
  EXPECT_FLOAT_EQ(f.load, 0.0f) << "no throttle load while shifting";
  f = model.Step(tuning, in);
  EXPECT_FALSE(f.postShiftStart) << "the shift's event is posted once";
  model.OnShiftDone();

  // Post-shift: its event once, the effect at 1 less one drop, +250 while
  // the timer is within 0.05 s (0, 0.02, 0.04), then plain again.
  std::vector<float> rpms;
  int posts = 0;
  for (int i = 0; i < 6; ++i) {
    f = model.Step(tuning, in);
    posts += f.postPostShiftStart ? 1 : 0;
    if (i == 0) {
      EXPECT_FLOAT_EQ(f.stateEffect, 0.75f);
    }
    rpms.push_back(f.rpm);
  }
  EXPECT_EQ(posts, 1);
  EXPECT_NEAR(rpms[0], 1250.0f, 1.0f);
  EXPECT_NEAR(rpms[2], 1250.0f, 1.0f);
  EXPECT_NEAR(rpms[4], 1000.0f, 1.0f);
  EXPECT_FLOAT_EQ(f.load, 0.8f);
  // The effect falls by its drop while at least 0.1, then is 0.
  EXPECT_FLOAT_EQ(f.stateEffect, 0.0f);
}

TEST(CarSoundShiftTest, LoadAddsTheEngineReadingAndStaysWithinOne) {
  struct Case {
    float throttle, engineLoad, expected;
  };
  const Case cases[] = {{0.5f, 1000.0f, 0.7f}, {0.9f, 5000.0f, 1.0f}, {0.0f, -20000.0f, -1.0f}, {0.3f, 0.0f, 0.3f}};
  for (const Case& c : cases) {
    EngineSoundModel model;
    EngineSoundInput in;
    in.throttle = c.throttle;
    in.engineLoad = c.engineLoad;
    EXPECT_NEAR(model.Step(EngineSoundTuning(), in).load, c.expected, 1e-5f) << c.throttle << " " << c.engineLoad;
  }
}

TEST(CarSoundShiftTest, FlyTimeGrowsInTheAirAndTheLandingIsPostedOnce) {
  EngineSoundModel model;
  EngineSoundTuning tuning;
  EngineSoundInput in;
  in.dt = 0.1f;
  in.anyTyreInContact = false;
  float last = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const EngineSoundFrame f = model.Step(tuning, in);
    EXPECT_TRUE(f.setFlyTime);
    EXPECT_GT(f.flyTime, last);
    EXPECT_FALSE(f.postLanding);
    last = f.flyTime;
  }
  EXPECT_NEAR(last, 0.3f, 1e-5f);
  in.anyTyreInContact = true;
  EngineSoundFrame f = model.Step(tuning, in);
  EXPECT_TRUE(f.postLanding);
  EXPECT_TRUE(f.setFlyTime);
  EXPECT_FLOAT_EQ(f.flyTime, 0.0f);
  EXPECT_FALSE(model.Step(tuning, in).postLanding);
}

TEST(CarSoundAiTest, LoadHoldsWhenTheThrottleRisesThenFollowsIt) {
  AiEngineLoad load;
  // First frame: nothing to hold yet, the load takes the throttle (>= 0.1).
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.05f, 0.25f, 0.0f, 1.0f), 0.1f);
  // The throttle rises above the load: held for 0.25 s.
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.8f, 0.25f, 0.0f, 1.0f), 0.1f);
  EXPECT_FLOAT_EQ(load.GetHold(), 0.25f);
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.8f, 0.25f, 0.0f, 1.0f), 0.1f);
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.8f, 0.25f, 0.0f, 1.0f), 0.1f);
  // The hold runs out on the fourth frame and the load takes the throttle:
  // holding again would keep the load down for as long as the throttle
  // stays above it.
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.8f, 0.25f, 0.0f, 1.0f), 0.8f);
  EXPECT_FLOAT_EQ(load.GetHold(), 0.0f);
  // A falling throttle is followed at once.
  EXPECT_FLOAT_EQ(load.Step(0.1f, 0.3f, 0.25f, 0.0f, 1.0f), 0.3f);
  AiEngineLoad plain;
  EXPECT_FLOAT_EQ(plain.Step(0.1f, 0.6f, 0.0f, 0.0f, 1.0f), 0.6f) << "no transition time: follows at once";
  EXPECT_FLOAT_EQ(plain.Step(0.1f, 0.99995f, 0.0f, 0.0f, 1.0f), 1.0f) << "snapped onto the maximum";
}

TEST(CarSoundAiTest, TwoCrashesWithinTheReactionTimeRaiseTheReactionOnce) {
  CrashReaction crash;
  EXPECT_TRUE(crash.OnCrash(0.5f));
  EXPECT_FALSE(crash.Step(0.2f));
  EXPECT_FALSE(crash.OnCrash(0.5f)) << "still cooling down";
  EXPECT_FALSE(crash.Step(0.2f));
  EXPECT_TRUE(crash.Step(0.2f)) << "falls back to 0 after the reaction time";
  EXPECT_FALSE(crash.IsCounting());
  EXPECT_TRUE(crash.OnCrash(0.5f));
}

TEST(CarSoundAiTest, RelativeSpeedIsSignedByClosingAndSmoothed) {
  const KCORE::Vector3 zero;
  // Closing in on a reference 10 m ahead at 10 m/s: +36 km/h × 0.15.
  EXPECT_NEAR(RelativeSpeedStep(zero, {0, 0, 10}, {0, 0, 10}, zero, 0.0f), 5.4f, 1e-4f);
  // Falling behind: negative.
  EXPECT_NEAR(RelativeSpeedStep(zero, {0, 0, -10}, {0, 0, 10}, zero, 0.0f), -5.4f, 1e-4f);
  // Smoothing keeps 0.85 of the previous value.
  EXPECT_NEAR(RelativeSpeedStep(zero, zero, {0, 0, 10}, zero, 10.0f), 8.5f, 1e-4f);
}

TEST(CarSoundSurfaceTest, SkidsAggregateInSlotOrder) {
  struct Case {
    const char* what;
    std::vector<SkidPair> pairs;
    SurfaceSkid expected;
  };
  const Case cases[] = {
      {"no wheel in contact", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {0, 0, 0, 0}},
      {"rear wheels spin", {{0, 0}, {0, 0}, {6, 0}, {6, 0}}, {0.5f, 0.0f, 0.0f, 0.5f}},
      {"all wheels brake", {{0, 0}, {-6, 0}, {-12, 0}, {-12, 0}}, {0.0f, 1.0f, 0.0f, 1.0f}},
      {"sliding to the left", {{0, -4}, {0, -8}, {0, -2}, {0, 0}}, {0, 0, 0.4f, 0.4f}},
      {"sliding to the right", {{0, 4}, {0, 2}, {0, 6}, {0, 1}}, {0, 0, 0.3f, 0.3f}},
      {"spin and slide add up to at most 1", {{0, 0}, {12, 10}, {0, 0}, {0, 0}}, {1.0f, 0.0f, 0.5f, 1.0f}},
  };
  for (const Case& c : cases) {
    const SurfaceSkid s = AggregateSkids(c.pairs.data(), static_cast<int>(c.pairs.size()));
    EXPECT_NEAR(s.wheelSpin, c.expected.wheelSpin, 1e-5f) << c.what;
    EXPECT_NEAR(s.brake, c.expected.brake, 1e-5f) << c.what;
    EXPECT_NEAR(s.slide, c.expected.slide, 1e-5f) << c.what;
    EXPECT_NEAR(s.generalSkid, c.expected.generalSkid, 1e-5f) << c.what;
  }
  const SurfaceSkid none = AggregateSkids(nullptr, 0);
  EXPECT_EQ(none.generalSkid, 0.0f);
}

}  // namespace
