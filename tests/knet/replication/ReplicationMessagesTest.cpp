// Replicated objects, properties and their messages: every class created and
// updated from bytes written from the message descriptions, and what a
// sending peer writes compared bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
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

// The receiving collections take their messages from this peer. As the host it may create and
// update objects, so no message in these tests is refused because of who sent it.
constexpr int32_t kMessageHost = 1;
constexpr int32_t kMessageLocal = 0;

// The transport comes before the collection that holds its address, so it outlives it. Tests use
// one of these as the sender, whose transport records the frames, and another as the receiver that
// is fed those bytes.
struct MessageCollection {
  RecordingTransport transport;
  ReplicatedObjectCollection collection{0, true, &transport};
  MessageCollection() {
    collection.SetLocalPeer(kMessageLocal);
    collection.SetHostPeer(kMessageHost);
  }
};

// An update starts with a mask of one bit per property, so a class with a wrong property count
// would shift every bit after the mask. The table is indexed by class id minus one, since ids
// start at 1.
TEST(ReplicatedClassTest, RegistryHoldsTheTwentyClassesInOrder) {
  const uint32_t propertyCounts[kReplicatedClassCount] = {6, 2, 1, 2, 3, 31, 11, 5, 5, 3,
                                                          3, 3, 38, 2, 2, 5, 3, 3, 46, 36};
  ASSERT_EQ(GetReplicatedClassRegistry().size(), kReplicatedClassCount);
  for (uint32_t id = 1; id <= kReplicatedClassCount; ++id) {
    // The objects are in no collection, so they still have kNoObjectId and the unique_ptr alone
    // owns them.
    std::unique_ptr<ReplicatedObject> object(CreateReplicatedObject(id));
    ASSERT_TRUE(object) << id;
    EXPECT_EQ(object->GetClassId(), id);
    EXPECT_EQ(object->GetPropertyCount(), propertyCounts[id - 1]) << "class " << id;
    EXPECT_EQ(object->GetId(), kNoObjectId);
    EXPECT_TRUE(object->IsChanged());  // a new object sends everything
    for (uint32_t p = 0; p < object->GetPropertyCount(); ++p) EXPECT_TRUE(object->GetProperty(p)->IsChanged());
  }
  // The two ids just outside the range, 0 and 21, give null rather than an object.
  EXPECT_EQ(CreateReplicatedObject(0), nullptr);
  EXPECT_EQ(CreateReplicatedObject(kReplicatedClassCount + 1), nullptr);
  // Registry id 11 makes the group time with its behaviour.
  std::unique_ptr<ReplicatedObject> group(CreateReplicatedObject(11));
  EXPECT_NE(dynamic_cast<NetworkGroupTime*>(group.get()), nullptr);
}

// The worked example: a group-time player whose bool alone changed to true.
TEST(ReplicationMessageTest, WorkedExampleIsByteExactBothWays) {
  MessageCollection sender;
  auto* player = new ReplicatedNetworkGroupTimePlayer;
  ASSERT_TRUE(sender.collection.AddObject(player));
  ASSERT_EQ(sender.transport.sent.size(), 1u);
  EXPECT_EQ(sender.transport.sent[0].bytes, CreateMessage(48, 0, 1, 10));
  // A new object has all its properties marked as changed. Dispatching clears the marks, so the
  // update that follows names only the bool; without it, all three properties would be sent.
  player->DispatchChanged();
  player->excluded.Set(true);
  sender.collection.SendChanges();
  ASSERT_EQ(sender.transport.sent.size(), 2u);
  // The length 5 counts the bytes after it: collection 0, object id 1 with the low byte first, and
  // two data bytes. Bits fill each byte from the top. Property 1 of three gives the mask 010 and
  // the bool adds a 1, so the data starts 0101 and the first byte is 0x50.
  const std::vector<uint8_t> expected = {49, 5, 0, 1, 0, 0x50, 0x00};
  EXPECT_EQ(sender.transport.sent[1].bytes, expected);

  MessageCollection receiver;
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, 1, 10), kMessageHost));
  ASSERT_TRUE(Deliver(receiver.collection, expected, kMessageHost));
  auto* copy = dynamic_cast<ReplicatedNetworkGroupTimePlayer*>(receiver.collection.FindObject(1));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->excluded.Get());
  // The receiver dispatches the change as part of the delivery, so nothing is left marked and the
  // value would not be sent on as a local change.
  EXPECT_FALSE(copy->IsChanged());  // notified
  // No handle owns this object, so the test deletes it, and does so while the sender's collection
  // still exists.
  delete player;
}

