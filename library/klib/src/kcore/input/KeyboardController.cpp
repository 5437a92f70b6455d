/*
 * Turns Windows keyboard and mouse hooks into control, action and text input. The hooks write key
 * states, the mouse position and the wheel into g_hook as messages arrive; ProcessInput then
 * copies the keys, compares them with the previous copy and sends the changes, and EndTick clears
 * the presses. Left and right mouse buttons and text bypass the tick and go out from the hook
 * itself. Init installs the hooks that feed all this, and Shutdown removes them. g_hook is one per
 * process, so controllers share its key states and hooks.
 */
#include "kcore/input/KeyboardController.h"

#include <cstring>

#include "kcore/debug/Fatal.h"
#include "kcore/input/ApplicationActive.h"
#include "kcore/input/InputManager.h"

namespace KCORE {
namespace {

using namespace PLATFORM;

// State the hooks and the controller share, one set per process; the hooks
// and the ticks both run on the main thread.
struct HookState {
  // Bit 0x80 means down and bit 0x01 is the toggle, the layout ToUnicode and ToAscii expect.
  uint8_t keys[256] = {};
  HHOOK keyboardHook = nullptr;
  HHOOK mouseHook = nullptr;
  POINT mouse;      // client coordinates, as the hook last saw it
  POINT tickMouse;  // the copy taken at the start of each tick
  // Adds up wheel notches until ApplySettings clears it; reading it does not.
  float wheel = 0.0f;
  bool centering = false;
  bool windowActive = false;
  bool captured = false;
  KENGINE::FrameRecord lastFrame;
  KeyboardController* controller = nullptr;  // the hooked controller
};

HookState g_hook;

struct MenuKey {
  uint32_t control;
  uint32_t keys[2];
};
constexpr MenuKey kMenuKeys[] = {
    {0, {VK_RETURN, 0}}, {1, {VK_ESCAPE, 0}}, {2, {'X', 0}},          {3, {'Y', 0}},
    {4, {VK_PRIOR, 0}},  {5, {VK_NEXT, 0}},   {9, {VK_TAB, 0}},       {10, {VK_UP, 'W'}},
    {11, {VK_DOWN, 'S'}}, {12, {VK_LEFT, 'A'}}, {13, {VK_RIGHT, 'D'}}, {22, {VK_LSHIFT, 0}},
    {23, {VK_RSHIFT, 0}},
};

// The keys a rebinding looks for, in this order after A-Z, 0-9 and 186-223.
constexpr uint32_t kCaptureKeys[] = {
    VK_SPACE, VK_CONTROL, VK_ESCAPE, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_SHIFT, VK_END, VK_PRIOR, VK_NEXT,
    VK_INSERT, VK_DELETE, VK_MULTIPLY, VK_ADD, VK_SUBTRACT, VK_DECIMAL, VK_DIVIDE,
    VK_NUMPAD0, VK_NUMPAD0 + 1, VK_NUMPAD0 + 2, VK_NUMPAD0 + 3, VK_NUMPAD0 + 4, VK_NUMPAD0 + 5, VK_NUMPAD0 + 6,
    VK_NUMPAD0 + 7, VK_NUMPAD0 + 8, VK_NUMPAD0 + 9,
};

HWND RenderWindow() {
  InputManager* manager = InputManager::GetInstance();
  return manager ? manager->GetSetup().window : nullptr;
}

}  // namespace

KeyboardController::KeyboardController() {
  type_ = KeyboardType;
  SetName("Keyboard");
}

KeyboardController::~KeyboardController() { Shutdown(); }

bool KeyboardController::Init(uint32_t player) {
  player_ = player;
  // A key held through Init counts as up until it is pressed anew, because the hook ignores
  // repeats.
  std::memset(g_hook.keys, 0, sizeof(g_hook.keys));
  std::memset(keys_, 0, sizeof(keys_));
  std::memset(pressed_, 0, sizeof(pressed_));
  if (!g_hook.keyboardHook) g_hook.keyboardHook = SetWindowsHookExA(WH_KEYBOARD, &KeyboardHook, nullptr, 0);
  if (!g_hook.keyboardHook) K_FATAL("KeyboardController::Unable to hook keyboard");
  if (!g_hook.mouseHook) g_hook.mouseHook = SetWindowsHookExA(WH_MOUSE, &MouseHook, nullptr, 0);
  if (!g_hook.mouseHook) K_FATAL("Unable to hook mouse");
  g_hook.controller = this;
  hooked_ = 1;
  connected_ = 1;
  SetDefaultBindings(0);
  UpdateAllBindingNames();
  if (InputManager* manager = InputManager::GetInstance()) {
    halfWidth_ = manager->GetSetup().backBufferWidth * 0.5f;
    halfHeight_ = manager->GetSetup().backBufferHeight * 0.5f;
  }
  return true;
}

void KeyboardController::Shutdown() {
  if (!hooked_) return;
  UnhookWindowsHookEx(g_hook.keyboardHook);
  UnhookWindowsHookEx(g_hook.mouseHook);
  g_hook.keyboardHook = nullptr;
  g_hook.mouseHook = nullptr;
  if (g_hook.controller == this) g_hook.controller = nullptr;
  hooked_ = 0;
  connected_ = 0;
}

// keys_ is left alone, so a key still held does not count as newly pressed on the next tick.
void KeyboardController::ApplySettings() {
  std::memset(pressed_, 0, sizeof(pressed_));
  g_hook.wheel = 0.0f;
}

void KeyboardController::EndTick() { std::memset(pressed_, 0, sizeof(pressed_)); }

uint32_t KeyboardController::MenuControlOf(uint32_t key) {
  // Unused second slots hold 0, so without the test for key 0 that key would match the first
  // entry.
  for (const MenuKey& m : kMenuKeys)
    if (key != 0 && (m.keys[0] == key || m.keys[1] == key)) return m.control;
  return InputEvent::kNone;
}

const uint8_t* KeyboardController::GetHookKeyState() { return g_hook.keys; }

// Returns true only if a key event was sent, so it is false whenever dispatch is off or no handler
// is set. EndOfInput does not count, and it is sent on each dispatched tick, even one without a
// new sample.
bool KeyboardController::ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) {
  g_hook.lastFrame = frame;
  uint8_t previous[256];
  std::memcpy(previous, keys_, sizeof(previous));
  const bool send = dispatch && handler_;

  // The pointer getters read this copy, so the position holds still between ticks while the hook
  // goes on updating mouse.
  g_hook.tickMouse = g_hook.mouse;
  g_hook.windowActive = IsApplicationActive();
  if (g_hook.windowActive && g_hook.centering) CenterCursor(RenderWindow());

  bool any = false;
  InputManager* manager = InputManager::GetInstance();
  uint8_t sample[256];
  if (manager && manager->GetReader() && manager->GetReader()->TakeKeyboardSample(frame, sample)) {
    // The sample decides that the tick takes new key states; the states
    // themselves come from the hook, which also knows the mouse buttons.
    std::memcpy(keys_, g_hook.keys, sizeof(keys_));
    for (uint32_t k = 0; k < 256; ++k) {
      const bool was = previous[k] & 0x80;
      const bool down = keys_[k] & 0x80;
      if (was == down) continue;
      if (down) pressed_[k] = 1;
      if (!send) continue;
      const uint32_t menu = MenuControlOf(k);
      Send(frame, down ? InputEvent::ControlDown : InputEvent::ControlUp, InputEvent::kNone, menu, k);
      any = true;
      // One key can serve several actions, and each of them gets its own event after the key's.
      // The kind test keeps a binding of another kind with the same code from matching.
      for (uint32_t a = 0; a < kActionCount; ++a) {
        const uint8_t c = actionMap_[a];
        if (c == kUnmapped || bindings_[c].code != k || bindings_[c].kind != ControlBinding::Key) continue;
        Send(frame, down ? InputEvent::ActionDown : InputEvent::ActionUp, a, menu, k);
      }
    }
  }
  if (send) Send(frame, InputEvent::EndOfInput, InputEvent::kNone, InputEvent::kNone, 0);
  return any;
}

