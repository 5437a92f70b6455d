// The game's replicated classes (ids 14 to 20) and their handle arrays: the
// bytes of a create and an update of each, written from the classes'
// property lists, against what a sending peer writes and what a receiving
// peer makes of them; and updates a peer must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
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

// These ids are passed as the sender of delivered messages. The refusal test needs all three to
// differ: the host creates the session, the owner creates the other objects, and the stranger
// creates nothing, so its updates have no object they may touch.
constexpr int32_t kGameHost = 1;
constexpr int32_t kGameOwner = 2;
constexpr int32_t kGameStranger = 3;

// One peer's collection, with whatever it sends kept in the transport. The transport is declared
// before the collection because the collection takes its address while being built and must be
// destroyed first. The default local peer 0 is none of the three ids above, so a receiver built
// without an argument treats every delivered message as another peer's.
struct GameCollection {
  RecordingTransport transport;
  ReplicatedObjectCollection collection{0, true, &transport};
  explicit GameCollection(int32_t local = 0) {
    collection.SetLocalPeer(local);
    collection.SetHostPeer(kGameHost);
  }
};

// An update's property mask: bit i for property i, the first 32 properties
// as one 32-bit number and the rest as a second one.
TestBits Mask(uint32_t count, std::initializer_list<uint32_t> properties) {
  // Property indexes must stay below 64, the width of this number. Mask(3, {0, 2}) gives the value
  // 5 in 3 bits.
  uint64_t bits = 0;
  // The 1 is widened before the shift because session properties go up to 45, and shifting a
  // 32-bit int that far is undefined.
  for (uint32_t p : properties) bits |= uint64_t(1) << p;
  TestBits out;
  // Up to 32 properties need a single number of exactly count bits. Beyond that the second number
  // takes what remains: Mask(46, {38}) is 32 zero bits, then a 14-bit number with bit 38 - 32 = 6
  // set.
  if (count <= 32) return out.Put(bits, count);
  return out.Put(bits & 0xFFFFFFFFu, 32).Put(bits >> 32, count - 32);
}

// One edit of a handle array, 26 bits in all. As used below, operation 0 clears, 1 sets, 2
// inserts, 3 erases and 4 resizes. A resize puts the new element count in the index field, and
// operations that bring no element carry the null id.
TestBits Record(uint32_t index, uint32_t operation, uint16_t id) {
  return TestBits().Put(index, 7).Put(operation, 3).Put(id, 16);
}

// Takes the left side by value, so a shared prefix such as statusEdit can be extended many times
// without changing. Member calls bind tighter than +, so a chain of Put calls is complete before a
// record is joined to it.
TestBits operator+(TestBits a, const TestBits& b) { return a.Append(b); }

// Every property written in full: equal bytes, equal state.
std::vector<uint8_t> Snapshot(ReplicatedObject& object) {
  // The buffer is not initialised. Just the first size bytes are copied out, so two snapshots
  // never differ through leftover stack contents.
  uint8_t message[kMaxUpdateMessageBytes];
  uint32_t size = 0;
  object.BuildUpdateMessage(message, 0, &size);
  return std::vector<uint8_t>(message, message + size);
}

