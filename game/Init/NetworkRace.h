#pragma once
// A race between copies of the program: the match's start as every machine
// learns it (NetworkMatchStart), and the test run's session over the peer
// (NetworkRaceSession): the host opens it on its port and waits for its
// players, the others join it by address; the host decides the race (seed,
// grid, players) and sends it through the ordered command stream, every
// machine reports when its race is loaded, and the host then names the
// moment the race clocks start. The lockstep frames travel between the same
// sockets (LockStepNetTransport), their messages handed over by the peer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NETWORK {
class LockStepNetTransport;
}

// One player of the match, in grid order: player i drives car i, and its
// machine (the peer id) is where it is a local player.
struct NetworkRacePlayer {
  int32_t peerId = -1;
};

// What a match's start fixes for every machine.
class NetworkMatchStart {
 public:
  virtual ~NetworkMatchStart() = default;
  // The race is decided: the seed and the players are known.
  virtual bool IsDecided() const = 0;
  virtual uint32_t GetSeed() const = 0;
  // The grid's cars (the players' first, then AI drivers) and the laps.
  virtual int GetCars() const = 0;
  virtual int GetLaps() const = 0;
  virtual const std::vector<NetworkRacePlayer>& GetPlayers() const = 0;
  // This machine's player (its index in the grid), -1 before the decision.
  virtual int GetLocalPlayer() const = 0;
  // The group's start: when every machine starts its race clock, in
  // nanoseconds of the monotonic clock; 0 until it is known.
  virtual int64_t GetGroupStartNs() const = 0;
};

struct NetworkRaceOptions {
  // Host: the loopback port it listens on, and the machines of the match.
  uint16_t hostPort = 0;
  int players = 2;
  // Joiner: the host's IPv4 address and port.
  uint32_t joinAddress = 0;
  uint16_t joinPort = 0;
  // The session's number: the host's identity word on the wire, which a
  // joiner addresses.
  uint32_t session = 1;
  // The race the host decides: its seed, cars and laps.
  uint32_t seed = 1;
  int cars = 2;
  int laps = 1;
};

class NetworkRaceSession final : public NetworkMatchStart {
 public:
  // The lockstep's message kinds and the race's commands are taken off the
  // peer's messages; game commands use kinds of their own.
  static constexpr uint8_t kKindRaceDecided = 0xC0;
  static constexpr uint8_t kKindRaceLoaded = 0xC1;
  static constexpr uint8_t kKindRaceGo = 0xC2;
  // The host starts the clocks this long after the last machine loaded.
  static constexpr int64_t kStartLeadNs = 600'000'000;

  NetworkRaceSession();
  ~NetworkRaceSession() override;
  NetworkRaceSession(const NetworkRaceSession&) = delete;
  NetworkRaceSession& operator=(const NetworkRaceSession&) = delete;

  // Opens the socket and hosts or joins. False with the reason.
  bool Open(const NetworkRaceOptions& options, std::string* error);
  // Runs the peer until the race is decided, at most `seconds`. False with
  // the reason (nobody came, the host refused or was lost).
  bool WaitForDecision(double seconds, std::string* error);
  // Once per frame: the peer and the commands; the lockstep's messages go
  // to the transport, which the match's communicator services.
  void Update(uint32_t elapsedMs);
  // This machine has loaded its race (once).
  void ReportLoaded();
  // Leaves the session.
  void Close();

  bool IsHost() const { return host_; }
  int GetPeerCount() const { return static_cast<int>(players_.size()); }
  NETWORK::LockStepNetTransport* GetTransport() const;
  // The lockstep voted these peers out: the host drops their machines.
  void DropPlayers(const std::vector<int>& players);

  bool IsDecided() const override { return decided_; }
  uint32_t GetSeed() const override { return seed_; }
  int GetCars() const override { return cars_; }
  int GetLaps() const override { return laps_; }
  const std::vector<NetworkRacePlayer>& GetPlayers() const override { return players_; }
  int GetLocalPlayer() const override { return localPlayer_; }
  int64_t GetGroupStartNs() const override { return startNs_; }

  // The decision's command: [kind][length][seed LE32][cars][laps][count]
  // [peer ids LE32 in grid order].
  struct Decision {
    uint32_t seed = 0;
    int cars = 0;
    int laps = 0;
    std::vector<NetworkRacePlayer> players;
  };
  static std::vector<uint8_t> EncodeDecision(const Decision& decision);
  // False for a message that is not a well-formed decision: 2 to 8 players
  // of distinct ids from 1 to 65535, at most 8 cars and no fewer than the
  // players, 1 to 50 laps.
  static bool DecodeDecision(const uint8_t* message, std::size_t size, Decision* decision);

 private:
  struct Parts;
  void OnMessage(const uint8_t* message, int32_t sender, bool fromStream);
  void Decide();
  void CheckLoaded();
  int PlayerOf(int32_t peerId) const;

  std::unique_ptr<Parts> parts_;
  NetworkRaceOptions options_;
  bool host_ = false;
  bool decided_ = false;
  bool loadedSent_ = false;
  bool goSent_ = false;
  uint32_t seed_ = 0;
  int cars_ = 0;
  int laps_ = 0;
  int localPlayer_ = -1;
  int64_t startNs_ = 0;
  std::vector<NetworkRacePlayer> players_;
  std::vector<int32_t> loaded_;
};

// Which machine's records of a network race this machine's server takes:
// each machine's for its own player's car (car i is player i's) and for its
// readiness, the host's (player 0's) for everything shared (the AI drivers'
// cars, the rules), so that every machine's server takes the same records.
// `path` is the record's block on this client (this machine's player is
// `local` of `players`); a readiness block names this machine's player and
// stands for the sender's. False: the record is dropped; `routed` is the
// path of the block it is for.
bool RouteNetworkRaceRecord(const std::string& path, int sender, int local, int players, std::string* routed);
