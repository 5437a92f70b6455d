// Voice packets from other players: each framed message of the input is
// handed to the voice manager as a packet from an endpoint whose players
// store it (one of them muted). A packet is stored whole or refused whole,
// never read past its end, and a player's ring never claims a sequence
// newer than the newest it was told of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "knet/message/MessageFrame.h"
#include "knet/voice/VoiceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  static VoiceManagerSpeex voice;
  VoicePlayer speaker(false, 1), muted(false, 2), elsewhere(false, 3);
  speaker.endpointId = muted.endpointId = 7;
  elsewhere.endpointId = 8;
  muted.Mute();
  for (VoicePlayer* p : {&speaker, &muted, &elsewhere}) voice.AddPlayer(p);
  MessageReader reader(data, size);
  uint32_t messageSize = 0;
  while (const uint8_t* message = reader.Next(&messageSize)) {
    if (messageSize < 2) continue;
    // Each packet in a buffer of its own, so that a read past it is seen.
    std::vector<uint8_t> packet(message + 2, message + messageSize);
    const uint32_t sender = (message[0] & 1u) ? 7u : 8u;
    const int32_t before = speaker.GetIncoming().newestSequence;
    const bool taken = voice.ReceivePacket(packet.data(), uint32_t(packet.size()), sender);
    if (!taken && sender == 7 && speaker.GetIncoming().newestSequence != before) std::abort();
    if (muted.GetIncoming().newestSequence != -1 || muted.GetIncoming().present != 0) std::abort();
  }
  for (VoicePlayer* p : {&speaker, &muted, &elsewhere}) voice.RemovePlayer(p);
  return 0;
}
