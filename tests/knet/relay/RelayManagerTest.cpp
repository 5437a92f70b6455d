#include "knet/relay/RelayManager.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "knet/DatagramTestSupport.h"

namespace {

using namespace NETWORK;

// A session of players with ids 1..n; this peer is player `self`, and its
// network buffer knows every other player as a connection of that id.
class RelayTestSession : public RelaySession {
 public:
  RelayTestSession(int32_t players, int32_t self, bool host) : buffer_(0x51000000u + uint32_t(self)), self_(self), host_(host) {
    for (int32_t id = 1; id <= players; ++id) {
      infos_.push_back(std::make_unique<ReplicatedRelayInformation>());
      if (id == self) continue;
      EndpointRecord record;
      record.identity = 0x52000000u + uint32_t(id);
      record.addresses[0] = 0x7F000001u;
      record.ports[0] = uint16_t(3000 + id);
      buffer_.AddPeer(record, id, &record, nullptr, 10000);
      PlayerBuffer* peer = buffer_.FindPeer(id);
      peer->connected = true;
      peer->direct = true;
      peer->smoothedRtt = 40.0f;
    }
  }

  uint32_t GetPlayerCount() const override { return uint32_t(infos_.size()) - gone_; }
  RelaySessionPlayer GetPlayer(uint32_t index) const override {
    return {int32_t(index + 1), int32_t(index + 1) == self_, infos_[index].get()};
  }
  int32_t GetLocalPlayerId() const override { return self_; }
  ReplicatedRelayInformation* GetLocalRelayInformation() const override { return infos_[size_t(self_ - 1)].get(); }
  ReplicatedRelays* GetRelays() const override { return &relays_; }
  bool IsHost() const override { return host_; }
  bool NetworkHasPeer(int32_t id) const override { return id <= int32_t(GetPlayerCount()); }

  // Player id's report: (peer, byte) pairs and its load.
  void Report(int32_t id, std::vector<std::pair<int32_t, uint8_t>> entries, uint8_t load = 0) {
    ReplicatedRelayInformation& info = *infos_[size_t(id - 1)];
    info.numbers.Clear();
    info.bytes.Clear();
    for (const auto& [peer, byte] : entries) {
      info.numbers.Insert(info.numbers.Count(), peer);
      info.bytes.Insert(info.bytes.Count(), byte);
    }
    info.value.Set(load);
  }
  void SetTable(std::vector<std::array<uint16_t, 3>> rows) {
    relays_.list0.Clear();
    relays_.list1.Clear();
    relays_.list2.Clear();
    for (const auto& row : rows) {
      relays_.list0.Insert(relays_.list0.Count(), row[0]);
      relays_.list1.Insert(relays_.list1.Count(), row[1]);
      relays_.list2.Insert(relays_.list2.Count(), row[2]);
    }
  }
  std::vector<std::array<uint16_t, 3>> Table() const {
    std::vector<std::array<uint16_t, 3>> rows;
    for (uint32_t i = 0; i < relays_.list0.Count(); ++i) rows.push_back({relays_.list0[i], relays_.list1[i], relays_.list2[i]});
    return rows;
  }
  // The last players leave the session (and the network).
  void Leave(uint32_t count) { gone_ += count; }
  NetworkBuffer& Buffer() { return buffer_; }
  PlayerBuffer& Peer(int32_t id) { return *buffer_.FindPeer(id); }
  ReplicatedRelayInformation& Info(int32_t id) { return *infos_[size_t(id - 1)]; }

