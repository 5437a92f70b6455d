#include "knet/voice/VoiceTrailer.h"

#include "knet/voice/VoiceManager.h"

namespace NETWORK {

uint32_t VoiceTrailerProvider(void* context, uint8_t* trailer, uint32_t room, int32_t peerId) {
  auto* manager = static_cast<VoiceManagerSpeex*>(context);
  // A packet is never cut: without room for the largest, none goes.
  if (!manager || peerId < 0 || room < manager->GetMaxPacketBytes()) return 0;
  uint32_t size = 0;
  manager->GetOutgoingPacket(trailer, &size, uint32_t(peerId));
  // A packet that covers no sequence tells the peer nothing.
  return size >= VoiceManagerSpeex::kPacketHeaderBytes && trailer[5] != 0 ? size : 0;
}

void VoiceTrailerObserver(void* context, const uint8_t* trailer, uint32_t length, int32_t peerId) {
  auto* manager = static_cast<VoiceManagerSpeex*>(context);
  if (!manager || length == 0 || peerId < 0) return;
  manager->ReceivePacket(trailer, length, uint32_t(peerId));
}

void AttachVoiceToBuffer(NetworkBuffer& buffer, VoiceManagerSpeex* manager) {
  buffer.Lock();
  buffer.SetTrailerProvider(manager ? VoiceTrailerProvider : nullptr, manager);
  buffer.SetTrailerObserver(manager ? VoiceTrailerObserver : nullptr, manager);
  buffer.Unlock();
}

}  // namespace NETWORK
