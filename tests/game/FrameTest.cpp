/*
 * Drives the application frame by frame with scripted timers and a recording engine, and checks
 * what reaches the engine and when the loop ends. Time flows from the timer through the
 * application's clamp into a running total, which the engine gets as milliseconds and a remainder.
 * Quit requests come from a message, a direct call, the window's close or a signal, and a busy
 * save status delays the end. The fixture resets the window system around each test, because
 * windows and messages are shared state. The smoothing timer is tested alone on a manual clock.
 */
#include "Application.h"
#include "TestSupport.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "kgraphics/device/LegacyDevice.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

namespace {

class FrameTest : public ::testing::Test {
 protected:
  // The main thread is registered and the window system reset before the application exists;
  // TearDown undoes this in reverse. The options and settings are passed by address, so they stay
  // fixture members that outlive the application.
  void SetUp() override {
    KCORE::RegisterMainThread();
    PLATFORM::ResetWindowSystem();
    app_ = new Application(&options_, &settings_);
  }
  void TearDown() override {
    // The engine is a fixture member, unlike the timers, which the tests create with new and never
    // delete. It is detached before the application goes.
    app_->AttachEngine(nullptr);
    delete app_;
    PLATFORM::ResetWindowSystem();
    KCORE::UnregisterMainThread();
  }

