/*
 * Keeps a counted socket layer with one worker thread, and wraps events and IPv4 addresses for
 * socket code. The first Startup creates the worker and ignores SIGPIPE; the matching last Cleanup
 * lets queued work finish, ends the worker and restores the signal action. QueueWork hands
 * functions to the worker through a locked queue and a wake event, and they run one at a time in
 * the order queued.
 */
#include "kcore/net/Socket.h"

#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>

#include "kcore/thread/Thread.h"
#include "platform/thread/Sync.h"

namespace KCORE {

namespace {

struct WorkItem {
  void (*work)(void*);
  void* context;
};

struct SocketLayer {
  std::mutex startupMutex;  // serialises Startup and Cleanup
  uint32_t startups = 0;
  Thread* worker = nullptr;
  struct sigaction previousSigpipe {};

  std::mutex workMutex;
  std::deque<WorkItem> work;
  PLATFORM::Event wake{false, false};
};

// The layer is never deleted, so it remains usable while static objects are destroyed at exit.
SocketLayer& GetLayer() {
  static SocketLayer* layer = new SocketLayer;
  return *layer;
}

// Longest sleep of the worker between looks at the queue, and the step in which Cleanup waits for
// it.
constexpr uint32_t kWorkerSliceMs = 20;

uint32_t WorkerMain(void*) {
  SocketLayer& layer = GetLayer();
  Thread* self = Thread::GetCurrent();
  for (;;) {
    layer.wake.Wait(kWorkerSliceMs);
    // Read before draining: Cleanup refuses new work before it asks the stop,
    // so work queued up to the request still runs.
    const bool stopping = self->IsStopRequested();
    for (;;) {
      WorkItem item;
      {
        std::lock_guard<std::mutex> lock(layer.workMutex);
        if (layer.work.empty()) break;
        item = layer.work.front();
        layer.work.pop_front();
      }
      // Runs outside the lock, so an item may queue more work without a deadlock.
      item.work(item.context);
    }
    if (stopping) break;
  }
  return 0;
}

}  // namespace

// Each successful call needs its own Cleanup. If no thread can be created, the count stays 0 and
// the signal action is unchanged.
bool Socket::Startup() {
  SocketLayer& layer = GetLayer();
  std::lock_guard<std::mutex> lock(layer.startupMutex);
  if (layer.startups > 0) {
    ++layer.startups;
    return true;
  }
  Thread* worker = CreateThread(&WorkerMain, "SocketWorker", nullptr, 0, 65536);
  if (worker == nullptr) return false;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With SIGPIPE ignored, writing to a connection the peer has closed returns an error instead of
  // ending the process.
  sigaction(SIGPIPE, &ignore, &layer.previousSigpipe);
  layer.worker = worker;
  layer.startups = 1;
  worker->Start();
  return true;
}

// After two Startups the first Cleanup just lowers the count to 1. A call at count 0 does nothing.
// The last one holds startupMutex until the worker ends, so queued work must not call Startup,
// Cleanup or GetStartupCount.
void Socket::Cleanup() {
  SocketLayer& layer = GetLayer();
  std::lock_guard<std::mutex> lock(layer.startupMutex);
  if (layer.startups == 0 || --layer.startups > 0) return;
  Thread* worker = layer.worker;
  {
    // The worker no longer accepts work; what is queued runs before it ends.
    std::lock_guard<std::mutex> workLock(layer.workMutex);
    layer.worker = nullptr;
  }
  // The request comes before the wake, so that the woken worker finds it.
  worker->RequestStop();
  layer.wake.Set();
  while (!worker->Wait(kWorkerSliceMs)) {
  }
  DestroyThread(worker);
  // Restored after the worker has ended, since its last items may still write to sockets.
  sigaction(SIGPIPE, &layer.previousSigpipe, nullptr);
}

uint32_t Socket::GetStartupCount() {
  SocketLayer& layer = GetLayer();
  std::lock_guard<std::mutex> lock(layer.startupMutex);
  return layer.startups;
}

// Turns false as soon as the last Cleanup begins, even while queued items are still running.
bool Socket::IsWorkerRunning() {
  SocketLayer& layer = GetLayer();
  std::lock_guard<std::mutex> lock(layer.workMutex);
  return layer.worker != nullptr;
}

// True means queued, not done. The context is passed on untouched and must stay valid until the
// work has run.
bool Socket::QueueWork(void (*work)(void*), void* context) {
  if (work == nullptr) return false;
  SocketLayer& layer = GetLayer();
  {
    std::lock_guard<std::mutex> lock(layer.workMutex);
    if (layer.worker == nullptr) return false;
    layer.work.push_back(WorkItem{work, context});
  }
  layer.wake.Set();
  return true;
}

// The caller owns the event and gives it back through CloseSocketEvent.
SocketEvent CreateSocketEvent() { return new PLATFORM::Event(true, false); }

bool SetSocketEvent(SocketEvent event) {
  if (event == nullptr) return false;
  event->Set();
  return true;
}

bool ResetSocketEvent(SocketEvent event) {
  if (event == nullptr) return false;
  event->Reset();
  return true;
}

bool CloseSocketEvent(SocketEvent event) {
  if (event == nullptr) return false;
  delete event;
  return true;
}

uint32_t WaitForSocketEvents(uint32_t count, const SocketEvent* events, bool waitAll,
                             uint32_t timeoutMs, bool /*alertable*/) {
  return PLATFORM::WaitForEvents(events, count, waitAll, timeoutMs);
}

// Takes address and port in host byte order and stores them in network order: port 80 becomes the
// bytes 0x00 0x50.
sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address);
  return result;
}

sockaddr_in MakeBroadcastSocketAddress(uint16_t port) { return MakeSocketAddress(0xFFFFFFFFu, port); }

static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket addresses are 16 bytes");

}  // namespace KCORE
