// The peer list: indices kept equal to positions, the first and local
// indices through additions and removals, collections told in order, and
// the broadcast to remote peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "knet/peer/Peer.h"
#include "knet/peer/PeerList.h"
#include "knet/transport/NetworkPacket.h"

namespace {

using namespace NETWORK;

// Stands in for the network: each SendReliable leaves one entry in sentTo, so its size counts the
// sends and its contents name the receivers. SendToAllPeers leaves no trace, so a broadcast made
// through it would fail the count in the tests below.
struct RecordingLink : PeerLink {
  bool IsPeerConnected(uint32_t) const override { return true; }
  void SendReliable(uint32_t endpointId, const uint8_t*) override { sentTo.push_back(endpointId); }
  void SendToAllPeers(const uint8_t*) override {}
  void DisconnectPeer(uint32_t, bool) override {}
  std::vector<uint32_t> sentTo;
};

// Turns the list's callbacks into text, so that one vector comparison checks their kind, their
// arguments and their order at once.
struct CountingCollection : PeerPlayerCollectionInterface {
  explicit CountingCollection(PeerList* list, std::vector<std::string>* events)
      : PeerPlayerCollectionInterface(list), events(events) {}
  PeerPlayerInterface* CreatePlayer(PeerInfo* peer) override {
    events->push_back("create " + std::to_string(peer->endpointId));
    return new PeerPlayerInterface();
  }
  void OnPeerAdded(int32_t index, uint32_t endpointId) override {
    events->push_back("added " + std::to_string(index) + " " + std::to_string(endpointId));
  }
  void OnPeerRemoved(int32_t index, uint32_t endpointId) override {
    events->push_back("removed " + std::to_string(index) + " " + std::to_string(endpointId));
  }
  // Belongs to the test and must outlive the collection, which writes through this pointer on
  // every callback.
  std::vector<std::string>* events;
};

TEST(PeerListTest, IndicesFollowAdditionsAndRemovals) {
  // One operation and the two indices the list must show after it; -1 means there is no such peer.
  struct Step {
    bool add;
    uint32_t id;
    bool local;
    int32_t first;
    int32_t localIndex;
  };
  // For example, after four additions the ids are 1 2 3 4 with local peer 3 at index 2. Removing 2
  // leaves 1 3 4 and moves it to 1; removing 1 leaves 3 4 and moves it to 0. Adding 5 then puts it
  // at index 2, which becomes the first index.
  const Step steps[] = {
      {true, 1, false, 0, -1},  {true, 2, false, 0, -1}, {true, 3, true, 0, 2},   {true, 4, false, 0, 2},
      {false, 2, false, 0, 1},  // a removal below the local peer moves it down
      {false, 1, false, -1, 0},  // removing the first peer leaves none
      {true, 5, false, 2, 0},    // the next addition becomes the first
      {false, 9, false, 2, 0},   // an unknown id changes nothing
  };
  RecordingLink link;
  PeerList list(&link);
  // A plain model of the list, the ids in the order they were added; a position in it is the index
  // the list must give.
  std::vector<uint32_t> expected;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.add ? "add " : "remove ") + std::to_string(s.id));
    if (s.add) {
      EXPECT_EQ(list.AddPeer(s.local, false, s.id, s.id), int32_t(expected.size()));
      expected.push_back(s.id);
    } else {
      const bool listed = std::find(expected.begin(), expected.end(), s.id) != expected.end();
      EXPECT_EQ(list.RemovePeer(s.id), listed);
      expected.erase(std::remove(expected.begin(), expected.end(), s.id), expected.end());
    }
    EXPECT_EQ(list.firstPeerIndex, s.first);
    EXPECT_EQ(list.localPeerIndex, s.localIndex);
    // Has to stop the test on a mismatch, since the loop below indexes expected by the list's own
    // count.
    ASSERT_EQ(list.GetCount(), int32_t(expected.size()));
    for (int32_t i = 0; i < list.GetCount(); ++i) {
      EXPECT_EQ(list.GetPeer(i)->index, i);
      EXPECT_EQ(list.GetPeer(i)->endpointId, expected[size_t(i)]);
    }
  }
  EXPECT_EQ(list.AddPeer(false, false, 5, 5), -1) << "an id is listed once";
}

TEST(PeerListTest, CollectionsHearOfPeersInOrderAndTheListIsBounded) {
  RecordingLink link;
  std::vector<std::string> events;
  {
    // The inner scope destroys the list while link and events, declared outside it, still exist.
    PeerList list(&link);
    new CountingCollection(&list, &events);
    list.AddPeer(true, true, 1, 10);
    list.AddPeer(false, false, 2, 20);
    list.RemovePeer(1);
    EXPECT_EQ(events, (std::vector<std::string>{"create 1", "added 0 1", "create 2", "added 1 2", "removed 0 1"}));
    EXPECT_NE(list.GetPlayer(list.GetPeer(0)->players[0]->collection, 0), nullptr);
    // One peer is left here, so the ids added run from 3 to kMaxPeers + 1.
    for (uint32_t id = 3; list.GetCount() < int32_t(PeerList::kMaxPeers); ++id) list.AddPeer(false, false, id, id);
    EXPECT_EQ(list.AddPeer(false, false, 100, 100), -1);
    // Forgets whatever the additions and the removal sent, so that only the broadcast is counted.
    link.sentTo.clear();
    const uint8_t message[2] = {19, 0};
    list.SendToAllRemotePeers(message);
    EXPECT_EQ(link.sentTo.size(), size_t(PeerList::kMaxPeers)) << "the local peer was removed: all are remote";
  }
  RecordingLink alone;
  PeerList list(&alone);
  list.AddPeer(true, true, 1, 1);
  const uint8_t message[2] = {19, 0};
  list.SendToAllRemotePeers(message);
  EXPECT_TRUE(alone.sentTo.empty()) << "only the local peer: nothing is sent";
}

}  // namespace

namespace {

TEST(MachineIdentityTest, IsMadeOnceNeverZeroAndKeepsOneThatWasSet) {
  // The identity is shared by the whole process, so it is put back at the end. The checks are
  // EXPECTs, which let the test run on to that line even when one fails.
  const uint64_t saved = NETWORK::GetLocalIdentity();
  // Zero stands for not yet made, so the next call has to make one.
  NETWORK::SetLocalIdentity(0);
  const uint32_t made = NETWORK::MachineIdentity();
  EXPECT_NE(made, 0u);
  EXPECT_EQ(NETWORK::MachineIdentity(), made);
  EXPECT_EQ(uint32_t(NETWORK::GetLocalIdentity()), made) << "the packets' identity is the same word";
  NETWORK::SetLocalIdentity(0x1234);
  EXPECT_EQ(NETWORK::MachineIdentity(), 0x1234u);
  NETWORK::SetLocalIdentity(saved);
}

}  // namespace
