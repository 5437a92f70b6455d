#pragma once
// One multiplayer game's network objects: the message buffer that holds the
// connections (a child of the communicator's packet buffer), the peer over
// it, the game session and the lockstep link (the engine's lockstep
// communicator over the fountain transport), from online play's start to the
// end of the session that was left. It hands the delta channels its message
// buffer, and its update runs relay selection over the session's players.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "knet/datagram/NetworkBuffer.h"
#include "knet/delta/DeltaObjectRegistry.h"
#include "knet/gamesession/GameSession.h"
#include "knet/relay/RelayManager.h"

namespace KENGINE {
class LockStepProtocol;
class LockStepPeerCommunicator;
}  // namespace KENGINE

namespace NETWORK {

class LockStepNetTransport;
class NetworkCommunicatorBase;
class HierarchicalPacketBuffer;
class AddressedPacketBuffer;
class VoiceManagerBase;

class NetworkGame : public RelaySession, public DeltaPeerSource {
 public:
  // Lockstep parity of the matches this game runs.
  static constexpr int kLockStepParity = 1;

  struct SetUpRecord {
    // The packet buffer the LAN broadcaster answers discovery from (may be
    // null: no broadcaster).
    AddressedPacketBuffer* discoveryBuffer = nullptr;
    std::function<std::unique_ptr<GameSessionBase>()> createSession;
    std::function<void(GameSessionBase&)> initSession;
    // The session's voice manager (not owned; may be null: no voice).
    VoiceManagerBase* voiceManager = nullptr;
  };

  // None of the three is owned; the protocol may be null (no lockstep link).
  // With a time provider, the buffer stamps its datagrams by the provider's
  // clocks and a client's provider follows the host's clock echoes.
  NetworkGame(NetworkCommunicatorBase* communicator, NetworkTimeProvider* time, KENGINE::LockStepProtocol* protocol);
  ~NetworkGame() override;
  NetworkGame(const NetworkGame&) = delete;
  NetworkGame& operator=(const NetworkGame&) = delete;

  // The message buffer (this machine's identity; a clock for tests) under
  // `parent` (may be null), and the peer over it.
  bool CreateBufferAndPeer(HierarchicalPacketBuffer* parent, uint32_t identity = 0, ClockSource clock = nullptr,
                           void* clockContext = nullptr);
  // The lockstep link for the session; fires Started.
  bool CreateLockStepLink();
  // Buffer and peer, the broadcaster, the session from the record, its
  // initialisation, then the lockstep link.
  bool SetUpFromRecord(HierarchicalPacketBuffer* parent, const SetUpRecord& record, uint32_t identity = 0,
                       ClockSource clock = nullptr, void* clockContext = nullptr);
  // A session made and initialised by the caller over GetPeer().
  void SetSession(std::unique_ptr<GameSessionBase> session) { session_ = std::move(session); }

  void Update(uint32_t stepMs);
  // Leaves the session; the network objects go once it has left.
  void Leave();
  // Leaves and updates every millisecond until the session is gone.
  void TearDown();

  GameSessionBase* GetSession() const { return session_.get(); }
  Peer* GetPeer() const { return peer_.get(); }
  NetworkBuffer* GetBuffer() const { return buffer_.get(); }
  NetworkCommunicatorBase* GetCommunicator() const { return communicator_; }
  NetworkTimeProvider* GetTimeProvider() const { return time_; }
  LockStepNetTransport* GetTransport() const { return transport_.get(); }
  KENGINE::LockStepPeerCommunicator* GetLockStepLink() const { return lockstep_.get(); }
  bool IsLeft() const { return left_; }
  RelayManager* GetRelayManager() const { return relay_.get(); }

  // The connections the delta channels ride on; null between games.
  NetworkBuffer* GetDeltaPeer() override { return buffer_.get(); }

  // The session as relay selection sees it: one entry per machine (its
  // first player), ascending by peer id, taken at the start of each update.
  uint32_t GetPlayerCount() const override { return uint32_t(relayPlayers_.size()); }
  RelaySessionPlayer GetPlayer(uint32_t index) const override;
  int32_t GetLocalPlayerId() const override;
  ReplicatedRelayInformation* GetLocalRelayInformation() const override;
  ReplicatedRelays* GetRelays() const override;
  bool IsHost() const override;
  bool NetworkHasPeer(int32_t id) const override;

  SessionEvent<GameSessionBase*> started;
  SessionEvent<GameSessionBase*> ended;
  SessionEvent<> destroyed;

 private:
  void DestroyNetworkObjects();
  static void OnClockEcho(void* context, const uint8_t* echo, const SenderRecord& sender);
  void StartLockStepMatch();
  void UpdateRelays(uint32_t stepMs);

  NetworkCommunicatorBase* communicator_;
  NetworkTimeProvider* time_;
  // The peer's host as of the last update: the clock echoes arrive on the
  // communicator's thread.
  std::atomic<int32_t> hostPeerId_{-1};
  KENGINE::LockStepProtocol* protocol_;
  HierarchicalPacketBuffer* parent_ = nullptr;
  std::unique_ptr<NetworkBuffer> buffer_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<SessionBroadcasterBroadcast> broadcaster_;
  std::unique_ptr<GameSessionBase> session_;
  std::unique_ptr<LockStepNetTransport> transport_;
  std::unique_ptr<KENGINE::LockStepPeerCommunicator> lockstep_;
  std::unique_ptr<RelayManager> relay_;
  std::vector<RelaySessionPlayer> relayPlayers_;
  uint32_t lockstepCallback_ = 0;
  uint32_t nowMs_ = 0;
  bool left_ = false;
};

}  // namespace NETWORK
