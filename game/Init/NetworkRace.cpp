/*
 * Takes a race between several machines from their meeting to a common start, and rules on whose
 * records count while it runs. A session is opened, then updated until the match is decided: the
 * host fixes the seed, cars, laps and players in one message, and the joiners build the same match
 * from it. Loaded reports follow, and the host answers them with a start time; lockstep messages
 * pass from the peer's callback to the transport. A machine that comes after the decision takes a
 * spare seat and gets its join frame once it has loaded. The record routing at the end keeps no
 * state and works from player numbers alone.
 */
#include "NetworkRace.h"

#include "NetworkRaceCatchUp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "knet/datagram/NetworkBuffer.h"
#include "knet/lockstep/LockStepNetTransport.h"
#include "knet/peer/Peer.h"
#include "knet/session/LocalAddresses.h"
#include "knet/transport/NetAddress.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;

// Changes to the wall clock don't move the steady clock, so a start time taken from it holds.
int64_t NetworkRaceNowNs() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void NetworkRaceWrite32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a high top byte would be shifted into the
// sign bit.
uint32_t NetworkRaceRead32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The record the peer publishes as this machine's: its identity word and
// the socket's loopback port. Read once, when the peer is made.
NETWORK::NETID g_networkRaceRecord{};
// There is one record for the whole process. Open fills it before it makes the peer, and a second
// session opened meanwhile would overwrite it.
NETWORK::NETID NetworkRacePublishedRecord() { return g_networkRaceRecord; }

}  // namespace

// The index in players is the player number everywhere. An empty seat has a negative id, so
// negative ids are turned away first; otherwise they would match the first empty seat.
int NetworkMatch::PlayerOf(int32_t peerId) const {
  if (peerId < 0) return -1;
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (players[i].peerId == peerId) return static_cast<int>(i);
  }
  return -1;
}

// A report from a machine that has no player is dropped, not kept for later, and a repeated one
// adds nothing.
void NetworkMatch::MarkLoaded(int32_t peerId) {
  if (PlayerOf(peerId) >= 0 && std::find(loaded.begin(), loaded.end(), peerId) == loaded.end())
    loaded.push_back(peerId);
}

bool NetworkMatch::IsLoaded(int32_t peerId) const {
  return std::find(loaded.begin(), loaded.end(), peerId) != loaded.end();
}

// Empty seats don't hold up the start, but a seat that was taken before it does: that machine has
// to load too. With no players at all this is true, so callers check that the match is decided
// first.
bool NetworkMatch::AllLoaded() const {
  for (const NetworkRacePlayer& player : players) {
    if (player.peerId >= 0 && !IsLoaded(player.peerId)) return false;
  }
  return true;
}

int NetworkMatch::FreeSeat() const {
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (players[i].peerId < 0) return static_cast<int>(i);
  }
  return -1;
}

// Turns player numbers into peer ids and leaves out this machine, empty seats and numbers outside
// the match. With peer ids 5, 9 and an empty third seat, and player 0 local, the grid 0, 1, 2, 7
// gives just 9.
std::vector<uint32_t> NetworkMatch::PeerIdsOf(const std::vector<int>& grid) const {
  std::vector<uint32_t> ids;
  for (int player : grid) {
    if (player >= 0 && static_cast<std::size_t>(player) < players.size() && player != localPlayer &&
        players[std::size_t(player)].peerId >= 0)
      ids.push_back(uint32_t(players[std::size_t(player)].peerId));
  }
  return ids;
}

// Empty seats keep their place with a negative id, so that a position in this list is still the
// player number.
NETWORK::LockStepNetPeers NetworkMatch::LockStepPeers() const {
  NETWORK::LockStepNetPeers ids;
  ids.local = localPlayer;
  for (const NetworkRacePlayer& player : players) ids.peerIds.push_back(player.peerId);
  return ids;
}

// The buffer is handed to the socket, the peer and the transport as a raw pointer, and the
// communicator to the last two. Close therefore takes the users down before what they use.
struct NetworkRaceSession::Parts {
  NETWORK::UdpEndpoint socket;
  std::unique_ptr<NETWORK::NetworkBuffer> buffer;
  std::unique_ptr<NETWORK::NetworkCommunicator> communicator;
  std::unique_ptr<NETWORK::Peer> peer;
  std::unique_ptr<NETWORK::LockStepNetTransport> transport;
  Clock::time_point opened = Clock::now();
  NetworkRaceCatchUp catchUp;
  // Both flags end WaitForDecision early: lost when a joiner's join fails, refused when the
  // decision has neither a player nor a spare seat for this machine.
  bool lost = false;
  bool refused = false;
};

NetworkRaceSession::NetworkRaceSession() : parts_(std::make_unique<Parts>()) {}

