/*
 * Feeds the engine hand-made frame times and fake links, then checks which ticks ran, what the
 * records hold and which server and lockstep calls followed. A test passes absolute milliseconds
 * to Frame, which calls Update once and hands back the ticks the recording client stored. The
 * fakes decide how many server frames are ready and what a server tick costs on the manual clock.
 * Time carries over between Frame calls, and tests of synchronized play call SyncTime, then
 * BeginSynchronization, before their first frame.
 */
#include "kengine/engine/GameEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "LoopTestSupport.h"

namespace {

using looptest::RecordingClient;
using looptest::TickSeen;
using KENGINE::Fraction;
using KENGINE::FrameTimes;

class FakeLockStep : public KENGINE::LockStepLink {
 public:
  std::vector<uint32_t> clientTicks;
  int peerResets = 0;
  int readyFrames = 0;  // frames the peers have confirmed
  int serverFlushes = 0;
  bool catchUpPending = false;
  void ClientTick(uint32_t n) override { clientTicks.push_back(n); }
  // Each call uses up one frame, even the call that answers false, so the count drops below zero
  // once the frames run out. Tests therefore set readyFrames afresh: 2 gives true, true, false.
  bool IsFrameReady() override { return readyFrames-- > 0; }
  void ServerFlush() override { ++serverFlushes; }
  void ResetPeerConfirmedFrames() override { ++peerResets; }
  bool IsCatchUpPending() const override { return catchUpPending; }
  void MarkCatchUpPending() override { catchUpPending = true; }
  void RunCatchUp() override { catchUpPending = false; }
};

class CountingServer : public KENGINE::EngineServerLink {
 public:
  explicit CountingServer(KCORE::ManualTimeSource& clock) : clock_(clock) {}
  std::vector<uint32_t> tickTimes;
  uint64_t usPerTick = 0;
  void Update(KENGINE::FrameRecord& r) override {
    // The time is noted before the clock moves; the advance then makes the tick appear to have
    // taken usPerTick to run.
    tickTimes.push_back(r.gameTicks.tickTimeMs);
    clock_.AdvanceUs(usPerTick);
  }

 private:
  KCORE::ManualTimeSource& clock_;
};

class GameEngineTest : public ::testing::Test {
 protected:
  GameEngineTest() : server(clock) {
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    engine = std::make_unique<KENGINE::GameEngine>(settings, &client, &server, &lockStep);
  }
  ~GameEngineTest() override { engine.reset(); }

  // Runs one frame ending at nowMs. ticks and updates start empty for each frame, while
  // predictions, calls and the server's tickTimes keep growing until a test clears them.
  std::vector<TickSeen> Frame(uint32_t nowMs, uint32_t remainderUs = 0) {
    client.ticks.clear();
    client.updates.clear();
    engine->Update(nowMs, remainderUs);
    return client.ticks;
  }

