/*
 * Captured samples are filtered, tested for speech and encoded with Speex into a ring of numbered
 * frames, from which each remote endpoint is sent those it has not had yet. Received packets are
 * checked and their frames stored, still encoded, in the ring of each unmuted player at the
 * sending endpoint. Silence costs no frame bytes, only a clear bit in the packet's mask. Update
 * follows the mode of the single local player and does nothing with none or several. A recursive
 * mutex guards the rings, recipients and counters, so locked methods can call one another.
 */
#include "knet/voice/VoiceManager.h"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "knet/message/MessageFrame.h"

namespace NETWORK {

// ---------------------------------------------------------------------------
// The base: player lists and voice status.

void VoiceManagerBase::RemovePlayer(VoicePlayer* player) {
  // The list does not own its players: removal only forgets the pointer, and an absent player
  // changes nothing.
  players_.erase(std::remove(players_.begin(), players_.end(), player), players_.end());
}

void VoiceManagerBase::RemoveLocalPlayer(VoicePlayer* player) {
  localPlayers_.erase(std::remove(localPlayers_.begin(), localPlayers_.end(), player), localPlayers_.end());
}

// Local players are searched first, so an id present in both lists gives the local one.
VoicePlayer* VoiceManagerBase::FindPlayerByUserId(int64_t userId) const {
  for (VoicePlayer* player : localPlayers_)
    if (player->GetUserId() == userId) return player;
  for (VoicePlayer* player : players_)
    if (player->GetUserId() == userId) return player;
  return nullptr;
}

// The id fills bytes 2 to 9 and the flags byte 10, hence the minimum of 11. False means a
// malformed message only; one for an unknown or local player is ignored and still returns true.
bool VoiceManagerBase::HandleVoiceStatus(const uint8_t* message, uint32_t size) {
  if (message == nullptr || size < 11) return false;
  const uint64_t id = uint64_t(ReadU32LE(message + 2)) | (uint64_t(ReadU32LE(message + 6)) << 32);
  VoicePlayer* player = FindPlayerByUserId(static_cast<int64_t>(id));
  if (!player || player->IsLocal()) return true;
  player->SetVoiceFlag2((message[10] & 1u) != 0);
  player->SetVoiceFlag1((message[10] & 2u) != 0);
  return true;
}

// ---------------------------------------------------------------------------
// The Speex manager.

struct SpeexCodec {
  // Stays null if Speex cannot create it, so it is tested before use. The preprocessor is handled
  // the same way.
  void* encoder = nullptr;
  SpeexPreprocessState* preprocessor = nullptr;
  SpeexBits encoderBits;
  SpeexBits decoderBits;
};

VoiceManagerSpeex::VoiceManagerSpeex() : codec_(new SpeexCodec) {
  speex_bits_init(&codec_->encoderBits);
  speex_bits_init(&codec_->decoderBits);
  const SpeexMode* mode = speex_lib_get_mode(SPEEX_MODEID_WB);
  codec_->encoder = speex_encoder_init(mode);
  if (codec_->encoder) {
    int quality = kQuality;
    speex_encoder_ctl(codec_->encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(codec_->encoder, SPEEX_GET_FRAME_SIZE, &frameSize_);
    speex_encoder_ctl(codec_->encoder, SPEEX_GET_BITRATE, &bitRate_);
  }
  // Later divisions and buffer sizes need a positive frame size, even without an encoder.
  if (frameSize_ <= 0) frameSize_ = 320;
  // Ten seconds of encoded bits, turned into bytes, plus 6: a rate of 16000 bits a second gives
  // 20006.
  recordBuffer_.assign(static_cast<size_t>(std::max(bitRate_, 0)) * 10 / 8 + 6, 0);
  framesPerTenSeconds_ = static_cast<int32_t>(160000 / frameSize_);
  samples_.assign(static_cast<size_t>(frameSize_), 0);
  int request = 3;
  // The variable carries the sub-mode number in and its bit count out.
  if (speex_mode_query(mode, SPEEX_SUBMODE_BITS_PER_FRAME, &request) == 0) bitsPerFrame_ = request;
  // The sub-mode's bits count only the upper band of a wideband frame; the
  // encoder's bit rate gives what a whole frame takes, so both bound it.
  const int32_t wholeFrameBits = bitRate_ * frameSize_ / static_cast<int32_t>(kSampleRate);
  // Bits are rounded up to whole bytes. At 27800 bits a second, a 320-sample frame at 16000 Hz
  // takes 556 bits, so 70 bytes.
  outgoing_.SetUp(std::max((bitsPerFrame_ + 7) / 8, (wholeFrameBits + 7) / 8), VoiceBuffer::kOutgoingSlots);
  codec_->preprocessor = speex_preprocess_state_init(frameSize_, static_cast<int>(kSampleRate));
  if (codec_->preprocessor) {
    int on = 1;
    float agcLevel = 8000.0f;
    speex_preprocess_ctl(codec_->preprocessor, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(codec_->preprocessor, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(codec_->preprocessor, SPEEX_PREPROCESS_SET_AGC_LEVEL, &agcLevel);
    speex_preprocess_ctl(codec_->preprocessor, SPEEX_PREPROCESS_SET_DENOISE, &on);
  }
  playbackPosition_ = frameSize_;
}

VoiceManagerSpeex::~VoiceManagerSpeex() {
  // The players are not deleted here, but their rings are released, so each one still listed must
  // outlive the manager.
  for (VoicePlayer* player : players_) player->GetIncoming().Release();
  if (codec_->preprocessor) speex_preprocess_state_destroy(codec_->preprocessor);
  if (codec_->encoder) speex_encoder_destroy(codec_->encoder);
  speex_bits_destroy(&codec_->encoderBits);
  speex_bits_destroy(&codec_->decoderBits);
  delete codec_;
}

bool VoiceManagerSpeex::IsCodecReady() const { return codec_->encoder && codec_->preprocessor; }

void VoiceManagerSpeex::Update() {
  if (localPlayers_.size() != 1) return;
  VoicePlayer* player = localPlayers_.front();
  // Its listeners run unlocked: the lock never waits on anything else.
  player->FlushLocalChanges();
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint32_t mode = player->GetMode();
  // The request was set by the last captured frame, so talking follows speech detection, and only
  // in mode 1.
  player->SetTalking(mode == 1 && transmitRequest_);
  if (mode == 0) {
    state_ = kModeOff;
  } else if (mode == 1) {
    // A state from 1 to 3 already suits mode 1 and is left alone, as 4 to 8 is for mode 2. Coming
    // from outside the range starts over and forgets the frames captured so far.
    if (state_ < 1 || state_ > 3) {
      state_ = kTransmitting;
      outgoing_.present = 0;
    }
  } else if (mode == 2) {
    if (state_ < 4 || state_ > 8) {
      state_ = kPushToTalk;
      outgoing_.present = 0;
    }
  }
}

// The pointer leads into the vector, so it is good only until a recipient is added or dropped.
VoiceManagerSpeex::Recipient* VoiceManagerSpeex::FindRecipient(uint32_t endpointId) {
  for (Recipient& recipient : recipients_)
    if (recipient.endpointId == endpointId) return &recipient;
  return nullptr;
}

void VoiceManagerSpeex::AddRecipient(uint32_t endpointId) {
  // Recipients stand for endpoints, not players. Starting at -1 makes sequence 0 the first one
  // due.
  if (!FindRecipient(endpointId)) recipients_.push_back({-1, endpointId});
}

// Several players may share an endpoint. The player must be off the list before this call, or it
// would keep its own recipient alive.
void VoiceManagerSpeex::DropRecipientIfUnused(uint32_t endpointId) {
  for (const VoicePlayer* player : players_)
    if (player->endpointId == endpointId) return;
  recipients_.erase(std::remove_if(recipients_.begin(), recipients_.end(),
                                   [&](const Recipient& r) { return r.endpointId == endpointId; }),
                    recipients_.end());
}

void VoiceManagerSpeex::AddPlayer(VoicePlayer* player) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!player || std::find(players_.begin(), players_.end(), player) != players_.end()) return;
  // Incoming rings use the outgoing frame size, the same one ReceivePacket checks packet lengths
  // against.
  player->GetIncoming().SetUp(outgoing_.frameBytes, VoiceBuffer::kIncomingSlots);
  players_.push_back(player);
  AddRecipient(player->endpointId);
  OnPlayersChanged();
}

void VoiceManagerSpeex::RemovePlayer(VoicePlayer* player) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = std::find(players_.begin(), players_.end(), player);
  // An unlisted player is left untouched, its ring included.
  if (found == players_.end()) return;
  players_.erase(found);
  player->GetIncoming().Release();
  // The recipient is found by the player's endpoint id, so that id must not change while the
  // player is listed.
  DropRecipientIfUnused(player->endpointId);
  OnPlayersChanged();
}

void VoiceManagerSpeex::AddLocalPlayer(VoicePlayer* player) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  VoiceManagerBase::AddLocalPlayer(player);
  OnPlayersChanged();
}

