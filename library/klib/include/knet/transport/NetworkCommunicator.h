#pragma once
// The network layer's one background thread, "NetworkCommunicator,": it waits
// on its endpoints' descriptors and its wake event (poll over at most 4
// endpoint descriptors and an eventfd, 20 ms at most), lets the signalled
// endpoint react, then runs for every ready endpoint one send pass and one
// receive pass between the endpoint and its packet buffer. Game code never
// blocks on the network: it queues into packet buffers and calls Wake.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kcore/thread/Thread.h"
#include "knet/transport/TransportEndpoint.h"

namespace NETWORK {

class NetworkCommunicatorBase {
 public:
  virtual ~NetworkCommunicatorBase() = default;
  virtual bool Wake() = 0;
};

class NetworkCommunicator : public NetworkCommunicatorBase {
 public:
  static constexpr uint32_t kMaxEndpoints = 4;
  static constexpr uint32_t kMaxEventHandles = kMaxEndpoints + 1;
  static constexpr uint32_t kWaitMs = 20;
  static constexpr uint32_t kMaxReceivesPerPass = 20;
  static constexpr const char* kThreadName = "NetworkCommunicator,";
  // Levels above normal the thread asks for (ThreadPriority.h).
  static constexpr int kCommunicatorPriority = 2;

  // Creates the wake event and starts the thread (32,768 bytes of stack
  // asked for), which raises its own priority by up to 2 levels as far as
  // the process may (ThreadPriority.h). IsRunning() is false when either
  // failed.
  NetworkCommunicator();
  // Ends the thread promptly: stop request, condition broadcast, wake.
  ~NetworkCommunicator() override;
  NetworkCommunicator(const NetworkCommunicator&) = delete;
  NetworkCommunicator& operator=(const NetworkCommunicator&) = delete;

  bool IsRunning() const { return thread_ != nullptr && wakeEvent_ >= 0; }
  // Sets the wake event; ends a wait in progress at once.
  bool Wake() override;
  // Adds an endpoint (not owned) while the thread is parked. False for null,
  // a listed endpoint or a fifth one.
  bool AddEndpoint(TransportEndpoint* endpoint);
  // Takes an endpoint out while the thread is parked; returns after the
  // thread acknowledged. An unlisted endpoint leaves the list unchanged.
  void RemoveEndpoint(TransportEndpoint* endpoint);
  size_t GetEndpointCount();
  uint64_t GetPassCount() const { return passes_.load(std::memory_order_relaxed); }
  uint64_t GetWakeCount() const { return wakes_.load(std::memory_order_relaxed); }
  // The levels the thread raised itself by, and its nice value then; -1 and
  // 0 until the thread has started.
  int GetAppliedPriority() const { return appliedPriority_.load(); }
  int GetThreadNice() const { return threadNice_.load(); }

 private:
  static uint32_t ThreadMain(void* self);
  void ApplyPriority();
  void Run();
  void ServicePass();
  void SendPass(TransportEndpoint* endpoint, PacketBuffer* buffer);
  void ReceivePass(TransportEndpoint* endpoint, PacketBuffer* buffer);
  // Sets the pause request and waits for the thread to park; the lock is
  // held on return.
  void Park();
  void Unpark();

  std::atomic<KCORE::Thread*> thread_{nullptr};
  KCORE::ThreadSafeObject lock_;
  int wakeEvent_ = -1;
  KCORE::Condition work_{lock_};
  KCORE::Condition paused_{lock_};
  std::vector<TransportEndpoint*> endpoints_;
  bool pauseRequest_ = false;
  bool paused_flag_ = false;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint64_t> wakes_{0};
  std::atomic<int> appliedPriority_{-1};
  std::atomic<int> threadNice_{0};
};

}  // namespace NETWORK