  // Member order matters: server keeps a reference to clock, and engine is given pointers to the
  // members above it, so it comes last and is destroyed first.
  KCORE::ManualTimeSource clock;
  RecordingClient client;
  CountingServer server;
  FakeLockStep lockStep;
  std::unique_ptr<KENGINE::GameEngine> engine;
};

// Real tick time, real step, game tick time, game step.
TEST_F(GameEngineTest, TicksOfFramesOnBothTimeLines) {
  // The cases run in order on one engine, each starting at the time where the one before ended, so
  // moving one can change the ticks of the rest.
  struct FrameCase {
    const char* what;
    uint32_t nowMs;
    Fraction scale;
    bool paused;
    // At half speed the real time from 112 to 144 brings game time from 80 to 96, which reaches
    // the start of game tick 96 but does not pass it. The real tick at 128 therefore has game step
    // 0, and game tick 96 runs with the real tick at 144. At double speed every other game tick
    // has real step 0, so the real steps still add up to the 32 ms that passed.
    std::vector<TickSeen> ticks;
  } frames[] = {
      {"first 32 ms", 32, {1, 1}, false, {{0, 16, 0, 16}, {16, 16, 16, 16}}},
      {"a tick runs as soon as time passed its start", 72, {1, 1}, false,
       {{32, 16, 32, 16}, {48, 16, 48, 16}, {64, 16, 64, 16}}},
      {"the tick at 80 waits until time has passed 80", 80, {1, 1}, false, {}},
      {"no time, no tick", 80, {1, 1}, false, {}},
      {"paused: real ticks with game step 0", 112, {1, 1}, true, {{80, 16, 80, 0}, {96, 16, 80, 0}}},
      {"half speed: a game tick every second real tick", 176, {1, 2}, false,
       {{112, 16, 80, 16}, {128, 16, 96, 0}, {144, 16, 96, 16}, {160, 16, 112, 0}}},
      {"double speed: two game ticks per real tick", 208, {2, 1}, false,
       {{176, 16, 112, 16}, {192, 0, 128, 16}, {192, 16, 144, 16}, {208, 0, 160, 16}}},
  };
  for (const FrameCase& f : frames) {
    ASSERT_TRUE(engine->SetTimeScale(f.scale));
    engine->SetPaused(f.paused);
    EXPECT_EQ(Frame(f.nowMs), f.ticks) << f.what;
  }
}

TEST_F(GameEngineTest, FrameRecordOfAFrame) {
  Frame(32);
  Frame(72);
  const KENGINE::FrameRecord& r = client.lastFrame;
  const KENGINE::TickWindow& w = engine->GetLastWindow();
  EXPECT_EQ(w.realTickStart, 32u);
  // Ticks start at 32, 48 and 64 in this frame, so the span is three whole ticks, 48 ms, while the
  // deltas below hold the 40 ms that really passed.
  EXPECT_EQ(w.realTickSpan, 48u);
  EXPECT_EQ(w.gameTickStart, 32u);
  EXPECT_EQ(w.gameTickSpan, 48u);
  EXPECT_EQ(w.realDelta, 40000u);
  EXPECT_EQ(w.gameDelta, 40000u);

  EXPECT_EQ(r.realTicks.tickStepMs, 48u);
  EXPECT_EQ(r.realTicks.frameSpanMs, 48u);
  EXPECT_EQ(r.realTicks.tickTimeMs, 32u);
  EXPECT_EQ(r.realTicks.frameTimeUs, 32000u);
  EXPECT_EQ(r.gameTime.frameSpanUs, 40000u);
  EXPECT_EQ(r.gameTime.frameSpanMs, 40u);
  EXPECT_FLOAT_EQ(r.gameTime.frameSpanSeconds, 0.04f);
  EXPECT_EQ(r.realTime.frameTimeUs, 32000u);
  EXPECT_DOUBLE_EQ(r.realTime.frameTimeSeconds, 0.032);
  for (int s = 0; s < 4; ++s) {
    EXPECT_TRUE(r.gameTicks.valid[s] && r.realTicks.valid[s] && r.gameTime.valid[s] && r.realTime.valid[s]);
    EXPECT_FALSE(r.reserved.valid[s] || r.server.valid[s]);
  }
  // 72,000 µs lies 8,000 µs into its tick on both lines.
  EXPECT_EQ(r.realPhaseMs, 8u);
  EXPECT_EQ(r.gamePhaseMs, 8u);
  EXPECT_FLOAT_EQ(r.realPhaseFraction, 0.5f);
  EXPECT_FLOAT_EQ(r.gamePhaseSeconds, 0.008f);
  EXPECT_EQ(r.timeScale, Fraction(1, 1));
  EXPECT_FALSE(r.paused);

  // A frame ending on a tick boundary has a whole tick as phase.
  Frame(80);
  EXPECT_EQ(client.lastFrame.realPhaseMs, 16u);
  EXPECT_FLOAT_EQ(client.lastFrame.realPhaseFraction, 1.0f);
}

TEST_F(GameEngineTest, TickRecordsCarryFrameSlotsAndServerTime) {
  Frame(40);
  ASSERT_EQ(client.updates.size(), 3u);
  // The 40 ms frame runs ticks 0, 16 and 32. The middle one is checked because its own time
  // differs from the start of the frame.
  const KENGINE::FrameRecord& t = client.updates[1];
  EXPECT_EQ(t.realTicks.tickTimeMs, 16u);
  EXPECT_EQ(t.realTicks.frameSpanMs, 48u);
  EXPECT_EQ(t.realTime.frameSpanUs, 40000u);
  // The elapsed time line has no tick slot in a tick record. The server line has one, and it holds
  // 0 because no server tick has run.
  EXPECT_FALSE(t.realTime.IsValid(FrameTimes::kTickTime));
  EXPECT_TRUE(t.server.IsValid(FrameTimes::kTickTime));
  EXPECT_EQ(t.server.tickTimeMs, 0u);
  EXPECT_EQ(t.realPhaseMs, 0u);  // phases belong to frame records only
  // At scale 1/1 game time stands exactly at the tick start: no offset.
  EXPECT_EQ(t.tickOffsetUs, 0);
}

TEST_F(GameEngineTest, PausedGameTimeStandsStill) {
  Frame(32);
  const uint64_t before = engine->GetGameTimeUs();
  engine->SetPaused(true);
  Frame(96);
  EXPECT_EQ(engine->GetGameTimeUs(), before);
  EXPECT_EQ(engine->GetLastWindow().gameDelta, 0u);
  EXPECT_EQ(client.lastFrame.timeScale, Fraction(0, 1));
  EXPECT_TRUE(client.lastFrame.paused);
  engine->SetPaused(false);
  // Game time goes on from 32 with a full step: the 64 ms of real time spent paused are not made
  // up.
  EXPECT_EQ(Frame(112), (std::vector<TickSeen>{{96, 16, 32, 16}}));
}

TEST_F(GameEngineTest, ThirdSpeedStaysExact) {
  // One 16,000 µs frame gives 5,333 and a third µs of game time. Dropping the fraction each frame
  // would end at 48 * 5,333 = 255,984 µs, so the exact total shows that remainders are carried
  // over.
  ASSERT_TRUE(engine->SetTimeScale(Fraction(1, 3)));
  // 48 frames of 16 ms: 768 ms of real time are exactly 256 ms of game time.
  size_t gameTicks = 0;
  for (uint32_t i = 1; i <= 48; ++i) {
    for (const TickSeen& t : Frame(i * 16)) gameTicks += t.gameStep != 0;
  }
  EXPECT_EQ(engine->GetGameTimeUs(), 256000u);
  // Game ticks start at 0, 16 and so on up to 240. The one at 256 still waits, since game time has
  // reached 256 but not passed it.
  EXPECT_EQ(gameTicks, 16u);
}

TEST_F(GameEngineTest, RefusesScalesWithoutForwardValue) {
  EXPECT_FALSE(engine->SetTimeScale(Fraction{-1, 2}));
  KENGINE::Fraction zeroDenominator;
  zeroDenominator.numerator = 1;
  zeroDenominator.denominator = 0;
  // A refused scale must leave the one in force untouched, which the getter shows after both
  // attempts.
  EXPECT_FALSE(engine->SetTimeScale(zeroDenominator));
  EXPECT_EQ(engine->GetTimeScale(), Fraction(1, 1));
  EXPECT_TRUE(engine->SetTimeScale(Fraction(4, 8)));
  EXPECT_EQ(engine->GetTimeScale(), Fraction(1, 2));
}

TEST_F(GameEngineTest, HooksRunInFrameOrder) {
  struct Device : KENGINE::DeviceInterface {
    std::vector<std::string>* calls;
    void CheckDevice() override { calls->push_back("CheckDevice"); }
  } device;
  // The device logs into the client's own list, so one vector holds the order of calls across both
  // objects.
  device.calls = &client.calls;
  engine->SetDeviceInterface(&device);
  client.logLocks = true;
  Frame(16);
  // The loading hand-over after SyncFrame (the device given and taken back)
  // comes only while the loading thread has something to do or waits for
  // its first window, and may repeat: look only at the fixed frame of calls.
  std::vector<std::string> calls;
  for (const std::string& c : client.calls) {
    if (calls.empty() || calls.back() != c) calls.push_back(c);
  }
  const auto sync = std::find(calls.begin(), calls.end(), std::string("SyncFrame"));
  // At least three entries must remain from sync on before sync[1] and sync[2] are read. Erasing
  // behind sync leaves that iterator valid, so the loop can repeat until no such pair follows.
  while (sync != calls.end() && calls.end() - sync >= 3 && sync[1] == "UnlockDevice" && sync[2] == "LockDevice")
    calls.erase(sync + 1, sync + 3);
  const std::vector<std::string> expected = {"PublishBase",   "BeginFrame", "Input",        "Update",
                                             "EndFrame",      "WaitForRender", "LockDevice", "CheckDevice",
                                             "SyncFrame",     "PostRender"};
  // This has to stop the test on failure, because taking ten entries from a shorter list would run
  // past its end.
  ASSERT_GE(calls.size(), expected.size());
  std::vector<std::string> head(calls.begin(), calls.begin() + 10);
  EXPECT_EQ(head, expected);
  if (calls.back() == "UnlockDevice") calls.pop_back();  // PostRender's own
  EXPECT_EQ(calls.back(), "PostRender");
  EXPECT_FALSE(client.OwnsDeviceLock());  // PostRender gave it back
}

TEST_F(GameEngineTest, SyncTimeRoundsToTheTickOnce) {
  // Times go to the nearest multiple of 16: 1007 is 1 ms short of 63 ticks and becomes 1008, 990
  // is 2 ms short of 62 ticks and becomes 992.
  engine->SyncTime(1007, 990);
  EXPECT_EQ(engine->GetSynchronizedTimeMs(), 1008u);
  EXPECT_EQ(engine->GetReferenceTimeMs(), 992u);
  // Once a time pair is set, a later one is ignored until ClearTimeSync.
  engine->SyncTime(2000, 100);
  EXPECT_EQ(engine->GetSynchronizedTimeMs(), 1008u);
  engine->ClearTimeSync();
  engine->SyncTime(1000, 8);  // halves round up
  EXPECT_EQ(engine->GetSynchronizedTimeMs(), 1008u);
  EXPECT_EQ(engine->GetReferenceTimeMs(), 16u);
}

TEST_F(GameEngineTest, SinglePlayerRunsNoServerTicks) {
  Frame(160);
  EXPECT_FALSE(engine->IsSynchronized());
  EXPECT_TRUE(server.tickTimes.empty());
  EXPECT_TRUE(client.predictions.empty());
  // The lockstep exchange is only started: Tick(0), Tick(1).
  EXPECT_EQ(lockStep.clientTicks, (std::vector<uint32_t>{0, 1}));
}

TEST_F(GameEngineTest, JoiningClientCatchesUpWithinFiftyTicks) {
  // The synchronized time is 160 ms past the reference time, so 160 / 16 = 10 ticks are missing,
  // which is within the fifty that are made up.
  engine->SyncTime(160, 0);
  engine->BeginSynchronization(0);
  lockStep.readyFrames = 1;
  Frame(16);
  EXPECT_TRUE(engine->IsSynchronized());
  EXPECT_FALSE(engine->IsWaitingForSynchronization());
  EXPECT_EQ(lockStep.peerResets, 0);
  // Ten missed ticks are sent as frames, and game time starts past them.
  EXPECT_EQ(client.ticks, (std::vector<TickSeen>{{0, 16, 160, 16}}));
  EXPECT_EQ(engine->GetGameTimeUs(), 176000u);
  EXPECT_EQ(lockStep.clientTicks.back(), 12u);  // frame 11 (tick 160 / 16 + 1) announced as Tick(12)
  // The server ran the ready ticks from time 0.
  EXPECT_EQ(server.tickTimes.front(), 0u);
}

TEST_F(GameEngineTest, JoiningClientFarBehindStartsAtOnce) {
  // Sixty missing ticks are more than fifty, so none are made up: the peers' confirmed frames are
  // reset and game time starts at 0, not at 960.
  engine->SyncTime(16 * 60, 0);
  engine->BeginSynchronization(0);
  Frame(16);
  EXPECT_TRUE(engine->IsSynchronized());
  EXPECT_EQ(lockStep.peerResets, 1);
  EXPECT_EQ(client.ticks, (std::vector<TickSeen>{{0, 16, 0, 16}}));
}

TEST_F(GameEngineTest, ServerRunsOnlyReadyTicksAndStopsWhenSlow) {
  engine->SyncTime(0, 0);
  engine->BeginSynchronization(0);
  lockStep.readyFrames = 2;
  Frame(16);
  EXPECT_EQ(server.tickTimes, (std::vector<uint32_t>{0, 16}));
  EXPECT_EQ(engine->GetServerTimeMs(), 32u);

  // Every tick slower than the budget: limit (16 / 16 + 1 = 2) plus 2 ticks.
  server.tickTimes.clear();
  lockStep.readyFrames = 100;
  // Each server tick now moves the manual clock by 3 ms, and the engine has that clock as its time
  // source. This cost, not the number of ready frames, ends the run.
  server.usPerTick = 3000;
  Frame(32);
  EXPECT_EQ(server.tickTimes.size(), 4u);

  // Paused: no server ticks.
  server.tickTimes.clear();
  // Four of the 100 ready frames have been run, so it is the pause that holds the server back
  // here.
  engine->SetPaused(true);
  Frame(48);
  EXPECT_TRUE(server.tickTimes.empty());
}

TEST_F(GameEngineTest, ResetSynchronizationReturnsToSinglePlayer) {
  engine->SyncTime(0, 0);
  engine->BeginSynchronization(0);
  Frame(16);
  ASSERT_TRUE(engine->IsSynchronized());
  engine->ResetSynchronization();
  engine->ClearTimeSync();
  EXPECT_FALSE(engine->IsSynchronized());
  EXPECT_FALSE(engine->IsTimeSyncValid());
  server.tickTimes.clear();
  Frame(32);
  EXPECT_TRUE(server.tickTimes.empty());
}

TEST_F(GameEngineTest, SynchronisedTicksArePredictedFromTheServerTime) {
  engine->SyncTime(0, 0);
  engine->BeginSynchronization(0);
  lockStep.readyFrames = 0;  // the server stays at time 0
  Frame(16);
  // Drops the predictions of the first frame, so that index 0 below is the first one made in the
  // frame ending at 48.
  client.predictions.clear();
  Frame(48);
  // Game ticks 16 and 32 run while the server is at 0: the first predicts
  // ticks 0 and 16 before it.
  ASSERT_GE(client.predictions.size(), 2u);
  EXPECT_EQ(client.predictions[0].gameTicks.tickTimeMs, 0u);
  EXPECT_EQ(client.predictions[1].gameTicks.tickTimeMs, 16u);
  // A predicted tick repeats game time with no real tick behind it, so its real tick slot stays
  // invalid.
  EXPECT_FALSE(client.predictions[0].realTicks.IsValid(FrameTimes::kTickTime));
}

}  // namespace

// The engine's own single-player link: the server runs exactly the frames the
// client has sent, never ahead of them.
TEST(DefaultLockStepLinkTest, ServerRunsOneTickPerSentFrame) {
  KCORE::ManualTimeSource clock;
  RecordingClient client;
  CountingServer server(clock);
  KENGINE::GameEngineSettings settings;
  settings.timeSource = &clock;
  // With no fourth argument the engine uses its own lockstep link in place of a fake one.
  KENGINE::GameEngine engine(settings, &client, &server);
  engine.SyncTime(0, 0);
  engine.BeginSynchronization(0);
  for (uint32_t ms = 16; ms <= 160; ms += 16) engine.Update(ms, 0);
  ASSERT_FALSE(server.tickTimes.empty());
  // Each server tick is one sent frame: consecutive tick times, none past the
  // client's game time.
  for (std::size_t i = 0; i < server.tickTimes.size(); ++i) EXPECT_EQ(server.tickTimes[i], 16 * i);
  EXPECT_LE(server.tickTimes.back(), engine.GetGameTimeUs() / 1000);
}
