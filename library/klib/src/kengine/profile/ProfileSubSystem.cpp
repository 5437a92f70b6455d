/*
 * Runs queued jobs one at a time, each tied to a subsystem that reports how far the job has got.
 * RunCurrentJob starts the job at the ring's head once, then polls the subsystem's Update until
 * its status retires the job. Update polls the subsystem's processors; a threaded one posts work
 * to its worker and leaves a pending step, which runs on the polling thread once the worker is
 * idle. The ring calls a job's own completion, with false, only when the job is refused, cleared
 * or dropped; success and failure go through the completion held by the subsystem.
 */
#include "kengine/profile/ProfileSubSystem.h"

#include <algorithm>

#include "kcore/debug/Fatal.h"
#include "kcore/thread/Thread.h"

namespace KENGINE {

namespace {

// The save worker's stack: file work and the XML writer, nothing deep.
constexpr uint32_t kProfileSubSystemWorkerStack = 0x20000;

}  // namespace

void ProfileSubSystem::ManualProcessor::SetStatus(uint32_t code) {
  state_ = code;
  owner_.SetStatus(code);
}

ProfileSubSystem::ThreadProcessor::ThreadProcessor()
    : worker_(std::make_unique<KCORE::WorkerThread>("SaveManager", 0, kProfileSubSystemWorkerStack, 1)) {
  worker_->SetJob(this, &ThreadProcessor::Run);
}

// The worker's job holds a raw pointer to this object, so the worker stops before the members Run
// reads are destroyed.
ProfileSubSystem::ThreadProcessor::~ThreadProcessor() { worker_->Stop(); }

void ProfileSubSystem::ThreadProcessor::Run(void* self, void* /*argument*/) {
  auto* processor = static_cast<ThreadProcessor*>(self);
  std::function<void()> work = std::move(processor->work_);
  processor->work_ = nullptr;
  if (work) work();
}

void ProfileSubSystem::ThreadProcessor::Post(std::function<void()> work) {
  // The worker only reads work_ after the kick, and the kick waits for the
  // worker to be idle first.
  worker_->WaitIdle();
  work_ = std::move(work);
  if (!worker_->Kick(this)) K_FATAL("the save worker has stopped");
}

// There is a single slot: a second step set before Process takes the first replaces it.
void ProfileSubSystem::ThreadProcessor::SetPending(Step step) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_ = std::move(step);
}

bool ProfileSubSystem::ThreadProcessor::IsIdle() const { return worker_->IsIdle(); }

bool ProfileSubSystem::ThreadProcessor::WaitIdle(uint32_t timeoutMs) const { return worker_->WaitIdle(timeoutMs); }

uint32_t ProfileSubSystem::ThreadProcessor::GetThreadId() const { return worker_->GetThreadId(); }

// False means no step was pending, even if the worker is busy; true means a step is still waiting
// or has just run.
bool ProfileSubSystem::ThreadProcessor::Process() {
  Step step;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (!pending_) return false;
    if (!worker_->IsIdle()) return true;
    step = std::move(pending_);
    pending_ = nullptr;
  }
  // Runs outside the lock, so the step can call SetPending for the next stage without deadlocking.
  step();
  return true;
}

void ProfileSubSystem::AddProcessor(Processor* processor) {
  if (processor == nullptr) return;
  if (std::find(processors_.begin(), processors_.end(), processor) == processors_.end())
    processors_.push_back(processor);
}

void ProfileSubSystem::RemoveProcessor(Processor* processor) {
  processors_.erase(std::remove(processors_.begin(), processors_.end(), processor), processors_.end());
}

bool ProfileSubSystem::Process() {
  bool all = true;
  // The call stands before the && so that a false result does not skip the later processors; the
  // copy lets them change the list meanwhile.
  for (Processor* processor : std::vector<Processor*>(processors_)) all = processor->Process() && all;
  return all;
}