NetworkRaceSession::~NetworkRaceSession() { Close(); }

std::vector<uint8_t> NetworkRaceSession::EncodeDecision(const Decision& decision) {
  const std::size_t seats = decision.seats > 0 ? 1 : 0;
  // Kind and length, then seed, cars, laps and player count, then four bytes for each peer id. The
  // seats byte follows only if there are spare seats. Three players and one seat make 2 + 7 + 12 +
  // 1 = 22 bytes, with 20 in the length byte.
  std::vector<uint8_t> m(2 + 7 + 4 * decision.players.size() + seats, 0);
  m[0] = kKindRaceDecided;
  m[1] = static_cast<uint8_t>(m.size() - 2);
  NetworkRaceWrite32(&m[2], decision.seed);
  m[6] = static_cast<uint8_t>(decision.cars);
  m[7] = static_cast<uint8_t>(decision.laps);
  m[8] = static_cast<uint8_t>(decision.players.size());
  for (std::size_t i = 0; i < decision.players.size(); ++i)
    NetworkRaceWrite32(&m[9 + 4 * i], uint32_t(decision.players[i].peerId));
  if (seats) m.back() = static_cast<uint8_t>(decision.seats);
  return m;
}

// The caller's decision is written only after every check has passed; on false it is unchanged.
bool NetworkRaceSession::DecodeDecision(const uint8_t* message, std::size_t size, Decision* decision) {
  if (!message || size < 9 || message[0] != kKindRaceDecided || std::size_t(message[1]) + 2 != size) return false;
  const std::size_t count = message[8];
  const int cars = message[6];
  const int laps = message[7];
  // The size has to fit the player count exactly, with or without the seats byte: two players take
  // 17 or 18 bytes.
  if (count < 2 || count > 8 || (size != 9 + 4 * count && size != 10 + 4 * count)) return false;
  const int seats = size == 10 + 4 * count ? message[size - 1] : 0;
  // A seats byte of zero is refused, since the encoder leaves the byte out in that case. Players
  // and seats together stay within eight.
  if (size == 10 + 4 * count && (seats < 1 || int(count) + seats > 8)) return false;
  // Players and spare seats each need a car, so two players with two seats need at least four.
  if (cars < int(count) + seats || cars > 8 || laps < 1 || laps > 50) return false;
  Decision decoded;
  decoded.players.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t id = NetworkRaceRead32(message + 9 + 4 * i);
    if (id == 0 || id > 0xFFFF) return false;
    // An id that came twice would give two players to one machine, and PlayerOf would find only
    // the first.
    for (std::size_t j = 0; j < i; ++j) {
      if (decoded.players[j].peerId == int32_t(id)) return false;
    }
    decoded.players[i].peerId = int32_t(id);
  }
  decoded.seed = NetworkRaceRead32(message + 2);
  decoded.cars = cars;
  decoded.laps = laps;
  decoded.seats = seats;
  *decision = std::move(decoded);
  return true;
}

// Eleven bytes: the player number at 2, the peer id at 3 and the join frame at 7. The length byte
// counts the nine after the first two.
std::vector<uint8_t> NetworkRaceSession::EncodeSeat(const Seat& seat) {
  std::vector<uint8_t> m(11, 0);
  m[0] = kKindRaceSeat;
  m[1] = 9;
  m[2] = static_cast<uint8_t>(seat.player);
  NetworkRaceWrite32(&m[3], uint32_t(seat.peerId));
  NetworkRaceWrite32(&m[7], uint32_t(seat.joinFrame));
  return m;
}

bool NetworkRaceSession::DecodeSeat(const uint8_t* message, std::size_t size, Seat* seat) {
  if (!message || size != 11 || message[0] != kKindRaceSeat || message[1] != 9) return false;
  const uint32_t id = NetworkRaceRead32(message + 3);
  const int32_t frame = int32_t(NetworkRaceRead32(message + 7));
  // Player 0 is the host, so a seat is never 0. SendSeat also sends seats that are still
  // kNotJoined, so that value has to count as a frame of at least 1 to be accepted here.
  if (message[2] < 1 || message[2] > 7 || id == 0 || id > 0xFFFF || frame < 1) return false;
  seat->player = message[2];
  seat->peerId = int32_t(id);
  seat->joinFrame = frame;
  return true;
}

std::vector<uint8_t> NetworkRaceSession::EncodeStreamEntry(const StreamEntry& entry) {
  std::vector<uint8_t> m(12, 0);
  m[0] = kKindRaceStreamEntry;
  m[1] = 10;
  m[2] = static_cast<uint8_t>(entry.origin);
  m[3] = static_cast<uint8_t>(entry.joiner);
  NetworkRaceWrite32(&m[4], uint32_t(entry.sequence));
  NetworkRaceWrite32(&m[8], uint32_t(entry.frame));
  return m;
}

