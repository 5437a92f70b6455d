// The client's frame journal: tracked slots, dirty bits, byte and call
// records with their rewind and replay; the client components' remote
// requests over it; and the lockstep protocol's single-player answers.

#include <gtest/gtest.h>

#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/PagedJournal.h"
#include "kengine/sync/Replication.h"

namespace {

using KENGINE::FrameJournal;
using KENGINE::GameClient;

class FrameJournalTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    client = std::make_unique<GameClient>(nullptr, "Client");
    journal = client->GetFrameJournal();
    ASSERT_EQ(FrameJournal::GetCurrent(), journal);
  }
  void TearDown() override {
    client.reset();
    PoolTest::TearDown();
  }
  std::unique_ptr<GameClient> client;
  FrameJournal* journal = nullptr;
};

TEST_F(FrameJournalTest, ByteSlotsHoldTheirBlockAndGoToTheClientForSending) {
  uint8_t bytes[40] = {};
  std::vector<KCORE::Property<bool>> props(40);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(props[i].Bind(KCORE::PropertyPath(KCORE::StringFormat("Client.Sync.Flag%d", i).c_str()), false, 0));
    EXPECT_EQ(journal->RegisterByteSlot(&bytes[i], props[i], nullptr), i);
    EXPECT_EQ(journal->GetSlot(i)->block, props[i].GetBlock());
    EXPECT_TRUE(client->GetWritingContext().IsRegistered(props[i].GetBlock()));
    EXPECT_TRUE(props[i].GetBlock()->HasFlags(KCORE::PropertyFlags::Registered));
  }
  // 32 slots a word: slot 32 took a second word.
  EXPECT_EQ(journal->GetDirtyWordCount(), 2u);
  EXPECT_EQ(journal->GetSlot(5)->kind, FrameJournal::SlotByte);
  EXPECT_EQ(journal->GetSlot(5)->target, &bytes[5]);

  KCORE::Property<bool> unbound;
  EXPECT_EQ(journal->RegisterByteSlot(&bytes[0], unbound, nullptr), -1);
  EXPECT_EQ(journal->RegisterByteSlot(nullptr, props[0], nullptr), -1);
  EXPECT_EQ(journal->GetSlot(40), nullptr);
  EXPECT_EQ(journal->GetSlot(-1), nullptr);
}

TEST_F(FrameJournalTest, FlushWritesOnlyDirtySlotsAndResetSlotLetsTheBlockGo) {
  uint8_t first = 0, second = 0;
  {
    KCORE::Property<bool> a("Client.A", false, 0);
    KCORE::Property<bool> b("Client.B", false, 0);
    ASSERT_EQ(journal->RegisterByteSlot(&first, a, nullptr), 0);
    ASSERT_EQ(journal->RegisterByteSlot(&second, b, nullptr), 1);
  }
  // The handles are gone; the slots keep the blocks.
  KCORE::PropertyBlockBase* blockB = pool_.FindBlock("Client.B");
  ASSERT_NE(blockB, nullptr);
  first = 1;
  second = 1;
  journal->MarkSlotDirty(1);
  journal->MarkSlotDirty(7);  // no such slot: ignored
  EXPECT_TRUE(journal->IsSlotDirty(1));
  journal->FlushDirtySlots();
  EXPECT_FALSE(*pool_.GetValuePtr<bool>("Client.A"));
  EXPECT_TRUE(*pool_.GetValuePtr<bool>("Client.B"));
  EXPECT_FALSE(journal->IsSlotDirty(1));

  const uint32_t refs = blockB->GetRefCount();
  journal->MarkSlotDirty(1);
  journal->ResetSlot(1);
  EXPECT_EQ(journal->GetSlot(1)->kind, FrameJournal::SlotFree);
  EXPECT_FALSE(journal->IsSlotDirty(1));
  // The client's send registration still holds the block.
  EXPECT_EQ(blockB->GetRefCount(), refs - 1);
  journal->ResetSlot(1);   // twice: nothing more
  journal->ResetSlot(99);  // out of range
  EXPECT_EQ(journal->GetSlotCount(), 2);
}

