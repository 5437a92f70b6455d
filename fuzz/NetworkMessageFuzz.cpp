// Datagrams from a remote peer through the packet buffer: the header is
// checked against the datagram, messages are handed out whole and a message
// cut short ends its packet. Nothing may crash or read outside the packet,
// and every message handed out lies inside it with its full length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "knet/message/MessageFrame.h"
#include "knet/transport/PacketBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  if (size == 0) return 0;
  const bool fixHeader = data[0] & 1;
  ++data;
  --size;
  const uint32_t before = GetLivePacketCount();
  {
    AddressedPacketBuffer buffer;
    ScopedPacketBufferLock lock(buffer);
    // The input as one or more datagrams of up to a receive packet's size.
    size_t at = 0;
    do {
      const size_t length = size - at < kReceivePacketCapacity ? size - at : kReceivePacketCapacity;
      NetworkPacket* packet = CreatePacket(kReceivePacketCapacity);
      if (!packet) return 0;
      std::memcpy(packet->data, data + at, length);
      if (fixHeader && length >= kPacketHeaderBytes) {
        std::memcpy(packet->data, kPacketMagic, 4);
        WriteU16LE(packet->data + 4, uint16_t(length - kPacketHeaderBytes));
      }
      if (buffer.Accepts(packet->data, uint32_t(length))) {
        buffer.DeliverIncoming(packet, MakeLoopbackAddress(1), uint32_t(length));
      } else {
        ReleasePacket(packet);
      }
      at += length;
    } while (at < size);
    NetAddress source{};
    uint32_t messageSize = 0;
    while (const uint8_t* message = buffer.NextIncomingMessage(&source, &messageSize)) {
      if (message[0] == 0 ? messageSize != 1 : messageSize != uint32_t(message[1]) + 2) __builtin_trap();
      MessageReader reader(message, messageSize);
      uint32_t again = 0;
      if (!reader.Next(&again) || again != messageSize) __builtin_trap();
    }
  }
  if (GetLivePacketCount() != before) __builtin_trap();
  return 0;
}
