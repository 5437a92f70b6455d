/*
 * Keeps the input state of a Windows-style program on top of SDL2: message hooks, the keyboard
 * scan table, the cursor and the mouse capture. RunInputHooks passes a message to the newest hook
 * of its kind, and that procedure reaches older ones through CallNextHookEx. While hooks run, the
 * message is remembered so that ToUnicode and ToAscii can read its text. Everything lives in one
 * shared InputState, in which a lock guards the scan table alone.
 */
#include "platform/input/Keyboard.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/window/SdlWindow.h"

namespace PLATFORM {

// An HHOOK is a pointer to one of these. It is freed by UnhookWindowsHookEx or ResetInputState,
// and the handle is invalid from then on.
struct HookObject {
  int type;
  HOOKPROC procedure;
};

namespace {

struct InputState {
  // Guards scan and nothing else.
  std::mutex scanLock;
  uint8_t scan[256] = {};
  // Hooks, oldest first; touched on the main thread only.
  std::vector<HookObject*> hooks;
  const MSG* hooked = nullptr;  // the message whose hooks run now
  POINT cursor;
  HWND capture = nullptr;
  int cursorCount = 0;
};

InputState& State() {
  static InputState* state = new InputState;  // outlives static destructors
  return *state;
}

// Calls the hooks of the type older than the one at index start.
LRESULT CallFrom(std::size_t start, int type, int code, WPARAM wParam, LPARAM lParam) {
  InputState& state = State();
  // Counts down from start - 1, so the list's size begins with the newest hook and 0 finds none.
  // Only one procedure is called, and the list isn't touched after it returns, so a procedure may
  // add or remove hooks.
  for (std::size_t i = start; i-- > 0;) {
    if (state.hooks[i]->type == type) return state.hooks[i]->procedure(code, wParam, lParam);
  }
  return 0;
}

}  // namespace

// Other hook types and a missing procedure are refused. A new hook goes to the end of the list and
// so is called before older ones of its type.
HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, void*, uint32_t) {
  if ((type != WH_KEYBOARD && type != WH_MOUSE) || !procedure) return nullptr;
  HookObject* hook = new HookObject{type, procedure};
  State().hooks.push_back(hook);
  return hook;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  auto& hooks = State().hooks;
  // The handle is looked up before it is used, so an unknown one gives false and is not
  // dereferenced.
  auto it = std::find(hooks.begin(), hooks.end(), hook);
  if (it == hooks.end()) return false;
  hooks.erase(it);
  delete hook;
  return true;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  auto& hooks = State().hooks;
  auto it = std::find(hooks.begin(), hooks.end(), hook);
  if (it == hooks.end()) return 0;
  return CallFrom(static_cast<std::size_t>(it - hooks.begin()), hook->type, code, wParam, lParam);
}

void RunInputHooks(const MSG& message) {
  InputState& state = State();
  // Saved and put back at the end, so a hook that leads to another RunInputHooks finds its own
  // message again.
  const MSG* previous = state.hooked;
  state.hooked = &message;
  if (message.message == WM_KEYDOWN || message.message == WM_KEYUP) {
    // The hooks' results are dropped, so they can't hold a message back here.
    CallFrom(state.hooks.size(), WH_KEYBOARD, HC_ACTION, message.wParam, message.lParam);
  } else if (message.message >= WM_MOUSEMOVE && message.message <= WM_MOUSEWHEEL) {
    MOUSEHOOKSTRUCTEX data;
    data.pt.x = message.screenX;
    data.pt.y = message.screenY;
    data.window = message.window;
    // The wheel step goes into the high word: 120 gives 0x00780000 and -120 gives 0xFF880000.
    data.mouseData = static_cast<uint32_t>(static_cast<uint16_t>(message.wheel)) << 16;
    // The structure lives on this stack, so a hook must not keep the pointer.
    CallFrom(state.hooks.size(), WH_MOUSE, HC_ACTION, message.message, reinterpret_cast<LPARAM>(&data));
  }
  state.hooked = previous;
}

