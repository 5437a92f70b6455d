/*
 * Packs the state of numbered channels into one bit-packed message and unpacks it on the receiving
 * side. The local end writes a record per channel that has something to send: index, new flag,
 * optional type key and creation data, then state. The remote end reads the records in the same
 * order and creates a sequence when a new record names an empty channel. Records repeat their
 * creation data until Acknowledge matches a datagram that carried it. Both ends must agree on
 * channel and type counts, since the field widths derive from them.
 */
#include "knet/datagram/DeltaEndpoint.h"

#include <algorithm>
#include <utility>

namespace NETWORK {

namespace {

class DeltaLockScope {
 public:
  explicit DeltaLockScope(KCORE::ThreadSafeObject& lock) : lock_(lock) { lock_.Enter(); }
  ~DeltaLockScope() { lock_.Leave(); }

 private:
  KCORE::ThreadSafeObject& lock_;
};

uint32_t DeltaBitsFor(uint32_t value) {
  uint32_t bits = 0;
  while (value >> bits) ++bits;
  return bits;
}

}  // namespace

// The width must hold the count itself, not just the highest index, because the count serves as
// the end marker. With 4 channels, indices run 0 to 3 and the marker is 4, so 3 bits are used.
uint32_t DeltaIndexWidth(uint32_t channelCount) { return channelCount >= 2 ? DeltaBitsFor(channelCount) : 1; }

// Type numbers stop at creators - 1, so no spare value is kept: 4 creators need 2 bits and 5 need
// 3. With a single creator no key is written and the reader assumes type 0.
uint32_t DeltaKeyWidth(uint32_t creators) { return creators <= 1 ? 0 : DeltaBitsFor(creators - 1); }

DeltaEndpointLocal::DeltaEndpointLocal(uint32_t channelCount, uint32_t typeCount, uint32_t backlog)
    : indexWidth_(DeltaIndexWidth(channelCount)), keyWidth_(DeltaKeyWidth(typeCount)),
      backlog_(backlog ? backlog : 1), channels_(channelCount) {}

void DeltaEndpointLocal::SetTypeCount(uint32_t typeCount) {
  DeltaLockScope lock(lock_);
  keyWidth_ = DeltaKeyWidth(typeCount);
}

// Replacing the whole Channel also forgets the previous occupant's acknowledgement state, so the
// new sequence is announced with its creation data. A null sequence empties the channel.
void DeltaEndpointLocal::SetSequence(uint32_t channel, std::unique_ptr<OutgoingDeltaSequence> sequence) {
  DeltaLockScope lock(lock_);
  if (channel >= channels_.size()) return;
  channels_[channel] = Channel{};
  channels_[channel].sequence = std::move(sequence);
}

int32_t DeltaEndpointLocal::AttachToFreeChannel(std::unique_ptr<OutgoingDeltaSequence> sequence) {
  DeltaLockScope lock(lock_);
  for (uint32_t c = 0; c < channels_.size(); ++c) {
    if (channels_[c].sequence) continue;
    channels_[c] = Channel{};
    channels_[c].sequence = std::move(sequence);
    return int32_t(c);
  }
  return -1;
}

// There is no early exit once one sequence reports true, because Update has to run on each of
// them.
bool DeltaEndpointLocal::UpdateSequences() {
  DeltaLockScope lock(lock_);
  bool waiting = false;
  for (Channel& channel : channels_) {
    if (channel.sequence && channel.sequence->Update()) waiting = true;
  }
  return waiting;
}

const uint8_t* DeltaEndpointLocal::BuildMessage(uint32_t freeBytes, uint32_t datagramSequence,
                                                uint32_t acknowledgement) {
  // The records get the room the message's own four bytes leave, so that
  // a message once built always fits where it was built for.
  if (freeBytes <= 4) return nullptr;
  message_[0] = kDeltaMessageKind;
  message_[1] = uint8_t(kDeltaMessageMaxLength);
  const uint32_t room = std::min(freeBytes - 4, 251u);
  KCORE::BitStream stream(message_ + 4, room);
  if (!WriteChannels(stream, 8 * room, datagramSequence)) return nullptr;
  uint32_t bits = stream.GetWritePosition();
  // The reader keeps going while a full index fits in the unread bits, so padding that wide could
  // pass for a record. With 4 channels and 21 bits written, 3 bits of padding remain and take the
  // marker 4; after 22 bits only 2 remain and the reader stops by itself.
  const uint32_t fill = (8 - bits % 8) % 8;
  if (fill >= indexWidth_) stream.WriteBits(uint32_t(channels_.size()), indexWidth_);
  bits += fill;
  stream.GetData();  // stores what is pending
  message_[1] = uint8_t(bits / 8 + 2);
  message_[2] = uint8_t(acknowledgement);
  message_[3] = uint8_t(acknowledgement >> 8);
  return message_;
}

bool DeltaEndpointLocal::WriteChannels(KCORE::BitStream& stream, uint32_t bitLimit, uint32_t datagramSequence) {
  DeltaLockScope lock(lock_);
  const uint32_t count = uint32_t(channels_.size());
  bool wrote = false;
  int32_t firstIdle = -1;
  // Channels are visited from startChannel_ onwards, wrapping round. The first channel that wrote
  // nothing in this pass becomes the next start, so a channel squeezed out by a full message gets
  // an early turn next time.
  for (uint32_t i = 0; i < count && stream.GetWritePosition() + indexWidth_ < bitLimit; ++i) {
    const uint32_t c = uint8_t((startChannel_ + i) % count);
    Channel& channel = channels_[c % count];
    const uint32_t before = stream.GetWritePosition();
    bool ok = channel.sequence != nullptr && stream.WriteBits(0, indexWidth_);
    if (ok) {
      const bool isNew = !channel.acknowledged;
      ok = stream.WriteBit(isNew);
      if (ok && isNew) {
        if (keyWidth_) ok = stream.WriteBits(channel.sequence->GetTypeNumber(), keyWidth_);
        ok = ok && channel.sequence->WriteCreation(stream);
      }
      ok = ok && channel.sequence->WriteState(stream, datagramSequence, bitLimit);
      ok = ok && !stream.HasOverflowed() && stream.GetWritePosition() <= bitLimit;
    }
    if (ok) {
      const uint32_t end = stream.GetWritePosition();
      // The index was written as 0 to hold its place. It is filled in once the whole record is
      // known to fit, after which the position returns to the record's end. A failed record is
      // rewound to `before` instead, leaving no trace in the message.
      stream.SetWritePosition(before);
      stream.WriteBits(c, indexWidth_);
      stream.SetWritePosition(end);
      if (!channel.acknowledged) channel.newRecords[channel.newRecordCount++ % kNewRecordMemory] = datagramSequence;
      wrote = true;
    } else {
      stream.ClearOverflow();
      stream.SetWritePosition(before);
      if (firstIdle < 0) firstIdle = int32_t(c);
    }
  }
  if (firstIdle >= 0) startChannel_ = uint32_t(firstIdle);
  return wrote;
}

void DeltaEndpointLocal::Acknowledge(uint32_t datagramSequence) {
  DeltaLockScope lock(lock_);
  for (Channel& channel : channels_) {
    if (!channel.sequence) continue;
    if (!channel.acknowledged) {
      // newRecords is a ring of the latest datagrams that carried creation data. An
      // acknowledgement of any remembered one proves the remote end has it; one that has been
      // overwritten no longer counts.
      const uint32_t remembered = std::min(channel.newRecordCount, kNewRecordMemory);
      for (uint32_t k = 0; k < remembered; ++k) {
        if (channel.newRecords[k] == datagramSequence) channel.acknowledged = true;
      }
    }
    channel.sequence->Acknowledge(datagramSequence);
  }
}

DeltaEndpointRemote::DeltaEndpointRemote(uint32_t channelCount, std::vector<DeltaSequenceCreator> creators,
                                         uint32_t context)
    : indexWidth_(DeltaIndexWidth(channelCount)), keyWidth_(DeltaKeyWidth(uint32_t(creators.size()))),
      context_(context), creators_(std::move(creators)), channels_(channelCount) {}

void DeltaEndpointRemote::SetCreators(std::vector<DeltaSequenceCreator> creators) {
  DeltaLockScope lock(lock_);
  // The width is taken before the move, which may leave `creators` empty.
  keyWidth_ = DeltaKeyWidth(uint32_t(creators.size()));
  creators_ = std::move(creators);
}

void DeltaEndpointRemote::ServiceSequences() {
  DeltaLockScope lock(lock_);
  for (auto& sequence : channels_) {
    if (sequence) sequence->Service();
  }
}

bool DeltaEndpointRemote::ReadMessage(const uint8_t* message, uint32_t datagramSequence) {
  const uint32_t length = message[1];
  if (message[0] != kDeltaMessageKind || length < 2) return false;
  KCORE::BitStream stream;
  // The length byte also counts the two acknowledgement bytes, hence length - 2 bytes of records
  // starting at offset 4.
  stream.AttachForReading(message + 4, length - 2);
  return ReadChannels(stream, datagramSequence);
}

bool DeltaEndpointRemote::ReadChannels(KCORE::BitStream& stream, uint32_t datagramSequence) {
  DeltaLockScope lock(lock_);
  bool all = true;
  const uint32_t count = uint32_t(channels_.size());
  while (stream.GetUnreadBits() >= indexWidth_) {
    const uint32_t c = stream.ReadBits(indexWidth_);
    if (c == count) break;
    if (c > count) return false;
    if (stream.GetUnreadBits() == 0) break;
    if (stream.ReadBit()) {
      const uint32_t type = keyWidth_ ? stream.ReadBits(keyWidth_) : 0;
      if (type >= creators_.size() || !creators_[type]) return false;
      if (!channels_[c]) {
        channels_[c].reset(creators_[type](stream, true, context_));
        if (!channels_[c]) return false;
      } else {
        // The channel already exists because the sender repeats creation data until it is
        // acknowledged. The creator still gets the stream, as the creation data lies ahead of the
        // state read next.
        creators_[type](stream, false, context_);
      }
    }
    if (!channels_[c]) return false;
    // A refused state does not stop the loop, so later channels are still read, but the result
    // becomes false. An overflow ends the reading, since nothing after it can be located.
    if (!channels_[c]->ReadState(stream, datagramSequence)) all = false;
    if (stream.HasOverflowed()) return false;
  }
  return all;
}

}  // namespace NETWORK
