/*
 * Finds game sessions by exchanging datagrams. SessionListLink sends discovery requests at a fixed
 * period and hands matching replies to the GameSessionListBase that owns it, while
 * SessionBroadcaster answers such requests with a description of its session. Each request carries
 * a search id of two 32-bit words, which the reply returns, so that the link can tell the replies
 * to its current search from older ones. Packet buffers are locked only while a message is taken
 * or queued, not while it is parsed or described.
 */
#include "knet/session/SessionDiscovery.h"

#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/time/Timer.h"
#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedProperty.h"
#include "knet/settings/NetworkSettings.h"

namespace NETWORK {

GameSessionListBase::~GameSessionListBase() { delete implementation_; }

int GameSessionListBase::FindEntryByKey(uint32_t key) const {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (GetEntryKey(i) == key) return int(i);
  }
  return -1;
}

void GameSessionListBase::RequestRefresh(uint32_t argument) {
  // Set before the call, so that an implementation that finishes within it leaves the flag false.
  // The other requests keep the same order.
  searching_ = true;
  if (implementation_) implementation_->Refresh(argument);
}

void GameSessionListBase::RequestSearchRange(uint32_t first, uint32_t second) {
  searching_ = true;
  if (implementation_) implementation_->SearchRange(first, second);
}

void GameSessionListBase::RequestSearch(uint32_t argument) {
  searching_ = true;
  if (implementation_) implementation_->Search(argument);
}

void GameSessionListBase::RequestSearchAlternate(uint32_t argument) {
  searching_ = true;
  if (implementation_) implementation_->SearchAlternate(argument);
}

void GameSessionListBase::FinishSearch() {
  // OnSearchFinished still sees searching_ true; the listeners, called last, see it false.
  OnSearchFinished();
  searching_ = false;
  for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i]();
}

SessionListLink::SessionListLink(GameSessionListBase* owner, AddressedPacketBuffer* buffer, uint32_t targetAddress)
    : owner_(owner), buffer_(buffer), target_(targetAddress), port_(GetNetworkSettings().GetSecondPort()) {}

void SessionListLink::StartSearch() {
  // The start tick serves as the search id: replies to a search started at another tick fail the
  // comparison in ReceiveReplies.
  searchLow_ = KCORE::GetTimerTicks();
  searchHigh_ = 0;
  requestsLeft_ = kRequests;
  active_ = true;
}

bool SessionListLink::Update(uint32_t elapsedMs) {
  if (active_) {
    elapsedMs_ += elapsedMs;
    if (elapsedMs_ >= kRequestPeriodMs) {
      elapsedMs_ = 0;
      SendDiscovery();
    }
  }
  // Tested again because SendDiscovery may just have ended the search.
  if (active_) ReceiveReplies();
  return true;
}

void SessionListLink::SendDiscovery() {
  // The search ends one period after its last request rather than with it, which leaves the
  // replies to that request time to arrive.
  if (requestsLeft_ == 0) {
    active_ = false;
    return;
  }
  uint8_t request[kDiscoveryRequestBytes] = {kMessageDiscoveryRequest, 12};
  WriteU32LE(request + 6, searchLow_);
  WriteU32LE(request + 10, searchHigh_);
  // Without a target the request goes to the limited broadcast address, 255.255.255.255.
  const NetAddress destination = MakeNetAddress(target_ ? target_ : 0xFFFFFFFFu, port_);
  if (buffer_) {
    ScopedPacketBufferLock lock(*buffer_);
    // A request that cannot be queued is lost; the search still counts it.
    buffer_->QueueMessage(destination, request, sizeof(request));
  }
  --requestsLeft_;
}

void SessionListLink::ReceiveReplies() {
  if (!buffer_) return;
  for (;;) {
    NetAddress source{};
    uint32_t size = 0;
    std::vector<uint8_t> message;
    {
      ScopedPacketBufferLock lock(*buffer_);
      const uint8_t* m = buffer_->NextIncomingMessage(&source, &size);
      if (!m) return;
      // Copied under the lock, because the pointer leads into the buffer and the owner is called
      // below without the lock.
      message.assign(m, m + size);
    }
    if (message[0] != kMessageDiscoveryReply || !active_) continue;
    // The size is tested first, since the two reads need the whole header to be there.
    if (size < kDiscoveryRequestBytes || ReadU32LE(&message[6]) != searchLow_ || ReadU32LE(&message[10]) != searchHigh_) {
      ++ignoredReplies_;
      continue;
    }
    KCORE::BitStream stream;
    stream.AttachForReading(message.data() + kDiscoveryRequestBytes, size - kDiscoveryRequestBytes);
    KCORE::String marker;
    if (!ReadString(stream, marker) || marker.View() != kDiscoveryMarker) {
      ++ignoredReplies_;
      continue;
    }
    // The stream now stands just behind the marker, where the description begins.
    if (owner_) owner_->AddSessionFromReply(stream, source, 0);
  }
}

// Works until the buffer has no more messages and returns how many replies were queued. Messages
// other than well-formed requests are taken out and dropped.
uint32_t SessionBroadcaster::AnswerRequests() {
  if (!buffer_) return 0;
  uint32_t answered = 0;
  for (;;) {
    NetAddress source{};
    uint32_t size = 0;
    uint8_t request[kDiscoveryRequestBytes];
    {
      ScopedPacketBufferLock lock(*buffer_);
      const uint8_t* m = buffer_->NextIncomingMessage(&source, &size);
      if (!m) return answered;
      if (m[0] != kMessageDiscoveryRequest || size != kDiscoveryRequestBytes) continue;
      std::memcpy(request, m, sizeof(request));
    }
    // A disabled broadcaster still empties the buffer, so that old requests are not answered once
    // it is enabled.
    if (!enabled_) continue;
    // Eight bytes above the limit let a slightly oversized description be written and reported
    // with its real size; a longer one overflows the stream.
    uint8_t description[kMaxDiscoveryDescriptionBytes + 8] = {};
    KCORE::BitStream stream(description, sizeof(description));
    if (!writerWritesMarker_) WriteString(stream, kDiscoveryMarker);
    if (writer_) writer_(stream);
    const uint32_t n = stream.GetByteCount();
    if (stream.HasOverflowed() || n > kMaxDiscoveryDescriptionBytes) {
      KCORE::DebugPrint("Network", "A session description of %u bytes does not fit a discovery reply\n", n);
      continue;
    }
    // The second byte is 12 plus the description's length: 30 bytes of description give 42.
    uint8_t reply[kDiscoveryRequestBytes + kMaxDiscoveryDescriptionBytes] = {kMessageDiscoveryReply, uint8_t(12 + n)};
    // Returns the search id, eight bytes at offset 6, just as it came.
    std::memcpy(reply + 6, request + 6, 8);
    std::memcpy(reply + kDiscoveryRequestBytes, stream.GetData(), n);
    const NetworkSettings& settings = GetNetworkSettings();
    const NetAddress destination =
        settings.broadcast ? MakeNetAddress(0xFFFFFFFFu, settings.GetSecondPort()) : source;
    ScopedPacketBufferLock lock(*buffer_);
    if (buffer_->QueueMessage(destination, reply, kDiscoveryRequestBytes + n)) ++answered;
  }
}

}  // namespace NETWORK
