#include <gtest/gtest.h>

#include <vector>

#include "knet/NetTestSupport.h"
#include "knet/ReplicationTestSupport.h"
#include "knet/replication/ReplicatedClasses.h"

namespace {

using namespace NETWORK;

struct GroupTimeEntry {
  bool excluded;
  uint32_t reported;
};

// The start time settles to the latest report once every counted player has
// reported; excluded players do not count; with none counted it stays 0.
TEST(NetworkGroupTimeTest, SettlesOnceEveryCountedPlayerReported) {
  struct Case {
    const char* what;
    std::vector<GroupTimeEntry> players;
    uint32_t start;
  } const cases[] = {
      {"no players", {}, 0},
      {"all excluded", {{true, 500}, {true, 0}}, 0},
      {"one not reported", {{false, 500}, {false, 0}, {false, 900}}, 0},
      {"latest wins", {{false, 500}, {false, 700}, {true, 0}, {true, 9000}}, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkGroupTime group;
    for (const GroupTimeEntry& e : c.players) {
      auto* player = new ReplicatedNetworkGroupTimePlayer;
      player->excluded.Set(e.excluded);
      player->reportedTime.Set(e.reported);
      group.players.Insert(group.players.Count(), ReplicatedObjectHandle(player));
    }
    group.Update();
    EXPECT_EQ(group.GetStartTime(), c.start);
  }
}

// Once settled the start time stays, whatever a reset player does; before
// that a reset makes the group wait again.
TEST(NetworkGroupTimeTest, AResetOnlyDelaysAStartNotYetSettled) {
  NetworkGroupTime group;
  auto* a = new ReplicatedNetworkGroupTimePlayer;
  auto* b = new ReplicatedNetworkGroupTimePlayer;
  a->peerId.Set(3);
  b->peerId.Set(4);
  group.players.Insert(0, ReplicatedObjectHandle(a));
  group.players.Insert(1, ReplicatedObjectHandle(b));
  group.SetPlayerTimes(100, 3);
  EXPECT_EQ(a->reportedTime.Get(), 100u);
  EXPECT_EQ(b->reportedTime.Get(), 0u);  // another peer's player
  group.SetPlayerTimes(150, 4);
  group.ResetPlayer(b);
  group.Update();
  EXPECT_EQ(group.GetStartTime(), 0u);
  group.SetPlayerTimes(180, 4);
  group.Update();
  EXPECT_EQ(group.GetStartTime(), 180u);
  group.ResetPlayer(a);
  group.SetPlayerTimes(999, 3);
  group.Update();
  EXPECT_EQ(group.GetStartTime(), 180u);
}

// A player whose object has not arrived from the host yet has not reported:
// the start waits for it rather than settling without it.
TEST(NetworkGroupTimeTest, APlayerNotYetReplicatedHoldsTheStart) {
  knet_test::RecordingTransport transport;
  ReplicatedObjectCollection collection(0, true, &transport);
  collection.SetHostPeer(1);
  ASSERT_TRUE(knet_test::Deliver(collection, knet_test::CreateMessage(48, 0, 5, 11), 1));
  auto* group = dynamic_cast<NetworkGroupTime*>(collection.FindObject(5));
  ASSERT_NE(group, nullptr);
  auto* here = new ReplicatedNetworkGroupTimePlayer;
  here->reportedTime.Set(300);
  group->players.Insert(0, ReplicatedObjectHandle(here));
  ReplicatedObjectHandle later;
  later.SetCollection(&collection);
  later.SetId(6);
  group->players.Insert(1, later);
  group->Update();
  EXPECT_EQ(group->GetStartTime(), 0u);
  ASSERT_TRUE(knet_test::Deliver(collection, knet_test::CreateMessage(48, 0, 6, 10), 1));
  auto* arrived = static_cast<ReplicatedNetworkGroupTimePlayer*>(collection.FindObject(6));
  ASSERT_NE(arrived, nullptr);
  arrived->reportedTime.Set(450);
  group->Update();
  EXPECT_EQ(group->GetStartTime(), 450u);
  collection.RemoveObject(group);
  delete group;
}

}  // namespace
