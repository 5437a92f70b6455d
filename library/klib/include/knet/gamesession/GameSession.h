#pragma once
// One multiplayer game session as this machine sees it: who plays, who
// hosts, whether a game runs, and the rules by which machines join, leave,
// start a game, vote to kick a player and take over as host. The session's
// state is a replicated object (ReplicatedSession) that the host makes and
// writes and every peer reads; this class is the logic around it, the same
// on every machine, driven by Update once per frame.
//
// The host decides every join: the session id, the free slots, a protected
// session's password proof (the password itself never leaves the host and
// is never replicated) and a private slot, which only an invitation the
// host issued may claim. Messages that only the host may send (the join
// answer and the game start) are taken from the host alone.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/time/Timer.h"
#include "knet/datagram/PlayerBuffer.h"
#include "knet/gamesession/SessionMessages.h"
#include "knet/gamesession/SessionPlayer.h"
#include "knet/chat/TextChat.h"
#include "knet/lobby/LinkSession.h"
#include "knet/replication/ReplicatedClasses.h"
#include "knet/session/NetId.h"
#include "knet/session/SessionState.h"

namespace NETWORK {

class Peer;
class NetworkTimeProvider;
class SessionBroadcasterBroadcast;
class VoiceManagerBase;
struct SenderRecord;

// A list of handlers; handlers added while it fires run from the next fire.
template <class... Args>
class SessionEvent {
 public:
  using Handler = std::function<void(Args...)>;
  void Add(Handler handler) { handlers_.push_back(std::move(handler)); }
  void Clear() { handlers_.clear(); }
  size_t Count() const { return handlers_.size(); }
  void Fire(Args... args) {
    const std::vector<Handler> snapshot = handlers_;
    for (const Handler& h : snapshot) {
      if (h) h(args...);
    }
  }

 private:
  std::vector<Handler> handlers_;
};

// What a joining machine knows of a listed session.
struct SessionDescription {
  uint32_t sessionId = 0;
  NETID hostAddress{};
  // Where the host's connection goes (its identity and addresses).
  EndpointRecord hostRecord;
  std::string name;
  uint32_t publicSlots = 0;
  uint32_t privateSlots = 0;
  bool sessionOption = false;
  uint16_t tournamentId = kNullObjectId;
  std::string text20;
  uint8_t value23 = 0;
  uint8_t value24 = 0;
  bool value25 = false;
  uint32_t sessionType = 0;
};

// A game-level component that takes part in starting and ending games.
class SessionExtension {
 public:
  virtual ~SessionExtension() = default;
  virtual void OnStart(int32_t value) = 0;
  virtual void Update(int32_t ms) = 0;
  virtual void OnStarted(bool sessionOption, GameSessionBase& session) = 0;
  virtual void OnEnd() = 0;
  virtual bool IsStarted() const = 0;
  virtual bool IsFinished() const = 0;
  KCORE::LocalDateTime startTime{};
};

// What every machine of a started game shares: the seed of the session's
// generator, the host's start message and the agreed network start time.
struct SessionMatchStart {
  uint32_t seed = 0;
  int32_t gameNumber = 0;
  KCORE::LocalDateTime startRecord{};
  // The group's start: 0 at the game's start, the latest time its players'
  // timers reported once every one of them has (the host settles it).
  uint32_t groupStartTimeMs = 0;
  // The players taking part (joined and ready), in session order.
  std::vector<uint64_t> playerIds;
  std::vector<int32_t> peerIds;
};

class GameSessionBase {
 public:
  enum Flag : uint8_t {
    kIsHost = 0x01,
    kIsActive = 0x02,
    kGameStarted = 0x04,
    kGameEnding = 0x08,
    kStartPending = 0x10,
    kLinkRefreshPending = 0x20,
  };
  static constexpr uint32_t kReadyFlagEntries = 12;
  static constexpr uint32_t kMaxSlots = 15;
  static constexpr uint32_t kMaxLocalPlayers = 4;
  static constexpr int32_t kKickVoteMs = 20000;
  static constexpr int32_t kDisconnectUpdates = 5;
  static constexpr uint32_t kLateJoinWindowMs = 60000;
  static constexpr uint32_t kSlewLimitMs = 5000;

  struct Events {
    SessionEvent<bool> sessionCreated;
    SessionEvent<bool> sessionJoined;
    SessionEvent<> startRequested;
    SessionEvent<const std::vector<SessionPlayerBase*>&> gameStarted;
    SessionEvent<> sessionInitialised;
    SessionEvent<> gameEnded;
    SessionEvent<SessionPlayerBase*, uint32_t> playerAdded;
    SessionEvent<SessionPlayerBase*> playerJoined;
    SessionEvent<SessionPlayerBase*> playerLeft;
    SessionEvent<int32_t, bool> peerEvent;
    SessionEvent<> sessionUpdated;
  };