bool NetworkRaceSession::DecodeStreamEntry(const uint8_t* message, std::size_t size, StreamEntry* entry) {
  if (!message || size != 12 || message[0] != kKindRaceStreamEntry || message[1] != 10) return false;
  const uint32_t sequence = NetworkRaceRead32(message + 4);
  const uint32_t frame = NetworkRaceRead32(message + 8);
  // Both numbers have to fit a signed 32-bit value: the sequence is narrowed to one for the
  // transport, and a negative entry means not known yet. A player can't enter its own stream.
  if (message[2] > 7 || message[3] > 7 || message[2] == message[3] || sequence > 0x7FFFFFFFu || frame > 0x7FFFFFFFu)
    return false;
  entry->origin = message[2];
  entry->joiner = message[3];
  entry->sequence = int64_t(sequence);
  entry->frame = int32_t(frame);
  return true;
}

void NetworkRaceSession::SendStreamEntry(const StreamEntry& entry) {
  if (!parts_->peer) return;
  const std::vector<uint8_t> m = EncodeStreamEntry(entry);
  parts_->peer->QueueCommandMessage(m.data());
}

// The table stays empty until the first entry for this machine arrives, so a short table also
// reads as not known.
int64_t NetworkRaceSession::GetStreamEntry(int origin) const {
  return origin >= 0 && std::size_t(origin) < streamEntries_.size() ? streamEntries_[std::size_t(origin)] : -1;
}

// Accepts the same seat more than once, as the host sends it first without a join frame and again
// with one. If peer 5 takes seat 2 and then gets frame 400, repeating that is fine, but frame 500
// or peer 6 for the seat is refused.
bool NetworkRaceSession::TakeSeat(NetworkMatch* match, int firstSeat, const Seat& seat) {
  if (seat.player < firstSeat || seat.player < 1 || std::size_t(seat.player) >= match->players.size()) return false;
  const std::size_t at = std::size_t(seat.player);
  const int32_t holder = match->players[at].peerId;
  if (holder >= 0 && holder != seat.peerId) return false;
  const int other = match->PlayerOf(seat.peerId);
  // A machine holds one player at most; one already in the match can't take a second seat.
  if (other >= 0 && other != seat.player) return false;
  if (match->joinFrames.size() != match->players.size()) match->joinFrames.resize(match->players.size(), 0);
  int32_t& joinFrame = match->joinFrames[at];
  // Once fixed, a join frame never changes, because the machines have to agree on the frame at
  // which the player enters.
  if (joinFrame != NetworkMatch::kNotJoined && joinFrame != seat.joinFrame) return false;
  match->players[at].peerId = seat.peerId;
  joinFrame = seat.joinFrame;
  return true;
}

