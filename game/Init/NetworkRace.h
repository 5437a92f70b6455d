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
#include <utility>
#include <vector>

class NetworkRaceCatchUp;
namespace NETWORK {
class LockStepNetTransport;
struct LockStepNetPeers;
}

// One player of the match, in grid order: player i drives car i, and its
// machine (the peer id) is where it is a local player.
struct NetworkRacePlayer {
  int32_t peerId = -1;
};

// What a match's start fixes, as every way of meeting keeps it: the
// decision, the machines' loaded reports and the group's start.
struct NetworkMatch {
  // A seat's join frame while nobody took it, or before the host fixed it.
  static constexpr int32_t kNotJoined = 0x7FFFFFFF;

  bool decided = false;
  uint32_t seed = 0;
  int cars = 0;
  int laps = 0;
  std::vector<NetworkRacePlayer> players;
  int localPlayer = -1;
  int64_t startNs = 0;
  // The peer ids of the players whose machines have loaded the race.
  std::vector<int32_t> loaded;
  // Per player: the lockstep frame it takes part from. The players of the
  // start have 0; a seat kept for a machine that joins the running race has
  // kNotJoined (its peer id -1 while nobody took it) until the host fixes it.
  std::vector<int32_t> joinFrames;

  // The grid index of a machine's player, -1 for a machine not in it (or a
  // negative id: an empty seat's).
  int PlayerOf(int32_t peerId) const;
  // Once for each player of the match; anyone else is ignored.
  void MarkLoaded(int32_t peerId);
  bool IsLoaded(int32_t peerId) const;
  // Every player of the start loaded (empty seats are nobody's).
  bool AllLoaded() const;
  // The lowest seat nobody took, -1 when none.
  int FreeSeat() const;
  // The peer ids of those grid indices, this machine's and any outside
  // the grid left out.
  std::vector<uint32_t> PeerIdsOf(const std::vector<int>& players) const;
  // The match's machines as the lockstep transport takes them.
  NETWORK::LockStepNetPeers LockStepPeers() const;
};

// What a match's start fixes for every machine.
class NetworkMatchStart {
 public:
  virtual ~NetworkMatchStart() = default;
  virtual const NetworkMatch& GetMatch() const = 0;
  // The race is decided: the seed and the players are known.
  bool IsDecided() const { return GetMatch().decided; }
  uint32_t GetSeed() const { return GetMatch().seed; }
  // The grid's cars (the players' first, then AI drivers) and the laps.
  int GetCars() const { return GetMatch().cars; }
  int GetLaps() const { return GetMatch().laps; }
  const std::vector<NetworkRacePlayer>& GetPlayers() const { return GetMatch().players; }
  // This machine's player (its index in the grid), -1 before the decision.
  int GetLocalPlayer() const { return GetMatch().localPlayer; }
  // The group's start: when every machine starts its race clock, in
  // nanoseconds of the monotonic clock; 0 until it is known.
  int64_t GetGroupStartNs() const { return GetMatch().startNs; }
};

struct NetworkRaceOptions {
  // Host: the loopback port it listens on, and the machines of the match.
  uint16_t hostPort = 0;
  int players = 2;
  // Host: seats kept for machines that join the running race.
  int seats = 0;
  // Joiner: the host's IPv4 address and port.
  uint32_t joinAddress = 0;
  uint16_t joinPort = 0;
  // Joiner: its own loopback port (0: any free one).
  uint16_t ownPort = 0;
  // Another machine that gives its loopback port as `first` is reached at
  // loopback port `second` (a relay between the two machines).
  std::vector<std::pair<uint16_t, uint16_t>> routes;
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
  // Host, once per frame of a running match: fixes the join frame of every
  // seated machine that has loaded, `kJoinLeadFrames` past this machine's
  // open lockstep frame.
  void FixJoinFrames(int32_t localFrame);
  // Host: the frames a late player missed, in order, to its machine alone.
  void SendCatchUp(int player, const std::vector<std::vector<uint8_t>>& messages);
  // A late machine: the frames it missed as they come from the host.
  const NetworkRaceCatchUp& GetCatchUp() const;

  bool IsHost() const { return host_; }
  int GetPeerCount() const { return static_cast<int>(match_.players.size()); }
  NETWORK::LockStepNetTransport* GetTransport() const;
  // The lockstep voted these peers out: the session's host drops their
  // machines (after a host was lost, the machine that took its place).
  void DropPlayers(const std::vector<int>& players);

  const NetworkMatch& GetMatch() const override { return match_; }

  // The decision's command: [kind][length][seed LE32][cars][laps][count]
  // [peer ids LE32 in grid order], then, when the race keeps seats for
  // machines that join it running, [seats] (1 or more): the grid's players
  // after the count's.
  struct Decision {
    uint32_t seed = 0;
    int cars = 0;
    int laps = 0;
    std::vector<NetworkRacePlayer> players;
    int seats = 0;
  };
  static std::vector<uint8_t> EncodeDecision(const Decision& decision);
  // False for a message that is not a well-formed decision: 2 to 8 players
  // of distinct ids from 1 to 65535, seats that leave at most 8 players in
  // all, at most 8 cars and no fewer than the players and seats, 1 to 50
  // laps.
  static bool DecodeDecision(const uint8_t* message, std::size_t size, Decision* decision);

