#pragma once
// Windows and the message queue of the main thread over SDL2: enough of the
// window-manager interface for the engine's window procedure and its
// non-blocking pump. A window has a class name, a title, a procedure, a
// client size and an SDL window (none when no video driver starts; without
// a display the "offscreen" driver is chosen). SDL's window, keyboard and
// mouse events become the messages below when the main thread pumps;
// keyboard and mouse messages also pass the hooks of platform/input.
// SIGINT and SIGTERM (once InstallQuitSignals has run) arrive as WM_CLOSE
// for the first window, so Ctrl+C ends the program through its normal quit
// path.

#include <cstdint>

namespace PLATFORM {

struct WindowObject;
using HWND = WindowObject*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM SIZE_MAXHIDE = 4;

constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

struct MSG {
  HWND window = nullptr;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Keyboard messages: the text the key typed (UTF-16), which the platform's
  // key translation answers while the message's hooks run.
  uint16_t text[4] = {0, 0, 0, 0};
  uint32_t textLength = 0;
  // Mouse messages: the cursor in screen coordinates and the wheel delta.
  int32_t screenX = 0;
  int32_t screenY = 0;
  int32_t wheel = 0;
};

// Creates a window of the class; null when the procedure is null.
HWND CreateWindowA(const char* className, const char* title, WNDPROC procedure, int width, int height);
// Removes the window and the messages still queued for it.
void DestroyWindow(HWND window);
// The first live window of the class (and the title, when not null), or null.
HWND FindWindowA(const char* className, const char* title);
const char* GetWindowClassName(HWND window);
void GetClientSize(HWND window, int* width, int* height);
// Sends a message straight to the window's procedure.
LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Queue operations; safe from any thread. A null window posts a thread
// message (dispatched to nobody).
bool PostMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Takes (PM_REMOVE) or looks at the oldest message; false when none waits.
bool PeekMessageA(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, uint32_t remove);
// Posts WM_CHAR for each UTF-16 unit a key message typed.
bool TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
// Blocks until a message is queued (or a quit signal arrives).
bool WaitMessage();
// The default procedure: WM_CLOSE destroys nothing and answers 0, every
// other message 0.
LRESULT DefWindowProcA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Routes SIGINT and SIGTERM to WM_CLOSE of the first window (or WM_QUIT
// when there is none). A second signal after installing ends the process at
// once (exit status 128 + the signal), for a quit that does not come.
// Idempotent; RestoreQuitSignals puts the previous handlers back.
void InstallQuitSignals();
void RestoreQuitSignals();
// What a signal handler does for the first signal; callable from tests.
void RaiseQuitSignal();
// True while a quit signal has arrived that no pump has taken yet.
bool IsQuitSignalPending();

// Drops every window and queued message (for tests and shutdown).
void ResetWindowSystem();

// Starts SDL (video, joysticks, game controllers, haptics) once; true when
// its video runs. Without a display (DISPLAY and WAYLAND_DISPLAY unset) and
// no SDL_VIDEODRIVER given, the "offscreen" driver is chosen.
bool StartSdl();
// Takes SDL's pending events into the queue (main thread only; the pump
// does it on every PeekMessageA) and refreshes the game-controller states.
void PumpSdlEvents();
// The window holding the keyboard focus, or null.
HWND GetActiveWindow();
HWND GetForegroundWindow();
// Window position on the screen (0, 0 without an SDL window).
void GetWindowPosition(HWND window, int* x, int* y);

}  // namespace PLATFORM
