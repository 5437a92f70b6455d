#pragma once
// Voice packets ride in the trailer of the session's datagrams: each
// datagram to a peer carries what the voice manager has for that peer's
// endpoint, and the trailer of every datagram received goes to the manager
// for the sender's players. Both run on the network thread, under the
// buffer's lock.

#include "knet/datagram/NetworkBuffer.h"

namespace NETWORK {

class VoiceManagerSpeex;

// Installs the manager's packets into the buffer's trailers (null takes
// them out). The manager must outlive the buffer or be detached first.
void AttachVoiceToBuffer(NetworkBuffer& buffer, VoiceManagerSpeex* manager);

// The two hooks (tests call them as the buffer does).
uint32_t VoiceTrailerProvider(void* manager, uint8_t* trailer, uint32_t room, int32_t peerId);
void VoiceTrailerObserver(void* manager, const uint8_t* trailer, uint32_t length, int32_t peerId);

}  // namespace NETWORK
