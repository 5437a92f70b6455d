// The votes that decide a frame: every peer (voter) reports on every peer's
// input (subject) through the rows of a later frame's record; a majority
// decides present or not yet, too few reports leave it in doubt; lagging
// peers are dropped, the local peer never. Cases built on the records
// directly.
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

TEST(LockStepVoteTest, SilentVotersStopCountingAfterTheLimitButNotForAFrameWithoutItsRecord) {
  // Subject 1 is in doubt (one holds, one lacks, voter 2 silent). Past the
  // report limit (19 frames, plus the delay's lag of 3) the silent voter is
  // excluded and the others decide.
  for (bool withRecord : {true, false}) {
    VoteMatch m;
    m.Report(0, 1, 1);
    m.Report(1, 1, 0);
    m.Report(2, 1, -1);
    m.ReportAll(0, 1);
    m.ReportAll(2, 1);
    m.Report(2, 0, -1);
    m.Report(2, 2, -1);
    for (int i = 0; i < 3; ++i) m.base->ack[i][i] = kFrame;
    LockStepFrameView view(&m.protocol, withRecord ? m.base : nullptr, m.decider, kFrame);
    const int32_t local = kFrame + 19 + 3 + 1;
    view.CanProcess(local, 0);
    if (withRecord) {
      EXPECT_NE(m.decider->excludedReporters & (1u << 2), 0u) << "the silent voter is excluded";
    } else {
      EXPECT_EQ(m.decider->excludedReporters, 0u) << "votes need the frame's record";
    }
  }
}

// A match of three whose third peer was voted out is a match of two: the
// other machine's silence about a frame is waited for (until the history
// votes it out), never left out of the vote after the limit, else each
// machine would decide alone and the two would part ways.
TEST(LockStepVoteTest, AMatchDownToTwoMachinesNeverLeavesTheOthersReportOut) {
  for (bool thirdDropped : {false, true}) {
    VoteMatch m;
    if (thirdDropped) m.protocol.DropPeerFrom(2, 5);
    // This machine's input: held here, nothing said by the others.
    m.Report(0, 0, 1);
    m.Report(1, 0, -1);
    m.Report(2, 0, -1);
    m.ReportAll(1, 1);
    m.ReportAll(2, 1);
    for (int i = 0; i < 3; ++i) m.base->ack[i][i] = kFrame;
    LockStepFrameView view(&m.protocol, m.base, m.decider, kFrame);
    view.CanProcess(kFrame + 19 + 3 + 1, 0);
    if (thirdDropped) {
      EXPECT_EQ(m.decider->excludedReporters, 0u) << "two machines left";
    } else {
      EXPECT_NE(m.decider->excludedReporters & (1u << 1), 0u) << "three machines: the silent voter is excluded";
    }
    EXPECT_EQ(m.protocol.GetDropFrame(1), LockStepProtocol::kUnset) << "not before the history";
  }
}

}  // namespace
