// A peer that sends what it should not: each message is refused with a
// reason, nothing changes, and the session goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knet/ReplicationTestSupport.h"
#include "knet/replication/ReplicatedClasses.h"

namespace {

using namespace NETWORK;
using knet_test::CreateMessage;
using knet_test::Deliver;
using knet_test::RecordingTransport;
using knet_test::TestBits;
using knet_test::UpdateMessage;

// Peer numbers in this test stand for roles: Deliver takes one as the sender, and the sender is
// what decides whether an update may touch an object. The local peer is 0, so none of these three
// is the collection under test.
constexpr int32_t kHostileHost = 1;
constexpr int32_t kHostileHonest = 2;
constexpr int32_t kHostilePeer = 3;

// The state is built first from good messages, so each bad one has something real to damage. The
// bad messages then run against one shared collection, which means a message that wrongly applied
// would also disturb the cases after it. The checks at the end and the three good updates show
// that the state was kept.
TEST(HostilePeerTest, EveryBadMessageIsRefusedAndTheSessionGoesOn) {
  RecordingTransport transport;
  ReplicatedObjectCollection c(0, true, &transport);
  c.SetLocalPeer(0);
  c.SetHostPeer(kHostileHost);
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 1, 13), kHostileHost));    // the host's session
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 2, 6), kHostileHonest));   // the honest peer's player
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 3, 12), kHostilePeer)); // the hostile peer's own relays
  // The local object has to get its id from the collection, so the id is read back for the case
  // that updates this object from outside.
  ReplicatedObjectHandle mine(new ReplicatedUserData);
  ASSERT_TRUE(c.AddObject(mine.Resolve()));
  const uint16_t mineId = mine.Resolve()->GetId();
  // These pointers are taken before the bad messages and read again afterwards, so the final
  // checks look at the same two objects. The static casts rely on the class ids in the creates
  // above: 12 for object 3 and 6 for object 2.
  auto* relays = static_cast<ReplicatedRelays*>(c.FindObject(3));
  auto* player = static_cast<ReplicatedPlayerBase*>(c.FindObject(2));

  struct Case {
    const char* what;
    std::vector<uint8_t> message;
  };
  // The hand-written frames are kind, length, collection id, object id with its low byte first,
  // then data; the length counts what follows it. So {48, 4, 0, 23, 0, 3} has only half of its
  // two-byte class id, and {49, 9, ...} promises nine bytes but holds four. In the array cases the
  // bit after the 3-bit mask picks the form: 1 is a count and the values, 0 is a count of edits,
  // each a 7-bit index, a 3-bit operation and a 16-bit value. Forty such edits need 1040 bits, but
  // 26 are given.
  std::vector<Case> cases = {
      {"class id 0", CreateMessage(48, 0, 20, 0)},
      {"class id past the registry", CreateMessage(48, 0, 21, 21)},
      {"class id 0xFFFF", CreateMessage(31, 0, 22, 0xFFFF)},
      {"create of the reserved id", CreateMessage(48, 0, kNullObjectId, 3)},
      {"create one byte short", {48, 4, 0, 23, 0, 3}},
      {"length byte past the message", {49, 9, 0, 3, 0, 0x80}},
      {"update without an object id", {49, 1, 0}},
      {"update of the host's session", UpdateMessage(49, 0, 1, TestBits().Put(1, 32).Put(0, 6).Put(1, 1))},
      {"update of another peer's player", UpdateMessage(49, 0, 2, TestBits().Put(1u << 12, 31).Text("mallory"))},
      {"update of this peer's object", UpdateMessage(30, 0, mineId, TestBits().Put(1, 1).Text("x"))},
      {"mask cut short", UpdateMessage(49, 0, 3, TestBits().Put(1, 2))},
      {"array count beyond the data", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(1, 1).Put(60000, 16).Put(1, 16))},
      {"more array edits than data", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(40, 16).Put(0, 26))},
      {"array edit past the end", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(1, 16).Put(5, 7).Put(1, 3).Put(9, 16))},
      {"array insert past the count", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(1, 16).Put(1, 7).Put(2, 3).Put(9, 16))},
      {"array erase of nothing", UpdateMessage(49, 0, 3, TestBits().Put(2, 3).Put(0, 1).Put(1, 16).Put(0, 7).Put(3, 3).Put(0, 16))},
      {"array edit of an unknown operation", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(1, 16).Put(0, 7).Put(6, 3).Put(0, 16))},
      // Two good edits, then a bad one: none of them may apply.
      {"a bad edit after good ones", UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(3, 16).Put(0, 7).Put(2, 3)
                                                         .Put(1, 16).Put(1, 7).Put(2, 3).Put(2, 16).Put(9, 7).Put(1, 3).Put(3, 16))},
      // A whole first property, then the second one's data end.
      {"values end early", UpdateMessage(49, 0, 3, TestBits().Put(3, 3).Put(1, 1).Put(1, 16).Put(7, 16).Put(1, 1).Put(2, 16).Put(1, 16))},
  };
  // A string whose zero byte never comes: a player update from its owner.
  std::vector<uint8_t> unterminated = UpdateMessage(49, 0, 2, TestBits().Put(1u << 12, 31).Put(0x41, 8).Put(0x42, 8));
  // This message must come from the honest peer, who created object 2. From the hostile peer it
  // would be refused for its sender, and the missing zero byte would never be tested.
  cases.push_back({"a string without its zero byte", unterminated});

  uint32_t refused = 0;
  for (const Case& k : cases) {
    // The sender is chosen by comparing the case's text, so the label here and the one pushed
    // above must stay identical. Changing only one would send the message from the wrong peer.
    const int32_t sender = std::string(k.what) == "a string without its zero byte" ? kHostileHonest : kHostilePeer;
    EXPECT_FALSE(Deliver(c, k.message, sender)) << k.what;
    // The counter goes up before the comparison, so every message must add exactly one refusal:
    // one that is dropped silently or counted twice fails here.
    EXPECT_EQ(c.GetRefusedCount(), ++refused) << k.what;
    EXPECT_FALSE(c.GetLastRefusal().empty()) << k.what;
  }
  // Nothing changed.
  EXPECT_EQ(relays->list0.Count(), 0u);
  EXPECT_EQ(relays->list1.Count(), 0u);
  EXPECT_TRUE(player->name.Get().IsEmpty());
  // Object 1 belongs to the host, and the refused update carried a true bit for its first
  // property, so a false value shows that the bit was not stored.
  EXPECT_FALSE(static_cast<ReplicatedSessionBase*>(c.FindObject(1))->open.Get());
  EXPECT_EQ(c.FindObject(20), nullptr);
  EXPECT_EQ(c.FindObject(21), nullptr);
  EXPECT_EQ(c.FindObject(22), nullptr);
  // Three delivered objects and one local object make four. The count also covers the creates
  // whose ids are not looked up above, the short one for id 23 and the one for the reserved id.
  EXPECT_EQ(c.GetObjectCount(), 4u);

  // The session goes on: owners and the host are heard.
  EXPECT_TRUE(Deliver(c, UpdateMessage(49, 0, 3, TestBits().Put(1, 3).Put(0, 1).Put(1, 16).Put(0, 7).Put(2, 3).Put(9, 16)), kHostilePeer));
  // Exactly one element: the single insert just delivered, with nothing left over from the refused
  // edits to the same list.
  EXPECT_EQ(relays->list0.Count(), 1u);
  EXPECT_TRUE(Deliver(c, UpdateMessage(49, 0, 2, TestBits().Put(1u << 12, 31).Text("ann")), kHostileHonest));
  EXPECT_EQ(player->name.Get().View(), "ann");
  // Bit 13 of the 31-bit mask is the leaving flag. The player was created by the honest peer, yet
  // the host may update it too, while the same kind of update from the hostile peer was refused.
  EXPECT_TRUE(Deliver(c, UpdateMessage(49, 0, 2, TestBits().Put(1u << 13, 31).Put(1, 1)), kHostileHost));
  EXPECT_TRUE(player->leaving.Get());
  EXPECT_EQ(c.GetRefusedCount(), refused);
}

// The limit applies to both ways an object can appear: a create, and an update for an unknown id,
// which would need a placeholder. Ids 500 and 501 serve only while kMaxObjects is below 500,
// because a second create for an id in use is ignored without being counted as refused.
TEST(HostilePeerTest, AFullCollectionRefusesCreatesAndPlaceholders) {
  ReplicatedObjectCollection c(0, true, nullptr);
  c.SetHostPeer(kHostileHost);
  for (uint16_t id = 1; id <= ReplicatedObjectCollection::kMaxObjects; ++id) {
    ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, id, 3), kHostilePeer));
  }
  EXPECT_FALSE(Deliver(c, CreateMessage(48, 0, 500, 3), kHostilePeer));
  // The update has no data bits, so the only thing it could add is a placeholder for id 501.
  EXPECT_FALSE(Deliver(c, UpdateMessage(49, 0, 501, TestBits()), kHostilePeer));
  EXPECT_EQ(c.GetRefusedCount(), 2u);
  EXPECT_EQ(c.GetObjectCount(), ReplicatedObjectCollection::kMaxObjects);
}

}  // namespace
