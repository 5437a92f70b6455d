// The command stream between machines wired by cuttable in-memory links:
// fragmenting, targets, the common order, recovery of a half-sent command,
// abandonment, and the refusal of remote records that break its rules.
#include <gtest/gtest.h>

#include "knet/peer/StreamNet.h"

namespace {

using knet_test::GameMessage;
using knet_test::StreamNet;
using namespace NETWORK;

std::vector<std::vector<uint8_t>> FragmentsFrom(const StreamNet& net, size_t since, uint32_t from, uint32_t to) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = since; i < net.log.size(); ++i) {
    const auto& s = net.log[i];
    if (s.from == from && s.to == to && s.bytes[0] == kKindCommandFragment) out.push_back(s.bytes);
  }
  return out;
}

TEST(PeerCommandStreamTest, MessagesAreCutIntoFragmentsAsTheyFit) {
  struct Case {
    std::vector<uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint8_t>> fragments;  // (L, flags)
  };
  const Case cases[] = {
      {{100, 160}, {{102, 2}, {162, 1}}},
      {{246}, {{248, 3}}},
      {{10, 246}, {{12, 2}, {248, 1}}},
      {{100, 100, 50}, {{202, 2}, {52, 1}}},
  };
  for (const Case& c : cases) {
    StreamNet net(2);
    for (uint32_t size : c.sizes) ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(100, size, 7).data()));
    const size_t since = net.log.size();
    net.Pump();
    const auto fragments = FragmentsFrom(net, since, 1, 2);
    ASSERT_EQ(fragments.size(), c.fragments.size());
    for (size_t i = 0; i < fragments.size(); ++i) {
      EXPECT_EQ(fragments[i][1], c.fragments[i].first);
      EXPECT_EQ(fragments[i][3], c.fragments[i].second);
    }
    ASSERT_EQ(net.At(2).executed.size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(net.At(2).executed[i].second.size(), c.sizes[i]);
      EXPECT_EQ(net.At(2).executed[i].first, 1u);
    }
    EXPECT_TRUE(net.Host().executed.empty()) << "a machine never runs its own commands";
  }
  StreamNet net(2);
  EXPECT_FALSE(net.Host().Commands().QueueCommandMessage(GameMessage(100, 247, 7).data()));
}

TEST(PeerCommandStreamTest, ATargetedMessageRunsOnlyOnItsTarget) {
  StreamNet net(3);
  ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(100, 4, 1).data(), 3));
  ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(101, 4, 2).data()));
  net.Pump();
  ASSERT_EQ(net.At(2).executed.size(), 1u);
  EXPECT_EQ(net.At(2).executed[0].second[0], 101);
  ASSERT_EQ(net.At(3).executed.size(), 2u);
  EXPECT_EQ(net.At(3).executed[0].second[0], 100);
  EXPECT_EQ(net.At(3).executed[1].second[0], 101);
}

TEST(PeerCommandStreamTest, ACommandIssuedAfterRunningAnotherRunsAfterItEverywhere) {
  StreamNet net(3);
  // Machine 3 cannot hear machine 2 for now, so it would run machine 1's
  // command after 2's if nothing made 1's wait.
  net.Hold(2, 3, true);
  ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(100, 4, 2).data()));
  net.Pump();
  // Machine 1 ran 2's command; what it issues now must wait for it.
  ASSERT_EQ(net.Host().executed.size(), 1u);
  ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(101, 4, 1).data()));
  net.Pump();
  EXPECT_TRUE(net.At(3).executed.empty()) << "1's command ran before the command of 2 it follows";
  net.Hold(2, 3, false);
  net.Pump();
  ASSERT_EQ(net.At(3).executed.size(), 2u) << [&] {
    std::string t;
    auto& c = net.At(3).Commands();
    for (int i = 0; i < 3; ++i) {
      auto* p = c.Player(i);
      t += "[" + std::to_string(p->Endpoint()) + " base " + std::to_string(p->ring.baseSequence) + " blocked " + std::to_string(p->blocked) + " held " + std::to_string(p->held.size()) + " cmds";
      for (auto* k : p->ring.commands) t += " " + std::to_string(k->sequence) + (k->complete ? "c" : "") + (k->finished ? "f" : "") + "w" + std::to_string(k->waitsOn.size());
      t += " prog";
      for (int v : p->progress) t += " " + std::to_string(v);
      t += "]\n";
    }
    return t;
  }();
  EXPECT_EQ(net.At(3).executed[0].first, 2u);
  EXPECT_EQ(net.At(3).executed[1].first, 1u);
}