// control wraps at kControlCount. Code 0 means unbound, and a code of 256 or more would read past
// keys_.
uint32_t KeyboardController::IsControlDown(uint32_t control) const {
  const uint32_t code = bindings_[control % kControlCount].code;
  return code != 0 && code < 256 && (keys_[code] & 0x80) ? 1 : 0;
}

bool KeyboardController::WasControlPressed(uint32_t control) const {
  const uint32_t code = bindings_[control % kControlCount].code;
  return code != 0 && code < 256 && pressed_[code];
}

// Uses the fixed menu keys, not the bindings, and reports nothing during a capture, so that the
// key being bound does not also work the menu.
bool KeyboardController::WasMenuControlPressed(uint32_t control) const {
  if (capture_ >= 0) return false;
  for (const MenuKey& m : kMenuKeys) {
    if (m.control != control) continue;
    return (m.keys[0] && pressed_[m.keys[0]]) || (m.keys[1] && pressed_[m.keys[1]]);
  }
  return false;
}

bool KeyboardController::WasActionPressed(uint32_t action) const {
  const uint8_t c = GetActionControl(action);
  return c != kUnmapped && WasControlPressed(c);
}

uint32_t KeyboardController::IsActionActive(uint32_t action) const {
  const uint8_t c = GetActionControl(action);
  return c == kUnmapped ? 0 : IsControlDown(c);
}

