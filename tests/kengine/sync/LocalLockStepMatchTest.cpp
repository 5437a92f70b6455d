// The engine's lockstep link playing a match with another machine (over the
// in-process network double, with loss): no frame closes before Go, the
// server runs a tick only once both machines' inputs of it are there, both
// machines hand their servers the same inputs in the same order, and a
// machine that falls silent is voted out while the other runs on; the
// race's reset and input delay leave a running match's frames and timing;
// a clock that ticks only within the agreed frames keeps both going; a
// machine's recording of a match replays alone, to the same inputs at the
// same pace; a machine that comes late runs the frames it missed from their
// inputs and then takes part from its join frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/sync/LocalLockStepLink.h"

namespace {

struct LocalMatchMachine {
  KENGINE::LocalLockStepLink link;
  int index = 0;
  // Every input handed to the server side: (peer, value), in order.
  std::vector<std::pair<int, uint32_t>> delivered;
  uint32_t serverTicks = 0;
  std::vector<int> dropped;

  LocalMatchMachine(int self, KENGINE::LockStepPeerTransport* transport, int peers = 2) : index(self) {
    EXPECT_TRUE(link.StartMatch(peers, self, transport));
    link.SetPeerInputHandler([this](int peer, KENGINE::LockStepBitStream& stream) {
      while (stream.GetReadableBits() >= 32) delivered.emplace_back(peer, stream.ReadBits(32));
    });
    link.GetProtocol().AddPeerDroppedListener([this](int peer) { dropped.push_back(peer); });
  }

  // One engine tick: the client writes its value into the open frame.
  void Tick(uint32_t tick, bool write) {
    KENGINE::LockStepProtocol& protocol = link.GetProtocol();
    if (write) {
      if (KENGINE::LockStepFrame* open = protocol.FindFrame(protocol.GetLocalFrame())) {
        if (KENGINE::LockStepBitStream* input = open->GetInput(index)) input->WriteBits(uint32_t(index) << 24 | tick, 32);
      }
    }
    link.ClientTick(tick);
    link.UpdateMatch(16);
    while (link.IsFrameReady()) ++serverTicks;
  }
};

TEST(LocalLockStepMatch, TwoMachinesHandTheirServersTheSameInputsOnceBothAreThere) {
  KENGINE::LockStepNetworkDouble::Settings settings;
  settings.seed = 5;
  settings.lossPerMille = 80;
  KENGINE::LockStepNetworkDouble network(2, settings);
  std::vector<std::unique_ptr<LocalMatchMachine>> machines;
  for (int i = 0; i < 2; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i)));
  for (auto& m : machines) {
    EXPECT_TRUE(m->link.IsInMatch());
    EXPECT_EQ(m->link.GetProtocol().GetPeerCount(), 2);
    // The online delay: 4 frames of 5 ticks.
    EXPECT_EQ(m->link.GetProtocol().GetDelay(), 4);
  }
  // The engine restarts and ticks while the race loads: nothing closes.
  for (uint32_t tick = 0; tick < 40; ++tick) {
    for (auto& m : machines) m->Tick(tick, false);
    network.Advance(16);
  }
  for (auto& m : machines) {
    EXPECT_FALSE(m->link.IsMatchRunning());
    EXPECT_EQ(m->link.GetProtocol().GetLocalFrame(), 0);
    EXPECT_EQ(m->serverTicks, 0u);
  }
  // One machine goes a little before the other, as their start messages do.
  machines[0]->link.Go();
  for (uint32_t tick = 1; tick < 4; ++tick) {
    machines[0]->Tick(tick, true);
    network.Advance(16);
  }
  machines[1]->link.Go();
  for (uint32_t tick = 1; tick < 400; ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
  }
  for (auto& m : machines) {
    EXPECT_TRUE(m->link.IsMatchRunning());
    EXPECT_TRUE(m->dropped.empty());
    EXPECT_GT(m->serverTicks, 250u);
  }
  EXPECT_GT(network.GetLostCount(), 0u);
  // Both servers took both machines' inputs, in the same order.
  const auto& a = machines[0]->delivered;
  const auto& b = machines[1]->delivered;
  const std::size_t common = std::min(a.size(), b.size());
  ASSERT_GT(common, 200u);
  for (std::size_t i = 0; i < common; ++i) {
    ASSERT_EQ(a[i], b[i]) << "input " << i;
  }
  bool fromEach[2] = {false, false};
  for (const auto& [peer, value] : a) fromEach[peer] = fromEach[peer] || (value >> 24) == uint32_t(peer);
  EXPECT_TRUE(fromEach[0] && fromEach[1]);

  // Machine 1 falls silent: machine 0 votes it out and its server runs on.
  network.Silence(1);
  const uint32_t before = machines[0]->serverTicks;
  for (uint32_t tick = 400; tick < 800; ++tick) {
    machines[0]->Tick(tick, true);
    network.Advance(16);
  }
  ASSERT_EQ(machines[0]->dropped.size(), 1u);
  EXPECT_EQ(machines[0]->dropped[0], 1);
  EXPECT_GT(machines[0]->serverTicks, before + 200);

  // Back to playing alone: one peer, no delay.
  machines[0]->link.EndMatch();
  EXPECT_FALSE(machines[0]->link.IsInMatch());
  EXPECT_EQ(machines[0]->link.GetProtocol().GetPeerCount(), 1);
  EXPECT_EQ(machines[0]->link.GetProtocol().GetDelay(), 0);
}

