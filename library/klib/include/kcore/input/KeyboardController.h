#pragma once
// The keyboard with the mouse, controller slot 0. Two hooks on the main
// thread's message processing keep the key states, the mouse position,
// wheel and buttons; once per simulation tick the controller turns key
// changes into input events. Typed characters go to the manager's text
// queue, and the mouse is captured while the right or middle button is held
// over the game window.

#include <cstdint>

#include "kcore/input/InputController.h"
#include "kcore/time/FrameRecord.h"
#include "platform/input/Keyboard.h"

namespace KCORE {

class KeyboardController : public InputController {
 public:
  KeyboardController();
  ~KeyboardController() override;

  bool Init(uint32_t player) override;
  void Shutdown() override;
  void ApplySettings() override;
  void EndTick() override;
  bool ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) override;
  uint32_t IsControlDown(uint32_t control) const override;
  bool WasControlPressed(uint32_t control) const override;
  bool WasMenuControlPressed(uint32_t control) const override;
  bool WasActionPressed(uint32_t action) const override;
  uint32_t IsActionActive(uint32_t action) const override;
  float GetPointerX() const override;
  float GetPointerY() const override;
  void StartCapture(uint32_t control) override { capture_ = static_cast<int32_t>(control % kControlCount); }
  int32_t PollCapture() override;
  void CancelCapture() override { capture_ = -1; }
  bool IsKeyDown(uint32_t key) const override { return key != 0 && key < 256 && (keys_[key] & 0x80); }

  float GetWheel() const;
  void SetMouseCentering(bool on);
  void CenterCursor(PLATFORM::HWND window) const;
  bool IsMouseCaptured() const;
  // The first key of the rebinding search order that is down, or 0.
  uint32_t FindPressedKey() const;
  bool WasKeyPressed(uint32_t key) const { return key < 256 && pressed_[key] != 0; }

  // The control menus understand for a key, or 255.
  static uint32_t MenuControlOf(uint32_t key);
  // The process-wide hook key state (bit 7 down, bit 0 toggled per press).
  static const uint8_t* GetHookKeyState();

 private:
  static PLATFORM::LRESULT KeyboardHook(int code, PLATFORM::WPARAM wParam, PLATFORM::LPARAM lParam);
  static PLATFORM::LRESULT MouseHook(int code, PLATFORM::WPARAM wParam, PLATFORM::LPARAM lParam);
  static void StartMouseCapture(uint32_t bit);
  static void EndMouseCapture(uint32_t bit);
  static void SendMouseEvent(uint32_t type, uint32_t control);

  float halfWidth_ = 0.0f;
  float halfHeight_ = 0.0f;
  uint32_t captureMask_ = 0;
  PLATFORM::POINT savedCursor_;
  uint8_t keys_[256] = {};
  uint8_t pressed_[256] = {};
};

}  // namespace KCORE