// Maps the client position to -1..1: with a half width of 640, x = 0 gives -1, 640 gives 0 and 960
// gives 0.5. An inactive window or a zero size reads as the centre.
float KeyboardController::GetPointerX() const {
  if (!g_hook.windowActive || halfWidth_ == 0.0f) return 0.0f;
  return g_hook.tickMouse.x / halfWidth_ - 1.0f;
}

float KeyboardController::GetPointerY() const {
  if (!g_hook.windowActive || halfHeight_ == 0.0f) return 0.0f;
  return g_hook.tickMouse.y / halfHeight_ - 1.0f;
}

float KeyboardController::GetWheel() const { return g_hook.wheel; }

void KeyboardController::SetMouseCentering(bool on) { g_hook.centering = on; }

bool KeyboardController::IsMouseCaptured() const { return g_hook.captured; }

// SetCursorPos wants screen coordinates, while the half sizes are client ones taken from the back
// buffer in Init.
void KeyboardController::CenterCursor(HWND window) const {
  if (!window) return;
  POINT centre{static_cast<int32_t>(halfWidth_), static_cast<int32_t>(halfHeight_)};
  ClientToScreen(window, &centre);
  SetCursorPos(centre.x, centre.y);
}

// The search order decides when several keys are held: A wins over Space. Keys outside the lists,
// such as Enter and Tab, are not found.
uint32_t KeyboardController::FindPressedKey() const {
  for (uint32_t k = 'A'; k <= 'Z'; ++k)
    if (keys_[k] & 0x80) return k;
  for (uint32_t k = '0'; k <= '9'; ++k)
    if (keys_[k] & 0x80) return k;
  for (uint32_t k = 186; k <= 223; ++k)
    if (keys_[k] & 0x80) return k;
  for (uint32_t k : kCaptureKeys)
    if (keys_[k] & 0x80) return k;
  return 0;
}

// Returns -1 with no capture running, 0 while waiting and 1 once it ends, whether a key was bound
// or Escape left the old binding. It looks at held keys, so one already down when the capture
// begins is taken at once.
int32_t KeyboardController::PollCapture() {
  if (capture_ < 0) return -1;
  const uint32_t key = FindPressedKey();
  if (key == 0) return 0;
  const uint32_t control = static_cast<uint32_t>(capture_);
  capture_ = -1;
  if (key == VK_ESCAPE) return 1;
  bindings_[control] = ControlBinding{control, key, ControlBinding::Key, 0, 0};
  AssignBinding(control);
  return 1;
}

LRESULT KeyboardController::KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code < 0) return CallNextHookEx(g_hook.keyboardHook, code, wParam, lParam);
  const uint32_t vk = static_cast<uint32_t>(wParam) & 0xFF;
  const uint32_t data = static_cast<uint32_t>(lParam);
  const bool release = data & 0x80000000u;
  const bool repeat = data & 0x40000000u;
  // The generic SHIFT, CTRL and ALT also mark their sided key.
  uint32_t sided = 0;
  // The message carries only the generic key, so the side comes from the scan code, with 0x80
  // added for an extended key: Right Ctrl, scan code 0x1D, is looked up as 0x9D.
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU)
    sided = MapVirtualKeyA(((data >> 16) & 0x7F) | ((data & (1u << 24)) ? 0x80 : 0), MAPVK_VSC_TO_VK_EX);
  if (release) {
    g_hook.keys[vk] &= 0x7F;
    if (sided) g_hook.keys[sided] &= 0x7F;
  } else if (!repeat) {
    // From 0x00 a press gives 0x81 and the release 0x01; the next press gives 0x80. Repeats are
    // skipped, or a held key would keep flipping its toggle.
    g_hook.keys[vk] = static_cast<uint8_t>((g_hook.keys[vk] ^ 1) | 0x80);
    if (sided) g_hook.keys[sided] = static_cast<uint8_t>((g_hook.keys[sided] ^ 1) | 0x80);
  }
  InputManager* manager = InputManager::GetInstance();
  // Runs after the key update so that the translation sees the modifiers as they now stand.
  if (!release && manager && manager->IsTextInputEnabled() && (!repeat || manager->GetTextRepeats())) {
    uint16_t units[8] = {};
    const int count = ToUnicode(vk, (data >> 16) & 0xFF, g_hook.keys, units, 8, 0);
    const uint32_t unicode = count == 1 ? units[0] : 0;
    uint16_t ascii = 0;
    const int chars = ToAscii(vk, (data >> 16) & 0xFF, g_hook.keys, &ascii, 0);
    // A negative count is a dead key, pushed with its accent but no key code; 0 is a key without a
    // character, pushed with its code and raw data.
    if (chars < 0) {
      manager->PushTextInput(TextInputEntry{ascii, 0, 0, unicode});
    } else if (chars == 0) {
      manager->PushTextInput(TextInputEntry{0, vk, data, unicode});
    } else {
      manager->PushTextInput(TextInputEntry{ascii, vk, 0, unicode});
    }
  }
  return CallNextHookEx(g_hook.keyboardHook, code, wParam, lParam);
}