// A clock that hands out a tick only while the next one stays within the
// agreed frames: no machine's open frame passes its simulation's frame plus
// the delay, both still go as fast as the inputs arrive and hand their
// servers the same inputs; a silent peer stops the other (a clock that
// keeps the wall's pace while it waits lets the votes drop it).
TEST(LocalLockStepMatch, TicksWithinTheAgreedFramesNeverRunAheadYetKeepGoing) {
  KENGINE::LockStepNetworkDouble::Settings settings;
  settings.seed = 9;
  settings.lossPerMille = 30;
  KENGINE::LockStepNetworkDouble network(2, settings);
  std::vector<std::unique_ptr<LocalMatchMachine>> machines;
  for (int i = 0; i < 2; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i)));
  uint32_t ticks[2] = {0, 0};
  // Before the match's frames start nothing holds a tick back.
  for (auto& m : machines) {
    for (int n = 0; n < 20; ++n) {
      ASSERT_TRUE(m->link.IsNextTickWithinAgreedFrames());
      m->Tick(ticks[m->index]++, false);
    }
    m->link.Go();
  }
  // A step of 1 ms: each machine ticks when its clock lets it, else only
  // takes what arrived and runs its server.
  uint32_t held = 0;
  const auto step = [&](int machines_running, bool paced) {
    for (int i = 0; i < machines_running; ++i) {
      LocalMatchMachine& m = *machines[std::size_t(i)];
      if (!paced || m.link.IsNextTickWithinAgreedFrames()) {
        m.Tick(ticks[i]++, true);
      } else {
        ++held;
        m.link.UpdateMatch(1);
        while (m.link.IsFrameReady()) ++m.serverTicks;
      }
      const KENGINE::LockStepProtocol& protocol = m.link.GetProtocol();
      if (paced) {
        ASSERT_LE(protocol.GetLocalFrame(), protocol.GetSimulationFrame() + protocol.GetDelay()) << "tick " << ticks[i];
      }
    }
    network.Advance(1);
  };
  for (int n = 0; n < 20000; ++n) step(2, true);
  EXPECT_GT(held, 0u);
  for (auto& m : machines) {
    EXPECT_TRUE(m->dropped.empty());
    // 20 s of steps; the network's 10 to 60 ms each way, and its losses,
    // bound how fast the frames go round, not the wall clock's 16 ms.
    EXPECT_GT(m->serverTicks, 1000u);
  }
  const auto& a = machines[0]->delivered;
  const auto& b = machines[1]->delivered;
  const std::size_t common = std::min(a.size(), b.size());
  ASSERT_GT(common, 500u);
  for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(a[i], b[i]) << "input " << i;

  // Machine 1 falls silent: machine 0 soon may not tick at all.
  network.Silence(1);
  for (int n = 0; n < 2000; ++n) step(1, true);
  EXPECT_FALSE(machines[0]->link.IsNextTickWithinAgreedFrames());
  EXPECT_TRUE(machines[0]->dropped.empty());
  // Ticking on at the wall's pace, it votes the silent machine out.
  for (int n = 0; n < 400; ++n) step(1, false);
  ASSERT_EQ(machines[0]->dropped.size(), 1u);
  // Alone in the match, its own frames are all it waits for.
  const uint32_t before = machines[0]->serverTicks;
  for (int n = 0; n < 200; ++n) step(1, true);
  EXPECT_GE(machines[0]->serverTicks, before + 150);

  // Alone, every tick is within.
  KENGINE::LocalLockStepLink alone;
  for (uint32_t tick = 0; tick < 50; ++tick) {
    ASSERT_TRUE(alone.IsNextTickWithinAgreedFrames());
    alone.ClientTick(tick);
  }
}

