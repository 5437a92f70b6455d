/*
 * Runs the life cycle of an engine state and routes input to components while it is active. Each
 * enter, activate, exit and deactivate step has a Pre hook that sets phase_ and a Post hook that
 * tells the attachments and then clears it. Permanent attachments are deleted with the state,
 * temporary ones at the next PreEnter or PostDeactivate. Component references and input handlers
 * gathered by the state are dropped in PostDeactivate, or in the destructor if that never ran. A
 * separate function registers this state and the plain transition with the factories.
 */
#include "kengine/engine/GameEngineState.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

GameEngineState::GameEngineState() : classFactory_(new StateClassFactory()) {}

GameEngineState::~GameEngineState() {
  for (StateAttachment* a : attachments_) delete a;
  attachments_.Clear();
  DeleteTemporaries();
  for (GameComponent* c : held_) c->Release();
  held_.Clear();
  for (HandlerEntry* e : handlers_) delete e;
  handlers_.Clear();
  delete classFactory_;
}

// Permanent attachments are called before temporary ones, each list in the order it was filled.
// Both lists are walked in place, not copied.
template <class F>
void GameEngineState::EachAttachment(F&& f) {
  for (StateAttachment* a : attachments_) f(a);
  for (StateAttachment* a : temporary_) f(a);
}

void GameEngineState::DeleteTemporaries() {
  for (StateAttachment* a : temporary_) delete a;
  temporary_.Clear();
}

// The state's own OnInput has the first say, then the components in the order they were
// registered. The inner break means a component is asked at most once per event; if it declines,
// the next entry is tried. False means that nobody took the event.
bool GameEngineState::HandleInput(const FrameRecord& frame, const KCORE::InputEvent& event) {
  if (OnInput(frame, event)) return true;
  for (HandlerEntry* entry : handlers_) {
    for (KCORE::InputController* c : entry->controllers) {
      if (c == event.source) {
        if (entry->component->HandleInput(frame, event)) return true;
        break;
      }
    }
  }
  return false;
}

// Temporaries left from an earlier visit go before the state can add new ones, so PostEnter calls
// OnEnter only on those added since.
void GameEngineState::PreEnter(const FrameRecord&) {
  phase_ = PhaseEnter;
  DeleteTemporaries();
}

// phase_ is cleared after the callbacks, so it still reads PhaseEnter while they run. The other
// Post hooks keep the same order.
void GameEngineState::PostEnter(const FrameRecord&) {
  EachAttachment([](StateAttachment* a) { a->OnEnter(); });
  phase_ = PhaseNone;
}

void GameEngineState::PreActivate(const FrameRecord&) { phase_ = PhaseActivate; }

void GameEngineState::PostActivate(const FrameRecord&) {
  EachAttachment([](StateAttachment* a) { a->OnActivate(); });
  phase_ = PhaseNone;
}

void GameEngineState::PreExit(const FrameRecord&) { phase_ = PhaseExit; }

void GameEngineState::PostExit(const FrameRecord&) {
  EachAttachment([](StateAttachment* a) { a->OnExit(); });
  phase_ = PhaseNone;
}

void GameEngineState::PreDeactivate(const FrameRecord&) { phase_ = PhaseDeactivate; }

// Temporary attachments must hear OnDeactivate before they are deleted. Handler entries go last,
// so the state has to register its input handlers again for its next activation.
void GameEngineState::PostDeactivate(const FrameRecord&) {
  EachAttachment([](StateAttachment* a) { a->OnDeactivate(); });
  DeleteTemporaries();
  // Releasing may destroy a component; take the list first.
  KCORE::Array<GameComponent*> held;
  // With held_ emptied before the first Release, a component held during these releases joins a
  // fresh list and keeps its reference until the next clean-up.
  held.Reserve(held_.Size());
  for (GameComponent* c : held_) held.PushBack(c);
  held_.Clear();
  for (GameComponent* c : held) c->Release();
  phase_ = PhaseNone;
  for (HandlerEntry* e : handlers_) delete e;
  handlers_.Clear();
}

// Entering and exiting report through the same OnProgress call, so an attachment is not told by
// the call which of the two is running.
void GameEngineState::UpdateEntering(const FrameRecord&, float progress) {
  EachAttachment([progress](StateAttachment* a) { a->OnProgress(progress); });
}

