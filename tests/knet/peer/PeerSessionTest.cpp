// Sessions of several machines in one process on a simulated lossy network:
// joining through messages 8, 20, 10, 64 and 55, a late joiner that catches
// up, the host leaving and another taking over, and every machine running
// the game commands in an order that respects what each issuer had run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "knet/peer/PeerMesh.h"
#include "knet/replication/ReplicatedClasses.h"

namespace {

using knet_test::PeerMesh;
using NETWORK::JoinState;

std::string Describe(const knet_test::CommandLog& log) {
  std::string text;
  for (const std::string& f : log.Faults()) text += f + "\n";
  return text;
}

bool AllJoined(PeerMesh& mesh, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    if (mesh.Machines()[i]->peer->GetJoinState() != JoinState::kJoined) return false;
  }
  return mesh.Machines()[0]->peer->GetPeerList().GetCount() == int32_t(count);
}

TEST(PeerSessionTest, ThreeMachinesJoinThroughEveryStep) {
  PeerMesh mesh({.lossPermille = 30, .reorderPermille = 20, .delayMs = 20, .jitterMs = 10, .seed = 3});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  host.peer->Host(1001);
  mesh.Join(a, host, 1002);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  mesh.Join(b, host, 1003);
  ASSERT_TRUE(mesh.RunUntil([&] { return AllJoined(mesh, 3) && a.peer->GetPeerList().GetCount() == 3; }, 20000));
  // Every machine lists the same peers in the same order, the host first.
  for (auto& m : mesh.Machines()) {
    auto& list = m->peer->GetPeerList();
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetPeer(0)->endpointId, uint32_t(host.peer->GetOwnId()));
    EXPECT_TRUE(list.GetPeer(0)->isHost);
    EXPECT_EQ(list.GetPeer(1)->endpointId, uint32_t(a.peer->GetOwnId()));
    EXPECT_EQ(list.GetPeer(2)->endpointId, uint32_t(b.peer->GetOwnId()));
    EXPECT_EQ(list.GetPeer(list.localPeerIndex)->endpointId, uint32_t(m->peer->GetOwnId()));
    EXPECT_EQ(m->peer->GetHostId(), host.peer->GetOwnId());
  }
  EXPECT_NE(a.peer->GetOwnId(), b.peer->GetOwnId());
  EXPECT_EQ(b.peer->GetPeerList().GetPeer(1)->userId, 1002u);
}

