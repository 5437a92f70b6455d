/*
 * Drives DirectInputManager against a virtual SDL wheel and checks the haptic values each effect
 * would send. The fixture registers the simulated feedback, attaches the wheel and only then
 * builds the manager, which must find the device in slot 0 with two feedback axes. Tests call the
 * manager, then read the effect's last record through GetSent or ask IsPlaying. Time comes from a
 * manual clock, so bump timing is exact. Signed strengths up to 10000 are scaled to 32767 with the
 * fraction dropped.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "kcore/input/DirectInputFront.h"
#include "platform/window/Window.h"

namespace {

using KCORE::DirectInputManager;
using PLATFORM::EffectType;

// A virtual wheel with two simulated force-feedback axes: effects record
// what they would send to SDL's haptic API.
class ForceFeedbackTest : public ::testing::Test {
 protected:
  // The feedback axes are registered under the same vendor and product ids that the wheel reports,
  // and before the manager exists; the last assertion fails if the two do not meet.
  void SetUp() override {
    PLATFORM::StartSdl();
    PLATFORM::SimulateForceFeedback(0x1111, 0x6666, 2);
    SDL_VirtualJoystickDesc desc;
    // Clears the fields not set below, the callbacks among them, before SDL reads the structure.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_WHEEL;
    desc.naxes = 3;
    desc.nbuttons = 4;
    desc.vendor_id = 0x1111;
    desc.product_id = 0x6666;
    desc.name = "Feedback Wheel";
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index_, 0);
    // Starts at 5000 ms, a whole second; the notes on seconds in the bump test count from here.
    clock_.SetNanoseconds(5000ull * 1000000ull);
    manager_ = new DirectInputManager(nullptr, &clock_);
    ASSERT_TRUE(manager_->IsPresent(0));
    ASSERT_EQ(manager_->GetList().feedbackAxes[0], 2u);
  }
  // The manager goes first, while the wheel and the clock it was given still exist. The simulated
  // axes are then set back to 0 so that later tests do not inherit them.
  void TearDown() override {
    delete manager_;
    PLATFORM::SimulateForceFeedback(0x1111, 0x6666, 0);
    SDL_JoystickDetachVirtual(index_);
    SDL_JoystickUpdate();
  }
  const PLATFORM::DirectInputEffect* Effect(uint32_t kind) { return manager_->GetEffect(0, kind); }
  void AdvanceMs(uint64_t ms) { clock_.AdvanceMs(ms); }

  KCORE::ManualTimeSource clock_;
  DirectInputManager* manager_ = nullptr;
  int index_ = -1;
};

TEST_F(ForceFeedbackTest, TheSpringSendsItsConditionsOnceAndOnlyChanges) {
  ASSERT_TRUE(PLATFORM::Succeeded(manager_->SetSpring(0, 1000, 10000, 5000)));
  const PLATFORM::DirectInputEffect* spring = Effect(KCORE::kSpring);
  ASSERT_NE(spring, nullptr);
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kSpring));
  EXPECT_EQ(spring->GetSendCount(), 1u);
  const PLATFORM::HapticRecord& sent = spring->GetSent();
  // 5000 * 32767 / 10000 is 16383.5, cut to 16383.
  EXPECT_EQ(sent.rightCoefficient[0], 16383);
  EXPECT_EQ(sent.leftCoefficient[0], 16383);
  EXPECT_EQ(sent.rightSaturation[0], 65535);
  EXPECT_EQ(sent.center[0], 3276);
  EXPECT_EQ(sent.rightCoefficient[1], 26213);  // the fixed Y condition: 8000
  // Equal to the centre value above by a different route: 500 * 65535 / 10000 on the unsigned
  // scale, against 1000 * 32767 / 10000 on the signed one.
  EXPECT_EQ(sent.deadBand[1], 3276);          // dead band 500
  EXPECT_EQ(sent.direction[0], 1);
  EXPECT_EQ(sent.direction[1], 1);
  // SDL's value for an effect that runs without end.
  EXPECT_EQ(sent.length, 0xFFFFFFFFu);
  manager_->SetSpring(0, 1000, 10000, 5000);
  EXPECT_EQ(spring->GetSendCount(), 1u);  // unchanged: nothing sent
  manager_->SetSpring(0, 1000, 10000, 6000);
  EXPECT_EQ(spring->GetSendCount(), 2u);
}

// The cases build on each other, as clock and last bump carry over. The eight bumps fall at 5.000,
// 5.100, 5.200, 5.351, 6.301, 6.451, 6.950 and 7.100 seconds. The window runs from the previous
// bump, not the first: the third comes 200 ms after the first and is still added, 8000 + 4000
// capped at 10000.
TEST_F(ForceFeedbackTest, BumpsAddUpWithinAHundredAndFiftyMilliseconds) {
  struct Case {
    uint64_t afterMs;
    int32_t magnitude;
    int32_t plays;
  };
  const std::vector<Case> cases = {
      {0, 4000, 4000},     // first
      {100, 4000, 8000},   // within 150 ms: added
      {100, 4000, 10000},  // capped
      {151, 3000, 3000},   // 151 ms later: alone
      {950, 1000, 1000},   // into the next second, too late
      {150, 500, 1500},    // 150 ms in the same second: added
      {499, 700, 700},     // at .950
      {150, 300, 1000},    // at .100 of the next second, 150 ms later: added
  };
  for (const Case& c : cases) {
    AdvanceMs(c.afterMs);
    manager_->Bump(0, c.magnitude);
    EXPECT_EQ(manager_->GetLastBumpMagnitude(0), c.plays) << c.afterMs;
    const PLATFORM::HapticRecord& sent = Effect(KCORE::kBump)->GetSent();
    // The cap keeps this within 16 bits: 10000 gives exactly 32767, and anything larger would not
    // fit.
    EXPECT_EQ(sent.magnitude, static_cast<int16_t>(c.plays * 32767 / 10000));
    EXPECT_EQ(sent.type, EffectType::Square);
    EXPECT_EQ(sent.length, 150u);
    EXPECT_EQ(sent.period, 75u);
    EXPECT_EQ(sent.fadeLength, 19u);
  }
}

TEST_F(ForceFeedbackTest, WaveformsChangeTheirEffectWithTheWaveAndCapThePeriod) {
  manager_->PlayVibrationKind(0, 0, 5000, 400);
  const PLATFORM::DirectInputEffect* sine = Effect(KCORE::kWaveform);
  ASSERT_NE(sine, nullptr);
  EXPECT_EQ(sine->GetType(), EffectType::Sine);
  // 400 was asked for and 150 is the cap; the 100 of the triangle below passes unchanged.
  EXPECT_EQ(sine->GetSent().period, 150u);
  manager_->PlayVibrationKind(0, 2, 5000, 100);
  // Fetched again because the new wave needs an effect of another type; the earlier pointer should
  // not be used after the change.
  const PLATFORM::DirectInputEffect* triangle = Effect(KCORE::kWaveform);
  ASSERT_NE(triangle, nullptr);
  EXPECT_EQ(triangle->GetType(), EffectType::Triangle);
  EXPECT_EQ(triangle->GetSent().period, 100u);
  // The four vibrations are exclusive.
  manager_->PlayVibrationKind(0, 5, 3000, 0);
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kRumble));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kWaveform));
  // The call passed a period of 0, so 65 is this kind's own period, as 100 is for kind 6 below.
  EXPECT_EQ(Effect(KCORE::kRumble)->GetSent().period, 65u);
  manager_->PlayVibrationKind(0, 6, 3000, 0);
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kRumble));
  EXPECT_EQ(Effect(KCORE::kVibration)->GetSent().period, 100u);
}

TEST_F(ForceFeedbackTest, TheNegativeDamperSuspendsSpringAndDamperAndBringsThemBack) {
  manager_->SetSpring(0, 0, 8000, 4000);
  manager_->SetDamper(0, 3000);
  manager_->PlayVibrationKind(0, 7, 2000, 0);
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kNegativeDamper));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kSpring));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kDamper));
  // 2000 scales to 6553, and the sign is turned so that the effect pushes along with the movement
  // instead of braking it.
  EXPECT_EQ(Effect(KCORE::kNegativeDamper)->GetSent().rightCoefficient[0], -6553);
  manager_->SetSpring(0, 0, 8000, 9000);  // not while the negative damper plays
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kSpring));
  manager_->StopVibrations(0);
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kSpring));
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kDamper));
  // The 9000 refused above was not stored for later either: it would give 29490 here, while 4000
  // gives 13106.
  EXPECT_EQ(Effect(KCORE::kSpring)->GetSent().rightCoefficient[0], 13106);  // 4000 kept
}

TEST_F(ForceFeedbackTest, PauseAndResumeRestartExactlyWhatWasPlaying) {
  manager_->SetSpring(0, 0, 8000, 4000);
  manager_->PlayVibrationKind(0, 5, 3000, 0);
  manager_->SetConstantForce(0, 3000);
  // Stopped and started again before the pause, so the resume has to follow the latest state and
  // not an earlier stop.
  manager_->StopEffect(0, KCORE::kConstantForce);
  manager_->SetConstantForce(0, 3000);
  manager_->Pause(0);
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kPaused));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kSpring));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kRumble));
  // The call is dropped, not put off: the damper is still silent after the resume.
  manager_->SetDamper(0, 1000);  // nothing plays while paused
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kDamper));
  // If this call noted afresh what is playing, it would find nothing, and the resume would have
  // nothing to restart.
  manager_->Pause(0);  // a second pause does nothing
  manager_->Resume(0);
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kPaused));
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kSpring));
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kRumble));
  EXPECT_TRUE(manager_->IsPlaying(0, KCORE::kConstantForce));
  EXPECT_FALSE(manager_->IsPlaying(0, KCORE::kDamper));
  EXPECT_EQ(Effect(KCORE::kConstantForce)->GetSent().level, 9830);  // 3000
}

// The table holds sines in thousandths. For 4000 at 30 degrees, 4000 * 500 / 1000 is 2000, which
// scales to 6553. 450 degrees wraps round to 90, and -16383 at 270 shows that the fraction is cut
// towards zero.
TEST_F(ForceFeedbackTest, DirectionalForceUsesTheSineTable) {
  struct Case {
    int32_t magnitude, angle;
    int16_t level;
  };
  const std::vector<Case> cases = {
      {5000, 90, 16383}, {5000, 450, 16383}, {5000, 270, -16383}, {5000, 0, 0}, {4000, 30, 6553},
  };
  for (const Case& c : cases) {
    manager_->SetDirectionalForce(0, c.magnitude, c.angle);
    EXPECT_EQ(Effect(KCORE::kConstantForce)->GetSent().level, c.level) << c.angle;
  }
  EXPECT_EQ(manager_->Sine(90), 1000);
  EXPECT_EQ(manager_->Sine(270), -1000);
  EXPECT_EQ(manager_->Sine(30), 500);
}

TEST_F(ForceFeedbackTest, GainAutoCentringAndActuators) {
  PLATFORM::DirectInputDevice* device = manager_->GetList().devices[0];
  // Gain is given in percent and sent times 100; 150 is held to 100 percent.
  manager_->SetGain(0, 150);
  EXPECT_EQ(device->GetGain(), 10000u);
  manager_->SetGain(0, 40);
  EXPECT_EQ(device->GetGain(), 4000u);
  // With auto-centring off the polling pass switches the actuators on.
  manager_->SetAutoCenter(0, false);
  PLATFORM::DIJOYSTATE2 states[2];
  // The actuators are checked only after a poll, which is where the setting takes effect; the
  // states it fills in are not looked at.
  manager_->Poll(states);
  EXPECT_TRUE(device->AreActuatorsOn());
  manager_->SetAutoCenter(0, true);
  manager_->Poll(states);
  EXPECT_FALSE(device->AreActuatorsOn());
  // TearDown still deletes the manager afterwards, so Release must leave it fit to be destroyed.
  // The device pointer is not used past this point.
  manager_->Release();
  EXPECT_FALSE(manager_->IsPresent(0));
}

}  // namespace
