// Prediction over the lockstep protocol: two machines on the in-process
// network double (with delay) run a small simulation whose confirmed state
// only moves with frames the protocol has decided (an input missing from its
// frame counts from the frame it arrives in). Each machine predicts its
// state ahead with its own input, guessing the other peer repeats its last
// confirmed input.
// Its own input is a tracked value of a paged journal, one journal frame per
// lockstep frame. When a confirmed frame shows a wrong guess, the machine
// goes back to the confirmed state, rewinds its journal there and replays
// its own recorded inputs over the frames since, predicting them again.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/PagedJournal.h"

namespace {

using KENGINE::LockStepBitStream;
using KENGINE::LockStepProtocol;
using KENGINE::PagedJournal;

// The input a peer gives in a frame: it changes every twelfth frame, so
// that a guess is right for a while after each change has arrived.
int32_t InputOf(int32_t frame, int peer) {
  return static_cast<int32_t>(((uint32_t(frame / 12) + uint32_t(peer) * 5u) * 2654435761u) >> 29) - 3;
}

uint64_t StepState(uint64_t state, int32_t first, int32_t second) {
  state = (state ^ uint32_t(first)) * 0x100000001B3ull;
  return (state ^ (uint64_t(uint32_t(second)) << 7)) * 0x100000001B3ull;
}

struct PredictingMachine {
  struct Reader final : KENGINE::LockStepInputReader {
    PredictingMachine* machine;
    int peer;
    Reader(PredictingMachine* m, int p) : machine(m), peer(p) {}
      void Apply(LockStepBitStream& stream) override {
      // A peer's input counts from the frame it is delivered in (late when
      // it was missing from its own frame) until the next one.
      while (stream.GetReadableBits() >= 32) machine->held[peer] = int32_t(stream.ReadBits(32));
    }
  };

  static constexpr uint64_t kStart = 0xCBF29CE484222325ull;

  LockStepProtocol protocol;
  KENGINE::LockStepPeerCommunicator communicator;
  PagedJournal journal{64 * 1024};
  int index;
  bool rewindOnMisprediction;
  int32_t ownInput = 0;
  int ownSlot;
  int32_t written = -1;
  int32_t journalFrames = 0;
  std::array<int32_t, 2> held = {0, 0};
  // Confirmed: the state after frames below confirmedFrames.
  int32_t confirmedFrames = 0;
  uint64_t confirmed = kStart;
  std::vector<uint64_t> confirmedStates;
  std::vector<std::array<int32_t, 2>> confirmedInputs;  // own, other
  int32_t lastConfirmedOther = 0;
  // Predicted: the state after frames below journalFrames, each frame's
  // guess of the other peer's input and the state it led to.
  uint64_t predicted = kStart;
  std::map<int32_t, std::array<int32_t, 2>> guesses;  // own, other
  std::map<int32_t, uint64_t> predictedStates;
  int mispredictions = 0;
  int wrongPredictions = 0;  // confirmed frames whose right guesses led elsewhere
  int rightGuesses = 0;      // confirmed frames whose guesses were right
  int checkedFrames = 0;

  PredictingMachine(KENGINE::LockStepPeerTransport* transport, int self, bool rewind)
      : protocol([this](int peer) { return new Reader(this, peer); }),
        communicator(&protocol, transport),
        index(self),
        rewindOnMisprediction(rewind) {
    protocol.ApplyStandardTiming(true);
    communicator.StartMatch(2, self, 1);
    ownSlot = journal.Track(&ownInput);
  }

  uint64_t Predict(uint64_t state, int32_t frame) {
    const int32_t guess = lastConfirmedOther;
    guesses[frame] = {ownInput, guess};
    state = index == 0 ? StepState(state, ownInput, guess) : StepState(state, guess, ownInput);
    predictedStates[frame] = state;
    return state;
  }

  void Step(uint32_t tick) {
    LockStepBitStream* input = protocol.Tick(tick);
    const int32_t local = protocol.GetLocalFrame();
    // Frames the tick closed: recorded, then predicted with this input.
    while (journalFrames < local) {
      journal.EndFrame();
      predicted = Predict(predicted, journalFrames);
      ++journalFrames;
    }
    if (input && local != written) {
      written = local;
      journal.Set(ownSlot, InputOf(local, index));
      input->WriteBits(uint32_t(ownInput), 32);
    }
    communicator.Update(16);
    while (protocol.StepSimulation()) {
      while (protocol.GetSimulationFrame() > confirmedFrames) {
        confirmed = StepState(confirmed, held[0], held[1]);
        confirmedStates.push_back(confirmed);
        confirmedInputs.push_back({held[std::size_t(index)], held[std::size_t(1 - index)]});
        lastConfirmedOther = held[std::size_t(1 - index)];
        ++confirmedFrames;
      }
    }
    Reconcile();
  }

