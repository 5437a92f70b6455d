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
    Job job;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(task->mutex_);
      if (task->quit_) {
        task->idle_.Set();
        return 0;
      }
      if (task->count_ != 0) {
        job = std::move(task->ring_[task->head_]);
        task->ring_[task->head_] = Job();
        task->head_ = (task->head_ + 1) % kRingSize;
        --task->count_;
        have = true;
      } else {
        task->idle_.Set();
      }
    }
    if (!have) {
      task->wake_.Wait();
      continue;
    }
    const bool ok = job.work();
    std::lock_guard<std::mutex> lock(task->mutex_);
    task->done_.push_back(job.completion ? std::function<void()>([ok, completion = std::move(job.completion)] {
      completion(ok);
    })
                                         : std::function<void()>());
  }
}

bool KStorageTask::Queue(Work work, Completion completion) {
  if (!work) return false;
  const bool allowed = !hooks_.allowed || hooks_.allowed();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kRingSize || quit_) return false;
    ++outstanding_;
    if (!allowed) {
      // Fails at once; the caller hears so where it hears of every job.
      done_.push_back(completion ? std::function<void()>([completion = std::move(completion)] { completion(false); })
                                 : std::function<void()>());
    } else {
      ring_[(head_ + count_) % kRingSize] = Job{std::move(work), std::move(completion)};
      ++count_;
      idle_.Reset();
    }
  }
  if (hooks_.setBusy) hooks_.setBusy(true);
  if (allowed) wake_.Set();
  return true;
}

uint32_t KStorageTask::Pump() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(done_);
  }
  uint32_t ran = 0;
  for (auto& completion : ready) {
    if (!completion) continue;
    completion();
    ++ran;
  }
  bool settled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_ -= static_cast<uint32_t>(ready.size());
    settled = !ready.empty() && outstanding_ == 0;
  }
  if (settled && hooks_.setBusy) hooks_.setBusy(false);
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

bool KStorageTask::WaitIdle(uint32_t timeoutMs) { return idle_.Wait(timeoutMs); }

uint32_t KStorageTask::GetWorkerThreadId() const { return thread_ ? thread_->GetThreadId() : 0; }

}  // namespace NETWORK
