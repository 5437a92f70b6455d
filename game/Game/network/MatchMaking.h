#pragma once
// "Network.MatchMaking": takes the game online and offline, searches for
// LAN lobbies, creates or joins one and leaves it. Its behaviour is the
// state map "Main" (MatchMakingStates.h); every operation sends one event.
//
// Online it owns the network communicator's thread, the game's socket with
// its packet buffer, the discovery socket (a host answers discovery on the
// discovery port; a searcher asks the broadcast address, or a given
// address, from any port), the network game and the lobby's starter. A
// search always ends: found, failed (no discovery socket) or cancelled.
// The matchmaking's own player id is this machine's identity word, never 0,
// so that two joiners never claim one id.
//
// The voice manager lives as long as the component: every session it sets
// up gives its players voice objects in it, and its packets ride in the
// trailers of the session's datagrams. While a session has this machine's
// player, a frame of the capture source (if any) is encoded every 20 ms.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "knet/delta/DeltaObjectRegistry.h"
#include "knet/lobby/LobbyParameters.h"
#include "network/MatchMakingStates.h"
#include "network/MultiplayerStarter.h"

namespace NETWORK {
class NetworkGame;
class GameSessionBase;
class NetworkCommunicator;
class HierarchicalPacketBuffer;
class AddressedPacketBuffer;
class UdpEndpoint;
class VoiceManagerSpeex;
class VoiceCaptureSource;
}  // namespace NETWORK
namespace LOBBY {
class LobbySearch;
class LobbySessionList;
}  // namespace LOBBY