// Every class from a create (48 or 31) and an update (49 or 30) that sets its
// property 0, the bits written from the class's property list.
TEST(ReplicationMessageTest, EveryClassIsCreatedAndUpdatedFromItsBytes) {
  // One entry per class: the data bits of an update, and a check that casts the object to its
  // class and reads the value back.
  struct Case {
    uint16_t classId;
    TestBits bits;
    std::function<bool(ReplicatedObject*)> check;
  };
  // Builds a mask that names property 0 alone, in n bits. The lowest bit is property 0, and a mask
  // wider than 32 bits is written as the first 32 properties followed by the rest: for 38
  // properties that is the value 1 in 32 bits, then 0 in 6.
  auto mask0 = [](uint32_t n) {
    TestBits b;
    if (n > 32) return b.Put(1, 32).Put(0, n - 32);
    return b.Put(1, n);
  };
  // Every byte of these two values is different, so a swapped or shifted byte cannot go unnoticed.
  const uint64_t userId = 0x1122334455667788ull;
  const int32_t sessionId = 0x01020304;
  std::vector<Case> cases;
  cases.push_back({1, mask0(6).Bytes(&userId, 8),
                   [&](ReplicatedObject* o) { return static_cast<ReplicatedVoiceInfo*>(o)->userId.Get().value == int64_t(userId); }});
  cases.push_back({2, mask0(2).Text("nitro"),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedUpgrade*>(o)->name.Get().View() == "nitro"; }});
  cases.push_back({3, mask0(1).Text("ab"),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedUserData*>(o)->data.Get().View() == "ab"; }});
  cases.push_back({4, mask0(2).Put(0xBEEF, 16),
                   [](ReplicatedObject* o) { return static_cast<IngamePlayerData*>(o)->value.Get() == 0xBEEF; }});
  // The leading 1 says that the whole array follows: a 16-bit count of 2, then two 32-bit
  // elements. The negative number checks that the sign survives.
  cases.push_back({5, mask0(3).Put(1, 1).Put(2, 16).Put(uint32_t(-5), 32).Put(9, 32), [](ReplicatedObject* o) {
                     auto& a = static_cast<ReplicatedRelayInformation*>(o)->numbers;
                     return a.Count() == 2 && a[0] == -5 && a[1] == 9;
                   }});
  cases.push_back({6, mask0(31).Put(0xA, 4),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedPlayerBase*>(o)->gameValue.Get() == 0xAu; }});
  // The handle names object 3. Object ids equal class ids in this test, and all the creates are
  // delivered before the first update, so it resolves to the real class 3 object and not to a
  // placeholder.
  cases.push_back({7, mask0(11).Put(3, 16), [](ReplicatedObject* o) {
                     ReplicatedObject* target = static_cast<ReplicatedScoreUpdateHelper*>(o)->player.Resolve();
                     return target && target->GetId() == 3 && target->GetClassId() == 3;
                   }});
  cases.push_back({8, mask0(5).Put(1, 1),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedKickVote*>(o)->inProgress.Get(); }});
  cases.push_back({9, mask0(5).Put(7, 4),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedRaceStatus*>(o)->value0.Get() == 7u; }});
  cases.push_back({10, mask0(3).Put(0xFFFFFFFE, 32),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedNetworkGroupTimePlayer*>(o)->peerId.Get() == -2; }});
  cases.push_back({11, mask0(3).Put(123456, 32),
                   [](ReplicatedObject* o) { return static_cast<NetworkGroupTime*>(o)->GetStartTime() == 123456u; }});
  // This list arrives as edits, not whole: a 0 bit, a count of two, then insert 5 at index 0 and
  // insert 7 at index 1. The second insert is valid only because the first has already made the
  // count one.
  cases.push_back({12, mask0(3).Put(0, 1).Put(2, 16).Put(0, 7).Put(2, 3).Put(5, 16).Put(1, 7).Put(2, 3).Put(7, 16),
                   [](ReplicatedObject* o) {
                     auto& a = static_cast<ReplicatedRelays*>(o)->list0;
                     return a.Count() == 2 && a[0] == 5 && a[1] == 7;
                   }});
  // With 38 properties the mask no longer fits in 32 bits, so this case also covers the two-part
  // mask.
  cases.push_back({13, mask0(38).Put(1, 1),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedSessionBase*>(o)->open.Get(); }});
  cases.push_back({14, mask0(2).Put(1, 1),
                   [](ReplicatedObject* o) { return static_cast<IngameReplicationStatus*>(o)->flag.Get(); }});
  cases.push_back({15, mask0(2).Put(uint32_t(-77), 32),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedCityPoolItem*>(o)->value0.Get() == -77; }});
  cases.push_back({16, mask0(5).Text("track/a"), [](ReplicatedObject* o) {
                     return static_cast<ReplicatedMultiplayerSessionInfo*>(o)->text0.Get().View() == "track/a";
                   }});
  cases.push_back({17, mask0(3).Put(12, 32),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedEventPoolItem*>(o)->value0.Get() == 12; }});
  cases.push_back({18, mask0(3).Put(uint32_t(sessionId), 32), [&](ReplicatedObject* o) {
                     return static_cast<ReplicatedFriendMatchSessionInfo*>(o)->value0.Get() == uint32_t(sessionId);
                   }});
  cases.push_back({19, mask0(46).Put(1, 1),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedSession*>(o)->open.Get(); }});
  cases.push_back({20, mask0(36).Put(5, 4),
                   [](ReplicatedObject* o) { return static_cast<ReplicatedPlayer*>(o)->gameValue.Get() == 5u; }});
  // Catches a class that was added to the registry without a case here.
  ASSERT_EQ(cases.size(), kReplicatedClassCount);

  MessageCollection receiver;
  for (const Case& c : cases) {
    // Odd class ids use one pair of message kinds, 48 and 49, and even ones the other, 31 and 30,
    // so both creates and both updates are covered in a single pass.
    const uint8_t createKind = c.classId % 2 ? 48 : 31;
    ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(createKind, 0, c.classId, c.classId), kMessageHost)) << c.classId;
  }
  for (const Case& c : cases) {
    const uint8_t updateKind = c.classId % 2 ? 49 : 30;
    ASSERT_TRUE(Deliver(receiver.collection, UpdateMessage(updateKind, 0, c.classId, c.bits), kMessageHost))
        << "class " << c.classId << ": " << receiver.collection.GetLastRefusal();
    ReplicatedObject* object = receiver.collection.FindObject(c.classId);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetClassId(), c.classId);
    EXPECT_TRUE(c.check(object)) << "class " << c.classId;
  }
  EXPECT_EQ(receiver.collection.GetRefusedCount(), 0u);
}

