#include "platform/window/Window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace PLATFORM {

struct WindowObject {
  std::string className;
  std::string title;
  WNDPROC procedure;
  int width;
  int height;
};

namespace {

struct WindowSystem {
  std::mutex lock;
  std::condition_variable posted;
  std::vector<WindowObject*> windows;
  std::deque<MSG> queue;
};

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

void OnQuitSignal(int) { g_pendingQuitSignals.fetch_add(1, std::memory_order_relaxed); }

// The first signal asks for a clean quit; a second one, when the first has
// not brought the program down, ends it at once.
void OnDeliveredQuitSignal(int signal) {
  if (g_receivedQuitSignals.fetch_add(1, std::memory_order_relaxed) >= 1) _exit(128 + signal);
  OnQuitSignal(signal);
}

// Caller holds the lock.
void TakePendingSignals(WindowSystem& system) {
  int pending = g_pendingQuitSignals.exchange(0, std::memory_order_relaxed);
  for (; pending > 0; --pending) {
    MSG message;
    if (!system.windows.empty()) {
      message.window = system.windows.front();
      message.message = WM_CLOSE;
    } else {
      message.message = WM_QUIT;
    }
    system.queue.push_back(message);
  }
}

bool IsLive(WindowSystem& system, HWND window) {
  for (WindowObject* w : system.windows)
    if (w == window) return true;
  return false;
}

}  // namespace

HWND CreateWindowA(const char* className, const char* title, WNDPROC procedure, int width, int height) {
  if (!procedure) return nullptr;
  WindowObject* window = new WindowObject{className ? className : "", title ? title : "", procedure, width, height};
  WindowSystem& system = System();
  std::lock_guard<std::mutex> guard(system.lock);
  system.windows.push_back(window);
  return window;
}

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
  }
  delete window;
}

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

LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!window) return 0;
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
    if (window && !IsLive(system, window)) return false;
    system.queue.push_back(MSG{window, message, wParam, lParam});
  }
  system.posted.notify_all();
  return true;
}

void PostQuitMessage(int exitCode) { PostMessageA(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

bool PeekMessageA(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, uint32_t remove) {
  WindowSystem& system = System();
  std::lock_guard<std::mutex> guard(system.lock);
  TakePendingSignals(system);
  for (auto it = system.queue.begin(); it != system.queue.end(); ++it) {
    if (window && it->window != window) continue;
    if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) continue;
    if (message) *message = *it;
    if (remove & PM_REMOVE) system.queue.erase(it);
    return true;
  }
  return false;
}

bool TranslateMessage(const MSG*) { return false; }

LRESULT DispatchMessageA(const MSG* message) {
  if (!message || !message->window) return 0;
  {
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    if (!IsLive(system, message->window)) return 0;
  }
  return SendMessageA(message->window, message->message, message->wParam, message->lParam);
}

bool WaitMessage() {
  WindowSystem& system = System();
  std::unique_lock<std::mutex> guard(system.lock);
  // Signals cannot notify the condition, so the wait wakes now and then.
  while (system.queue.empty() && g_pendingQuitSignals.load(std::memory_order_relaxed) == 0)
    system.posted.wait_for(guard, std::chrono::milliseconds(20));
  return true;
}

LRESULT DefWindowProcA(HWND, uint32_t, WPARAM, LPARAM) { return 0; }

void InstallQuitSignals() {
  if (g_signalsInstalled.exchange(true)) return;
  struct sigaction action = {};
  g_receivedQuitSignals.store(0);
  action.sa_handler = OnDeliveredQuitSignal;
  sigemptyset(&action.sa_mask);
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

void ResetWindowSystem() {
  WindowSystem& system = System();
  std::vector<WindowObject*> windows;
  {
    std::lock_guard<std::mutex> guard(system.lock);
    windows.swap(system.windows);
    system.queue.clear();
  }
  for (WindowObject* w : windows) delete w;
  g_pendingQuitSignals.store(0);
  g_receivedQuitSignals.store(0);
}

}  // namespace PLATFORM
