#pragma once
// A network race that meets in a LAN lobby: the matchmaking component hosts
// the lobby, or finds it with the server browser's search and joins it; the
// lobby's starter starts the session's game, which fixes the seed and the
// players on every machine (LobbyMatchStart, the game session's side of
// NetworkMatchStart). Every machine then reports its race loaded, and the
// host names how far ahead the race clocks start; the lockstep's frames
// travel over the session's connections (LockStepNetTransport).
//
// NetworkRaceLink is what a race loop needs of a network race's session,
// whichever way it met: the lobby's or the test run's direct one.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NetworkRace.h"

class NetworkMatchMaking;
namespace KENGINE {
class LocalLockStepLink;
}
namespace NETWORK {
class GameSessionBase;
class NetworkTimeProvider;
class Peer;
}
namespace MATCHMAKING {
struct LobbyRaceStart;
}

class NetworkRaceLink : public NetworkMatchStart {
 public:
  // Once per frame.
  virtual void Update(uint32_t elapsedMs) = 0;
  // This machine has loaded its race (once).
  virtual void ReportLoaded() = 0;
  virtual NETWORK::LockStepNetTransport* GetTransport() const = 0;
  // The lockstep voted these players out: the host drops their machines.
  virtual void DropPlayers(const std::vector<int>& players) = 0;
  // Seats for machines that join the running race (none by default): the
  // host fixes the join frames of those that loaded, ahead of its open
  // lockstep frame, and sends a late player the frames it missed.
  virtual void FixJoinFrames(int32_t /*localFrame*/) {}
  virtual void SendCatchUp(int /*player*/, const std::vector<std::vector<uint8_t>>& /*messages*/) {}
  // A late machine: the frames it missed as they come (none by default),
  // and where it enters each player's lockstep stream (-1: not known yet).
  virtual const NetworkRaceCatchUp* GetCatchUp() const { return nullptr; }
  virtual int64_t GetStreamEntry(int /*origin*/) const { return -1; }
  // This machine restarted its stream for a late machine: to every machine.
  virtual void SendStreamEntry(const NetworkRaceSession::StreamEntry& /*entry*/) {}
  int GetPeerCount() const { return static_cast<int>(GetPlayers().size()); }
};

// The test run's direct session as a race link.
class NetworkRaceSessionLink final : public NetworkRaceLink {
 public:
  explicit NetworkRaceSessionLink(NetworkRaceSession* session) : session_(session) {}
  const NetworkMatch& GetMatch() const override { return session_->GetMatch(); }
  void Update(uint32_t elapsedMs) override { session_->Update(elapsedMs); }
  void ReportLoaded() override { session_->ReportLoaded(); }
  NETWORK::LockStepNetTransport* GetTransport() const override { return session_->GetTransport(); }
  void DropPlayers(const std::vector<int>& players) override { session_->DropPlayers(players); }
  void FixJoinFrames(int32_t localFrame) override { session_->FixJoinFrames(localFrame); }
  void SendCatchUp(int player, const std::vector<std::vector<uint8_t>>& messages) override {
    session_->SendCatchUp(player, messages);
  }
  const NetworkRaceCatchUp* GetCatchUp() const override { return &session_->GetCatchUp(); }
  int64_t GetStreamEntry(int origin) const override { return session_->GetStreamEntry(origin); }
  void SendStreamEntry(const NetworkRaceSession::StreamEntry& entry) override { session_->SendStreamEntry(entry); }

 private:
  NetworkRaceSession* session_;
};

struct LobbyRaceOptions {
  bool host = false;
  // Host: the port it answers discovery on. Joiner: where it searches (host
  // order address; 0 broadcasts) and on which port.
  uint16_t discoveryPort = 0;
  uint32_t searchAddress = 0;
  // The lobby's machines (host), its name, laps and the cars of the grid.
  int players = 2;
  std::string name = "LAN race";
  int cars = 2;
  int laps = 1;
  // Sockets on loopback alone.
  bool loopbackOnly = false;
  // This machine talks in the lobby's voice chat with a generated voice
  // (a headless run has no microphone).
  bool voice = false;
};