void GameEngineState::UpdateExiting(const FrameRecord&, float progress) {
  EachAttachment([progress](StateAttachment* a) { a->OnProgress(progress); });
}

// Keeps one entry per component with a list of its controllers. A known component only gains the
// new controller, and a pair that is already present changes nothing.
void GameEngineState::AddInputHandler(GameComponent* component, KCORE::InputController* controller) {
  if (!component) return;
  for (HandlerEntry* entry : handlers_) {
    if (entry->component != component) continue;
    for (KCORE::InputController* c : entry->controllers) {
      if (c == controller) return;
    }
    entry->controllers.PushBack(controller);
    return;
  }
  // Grows by half, with a minimum of two: starting from nothing, the requested capacities run 2,
  // 3, 4, 6, 9.
  if (handlers_.Size() == handlers_.Capacity()) {
    const std::size_t grown = handlers_.Size() + handlers_.Size() / 2;
    handlers_.Reserve(grown > 2 ? grown : 2);
  }
  auto* entry = new HandlerEntry();
  entry->component = component;
  entry->controllers.PushBack(controller);
  handlers_.PushBack(entry);
}

// The entry goes together with its last controller, so no entry without controllers remains.
// Returning after the first match relies on AddInputHandler keeping a single entry per component,
// and it also ends the loop before the index is used on the shortened list.
void GameEngineState::RemoveInputHandler(GameComponent* component, KCORE::InputController* controller) {
  for (std::size_t i = 0; i < handlers_.Size(); ++i) {
    HandlerEntry* entry = handlers_[i];
    if (entry->component != component) continue;
    for (std::size_t j = 0; j < entry->controllers.Size(); ++j) {
      if (entry->controllers[j] == controller) {
        entry->controllers.EraseAt(j);
        break;
      }
    }
    if (entry->controllers.IsEmpty()) {
      delete entry;
      handlers_.EraseAt(i);
    }
    return;
  }
}

// The path is resolved once, now; the entry stores the component and not the path. A null owner or
// a path that finds nothing is ignored.
void GameEngineState::AddInputHandlerByPath(GameClientServerBase* owner, const KCORE::PropertyPath& path,
                                            KCORE::InputController* controller) {
  if (GameComponent* component = owner ? owner->GetComponent(path) : nullptr) AddInputHandler(component, controller);
}

// The path is looked up afresh, so it must still lead to the component that was added for the
// handler to be removed.
void GameEngineState::RemoveInputHandlerByPath(GameClientServerBase* owner, const KCORE::PropertyPath& path,
                                               KCORE::InputController* controller) {
  if (GameComponent* component = owner ? owner->GetComponent(path) : nullptr) {
    RemoveInputHandler(component, controller);
  }
}

// Duplicates are not filtered: holding a component twice takes two references and stores it twice,
// and both are released later.
void GameEngineState::HoldComponent(GameComponent* component) {
  if (!component) return;
  component->AddRef();
  held_.PushBack(component);
}

void RegisterEngineStateCreators(KCORE::StateFactory<KCORE::StateBase*()>& states,
                                 KCORE::ClassFactory<KCORE::Transition*()>& transitions) {
  using StatePtr = KCORE::StateFactory<KCORE::StateBase*()>::FunctorPtr;
  // One creator serves both as the named entry and as the default. The initial and final states
  // get creators of their own below.
  const StatePtr engineState(new KCORE::ClassFactoryFunctorDefault<GameEngineState, KCORE::StateBase*()>());
  states.Insert(KCORE::String("GameEngineState"), engineState);
  states.SetDefault(engineState);
  states.SetInitialStateCreator(StatePtr(
      new KCORE::StateFactory<KCORE::StateBase*()>::InitialStateFunctor<KCORE::INTERNAL::InitialState>()));
  states.SetFinalStateCreator(
      StatePtr(new KCORE::StateFactory<KCORE::StateBase*()>::FinalStateFunctor<KCORE::INTERNAL::FinalState>()));
  using TransitionPtr = KCORE::ClassFactory<KCORE::Transition*()>::FunctorPtr;
  const TransitionPtr plain(new KCORE::ClassFactoryFunctorDefault<KCORE::Transition, KCORE::Transition*()>());
  transitions.Insert(KCORE::String("Transition"), plain);
  transitions.SetDefault(plain);
}

}  // namespace KENGINE