// Goes out at once, with the last tick's frame. The left and right buttons are not written to
// keys, so they do not show up in pressed_ either.
void KeyboardController::SendMouseEvent(uint32_t type, uint32_t control) {
  InputManager* manager = InputManager::GetInstance();
  InputController* keyboard = manager ? manager->GetController(0) : nullptr;
  if (!keyboard || !keyboard->GetHandler()) return;
  InputEvent event;
  event.source = keyboard;
  event.type = type;
  event.control = control;
  keyboard->GetHandler()->HandleInput(g_hook.lastFrame, event);
}

// Each button owns a bit in captureMask_: the first one down saves and hides the cursor, and the
// last one up restores it. With right then middle down the mask is 3; releasing right leaves 2 and
// the capture stays.
void KeyboardController::StartMouseCapture(uint32_t bit) {
  KeyboardController* self = g_hook.controller;
  HWND window = RenderWindow();
  if (!self || !window || GetActiveWindow() != window) return;
  self->captureMask_ |= bit;
  if (g_hook.captured) return;
  POINT saved = g_hook.tickMouse;
  ClientToScreen(window, &saved);
  self->savedCursor_ = saved;
  // ShowCursor keeps a count, so this hide must be matched by exactly one show; the captured flag
  // sees to that.
  ShowCursor(false);
  self->CenterCursor(window);
  SetCapture(window);
  g_hook.captured = true;
}

void KeyboardController::EndMouseCapture(uint32_t bit) {
  KeyboardController* self = g_hook.controller;
  if (!self || !(self->captureMask_ & bit)) return;
  self->captureMask_ &= ~bit;
  if (!g_hook.captured || self->captureMask_ != 0) return;
  SetCursorPos(self->savedCursor_.x, self->savedCursor_.y);
  ShowCursor(true);
  ReleaseCapture();
  g_hook.captured = false;
}

LRESULT KeyboardController::MouseHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code >= 0) {
    const MOUSEHOOKSTRUCTEX* data = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
    HWND window = RenderWindow();
    switch (static_cast<uint32_t>(wParam)) {
      case WM_MOUSEMOVE: {
        POINT p = data->pt;
        ScreenToClient(window, &p);
        g_hook.mouse = p;
        break;
      }
      case WM_LBUTTONDOWN: SendMouseEvent(InputEvent::ControlDown, 6); break;
      case WM_LBUTTONUP: SendMouseEvent(InputEvent::ControlUp, 6); break;
      case WM_RBUTTONDOWN:
        if (GetActiveWindow() != window && g_hook.controller) g_hook.controller->CenterCursor(window);
        SendMouseEvent(InputEvent::ControlDown, 7);
        StartMouseCapture(1);
        break;
      case WM_RBUTTONUP:
        SendMouseEvent(InputEvent::ControlUp, 7);
        EndMouseCapture(1);
        break;
      case WM_MBUTTONDOWN:
        g_hook.keys[VK_MBUTTON] |= 0x80;
        StartMouseCapture(2);
        break;
      case WM_MBUTTONUP:
        g_hook.keys[VK_MBUTTON] &= 0x7F;
        EndMouseCapture(2);
        break;
      case WM_MOUSEWHEEL:
        // The high word is signed, 120 to a notch: 120 adds about 1.0 and -120 takes it away.
        g_hook.wheel += static_cast<int16_t>(data->mouseData >> 16) * 0.008333334f;
        break;
      default: break;
    }
  }
  return CallNextHookEx(g_hook.mouseHook, code, wParam, lParam);
}

}  // namespace KCORE