class NetworkMatchMaking : public KENGINE::ClientComponent,
                           public NETWORK::DeltaPeerSource,
                           private MATCHMAKING::Actions {
 public:
  static constexpr const char* kClassName = "MatchMaking";
  // Results of OperationFinished.
  static constexpr int kResultSuccess = 0;
  static constexpr int kResultFailed = 1;
  static constexpr int kResultCanceled = 2;
  // The join's connect parameter.
  static constexpr int32_t kConnectParameter = 10000;

  // Where the LAN side listens and searches.
  struct LanSettings {
    // The game's socket (0: any free port).
    uint16_t gamePort = 0;
    // The discovery port a host answers on (0: the settings' second port).
    uint16_t discoveryPort = 0;
    // A search asks this address (host order; 0: the broadcast address) on
    // this port (0: the discovery port).
    uint32_t searchAddress = 0;
    uint16_t searchPort = 0;
    // Sockets on the loopback interface alone (tests, one-machine races).
    bool loopbackOnly = false;
    // This machine's identity word on the wire (0: the machine's own; two
    // components of one process want their own).
    uint32_t identity = 0;
  };

  NetworkMatchMaking(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  ~NetworkMatchMaking() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // The frame's work with the step in milliseconds (EndFrame's, or a
  // caller's own loop before frames run).
  void Step(uint32_t elapsedMs);

  void SetLanSettings(const LanSettings& settings) { lan_ = settings; }
  const LanSettings& GetLanSettings() const { return lan_; }

  // The operations: each sends its event.
  void StartOnline();
  void StopOnline();
  // Keeps the parameters (whatever the state), then searches.
  void SearchLobbies(std::unique_ptr<LOBBY::LobbyParameters> parameters);
  // Keeps the parameters, then creates a lobby from them.
  void CreateLobby(std::unique_ptr<LOBBY::LobbyParameters> parameters);
  // Joins the search results' entry; the password of a protected lobby and
  // an invitation value are optional.
  void JoinLobby(uint32_t index, const std::string& password = std::string(), uint64_t invitation = 0);
  void Cancel();
  void DisconnectLobby();
  void ResetOnline();
  // Stores the callback (run once on the next lobby leave), then sends
  // "Disconnected".
  void Disconnected(std::function<void()> callback = nullptr);

  MATCHMAKING::State GetState() const { return map_.GetState(); }
  bool IsOnline() const { return onlineMode_ != 0; }
  uint32_t GetOnlineMode() const { return onlineMode_; }
  bool IsStartingOnline() const { return GetState() == MATCHMAKING::State::StartingOnline; }
  NETWORK::GameSessionBase* GetGameSession() const;
  const LOBBY::LobbySessionList* GetSearchResults() const;
  MATCHMAKING::MultiplayerRacingStarter& GetStarter() { return starter_; }

  bool IsInSession() const;
  bool IsInLobby() const { return GetState() == MATCHMAKING::State::InLobby; }
  // Tests put the component into a session without a network.
  void SetInSession(bool inSession) { inSessionForTests_ = inSession; }
  // The local player leaves the session it is in (a lost right).
  void MarkLocalPlayerLeaving();
  bool IsLocalPlayerLeaving() const { return leaving_; }
  // The "Timer" setting as read on Init.
  uint32_t GetTimerSetting() const { return timer_; }
  // The network game's buffer while there is one (not owned).
  NETWORK::NetworkBuffer* GetDeltaPeer() override;
  void SetDeltaPeer(NETWORK::NetworkBuffer* buffer) { deltaPeer_ = buffer; }
  // A network game handed in from outside (tests) or this component's own.
  void SetNetworkGame(NETWORK::NetworkGame* game) { externalGame_ = game; }
  NETWORK::NetworkGame* GetNetworkGame() const;
  // Where the game's socket is bound (0 offline).
  uint16_t GetGamePort() const;
  uint16_t GetDiscoveryPort() const;
  // The voice manager (null before Init, or when it could not be made).
  NETWORK::VoiceManagerSpeex* GetVoiceManager() const { return voice_.get(); }
  // Where the local player's voice comes from (null: nowhere, nothing is
  // sent).
  void SetVoiceSource(std::unique_ptr<NETWORK::VoiceCaptureSource> source);

  // A session began / ended (the game session as argument).
  KENGINE::Event sessionStarted;
  KENGINE::Event sessionEnded;
  // A search, creation or join ended: (game session or null, result). Its
  // listeners are dropped after every firing.
  KENGINE::Event operationFinished;
  // The lobby was left.
  KENGINE::Event lobbyLeft;

 private:
  void OnEntry(MATCHMAKING::State state) override;
  void OnExit(MATCHMAKING::State state) override;
  void Send(MATCHMAKING::Event event) { map_.Send(event); }

  bool OpenOnline();
  void CloseOnline();
  void BeginSearch();
  NETWORK::GameSessionBase* SetUpSession();
  void BeginJoin();
  void BeginCreate();
  void LeaveOnce();
  void FinishOperation(NETWORK::GameSessionBase* session, int result);
  void OnSessionResult(bool success);
  void PublishLocalRecord();
  void MakeVoiceManager();
  void StepVoice(uint32_t elapsedMs);

  // Before the network objects: the sessions' players leave it as they go.
  std::unique_ptr<NETWORK::VoiceManagerSpeex> voice_;
  std::unique_ptr<NETWORK::VoiceCaptureSource> voiceSource_;
  std::vector<int16_t> voiceSamples_;
  uint32_t voiceMs_ = 0;
  struct Online;
  std::unique_ptr<Online> online_;
  MATCHMAKING::StateMap map_{this};
  LanSettings lan_;
  std::unique_ptr<LOBBY::LobbyParameters> parameters_;
  std::unique_ptr<LOBBY::LobbySearch> search_;
  int searchResult_ = -1;
  // Results of a session operation waiting for the next step.
  int sessionResult_ = -1;
  std::function<void()> disconnectCallback_;
  uint32_t selectedLobby_ = 0;
  std::string password_;
  uint64_t invitation_ = 0;
  uint32_t onlineMode_ = 0;
  bool inSessionForTests_ = false;
  bool leaving_ = false;
  uint32_t timer_ = 0;
  NETWORK::NetworkBuffer* deltaPeer_ = nullptr;
  NETWORK::NetworkGame* externalGame_ = nullptr;
  MATCHMAKING::MultiplayerRacingStarter starter_;
  std::shared_ptr<int> sessionToken_;
};
