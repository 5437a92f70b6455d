#pragma once
// The state class of the game engine: every state of the game flow derives
// from it. It holds components for the time it is current, routes input to
// components registered per input controller, keeps the tagged values of the
// game-flow file and tells attached objects of each lifecycle step.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/runtime/ClassFactory.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/FrameRecord.h"

namespace KCORE {
class InputController;
class PropertyPath;
}  // namespace KCORE

namespace KENGINE {

class GameComponent;
class GameClientServerBase;

// What every state of a client or server machine sees: the side it runs in.
class GameEngineContext : public KCORE::StateMachineContext {
 public:
  explicit GameEngineContext(GameClientServerBase* owner = nullptr) : owner_(owner) {}
  GameClientServerBase* GetOwner() const { return owner_; }

 private:
  GameClientServerBase* owner_;
};

// An object told of the lifecycle steps of the state it is attached to.
class StateAttachment {
 public:
  virtual ~StateAttachment() = default;
  virtual void OnEnter() {}
  virtual void OnActivate() {}
  virtual void OnExit() {}
  virtual void OnDeactivate() {}
  virtual void OnProgress(float /*progress*/) {}
};

class GameEngineState : public KCORE::StateDef<KCORE::State, GameEngineContext> {
 public:
  enum Phase : int32_t { PhaseNone = 0, PhaseEnter = 1, PhaseActivate = 2, PhaseExit = 3, PhaseDeactivate = 4 };
  using StateClassFactory = KCORE::ClassFactory<KCORE::StateBase*()>;

  GameEngineState();
  ~GameEngineState() override;

  const char* GetTypeName() const override { return "GameEngineState"; }
  void SetTaggedValue(const char* name, const char* value) override { tagged_.Set(name, value); }
  // The state's own look at an input event, before the registered components.
  virtual bool OnInput(const FrameRecord& /*frame*/, const KCORE::InputEvent& /*event*/) { return false; }

  bool HandleInput(const FrameRecord& frame, const KCORE::InputEvent& event) override;
  void PreEnter(const FrameRecord& frame) override;
  void PostEnter(const FrameRecord& frame) override;
  void PreActivate(const FrameRecord& frame) override;
  void PostActivate(const FrameRecord& frame) override;
  void PreExit(const FrameRecord& frame) override;
  void PostExit(const FrameRecord& frame) override;
  void PreDeactivate(const FrameRecord& frame) override;
  void PostDeactivate(const FrameRecord& frame) override;
  void UpdateEntering(const FrameRecord& frame, float progress) override;
  void UpdateExiting(const FrameRecord& frame, float progress) override;

  void AddInputHandler(GameComponent* component, KCORE::InputController* controller);
  void RemoveInputHandler(GameComponent* component, KCORE::InputController* controller);
  void AddInputHandlerByPath(GameClientServerBase* owner, const KCORE::PropertyPath& path,
                             KCORE::InputController* controller);
  void RemoveInputHandlerByPath(GameClientServerBase* owner, const KCORE::PropertyPath& path,
                                KCORE::InputController* controller);
  std::size_t GetInputHandlerCount() const { return handlers_.Size(); }

  // Takes a reference to the component until the state is deactivated.
  void HoldComponent(GameComponent* component);
  std::size_t GetHeldCount() const { return held_.Size(); }
  // Owned; temporary ones go when the state is entered again or deactivated.
  void AddAttachment(StateAttachment* attachment) { attachments_.PushBack(attachment); }
  void AddTemporaryAttachment(StateAttachment* attachment) { temporary_.PushBack(attachment); }
  std::size_t GetTemporaryAttachmentCount() const { return temporary_.Size(); }

  int32_t GetPhase() const { return phase_; }
  const KCORE::TaggedValues& GetTaggedValues() const { return tagged_; }
  StateClassFactory& GetStateClassFactory() { return *classFactory_; }

 private:
  struct HandlerEntry {
    KCORE::Array<KCORE::InputController*> controllers;
    GameComponent* component = nullptr;
  };
  template <class F>
  void EachAttachment(F&& f);
  void DeleteTemporaries();

  KCORE::Array<GameComponent*> held_;
  KCORE::Array<HandlerEntry*> handlers_;
  KCORE::Array<StateAttachment*> temporary_;
  KCORE::Array<StateAttachment*> attachments_;
  int32_t phase_ = PhaseNone;
  StateClassFactory* classFactory_;
  KCORE::TaggedValues tagged_;
};

}  // namespace KENGINE

namespace KCORE::INTERNAL {

class InitialState : public KENGINE::GameEngineState {
 public:
  bool IsInitialState() const override { return true; }
};

// No transition leaves a final state.
class FinalState : public KENGINE::GameEngineState {
 public:
  bool IsFinalState() const override { return true; }
  Transition* AddTransition(const char*, StateBase*, const char*) override { return nullptr; }
};

}  // namespace KCORE::INTERNAL

namespace KENGINE {

// Gives a client's factories the engine's creators: "GameEngineState" (also
// the default state), the initial and final states, and the plain transition
// as the default transition.
void RegisterEngineStateCreators(KCORE::StateFactory<KCORE::StateBase*()>& states,
                                 KCORE::ClassFactory<KCORE::Transition*()>& transitions);

}  // namespace KENGINE