// Pins the numbers the byte tests below rely on: a mask is as wide as the class's property count,
// so one property more or less would shift every value after the mask.
TEST(GameReplicatedClassTest, PropertyListsAndIds) {
  struct Case {
    uint32_t classId;
    uint32_t properties;
  };
  // The session and the player follow their bases' 38 and 31 properties.
  const Case cases[] = {{14, 2}, {15, 2}, {16, 5}, {17, 3}, {18, 3}, {19, 38 + 8}, {20, 31 + 5}};
  // The sums give 46 for the session and 36 for the player, the widths passed to Mask for these
  // classes further down.
  for (const Case& c : cases) {
    std::unique_ptr<ReplicatedObject> object(CreateReplicatedObject(c.classId));
    ASSERT_TRUE(object) << c.classId;
    EXPECT_EQ(object->GetClassId(), c.classId);
    EXPECT_EQ(object->GetPropertyCount(), c.properties) << "class " << c.classId;
  }
  // A peer that learns of a session or a player builds the game's class.
  std::unique_ptr<ReplicatedObject> session(CreateReplicatedObject(19));
  // The cast succeeds just for the game's class or one derived from it; an object of the base
  // session class alone would yield null here.
  EXPECT_NE(dynamic_cast<ReplicatedSession*>(session.get()), nullptr);
  std::unique_ptr<ReplicatedObject> player(CreateReplicatedObject(20));
  EXPECT_NE(dynamic_cast<ReplicatedPlayer*>(player.get()), nullptr);
  // A new session announces its countdowns at 0 and its type 0.
  auto* s = static_cast<ReplicatedSession*>(session.get());
  // Properties 40 to 44 are the four countdown values followed by raceStarting. Being marked as
  // changed from birth, they go out with the first update even if nobody sets them.
  for (uint32_t p = 40; p <= 44; ++p) EXPECT_TRUE(s->GetProperty(p)->IsChanged()) << p;
  EXPECT_EQ(s->lobbyCountdownRunning.Get(), 0);
  EXPECT_EQ(s->raceStarting.Get(), 0);
  EXPECT_EQ(uint32_t(s->sessionType.Get()), 0u);
  // No information object has been assigned yet, and the accessor reports that as null.
  EXPECT_EQ(s->GetMultiplayerSessionInfo(), nullptr);
}