TEST(PeerCommandStreamTest, AHalfSentCommandIsFetchedFromAPeerThatHasItWhole) {
  StreamNet net(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(net.At(3).Commands().QueueCommandMessage(GameMessage(100, 200, uint8_t(i)).data()));
  net.Hold(3, 2, true);
  net.At(3).Commands().UpdateCommands();
  net.Pump();
  // Machine 2 got only the first of three fragments when 3 went away.
  net.Hold(3, 2, false);
  {
    // Deliver exactly one fragment by cutting after it.
    auto& cmds = net.At(2).Commands();
    const auto fragments = FragmentsFrom(net, 0, 3, 2);
    ASSERT_EQ(fragments.size(), 3u);
    net.Kill(3);
    cmds.HandleCommandMessage(fragments[0].data(), uint32_t(fragments[0].size()), 3);
  }
  net.Pump();
  ASSERT_EQ(net.Host().executed.size(), 3u);
  ASSERT_EQ(net.At(2).executed.size(), 3u) << "the rest came from machine 1";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(net.At(2).executed[size_t(i)].second, net.Host().executed[size_t(i)].second);
  bool relayed = false;
  for (const auto& s : net.log) relayed |= s.from == 1 && s.to == 2 && s.bytes[0] == kKindRelayHeader;
  EXPECT_TRUE(relayed);
  EXPECT_TRUE(net.At(2).refused.empty());
  EXPECT_TRUE(net.Host().refused.empty());
}

// A machine that hears of a peer's command only from another machine asks
// that one for it once the peer has been silent for a while; when the peer's
// own copy arrives after all (it was slow, or its connection new), that copy
// runs at once, and the answer, still on its way, is read past without
// taking a place in the peer's commands.
TEST(PeerCommandStreamTest, AnIssuersLateCopyRunsAndTheAnswerAskedForIsReadPast) {
  StreamNet net(3);
  net.Hold(2, 3, true);
  ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(100, 4, 1).data()));
  net.Pump();
  ASSERT_EQ(net.Host().executed.size(), 1u);
  // Machine 3 knows machine 1 ran 2's command; it asks 1, and 1's answer
  // is held on the way.
  net.Hold(1, 3, true);
  for (uint32_t i = 0; i <= PeerCommandCollection::kOverdueUpdates; ++i) net.At(3).Commands().UpdateCommands();
  bool asked = false;
  for (const auto& sent : net.log) asked |= sent.from == 3 && sent.to == 1 && sent.bytes[0] == kKindCommandRequest;
  ASSERT_TRUE(asked);
  net.Pump();
  // Machine 2's own copy comes first.
  net.Hold(2, 3, false);
  net.Pump();
  ASSERT_EQ(net.At(3).executed.size(), 1u) << "the issuer's own copy waited for the answer";
  EXPECT_EQ(net.At(3).executed[0].second, GameMessage(100, 4, 1));
  net.Hold(1, 3, false);
  net.Pump();
  // The answer took no place of its own: 2's next command is its second.
  ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(101, 4, 2).data()));
  net.Pump();
  ASSERT_EQ(net.At(3).executed.size(), 2u);
  EXPECT_EQ(net.At(3).executed[1].second, GameMessage(101, 4, 2));
  EXPECT_EQ(net.At(3).Commands().Player(1)->ring.baseSequence, 2);
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(net.At(id).refused.empty()) << "machine " << id;
}

