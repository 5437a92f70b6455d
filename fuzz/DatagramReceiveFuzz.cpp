// Datagrams from the network through an endpoint's receive path: the header
// checks, the routing by identity and address, a peer's sequence window,
// acknowledgements, frames and the reorder window, the receive ring, and the
// session layer's reading. Each datagram is dropped or accepted, never a
// crash or a read outside it; replies are built from the state it left, and
// no packet outlives the endpoint.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "knet/datagram/NetworkBuffer.h"

namespace {

uint32_t clockMs = 1000;
uint32_t FuzzClock(void*) { return clockMs; }

constexpr uint32_t kLocal = 0x10203040;
constexpr uint32_t kPeer = 0x50607080;
constexpr uint16_t kPeerPort = 5000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  if (size < 2) return 0;
  // First byte: how much of each datagram's header to make plausible, so
  // that most inputs reach a peer instead of the first check.
  const uint8_t mode = data[0];
  const uint8_t split = data[1];
  data += 2;
  size -= 2;
  const uint32_t before = GetLiveDatagramCount();
  {
    NetworkBuffer endpoint(kLocal, FuzzClock, nullptr);
    EndpointRecord record;
    record.identity = kPeer;
    record.addresses[0] = 0x7F000001;
    record.ports[0] = kPeerPort;
    const int32_t peerId = endpoint.AddPeer(record, 2, &record, nullptr, 5000);
    if (mode & 0x10) endpoint.AddPeer({.identity = 0x99}, 0, nullptr, nullptr, 5000);
    const size_t chunk = split < 37 ? size : split * 4u;
    for (size_t at = 0; at < size;) {
      const size_t length = std::min(size - at, std::min<size_t>(chunk, kPooledPacketBytes));
      std::vector<uint8_t> bytes(data + at, data + at + length);
      at += length;
      if ((mode & 1) && bytes.size() >= 37) {
        std::memcpy(bytes.data(), "ZW30", 4);
        WriteLE32(bytes.data() + 14, kLocal);
        std::memset(bytes.data() + 18, 0, 4);
        std::memset(bytes.data() + 10, 0, 4);
        if (mode & 2) WriteLE32(bytes.data() + 6, kPeer);
        if (mode & 4) WriteLE16(bytes.data() + 4, uint16_t(bytes.size() - 2));
      }
      Packet* packet = CreateDatagram(0, false, kPooledPacketBytes, true, true, nullptr, true);
      if (!packet) break;
      std::memcpy(packet->data, bytes.data(), bytes.size());
      const NetAddress from = MakeLoopbackAddress((mode & 8) ? uint16_t(kPeerPort + 1) : kPeerPort);
      endpoint.ReceivePacket(packet, from, uint32_t(bytes.size()));
      clockMs += 7;
      endpoint.Update();
      SenderRecord sender;
      while (const uint8_t* m = endpoint.GetNextMessage(&sender)) {
        if (m[0] == 0) __builtin_trap();  // a filler is never handed out as a message
      }
      NetAddress to{};
      while (Packet* out = endpoint.GetPacketToSend(&to)) {
        if (out->wireLength > kPooledPacketBytes) __builtin_trap();
        ReleaseDatagram(out);
      }
      if (peerId >= 0 && (mode & 0x20)) endpoint.SendTo(peerId, reinterpret_cast<const uint8_t*>("\x28\x02\x01\x02"), true);
    }
  }
  if (GetLiveDatagramCount() != before) __builtin_trap();
  return 0;
}
