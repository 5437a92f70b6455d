// The editing run's list of the editor's objects: the editing process and
// the process that loads its save compare these texts byte for byte, so the
// order must not depend on the objects manager's, and the float noise of a
// save's round trip must not show. And its steps: the save waits for the
// save thread however many frames that takes, up to its time budget.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EditingRun.h"

namespace {

EditingRunObject Object(uint32_t trackId, int saveId, const char* item, float x, float y, float z) {
  EditingRunObject o;
  o.trackId = trackId;
  o.saveId = saveId;
  o.item = item;
  o.transform[0][0] = o.transform[1][1] = o.transform[2][2] = 1.0f;
  o.transform[3][0] = x;
  o.transform[3][1] = y;
  o.transform[3][2] = z;
  return o;
}

TEST(EditingRunList, TheOrderIsTheListsOwnWhateverTheObjectsCameIn) {
  const EditingRunObject yardA = Object(0x1234abcd, 150, "Yard", 3.0f, 0.0f, -6.0f);
  const EditingRunObject yardB = Object(0x00000007, 150, "Yard", 9.0f, 0.0f, 12.0f);
  const EditingRunObject copy1 = Object(0, 150, "Yard", 15.0f, 0.0f, -6.0f);
  const EditingRunObject copy2 = Object(0, 150, "Yard", 27.0f, 0.0f, -6.0f);
  const std::string text = FormatEditingRunList({yardA, copy2, yardB, copy1});
  EXPECT_EQ(text, FormatEditingRunList({copy1, yardB, copy2, yardA}));
  // Added objects (track id 0) first, by position; the level's by track id.
  const std::size_t c1 = text.find("| 15000 0 -6000 |"), c2 = text.find("| 27000 0 -6000 |");
  const std::size_t b = text.find("00000007 150 \"Yard\""), a = text.find("1234abcd 150 \"Yard\"");
  ASSERT_NE(c1, std::string::npos) << text;
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_LT(c1, c2);
  EXPECT_LT(c2, b);
  EXPECT_LT(b, a);
}

// Values a save's round trip leaves a few millionths apart print the same;
// a sign left on a zero does not show.
TEST(EditingRunList, ValuesPrintInThousandthsWithoutASignedZero) {
  struct Case {
    float value;
    const char* printed;
  } cases[] = {
      {-0.0f, "| 0 0 0 |"},
      {-0.0001f, "| 0 0 0 |"},
      {1.2344f, "| 1234 0 0 |"},
      {1.234402f, "| 1234 0 0 |"},
      {-2.0006f, "| -2001 0 0 |"},
      {30000.5f, "| 30000500 0 0 |"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatEditingRunList({Object(1, 101, "Crate stack", c.value, 0.0f, 0.0f)});
    EXPECT_NE(text.find(c.printed), std::string::npos) << c.value << " -> " << text;
  }
  EditingRunObject turned = Object(1, 101, "Crate stack", 0.0f, 0.0f, 0.0f);
  turned.transform[0][0] = 0.70710677f;
  turned.transform[0][2] = -0.0000004f;
  EXPECT_NE(FormatEditingRunList({turned}).find("| 707 0 0 0 1000 0 0 0 1000\n"), std::string::npos)
      << FormatEditingRunList({turned});
}

// A save stand-in whose thread reports after a given number of frames (the
// manager hands completions over between frames), on a clock that moves a
// given time each frame.
TEST(EditingRunSteps, TheSaveWaitsForItsCompletionUpToItsTimeBudget) {
  struct Case {
    const char* what;
    int completesAfter;  // frames; -1: never
    bool ok;
    double secondsPerFrame;
    EditingRunSteps::Result result;
    const char* why;  // for a save given up
  } cases[] = {
      {"done after 700 frames", 700, true, 1.0 / 60.0, EditingRunSteps::Result::kDone, ""},
      {"done after 100 s of 10 ms frames", 10000, true, 0.01, EditingRunSteps::Result::kDone, ""},
      {"done at once", 1, true, 1.0 / 60.0, EditingRunSteps::Result::kDone, ""},
      {"failed on its thread", 3, false, 1.0 / 60.0, EditingRunSteps::Result::kStopped, ""},
      {"never done", -1, true, 0.25, EditingRunSteps::Result::kOverBudget, "not done within 120 s"},
  };
  for (const Case& c : cases) {
    double now = 1000.0;
    EditingRunSteps steps([&now] { return now; });
    std::function<void(bool)> completion;
    bool stopped = false, finished = false;
    steps.Add(MakeEditingRunSaveStep([&completion](std::function<void(bool)> done) { completion = std::move(done); },
                                     [&](bool ok) {
                                       finished = true;
                                       stopped = !ok;
                                       return ok;
                                     }));
    EditingRunSteps::Result result = EditingRunSteps::Result::kWaiting;
    int frame = 0;
    for (; frame < 100000 && result == EditingRunSteps::Result::kWaiting; ++frame) {
      if (frame == c.completesAfter && completion) completion(c.ok);
      result = steps.Advance([&stopped] { return stopped; });
      now += c.secondsPerFrame;
    }
    EXPECT_EQ(result, c.result) << c.what << " (frame " << frame << ")";
    EXPECT_EQ(finished, c.completesAfter >= 0) << c.what;
    if (result == EditingRunSteps::Result::kOverBudget) {
      EXPECT_EQ(steps.OverBudgetText(), c.why) << c.what;
      EXPECT_NEAR((frame - 1) * c.secondsPerFrame, kEditingRunSaveSeconds, 2 * c.secondsPerFrame) << c.what;
      EXPECT_STREQ(steps.GetName(), "save") << c.what;
    }
  }
}

// The steps that wait on the flow keep their frame budgets; the steps run
// in order, several in a frame while each ends at once.
TEST(EditingRunSteps, FlowStepsKeepTheirFrameBudgets) {
  double now = 0.0;
  EditingRunSteps steps([&now] { return now; });
  std::vector<std::string> ran;
  int waited = 0;
  steps.Add({"first", [&ran] { ran.push_back("first"); return true; }, 1});
  steps.Add({"second", [&ran] { ran.push_back("second"); return true; }, 1});
  steps.Add({"wait", [&waited] { return ++waited > 59; }, 60});
  steps.Add({"never", [] { return false; }, 30});
  EXPECT_EQ(steps.Advance({}), EditingRunSteps::Result::kWaiting);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_STREQ(steps.GetName(), "wait");
  EXPECT_EQ(steps.GetFrames(), 1);
  EditingRunSteps::Result result = EditingRunSteps::Result::kWaiting;
  int frames = 1;
  for (; result == EditingRunSteps::Result::kWaiting && frames < 1000; ++frames) {
    now += 1000.0;  // frame budgets do not look at the clock
    result = steps.Advance({});
  }
  EXPECT_EQ(result, EditingRunSteps::Result::kOverBudget);
  EXPECT_EQ(steps.GetNumber(), 4u);
  EXPECT_EQ(steps.OverBudgetText(), "not done within 30 frames");
  // The wait ends on its 60th run, within its budget; the last step first
  // runs in that frame and is given up on its 30th.
  EXPECT_EQ(frames, 60 + 29);
}

}  // namespace
