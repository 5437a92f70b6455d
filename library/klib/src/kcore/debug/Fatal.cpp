/*
 * Reports errors the process cannot continue from. FatalError formats its arguments through
 * FatalErrorV, which asks the installed callback or else prints the text and ends the process.
 * Disk errors take their own callback first and fall back to the same route. The callbacks and the
 * disk flag are atomics, so they can be set and read from different threads without a lock.
 */
#include "kcore/debug/Fatal.h"

#include "kmemory/heap/MemoryManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace KCORE {
namespace {

std::atomic<FatalErrorCallback> g_fatalCallback{nullptr};
std::atomic<FatalDiskErrorCallback> g_diskCallback{nullptr};
std::atomic<bool> g_diskErrorOccurred{false};

// The memory manager reports running out of memory through this.
void MemoryFatalHook(const char* file, int line, const char* message) { FatalError(file, line, "%s", message); }

void DefaultDiskError(const char* fileName) {
  FatalError(__FILE__, __LINE__, "Fatal disk error while operating file: %s", fileName);
}

}  // namespace

bool FatalErrorV(const char* file, int line, const char* format, va_list args) {
  char message[kFatalMessageSize];
  // A longer message is cut to the buffer and still ends in 0.
  std::vsnprintf(message, sizeof message, format, args);
  if (FatalErrorCallback callback = g_fatalCallback.load()) {
    return callback(file, line, message);
  }
  // Stands in for the "Fatal error" message box: the process cannot go on.
  std::fprintf(stderr, "Fatal error: %s\n", message);
  // _exit does not flush stdio buffers, so pending output would be lost without these calls.
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(1);
}

bool FatalError(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool answer = FatalErrorV(file, line, format, args);
  va_end(args);
  return answer;
}

FatalErrorCallback SetFatalErrorHandler(FatalErrorCallback callback) {
  // Memory exhaustion reaches the callback through this hook, which is installed even when
  // callback is null.
  MemoryManager::SetFatalHook(&MemoryFatalHook);
  return g_fatalCallback.exchange(callback);
}

FatalErrorCallback GetFatalErrorHandler() { return g_fatalCallback.load(); }

void SetFatalDiskErrorHandler(FatalDiskErrorCallback callback) { g_diskCallback.store(callback); }

void FatalDiskError(const char* fileName) {
  // Set before the handler runs, since the default one may end the process.
  g_diskErrorOccurred.store(true);
  if (FatalDiskErrorCallback callback = g_diskCallback.load()) {
    callback(fileName);
  } else {
    DefaultDiskError(fileName);
  }
}

bool HasFatalDiskErrorOccurred() { return g_diskErrorOccurred.load(); }

void ResetFatalDiskErrorForTests() {
  g_diskCallback.store(nullptr);
  g_diskErrorOccurred.store(false);
}

}  // namespace KCORE
