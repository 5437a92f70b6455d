// A session of three honest machines and one that breaks the rules: forged
// ids, floods of requests for released commands, hundreds of commands at
// once, membership steps sent outside the command stream, joins that claim a
// player of the session or name a third party's address, a claim to the
// host's role while the host talks. Each is refused, no honest machine is
// evicted, and the honest machines go on running each other's commands. A
// forged join and a lying host's announcements make no machine connect to
// an address that is not a peer's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "knet/peer/PeerMesh.h"
#include "knet/session/LocalAddresses.h"

namespace {

using knet_test::PeerMesh;
using namespace NETWORK;

struct Session {
  PeerMesh mesh{knet_test::RelayConditions{.lossPermille = 20, .delayMs = 10, .jitterMs = 5, .seed = 21}};
  PeerMesh::Machine* host = nullptr;
  PeerMesh::Machine* a = nullptr;
  PeerMesh::Machine* b = nullptr;
  PeerMesh::Machine* hostile = nullptr;

  // hostileFirst: the hostile machine joins first, so that only the host
  // comes before it in the peer list.
  explicit Session(bool hostileFirst = false) {
    host = &mesh.Add();
    a = &mesh.Add();
    b = &mesh.Add();
    hostile = &mesh.Add();
    host->peer->Host(10);
    uint64_t user = 11;
    const std::vector<PeerMesh::Machine*> order =
        hostileFirst ? std::vector<PeerMesh::Machine*>{hostile, a, b} : std::vector<PeerMesh::Machine*>{a, b, hostile};
    for (PeerMesh::Machine* m : order) {
      mesh.Join(*m, *host, user++);
      EXPECT_TRUE(mesh.RunUntil([&] { return m->peer->GetJoinState() == JoinState::kJoined; }, 20000));
    }
    EXPECT_TRUE(mesh.RunUntil([&] { return b->peer->GetPeerList().GetCount() == 4; }, 20000));
    // From here on the hostile machine sends what the test makes it send.
    hostile->raw = true;
  }

  // Sends raw bytes from the hostile machine on its reliable channel.
  void Send(PeerMesh::Machine& to, const std::vector<uint8_t>& bytes) {
    ScopedPacketBufferLock lock(hostile->peer->GetBuffer());
    hostile->peer->GetBuffer().SendTo(to.peer->GetOwnId(), bytes.data(), true);
  }

  // Sends messages from the hostile machine as its next command.
  void SendCommand(PeerMesh::Machine& to, const std::vector<uint8_t>& messages) {
    std::vector<uint8_t> fragment{kKindCommandFragment, 0, 0, 3};
    fragment.insert(fragment.end(), messages.begin(), messages.end());
    fragment[1] = uint8_t(fragment.size() - 2);
    Send(to, fragment);
  }

  bool Lists(PeerMesh::Machine& m, PeerMesh::Machine& subject) {
    return m.peer->GetPeerList().FindPeerIndex(uint32_t(subject.peer->GetOwnId())) >= 0;
  }

  // Every honest machine issues a command; each runs the others'.
  bool GoesOn() {
    PeerMesh::Machine* honest[3] = {host, a, b};
    size_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = honest[i]->log.Entries().size();
    for (PeerMesh::Machine* m : honest) m->log.Issue(*m->peer);
    return mesh.RunUntil(
        [&] {
          for (int i = 0; i < 3; ++i) {
            if (honest[i]->log.Entries().size() < before[i] + 3) return false;
          }
          return true;
        },
        30000);
  }
};

std::vector<uint8_t> U32Message(uint8_t kind, std::initializer_list<uint32_t> words, uint8_t extra = 0) {
  std::vector<uint8_t> m{kind, 0};
  if (extra) m.push_back(0);
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(w >> (8 * i)));
  }
  m[1] = uint8_t(m.size() - 2);
  return m;
}

