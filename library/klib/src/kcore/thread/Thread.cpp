/*
 * Wraps platform threads and keeps a registry of the main thread and of those made by
 * CreateThread. Such a thread is created unstarted, entered in the registry, released by Start and
 * removed by DestroyThread, which also joins it; raw threads bypass the registry and are freed by
 * JoinRawThread. WorkerThread builds on this with one thread that runs a job for each Kick, its
 * idle_ and start_ events passing control back and forth.
 */
#include "kcore/thread/Thread.h"

#include <cfenv>
#include <mutex>

#include "kcore/debug/Fatal.h"
#include "platform/system/Time.h"

namespace KCORE {

namespace {

struct RegistryEntry {
  std::string name;
  uint32_t threadId;
  Thread* thread;  // null for the main thread's record
};

// Never destroyed: threads may still register and leave during static
// destruction.
struct Registry {
  std::mutex mutex;
  std::vector<RegistryEntry> entries;
  std::atomic<uint32_t> mainThreadId{0};  // read without the lock
  uint32_t mainThreadUses = 0;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

thread_local Thread* t_currentThread = nullptr;

}  // namespace

// ---- Main thread

void RegisterMainThread() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Calls nest: two registrations and two removals take the count through 1, 2, 1, 0. The thread
  // of the first call stays the main thread until the count is back at 0.
  if (registry.mainThreadUses++ > 0) return;
  const uint32_t self = PLATFORM::CurrentThreadId();
  registry.mainThreadId.store(self);
  // Placed in front, while CreateThread appends, so the main thread is listed first.
  registry.entries.insert(registry.entries.begin(), RegistryEntry{"Main Thread", self, nullptr});
}

void UnregisterMainThread() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.mainThreadUses == 0 || --registry.mainThreadUses > 0) return;
  for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
    if (it->thread == nullptr && it->threadId == registry.mainThreadId.load()) {
      registry.entries.erase(it);
      break;
    }
  }
  registry.mainThreadId.store(0);
}

bool IsMainThread() {
  const uint32_t mainThreadId = GetRegistry().mainThreadId.load();
  // An id of 0 stands for no registered main thread, and then no caller is the main thread.
  return mainThreadId != 0 && mainThreadId == PLATFORM::CurrentThreadId();
}

void SetThreadFloatingPointControl() { std::fesetround(FE_TONEAREST); }

void Sleep(uint32_t milliseconds) { PLATFORM::SleepMs(milliseconds); }

std::vector<RegisteredThread> GetRegisteredThreads() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<RegisteredThread> copy;
  copy.reserve(registry.entries.size());
  for (const RegistryEntry& entry : registry.entries)
    copy.push_back(RegisteredThread{entry.name, entry.threadId});
  return copy;
}

// ---- Thread

Thread::Thread(ThreadEntry entry, const char* name, void* argument)
    : entry_(entry), argument_(argument), name_(name ? name : "") {}

// Runs on the new thread itself, which is why the thread-local pointer is set here. The main
// thread and raw threads do not pass through, so GetCurrent gives them null.
uint32_t Thread::Run(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  t_currentThread = thread;
  return thread->entry_(thread->argument_);
}

void Thread::Start() { thread_.Start(); }

void Thread::StopAndWait() {
  RequestStop();
  // A thread never started has nothing to wait for; it is released unrun.
  if (thread_.HasStarted()) thread_.Join();
}

bool Thread::Wait(uint32_t timeoutMs) {
  if (!thread_.HasStarted()) return false;
  return thread_.Join(timeoutMs);
}

Thread* Thread::GetCurrent() { return t_currentThread; }

Thread* CreateThread(ThreadEntry entry, const char* name, void* argument, int /*priority*/,
                     uint32_t stackSize) {
  if (entry == nullptr) return nullptr;
  Thread* thread = new Thread(entry, name, argument);
  if (!thread->thread_.Create(&Thread::Run, thread, stackSize, true, thread->name_.c_str())) {
    delete thread;
    return nullptr;
  }
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Done before the caller has the pointer and can call Start, so the thread is listed before its
  // entry runs.
  registry.entries.push_back(RegistryEntry{thread->name_, thread->GetThreadId(), thread});
  return thread;
}

