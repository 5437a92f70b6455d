// Windows destroyed from outside the program on X11 (a window manager's
// kill, xdotool): the server answers every later request on the window with
// BadDrawable or BadWindow. The watch takes those errors for the window's
// loss, once, instead of letting them print (or end the program) one a
// frame, and the pump turns the loss into a close. Kept apart from the rest
// of the window layer: Xlib's macros (None, Bool, Window) stay in this file.
#define SDL_VIDEO_DRIVER_X11 1
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>

#include "X11Watch.h"

namespace PLATFORM {

namespace {

// Slots a handler can read without locks: it runs inside any Xlib call, on
// whichever thread made it.
constexpr int kX11WatchSlots = 16;
struct X11WatchSlot {
  std::atomic<unsigned long> xid{0};
  std::atomic<SDL_Window*> window{nullptr};
  std::atomic<bool> lost{false};
  std::atomic<bool> reported{false};
};
X11WatchSlot g_x11Slots[kX11WatchSlots];
std::atomic<int> g_x11NextSlot{0};
std::atomic<unsigned long> g_x11Swallowed{0};
XErrorHandler g_x11PreviousHandler = nullptr;

X11WatchSlot* X11WatchFind(unsigned long xid) {
  if (xid == 0) return nullptr;
  for (X11WatchSlot& slot : g_x11Slots)
    if (slot.xid.load(std::memory_order_acquire) == xid) return &slot;
  return nullptr;
}

int X11WatchOnError(Display* display, XErrorEvent* error) {
  // GLX reports a dead drawable with its own error code: the resource id
  // tells whose it is either way.
  if (X11WatchSlot* slot = X11WatchFind(error->resourceid)) {
    if (error->error_code == BadDrawable || error->error_code == BadWindow || error->error_code >= 128) {
      slot->lost.store(true, std::memory_order_release);
      g_x11Swallowed.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
  }
  return g_x11PreviousHandler ? g_x11PreviousHandler(display, error) : 0;
}

unsigned long X11WatchId(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace

void StartX11Watch() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_x11PreviousHandler = XSetErrorHandler(&X11WatchOnError);
  // The server's notice of a destroyed window reaches the pump as a system
  // event.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void WatchX11Window(SDL_Window* window) {
  const unsigned long xid = X11WatchId(window);
  if (xid == 0) return;
  // The oldest slot gives way; a lost window's slot stays until then, for
  // the errors of its tear-down.
  X11WatchSlot& slot = g_x11Slots[g_x11NextSlot.fetch_add(1) % kX11WatchSlots];
  slot.xid.store(0, std::memory_order_release);
  slot.window.store(window, std::memory_order_relaxed);
  slot.lost.store(false, std::memory_order_relaxed);
  slot.reported.store(false, std::memory_order_relaxed);
  slot.xid.store(xid, std::memory_order_release);
}

void ForgetX11Window(SDL_Window* window) {
  for (X11WatchSlot& slot : g_x11Slots) {
    if (slot.window.load(std::memory_order_relaxed) != window) continue;
    // A lost window keeps its id: destroying it answers with one more error.
    if (!slot.lost.load(std::memory_order_acquire)) slot.xid.store(0, std::memory_order_release);
    slot.window.store(nullptr, std::memory_order_relaxed);
  }
}

void NoteX11Event(const SDL_SysWMmsg* message) {
  if (!message || message->subsystem != SDL_SYSWM_X11) return;
  const XEvent& event = message->msg.x11.event;
  if (event.type != DestroyNotify) return;
  if (X11WatchSlot* slot = X11WatchFind(event.xdestroywindow.window)) {
    if (slot->window.load(std::memory_order_relaxed)) slot->lost.store(true, std::memory_order_release);
  }
}

SDL_Window* TakeLostX11Window() {
  for (X11WatchSlot& slot : g_x11Slots) {
    SDL_Window* window = slot.window.load(std::memory_order_relaxed);
    if (!window || !slot.lost.load(std::memory_order_acquire)) continue;
    if (slot.reported.exchange(true)) continue;
    return window;
  }
  return nullptr;
}

bool IsX11WindowLost(SDL_Window* window) {
  if (!window) return false;
  for (X11WatchSlot& slot : g_x11Slots)
    if (slot.window.load(std::memory_order_relaxed) == window) return slot.lost.load(std::memory_order_acquire);
  return false;
}

}  // namespace PLATFORM
