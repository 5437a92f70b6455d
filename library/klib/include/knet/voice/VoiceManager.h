#pragma once
// The voice chat of one game client: the local and remote voice players,
// Speex in wideband mode (16,000 Hz) with the Speex preprocessor (noise
// suppression, gain control and voice activity detection), the outgoing
// ring of 8 encoded frames, each remote player's ring of 32, and per
// recipient the last sequence sent.
//
// Voice packet, little-endian: the first sequence (i32), a presence mask
// (bit i: frame first + i carries data; clear: it was silent), the count of
// sequences covered (at most 8), then the frames whose bit is set, in order.
// A received packet is checked whole before anything is stored.
//
// The Speex manager is shared with the network thread, which builds packets
// into the trailers of the session's datagrams and hands over the trailers
// it receives (AttachVoiceToBuffer) while holding the buffer's lock: its
// operations take its own lock, and none of them reaches the network while
// holding it.

#include <cstdint>
#include <mutex>
#include <vector>

#include "knet/voice/VoiceBuffer.h"
#include "knet/voice/VoicePlayer.h"

namespace NETWORK {

class VoiceManagerBase {
 public:
  virtual ~VoiceManagerBase() = default;
  virtual void Update() {}
  virtual void AddPlayer(VoicePlayer* player) { players_.push_back(player); }
  virtual void RemovePlayer(VoicePlayer* player);
  virtual void AddLocalPlayer(VoicePlayer* player) { localPlayers_.push_back(player); }
  virtual void RemoveLocalPlayer(VoicePlayer* player);
  // The recipient's packet; size 0 when there is nothing for it.
  virtual void GetOutgoingPacket(uint8_t* out, uint32_t* size, uint32_t recipient) { *size = 0; (void)out; (void)recipient; }
  // Answers whether the packet was taken.
  virtual bool ReceivePacket(const uint8_t* packet, uint32_t size, uint32_t sender) {
    (void)packet, (void)size, (void)sender;
    return false;
  }
  virtual void ResetSending() {}
  virtual void ResetReceiving() {}
  virtual float GetLevel() const { return 0.0f; }
  virtual void OnPlayersChanged() {}

  // The first local player with the id, else the first remote one.
  VoicePlayer* FindPlayerByUserId(int64_t userId) const;
  // A voice-status message (kind 23): bytes 2-9 the user id, byte 10 bit 0
  // voice flag 2 and bit 1 voice flag 1. Only remote players change. False
  // for a message too short to hold them.
  bool HandleVoiceStatus(const uint8_t* message, uint32_t size);

  const std::vector<VoicePlayer*>& GetPlayers() const { return players_; }
  const std::vector<VoicePlayer*>& GetLocalPlayers() const { return localPlayers_; }

 protected:
  std::vector<VoicePlayer*> players_;
  std::vector<VoicePlayer*> localPlayers_;
};

struct SpeexCodec;

class VoiceManagerSpeex : public VoiceManagerBase {
 public:
  static constexpr uint32_t kSampleRate = 16000;
  static constexpr uint32_t kPacketHeaderBytes = 6;
  static constexpr int32_t kQuality = 3;

  enum State : int32_t { kModeOff = 0, kTransmitting = 2, kReceiving = 5, kSendingReset = 6, kPushToTalk = 7 };

  struct Recipient {
    int32_t lastSentSequence = -1;
    uint32_t endpointId = 0;
  };

  VoiceManagerSpeex();
  ~VoiceManagerSpeex() override;
  VoiceManagerSpeex(const VoiceManagerSpeex&) = delete;
  VoiceManagerSpeex& operator=(const VoiceManagerSpeex&) = delete;

