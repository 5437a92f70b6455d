#pragma once
// The online storage's worker: jobs queued in a ring of 32 run one at a time
// on the thread "KStorageThread"; each job's completion then runs on the
// thread that pumps the task, so what a job fetched is handed over where the
// game reads it, before the next job starts.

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

// One job at a time, in queue order: a job starts only once the completion
// of the one before it has run on the pumping thread, so a job may rely on
// what its predecessor's completion did. The job queued while the worker is
// free starts at once; each later one starts at a Pump, at most one a Pump.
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

  // Called on the thread that pumps. Raises the busy flag. A job that comes
  // to start while online storage is not allowed does not run: its
  // completion gets false (at the next Pump when refused here). False,
  // queuing nothing, when the ring already holds 32 jobs waiting to start
  // or the work is empty.
  bool Queue(Work work, Completion completion);
  // Runs the completion of the finished job on the calling thread, or else
  // starts the next queued job; answers how many completions ran. Lowers the
  // busy flag once no job is queued, running or waiting for its completion.
  uint32_t Pump();
  void SetProfileHooks(ProfileHooks hooks);
  // Jobs queued and not yet handed back by Pump.
  uint32_t GetOutstandingCount() const;
  // Jobs queued and not yet started.
  uint32_t GetQueuedCount() const;
  // Waits until the worker has no job (the running one, if any, finished;
  // queued ones start only from Pump); false on time-out.
  bool WaitIdle(uint32_t timeoutMs);
  uint32_t GetWorkerThreadId() const;

 private:
  struct Job {
    Work work;
    Completion completion;
  };
  static uint32_t WorkerMain(void* self);
  // Takes the head job off the ring and hands it to the worker, or refuses
  // it while online storage is not allowed; the pumping thread only.
  void StartHead(bool completeRefusalNow, uint32_t* ran);
  void Settle(uint32_t finished);

  mutable std::mutex mutex_;
  std::array<Job, kRingSize> ring_;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  // The started job: its work waits here for the worker, its completion for
  // the Pump after the work has finished.
  Work handedWork_;
  Completion running_;
  bool started_ = false;
  bool finished_ = false;
  bool succeeded_ = false;
  // Completions of jobs refused when queued, run by the next Pump.
  std::deque<Completion> refused_;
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
