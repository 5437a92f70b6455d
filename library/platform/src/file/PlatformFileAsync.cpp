/*
 * Runs file reads on one detached background thread while callers poll or block. Start fills a
 * shared State and queues it; the worker reads into the caller's buffer and publishes the outcome,
 * which IsDone, Wait and Failed pick up. One mutex guards the queue and the State fields, and the
 * buffer must stay valid until the read is done.
 */
#include "platform/file/File.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace PLATFORM {

struct AsyncRead::State {
  int fd = -1;
  void* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t result = 0;
  bool running = false;
  bool failed = false;
};

namespace {

// The file layer's read worker: serves overlapped reads in the order they
// were started. Created on first use and kept for the life of the process so
// that no static destructor can race a read still in flight.
class ReadWorker {
 public:
  static ReadWorker& Get() {
    static ReadWorker* worker = new ReadWorker;
    return *worker;
  }

  void Submit(const std::shared_ptr<AsyncRead::State>& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(state);
    wake_.notify_one();
  }

  std::mutex& Mutex() { return mutex_; }
  std::condition_variable& Done() { return done_; }

 private:
  // The thread starts while the worker is being constructed, so thread_ must stay the last member:
  // the mutex, conditions and queue have to exist before Run uses them.
  ReadWorker() : thread_([this] { Run(); }) { thread_.detach(); }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::shared_ptr<AsyncRead::State> state = std::move(queue_.front());
      queue_.pop_front();
      // Copied under the lock so that the slow reads below run without it.
      const int fd = state->fd;
      char* out = static_cast<char*>(state->buffer);
      const uint64_t offset = state->offset;
      const uint64_t count = state->count;
      lock.unlock();
      uint64_t done = 0;
      bool failed = false;
      while (done < count) {
        // At most 1 GiB per call, so 2.5 GiB takes at least three. Short reads continue; end of
        // file stops with fewer bytes and no failure.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t got = ::pread(fd, out + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
      }
      lock.lock();
      state->result = done;
      state->failed = failed;
      state->running = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<AsyncRead::State>> queue_;
  std::thread thread_;
};

}  // namespace

AsyncRead::AsyncRead() : state_(std::make_shared<State>()) {}

// Blocks until the worker has finished with the buffer.
AsyncRead::~AsyncRead() { Wait(); }

bool AsyncRead::Start(int fd, void* buffer, uint64_t offset, uint64_t count) {
  ReadWorker& worker = ReadWorker::Get();
  {
    // The lock must end before Submit, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(worker.Mutex());
    if (state_->running) return false;
    state_->fd = fd;
    state_->buffer = buffer;
    state_->offset = offset;
    state_->count = count;
    state_->result = 0;
    state_->failed = false;
    state_->running = true;
  }
  worker.Submit(state_);
  return true;
}

bool AsyncRead::IsDone() const {
  std::lock_guard<std::mutex> lock(ReadWorker::Get().Mutex());
  return !state_->running;
}

// Returns 0 at once when nothing was started.
uint64_t AsyncRead::Wait() {
  ReadWorker& worker = ReadWorker::Get();
  std::unique_lock<std::mutex> lock(worker.Mutex());
  worker.Done().wait(lock, [this] { return !state_->running; });
  return state_->result;
}

bool AsyncRead::Failed() const {
  std::lock_guard<std::mutex> lock(ReadWorker::Get().Mutex());
  return state_->failed;
}

}  // namespace PLATFORM