// A machine leaving a running match over a lossy link: what its server was
// handed, the other's was handed too, once the leaver flushed its closed
// frames (their rows decide its last frames on the other machine). Without
// the flush a lost last datagram leaves the other deciding those frames
// without the leaver's input.
TEST(LocalLockStepMatch, ALeavingMachinesFramesReachTheOtherOnceFlushed) {
  int partedWithoutFlush = 0;
  for (uint32_t seed : {2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u}) {
    for (const bool flush : {false, true}) {
      KENGINE::LockStepNetworkDouble::Settings settings;
      settings.seed = seed;
      settings.lossPerMille = 150;
      KENGINE::LockStepNetworkDouble network(2, settings);
      std::vector<std::unique_ptr<LocalMatchMachine>> machines;
      for (int i = 0; i < 2; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i)));
      uint32_t ticks[2] = {0, 0};
      for (auto& m : machines) {
        for (int n = 0; n < 20; ++n) m->Tick(ticks[m->index]++, false);
        m->link.Go();
      }
      // Paced as the game's clock paces a lockstep race.
      const auto step = [&](int i, uint32_t ms, bool paced = true) {
        LocalMatchMachine& m = *machines[std::size_t(i)];
        if (!paced || m.link.IsNextTickWithinAgreedFrames()) {
          m.Tick(ticks[i]++, true);
        } else {
          m.link.UpdateMatch(ms);
          while (m.link.IsFrameReady()) ++m.serverTicks;
        }
      };
      for (int n = 0; n < 3000 + int(seed) * 7; ++n) {
        step(0, 1);
        step(1, 1);
        network.Advance(1);
      }
      const std::vector<std::pair<int, uint32_t>> ran = machines[0]->delivered;
      ASSERT_GT(ran.size(), 100u) << "seed " << seed;
      if (flush) {
        EXPECT_TRUE(machines[0]->link.FlushMatch(2000, [&](uint32_t ms) {
          for (uint32_t k = 0; k < std::max(ms, 1u); ++k) {
            step(1, 1);
            network.Advance(1);
          }
        })) << "seed " << seed;
      }
      machines[0]->link.EndMatch();
      network.Silence(0);
      // The other's clock stops waiting at the wall's pace, as the game's
      // does for a silent machine, and votes the leaver out.
      for (int n = 0; n < 1000; ++n) {
        step(1, 1, false);
        network.Advance(1);
      }
      ASSERT_EQ(machines[1]->dropped, std::vector<int>{0}) << "seed " << seed;
      const auto& other = machines[1]->delivered;
      ASSERT_GE(other.size(), ran.size()) << "seed " << seed;
      const bool same = std::equal(ran.begin(), ran.end(), other.begin());
      if (flush) {
        EXPECT_TRUE(same) << "seed " << seed;
      } else if (!same) {
        ++partedWithoutFlush;
      }
    }
  }
  std::printf("without the flush, %d of 8 matches parted\n", partedWithoutFlush);
}