void VoiceManagerSpeex::RemoveLocalPlayer(VoicePlayer* player) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  VoiceManagerBase::RemoveLocalPlayer(player);
  OnPlayersChanged();
}

void VoiceManagerSpeex::WriteOutgoingFrame(int32_t sequence, const uint8_t* frame) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  outgoing_.newestSequence = std::max(outgoing_.newestSequence, sequence);
  std::memcpy(outgoing_.Frame(sequence), frame, static_cast<size_t>(outgoing_.frameBytes));
  outgoing_.present |= 1u << outgoing_.Slot(sequence);
}

// The sequence moves on without a frame. The bit must be cleared, or the frame that used this slot
// one ring length earlier would go out under the new number.
void VoiceManagerSpeex::WriteOutgoingSilence(int32_t sequence) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  outgoing_.newestSequence = std::max(outgoing_.newestSequence, sequence);
  outgoing_.present &= ~(1u << outgoing_.Slot(sequence));
}

// Expects one whole frame of samples and uses up one sequence number, voiced or not, so pauses
// keep their length. The result tells whether speech was heard, even if the frame then proved too
// large and went out as silence.
bool VoiceManagerSpeex::SubmitCapturedFrame(const int16_t* samples) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  // The preprocessor works in place, so it gets a copy and the caller's samples stay as they were.
  std::memcpy(samples_.data(), samples, samples_.size() * sizeof(int16_t));
  double energy = 0.0;
  for (const int16_t sample : samples_) energy += double(sample) * double(sample);
  // Root mean square of the unfiltered input as a part of full scale: a steady 16384 gives 0.5.
  level_ = static_cast<float>(std::sqrt(energy / double(samples_.size())) / 32768.0);
  const bool voiced = codec_->preprocessor && speex_preprocess_run(codec_->preprocessor, samples_.data()) != 0;
  transmitRequest_ = voiced;
  const int32_t sequence = outgoing_.newestSequence + 1;
  ++frameCounter_;
  if (!voiced || !codec_->encoder) {
    WriteOutgoingSilence(sequence);
    return false;
  }
  speex_bits_reset(&codec_->encoderBits);
  speex_encode_int(codec_->encoder, samples_.data(), &codec_->encoderBits);
  // Each frame takes the full frame size in a packet, so a shorter encoding is padded with zeros.
  std::vector<uint8_t> frame(static_cast<size_t>(outgoing_.frameBytes), 0);
  // A frame the ring cannot hold whole is sent as silence, never cut.
  if (speex_bits_nbytes(&codec_->encoderBits) > outgoing_.frameBytes) {
    WriteOutgoingSilence(sequence);
    return true;
  }
  speex_bits_write(&codec_->encoderBits, reinterpret_cast<char*>(frame.data()), outgoing_.frameBytes);
  WriteOutgoingFrame(sequence, frame.data());
  return true;
}

