/*
 * Tests the fatal error path with and without a handler. With one installed, the call hands it the
 * formatted message and returns to the test; without one, the program prints the message and exits
 * with code 1. The exit cases run as death tests, in a child process, so their changes to the
 * handler do not reach the other tests.
 */
#include "kcore/debug/Fatal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_lastMessage;
int g_lastLine = 0;

// Copies the message so it can be checked after the call; the true returned here is what
// FatalError returns to its caller.
bool CaptureLast(const char*, int line, const char* message) {
  g_lastMessage = message;
  g_lastLine = line;
  return true;
}

// The handler is shared by the whole program, so the previous one is put back when the scope ends,
// even if an assertion leaves the test early.
struct HandlerScope {
  HandlerScope() { previous = KCORE::SetFatalErrorHandler(&CaptureLast); }
  ~HandlerScope() { KCORE::SetFatalErrorHandler(previous); }
  KCORE::FatalErrorCallback previous;
};

TEST(FatalError, CallbackReceivesFormattedMessageAndDecides) {
  HandlerScope capture;
  EXPECT_TRUE(KCORE::FatalError("x.cpp", 42, "value %d of %s", 7, "seven"));
  EXPECT_EQ(g_lastMessage, "value 7 of seven");
  EXPECT_EQ(g_lastLine, 42);
}

TEST(FatalError, MessageIsCutAt1024Bytes) {
  HandlerScope capture;
  std::string longText(5000, 'a');
  KCORE::FatalError("x.cpp", 1, "%s", longText.c_str());
  // The 1024 bytes include the terminating zero, which leaves 1023 characters.
  EXPECT_EQ(g_lastMessage.size(), 1023u);
}

TEST(FatalErrorDeathTest, WithoutCallbackExitsNonZeroWithMessage) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        KCORE::FatalError("x.cpp", 1, "broken %s", "thing");
      },
      testing::ExitedWithCode(1), "Fatal error: broken thing");
}

TEST(FatalErrorDeathTest, DiskErrorDefaultReportAndFlag) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        KCORE::FatalDiskError("save.dat");
      },
      testing::ExitedWithCode(1), "Fatal disk error while operating file: save.dat");
}

TEST(FatalError, DiskErrorFlagIsSetBeforeTheReport) {
  // Static, so that the lambda can use it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static bool flagSeenInHandler = false;
  KCORE::SetFatalDiskErrorHandler([](const char*) {
    flagSeenInHandler = KCORE::HasFatalDiskErrorOccurred();
  });
  KCORE::FatalDiskError("a.bin");
  KCORE::SetFatalDiskErrorHandler(nullptr);
  EXPECT_TRUE(flagSeenInHandler);
  EXPECT_TRUE(KCORE::HasFatalDiskErrorOccurred());
  // The flag is never cleared in a program; later tests need it clear.
  KCORE::ResetFatalDiskErrorForTests();
}

}  // namespace
