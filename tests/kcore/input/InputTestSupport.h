#pragma once
// A headless input set-up: an SDL window on the offscreen driver, the input
// manager with its reader on a manual clock (passes run by the test), and a
// handler that records the events. Keys, mouse and window events are
// injected as SDL events and taken by the window pump as in the program.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kcore/input/ApplicationActive.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/time/FrameRecord.h"
#include "platform/input/Keyboard.h"
#include "platform/window/SdlWindow.h"
#include "platform/window/Window.h"

namespace kcore_test {

struct Seen {
  uint32_t type;
  uint32_t action;
  uint32_t control;
  uint32_t code;
  bool operator==(const Seen& o) const {
    return type == o.type && action == o.action && control == o.control && code == o.code;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.type << "," << s.action << "," << s.control << "," << s.code << "}";
}

class RecordingHandler : public KCORE::InputHandler {
 public:
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& e) override {
    events.push_back(Seen{e.type, e.action, e.control, e.code});
    return consume && consume(e);
  }
  // The events without the end-of-input markers.
  std::vector<Seen> Changes() const {
    std::vector<Seen> out;
    for (const Seen& s : events)
      if (s.type != KCORE::InputEvent::EndOfInput) out.push_back(s);
    return out;
  }
  std::vector<Seen> events;
  std::function<bool(const KCORE::InputEvent&)> consume;
};

inline PLATFORM::LRESULT QuietProcedure(PLATFORM::HWND, uint32_t, PLATFORM::WPARAM, PLATFORM::LPARAM) { return 0; }

class InputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control block is the process's: each test starts from the defaults
    // and gives it back as it found it.
    savedControl_ = KCORE::ControlSettings::Shared();
    KCORE::ControlSettings::Shared().SetDefaults();
    PLATFORM::ResetWindowSystem();
    PLATFORM::ResetInputState();
    window_ = PLATFORM::CreateWindowA("Render", "t", &QuietProcedure, 640, 480);
    manager_ = new KCORE::InputManager(&clock_);
    KCORE::InputDeviceSetup setup;
    setup.window = window_;
    setup.backBufferWidth = 640;
    setup.backBufferHeight = 480;
    setup.startReader = false;
    BeforeDevices();
    ASSERT_TRUE(manager_->CreateDevices(setup));
    for (int32_t slot = 0; slot < 4; ++slot)
      if (KCORE::InputController* c = manager_->GetController(slot)) c->SetHandler(&handler_);
  }
  void TearDown() override {
    manager_->Shutdown();
    delete manager_;
    PLATFORM::ResetInputState();
    PLATFORM::ResetWindowSystem();
    KCORE::SetApplicationActive(true);
    KCORE::ControlSettings::Shared() = savedControl_;
  }

  virtual void BeforeDevices() {}

  void Pump() {
    PLATFORM::MSG m;
    while (PLATFORM::PeekMessageA(&m, nullptr, 0, 0, PLATFORM::PM_REMOVE)) PLATFORM::DispatchMessageA(&m);
  }
  // One reader pass at time t (ms, both clocks) and one tick at t.
  // endTick false leaves the pressed marks of the tick readable.
  void Tick(uint32_t t, bool sample = true, bool endTick = true) {
    Pump();
    clock_.SetNanoseconds(uint64_t{t} * 1000000u);
    if (sample) manager_->GetReader()->Read(t);
    manager_->Update(t);
    frame_.realTicks.tickTimeMs = t;
    frame_.realTicks.tickStepMs = 16;
    if (endTick) {
      manager_->DispatchInput(frame_);
    } else {
      for (int32_t slot = 0; slot < 4; ++slot)
        if (KCORE::InputController* c = manager_->GetController(slot)) c->ProcessInput(frame_, true);
    }
  }

  static void Key(SDL_Scancode scancode, bool down, bool repeat = false, const char* text = nullptr) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
    if (text) {
      std::memset(&e, 0, sizeof(e));
      e.type = SDL_TEXTINPUT;
      std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
      SDL_PushEvent(&e);
    }
  }
  static void Mouse(uint32_t type, uint8_t button, int x = 0, int y = 0, int wheel = 0) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = y;
    } else if (type == SDL_MOUSEWHEEL) {
      e.wheel.y = wheel;
    } else {
      e.button.button = button;
      e.button.x = x;
      e.button.y = y;
    }
    SDL_PushEvent(&e);
  }
  void Focus(bool gained) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(PLATFORM::GetSdlWindow(window_));
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    Pump();
  }

  KCORE::ManualTimeSource clock_;
  PLATFORM::HWND window_ = nullptr;
  KCORE::InputManager* manager_ = nullptr;
  KCORE::ControlSettings savedControl_{};
  RecordingHandler handler_;
  KENGINE::FrameRecord frame_;
};

}  // namespace kcore_test
