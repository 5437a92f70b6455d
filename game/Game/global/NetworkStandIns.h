#pragma once
// The network components of the application, each registered under the
// class name the application's rule writes: the network library's marker,
// the matchmaking and the session tracker (network/), presence, friends,
// the user-made city manager and the online storage's components.

#include <functional>

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/online/KStorageComponents.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kgame/city/UGCManagerGame.h"
#include "knet/delta/DeltaObjectRegistry.h"
#include "knet/friends/Friends.h"
#include "knet/friends/Presence.h"
#include "network/MatchMaking.h"
#include "network/SessionTracker.h"

// The network library's marker ("Network.Updater"): nothing of its own.
class NetworkUpdater : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Network";
  using KENGINE::ClientComponent::ClientComponent;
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
