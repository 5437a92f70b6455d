// One game-flow step: a transition fired, started and finished, with a
// composite state entered through its entry link; and a quiet frame.

#include <benchmark/benchmark.h>

#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameEngineState.h"

namespace {

struct Flow {
  KCORE::StateClassFactory states;
  KCORE::TransitionClassFactory transitions;
  KCORE::StateMachine machine;
  KCORE::StateBase* a;
  KCORE::StateBase* c;

  Flow() {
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
    sub->LinkEntryPoint(toC, "In");
    machine.QueueTransition(machine.CreateInitialState("Initial")->AddTransition("Initial", a, nullptr));
    machine.Update(KENGINE::FrameRecord{});
  }
};

void BM_TransitionRoundTrip(benchmark::State& state) {
  Flow flow;
  const KENGINE::FrameRecord frame{};
  for (auto _ : state) {
    flow.a->FireNamedTransition("toC");
    flow.machine.Update(frame);
    flow.c->FireNamedTransition("toA");
    flow.machine.Update(frame);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TransitionRoundTrip);

void BM_QuietFrame(benchmark::State& state) {
  Flow flow;
  const KENGINE::FrameRecord frame{};
  for (auto _ : state) {
    flow.machine.Update(frame);
    flow.machine.Render(frame);
  }
}
BENCHMARK(BM_QuietFrame);

}  // namespace
