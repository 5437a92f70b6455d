// The chase camera's parts on small fixtures: camera springs (against the
// closed form of their recurrence), the shake rules, airborne tracking and
// landings, the random signs, the settings listener of copied trackers, and
// the geometry helpers on hand-made boxes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraSpring.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/chasecam/CarClassicCameraTracker.h"
#include "kgame/chasecam/SpringClosedForm.h"
#include "kvisual/SampleDatabases.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;
using KGAME::CameraSpring;
using KGAME::CarClassicCameraTracker;

// A pool of its own made current for the test, the previous one put back.
class ChasePool {
 public:
  // The old pool is read in the initialiser list, before the body switches to the new one. The
  // destructor body runs before `pool` is destroyed, so the current pointer never refers to a dead
  // pool.
  ChasePool() : previous_(KCORE::PropertyPool::GetCurrent()) { KCORE::PropertyPool::MakeCurrent(&pool); }
  ~ChasePool() { KCORE::PropertyPool::MakeCurrent(previous_); }
  ChasePool(const ChasePool&) = delete;
  ChasePool& operator=(const ChasePool&) = delete;

  // A spring table: strength, damp, clamp (every axis), shake (every axis),
  // input type; offsets go one to one to the camera.
  void Spring(const char* path, float strength, float damp, float clamp, float shake, uint32_t type) {
    // Clamp and shake are written equal on the three axes. A test that wants one axis to differ
    // must overwrite the key after this call, since a later call here would set it back.
    const PropertyPath p(path);
    pool.SetValue(p + PropertyPath("SpringStrength"), strength);
    pool.SetValue(p + PropertyPath("SpringDamp"), damp);
    pool.SetValue(p + PropertyPath("SpringClamp"), Vector3(clamp, clamp, clamp));
    pool.SetValue(p + PropertyPath("Shake"), Vector3(shake, shake, shake));
    // The shares 1 and 0.5 differ so that a test can tell the camera sum from the target sum.
    pool.SetValue(p + PropertyPath("CameraOffsetMul"), 1.0f);
    pool.SetValue(p + PropertyPath("TargetOffsetMul"), 0.5f);
    pool.SetValue(p + PropertyPath("InputType"), type);
  }

  KCORE::PropertyPool pool;

 private:
  KCORE::PropertyPool* previous_;
};

// For k above 0 this sum is zero only if offset and velocity are both zero. A small offset alone
// could just be a ringing spring on its way through the middle.
float ChaseSpringEnergy(const CameraSpring& s, float k) {
  return k * s.offset.x * s.offset.x + s.velocity.x * s.velocity.x;
}

// Three springs get the same kick and differ in one parameter each: damp 1, damp 0.9, and damp 1
// with the y clamp at 0. Any difference in the results therefore comes from that parameter.
TEST(CameraSpringTest, DampOneRingsOnDampBelowOneSettlesAClampOfZeroFreezesAnAxis) {
  ChasePool p;
  p.Spring("T.Free", 0.04f, 1.0f, 1e6f, 1.0f, 0);
  p.Spring("T.Damped", 0.04f, 0.9f, 1e6f, 1.0f, 0);
  p.Spring("T.Frozen", 0.04f, 1.0f, 1e6f, 1.0f, 0);
  // Has to follow the Spring call for the same path, which writes 1e6 to all three axes of this
  // key.
  p.pool.SetValue(PropertyPath("T.Frozen.SpringClamp"), Vector3(1e6f, 0.0f, 1e6f));
  CameraSpring free(PropertyPath("T.Free")), damped(PropertyPath("T.Damped")), frozen(PropertyPath("T.Frozen"));
  for (CameraSpring* s : {&free, &damped, &frozen}) s->AddShake(Vector3(1.0f, 1.0f, 1.0f));
  float least = 1e9f, most = 0.0f;
  // Halving is exact in binary floating point, so the ratio of 2 between these vectors holds
  // however many offsets went into them.
  Vector3 cam, tgt;
  for (int i = 0; i < 2000; ++i) {
    free.Step(1.0f, cam, tgt);
    damped.Step(1.0f, cam, tgt);
    frozen.Step(1.0f, cam, tgt);
    // With dt 1 the recurrence keeps k x^2 + v^2 - k x v... bounded: the
    // amplitude neither grows nor decays over many periods.
    least = std::min(least, std::fabs(free.offset.x));
    most = std::max(most, std::fabs(free.offset.x));
  }
  // A kick of 1 on strength 0.04 swings to about 1 / sqrt(0.04) = 5, hence the bounds 4 and 6.
  // Near the middle the offset moves by about 1 per step, so over many passes some sample falls
  // within 0.5 of zero.
  EXPECT_GT(most, 4.0f);
  EXPECT_LT(most, 6.0f);
  EXPECT_LT(least, 0.5f);
  EXPECT_NEAR(ChaseSpringEnergy(damped, 0.04f), 0.0f, 1e-6f);
  // The y axis got the same kick of 1 as x. An exact zero here with a moving x shows that the
  // clamp works axis by axis and that it wipes the velocity as well as the offset.
  EXPECT_EQ(frozen.offset.y, 0.0f);
  EXPECT_EQ(frozen.velocity.y, 0.0f);
  EXPECT_NE(frozen.offset.x, 0.0f);
  // The sums got the offsets at their shares (camera 1, target 0.5).
  EXPECT_FLOAT_EQ(tgt.x * 2.0f, cam.x);
}

