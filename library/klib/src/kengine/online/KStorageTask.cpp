/*
 * Runs queued storage jobs one at a time on a worker thread and hands their results back to the
 * thread that calls Pump. Queue puts a job in a fixed ring, StartHead passes the oldest to the
 * worker, and a later Pump runs its completion and lowers the outstanding count through Settle.
 * The mutex guards the state shared with the worker; hooks and completions are called outside it,
 * so a completion may queue another job.
 */
#include "kengine/online/KStorageTask.h"

#include "kcore/debug/Fatal.h"
#include "kcore/thread/Thread.h"

namespace NETWORK {

KStorageTask::KStorageTask() {
  thread_ = KCORE::CreateThread(&KStorageTask::WorkerMain, "KStorageThread", this);
  if (thread_ == nullptr) K_FATAL("the online storage's thread cannot be created");
  thread_->Start();
}

KStorageTask::~KStorageTask() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.Set();
  KCORE::DestroyThread(thread_);
}

uint32_t KStorageTask::WorkerMain(void* self) {
  auto* task = static_cast<KStorageTask*>(self);
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> lock(task->mutex_);
      // Checked before handedWork_, so at shutdown a job handed over but not yet picked up is
      // dropped without its completion being run.
      if (task->quit_) {
        task->idle_.Set();
        return 0;
      }
      if (task->handedWork_) {
        work = std::move(task->handedWork_);
        task->handedWork_ = nullptr;
      } else {
        task->idle_.Set();
      }
    }
    if (!work) {
      task->wake_.Wait();
      continue;
    }
    const bool ok = work();
    std::lock_guard<std::mutex> lock(task->mutex_);
    task->succeeded_ = ok;
    task->finished_ = true;
  }
}

void KStorageTask::StartHead(bool completeRefusalNow, uint32_t* ran) {
  Job job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ || count_ == 0) return;
    job = std::move(ring_[head_]);
    ring_[head_] = Job();
    head_ = (head_ + 1) % kRingSize;
    --count_;
  }
  // Whether online storage may be used is asked when the job starts, not
  // when it was queued: the profile may have gone offline in between.
  if (hooks_.allowed && !hooks_.allowed()) {
    // A refusal met inside Queue is kept for Pump, so the caller's completion does not run before
    // Queue returns. ran may be null on this path.
    if (!completeRefusalNow) {
      std::lock_guard<std::mutex> lock(mutex_);
      refused_.push_back(std::move(job.completion));
      return;
    }
    if (job.completion) {
      job.completion(false);
      ++*ran;
    }
    Settle(1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    finished_ = false;
    running_ = std::move(job.completion);
    handedWork_ = std::move(job.work);
    // Reset under the same lock that hands over the work. The worker sets idle_ under that lock
    // and only when it finds no work, so it cannot report idle over a waiting job.
    idle_.Reset();
  }
  wake_.Set();
}

void KStorageTask::Settle(uint32_t finished) {
  bool settled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_ -= finished;
    // Pump settles even when nothing was refused, and a zero count must not clear the busy flag.
    // Settling follows the completion: if the last job's completion queues another, outstanding_
    // goes 1, 2, 1 and the profile stays busy.
    settled = finished != 0 && outstanding_ == 0;
  }
  if (settled && hooks_.setBusy) hooks_.setBusy(false);
}

bool KStorageTask::Queue(Work work, Completion completion) {
  if (!work) return false;
  bool startNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kRingSize || quit_) return false;
    ++outstanding_;
    ring_[(head_ + count_) % kRingSize] = Job{std::move(work), std::move(completion)};
    ++count_;
    startNow = !started_ && count_ == 1;
  }
  if (hooks_.setBusy) hooks_.setBusy(true);
  if (startNow) StartHead(false, nullptr);
  return true;
}

uint32_t KStorageTask::Pump() {
  uint32_t ran = 0;
  std::deque<Completion> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused.swap(refused_);
  }
  for (Completion& completion : refused) {
    if (!completion) continue;
    completion(false);
    ++ran;
  }
  Settle(uint32_t(refused.size()));

  Completion completion;
  bool finished = false;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ && finished_) {
      completion = std::move(running_);
      running_ = nullptr;
      // Cleared before the completion runs, so a job it queues on an empty ring can start at once.
      started_ = finished_ = false;
      ok = succeeded_;
      finished = true;
    }
  }
  if (finished) {
    // The next job starts at the next Pump, after this completion.
    if (completion) {
      completion(ok);
      ++ran;
    }
    Settle(1);
    return ran;
  }
  StartHead(true, &ran);
  return ran;
}

void KStorageTask::SetProfileHooks(ProfileHooks hooks) { hooks_ = std::move(hooks); }

uint32_t KStorageTask::GetOutstandingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

uint32_t KStorageTask::GetQueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// Idle means the worker holds no job; completions may still wait for Pump and jobs may still be in
// the ring.
bool KStorageTask::WaitIdle(uint32_t timeoutMs) { return idle_.Wait(timeoutMs); }

uint32_t KStorageTask::GetWorkerThreadId() const { return thread_ ? thread_->GetThreadId() : 0; }

}  // namespace NETWORK