// Returns the text stored in the message and doesn't work it out from key and state. It gives 0
// outside RunInputHooks and for a key other than the one just pressed. Text longer than the buffer
// is cut.
int ToUnicode(uint32_t virtualKey, uint32_t, const uint8_t*, uint16_t* buffer, int size, uint32_t) {
  const MSG* message = State().hooked;
  if (!message || message->message != WM_KEYDOWN || message->wParam != virtualKey) return 0;
  const int count = std::min<int>(static_cast<int>(message->textLength), size);
  for (int i = 0; i < count; ++i) buffer[i] = message->text[i];
  return count;
}

int ToAscii(uint32_t virtualKey, uint32_t scanCode, const uint8_t* keyState, uint16_t* character, uint32_t flags) {
  uint16_t units[4];
  const int count = ToUnicode(virtualKey, scanCode, keyState, units, 4, flags);
  // Only a single ASCII character counts; é (0xE9) gives 0 and leaves *character unwritten.
  if (count != 1 || units[0] >= 0x80) return 0;
  *character = units[0];
  return 1;
}

void GetKeyboardScanState(uint8_t state[256]) {
  InputState& input = State();
  std::lock_guard<std::mutex> guard(input.scanLock);
  std::memcpy(state, input.scan, 256);
}

void SetScanCodeDown(uint32_t scanCode, bool down) {
  InputState& input = State();
  std::lock_guard<std::mutex> guard(input.scanLock);
  // The mask keeps the index inside the table; 0x80 marks a key that is down.
  input.scan[scanCode & 0xFF] = down ? 0x80 : 0;
}

void SetTrackedCursor(int x, int y) {
  State().cursor.x = x;
  State().cursor.y = y;
}

int ShowCursor(bool show) {
  InputState& state = State();
  // Calls are counted: after two hides at -2 it takes two shows to reach 0, where the cursor is
  // visible again.
  state.cursorCount += show ? 1 : -1;
  SDL_ShowCursor(state.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return state.cursorCount;
}

// Reports the position last stored by SetTrackedCursor or SetCursorPos; SDL isn't asked.
bool GetCursorPos(POINT* point) {
  if (!point) return false;
  *point = State().cursor;
  return true;
}

bool SetCursorPos(int x, int y) {
  State().cursor = POINT{x, y};
  HWND window = GetActiveWindow();
  if (SDL_Window* sdl = GetSdlWindow(window)) {
    int wx = 0, wy = 0;
    GetWindowPosition(window, &wx, &wy);
    // SDL wants window coordinates: with the window at 100, 50, screen point 300, 200 becomes 200,
    // 150.
    SDL_WarpMouseInWindow(sdl, x - wx, y - wy);
  }
  return true;
}

bool ClientToScreen(HWND window, POINT* point) {
  if (!window || !point) return false;
  int x = 0, y = 0;
  GetWindowPosition(window, &x, &y);
  point->x += x;
  point->y += y;
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  if (!window || !point) return false;
  int x = 0, y = 0;
  GetWindowPosition(window, &x, &y);
  point->x -= x;
  point->y -= y;
  return true;
}

HWND SetCapture(HWND window) {
  InputState& state = State();
  HWND previous = state.capture;
  // The window is recorded even when it has no SDL window behind it, so GetCapture still reports
  // it.
  state.capture = window;
  if (GetSdlWindow(window)) SDL_CaptureMouse(SDL_TRUE);
  return previous;
}

bool ReleaseCapture() {
  InputState& state = State();
  // Must come before the field is cleared, since the stored window decides whether SDL is told.
  if (GetSdlWindow(state.capture)) SDL_CaptureMouse(SDL_FALSE);
  state.capture = nullptr;
  return true;
}

HWND GetCapture() { return State().capture; }

// Frees the hooks, so no HHOOK may be used afterwards, and it must not be called from inside a
// hook procedure. The lock is taken only for the scan table.
void ResetInputState() {
  InputState& state = State();
  for (HookObject* hook : state.hooks) delete hook;
  state.hooks.clear();
  state.hooked = nullptr;
  state.cursor = POINT{};
  state.capture = nullptr;
  state.cursorCount = 0;
  std::lock_guard<std::mutex> guard(state.scanLock);
  std::memset(state.scan, 0, sizeof(state.scan));
}

}  // namespace PLATFORM