TEST_F(FrameJournalTest, AByteSlotKeepsItsOldValueOnceAndARewindBringsItBack) {
  uint8_t ready = 0;
  KCORE::Property<bool> p("Client.Ready", false, 0);
  const int slot = journal->RegisterByteSlot(&ready, p, nullptr);
  journal->SetCatchUpPending(false);
  journal->EndFrame();  // frame 0: nothing changed
  ASSERT_TRUE(journal->SetByte(slot, 1));
  EXPECT_TRUE(journal->IsSlotSaved(slot));
  EXPECT_TRUE(journal->SetByte(slot, 1));  // the old value is kept once
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(*pool_.GetValuePtr<bool>("Client.Ready"));  // published when the frame ends
  journal->EndFrame();
  EXPECT_TRUE(*pool_.GetValuePtr<bool>("Client.Ready"));
  EXPECT_EQ(journal->GetFrameCount(), 2);

  // Back to the base frame, then forward through the recorded frames.
  journal->RewindAndStep(0);
  EXPECT_EQ(ready, 0);
  EXPECT_FALSE(journal->IsSlotSaved(slot));
  journal->ReplayNextFrame();
  EXPECT_EQ(ready, 1);
  journal->RewindTo(1);  // both frames confirmed: nothing left to undo
  journal->Rewind();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(journal->GetBaseFrame(), 2);

  EXPECT_FALSE(journal->SetByte(slot + 1, 1));  // no such slot
  journal->ResetSlot(slot);
  EXPECT_FALSE(journal->SetByte(slot, 0));
}

struct JournalTarget {
  std::vector<uint32_t> seen;
  bool flagSeenAtCall = false;
  void Take(uint32_t v) {
    seen.push_back(v);
    flagSeenAtCall = *KCORE::PropertyPool::GetCurrent()->GetValuePtr<bool>("Client.Flag");
  }
};

TEST_F(FrameJournalTest, MemberCallsFlushSlotsForwardWaitForACatchUpAndReplayAfterARewind) {
  JournalTarget target;
  const KCORE::PropertyDelegate call = KENGINE::RpcDelegate1<JournalTarget, uint32_t, &JournalTarget::Take>(&target);
  uint8_t flag = 0;
  KCORE::Property<bool> flagProperty("Client.Flag", false, 0);
  const int flagSlot = journal->RegisterByteSlot(&flag, flagProperty, nullptr);

  // A call slot whose block counts the arguments it is handed.
  std::vector<uint32_t> forwarded;
  struct Counter {
    std::vector<uint32_t>* out;
    void Hit(const KCORE::PropertyFunctionValue& v) { out->push_back(v.arguments[0]); }
  } counter{&forwarded};
  KCORE::PropertyFunctionHandle function;
  ASSERT_TRUE(function.Bind("Client.Boost", KCORE::PropertyDelegate::Make<Counter, &Counter::Hit>(&counter)));
  KCORE::PropertyDelegate filled;
  const int callSlot = journal->RegisterCallSlot(function, &filled);
  EXPECT_EQ(filled, function.GetBlock()->GetValue().delegate);
  EXPECT_TRUE(client->GetWritingContext().IsRegistered(function.GetBlock()));

  // The client starts with a catch-up pending: the call waits for it.
  ASSERT_TRUE(journal->IsCatchUpPending());
  ASSERT_TRUE(journal->SetByte(flagSlot, 1));
  const uint32_t arg = 42;
  journal->RecordMemberCall(callSlot, call, &arg);
  EXPECT_TRUE(*pool_.GetValuePtr<bool>("Client.Flag"));  // flushed first
  EXPECT_EQ(forwarded, std::vector<uint32_t>{42});
  EXPECT_TRUE(target.seen.empty());
  journal->EndFrame();
  journal->CatchUp();
  EXPECT_EQ(target.seen, std::vector<uint32_t>{42});
  EXPECT_TRUE(target.flagSeenAtCall);
  journal->CatchUp();  // nothing new recorded: no call
  EXPECT_EQ(target.seen.size(), 1u);

  // Without a pending catch-up the call is made at once.
  const uint32_t seven = 7;
  journal->RecordMemberCall(callSlot, call, &seven);
  EXPECT_EQ(target.seen, (std::vector<uint32_t>{42, 7}));
  // An empty call and an unknown slot: recorded, nothing called or sent.
  journal->RecordMemberCall(-1, KCORE::PropertyDelegate(), &seven);
  EXPECT_EQ(forwarded.size(), 2u);
  journal->EndFrame();

  // A rewind to the base frame and a replay make the recorded calls again,
  // in order, with the tracked values as they stood; nothing is sent again.
  journal->RewindAndStep(0);
  EXPECT_EQ(target.seen, (std::vector<uint32_t>{42, 7, 42}));
  journal->ReplayNextFrame();
  EXPECT_EQ(target.seen, (std::vector<uint32_t>{42, 7, 42, 7}));
  EXPECT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(journal->GetCallTableSize(), 1u);  // one target, one handle
  journal->Reset();
  EXPECT_EQ(journal->GetCallTableSize(), 0u);
  journal->CatchUp();
  EXPECT_EQ(target.seen.size(), 4u);
}

