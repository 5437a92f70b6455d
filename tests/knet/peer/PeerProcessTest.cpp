// Four processes on loopback, every pair joined through its own lossy relay:
// three form a session, a fourth joins late and catches up, the host leaves
// and the first of the others takes over. Every process checks that it ran
// each command only after those its issuer had run, and the survivors end
// with the same commands of every issuer, the departed host's included.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "knet/LossyRelay.h"
#include "knet/NetTestSupport.h"
#include "knet/peer/Peer.h"
#include "knet/peer/PeerMesh.h"
#include "knet/session/LocalAddresses.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 4;
constexpr uint8_t kKindDone = 101;

uint16_t publishedPort = 0;

NETID PublishedRecord() {
  NETID record{};
  record.id = MachineIdentity();
  record.addresses[0] = htonl(0x7F000001);
  record.ports[0] = htons(publishedPort);
  return record;
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  std::stringstream in(text ? text : "");
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

// Opens `socket` on a free loopback port below the range the system hands
// out for port 0. A child takes up the port the parent held for it only
// after the parent has let it go: in that gap an ephemeral port may go to
// any socket bound meanwhile (another test's, a relay's), one of ours never.
bool OpenBelowEphemeralRange(UdpEndpoint& socket) {
  int first = 32768, last = 60999;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d %d", &first, &last) != 2) first = 32768;
    std::fclose(range);
  }
  const int high = std::min(first, 65536), low = std::max(1024, high - 16000);
  if (high - low >= 256) {
    std::mt19937 random(uint32_t(getpid()) * 2654435761u ^
                        uint32_t(Clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = low + int(random() % uint32_t(high - low));
      if (socket.Open(MakeLoopbackAddress(uint16_t(port)))) return true;
    }
  }
  return socket.Open(MakeLoopbackAddress(0));
}

// One process's machine: its socket, endpoint, communicator and peer.
struct Node {
  UdpEndpoint socket;
  std::unique_ptr<NetworkBuffer> buffer;
  std::unique_ptr<NetworkCommunicator> communicator;
  std::unique_ptr<Peer> peer;
  knet_test::CommandLog log;
  std::map<uint32_t, bool> done;
  std::string notices;

  bool Start(uint16_t port) {
    publishedPort = port;
    SetLocalAddressProvider(PublishedRecord);
    if (!socket.Open(MakeLoopbackAddress(port))) {
      ADD_FAILURE() << socket.GetError();
      return false;
    }
    buffer = std::make_unique<NetworkBuffer>(MachineIdentity());
    socket.SetPacketBuffer(buffer.get());
    communicator = std::make_unique<NetworkCommunicator>();
    if (!communicator->AddEndpoint(&socket)) return false;
    peer = std::make_unique<Peer>(buffer.get(), communicator.get());
    peer->GetEvents().joinRequest = [](const uint8_t*, bool* accepted, bool) { *accepted = true; };
    peer->AddMessageCallback([this](const uint8_t* m, const SenderRecord& sender) {
      log.Execute(m, sender.peerId);
      if (m[0] == kKindLeaveNotice && notices.size() < 400) {
        notices += ", notice about " + std::to_string(ReadU32LE(m + 2)) + " from " + std::to_string(sender.peerId);
      }
      if (m[0] == kKindDone) done[uint32_t(sender.peerId)] = true;
    });
    return true;
  }

  void Stop() {
    if (communicator) communicator->RemoveEndpoint(&socket);
    peer.reset();
    communicator.reset();
    buffer.reset();
    socket.Close();
  }

  void Step() {
    peer->Update(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // What a failure report needs: how far the join got, what was refused,
  // and the state of the connection to the host.
  std::string Describe(JoinState lastState) {
    ScopedPacketBufferLock lock(*buffer);
    std::string text = "join state " + std::to_string(int(lastState)) + ", own id " +
                       std::to_string(peer->GetOwnId()) + ", refusals " + std::to_string(peer->GetRefusals()) +
                       ", runnable " + std::to_string(peer->GetCommands().GetRunnableCount()) + ", peers " +
                       std::to_string(peer->GetPeerList().GetCount());
    const int32_t hostId = peer->GetHostId() >= 0 ? peer->GetHostId() : 0;
    if (const PlayerBuffer* b = buffer->FindPeer(hostId)) {
      text += ", host connection " + std::to_string(hostId) + (b->connected ? " connected" : " not connected") +
              (b->closed ? ", closed" : "") + (b->leaveReported ? ", leave reported" : "") + ", silent " +
              std::to_string(b->TimeSinceLastDatagram()) + " ms, frames in flight " +
              std::to_string(b->GetFramesInFlight()) + ", resent " + std::to_string(b->GetResentFrames()) + ", rtt " +
              std::to_string(b->GetRtt());
    } else {
      text += ", no host connection";
    }
    return text + notices;
  }

  uint32_t ExecutedOf(int32_t issuer) const {
    auto it = log.Executed().find(uint32_t(issuer));
    return it == log.Executed().end() ? 0 : it->second;
  }
};

// Every command this machine has run is released: each connected peer has
// acknowledged it.
bool OwnCommandsReleased(Peer& peer) {
  ScopedPacketBufferLock lock(peer.GetBuffer());
  const PeerCommandPlayer* own = peer.GetCommands().LocalPlayer();
  return own && (own->ring.commands.empty() || !own->ring.commands.front()->finished);
}

std::string WriteCounts(const knet_test::CommandLog& log) {
  std::string text;
  for (const auto& [issuer, count] : log.Executed()) text += std::to_string(issuer) + " " + std::to_string(count) + "\n";
  return text;
}

TEST(PeerProcessTest, Member) {
  const char* indexText = std::getenv("KNET_PEER_INDEX");
  if (!indexText) GTEST_SKIP() << "run by ThreeFormASessionALateJoinerCatchesUpAndAnotherTakesOverFromTheHost";
  const int index = std::atoi(indexText);
  const std::vector<int> ports = ParseList(std::getenv("KNET_PEER_PORTS"));
  const std::vector<int> fronts = ParseList(std::getenv("KNET_PEER_FRONTS"));
  const uint32_t hostIdentity = uint32_t(std::strtoul(std::getenv("KNET_PEER_HOST_IDENTITY"), nullptr, 10));
  const std::string output = std::getenv("KNET_PEER_OUTPUT");
  ASSERT_EQ(int(ports.size()), kProcesses);
  ASSERT_EQ(int(fronts.size()), kProcesses);
  if (index == kProcesses - 1) SetLocalIdentity(0);  // a machine of its own, whatever the parent set
  Node node;
  ASSERT_TRUE(node.Start(uint16_t(ports[size_t(index)])));
  // The host runs commands before anyone joins: every member starts late.
  node.log.SetLateJoiner();
  // Third parties are reached through the relay between them and us.
  node.peer->SetAddressRouter([&](EndpointRecord* record) {
    for (int e = 0; e < 4; ++e) {
      for (int k = 0; k < kProcesses; ++k) {
        if (record->addresses[e] == 0x7F000001 && record->ports[e] == ports[size_t(k)] && k != index) {
          record->addresses[0] = 0x7F000001;
          record->ports[0] = uint16_t(fronts[size_t(k)]);
          return true;
        }
      }
    }
    return false;
  });
  EndpointRecord host;
  host.identity = hostIdentity;
  host.addresses[0] = 0x7F000001;
  host.ports[0] = uint16_t(fronts[0]);
  node.peer->Join(host, 1000 + uint64_t(index));

  // Generous: a loaded machine slows every step; the conditions below decide.
  const auto end = Clock::now() + std::chrono::seconds(240);
  int32_t firstHost = -1;
  Clock::time_point tookOverAt{};
  bool sentDone = false;
  Clock::time_point allDoneAt{};
  uint32_t tick = 0;
  JoinState lastState = JoinState::kNone;
  std::string lastDescription;
  while (Clock::now() < end) {
    node.Step();
    ++tick;
    Peer& peer = *node.peer;
    if (peer.GetJoinState() == JoinState::kLost) {
      FAIL() << "lost the host while joining: " << lastDescription << "; then " << node.Describe(lastState);
    }
    lastState = peer.GetJoinState();
    if (lastState != JoinState::kJoined) lastDescription = node.Describe(lastState);
    if (peer.GetJoinState() != JoinState::kJoined) continue;
    if (firstHost < 0) firstHost = peer.GetHostId();
    const bool takenOver = peer.GetHostId() != firstHost && peer.GetPeerList().FindPeerIndex(uint32_t(firstHost)) < 0;
    if (takenOver && tookOverAt == Clock::time_point{}) tookOverAt = Clock::now();
    if (!sentDone && (tick + uint32_t(index)) % 4 == 0) node.log.Issue(peer);
    if (!sentDone && takenOver && Clock::now() - tookOverAt > std::chrono::milliseconds(1000)) {
      const uint8_t done[2] = {kKindDone, 0};
      peer.QueueCommandMessage(done);
      node.done[uint32_t(peer.GetOwnId())] = true;
      sentDone = true;
    }
    if (sentDone && allDoneAt == Clock::time_point{}) {
      bool all = true;
      for (int32_t i = 0; i < peer.GetPeerList().GetCount(); ++i) {
        all = all && node.done.count(peer.GetPeerList().GetPeer(i)->endpointId);
      }
      if (all) allDoneAt = Clock::now();
    }
    // Stay until the others have run everything this machine issued (and a
    // little longer, so that they get what it relays), however slow the
    // machine is.
    if (allDoneAt != Clock::time_point{} && Clock::now() - allDoneAt > std::chrono::milliseconds(1200) &&
        OwnCommandsReleased(peer)) {
      break;
    }
  }
  ASSERT_NE(allDoneAt, Clock::time_point{}) << "never saw every peer's last command";
  for (const std::string& f : node.log.Faults()) ADD_FAILURE() << f;
  std::ofstream(output) << WriteCounts(node.log);
  node.Stop();
}

TEST(PeerProcessTest, ThreeFormASessionALateJoinerCatchesUpAndAnotherTakesOverFromTheHost) {
  // Free ports for the children, held open until each child is started, so
  // that the relays' sockets (or another process) cannot take them first.
  std::vector<int> ports(kProcesses, 0);
  UdpEndpoint probes[kProcesses];
  for (int k = 1; k < kProcesses; ++k) {
    ASSERT_TRUE(OpenBelowEphemeralRange(probes[k]));
    ports[size_t(k)] = GetPort(probes[k].GetLocalAddress());
  }
  Node host;
  SetLocalIdentity(0);
  ASSERT_TRUE(host.Start(0));
  ports[0] = GetPort(host.socket.GetLocalAddress());
  // One relay for every pair: 3 % loss, 20 +- 10 ms, duplicates, reordering.
  std::vector<std::unique_ptr<knet_test::LossyRelay>> relays;
  int fronts[kProcesses][kProcesses] = {};
  for (int i = 0; i < kProcesses; ++i) {
    for (int j = i + 1; j < kProcesses; ++j) {
      knet_test::RelayConditions conditions{.lossPermille = 30, .duplicatePermille = 10, .reorderPermille = 20,
                                            .delayMs = 20, .jitterMs = 10, .seed = uint64_t(7 + 10 * i + j)};
      relays.push_back(std::make_unique<knet_test::LossyRelay>(conditions));
      ASSERT_TRUE(relays.back()->Start(MakeLoopbackAddress(uint16_t(ports[size_t(i)])),
                                       MakeLoopbackAddress(uint16_t(ports[size_t(j)]))));
      fronts[i][j] = GetPort(relays.back()->FrontForA());
      fronts[j][i] = GetPort(relays.back()->FrontForB());
    }
  }
  host.peer->Host(1000);
  // Named after this process, so that copies running side by side keep
  // their own.
  const std::string dir = ::testing::TempDir() + "peer_process_" + std::to_string(getpid()) + "_";
  std::vector<pid_t> children(kProcesses, -1);
  auto spawn = [&](int k) {
    std::string frontList, portList;
    for (int j = 0; j < kProcesses; ++j) {
      frontList += (j ? "," : "") + std::to_string(fronts[k][j]);
      portList += (j ? "," : "") + std::to_string(ports[size_t(j)]);
    }
    probes[k].Close();
    children[size_t(k)] = knet_test::SpawnTestChild(
        "PeerProcessTest.Member",
        {"KNET_PEER_INDEX=" + std::to_string(k), "KNET_PEER_PORTS=" + portList, "KNET_PEER_FRONTS=" + frontList,
         "KNET_PEER_HOST_IDENTITY=" + std::to_string(host.buffer->GetLocalIdentity()),
         "KNET_PEER_OUTPUT=" + dir + std::to_string(k) + ".txt"});
    ASSERT_GT(children[size_t(k)], 0);
  };
  auto runUntil = [&](auto done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    uint32_t tick = 0;
    while (Clock::now() < end) {
      if (done()) return true;
      host.Step();
      if (++tick % 4 == 0) host.log.Issue(*host.peer);
    }
    return done();
  };
  auto members = [&] { return host.peer->GetPeerList().GetCount(); };
  auto ranFromAll = [&](uint32_t atLeast) {
    for (int32_t i = 0; i < members(); ++i) {
      const uint32_t id = host.peer->GetPeerList().GetPeer(i)->endpointId;
      if (int32_t(id) != host.peer->GetOwnId() && host.ExecutedOf(int32_t(id)) < atLeast) return false;
    }
    return true;
  };
  spawn(1);
  spawn(2);
  // The bounds are generous: on a loaded machine the children start and
  // step slowly.
  const bool formed = runUntil([&] { return members() == 3 && ranFromAll(20); }, 60);
  if (formed) spawn(3);
  const bool joinedLate = formed && runUntil([&] { return members() == 4 && ranFromAll(20); }, 60);
  if (joinedLate) runUntil([] { return false; }, 1);
  // Every machine has an identity word of its own.
  std::set<uint32_t> identities{host.buffer->GetLocalIdentity()};
  for (int32_t i = 0; i < members(); ++i) {
    const uint32_t id = host.peer->GetPeerList().GetPeer(i)->endpointId;
    if (const PlayerBuffer* b = host.buffer->FindPeer(int32_t(id))) identities.insert(b->endpoint.identity);
  }
  const uint32_t hostRefusals = host.peer->GetRefusals();
  std::string connections;
  {
    ScopedPacketBufferLock lock(*host.buffer);
    for (int32_t id = 0; id < 16; ++id) {
      if (const PlayerBuffer* b = host.buffer->FindPeer(id)) {
        connections += ", connection " + std::to_string(id) + (b->closed ? " closed" : "") + " silent " +
                       std::to_string(b->TimeSinceLastDatagram()) + " ms";
      }
    }
  }
  // The host leaves, and stays until its notice has reached every peer (or
  // the peer no longer talks to it): a notice still queued behind a slow
  // link would leave that peer waiting for the host's silence instead.
  host.peer->Leave();
  auto noticeDelivered = [&] {
    ScopedPacketBufferLock lock(*host.buffer);
    for (int32_t i = 0; i < members(); ++i) {
      const PeerInfo* info = host.peer->GetPeerList().GetPeer(i);
      const PlayerBuffer* b = info->isLocal ? nullptr : host.buffer->FindPeer(int32_t(info->endpointId));
      if (b && !b->closed && !b->IsReliableIdle() && b->TimeSinceLastDatagram() < 1000) return false;
    }
    return true;
  };
  const auto leaveBound = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; (i < 30 || !noticeDelivered()) && Clock::now() < leaveBound; ++i) host.Step();
  const uint32_t hostCommands = host.log.Executed().at(uint32_t(host.peer->GetOwnId()));
  host.Stop();
  bool childrenOk = true;
  for (int k = 1; k < kProcesses; ++k) {
    if (children[size_t(k)] > 0) childrenOk = knet_test::ChildSucceeded(children[size_t(k)]) && childrenOk;
  }
  ASSERT_TRUE(formed) << "the first three never formed a session";
  ASSERT_TRUE(joinedLate) << "the late joiner never caught up: host refusals " << hostRefusals << connections;
  EXPECT_EQ(identities.size(), size_t(kProcesses));
  EXPECT_EQ(identities.count(0), 0u);
  ASSERT_TRUE(childrenOk);
  std::vector<std::string> counts;
  for (int k = 1; k < kProcesses; ++k) {
    const std::string path = dir + std::to_string(k) + ".txt";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    counts.push_back(text.str());
    std::remove(path.c_str());
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(counts[0], counts[2]);
  // The departed host's commands are among them, at most as many as it sent.
  std::istringstream first(counts[0]);
  uint32_t issuer = 0, count = 0;
  ASSERT_TRUE(first >> issuer >> count);
  EXPECT_EQ(issuer, uint32_t(Peer::kHostPeerId));
  EXPECT_LE(count, hostCommands);
  EXPECT_GT(count, 40u);
}

}  // namespace
