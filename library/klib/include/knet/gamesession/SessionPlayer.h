#pragma once
// The behaviour of one player of a game session on every machine, over the
// player's replicated object (ReplicatedPlayer, made by the host and copied
// to every peer): announcing a player that has joined, dropping a kicked
// player's connection 2 s after the kick and a leaving player's at once,
// and the ready handshake of a machine's own player, whose request the
// host copies into the session's ready flags.

#include <cstdint>
#include <memory>

#include "knet/replication/ReplicatedClasses.h"
#include "knet/replication/ReplicatedObjectHandle.h"
#include "knet/voice/VoicePlayer.h"

namespace NETWORK {

class GameSessionBase;

class SessionPlayerBase {
 public:
  static constexpr int32_t kKickDropMs = 2000;
  // State flag bits.
  static constexpr uint16_t kLocal = 0x02;
  static constexpr uint16_t kHasVoice = 0x08;
  static constexpr uint16_t kReadyTrueOutstanding = 0x20;
  static constexpr uint16_t kReadyFalseOutstanding = 0x40;
  static constexpr uint16_t kReadyRequested = 0x80;
  // Player status values.
  static constexpr uint32_t kStatusInGame = 2;
  static constexpr uint32_t kStatusEnding = 4;
  // Kick vote values.
  static constexpr uint32_t kVoteNone = 0;
  static constexpr uint32_t kVoteNo = 1;
  static constexpr uint32_t kVoteYes = 2;

  SessionPlayerBase() = default;
  // Tells the session the player has left (when it still has one).
  virtual ~SessionPlayerBase();
  SessionPlayerBase(const SessionPlayerBase&) = delete;
  SessionPlayerBase& operator=(const SessionPlayerBase&) = delete;

  // Binds the behaviour to its replicated player and its session.
  void Attach(ReplicatedPlayer* data, GameSessionBase* session);
  void Detach() { session_ = nullptr; }
  // The replicated player; null once the object is gone.
  ReplicatedPlayer* GetData();
  GameSessionBase* GetGameSession() const { return session_; }

  // On the host, once per player: its companion objects in the session's
  // collection and its values reset.
  virtual void CreateCompanionObjects();
  virtual void Update(int32_t elapsedMs);
  // Looks at what changed in the replicated values since the last look:
  // joined turning true announces the player, kicked turning true starts
  // the drop timer.
  virtual void OnPropertiesChanged();
  virtual void OnAdmitted() {}

  void SetReady(bool ready);
  bool IsSessionReady();
  bool IsGone();
  void DropConnection();
  // The player's voice object in the session's voice manager (nothing
  // without one).
  void CreateVoice();
  void DestroyVoice();
  VoicePlayer* GetVoice() const { return voice_.get(); }
  // This machine's own player votes in the running kick vote.
  void CastKickVote(bool yes);

  bool IsLocal() const { return (flags_ & kLocal) != 0; }
  void MarkLocal() { flags_ |= kLocal; }
  uint16_t GetFlags() const { return flags_; }
  int32_t GetDropTimer() const { return dropTimer_; }
  uint64_t GetPlayerId();
  int32_t GetPeerId();

 private:
  WeakReplicatedObjectHandle data_;
  std::unique_ptr<VoicePlayer> voice_;
  int32_t voiceContext_ = -1;
  GameSessionBase* session_ = nullptr;
  int32_t dropTimer_ = 0;
  uint16_t flags_ = 0;
  // Kept from the replicated values, for the player's last announcement.
  uint64_t playerId_ = 0;
  int32_t peerId_ = -1;
  bool seenJoined_ = false;
  bool seenKicked_ = false;
};

}  // namespace NETWORK
