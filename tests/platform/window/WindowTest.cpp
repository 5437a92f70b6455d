/*
 * Tests the window and message layer, the conversion of quit signals into messages, and the lock
 * that admits one instance. Window tests post messages, take them from the queue and dispatch them
 * to a recording procedure. The queue, the windows and the record are global, so the fixture
 * resets them around each test. Signal cases that end the process run as death tests in a child.
 */
#include "platform/system/InstanceLock.h"
#include "platform/window/QuitSignal.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace PLATFORM;

std::vector<uint32_t> g_seen;

// The 7 is an arbitrary mark: getting it back from DispatchMessageA shows that the procedure's own
// result is passed through.
LRESULT Record(HWND, uint32_t message, WPARAM, LPARAM) {
  g_seen.push_back(message);
  return 7;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowSystem();
    g_seen.clear();
  }
  void TearDown() override { ResetWindowSystem(); }
};

TEST_F(WindowTest, PumpTakesMessagesInOrderWithoutBlocking) {
  HWND window = CreateWindowA("Render", "t", &Record, 320, 200);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowA("Render", nullptr), window);
  EXPECT_EQ(FindWindowA("Other", nullptr), nullptr);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  PostMessageA(window, WM_SETFOCUS, 0, 0);
  // The size is packed as height in the upper 16 bits and width in the lower: (100 << 16) | 200
  // means 200 wide and 100 high. It differs from the 320 by 200 at creation, so GetClientSize must
  // have followed the message.
  PostMessageA(window, WM_SIZE, SIZE_RESTORED, (100 << 16) | 200);
  PostQuitMessage(0);
  // A look leaves the message queued.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_SETFOCUS);
  std::vector<uint32_t> taken;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    taken.push_back(message.message);
    // WM_QUIT is meant for the loop, not for a window, so it is taken but not dispatched and does
    // not show up in g_seen.
    if (message.message != WM_QUIT) {
      EXPECT_EQ(DispatchMessageA(&message), 7);
    }
  }
  EXPECT_EQ(taken, (std::vector<uint32_t>{WM_SETFOCUS, WM_SIZE, WM_QUIT}));
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{WM_SETFOCUS, WM_SIZE}));
  int width = 0, height = 0;
  GetClientSize(window, &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);
}

TEST_F(WindowTest, DestroyedWindowLosesItsMessages) {
  HWND window = CreateWindowA("Render", "", &Record, 1, 1);
  PostMessageA(window, WM_SIZE, 0, 0);
  // Destroying drops what was already queued for the window, and later posts to it are refused.
  DestroyWindow(window);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(window, WM_SIZE, 0, 0));
}

TEST_F(WindowTest, QuitSignalClosesTheFirstWindowOrQuits) {
  MSG message;
  // No window exists after the fixture's reset, so the request arrives as WM_QUIT; once there is a
  // window it becomes WM_CLOSE.
  RaiseQuitSignal();
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);

  HWND window = CreateWindowA("Render", "", &Record, 1, 1);
  InstallQuitSignals();
  raise(SIGINT);  // handled: the process goes on
  // The request caught by the handler must survive putting the old handlers back.
  RestoreQuitSignals();
  EXPECT_TRUE(WaitMessage());
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_CLOSE);
  EXPECT_EQ(message.window, window);
}

TEST(QuitSignalDeathTest, OneRequestDeliveredTwiceIsOneAndALaterSecondEndsAtOnce) {
  // "timeout" without --foreground signals the program and then its process
  // group: the same SIGINT twice within microseconds, still one Ctrl+C.
  EXPECT_EXIT(
      {
        ResetWindowSystem();
        InstallQuitSignals();
        kill(getpid(), SIGINT);
        kill(getpid(), SIGINT);
        std::exit(IsQuitSignalPending() && HasQuitSignalArrived() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // A second request, a moment later, ends the process at once.
  EXPECT_EXIT(
      {
        ResetWindowSystem();
        InstallQuitSignals();
        kill(getpid(), SIGINT);
        usleep(300000);
        kill(getpid(), SIGINT);
        std::exit(2);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/instancelock-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Neither nested nor user exists yet, so Acquire has to create both levels.
  const std::string folder = std::string(pattern) + "/nested/user";
  InstanceLock first, second;
  ASSERT_TRUE(first.Acquire(folder.c_str(), "KGraphics Render Window VLD"));
  // Acquiring again through the object that already holds the lock succeeds.
  EXPECT_TRUE(first.Acquire(folder.c_str(), "KGraphics Render Window VLD"));
  EXPECT_FALSE(second.Acquire(folder.c_str(), "KGraphics Render Window VLD"));
  EXPECT_FALSE(second.IsHeld());
  EXPECT_TRUE(second.IsHeldElsewhere());
  // A lock file that cannot be opened is no other holder.
  InstanceLock blocked;
  // A directory sits where the lock file would go, so opening it fails for a reason other than a
  // second instance.
  ASSERT_EQ(mkdir((folder + "/taken.lock").c_str(), 0755), 0);
  EXPECT_FALSE(blocked.Acquire(folder.c_str(), "taken"));
  EXPECT_FALSE(blocked.IsHeldElsewhere());
  first.Release();
  EXPECT_TRUE(second.Acquire(folder.c_str(), "KGraphics Render Window VLD"));
  EXPECT_EQ(second.GetPath(), folder + "/KGraphics Render Window VLD.lock");
}

}  // namespace
