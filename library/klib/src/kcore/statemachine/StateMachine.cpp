/*
 * Runs hierarchical state machines in which a state may own nested machines. Transitions are
 * queued first and start in Update, where a machine's queue becomes its active batch, its current
 * state becomes the leaving one and the target of the last transition becomes current. While a
 * batch is active, the leaving and the current state are both walked, and linked transitions let
 * one request cross several levels. Machines own their states and choices, these own their
 * transitions, and states own nested machines, so deleting the outermost machine frees the tree.
 */
#include "kcore/statemachine/StateMachine.h"

#include <cstdlib>
#include <cstring>

#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/time/FrameRecord.h"

namespace KCORE {

namespace {

// Chains of links and choices deeper than this are taken as cycles.
constexpr int kMaxResolveDepth = 64;

uint32_t FrameTimeMs(const StateFrame& frame) { return frame.realTicks.tickTimeMs; }

}  // namespace

// ---------------------------------------------------------------------------

StateMachineObject::~StateMachineObject() {
  for (StateMachine* machine : subMachines_) delete machine;
}

void StateMachineObject::Init(StateMachine* machine, StateMachineContext* context, const char* name) {
  machine_ = machine;
  context_ = context;
  name_ = String(name ? name : "");
}

bool StateMachineObject::IsActive() const {
  return machine_ && machine_->GetCurrent() == static_cast<const void*>(this);
}

namespace INTERNAL {

// The transition is stored before the hooks so that they can read it, and it stays set until
// Activate clears it. Exit and Deactivate use the same field in the same way, with null when the
// state is left without a transition.
void StateInterface::Enter(const StateFrame& frame, Transition* transition) {
  incoming_ = transition;
  PreEnter(frame);
  OnEnter(frame);
  PostEnter(frame);
}

void StateInterface::Activate(const StateFrame& frame) {
  PreActivate(frame);
  OnActivate(frame);
  PostActivate(frame);
  incoming_ = nullptr;
}

void StateInterface::Exit(const StateFrame& frame, Transition* transition) {
  incoming_ = transition;
  PreExit(frame);
  OnExit(frame);
  PostExit(frame);
}

void StateInterface::Deactivate(const StateFrame& frame) {
  PreDeactivate(frame);
  OnDeactivate(frame);
  PostDeactivate(frame);
  incoming_ = nullptr;
}

}  // namespace INTERNAL

// ---------------------------------------------------------------------------

namespace {

// Shared by states and choices: names, creates and files a transition.
Transition* MakeTransition(StateMachine* machine, HashMap<Transition*>& map, Array<Transition*>& unfiled,
                           const char* name, StateBase* source, StateBase* target, const char* className) {
  if (!machine || !machine->GetTransitionFactory()) return nullptr;
  // An unnamed transition is numbered by the entries already filed: with two in the map it becomes
  // Unknown[2].
  const String fileName = name ? String(name) : StringFormat("Unknown[%d]", static_cast<int>(map.Size()));
  Transition* transition = machine->GetTransitionFactory()->Create(className);
  if (!transition) return nullptr;
  transition->Init(machine, nullptr, fileName.c_str(), source, target);
  bool inserted = false;
  map.FindOrInsert(fileName, transition, &inserted);
  // When the name is taken, the earlier transition stays findable and the new one is kept aside,
  // so that it can still be returned and later deleted.
  if (!inserted) unfiled.PushBack(transition);
  return transition;
}

void DeleteTransitions(HashMap<Transition*>& map, Array<Transition*>& unfiled) {
  for (auto& node : map) delete node.value;
  map.Clear();
  for (Transition* t : unfiled) delete t;
  unfiled.Clear();
}

}  // namespace

StateBase::StateBase() : transitions_(11) {}

StateBase::~StateBase() { DeleteTransitions(transitions_, unfiled_); }

Transition* StateBase::AddTransition(const char* name, StateBase* target, const char* className) {
  return MakeTransition(machine_, transitions_, unfiled_, name, this, target, className);
}

void StateBase::FireNamedTransition(const char* name) {
  Transition* transition = FindTransition(name);
  if (transition && machine_) machine_->QueueTransition(transition);
}

Transition* StateBase::FindTransition(const char* name) const {
  if (!name) return nullptr;
  Transition* const* found = transitions_.Find(name);
  return found ? *found : nullptr;
}

// Follows choices before links until a transition with neither is reached, without queueing
// anything. Both loops advance the same counter, so a ring that mixes choices and links ends with
// null, as does a choice that selects nothing. If A links to B and B has neither, the second pass
// returns B.
Transition* StateBase::ResolveTransition(Transition* transition) {
  for (int depth = 0; transition && depth < kMaxResolveDepth; ++depth) {
    while (transition && transition->GetChoice()) {
      transition = transition->GetChoice()->Select();
      if (++depth >= kMaxResolveDepth) return nullptr;
    }
    if (!transition || !transition->GetLinkedTransition()) return transition;
    transition = transition->GetLinkedTransition();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

Choice::Choice() : transitions_(4) {}

Choice::~Choice() { DeleteTransitions(transitions_, unfiled_); }

Transition* Choice::AddTransition(const char* name, StateBase* target, const char* className) {
  // The source is null because a choice is not a state, so GetOwningMachine falls back to the
  // machine given here.
  return MakeTransition(machine_, transitions_, unfiled_, name, nullptr, target, className);
}

Transition* Choice::FindTransition(const char* name) const {
  if (!name) return nullptr;
  Transition* const* found = transitions_.Find(name);
  return found ? *found : nullptr;
}

// ---------------------------------------------------------------------------

void Transition::Init(StateMachine* machine, StateMachineContext* context, const char* name, StateBase* source,
                      StateBase* target) {
  StateMachineObject::Init(machine, context, name);
  source_ = source;
  target_ = target;
  choice_ = nullptr;
}

StateMachine* Transition::GetOwningMachine() const { return source_ ? source_->GetMachine() : machine_; }

// Nested machines use no time of their own: the duration comes from the outermost machine above
// the source, or above the target when there is no source. Without either it is 0, which counts as
// finished.
uint32_t Transition::TransitionTime() const {
  StateBase* anchor = source_ ? source_ : target_;
  StateMachine* machine = anchor ? anchor->GetMachine() : nullptr;
  return machine ? machine->GetOutermost()->GetTransitionTime() : 0;
}

void Transition::Start(const StateFrame& frame) {
  running_ = true;
  startTime_ = FrameTimeMs(frame);
  progress_ = 0.0f;
}

void Transition::Stop(const StateFrame&) { running_ = false; }

void Transition::Update(const StateFrame& frame) {
  const uint32_t duration = TransitionTime();
  double progress = 1.0;
  if (duration != 0) {
    // Widening to double before subtracting makes a frame older than the start negative, which is
    // clamped, and not a huge unsigned value. With start 1000 and duration 500, a frame at 1250
    // gives 0.5 and one at 1500 gives 1.0.
    progress = (static_cast<double>(FrameTimeMs(frame)) - static_cast<double>(startTime_)) / duration;
    if (progress < 0.0) progress = 0.0;
    if (progress > 1.0) progress = 1.0;
  }
  progress_ = static_cast<float>(progress);
  if (progress >= 1.0) running_ = false;
}

bool Transition::IsFinished() const { return !running_ || TransitionTime() == 0; }

// ---------------------------------------------------------------------------

StateMachine::StateMachine(std::size_t stateBuckets) : states_(stateBuckets), choices_(16) {}

StateMachine::~StateMachine() {
  // Nested machines skip this because the outermost one deactivates their states for them, and
  // after Stop the work is already done.
  if (!parent_ && !stopped_) {
    const StateFrame blank{};
    FinishPending(blank);
    // Innermost level first.
    Array<StateBase*> levels;
    // Collected from outside in and then run backwards: if A holds B and B holds C, the order is
    // C, B, A. OnDeactivate is called directly, without Exit or the Pre and Post hooks.
    for (StateMachine* m = this; m && m->current_;) {
      levels.PushBack(m->current_);
      m = SubMachineOf(m->current_);
    }
    for (std::size_t i = levels.Size(); i-- > 0;) levels[i]->OnDeactivate(blank);
  }
  for (auto& node : states_) delete node.value;
  states_.Clear();
  for (StateBase* s : unfiledStates_) delete s;
  for (auto& node : choices_) delete node.value;
  choices_.Clear();
  for (Choice* c : unfiledChoices_) delete c;
}

// Names the machine by its enclosing states, outermost first. A machine in state Menu, which sits
// in a machine in state Game of the root, gives Game.Menu.
String StateMachine::DescribePath() const {
  if (!parent_) return String("<root>");
  String text;
  const StateMachine* outer = parent_->GetMachine();
  if (outer && outer->parent_) {
    text = outer->DescribePath();
    text += ".";
  }
  text += parent_->GetName();
  return text;
}

StateMachine* StateMachine::GetOutermost() {
  StateMachine* m = this;
  for (int depth = 0; m->parent_ && m->parent_->GetMachine() && depth < kMaxResolveDepth; ++depth) {
    m = m->parent_->GetMachine();
  }
  return m;
}

String StateMachine::NameFor(const char* name, std::size_t count) const {
  return name ? String(name) : StringFormat("Unknown[%d]", static_cast<int>(count));
}

// On a duplicate name FindState keeps returning the earlier state, while the new one goes to the
// unfiled list, from which the destructor deletes it.
void StateMachine::FileState(StateBase* state, const String& name) {
  state->Init(this, context_, name.c_str());
  bool inserted = false;
  states_.FindOrInsert(name, state, &inserted);
  if (!inserted) unfiledStates_.PushBack(state);
}

StateBase* StateMachine::CreateState(const char* name, const char* className) {
  const String fileName = NameFor(name, states_.Size());
  if (!stateFactory_) return nullptr;
  StateBase* state = stateFactory_->Create(className);
  if (!state) return nullptr;
  FileState(state, fileName);
  return state;
}

// The nested machine starts as an empty clone. The state takes ownership of it, and parent_ points
// back to the state so that GetOutermost and DescribePath can climb.
StateBase* StateMachine::CreateSubMachineState(const char* name, const char* className) {
  StateBase* state = CreateState(name, className);
  if (!state) return nullptr;
  StateMachine* sub = Clone();
  state->AddSubMachine(sub);
  sub->parent_ = state;
  return state;
}

StateBase* StateMachine::CreateInitialState(const char* name) {
  const String fileName = NameFor(name, states_.Size());
  if (!stateFactory_ || !stateFactory_->GetInitialStateCreator()) return nullptr;
  StateBase* state = stateFactory_->GetInitialStateCreator()->Create();
  if (!state) return nullptr;
  FileState(state, fileName);
  return state;
}

StateBase* StateMachine::CreateFinalState(const char* name) {
  const String fileName = NameFor(name, states_.Size());
  if (!stateFactory_ || !stateFactory_->GetFinalStateCreator()) return nullptr;
  StateBase* state = stateFactory_->GetFinalStateCreator()->Create();
  if (!state) return nullptr;
  FileState(state, fileName);
  return state;
}

Choice* StateMachine::CreateChoice(const char* name, const char* className) {
  const String fileName = NameFor(name, choices_.Size());
  if (!choiceFactory_) return nullptr;
  Choice* choice = choiceFactory_->Create(className);
  if (!choice) return nullptr;
  choice->Init(this, context_, fileName.c_str());
  bool inserted = false;
  choices_.FindOrInsert(fileName, choice, &inserted);
  if (!inserted) unfiledChoices_.PushBack(choice);
  return choice;
}

StateBase* StateMachine::FindState(const char* name) const {
  if (!name) return nullptr;
  StateBase* const* found = states_.Find(name);
  return found ? *found : nullptr;
}

Choice* StateMachine::FindChoice(const char* name) const {
  if (!name) return nullptr;
  Choice* const* found = choices_.Find(name);
  return found ? *found : nullptr;
}

namespace {

// Walks the dotted parts through nested machines; the machine reached for
// the last part and that part are returned.
const StateMachine* WalkPath(const StateMachine* machine, const char* dotted, String* last) {
  // For "Game.Menu.Start" the walk finds Game here, enters its nested machine, finds Menu there,
  // enters that one and returns it with "Start" in last. An unknown part, or a state without a
  // nested machine, gives null.
  if (!dotted) return nullptr;
  const String text(dotted);
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = text.Find(".", from);
    if (dot == String::npos) {
      *last = text.SubString(from);
      return machine;
    }
    const String part = text.SubString(from, dot - from);
    StateBase* state = machine->FindState(part.c_str());
    machine = SubMachineOf(state);
    if (!machine) return nullptr;
    from = dot + 1;
  }
}

}  // namespace

StateBase* StateMachine::FindObject(const char* dotted) const {
  String last;
  const StateMachine* machine = WalkPath(this, dotted, &last);
  return machine ? machine->FindState(last.c_str()) : nullptr;
}

StateBase* StateMachine::FindObject(const PropertyPath& path) const { return FindObject(path.ToString().c_str()); }

Choice* StateMachine::FindChoiceByPath(const char* dotted) const {
  String last;
  const StateMachine* machine = WalkPath(this, dotted, &last);
  return machine ? machine->FindChoice(last.c_str()) : nullptr;
}

Choice* StateMachine::FindChoiceByPath(const PropertyPath& path) const {
  return FindChoiceByPath(path.ToString().c_str());
}

// Copies factories and context, but no states, choices or parent. The transition time needs no
// copy because it is read from the outermost machine.
StateMachine* StateMachine::Clone() const {
  auto* machine = new StateMachine(kDefaultBuckets);
  machine->stateFactory_ = stateFactory_;
  machine->transitionFactory_ = transitionFactory_;
  machine->choiceFactory_ = choiceFactory_;
  machine->context_ = context_;
  return machine;
}

// ---------------------------------------------------------------------------
// Queueing and the per-frame walks.

bool StateMachine::Push(TransitionList& list, Transition* transition, const char* what) {
  if (list.count >= kMaxTransitions) {
    K_FATAL("StateMachine %s: %s holds at most %d transitions, refusing \"%s\"", DescribePath().c_str(), what,
            static_cast<int>(kMaxTransitions), transition->GetName().c_str());
    return false;
  }
  list.items[list.count++] = transition;
  return true;
}

// Files a transition and its followers, each in the queue of the machine that owns it. A choice is
// decided now and not at the start, and its transition is queued right after the one that led to
// it. Then the link of the last one is followed. Stopping halfway leaves the earlier entries
// queued.
void StateMachine::QueueTransition(Transition* transition) {
  for (int links = 0; transition && links < kMaxResolveDepth; ++links) {
    StateMachine* machine = transition->GetOwningMachine();
    if (!machine) return;
    if (!machine->Push(machine->queued_, transition, "the transition queue")) return;
    // This loop has no counter of its own, but each pass takes a queue slot, so a ring of choices
    // ends when Push refuses.
    while (Choice* choice = transition->GetChoice()) {
      Transition* next = choice->Select();
      if (!next) return;
      StateMachine* nextMachine = next->GetOwningMachine();
      if (!nextMachine) return;
      if (!nextMachine->Push(nextMachine->queued_, next, "the transition queue")) return;
      transition = next;
    }
    transition = transition->GetLinkedTransition();
  }
}

void StateMachine::Update(const StateFrame& frame) {
  // After a fatal disk error nothing is started or updated, while UpdateSecondary and Render still
  // run.
  if (HasFatalDiskErrorOccurred()) return;
  while (ProcessQueued(frame)) CheckFinished(frame);
  if (!current_ && !leaving_) return;
  // Transitions go first so that the states are given the progress of this frame and not of the
  // one before.
  WalkTransitions(frame, Walk::Update);
  WalkStates(frame, Walk::Update);
}

void StateMachine::UpdateSecondary(const StateFrame& frame) {
  if (!current_ && !leaving_) return;
  WalkTransitions(frame, Walk::Secondary);
  WalkStates(frame, Walk::Secondary);
}

void StateMachine::Render(const StateFrame& frame) {
  if (!current_ && !leaving_) return;
  WalkTransitions(frame, Walk::Render);
  WalkStates(frame, Walk::Render);
}

bool StateMachine::ProcessQueued(const StateFrame& frame) {
  StateMachine* m = this;
  // Follows the current states downwards to the first machine that has a queue.
  while (m->queued_.count == 0) {
    StateMachine* sub = SubMachineOf(m->current_);
    if (!sub) return false;
    m = sub;
  }
  // Moves on into the source state's nested machine while that has a queue too, so an exit that
  // begins inside a nested machine starts at the innermost level.
  for (;;) {
    StateMachine* sub = SubMachineOf(m->queued_.items[0]->GetSource());
    if (!sub || sub->queued_.count == 0) break;
    m = sub;
  }
  // A running batch must be settled first: BeginTransitions overwrites active_, leaving_ and
  // current_, and the old leaving state would miss its Deactivate.
  m->GetOutermost()->FinishPending(frame);
  m->StartTransitions(frame);
  return true;
}

// Ends a running batch without asking whether its time is up. The search goes down from this
// machine, prefers an active machine inside the source state, and finishes the one batch it finds
// together with what is linked to it.
void StateMachine::FinishPending(const StateFrame& frame) {
  StateMachine* m = this;
  for (;;) {
    if (m->active_.count) {
      StateMachine* sub = SubMachineOf(m->active_.items[0]->GetSource());
      if (sub && sub->active_.count) {
        m = sub;
        continue;
      }
      m->FinishTransitions(frame);
      return;
    }
    StateMachine* sub = SubMachineOf(m->current_);
    if (!sub) return;
    m = sub;
  }
}

// If a batch passes through a choice, its first transition has no target and its second leads to
// B, so current_ becomes B. An empty queue makes current_ null, which is how a nested machine is
// left without a successor.
void StateMachine::BeginTransitions() {
  active_ = queued_;
  queued_.count = 0;
  leaving_ = current_;
  current_ = active_.count ? active_.items[active_.count - 1]->GetTarget() : nullptr;
}

// Starts this machine's batch together with the batches linked to it. Start, Exit, AfterExit,
// Enter and AfterEnter each run for the whole batch before the next step begins.
void StateMachine::StartTransitions(const StateFrame& frame) {
  BeginTransitions();

  TransitionList starting;
  const TransitionList* source = &active_;
  // Linked machines are read while their entries are still in queued_. Their BeginTransitions
  // further down empties that list, so collecting has to come first.
  while (source->count && !source->items[0]->IsActive()) {
    for (std::size_t i = 0; i < source->count; ++i) {
      if (!Push(starting, source->items[i], "the starting list")) break;
    }
    Transition* linked = source->items[source->count - 1]->GetLinkedTransition();
    StateMachine* next = linked ? linked->GetOwningMachine() : nullptr;
    if (!next || starting.count >= kMaxTransitions) break;
    source = &next->queued_;
  }

  for (std::size_t i = 0; i < starting.count; ++i) starting.items[i]->Start(frame);

  // The nested machine of the leaving state ends before its owner exits. With an empty queue it
  // exits its own state with a null transition, and the recursion makes the innermost state exit
  // first.
  if (StateMachine* sub = SubMachineOf(leaving_)) {
    if (!sub->leaving_ && sub->active_.count == 0) sub->StartTransitions(frame);
  }

  if (active_.count == 0) {
    if (leaving_) leaving_->Exit(frame, nullptr);
    return;
  }

  // A machine with several transitions in the batch must begin once: a second BeginTransitions
  // would replace its active list with the emptied queue and lose the new current state. The array
  // has the same limit as starting, so it cannot overflow.
  StateMachine* begun[kMaxTransitions];
  std::size_t begunCount = 0;
  for (std::size_t i = 0; i < starting.count; ++i) {
    StateBase* src = starting.items[i]->GetSource();
    StateMachine* other = src ? src->GetMachine() : nullptr;
    if (!other || other == this) continue;
    bool seen = false;
    for (std::size_t j = 0; j < begunCount; ++j) seen = seen || begun[j] == other;
    if (seen) continue;
    begun[begunCount++] = other;
    other->BeginTransitions();
  }

  for (std::size_t i = 0; i < starting.count; ++i) {
    Transition* t = starting.items[i];
    if (t->GetSource()) t->GetSource()->Exit(frame, t);
  }
  for (std::size_t i = 0; i < starting.count; ++i) starting.items[i]->AfterExit(frame);
  for (std::size_t i = 0; i < starting.count; ++i) {
    Transition* t = starting.items[i];
    if (t->GetTarget()) t->GetTarget()->Enter(frame, t);
  }
  for (std::size_t i = 0; i < starting.count; ++i) starting.items[i]->AfterEnter(frame);
}

// The first transition stands for its whole batch. A finished batch gives way to an active machine
// inside its source state, so that the inner level is completed first.
void StateMachine::CheckFinished(const StateFrame& frame) {
  StateMachine* m = this;
  for (;;) {
    if (m->active_.count == 0 || !m->active_.items[0]->IsFinished()) {
      StateMachine* sub = SubMachineOf(m->current_);
      if (!sub) return;
      m = sub;
      continue;
    }
    StateMachine* sub = SubMachineOf(m->active_.items[0]->GetSource());
    if (sub && sub->active_.count) {
      m = sub;
      continue;
    }
    m->FinishTransitions(frame);
    return;
  }
}

void StateMachine::FinishTransitions(const StateFrame& frame) {
  if (StateMachine* sub = SubMachineOf(leaving_)) {
    if (sub->leaving_ || sub->active_.count) sub->FinishTransitions(frame);
  }
  if (active_.count == 0) {
    // The reference goes with the deactivation so no walk sees the state again.
    StateBase* leaving = leaving_;
    leaving_ = nullptr;
    if (leaving) leaving->Deactivate(frame);
    return;
  }
  if (leaving_) leaving_->Deactivate(frame);
  if (current_) current_->Activate(frame);
  // The batch is copied because active_ is emptied before the Stop calls and the link below, which
  // still need its entries.
  const TransitionList taken = active_;
  active_.count = 0;
  leaving_ = nullptr;
  for (std::size_t i = 0; i < taken.count; ++i) taken.items[i]->Stop(frame);
  Transition* last = taken.items[taken.count - 1];
  if (Transition* linked = last->GetLinkedTransition()) {
    StateMachine* other = linked->GetOwningMachine();
    if (other && other != this) other->FinishTransitions(frame);
  }
  // A final state is activated and then dropped, so walks and input skip this machine until a
  // transition gives it a new state.
  if (last->GetTarget() && last->GetTarget()->IsFinalState()) current_ = nullptr;
}

void StateMachine::WalkTransitions(const StateFrame& frame, Walk walk) {
  for (StateMachine* m = this; m;) {
    for (std::size_t i = 0; i < m->active_.count; ++i) {
      Transition* t = m->active_.items[i];
      switch (walk) {
        case Walk::Update: t->Update(frame); break;
        case Walk::Secondary: t->UpdateSecondary(frame); break;
        case Walk::Render: t->Render(frame); break;
      }
    }
    if (StateMachine* sub = SubMachineOf(m->leaving_)) sub->WalkTransitions(frame, walk);
    m = SubMachineOf(m->current_);
  }
}

// Nested machines come before the state that holds them, and the leaving side before the current
// one. A machine without a batch of its own, such as one left along with its owner, reports
// progress 1.0.
void StateMachine::WalkStates(const StateFrame& frame, Walk walk) {
  if (leaving_) {
    if (StateMachine* sub = SubMachineOf(leaving_)) sub->WalkStates(frame, walk);
    const float p = active_.count ? active_.items[0]->GetProgress() : 1.0f;
    switch (walk) {
      case Walk::Update: leaving_->UpdateExiting(frame, p); break;
      case Walk::Secondary: leaving_->UpdateSecondaryExiting(frame, p); break;
      case Walk::Render: leaving_->RenderExiting(frame, p); break;
    }
  }
  if (current_) {
    if (StateMachine* sub = SubMachineOf(current_)) sub->WalkStates(frame, walk);
    // A machine's first transition has no leaving state, so an active batch alone is enough to
    // choose the entering calls.
    if (leaving_ || active_.count) {
      const float p = active_.count ? active_.items[0]->GetProgress() : 1.0f;
      switch (walk) {
        case Walk::Update: current_->UpdateEntering(frame, p); break;
        case Walk::Secondary: current_->UpdateSecondaryEntering(frame, p); break;
        case Walk::Render: current_->RenderEntering(frame, p); break;
      }
    } else {
      switch (walk) {
        case Walk::Update: current_->Update(frame); break;
        case Walk::Secondary: current_->UpdateSecondary(frame); break;
        case Walk::Render: current_->Render(frame); break;
      }
    }
  }
}

// The innermost current state is asked first, and its owners follow while the event is unhandled.
// Leaving states get no input.
bool StateMachine::DispatchInput(const StateFrame& frame, const InputEvent& event) {
  if (!current_) return false;
  if (StateMachine* sub = SubMachineOf(current_)) {
    if (sub->DispatchInput(frame, event)) return true;
  }
  return current_->HandleInput(frame, event);
}

bool StateMachine::HandleInput(const StateFrame& frame, const InputEvent& event) {
  // A consumed event still answers false to the controller: the machine
  // never keeps the action events that follow a control event from others.
  if (DispatchInput(frame, event)) return false;
  return InputHandler::HandleInput(frame, event);
}

// Once linked, queueing outer also queues a transition of the named state in this machine. It is
// the first in map order; further ones are ignored.
void StateMachine::LinkEntryPoint(Transition* outer, const char* stateName) {
  StateBase* state = FindState(stateName);
  if (!outer || !state) return;
  auto it = state->GetTransitions().begin();
  if (it == state->GetTransitions().end()) return;
  outer->SetLinkedTransition(it->value);
}

void StateMachine::LinkExitPoint(Transition* outer, const char* stateName) {
  // The link runs the other way here: inner transitions that end in the named state get outer as
  // their link, so taking one of them also queues outer in the enclosing machine.
  if (!outer) return;
  StateBase* exitState = FindState(stateName);
  auto link = [&](HashMap<Transition*>& transitions) {
    for (auto& node : transitions) {
      if (node.value->GetTarget() == exitState) node.value->SetLinkedTransition(outer);
    }
  };
  for (auto& node : states_) link(node.value->GetTransitions());
  for (StateBase* s : unfiledStates_) link(s->GetTransitions());
  for (auto& node : choices_) link(node.value->GetTransitions());
}

void StateMachine::Stop() {
  if (current_) {
    // Inner machines stop before the state that holds them, and a running batch is completed
    // before that state exits.
    if (StateMachine* sub = SubMachineOf(current_)) sub->Stop();
    const StateFrame blank{};
    FinishPending(blank);
    // Finishing may have reached a final state, which clears current_, so it is tested again.
    if (current_) {
      current_->Exit(blank, nullptr);
      current_->Deactivate(blank);
    }
  }
  stopped_ = true;
}

}  // namespace KCORE
