// Membership messages from remote machines (join requests and answers, peer
// announcements, leave notices, confirmations, removals, takeovers) reaching
// a host or a joining machine, directly or inside another peer's commands:
// each is applied or refused, never a crash, and the machine's own entry is
// never taken from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "knet/datagram/NetworkBuffer.h"
#include "knet/peer/Peer.h"

namespace {

uint32_t clockMs = 1000;
uint32_t FuzzClock(void*) { return clockMs; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  if (size < 2) return 0;
  const uint32_t before = GetLiveDatagramCount();
  {
    NetworkBuffer buffer(0x10203040, FuzzClock, nullptr);
    Peer peer(&buffer, nullptr);
    peer.GetEvents().joinRequest = [&](const uint8_t*, bool* accepted, bool) { *accepted = data[0] & 4; };
    EndpointRecord other;
    other.identity = 0x50607080;
    other.addresses[0] = 0x7F000001;
    other.ports[0] = 5000;
    const bool host = data[0] & 1;
    if (host) {
      peer.Host(1);
      buffer.AddPeer(other, 2, &other, nullptr, 5000);
      peer.GetPeerList().AddPeer(false, false, 2, 2);
    } else {
      peer.Join(other, 7);
    }
    for (size_t at = 1; at + 2 <= size;) {
      const uint8_t control = data[at++];
      const size_t length = std::min<size_t>(size - at, size_t(data[at]) + 2);
      std::vector<uint8_t> message(data + at, data + at + length);
      at += length;
      static const uint8_t kinds[] = {7, 8, 9, 10, 11, 19, 20, 35, 50, 51, 52, 53, 54, 55, 64};
      message.insert(message.begin(), kinds[control % sizeof(kinds)]);
      if (message.size() < 2) message.push_back(0);
      message[1] = uint8_t(std::min<size_t>(message[1], message.size() - 2));
      // A known length most of the time, so that the handlers are reached.
      if (control & 0x80) {
        static const uint8_t lengths[] = {77, 8, 0, 0, 4, 0, 41, 0, 136, 4, 0, 25, 0, 0, 0};
        message.resize(size_t(lengths[control % sizeof(kinds)]) + 2, 0);
        message[1] = lengths[control % sizeof(kinds)];
      }
      SenderRecord sender;
      sender.peerId = int32_t(control >> 5) - 1;  // -1 .. 6
      sender.endpoint = other;
      if ((control & 0x10) && message.size() <= 200) {
        // Inside a command of peer 2 (a fragment holding the message).
        std::vector<uint8_t> fragment{37, uint8_t(message.size() + 2), 0, 3};
        fragment.insert(fragment.end(), message.begin(), message.end());
        peer.GetCommands().HandleCommandMessage(fragment.data(), uint32_t(fragment.size()), 2);
      } else {
        peer.HandleMessage(message.data(), sender);
      }
      clockMs += 13;
      peer.Update(13);
      NetAddress to{};
      ScopedPacketBufferLock lock(buffer);
      buffer.Update();
      while (Packet* out = buffer.GetPacketToSend(&to)) ReleaseDatagram(out);
      const int32_t own = peer.GetPeerList().localPeerIndex;
      if (own >= 0 && int32_t(peer.GetPeerList().GetPeer(own)->endpointId) != peer.GetOwnId()) __builtin_trap();
    }
  }
  if (GetLiveDatagramCount() != before) __builtin_trap();
  return 0;
}
