// Lobby parameters from remote machines, through the paths the program reads
// them by. A searching machine: datagrams arriving at the discovery buffer
// while a lobby search (with the search screen's filter) runs, read by its
// LAN link into the session list: replies of this search or another, with
// or without the marker, with summaries well formed or not. What the list
// keeps then goes where a join goes: the host's address record built from
// the entry as the matchmaking's join does, and the join of a game session
// from the list entry. A hosting machine: discovery requests answered with
// its game session's summary. Each is taken or refused, never a crash or a
// read outside the bytes, and the list holds only readable entries that
// pass the filter, one per session. The library's browser page lists them,
// one line per entry whatever their texts hold.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kcore/net/BitStream.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/lobby/LinkSession.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/message/MessageFrame.h"
#include "knet/peer/Peer.h"
#include "knet/replication/ReplicatedProperty.h"
#include "knet/session/SessionDiscovery.h"
#include "knet/transport/NetworkPacket.h"

namespace {

using LOBBY::SessionListInfo;

uint32_t clockMs = 1000;
uint32_t FuzzClock(void*) { return clockMs; }

// One datagram carrying `messages` (framed or not) from `source`.
void Deliver(NETWORK::AddressedPacketBuffer& buffer, const std::vector<uint8_t>& messages, uint32_t source) {
  const uint32_t room = NETWORK::kReceivePacketCapacity - NETWORK::kPacketHeaderBytes;
  const uint32_t n = uint32_t(std::min<size_t>(messages.size(), room));
  NETWORK::NetworkPacket* packet = NETWORK::CreatePacket(NETWORK::kReceivePacketCapacity);
  if (!packet) return;
  std::memcpy(packet->data, NETWORK::kPacketMagic, 4);
  NETWORK::WriteU16LE(packet->data + 4, uint16_t(n));
  if (n) std::memcpy(packet->Messages(), messages.data(), n);
  NETWORK::ScopedPacketBufferLock lock(buffer);
  buffer.DeliverIncoming(packet, NETWORK::MakeNetAddress(source, uint16_t(23000 + (source & 0xFF))),
                         NETWORK::kPacketHeaderBytes + n);
}

// A summary drawn from the bytes: texts, counts and players of any value
// the record's fields hold.
SessionListInfo DrawSummary(fuzz::ByteReader& in) {
  SessionListInfo info;
  auto text = [&in] {
    std::string t;
    const uint8_t n = in.Byte() % 80;
    for (uint8_t i = 0; i < n; ++i) t.push_back(char(in.Byte() | 1));
    return t;
  };
  info.Name = text();
  // Mostly a few ids, so that replies replace entries; any id fills the list.
  info.SessionId = (in.Byte() & 0x80) ? uint32_t(in.Int()) : in.Byte() % 8u;
  for (uint32_t& a : info.HostNetId.addresses) a = uint32_t(in.Int());
  for (uint16_t& p : info.HostNetId.ports) p = uint16_t(in.Int());
  info.HostNetId.id = uint32_t(in.Int());
  info.MaxPublicSlots = in.Byte() & 15;
  info.PlayerCount = in.Byte() & 15;
  info.ThirdCount = in.Byte() & 15;
  info.FourthCount = in.Byte() & 15;
  info.Flag = in.Byte() & 1;
  const uint8_t players = in.Byte() % 34;
  for (uint8_t i = 0; i < players; ++i) {
    auto p = std::make_shared<LOBBY::SessionListPlayer>();
    p->value = in.Byte() & 63;
    p->first = float(in.Int());
    p->second = float(in.Int());
    info.Players.push_back(p);
  }
  info.TrackPath = text();
  info.Password = (in.Byte() & 1) ? LOBBY::kProtectedMarker : "";
  info.GameMode = in.Byte() % 6;
  info.Laps = in.Byte();
  info.UpgradesEnabled = in.Byte() & 1;
  info.SessionType = in.Byte() & 1;
  return info;
}

// A discovery reply message: kind, length, the search id, then the
// description (at most what a reply holds).
std::vector<uint8_t> Reply(uint64_t searchId, const std::vector<uint8_t>& description) {
  const size_t n = std::min<size_t>(description.size(), NETWORK::kMaxDiscoveryDescriptionBytes);
  std::vector<uint8_t> m(NETWORK::kDiscoveryRequestBytes + n, 0);
  m[0] = NETWORK::kMessageDiscoveryReply;
  m[1] = uint8_t(m.size() - 2);
  NETWORK::WriteU32LE(&m[6], uint32_t(searchId));
  NETWORK::WriteU32LE(&m[10], uint32_t(searchId >> 32));
  std::copy_n(description.begin(), n, m.begin() + NETWORK::kDiscoveryRequestBytes);
  return m;
}

std::vector<uint8_t> StreamBytes(KCORE::BitStream& stream) {
  const uint8_t* bytes = stream.GetData();
  return std::vector<uint8_t>(bytes, bytes + stream.GetByteCount());
}

// A joining machine's session over its own buffer: the join from the entry
// carries the entry's session, and its peer connects to the record.
void JoinFromEntry(const SessionListInfo& entry, bool withPassword) {
  NETWORK::NetworkBuffer buffer(0x10203040, FuzzClock, nullptr);
  {
    NETWORK::Peer peer(&buffer, nullptr);
    NETWORK::GameSession session;
    session.Initialise(&peer, nullptr);
    if (!session.JoinFromListEntry(entry, entry.HostRecord(), 77, 0, withPassword ? "pw" : "")) __builtin_trap();
    NETWORK::SessionJoinRequest request;
    if (!request.Read(session.GetJoinMessage()) || request.sessionId != entry.SessionId ||
        session.GetJoinSessionType() != (entry.SessionType & 1)) {
      __builtin_trap();
    }
    for (int i = 0; i < 3; ++i) {
      clockMs += 16;
      session.Update(16);
      NETWORK::ScopedPacketBufferLock lock(buffer);
      buffer.Update();
      NETWORK::NetAddress to{};
      while (NETWORK::Packet* out = buffer.GetPacketToSend(&to)) NETWORK::ReleaseDatagram(out);
    }
  }
}

// The host side: requests (well formed or not) answered with a lobby's
// summary, each reply echoing the request's search id.
void AnswerRequests(fuzz::ByteReader& in, const std::vector<std::vector<uint8_t>>& requests) {
  NETWORK::AddressedPacketBuffer buffer;
  SessionListInfo summary = DrawSummary(in);
  NETWORK::SessionBroadcaster broadcaster(
      &buffer, [&summary](KCORE::BitStream& stream) { summary.Write(stream); }, true);
  broadcaster.Enable();
  for (size_t i = 0; i < requests.size(); ++i) Deliver(buffer, requests[i], 0x0A000001u + uint32_t(i));
  const uint32_t answered = broadcaster.AnswerRequests();
  NETWORK::ScopedPacketBufferLock lock(buffer);
  NETWORK::NetAddress destination{};
  uint32_t sent = 0;
  while (NETWORK::NetworkPacket* packet = buffer.NextOutgoing(&destination)) {
    if (packet->Messages()[0] != NETWORK::kMessageDiscoveryReply) __builtin_trap();
    ++sent;
    NETWORK::ReleasePacket(packet);
  }
  if (sent != answered) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::ByteReader in{data, size};
  // The search screen's choices: game mode, minimum players, hiding
  // protected lobbies.
  const uint8_t options = in.Byte();
  auto parameters = std::make_unique<LOBBY::LobbyParameters>();
  if (options % 3 == 1) parameters->GameMode = LOBBY::kGameModeDerby;
  if (options % 3 == 2) parameters->GameMode = LOBBY::kGameModeRace;
  parameters->MaxPublicSlots = uint8_t((options >> 2) & 7);
  if (options & 0x20) parameters->Password = LOBBY::kHideProtectedMarker;
  const uint8_t wantMode = parameters->GameMode;
  const uint32_t minPlayers = parameters->MaxPublicSlots;
  const bool hideProtected = !parameters->Password.empty();

  NETWORK::AddressedPacketBuffer buffer;
  LOBBY::LobbySearch search(&buffer, 0x7F000001u, 23757);
  search.Start(std::move(parameters));
  const LOBBY::LobbySessionList* list = search.GetSessionList();
  auto* link = list ? dynamic_cast<NETWORK::SessionListLink*>(list->GetImplementation()) : nullptr;
  if (!link) __builtin_trap();
  std::vector<std::vector<uint8_t>> requests;

  // Datagrams, each a control byte and its bytes.
  for (int records = 0; records < 64 && !in.Done() && search.IsSearching(); ++records) {
    const uint8_t control = in.Byte();
    const size_t length = std::min<size_t>(in.Byte(), in.size - in.at);
    const std::vector<uint8_t> body(in.data + in.at, in.data + in.at + length);
    in.at += length;
    // This search's id, or one the bytes name.
    const uint64_t searchId = (control & 0x10) ? link->GetSearchId() : (uint64_t(body.size()) << 32 | length);
    const uint32_t source = 0xC0A80000u | control;
    switch (control & 3) {
      case 0: {
        // The marker and the bytes as the summary (or the bytes alone).
        uint8_t bytes[NETWORK::kMaxDiscoveryDescriptionBytes + 8] = {};
        KCORE::BitStream stream(bytes, sizeof(bytes));
        if (!(control & 0x20)) NETWORK::WriteString(stream, NETWORK::kDiscoveryMarker);
        std::vector<uint8_t> description = StreamBytes(stream);
        description.insert(description.end(), body.begin(), body.end());
        Deliver(buffer, Reply(searchId, description), source);
        break;
      }
      case 1:
        // The bytes as the datagram's messages.
        Deliver(buffer, body, source);
        break;
      case 2: {
        // A summary as a host writes it, then the bytes laid over it.
        fuzz::ByteReader fields{body.data(), body.size()};
        const SessionListInfo info = DrawSummary(fields);
        uint8_t bytes[1024] = {};
        KCORE::BitStream stream(bytes, sizeof(bytes));
        info.Write(stream);
        std::vector<uint8_t> description = StreamBytes(stream);
        for (size_t i = fields.at; i < body.size() && (control & 0x20); ++i) {
          description[(i * 7) % description.size()] ^= body[i];
        }
        Deliver(buffer, Reply(searchId, description), source);
        break;
      }
      default: {
        // A discovery request for the host side: well formed (the bytes as
        // its search id) or the bytes alone.
        std::vector<uint8_t> request = body;
        if (control & 0x20) {
          request.resize(NETWORK::kDiscoveryRequestBytes, 0);
          request[0] = NETWORK::kMessageDiscoveryRequest;
          request[1] = NETWORK::kDiscoveryRequestBytes - 2;
        }
        requests.push_back(request);
        break;
      }
    }
    if (control & 0x40) search.Update((control & 0x80) ? 500 : 0);
  }
  // The search runs out: five requests, then idle.
  for (int i = 0; i < 8 && search.IsSearching(); ++i) search.Update(500);
  if (search.IsSearching()) __builtin_trap();

  // What the list keeps: whole summaries passing the filter, one per session.
  list = search.GetSessionList();
  if (list->GetCount() > LOBBY::LobbySessionList::kCapacity) __builtin_trap();
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const SessionListInfo& e = list->GetEntry(i);
    if (!ids.insert(e.SessionId).second) __builtin_trap();
    if (e.Name.size() > SessionListInfo::kMaxTextBytes || e.TrackPath.size() > SessionListInfo::kMaxTextBytes ||
        e.Password.size() > SessionListInfo::kMaxTextBytes || e.Players.size() > SessionListInfo::kMaxPlayers ||
        e.SessionType > 1 || e.MaxPublicSlots > 15) {
      __builtin_trap();
    }
    if ((wantMode != 0 && e.GameMode != wantMode) || e.MaxPublicSlots < minPlayers ||
        (hideProtected && e.IsProtected())) {
      __builtin_trap();
    }
  }
  // The browser page's lines: one item per entry shown, whatever the texts.
  LOBBY::ServerBrowserSearch browser(&search);
  browser.SetTrackNameLookup([](const std::string& path) { return path; });
  if (options & 0x80) browser.SetFilterText("a");
  browser.OnSearchFinished(LOBBY::kSearchFound);
  if (browser.GetResultItems().size() != browser.GetResultEntries().size()) __builtin_trap();
  for (uint32_t entry : browser.GetResultEntries()) {
    if (entry >= list->GetCount()) __builtin_trap();
  }

  // A join goes to the first entries (the program joins the one chosen).
  for (uint32_t i = 0; i < list->GetCount() && i < 2; ++i) JoinFromEntry(list->GetEntry(i), (options & 0x40) != 0);

  if (!requests.empty()) AnswerRequests(in, requests);
  return 0;
}
