// A network race's application pace: recorded from the frame in which the
// clock first reads synchronised, and handed out again on a clock of other
// frames so that the engine sees the same frames on the same tick grid,
// the same synchronised readings, and its server held to the recorded
// ticks of each frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RacePace.h"
#include "kengine/sync/LocalLockStepLink.h"

namespace {

constexpr uint32_t kTickUs = 16000;

// A clock of scripted frame times; synchronised from a given frame on,
// its base that far back.
class ScriptedTimer final : public KCORE::ApplicationTimer {
 public:
  ScriptedTimer(std::vector<uint32_t> frames, uint32_t repeatUs) : frames_(std::move(frames)), repeatUs_(repeatUs) {}
  uint32_t GetSyncTimeMs() override { return static_cast<uint32_t>(elapsedUs_ / 1000); }
  uint32_t GetSyncBaseMs() override { return static_cast<uint32_t>(elapsedUs_ / 1000) - 250; }
  void StartSync() override { started_ = true; }
  void StopSync() override { started_ = false; }
  bool IsSynchronized() override { return started_ && frame_ > syncFrom_; }
  uint32_t GetFrameTimeUs() override {
    const uint32_t us = frame_ < frames_.size() ? frames_[frame_] : repeatUs_;
    ++frame_;
    elapsedUs_ += us;
    return us;
  }
  uint32_t GetMaxFrameTimeUs() const override { return 100000; }
  bool IsNoClamp() const override { return true; }
  std::size_t syncFrom_ = 0;

 private:
  std::vector<uint32_t> frames_;
  uint32_t repeatUs_;
  std::size_t frame_ = 0;
  uint64_t elapsedUs_ = 0;
  bool started_ = false;
};

// What the engine sees of the application's frames, as the application
// hands them over: from the synchronised frame on, each frame's time, the
// ticks begun on the grid since then, and the readings it synchronised by.
struct EngineView {
  uint64_t realUs = 0;
  bool synced = false;
  uint64_t syncTicks = 0;
  uint32_t syncTimeMs = 0;
  uint32_t syncBaseMs = 0;
  std::vector<uint32_t> frameUs;
  std::vector<uint64_t> ticks;

  void Frame(KCORE::ApplicationTimer& timer) {
    const uint32_t us = timer.GetFrameTimeUs();
    if (timer.IsSynchronized() && !synced) {
      synced = true;
      syncTimeMs = timer.GetSyncTimeMs();
      syncBaseMs = timer.GetSyncBaseMs();
      syncTicks = realUs / kTickUs;
    }
    realUs += us;
    if (synced) {
      frameUs.push_back(us);
      ticks.push_back(realUs / kTickUs - syncTicks);
    }
  }
};

TEST(RacePace, AReplayOnAnotherClockShowsTheEngineTheRecordedFramesAndReadings) {
  // The recording machine: wall-clock frames of odd lengths, a long wait
  // for the group's start, and its own start-up frames before the timer.
  std::vector<uint32_t> wall;
  for (uint32_t i = 0; i < 400; ++i) wall.push_back(1000 + (i * 7919u) % 15000u);
  ScriptedTimer hostClock(wall, 3333);
  hostClock.syncFrom_ = 57;
  EngineView host;
  host.realUs = 12345;
  RacePaceTimer recorder(&hostClock, [&host] { return host.realUs; }, kTickUs);
  KENGINE::LocalLockStepLink hostLink;
  recorder.Record(&hostLink);
  for (int f = 0; f < 20; ++f) {
    host.Frame(recorder);
    recorder.AfterFrame();
  }
  recorder.StartSync();
  for (int f = 0; f < 300; ++f) {
    host.Frame(recorder);
    recorder.AfterFrame();
  }
  ASSERT_TRUE(host.synced);
  KENGINE::RaceJournal journal;
  recorder.TakePace(&journal);
  ASSERT_EQ(journal.pace.size(), host.frameUs.size());
  EXPECT_EQ(journal.paceSyncTimeMs, host.syncTimeMs);
  EXPECT_EQ(journal.paceSyncBaseMs, host.syncBaseMs);
  // Once the race lets go of its clock nothing more is its pace.
  EngineView recorded = host;
  recorder.StopSync();
  host.Frame(recorder);
  recorder.AfterFrame();
  KENGINE::RaceJournal after;
  recorder.TakePace(&after);
  EXPECT_EQ(after.pace.size(), journal.pace.size());

  // The replay: fixed frames of five ticks, a start of its own, and as
  // many frames before the race asks for its clock as its loading took.
  for (uint64_t start : {0ull, 7ull, 15999ull, 123456ull}) {
    ScriptedTimer fixed({}, 5 * kTickUs);
    EngineView replay;
    replay.realUs = start;
    RacePaceTimer pace(&fixed, [&replay] { return replay.realUs; }, kTickUs);
    pace.Replay(journal, nullptr);
    for (int f = 0; f < 9; ++f) {
      replay.Frame(pace);
      pace.AfterFrame();
    }
    EXPECT_FALSE(replay.synced) << "synchronised before the race asked for its clock";
    pace.StartSync();
    for (std::size_t f = 0; f < journal.pace.size() + 2; ++f) {
      replay.Frame(pace);
      pace.AfterFrame();
    }
    EXPECT_EQ(pace.GetReplayedFrames(), journal.pace.size());
    EXPECT_EQ(replay.syncTimeMs, host.syncTimeMs);
    EXPECT_EQ(replay.syncBaseMs, host.syncBaseMs);
    ASSERT_EQ(replay.frameUs.size(), recorded.frameUs.size() + 1) << start;
    EXPECT_EQ(std::vector<uint32_t>(replay.frameUs.begin(), replay.frameUs.end() - 1), recorded.frameUs) << start;
    EXPECT_EQ(std::vector<uint64_t>(replay.ticks.begin(), replay.ticks.end() - 1), recorded.ticks) << start;
    // Past the recording the clock's own frames run again.
    EXPECT_EQ(replay.frameUs.back(), 5 * kTickUs);
  }
}

// The replaying server runs no more ticks in a frame than the recording's
// had run by that frame's end, however far the client's frames let it.
TEST(RacePace, TheReplayHoldsTheServerToEachFramesRecordedTicks) {
  KENGINE::RaceJournal journal;
  journal.pace = {{16000, 0}, {16000, 3}, {16000, 3}, {16000, 11}};
  ScriptedTimer fixed({}, 16000);
  uint64_t realUs = 0;
  RacePaceTimer pace(&fixed, [&realUs] { return realUs; }, kTickUs);
  KENGINE::LocalLockStepLink link;
  pace.Replay(journal, &link);
  pace.StartSync();
  link.ClientTick(0);
  for (uint32_t tick = 1; tick < 100; ++tick) link.ClientTick(tick);
  std::vector<uint32_t> ran;
  for (std::size_t f = 0; f < journal.pace.size() + 2; ++f) {
    realUs += pace.GetFrameTimeUs();
    while (link.IsFrameReady()) {
    }
    ran.push_back(link.GetServerTicks());
  }
  // The aligning frame first (no tick before the recorded frames), then the
  // recorded frames, then free.
  EXPECT_EQ(std::vector<uint32_t>(ran.begin(), ran.begin() + 5), (std::vector<uint32_t>{0, 0, 3, 3, 11}));
  EXPECT_GT(ran.back(), 11u);
}

}  // namespace
