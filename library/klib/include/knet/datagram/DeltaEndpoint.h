#pragma once
// Delta endpoints: per remote peer, the local endpoint packs the outgoing
// delta channels into one message (kind 0x86) per datagram, and the remote
// endpoint unpacks an incoming message into its channels, creating the
// receiving sequence of a channel on demand. They only multiplex: what a
// channel carries is its sequence's business, and the datagram's numbering
// and acknowledgement belong to the peer buffer.
//
// Message: kind 0x86, length L (≤ 253), the 16-bit sequence of the last
// datagram whose delta message this side applied (little-endian), then
// channel records MSB-first: channel number (index width bits), new flag,
// and while new the type number (key width bits) and creation data, then
// the state. The channel count after the last record marks the end when the
// fill bits hold it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/net/BitStream.h"
#include "kcore/thread/Thread.h"

namespace NETWORK {

constexpr uint8_t kDeltaMessageKind = 0x86;
constexpr uint32_t kDeltaMessageMaxLength = 253;

// Bits of a channel number: the count itself must fit, as the end mark.
uint32_t DeltaIndexWidth(uint32_t channelCount);
// Bits of a type number among `creators` (0 for at most one).
uint32_t DeltaKeyWidth(uint32_t creators);

class OutgoingDeltaSequence {
 public:
  virtual ~OutgoingDeltaSequence() = default;
  virtual uint32_t GetTypeNumber() const = 0;
  // Writes what the receiver's creator reads. False when it cannot.
  virtual bool WriteCreation(KCORE::BitStream& stream) = 0;
  // Writes the state for this datagram, ending at or before bit `bitLimit`
  // of the stream. False (the stream back where it was) when there is
  // nothing to send or the state does not fit: a sequence counts a state as
  // sent only when it returns true, and the endpoint keeps every record a
  // sequence wrote.
  virtual bool WriteState(KCORE::BitStream& stream, uint32_t datagramSequence, uint32_t bitLimit) = 0;
  // The peer applied the delta message of this datagram (extended number).
  virtual void Acknowledge(uint32_t datagramSequence) = 0;
  // Once per frame on the main thread, under the endpoint's lock: takes the
  // owner's new state. True when a state waits to be sent.
  virtual bool Update() { return false; }
};

class IncomingDeltaSequence {
 public:
  virtual ~IncomingDeltaSequence() = default;
  // Reads one state; false when it cannot be applied.
  virtual bool ReadState(KCORE::BitStream& stream, uint32_t datagramSequence) = 0;
  // Once per frame on the main thread, under the endpoint's lock.
  virtual void Service() {}
};

// Reads a sequence's creation data; with `create` returns the new sequence
// (null when the data is refused), without it only consumes the data.
using DeltaSequenceCreator = IncomingDeltaSequence* (*)(KCORE::BitStream& stream, bool create, uint32_t context);

class DeltaEndpointLocal {
 public:
  // typeCount: the number of sequence types the receiver can create;
  // backlog: the history a sending sequence keeps on these channels.
  DeltaEndpointLocal(uint32_t channelCount, uint32_t typeCount, uint32_t backlog = 1);
  // Both peers register the same types in the same order, so the type
  // number's width follows the count as types are added.
  void SetTypeCount(uint32_t typeCount);
  uint32_t GetBacklog() const { return backlog_; }
  // Attaches the channel's sequence (owned), replacing one there; a new
  // sequence travels with its creation data until acknowledged.
  void SetSequence(uint32_t channel, std::unique_ptr<OutgoingDeltaSequence> sequence);
  // Attaches to the first channel without sequence; returns it, or -1 (the
  // sequence dropped) when every channel is taken.
  int32_t AttachToFreeChannel(std::unique_ptr<OutgoingDeltaSequence> sequence);
  // Every attached sequence's per-frame update, under the lock. True when a
  // state waits to be sent: the caller makes the peer due, so that it goes
  // in the next datagram rather than with the next keep-alive.
  bool UpdateSequences();
  uint32_t GetChannelCount() const { return uint32_t(channels_.size()); }
  // The message for a datagram, with room for `freeBytes`; null when no
  // channel had anything to send. Valid until the next call.
  const uint8_t* BuildMessage(uint32_t freeBytes, uint32_t datagramSequence, uint32_t acknowledgement);
  bool WriteChannels(KCORE::BitStream& stream, uint32_t bitLimit, uint32_t datagramSequence);
  void Acknowledge(uint32_t datagramSequence);

  uint32_t GetIndexWidth() const { return indexWidth_; }
  uint32_t GetStartChannel() const { return startChannel_; }
  KCORE::ThreadSafeObject& GetLock() { return lock_; }

 private:
  // Datagrams remembered per channel as carrying its creation data.
  static constexpr uint32_t kNewRecordMemory = 16;

  struct Channel {
    std::unique_ptr<OutgoingDeltaSequence> sequence;
    // The receiver holds the sequence only once it applied a datagram that
    // carried this channel's record: an acknowledgement of any other
    // datagram (one with only other channels, or only an acknowledgement)
    // proves nothing, and the creation data goes on travelling.
    bool acknowledged = false;
    std::array<uint32_t, kNewRecordMemory> newRecords{};
    uint32_t newRecordCount = 0;
  };

  uint32_t startChannel_ = 0;
  uint32_t indexWidth_;
  uint32_t keyWidth_;
  uint32_t backlog_;
  std::vector<Channel> channels_;
  uint8_t message_[2 + kDeltaMessageMaxLength] = {};
  KCORE::ThreadSafeObject lock_;
};

class DeltaEndpointRemote {
 public:
  DeltaEndpointRemote(uint32_t channelCount, std::vector<DeltaSequenceCreator> creators, uint32_t context);
  // The creator table, by type number, as types are registered.
  void SetCreators(std::vector<DeltaSequenceCreator> creators);
  // Every sequence's per-frame service, under the lock.
  void ServiceSequences();
  uint32_t GetContext() const { return context_; }
  // True when every record was applied. A channel number beyond the
  // channels, a type number without creator, or a state for a channel that
  // has no sequence ends the reading (the rest cannot be parsed).
  bool ReadMessage(const uint8_t* message, uint32_t datagramSequence);
  bool ReadChannels(KCORE::BitStream& stream, uint32_t datagramSequence);

  uint32_t GetChannelCount() const { return uint32_t(channels_.size()); }
  IncomingDeltaSequence* GetSequence(uint32_t channel) const {
    return channel < channels_.size() ? channels_[channel].get() : nullptr;
  }
  KCORE::ThreadSafeObject& GetLock() { return lock_; }

 private:
  uint32_t indexWidth_;
  uint32_t keyWidth_;
  uint32_t context_;
  std::vector<DeltaSequenceCreator> creators_;
  std::vector<std::unique_ptr<IncomingDeltaSequence>> channels_;
  KCORE::ThreadSafeObject lock_;
};

}  // namespace NETWORK
