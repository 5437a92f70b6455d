// The votes that decide a frame: every peer (voter) reports on every peer's
// input (subject) through the rows of a later frame's record; a majority
// decides present or not yet, too few reports leave it in doubt; a voter
// whose row reached no other machine within the limit is left out by every
// machine alike; lagging peers are dropped, the local peer never. Cases
// built on the records directly.
#include <gtest/gtest.h>

#include "kengine/sync/LockStepProtocol.h"

namespace {

using KENGINE::LockStepFrame;
using KENGINE::LockStepFrameView;
using KENGINE::LockStepProtocol;

constexpr int32_t kFrame = 10;

// Three peers (this one 0), online timing: history 25, limit 19, delay 4.
struct VoteMatch {
  LockStepProtocol protocol;
  LockStepFrame* base = nullptr;
  LockStepFrame* decider = nullptr;

  explicit VoteMatch(int32_t deciderFrame = kFrame + 1, int peers = 3) {
    protocol.ApplyStandardTiming(true);
    protocol.SetPeers(peers, 0);
    protocol.Reset();
    base = protocol.GetFrame(kFrame);
    decider = protocol.GetFrame(deciderFrame);
  }
  // What voter i reported at the decider about subject p: 1 holds, 0 lacks,
  // -1 no report.
  void Report(int voter, int subject, int what) {
    decider->ack[voter][subject] = what < 0 ? LockStepFrame::kNone : kFrame - 1;
    decider->filled[voter][subject] = what == 1 ? kFrame : kFrame - 1;
  }
  void ReportAll(int subject, int what) {
    for (int i = 0; i < protocol.GetPeerCount(); ++i) Report(i, subject, what);
  }
};

TEST(LockStepVoteTest, StatusesFromTheVotes) {
  struct Case {
    const char* what;
    int votes[3];  // voters 0, 1, 2 about subject 1 (1 holds, 0 lacks, -1 no report)
    int status;    // 0 not yet, 1 present, 3 in doubt
  };
  const Case cases[] = {
      {"all hold", {1, 1, 1}, 1},
      {"two of three hold", {1, 1, 0}, 1},
      {"one holds, one lacks, one silent", {1, 0, -1}, 3},
      {"all lack", {0, 0, 0}, 0},
      {"two lack, one silent: silence cannot outvote them", {0, 0, -1}, 0},
      {"one holds, two silent", {1, -1, -1}, 3},
      {"two hold, one silent: silence cannot outvote them", {1, 1, -1}, 1},
  };
  for (const Case& c : cases) {
    VoteMatch m;
    for (int i = 0; i < 3; ++i) m.Report(i, 1, c.votes[i]);
    LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
    EXPECT_EQ(view.PeerStatus(1), c.status) << c.what;
  }
}

TEST(LockStepVoteTest, ADroppedSubjectIsDroppedWhateverTheVotersSay) {
  VoteMatch m;
  m.ReportAll(2, 1);
  m.protocol.DropPeerFrom(2, kFrame);
  LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
  EXPECT_EQ(view.PeerStatus(2), 2);
  EXPECT_EQ(view.ReportStatus(0, 2), 2);
  // From a later frame only: the frame before still counts the votes.
  VoteMatch later;
  later.ReportAll(2, 1);
  later.protocol.DropPeerFrom(2, kFrame + 1);
  LockStepFrameView before(&later.protocol, later.base, later.decider, kFrame);
  EXPECT_EQ(before.PeerStatus(2), 1);
}

TEST(LockStepVoteTest, DroppedAndExcludedVotersAbstainAndAllAbstainingIsNotYet) {
  VoteMatch m;
  m.ReportAll(0, 1);
  m.protocol.DropPeerFrom(1, kFrame + 1);  // dropped by the decider's frame
  m.decider->ExcludeReporter(2);
  m.decider->CountReporter(0);
  LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
  EXPECT_EQ(view.ReportStatus(1, 0), 4);
  EXPECT_EQ(view.ReportStatus(2, 0), 4);
  EXPECT_EQ(view.PeerStatus(0), 1) << "the one voter left holds it";
  m.decider->ExcludeReporter(0);
  view.ClearCache();
  EXPECT_EQ(view.PeerStatus(0), 0) << "no votes: 0 >= 0 + 0";
}

TEST(LockStepVoteTest, OnePeerWithoutAHistoryLimitWaitsOnlyForItsOwnInput) {
  {
    LockStepProtocol unlimited;
    unlimited.SetPeers(1, 0);
    LockStepFrame* base = unlimited.GetFrame(kFrame);
    LockStepFrame* decider = unlimited.GetFrame(kFrame + 1);
    ASSERT_EQ(unlimited.GetHistory(), LockStepProtocol::kUnset);
    decider->ack[0][0] = kFrame;
    decider->filled[0][0] = kFrame;
    LockStepFrameView view(&unlimited, base, decider, kFrame);
    EXPECT_FALSE(view.CanProcess(kFrame + 100, 0)) << "its own input not in the record yet";
    base->ack[0][0] = kFrame;
    LockStepFrameView ready(&unlimited, base, decider, kFrame);
    EXPECT_TRUE(ready.CanProcess(kFrame + 100, 0));
    EXPECT_EQ(ready.AllDecided(), ready.CanProcess(kFrame + 100, 0));
  }
}

TEST(LockStepVoteTest, WhenThisMachineLagsItDropsTheOthersAndGoesOn) {
  // The decider is far ahead of where this machine's input stands: every
  // voter says this machine's input is not there.
  VoteMatch m(kFrame + 40);
  m.ReportAll(0, 0);
  m.ReportAll(1, 1);
  m.ReportAll(2, 1);
  LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
  EXPECT_TRUE(view.CanProcess(kFrame + 40, 0));
  EXPECT_EQ(m.protocol.GetDropFrame(1), kFrame);
  EXPECT_EQ(m.protocol.GetDropFrame(2), kFrame);
  EXPECT_EQ(m.protocol.GetDropFrame(0), LockStepProtocol::kUnset) << "never the local peer";
}

TEST(LockStepVoteTest, DropsNeverMoveLaterAndNeverTakeTheLocalPeer) {
  LockStepProtocol p;
  p.SetPeers(4, 1);
  p.DropPeerFrom(2, 5);
  p.DropOtherPeersFrom(4, 3, 8);
  EXPECT_EQ(p.GetDropFrame(0), 8);
  EXPECT_EQ(p.GetDropFrame(1), LockStepProtocol::kUnset) << "local";
  EXPECT_EQ(p.GetDropFrame(2), 5) << "an earlier drop stays";
  EXPECT_EQ(p.GetDropFrame(3), LockStepProtocol::kUnset) << "spared";
  p.DropPeerFrom(1, 3);
  EXPECT_EQ(p.GetDropFrame(1), LockStepProtocol::kUnset);
  p.DropPeerFrom(0, 20);
  EXPECT_EQ(p.GetDropFrame(0), 8);
}

// Whether voter 2's row of the deciding frame (11) counts, from the rows of
// the other machines up to the limit's frame (11 + 19 = 30). This machine is
// 0; a row gives what its machine held of each peer when it closed it.
TEST(LockStepVoteTest, AVoterIsLeftOutOnlyWhenNoOtherMachineHeldItsRowWithinTheLimit) {
  constexpr int32_t kDecider = kFrame + 1;
  constexpr int32_t kEnd = kDecider + 19;
  struct Case {
    const char* what;
    int32_t row1At;       // frame of machine 1's row (-1 none)
    int32_t row1Holds;    // machine 1's acknowledgement of voter 2 there
    bool ownRowAtEnd;     // this machine closed the limit's frame
    bool holdsHere;       // this machine holds voter 2's deciding frame
    int32_t thirdDrop;    // machine 1 dropped from this frame (-1 never)
    int abstention;       // 0 counts, 1 left out, 2 not known yet
  };
  const Case cases[] = {
      {"both others' rows of the limit's frame lack it", kEnd, kDecider - 3, true, false, -1, 1},
      {"machine 1 held it by an earlier row", kDecider + 4, kDecider, true, false, -1, 0},
      {"machine 1's row of the limit's frame not there yet", -1, 0, true, false, -1, 2},
      {"this machine's row of the limit's frame not closed yet", kEnd, kDecider - 3, false, false, -1, 2},
      {"this machine holds it and its next row is within the limit", kEnd, kDecider - 3, false, true, -1, 0},
      {"a row that no longer names voter 2 counts as holding it", kEnd, LockStepFrame::kNone, true, false, -1, 0},
      {"two machines left: the other's row always counts", kEnd, kDecider - 3, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    // The third machine's drop is settled only a history before the decider.
    const int32_t decider = c.thirdDrop >= 0 ? kDecider + 40 : kDecider;
    VoteMatch m(decider);
    if (c.thirdDrop >= 0) m.protocol.DropPeerFrom(1, c.thirdDrop);
    const int32_t end = decider + 19;
    if (c.ownRowAtEnd) {
      for (uint32_t tick = 1; m.protocol.GetLocalFrame() <= end; ++tick) m.protocol.Tick(tick);
    }
    if (c.holdsHere) m.decider->ack[2][2] = decider;
    if (c.row1At >= 0) {
      LockStepFrame* row = m.protocol.GetFrame(c.thirdDrop >= 0 ? end : c.row1At);
      ASSERT_NE(row, nullptr);
      row->ack[1][1] = row->GetFrame();
      row->ack[1][0] = row->GetFrame();
      row->ack[1][2] = c.row1Holds;
    }
    LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
    EXPECT_EQ(view.Abstention(2), c.abstention) << c.what;
  }
}

// Voter 2 keeps subject 1 in doubt (0 holds it, 1 lacks it, 2 silent): once
// every other machine's row of the limit's frame lacks voter 2's row, it is
// left out and the two left decide "not yet"; the decision never waits on
// this machine's clock.
TEST(LockStepVoteTest, ALeftOutVoterSettlesWhatItsSilenceKeptInDoubt) {
  VoteMatch m;
  m.Report(0, 1, 1);
  m.Report(1, 1, 0);
  m.Report(2, 1, -1);
  // Machine 1's row of the deciding frame: it holds voter 0's frame, not
  // voter 2's.
  m.decider->ack[1][0] = kFrame + 1;
  m.decider->ack[1][1] = kFrame + 1;
  m.decider->ack[1][2] = kFrame - 2;
  LockStepFrameView doubt(&m.protocol, m.base, m.decider, kFrame);
  EXPECT_EQ(doubt.PeerStatus(1), 3);
  EXPECT_FALSE(doubt.CanProcess(kFrame + 19 + 3 + 1, 0)) << "no clock decides alone";
  EXPECT_EQ(m.protocol.GetDropFrame(1), LockStepProtocol::kUnset);
  const int32_t end = kFrame + 1 + 19;
  for (uint32_t tick = 1; m.protocol.GetLocalFrame() <= end; ++tick) m.protocol.Tick(tick);
  LockStepFrame* row = m.protocol.GetFrame(end);
  row->ack[1][1] = end;
  row->ack[1][0] = end;
  row->ack[1][2] = kFrame - 2;
  // Voter 0's row reached machine 1: it counts.
  LockStepFrameView settled(&m.protocol, m.base, m.decider, kFrame);
  EXPECT_EQ(settled.Abstention(2), 1);
  EXPECT_EQ(settled.Abstention(0), 0);
  EXPECT_EQ(settled.PeerStatus(1), 0);
}

// A peer decided missing is handed its inputs late, and voted out once they
// trail by the history. A clock paced by the agreed frames holds its next
// tick while such a peer's oldest input has not arrived and trails by more
// than half a history (a hitch would otherwise turn into a vote in a
// fraction of a second), and ticks again once it is there: the next frames
// carry the rows that hand it over. Nobody else's lateness holds it.
TEST(LockStepVoteTest, APacedClockWaitsForAPeersInputThatTrailsAndHasNotArrived) {
  constexpr int32_t kNow = 100;
  const int32_t half = LockStepProtocol::kMaxTrailingFrames(25);
  struct Case {
    const char* what;
    int32_t trailing;  // how far peer 2's next frame is behind
    bool arrived;      // its input of that frame is in the record
    int32_t dropFrom;  // peer 2 voted out from then (kUnset: not)
    int32_t joinAt;    // peer 2's join frame
    bool within;
  };
  const Case cases[] = {
      {"trailing, not arrived", half + 1, false, LockStepProtocol::kUnset, 0, false},
      {"trailing, arrived", half + 1, true, LockStepProtocol::kUnset, 0, true},
      {"half a history behind", half, false, LockStepProtocol::kUnset, 0, true},
      {"voted out", half + 5, false, kNow - 10, 0, true},
      {"not joined yet", half + 5, false, LockStepProtocol::kUnset, kNow + 50, true},
  };
  for (const Case& c : cases) {
    LockStepProtocol p;
    p.ApplyStandardTiming(true);
    p.SetPeers(3, 0);
    ASSERT_EQ(p.GetHistory(), 25);
    const int32_t next[3] = {kNow, kNow, kNow - c.trailing};
    p.StartAt(kNow, 1, next);
    p.SetJoinFrame(2, c.joinAt);
    if (c.dropFrom != LockStepProtocol::kUnset) p.DropPeerFrom(2, c.dropFrom);
    LockStepFrame* late = p.GetFrame(kNow - c.trailing);
    ASSERT_NE(late, nullptr) << c.what;
    if (c.arrived) late->ack[2][2] = kNow - c.trailing;
    EXPECT_EQ(p.IsNextTickWithinAgreedFrames(), c.within) << c.what;
  }
}

}  // namespace