  void Reconcile() {
    const int32_t from = checkedFrames;
    const int32_t to = std::min(confirmedFrames, journalFrames);
    if (to <= from) return;
    bool wrong = false;
    for (int32_t f = from; f < to; ++f) {
      if (guesses[f] != confirmedInputs[std::size_t(f)]) wrong = true;
    }
    if (!wrong) {
      for (int32_t f = from; f < to; ++f) {
        ++rightGuesses;
        if (predictedStates[f] != confirmedStates[std::size_t(f)]) ++wrongPredictions;
      }
    }
    checkedFrames = to;
    if (wrong) ++mispredictions;
    if (wrong && rewindOnMisprediction) {
      // From the confirmed state, the own inputs as recorded, frame by frame.
      predicted = confirmedStates[std::size_t(to - 1)];
      journal.RewindAndStep(to);
      for (int32_t f = to; f < journalFrames; ++f) {
        predicted = Predict(predicted, f);
        journal.ReplayNextFrame();
      }
      journal.CatchUp();
    } else {
      // Confirmed frames give their pages back.
      journal.RewindTo(to - 1);
      journal.CatchUp();
    }
    for (int32_t f = from; f < to; ++f) {
      guesses.erase(f);
      predictedStates.erase(f);
    }
  }
};

struct PredictingMatch {
  KENGINE::LockStepNetworkDouble network;
  std::vector<std::unique_ptr<PredictingMachine>> machines;
  PredictingMatch(const KENGINE::LockStepNetworkDouble::Settings& settings, bool rewind) : network(2, settings) {
    for (int i = 0; i < 2; ++i) machines.push_back(std::make_unique<PredictingMachine>(network.GetTransport(i), i, rewind));
  }
  void Run(uint32_t ticks) {
    for (uint32_t t = 1; t <= ticks; ++t) {
      for (auto& m : machines) m->Step(t);
      network.Advance(16);
    }
  }
};

TEST(LockStepPredictionTest, AWrongGuessIsRewoundAndReplayedFromTheJournal) {
  struct Case {
    const char* what;
    KENGINE::LockStepNetworkDouble::Settings settings;
  };
  const Case cases[] = {
      {"steady delay", {1, 40, 40, 0, 0, 40}},
      {"varying delay, loss and reordering", {5, 10, 120, 50, 100, 60}},
  };
  for (const Case& c : cases) {
    PredictingMatch match(c.settings, true);
    match.Run(3000);
    for (const auto& m : match.machines) {
      EXPECT_GT(m->confirmedFrames, 400) << c.what;
      EXPECT_GT(m->mispredictions, 20) << c.what << ": the test must force wrong guesses";
      EXPECT_GT(m->rightGuesses, 200) << c.what;
      EXPECT_EQ(m->wrongPredictions, 0) << c.what << ": machine " << m->index;
      EXPECT_FALSE(m->journal.IsExhausted()) << c.what;
      // Confirmed frames gave their pages back.
      EXPECT_LT(m->journal.GetPool().GetPageCount() - m->journal.GetPool().GetFreeCount(), 4u) << c.what;
    }
    const std::size_t common =
        std::min(match.machines[0]->confirmedStates.size(), match.machines[1]->confirmedStates.size());
    for (std::size_t f = 0; f < common; ++f)
      ASSERT_EQ(match.machines[0]->confirmedStates[f], match.machines[1]->confirmedStates[f]) << c.what << " " << f;
  }
}

// Without going back, a wrong guess stays in every prediction after it.
TEST(LockStepPredictionTest, WithoutTheRewindWrongGuessesLeadPredictionsAstray) {
  PredictingMatch match({1, 40, 40, 0, 0, 40}, false);
  match.Run(1500);
  for (const auto& m : match.machines) {
    EXPECT_GT(m->mispredictions, 10);
    EXPECT_GT(m->wrongPredictions, 0);
  }
}

}  // namespace