TEST(CameraSpringTest, ReadersFallBackWhereTheDataHoldsNoValue) {
  ChasePool p;
  // Nothing is stored under this path, so each reader must give its neutral fallback: enabled,
  // type 0, scales of 1, a swizzle that keeps the axes, and an input modifier that returns its
  // argument unchanged.
  CameraSpring bare(PropertyPath("T.Bare"));
  EXPECT_TRUE(bare.IsEnabled());
  EXPECT_EQ(bare.GetInputType(), 0u);
  EXPECT_EQ(bare.GetInputScales(), Vector3(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(bare.GetInputSwizzle(), Vector3());
  EXPECT_EQ(bare.ApplyInputModifier(1234.5f), 1234.5f);
  EXPECT_FALSE(bare.IsTriggered());
  // The data's own values win.
  p.pool.SetValue(PropertyPath("T.Bare.Enabled"), false);
  // The codes are rounded down, not towards zero: 2.7 gives 2, 0.2 gives 0 and -0.5 gives -1,
  // where truncation would give 0. The spring already exists, so this also shows that the values
  // are read from the pool on demand.
  p.pool.SetValue(PropertyPath("T.Bare.InputSwizzle"), Vector3(2.7f, 0.2f, -0.5f));
  EXPECT_FALSE(bare.IsEnabled());
  EXPECT_EQ(bare.GetInputSwizzle(), Vector3(2.0f, 0.0f, -1.0f));
  // Restart clears the trigger.
  p.pool.SetValue(PropertyPath("T.Bare.Trigger"), true);
  EXPECT_TRUE(bare.IsTriggered());
  bare.offset = Vector3(1.0f, 2.0f, 3.0f);
  bare.Reset();
  EXPECT_FALSE(bare.IsTriggered());
  EXPECT_EQ(bare.offset, Vector3());
}

TEST(CameraSpringTest, SwizzleCodes) {
  struct Case {
    Vector3 codes, expected;
  };
  // Components of 1, 10 and 100 make every sum readable as digits. The codes act as bits, 1 for x,
  // 2 for y and 4 for z, and the picked components are added: 3 gives 11, 6 gives 110, 7 gives
  // 111. Code 0 keeps the axis's own component and 8 gives 0. Fractions are dropped first, so 2.7
  // picks y.
  const Vector3 v(1.0f, 10.0f, 100.0f);
  const Case cases[] = {
      {Vector3(0, 0, 0), Vector3(1, 10, 100)},   {Vector3(2, 1, 4), Vector3(10, 1, 100)},
      {Vector3(7, 0, 0), Vector3(111, 10, 100)}, {Vector3(8, 3, 6), Vector3(0, 11, 110)},
      {Vector3(2.7f, 0.2f, 4.9f), Vector3(10, 10, 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(CameraSpring::Swizzle(v, c.codes), c.expected) << c.codes.x;
}

TEST(CameraSpringTest, SteppedOffsetsMatchTheClosedFormOfTheRecurrence) {
  struct Case {
    float strength, damp, dt;
    int frames;
  };
  // The cases cover an undamped spring, several damped ones at small steps, and strength 0, where
  // no force pulls back and only the damping acts.
  const Case cases[] = {{0.04f, 1.0f, 1.0f, 1000},   {0.25f, 0.85f, 0.016f, 1000}, {0.5f, 0.7f, 0.033f, 300},
                        {0.01f, 0.99f, 0.01f, 1000}, {1.2f, 0.95f, 0.016f, 200},  {0.0f, 0.9f, 0.016f, 50}};
  for (const Case& c : cases) {
    ChasePool p;
    // The clamp of 1e9 is far out of reach. The closed form describes the plain recurrence, so a
    // clamp that took effect would make the two part.
    p.Spring("T.S", c.strength, c.damp, 1e9f, 1.0f, 0);
    CameraSpring spring(PropertyPath("T.S"));
    const Vector3 start(0.3f, -1.0f, 2.0f);
    spring.AddShake(start);
    Vector3 cam, tgt;
    for (int i = 0; i < c.frames; ++i) spring.Step(c.dt, cam, tgt);
    for (int axis = 0; axis < 3; ++axis) {
      const float v0 = axis == 0 ? start.x : axis == 1 ? start.y : start.z;
      double x = 0.0, v = v0;
      // x and v are passed in as the start state and come back as the state after all the frames.
      // They are doubles, so the difference measured below is mainly the rounding of the float
      // steps.
      KGAME::SpringClosedForm::Advance(c.strength, c.damp, c.dt, c.frames, x, v);
      const float got = axis == 0 ? spring.offset.x : axis == 1 ? spring.offset.y : spring.offset.z;
      // Within 1e-4 of the amplitude the kick gives.
      const double amplitude = std::fabs(v0) * c.dt / (c.strength > 0.0f ? std::sqrt(c.strength) : c.dt);
      // The floor of 1 stops the tolerance from shrinking with tiny swings. In the first case the
      // z kick of 2 gives 2 * 1 / 0.2 = 10 and a tolerance of 1e-3; in the second it gives 2 *
      // 0.016 / 0.5 = 0.064, and the floor makes it 1e-4.
      EXPECT_NEAR(got, x, 1e-4 * std::max(amplitude, 1.0)) << c.strength << " " << c.damp << " axis " << axis;
    }
  }
}

// A tracker over a spring list of its own, on a pool made current.
class ChaseTrackerFixture : public testing::Test {
 protected:
  // Call this after the springs are written: the tracker collects its spring list from the tables
  // present under "T.Chase.Shakes" when it is built.
  void Make() { tracker_ = std::make_unique<CarClassicCameraTracker>(nullptr, PropertyPath("T.Chase")); }
  // One processing with channel `channel` (0-based) given; rotation identity,
  // the car moving.
  void Process(int channel, const Vector3& impulse, const Vector3& reference = Vector3()) {
    // Channels not set here stay at their defaults. The time step of 0 keeps the springs from
    // moving on, so a test reads the kick itself from the velocity, and the speed of 10 keeps the
    // kicks open.
    KGAME::ChaseShakeInput input;
    input.channels[channel] = impulse;
    input.reference = reference;
    tracker_->ProcessShakes(0.0f, input, KCORE::Matrix4::Identity(), 10.0f, 0.0f, 0.0f);
  }
  // Declared before the tracker and so destroyed after it: the tracker goes away while its pool is
  // still alive and current.
  ChasePool p_;
  std::unique_ptr<CarClassicCameraTracker> tracker_;
};

TEST_F(ChaseTrackerFixture, ImpactImpulsesAreRaisedToThreeThousandAndCutAtFifteenThousand) {
  // dt 0 and strength 0, damp 1: the velocity is the impulse.
  p_.Spring("T.Chase.Shakes.Hit", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputImpacts);
  Make();
  ASSERT_EQ(tracker_->GetShakes().size(), 1u);
  struct Case {
    float length, expected;
  };
  // Lengths up to 1 pass unchanged, larger ones below 3000 are raised to 3000, those between the
  // limits stay as they are, and anything above 15000 is cut. The direction plays no part in the
  // check, only the length.
  const Case cases[] = {{2.0f, 3000.0f}, {0.5f, 0.5f}, {5000.0f, 5000.0f}, {20000.0f, 15000.0f}, {1.0f, 1.0f}};
  for (const Case& c : cases) {
    CameraSpring& spring = *tracker_->GetShakes()[0];
    // Kicks add to the velocity and the cases share one spring, so each case has to start from
    // rest.
    spring.Reset();
    // Channels 1 and 4 add up.
    KGAME::ChaseShakeInput input;
    // The shares 0.6 and 0.8 at right angles give exactly the wanted length, e.g. 3000 and 4000
    // for 5000. They also show that the limits apply to the sum: for 20000 the parts are 12000 and
    // 16000, and cutting each at 15000 would leave about 19200 instead of 15000.
    input.channels[0] = Vector3(0.6f * c.length, 0.0f, 0.0f);
    input.channels[3] = Vector3(0.0f, 0.0f, 0.8f * c.length);
    tracker_->ProcessShakes(0.0f, input, KCORE::Matrix4::Identity(), 10.0f, 0.0f, 0.0f);
    EXPECT_NEAR(spring.velocity.Length(), c.expected, c.expected * 1e-5f) << c.length;
  }
}

// The arguments of TrackAirborne are the time step, the wheels off the ground, the wheel count and
// the summed contact height. The last is averaged over the wheels: -1.2 / 4 = -0.3.
TEST_F(ChaseTrackerFixture, LandingAfterTheLongestFallGoesToTheFirstLandingSpringOnly) {
  p_.Spring("T.Chase.Shakes.A", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputLanding);
  p_.Spring("T.Chase.Shakes.B", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputLanding);
  Make();
  auto& s = tracker_->state;
  // A short hop (7 frames, about 0.11 s) lands without an impulse.
  for (int i = 0; i < 7; ++i) tracker_->TrackAirborne(0.016f, 4, 4, 0.0f);
  EXPECT_LE(s.airFall, 0.1f);
  tracker_->TrackAirborne(0.016f, 0, 4, -1.2f);
  EXPECT_EQ(s.landingImpulse, 0.0f);
  EXPECT_FLOAT_EQ(s.avgTireContactHeight, -0.3f);
  // Long enough in the air reaches the cap of 8.
  bool tookOff = false;
  // 200 frames of 0.016 s are 3.2 s, enough to reach the cap. The results are joined with |=
  // because the take-off need not be reported by the last call.
  for (int i = 0; i < 200; ++i) tookOff |= tracker_->TrackAirborne(0.016f, 4, 4, 0.0f);
  EXPECT_TRUE(tookOff);
  EXPECT_EQ(s.airFall, 8.0f);
  EXPECT_TRUE(s.allWheelsAirborne);
  s.pulseTimer = 0.5f;
  s.pulseDuration = 1.2f;
  // One wheel of four is still in the air, yet this counts as a landing: it is enough that not all
  // wheels are airborne.
  tracker_->TrackAirborne(0.016f, 1, 4, 0.0f);
  EXPECT_EQ(s.landingImpulse, 60000.0f);
  EXPECT_EQ(s.airFall, 0.0f);
  EXPECT_GT(s.pulseTimer, s.pulseDuration);  // the landing cut the pulse
  // No channel carries an impulse here, so what the spring receives is the stored landing impulse.
  // The first landing spring takes it along y and it is then cleared, which is why the second
  // spring of the same type stays at rest.
  Process(0, Vector3());
  EXPECT_EQ(tracker_->GetShakes()[0]->velocity, Vector3(0.0f, 60000.0f, 0.0f));
  EXPECT_EQ(tracker_->GetShakes()[1]->velocity, Vector3());
  EXPECT_EQ(s.landingImpulse, 0.0f);
}

TEST_F(ChaseTrackerFixture, KicksStopAfterTwentyFourSlowProcessingsAndOneFastOneReopensThem) {
  p_.Spring("T.Chase.Shakes.Hit", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputCarHits);
  Make();
  KGAME::ChaseShakeInput input;
  input.channels[1] = Vector3(1.0f, 0.0f, 0.0f);
  CameraSpring& spring = *tracker_->GetShakes()[0];
  // A speed of 1 counts as slow. All 24 calls still kick, each adding 1 to the velocity.
  for (int i = 0; i < 24; ++i) tracker_->ProcessShakes(0.0f, input, KCORE::Matrix4::Identity(), 1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(spring.velocity.x, 24.0f);
  // The gate is judged by the count from earlier calls, before the present speed resets it. So
  // this fast call is still refused, and only the next one kicks, taking 24 to 25.
  tracker_->ProcessShakes(0.0f, input, KCORE::Matrix4::Identity(), 5.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(spring.velocity.x, 24.0f);  // the 25th came after 24 slow ones
  tracker_->ProcessShakes(0.0f, input, KCORE::Matrix4::Identity(), 5.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(spring.velocity.x, 25.0f);
}

TEST_F(ChaseTrackerFixture, TriggerRestartsAnEnabledSpringWithoutAKickAndKicksADisabledOneOnce) {
  p_.Spring("T.Chase.Shakes.On", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputCarHits);
  p_.Spring("T.Chase.Shakes.Off", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputCarHits);
  p_.pool.SetValue(PropertyPath("T.Chase.Shakes.Off.Enabled"), false);
  Make();
  CameraSpring& on = *tracker_->GetShakes()[0];
  CameraSpring& off = *tracker_->GetShakes()[1];
  // A leftover velocity makes the restart visible: the trigger has to clear the 7, and the kick of
  // 2 arriving in the same call must be dropped, leaving exactly 0.
  on.velocity = Vector3(7.0f, 0.0f, 0.0f);
  p_.pool.SetValue(PropertyPath("T.Chase.Shakes.On.Trigger"), true);
  p_.pool.SetValue(PropertyPath("T.Chase.Shakes.Off.Trigger"), true);
  // Car hits use channel index 1 and are not raised like impacts, so a length of 2 stays 2.
  Process(1, Vector3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(on.velocity, Vector3());
  EXPECT_EQ(off.velocity, Vector3(2.0f, 0.0f, 0.0f));
  EXPECT_FALSE(on.IsTriggered());
  // Both triggers are used up by now. The enabled spring takes its ordinary kick, while the
  // disabled one ignores it and keeps the 2 from the single triggered call.
  Process(1, Vector3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(on.velocity, Vector3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(off.velocity, Vector3(2.0f, 0.0f, 0.0f));
}

TEST_F(ChaseTrackerFixture, ShakeOfStrengthTwoKicksEachAxisBetweenTwoAndThreeThousandWithTheLowBitSign) {
  p_.Spring("T.Chase.Shakes.Kick", 0.0f, 1.0f, 1e9f, 1.0f, CarClassicCameraTracker::kInputLanding);
  Make();
  CameraSpring& spring = *tracker_->GetShakes()[0];
  KCORE::RandomMT& random = KGAME::CameraMath::CameraRandom();
  // The camera generator is shared beyond this test, so its state is copied here and put back at
  // the end.
  const KCORE::RandomMT saved = random;
  for (uint32_t seed : {1u, 2u, 77u, 4711u, 90210u}) {
    spring.Reset();
    random.Seed(seed);
    // A twin with the same seed replays the words that Shake draws, so the expected signs can be
    // worked out independently.
    KCORE::RandomMT copy(seed);
    tracker_->Shake(KGAME::CameraFrameContext::WithStepMs(16), 2.0f);
    const float axes[3] = {spring.velocity.x, spring.velocity.y, spring.velocity.z};
    for (float axis : axes) {
      EXPECT_GE(std::fabs(axis), 2000.0f);
      EXPECT_LT(std::fabs(axis), 3000.0f);
      // Each axis uses two words, in the order x, y, z. The first sets the size and is skipped
      // here; the second sets the sign, and an even word means negative. A changed number or order
      // of draws would put the twin out of step.
      copy.Next();
      EXPECT_EQ(axis < 0.0f, (copy.Next() & 1u) == 0u) << seed;
    }
  }
  // In slow motion nothing happens.
  spring.Reset();
  // A time scale of 1/2 stands for slow motion; the step and strength are the same as in the calls
  // that did kick.
  KGAME::CameraFrameContext slow = KGAME::CameraFrameContext::WithStepMs(16);
  slow.frame.timeScale = KENGINE::Fraction(1, 2);
  tracker_->Shake(slow, 2.0f);
  EXPECT_EQ(spring.velocity, Vector3());
  random = saved;
}

TEST_F(ChaseTrackerFixture, CameraDrawsLeaveTheRaceGeneratorAlone) {
  p_.Spring("T.Chase.Shakes.Engine", 0.5f, 0.7f, 1.0f, 0.001f, CarClassicCameraTracker::kInputEngine);
  p_.Spring("T.Chase.Shakes.Kick", 0.5f, 0.7f, 1.0f, 0.001f, CarClassicCameraTracker::kInputLanding);
  Make();
  KCORE::RandomMT& race = KCORE::GetThreadRandomMT();
  const KCORE::RandomMT saved = race;
  // The thread's race generator and the twin below start from the same seed. If the camera code
  // drew even one word from it, the next words would no longer agree.
  race.Seed(99u);
  KCORE::RandomMT expected(99u);
  for (int i = 0; i < 50; ++i) Process(0, Vector3());
  tracker_->Shake(KGAME::CameraFrameContext::WithStepMs(16), 1.0f);
  EXPECT_EQ(race.Next(), expected.Next());
  race = saved;
}

TEST(CameraRandomSignTest, TheShakeAndTheActionCamerasReadDifferentBits) {
  struct Case {
    uint32_t word;
    float lowest, bitOne;
  };
  // Words 1 and 2 set just one of the two bits, so a helper reading the wrong bit fails on them.
  // 0xFFFFFFFE has every bit but the lowest, which shows that higher bits do not matter.
  const Case cases[] = {{0u, -1.0f, -1.0f}, {1u, 1.0f, -1.0f}, {2u, -1.0f, 1.0f}, {3u, 1.0f, 1.0f},
                        {0xFFFFFFFEu, -1.0f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(KGAME::CameraMath::SignFromLowestBit(c.word), c.lowest) << c.word;
    EXPECT_EQ(KGAME::CameraMath::SignFromBitOne(c.word), c.bitOne) << c.word;
  }
  // The largest word is the critical one: converted to float it rounds up to 2^32, so a plain
  // division by 2^32 would give exactly 1.
  EXPECT_LT(KGAME::CameraMath::UniformFromWord(0xFFFFFFFFu), 1.0f);
  EXPECT_EQ(KGAME::CameraMath::UniformFromWord(0u), 0.0f);
}

TEST_F(ChaseTrackerFixture, ACopysSettingsListenerOutlivesItsSourceAndRebuildsItsOwnList) {
  p_.Spring("T.Chase.Shakes.A", 0.1f, 0.9f, 5.0f, 1.0f, 1);
  p_.pool.SetValue(PropertyPath("Settings.Camera.Version"), 1);
  Make();
  ASSERT_EQ(tracker_->GetShakes().size(), 1u);
  // Clone returns the base type, so the cast below is needed to reach the springs and the
  // listener.
  std::unique_ptr<KGAME::AnimatedCameraTracker> copy = tracker_->Clone();
  auto* clone = static_cast<CarClassicCameraTracker*>(copy.get());
  ASSERT_TRUE(clone->IsListeningToSettings());
  // Springs are the copy's own.
  clone->GetShakes()[0]->AddShake(Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(tracker_->GetShakes()[0]->velocity, Vector3());
  // The source goes first on purpose: a listener that the copy merely shared with it, or that
  // still pointed to it, would not survive this.
  tracker_.reset();
  // A second spring appears and the camera settings report a change: only
  // the living copy hears it.
  p_.Spring("T.Chase.Shakes.B", 0.1f, 0.9f, 5.0f, 1.0f, 2);
  p_.pool.SetValue(PropertyPath("Settings.Camera.Version"), 2);
  // Listeners are called from here. The copy then rebuilds its list from the tables and finds the
  // second spring.
  p_.pool.DispatchChanges();
  EXPECT_EQ(clone->GetShakes().size(), 2u);
}

TEST_F(ChaseTrackerFixture, MissingSettingsAreCreatedWithTheirFallbacksAndEditsShowAtOnce) {
  Make();
  EXPECT_TRUE(p_.pool.Exists(PropertyPath("T.Chase.StiffnessP")));
  EXPECT_TRUE(p_.pool.Exists(PropertyPath("T.Chase.LinearVelocityThresholdEnd")));
  EXPECT_EQ(tracker_->GetSetting(CarClassicCameraTracker::kStiffnessP),
            CarClassicCameraTracker::VectorKeyFallback(CarClassicCameraTracker::kStiffnessP));
  // With the fallbacks alone neither the jump rotation nor the field of view change counts as
  // tuned. One limit, JumpRotationXMax, is enough to switch the first on.
  EXPECT_FALSE(tracker_->IsJumpRotationValid());
  EXPECT_FALSE(tracker_->IsFovModValid());
  p_.pool.SetValue(PropertyPath("T.Chase.ChangeSpeedZAxis"), 0.5f);
  p_.pool.SetValue(PropertyPath("T.Chase.JumpRotationXMax"), 0.3f);
  EXPECT_EQ(tracker_->GetSetting(CarClassicCameraTracker::kChangeSpeedZAxis), 0.5f);
  EXPECT_TRUE(tracker_->IsJumpRotationValid());
}

TEST_F(ChaseTrackerFixture, LookAnglesSnapWhenTheLookFlagChangesAndOtherwiseOnlySetTheGoal) {
  Make();
  // The flag now differs from the one the tracker last saw, so the next call writes the angles
  // directly. The call after it finds the flag unchanged and stores 1 as the goal only, leaving
  // the angle at 3.
  tracker_->lookActive = 1;
  tracker_->SetLookAngles(Vector3(0.0f, 3.0f, 0.0f));
  EXPECT_EQ(tracker_->lookAngles, Vector3(0.0f, 3.0f, 0.0f));
  tracker_->SetLookAngles(Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(tracker_->lookAngles.y, 3.0f);
  EXPECT_EQ(tracker_->state.requestedLookAngles.y, 1.0f);
  // A start transition survives a reset; mode 0 cancels it.
  tracker_->SetStartTransition(1);
  // The reset must leave both the state and its full 2.5 on the timer.
  tracker_->Reset(0);
  EXPECT_EQ(tracker_->state.startState, 1);
  EXPECT_EQ(tracker_->state.startTimer, 2.5f);
  tracker_->SetStartTransition(0);
  EXPECT_EQ(tracker_->state.startState, 0);
}

TEST(ChaseCameraDirectorTest, TheIngameDirectorHandsItsLookAndSlotToThePlayedTracker) {
  ChasePool p;
  // The manager is acquired before the block and released after it, so the target, camera and slot
  // are all gone by then. Within the block the slot is declared after the target it points to and
  // is destroyed first.
  KGAME::CameraManager* manager = KGAME::CameraManager::Acquire();
  {
    KC::Body car;
    KGAME::CameraTargetCar target(nullptr, PropertyPath(), PropertyPath("Cars.Car0.CameraTarget"));
    auto camera = std::make_shared<KGAME::AnimatedCamera>(true);
    // The camera owns the tracker, and the tracker gets a plain pointer back to it.
    camera->SetTracker(std::make_unique<CarClassicCameraTracker>(camera.get(), PropertyPath("T.Chase")));
    camera->enabled = true;
    target.GetCameras().PushBack(camera);
    // The camera must already be in the list, or index 0 would have nothing to select.
    ASSERT_TRUE(target.SetCurrentIndex(0));
    target.SetBodies(&car, &car);
    KGAME::ViewportCameraSlot slot(true);
    slot.SetCameraTarget(&target);
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    // The director takes its car target at its first update.
    slot.BeginFrame(frame);
    slot.Update(frame);
    // Look values are set between the two updates: the first gives the director its car target,
    // the second passes the flag and angles on to the tracker.
    slot.GetIngameDirector()->SetLookActive(true);
    slot.GetIngameDirector()->SetLookAngles(Vector3(0.0f, 1.5f, 0.0f));
    slot.BeginFrame(frame);
    slot.Update(frame);
    auto* played = dynamic_cast<KGAME::AnimatedCamera*>(slot.GetIngameDirector()->GetCurrentCamera().get());
    ASSERT_NE(played, nullptr);
    auto* tracker = dynamic_cast<CarClassicCameraTracker*>(played->GetTracker());
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->cameraSlot, &slot);
    EXPECT_EQ(tracker->lookActive, 1);
    EXPECT_EQ(tracker->state.requestedLookAngles.y, 1.5f);
  }
  ASSERT_TRUE(manager);
  KGAME::CameraManager::Release();
}

TEST(ChaseCameraSampleData, TheCoupesChaseTuningAndItsShakeSpringsAreAllGiven) {
  KCORE::PropertyPool pool{"chasesample"};
  KCORE::PropertyPool* previous = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // The handles are declared before the tracker and inside the block, so they outlast it and are
    // released while the pool still exists.
    std::vector<KCORE::ResourceHandle> held;
    ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars"}, &held));
    const PropertyPath path("Data.Cars.Coupe.CameraTracker.Chase");
    const KCORE::PropertyBlockTable* table = pool.FindTable(path);
    ASSERT_NE(table, nullptr);
    // Every key the tracker binds: 29 values and the "Shakes" table.
    EXPECT_EQ(table->GetProperties().Size() + table->GetTables().Size(), 30u);
    // Building a tracker creates the keys it misses, so the entries were counted before this line.
    // For the same reason the loop below also asks whether a block is a placeholder; that it
    // exists would prove nothing by now.
    CarClassicCameraTracker tracker(nullptr, path);
    EXPECT_TRUE(tracker.IsFovModValid());
    EXPECT_TRUE(tracker.IsJumpRotationValid());
    for (int key = 0; key < CarClassicCameraTracker::kFloatKeyCount; ++key) {
      const KCORE::PropertyBlockBase* block = pool.FindBlock(path + PropertyPath(CarClassicCameraTracker::FloatKeyName(key)));
      ASSERT_NE(block, nullptr) << CarClassicCameraTracker::FloatKeyName(key);
      EXPECT_FALSE(block->IsPlaceholder()) << CarClassicCameraTracker::FloatKeyName(key);
    }
    ASSERT_EQ(tracker.GetShakes().size(), 3u);
    for (const KCORE::PropertyBlockTable* spring : pool.FindTable(path + PropertyPath("Shakes"))->GetTables()) {
      EXPECT_EQ(spring->GetProperties().Size(), 12u) << spring->GetPath().ToString().c_str();
    }
    EXPECT_EQ(tracker.GetShakes()[0]->GetInputType(), 3u);
    EXPECT_EQ(tracker.GetShakes()[1]->GetInputType(), 4u);
    EXPECT_EQ(tracker.GetShakes()[2]->GetInputType(), 8u);
  }
  KCORE::PropertyPool::MakeCurrent(previous);
}

// --- geometry helpers

struct ProbeBox {
  ProbeBox(const Vector3& centre, const Vector3& half, uint32_t category = KGAME::CameraMath::kProbeCategoryBit) {
    // The first three numbers are the box's own centre, left at the origin; the body's transform
    // places it. The last three are half extents.
    const float box[6] = {0.0f, 0.0f, 0.0f, half.x, half.y, half.z};
    shape = std::make_unique<KC::kpShapeBox>(box);
    body.shape = shape.get();
    body.collisionCategory = category;
    KCORE::Matrix4 m = KCORE::Matrix4::Identity();
    m.SetTranslation(centre);
    body.SetTransform(m);
  }
  // The shape belongs to the unique_ptr and the body holds only a plain pointer, so that is
  // cleared before the members are destroyed.
  ~ProbeBox() { body.shape = nullptr; }
  std::unique_ptr<KC::kpShapeBox> shape;
  KC::Body body;
};

TEST(CameraMathTest, DistanceAndFramingAngles) {
  using namespace KGAME::CameraMath;
  Vector3 p(1.0f, 5.0f, 0.0f);
  // The point is pushed out to the distance in the ground plane, from x 1 to 3, with its height
  // kept. A point straight above or below the centre has no direction to go and stays, and one
  // already further away is not pulled in.
  KeepDistanceXZ(p, Vector3(0.0f, 0.0f, 0.0f), 3.0f);
  EXPECT_NEAR(p.x, 3.0f, 1e-6f);
  EXPECT_EQ(p.y, 5.0f);
  Vector3 same(2.0f, 1.0f, 2.0f);
  KeepDistanceXZ(same, Vector3(2.0f, 9.0f, 2.0f), 3.0f);
  EXPECT_EQ(same, Vector3(2.0f, 1.0f, 2.0f));
  Vector3 far(10.0f, 0.0f, 0.0f);
  KeepDistanceXZ(far, Vector3(), 3.0f);
  EXPECT_EQ(far.x, 10.0f);

  // At distance 0 no angle exists and the fixed 1.6 is returned. Otherwise a size of 2 at distance
  // 2 gives atan(1), about 0.785.
  EXPECT_EQ(SubtendedAngle(Vector3(), Vector3(), 1.0f), 1.6f);
  EXPECT_NEAR(SubtendedAngle(Vector3(), Vector3(0.0f, 0.0f, 2.0f), 2.0f), 0.7853982f, 1e-6f);
  // The cosine between the directions to the two objects is 10 / sqrt(1000), about 0.316. That
  // lies between the last arguments used below: with 0.5 the second object is left out, with 0 it
  // widens the angle.
  const Vector3 eye, main(0.0f, 0.0f, 10.0f), second(30.0f, 0.0f, 10.0f);
  EXPECT_EQ(FramingAngle(eye, second, 5.0f, main, 1.0f, 0.5f), SubtendedAngle(eye, main, 1.0f));
  EXPECT_GT(FramingAngle(eye, second, 5.0f, main, 1.0f, 0.0f), SubtendedAngle(eye, main, 1.0f));
  EXPECT_EQ(FramingAngle(main, second, 5.0f, main, 1.0f, 0.9f), 1.6f);

  Vector3 c;
  float t = 0.0f;
  bool past = false;
  // The result is the squared distance: the point lies 3 above the middle of the segment, giving 9
  // and t 0.5.
  EXPECT_NEAR(ClosestPointOnSegment2D(Vector3(), Vector3(4.0f, 0.0f, 0.0f), Vector3(2.0f, 3.0f, 0.0f), c, t, 0.0f,
                                      past),
              9.0f, 1e-6f);
  EXPECT_EQ(t, 0.5f);
  EXPECT_FALSE(past);
  // The projection falls at t = 9 / 4 = 2.25, which is limited to 1 and reported as past the end.
  ClosestPointOnSegment2D(Vector3(), Vector3(4.0f, 0.0f, 0.0f), Vector3(9.0f, 0.0f, 0.0f), c, t, 0.0f, past);
  EXPECT_TRUE(past);
  EXPECT_EQ(t, 1.0f);
  // The shift is applied before the limits: 1 / 4 - 0.5 = -0.25, which becomes 0.
  ClosestPointOnSegment2D(Vector3(), Vector3(4.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), c, t, -0.5f, past);
  EXPECT_EQ(t, 0.0f);
}

TEST(CameraMathTest, ProbesAgainstHandMadeBoxes) {
  using namespace KGAME::CameraMath;
  ProbeBox wall(Vector3(0.0f, 0.0f, 5.0f), Vector3(2.0f, 2.0f, 0.25f));
  ProbeBox beyond(Vector3(0.0f, 0.0f, 20.0f), Vector3(1.0f, 1.0f, 1.0f));
  // Same place and size as the wall, so only the category can account for a different result.
  ProbeBox car(Vector3(0.0f, 0.0f, 5.0f), Vector3(2.0f, 2.0f, 0.25f), 0x84);
  struct Case {
    const char* what;
    std::vector<KC::Body*> bodies;
    Vector3 from, to;
    int code;
    float fraction;
  };
  // The wall's near face is at 5 - 0.25 = 4.75, which over a length of 10 gives 0.475. A start
  // inside a box gives 0.0001, not 0. A box beyond the end still returns the dynamic code but with
  // fraction 1, so a caller has to look at the fraction as well as the code.
  const Case cases[] = {
      {"nothing near", {}, Vector3(), Vector3(0.0f, 0.0f, 10.0f), kProbeClear, 1.0f},
      {"a wall half way", {&wall.body}, Vector3(), Vector3(0.0f, 0.0f, 10.0f), kProbeDynamic, 0.475f},
      {"start inside", {&wall.body}, Vector3(0.0f, 0.0f, 5.0f), Vector3(0.0f, 0.0f, 10.0f), kProbeDynamic, 0.0001f},
      {"on the ray beyond the end", {&beyond.body}, Vector3(), Vector3(0.0f, 0.0f, 10.0f), kProbeDynamic, 1.0f},
      {"a car does not count", {&car.body}, Vector3(), Vector3(0.0f, 0.0f, 10.0f), kProbeClear, 1.0f},
      {"beside the ray", {&wall.body}, Vector3(5.0f, 0.0f, 0.0f), Vector3(5.0f, 0.0f, 10.0f), kProbeClear, 1.0f},
  };
  for (const Case& c : cases) {
    // Starting from -1, outside the valid range, shows that the probe writes the fraction even
    // when the way is clear.
    float f = -1.0f;
    EXPECT_EQ(ProbeSegmentAgainst(nullptr, c.from, c.to, f, c.bodies.data(), int(c.bodies.size()), nullptr), c.code)
        << c.what;
    EXPECT_NEAR(f, c.fraction, 1e-5f) << c.what;
  }
  // An ignored owner never blocks.
  wall.body.userData = 42;
  // The set holds the wall's userData, so the same wall and segment that gave a hit above now
  // count as clear.
  IgnoreSet ignore{42u};
  KC::Body* list[] = {&wall.body};
  float f = 0.0f;
  EXPECT_EQ(ProbeSegmentAgainst(nullptr, Vector3(), Vector3(0.0f, 0.0f, 10.0f), f, list, 1, &ignore), kProbeClear);
  // Without a world a plain line of sight leaves the fraction alone.
  f = 0.25f;
  EXPECT_FALSE(LineOfSight(nullptr, Vector3(), Vector3(0.0f, 0.0f, 10.0f), f));
  EXPECT_EQ(f, 0.25f);
}

}  // namespace
