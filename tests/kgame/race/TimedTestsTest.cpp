// The timed test components: when they act, that they act once, and the
// hot-reload request files byte for byte.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "RaceTestSupport.h"
#include "kgame/race/timedtest/TimedTests.h"

namespace {

using namespace KGAME;

// Reads in binary so that line ends are compared as written. A file that cannot be opened also
// gives an empty string.
std::string TimedTestRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TimedTestFolder {
 public:
  // `mkdtemp` writes the final name into the array, so it cannot be a string literal. On failure
  // the path stays empty, which a test checks before it writes.
  TimedTestFolder() {
    char pattern[] = "/tmp/timedtest-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
  }
  // `rmdir` removes only an empty folder, so both request files have to go first. A further file
  // written by the requests needs its own line here.
  ~TimedTestFolder() {
    std::remove((path + "/change_list").c_str());
    std::remove((path + "/load_me").c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

class TimedTest : public racetest::RaceLinkTest {
 protected:
  // The timed components measure their time from the frame spans, so the time elapsed is the sum
  // of the spans passed here.
  void EndFrame(KENGINE::GameComponent& component, uint32_t spanMs) {
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kFrameSpan, spanMs);
    component.EndFrame(frame);
  }
};

TEST_F(TimedTest, TheHotReloadFilesHoldTheirRequestsByteForByte) {
  TimedTestFolder folder;
  ASSERT_FALSE(folder.path.empty());
  std::string error;
  ASSERT_TRUE(WriteHotloadRequest(folder.path, "[E]\n", &error)) << error;
  EXPECT_EQ(TimedTestRead(folder.path + "/change_list"), "[E]\n");
  EXPECT_EQ(TimedTestRead(folder.path + "/load_me"), "");

  const std::string car = CarHotloadText("data/cars/coupe/body.vhcl");
  // The [R] line keeps the path as given, while the [C] lines join folder and file name with a
  // backslash.
  EXPECT_EQ(car,
            "[R] data/cars/coupe/body.vhcl\n[C] data/cars/coupe\\skin_c5.bmap\n[C] data/cars/coupe\\body.vhcl\n");
  // The second request replaces the first: the file must hold the car's text alone, with no "[E]"
  // line before it.
  ASSERT_TRUE(WriteHotloadRequest(folder.path, car, &error)) << error;
  EXPECT_EQ(TimedTestRead(folder.path + "/change_list"), car);
}

TEST_F(TimedTest, AFolderThatCannotBeWrittenIsReportedAndNothingIsLeft) {
  std::string error;
  EXPECT_FALSE(WriteHotloadRequest("/nonexistent-folder/data", "[E]\n", &error));
  EXPECT_NE(error.find("/nonexistent-folder/data"), std::string::npos) << error;

  // The timed component says so and does not try again.
  const std::string previous = GetHotloadFolder();
  SetHotloadFolder("/nonexistent-folder/data");
  // With a time of 0 the first frame's end already triggers the attempt.
  pool_.SetValue(KCORE::PropertyPath("Client.Test.TimedHotload.HotloadTime"), 0);
  auto* hotload = new TimedHotload(client.get(), "Test", "TimedHotload");
  hotload->Init();
  EndFrame(*hotload, 16);
  // A failed attempt counts as acted, and the empty update mask shows that no hook is left to try
  // again.
  EXPECT_TRUE(hotload->HasActed());
  EXPECT_FALSE(hotload->Succeeded());
  EXPECT_EQ(hotload->GetUpdateMask(), 0);
  hotload->Release();
  SetHotloadFolder(previous);
}

TEST_F(TimedTest, EachComponentActsOnceWhenItsTimeComes) {
  struct Case {
    const char* name;
    int time;
    bool inclusive;  // acts at elapsed == time
  };
  // TimedTransition acts at >= its time; TimedExit only past it.
  for (const Case& c : {Case{"transition at its time", 32, true}, Case{"exit past its time", 32, false}}) {
    SCOPED_TRACE(c.name);
    // Two views of one object: `component` runs the hooks and the release, `timed` reads the time
    // and whether it acted.
    KENGINE::GameComponent* component = nullptr;
    TimedComponent* timed = nullptr;
    if (c.inclusive) {
      pool_.SetValue(KCORE::PropertyPath("Client.Test.TimedBackToMenu.Time"), c.time);
      auto* t = new TimedTransition(client.get(), "Test", "TimedBackToMenu");
      component = t;
      timed = t;
    } else {
      pool_.SetValue(KCORE::PropertyPath("Client.Test.TimedExit.ExitTime"), c.time);
      auto* t = new TimedExit(client.get(), "Test", "TimedExit");
      component = t;
      timed = t;
    }
    component->Init();
    EXPECT_EQ(timed->GetTime(), c.time);
    EndFrame(*component, 16);
    EndFrame(*component, 16);
    // Two frames make exactly 32 ms, where only the transition acts. The third makes 48 ms, past
    // the time for both.
    EXPECT_EQ(timed->HasActed(), c.inclusive);
    EndFrame(*component, 16);
    EXPECT_TRUE(timed->HasActed());
    EXPECT_EQ(component->GetUpdateMask(), 0);
    component->Release();
  }
}

TEST_F(TimedTest, TheInitTesterRecordsTheHooksItWasGiven) {
  auto* tester = new InitTester(client.get(), "Test", "InitTester");
  // The mask is in place before `Init`, set by construction alone.
  EXPECT_EQ(tester->GetUpdateMask(), KENGINE::HookBits::BeginFrame);
  tester->Init();
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 480);
  tester->Activate(frame);
  tester->BeginFrame(frame);
  EXPECT_TRUE(tester->initialized);
  EXPECT_TRUE(tester->activated);
  EXPECT_TRUE(tester->beganFrame);
  // The tester keeps the frame it was activated with, so the 480 ms set above can be read back
  // from it.
  EXPECT_EQ(tester->activateFrame.gameTicks.tickTimeMs, 480u);
  tester->Release();
}

}  // namespace