// For each class: objects it refers to are added first (ids 1, 2, ...), then
// the object itself; its values are set, and the update it sends must be the
// bytes written here. Another peer fed these bytes ends with the values.
TEST(GameReplicatedClassTest, CreateAndUpdateOfEachClassAreByteExact) {
  using Helpers = std::vector<ReplicatedObject*>;
  // The set function runs on the sender's object, update holds the expected bits after the message
  // header, and check runs on the receiver's copy. Helpers get ids 1 to n in the order listed and
  // the tested object gets n + 1, so handles in update can be written as plain numbers.
  struct Case {
    uint16_t classId;
    std::vector<uint16_t> helperClasses;
    std::function<void(ReplicatedObject&, Helpers&)> set;
    TestBits update;
    std::function<void(ReplicatedObject&, ReplicatedObjectCollection&)> check;
  };
  std::vector<Case> cases;
  // After the two mask bits come the flag, then the array: a 0 bit for a list of edits rather than
  // full contents, a 16-bit edit count, and one 26-bit record per edit.
  cases.push_back({14, {4},
                   [](ReplicatedObject& o, Helpers& h) {
                     auto& s = static_cast<IngameReplicationStatus&>(o);
                     s.flag.Set(true);
                     s.playerData.Insert(0, ReplicatedObjectHandle(h[0]));
                     // A null handle is a legal element. It takes a slot, so the count becomes 2,
                     // and it travels as kNullObjectId.
                     s.playerData.Insert(1, ReplicatedObjectHandle());
                   },
                   Mask(2, {0, 1}).Put(1, 1).Put(0, 1).Put(2, 16) + Record(0, 2, 1) + Record(1, 2, kNullObjectId),
                   [](ReplicatedObject& o, ReplicatedObjectCollection& c) {
                     auto& s = static_cast<IngameReplicationStatus&>(o);
                     EXPECT_TRUE(s.flag.Get());
                     ASSERT_EQ(s.playerData.Count(), 2u);
                     EXPECT_EQ(s.GetPlayerData(0), c.FindObject(1));
                     EXPECT_TRUE(s.playerData[1].IsNull());
                     EXPECT_EQ(s.GetPlayerData(1), nullptr);
                     // Index 2 is one past the last element; the accessor answers null for it just
                     // as it does for the null element at 1.
                     EXPECT_EQ(s.GetPlayerData(2), nullptr);
                   }});
  cases.push_back({15, {},
                   [](ReplicatedObject& o, Helpers&) {
                     auto& s = static_cast<ReplicatedCityPoolItem&>(o);
                     // A negative number and one with its top bit set show that all 32 bits
                     // survive: -7 travels as 0xFFFFFFF9.
                     s.value0.Set(-7);
                     s.value1.Set(0xDEADBEEFu);
                   },
                   Mask(2, {0, 1}).Put(uint32_t(-7), 32).Put(0xDEADBEEFu, 32),
                   [](ReplicatedObject& o, ReplicatedObjectCollection&) {
                     auto& s = static_cast<ReplicatedCityPoolItem&>(o);
                     EXPECT_EQ(s.value0.Get(), -7);
                     EXPECT_EQ(s.value1.Get(), 0xDEADBEEFu);
                   }});
  cases.push_back({16, {},
                   [](ReplicatedObject& o, Helpers&) {
                     auto& s = static_cast<ReplicatedMultiplayerSessionInfo&>(o);
                     s.text0.Set("Sunday");
                     // An empty text that was set still counts as a change, so its mask bit is on
                     // and an empty text is written between "Sunday" and the numbers.
                     s.text1.Set("");
                     s.value2.Set(1);
                     s.value3.Set(250);
                     s.value4.Set(7);
                   },
                   Mask(5, {0, 1, 2, 3, 4}).Text("Sunday").Text("").Put(1, 8).Put(250, 8).Put(7, 8),
                   [](ReplicatedObject& o, ReplicatedObjectCollection&) {
                     auto& s = static_cast<ReplicatedMultiplayerSessionInfo&>(o);
                     EXPECT_EQ(s.text0.Get().View(), "Sunday");
                     EXPECT_TRUE(s.text1.Get().IsEmpty());
                     EXPECT_EQ(s.value2.Get(), 1);
                     EXPECT_EQ(s.value3.Get(), 250);
                     EXPECT_EQ(s.value4.Get(), 7);
                   }});
  // Only the changed properties travel: the middle one stays out.
  cases.push_back({17, {},
                   [](ReplicatedObject& o, Helpers&) {
                     auto& s = static_cast<ReplicatedEventPoolItem&>(o);
                     // Sent as its two's complement, 0xFFFE7960. value1 is left alone, so the mask
                     // is binary 101 and the 8 bits of value2 follow these 32 directly.
                     s.value0.Set(-100000);
                     s.value2.Set(0xAB);
                   },
                   Mask(3, {0, 2}).Put(uint32_t(-100000), 32).Put(0xAB, 8),
                   [](ReplicatedObject& o, ReplicatedObjectCollection&) {
                     auto& s = static_cast<ReplicatedEventPoolItem&>(o);
                     EXPECT_EQ(s.value0.Get(), -100000);
                     EXPECT_EQ(s.value1.Get(), 0u);
                     EXPECT_EQ(s.value2.Get(), 0xAB);
                   }});
  // Every edit of a handle array is a record, in the order made; records
  // without a value carry the null id.
  cases.push_back({18, {17, 17},
                   [](ReplicatedObject& o, Helpers& h) {
                     auto& s = static_cast<ReplicatedFriendMatchSessionInfo&>(o);
                     s.value0.Set(0x01020304u);
                     s.value1.Set(9);
                     // The array goes from [1] to [1, 2], then [2, 2], then [2]. All four steps
                     // are sent rather than the end result, and the receiver reaches the same
                     // array by replaying them in order.
                     s.events.Insert(0, ReplicatedObjectHandle(h[0]));
                     s.events.Insert(1, ReplicatedObjectHandle(h[1]));
                     s.events.Set(0, ReplicatedObjectHandle(h[1]));
                     s.events.Erase(1);
                   },
                   Mask(3, {0, 1, 2}).Put(0x01020304u, 32).Put(9, 8).Put(0, 1).Put(4, 16) + Record(0, 2, 1) +
                       Record(1, 2, 2) + Record(0, 1, 2) + Record(1, 3, kNullObjectId),
                   [](ReplicatedObject& o, ReplicatedObjectCollection& c) {
                     auto& s = static_cast<ReplicatedFriendMatchSessionInfo&>(o);
                     EXPECT_EQ(s.value0.Get(), 0x01020304u);
                     EXPECT_EQ(s.value1.Get(), 9);
                     ASSERT_EQ(s.events.Count(), 1u);
                     // Shows that the set was applied as well as the erase: without it, the
                     // element left at index 0 would be object 1.
                     EXPECT_EQ(s.GetEvent(0), c.FindObject(2));
                   }});
  // The session's own properties follow the base session's 38.
  cases.push_back({19, {16, 18},
                   [](ReplicatedObject& o, Helpers& h) {
                     auto& s = static_cast<ReplicatedSession&>(o);
                     // Property 0 belongs to the base session, so this update uses both parts of
                     // the mask: bit 0 of the first, and bits 6 to 13 of the second for properties
                     // 38 to 45.
                     s.open.Set(true);
                     // The two helpers are objects 1 and 2, and each reference is written as a
                     // bare 16-bit id with no array record around it.
                     s.multiplayerSessionInfo.Set(h[0]);
                     s.friendMatchSessionInfo.Set(h[1]);
                     s.lobbyCountdownRunning.Set(1);
                     s.lobbyCountdownSeconds.Set(30);
                     // This value was already 0, yet property 42 is expected in the update along
                     // with the others.
                     s.startCountdownRunning.Set(0);
                     s.startCountdownSeconds.Set(5);
                     s.raceStarting.Set(1);
                     // The session type takes a single bit, which is why the expected update ends
                     // with Put(1, 1) after five 32-bit numbers.
                     s.sessionType.Set(ReplicatedSession::kSessionTypeOther);
                   },
                   Mask(46, {0, 38, 39, 40, 41, 42, 43, 44, 45}).Put(1, 1).Put(1, 16).Put(2, 16).Put(1, 32).Put(30, 32)
                       .Put(0, 32).Put(5, 32).Put(1, 32).Put(1, 1),
                   [](ReplicatedObject& o, ReplicatedObjectCollection& c) {
                     auto& s = static_cast<ReplicatedSession&>(o);
                     EXPECT_TRUE(s.open.Get());
                     EXPECT_EQ(s.GetMultiplayerSessionInfo(), c.FindObject(1));
                     EXPECT_EQ(s.GetFriendMatchSessionInfo(), c.FindObject(2));
                     EXPECT_EQ(s.lobbyCountdownRunning.Get(), 1);
                     EXPECT_EQ(s.lobbyCountdownSeconds.Get(), 30);
                     EXPECT_EQ(s.startCountdownSeconds.Get(), 5);
                     EXPECT_EQ(s.raceStarting.Get(), 1);
                     EXPECT_EQ(s.sessionType.Get().Get(), ReplicatedSession::kSessionTypeOther);
                   }});
  // The player's own properties follow the base player's 31.
  cases.push_back({20, {},
                   [](ReplicatedObject& o, Helpers&) {
                     auto& s = static_cast<ReplicatedPlayer&>(o);
                     // The player's properties straddle the split in the mask: 31 is the last bit
                     // of the first number, and 32 to 35 are the four bits of the second.
                     s.carListIndex.Set(3);
                     // Three bits hold this choice, so its range on the wire is 0 to 7.
                     s.startChoice.Set(5);
                     s.raceScore.Set(1200);
                     s.raceWins.Set(2);
                     s.raceStartedAck.Set(1);
                   },
                   Mask(36, {31, 32, 33, 34, 35}).Put(3, 32).Put(5, 3).Put(1200, 32).Put(2, 32).Put(1, 32),
                   [](ReplicatedObject& o, ReplicatedObjectCollection&) {
                     auto& s = static_cast<ReplicatedPlayer&>(o);
                     EXPECT_EQ(s.carListIndex.Get(), 3);
                     EXPECT_EQ(uint32_t(s.startChoice.Get()), 5u);
                     EXPECT_EQ(s.raceScore.Get(), 1200);
                     EXPECT_EQ(s.raceWins.Get(), 2);
                     EXPECT_EQ(s.raceStartedAck.Get(), 1);
                   }});

  // Each case gets fresh collections, so ids start from 1 again and no earlier change can leak
  // into the expected bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.classId));
    GameCollection sender(kGameOwner);
    std::vector<ReplicatedObjectHandle> owners;  // the last release destroys each
    Helpers helpers;
    std::vector<std::vector<uint8_t>> creates;
    // Helpers must be added before the tested object, since ids are handed out in the order of
    // AddObject.
    for (uint16_t helperClass : c.helperClasses) {
      helpers.push_back(CreateReplicatedObject(helperClass));
      owners.emplace_back(helpers.back());
      ASSERT_TRUE(sender.collection.AddObject(helpers.back()));
      creates.push_back(CreateMessage(48, 0, uint16_t(helpers.size()), helperClass));
    }
    ReplicatedObject* object = CreateReplicatedObject(c.classId);
    owners.emplace_back(object);
    ASSERT_TRUE(sender.collection.AddObject(object));
    const uint16_t id = uint16_t(helpers.size() + 1);
    creates.push_back(CreateMessage(48, 0, id, c.classId));
    // Checked with an assertion that stops the test, because the loop after it indexes the sent
    // messages by position.
    ASSERT_EQ(sender.transport.sent.size(), creates.size());
    for (size_t i = 0; i < creates.size(); ++i) EXPECT_EQ(sender.transport.sent[i].bytes, creates[i]);

    // Settles the changes that new objects start with, such as a session's countdowns. Otherwise
    // SendChanges would also report those, and the single update expected below would not match.
    for (ReplicatedObject* h : helpers) h->DispatchChanged();
    object->DispatchChanged();
    c.set(*object, helpers);
    // Drops the recorded creates, leaving the coming update as the one message to compare.
    sender.transport.sent.clear();
    sender.collection.SendChanges();
    ASSERT_EQ(sender.transport.sent.size(), 1u);
    const std::vector<uint8_t> update = UpdateMessage(49, 0, id, c.update);
    EXPECT_EQ(sender.transport.sent[0].bytes, update);

    // The receiver is fed the expected bytes, not the sender's output, so reading is tested on its
    // own. Creates and update share one sender, and so the update is accepted, even for a session,
    // which here belongs to kGameOwner.
    GameCollection receiver;
    for (const auto& m : creates) ASSERT_TRUE(Deliver(receiver.collection, m, kGameOwner));
    ASSERT_TRUE(Deliver(receiver.collection, update, kGameOwner)) << receiver.collection.GetLastRefusal();
    ReplicatedObject* copy = receiver.collection.FindObject(id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetClassId(), c.classId);
    c.check(*copy, receiver.collection);
    // Releases the objects, after which the collection must no longer list any. The raw pointers
    // in helpers and object are dangling from here on.
    owners.clear();
    EXPECT_EQ(sender.collection.GetObjectCount(), 0u);
  }
}