  ApplicationOptions options_;
  KCORE::StartupSettings settings_;
  Application* app_ = nullptr;
  RecordingEngine engine_;
};

TEST_F(FrameTest, ClampsFrameTimeAndSplitsElapsedTime) {
  // Twelve full frames and one of 34,567 µs: 1,234,567 µs in all.
  std::vector<uint32_t> frames(12, 100000);
  frames.push_back(34567);
  frames.push_back(3000000);  // a frame of 3 s counts as 0.1 s
  app_->AttachTimer(new ScriptedTimer(frames));
  app_->AttachEngine(&engine_);
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(app_->Update());
  ASSERT_EQ(engine_.calls.size(), frames.size());
  EXPECT_EQ(engine_.calls[0].nowMs, 100u);
  // The split is made on the running total, not on the single frame: 12 x 100,000 + 34,567 =
  // 1,234,567 µs gives 1234 ms and 567 µs. The clamped frame then adds 100,000 µs, which moves the
  // milliseconds to 1334 and leaves the remainder alone.
  EXPECT_EQ(engine_.calls[12].nowMs, 1234u);
  EXPECT_EQ(engine_.calls[12].remainderUs, 567u);
  EXPECT_EQ(engine_.calls[13].nowMs, 1334u);
  EXPECT_EQ(engine_.calls[13].remainderUs, 567u);
  EXPECT_EQ(app_->GetElapsedUs(), 1334567u);
}

TEST_F(FrameTest, NoClampTimerPassesLongFrames) {
  app_->AttachTimer(new ScriptedTimer({3000000}, true));
  app_->AttachEngine(&engine_);
  ASSERT_TRUE(app_->Update());
  EXPECT_EQ(app_->GetElapsedUs(), 3000000u);
}

TEST(FilteredApplicationTimer, SmoothsOverEightFramesAndKeepsTheSum) {
  KCORE::ManualTimeSource clock;
  KCORE::FilteredApplicationTimer timer(100000, &clock);
  uint64_t measured = 0, returned = 0;
  auto frame = [&](uint32_t us) {
    clock.AdvanceUs(us);
    measured += us;
    uint32_t t = timer.GetFrameTimeUs();
    returned += t;
    return t;
  };
  // Sixteen equal frames fill the eight-frame filter twice over, so the hitch below meets a
  // settled state.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(frame(16000), 16000u);
  // A 96 ms hitch is spread over the following frames instead of landing
  // on one, and the steady time comes back once it has been paid out.
  const uint32_t hitch = frame(96000);
  EXPECT_GT(hitch, 16000u);
  EXPECT_LT(hitch, 96000u);
  uint32_t last = hitch;
  for (int i = 0; i < 64; ++i) last = frame(16000);
  // By now 80 frames of 16,000 µs and the 96,000 µs hitch have been measured, 1,376,000 µs in all.
  EXPECT_NEAR(static_cast<double>(last), 16000.0, 1000.0);
  // What was measured was handed out, up to what the filter still carries.
  EXPECT_NEAR(static_cast<double>(returned), static_cast<double>(measured), 2000.0);
}

TEST_F(FrameTest, QuitWhileSavingRunsFramesUntilSavingEnds) {
  struct BusySaves : SaveStatus {
    int busyAnswers = 3;
    int asked = 0;
    bool IsIdle() override {
      ++asked;
      // The count drops on each question: 3, 2 and 1 answer busy, 0 answers idle. That makes four
      // questions and three extra frames.
      return busyAnswers-- <= 0;
    }
  } saves;
  app_->SetSaveStatus(&saves);
  app_->AttachTimer(new ScriptedTimer({16000}));
  app_->AttachEngine(&engine_);
  engine_.onUpdate = [](size_t frame) {
    if (frame == 5) PLATFORM::PostQuitMessage(0);
  };
  RunMainLoop(app_);
  EXPECT_TRUE(app_->IsQuitRequested());
  // Five frames to the quit, one more per busy answer, none after the idle one.
  EXPECT_EQ(engine_.calls.size(), 8u);
  EXPECT_EQ(saves.asked, 4);
}

TEST_F(FrameTest, QuitWithoutSavesEndsAtOnce) {
  app_->AttachTimer(new ScriptedTimer({16000}));
  app_->AttachEngine(&engine_);
  engine_.onUpdate = [this](size_t frame) {
    if (frame == 2) app_->RequestQuit();
  };
  RunMainLoop(app_);
  EXPECT_EQ(engine_.calls.size(), 2u);
}

TEST_F(FrameTest, WindowProcedureTracksVisibilityFocusAndCommands) {
  using namespace PLATFORM;
  HWND window = CreateWindowA(KGRAPHICS::kRenderWindowClass, "", &KENGINE::CoreApplication::WindowProc, 640, 480);
  ASSERT_NE(window, nullptr);
  SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_FALSE(app_->IsVisible());
  SendMessageA(window, WM_SIZE, SIZE_RESTORED, (480 << 16) | 640);
  EXPECT_TRUE(app_->IsVisible());
  SendMessageA(window, WM_SIZE, SIZE_MAXHIDE, 0);
  EXPECT_FALSE(app_->IsVisible());
  // Gaining focus alone makes the application visible again after SIZE_MAXHIDE; no restoring
  // WM_SIZE is sent in between.
  EXPECT_EQ(SendMessageA(window, WM_SETFOCUS, 0, 0), 0);
  EXPECT_TRUE(app_->IsVisible());

  SendMessageA(window, WM_ACTIVATEAPP, 0, 0);
  EXPECT_FALSE(app_->IsActive());
  SendMessageA(window, WM_ACTIVATEAPP, 1, 0);
  EXPECT_TRUE(app_->IsActive());

  // A result of 1 means the command is swallowed. The whole value is compared, so SC_KEYMENU + 1
  // does not count as SC_KEYMENU and gives 0.
  const struct {
    WPARAM command;
    LRESULT result;
  } commands[] = {{SC_SIZE, 1},        {SC_MOVE, 1},         {SC_MAXIMIZE, 1},     {SC_KEYMENU, 1},
                  {SC_SCREENSAVE, 1},  {SC_MONITORPOWER, 1}, {SC_KEYMENU + 1, 0},  {SC_CLOSE, 0},
                  {SC_MINIMIZE, 0}};
  for (const auto& c : commands) EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, c.command, 0), c.result) << c.command;

  // The close button: WM_CLOSE posts the quit message, the next pump sets the flag.
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(app_->IsQuitRequested());
  app_->PumpMessages(false);
  EXPECT_TRUE(app_->IsQuitRequested());
  DestroyWindow(window);
}

TEST_F(FrameTest, QuitSignalBecomesCloseOfTheRenderWindow) {
  using namespace PLATFORM;
  HWND window = CreateWindowA(KGRAPHICS::kRenderWindowClass, "", &KENGINE::CoreApplication::WindowProc, 640, 480);
  app_->AttachTimer(new ScriptedTimer({16000}));
  app_->AttachEngine(&engine_);
  EXPECT_TRUE(app_->Update());
  // A single Update is enough to turn the signal into a stop: the very next call returns false.
  RaiseQuitSignal();
  EXPECT_FALSE(app_->Update());
  DestroyWindow(window);
}

}  // namespace