// What one peer writes, the other reads back to the same state, for every
// class with every property set (full updates, as a joining peer gets them).
TEST(ReplicationMessageTest, JoinSnapshotCarriesEveryClassWhole) {
  MessageCollection sender;
  std::vector<ReplicatedObject*> locals;
  // Strong handles own the local objects: the last release destroys each.
  std::vector<ReplicatedObjectHandle> owners;
  for (uint32_t id = 1; id <= kReplicatedClassCount; ++id) {
    // Ids are handed out from 1 in the order of adding, so object id, class id and position plus
    // one all agree. locals[18] is therefore the session, class 19, under id 19.
    locals.push_back(CreateReplicatedObject(id));
    owners.emplace_back(locals.back());
    ASSERT_TRUE(sender.collection.AddObject(locals.back()));
  }
  auto* session = static_cast<ReplicatedSession*>(locals[18]);
  session->name.Set("Sunday league");
  // The session holds its players strongly, while a player's handle back to the session is weak.
  // Two strong handles would keep each other's objects alive after all owners are gone.
  session->players.Insert(0, ReplicatedObjectHandle(locals[19]));
  session->players.Insert(1, ReplicatedObjectHandle(locals[5]));
  session->readyFlags.Resize(12);
  session->readyFlags.Set(3, true);
  session->ownerObjectId.Set(19);
  session->linkValue.Set(0xA1B2C3D4E5F60718ull);
  NETID host{7, {0x0100007F, 0, 0, 0}, {0x5CCC, 0, 0, 0}};
  session->hostAddress.Set({host});
  session->multiplayerSessionInfo.Set(locals[15]);
  session->startCountdownSeconds.Set(-3);
  static_cast<ReplicatedMultiplayerSessionInfo*>(locals[15])->text1.Set("league");
  static_cast<ReplicatedFriendMatchSessionInfo*>(locals[17])->events.Insert(0, ReplicatedObjectHandle(locals[16]));
  static_cast<IngameReplicationStatus*>(locals[13])->playerData.Insert(0, ReplicatedObjectHandle(locals[3]));
  auto* player = static_cast<ReplicatedPlayer*>(locals[19]);
  player->name.Set("Ann");
  player->value22.Set(1.0f);
  player->value23.Set(3.0f);
  player->session.Set(session);
  player->voiceInfo.Set(locals[0]);
  player->upgrades.Insert(0, ReplicatedObjectHandle(locals[1]));
  player->raceScore.Set(4321);
  auto* score = static_cast<ReplicatedScoreUpdateHelper*>(locals[6]);
  // The elements are 7 bits wide and 0x7F is the largest value they hold, so a lost or borrowed
  // bit would show in the second element.
  score->fields.Insert(0, BitType<7>(0x55));
  score->fields.Insert(1, BitType<7>(0x7F));

  // AddObject has already sent a create for each object. Those are dropped so that only the frames
  // of the snapshot are counted.
  sender.transport.sent.clear();
  sender.collection.SendAllTo(4);
  // One create and one update for each of the 20 classes, 40 frames in all. This holds only while
  // every update fits in one frame, so much longer values here would break the count.
  ASSERT_EQ(sender.transport.sent.size(), 2 * kReplicatedClassCount);
  for (size_t i = 0; i < sender.transport.sent.size(); ++i) {
    EXPECT_EQ(sender.transport.sent[i].connection, 4);
    EXPECT_EQ(sender.transport.sent[i].bytes[0], i < kReplicatedClassCount ? 31 : 30);  // creates first
  }

  MessageCollection receiver;
  // The frames are delivered in the order they were sent. Since all the creates come first, a
  // reference in an update finds its object even when that object's own update is still to come.
  for (const auto& m : sender.transport.sent) {
    ASSERT_TRUE(Deliver(receiver.collection, m.bytes, kMessageHost)) << receiver.collection.GetLastRefusal();
  }
  auto* copy = dynamic_cast<ReplicatedSession*>(receiver.collection.FindObject(19));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name.Get().View(), "Sunday league");
  ASSERT_EQ(copy->players.Count(), 2u);
  EXPECT_EQ(copy->GetPlayer(0), receiver.collection.FindObject(20));
  EXPECT_EQ(copy->GetPlayer(1), receiver.collection.FindObject(6));
  EXPECT_EQ(copy->readyFlags.Count(), 12u);
  EXPECT_TRUE(copy->readyFlags[3]);
  EXPECT_EQ(copy->linkValue.Get(), 0xA1B2C3D4E5F60718ull);
  EXPECT_TRUE(copy->hostAddress.Get().value == host);
  EXPECT_EQ(copy->startCountdownSeconds.Get(), -3);
  ASSERT_EQ(copy->GetMultiplayerSessionInfo(), receiver.collection.FindObject(16));
  EXPECT_EQ(copy->GetMultiplayerSessionInfo()->text1.Get().View(), "league");
  EXPECT_EQ(static_cast<ReplicatedFriendMatchSessionInfo*>(receiver.collection.FindObject(18))->GetEvent(0),
            receiver.collection.FindObject(17));
  EXPECT_EQ(static_cast<IngameReplicationStatus*>(receiver.collection.FindObject(14))->GetPlayerData(0),
            receiver.collection.FindObject(4));
  auto* playerCopy = dynamic_cast<ReplicatedPlayer*>(receiver.collection.FindObject(20));
  ASSERT_TRUE(playerCopy);
  EXPECT_EQ(playerCopy->name.Get().View(), "Ann");
  EXPECT_EQ(playerCopy->value23.Get(), 3.0f);
  EXPECT_EQ(playerCopy->raceScore.Get(), 4321);
  EXPECT_EQ(playerCopy->session.Resolve(), copy);
  EXPECT_EQ(playerCopy->voiceInfo.Resolve(), receiver.collection.FindObject(1));
  ASSERT_EQ(playerCopy->upgrades.Count(), 1u);
  auto* scoreCopy = dynamic_cast<ReplicatedScoreUpdateHelper*>(receiver.collection.FindObject(7));
  ASSERT_TRUE(scoreCopy);
  ASSERT_EQ(scoreCopy->fields.Count(), 2u);
  // The handle array and the bit fields are both checked at their last element, where an error in
  // element width would have added up.
  EXPECT_EQ(uint32_t(scoreCopy->fields[1]), 0x7Fu);
  // The weak session handle takes no reference; the strong ones do.
  EXPECT_EQ(copy->GetReferenceCount(), 0u);
  // The single reference comes from the session's players list; the receiving collection itself
  // holds none.
  EXPECT_EQ(playerCopy->GetReferenceCount(), 1u);

  // Dropping the owners destroys the objects, and each leaves its collection as it goes. Objects
  // that are also held by another object's handle, such as the players of the session, go when
  // that holder does, so the count still reaches zero.
  owners.clear();
  EXPECT_EQ(sender.collection.GetObjectCount(), 0u);
}

