#pragma once
// The online storage's worker: jobs queued in a ring of 32 run one at a time
// on the thread "KStorageThread"; each job's completion then runs on the
// thread that pumps the task, so what a job fetched is handed over where the
// game reads it.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/thread/Sync.h"

namespace KCORE {
class Thread;
}

namespace NETWORK {

class KStorageTask {
 public:
  static constexpr uint32_t kRingSize = 32;
  // Runs on the worker; answers success.
  using Work = std::function<bool()>;
  // Runs on the pumping thread with the work's answer.
  using Completion = std::function<void(bool success)>;

  // The profile's part: whether online storage may be used now, and its
  // busy flag. Unset, every job runs and no flag is kept.
  struct ProfileHooks {
    std::function<bool()> allowed;
    std::function<void(bool busy)> setBusy;
  };

  KStorageTask();
  // Lets the running job end; queued jobs that have not started are dropped
  // with their completions, as are completions not yet pumped.
  ~KStorageTask();
  KStorageTask(const KStorageTask&) = delete;
  KStorageTask& operator=(const KStorageTask&) = delete;

  // Called on the thread that pumps. Raises the busy flag. A job queued
  // while online storage is not allowed does not run: its completion gets
  // false at the next Pump. False, queuing nothing, when the ring already
  // holds 32 jobs waiting to start or the work is empty.
  bool Queue(Work work, Completion completion);
  // Runs the completions of finished jobs on the calling thread; answers how
  // many ran. Lowers the busy flag once no job is queued, running or
  // waiting for its completion.
  uint32_t Pump();
  void SetProfileHooks(ProfileHooks hooks);
  // Jobs queued and not yet handed back by Pump.
  uint32_t GetOutstandingCount() const;
  // Jobs queued and not yet started.
  uint32_t GetQueuedCount() const;
  // Waits until no job is queued or running; false on time-out.
  bool WaitIdle(uint32_t timeoutMs);
  uint32_t GetWorkerThreadId() const;

 private:
  struct Job {
    Work work;
    Completion completion;
  };
  static uint32_t WorkerMain(void* self);

  mutable std::mutex mutex_;
  std::array<Job, kRingSize> ring_;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  // Completions to run (null for jobs without one), one per finished job.
  std::deque<std::function<void()>> done_;
  uint32_t outstanding_ = 0;
  ProfileHooks hooks_;
  bool quit_ = false;
  PLATFORM::Event wake_{false, false};
  PLATFORM::Event idle_{true, true};
  KCORE::Thread* thread_ = nullptr;
};

// A component's request record on the storage task: the task, the counters
// of its requests and the slots of up to three requests in flight (-1 none).
struct KStorageRequestRecord {
  explicit KStorageRequestRecord(KStorageTask* owner = nullptr) : task(owner) {}
  ~KStorageRequestRecord() { Release(); }
  KStorageRequestRecord(const KStorageRequestRecord&) = delete;
  KStorageRequestRecord& operator=(const KStorageRequestRecord&) = delete;
  void Release() {
    task = nullptr;
    counters.fill(0);
    slots.fill(-1);
  }

  KStorageTask* task = nullptr;
  std::array<uint32_t, 9> counters{};
  std::array<int32_t, 3> slots{-1, -1, -1};
};

}  // namespace NETWORK
