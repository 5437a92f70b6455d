// A remote machine's session messages. The decoders alone: the join request
// a host reads, the host's join answer and game start a joiner reads, the
// network race's decision and routed record paths, a late machine's
// catch-up messages and where each machine's stream restarts for it. Each
// framed message is read whole or refused, never read past its bytes; an
// accepted one holds values in range.
//
// Then live sessions: a host and a joined (or still joining) client on the
// in-process mesh, fed a run of what remote machines send them: join
// requests through the host's peer, through the peer's hand-off to the
// session and from a whole machine joining over the wire; join answers,
// game starts, voice states, chat and replication messages as the peer's
// dispatch hands them to either session; a hostile host's replicated
// session values and a hostile client's own player values. No crash, and
// the host keeps its players within its slots, never loses its own player,
// and a client takes no player it did not ask for as its own.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../game/Init/NetworkRace.h"
#include "../game/Init/NetworkRaceCatchUp.h"
#include "FuzzSupport.h"
#include "kcore/net/BitStream.h"
#include "knet/chat/TextChat.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/SessionMessages.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/message/MessageFrame.h"
#include "knet/peer/PeerMesh.h"
#include "knet/replication/ReplicatedProperty.h"
#include "knet/time/NetworkTime.h"
#include "knet/voice/VoiceManager.h"

