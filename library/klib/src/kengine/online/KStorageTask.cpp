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
    if (job.completion) task->done_.push_back([ok, completion = std::move(job.completion)] { completion(ok); });
  }
}

bool KStorageTask::Queue(Work work, Completion completion) {
  if (!work) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kRingSize || quit_) return false;
    ring_[(head_ + count_) % kRingSize] = Job{std::move(work), std::move(completion)};
    ++count_;
    idle_.Reset();
  }
  wake_.Set();
  return true;
}

uint32_t KStorageTask::Pump() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(done_);
  }
  for (auto& completion : ready) completion();
  return static_cast<uint32_t>(ready.size());
}

uint32_t KStorageTask::GetQueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool KStorageTask::WaitIdle(uint32_t timeoutMs) { return idle_.Wait(timeoutMs); }

uint32_t KStorageTask::GetWorkerThreadId() const { return thread_ ? thread_->GetThreadId() : 0; }

}  // namespace NETWORK
