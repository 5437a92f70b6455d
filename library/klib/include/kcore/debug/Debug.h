#pragma once
// Debug output: named targets that collect formatted text. The built-in
// target "Default" always exists. A target can echo what it receives to
// standard output or standard error and can have listeners (an in-game
// console, a log file, a test).

#include "kcore/text/String.h"

#include <cstdarg>

namespace KCORE {

// A named source of debug output; a component sets the prefix to its name in
// square brackets. While a source is the thread's current one, its prefix
// starts every line printed on that thread.
class ScopedDebugSource {
 public:
  ScopedDebugSource() = default;
  virtual ~ScopedDebugSource() = default;
  void SetPrefix(const char* prefix) { prefix_ = prefix ? prefix : ""; }
  const char* GetPrefix() const { return prefix_.c_str(); }
  const String& Prefix() const { return prefix_; }

 private:
  String prefix_;
};

// The calling thread's current debug source (null when none), kept in its
// thread context.
ScopedDebugSource* GetCurrentDebugSource();
void SetCurrentDebugSource(ScopedDebugSource* source);

// Creates the process's debug manager (counted: each call needs a matching
// release) and registers the calling thread as "Main Thread".
void CreateDebugManager();
void ReleaseDebugManager();
bool IsDebugManagerActive();

// Names the calling thread in the debug output's records.
void RegisterDebugThread(const char* name);
const char* GetDebugThreadName();

enum class DebugEcho { None, Stdout, Stderr };

// Targets are created on first use. Setting on a missing target creates it.
void SetDebugTargetEcho(const char* target, DebugEcho echo);
void SetDebugTargetEnabled(const char* target, bool enabled);
bool HasDebugTarget(const char* target);

// Receives every text a target prints (after the source prefix is added).
using DebugListener = void (*)(void* context, const char* target, const char* text);
// A null target listens to all targets.
void AddDebugListener(const char* target, DebugListener listener, void* context);
void RemoveDebugListener(DebugListener listener, void* context);

// Formats (at most 4,095 bytes) and prints to a target. Does nothing while no
// debug manager exists.
void DebugPrint(const char* target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugPrintV(const char* target, const char* format, va_list args);
// Prints to "Default".
void DebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace KCORE