// One machine of three records the match: every machine's frames as its
// server took them, and its server's pace. A fresh link playing alone, held
// to the recorded server ticks of each frame, hands its server the same
// inputs in the same order at the same pace.
TEST(LocalLockStepMatch, AMachinesRecordingOfAMatchReplaysAloneAtItsPace) {
  KENGINE::LockStepNetworkDouble::Settings settings;
  settings.seed = 9;
  settings.lossPerMille = 50;
  KENGINE::LockStepNetworkDouble network(3, settings);
  std::vector<std::unique_ptr<LocalMatchMachine>> machines;
  for (int i = 0; i < 3; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i), 3));
  LocalMatchMachine& recorder = *machines[1];
  recorder.link.SetRecording(true);
  for (uint32_t tick = 0; tick < 30; ++tick) {
    for (auto& m : machines) m->Tick(tick, false);
    network.Advance(16);
  }
  for (auto& m : machines) m->link.Go();
  // Past the protocol's ring: a replay held to the recorded pace must still
  // let go of the frames it no longer needs.
  const uint32_t ticks = (KENGINE::LockStepProtocol::kRingSize + 100) * 5;
  std::vector<uint32_t> pace;
  for (uint32_t tick = 1; tick < ticks; ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
    pace.push_back(recorder.link.GetServerTicks());
  }
  for (auto& m : machines) EXPECT_TRUE(m->dropped.empty());
  ASSERT_GT(recorder.delivered.size(), ticks);
  EXPECT_EQ(pace.back(), recorder.serverTicks);
  // The lockstep held the server back: the replay must hold it back too.
  EXPECT_LT(pace.back(), ticks - 1);
  EXPECT_GT(pace.back(), KENGINE::LockStepProtocol::kRingSize * 5u);
  std::vector<uint32_t> players;
  for (const KENGINE::RaceJournal::Frame& frame : recorder.link.GetRecordedFrames()) {
    if (std::find(players.begin(), players.end(), frame.player) == players.end()) players.push_back(frame.player);
  }
  std::sort(players.begin(), players.end());
  EXPECT_EQ(players, (std::vector<uint32_t>{0, 1, 2}));

  KENGINE::LocalLockStepLink replay;
  std::vector<std::pair<int, uint32_t>> delivered;
  replay.SetReplayFrames(recorder.link.GetRecordedFrames());
  replay.SetNetworkReplay(true);
  replay.SetPeerInputHandler([&delivered](int peer, KENGINE::LockStepBitStream& stream) {
    while (stream.GetReadableBits() >= 32) delivered.emplace_back(peer, stream.ReadBits(32));
  });
  std::vector<uint32_t> replayed;
  uint32_t serverTicks = 0;
  replay.ClientTick(0);
  for (uint32_t tick = 1; tick < ticks; ++tick) {
    replay.SetServerTickLimit(pace[tick - 1]);
    // The replaying client's own frames stand for nobody.
    if (KENGINE::LockStepFrame* open = replay.GetProtocol().FindFrame(replay.GetProtocol().GetLocalFrame())) {
      if (KENGINE::LockStepBitStream* input = open->GetInput(0)) input->WriteBits(0xDEADu, 32);
    }
    replay.ClientTick(tick);
    while (replay.IsFrameReady()) ++serverTicks;
    replayed.push_back(replay.GetServerTicks());
  }
  EXPECT_EQ(serverTicks, replayed.back());
  EXPECT_EQ(replayed, pace);
  EXPECT_EQ(delivered, recorder.delivered);
}