// Builds from the socket upwards and starts hosting or joining last, when the callbacks are in
// place. On false the parts made so far remain until Close.
bool NetworkRaceSession::Open(const NetworkRaceOptions& options, std::string* error) {
  options_ = options;
  // A host port alone makes this machine the host.
  host_ = options.hostPort != 0;
  Parts& p = *parts_;
  // A host listens on loopback only: the test run's matches never leave the machine.
  const uint16_t ownPort = host_ ? options.hostPort : options.ownPort;
  if (!p.socket.Open(NETWORK::MakeLoopbackAddress(ownPort))) {
    *error = ownPort != 0 ? "the port " + std::to_string(ownPort) + " cannot be opened" : "no socket";
    return false;
  }
  // The session number is the host's identity, so a joiner with the same identity could not be
  // told from the host.
  const uint32_t identity = host_ ? options.session : NETWORK::MachineIdentity();
  if (!host_ && identity == options.session) {
    *error = "this machine's identity is the session's";
    return false;
  }
  p.buffer = std::make_unique<NETWORK::NetworkBuffer>(identity);
  // The meeting's steps (the join, the decision, the loaded reports, the
  // start) each wait for the answer to the one before.
  p.buffer->SetPromptReliable(true);
  // Attached before the socket goes to the network thread, so that received packets have somewhere
  // to go.
  p.socket.SetPacketBuffer(p.buffer.get());
  p.communicator = std::make_unique<NETWORK::NetworkCommunicator>();
  if (!p.communicator->AddEndpoint(&p.socket)) {
    *error = "the network thread did not start";
    return false;
  }
  g_networkRaceRecord = NETWORK::NETID{};
  g_networkRaceRecord.id = identity;
  // This record is in network byte order, while the EndpointRecord used for routes and joining is
  // in host order. The port is read back from the socket, because with port 0 the system picks
  // one.
  g_networkRaceRecord.addresses[0] = htonl(0x7F000001);
  g_networkRaceRecord.ports[0] = htons(NETWORK::GetPort(p.socket.GetLocalAddress()));
  NETWORK::SetLocalAddressProvider(NetworkRacePublishedRecord);
  p.peer = std::make_unique<NETWORK::Peer>(p.buffer.get(), p.communicator.get());
  if (!options.routes.empty()) {
    // A machine named by another is reached through the relay between the two.
    p.peer->SetAddressRouter([routes = options.routes](NETWORK::EndpointRecord* record) {
      // The first loopback address with a routed port sends the whole record through the relay.
      // With a route from 7001 to 7101, a record naming port 7001 in any slot gets port 7101 in
      // its first slot. Without a match the record stays as it is.
      for (int e = 0; e < 4; ++e) {
        if (record->addresses[e] != 0x7F000001u) continue;
        for (const auto& [port, front] : routes) {
          if (record->ports[e] != port) continue;
          record->addresses[0] = 0x7F000001u;
          record->ports[0] = front;
          return true;
        }
      }
      return false;
    });
  }
  p.transport = std::make_unique<NETWORK::LockStepNetTransport>(p.buffer.get());
  // The peer reads the endpoint; it hands the lockstep's messages over.
  p.transport->SetPollsEndpoint(false);
  p.transport->SetWaker(p.communicator.get());
  // This lambda and the two below keep this session's address. Close destroys the peer that holds
  // them before the session itself goes.
  p.peer->GetEvents().joinRequest = [this](const uint8_t*, bool* accepted, bool) {
    // After the decision only into a seat kept for a late machine.
    const int32_t count = parts_->peer->GetPeerList().GetCount();
    *accepted = match_.decided ? host_ && match_.FreeSeat() >= 0 && count < GetPeerCount()
                               : count < options_.players;
  };
  p.peer->GetEvents().peerAdded = [this](int32_t peerId) { OnPeerAdded(peerId); };
  p.peer->AddMessageCallback([this](const uint8_t* m, const NETWORK::SenderRecord& sender) {
    OnMessage(m, sender.peerId, false);
  });
  if (host_) {
    p.peer->Host(identity);
    std::printf("testrun: network race hosted on 127.0.0.1:%u for %d players, session %u\n", options.hostPort,
                options.players, options.session);
  } else {
    NETWORK::EndpointRecord hostRecord;
    hostRecord.identity = options.session;
    hostRecord.addresses[0] = options.joinAddress;
    hostRecord.ports[0] = options.joinPort;
    p.peer->Join(hostRecord, identity);
    std::printf("testrun: joining the network race at %u.%u.%u.%u:%u, session %u\n", options.joinAddress >> 24,
                (options.joinAddress >> 16) & 0xFF, (options.joinAddress >> 8) & 0xFF, options.joinAddress & 0xFF,
                options.joinPort, options.session);
  }
  std::fflush(stdout);
  return true;
}

NETWORK::LockStepNetTransport* NetworkRaceSession::GetTransport() const { return parts_->transport.get(); }