TEST(ReplicationMessageTest, SessionUpdateOfProperty31CarriesA38BitMask) {
  MessageCollection sender;
  auto* session = new ReplicatedSessionBase;
  ASSERT_TRUE(sender.collection.AddObject(session));
  session->DispatchChanged();
  session->ownerObjectId.Set(0x1234);
  sender.transport.sent.clear();
  sender.collection.SendChanges();
  ASSERT_EQ(sender.transport.sent.size(), 1u);
  // Property 31 is the top bit of the first 32, hence 0x80000000, and the remaining six bits are
  // zero. This is the last property before the mask crosses into its second part, where a shift by
  // the wrong width would show.
  const std::vector<uint8_t> expected = UpdateMessage(49, 0, 1, TestBits().Put(0x80000000u, 32).Put(0, 6).Put(0x1234, 16));
  EXPECT_EQ(sender.transport.sent[0].bytes, expected);
  delete session;
}

TEST(ReplicationMessageTest, ArrayEditsTravelAsRecordsAndInFull) {
  MessageCollection sender;
  auto* relays = new ReplicatedRelays;
  ASSERT_TRUE(sender.collection.AddObject(relays));
  relays->DispatchChanged();
  // Clearing a list that is already empty still leaves a record, and that record is part of the
  // expected bytes below.
  relays->list0.Clear();
  relays->list0.Insert(0, 5);
  relays->list0.Insert(1, 7);
  // A refused insert must leave no record either. Otherwise the receiver would be told to make an
  // edit that it has to refuse, and the whole update would be lost.
  EXPECT_FALSE(relays->list0.Insert(5, 1));  // beyond the count: refused
  sender.transport.sent.clear();
  sender.collection.SendChanges();
  ASSERT_EQ(sender.transport.sent.size(), 1u);
  // Mask 1 names list0, the 0 bit picks the record form, and 3 is the number of records. Each has
  // a 7-bit index, a 3-bit operation and a 16-bit value: clear is (0, 0, 0), then come insert (0,
  // 2, 5) and insert (1, 2, 7). Clear has no use for its index and value but still writes them, so
  // all records are the same size.
  const TestBits records = TestBits().Put(1, 3).Put(0, 1).Put(3, 16).Put(0, 7).Put(0, 3).Put(0, 16).Put(0, 7).Put(2, 3)
                               .Put(5, 16).Put(1, 7).Put(2, 3).Put(7, 16);
  EXPECT_EQ(sender.transport.sent[0].bytes, UpdateMessage(49, 0, 1, records));
  EXPECT_TRUE(relays->list0.GetJournal().empty());  // sent once

  sender.transport.sent.clear();
  // A joining peer has no earlier state to edit, so it gets the contents and not the records. The
  // journal is empty by now, which shows that the full form is written from the list itself.
  sender.collection.SendAllTo(2);
  ASSERT_EQ(sender.transport.sent.size(), 2u);
  // All three properties are named by mask 7. list0 is a 1 bit, the count 2 and the values 5 and
  // 7; the other two are a 1 bit and a count of 0, so an empty list is still written out.
  const TestBits full = TestBits().Put(7, 3).Put(1, 1).Put(2, 16).Put(5, 16).Put(7, 16).Put(1, 1).Put(0, 16).Put(1, 1).Put(0, 16);
  EXPECT_EQ(sender.transport.sent[1].bytes, UpdateMessage(30, 0, 1, full));

  // A full read leaves Clear and one Insert per element in the journal.
  MessageCollection receiver;
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(31, 0, 1, 12), kMessageHost));
  auto* copy = static_cast<ReplicatedRelays*>(receiver.collection.FindObject(1));
  std::vector<uint32_t> operations;
  // The journal is read inside the listener, while the change is being announced, so that the
  // listener can follow the edits one by one. The lambda keeps references to locals, which outlive
  // the delivery.
  copy->AddChangedListener([&](ReplicatedObject&) {
    for (const auto& r : copy->list0.GetJournal()) operations.push_back(r.operation);
  });
  ASSERT_TRUE(Deliver(receiver.collection, UpdateMessage(30, 0, 1, full), kMessageHost));
  // Starting with a clear makes a full read correct whatever the list held before; the two inserts
  // are the elements 5 and 7.
  EXPECT_EQ(operations, (std::vector<uint32_t>{kArrayClear, kArrayInsert, kArrayInsert}));
  delete relays;
}

