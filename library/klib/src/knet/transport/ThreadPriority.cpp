/*
 * Reads and raises the calling thread's priority through its Linux nice value, where lower means
 * more favoured.
 */
#include "knet/transport/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace NETWORK {

namespace {

pid_t KernelThreadId() { return pid_t(::syscall(SYS_gettid)); }

}  // namespace

int GetCurrentThreadNice() {
  // A nice value of -1 is valid, so only errno can tell it from a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, id_t(KernelThreadId()));
  return errno == 0 ? nice : 0;
}

int RaiseCurrentThreadPriority(int steps) {
  if (steps <= 0) return 0;
  const pid_t tid = KernelThreadId();
  const int current = GetCurrentThreadNice();
  const int wanted = current - steps;
  // First what privileges may allow; then the unprivileged floor.
  if (::setpriority(PRIO_PROCESS, id_t(tid), wanted) == 0) return steps;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return 0;
  // The limit is stored as 20 minus the nice value: 30 allows down to -10.
  const int floor = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - int(limit.rlim_cur);
  // Gives up if the floor gains nothing or already covered the failed request.
  if (floor >= current || floor <= wanted) return 0;
  return ::setpriority(PRIO_PROCESS, id_t(tid), floor) == 0 ? current - floor : 0;
}

}  // namespace NETWORK