void NetworkRaceSession::OnMessage(const uint8_t* m, int32_t sender, bool) {
  Parts& p = *parts_;
  // The second byte counts what follows the first two, so a length of 9 means a message of 11
  // bytes.
  const std::size_t size = std::size_t(m[1]) + 2;
  if (NETWORK::LockStepNetTransport::IsLockStepKind(m[0])) {
    const int player = match_.PlayerOf(sender);
    // The transport knows players, not peers, so the sender is translated first. Lockstep messages
    // that come before the decision, or from a machine without a player, are dropped.
    if (match_.decided && player >= 0 && player != match_.localPlayer) p.transport->TakeMessage(player, m, size);
    return;
  }
  // The race's commands: the decision and the start from the host alone.
  if (m[0] == kKindRaceDecided) {
    // One decision is final: the host sends it again for each late machine, and those that have it
    // ignore the repeat.
    if (host_ || match_.decided || sender != p.peer->GetHostId()) return;
    TakeDecision(m, size);
  } else if (m[0] == kKindRaceSeat) {
    // Without players no decision has come yet, and there is nothing to seat anyone in. Seats of
    // other machines are taken here too, so that all copies of the match agree.
    if (host_ || sender != p.peer->GetHostId() || match_.players.empty()) return;
    Seat seat;
    if (!DecodeSeat(m, size, &seat) || !TakeSeat(&match_, firstSeat_, seat)) {
      std::fprintf(stderr, "testrun: the host's seat for a late machine is malformed or taken; ignored\n");
      return;
    }
    // For a late machine this is the real decision: TakeDecision left it undecided, and Update
    // starts the transport once the flag turns true.
    if (!match_.decided && seat.peerId == p.peer->GetOwnId()) {
      match_.localPlayer = seat.player;
      match_.decided = true;
    }
  } else if (m[0] == NetworkRaceCatchUp::kKindFrames || m[0] == NetworkRaceCatchUp::kKindFramesEnd) {
    // For a late machine alone, from the host.
    const int local = match_.localPlayer;
    // A local player below firstSeat_ was in from the start and missed nothing, or has no seat
    // yet. After one failure the rest is ignored, as the frames build on each other.
    if (host_ || sender != p.peer->GetHostId() || local < firstSeat_ || p.catchUp.HasFailed()) return;
    if (!p.catchUp.Take(m, size))
      std::fprintf(stderr, "testrun: network race: the frames this machine missed came malformed or out of order\n");
  } else if (m[0] == kKindRaceStreamEntry) {
    // From the origin itself, about a seat of the match.
    StreamEntry entry;
    if (!match_.decided || !DecodeStreamEntry(m, size, &entry) || match_.PlayerOf(sender) != entry.origin ||
        std::size_t(entry.joiner) >= match_.players.size()) {
      std::fprintf(stderr, "testrun: network race: a stream entry came malformed or from another machine; ignored\n");
      return;
    }
    // An entry for this machine says where it begins to read the origin's stream. One for another
    // joiner tells the transport where that player comes into a third player's stream.
    if (entry.joiner == match_.localPlayer) {
      if (streamEntries_.size() < match_.players.size()) streamEntries_.resize(match_.players.size(), -1);
      // The first entry counts; a later one must not move a stream that is already being read.
      if (streamEntries_[std::size_t(entry.origin)] >= 0) return;
      streamEntries_[std::size_t(entry.origin)] = entry.sequence;
      p.transport->EnterStream(entry.origin, int32_t(entry.sequence));
    } else if (entry.origin != match_.localPlayer) {
      p.transport->PeerEntersStream(entry.joiner, entry.origin, int32_t(entry.sequence));
    }
  } else if (m[0] == kKindRaceLoaded && size == 2) {
    // Kept on every machine, though only the host acts on it, in CheckLoaded.
    match_.MarkLoaded(sender);
  } else if (m[0] == kKindRaceGo && size == 10) {
    // A start of zero means none has come yet, so the first one stands.
    if (host_ || sender != p.peer->GetHostId() || match_.startNs != 0) return;
    uint64_t start = 0;
    for (int i = 0; i < 8; ++i) start |= uint64_t(m[2 + i]) << (8 * i);
    match_.startNs = int64_t(start);
  }
}

// Leaves one of three results: this machine is a player and the match is decided, it waits for a
// seat, or it is refused.
void NetworkRaceSession::TakeDecision(const uint8_t* m, std::size_t size) {
  Parts& p = *parts_;
  Decision decision;
  if (!DecodeDecision(m, size, &decision)) {
    std::fprintf(stderr, "testrun: the host's race decision is malformed; ignored\n");
    return;
  }
  match_.seed = decision.seed;
  match_.cars = decision.cars;
  match_.laps = decision.laps;
  // Counted before the players are moved out of the decision. Two players and two seats give
  // firstSeat_ 2 and four entries, of which the first two join at frame 0 and the others are
  // kNotJoined.
  firstSeat_ = static_cast<int>(decision.players.size());
  match_.players = std::move(decision.players);
  match_.joinFrames.assign(match_.players.size(), 0);
  match_.players.resize(match_.players.size() + std::size_t(decision.seats), NetworkRacePlayer{});
  match_.joinFrames.resize(match_.players.size(), NetworkMatch::kNotJoined);
  match_.localPlayer = match_.PlayerOf(p.peer->GetOwnId());
  if (match_.localPlayer >= 0) {
    match_.decided = true;
  } else if (decision.seats == 0) {
    std::fprintf(stderr, "testrun: the host's race has no player of this machine\n");
    p.refused = true;
    // With the players gone, a seat message that comes later is ignored.
    match_.players.clear();
  }
  // Otherwise this machine came late: its seat follows.
}

// Before the decision there is nothing to do here, as Decide reads the peer list itself.
// Afterwards the seat is held at once, so that the next machine gets another one.
void NetworkRaceSession::OnPeerAdded(int32_t peerId) {
  if (!host_ || !match_.decided || match_.PlayerOf(peerId) >= 0) return;
  const int seat = match_.FreeSeat();
  if (seat < 0) return;
  match_.players[std::size_t(seat)].peerId = peerId;
  match_.joinFrames[std::size_t(seat)] = NetworkMatch::kNotJoined;
  // The late machine missed the decision and the seats taken before it.
  Decision decision;
  decision.seed = match_.seed;
  decision.cars = match_.cars;
  decision.laps = match_.laps;
  // Only the first players go in, so that the late machine works out the same firstSeat_. Taken
  // seats follow as messages of their own, and after the decision, because a seat that comes
  // before it is dropped.
  decision.players.assign(match_.players.begin(), match_.players.begin() + firstSeat_);
  decision.seats = GetPeerCount() - firstSeat_;
  const std::vector<uint8_t> m = EncodeDecision(decision);
  parts_->peer->QueueCommandMessage(m.data());
  for (int player = firstSeat_; player < GetPeerCount(); ++player) {
    if (match_.players[std::size_t(player)].peerId >= 0) SendSeat(player);
  }
  if (goSent_) SendGo();
  std::printf("testrun: network race: machine %d takes seat %d of the running race\n", static_cast<int>(peerId),
              seat);
  std::fflush(stdout);
}