TEST(ReplicationMessageTest, ValueEncodingsTable) {
  // make returns a new object that the caller owns, and bits is everything after the object id,
  // mask included.
  struct Case {
    const char* what;
    std::function<ReplicatedObject*()> make;
    TestBits bits;  // the whole update's data after a full build
  };
  // In the second case 0x1F appears twice with different meanings: first it is the 5-bit mask with
  // every property set, then the value that was stored, of which only 0xF is written. In the
  // third, the player handle was never set and goes out as 0xFFFE, and the 7-bit element follows
  // its 16-bit count without padding.
  const std::vector<Case> cases = {
      {"a string is its characters and a zero byte",
       [] {
         auto* o = new ReplicatedUserData;
         o->data.Set("ab");
         return o;
       },
       TestBits().Put(1, 1).Put(0x61, 8).Put(0x62, 8).Put(0, 8)},
      {"a 4-bit field writes its low 4 bits",
       [] {
         auto* o = new ReplicatedRaceStatus;
         o->value0.Set(0x1F);
         return o;
       },
       TestBits().Put(0x1F, 5).Put(0xF, 4).Put(0, 4).Put(0, 4).Put(0, 1).Put(0, 32)},
      {"bit fields of 7 bits go as 7 bits in full",
       [] {
         auto* o = new ReplicatedScoreUpdateHelper;
         o->fields.Insert(0, BitType<7>(0x41));
         return o;
       },
       TestBits().Put(0x7FF, 11).Put(0xFFFE, 16).Put(1, 1).Put(0, 16).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 16)
           .Put(1, 1).Put(1, 16).Put(0x41, 7).Put(0, 64).Put(0, 1).Put(0, 32).Put(0, 224).Put(0, 1)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ReplicatedObject> object(c.make());
    uint8_t message[kMaxUpdateMessageBytes];
    uint32_t size = 0;
    // The second argument picks the form: 0 writes every property in full, 1 writes only what has
    // changed. The objects are in no collection, so the object id in the frame is kNoObjectId.
    object->BuildUpdateMessage(message, 0, &size);
    const std::vector<uint8_t> expected = UpdateMessage(30, 0, kNoObjectId, c.bits);
    EXPECT_EQ(std::vector<uint8_t>(message, message + size), expected) << c.what;
  }
  // The record form of the 7-bit array holds 32-bit values.
  auto* score = new ReplicatedScoreUpdateHelper;
  // Clears the marks of the new object, so that only the array is named in the mask. It is
  // property 5, hence 1u << 5 in 11 bits.
  score->DispatchChanged();
  score->fields.Insert(0, BitType<7>(0x41));
  uint8_t message[kMaxUpdateMessageBytes];
  uint32_t size = 0;
  score->BuildUpdateMessage(message, 1, &size);
  EXPECT_EQ(std::vector<uint8_t>(message, message + size),
            UpdateMessage(30, 0, kNoObjectId, TestBits().Put(1u << 5, 11).Put(0, 1).Put(1, 16).Put(0, 7).Put(2, 3).Put(0x41, 32)));
  // A handle to an object in no collection is written as 0xFFFF.
  auto* target = new IngamePlayerData;
  // Dispatching again drops the mark left by the array edit, which BuildUpdateMessage did not
  // clear. Without it the mask would name the array as well as the handle.
  score->DispatchChanged();
  score->player.Set(target);
  score->BuildUpdateMessage(message, 1, &size);
  EXPECT_EQ(std::vector<uint8_t>(message, message + size), UpdateMessage(30, 0, kNoObjectId, TestBits().Put(1, 11).Put(0xFFFF, 16)));
  delete score;  // releases the player: its only reference
}

