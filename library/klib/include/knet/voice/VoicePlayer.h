#pragma once
// A session player's part in voice chat: its identity (user id and the
// endpoint id its peer's messages carry), its replicated voice state, the
// local muted and talking flags, and for a remote player the buffer of the
// voice frames received from it.
//
// Voice info properties: 0 user id, 1 and 2 the two voice flags, 4 a flag
// cleared at construction, 5 the voice mode (0, 1 or 2).

#include <cstdint>
#include <memory>

#include "knet/replication/ReplicatedClasses.h"
#include "knet/replication/ReplicatedObjectHandle.h"
#include "knet/voice/VoiceBuffer.h"

namespace NETWORK {

class VoicePlayer {
 public:
  VoicePlayer(bool isLocal, int64_t userId, int32_t context = -1);
  virtual ~VoicePlayer();
  VoicePlayer(const VoicePlayer&) = delete;
  VoicePlayer& operator=(const VoicePlayer&) = delete;

  uint32_t endpointId = 0;

  int64_t GetUserId() const { return userId_; }
  int32_t GetContext() const { return context_; }
  bool IsLocal() const { return isLocal_; }
  bool IsTalking() const { return talking_; }
  void SetTalking(bool talking) { talking_ = talking; }

  // When the voice info has changed outside any collection, its changes are
  // dispatched here (a collection dispatches its own).
  virtual void FlushLocalChanges();
  virtual void Mute() { muted_ = true; }
  virtual void Unmute() { muted_ = false; }
  virtual bool IsMuted(int64_t = 0) const { return muted_; }
  // Always marks the property changed.
  virtual void SetVoiceFlag1(bool value);
  virtual bool GetVoiceFlag1() const;
  // Marks it changed only when the value differs.
  virtual void SetVoiceFlag2(bool value);
  bool GetVoiceFlag2() const;
  virtual void OnVoiceInfoChanged() { ++changedCount_; }
  uint32_t GetChangedCount() const { return changedCount_; }

  // 0, 1 or 2; anything else is left to the voice manager to ignore.
  uint32_t GetMode() const;
  void SetMode(uint32_t mode);

  ReplicatedVoiceInfo* GetVoiceInfo() const;
  // Replaces the voice info; a local player's new one takes every value of
  // the current one.
  void SetVoiceInfo(ReplicatedVoiceInfo* info);

  VoiceBuffer& GetIncoming() { return incoming_; }
  const VoiceBuffer& GetIncoming() const { return incoming_; }

 private:
  void Listen(ReplicatedVoiceInfo* info);

  int64_t userId_;
  int32_t context_;
  bool talking_ = false;
  bool isLocal_;
  bool muted_ = false;
  ReplicatedObjectHandle voiceInfo_;
  // Held while this player listens to its voice info: a listener left on an
  // info the player let go (or outlived) finds it expired and does nothing.
  std::shared_ptr<int> listening_;
  uint32_t changedCount_ = 0;
  VoiceBuffer incoming_;
};

}  // namespace NETWORK
