// A machine that joins a running match catches up through the frames the
// owner of the shared records sends it: two machines race over the network
// double while the owner keeps every input its simulation was handed; the
// late machine takes them as the catch-up's command messages, runs them
// through its own readers up to its join frame, starts its lockstep there
// with the checksum that came with them, and from then on all three
// simulate the same frames, its own inputs among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NetworkRaceCatchUp.h"
#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LockStepProtocol.h"

namespace {

using KENGINE::LockStepBitStream;
using KENGINE::LockStepProtocol;
using Frame = NetworkRaceCatchUp::Frame;

constexpr int kMachines = 3;
constexpr int kLate = 2;
constexpr int32_t kJoin = 150;

// A machine's race state: every input it is handed, hashed in order.
struct CuRace {
  uint64_t state = 0xCBF29CE484222325ull;
  void Take(int peer, LockStepBitStream& stream) {
    while (stream.GetReadableBits() >= 32)
      state = (state ^ (uint64_t(uint32_t(peer)) << 32 ^ stream.ReadBits(32))) * 0x100000001B3ull;
  }
};

struct CuMachine;

// Hands a peer's input to the machine (the owner keeps it first).
struct CuReader final : KENGINE::LockStepInputReader {
  CuMachine* machine;
  int peer;
  CuReader(CuMachine* m, int p) : machine(m), peer(p) {}
  void Apply(LockStepBitStream& stream) override;
};

struct CuMachine {
  int index;
  CuRace race;
  LockStepProtocol protocol;
  KENGINE::LockStepPeerCommunicator communicator;
  // The first frame this machine simulated itself, and the state after
  // each frame from there (with the running checksum in the high word).
  int32_t firstFrame = 0;
  std::vector<uint64_t> frameHashes;
  std::vector<uint64_t> states;
  std::vector<int> dropped;
  uint32_t mismatches = 0;
  // The owner: every input handed, in order, and the votes.
  bool keeps = false;
  std::vector<Frame> handed;
  // Ticks only while the next one closes no frame past what the simulation
  // needs next, and then up to three times a step, as the program's clock
  // paced by the lockstep (as fast as the agreed frames allow): the time it
  // waited for the others' streams is made up.
  bool paced = false;
  uint32_t pacedTicks = 0;
  bool running = true;

  CuMachine(KENGINE::LockStepPeerTransport* transport, int self)
      : index(self),
        protocol([this](int peer) { return new CuReader(this, peer); }),
        communicator(&protocol, transport) {
    protocol.ApplyStandardTiming(true);
    protocol.SetJoinFrame(kLate, kJoin);
    protocol.AddPeerDroppedListener([this](int peer) {
      dropped.push_back(peer);
      if (!keeps) return;
      Frame vote;
      vote.frame = uint32_t(protocol.GetSimulationFrame());
      vote.player = uint32_t(peer);
      vote.bits = NetworkRaceCatchUp::kVotedOut;
      handed.push_back(vote);
    });
    protocol.AddChecksumListener([this](int, int32_t, uint32_t, uint32_t) { ++mismatches; });
  }

  void Hand(int peer, LockStepBitStream& stream) {
    if (keeps && stream.GetReadPosition() == 0 && stream.GetWritePosition() > 0) {
      Frame kept = KENGINE::LocalLockStepLink::CaptureFrame(stream);
      kept.frame = uint32_t(protocol.GetSimulationFrame());
      kept.player = uint32_t(peer);
      handed.push_back(std::move(kept));
    }
    race.Take(peer, stream);
  }

  void Step(uint32_t tick) {
    if (!running) return;
    const auto within = [this] {
      return protocol.GetLocalFrame() < protocol.GetSimulationFrame() + protocol.GetDelay() ||
             (protocol.GetLocalFrame() == protocol.GetSimulationFrame() + protocol.GetDelay() &&
              !protocol.IsLastTickOfFrame());
    };
    if (!paced) {
      if (LockStepBitStream* input = protocol.Tick(tick))
        input->WriteBits(uint32_t(index) * 1000003u + tick * 7919u, 32);
    }
    for (int n = 0; paced && n < 3 && within(); ++n) {
      ++pacedTicks;
      if (LockStepBitStream* input = protocol.Tick(pacedTicks))
        input->WriteBits(uint32_t(index) * 1000003u + pacedTicks * 7919u, 32);
    }
    communicator.Update(16);
    while (protocol.StepSimulation()) {
      const int32_t done = protocol.GetSimulationFrame() - 1;
      if (done >= firstFrame + int32_t(frameHashes.size())) {
        frameHashes.push_back(race.state ^ (uint64_t(protocol.GetFrameChecksum(done)) << 32));
        states.push_back(race.state);
      }
    }
  }
  uint64_t HashOf(int32_t frame) const { return frameHashes[std::size_t(frame - firstFrame)]; }
  int32_t EndFrame() const { return firstFrame + int32_t(frameHashes.size()); }
};

void CuReader::Apply(LockStepBitStream& stream) { machine->Hand(peer, stream); }

// The late machine's side: the missed inputs run through its own race, frame
// by frame, as its readers would have taken them; the state after each.
std::vector<uint64_t> CuReplay(const std::vector<Frame>& frames, int32_t joinFrame, CuRace* race) {
  std::vector<uint64_t> states;
  LockStepBitStream stream;
  std::size_t next = 0;
  for (int32_t frame = 0; frame < joinFrame; ++frame) {
    for (; next < frames.size() && int32_t(frames[next].frame) == frame; ++next) {
      if (frames[next].bits == NetworkRaceCatchUp::kVotedOut) continue;
      KENGINE::LocalLockStepLink::FillStream(frames[next], stream);
      race->Take(int(frames[next].player), stream);
    }
    states.push_back(race->state);
  }
  return states;
}

struct CuLateJoin {
  KENGINE::LockStepNetworkDouble network;
  std::vector<std::unique_ptr<CuMachine>> machines;
  uint32_t tick = 1;
  NetworkRaceCatchUp catchUp;
  std::size_t sent = 0;
  bool endSent = false;
  std::size_t messages = 0;

