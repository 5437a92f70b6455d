/*
 * Runs a message loop in the Windows manner on top of SDL. PumpSdlEvents turns SDL events into
 * messages in one shared queue, PostMessageA adds the program's own, and quit signals, counted by
 * a handler, join them in PeekMessageA. That method takes messages out, and DispatchMessageA
 * passes them to the window's procedure. One lock guards the window list, the queue and the focus;
 * it is not held while a procedure runs. The first window or an earlier StartSdl call starts SDL,
 * and only the thread that did so pumps its events.
 */
#include "platform/window/Window.h"
#include "platform/window/QuitSignal.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <signal.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/Keyboard.h"
#include "platform/input/XInput.h"
#include "platform/window/SdlWindow.h"
#include "X11Watch.h"
#include <unistd.h>

namespace PLATFORM {

// An HWND points at one of these. sdl stays null when SDL has no video or could not make the
// window; messages can still be posted to it. width and height change when a WM_SIZE passes
// through SendMessageA, not when SDL reports it.
struct WindowObject {
  std::string className;
  std::string title;
  WNDPROC procedure;
  int width;
  int height;
  SDL_Window* sdl = nullptr;
};

namespace {

// The lock guards the other members except the condition. The windows stand in order of creation,
// and the first one receives quit requests and events without a window id.
struct WindowSystem {
  std::mutex lock;
  std::condition_variable posted;
  std::vector<WindowObject*> windows;
  std::deque<MSG> queue;
  HWND focus = nullptr;
};

// tried lets StartSdl do its work once, even if that failed. thread is the one that made the call,
// and PumpSdlEvents does nothing on another.
struct SdlStart {
  bool tried = false;
  bool video = false;
  std::thread::id thread;
};

SdlStart g_sdl;

WindowSystem& System() {
  static WindowSystem* system = new WindowSystem;  // outlives static destructors
  return *system;
}

// Counted by the signal handler, turned into messages by the pump: a handler
// may not take locks or allocate.
std::atomic<int> g_pendingQuitSignals{0};
std::atomic<bool> g_signalsInstalled{false};
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

std::atomic<int> g_receivedQuitSignals{0};

// The sender and time of the last signal taken, to recognise one request
// that arrives twice: a sender that signals its process group as well as the
// program ("timeout" does) delivers the same signal twice within
// microseconds.
std::atomic<int> g_lastSignal{0};
std::atomic<pid_t> g_lastSender{0};
std::atomic<int64_t> g_lastSignalNs{0};
constexpr int64_t kSameRequestNs = 100000000;  // 100 ms

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Shared by the real handler and RaiseQuitSignal, which thus asks for a quit without counting as a
// received signal.
void OnQuitSignal(int) { g_pendingQuitSignals.fetch_add(1, std::memory_order_relaxed); }

// The first signal asks for a clean quit; a second one, when the first has
// not brought the program down, ends it at once. A repeat of the same signal
// from the same process within a moment is the same request (a terminal's
// Ctrl+C comes from the kernel and is never taken for a repeat).
void OnDeliveredQuitSignal(int signal, siginfo_t* info, void*) {
  const int64_t now = MonotonicNs();
  // SI_USER marks a signal sent with kill, for which si_pid names the sender.
  const bool fromProcess = info != nullptr && info->si_code == SI_USER;
  const pid_t sender = fromProcess ? info->si_pid : 0;
  // Two SIGTERMs from one process a few microseconds apart are one request; a second one after 150
  // ms goes on to _exit below.
  if (fromProcess && g_receivedQuitSignals.load(std::memory_order_relaxed) >= 1 &&
      g_lastSignal.load(std::memory_order_relaxed) == signal &&
      g_lastSender.load(std::memory_order_relaxed) == sender &&
      now - g_lastSignalNs.load(std::memory_order_relaxed) < kSameRequestNs) {
    return;
  }
  g_lastSignal.store(signal, std::memory_order_relaxed);
  g_lastSender.store(sender, std::memory_order_relaxed);
  g_lastSignalNs.store(now, std::memory_order_relaxed);
  // _exit may be called in a signal handler and runs no destructors or atexit functions. SIGINT,
  // number 2, gives the status 130 and SIGTERM, number 15, gives 143.
  if (g_receivedQuitSignals.fetch_add(1, std::memory_order_relaxed) >= 1) _exit(128 + signal);
  OnQuitSignal(signal);
}

// Caller holds the lock.
void TakePendingSignals(WindowSystem& system) {
  // Takes the whole count in one step, so a signal that arrives meanwhile is kept for the next
  // call.
  int pending = g_pendingQuitSignals.exchange(0, std::memory_order_relaxed);
  for (; pending > 0; --pending) {
    MSG message;
    // With a window open, the program gets the same WM_CLOSE as from the close button and can end
    // in its own way; without one, WM_QUIT goes to the loop itself.
    if (!system.windows.empty()) {
      message.window = system.windows.front();
      message.message = WM_CLOSE;
    } else {
      message.message = WM_QUIT;
    }
    system.queue.push_back(message);
  }
}

// Compares the pointers without following them, so a handle whose window has been deleted can be
// tested too.
bool IsLive(WindowSystem& system, HWND window) {
  for (WindowObject* w : system.windows)
    if (w == window) return true;
  return false;
}

}  // namespace

HWND CreateWindowA(const char* className, const char* title, WNDPROC procedure, int width, int height) {
  if (!procedure) return nullptr;
  WindowObject* window = new WindowObject{className ? className : "", title ? title : "", procedure, width, height};
  // If SDL fails, the call still succeeds: the window has no picture but takes part in the
  // messages.
  if (StartSdl()) {
    window->sdl = SDL_CreateWindow(window->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, SDL_WINDOW_OPENGL);
    if (!window->sdl) std::fprintf(stderr, "No SDL window: %s\n", SDL_GetError());
    WatchX11Window(window->sdl);
  }
  WindowSystem& system = System();
  std::lock_guard<std::mutex> guard(system.lock);
  // Comes last, because from here on other threads can find the window.
  system.windows.push_back(window);
  return window;
}

// The window leaves the list and its messages leave the queue under the lock, so later posts to it
// are refused and the object can be deleted outside the lock. A handle that is not in the list is
// ignored.
void DestroyWindow(HWND window) {
  WindowSystem& system = System();
  {
    std::lock_guard<std::mutex> guard(system.lock);
    bool found = false;
    for (auto it = system.windows.begin(); it != system.windows.end(); ++it) {
      if (*it == window) {
        system.windows.erase(it);
        found = true;
        break;
      }
    }
    if (!found) return;
    for (auto it = system.queue.begin(); it != system.queue.end();) {
      if (it->window == window)
        it = system.queue.erase(it);
      else
        ++it;
    }
    if (system.focus == window) system.focus = nullptr;
  }
  if (window->sdl) {
    ForgetX11Window(window->sdl);
    SDL_DestroyWindow(window->sdl);
  }
  delete window;
}

// A null class name or title matches any window; of several matches the oldest is returned.
HWND FindWindowA(const char* className, const char* title) {
  WindowSystem& system = System();
  std::lock_guard<std::mutex> guard(system.lock);
  for (WindowObject* w : system.windows) {
    if (className && w->className != className) continue;
    if (title && w->title != title) continue;
    return w;
  }
  return nullptr;
}

const char* GetWindowClassName(HWND window) { return window ? window->className.c_str() : ""; }

void GetClientSize(HWND window, int* width, int* height) {
  if (width) *width = window ? window->width : 0;
  if (height) *height = window ? window->height : 0;
}

// Calls the procedure at once on the caller's thread, past the queue. The size is stored first, so
// GetClientSize already gives the new one inside the procedure.
LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!window) return 0;
  // The width is in the low 16 bits and the height in the next 16: 0x02D00500 is 1280 by 720.
  // Minimising keeps the old size, which TranslateWindowEvent sends again when the window is
  // restored.
  if (message == WM_SIZE && wParam != SIZE_MINIMIZED && wParam != SIZE_MAXHIDE) {
    window->width = static_cast<int>(lParam & 0xFFFF);
    window->height = static_cast<int>((lParam >> 16) & 0xFFFF);
  }
  return window->procedure(window, message, wParam, lParam);
}

