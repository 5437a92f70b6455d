/*
 * Runs a function on a pthread with a name, a chosen stack size, an optional suspended start and a
 * join with a timeout. Create returns once the new thread has stored its id; the thread then
 * passes a start gate, which Create opens in advance or Start opens later. Trampoline signals
 * ended_ as its last step, and Join waits for that before pthread_join, which has no timeout of
 * its own.
 */
#include "platform/thread/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace PLATFORM {

ThreadId CurrentThreadId() {
  thread_local ThreadId id = static_cast<ThreadId>(syscall(SYS_gettid));
  return id;
}

void SetCurrentThreadName(const char* name) {
  // Linux takes 15 characters and the terminator and refuses longer names, so they are cut.
  char shortName[16];
  std::strncpy(shortName, name ? name : "", sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

Thread::~Thread() { Release(); }

bool Thread::Create(Entry entry, void* argument, size_t stackSize, bool suspended,
                    const char* name) {
  if (created_ || entry == nullptr) return false;
  entry_ = entry;
  argument_ = argument;
  std::strncpy(name_, name ? name : "", sizeof name_ - 1);

  size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (stackSize < kMinimumStackSize) stackSize = kMinimumStackSize;
  // Rounds up to whole pages: with pages of 4096 bytes, 70000 becomes 73728.
  stackSize = (stackSize + pageSize - 1) / pageSize * pageSize;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  if (!suspended) {
    started_ = true;
    startGate_.Set();
  }
  int result = pthread_create(&handle_, &attributes, &Trampoline, this);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    started_ = false;
    startGate_.Reset();
    return false;
  }
  created_ = true;
  idKnown_.Wait();
  return true;
}

void Thread::Start() {
  if (!created_ || started_.exchange(true)) return;
  startGate_.Set();
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!created_) return true;
  if (!started_.load()) return false;  // would never end
  if (!ended_.Wait(timeoutMs)) return false;
  if (!joined_) {
    pthread_join(handle_, nullptr);
    joined_ = true;
  }
  return true;
}

void Thread::Release() {
  if (!created_) return;
  if (!started_.exchange(true)) {
    // Set before the gate opens, so a thread that was never started ends without running its entry
    // function and can be joined.
    abandoned_ = true;
    startGate_.Set();
  }
  Join();
}

void* Thread::Trampoline(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  thread->id_ = CurrentThreadId();
  SetCurrentThreadName(thread->name_);
  thread->idKnown_.Set();
  thread->startGate_.Wait();
  if (!thread->abandoned_) thread->exitCode_ = thread->entry_(thread->argument_);
  thread->ended_.Set();
  return nullptr;
}

}  // namespace PLATFORM