  GameSessionBase();
  virtual ~GameSessionBase();
  GameSessionBase(const GameSessionBase&) = delete;
  GameSessionBase& operator=(const GameSessionBase&) = delete;

  // Hooks the session to the machine's peer (its message callback and peer
  // events) and the network time (may be null: the session then keeps time
  // from its updates alone).
  void Initialise(Peer* peer, NetworkTimeProvider* time, SessionBroadcasterBroadcast* broadcaster = nullptr,
                  VoiceManagerBase* voice = nullptr);

  // Host: a new session with this machine's player. Slots and name are
  // written beforehand with SetHostSettings.
  virtual bool Create(uint64_t localPlayerId, int32_t linkParameter = 0);
  void SetHostSettings(const std::string& name, uint32_t publicSlots, uint32_t privateSlots,
                       bool sessionOption = false);
  // Host: joiners must prove this password (empty: an open session).
  void SetPassword(const std::string& password) { password_ = password; }
  bool IsProtected() const { return !password_.empty(); }
  // Host: a fresh one-use invitation value; a join request carrying it may
  // take a private slot and join during the late-join window.
  uint64_t IssueInvitation();

  // Client: joins a listed session. `passValue` is an invitation value or
  // 0; `password` the session's password when it is protected.
  virtual bool Join(const SessionDescription& description, uint64_t playerId, int32_t connectParameter = 0,
                    uint64_t invitation = 0, const std::string& password = std::string());
  virtual void Leave();
  SessionState GetState() const { return state_; }
  virtual bool Update(int32_t ms);

  virtual void RequestStart();
  virtual void EndGame();
  bool AreExtensionsStarted() const;
  bool AreExtensionsFinished() const;
  virtual void HandleMessage(const uint8_t* message, const SenderRecord& sender);
  void KickPlayer(uint64_t playerId);
  // Host: opens a kick vote on the player; every other player may vote.
  bool StartKickVote(uint64_t targetId);
  virtual void OnPlayerJoined(SessionPlayerBase* player);
  virtual void OnPlayerLeft(SessionPlayerBase* player);
  // The game level's player class.
  virtual std::unique_ptr<SessionPlayerBase> CreatePlayer();
  // The game level's session object class.
  virtual ReplicatedSession* CreateSessionData();
  virtual void OnJoinFinished(bool failed);
  virtual void OnCreateFinished(bool success);
  virtual bool AcceptJoinRequest(const uint8_t* message, uint8_t* privateFlags);
  virtual void OnHostChanged(int32_t newHostPeerId);
  void RaisePeerEvent(int32_t value);
  virtual void OnStartMessage(const uint8_t* message, const SenderRecord& sender);
  virtual void StartGame(const KCORE::LocalDateTime& time, uint16_t value);
  virtual void OnGameEnded();
  virtual void OnGameStartComplete() {}
  void PublishSessionInfo();
  void OnUpdated();

  // A voice state (kind 23): relayed by the host when asked, then handed to
  // the voice manager.
  void HandleVoiceState(const uint8_t* message);

  // Handlers of the peer's events.
  void OnJoinRequest(const uint8_t* message, bool* accepted, bool probe);
  void OnPeerAdded(int32_t connection);
  void OnPeerRemoved(int32_t peerId);

  SessionPlayerBase* GetLocalPlayer(uint32_t i) const { return i < localPlayers_.size() ? localPlayers_[i] : nullptr; }
  uint32_t GetLocalPlayerCount() const { return uint32_t(localPlayers_.size()); }
  void SetLocalPlayerFlag();
  int32_t FindPlayerIndexById(uint64_t playerId);
  SessionPlayerBase* FindPlayerById(uint64_t playerId);
  int32_t FindPlayerIndexByPeer(int32_t peerId);
  SessionPlayerBase* FindPlayerByPeer(int32_t peerId);
  SessionPlayerBase* GetPlayerAt(uint32_t index);
  uint32_t GetPlayerCount();
  uint32_t CountConnectedPlayers();
  void RemovePlayerAt(uint32_t index);
  void RefreshReadyFlags();
  void RunKickVote();
  bool GetReadyFlag(uint32_t index);
  void SetReadyFlag(uint32_t index, bool ready);