// The caller's buffer must have room for the header and a full ring of frames. An unknown
// recipient, or a ring nothing was ever captured into, gives size 0; a recipient who is up to date
// gets a bare header with count 0.
void VoiceManagerSpeex::GetOutgoingPacket(uint8_t* out, uint32_t* size, uint32_t recipientId) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  *size = 0;
  Recipient* recipient = FindRecipient(recipientId);
  if (recipient && outgoing_.newestSequence >= 0) {
    const int32_t newest = outgoing_.newestSequence;
    // Starts after the last sequence sent, but no further back than the ring reaches. With 10 sent
    // and 13 newest, it covers 11 to 13; if 12 was silent, the mask is binary 101, the count 3,
    // and two frames follow.
    const int32_t first = std::max({recipient->lastSentSequence + 1, 0, newest - outgoing_.slotCount + 1});
    uint8_t mask = 0;
    uint8_t count = 0;
    uint32_t at = kPacketHeaderBytes;
    for (int32_t s = first; s <= newest; ++s, ++count) {
      if (!outgoing_.IsPresent(s)) continue;
      mask = static_cast<uint8_t>(mask | (1u << count));
      std::memcpy(out + at, outgoing_.Frame(s), static_cast<size_t>(outgoing_.frameBytes));
      at += static_cast<uint32_t>(outgoing_.frameBytes);
    }
    WriteU32LE(out, static_cast<uint32_t>(first));
    out[4] = mask;
    out[5] = count;
    *size = at;
    // Frames count as sent once they are written here, so a lost packet is not repeated.
    recipient->lastSentSequence = newest;
    if (count != 0) ++traffic_.packetsSent;
  }
  // The level reads 0 until another frame is captured.
  level_ = 0.0f;
}