bool PostMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WindowSystem& system = System();
  {
    std::lock_guard<std::mutex> guard(system.lock);
    // Checked under the same lock that adds the message, so nothing is queued for a window already
    // destroyed. A null window is allowed, as PostQuitMessage needs it.
    if (window && !IsLive(system, window)) return false;
    system.queue.push_back(MSG{window, message, wParam, lParam});
  }
  system.posted.notify_all();
  return true;
}

void PostQuitMessage(int exitCode) { PostMessageA(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

// Gives the oldest message that passes the filters, or false at once. Without PM_REMOVE the
// message stays in the queue and the hooks do not run.
bool PeekMessageA(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, uint32_t remove) {
  PumpSdlEvents();
  WindowSystem& system = System();
  // Copied out so that the hooks run without the lock; a hook that posts a message would otherwise
  // block on it.
  MSG taken;
  {
    std::lock_guard<std::mutex> guard(system.lock);
    TakePendingSignals(system);
    auto it = system.queue.begin();
    for (; it != system.queue.end(); ++it) {
      if (window && it->window != window) continue;
      // Two zero bounds mean no filter by message. Messages passed over keep their place in the
      // queue.
      if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) continue;
      break;
    }
    if (it == system.queue.end()) return false;
    taken = *it;
    if (remove & PM_REMOVE) system.queue.erase(it);
  }
  // Hooks see keyboard and mouse messages as the pump removes them.
  if (remove & PM_REMOVE) RunInputHooks(taken);
  if (message) *message = taken;
  return true;
}

bool TranslateMessage(const MSG* message) {
  if (!message || message->message != WM_KEYDOWN || message->textLength == 0) return false;
  // The text was put into the key message by TranslateKeyEvent or TranslateTextEvent. Each unit
  // becomes a WM_CHAR of its own at the end of the queue.
  for (uint32_t i = 0; i < message->textLength; ++i) PostMessageA(message->window, WM_CHAR, message->text[i], 0);
  return true;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (!message || !message->window) return 0;
  {
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // The window may have been destroyed after the message was taken. The lock is dropped before
    // the call, since the procedure may post messages or destroy windows.
    if (!IsLive(system, message->window)) return 0;
  }
  return SendMessageA(message->window, message->message, message->wParam, message->lParam);
}

bool WaitMessage() {
  WindowSystem& system = System();
  // Signals and SDL cannot notify the condition, so the wait wakes now and
  // then.
  for (;;) {
    // Runs before the lock is taken, because the pump takes the same lock itself.
    PumpSdlEvents();
    std::unique_lock<std::mutex> guard(system.lock);
    if (!system.queue.empty() || g_pendingQuitSignals.load(std::memory_order_relaxed) != 0) return true;
    system.posted.wait_for(guard, std::chrono::milliseconds(20));
    if (!system.queue.empty()) return true;
  }
}

LRESULT DefWindowProcA(HWND, uint32_t, WPARAM, LPARAM) { return 0; }

void InstallQuitSignals() {
  // A second installation would save this handler as the previous one, and RestoreQuitSignals
  // could not bring back the earlier handlers.
  if (g_signalsInstalled.exchange(true)) return;
  struct sigaction action = {};
  g_receivedQuitSignals.store(0);
  g_lastSignal.store(0);
  action.sa_sigaction = OnDeliveredQuitSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // The two signals exclude each other, so a SIGTERM cannot interleave with
  // a SIGINT's bookkeeping.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, &g_previousInt);
  sigaction(SIGTERM, &action, &g_previousTerm);
}

void RestoreQuitSignals() {
  if (!g_signalsInstalled.exchange(false)) return;
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
}

void RaiseQuitSignal() { OnQuitSignal(SIGINT); }

bool IsQuitSignalPending() { return g_pendingQuitSignals.load(std::memory_order_relaxed) > 0; }

// Unlike IsQuitSignalPending this stays true after the signal has become a message, until
// InstallQuitSignals or ResetWindowSystem clears the count. RaiseQuitSignal does not affect it.
bool HasQuitSignalArrived() { return g_receivedQuitSignals.load(std::memory_order_relaxed) > 0; }

void ResetWindowSystem() {
  WindowSystem& system = System();
  std::vector<WindowObject*> windows;
  {
    std::lock_guard<std::mutex> guard(system.lock);
    // Swapped out under the lock, so that the windows can be destroyed without holding it.
    windows.swap(system.windows);
    system.queue.clear();
    system.focus = nullptr;
  }
  for (WindowObject* w : windows) {
    if (w->sdl) {
      ForgetX11Window(w->sdl);
      SDL_DestroyWindow(w->sdl);
    }
    delete w;
  }
  if (g_sdl.video && std::this_thread::get_id() == g_sdl.thread) {
    // Events still waiting for the destroyed windows are collected and thrown away, so that they
    // do not reach windows made later.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  g_pendingQuitSignals.store(0);
  g_receivedQuitSignals.store(0);
  g_lastSignal.store(0);
}

SDL_Window* GetSdlWindow(HWND window) { return window ? window->sdl : nullptr; }

// Puts the key into SDL's own event queue, so it takes the same path as a real one through
// PumpSdlEvents and TranslateKeyEvent. Returns false if the key has no scancode or the first
// window has no SDL window.
bool PostKeyEvent(uint32_t virtualKey, bool down) {
  int scancode = 0;
  if (!FindScancodeOfKey(virtualKey, &scancode)) return false;
  SDL_Window* target = nullptr;
  {
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    if (!system.windows.empty()) target = system.windows.front()->sdl;
  }
  if (!target) return false;
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = SDL_GetWindowID(target);
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  return SDL_PushEvent(&event) == 1;
}

bool IsSdlWindowLost(SDL_Window* window) { return IsX11WindowLost(window); }

bool StartSdl() {
  if (g_sdl.tried) return g_sdl.video;
  g_sdl.tried = true;
  g_sdl.thread = std::this_thread::get_id();
  // The program handles SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. Without a chosen driver or a display server, the offscreen
  // driver lets video start on a machine with no screen.
  if ((!driver || !*driver) && (!x11 || !*x11) && (!wayland || !*wayland))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  g_sdl.video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // The GL library stays loaded for the life of the process, so closing the
  // last window does not unload it under the graphics layer.
  if (g_sdl.video) SDL_GL_LoadLibrary(nullptr);
  if (g_sdl.video) StartX11Watch();
  if (!g_sdl.video) std::fprintf(stderr, "No SDL video: %s\n", SDL_GetError());
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) std::fprintf(stderr, "No SDL controllers: %s\n", SDL_GetError());
  SDL_InitSubSystem(SDL_INIT_HAPTIC);  // optional: without it effects are only recorded
  return g_sdl.video;
}

// Null when no window made here has the focus, even if another program's window has it.
HWND GetActiveWindow() {
  WindowSystem& system = System();
  std::lock_guard<std::mutex> guard(system.lock);
  return system.focus;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

void GetWindowPosition(HWND window, int* x, int* y) {
  int wx = 0, wy = 0;
  if (window && window->sdl) SDL_GetWindowPosition(window->sdl, &wx, &wy);
  if (x) *x = wx;
  if (y) *y = wy;
}

namespace {

// Caller holds the lock. Events without a window id (injected ones) go to
// the first window.
HWND WindowOf(WindowSystem& system, uint32_t id) {
  for (WindowObject* w : system.windows)
    if (w->sdl && SDL_GetWindowID(w->sdl) == id) return w;
  return (id == 0 && !system.windows.empty()) ? system.windows.front() : nullptr;
}

// The casts to 16 bits keep a negative coordinate out of the other half: (-1, 2) becomes
// 0x0002FFFF.
LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>(static_cast<uint16_t>(x)) | (static_cast<LPARAM>(static_cast<uint16_t>(y)) << 16);
}

void Queue(WindowSystem& system, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  MSG m;
  m.window = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  system.queue.push_back(m);
}

void TranslateWindowEvent(WindowSystem& system, const SDL_WindowEvent& event) {
  HWND window = WindowOf(system, event.windowID);
  if (!window) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      Queue(system, window, WM_SIZE, SIZE_RESTORED, PackPoint(event.data1, event.data2));
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      Queue(system, window, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      // SDL sends no size with this event, so the last one stored is used; a change of size comes
      // in an event of its own.
      Queue(system, window, WM_SIZE, SIZE_MAXIMIZED, PackPoint(window->width, window->height));
      break;
    case SDL_WINDOWEVENT_RESTORED:
      Queue(system, window, WM_SIZE, SIZE_RESTORED, PackPoint(window->width, window->height));
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      system.focus = window;
      Queue(system, window, WM_ACTIVATEAPP, 1, 0);
      Queue(system, window, WM_SETFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // If the focus moved to another window and its gain came first, this late loss must not
      // clear the new focus.
      if (system.focus == window) system.focus = nullptr;
      Queue(system, window, WM_ACTIVATEAPP, 0, 0);
      Queue(system, window, WM_KILLFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      Queue(system, window, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void TranslateKeyEvent(WindowSystem& system, const SDL_KeyboardEvent& event) {
  uint32_t vk = 0, scan = 0;
  if (!TranslateScancode(event.keysym.scancode, &vk, &scan)) return;
  HWND window = WindowOf(system, event.windowID);
  const bool down = event.type == SDL_KEYDOWN;
  // The key state is kept up even when the event belongs to no known window, so a release is not
  // missed.
  if (!event.repeat) SetScanCodeDown(scan, down);
  if (!window) return;
  // Bits as in a Windows key message: repeat count 1, scan code from bit 16, extended key in bit
  // 24, key down before in bit 30, release in bit 31. Scan code 0x1E gives 0x001E0001 when pressed
  // and 0xC01E0001 when released.
  LPARAM data = 1 | (static_cast<LPARAM>(scan & 0x7F) << 16) | ((scan & 0x80) ? (LPARAM{1} << 24) : 0);
  if (!down) data |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  else if (event.repeat) data |= LPARAM{1} << 30;
  MSG m;
  m.window = window;
  m.message = down ? WM_KEYDOWN : WM_KEYUP;
  m.wParam = vk;
  m.lParam = data;
  // Keys that type a control character SDL reports no text for.
  if (down && (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE)) {
    // A length other than 0 also stops TranslateTextEvent from writing over this character.
    m.text[0] = static_cast<uint16_t>(vk == VK_RETURN ? 13 : vk);
    m.textLength = 1;
  }
  system.queue.push_back(m);
}

// Text typed by the key just queued belongs to that key's message when it
// fits there; text with no key before it, or more than the message holds
// (an input method), arrives as WM_CHAR.
void TranslateTextEvent(WindowSystem& system, const SDL_TextInputEvent& event) {
  HWND window = WindowOf(system, event.windowID);
  if (!window) return;
  // Each byte of the event gives at most one unit.
  uint16_t units[SDL_TEXTINPUTEVENT_TEXT_SIZE];
  uint32_t count = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(event.text);
  const unsigned char* end = p + SDL_TEXTINPUTEVENT_TEXT_SIZE;
  while (p < end && *p) {
    // Decodes UTF-8, where the first byte tells how many follow: 0xC3 0xA9 gives 3 with one more
    // byte, then 3 * 64 + 0x29 = 0xE9.
    uint32_t c = *p++;
    int more = 0;
    if (c >= 0xF0) { c &= 0x07; more = 3; }
    else if (c >= 0xE0) { c &= 0x0F; more = 2; }
    else if (c >= 0xC0) { c &= 0x1F; more = 1; }
    for (; more > 0 && p < end && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (more > 0) break;  // cut short: drop the rest
    if (c >= 0x10000) {
      // Above 0xFFFF UTF-16 needs a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits
      // into 0xD83D and 0xDE00.
      c -= 0x10000;
      units[count++] = static_cast<uint16_t>(0xD800 | (c >> 10));
      units[count++] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
    } else {
      units[count++] = static_cast<uint16_t>(c);
    }
  }
  if (!system.queue.empty() && count <= 4) {
    MSG& last = system.queue.back();
    // A message queued in between breaks the link to the key, and the text then goes out as
    // WM_CHAR.
    if (last.message == WM_KEYDOWN && last.window == window && last.textLength == 0) {
      for (uint32_t i = 0; i < count; ++i) last.text[i] = units[i];
      last.textLength = count;
      return;
    }
  }
  for (uint32_t i = 0; i < count; ++i) Queue(system, window, WM_CHAR, units[i], 0);
}

void TranslateMouseEvent(WindowSystem& system, const SDL_Event& event) {
  MSG m;
  int x = 0, y = 0;
  uint32_t id = 0;
  if (event.type == SDL_MOUSEMOTION) {
    id = event.motion.windowID;
    x = event.motion.x;
    y = event.motion.y;
    m.message = WM_MOUSEMOVE;
  } else if (event.type == SDL_MOUSEWHEEL) {
    id = event.wheel.windowID;
    POINT cursor;
    GetCursorPos(&cursor);
    m.message = WM_MOUSEWHEEL;
    int notches = event.wheel.y;
    // SDL reports the opposite sign for a flipped wheel, so it is turned back here.
    if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    // One notch counts 120, as in Windows. A notch down is -120, and its low 16 bits, 0xFF88, make
    // the wParam 0xFF880000.
    m.wheel = notches * 120;
    m.wParam = static_cast<WPARAM>(static_cast<uint16_t>(m.wheel)) << 16;
    m.window = WindowOf(system, id);
    if (!m.window) return;
    m.screenX = cursor.x;
    m.screenY = cursor.y;
    system.queue.push_back(m);
    return;
  } else {
    id = event.button.windowID;
    x = event.button.x;
    y = event.button.y;
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    switch (event.button.button) {
      case SDL_BUTTON_LEFT: m.message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
      case SDL_BUTTON_RIGHT: m.message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
      case SDL_BUTTON_MIDDLE: m.message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
      default: return;
    }
  }
  m.window = WindowOf(system, id);
  if (!m.window) return;
  // SDL's position is relative to the window. With the window at (100, 50), a click at (10, 20)
  // has the screen position (110, 70), while lParam keeps (10, 20).
  int wx = 0, wy = 0;
  if (m.window->sdl) SDL_GetWindowPosition(m.window->sdl, &wx, &wy);
  m.lParam = PackPoint(x, y);
  m.screenX = x + wx;
  m.screenY = y + wy;
  SetTrackedCursor(m.screenX, m.screenY);
  system.queue.push_back(m);
}

}  // namespace

void PumpSdlEvents() {
  // Lets other threads use PeekMessageA and WaitMessage too: they skip the pump, as SDL wants its
  // events handled on the thread that started video.
  if (!g_sdl.tried || std::this_thread::get_id() != g_sdl.thread) return;
  WindowSystem& system = System();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    // Taken for one event at a time, so other threads can post in between and SDL_PollEvent runs
    // without the lock.
    std::lock_guard<std::mutex> guard(system.lock);
    switch (event.type) {
      case SDL_WINDOWEVENT: TranslateWindowEvent(system, event.window); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: TranslateKeyEvent(system, event.key); break;
      case SDL_TEXTINPUT: TranslateTextEvent(system, event.text); break;
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL: TranslateMouseEvent(system, event); break;
      case SDL_SYSWMEVENT: NoteX11Event(event.syswm.msg); break;
      default: break;
    }
  }
  // A window destroyed from outside closes, once; drawing to it stops (the
  // graphics layer asks IsSdlWindowLost).
  while (SDL_Window* lost = TakeLostX11Window()) {
    std::lock_guard<std::mutex> guard(system.lock);
    for (WindowObject* w : system.windows) {
      if (w->sdl != lost) continue;
      std::fprintf(stderr, "The window \"%s\" was destroyed from outside: closing\n", w->title.c_str());
      // Only asks for the close; the object stays until DestroyWindow or ResetWindowSystem deletes
      // it.
      Queue(system, w, WM_CLOSE, 0, 0);
    }
  }
  RefreshControllers();
}

}  // namespace PLATFORM