// Each status is reported once, then reset to idle. A status set during a processor's step
// outranks its busy result: a step that sets StatusSucceeded makes Update return that, although
// Process returned true.
uint32_t ProfileSubSystem::Update() {
  if (status_ == StatusIdle) {
    for (Processor* processor : std::vector<Processor*>(processors_)) {
      const bool busy = processor->Process();
      if (status_ != StatusIdle) break;
      if (busy) {
        status_ = StatusBusy;
        break;
      }
    }
  }
  const uint32_t status = status_;
  status_ = StatusIdle;
  if ((status == StatusSucceeded || status == StatusFailed) && completion_) {
    // Cleared first: the delegate may queue the next job of this subsystem.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    completion(status == StatusSucceeded);
  }
  return status;
}

bool ProfileJobRing::AddJob(ProfileSubSystem* subsystem, std::function<void()> start,
                            ProfileSubSystem::Completion completion) {
  if (GetCount() >= kCapacity || subsystem == nullptr || !start) {
    if (completion) completion(false);
    return false;
  }
  Job& job = jobs_[tail_ % kCapacity];
  job.started = false;
  job.subsystem = subsystem;
  job.start = std::move(start);
  job.completion = std::move(completion);
  ++tail_;
  return true;
}

void ProfileJobRing::RemoveHead() {
  Job& job = jobs_[head_ % kCapacity];
  job.start = nullptr;
  job.completion = nullptr;
  job.subsystem = nullptr;
  job.started = false;
  ++head_;
}

// Each job leaves the ring before its completion runs, and a job queued by that completion is
// cleared by the same loop.
void ProfileJobRing::ClearJobs() {
  while (!HasNoJobs()) {
    ProfileSubSystem::Completion completion = std::move(jobs_[head_ % kCapacity].completion);
    RemoveHead();
    if (completion) completion(false);
  }
}

void ProfileJobRing::DiscardJobs() {
  while (!HasNoJobs()) RemoveHead();
}

bool ProfileJobRing::HasJobOf(const ProfileSubSystem* subsystem) const {
  for (uint32_t i = head_; i != tail_; ++i)
    if (jobs_[i % kCapacity].subsystem == subsystem) return true;
  return false;
}

// Drains the ring and refills it in order, started flags included: dropping A from A, B, A, C
// leaves B, C. Completions run last, when the ring is whole again.
void ProfileJobRing::DropJobsOf(const ProfileSubSystem* subsystem) {
  std::vector<Job> kept;
  std::vector<ProfileSubSystem::Completion> dropped;
  while (!HasNoJobs()) {
    Job& job = jobs_[head_ % kCapacity];
    if (job.subsystem == subsystem) {
      dropped.push_back(std::move(job.completion));
    } else {
      kept.push_back(std::move(job));
    }
    RemoveHead();
  }
  for (Job& job : kept) {
    jobs_[tail_ % kCapacity] = std::move(job);
    ++tail_;
  }
  for (ProfileSubSystem::Completion& completion : dropped)
    if (completion) completion(false);
}

ProfileJobRing::Poll ProfileJobRing::RunCurrentJob() {
  if (HasNoJobs()) return Poll::Empty;
  const uint32_t index = head_;
  Job& job = jobs_[index % kCapacity];
  ProfileSubSystem* subsystem = job.subsystem;
  if (!job.started) {
    job.started = true;
    // The start may queue further jobs; it never removes this one.
    std::function<void()> start = job.start;
    start();
  }
  const uint32_t status = subsystem->Update();
  switch (status) {
    // These three statuses leave the job at the head, already started, to be polled again.
    case ProfileSubSystem::StatusConnectOnline: return Poll::ConnectOnline;
    case ProfileSubSystem::StatusForceSignOut: return Poll::ForceSignOut;
    case ProfileSubSystem::StatusBusy: return Poll::Busy;
    default: break;
  }
  // A completion run inside Update may have cleared the ring (a sign-out):
  // only the job still at the head is removed.
  if (head_ == index && !HasNoJobs()) RemoveHead();
  switch (status) {
    case ProfileSubSystem::StatusSucceeded:
    case ProfileSubSystem::StatusDone: return Poll::Succeeded;
    case ProfileSubSystem::StatusFailed: return Poll::Failed;
    // An idle status ends here too: no processor had work left for the job.
    default: return Poll::Dropped;
  }
}

}  // namespace KENGINE