TEST_F(FrameJournalTest, ResetDropsWithheldCallsAndForgetTargetSilencesItsRecords) {
  JournalTarget target;
  const KCORE::PropertyDelegate call = KENGINE::RpcDelegate1<JournalTarget, uint32_t, &JournalTarget::Take>(&target);
  const uint32_t one = 1;
  journal->SetCatchUpPending(true);
  journal->RecordMemberCall(-1, call, &one);
  journal->ForgetTarget(&target);
  journal->CatchUp();
  EXPECT_TRUE(target.seen.empty());
  journal->SetCatchUpPending(true);
  journal->RecordMemberCall(-1, call, &one);
  journal->Reset();
  journal->CatchUp();
  EXPECT_TRUE(target.seen.empty());
}

// A member call that a replayed call makes is not recorded again: its own
// record replays it.
struct Chain {
  KENGINE::FrameJournal* journal = nullptr;
  std::vector<uint32_t> seen;
  void Outer(uint32_t v) {
    seen.push_back(v);
    const uint32_t inner = v + 100;
    journal->RecordMemberCall(-1, KENGINE::RpcDelegate1<Chain, uint32_t, &Chain::Inner>(this), &inner);
  }
  void Inner(uint32_t v) { seen.push_back(v); }
};

TEST_F(FrameJournalTest, CallsMadeWhileReplayingAreNotRecordedTwice) {
  Chain chain{journal, {}};
  journal->SetCatchUpPending(false);
  journal->EndFrame();
  const uint32_t five = 5;
  journal->RecordMemberCall(-1, KENGINE::RpcDelegate1<Chain, uint32_t, &Chain::Outer>(&chain), &five);
  journal->EndFrame();
  EXPECT_EQ(chain.seen, (std::vector<uint32_t>{5, 105}));
  for (int round = 0; round < 3; ++round) {
    journal->Rewind();
    journal->CatchUp();
  }
  // Each catch-up: the outer call (whose inner one is not recorded) and the
  // inner call's own record.
  EXPECT_EQ(chain.seen, (std::vector<uint32_t>{5, 105, 5, 105, 5, 105, 5, 105}));
}

// Member-call records cross page ends wherever the other records leave the
// cursor; the replay reads them where the writer put them.
TEST_F(FrameJournalTest, MemberCallRecordsAcrossPageEndsReplayWithTheirArguments) {
  JournalTarget target;
  KCORE::Property<bool> flagProperty("Client.Flag", false, 0);
  uint8_t bytes[3] = {};
  std::vector<KCORE::Property<bool>> props(3);
  int slots[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(props[i].Bind(KCORE::PropertyPath(KCORE::StringFormat("Client.B%d", i).c_str()), false, 0));
    slots[i] = journal->RegisterByteSlot(&bytes[i], props[i], nullptr);
  }
  const KCORE::PropertyDelegate call = KENGINE::RpcDelegate1<JournalTarget, uint32_t, &JournalTarget::Take>(&target);
  journal->SetCatchUpPending(false);
  journal->EndFrame();
  const uint32_t freeBefore = journal->GetPool().GetFreeCount();
  std::vector<uint32_t> made;
  for (uint32_t frame = 0; frame < 3000; ++frame) {
    // 0 to 3 byte records before the call, so that its pieces fall at every
    // offset a page can leave.
    for (uint32_t i = 0; i < frame % 4; ++i) journal->SetByte(slots[i], uint8_t((frame >> i) & 1));
    journal->RecordMemberCall(-1, call, &frame);
    made.push_back(frame);
    if (frame % 3 == 0) journal->RecordMemberCall(-1, KCORE::PropertyDelegate(), &frame);  // no call
    journal->EndFrame();
  }
  EXPECT_EQ(target.seen, made);
  EXPECT_GT(freeBefore - journal->GetPool().GetFreeCount(), 10u);
  EXPECT_FALSE(journal->IsExhausted());
  target.seen.clear();
  journal->RewindAndStep(0);
  while (journal->GetReplayFrame() >= 0) journal->ReplayNextFrame();
  EXPECT_EQ(target.seen, made);
}

