#pragma once
// Test support: runs work in a child process that is stopped (ptrace) at
// every system call of any of its threads that changes the disk (writes,
// truncations, renames, removals, folder creation, syncs and opens that
// create or truncate) and killed with SIGKILL at the n-th of them. A test
// runs it for n = 1, 2, ... until the work finishes before its n-th write,
// and checks after each kill what the disk holds.

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

// ThreadSanitizer refuses to start threads in a child forked from a process
// that has threads, and the work saves on a worker thread.
#if defined(__SANITIZE_THREAD__)
#define TEST_SUPPORT_WRITE_KILL_UNAVAILABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEST_SUPPORT_WRITE_KILL_UNAVAILABLE 1
#endif
#endif
#if defined(TEST_SUPPORT_WRITE_KILL_UNAVAILABLE)
#define TEST_SUPPORT_SKIP_WHERE_WRITE_KILL_UNAVAILABLE()                                                  \
  GTEST_SKIP() << "ThreadSanitizer starts no threads in a child forked from a process with threads, " \
                  "and the killed save runs on a worker thread"
#else
#define TEST_SUPPORT_SKIP_WHERE_WRITE_KILL_UNAVAILABLE() static_cast<void>(0)
#endif

namespace test_support {

enum class WriteKillResult { Killed, Finished, Failed };

inline bool WriteKillChangesDisk(const user_regs_struct& regs) {
  switch (regs.orig_rax) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_sync_file_range:
    case SYS_truncate:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_link:
    case SYS_linkat:
    case SYS_creat:
      return true;
    case SYS_open:
      return (regs.rsi & (O_CREAT | O_TRUNC)) != 0;
    case SYS_openat:
      return (regs.rdx & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

// Killed: the child was killed at its n-th write. Finished: it ended by
// itself (exit status 0) before that. Failed: anything else (the tracing
// failed, or the work ended with another status).
inline WriteKillResult RunKilledAtWrite(int n, const std::function<void()>& work) {
  const pid_t child = fork();
  if (child < 0) return WriteKillResult::Failed;
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    work();
    // No exit handlers: the parent's state copied into the child is not ours
    // to tear down.
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) return WriteKillResult::Failed;
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
  ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  std::map<pid_t, bool> inCall;
  int writes = 0;
  for (;;) {
    const pid_t thread = waitpid(-1, &status, __WALL);
    if (thread < 0) {
      if (errno == EINTR) continue;
      return WriteKillResult::Failed;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (thread == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? WriteKillResult::Finished
                                                                              : WriteKillResult::Failed;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    int deliver = 0;
    if (signal == (SIGTRAP | 0x80)) {
      bool& entering = inCall[thread];
      entering = !entering;
      user_regs_struct regs{};
      if (entering && ptrace(PTRACE_GETREGS, thread, nullptr, &regs) == 0 && WriteKillChangesDisk(regs) &&
          ++writes == n) {
        kill(child, SIGKILL);
        // Reap every thread of the child, the leader last.
        for (;;) {
          const pid_t gone = waitpid(-1, &status, __WALL);
          if (gone < 0 || (gone == child && (WIFEXITED(status) || WIFSIGNALED(status)))) break;
        }
        while (waitpid(-1, &status, __WALL | WNOHANG) > 0) {
        }
        return WriteKillResult::Killed;
      }
    } else if (signal == SIGTRAP || signal == SIGSTOP) {
      // Clone events and the first stop of a new thread: not the program's.
    } else {
      deliver = signal;
    }
    ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
}

}  // namespace test_support