// The other way round: the answer's first fragment comes before the
// issuer's own, the answer fills the command, it runs and, every machine
// having run it, is let go of; the rest of the issuer's own copy, slow on
// its way, arrives only then. It is read past: the issuer is not refused
// (which would cut the two machines apart), and its next command runs next.
TEST(PeerCommandStreamTest, TheRestOfAnIssuersCopyOfACommandAlreadyLetGoIsReadPast) {
  StreamNet net(3);
  net.Hold(2, 3, true);
  for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(100, 200, i).data()));
  net.Pump();
  ASSERT_EQ(net.Host().executed.size(), 3u);
  net.Hold(1, 3, true);
  const size_t held = net.log.size();
  for (uint32_t i = 0; i <= PeerCommandCollection::kOverdueUpdates; ++i) net.At(3).Commands().UpdateCommands();
  net.Pump();  // the host answers; the answer waits on the way to 3
  // What the host sent 3 since, up to the answer's first fragment.
  uint32_t upToAnswer = 0;
  for (size_t i = held; i < net.log.size(); ++i) {
    if (net.log[i].from != 1 || net.log[i].to != 3) continue;
    ++upToAnswer;
    if (net.log[i].bytes[0] == kKindCommandFragment) break;
  }
  net.Deliver(1, 3, upToAnswer);
  net.Deliver(2, 3, 1);  // the issuer's own first fragment, read past
  net.Hold(1, 3, false);
  net.Pump();
  ASSERT_EQ(net.At(3).executed.size(), 3u) << "the answer ran";
  ASSERT_EQ(net.At(3).Commands().Player(1)->ring.baseSequence, 1) << "the command was let go of";
  net.Hold(2, 3, false);
  net.Pump();
  ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(101, 4, 9).data()));
  net.Pump();
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(net.At(id).refused.empty()) << "machine " << id;
  ASSERT_EQ(net.At(3).executed.size(), 4u) << "the issuer's next command";
  EXPECT_EQ(net.At(3).executed[3].second, GameMessage(101, 4, 9));
  EXPECT_TRUE(net.At(3).executed == net.Host().executed);
}

// An answer to a request comes as a relay header before each fragment; its
// later fragments belong to the command asked for, whatever the issuer has
// sent since, and an answer read past (the issuer's own copy came first)
// fills nothing at all.
TEST(PeerCommandStreamTest, EveryFragmentOfAnAnswerGoesToTheCommandAskedFor) {
  auto queueBig = [](StreamNet& net, uint32_t id, uint8_t fill) {
    for (uint8_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(net.At(id).Commands().QueueCommandMessage(GameMessage(100, 200, uint8_t(fill + i)).data()));
    }
  };
  for (const bool ownCopyFirst : {false, true}) {
    SCOPED_TRACE(ownCopyFirst ? "the issuer's own copy comes first" : "the answer fills the command");
    StreamNet net(3);
    // Machine 3 hears nothing from 2 for now; the host runs 2's command 0,
    // three fragments long.
    net.Hold(2, 3, true);
    queueBig(net, 2, 10);
    net.Pump();
    ASSERT_EQ(net.Host().executed.size(), 3u);
    net.Hold(1, 3, true);
    for (uint32_t i = 0; i <= PeerCommandCollection::kOverdueUpdates; ++i) net.At(3).Commands().UpdateCommands();
    net.Pump();  // the host answers; the answer waits on the way to 3
    if (ownCopyFirst) {
      net.Hold(2, 3, false);
      net.Pump();
      ASSERT_EQ(net.At(3).executed.size(), 3u);
      net.Hold(2, 3, true);
    }
    // 2's next command; with its own copy of 0 in, the first fragment of 1
    // reaches 3 before the answer.
    queueBig(net, 2, 20);
    const size_t since = net.log.size();
    net.Pump();
    ASSERT_EQ(FragmentsFrom(net, since, 2, 3).size(), 3u);
    if (ownCopyFirst) net.Deliver(2, 3, 1);
    net.Hold(1, 3, false);
    net.Pump();
    net.Hold(2, 3, false);
    net.Pump();
    ASSERT_EQ(net.Host().executed.size(), 6u);
    // Each message told by its issuer and its fill byte.
    auto told = [](const StreamNet::Node& node) {
      std::string text;
      for (const auto& [issuer, m] : node.executed) text += std::to_string(issuer) + ":" + std::to_string(m[2]) + " ";
      return text;
    };
    EXPECT_EQ(told(net.At(3)), told(net.Host()));
    EXPECT_TRUE(net.At(3).executed == net.Host().executed) << "the same messages, byte for byte";
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(net.At(id).refused.empty()) << "machine " << id;
  }
}

