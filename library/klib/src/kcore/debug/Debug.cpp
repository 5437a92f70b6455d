/*
 * Sends formatted debug text to named targets, each with an enabled switch and an optional echo to
 * stdout or stderr, and to registered listeners. The shared manager is reference counted: settings
 * and listeners exist only between the first CreateDebugManager and the matching last
 * ReleaseDebugManager. One recursive lock guards it, while the thread name is kept per thread and
 * needs no lock.
 */
#include "kcore/debug/Debug.h"

#include "kcore/thread/ThreadContext.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KCORE {
namespace {

constexpr size_t kDebugMessageSize = 4096;

struct Listener {
  std::string target;  // empty: every target
  DebugListener function;
  void* context;
};

struct Target {
  DebugEcho echo = DebugEcho::None;
  bool enabled = true;
};

struct DebugManager {
  std::map<std::string, Target> targets{{"Default", Target{}}};
  std::vector<Listener> listeners;
};

// Listeners may print again, so the lock is recursive.
std::recursive_mutex& ManagerLock() {
  // Never deleted, so the lock outlasts the other static objects at exit.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::unique_ptr<DebugManager> g_manager;
int g_useCount = 0;

thread_local std::string t_threadName;

// Needs the lock held and a live manager. An unknown name is added with default settings, so
// merely printing to a target makes HasDebugTarget true for it.
Target& TargetLocked(const char* name) { return g_manager->targets[name ? name : "Default"]; }

}  // namespace

ScopedDebugSource* GetCurrentDebugSource() { return GetThreadContext()->currentDebugSource; }
void SetCurrentDebugSource(ScopedDebugSource* source) { GetThreadContext()->currentDebugSource = source; }

void CreateDebugManager() {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  // Only the first call builds the manager, but each call names its thread "Main Thread".
  if (g_useCount++ == 0) g_manager = std::make_unique<DebugManager>();
  RegisterDebugThread("Main Thread");
}

void ReleaseDebugManager() {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (g_useCount == 0) return;
  if (--g_useCount == 0) g_manager.reset();
}

bool IsDebugManagerActive() {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  return g_manager != nullptr;
}

void RegisterDebugThread(const char* name) { t_threadName = name ? name : ""; }

// The pointer holds until this thread registers another name or ends.
const char* GetDebugThreadName() { return t_threadName.c_str(); }

void SetDebugTargetEcho(const char* target, DebugEcho echo) {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (g_manager) TargetLocked(target).echo = echo;
}

void SetDebugTargetEnabled(const char* target, bool enabled) {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (g_manager) TargetLocked(target).enabled = enabled;
}

bool HasDebugTarget(const char* target) {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  return g_manager && target && g_manager->targets.count(target) != 0;
}

void AddDebugListener(const char* target, DebugListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (g_manager && listener) g_manager->listeners.push_back({target ? target : "", listener, context});
}

void RemoveDebugListener(DebugListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (!g_manager) return;
  // Matches on function and context alone, so one call removes the pair from every target it was
  // added for.
  auto& listeners = g_manager->listeners;
  listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                 [&](const Listener& l) { return l.function == listener && l.context == context; }),
                  listeners.end());
}

// Without a manager, or for a disabled target, the text is formatted and then dropped. Listeners
// run with the lock held, so prints from other threads wait for them.
void DebugPrintV(const char* target, const char* format, va_list args) {
  if (!target) target = "Default";
  char text[kDebugMessageSize];
  size_t used = 0;
  if (ScopedDebugSource* source = GetCurrentDebugSource()) {
    used = static_cast<size_t>(std::snprintf(text, sizeof text, "%s", source->GetPrefix()));
    // snprintf returns the length it wanted: a prefix of 5000 characters is cut to 4095 here,
    // leaving room for the terminator.
    used = std::min(used, sizeof text - 1);
  }
  std::vsnprintf(text + used, sizeof text - used, format ? format : "", args);

  std::lock_guard<std::recursive_mutex> lock(ManagerLock());
  if (!g_manager) return;
  const Target& settings = TargetLocked(target);
  if (!settings.enabled) return;
  if (settings.echo != DebugEcho::None) {
    std::FILE* stream = settings.echo == DebugEcho::Stdout ? stdout : stderr;
    std::fputs(text, stream);
    std::fflush(stream);
  }
  // Copied: a listener may add or remove listeners.
  const std::vector<Listener> listeners = g_manager->listeners;
  // A listener removed during this pass still gets the message; one added does not.
  for (const Listener& listener : listeners) {
    if (listener.target.empty() || listener.target == target) listener.function(listener.context, target, text);
  }
}

void DebugPrint(const char* target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV(target, format, args);
  va_end(args);
}

void DebugOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV("Default", format, args);
  va_end(args);
}

}  // namespace KCORE