// Three machines, one of them late for a while: the way from machine 2 to
// machine 0 slows past the report limit while machine 1 hears it at once;
// or machine 2 stops for longer than the limit and then catches up. Each
// machine must leave a late voter out, or count it, exactly as the others
// do, so all three hand their servers the same inputs and vote nobody out.
TEST(LocalLockStepMatch, ThreeMachinesAgreeOnVotersThatReportPastTheLimit) {
  struct Case {
    const char* what;
    uint32_t slowWayMs;  // extra delay from machine 2 to machine 0
    int stallSteps;      // steps of 16 ms machine 2 does not run
  };
  const Case cases[] = {
      {"one way of one link lags 2.5 s", 2500, 0},
      {"one machine stops for 1.7 s and catches up", 0, 106},
  };
  for (const Case& c : cases) {
    KENGINE::LockStepNetworkDouble::Settings settings;
    for (uint32_t sd = 1; sd < 60; ++sd) {
    settings.seed = sd;
    settings.lossPerMille = 50;
    KENGINE::LockStepNetworkDouble network(3, settings);
    std::vector<std::unique_ptr<LocalMatchMachine>> machines;
    for (int i = 0; i < 3; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i), 3));
    uint32_t ticks[3] = {0, 0, 0};
    for (int n = 0; n < 20; ++n) {
      for (auto& m : machines) m->Tick(ticks[m->index]++, false);
      network.Advance(16);
    }
    for (auto& m : machines) m->link.Go();
    for (int n = 0; n < 1400; ++n) {
      if (n == 300) network.SetExtraDelay(2, 0, c.slowWayMs);
      if (n == 360) network.SetExtraDelay(2, 0, 0);
      const bool stalled = n >= 300 && n < 300 + c.stallSteps;
      for (auto& m : machines) {
        if (m->index == 2 && stalled) continue;
        // A stopped machine's clock catches up two ticks a step.
        const int runs = m->index == 2 && ticks[2] < ticks[0] ? 2 : 1;
        for (int r = 0; r < runs; ++r) m->Tick(ticks[m->index]++, true);
      }
      network.Advance(16);
    }
    for (auto& m : machines) {
      EXPECT_TRUE(m->dropped.empty()) << c.what << ": machine " << m->index;
      EXPECT_EQ(m->link.GetProtocol().GetChecksumMismatchCount(), 0u) << c.what;
      EXPECT_GT(m->serverTicks, 900u) << c.what;
    }
    for (int i = 1; i < 3; ++i) {
      const auto& a = machines[0]->delivered;
      const auto& b = machines[std::size_t(i)]->delivered;
      const std::size_t common = std::min(a.size(), b.size());
      ASSERT_GT(common, 1500u) << c.what;
      for (std::size_t k = 0; k < common; ++k) ASSERT_EQ(a[k], b[k]) << c.what << ": input " << k << " of machine " << i;
    }
  }}
}

