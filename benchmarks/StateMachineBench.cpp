// One game-flow step: a transition fired, started and finished, with a
// composite state entered through its entry link; and a quiet frame. The peer
// is a few lines of plain code: virtual states, named transitions in a map, a
// queued transition taken on the next update.

#include "SideBySide.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameEngineState.h"

#include <string>
#include <unordered_map>

namespace {

// The ClobberMemory calls stand in for real work and keep the compiler from dropping the virtual
// calls. The pointers do not own their targets.
struct PlainState {
  virtual ~PlainState() = default;
  virtual void Enter() { benchmark::ClobberMemory(); }
  virtual void Exit() { benchmark::ClobberMemory(); }
  virtual void Update() { benchmark::ClobberMemory(); }
  virtual void Render() { benchmark::ClobberMemory(); }
  PlainState* sub = nullptr;  // the state a composite enters
  std::unordered_map<std::string, PlainState*> transitions;
};

// The states live inside the object, and `current`, `sub` and the transition maps point at them,
// so a copy would still point into the original.
struct PlainFlow {
  PlainState a, c, in;
  PlainState* current = &a;
  PlainState* queued = nullptr;

  PlainFlow() {
    c.sub = &in;
    a.transitions["toC"] = &c;
    c.transitions["toA"] = &a;
    in.transitions["stay"] = &in;
  }
  // Only queues the change, looking in the current state's own map. An unknown name leaves the
  // queue as it was, and a second hit before Update replaces the first.
  void Fire(const std::string& name) {
    const auto found = current->transitions.find(name);
    if (found != current->transitions.end()) queued = found->second;
  }
  void Update() {
    if (queued) {
      // Inner states leave before their parent and enter after it. From a, firing "toC" gives
      // a.Exit, c.Enter, in.Enter, then c.Update and in.Update within the same call.
      if (current->sub) current->sub->Exit();
      current->Exit();
      current = queued;
      queued = nullptr;
      current->Enter();
      if (current->sub) current->sub->Enter();
    }
    current->Update();
    if (current->sub) current->sub->Update();
  }
  void Render() {
    current->Render();
    if (current->sub) current->sub->Render();
  }
};

struct Flow {
  // The machine is given pointers to both factories. Declared ahead of it, they are destroyed
  // after it.
  KCORE::StateClassFactory states;
  KCORE::TransitionClassFactory transitions;
  KCORE::StateMachine machine;
  KCORE::StateBase* a;
  KCORE::StateBase* c;

  Flow() {
    // The creators have to be registered before the first CreateState call, which builds its
    // states through the factory.
    KENGINE::RegisterEngineStateCreators(states, transitions);
    machine.SetStateFactory(&states);
    machine.SetTransitionFactory(&transitions);
    a = machine.CreateState("A", nullptr);
    c = machine.CreateSubMachineState("C", nullptr);
    KCORE::StateMachine* sub = c->GetSubMachine(0);
    KCORE::StateBase* in = sub->CreateState("In", nullptr);
    in->AddTransition("stay", in, nullptr);
    KCORE::Transition* toC = a->AddTransition("toC", c, nullptr);
    c->AddTransition("toA", a, nullptr);
    // Ties the outer transition to the inner state, so that taking toC also enters "In", as the
    // peer does through `sub`.
    sub->LinkEntryPoint(toC, "In");
    // Takes the initial transition during set-up, so the timed loops start with the machine
    // already in A and do not pay for it.
    machine.QueueTransition(machine.CreateInitialState("Initial")->AddTransition("Initial", a, nullptr));
    machine.Update(KENGINE::FrameRecord{});
  }
};

// Per transition (two per round trip).
void BM_TransitionRoundTripVsPlainStates(benchmark::State& state) {
  constexpr int kRounds = 100;
  Flow flow;
  PlainFlow peer;
  const KENGINE::FrameRecord frame{};
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            // Each round ends back in A, ready for the next one. 100 rounds make 200 transitions,
            // the count given to Report.
            flow.a->FireNamedTransition("toC");
            flow.machine.Update(frame);
            flow.c->FireNamedTransition("toA");
            flow.machine.Update(frame);
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            peer.Fire("toC");
            peer.Update();
            peer.Fire("toA");
            peer.Update();
          }
        });
  }
  compare.Report(kRounds * 2);
}
BENCHMARK(BM_TransitionRoundTripVsPlainStates);

void BM_QuietFrameVsPlainStates(benchmark::State& state) {
  constexpr int kRounds = 1000;
  Flow flow;
  PlainFlow peer;
  const KENGINE::FrameRecord frame{};
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          // Nothing is fired, so both sides stay in their first state, which has no inner state:
          // this times the idle path alone.
          for (int i = 0; i < kRounds; ++i) {
            flow.machine.Update(frame);
            flow.machine.Render(frame);
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            peer.Update();
            peer.Render();
          }
        });
  }
  compare.Report(kRounds);
}
BENCHMARK(BM_QuietFrameVsPlainStates);

}  // namespace