void NetworkRaceSession::SendSeat(int player) {
  Seat seat;
  seat.player = player;
  seat.peerId = match_.players[std::size_t(player)].peerId;
  seat.joinFrame = match_.joinFrames[std::size_t(player)];
  const std::vector<uint8_t> m = EncodeSeat(seat);
  parts_->peer->QueueCommandMessage(m.data());
}

// Gives each late player that has loaded its join frame, once; calling it every frame is fine. A
// seat that is empty, still loading or already fixed is passed over.
void NetworkRaceSession::FixJoinFrames(int32_t localFrame) {
  if (!host_ || !match_.decided) return;
  for (int player = firstSeat_; player < GetPeerCount(); ++player) {
    const int32_t id = match_.players[std::size_t(player)].peerId;
    int32_t& joinFrame = match_.joinFrames[std::size_t(player)];
    if (id < 0 || joinFrame != NetworkMatch::kNotJoined || !match_.IsLoaded(id)) continue;
    // The lead lets the seat message reach the other machines before they get to that frame. A
    // negative local frame counts as 0.
    joinFrame = std::max(localFrame, 0) + kJoinLeadFrames;
    SendSeat(player);
    std::printf("testrun: network race: player %d joins at frame %d\n", player, static_cast<int>(joinFrame));
    std::fflush(stdout);
  }
}

void NetworkRaceSession::SendCatchUp(int player, const std::vector<std::vector<uint8_t>>& messages) {
  if (!host_ || player < firstSeat_ || player >= GetPeerCount()) return;
  const int32_t id = match_.players[std::size_t(player)].peerId;
  if (id < 0) return;
  // Addressed to the late machine alone, since the others already have these frames.
  for (const std::vector<uint8_t>& m : messages) parts_->peer->QueueCommandMessage(m.data(), id);
}

const NetworkRaceCatchUp& NetworkRaceSession::GetCatchUp() const { return parts_->catchUp; }

void NetworkRaceSession::Decide() {
  Parts& p = *parts_;
  NETWORK::PeerList& list = p.peer->GetPeerList();
  // The host's player first, then the others in the list's order.
  match_.players.clear();
  // The host is player 0 in every race. NetworkRaceOwners::Of gives the shared records to the
  // lowest player still in, so they start with the host.
  match_.players.push_back({p.peer->GetOwnId()});
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const int32_t id = int32_t(list.GetPeer(i)->endpointId);
    if (id != p.peer->GetOwnId()) match_.players.push_back({id});
  }
  firstSeat_ = GetPeerCount();
  match_.joinFrames.assign(match_.players.size(), 0);
  // Eight players is the limit that DecodeDecision also checks: with five players, four wanted
  // seats become three.
  const int seats = std::clamp(options_.seats, 0, std::max(0, 8 - firstSeat_));
  match_.players.resize(match_.players.size() + std::size_t(seats), NetworkRacePlayer{});
  match_.joinFrames.resize(match_.players.size(), NetworkMatch::kNotJoined);
  match_.seed = options_.seed;
  // Every seat has a car of its own.
  match_.cars = seats > 0 ? std::max(options_.cars, GetPeerCount()) : options_.cars;
  match_.laps = options_.laps;
  match_.localPlayer = 0;
  Decision decision;
  decision.seed = match_.seed;
  decision.cars = match_.cars;
  decision.laps = match_.laps;
  decision.players.assign(match_.players.begin(), match_.players.begin() + firstSeat_);
  decision.seats = seats;
  const std::vector<uint8_t> m = EncodeDecision(decision);
  p.peer->QueueCommandMessage(m.data());
  match_.decided = true;
}

void NetworkRaceSession::Update(uint32_t elapsedMs) {
  Parts& p = *parts_;
  if (!p.peer) return;
  const bool wasDecided = match_.decided;
  p.peer->Update(elapsedMs);
  // The full number of players is not enough: the peer must also have no records pending before
  // the list is final.
  if (host_ && !match_.decided && p.peer->GetPeerList().GetCount() >= options_.players && p.peer->GetPendingRecords() == 0)
    Decide();
  // Joiners are decided inside the peer's update and the host just above. Comparing with the flag
  // from before covers both, and starts the transport's match exactly once.
  if (match_.decided && !wasDecided) {
    p.transport->StartMatch(match_.LockStepPeers(), 1);
  }
  if (!host_ && p.peer->GetJoinState() == NETWORK::JoinState::kLost) p.lost = true;
  CheckLoaded();
  p.communicator->Wake();
}

