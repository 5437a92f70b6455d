/*
 * Runs one thread that moves packets between the registered endpoints and their packet buffers.
 * Each pass polls the endpoints' handles together with an eventfd, passes one event on, and then
 * sends and receives for the endpoints that are ready. Passes read the endpoint list without a
 * lock, so AddEndpoint and RemoveEndpoint first park the thread. Park returns with lock_ held and
 * Unpark releases it, so the two calls belong together.
 */
#include "knet/transport/NetworkCommunicator.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kcore/debug/Debug.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/transport/ThreadPriority.h"

namespace NETWORK {

namespace {
constexpr uint32_t kCommunicatorStack = 32768;
}  // namespace

NetworkCommunicator::NetworkCommunicator() {
  endpoints_.reserve(kMaxEndpoints);
  wakeEvent_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without the event or the thread the object still keeps a list of endpoints, but nothing serves
  // them.
  if (wakeEvent_ < 0) return;
  KCORE::Thread* thread =
      KCORE::CreateThread(&ThreadMain, kThreadName, this, kCommunicatorPriority, kCommunicatorStack);
  if (!thread) return;
  thread_.store(thread);
  thread->Start();
}

NetworkCommunicator::~NetworkCommunicator() {
  if (KCORE::Thread* thread = thread_.load()) {
    // The stop request comes before both wake-ups, so that the thread finds it whether it waited
    // on work_ or in poll. The event is closed and the list cleared only after the thread has
    // ended, because a pass uses both.
    thread->RequestStop();
    {
      KCORE::ScopedLock lock(lock_);
      work_.NotifyAll();
    }
    Wake();
    thread->Wait();
    KCORE::DestroyThread(thread);
    thread_.store(nullptr);
  }
  if (wakeEvent_ >= 0) ::close(wakeEvent_);
  wakeEvent_ = -1;
  endpoints_.clear();
}

bool NetworkCommunicator::Wake() {
  if (wakeEvent_ < 0) return false;
  const uint64_t one = 1;
  for (;;) {
    const ssize_t n = ::write(wakeEvent_, &one, sizeof(one));
    if (n == sizeof(one)) {
      wakes_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: the counter is saturated, so the event is set already.
    return n < 0 && errno == EAGAIN;
  }
}

void NetworkCommunicator::Park() {
  // A thread in poll does not look at pauseRequest_; without the wake it could take up to kWaitMs
  // to notice.
  Wake();
  lock_.Enter();
  // The wait below gives up lock_ while it sleeps, which lets the thread enter the lock and
  // acknowledge. The test for an ended thread avoids waiting for an answer that cannot come.
  pauseRequest_ = true;
  // Without a thread nobody acknowledges; the list is ours anyway.
  while (thread_.load() && !paused_flag_ && !thread_.load()->HasEnded()) paused_.TimedWait(kWaitMs);
}

void NetworkCommunicator::Unpark() {
  pauseRequest_ = false;
  work_.NotifyOne();
  lock_.Leave();
}

bool NetworkCommunicator::AddEndpoint(TransportEndpoint* endpoint) {
  if (!endpoint) return false;
  Park();
  bool added = false;
  // A full list or an endpoint already in it is refused; a duplicate would be served twice in each
  // pass.
  if (endpoints_.size() < kMaxEndpoints && std::find(endpoints_.begin(), endpoints_.end(), endpoint) == endpoints_.end()) {
    endpoints_.push_back(endpoint);
    added = true;
  }
  Unpark();
  return added;
}

// The thread is between passes while parked and reads the list afresh in the next, so after the
// return it no longer uses the endpoint. One that is not in the list is ignored.
void NetworkCommunicator::RemoveEndpoint(TransportEndpoint* endpoint) {
  Park();
  auto it = std::find(endpoints_.begin(), endpoints_.end(), endpoint);
  if (it != endpoints_.end()) endpoints_.erase(it);
  Unpark();
}

size_t NetworkCommunicator::GetEndpointCount() {
  KCORE::ScopedLock lock(lock_);
  return endpoints_.size();
}

uint32_t NetworkCommunicator::ThreadMain(void* self) {
  auto* communicator = static_cast<NetworkCommunicator*>(self);
  // The creator stores the thread after creating it.
  while (communicator->thread_.load() == nullptr) KCORE::Sleep(1);
  communicator->ApplyPriority();
  communicator->Run();
  return 0;
}

void NetworkCommunicator::ApplyPriority() {
  // The thread creation leaves every thread at normal priority; packets wait
  // less when this one comes first, so it raises itself as far as allowed.
  const int applied = RaiseCurrentThreadPriority(kCommunicatorPriority);
  threadNice_.store(GetCurrentThreadNice());
  appliedPriority_.store(applied);
  // Shared by all communicators, so the message appears once per process.
  static std::atomic<bool> told{false};
  if (applied < kCommunicatorPriority && !told.exchange(true)) {
    KCORE::DebugPrint("Network",
                      "The network thread runs %d of %d priority levels above normal: a higher one needs "
                      "CAP_SYS_NICE or a larger RLIMIT_NICE\n",
                      applied, kCommunicatorPriority);
  }
}

void NetworkCommunicator::Run() {
  KCORE::Thread* self = thread_.load();
  while (!self->IsStopRequested()) {
    lock_.Enter();
    for (;;) {
      if (pauseRequest_) {
        paused_flag_ = true;
        paused_.NotifyOne();
        work_.TimedWait(kWaitMs);
        // The thread needs lock_ back before it gets here. A new Park that takes the lock first
        // still finds the flag true, and rightly so, since the thread cannot start a pass.
        paused_flag_ = false;
        continue;
      }
      // Leaves the loop with lock_ held and either an endpoint to serve or a stop request.
      if (!endpoints_.empty() || self->IsStopRequested()) break;
      work_.TimedWait(kWaitMs);
      paused_flag_ = false;
    }
    lock_.Leave();
    if (!self->IsStopRequested()) ServicePass();
  }
}

void NetworkCommunicator::ServicePass() {
  // The list is read without the lock: it changes only while this thread is
  // parked.
  pollfd events[kMaxEventHandles];
  uint32_t readCounts[kMaxEndpoints] = {};
  uint32_t writeCounts[kMaxEndpoints] = {};
  uint32_t collected = 0;
  const size_t count = endpoints_.size();
  for (size_t i = 0; i < count; ++i) {
    // An endpoint may report more events than it had room for; the limit keeps collected within
    // kMaxEndpoints, which leaves the slot after it for the wake event.
    readCounts[i] = std::min(endpoints_[i]->CollectReadEvents(events + collected, kMaxEndpoints - collected),
                             kMaxEndpoints - collected);
    collected += readCounts[i];
  }
  const uint32_t readEvents = collected;
  for (size_t i = 0; i < count; ++i) {
    writeCounts[i] = std::min(endpoints_[i]->CollectWriteEvents(events + collected, kMaxEndpoints - collected),
                              kMaxEndpoints - collected);
    collected += writeCounts[i];
  }
  // The order is read events, write events, wake event: with two reads and one write, index 2 is
  // the write and index 3 the wake.
  events[collected].fd = wakeEvent_;
  events[collected].events = POLLIN;
  events[collected].revents = 0;

  const int result = ::poll(events, collected + 1, int(kWaitMs));
  if (result > 0) {
    // The first signalled handle, as a wait for any one of them answers.
    uint32_t index = 0;
    while (index <= collected && events[index].revents == 0) ++index;
    if (index == collected) {
      uint64_t value;
      // Reading sets the counter back to 0, so one read settles many wakes; left unread, the event
      // would end each later poll at once. When an endpoint's event comes first, the wake stays
      // set for the next pass.
      while (::read(wakeEvent_, &value, sizeof(value)) < 0 && errno == EINTR) {
      }
    } else if (index < readEvents) {
      // Finds the owner by adding up the counts: with counts 1 and 2, index 1 is not below 1 but
      // is below 3, so it belongs to the second endpoint.
      uint32_t total = 0;
      for (size_t i = 0; i < count; ++i) {
        total += readCounts[i];
        if (index < total) {
          endpoints_[i]->OnReadEvent(events[index].fd);
          break;
        }
      }
    } else if (index < collected) {
      uint32_t total = readEvents;
      for (size_t i = 0; i < count; ++i) {
        total += writeCounts[i];
        if (index < total) {
          endpoints_[i]->OnWriteEvent(events[index].fd);
          break;
        }
      }
    }
  }

  // Runs after a timeout too, so packets queued without an event still go out.
  for (size_t i = 0; i < count; ++i) {
    TransportEndpoint* endpoint = endpoints_[i];
    PacketBuffer* buffer = endpoint->GetPacketBuffer();
    if (buffer && (endpoint->IsReady() || endpoint->IsReadyAlternate())) {
      buffer->Lock();
      buffer->BeginSendPass();
      SendPass(endpoint, buffer);
      ReceivePass(endpoint, buffer);
      buffer->Unlock();
    } else {
      KCORE::Sleep(endpoint->GetIdleSleepMs());
    }
  }
  passes_.fetch_add(1, std::memory_order_relaxed);
}

// Entered and left with the buffer locked. The lock is given up during SendPacket, so that other
// threads can use the buffer while the endpoint sends.
void NetworkCommunicator::SendPass(TransportEndpoint* endpoint, PacketBuffer* buffer) {
  while (endpoint->CanSend()) {
    NetAddress destination{};
    NetworkPacket* packet = buffer->NextOutgoing(&destination);
    if (!packet) break;
    buffer->Unlock();
    endpoint->SendPacket(packet, destination);
    buffer->Lock();
  }
}

void NetworkCommunicator::ReceivePass(TransportEndpoint* endpoint, PacketBuffer* buffer) {
  if (NetworkPacket* completed = endpoint->TakeCompletedPacket()) ReleasePacket(completed);
  buffer->BeginReceivePass();
  NetAddress source{};
  uint32_t length = 0;
  // A packet the endpoint has already received is delivered first; after that each round creates a
  // new one to receive into.
  NetworkPacket* packet = endpoint->NextReceivedPacket(&source, &length);
  // The limit keeps a busy endpoint from holding up the others that share the thread.
  for (uint32_t i = 0; i < kMaxReceivesPerPass; ++i) {
    if (!packet) {
      if (!endpoint->CanReceive()) break;
      packet = CreatePacket(kReceivePacketCapacity);
      if (!packet) break;
      if (!endpoint->ReceiveInto(packet, &source, &length)) break;
    }
    buffer->DeliverIncoming(packet, source, length);
    // The delivered packet now belongs to the buffer's side, so the next round must not receive
    // into it again.
    packet = nullptr;
  }
}

}  // namespace NETWORK