void DestroyThread(Thread* thread) {
  if (thread == nullptr) return;
  {
    // The registry lock ends with this block, before the join: a thread that lists or creates
    // threads on its way out needs the mutex, and joining it with the mutex held would never
    // finish.
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
      if (it->thread == thread) {
        registry.entries.erase(it);
        break;
      }
    }
  }
  if (thread->thread_.HasStarted()) {
    thread->RequestStop();
    thread->thread_.Join();
  }
  delete thread;  // an unstarted thread is released without running its entry
}

// ---- Raw threads

struct RawThread {
  PLATFORM::Thread thread;
};

RawThread* CreateRawThread(ThreadEntry entry, void* argument, const char* name, uint32_t /*flags*/,
                           uint32_t stackSize, int /*priority*/) {
  if (entry == nullptr) return nullptr;
  RawThread* raw = new RawThread;
  if (!raw->thread.Create(entry, argument, stackSize, false, name)) {
    delete raw;
    return nullptr;
  }
  return raw;
}

// Frees raw, so it can be called once for each thread; the exit code is read before that. A null
// pointer gives 0, the same as an entry that returned 0.
uint32_t JoinRawThread(RawThread* raw) {
  if (raw == nullptr) return 0;
  raw->thread.Join();
  const uint32_t exitCode = raw->thread.GetExitCode();
  delete raw;
  return exitCode;
}

// ---- Condition

bool Condition::WaitFor(uint32_t milliseconds) {
  if (!lock_.IsLockedByCurrentThread()) {
    K_FATAL("Condition wait without holding its lock");
    return false;
  }
  // The depth belongs to whoever holds the lock; hand it over with the lock.
  const int depth = lock_.depth_.exchange(0, std::memory_order_relaxed);
  const bool notified = cv_.Wait(lock_.section_, milliseconds);
  // Restored once the wait is over, so the nesting count again matches the unlocks this thread
  // still owes.
  lock_.depth_.store(depth, std::memory_order_relaxed);
  return notified;
}

void Condition::Wait() { WaitFor(kWaitInfinite); }

bool Condition::TimedWait(uint32_t milliseconds) { return WaitFor(milliseconds); }

// ---- WorkerThread

WorkerThread::WorkerThread(const char* name, int priority, uint32_t stackSize, uint32_t /*flags*/) {
  thread_ = CreateThread(&WorkerThread::Main, name, this, priority, stackSize);
  // After a failure thread_ stays null, which makes Kick return false, GetThreadId return 0 and
  // Stop do nothing.
  if (thread_ == nullptr) {
    K_FATAL("Failed to create worker thread '%s'", name ? name : "");
    return;
  }
  thread_->Start();
}

WorkerThread::~WorkerThread() { Stop(); }

uint32_t WorkerThread::Main(void* self) {
  WorkerThread* worker = static_cast<WorkerThread*>(self);
  for (;;) {
    worker->start_.Wait();
    // Checked before the job, because the wake-up from Stop carries none.
    if (worker->quit_.load()) break;
    if (worker->jobFunction != nullptr) worker->jobFunction(worker->jobContext, worker->argument_);
    worker->idle_.Set();
  }
  return 0;
}

bool WorkerThread::Kick(void* argument) {
  std::lock_guard<std::mutex> lock(kickMutex_);
  if (thread_ == nullptr || quit_.load()) return false;
  // Waits for the previous job, so a job must not kick its own worker: idle_ is set only after it
  // returns.
  idle_.Wait();
  argument_ = argument;
  // Both the argument and this reset come before start_: a quick job could otherwise set idle_
  // first, and the late reset would leave the worker looking busy for good.
  idle_.Reset();
  start_.Set();
  return true;
}

bool WorkerThread::WaitIdle(uint32_t timeoutMs) { return idle_.Wait(timeoutMs); }

uint32_t WorkerThread::GetThreadId() const { return thread_ ? thread_->GetThreadId() : 0; }

// Lets the running job finish, then wakes Main with quit_ already set. Holding kickMutex_ keeps a
// new job from slipping in between, and a second call, such as the destructor's, finds thread_
// null.
void WorkerThread::Stop() {
  std::lock_guard<std::mutex> lock(kickMutex_);
  if (thread_ == nullptr) return;
  idle_.Wait();
  quit_.store(true);
  start_.Set();
  thread_->StopAndWait();
  DestroyThread(thread_);
  thread_ = nullptr;
}

}  // namespace KCORE