// A call before the decision does nothing and is not remembered, so the race has to report after
// it.
void NetworkRaceSession::ReportLoaded() {
  if (loadedSent_ || !match_.decided) return;
  loadedSent_ = true;
  const uint8_t m[2] = {kKindRaceLoaded, 0};
  parts_->peer->QueueCommandMessage(m);
  // This machine's own player counts in AllLoaded too; unmarked, the host would never start.
  match_.MarkLoaded(parts_->peer->GetOwnId());
}

// Runs in every update but acts once, on the host, when the last taken seat has loaded.
void NetworkRaceSession::CheckLoaded() {
  if (!host_ || goSent_ || !match_.decided || match_.startNs != 0) return;
  if (!match_.AllLoaded()) return;
  // One clock for every copy on the machine: a start agreed on it is the
  // same moment everywhere.
  match_.startNs = NetworkRaceNowNs() + kStartLeadNs;
  SendGo();
  goSent_ = true;
}

void NetworkRaceSession::SendGo() {
  // Again for a late machine: the others keep the start they have.
  uint8_t m[10] = {kKindRaceGo, 8};
  for (int i = 0; i < 8; ++i) m[2 + i] = static_cast<uint8_t>(uint64_t(match_.startNs) >> (8 * i));
  parts_->peer->QueueCommandMessage(m);
}

void NetworkRaceSession::DropPlayers(const std::vector<int>& players) {
  Parts& p = *parts_;
  // The peer's host now: the one that opened the session may be gone.
  if (!p.peer || !p.peer->IsHost()) return;
  // PeerIdsOf leaves this machine out, so the host never drops itself, even when it was voted out.
  const std::vector<uint32_t> ids = match_.PeerIdsOf(players);
  if (!ids.empty()) p.peer->DropPeers(ids);
}

// Blocks the caller and runs Update itself, so nothing else needs to drive the session meanwhile.
// It returns at once if the match is already decided.
bool NetworkRaceSession::WaitForDecision(double seconds, std::string* error) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto last = Clock::now();
  while (!match_.decided) {
    const auto now = Clock::now();
    if (now > end) {
      *error = host_ ? "not every player joined within " + std::to_string(int(seconds)) + " s"
                     : "the host decided no race within " + std::to_string(int(seconds)) + " s";
      return false;
    }
    if (parts_->lost) {
      *error = "the host could not be reached or refused the join";
      return false;
    }
    if (parts_->refused) {
      *error = "the host's race has no player of this machine";
      return false;
    }
    // Whole milliseconds pass on; the rest counts in the next step.
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    Update(static_cast<uint32_t>(step.count()));
    // After 1.7 ms the update gets 1 and last moves by 1, so the other 0.7 ms are still there next
    // time.
    last += step;
    // Each step of the join answers the one before: a short nap keeps the
    // round trips short without spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("testrun: network race decided: %zu players, this machine's is player %d, seed %u, %d cars, %d laps\n",
              match_.players.size(), match_.localPlayer, match_.seed, match_.cars, match_.laps);
  std::fflush(stdout);
  return true;
}