// A handle that arrives before its object resolves once the object's
// create comes.
TEST(GameReplicatedClassTest, SessionInformationResolvesWhenItArrivesLate) {
  GameCollection receiver;
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, 1, 19), kGameHost));
  auto* session = static_cast<ReplicatedSession*>(receiver.collection.FindObject(1));
  // Object 2 does not exist yet. The update is nevertheless accepted, with the id kept in the
  // handle until it can be resolved.
  ASSERT_TRUE(Deliver(receiver.collection, UpdateMessage(49, 0, 1, Mask(46, {38}).Put(2, 16)), kGameHost));
  EXPECT_EQ(session->GetMultiplayerSessionInfo(), nullptr);
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, 2, 16), kGameHost));
  // This check gives the next one its meaning: if both the accessor and FindObject returned null,
  // the comparison alone would pass.
  ASSERT_NE(session->GetMultiplayerSessionInfo(), nullptr);
  EXPECT_EQ(session->GetMultiplayerSessionInfo(), receiver.collection.FindObject(2));
}

// Full writes (what a joining peer gets), resizes and an edit list that ends
// in a clear.
TEST(GameReplicatedClassTest, HandleArraysInFullAndInEdits) {
  // Sender and receiver are kept in step by hand. Objects 1 and 2 are player data and object 3 is
  // the status on both sides, and just the status's updates are carried across.
  GameCollection sender(kGameOwner);
  std::vector<ReplicatedObjectHandle> owners;
  auto* data1 = new IngamePlayerData;
  auto* data2 = new IngamePlayerData;
  auto* status = new IngameReplicationStatus;
  for (ReplicatedObject* o : {static_cast<ReplicatedObject*>(data1), static_cast<ReplicatedObject*>(data2),
                              static_cast<ReplicatedObject*>(status)}) {
    owners.emplace_back(o);
    ASSERT_TRUE(sender.collection.AddObject(o));
  }
  GameCollection receiver;
  for (uint16_t id = 1; id <= 2; ++id) ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, id, 4), kGameOwner));
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, 3, 14), kGameOwner));
  // This value is given to the receiver's copy alone; the sender never sets it. If the copy were
  // destroyed and made anew later on, the value would be gone, which the check after the clear
  // depends on.
  ASSERT_TRUE(Deliver(receiver.collection, UpdateMessage(49, 0, 2, Mask(2, {0}).Put(0xBEEF, 16)), kGameOwner));
  auto* copy = static_cast<IngameReplicationStatus*>(receiver.collection.FindObject(3));
  std::vector<uint32_t> operations;
  // The listener copies the array's journal while the change is being announced. Clearing first
  // means operations describes the latest update alone, not the whole history.
  copy->AddChangedListener([&](ReplicatedObject&) {
    operations.clear();
    for (const auto& r : copy->playerData.GetJournal()) operations.push_back(r.operation);
  });
  // Three objects give six messages. The status was added last, so the final message is its full
  // update.
  auto sendAll = [&] {
    sender.transport.sent.clear();
    sender.collection.SendAllTo(5);
    EXPECT_EQ(sender.transport.sent.size(), 6u);
    return sender.transport.sent.back().bytes;
  };
  // One message is expected because the edits between calls touch the status alone.
  auto sendChanges = [&] {
    sender.transport.sent.clear();
    sender.collection.SendChanges();
    EXPECT_EQ(sender.transport.sent.size(), 1u);
    return sender.transport.sent.back().bytes;
  };

  // An empty array in full: the bit 1 and a 16-bit zero.
  std::vector<uint8_t> full = UpdateMessage(30, 0, 3, Mask(2, {0, 1}).Put(0, 1).Put(1, 1).Put(0, 16));
  EXPECT_EQ(sendAll(), full);
  // Without this, the marks left from creation would add the flag to the next update and its
  // expected mask, property 1 alone, would be wrong.
  sender.collection.SendChanges();  // the creates' first updates, sent and forgotten

  // A resize pads with null handles, which go as 0xFFFE.
  status->playerData.Insert(0, ReplicatedObjectHandle(data2));
  // The count goes from 1 to 3, sent as one record with 3 in its index field. The receiver adds
  // the two null elements itself.
  status->playerData.Resize(3);
  std::vector<uint8_t> edits = UpdateMessage(49, 0, 3, Mask(2, {1}).Put(0, 1).Put(2, 16) + Record(0, 2, 2) +
                                                          Record(3, 4, kNullObjectId));
  EXPECT_EQ(sendChanges(), edits);
  ASSERT_TRUE(Deliver(receiver.collection, edits, kGameOwner)) << receiver.collection.GetLastRefusal();
  ASSERT_EQ(copy->playerData.Count(), 3u);
  EXPECT_EQ(copy->GetPlayerData(0), receiver.collection.FindObject(2));
  EXPECT_EQ(copy->playerData[1].GetId(), kNullObjectId);
  EXPECT_EQ(copy->playerData[2].GetId(), kNullObjectId);
  EXPECT_EQ(operations, (std::vector<uint32_t>{kArrayInsert, kArrayResize}));

  // The same three elements in full: count 3, then ids 2, null and null, 48 bits in place of the
  // records.
  full = UpdateMessage(30, 0, 3, Mask(2, {0, 1}).Put(0, 1).Put(1, 1).Put(3, 16).Put(2, 16).Put(kNullObjectId, 16)
                                     .Put(kNullObjectId, 16));
  EXPECT_EQ(sendAll(), full);
  // A full array read leaves a clear and one insert per element to pass on.
  ASSERT_TRUE(Deliver(receiver.collection, full, kGameOwner)) << receiver.collection.GetLastRefusal();
  EXPECT_EQ(operations, (std::vector<uint32_t>{kArrayClear, kArrayInsert, kArrayInsert, kArrayInsert}));
  EXPECT_EQ(copy->GetPlayerData(0), receiver.collection.FindObject(2));

  // A clear and the same objects again, in one update: the other peer's
  // copies, held by the array alone, survive the clear with their values.
  status->playerData.Clear();
  // With the clear before it, this update holds six records: one clear and five inserts. Object 2
  // goes to index 0 and object 1 to indexes 1 to 4, so the next free index is 5.
  status->playerData.Insert(0, ReplicatedObjectHandle(data2));
  for (uint32_t i = 1; i < 5; ++i) status->playerData.Insert(i, ReplicatedObjectHandle(data1));
  ASSERT_TRUE(Deliver(receiver.collection, sendChanges(), kGameOwner)) << receiver.collection.GetLastRefusal();
  ASSERT_EQ(copy->playerData.Count(), 5u);
  ASSERT_NE(copy->GetPlayerData(0), nullptr);
  EXPECT_EQ(copy->GetPlayerData(0), receiver.collection.FindObject(2));
  // Proves the copy is the one that was there before the clear, as nothing sent since then carries
  // this value.
  EXPECT_EQ(copy->GetPlayerData(0)->value.Get(), 0xBEEF);
  EXPECT_EQ(copy->GetPlayerData(4), receiver.collection.FindObject(1));

  // Then an insert at 5 and a clear: both records go, in order, and the
  // other peer ends empty.
  status->playerData.Insert(5, ReplicatedObjectHandle(data1));
  status->playerData.Clear();
  // The clear makes the insert pointless, but the edits are not folded together: the count is 2
  // and the insert's record still comes first.
  edits = UpdateMessage(49, 0, 3, Mask(2, {1}).Put(0, 1).Put(2, 16) + Record(5, 2, 1) + Record(0, 0, kNullObjectId));
  EXPECT_EQ(sendChanges(), edits);
  ASSERT_TRUE(Deliver(receiver.collection, edits, kGameOwner)) << receiver.collection.GetLastRefusal();
  EXPECT_EQ(copy->playerData.Count(), 0u);
  EXPECT_EQ(operations, (std::vector<uint32_t>{kArrayInsert, kArrayClear}));
  EXPECT_EQ(receiver.collection.GetRefusedCount(), 0u);
  owners.clear();
}