TEST(HostilePeerSessionTest, EachBrokenRuleIsRefusedAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::function<void(Session&)> attack;
    bool hostileRemoved;  // refused by the host, so gone from the session
  };
  // (A machine refused by another stays in the session; the one that
  // refused it gets its commands through the others.)
  const Case cases[] = {
      {"forged leave notices naming another player and the host",
       [](Session& s) {
         const auto notice = U32Message(kKindLeaveNotice, {uint32_t(s.a->peer->GetOwnId())});
         s.Send(*s.host, notice);
         s.Send(*s.b, notice);
         const auto hostNotice = U32Message(kKindLeaveNotice, {uint32_t(s.host->peer->GetOwnId())});
         s.Send(*s.a, hostNotice);
         s.Send(*s.b, hostNotice);
       },
       false},
      {"a flood of requests for a command released long ago",
       [](Session& s) {
         std::vector<uint8_t> request{kKindCommandRequest, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         WriteU32LE(request.data() + 3, uint32_t(s.host->peer->GetOwnId()));
         for (int i = 0; i < 60; ++i) s.Send(*s.a, request);
       },
       false},
      {"300 runnable commands at once",
       [](Session& s) {
         for (int i = 0; i < 300; ++i) s.Send(*s.a, {kKindCommandFragment, 5, 0, 3, 110, 1, uint8_t(i)});
       },
       false},
      {"membership steps outside the command stream",
       [](Session& s) {
         s.Send(*s.b, U32Message(kKindPeerRemoval, {uint32_t(s.a->peer->GetOwnId())}));
         s.Send(*s.b, {kKindComplete, 0});
         s.Send(*s.b, {kKindGiveUp, 0});
       },
       false},
      {"join answers from a machine that is not the host",
       [](Session& s) {
         s.Send(*s.a, U32Message(kKindJoinAccepted, {2, uint32_t(s.hostile->peer->GetOwnId())}));
         s.Send(*s.a, {kKindPeerListComplete, 0});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.GoesOn());
    const uint32_t refusalsBefore = s.a->peer->GetRefusals() + s.b->peer->GetRefusals() + s.host->peer->GetRefusals();
    c.attack(s);
    s.mesh.RunUntil([] { return false; }, 2000);
    EXPECT_TRUE(s.GoesOn());
    for (PeerMesh::Machine* m : {s.host, s.a, s.b}) {
      EXPECT_TRUE(m->log.Faults().empty()) << m->log.Faults().front();
      EXPECT_EQ(m->peer->GetPeerList().GetCount(), c.hostileRemoved ? 3 : 4);
      for (PeerMesh::Machine* other : {s.host, s.a, s.b}) {
        EXPECT_TRUE(s.Lists(*m, *other));
        if (m != other) {
          EXPECT_TRUE(m->peer->IsPeerConnected(uint32_t(other->peer->GetOwnId())));
        }
      }
    }
    const uint32_t refusalsAfter = s.a->peer->GetRefusals() + s.b->peer->GetRefusals() + s.host->peer->GetRefusals();
    if (std::string(c.name).find("leave notice") == std::string::npos) {
      EXPECT_GT(refusalsAfter, refusalsBefore);
    }
  }
}

// A datagram carrying a join request, made by hand: its record may name
// any identity and addresses.
std::vector<uint8_t> JoinDatagram(uint32_t senderIdentity, uint32_t hostIdentity, const NETID& record,
                                  uint64_t userId) {
  std::vector<uint8_t> join(79, 0);
  join[0] = kKindJoinRequest;
  join[1] = 77;
  std::memcpy(join.data() + 2, &record, sizeof(NETID));
  join[30] = 1;
  for (int i = 0; i < 8; ++i) join[31 + i] = uint8_t(userId >> (8 * i));
  knet_test::DatagramSpec spec;
  spec.flags = kControlFlag;
  spec.sender = senderIdentity;
  spec.receiver = hostIdentity;
  spec.payload = join;
  return knet_test::DatagramBytes(spec);
}

NETID LoopbackRecord(uint32_t identity, std::initializer_list<uint16_t> ports) {
  NETID record{};
  record.id = identity;
  int i = 0;
  for (uint16_t port : ports) {
    record.addresses[i] = htonl(0x7F000001);
    record.ports[i] = htons(port);
    ++i;
  }
  return record;
}

TEST(HostilePeerSessionTest, AJoinIsAnsweredOnlyAtItsSendersOwnAddress) {
  Session s;
  constexpr uint16_t kSender = 4990, kThirdParty = 4999;
  // The record names a third party first, the sender second.
  s.mesh.Inject(kSender, *s.host,
                JoinDatagram(0xABCD0001, s.host->identity, LoopbackRecord(0xABCD0001, {kThirdParty, kSender}), 99));
  // Another record names an identity the datagram does not carry.
  s.mesh.Inject(kSender + 1, *s.host,
                JoinDatagram(0xABCD0002, s.host->identity, LoopbackRecord(0xABCD0003, {kThirdParty}), 98));
  s.mesh.RunUntil([] { return false; }, 3000);
  EXPECT_TRUE(s.mesh.WasSentTo(kSender)) << "the join is answered where it came from";
  EXPECT_FALSE(s.mesh.WasSentTo(kThirdParty));
  EXPECT_FALSE(s.mesh.WasSentTo(kSender + 1)) << "a record that is not the sender's own is refused";
  EXPECT_TRUE(s.GoesOn());
}

TEST(HostilePeerSessionTest, AJoinNamingARelayTheHostKnowsIsAnsweredThroughIt) {
  Session s;
  constexpr uint16_t kSender = 4990, kRelay = 4980, kThirdParty = 4999;
  s.host->peer->AddKnownRelay(0x7F000001, kRelay);
  s.mesh.Inject(kSender, *s.host,
                JoinDatagram(0xABCD0001, s.host->identity, LoopbackRecord(0xABCD0001, {kThirdParty, kRelay}), 99));
  s.mesh.RunUntil([] { return false; }, 3000);
  EXPECT_TRUE(s.mesh.WasSentTo(kRelay));
  EXPECT_FALSE(s.mesh.WasSentTo(kThirdParty));
  EXPECT_TRUE(s.GoesOn());
}

TEST(HostilePeerSessionTest, AJoinerClaimingAPlayerOfTheSessionIsNotAdmittedAndEvictsNobody) {
  Session s;
  auto& impostor = s.mesh.Add();
  // User 11 is machine a's player.
  s.mesh.Join(impostor, *s.host, 11);
  s.mesh.RunUntil([&] { return impostor.peer->GetJoinState() == JoinState::kJoined; }, 5000);
  EXPECT_NE(impostor.peer->GetJoinState(), JoinState::kJoined);
  EXPECT_TRUE(s.GoesOn());
  for (PeerMesh::Machine* m : {s.host, s.a, s.b}) {
    EXPECT_EQ(m->peer->GetPeerList().GetCount(), 4);
    EXPECT_TRUE(s.Lists(*m, *s.a));
    EXPECT_EQ(m->peer->GetPeerList().FindPeerIndex(uint32_t(s.a->peer->GetOwnId())), 1);
  }
  EXPECT_GT(s.host->peer->GetRefusals(), 0u);
}

// A machine of the session claims the host's role (message 52, then its
// completion, in its command stream) while the host still talks. The others
// hold the claim, refuse it once the host has talked on through a silence
// time-out, and stay with the host; the claim leaves no record behind.
TEST(HostilePeerSessionTest, ATakeoverClaimedWhileTheHostTalksIsRefused) {
  for (bool hostileFirst : {true, false}) {
    SCOPED_TRACE(hostileFirst ? "claimed by the peer right after the host" : "claimed by the last peer");
    Session s(hostileFirst);
    ASSERT_TRUE(s.GoesOn());
    const uint32_t hostileId = uint32_t(s.hostile->peer->GetOwnId());
    const uint32_t before = s.a->peer->GetRefusals() + s.b->peer->GetRefusals();
    for (PeerMesh::Machine* m : {s.a, s.b}) s.SendCommand(*m, {kKindHostTakeover, 0});
    s.mesh.RunUntil([] { return false; }, 500);
    for (PeerMesh::Machine* m : {s.a, s.b}) s.SendCommand(*m, {kKindComplete, 0});
    s.mesh.RunUntil([] { return false; }, Peer::kHeldTakeoverMs + 2000);
    for (PeerMesh::Machine* m : {s.host, s.a, s.b}) {
      EXPECT_EQ(m->peer->GetHostId(), s.host->peer->GetOwnId());
      EXPECT_EQ(m->peer->GetPendingRecords(), 0u);
      EXPECT_EQ(m->peer->GetPeerList().GetPeer(m->peer->GetPeerList().firstPeerIndex)->endpointId,
                uint32_t(s.host->peer->GetOwnId()));
    }
    EXPECT_TRUE(s.host->peer->IsHost());
    EXPECT_GT(s.a->peer->GetRefusals() + s.b->peer->GetRefusals(), before);
    EXPECT_FALSE(s.a->peer->IsPeerConnected(hostileId));
    EXPECT_FALSE(s.b->peer->IsPeerConnected(hostileId));
    EXPECT_TRUE(s.GoesOn());
    for (PeerMesh::Machine* m : {s.host, s.a, s.b}) {
      EXPECT_TRUE(m->log.Faults().empty()) << m->log.Faults().front();
    }
  }
}

// The same claim made a moment before the host is lost here: it is held,
// not refused, while the host is silent, taken once the host's connection
// has ended, and completed by the claimant.
TEST(HostilePeerSessionTest, AnEarlyTakeoverClaimIsTakenOnceTheHostIsGoneHereToo) {
  Session s(true);
  ASSERT_TRUE(s.GoesOn());
  const int32_t claimant = s.hostile->peer->GetOwnId();
  for (PeerMesh::Machine* m : {s.a, s.b}) s.SendCommand(*m, {kKindHostTakeover, 0});
  s.mesh.RunUntil([] { return false; }, 300);
  s.mesh.Kill(*s.host);
  ASSERT_TRUE(s.mesh.RunUntil([&] { return s.a->peer->GetPendingRecords() == 1 &&
                                           s.b->peer->GetPendingRecords() == 1; }, 20000));
  EXPECT_EQ(s.a->peer->GetHostId(), s.host->peer->GetOwnId()) << "not before its completion";
  s.mesh.RunUntil([] { return false; }, 500);
  for (PeerMesh::Machine* m : {s.a, s.b}) s.SendCommand(*m, {kKindComplete, 0});
  EXPECT_TRUE(s.mesh.RunUntil([&] { return s.a->peer->GetHostId() == claimant && s.b->peer->GetHostId() == claimant &&
                                           s.a->peer->GetPendingRecords() == 0 &&
                                           s.b->peer->GetPendingRecords() == 0; }, 5000));
  EXPECT_TRUE(s.a->peer->IsPeerConnected(uint32_t(claimant)));
  EXPECT_TRUE(s.b->peer->IsPeerConnected(uint32_t(claimant)));
}

// A join request from a forged source address: the host answers there
// (that is all it has), but the machine never answers, so it is never
// announced and no other machine connects to that address.
TEST(HostilePeerSessionTest, AJoinFromASourceThatNeverAnswersIsAnnouncedToNobody) {
  Session s;
  constexpr uint16_t kForged = 4990;
  const NETID record = LoopbackRecord(0xABCD0001, {kForged});
  s.mesh.Inject(kForged, *s.host, JoinDatagram(0xABCD0001, s.host->identity, record, 99));
  s.mesh.RunUntil([] { return false; }, Peer::kJoinerAnswerMs + 3000);
  EXPECT_TRUE(s.mesh.WasSentTo(kForged, *s.host));
  EXPECT_FALSE(s.mesh.WasSentTo(kForged, *s.a));
  EXPECT_FALSE(s.mesh.WasSentTo(kForged, *s.b));
  for (PeerMesh::Machine* m : {s.host, s.a, s.b}) {
    EXPECT_EQ(m->peer->GetPeerList().GetCount(), 4);
    EXPECT_EQ(m->peer->GetPendingRecords(), 0u);
  }
  EXPECT_TRUE(s.GoesOn());
}

NETID g_joinerRecord{};
NETID JoinerRecord() { return g_joinerRecord; }

// The host's announcements (message 20) are the only addresses a joiner
// connects to, and of those only the ones that can name another peer: not
// a broadcast or multicast address, not an empty one, not the joiner's own
// address or identity.
TEST(HostilePeerSessionTest, AJoinerConnectsToNoAnnouncedRecordThatNamesNoOtherPeer) {
  PeerMesh mesh({.delayMs = 10, .seed = 5});
  auto& host = mesh.Add();
  // The joiner publishes its own address, as a game does.
  const uint16_t joinerPort = uint16_t(4000 + mesh.Machines().size());
  g_joinerRecord = LoopbackRecord(0, {joinerPort});
  SetLocalAddressProvider(JoinerRecord);
  auto& joiner = mesh.Add();
  SetLocalAddressProvider(nullptr);
  ASSERT_EQ(joiner.port, joinerPort);
  struct Forged {
    const char* name;
    uint32_t id;
    uint32_t identity;
    uint32_t address;
    uint16_t port;
    bool connects;
  };
  const Forged forged[] = {
      {"another peer", 50, 0xABCD0050, 0x7F000001, 4998, true},
      {"the broadcast address", 51, 0xABCD0051, 0xFFFFFFFF, 4991, false},
      {"a multicast group", 52, 0xABCD0052, 0xEF010203, 4992, false},
      {"no address", 53, 0xABCD0053, 0, 4993, false},
      {"no port", 54, 0xABCD0054, 0x7F000001, 0, false},
      {"the joiner's own address", 55, 0xABCD0055, 0x7F000001, joinerPort, false},
      {"the joiner's own identity", 56, joiner.identity, 0x7F000001, 4996, false},
  };
  host.peer->GetEvents().joinRequest = [&](const uint8_t*, bool* accepted, bool probe) {
    *accepted = true;
    if (!probe) return;
    // A host that lies: its announcements go first on the joiner's new
    // connection, right after the acceptance.
    NetworkBuffer& buffer = host.peer->GetBuffer();
    for (size_t k = 0; PlayerBuffer* b = buffer.GetPeerAt(k); ++k) {
      if (b->endpoint.identity != joiner.identity) continue;
      for (const Forged& f : forged) {
        uint8_t m[43] = {kKindPeerAnnouncement, 41};
        WriteU32LE(m + 2, f.id);
        NETID record{};
        record.id = f.identity;
        record.addresses[0] = htonl(f.address);
        record.ports[0] = htons(f.port);
        std::memcpy(m + 6, &record, sizeof(NETID));
        m[34] = uint8_t(f.id);
        buffer.SendTo(b->peerId, m, true);
      }
    }
  };
  host.peer->Host(1);
  mesh.Join(joiner, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return joiner.peer->GetPeerList().GetCount() >= 2; }, 10000));
  mesh.RunUntil([] { return false; }, 3000);
  for (const Forged& f : forged) {
    SCOPED_TRACE(f.name);
    ScopedPacketBufferLock lock(joiner.peer->GetBuffer());
    EXPECT_EQ(joiner.peer->GetBuffer().FindPeer(int32_t(f.id)) != nullptr, f.connects);
    EXPECT_EQ(mesh.WasSentTo(f.port, joiner), f.connects);
    EXPECT_GE(joiner.peer->GetPeerList().FindPeerIndex(f.id), 0) << "listed as a peer it cannot reach";
  }
  EXPECT_GE(joiner.peer->GetRefusals(), 6u);
}

}  // namespace