// A late joiner takes machine 2's stream through the host until 2 has run
// the host's admission. The host gets only the first fragment of 2's next
// command, relays it, and 2 goes; the host fetches the command from 3 and
// gives the joiner the fragments it lacks, so that it runs the command once
// and whole, as everyone else does.
TEST(PeerCommandStreamTest, AJoinerGetsTheRestOfAHalfRelayedCommandFromTheAnswer) {
  StreamNet net(3);
  net.Hold(1, 2, true);  // 2 does not hear of the joiner yet
  net.Admit(4);
  ASSERT_FALSE(net.At(4).Commands().IsJoining());
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(100, 200, uint8_t(30 + i)).data()));
  }
  net.Hold(2, 1, true);
  const size_t since = net.log.size();
  net.At(2).Commands().UpdateCommands();
  ASSERT_EQ(FragmentsFrom(net, since, 2, 1).size(), 3u);
  net.Deliver(2, 3, 3);
  net.Deliver(2, 1, 1);
  net.Kill(2);
  net.Pump();
  auto from2 = [](const StreamNet::Node& node) {
    std::string text;
    for (const auto& [issuer, m] : node.executed) {
      if (issuer == 2) text += std::to_string(m[2]) + " ";
    }
    return text;
  };
  EXPECT_EQ(from2(net.At(3)), "30 31 32 ");
  EXPECT_EQ(from2(net.Host()), from2(net.At(3)));
  EXPECT_EQ(from2(net.At(4)), from2(net.At(3)));
  for (uint32_t id : {1u, 3u, 4u}) EXPECT_TRUE(net.At(id).refused.empty()) << "machine " << id;
}

TEST(PeerCommandStreamTest, ACommandNobodyHasWholeIsAbandonedEverywhere) {
  StreamNet net(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(net.At(3).Commands().QueueCommandMessage(GameMessage(100, 200, uint8_t(i)).data()));
  net.Hold(3, 1, true);
  net.Hold(3, 2, true);
  net.At(3).Commands().UpdateCommands();
  const auto to1 = FragmentsFrom(net, 0, 3, 1);
  const auto to2 = FragmentsFrom(net, 0, 3, 2);
  ASSERT_EQ(to1.size(), 3u);
  net.Kill(3);
  net.Host().Commands().HandleCommandMessage(to1[0].data(), uint32_t(to1[0].size()), 3);
  net.At(2).Commands().HandleCommandMessage(to2[0].data(), uint32_t(to2[0].size()), 3);
  // The survivors go on with commands of their own meanwhile.
  ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(101, 4, 1).data()));
  net.Pump();
  for (uint32_t id : {1u, 2u}) {
    auto& c = net.At(id).Commands();
    PeerCommandPlayer* gone = c.Player(2);
    EXPECT_TRUE(gone->closed) << "machine " << id;
    EXPECT_TRUE(c.IsPeerSettled(gone)) << "machine " << id;
    for (const auto& e : net.At(id).executed) EXPECT_NE(e.first, 3u);
  }
  ASSERT_EQ(net.At(2).executed.size(), 1u);
  EXPECT_EQ(net.At(2).executed[0].first, 1u);
}

TEST(PeerCommandStreamTest, AFinalCountAboutAPeerNotYetKnownIsKeptUntilItIsAdded) {
  StreamNet net(2);
  uint8_t m[11] = {kKindFinalCount, 9, 0};
  WriteU32LE(m + 3, 9);
  WriteU32LE(m + 7, 5);
  net.At(2).Commands().HandleCommandMessage(m, sizeof m, 1);
  WriteU32LE(m + 3, 0);  // lower than every listed id: ignored
  net.At(2).Commands().HandleCommandMessage(m, sizeof m, 1);
  PeerCommandCollection& c = net.At(2).Commands();
  ASSERT_EQ(c.Player(0)->pendingFinalCounts.size(), 1u);
  const int32_t index = net.At(2).List().AddPeer(false, false, 9, 9);
  EXPECT_TRUE(c.Player(0)->pendingFinalCounts.empty());
  EXPECT_EQ(c.Player(index)->finalCounts[0], 5);
}