// A machine joins a running match of three at its join frame J: until the
// inputs of the frames before J have come (as the host's catch-up brings
// them, here the owner's recording) its server runs nothing; it then runs
// them, five ticks a frame, with its seat absent, and handed to its server
// as they were to the owner's; its frames start at J, and from there all
// three servers are handed the same inputs.
TEST(LocalLockStepMatch, ALateMachineRunsTheFramesItMissedThenTakesPartFromItsJoinFrame) {
  constexpr int32_t kJoin = 60;
  KENGINE::LockStepNetworkDouble::Settings settings;
  settings.seed = 31;
  settings.lossPerMille = 30;
  KENGINE::LockStepNetworkDouble network(3, settings);
  std::vector<std::unique_ptr<LocalMatchMachine>> machines;
  for (int i = 0; i < 3; ++i) {
    machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i), 3));
    machines.back()->link.GetProtocol().SetJoinFrame(2, kJoin);
  }
  LocalMatchMachine& owner = *machines[0];
  LocalMatchMachine& late = *machines[2];
  owner.link.SetRecording(true);
  late.link.BeginCatchUp();
  EXPECT_TRUE(late.link.IsCatchingUp());
  uint32_t tick = 0;
  for (; tick < 20; ++tick) {
    for (auto& m : machines) m->Tick(tick, false);
    network.Advance(16);
  }
  owner.link.Go();
  machines[1]->link.Go();
  std::size_t added = 0;
  std::size_t ownerBeforeJoin = 0;
  bool endSet = false;
  for (; tick < 2000 && !late.link.IsCaughtUp(); ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
    // The frames the owner simulated before J, as they come.
    const auto& recorded = owner.link.GetRecordedFrames();
    const int32_t simulated = owner.link.GetProtocol().GetSimulationFrame();
    std::vector<KENGINE::RaceJournal::Frame> fresh;
    for (; added < recorded.size() && int32_t(recorded[added].frame) < std::min(simulated, kJoin); ++added)
      fresh.push_back(recorded[added]);
    late.link.AddCatchUpFrames(fresh);
    if (!endSet && simulated >= kJoin) {
      endSet = true;
      ownerBeforeJoin = owner.delivered.size();
      late.link.SetCatchUpEnd(kJoin);
    }
    if (late.serverTicks > 0 && late.link.GetProtocol().GetSimulationFrame() < kJoin) {
      // As on the others, from the first frame it ran.
      EXPECT_TRUE(late.link.GetProtocol().IsPeerAbsent(2)) << "frame " << late.link.GetProtocol().GetSimulationFrame();
      // A frame runs once a later frame's input has come or the end is known.
      EXPECT_LE(late.link.GetProtocol().GetSimulationFrame(), endSet ? kJoin : std::min(simulated, kJoin));
    }
  }
  ASSERT_TRUE(late.link.IsCaughtUp());
  EXPECT_FALSE(late.link.IsMatchRunning());
  EXPECT_EQ(late.serverTicks, uint32_t(kJoin) * 5);
  ASSERT_EQ(late.delivered.size(), ownerBeforeJoin);
  for (std::size_t i = 0; i < ownerBeforeJoin; ++i) ASSERT_EQ(late.delivered[i], owner.delivered[i]) << "input " << i;
  EXPECT_EQ(owner.link.GetProtocol().GetSimulationFrame(), kJoin) << "the others wait for the late machine's inputs";

  const KENGINE::LockStepFrame* first = owner.link.GetProtocol().FindFrame(kJoin);
  ASSERT_NE(first, nullptr);
  const uint32_t checksum = owner.link.GetProtocol().GetFrameChecksum(kJoin - 1);
  EXPECT_FALSE(late.link.JoinMatchAt(kJoin + 1, checksum, first->nextAtStart)) << "not the frame it caught up to";
  ASSERT_TRUE(late.link.JoinMatchAt(kJoin, checksum, first->nextAtStart));
  EXPECT_FALSE(late.link.IsCatchingUp());
  EXPECT_TRUE(late.link.IsMatchRunning());
  EXPECT_EQ(late.link.GetProtocol().GetLocalFrame(), kJoin);
  for (const uint32_t end = tick + 600; tick < end; ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
  }
  for (auto& m : machines) {
    EXPECT_TRUE(m->dropped.empty()) << "machine " << m->index;
    EXPECT_EQ(m->link.GetProtocol().GetChecksumMismatchCount(), 0u) << "machine " << m->index;
  }
  EXPECT_GT(owner.link.GetProtocol().GetNextFrame(2), kJoin + 50) << "the late machine's inputs were taken";
  EXPECT_FALSE(owner.link.GetProtocol().IsPeerAbsent(2));
  for (int i = 1; i < 3; ++i) {
    const auto& a = owner.delivered;
    const auto& b = machines[std::size_t(i)]->delivered;
    const std::size_t common = std::min(a.size(), b.size());
    ASSERT_GT(common, ownerBeforeJoin + 500) << "machine " << i;
    for (std::size_t k = 0; k < common; ++k) ASSERT_EQ(a[k], b[k]) << "input " << k << " of machine " << i;
  }
}

