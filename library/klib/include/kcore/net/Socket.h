#pragma once
// Start-up of the socket layer and its worker thread, and IPv4 addresses.

#include <netinet/in.h>

#include <cstdint>

#include "platform/thread/Sync.h"

namespace KCORE {

class Socket {
 public:
  // Reference counted. The first call prepares the socket layer (a send on a
  // closed connection then fails with an error instead of ending the
  // process) and starts the socket worker "SocketWorker".
  static bool Startup();
  // The last matching call stops the worker, waiting for it 20 ms at a time,
  // and restores what Startup changed. Calls without a start-up do nothing.
  static void Cleanup();
  static uint32_t GetStartupCount();
  static bool IsWorkerRunning();

  // Runs work(context) on the socket worker. False when the layer is not
  // started.
  static bool QueueWork(void (*work)(void* context), void* context);
};

// Events of the network thread: manual-reset, created clear.
using SocketEvent = PLATFORM::Event*;
constexpr uint32_t kSocketWaitTimeout = PLATFORM::kWaitTimeout;
constexpr uint32_t kSocketWaitFailed = PLATFORM::kWaitFailed;

SocketEvent CreateSocketEvent();
// False for a null event.
bool SetSocketEvent(SocketEvent event);
bool ResetSocketEvent(SocketEvent event);
bool CloseSocketEvent(SocketEvent event);
// The index of the first set event (wait-any) or 0 once all are set
// (waitAll), kSocketWaitTimeout or kSocketWaitFailed. Nothing here is
// alertable; the flag is accepted and ignored.
uint32_t WaitForSocketEvents(uint32_t count, const SocketEvent* events, bool waitAll,
                             uint32_t timeoutMs, bool alertable = false);

// An IPv4 address of family AF_INET; address and port in host byte order.
sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port);
// The same for 255.255.255.255.
sockaddr_in MakeBroadcastSocketAddress(uint16_t port);

}  // namespace KCORE
