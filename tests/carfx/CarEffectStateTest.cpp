/*
 * Checks how a car's health, wrecks, resets and boosts turn into effect states, first through the
 * plain function that grades health against limits, then through the component that reports
 * changes. The fixture feeds the component by writing properties, and a log subscribed to its
 * change event turns each report into a line such as "4 later" or "6 now". Tests alternate between
 * driving the component and draining the log, so each expectation covers only the steps since the
 * last drain.
 */
#include "kgame/carfx/CarEffectState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CarFxTestSupport.h"

namespace {

using carfxtest::ClientScope;
using carfxtest::PoolScope;

struct HealthCase {
  const char* name;
  std::vector<float> limits;
  float health;
  int state;
};

// The expected states fit 4 minus the number of limits strictly below the health, held at 0 or
// above: 0.9 passes three limits and gives 1, 0.5 passes only 0.25 and gives 3, 0.55 passes five
// of six and still gives 0. Zero or less is 5 whatever the limits.
TEST(CarEffectStateTest, HealthSelectsTheLevelAgainstTheLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const HealthCase cases[] = {
      {"above every limit", {0.25f, 0.5f, 0.75f}, 0.9f, 1},
      {"below the first", {0.25f, 0.5f, 0.75f}, 0.2f, 4},
      {"no health left", {0.25f, 0.5f, 0.75f}, 0.0f, 5},
      {"below zero", {0.25f, 0.5f, 0.75f}, -3.0f, 5},
      {"equal reaches the limit", {0.25f, 0.5f, 0.75f}, 0.5f, 3},
      {"a NaN health is alive", {0.25f, 0.5f, 0.75f}, nan, 1},
      {"no limits", {}, 0.6f, 4},
      {"five limits passed", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 0.55f, 0},
      {"four limits, healthiest", {0.2f, 0.4f, 0.6f, 0.8f}, 0.95f, 0},
  };
  for (const HealthCase& c : cases) {
    EXPECT_EQ(KGAME::CarEffectStateForHealth(c.health, c.limits.data(), c.limits.size()), c.state) << c.name;
  }
}

struct StateLog {
  std::vector<std::string> lines;
  KGAME::CarEffectState* component = nullptr;
  std::vector<int> seenStates;
  void Changed(int state, bool leaveNow) {
    lines.push_back(std::to_string(state) + (leaveNow ? " now" : " later"));
    // Asks the component during the callback, which shows whether it stores the state before it
    // reports; -1 marks a report heard before the component was set. Take leaves this list alone,
    // so it spans the whole test.
    seenStates.push_back(component ? component->GetState() : -1);
  }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

class CarEffectStateFixture : public ::testing::Test {
 protected:
  // The limits, health and enabled flag are written, and the log attached, before Init, because
  // Init already reports the first state.
  KGAME::CarEffectState* Make(bool enabled, float health) {
    carfxtest::WriteFloats("Settings.VisualDamageRules.HealthStateLimits", {0.25f, 0.5f, 0.75f});
    SetHealth(health);
    carfxtest::Write<bool>("Client.Cars.Car0.CarEffectState.Enabled", enabled);
    KGAME::CarEffectState* state = client_.Make<KGAME::CarEffectState>("CarEffectState");
    log_.component = state;
    state->stateChanged.Subscribe(KENGINE::Event::Bind(&log_, &StateLog::Changed));
    state->Init();
    return state;
  }
  void SetHealth(float health) { carfxtest::Write<float>("Client.Cars.Car0.DamageRules.HealthLevel", health); }

  PoolScope pool_;
  ClientScope client_;
  StateLog log_;
  KENGINE::FrameRecord frame_ = carfxtest::Frame();
};

TEST_F(CarEffectStateFixture, FollowsHealthWrecksResetsAndBoost) {
  KGAME::CarEffectState* state = Make(true, 0.9f);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"1 later"}));

  SetHealth(0.2f);
  state->EndFrame(frame_);
  SetHealth(0.0f);
  state->EndFrame(frame_);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"4 later", "5 later"}));

  // Wrecked: boost and frames change nothing.
  state->OnBoostingChanged(true);
  state->OnBoostingChanged(false);
  state->EndFrame(frame_);
  EXPECT_TRUE(log_.Take().empty());

  // A reset with health back leaves the wreck at once.
  SetHealth(0.6f);
  state->OnResetDone(0, true);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"2 now"}));

  // Boosting holds state 6 (a second start reports again); its end passes
  // through 0 to the health level at the next frame.
  state->OnBoostingChanged(true);
  state->OnBoostingChanged(true);
  state->EndFrame(frame_);
  state->OnBoostingChanged(false);
  state->EndFrame(frame_);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"6 now", "6 now", "0 later", "2 later"}));

  // Only the first wreck is reported; the second finds the state already at 5.
  state->OnWrecked(0);
  state->OnWrecked(0);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"5 later"}));
  // Listeners see the new state while they hear of it.
  for (size_t i = 0; i < log_.seenStates.size(); ++i) EXPECT_NE(log_.seenStates[i], -1);
  EXPECT_EQ(log_.seenStates.back(), 5);
}

// With health 0.1 an enabled component would report 4; disabled, it reports 0 at once and ignores
// frames, wreck, boost and reset events. SetWrecked still gets through, once.
TEST_F(CarEffectStateFixture, DisabledReportsZeroOnceAndOnlyHearsTheRaceStatus) {
  KGAME::CarEffectState* state = Make(false, 0.1f);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"0 now"}));
  state->EndFrame(frame_);
  state->OnWrecked(0);
  state->OnBoostingChanged(true);
  state->OnResetDone(0, false);
  EXPECT_TRUE(log_.Take().empty());
  state->SetWrecked();
  state->SetWrecked();
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"5 later"}));
}

}  // namespace