 private:
  NetworkBuffer buffer_;
  int32_t self_;
  bool host_;
  uint32_t gone_ = 0;
  std::vector<std::unique_ptr<ReplicatedRelayInformation>> infos_;
  mutable ReplicatedRelays relays_;
};

using Rows = std::vector<std::array<uint16_t, 3>>;

// The host's pass: pairs reported unreachable get the last player reaching
// both ends; direct pairs get no link and leave the table; a relay that left
// is replaced in the same pass.
TEST(RelayManagerTest, TheHostAssignsARelayToEveryPairWithoutADirectConnection) {
  struct Case {
    const char* what;
    Rows before;
    Rows after;
  } const cases[] = {
      {"new link", {}, {{2, 1, 3}}},
      {"direct pair erased", {{1, 3, 2}, {2, 1, 3}}, {{2, 1, 3}}},
      {"kept relay", {{2, 4, 3}}, {{2, 4, 3}}},
      {"relay left", {{2, 9, 3}}, {{2, 1, 3}}},
      {"stale rows after", {{2, 1, 3}, {3, 1, 4}}, {{2, 1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayTestSession session(4, 1, true);
    session.Report(1, {{2, 5}, {3, 8}, {4, 3}});
    session.Report(2, {{1, 5}, {3, 255}, {4, 4}});
    session.Report(3, {{1, 8}, {2, 254}, {4, 4}});
    // Player 4 reaches 2 and 3 but is earlier than nobody: the last group
    // reaching both ends wins for a new link, so 4 would take it; it reports
    // 2 unreachable here except in the kept-relay case.
    const bool fourReachesBoth = std::string(c.what) == "kept relay";
    session.Report(4, {{1, 3}, {2, uint8_t(fourReachesBoth ? 4 : 254)}, {3, 4}});
    session.SetTable(c.before);
    auto manager = std::make_unique<RelayManager>(session.Buffer());
    manager->AssignRelays(session);
    Rows expected = c.after;
    // With 4 unable to reach 2, pairs (2,4) are links too: 1 relays them.
    if (!fourReachesBoth) expected.push_back({2, 1, 4});
    EXPECT_EQ(session.Table(), expected);
  }
}

// Loads: a link moves from the lightest group to a later one with room; one
// move per pass.
TEST(RelayManagerTest, OneLinkMovesPerPassTowardsALighterRelay) {
  RelayTestSession session(4, 1, true);
  session.Report(1, {{2, 5}, {3, 5}, {4, 5}}, 200);
  session.Report(2, {{1, 5}, {3, 5}, {4, 6}}, 0);
  session.Report(3, {{1, 5}, {2, 5}, {4, 255}}, 0);
  session.Report(4, {{1, 5}, {2, 6}, {3, 255}}, 0);
  auto manager = std::make_unique<RelayManager>(session.Buffer());
  manager->AssignRelays(session);
  // The last group reaching both (2) took the link, then it moved to 1.
  EXPECT_EQ(session.Table(), (Rows{{3, 1, 4}}));
  ASSERT_EQ(manager->GetLinkCount(), 1u);
  EXPECT_EQ(manager->GetLink(0).relay, 1);
}

// Lists from the wire that disagree in length are read up to the shorter;
// ids a 16-bit table cannot hold make no link.
TEST(RelayManagerTest, MismatchedListsFromTheWireAreCutToTheShorter) {
  RelayTestSession session(3, 1, true);
  session.Report(1, {{2, 5}, {3, 5}});
  session.Report(2, {{1, 5}, {3, 255}, {70000, 255}});
  session.Report(3, {{1, 5}, {2, 255}});
  session.Info(3).numbers.Insert(2, 9);  // an id without its byte
  session.SetTable({{2, 1, 3}});
  session.GetRelays()->list1.Insert(1, 7);  // a relay list longer than the pairs
  auto manager = std::make_unique<RelayManager>(session.Buffer());
  manager->AssignRelays(session);
  EXPECT_EQ(session.Table(), (Rows{{2, 1, 3}}));
  EXPECT_EQ(manager->GetLinkCount(), 1u);
}

TEST(RelayManagerTest, ChooseRelayPrefersTheCheapestUsableCandidate) {
  RelayTestSession session(4, 1, false);
  PlayerBuffer& target = session.Peer(4);
  target.direct = false;
  auto manager = std::make_unique<RelayManager>(session.Buffer());
  // Equal costs: the first in the player list wins.
  session.Report(2, {{4, 3}});
  session.Report(3, {{4, 3}});
  EXPECT_EQ(manager->ChooseRelay(target, session), 2);
  // A cheaper one wins; unreachable reports do not count.
  session.Report(3, {{4, 2}});
  EXPECT_EQ(manager->ChooseRelay(target, session), 3);
  session.Report(3, {{4, 255}});
  EXPECT_EQ(manager->ChooseRelay(target, session), 2);
  // Silent for 250 ms costs 2,000 more; 249 ms does not.
  session.Report(3, {{4, 2}});
  session.Peer(3).Tick(249);
  EXPECT_EQ(manager->ChooseRelay(target, session), 3);
  session.Peer(3).Tick(1);
  EXPECT_EQ(manager->ChooseRelay(target, session), 2);
  // No candidate at all: the session's first player (the host).
  session.Report(2, {});
  session.Report(3, {});
  EXPECT_EQ(manager->ChooseRelay(target, session), 1);
}

// A non-host's update: its report follows the player list and its
// connections, the assigned relay is taken while usable, and a silent one is
// replaced by its own choice.
TEST(RelayManagerTest, UpdateReportsReachAndAppliesTheTable) {
  RelayTestSession session(4, 2, false);
  session.Report(2, {{1, 200}, {3, 200}, {5, 17}});  // 5 has left
  session.Peer(1).smoothedRtt = 2345.0f;
  session.Peer(3).smoothedRtt = 123.9f;
  PlayerBuffer& four = session.Peer(4);
  four.direct = false;
  session.Report(3, {{4, 2}});
  session.SetTable({{2, 3, 4}});
  auto manager = std::make_unique<RelayManager>(session.Buffer());
  manager->Update(1000, &session);
  const ReplicatedRelayInformation& mine = session.Info(2);
  ASSERT_EQ(mine.numbers.Count(), 4u);
  EXPECT_EQ(mine.numbers[0], 1);
  EXPECT_EQ(mine.bytes[0], 200);  // 2,345 ms is reported as 200
  EXPECT_EQ(mine.numbers[1], 2);
  EXPECT_EQ(mine.bytes[1], RelayManager::kUnconnected);  // itself
  EXPECT_EQ(mine.bytes[2], 12);
  EXPECT_EQ(mine.numbers[3], 4);
  EXPECT_EQ(mine.bytes[3], RelayManager::kIndirect);
  EXPECT_EQ(four.relayPeer, 3);
  // The assigned relay closes: this peer picks its own (1 reports reaching
  // nobody, so the fallback is the first player).
  session.Peer(3).closed = true;
  manager->Update(16, &session);
  EXPECT_EQ(four.relayPeer, 1);
}

}  // namespace