// A machine of three falls silent: the other two vote it out from the same
// frame, hand their servers the same inputs and go on. (With seed 17 the
// two parted ways while a late row was left out on each one's own clock.
// Still open: when the silent machine's last frame reached only one of the
// two, the other can never get it; about one seed in fifteen.)
TEST(LocalLockStepMatch, TwoOfThreeVoteASilentMachineOutAtOneFrame) {
  for (uint32_t seed : {4u, 17u, 23u}) {
    KENGINE::LockStepNetworkDouble::Settings settings;
    settings.seed = seed;
    settings.lossPerMille = 50;
    KENGINE::LockStepNetworkDouble network(3, settings);
    std::vector<std::unique_ptr<LocalMatchMachine>> machines;
    for (int i = 0; i < 3; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i), 3));
    for (uint32_t tick = 0; tick < 20; ++tick) {
      for (auto& m : machines) m->Tick(tick, false);
      network.Advance(16);
    }
    for (auto& m : machines) m->link.Go();
    for (uint32_t tick = 20; tick < 1200; ++tick) {
      if (tick == 300 + seed) network.Silence(2);
      for (auto& m : machines) {
        if (m->index != 2 || tick < 300 + seed) m->Tick(tick, true);
      }
      network.Advance(16);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(machines[std::size_t(i)]->dropped, std::vector<int>{2}) << "seed " << seed;
      EXPECT_EQ(machines[std::size_t(i)]->link.GetProtocol().GetChecksumMismatchCount(), 0u) << "seed " << seed;
    }
    EXPECT_EQ(machines[0]->link.GetProtocol().GetDropFrame(2), machines[1]->link.GetProtocol().GetDropFrame(2))
        << "seed " << seed;
    const auto& a = machines[0]->delivered;
    const auto& b = machines[1]->delivered;
    const std::size_t common = std::min(a.size(), b.size());
    ASSERT_GT(common, 1500u) << "seed " << seed;
    for (std::size_t k = 0; k < common; ++k) ASSERT_EQ(a[k], b[k]) << "seed " << seed << ": input " << k;
  }
}

// A link plays one match after another: the first match's communicator,
// gone with it, leaves no listener with the protocol, so the second match's
// vote reaches only what is still there.
TEST(LocalLockStepMatch, ASecondMatchVotesWithoutTheFirstMatchsListeners) {
  KENGINE::LockStepNetworkDouble::Settings settings;
  settings.seed = 3;
  KENGINE::LockStepNetworkDouble first(2, settings);
  KENGINE::LockStepNetworkDouble second(2, settings);
  LocalMatchMachine machine(0, first.GetTransport(0));
  machine.link.EndMatch();
  ASSERT_TRUE(machine.link.StartMatch(2, 0, second.GetTransport(0)));
  uint32_t tick = 0;
  for (; tick < 20; ++tick) machine.Tick(tick, false);
  machine.link.Go();
  // The other machine never speaks: it is voted out.
  for (; tick < 3000 && machine.dropped.empty(); ++tick) machine.Tick(tick, true);
  EXPECT_EQ(machine.dropped, std::vector<int>{1});
}