  explicit CuLateJoin(const KENGINE::LockStepNetworkDouble::Settings& settings) : network(kMachines, settings) {
    for (int i = 0; i < kMachines; ++i) {
      machines.push_back(std::make_unique<CuMachine>(network.GetTransport(i), i));
      machines.back()->communicator.StartMatch(kMachines, i, 1);
    }
    machines[0]->keeps = true;
    machines[kLate]->running = false;
    // Every clock paced by the lockstep, as a race on fixed-length frames
    // runs: the others wait for the late machine's first inputs.
    for (auto& m : machines) m->paced = true;
  }
  // The owner's side, once a tick: the inputs of the frames it simulated
  // before the join frame, then the end with the checksum after the frame
  // before it, as the commands would carry them in order.
  void Serve() {
    CuMachine& owner = *machines[0];
    const int32_t simulated = owner.protocol.GetSimulationFrame();
    std::vector<std::vector<uint8_t>> out;
    sent = NetworkRaceCatchUp::EncodeBefore(owner.handed, sent, std::min(kJoin, simulated), &out);
    // Once the frame before the join frame is simulated: the late machine's
    // first inputs may be what the simulation of the join frame waits for.
    if (!endSent && simulated >= kJoin) {
      // The running checksum after the frame before the join frame, and the
      // frames each player's next input belonged to as it began.
      const KENGINE::LockStepFrame* first = owner.protocol.FindFrame(kJoin);
      ASSERT_NE(first, nullptr);
      out.push_back(NetworkRaceCatchUp::EncodeEnd(kJoin, owner.protocol.GetFrameChecksum(kJoin - 1),
                                                  std::vector<int32_t>(first->nextAtStart, first->nextAtStart + kMachines)));
      endSent = true;
    }
    for (const auto& m : out) {
      ASSERT_LE(m.size(), NetworkRaceCatchUp::kMaxMessageBytes);
      ASSERT_TRUE(catchUp.Take(m.data(), m.size())) << "message " << messages;
      ++messages;
    }
  }
  void Run(uint32_t ticks) {
    for (uint32_t end = tick + ticks; tick < end; ++tick) {
      for (auto& m : machines) m->Step(tick);
      Serve();
      network.Advance(16);
    }
  }
};

void CuExpectLateMachineAgrees(const KENGINE::LockStepNetworkDouble::Settings& settings) {
  CuLateJoin join(settings);
  // The two of the start simulate the frames before the join frame; the
  // catch-up completes.
  while (join.tick < 5000 && !join.catchUp.IsComplete()) join.Run(1);
  ASSERT_TRUE(join.catchUp.IsComplete());
  ASSERT_FALSE(join.catchUp.HasFailed());
  EXPECT_EQ(join.catchUp.GetJoinFrame(), kJoin);
  const CuMachine& owner = *join.machines[0];
  for (const auto& m : join.machines) EXPECT_TRUE(m->dropped.empty()) << "machine " << m->index;

  CuMachine& late = *join.machines[kLate];
  const std::vector<uint64_t> replayed = CuReplay(join.catchUp.GetFrames(), kJoin, &late.race);
  ASSERT_EQ(replayed.size(), std::size_t(kJoin));
  for (int32_t f = 0; f < kJoin; ++f)
    ASSERT_EQ(replayed[std::size_t(f)], owner.states[std::size_t(f)]) << "replayed frame " << f;

  late.firstFrame = kJoin;
  ASSERT_EQ(join.catchUp.GetNextFrames().size(), std::size_t(kMachines));
  late.communicator.StartMatchAt(kMachines, kLate, 1, kJoin, join.catchUp.GetChecksum(),
                                 join.catchUp.GetNextFrames().data());
  late.paced = true;
  late.running = true;
  join.Run(1500);

  const int32_t end = std::min({owner.EndFrame(), join.machines[1]->EndFrame(), late.EndFrame()});
  EXPECT_GT(end, kJoin + 200) << "frames simulated by all three";
  // Machine 1 from the start, the late machine from its join frame.
  for (int i = 1; i < kMachines; ++i) {
    for (int32_t f = i == kLate ? kJoin : 0; f < end; ++f)
      ASSERT_EQ(join.machines[std::size_t(i)]->HashOf(f), owner.HashOf(f)) << "machine " << i << " frame " << f;
  }
  for (const auto& m : join.machines) {
    EXPECT_TRUE(m->dropped.empty()) << "machine " << m->index;
    EXPECT_EQ(m->mismatches, 0u) << "machine " << m->index;
  }
  // The late machine's inputs were taken by the others.
  EXPECT_GT(owner.protocol.GetNextFrame(kLate), kJoin + 200);
  EXPECT_FALSE(owner.protocol.IsPeerAbsent(kLate));
}

TEST(NetworkRaceCatchUp, ALateMachineRunsTheMissedFramesAndThenSimulatesTheSameFrames) {
  const KENGINE::LockStepNetworkDouble::Settings cases[] = {
      {31, 10, 30, 0, 0, 40},
      // Inputs before the join frame come late and are delivered after it.
      {32, 10, 80, 0, 0, 60},
      {33, 10, 80, 100, 100, 60},
      {34, 10, 80, 150, 150, 60},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE("link seed " + std::to_string(settings.seed));
    CuExpectLateMachineAgrees(settings);
  }
}

}  // namespace