TEST(ReplicationMessageTest, AnUnchangedObjectStillSendsItsMaskAndAnEmptyClassNone) {
  auto* player = new ReplicatedNetworkGroupTimePlayer;
  player->DispatchChanged();
  uint8_t message[kMaxUpdateMessageBytes];
  uint32_t size = 0;
  // Building an update does not ask whether there is anything to send: three zero mask bits still
  // go out. Leaving out an unchanged object is up to the caller.
  player->BuildUpdateMessage(message, 1, &size);
  EXPECT_EQ(std::vector<uint8_t>(message, message + size), UpdateMessage(30, 0, kNoObjectId, TestBits().Put(0, 3)));
  int fired = 0;
  player->AddChangedListener([&](ReplicatedObject&) { ++fired; });
  player->DispatchChanged();  // not changed: nothing fires
  EXPECT_EQ(fired, 0);
  // Set marks the property without comparing the values, so writing the same value again fires the
  // listeners once more. Callers that want silence must compare first.
  player->peerId.Set(player->peerId.Get());  // the same value still counts
  player->DispatchChanged();
  EXPECT_EQ(fired, 1);
  delete player;
  // The base class by itself has no properties, so there is not even a mask to write. The five
  // bytes are the kind, the length, the collection id and the two-byte object id, and the length 3
  // counts the last three.
  ReplicatedObject placeholder;
  placeholder.BuildUpdateMessage(message, 0, &size);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(message[1], 3);  // no data bytes
}