// Records a remote machine may send that break the stream's rules: each is
// refused (only the sender's connection is broken), and the other machines
// go on exchanging commands.
TEST(PeerCommandStreamTest, RecordsThatBreakTheRulesAreRefusedAndTheSessionGoesOn) {
  auto frame = [](std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); };
  auto u32 = [](std::vector<uint8_t> m, size_t at, uint32_t v) {
    WriteU32LE(m.data() + at, v);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> records;
  };
  std::vector<uint8_t> request = u32(u32(frame({kKindCommandRequest, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 1), 7, 0);
  std::vector<uint8_t> unknownIssuer = u32(request, 3, 77);
  std::vector<uint8_t> relay = u32(frame({kKindRelayHeader, 6, 0, 0, 0, 0, 0, 0}), 3, 2);
  std::vector<uint8_t> farNotice = u32(frame({kKindExecutionNotice, 5, 0, 0, 0, 0, 0}), 3, 1);
  std::vector<uint8_t> ownNotice = u32(frame({kKindExecutionNotice, 5, 0, 0, 0, 0, 0}), 3, 3);
  std::vector<uint8_t> edge = u32(u32(frame({kKindDependencyEdge, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0}), 3, 1), 7, 2);
  std::vector<uint8_t> badBody = frame({kKindCommandFragment, 6, 0, 3, 100, 9, 1, 2});
  std::vector<uint8_t> badFlags = frame({kKindCommandFragment, 2, 0, 0x83});
  std::vector<uint8_t> shortNotice = frame({kKindExecutionNotice, 3, 0, 1, 0});
  std::vector<uint8_t> marker = frame({kKindTargetMarker, 1, 2});
  std::vector<Case> cases = {
      {"a request for a command released here", {request}},
      {"a flood of such requests", std::vector<std::vector<uint8_t>>(200, request)},
      {"a request about an unknown issuer", {unknownIssuer}},
      {"seventeen relay headers", std::vector<std::vector<uint8_t>>(17, relay)},
      {"a notice about this machine's commands not yet sent", std::vector<std::vector<uint8_t>>(3, farNotice)},
      {"a notice about the sender's own commands", {ownNotice}},
      {"an edge nobody asked for", {edge}},
      {"a fragment whose body is not whole messages", {badBody}},
      {"a fragment with unknown flags", {badFlags}},
      {"a notice of the wrong length", {shortNotice}},
      {"a target marker outside a command", {marker}},
  };
  // Commands far beyond what a ring holds.
  std::vector<std::vector<uint8_t>> flood;
  for (int i = 0; i < 400; ++i) flood.push_back(frame({kKindCommandFragment, 6, 0, 3, 100, 2, 1, 2}));
  cases.push_back({"400 commands at once", flood});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamNet net(3);
    // Something to release first, so that a request for command 0 of
    // machine 1 names a released command.
    ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(100, 4, 1).data()));
    net.Pump();
    ASSERT_GE(net.Host().Commands().Player(0)->ring.baseSequence, 1);
    for (const auto& r : c.records) {
      if (!net.IsUp(3)) break;
      net.Host().Commands().HandleCommandMessage(r.data(), uint32_t(r.size()), 3);
    }
    EXPECT_EQ(net.Host().refused, std::set<uint32_t>{3});
    EXPECT_TRUE(net.Linked(1, 2));
    EXPECT_LE(net.Host().Commands().GetRelayRecordCount(), PeerCommandCollection::kMaxRelayRecords);
    // The session goes on between the others.
    ASSERT_TRUE(net.Host().Commands().QueueCommandMessage(GameMessage(101, 4, 1).data()));
    ASSERT_TRUE(net.At(2).Commands().QueueCommandMessage(GameMessage(102, 4, 2).data()));
    net.Pump();
    ASSERT_FALSE(net.Host().executed.empty());
    EXPECT_EQ(net.Host().executed.back().second[0], 102);
    ASSERT_FALSE(net.At(2).executed.empty());
    EXPECT_EQ(net.At(2).executed.back().second[0], 101);
    EXPECT_TRUE(net.At(2).refused.empty());
  }
}

}  // namespace