TEST(LocalLockStepMatch, AMatchNeedsTwoToTwelveMachinesAndATransport) {
  KENGINE::LockStepNetworkDouble::Settings settings;
  KENGINE::LockStepNetworkDouble network(2, settings);
  KENGINE::LocalLockStepLink link;
  EXPECT_FALSE(link.StartMatch(1, 0, network.GetTransport(0)));
  EXPECT_FALSE(link.StartMatch(13, 0, network.GetTransport(0)));
  EXPECT_FALSE(link.StartMatch(2, 2, network.GetTransport(0)));
  EXPECT_FALSE(link.StartMatch(2, -1, network.GetTransport(0)));
  EXPECT_FALSE(link.StartMatch(2, 0, nullptr));
  EXPECT_FALSE(link.IsInMatch());
  EXPECT_EQ(link.GetProtocol().GetPeerCount(), 1);
}


// The in-game state's reset and the privilege choice's delay: alone they
// act at once; in a match the reset keeps the frames once they started, and
// the delay stays the match's.
TEST(LocalLockStepMatch, TheRaceResetAndDelayKeepARunningMatchsFrames) {
  KENGINE::LocalLockStepLink alone;
  for (uint32_t tick = 0; tick < 23; ++tick) alone.ClientTick(tick);
  ASSERT_GT(alone.GetProtocol().GetLocalFrame(), 3);
  alone.SetInputDelayTicks(20);
  alone.ResetProtocol();
  EXPECT_EQ(alone.GetProtocol().GetLocalFrame(), 0);
  EXPECT_EQ(alone.GetProtocol().GetDelay(), 4);
  alone.SetInputDelayTicks(0);
  EXPECT_EQ(alone.GetProtocol().GetDelay(), 0);

  KENGINE::LockStepNetworkDouble::Settings settings;
  KENGINE::LockStepNetworkDouble network(2, settings);
  std::vector<std::unique_ptr<LocalMatchMachine>> machines;
  for (int i = 0; i < 2; ++i) machines.push_back(std::make_unique<LocalMatchMachine>(i, network.GetTransport(i)));
  // Before Go the race's reset starts the match's frames over, its machines
  // and timing kept; a delay for playing alone leaves the match's.
  for (uint32_t tick = 0; tick < 10; ++tick) {
    for (auto& m : machines) m->Tick(tick, false);
    network.Advance(16);
  }
  for (auto& m : machines) {
    m->link.SetInputDelayTicks(0);
    m->link.ResetProtocol();
    EXPECT_EQ(m->link.GetProtocol().GetLocalFrame(), 0);
    EXPECT_EQ(m->link.GetProtocol().GetPeerCount(), 2);
    EXPECT_EQ(m->link.GetProtocol().GetDelay(), 4);
    m->link.Go();
  }
  for (uint32_t tick = 1; tick < 200; ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
  }
  // Running: a reset (a race entered again) drops nothing, and the servers
  // go on taking the same inputs.
  std::vector<int32_t> frames;
  for (auto& m : machines) {
    ASSERT_TRUE(m->link.IsMatchRunning());
    frames.push_back(m->link.GetProtocol().GetLocalFrame());
    m->link.ResetProtocol();
    m->link.SetInputDelayTicks(0);
  }
  for (std::size_t i = 0; i < machines.size(); ++i) {
    EXPECT_EQ(machines[i]->link.GetProtocol().GetLocalFrame(), frames[i]);
    EXPECT_EQ(machines[i]->link.GetProtocol().GetDelay(), 4);
  }
  const uint32_t before = machines[0]->serverTicks;
  for (uint32_t tick = 200; tick < 400; ++tick) {
    for (auto& m : machines) m->Tick(tick, true);
    network.Advance(16);
  }
  EXPECT_GT(machines[0]->serverTicks, before + 150);
  const auto& a = machines[0]->delivered;
  const auto& b = machines[1]->delivered;
  const std::size_t common = std::min(a.size(), b.size());
  ASSERT_GT(common, 300u);
  for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(a[i], b[i]) << "input " << i;
  for (auto& m : machines) EXPECT_TRUE(m->dropped.empty());
}

}  // namespace
