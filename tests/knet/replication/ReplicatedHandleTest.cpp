// Object handles and the collection's bookkeeping: ids, placeholders that
// late creates replace, removal, closing and reopening.
#include <gtest/gtest.h>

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

constexpr int32_t kHandleHost = 1;

// The transport is declared before the collection that keeps its address, so it is constructed
// first and destroyed last. Swapping the members would leave the collection with a pointer to a
// transport that is already gone.
struct HandleCollection {
  RecordingTransport transport;
  ReplicatedObjectCollection collection{0, true, &transport};
  HandleCollection() {
    collection.SetLocalPeer(0);
    // The host is a peer other than the local one, so messages delivered as kHandleHost come from
    // outside and have the host's rights.
    collection.SetHostPeer(kHandleHost);
  }
};

TEST(ReplicatedObjectCollectionTest, IdsCountUpAndFollowObjectsAddedWithIds) {
  HandleCollection c;
  // The handles own these objects, and they are declared after the collection. They are therefore
  // destroyed first, and the objects go while the collection they belong to still exists.
  ReplicatedObjectHandle a(new ReplicatedUserData), b(new ReplicatedUserData), d(new ReplicatedUserData);
  ASSERT_TRUE(c.collection.AddObject(a.Resolve()));
  ASSERT_TRUE(c.collection.AddObject(b.Resolve()));
  EXPECT_EQ(a.Resolve()->GetId(), 1);
  EXPECT_EQ(b.Resolve()->GetId(), 2);
  EXPECT_FALSE(c.collection.AddObject(a.Resolve()));  // in the collection already
  ASSERT_TRUE(c.collection.AddObjectWithId(d.Resolve(), 10));
  // The next id moves past the highest one given by hand: ids 1 and 2 were counted out, 10 was
  // chosen, so 11 follows rather than 3.
  EXPECT_EQ(c.collection.GetNextObjectId(), 11);
  // A new object starts out changed; adding it under a given id clears that, so it has nothing
  // waiting to be sent.
  EXPECT_FALSE(d.Resolve()->IsChanged());
  ReplicatedObjectHandle e(new ReplicatedUserData);
  EXPECT_FALSE(c.collection.AddObjectWithId(e.Resolve(), kNoObjectId));
  EXPECT_FALSE(c.collection.AddObjectWithId(e.Resolve(), 10));  // taken
  // Neither failed call may use up an id, so the next one is still 11.
  EXPECT_EQ(c.collection.GetNextObjectId(), 11);
  // Handles made before the objects had ids send the ids they have now.
  a.RefreshId();
  EXPECT_EQ(a.GetId(), 1);
}

TEST(ReplicatedObjectCollectionTest, ClosingDetachesAndReopeningTakesOnlyTheNewId) {
  HandleCollection c;
  ReplicatedObjectHandle a(new ReplicatedUserData);
  ASSERT_TRUE(c.collection.AddObject(a.Resolve()));
  // Closing lets go of the objects without destroying them. The handle still owns its object,
  // which is why its id can be read afterwards.
  c.collection.Close();
  EXPECT_EQ(a.Resolve()->GetId(), kNoObjectId);
  EXPECT_EQ(c.collection.GetObjectCount(), 0u);
  // A closed collection makes no placeholder, so callers of FindOrCreateObject must expect null.
  EXPECT_EQ(c.collection.FindOrCreateObject(3), nullptr);
  EXPECT_FALSE(Deliver(c.collection, CreateMessage(48, 0, 5, 3), kHandleHost));
  // Open gives the collection a new id, which the messages carry in the byte after the length. The
  // create for 0 is then refused and the same create for 7 is taken.
  c.collection.Open(7);
  EXPECT_FALSE(Deliver(c.collection, CreateMessage(48, 0, 5, 3), kHandleHost));  // another collection's
  EXPECT_TRUE(Deliver(c.collection, CreateMessage(48, 7, 5, 3), kHandleHost));
  // The count is one, not two: reopening does not bring back the object that was detached by
  // Close.
  EXPECT_EQ(c.collection.GetObjectCount(), 1u);
}

TEST(ReplicatedObjectHandleTest, NullAndLocalHandles) {
  ReplicatedObjectHandle none;
  EXPECT_EQ(none.Resolve(), nullptr);
  EXPECT_EQ(none.GetId(), kNullObjectId);
  auto* data = new ReplicatedUserData;
  {
    ReplicatedObjectHandle local(data);
    EXPECT_EQ(local.Resolve(), data);  // no lookup: it has no collection
    // A new object starts with no references, so the first strong handle brings the count to one
    // and a copy brings it to two.
    EXPECT_EQ(data->GetReferenceCount(), 1u);
    ReplicatedObjectHandle copy(local);
    EXPECT_EQ(data->GetReferenceCount(), 2u);
    WeakReplicatedObjectHandle weak(data);
    WeakReplicatedObjectHandle weakCopy(weak);
    // Changing the id of the copy leaves the other weak handle and the count alone.
    weakCopy.SetId(kNullObjectId);
    EXPECT_EQ(data->GetReferenceCount(), 2u);  // weak handles never count
    // The two strong handles end with this block. With this third reference the count falls from
    // three to one; without it the object would be destroyed and the check after the block would
    // read freed memory.
    data->AddReference();                      // keep it past the handles
  }
  EXPECT_EQ(data->GetReferenceCount(), 1u);
  data->ReleaseReference();  // the last release destroys it
}