// A member-call record placed at a chosen distance from the end of its page:
// the kind byte, the routine's number, the call's handle and the argument
// (4 bytes each, aligned) break over the page end where the writer moved
// them, and the replay must take each piece from the same place. A record
// that ends exactly at the page end takes no new page.
TEST_F(FrameJournalTest, MemberCallRecordsAtThePageEndReplayFromWhereTheyWereWritten) {
  struct Seen {
    std::vector<uint32_t> values;
    void Take(uint32_t v) { values.push_back(v); }
  };
  constexpr uint32_t kEnd = KENGINE::JournalPage::kDataBytes;
  constexpr uint32_t kRecord = 16;  // from an aligned cursor
  struct Case {
    uint32_t fromEnd;    // bytes between the probe's kind byte and the page end
    bool emptyProbe;     // the probe has no target and no function
    uint32_t pagesTaken;  // by the probe record alone
    const char* what;
  } cases[] = {
      {20, false, 0, "fits with room to spare"},
      {16, false, 0, "the argument ends exactly at the page end"},
      {13, false, 0, "unaligned kind, the argument ends exactly at the page end"},
      {16, true, 0, "an empty call ending exactly at the page end"},
      {12, false, 1, "the handle ends at the page end, the argument on the next page"},
      {9, true, 1, "an empty call straddling before its argument"},
      {8, false, 1, "the routine's number ends at the page end, the call on the next page"},
      {4, false, 1, "the kind byte alone on the old page"},
      {1, false, 1, "the kind byte is the page's last byte"},
      {0, false, 1, "the whole record on the next page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    const KCORE::PropertyDelegate call = KENGINE::RpcDelegate1<Seen, uint32_t, &Seen::Take>(&seen);
    journal->Reset();  // the writer at the start of a fresh page, nothing pending
    // Empty calls of 16 bytes, then one-byte frame ends, up to the probe's offset.
    const uint32_t at = kEnd - c.fromEnd;
    const uint32_t zero = 0;
    for (uint32_t i = 0; i < at / kRecord; ++i) journal->RecordMemberCall(-1, KCORE::PropertyDelegate(), &zero);
    for (uint32_t i = 0; i < at % kRecord; ++i) journal->EndFrame();
    const uint32_t freeBefore = journal->GetPool().GetFreeCount();
    const uint32_t probe = 0xA1B2C3D4u, follower = 0x0BADF00Du;
    journal->RecordMemberCall(-1, c.emptyProbe ? KCORE::PropertyDelegate() : call, &probe);
    EXPECT_EQ(freeBefore - journal->GetPool().GetFreeCount(), c.pagesTaken);
    journal->RecordMemberCall(-1, call, &follower);  // read where the probe left the cursor
    journal->EndFrame();
    std::vector<uint32_t> once = {probe, follower};
    if (c.emptyProbe) once = {follower};
    ASSERT_EQ(seen.values, once);

    // Replayed from the base: by the catch-up, then frame by frame.
    seen.values.clear();
    journal->Rewind();
    journal->CatchUp();
    EXPECT_EQ(seen.values, once);
    seen.values.clear();
    journal->RewindAndStep(0);
    while (journal->GetReplayFrame() >= 0) journal->ReplayNextFrame();
    EXPECT_EQ(seen.values, once);
  }
  journal->Reset();
}

// A client component with one remote request carrying a word.
class Booster : public KENGINE::ClientComponent {
 public:
  Booster(KENGINE::GameClientServerBase* owner, const char* name) : ClientComponent(owner, "", name) {
    KCORE::PropertyFunctionHandle handle;
    handle.Bind(GetFullPath() + KCORE::PropertyPath("FillBoost"),
                KENGINE::RpcDelegate1<Booster, uint32_t, &Booster::OnFill>(this));
    RegisterRpc1(fill, handle, KCORE::PROPERTY_UINT32);
  }
  void OnFill(uint32_t amount) { local.push_back(amount); }
  RpcCall fill;
  std::vector<uint32_t> local;
};

TEST_F(FrameJournalTest, RemoteRequestsRunOnceAndTravelOnceThroughTheirBlock) {
  auto* booster = new Booster(client.get(), "Booster");
  ASSERT_GE(booster->fill.slot, 0);
  KCORE::PropertyBlockFunction* block = journal->GetSlotFunction(booster->fill.slot);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetValue().argumentTypes[0], KCORE::PROPERTY_UINT32);
  EXPECT_TRUE(client->GetWritingContext().IsRegistered(block));
  // The block itself no longer runs the handler: the call member does.
  EXPECT_TRUE(block->GetValue().delegate.IsEmpty());
  EXPECT_EQ(booster->fill.handler.object, booster);

  // At once, catch-up pending or not.
  ASSERT_TRUE(journal->IsCatchUpPending());
  journal->EndFrame();
  booster->CallRpc(booster->fill.slot, 5);
  EXPECT_EQ(booster->local, std::vector<uint32_t>{5});
  EXPECT_EQ(block->GetValue().arguments[0], 5u);
  journal->EndFrame();
  // Its record is read past when the frames are applied again.
  journal->CatchUp();
  journal->RewindTo(0);
  journal->Rewind();
  journal->CatchUp();
  EXPECT_EQ(booster->local, std::vector<uint32_t>{5});
  booster->CallRpc(12345, 1);  // no such slot
  EXPECT_EQ(booster->local.size(), 1u);

  const int slot = booster->fill.slot;
  booster->Release();
  EXPECT_EQ(journal->GetSlot(slot)->kind, FrameJournal::SlotFree);
  journal->Rewind();
  journal->CatchUp();
  EXPECT_FALSE(journal->IsExhausted());
}

