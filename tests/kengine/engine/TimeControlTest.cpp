/*
 * Checks that speed and slow-motion requests become the engine's time scale for a single frame,
 * and that a pause freezes game time. The fixture builds an engine on a hand-driven clock and a
 * client on top of it. The components under test are created with that client as their owner, so
 * resetting the client is what ends them.
 */
#include "kengine/engine/TimeControl.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"

namespace {

using KENGINE::Fraction;

class TimeControlTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    engine = std::make_unique<KENGINE::GameEngine>(settings);
    client = std::make_unique<KENGINE::GameClient>(engine.get(), "Client");
  }
  // Reverse order of SetUp: the client was built on a raw pointer to the engine and must go before
  // it, and the pool is torn down after both.
  void TearDown() override {
    client.reset();
    engine.reset();
    PoolTest::TearDown();
  }
  KCORE::ManualTimeSource clock;
  std::unique_ptr<KENGINE::GameEngine> engine;
  std::unique_ptr<KENGINE::GameClient> client;
  KENGINE::FrameRecord frame;
};

TEST_F(TimeControlTest, RequestsBecomeTheScaleForOneFrame) {
  auto* control = new KENGINE::TimeControl(client.get(), "Engine", "TimeControl");
  control->Init();
  // The tests call BeginFrame by hand, so this checks separately that Init asked for that hook.
  EXPECT_EQ(control->GetUpdateMask() & KENGINE::HookBits::BeginFrame, KENGINE::HookBits::BeginFrame);

  // Speed is one ratio, slow motion a list of competing ones. For 2/1 with a request of 1/4 the
  // product is 2/4, expected in its reduced form 1/2.
  struct Case {
    const char* what;
    int32_t speedD, speedV;
    std::vector<std::pair<int32_t, int32_t>> slowMotion;
    Fraction expected;
  } cases[] = {
      {"speed alone", 2, 1, {}, {2, 1}},
      {"speed times slow motion, reduced", 2, 1, {{1, 4}}, {1, 2}},
      {"the strongest slow-down wins", 1, 1, {{1, 2}, {1, 5}, {1, 3}}, {1, 5}},
      {"a request above the current ratio is ignored", 1, 1, {{3, 1}}, {1, 1}},
      {"a negative divisor moves its sign up", -3, -6, {}, {1, 2}},
      {"a ratio over zero is no request", 1, 1, {{1, 0}}, {1, 1}},
  };
  for (const Case& c : cases) {
    control->SetSpeed(c.speedD, c.speedV);
    for (auto [d, v] : c.slowMotion) control->SetTimeScale(d, v);
    control->BeginFrame(frame);
    EXPECT_EQ(engine->GetTimeScale(), c.expected) << c.what;
    // Nothing requested: back to 1/1 on the next frame.
    control->BeginFrame(frame);
    EXPECT_EQ(engine->GetTimeScale(), Fraction(1, 1)) << c.what;
  }

  control->SetSpeed(1, 4);
  control->BeginFrame(frame);
  ASSERT_EQ(engine->GetTimeScale(), Fraction(1, 4));
  client.reset();  // the time control goes with its owner and restores 1/1
  EXPECT_EQ(engine->GetTimeScale(), Fraction(1, 1));
}

TEST_F(TimeControlTest, PauseStopsGameTimeAndResumeRestartsIt) {
  auto* pause = new KENGINE::PauseComponent(client.get(), "Engine", "Pause");
  // Update takes milliseconds and game time is in microseconds: 32 gives 32000. The jump to 96
  // happens while paused and adds nothing. After Resume, 112 - 96 = 16 ms are added, which makes
  // 48000 rather than 112000.
  engine->Update(32, 0);
  pause->Pause();
  EXPECT_TRUE(engine->IsPaused());
  engine->Update(96, 0);
  EXPECT_EQ(engine->GetGameTimeUs(), 32000u);
  pause->Resume();
  engine->Update(112, 0);
  EXPECT_EQ(engine->GetGameTimeUs(), 48000u);
}

}  // namespace
