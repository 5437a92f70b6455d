#pragma once
// Inert stand-ins of the network components of the application
// (matchmaking, session tracker, the network object) until their subsystem
// is built: offline, never in a session. Each is registered under the class
// name the application's rule writes. The user-made city manager, the
// online storage's components, presence and friends are the real ones.

#include <functional>

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/online/KStorageComponents.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kgame/city/UGCManagerGame.h"
#include "knet/delta/DeltaObjectRegistry.h"
#include "knet/friends/Friends.h"
#include "knet/friends/Presence.h"

// The network object ("Network.Updater").
class NetworkUpdater : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Network";
  using KENGINE::ClientComponent::ClientComponent;
};

namespace NETWORK {
class NetworkGame;
}

// "Network.MatchMaking": never in a session or a lobby, so it offers no
// network game's buffer to the delta channels unless it is handed a network
// game (or a test sets a buffer).
class NetworkMatchMaking : public KENGINE::ClientComponent, public NETWORK::DeltaPeerSource {
 public:
  static constexpr const char* kClassName = "MatchMaking";
  using KENGINE::ClientComponent::ClientComponent;
  void Init() override;
  bool IsInSession() const { return inSession_; }
  bool IsInLobby() const { return false; }
  // Tests put the stand-in into a session.
  void SetInSession(bool inSession) { inSession_ = inSession; }
  // The local player leaves the session it is in (a lost right).
  void MarkLocalPlayerLeaving() { leaving_ = inSession_; }
  bool IsLocalPlayerLeaving() const { return leaving_; }
  // The "Timer" setting as read on Init.
  uint32_t GetTimerSetting() const { return timer_; }
  // The network game's buffer while there is one (not owned).
  NETWORK::NetworkBuffer* GetDeltaPeer() override;
  void SetDeltaPeer(NETWORK::NetworkBuffer* buffer) { deltaPeer_ = buffer; }
  void SetNetworkGame(NETWORK::NetworkGame* game) { game_ = game; }
  NETWORK::NetworkGame* GetNetworkGame() const { return game_; }

  // A session began / ended (the session record as argument).
  KENGINE::Event sessionStarted;
  KENGINE::Event sessionEnded;

 private:
  bool inSession_ = false;
  bool leaving_ = false;
  uint32_t timer_ = 0;
  NETWORK::NetworkBuffer* deltaPeer_ = nullptr;
  NETWORK::NetworkGame* game_ = nullptr;
};

class NetworkSessionTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SessionTracker";
  using KENGINE::ClientComponent::ClientComponent;
  void AttachSession(void* session) { session_ = session; }
  void DetachSession(void* session) {
    if (session_ == session) session_ = nullptr;
  }
  void* GetSession() const { return session_; }

 private:
  void* session_ = nullptr;
};

// "Network.PresenceManagerGame": the network layer's presence table and its
// per-frame hand-over, and the presence the game's states last set.
class NetworkPresenceManager : public NETWORK::PresenceManagerGame {
 public:
  static constexpr const char* kClassName = "PresenceManagerGame";
  using NETWORK::PresenceManagerGame::PresenceManagerGame;
  void SetPresence(int state) { presence_ = state; }
  int GetPresence() const { return presence_; }

 private:
  int presence_ = 0;
};

// "Network.UGCManager": the user-made city manager.
using KGAME::UGCManagerGame;

// "Network.Friends": the network layer's friends component, and a request
// to join a friend's game offered each frame to the current game state
// until one refuses it (none while joins are blocked).
class FriendsGame_PC : public NETWORK::Friends_PC {
 public:
  static constexpr const char* kClassName = "FriendsGame_PC";
  using NETWORK::Friends_PC::Friends_PC;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  void SetPendingJoin(bool pending) { pendingJoin_ = pending; }
  bool HasPendingJoin() const { return pendingJoin_; }
  void SetJoinBlocked(bool blocked) { joinBlocked_ = blocked; }
  // What the current state is handed (the invitation).
  const void* GetJoinRequest() const { return &joinRequest_; }

 private:
  bool pendingJoin_ = false;
  bool joinBlocked_ = false;
  int joinRequest_ = 0;
};

// "Network.KStorageTask": the online storage's task and client.
using KStorageTask = NETWORK::KStorageTaskComponent;

// "Network.KStorageUserProfile" and "Network.KStorageCommsManager".
using KStorageUserProfile = NETWORK::KStorageUserProfile;
using KStorageCommsManager = NETWORK::KStorageCommsManager;