TEST_F(FrameJournalTest, ARequestThatCannotBindTakesNoSlot) {
  KCORE::PropertyFunctionHandle taken;
  struct Other {
    void Hit(const KCORE::PropertyFunctionValue&) {}
  } other;
  ASSERT_TRUE(taken.Bind("Client.Late.FillBoost", KCORE::PropertyDelegate::Make<Other, &Other::Hit>(&other)));
  auto* booster = new Booster(client.get(), "Late");
  EXPECT_EQ(booster->fill.slot, -1);
  booster->CallRpc(booster->fill, 3);
  EXPECT_TRUE(booster->local.empty());
  booster->Release();
}

TEST(LockStepProtocolTest, SinglePlayerWithoutAProtocolAndClampedPeers) {
  ASSERT_EQ(KENGINE::LockStepProtocol::GetCurrent(), nullptr);
  EXPECT_EQ(KENGINE::LockStepProtocol::CurrentPeerCount(), 1);
  EXPECT_EQ(KENGINE::LockStepProtocol::CurrentOwnPeerNumber(), 0);
  EXPECT_EQ(KENGINE::LockStepProtocol::CurrentAbsentPeerMask(), 0u);
  {
    KENGINE::LockStepProtocol protocol;
    KENGINE::LockStepProtocol::SetCurrent(&protocol);
    protocol.SetPeers(40, 20);
    EXPECT_EQ(KENGINE::LockStepProtocol::CurrentPeerCount(), 16);
    EXPECT_EQ(KENGINE::LockStepProtocol::CurrentOwnPeerNumber(), 0);
    protocol.SetPeers(3, 2);
    protocol.SetPeerAbsent(1, true);
    protocol.SetPeerAbsent(16, true);
    protocol.SetAbsentPeerMask(protocol.GetAbsentPeerMask() | 0x10000u);
    EXPECT_EQ(KENGINE::LockStepProtocol::CurrentOwnPeerNumber(), 2);
    EXPECT_EQ(KENGINE::LockStepProtocol::CurrentAbsentPeerMask(), 0x2u);
    EXPECT_TRUE(protocol.IsPeerAbsent(1));
    EXPECT_FALSE(protocol.IsPeerAbsent(-1));
  }
  EXPECT_EQ(KENGINE::LockStepProtocol::GetCurrent(), nullptr);
}

}  // namespace