// Updates of the game's classes that no peer may apply: each is refused
// with a reason and leaves every object as it was; the owner is still heard.
TEST(GameReplicatedClassTest, HostileUpdatesAreRefusedAndChangeNothing) {
  // Objects 1, 2, 4 and 5 are created by the owner and object 3 by the host. An update's sender is
  // judged against the creator, so these choices decide which of the cases below fail for their
  // sender alone.
  GameCollection game;
  ReplicatedObjectCollection& c = game.collection;
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 1, 14), kGameOwner));
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 2, 18), kGameOwner));
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 3, 19), kGameHost));
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 4, 20), kGameOwner));
  ASSERT_TRUE(Deliver(c, CreateMessage(48, 0, 5, 4), kGameOwner));
  // One element in the status's array and one in the friend match's.
  ASSERT_TRUE(Deliver(c, UpdateMessage(49, 0, 1, Mask(2, {1}).Put(0, 1).Put(1, 16) + Record(0, 2, 5)), kGameOwner));
  // With exactly one element in each array, the limits are easy to hit: a set or erase at 1 is
  // just past the end, while an insert at 1 would still be a valid append, so the bad insert uses
  // 2.
  ASSERT_TRUE(Deliver(c, UpdateMessage(49, 0, 2, Mask(3, {2}).Put(0, 1).Put(1, 16) + Record(0, 2, 5)), kGameOwner));
  ASSERT_EQ(c.GetRefusedCount(), 0u);

  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    int32_t sender;
  };
  // The start shared by the status cases: the array alone, as edits, with one record announced.
  // What is appended decides what is wrong with the message.
  const TestBits statusEdit = Mask(2, {1}).Put(0, 1).Put(1, 16);
  // Some cases announce more than they carry, such as 60000 elements with one handle, or a mask of
  // 30 bits where 36 are needed. The erase after a clear names index 0, valid when the update
  // begins but not once the clear has run, so edits have to be checked against the running count.
  // The last three are well formed and fail for their sender.
  std::vector<Case> cases = {
      {"an element count beyond the data", UpdateMessage(49, 0, 1, Mask(2, {1}).Put(1, 1).Put(60000, 16).Put(5, 16)), kGameOwner},
      {"an edit count beyond the data", UpdateMessage(49, 0, 1, Mask(2, {1}).Put(0, 1).Put(1000, 16) + Record(0, 2, 5)), kGameOwner},
      {"a set past the end", UpdateMessage(49, 0, 1, statusEdit + Record(1, 1, 5)), kGameOwner},
      {"an insert past the count", UpdateMessage(49, 0, 1, statusEdit + Record(2, 2, 5)), kGameOwner},
      {"an erase past the end", UpdateMessage(49, 0, 1, statusEdit + Record(1, 3, kNullObjectId)), kGameOwner},
      {"an edit cut inside its handle", UpdateMessage(49, 0, 1, TestBits(statusEdit).Put(0, 7).Put(2, 3).Put(5, 8)), kGameOwner},
      {"an erase after a clear", UpdateMessage(49, 0, 2, Mask(3, {2}).Put(0, 1).Put(2, 16) + Record(0, 0, kNullObjectId) +
                                                           Record(0, 3, kNullObjectId)), kGameOwner},
      // A good flag before a bad array: the flag stays false.
      {"a good value before a bad edit", UpdateMessage(49, 0, 1, Mask(2, {0, 1}).Put(1, 1).Put(0, 1).Put(1, 16) +
                                                                   Record(3, 1, 5)), kGameOwner},
      {"the session's values end early", UpdateMessage(49, 0, 3, Mask(46, {40, 41}).Put(1, 32).Put(30, 16)), kGameHost},
      {"the session's handle cut short", UpdateMessage(49, 0, 3, Mask(46, {38}).Put(2, 8)), kGameHost},
      {"the player's mask cut short", UpdateMessage(49, 0, 4, TestBits().Put(0, 30)), kGameOwner},
      {"the player's values end early", UpdateMessage(49, 0, 4, Mask(36, {32, 33}).Put(5, 3).Put(9, 20)), kGameOwner},
      {"the host's session from a player", UpdateMessage(49, 0, 3, Mask(46, {44}).Put(1, 32)), kGameOwner},
      {"another peer's player", UpdateMessage(49, 0, 4, Mask(36, {33}).Put(99999, 32)), kGameStranger},
      {"another peer's status", UpdateMessage(49, 0, 1, Mask(2, {0}).Put(1, 1)), kGameStranger},
  };
  // Operations 5 to 7 do not exist.
  for (uint32_t op = 5; op <= 7; ++op) {
    // The 3-bit field can hold 0 to 7, and 0 to 4 are in use, so these are all the remaining
    // values.
    cases.push_back({"an edit of an unknown operation", UpdateMessage(49, 0, 2, Mask(3, {2}).Put(0, 1).Put(1, 16) +
                                                                              Record(0, op, 5)), kGameOwner});
  }

  std::vector<std::vector<uint8_t>> before;
  // Taken after the setup updates, so the one-element arrays are part of the state that must
  // survive. Object id is stored at id - 1.
  for (uint16_t id = 1; id <= 5; ++id) before.push_back(Snapshot(*c.FindObject(id)));
  uint32_t refused = 0;
  for (const Case& k : cases) {
    EXPECT_FALSE(Deliver(c, k.message, k.sender)) << k.what;
    // The counter must rise by exactly one per message, so a refusal that goes uncounted or is
    // counted twice shows up at the case that caused it.
    EXPECT_EQ(c.GetRefusedCount(), ++refused) << k.what;
    EXPECT_FALSE(c.GetLastRefusal().empty()) << k.what;
    // All five objects are compared, not just the one addressed, and in full. A value applied
    // before the bad part of a message was reached, such as the flag, would therefore be noticed.
    for (uint16_t id = 1; id <= 5; ++id) EXPECT_EQ(Snapshot(*c.FindObject(id)), before[id - 1]) << k.what << ", object " << id;
  }
  EXPECT_EQ(c.GetObjectCount(), 5u);

  // The owners go on being heard.
  ASSERT_TRUE(Deliver(c, UpdateMessage(49, 0, 1, Mask(2, {0}).Put(1, 1)), kGameOwner));
  EXPECT_TRUE(static_cast<IngameReplicationStatus*>(c.FindObject(1))->flag.Get());
  // Again a message refused earlier, when the owner sent it. Coming from the host, who created the
  // session, it is applied.
  ASSERT_TRUE(Deliver(c, UpdateMessage(49, 0, 3, Mask(46, {44}).Put(1, 32)), kGameHost));
  EXPECT_EQ(static_cast<ReplicatedSession*>(c.FindObject(3))->raceStarting.Get(), 1);
  // The two accepted updates must leave the count where the last refused case put it.
  EXPECT_EQ(c.GetRefusedCount(), refused);
}

}  // namespace
