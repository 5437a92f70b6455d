/*
 * Tests debug output from the print call to its receivers. A message goes to a named target, gets
 * the prefix of the calling thread's current source, and reaches the listeners and, if asked for,
 * an echo on a standard stream. The manager behind this is shared and counted, so the fixture
 * pairs one create with one release. Collect records what listeners get, in order of arrival.
 */
#include "kcore/debug/Debug.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The two lists run in parallel: entry i of each belongs to the same message.
struct Received {
  std::vector<std::string> targets;
  std::vector<std::string> texts;
};

void Collect(void* context, const char* target, const char* text) {
  // The context is the pointer given at registration, which lets one function serve several
  // recorders.
  auto* received = static_cast<Received*>(context);
  received->targets.push_back(target);
  received->texts.push_back(text);
}

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::CreateDebugManager(); }
  void TearDown() override {
    // The tests' sources are locals of the test body, so the current one is cleared before the
    // next test begins.
    KCORE::SetCurrentDebugSource(nullptr);
    KCORE::ReleaseDebugManager();
  }
};

TEST_F(DebugTest, DefaultTargetExistsAndEchoesWhenAsked) {
  EXPECT_TRUE(KCORE::HasDebugTarget("Default"));
  EXPECT_STREQ(KCORE::GetDebugThreadName(), "Main Thread");

  testing::internal::CaptureStdout();
  // DebugOut writes to the target "Default", whose echo is off until the next line turns it on.
  KCORE::DebugOut("quiet %d\n", 1);  // no echo unless asked
  KCORE::SetDebugTargetEcho("Default", KCORE::DebugEcho::Stdout);
  KCORE::DebugOut("loud %d\n", 2);
  KCORE::DebugPrint("Physics", "other target\n");  // its own settings: no echo
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loud 2\n");

  testing::internal::CaptureStderr();
  KCORE::SetDebugTargetEcho("Physics", KCORE::DebugEcho::Stderr);
  KCORE::DebugPrint("Physics", "step %s\n", "done");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "step done\n");
  EXPECT_TRUE(KCORE::HasDebugTarget("Physics"));
}

TEST_F(DebugTest, ListenersSeeTheSourcePrefixAndTheirTargetsOnly) {
  Received all, physics;
  // A null name subscribes to all targets, a given name to that one.
  KCORE::AddDebugListener(nullptr, &Collect, &all);
  KCORE::AddDebugListener("Physics", &Collect, &physics);

  KCORE::ScopedDebugSource source;
  source.SetPrefix("[Car0] ");
  KCORE::DebugOut("plain\n");
  KCORE::SetCurrentDebugSource(&source);
  KCORE::DebugPrint("Physics", "contact %d\n", 3);
  // The prefix belongs to this thread only.
  std::thread([] { KCORE::DebugPrint("Physics", "worker\n"); }).join();

  // Disabling a target stops its messages for the general listener too, not just for the one that
  // named it.
  KCORE::SetDebugTargetEnabled("Physics", false);
  KCORE::DebugPrint("Physics", "dropped\n");

  EXPECT_EQ(all.texts, (std::vector<std::string>{"plain\n", "[Car0] contact 3\n", "worker\n"}));
  EXPECT_EQ(all.targets, (std::vector<std::string>{"Default", "Physics", "Physics"}));
  EXPECT_EQ(physics.texts, (std::vector<std::string>{"[Car0] contact 3\n", "worker\n"}));

  // Function and context together identify the listener to remove.
  KCORE::RemoveDebugListener(&Collect, &all);
  KCORE::DebugOut("after\n");
  EXPECT_EQ(all.texts.size(), 3u);
}

// A plain TEST, because the fixture would already have created a manager. Two creates need two
// releases before it is gone.
TEST(DebugManager, IsCountedAndSilentWhenAbsent) {
  EXPECT_FALSE(KCORE::IsDebugManagerActive());
  KCORE::DebugOut("nobody listens %s\n", "here");  // no manager: nothing happens
  KCORE::CreateDebugManager();
  KCORE::CreateDebugManager();
  KCORE::ReleaseDebugManager();
  EXPECT_TRUE(KCORE::IsDebugManagerActive());
  KCORE::ReleaseDebugManager();
  EXPECT_FALSE(KCORE::IsDebugManagerActive());
  KCORE::ReleaseDebugManager();  // an extra release is harmless
}

TEST_F(DebugTest, LongMessagesAreCut) {
  Received all;
  KCORE::AddDebugListener(nullptr, &Collect, &all);
  KCORE::ScopedDebugSource source;
  // The prefix alone exceeds the limit, which shows that it shares the 4095 characters with the
  // message.
  source.SetPrefix(std::string(5000, 'p').c_str());
  KCORE::SetCurrentDebugSource(&source);
  KCORE::DebugOut("%s", std::string(10000, 'x').c_str());
  ASSERT_EQ(all.texts.size(), 1u);
  EXPECT_EQ(all.texts[0].size(), 4095u);
}

}  // namespace