TEST(ReplicatedObjectHandleTest, AReferenceResolvesOnceItsCreateArrives) {
  HandleCollection c;
  // A player whose voice-info handle names object 7 before 7 exists.
  ASSERT_TRUE(Deliver(c.collection, CreateMessage(48, 0, 2, 6), kHandleHost));
  TestBits bits;
  // Bit 19 of the player's 31-bit mask is the voice-info handle, and a handle travels as a 16-bit
  // object id, here 7.
  bits.Put(1u << 19, 31).Put(7, 16);
  ASSERT_TRUE(Deliver(c.collection, UpdateMessage(49, 0, 2, bits), kHandleHost)) << c.collection.GetLastRefusal();
  auto* player = dynamic_cast<ReplicatedPlayerBase*>(c.collection.FindObject(2));
  ASSERT_TRUE(player);
  EXPECT_EQ(player->voiceInfo.Resolve(), nullptr);
  // Pending tells a handle whose object has not arrived from one that is null. Resolve returns
  // null for both, so it cannot be used to tell them apart.
  EXPECT_TRUE(player->voiceInfo.Get().IsPending());
  EXPECT_EQ(player->voiceInfo.Resolve(), nullptr);  // still only a placeholder
  ASSERT_TRUE(c.collection.FindObject(7));
  // Class id 0 marks the placeholder. It has no properties, so the next update can name six of
  // them with mask 0x3F, bring no values, and still be accepted.
  EXPECT_EQ(c.collection.FindObject(7)->GetClassId(), 0u);

  // An update for the placeholder reads nothing; the create replaces it.
  EXPECT_TRUE(Deliver(c.collection, UpdateMessage(49, 0, 7, TestBits().Put(0x3F, 6)), kHandleHost));
  ASSERT_TRUE(Deliver(c.collection, CreateMessage(48, 0, 7, 1), kHandleHost));
  // The object is looked up again because the create put a different object under id 7; a pointer
  // to the placeholder must not be used past this point.
  ReplicatedObject* voice = c.collection.FindObject(7);
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->GetClassId(), 1u);
  EXPECT_EQ(player->voiceInfo.Resolve(), voice);
  EXPECT_FALSE(player->voiceInfo.Get().IsPending());
  // The one reference is the player's handle, which now holds the new object. Being in the
  // collection adds none.
  EXPECT_EQ(voice->GetReferenceCount(), 1u);
  // A second create for the id is ignored.
  EXPECT_FALSE(Deliver(c.collection, CreateMessage(48, 0, 7, 2), kHandleHost));
  EXPECT_EQ(c.collection.FindObject(7), voice);
  // Deliver returns false for the second create, but it is not counted as refused. Code that
  // watches the refusal count will therefore not see an ignored create.
  EXPECT_EQ(c.collection.GetRefusedCount(), 0u);
}

TEST(ReplicatedObjectHandleTest, ARemovedObjectsHandleBecomesNull) {
  HandleCollection c;
  ASSERT_TRUE(Deliver(c.collection, CreateMessage(48, 0, 3, 4), kHandleHost));
  ReplicatedObject* data = c.collection.FindObject(3);
  ReplicatedObjectHandle strong;
  // A handle built from an id needs both the collection and the id before Resolve can look the
  // object up.
  strong.SetCollection(&c.collection);
  strong.SetId(3);
  WeakReplicatedObjectHandle weak;
  weak.SetCollection(&c.collection);
  weak.SetId(3);
  ASSERT_EQ(strong.Resolve(), data);
  ASSERT_EQ(weak.Resolve(), data);
  // Both handles have resolved by now, yet only the strong one added a reference.
  EXPECT_EQ(data->GetReferenceCount(), 1u);
  c.collection.RemoveObject(data);
  EXPECT_EQ(strong.Resolve(), nullptr);
  EXPECT_TRUE(strong.IsNull());
  EXPECT_EQ(weak.Resolve(), nullptr);
  // The strong handle has given up its reference, but the object still exists. Reaching zero
  // through removal does not destroy it, so it must be deleted by hand below.
  EXPECT_EQ(data->GetReferenceCount(), 0u);
  EXPECT_EQ(data->GetId(), kNoObjectId);
  delete data;  // removed objects belong to the remover
  // Destroying an object nulls the handles that still name it.
  ASSERT_TRUE(Deliver(c.collection, CreateMessage(48, 0, 4, 4), kHandleHost));
  // The weak handle became null when object 3 was removed, but it can be pointed at a new id
  // without setting the collection again.
  weak.SetId(4);
  ASSERT_TRUE(weak.Resolve());
  // Deleting an object that is still in the collection also takes it out, so the later lookup of
  // id 4 finds nothing instead of a dangling pointer.
  delete c.collection.FindObject(4);
  EXPECT_EQ(weak.Resolve(), nullptr);
  EXPECT_EQ(c.collection.FindObject(4), nullptr);
}

TEST(ReplicatedObjectHandleTest, AHandleWithoutACollectionResolvesToNull) {
  ReplicatedObjectHandle orphan;
  orphan.SetId(12);
  EXPECT_EQ(orphan.Resolve(), nullptr);
}

}  // namespace
