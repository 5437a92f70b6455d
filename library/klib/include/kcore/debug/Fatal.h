#pragma once
// Fatal errors: broken invariants and impossible conditions end here.

#include <cstdarg>

namespace KCORE {

// Receives (source file, line, message). Returning true asks the caller to
// break into the debugger.
using FatalErrorCallback = bool (*)(const char* file, int line, const char* message);

// Largest formatted fatal message, terminator included.
constexpr int kFatalMessageSize = 1024;

// Formats the message (at most 1,024 bytes). With a callback installed, returns
// its answer; without one, writes "Fatal error: <message>" to standard error and
// ends the process with exit code 1.
bool FatalError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool FatalErrorV(const char* file, int line, const char* format, va_list args);

// Installs a fatal callback, or none with null. Returns the previous one.
FatalErrorCallback SetFatalErrorHandler(FatalErrorCallback callback);
FatalErrorCallback GetFatalErrorHandler();

// Disk errors: the flag is set before the report and never cleared.
using FatalDiskErrorCallback = void (*)(const char* fileName);
void SetFatalDiskErrorHandler(FatalDiskErrorCallback callback);
void FatalDiskError(const char* fileName);
bool HasFatalDiskErrorOccurred();
// Tests only: clears the flag and the disk handler, so that one test's disk
// error does not stop the state machines of the tests after it.
void ResetFatalDiskErrorForTests();

}  // namespace KCORE

// Reports a fatal error at the calling place.
#define K_FATAL(...) ::KCORE::FatalError(__FILE__, __LINE__, __VA_ARGS__)
