#pragma once
// Thread priorities in the engine's terms (0 normal, 2 the highest above it)
// on Linux, where they are nice values of the calling thread: priority p
// asks for the nice value p below the process's. Without CAP_SYS_NICE a
// process may lower a nice value only down to 20 minus its RLIMIT_NICE soft
// limit (usually 0, which allows nothing), so the raise may be partial or
// refused; the thread then runs at what it got, and the caller says so.

namespace NETWORK {

// Raises the calling thread by up to `steps` nice levels. Returns the
// levels applied: `steps`, fewer when the limit allows fewer, 0 when none.
int RaiseCurrentThreadPriority(int steps);

// The calling thread's nice value.
int GetCurrentThreadNice();

}  // namespace NETWORK
