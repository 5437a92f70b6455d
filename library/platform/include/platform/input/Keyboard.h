#pragma once
// Keyboard and mouse as the engine's input code expects them: virtual-key
// codes, thread hooks that see every keyboard and mouse message the pump
// takes, key-to-text translation, and the scan-code state a keyboard device
// reads (256 bytes, bit 7 down). The hooks run on the main thread inside
// PeekMessageA(PM_REMOVE), as the window layer turns SDL events into
// messages.

#include <cstdint>

#include "platform/window/Window.h"

namespace PLATFORM {

// Virtual-key codes.
enum : uint32_t {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04,
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
  VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
  VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
  VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E,
  VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA,
  VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
  VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2,
};

struct HookObject;
using HHOOK = HookObject*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);
constexpr int WH_KEYBOARD = 2;
constexpr int WH_MOUSE = 7;
constexpr int HC_ACTION = 0;

// Installs a hook for the main thread's keyboard messages (WH_KEYBOARD:
// wParam the virtual key, lParam the key data: repeat count, scan code in
// bits 16-23, extended key bit 24, previous state bit 30, transition bit
// 31) or mouse messages (WH_MOUSE: wParam the message, lParam a
// MOUSEHOOKSTRUCTEX*). The newest hook runs first; null for another type.
HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, void* module, uint32_t threadId);
bool UnhookWindowsHookEx(HHOOK hook);
// Hands the message to the hook installed before this one.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct MOUSEHOOKSTRUCTEX {
  POINT pt;  // screen coordinates
  HWND window = nullptr;
  uint32_t hitTestCode = 0;
  uintptr_t extraInfo = 0;
  uint32_t mouseData = 0;  // wheel delta in the high word (120 a notch)
};

// The text the keyboard message being hooked typed: up to size UTF-16
// units, the count returned (0 for none). Other keys answer 0.
int ToUnicode(uint32_t virtualKey, uint32_t scanCode, const uint8_t* keyState, uint16_t* buffer, int size,
              uint32_t flags);
// The same as one ASCII character (0 or 1 returned).
int ToAscii(uint32_t virtualKey, uint32_t scanCode, const uint8_t* keyState, uint16_t* character, uint32_t flags);

// MapVirtualKeyA with MAPVK_VSC_TO_VK_EX (3): keyboard-device scan code
// (extended keys with 0x80) to a virtual key, sided for SHIFT, CTRL, ALT.
constexpr uint32_t MAPVK_VSC_TO_VK_EX = 3;
uint32_t MapVirtualKeyA(uint32_t code, uint32_t mapType);

// The keyboard as a device sees it: 256 bytes by scan code, bit 7 down,
// updated as the pump takes key events. Safe from any thread.
void GetKeyboardScanState(uint8_t state[256]);

// Cursor. Positions in screen coordinates.
int ShowCursor(bool show);
bool GetCursorPos(POINT* point);
bool SetCursorPos(int x, int y);
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

// For the window layer: an SDL scancode's virtual key and device scan code
// (false for keys the game does not know).
bool TranslateScancode(int sdlScancode, uint32_t* virtualKey, uint32_t* scanCode);
// The SDL scancode of a virtual key (false for keys the game does not know).
bool FindScancodeOfKey(uint32_t virtualKey, int* sdlScancode);
// Puts a key press or release in the window system's event queue as the
// keyboard would (scripted players); the pump takes it like any other.
// False without a window or for an unknown key.
bool PostKeyEvent(uint32_t virtualKey, bool down);
// For the window layer: runs the hooks of one message taken by the pump.
void RunInputHooks(const MSG& message);
// Records a key going down or up in the device scan state.
void SetScanCodeDown(uint32_t scanCode, bool down);
// Records the cursor position the last mouse event reported (screen).
void SetTrackedCursor(int x, int y);
// Clears hooks, scan state, cursor state (tests).
void ResetInputState();

}  // namespace PLATFORM