bool VoiceManagerSpeex::ReceivePacket(const uint8_t* packet, uint32_t size, uint32_t sender) {
  if (packet == nullptr || size == 0) return false;
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto refuse = [&] {
    ++refused_;
    return false;
  };
  if (size < kPacketHeaderBytes) return refuse();
  const int32_t first = static_cast<int32_t>(ReadU32LE(packet));
  const uint8_t mask = packet[4];
  const uint32_t count = packet[5];
  // Mask bits at or beyond the count are refused: count 3 with mask binary 1001 leaves 1 after the
  // shift. A count of 8 uses the whole mask.
  if (first < 0 || count > 8 || (count < 8 && (mask >> count) != 0)) return refuse();
  const uint32_t frames = static_cast<uint32_t>(__builtin_popcount(mask));
  // The size must match the set bits exactly, which keeps the frame reads below inside the packet.
  if (size != kPacketHeaderBytes + frames * static_cast<uint32_t>(outgoing_.frameBytes)) return refuse();
  // The last sequence must not pass the largest the counter holds.
  if (count != 0 && first > INT32_MAX - static_cast<int32_t>(count - 1)) return refuse();
  bool stored = false;
  for (VoicePlayer* player : players_) {
    // Players sharing the sender's endpoint each get their own copy.
    if (player->endpointId != sender || player->IsMuted()) continue;
    VoiceBuffer& in = player->GetIncoming();
    if (in.storage.empty()) continue;
    const uint8_t* data = packet + kPacketHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t s = first + static_cast<int32_t>(i);
      const bool carries = (mask >> i) & 1u;
      const uint8_t* frame = data;
      // The read pointer moves on before the age test, so a frame that is skipped does not shift
      // those after it.
      if (carries) data += in.frameBytes;
      // Older than the ring holds: it would overwrite a newer frame.
      if (in.newestSequence >= 0 && s <= in.newestSequence - in.slotCount) continue;
      if (s > in.newestSequence) {
        // The subtraction is done in 64 bits because the newest sequence may be negative while the
        // new one is near the 32-bit maximum.
        if (int64_t(s) - int64_t(in.newestSequence) > in.slotCount) {
          // A jump past the whole ring clears every slot at once.
          in.present = 0;
          in.newestSequence = s - 1;
        }
        // Slots of sequences passed over are cleared, so a gap reads as missing and not as old
        // sound. Going from 5 to 8 clears 6, 7 and 8, and 8 is then filled below.
        while (in.newestSequence < s) {
          ++in.newestSequence;
          in.present &= ~(1u << in.Slot(in.newestSequence));
        }
      }
      const uint32_t bit = 1u << in.Slot(s);
      if (carries) {
        std::memcpy(in.Frame(s), frame, static_cast<size_t>(in.frameBytes));
        in.silent &= ~bit;
        ++in.framesStored;
        ++traffic_.framesStored;
      } else {
        in.silent |= bit;
      }
      // Present is set for silence too: present and silent means the sender reported a pause, not
      // present means nothing arrived.
      in.present |= bit;
    }
    // Reached also when the count was 0 or each frame was too old for the ring.
    stored = true;
  }
  if (stored) ++traffic_.packetsStored;
  return stored;
}

bool VoiceManagerSpeex::IsCapturing() const {
  if (localPlayers_.size() != 1) return false;
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  return state_ != kModeOff && codec_->encoder && codec_->preprocessor;
}

float VoiceManagerSpeex::GetLevel() const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  return level_;
}

uint32_t VoiceManagerSpeex::GetRefusedPackets() const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  return refused_;
}

VoiceManagerSpeex::Traffic VoiceManagerSpeex::GetTraffic() const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  return traffic_;
}

uint32_t VoiceManagerSpeex::GetFramesStoredFor(const VoicePlayer* player) const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  // Only the pointer is compared, so a player already removed gives 0 without being read.
  for (const VoicePlayer* p : players_)
    if (p == player) return p->GetIncoming().framesStored;
  return 0;
}

void VoiceManagerSpeex::ResetSending() {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  // The sequence counter is not reset, so the recipients' last sent numbers stay valid. Frames
  // captured but not yet sent go out as silence, because their present bits are cleared below.
  state_ = kSendingReset;
  frameCounter_ = 0;
  position_ = 0;
  lastIndex_ = -1;
  // What was captured before is not sent after: a new session's peers
  // never hear the last one's words.
  outgoing_.present = 0;
  speex_bits_reset(&codec_->encoderBits);
}

// Only the decoder bits and the playback position start over; the players' rings and their newest
// sequences are kept.
void VoiceManagerSpeex::ResetReceiving() {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  state_ = kReceiving;
  speex_bits_reset(&codec_->decoderBits);
  playbackPosition_ = frameSize_;
}

}  // namespace NETWORK