  void AddExtension(std::unique_ptr<SessionExtension> extension) { extensions_.push_back(std::move(extension)); }

  // The replicated session; null before it is created or known.
  ReplicatedSession* GetData();
  Peer* GetPeer() const { return peer_; }
  VoiceManagerBase* GetVoiceManager() const { return voice_; }
  TextChat* GetTextChat() const { return chat_.get(); }
  Events& GetEvents() { return events_; }
  uint8_t GetFlags() const { return flags_; }
  bool IsHost() const { return (flags_ & kIsHost) != 0; }
  bool IsActive() const { return (flags_ & kIsActive) != 0; }
  bool IsGameStarted() const { return (flags_ & kGameStarted) != 0; }
  uint32_t GetClock() const { return clock_; }
  void SetClock(uint32_t ms) { clock_ = ms; }
  int32_t GetKickVoteTimer() const { return kickVoteTimer_; }
  int32_t GetDisconnectCounter() const { return disconnectCounter_; }
  KCORE::RandomMT& GetRandom() { return random_; }
  const SessionMatchStart& GetMatchStart() const { return matchStart_; }
  LinkSession& GetLinkSession() { return link_; }
  const uint8_t* GetJoinMessage() const { return joinMessage_; }
  // Join requests the host turned down.
  uint32_t GetRefusedJoins() const { return refusedJoins_; }
  // The network time the session runs on.
  uint32_t NetworkNow();

 protected:
  void SetState(SessionState state) { state_ = state; }
  // Brings the behaviours in line with the replicated players list.
  void SyncPlayers();
  SessionPlayerBase* AddNewPlayer();
  void AddLocalPlayer(uint32_t index);
  void ChooseLeader();
  void SetOwners();
  // Points the network time at the session's group time once it changes.
  void AdoptGroupTime();
  // The group-time entries of the started game: the host marks those of
  // players who left and settles the group's start.
  void UpdateGroupTime();
  // The application timer over the session's network time: started with a
  // game when it runs local time, stopped again when that game ends or the
  // session goes.
  void StartApplicationTimer();
  void StopApplicationTimer();
  void StateStep();
  ReplicatedObjectCollection& Objects();

 private:
  struct Alive {
    GameSessionBase* session;
  };

  void ClearPlayers();
  uint32_t ReadyFlagCount() const;
  void EnsureReadyFlags(uint32_t count);

  Events events_;
  std::vector<SessionPlayerBase*> localPlayers_;
  std::vector<std::unique_ptr<SessionPlayerBase>> players_;
  std::vector<uint64_t> listedPlayerIds_;
  KCORE::RandomMT random_;
  std::vector<std::unique_ptr<SessionExtension>> extensions_;
  SessionState state_ = SessionState::kIdle;
  uint8_t pendingPrivate_[kMaxJoiningUsers] = {};
  // Host: the players this machine admitted (its own among them) and
  // whether each took a private slot. A player's replicated flag is its own
  // machine's to write, so a leaver's slot is given back by this record.
  std::vector<std::pair<int64_t, bool>> slotKinds_;
  uint32_t pendingCount_ = 0;
  uint64_t pendingIds_[kMaxJoiningUsers] = {};
  int32_t kickVoteTimer_ = 0;
  int32_t disconnectCounter_ = 0;
  uint32_t clock_ = 0;
  uint32_t ownTime_ = 0;
  Peer* peer_ = nullptr;
  NetworkTimeProvider* time_ = nullptr;
  SessionBroadcasterBroadcast* broadcaster_ = nullptr;
  VoiceManagerBase* voice_ = nullptr;
  std::unique_ptr<TextChat> chat_;
  uint8_t joinMessage_[kSessionJoinRequestBytes] = {};
  EndpointRecord hostRecord_;
  int32_t connectParameter_ = 0;
  uint8_t flags_ = 0;
  LinkSession link_;
  ReplicatedObjectHandle data_;
  uint16_t dataId_ = kNullObjectId;
  uint32_t callbackToken_ = 0;
  std::shared_ptr<Alive> alive_;
  std::string password_;
  std::vector<uint64_t> invitations_;
  std::string hostName_;
  uint32_t hostPublicSlots_ = 0;
  uint32_t hostPrivateSlots_ = 0;
  bool hostOption_ = false;
  uint32_t lastSessionId_ = 0;
  NETID lastHostAddress_{};
  uint16_t lastGroupTimeId_ = kNullObjectId;
  bool startedTimer_ = false;
  SessionMatchStart matchStart_;
  uint32_t refusedJoins_ = 0;
};

}  // namespace NETWORK