TEST(ReplicationMessageTest, AnUpdateTooLargeForOneFrameIsSplit) {
  MessageCollection sender;
  auto* session = new ReplicatedSessionBase;
  ASSERT_TRUE(sender.collection.AddObject(session));
  session->DispatchChanged();
  // Each string takes 201 bytes with its zero byte. The two together need 402, more than a
  // one-byte length can describe, so they cannot share a frame.
  session->name.Set(KCORE::String(std::string(200, 'n').c_str()));
  session->text20.Set(KCORE::String(std::string(200, 't').c_str()));
  session->password.Set("pw");
  sender.transport.sent.clear();
  sender.collection.SendChanges();
  // Two frames are enough for the three changed strings, the short password included. Each frame
  // is a complete update with a mask of its own, so the receiver applies it without waiting for
  // the other.
  ASSERT_EQ(sender.transport.sent.size(), 2u);
  MessageCollection receiver;
  // The create that AddObject sent was cleared from the record, so the receiver is given one by
  // hand, with class id 13 under the same object id 1.
  ASSERT_TRUE(Deliver(receiver.collection, CreateMessage(48, 0, 1, 13), kMessageHost));
  for (const auto& m : sender.transport.sent) {
    EXPECT_LE(m.bytes.size(), kMaxUpdateMessageBytes);
    ASSERT_TRUE(Deliver(receiver.collection, m.bytes, kMessageHost)) << receiver.collection.GetLastRefusal();
  }
  auto* copy = static_cast<ReplicatedSessionBase*>(receiver.collection.FindObject(1));
  // Both long strings arrive whole. If the second frame named a property from the first again with
  // less data, one of these lengths would be wrong.
  EXPECT_EQ(copy->name.Get().Length(), 200u);
  EXPECT_EQ(copy->text20.Get().Length(), 200u);
  EXPECT_EQ(copy->password.Get().View(), "pw");
  delete session;
}

}  // namespace