class LobbyMatchStart final : public NetworkRaceLink {
 public:
  // Network commands of their own, apart from the session's and the
  // lockstep's kinds.
  static constexpr uint8_t kKindLobbyRaceLoaded = 0xC4;
  static constexpr uint8_t kKindLobbyRaceGo = 0xC5;
  // A joiner's count of the lobby's other machines it has a connection to
  // (direct or relayed), sent whenever it changes.
  static constexpr uint8_t kKindLobbyRaceMeshed = 0xC6;
  // How far ahead of the last machine's load the clocks start at the least,
  // and at the most.
  static constexpr uint32_t kStartLeadMs = 600;
  static constexpr uint32_t kMaxStartLeadMs = 10000;

  // The component is not owned; it must outlive this object.
  explicit LobbyMatchStart(NetworkMatchMaking* matchMaking);
  ~LobbyMatchStart() override;
  LobbyMatchStart(const LobbyMatchStart&) = delete;
  LobbyMatchStart& operator=(const LobbyMatchStart&) = delete;

  // Goes online and creates the lobby, or starts the search. False with the
  // reason.
  bool Open(const LobbyRaceOptions& options, std::string* error);
  // Runs the matchmaking (joining the first lobby found, starting the
  // host's race once every machine has come) until the race starts, at most
  // `seconds`.
  bool WaitForDecision(double seconds, std::string* error);
  // Leaves the lobby and goes offline.
  void Close();

  // The menus' lobby, whose race has started: the match is `race` as the
  // starter reported it, over the lobby's session. The component stays as the
  // menus keep it (online, in the lobby). False: no match (this machine has
  // no player in it, or no session).
  bool Adopt(const LobbyRaceOptions& options, const MATCHMAKING::LobbyRaceStart& race);
  // Lets go of the race (the menus' component stays online and in its lobby).
  void Detach();

  // The start of the session's game as the starter reports it.
  void OnRaceStart(const MATCHMAKING::LobbyRaceStart& race);

  const NetworkMatch& GetMatch() const override { return match_; }
  void Update(uint32_t elapsedMs) override;
  void ReportLoaded() override;
  NETWORK::LockStepNetTransport* GetTransport() const override { return transport_.get(); }
  void DropPlayers(const std::vector<int>& players) override;
  bool IsHost() const { return options_.host; }

 private:
  void HookMessages();
  void OnMessage(const uint8_t* message, int32_t sender);
  // The lobby's other machines this one has a connection to (-1: no
  // session yet), and a joiner's report of it when it changed.
  int CountConnectedPeers();
  void ReportMesh();
  // Host: every machine came, and each reaches every other.
  bool EveryMachineMeshed();
  void CheckLoaded();
  // Tells, once per machine, that its voice has reached this one.
  void ReportVoice();

  NetworkMatchMaking* matchMaking_;
  LobbyRaceOptions options_;
  std::unique_ptr<NETWORK::LockStepNetTransport> transport_;
  uint32_t callback_ = 0;
  // The peer the callback is on: a new session's peer needs its own.
  NETWORK::Peer* hookedPeer_ = nullptr;
  int meshReported_ = -1;
  std::vector<std::pair<int32_t, int>> meshOf_;
  bool failed_ = false;
  bool loadedSent_ = false;
  bool goSent_ = false;
  std::vector<int32_t> voiceHeard_;
  NetworkMatch match_;
};

// The network time (ms) a lobby's race starts at once every machine has
// loaded it: the session's group start while it lies at least kStartLeadMs
// and at most kMaxStartLeadMs ahead, else kStartLeadMs from now. Either may
// be null (no network time: 0 is now).
uint32_t LobbyRaceStartTime(NETWORK::NetworkTimeProvider* time, NETWORK::GameSessionBase* session);

// A network race's lockstep progress on one line ("NetTrace"): frames made,
// simulated and held of each peer; the reliable layer's sequences; the
// lane's counts.
void TraceNetworkRace(KENGINE::LocalLockStepLink& link, NetworkRaceLink& race, bool waitingForStart, bool go);