  // A seat taken by a machine that joins the running race, from the host:
  // [kind][9][player][peer id LE32][join frame LE32]; the join frame is
  // kNotJoined until the host fixes it (once the machine has loaded).
  static constexpr uint8_t kKindRaceSeat = 0xC3;
  struct Seat {
    int player = -1;
    int32_t peerId = -1;
    int32_t joinFrame = NetworkMatch::kNotJoined;
  };
  static std::vector<uint8_t> EncodeSeat(const Seat& seat);
  // False for a message that is not a well-formed seat: a player from 1 to
  // 7, an id from 1 to 65535, a join frame from 1 on.
  static bool DecodeSeat(const uint8_t* message, std::size_t size, Seat* seat);
  // Takes a seat into the match: false (and the match unchanged) when the
  // player is not one of its seats, the seat is another machine's, the id
  // already has a player, or a fixed join frame would change.
  static bool TakeSeat(NetworkMatch* match, int firstSeat, const Seat& seat);
  // A machine's lockstep stream restarted for a late machine, to every
  // machine: [kind][10][origin player][late player][sequence LE32][frame
  // LE32]: the late machine takes the origin's stream from that sequence
  // (the frame's first packet) on, and the others count what lies before as
  // held by it.
  static constexpr uint8_t kKindRaceStreamEntry = 0xC9;
  struct StreamEntry {
    int origin = -1;
    int joiner = -1;
    int64_t sequence = 0;
    int32_t frame = 0;
  };
  static std::vector<uint8_t> EncodeStreamEntry(const StreamEntry& entry);
  // False for a message that is not a well-formed entry: two distinct
  // players from 0 to 7, a sequence and a frame from 0 to 2^31 - 1.
  static bool DecodeStreamEntry(const uint8_t* message, std::size_t size, StreamEntry* entry);
  void SendStreamEntry(const StreamEntry& entry);
  // A late machine: where it enters a player's stream (-1: not known yet).
  int64_t GetStreamEntry(int origin) const;
  // How far ahead of the host's open lockstep frame it fixes a joiner's
  // frame: every machine learns it before it simulates that frame, and the
  // joiner has the frames before it in time to run them (8 s: through a
  // lossy link the frames already run, sent at once, take seconds).
  static constexpr int32_t kJoinLeadFrames = 100;

 private:
  struct Parts;
  void OnMessage(const uint8_t* message, int32_t sender, bool fromStream);
  void Decide();
  void CheckLoaded();
  void TakeDecision(const uint8_t* m, std::size_t size);
  void OnPeerAdded(int32_t peerId);
  void SendSeat(int player);
  void SendGo();

  std::unique_ptr<Parts> parts_;
  NetworkRaceOptions options_;
  bool host_ = false;
  bool loadedSent_ = false;
  bool goSent_ = false;
  NetworkMatch match_;
  // The grid's first seat for a late machine (the players of the start
  // before it); on a late machine, the decision until its seat comes.
  int firstSeat_ = 0;
  Decision pending_;
  bool pendingDecision_ = false;
  std::vector<int64_t> streamEntries_;
};

// Who a network race's shared records come from at a frame: the lowest
// player the lockstep has not voted out (the host, player 0, until it is
// lost), and the players voted out, whose cars that owner's client drives
// from then on. Every machine derives it from the frames' agreed statuses,
// so every server switches at the same frame.
struct NetworkRaceOwners {
  int shared = 0;
  uint32_t dropped = 0;
  // Each client carries only its own player's car (a lobby race from the
  // menus: the other players' cars follow their key frames and are not
  // sent), so the machines' registrations of that car line up: a record of
  // this machine's player's car stands for the sender's.
  bool ownCarOnly = false;

  // Of a match of `players` with those players voted out (bit i: player i);
  // with every player out the last stays the owner.
  static NetworkRaceOwners Of(int players, uint32_t dropped);
  bool IsDropped(int player) const { return player >= 0 && player < 32 && (dropped & (1u << player)) != 0; }
  // The player that sends the shared records as well, unused, so that its
  // frames already carry them when it becomes the owner: the lowest player
  // after the owner still in, while three or more are in; -1 otherwise.
  int Standby(int players) const;
};

// Which machine's records of a network race this machine's server takes:
// each machine's for its own player's car (car i is player i's) and for its
// readiness, the owner's (the host's, player 0's, until it is voted out) for
// everything shared (the AI drivers' cars, the rules, and the cars of the
// players voted out), so that every machine's server takes the same records.
// `path` is the record's block on this client (this machine's player is
// `local` of `players`); a readiness block names this machine's player and
// stands for the sender's. False: the record is dropped; `routed` is the
// path of the block it is for.
bool RouteNetworkRaceRecord(const std::string& path, int sender, int local, int players,
                            const NetworkRaceOwners& owners, std::string* routed);
// The name a record of this machine's client (player `local`) carries,
// from its block's path below the client's base path: this machine's
// readiness, and with `ownCarOnly` its player's car, named alike on every
// machine ("IsReady#", "Cars.Car#"), so that the receiver takes it as its
// own player's block and the route above as the sender's.
std::string NetworkRaceRecordName(const std::string& relativePath, int local, bool ownCarOnly);
// The same while the host owns them and nobody was voted out.
bool RouteNetworkRaceRecord(const std::string& path, int sender, int local, int players, std::string* routed);
// Whether this machine (player `local`) writes the record into its frames
// at all: what some server takes from it, and, on the standby, what it
// would send as the owner.
bool SendsNetworkRaceRecord(const std::string& path, int local, int players, const NetworkRaceOwners& owners);