namespace {

// The framing the peer applies first: kind, length, then that many bytes.
bool Framed(const uint8_t* data, size_t size) { return size >= 2 && size_t(data[1]) + 2 <= size; }

int Decoders(uint8_t pick, const uint8_t* data, size_t size) {
  // A copy of exactly the input's bytes, so a read past them is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* m = bytes.data();
  switch (pick) {
    case 0:
      if (Framed(m, size)) {
        NETWORK::SessionJoinRequest request;
        if (request.Read(m) && (request.userCount < 1 || request.userCount > NETWORK::kMaxJoiningUsers)) std::abort();
      }
      break;
    case 1:
      if (Framed(m, size)) {
        NETWORK::SessionJoinAccepted accepted;
        if (accepted.Read(m) && accepted.userCount > NETWORK::kMaxJoiningUsers) std::abort();
      }
      break;
    case 2:
      if (Framed(m, size)) {
        NETWORK::SessionStart start;
        (void)start.Read(m);
      }
      break;
    case 3: {
      NetworkRaceSession::Decision decision;
      if (NetworkRaceSession::DecodeDecision(m, size, &decision) &&
          (decision.players.size() < 2 || decision.players.size() > 8 || decision.cars > 8 ||
           decision.cars < int(decision.players.size()) || decision.laps < 1 || decision.laps > 50)) {
        std::abort();
      }
      break;
    }
    case 4: {
      // A run of catch-up messages, each a length byte and its bytes (each
      // copied alone, so a read past one is caught), until one is refused.
      NetworkRaceCatchUp catchUp;
      for (size_t at = 0; at < size && !catchUp.HasFailed();) {
        const size_t length = std::min<size_t>(m[at], size - at - 1);
        const std::vector<uint8_t> message(m + at + 1, m + at + 1 + length);
        at += 1 + length;
        if (!catchUp.Take(message.data(), message.size())) break;
      }
      if (catchUp.IsComplete()) {
        for (int32_t next : catchUp.GetNextFrames()) {
          if (next < 0 || next > catchUp.GetJoinFrame()) std::abort();
        }
      }
      break;
    }
    case 5: {
      NetworkRaceSession::StreamEntry entry;
      if (NetworkRaceSession::DecodeStreamEntry(m, size, &entry) &&
          (entry.origin < 0 || entry.origin > 7 || entry.joiner < 0 || entry.joiner > 7 ||
           entry.origin == entry.joiner || entry.sequence < 0 || entry.frame < 0)) {
        std::abort();
      }
      break;
    }
    default: {
      if (size < 3) break;
      const int sender = m[0] % 9;
      const int local = m[1] % 9;
      const int players = 2 + m[2] % 7;
      std::string routed;
      (void)RouteNetworkRaceRecord(std::string(reinterpret_cast<const char*>(m + 3), size - 3), sender, local, players,
                                   &routed);
      break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Live sessions.

using NETWORK::GameSession;
using NETWORK::ReplicatedPlayerBase;
using NETWORK::ReplicatedSession;
using NETWORK::SenderRecord;
using NETWORK::SessionState;

constexpr uint64_t kHostPlayer = 1001;
constexpr uint64_t kClientPlayer = 1002;
constexpr const char* kPassword = "secret";
// The most extra machines one input joins over the wire (each costs a join).
constexpr int kMaxWireJoiners = 2;
constexpr size_t kMaxRecords = 48;
constexpr uint32_t kFrameMs = 33;

// One record of the input: what it does, then its bytes.
enum Action : uint8_t {
  kJoinThroughPeer = 0,  // a join request datagram's message at the host's peer
  kJoinHandOff = 1,      // the peer's hand-off of a join to the host session
  kJoinOverWire = 2,     // a machine joining over the mesh with the request
  kToHost = 3,           // a message the host's peer dispatches to its session
  kToClient = 4,         // the same at the client
  kRun = 5,              // the machines run for a while
  kHostileHost = 6,      // the host writes hostile replicated session values
  kHostileClient = 7,    // the client writes hostile values of its own player
};
// Flags of a record's control byte (above the action).
constexpr uint8_t kFlagRaw = 0x08;    // the bytes as they are, no template under them
constexpr uint8_t kFlagPatch = 0x10;  // the fields a remote machine would know set right
constexpr uint8_t kFlagPass = 0x20;   // a join carries the password's proof or the invitation
constexpr uint8_t kFlagAlt = 0x40;    // the action's second form
constexpr uint8_t kFlagSize = 0x80;   // the kind's own length

// A local clock that stands still: the client's network time moves only as
// its provider is told.
class StillTimer : public KCORE::Timer {
 public:
  void Update() override {}
};

// The program's session class on both machines of the in-process mesh: the
// host hosts a lobby, the client joins from the lobby's list entry and runs
// on a network time provider.
struct Live {
  knet_test::PeerMesh mesh{knet_test::RelayConditions{}};
  StillTimer clientTimer;
  NETWORK::NetworkTimeProvider clientTime{&clientTimer};
  NETWORK::VoiceManagerBase hostVoice, clientVoice;
  // Declared after what they hook, so they go first.
  std::unique_ptr<NETWORK::MultiplayerGameSession> hostSession, clientSession;
  GameSession* host = nullptr;
  GameSession* client = nullptr;
  bool protectedSession = false;
  uint64_t invitation = 0;
  int32_t nextConnection = 40;
  int wireJoiners = 0;
  uint64_t nextUser = 3000;
  // Hostile values the host wrote to its own session: its own rules no
  // longer hold, only the absence of crashes is checked there.
  bool hostCorrupted = false;
  // The client's own player was rewritten (by its machine or through the
  // host's replication): its id may differ from the one it joined as.
  bool clientRewritten = false;

  GameSession& Add(std::unique_ptr<NETWORK::MultiplayerGameSession>& slot, const LOBBY::LobbyParameters& parameters,
                   NETWORK::NetworkTimeProvider* time, NETWORK::VoiceManagerBase* voice) {
    knet_test::PeerMesh::Machine& m = mesh.Add();
    slot = std::make_unique<NETWORK::MultiplayerGameSession>(parameters);
    slot->Initialise(m.peer.get(), time, nullptr, voice);
    GameSession* raw = slot.get();
    m.update = [raw](uint32_t ms) { raw->Update(int32_t(ms)); };
    return *raw;
  }
  uint32_t SessionId() {
    ReplicatedSession* s = host->GetData();
    return s ? uint32_t(s->sessionId.Get().value) : 0;
  }
  // The machines run in frames of kFrameMs (a 30 Hz frame: a third of the
  // mesh's usual steps, for the same exchanges).
  template <class Predicate>
  bool RunUntil(Predicate done, uint32_t boundMs) {
    return mesh.RunUntil(done, boundMs, kFrameMs);
  }
  void Run(uint32_t ms) { RunUntil([] { return false; }, ms); }
};

std::string Text(const std::vector<uint8_t>& body, size_t from) {
  std::string text;
  for (size_t i = from; i < body.size() && text.size() < 100; ++i) text.push_back(char(body[i] ? body[i] : ' '));
  return text;
}

uint32_t U32(const std::vector<uint8_t>& body, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(at + i < body.size() ? body[at + i] : 0) << (8 * i);
  return v;
}

// A join request: over a well-formed one for the session (one new user),
// or the bytes alone; the record bytes (2..29) name `identity`.
std::vector<uint8_t> JoinRequest(Live& live, uint8_t control, const std::vector<uint8_t>& body, uint32_t identity) {
  std::vector<uint8_t> m(NETWORK::kSessionJoinRequestBytes, 0);
  if (control & kFlagRaw) {
    std::copy_n(body.begin(), std::min(body.size(), m.size()), m.begin());
  } else {
    NETWORK::SessionJoinRequest r;
    r.userCount = 1;
    r.playerIds[0] = live.nextUser++;
    r.sessionId = live.SessionId();
    r.Write(m.data());
    // The bytes from the user count on lie over it.
    for (size_t i = 0; i < body.size() && 30 + i < m.size(); ++i) m[30 + i] ^= body[i];
  }
  m[0] = NETWORK::kKindSessionJoinRequest;
  m[1] = NETWORK::kSessionJoinRequestBytes - 2;
  if (control & kFlagPatch) NETWORK::WriteU32LE(m.data() + 71, live.SessionId());
  if (control & kFlagPass) {
    const uint64_t pass = (control & kFlagAlt) && live.invitation
                              ? live.invitation
                              : NETWORK::PasswordProofValue(live.SessionId(), kPassword);
    for (int i = 0; i < 8; ++i) m[63 + i] = uint8_t(pass >> (8 * i));
  }
  NETWORK::NETID record{};
  record.id = identity;
  record.addresses[0] = 0x7F000001;
  record.ports[0] = uint16_t(6000 + (identity & 0xFF));
  std::memcpy(m.data() + 2, &record, sizeof(record));
  return m;
}

// A message of one of the kinds a session hands on, exactly its framed
// bytes long (so a read past them is caught).
std::vector<uint8_t> SessionMessage(Live& live, GameSession& to, uint8_t control, const std::vector<uint8_t>& body) {
  static const uint8_t kinds[] = {NETWORK::kKindSessionJoinAccepted, NETWORK::kKindSessionStart,
                                  NETWORK::kKindVoiceState,          NETWORK::kKindSessionJoinRequest,
                                  NETWORK::TextChat::kMessageKind,   NETWORK::kMessageCreate,
                                  NETWORK::kMessageUpdateChanged,    NETWORK::kMessageUpdateAll,
                                  NETWORK::kMessageCreateSnapshot,   0};
  const uint8_t pick = body.empty() ? 0 : body[0] % sizeof(kinds);
  std::vector<uint8_t> m(body.begin() + (body.empty() ? 0 : 1), body.end());
  if (m.size() < 2) m.resize(2, 0);
  m[0] = kinds[pick] ? kinds[pick] : m[0];
  if (control & kFlagSize) {
    static const uint8_t sizes[] = {NETWORK::kSessionJoinAcceptedBytes, NETWORK::kSessionStartBytes, 15,
                                    NETWORK::kSessionJoinRequestBytes, 60, 7, 40, 40, 7, 2};
    m.resize(sizes[pick], 0);
  }
  m[1] = uint8_t(std::min<size_t>(m.size() - 2, 255));
  m.resize(size_t(m[1]) + 2);
  ReplicatedSession* s = to.GetData();
  if (!(control & kFlagPatch)) return m;
  switch (m[0]) {
    case NETWORK::kKindSessionJoinAccepted:
      if (m.size() >= NETWORK::kSessionJoinAcceptedBytes) {
        // Indexes and the session object as the host's answer names them.
        m[2] = uint8_t(m[2] % (NETWORK::kMaxJoiningUsers + 1));
        ReplicatedSession* hs = live.host->GetData();
        const uint32_t players = hs ? hs->players.Count() : 1;
        for (uint32_t u = 0; u < NETWORK::kMaxJoiningUsers; ++u) {
          NETWORK::WriteU16LE(m.data() + 3 + 2 * u, uint16_t(m[3 + 2 * u] % (players + 1)));
        }
        if (hs) NETWORK::WriteU16LE(m.data() + 11, hs->GetId());
      }
      break;
    case NETWORK::kKindVoiceState:
      if (m.size() >= 15 && s && s->players.Count() > 0) {
        // A player of the session, and a recipient among its peers.
        ReplicatedPlayerBase* p = s->GetPlayer(m[2] % s->players.Count());
        const uint64_t id = p ? uint64_t(p->playerId.Get().value) : 0;
        NETWORK::WriteU32LE(m.data() + 2, uint32_t(id));
        NETWORK::WriteU32LE(m.data() + 6, uint32_t(id >> 32));
        NETWORK::WriteU32LE(m.data() + 11, uint32_t(m[11] % 4));
      }
      break;
    case NETWORK::kMessageCreate:
    case NETWORK::kMessageCreateSnapshot:
    case NETWORK::kMessageUpdateChanged:
    case NETWORK::kMessageUpdateAll: {
      // Of an object the receiver holds (or one past them), in its collection.
      NETWORK::ReplicatedObjectCollection& objects = to.GetPeer()->GetObjects(0);
      if (m.size() >= 5 && objects.GetObjectCount() > 0) {
        m[2] = 0;
        const NETWORK::ReplicatedObject* object = objects.GetObject(m[3] % (objects.GetObjectCount() + 1));
        NETWORK::WriteU16LE(m.data() + 3, object ? object->GetId() : uint16_t(objects.GetObjectCount() + 100));
      }
      break;
    }
    default:
      break;
  }
  return m;
}

// What the peer's dispatch does with a message for the session: replication
// messages go to the collections first, then every message to the session.
void Dispatch(GameSession& to, const std::vector<uint8_t>& m, const SenderRecord& sender) {
  NETWORK::Peer* peer = to.GetPeer();
  if (m[0] == NETWORK::kMessageUpdateAll || m[0] == NETWORK::kMessageCreateSnapshot ||
      m[0] == NETWORK::kMessageCreate || m[0] == NETWORK::kMessageUpdateChanged) {
    for (uint32_t c = 0; c < 2; ++c) {
      NETWORK::ReplicatedObjectCollection& objects = peer->GetObjects(c);
      objects.SetLocalPeer(peer->GetOwnId());
      objects.SetHostPeer(peer->GetHostId());
      objects.HandleMessage(m.data(), uint32_t(m.size()), sender.peerId);
    }
  }
  to.HandleMessage(m.data(), sender);
}

// Senders as the receiving peer would name them: its host, a peer of the
// session, itself, a machine outside any connection, or an unknown id.
SenderRecord SenderFor(GameSession& to, GameSession& other, uint8_t pick) {
  SenderRecord sender;
  const int32_t ids[] = {to.GetPeer()->GetHostId(), other.GetPeer()->GetOwnId(), to.GetPeer()->GetOwnId(), -1, 9};
  sender.peerId = ids[pick % 5];
  sender.endpoint.identity = 0x0BADF00D;
  sender.endpoint.addresses[0] = 0x7F000001;
  sender.endpoint.ports[0] = 6100;
  return sender;
}

void HostileHost(Live& live, const std::vector<uint8_t>& body) {
  ReplicatedSession* s = live.host->GetData();
  if (!s || body.empty()) return;
  live.hostCorrupted = true;
  NETWORK::ReplicatedObjectCollection& objects = live.host->GetPeer()->GetObjects(0);
  const uint32_t v = U32(body, 1);
  // Any object but the session itself: a strong handle from the session to
  // itself would keep the host's own copy alive past the session (the
  // remote copies go with their collection).
  auto object = [&](uint32_t i) {
    NETWORK::ReplicatedObject* o = objects.GetObject(i % (objects.GetObjectCount() + 1));
    return o == s ? nullptr : o;
  };
  switch (body[0] % 14) {
    case 0: s->name.Set(KCORE::String(Text(body, 1).c_str())); break;
    case 1: s->text20.Set(KCORE::String(Text(body, 1).c_str())); break;
    case 2: s->publicSlots.Set(v); break;
    case 3: s->privateSlots.Set(v); break;
    case 4: s->publicSlotsUsed.Set(v); break;
    case 5: s->privateSlotsUsed.Set(v); break;
    case 6: s->players.Erase(v % (s->players.Count() + 1)); break;
    case 7: s->players.Insert(v % (s->players.Count() + 1), NETWORK::Handle(object(v >> 8))); break;
    case 8: s->readyFlags.Resize(v % 40); break;
    case 9: s->groupTime.Set(NETWORK::Handle(object(v))); break;
    case 10: s->kickVote.Set(NETWORK::Handle(object(v))); break;
    case 11: s->sessionId.Set({int32_t(v)}); break;
    case 12: s->open.Set((v & 1) != 0); break;
    default: {
      // A player's values.
      if (s->players.Count() == 0) return;
      ReplicatedPlayerBase* p = s->GetPlayer(v % s->players.Count());
      if (!p) return;
      const uint32_t w = U32(body, 5);
      switch ((v >> 8) % 6) {
        case 0: p->playerId.Set({int64_t(w)}); break;
        case 1: p->peerId.Set(int32_t(w)); break;
        case 2: p->joined.Set((w & 1) != 0); break;
        case 3: p->kicked.Set((w & 1) != 0); break;
        case 4: p->status.Set(w); break;
        default: p->name.Set(KCORE::String(Text(body, 9).c_str())); break;
      }
      break;
    }
  }
}

// The client's own player takes its machine's writes: a hostile machine
// writes whatever it likes there.
void HostileClient(Live& live, const std::vector<uint8_t>& body) {
  NETWORK::SessionPlayerBase* local = live.client->GetLocalPlayer(0);
  ReplicatedPlayerBase* p = local ? local->GetData() : nullptr;
  if (!p || body.empty()) return;
  const uint32_t w = U32(body, 1);
  switch (body[0] % 10) {
    case 0: p->readyRequest.Set((w & 1) != 0); break;
    case 1: p->kickVote.Set(w); break;
    case 2: p->leaving.Set((w & 1) != 0); break;
    case 3: p->joined.Set((w & 1) != 0); break;
    case 4: p->name.Set(KCORE::String(Text(body, 1).c_str())); break;
    case 5:
      p->playerId.Set({int64_t(w % 4 == 0 ? kHostPlayer : w)});
      live.clientRewritten = true;
      break;
    case 6:
      p->peerId.Set(int32_t(w % 5));
      live.clientRewritten = true;
      break;
    case 7: p->privateSlot.Set((w & 1) != 0); break;
    case 8: p->status.Set(w); break;
    default:
      // The machines' own moves, for the remote traffic to meet: ready, a
      // start, a kick vote, the game's end, the client leaving.
      local->SetReady((w & 1) != 0);
      if (w & 2) live.host->RequestStart();
      if (w & 4) live.host->StartKickVote(kClientPlayer);
      if (w & 8) {
        live.host->EndGame();
        live.client->EndGame();
      }
      if (w & 16) live.client->SetLocalPlayerFlag();
      break;
  }
}

void Check(Live& live) {
  GameSession& host = *live.host;
  ReplicatedSession* s = host.GetData();
  if (!live.hostCorrupted && s) {
    // Every player the host admitted holds a slot; the host's own stays.
    const uint32_t players = s->players.Count();
    const uint32_t publicSlots = s->publicSlots.Get(), privateSlots = s->privateSlots.Get();
    if (s->publicSlotsUsed.Get() > publicSlots || s->privateSlotsUsed.Get() > privateSlots ||
        players > publicSlots + privateSlots || players > s->publicSlotsUsed.Get() + s->privateSlotsUsed.Get()) {
      __builtin_trap();
    }
    if (host.GetLocalPlayerCount() != 1 || host.GetLocalPlayer(0)->GetPlayerId() != kHostPlayer) __builtin_trap();
    if (host.FindPlayerIndexById(kHostPlayer) != 0) __builtin_trap();
  }
  // A client's own player is the one it asked to join as (unless a
  // player's id changed after: the host may write it, and so may the
  // client's own machine).
  GameSession& client = *live.client;
  if (client.GetLocalPlayerCount() > 1) __builtin_trap();
  if (!live.clientRewritten && !live.hostCorrupted && client.GetLocalPlayerCount() == 1 &&
      client.GetLocalPlayer(0)->GetPlayerId() != kClientPlayer) {
    __builtin_trap();
  }
}

// What a machine answers a discovery request with (a client too, once it
// takes over as host: from the values the host replicated) reads back whole
// in a browser.
void CheckSummary(NETWORK::MultiplayerGameSession& session) {
  const LOBBY::SessionListInfo info = session.GetSummary();
  uint8_t bytes[1024] = {};
  KCORE::BitStream out(bytes, sizeof(bytes));
  if (!info.Write(out)) __builtin_trap();
  KCORE::BitStream in;
  in.AttachForReading(out.GetData(), out.GetByteCount());
  KCORE::String marker;
  LOBBY::SessionListInfo back;
  if (!NETWORK::ReadString(in, marker) || !back.Read(in) || back.Name != info.Name ||
      back.TrackPath != info.TrackPath || back.SessionId != info.SessionId ||
      back.Players.size() != info.Players.size()) {
    __builtin_trap();
  }
}

void RunLive(const uint8_t* data, size_t size) {
  fuzz::ByteReader in{data, size};
  const uint8_t settings = in.Byte();
  Live live;
  const uint32_t publicSlots = 2 + (settings & 7);
  const uint32_t privateSlots = (settings >> 3) & 3;
  live.protectedSession = (settings & 0x20) != 0;
  LOBBY::LobbyParameters lobby;
  lobby.Name = "Yard";
  lobby.Password = live.protectedSession ? kPassword : "";
  lobby.MaxPublicSlots = uint8_t(publicSlots);
  lobby.ProfileName = "HOST";
  live.host = &live.Add(live.hostSession, lobby, nullptr, &live.hostVoice);
  // Private slots too, which a lobby leaves at none.
  live.host->SetHostSettings(lobby.Name, publicSlots, privateSlots);
  LOBBY::LobbyParameters guest;
  guest.ProfileName = "GUEST";
  live.client = &live.Add(live.clientSession, guest, &live.clientTime, &live.clientVoice);
  if (!live.host->Create(kHostPlayer) || !live.RunUntil([&] { return live.host->IsActive(); }, 1000)) {
    __builtin_trap();
  }
  if (settings & 0x80) live.invitation = live.host->IssueInvitation();
  // The way in the program takes: the host's summary as its discovery
  // reply carries it, joined from the list entry.
  const LOBBY::SessionListInfo entry = live.hostSession->GetSummary();
  live.client->JoinFromListEntry(entry, live.mesh.RecordOf(*live.mesh.Machines()[0]), kClientPlayer, 0,
                                 live.protectedSession ? kPassword : "");
  if (settings & 0x40) {
    // Still joining: the host's answer may not have come yet.
    live.RunUntil([&] { return live.client->GetState() == SessionState::kConnecting; }, 2000);
  } else if (!live.RunUntil([&] { return live.client->GetState() == SessionState::kInSession; }, 5000)) {
    __builtin_trap();
  }
  Check(live);

  for (size_t records = 0; records < kMaxRecords && !in.Done(); ++records) {
    const uint8_t control = in.Byte();
    const size_t length = std::min<size_t>(in.Byte(), in.size - in.at);
    const std::vector<uint8_t> body(in.data + in.at, in.data + in.at + length);
    in.at += length;
    switch (Action(control & 7)) {
      case kJoinThroughPeer: {
        // A new machine's join, as the host's buffer hands its first
        // message: outside any connection, its record its own.
        const uint32_t identity = 0x70000000u + uint32_t(records);
        const std::vector<uint8_t> m = JoinRequest(live, control, body, identity);
        SenderRecord sender;
        sender.peerId = (control & kFlagAlt) ? 9 : -1;
        sender.endpoint.identity = identity;
        sender.endpoint.addresses[0] = 0x7F000001;
        sender.endpoint.ports[0] = uint16_t(6000 + (identity & 0xFF));
        live.host->GetPeer()->HandleMessage(m.data(), sender);
        live.Run(20);
        break;
      }
      case kJoinHandOff: {
        // The peer asks first (a probe), then once more when the join's
        // turn comes, and reports the new peer once it is in.
        const std::vector<uint8_t> m = JoinRequest(live, control, body, 0x71000000u + uint32_t(records));
        bool accepted = false;
        live.host->OnJoinRequest(m.data(), &accepted, true);
        live.host->OnJoinRequest(m.data(), &accepted, false);
        if (accepted) live.host->OnPeerAdded((control & kFlagAlt) ? live.nextConnection : live.nextConnection++);
        break;
      }
      case kJoinOverWire: {
        if (live.wireJoiners >= kMaxWireJoiners) break;
        ++live.wireJoiners;
        knet_test::PeerMesh& mesh = live.mesh;
        knet_test::PeerMesh::Machine& joiner = mesh.Add();
        const std::vector<uint8_t> m = JoinRequest(live, control, body, joiner.identity);
        joiner.peer->Join(mesh.RecordOf(*mesh.Machines()[0]), m.data());
        mesh.RunUntil(
            [&] {
              const NETWORK::JoinState js = joiner.peer->GetJoinState();
              return js == NETWORK::JoinState::kJoined || js == NETWORK::JoinState::kLost ||
                     js == NETWORK::JoinState::kNone;
            },
            3000, kFrameMs);
        break;
      }
      case kToHost: {
        const std::vector<uint8_t> m = SessionMessage(live, *live.host, control, body);
        Dispatch(*live.host, m, SenderFor(*live.host, *live.client, control >> 5));
        break;
      }
      case kToClient: {
        const std::vector<uint8_t> m = SessionMessage(live, *live.client, control, body);
        Dispatch(*live.client, m, SenderFor(*live.client, *live.host, control >> 5));
        // The host's replication writes any value, its player's id too.
        if (m[0] != NETWORK::kKindSessionJoinAccepted && m[0] != NETWORK::kKindSessionStart) {
          live.clientRewritten = true;
        }
        break;
      }
      case kRun:
        live.Run(kFrameMs * (1 + (body.empty() ? 0 : body[0] % 16)));
        break;
      case kHostileHost:
        HostileHost(live, body);
        live.Run(30);
        break;
      case kHostileClient:
        HostileClient(live, body);
        live.Run(30);
        break;
    }
    Check(live);
  }
  live.Run(200);
  Check(live);
  CheckSummary(*live.hostSession);
  CheckSummary(*live.clientSession);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 10;
  ++data;
  --size;
  if (pick < 7) return Decoders(pick, data, size);
  const uint32_t before = NETWORK::GetLiveDatagramCount();
  RunLive(data, size);
  // Every datagram the machines made went back when they did.
  if (NETWORK::GetLiveDatagramCount() != before) __builtin_trap();
  return 0;
}