// May run twice, as the destructor calls it again, or after an Open that stopped halfway: parts
// that are missing are passed over. With a peer it blocks for about 50 ms.
void NetworkRaceSession::Close() {
  Parts& p = *parts_;
  if (p.peer) {
    p.peer->Leave();
    // The notice goes out before the socket closes.
    for (int i = 0; i < 5; ++i) {
      p.peer->Update(10);
      p.communicator->Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The network thread lets go of the socket first; after that the buffer it fills can be freed.
  if (p.communicator) p.communicator->RemoveEndpoint(&p.socket);
  p.transport.reset();
  p.peer.reset();
  p.communicator.reset();
  p.buffer.reset();
  p.socket.Close();
  NETWORK::SetLocalAddressProvider(nullptr);
}

// The shared records belong to the lowest player still in: with players 0 and 1 of four dropped,
// that is 2. If all are dropped it stays at the last player.
NetworkRaceOwners NetworkRaceOwners::Of(int players, uint32_t dropped) {
  NetworkRaceOwners owners;
  owners.dropped = dropped;
  const int count = std::clamp(players, 1, 32);
  owners.shared = count - 1;
  for (int player = 0; player < count; ++player) {
    if (!owners.IsDropped(player)) {
      owners.shared = player;
      break;
    }
  }
  return owners;
}

int NetworkRaceOwners::Standby(int players) const {
  // With two players in, the one left when the owner is lost races alone:
  // no other server has to take the same records, and the lane stays free.
  int in = 0;
  // The standby is the next player still in above the owner. With four players, owner 0 and player
  // 1 dropped, three are in and the standby is 2.
  int standby = -1;
  for (int player = 0; player < players && player < 32; ++player) {
    if (IsDropped(player)) continue;
    ++in;
    if (standby < 0 && player > shared) standby = player;
  }
  return in >= 3 ? standby : -1;
}

// Says whether a record from the sender counts here, and under which path. A player's car comes
// from that player, a ready flag from its own machine, and the rest from the shared owner. The
// routed path may be filled even when the answer is false.
bool RouteNetworkRaceRecord(const std::string& path, int sender, int local, int players,
                            const NetworkRaceOwners& owners, std::string* routed) {
  static const std::string kCars = "Cars.Car";
  for (std::size_t at = path.find(kCars); at != std::string::npos; at = path.find(kCars, at + 1)) {
    // The name has to begin the path or follow a dot, so a longer word that ends in it is not
    // taken for a car.
    if (at != 0 && path[at - 1] != '.') continue;
    std::size_t end = at + kCars.size();
    int car = 0;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9' && car < 1000)
      car = car * 10 + (path[end++] - '0');
    // Needs a number that ends at a dot or at the end of the path: "Cars.Car3.Speed" is car 3,
    // while "Cars.Car3x" is no car. An overlong number stops the loop early and fails here too.
    if (end == at + kCars.size() || (end < path.size() && path[end] != '.')) continue;
    // An AI driver's car, or a car whose player was voted out: shared.
    if (car >= players || owners.IsDropped(car)) break;
    // Each machine names its own car the same way, so a record for the local car that comes from
    // elsewhere means the sender's. With local 0 and sender 2, "Cars.Car0.Speed" becomes
    // "Cars.Car2.Speed".
    if (owners.ownCarOnly && car == local && sender != local) {
      if (owners.IsDropped(sender)) return false;
      *routed = path.substr(0, at + kCars.size()) + std::to_string(sender) + path.substr(end);
      return true;
    }
    *routed = path;
    return car == sender;
  }
  // Ready flags work alike: with local 0 and sender 2, "Game.IsReady0" is stored as
  // "Game.IsReady2".
  const std::string ready = "IsReady" + std::to_string(local);
  if (path.size() > ready.size() && path.compare(path.size() - ready.size(), ready.size(), ready) == 0 &&
      path[path.size() - ready.size() - 1] == '.') {
    *routed = path.substr(0, path.size() - ready.size()) + "IsReady" + std::to_string(sender);
    return true;
  }
  *routed = path;
  return sender == owners.shared;
}

// Puts # for this machine's own number, so that the same thing has one name everywhere:
// "Cars.Car2.Speed" on player 2 and "Cars.Car0.Speed" on player 0 both become "Cars.Car#.Speed".
// Other players' cars keep their numbers.
std::string NetworkRaceRecordName(const std::string& relativePath, int local, bool ownCarOnly) {
  const std::string ready = "IsReady" + std::to_string(local);
  const std::string& p = relativePath;
  if (p.size() >= ready.size() && p.compare(p.size() - ready.size(), ready.size(), ready) == 0 &&
      (p.size() == ready.size() || p[p.size() - ready.size() - 1] == '.'))
    return p.substr(0, p.size() - ready.size()) + "IsReady#";
  const std::string car = "Cars.Car" + std::to_string(local);
  // The dot or the end after the number keeps player 1 from claiming "Cars.Car12".
  if (ownCarOnly && p.compare(0, car.size(), car) == 0 && (p.size() == car.size() || p[car.size()] == '.'))
    return "Cars.Car#" + p.substr(car.size());
  return p;
}

bool RouteNetworkRaceRecord(const std::string& path, int sender, int local, int players, std::string* routed) {
  return RouteNetworkRaceRecord(path, sender, local, players, NetworkRaceOwners{}, routed);
}

// Asks the receivers' own rule with this machine as the sender, so both sides agree on who sends
// what.
bool SendsNetworkRaceRecord(const std::string& path, int local, int players, const NetworkRaceOwners& owners) {
  std::string routed;
  if (RouteNetworkRaceRecord(path, local, local, players, owners, &routed)) return true;
  if (local != owners.Standby(players)) return false;
  // The standby also sends what the shared owner sends, judged as if it were the owner. With four
  // players in and owner 0, player 1 sends these too; receivers pass them over until player 0 is
  // dropped and player 1 becomes the owner.
  NetworkRaceOwners standing = owners;
  standing.shared = local;
  return RouteNetworkRaceRecord(path, local, local, players, standing, &routed);
}