// With `stallEvery` set, each playing machine's process stops now and then
// (on average once in that many steps) for up to `stallMs`, as on a loaded
// machine.
void RunLateJoinAndTakeover(uint64_t seed, uint32_t stallEvery = 0, uint32_t stallMs = 0) {
  PeerMesh mesh({.lossPermille = 40, .duplicatePermille = 10, .reorderPermille = 30, .delayMs = 25, .jitterMs = 15,
                 .seed = seed});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  host.peer->Host(1);
  mesh.Join(a, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  mesh.Join(b, host, 3);
  ASSERT_TRUE(mesh.RunUntil([&] { return AllJoined(mesh, 3); }, 20000));

  uint32_t tick = 0;
  std::mt19937 stalls{uint32_t(seed)};
  auto play = [&](uint32_t steps, std::initializer_list<PeerMesh::Machine*> players) {
    for (uint32_t s = 0; s < steps; ++s, ++tick) {
      for (PeerMesh::Machine* m : players) {
        if (mesh.IsStalled(*m)) continue;
        if (stallEvery && stalls() % stallEvery == 0) mesh.Stall(*m, 10 + stalls() % stallMs);
        if ((tick + uint32_t(m->port)) % 10 == 0) m->log.Issue(*m->peer);
      }
      mesh.Step(10);
    }
  };
  play(200, {&host, &a, &b});
  auto& late = mesh.Add();
  late.log.SetLateJoiner();
  mesh.Join(late, host, 4);
  // The game goes on while the late joiner is admitted.
  for (uint32_t s = 0; s < 3000 && late.peer->GetJoinState() != JoinState::kJoined; ++s) play(1, {&host, &a, &b});
  ASSERT_EQ(late.peer->GetJoinState(), JoinState::kJoined);
  play(300, {&host, &a, &b, &late});

  // The host leaves; the first peer after it takes over and removes it.
  host.peer->Leave();
  mesh.Step(10);
  mesh.Kill(host);
  bool tookOver = false;
  for (uint32_t s = 0; s < 3000 && !tookOver; ++s) {
    play(1, {&a, &b, &late});
    tookOver = a.peer->IsHost() && b.peer->GetHostId() == a.peer->GetOwnId() &&
               late.peer->GetHostId() == a.peer->GetOwnId() && a.peer->GetPeerList().GetCount() == 3 &&
               b.peer->GetPeerList().GetCount() == 3 && late.peer->GetPeerList().GetCount() == 3;
  }
  ASSERT_TRUE(tookOver) << [&] {
    std::string t;
    for (PeerMesh::Machine* m : {&a, &b, &late}) {
      t += "id " + std::to_string(m->peer->GetOwnId()) + " host " + std::to_string(m->peer->GetHostId()) +
           " peers " + std::to_string(m->peer->GetPeerList().GetCount()) + " records " +
           std::to_string(m->peer->GetPendingRecords()) + " refusals " + std::to_string(m->peer->GetRefusals()) +
           " joinstate " + std::to_string(int(m->peer->GetJoinState())) + "\n";
    }
    return t;
  }();
  play(200, {&a, &b, &late});
  // Quiet: everything in flight is executed everywhere.
  mesh.RunUntil([&] { return false; }, 3000 + stallMs);

  for (PeerMesh::Machine* m : {&a, &b, &late}) {
    EXPECT_TRUE(m->log.Faults().empty()) << "machine " << m->peer->GetOwnId() << ":\n" << Describe(m->log);
    EXPECT_EQ(m->peer->GetRefusals(), 0u);
  }
  // The survivors ran the same commands of every issuer, the departed host's
  // included.
  EXPECT_EQ(a.log.Executed(), b.log.Executed());
  for (const auto& [issuer, count] : a.log.Executed()) {
    EXPECT_EQ(late.log.Executed().at(issuer), count) << "issuer " << issuer;
  }
  EXPECT_GT(a.log.Executed().at(uint32_t(host.peer->GetOwnId())), stallEvery ? 20u : 50u);
  EXPECT_GT(late.log.Entries().size(), 100u);
}

TEST(PeerSessionTest, CommandsRunInOneCausalOrderThroughJoinLateJoinAndHostTakeover) {
  for (uint64_t seed : {11, 12, 13, 14, 15, 16}) {
    SCOPED_TRACE(seed);
    RunLateJoinAndTakeover(seed);
  }
}

// Processes that stop for up to two seconds now and then (a loaded
// machine): a late joiner gets commands forwarded while they are still
// arriving, and answers to its requests come in several fragments while
// their issuers send on. Each such run once broke the late joiner's order.
TEST(PeerSessionTest, CommandsKeepOneOrderWhileProcessesStall) {
  struct Run {
    uint64_t seed;
    uint32_t every;
    uint32_t ms;
  };
  for (const Run& run : {Run{2009, 50, 1500}, Run{3014, 30, 2000}, Run{1003, 100, 500}}) {
    SCOPED_TRACE(run.seed);
    RunLateJoinAndTakeover(run.seed, run.every, run.ms);
  }
}

TEST(PeerSessionTest, AChainOfRepliesRunsInTheSameTotalOrderEverywhere) {
  PeerMesh mesh({.lossPermille = 50, .reorderPermille = 50, .delayMs = 15, .jitterMs = 10, .seed = 5});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  host.peer->Host(1);
  mesh.Join(a, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  mesh.Join(b, host, 3);
  ASSERT_TRUE(mesh.RunUntil([&] { return AllJoined(mesh, 3); }, 20000));
  // Each machine answers the one before it: every command follows the last
  // one, so the logs must be one and the same sequence.
  PeerMesh::Machine* ring[3] = {&host, &a, &b};
  for (int round = 0; round < 30; ++round) {
    for (int k = 0; k < 3; ++k) {
      PeerMesh::Machine* next = ring[k];
      const size_t before = next->log.Entries().size();
      next->log.Issue(*next->peer);
      const size_t target = before + 1;
      ASSERT_TRUE(mesh.RunUntil(
          [&] {
            for (auto* m : ring) {
              if (m->log.Entries().size() < target) return false;
            }
            return true;
          },
          10000));
    }
  }
  EXPECT_EQ(host.log.Entries(), a.log.Entries());
  EXPECT_EQ(host.log.Entries(), b.log.Entries());
  EXPECT_EQ(host.log.Entries().size(), 90u);
}

}  // namespace

namespace {

// The session's replicated objects reach every machine: a late joiner gets
// them whole when admitted, later changes come in the command stream.
TEST(PeerSessionTest, ReplicatedObjectsReachEveryMachineThroughThePeer) {
  // The object outlives the machines, whose collections hold it.
  std::optional<NETWORK::ReplicatedObjectHandle> owner;
  PeerMesh mesh({.lossPermille = 30, .delayMs = 15, .jitterMs = 5, .seed = 9});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  host.peer->Host(1);
  mesh.Join(a, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  owner.emplace(NETWORK::CreateReplicatedObject(NETWORK::ReplicatedUpgrade::kClassId));
  auto* upgrade = owner->ResolveAs<NETWORK::ReplicatedUpgrade>();
  upgrade->name.Set("Nitro");
  ASSERT_TRUE(host.peer->GetObjects(0).AddObject(upgrade));
  const uint16_t id = upgrade->GetId();
  auto copyAt = [&](PeerMesh::Machine& m) {
    return dynamic_cast<NETWORK::ReplicatedUpgrade*>(m.peer->GetObjects(0).FindObject(id));
  };
  ASSERT_TRUE(mesh.RunUntil([&] { return copyAt(a) && copyAt(a)->name.Get() == "Nitro"; }, 5000));
  auto& late = mesh.Add();
  mesh.Join(late, host, 3);
  ASSERT_TRUE(mesh.RunUntil([&] { return late.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  ASSERT_NE(copyAt(late), nullptr);
  EXPECT_EQ(copyAt(late)->name.Get(), "Nitro");
  upgrade->value.Set(2.5f);
  ASSERT_TRUE(mesh.RunUntil([&] { return copyAt(a)->value.Get() == 2.5f && copyAt(late)->value.Get() == 2.5f; }, 5000));
}

}  // namespace

namespace {

// One peer falls silent (its process stalls) while the others issue a
// command every update: none of theirs can be released without its
// acknowledgement, and the runnable lists pass their limit long before the
// connection's silence time-out. The silent peer is the one refused; the
// others stay together, whoever issued most of the waiting commands.
TEST(PeerSessionTest, CommandsPilingUpBehindASilentPeerGetOnlyThatPeerRefused) {
  PeerMesh mesh({.lossPermille = 10, .delayMs = 15, .jitterMs = 5, .seed = 29});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  auto& c = mesh.Add();
  host.peer->Host(1);
  uint64_t user = 2;
  for (PeerMesh::Machine* m : {&a, &b, &c}) {
    mesh.Join(*m, host, user++);
    ASSERT_TRUE(mesh.RunUntil([&] { return m->peer->GetJoinState() == JoinState::kJoined; }, 20000));
  }
  ASSERT_TRUE(mesh.RunUntil(
      [&] { return a.peer->GetPeerList().GetCount() == 4 && c.peer->GetPeerList().GetCount() == 4; }, 20000));
  mesh.Kill(b);
  const uint32_t silent = uint32_t(b.peer->GetOwnId());
  const std::vector<PeerMesh::Machine*> live{&host, &a, &c};
  uint32_t most = 0;
  // Three seconds: short of the five-second silence time-out.
  for (int step = 0; step < 300; ++step) {
    for (PeerMesh::Machine* m : live) {
      m->log.Issue(*m->peer);
      most = std::max(most, m->peer->GetCommands().GetRunnableCount());
    }
    mesh.Step(10);
  }
  EXPECT_GT(most, NETWORK::PeerCommandCollection::kRunnableLimit) << "the commands never piled up";
  for (PeerMesh::Machine* m : live) {
    EXPECT_FALSE(m->peer->IsPeerConnected(silent)) << "machine " << m->peer->GetOwnId();
    for (PeerMesh::Machine* other : live) {
      if (other == m) continue;
      EXPECT_TRUE(m->peer->IsPeerConnected(uint32_t(other->peer->GetOwnId())))
          << "machine " << m->peer->GetOwnId() << " refused " << other->peer->GetOwnId();
    }
  }
  // The three remove the silent one and go on running each other's commands.
  ASSERT_TRUE(mesh.RunUntil(
      [&] {
        for (PeerMesh::Machine* m : live) {
          if (m->peer->GetPeerList().GetCount() != 3) return false;
        }
        return true;
      },
      10000));
  for (int step = 0; step < 100; ++step) {
    if (step % 5 == 0) {
      for (PeerMesh::Machine* m : live) m->log.Issue(*m->peer);
    }
    mesh.Step(10);
  }
  mesh.RunUntil([] { return false; }, 2000);
  for (PeerMesh::Machine* m : live) {
    EXPECT_TRUE(m->log.Faults().empty()) << "machine " << m->peer->GetOwnId() << ":\n" << Describe(m->log);
    EXPECT_EQ(m->log.Executed(), host.log.Executed()) << "machine " << m->peer->GetOwnId();
  }
}

TEST(PeerSessionTest, TheHostDropsAPeerAndTheOthersGoOn) {
  PeerMesh mesh({.lossPermille = 30, .reorderPermille = 20, .delayMs = 15, .jitterMs = 5, .seed = 17});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  auto& c = mesh.Add();
  host.peer->Host(1);
  uint64_t user = 2;
  for (PeerMesh::Machine* m : {&a, &b, &c}) {
    mesh.Join(*m, host, user++);
    ASSERT_TRUE(mesh.RunUntil([&] { return m->peer->GetJoinState() == JoinState::kJoined; }, 20000));
  }
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetPeerList().GetCount() == 4; }, 20000));
  int dropped = 0;
  for (PeerMesh::Machine* m : {&host, &a, &c}) m->peer->GetEvents().peersDropped = [&dropped] { ++dropped; };
  EXPECT_FALSE(a.peer->DropPeers({uint32_t(b.peer->GetOwnId())})) << "only the host drops peers";
  ASSERT_TRUE(host.peer->DropPeers({uint32_t(b.peer->GetOwnId())}));
  for (int step = 0; step < 600 && dropped < 3; ++step) {
    if (step % 7 == 0) {
      for (PeerMesh::Machine* m : {&host, &a, &c}) m->log.Issue(*m->peer);
    }
    mesh.Step(10);
  }
  EXPECT_EQ(dropped, 3);
  mesh.RunUntil([] { return false; }, 2000);
  for (PeerMesh::Machine* m : {&host, &a, &c}) {
    EXPECT_EQ(m->peer->GetPeerList().GetCount(), 3);
    EXPECT_LT(m->peer->GetPeerList().FindPeerIndex(uint32_t(b.peer->GetOwnId())), 0);
    EXPECT_EQ(m->peer->GetHostId(), host.peer->GetOwnId());
    EXPECT_TRUE(m->log.Faults().empty());
  }
  EXPECT_EQ(host.log.Executed(), a.log.Executed());
  EXPECT_EQ(host.log.Executed(), c.log.Executed());
}

}  // namespace

namespace {

TEST(PeerMembershipTest, AStepIsClampedTo50Ms) {
  PeerMesh mesh({});
  auto& host = mesh.Add();
  host.peer->Host(1);
  host.peer->Update(120);
  EXPECT_EQ(host.peer->GetStepMs(), 50u);
  host.peer->Update(20);
  EXPECT_EQ(host.peer->GetStepMs(), 20u);
}

TEST(PeerMembershipTest, AJoinerThatLosesTheHostBeforeItHasJoinedEndsLost) {
  PeerMesh mesh({.delayMs = 30, .seed = 2});
  auto& host = mesh.Add();
  auto& joiner = mesh.Add();
  host.peer->Host(1);
  mesh.Join(joiner, host, 2);
  // Accepted, admitted or ready, not yet joined.
  ASSERT_TRUE(mesh.RunUntil([&] { return joiner.peer->GetJoinState() == JoinState::kAdmitted ||
                                         joiner.peer->GetJoinState() == JoinState::kReadySent; }, 10000, 1));
  joiner.peer->DisconnectAll();
  mesh.Step(1);
  EXPECT_EQ(joiner.peer->GetJoinState(), JoinState::kLost);
}

// The host's own notice never reaches b: a's relay of it does, and b takes
// it as soon as the host is silent there too, not after the silence
// time-out. A relayed notice about a peer that still talks evicts nobody.
TEST(PeerMembershipTest, ALeaveNoticeRelayedByAnotherPeerIsTakenOnceTheLeaverIsSilent) {
  PeerMesh mesh({.lossPermille = 20, .delayMs = 10, .jitterMs = 5, .seed = 6});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  host.peer->Host(1);
  mesh.Join(a, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  mesh.Join(b, host, 3);
  ASSERT_TRUE(mesh.RunUntil([&] { return AllJoined(mesh, 3) && a.peer->GetPeerList().GetCount() == 3; }, 20000));
  const uint32_t hostId = uint32_t(host.peer->GetOwnId());
  mesh.Cut(host, b);
  host.peer->Leave();
  const uint32_t left = mesh.Now();
  // The host goes once a has its notice.
  ASSERT_TRUE(mesh.RunUntil([&] { return !a.peer->IsPeerConnected(hostId); }, 3000));
  mesh.Kill(host);
  ASSERT_TRUE(mesh.RunUntil([&] { return !b.peer->IsPeerConnected(hostId); }, 6000));
  EXPECT_LT(mesh.Now() - left, uint32_t(NETWORK::PlayerBuffer::kSilenceMs) - 1500);
  // And the session goes on under a new host.
  EXPECT_TRUE(mesh.RunUntil([&] { return a.peer->IsHost() && b.peer->GetHostId() == a.peer->GetOwnId() &&
                                         b.peer->GetPeerList().GetCount() == 2; }, 20000));

  // A notice about b relayed to a by a third machine while b talks on.
  auto& c = mesh.Add();
  mesh.Join(c, a, 4);
  ASSERT_TRUE(mesh.RunUntil([&] { return c.peer->GetJoinState() == JoinState::kJoined &&
                                         b.peer->GetPeerList().GetCount() == 3; }, 20000));
  c.raw = true;
  {
    uint8_t notice[6] = {NETWORK::kKindLeaveNotice, 4};
    NETWORK::WriteU32LE(notice + 2, uint32_t(b.peer->GetOwnId()));
    NETWORK::ScopedPacketBufferLock lock(c.peer->GetBuffer());
    c.peer->GetBuffer().SendTo(a.peer->GetOwnId(), notice, true);
  }
  mesh.RunUntil([] { return false; }, 8000);
  EXPECT_TRUE(a.peer->IsPeerConnected(uint32_t(b.peer->GetOwnId())));
  EXPECT_EQ(a.peer->GetPeerList().FindPeerIndex(uint32_t(b.peer->GetOwnId())), 1);
}

// The last joiner takes over from a host that left before anyone else
// joined: the ids it hands out follow its own, so the next joiners are
// admitted with ids of their own.
TEST(PeerMembershipTest, AJoinerThatTookOverAsHostAdmitsLaterJoiners) {
  PeerMesh mesh({.lossPermille = 20, .delayMs = 10, .jitterMs = 5, .seed = 6});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  host.peer->Host(1);
  mesh.Join(a, host, 2);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  host.peer->Leave();
  mesh.RunUntil([] { return false; }, 300);
  mesh.Kill(host);
  ASSERT_TRUE(mesh.RunUntil([&] { return a.peer->IsHost() && a.peer->GetPeerList().GetCount() == 1; }, 30000));
  auto& c = mesh.Add();
  mesh.Join(c, a, 3);
  ASSERT_TRUE(mesh.RunUntil([&] { return c.peer->GetJoinState() == JoinState::kJoined; }, 20000));
  auto& d = mesh.Add();
  mesh.Join(d, a, 4);
  ASSERT_TRUE(mesh.RunUntil([&] { return d.peer->GetJoinState() == JoinState::kJoined &&
                                         c.peer->GetPeerList().GetCount() == 3; }, 20000));
  const std::set<int32_t> ids{a.peer->GetOwnId(), c.peer->GetOwnId(), d.peer->GetOwnId(), host.peer->GetOwnId()};
  EXPECT_EQ(ids.size(), 4u);
  for (PeerMesh::Machine* m : {&a, &c, &d}) {
    EXPECT_EQ(m->peer->GetHostId(), a.peer->GetOwnId());
    EXPECT_EQ(m->peer->GetPeerList().GetCount(), 3);
  }
  EXPECT_EQ(a.peer->GetRefusals(), 0u);
}

// Whatever the buffer's counter says, the host gives a joiner an id that no
// peer or connection carries.
TEST(PeerMembershipTest, TheHostNeverHandsOutAnIdInUse) {
  PeerMesh mesh({.lossPermille = 20, .delayMs = 10, .jitterMs = 5, .seed = 8});
  auto& host = mesh.Add();
  auto& a = mesh.Add();
  auto& b = mesh.Add();
  host.peer->Host(1);
  for (PeerMesh::Machine* m : {&a, &b}) {
    mesh.Join(*m, host, 2 + uint64_t(m->port));
    ASSERT_TRUE(mesh.RunUntil([&] { return m->peer->GetJoinState() == JoinState::kJoined; }, 20000));
  }
  {
    NETWORK::ScopedPacketBufferLock lock(host.peer->GetBuffer());
    host.peer->GetBuffer().SetNextPeerId(a.peer->GetOwnId());
  }
  auto& c = mesh.Add();
  mesh.Join(c, host, 9);
  ASSERT_TRUE(mesh.RunUntil([&] { return c.peer->GetJoinState() == JoinState::kJoined &&
                                         a.peer->GetPeerList().GetCount() == 4 &&
                                         b.peer->GetPeerList().GetCount() == 4; }, 20000));
  const std::set<int32_t> ids{host.peer->GetOwnId(), a.peer->GetOwnId(), b.peer->GetOwnId(), c.peer->GetOwnId()};
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(a.peer->GetPeerList().GetPeer(1)->userId, 2 + uint64_t(a.port));
}

TEST(PeerMembershipTest, ARefusedJoinerIsNeverAdmittedAndItsConnectionEnds) {
  PeerMesh mesh({.lossPermille = 20, .delayMs = 10, .seed = 4});
  auto& host = mesh.Add();
  auto& joiner = mesh.Add();
  int probes = 0, checks = 0;
  host.peer->GetEvents().joinRequest = [&](const uint8_t*, bool* accepted, bool probe) {
    ++(probe ? probes : checks);
    *accepted = false;
  };
  host.peer->Host(1);
  mesh.Join(joiner, host, 2);
  mesh.RunUntil([&] { return joiner.peer->GetJoinState() == JoinState::kLost; }, 20000);
  EXPECT_EQ(joiner.peer->GetJoinState(), JoinState::kLost);
  EXPECT_EQ(host.peer->GetPeerList().GetCount(), 1);
  EXPECT_EQ(host.peer->GetPendingRecords(), 0u);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(checks, 1);
}

}  // namespace