  // Follows the single local player's voice mode; with none or several,
  // changes nothing.
  void Update() override;
  // Gives the player its incoming ring and its endpoint a recipient record.
  void AddPlayer(VoicePlayer* player) override;
  // Frees the player's incoming ring; the recipient record goes with the
  // endpoint's last player.
  void RemovePlayer(VoicePlayer* player) override;
  void AddLocalPlayer(VoicePlayer* player) override;
  void RemoveLocalPlayer(VoicePlayer* player) override;
  // At most the 8 newest frames, each frame once per recipient. `out` has
  // room for GetMaxPacketBytes().
  void GetOutgoingPacket(uint8_t* out, uint32_t* size, uint32_t recipient) override;
  // Refused whole (nothing stored) when it is shorter than its header,
  // covers more than 8 sequences, starts below 0, or does not hold exactly
  // the frames its mask announces. Frames older than a player's ring holds
  // are dropped; a jump ahead clears what it passes.
  bool ReceivePacket(const uint8_t* packet, uint32_t size, uint32_t sender) override;
  // Also drops the frames not yet sent (they go as silence).
  void ResetSending() override;
  void ResetReceiving() override;
  float GetLevel() const override;

  // One frame of captured audio (GetFrameSize() samples at 16 kHz): the
  // preprocessor cleans it and tells voice from silence; a voiced frame is
  // encoded into the outgoing ring, a silent one takes its sequence without
  // data. The answer (whether the frame was voice) is the transmit request
  // the next Update gives the local player as its talking flag.
  bool SubmitCapturedFrame(const int16_t* samples);
  // Whether captured audio is wanted: one local player, whose voice mode is
  // not off.
  bool IsCapturing() const;

  int32_t GetFrameSize() const { return frameSize_; }
  int32_t GetFrameBytes() const { return outgoing_.frameBytes; }
  int32_t GetBitsPerFrame() const { return bitsPerFrame_; }
  int32_t GetBitRate() const { return bitRate_; }
  int32_t GetFramesPerTenSeconds() const { return framesPerTenSeconds_; }
  uint32_t GetMaxPacketBytes() const { return kPacketHeaderBytes + 8u * static_cast<uint32_t>(outgoing_.frameBytes); }
  int32_t GetState() const { return state_; }
  bool IsCodecReady() const;
  void SetTransmitRequest(bool on) { transmitRequest_ = on; }
  const VoiceBuffer& GetOutgoing() const { return outgoing_; }
  // Frames written to the outgoing ring (test and tools).
  void WriteOutgoingFrame(int32_t sequence, const uint8_t* frame);
  void WriteOutgoingSilence(int32_t sequence);
  const std::vector<Recipient>& GetRecipients() const { return recipients_; }
  uint32_t GetRefusedPackets() const;

  // What has gone out and come in: packets built with at least one
  // sequence, packets stored, and their frames that carried voice.
  struct Traffic {
    uint32_t packetsSent = 0;
    uint32_t packetsStored = 0;
    uint32_t framesStored = 0;
  };
  Traffic GetTraffic() const;
  // The frames with voice stored for the player since it was added.
  uint32_t GetFramesStoredFor(const VoicePlayer* player) const;

 private:
  Recipient* FindRecipient(uint32_t endpointId);
  void AddRecipient(uint32_t endpointId);
  void DropRecipientIfUnused(uint32_t endpointId);

  SpeexCodec* codec_ = nullptr;
  bool transmitRequest_ = false;
  int32_t frameSize_ = 0;
  int32_t bitsPerFrame_ = 0;
  int32_t bitRate_ = 0;
  int32_t framesPerTenSeconds_ = 0;
  std::vector<uint8_t> recordBuffer_;
  std::vector<int16_t> samples_;
  int32_t frameCounter_ = 0;
  int32_t position_ = 0;
  int32_t lastIndex_ = -1;
  int32_t playbackPosition_ = 0;
  float level_ = 0.0f;
  int32_t state_ = kTransmitting;
  VoiceBuffer outgoing_;
  std::vector<Recipient> recipients_;
  uint32_t refused_ = 0;
  Traffic traffic_;
  // Recursive: an operation may run another (RemovePlayer's hook).
  mutable std::recursive_mutex lock_;
};

}  // namespace NETWORK
