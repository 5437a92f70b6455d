/*
 * Defines the objects a hierarchical machine is made of and the engine that runs them. States,
 * transitions and choices share a base that carries name, machine, context and sub-machines; a
 * state adds a lifecycle of hooks and files its outgoing transitions by name. A fired transition
 * waits in one fixed list of its machine and runs from a second one, while the machine keeps
 * pointers to the state being left and to the current state. Factories and context belong in place
 * before objects are created, because each object carries its own context pointer from its Init
 * on.
 */
#pragma once
// Hierarchical state machines: states joined by named transitions, initial
// and final states, choices, entry and exit links between nesting levels, and
// composite states that own a sub-machine. Firing a transition only queues
// it; the machine's Update starts and finishes the queued transitions.
// Objects are created by class name through the owner's factories.

#include <cstddef>
#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/runtime/ClassFactory.h"
#include "kcore/container/HashMap.h"
#include "kcore/input/InputHandler.h"
#include "kcore/text/String.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KCORE {

class PropertyPath;
class StateMachine;
class StateBase;
class Transition;
class Choice;

using StateFrame = KENGINE::FrameRecord;
using StateClassFactory = StateFactory<StateBase*()>;
using TransitionClassFactory = ClassFactory<Transition*()>;
using ChoiceClassFactory = ClassFactory<Choice*()>;

// The context object the owner of a machine hands to its states and choices.
class StateMachineContext {
 public:
  virtual ~StateMachineContext() = default;
};

// Set up in two steps: the factory signatures take no arguments, so an object is built empty and
// gets its surroundings through Init. Until then machine, context and name are unset. Copying is
// deleted because the object deletes its sub-machines, and a copy would delete the same ones
// again.
class StateMachineObject {
 public:
  StateMachineObject() = default;
  StateMachineObject(const StateMachineObject&) = delete;
  StateMachineObject& operator=(const StateMachineObject&) = delete;
  virtual ~StateMachineObject();

  virtual void Init(StateMachine* machine, StateMachineContext* context, const char* name);
  // Ignores the value by default, so a tagged value meant for a class that does not override this
  // is dropped without notice. SetFileReference behaves the same way.
  virtual void SetTaggedValue(const char* /*name*/, const char* /*value*/) {}
  virtual void SetFileReference(const char* /*path*/) {}
  // True while the owning machine's current state is this object.
  virtual bool IsActive() const;
  virtual const char* GetTypeName() const = 0;

  const String& GetName() const { return name_; }
  StateMachine* GetMachine() const { return machine_; }
  StateMachineContext* GetContext() const { return context_; }
  // Sub-machines are owned and deleted with the object.
  void AddSubMachine(StateMachine* machine) { subMachines_.PushBack(machine); }
  // An index past the end answers null instead of reading outside the array. With one sub-machine,
  // index 0 passes the test 0 < 1 and index 1 gives null; HasSubMachine and SubMachineOf rely on
  // this for states without any.
  StateMachine* GetSubMachine(std::size_t index) const {
    return index < subMachines_.Size() ? subMachines_[index] : nullptr;
  }

 protected:
  StateMachineContext* context_ = nullptr;
  StateMachine* machine_ = nullptr;
  String name_;
  Array<StateMachine*> subMachines_;
};

namespace INTERNAL {

// The lifecycle face of a state: the machine drives it through Enter,
// Activate, Exit and Deactivate, each a Pre/On/Post triple.
class StateInterface {
 public:
  virtual ~StateInterface() = default;
  // The result tells whether the event was consumed; State answers false to let it pass.
  virtual bool HandleInput(const StateFrame& frame, const InputEvent& event) = 0;
  // The Pre and Post hooks have empty bodies while the On hooks are pure, so a direct subclass
  // must decide about each main step but may leave out the surrounding ones.
  virtual void PreEnter(const StateFrame&) {}
  virtual void PostEnter(const StateFrame&) {}
  virtual void PreActivate(const StateFrame&) {}
  virtual void PostActivate(const StateFrame&) {}
  virtual void PreExit(const StateFrame&) {}
  virtual void PostExit(const StateFrame&) {}
  virtual void PreDeactivate(const StateFrame&) {}
  virtual void PostDeactivate(const StateFrame&) {}
  virtual void Update(const StateFrame& frame) = 0;
  virtual void OnEnter(const StateFrame& frame) = 0;
  virtual void OnActivate(const StateFrame& frame) = 0;
  // Update, UpdateSecondary and Render each come in three forms: the plain one, one for a state
  // being entered and one for a state being left. The last two also receive the transition's
  // progress, so a state can blend itself in or out.
  virtual void UpdateEntering(const StateFrame& frame, float progress) = 0;
  virtual void OnExit(const StateFrame& frame) = 0;
  virtual void UpdateExiting(const StateFrame& frame, float progress) = 0;
  virtual void OnDeactivate(const StateFrame& frame) = 0;
  virtual void UpdateSecondary(const StateFrame& frame) = 0;
  virtual void UpdateSecondaryEntering(const StateFrame& frame, float progress) = 0;
  virtual void UpdateSecondaryExiting(const StateFrame& frame, float progress) = 0;
  virtual void Render(const StateFrame& frame) = 0;
  virtual void RenderEntering(const StateFrame& frame, float progress) = 0;
  virtual void RenderExiting(const StateFrame& frame, float progress) = 0;

  // These four are not virtual: a subclass changes what happens inside the hooks, not the sequence
  // in which they run. Only Enter and Exit are told the transition, as Activate and Deactivate
  // have no such parameter.
  void Enter(const StateFrame& frame, Transition* transition);
  void Activate(const StateFrame& frame);
  void Exit(const StateFrame& frame, Transition* transition);
  void Deactivate(const StateFrame& frame);
  Transition* GetIncomingTransition() const { return incoming_; }

 private:
  // Private to this class, so a state can read it through the getter but not change it. Null until
  // a transition has been recorded. The pointer does not own the transition, which belongs to the
  // state or choice it was added to.
  Transition* incoming_ = nullptr;
};

}  // namespace INTERNAL

// Joins the two halves of a state: identity, context and sub-machines from the first base, the
// lifecycle from the second. The On hooks and GetTypeName stay pure here, so only derived classes
// such as State can be created.
class StateBase : public StateMachineObject, public INTERNAL::StateInterface {
 public:
  StateBase();
  ~StateBase() override;

  virtual Transition* AddTransition(const char* name, StateBase* target, const char* className);
  virtual void FireNamedTransition(const char* name);
  // Looks at the first sub-machine only, as SubMachineOf does. Further ones added with
  // AddSubMachine are reachable by index but play no part in this answer.
  virtual bool HasSubMachine() const { return GetSubMachine(0) != nullptr; }
  virtual bool IsInitialState() const { return false; }
  virtual bool IsFinalState() const { return false; }

  Transition* FindTransition(const char* name) const;
  // The transition at the end of the choices and links the given one leads to.
  static Transition* ResolveTransition(Transition* transition);
  // Gives the filed transitions only. Code that walks this map does not meet the same-named extras
  // kept in unfiled_.
  HashMap<Transition*>& GetTransitions() { return transitions_; }
  const HashMap<Transition*>& GetTransitions() const { return transitions_; }

 private:
  // One transition per name, which is what lets a name identify the transition to fire.
  HashMap<Transition*> transitions_;
  Array<Transition*> unfiled_;  // same-named extras, owned all the same
};

// The plain state: every step does nothing, input is not consumed.
class State : public StateBase {
 public:
  const char* GetTypeName() const override { return "State"; }
  bool HandleInput(const StateFrame&, const InputEvent&) override { return false; }
  void Update(const StateFrame&) override {}
  void OnEnter(const StateFrame&) override {}
  void OnActivate(const StateFrame&) override {}
  void UpdateEntering(const StateFrame&, float) override {}
  void OnExit(const StateFrame&) override {}
  void UpdateExiting(const StateFrame&, float) override {}
  void OnDeactivate(const StateFrame&) override {}
  void UpdateSecondary(const StateFrame&) override {}
  void UpdateSecondaryEntering(const StateFrame&, float) override {}
  void UpdateSecondaryExiting(const StateFrame&, float) override {}
  void Render(const StateFrame&) override {}
  void RenderEntering(const StateFrame&, float) override {}
  void RenderExiting(const StateFrame&, float) override {}
};

// Combines a state base with the owner's context type.
template <class Base, class Context>
class StateDef : public Base {
 public:
  // An unchecked cast: the context set on the machine must really be a Context, and Context must
  // derive from StateMachineContext. A null context stays null. The "this->" is required because
  // Base is a template parameter, so the compiler would not look for GetContext in it otherwise.
  Context* GetStateContext() const { return static_cast<Context*>(this->GetContext()); }
};

class Transition : public StateMachineObject {
 public:
  using StateMachineObject::Init;
  const char* GetTypeName() const override { return "Transition"; }
  // Replaces the base test against the machine's current state, which could not hold for a
  // transition since the current state is a StateBase. The running flag answers instead.
  bool IsActive() const override { return running_; }

  // An overload with two more parameters, not an override. Declaring it would hide the
  // three-argument Init of the base, so the using declaration above brings that one back into
  // scope.
  virtual void Init(StateMachine* machine, StateMachineContext* context, const char* name, StateBase* source,
                    StateBase* target);
  virtual void Start(const StateFrame& frame);
  // AfterExit and AfterEnter are empty hooks for work between the steps of a running transition,
  // so a subclass can use them without replacing Start or Stop.
  virtual void AfterExit(const StateFrame&) {}
  virtual void AfterEnter(const StateFrame&) {}
  virtual void Stop(const StateFrame& frame);
  virtual void Update(const StateFrame& frame);
  virtual void UpdateSecondary(const StateFrame&) {}
  virtual void Render(const StateFrame&) {}
  // Virtual so that a subclass can end on a condition of its own rather than on elapsed time.
  virtual bool IsFinished() const;
  virtual void SetSource(StateBase* state) { source_ = state; }
  virtual void SetTarget(StateBase* state) { target_ = state; }

  StateBase* GetSource() const { return source_; }
  StateBase* GetTarget() const { return target_; }
  void SetLinkedTransition(Transition* linked) { linked_ = linked; }
  Transition* GetLinkedTransition() const { return linked_; }
  void SetChoice(Choice* choice) { choice_ = choice; }
  Choice* GetChoice() const { return choice_; }
  float GetProgress() const { return progress_; }
  // The machine whose queue the transition goes into: its source's, else its owner's.
  StateMachine* GetOwningMachine() const;

 private:
  uint32_t TransitionTime() const;

  // A transition can lead on in three ways: straight to target_, through linked_ into another
  // nesting level, or through choice_ to a branch picked at run time. All start null, and
  // StateBase::ResolveTransition follows the chain to its end.
  StateBase* source_ = nullptr;
  StateBase* target_ = nullptr;
  Transition* linked_ = nullptr;
  Choice* choice_ = nullptr;
  bool running_ = false;
  uint32_t startTime_ = 0;
  float progress_ = 0.0f;
};

// The branching pseudo-state: Select names the outgoing transition to take.
class Choice : public StateMachineObject {
 public:
  Choice();
  ~Choice() override;
  const char* GetTypeName() const override { return ""; }
  // A choice is passed through and not stayed in: it is no StateBase, so it cannot become a
  // machine's current state.
  bool IsActive() const override { return false; }

  virtual Transition* Select() = 0;
  virtual Transition* AddTransition(const char* name, StateBase* target, const char* className);
  Transition* FindTransition(const char* name) const;
  HashMap<Transition*>& GetTransitions() { return transitions_; }

 private:
  HashMap<Transition*> transitions_;
  Array<Transition*> unfiled_;
};

// Named texts read as numbers or text. The text as written stays available
// (GetRaw) whatever it was classified as.
struct TaggedValue {
  enum Kind : uint32_t { None = 0, Integer = 1, Float = 2, Text = 3 };
  // Tells which of the fields below carries the value. They are separate members and not a union,
  // so the numeric ones not in use keep their zero defaults; test kind before reading a number, or
  // an absent value looks like a real 0.
  uint32_t kind = None;
  int32_t integer = 0;
  float number = 0.0f;
  String text;
  String raw;
};

class TaggedValues {
 public:
  TaggedValues() : values_(16) {}
  static TaggedValue ParseValue(const char* text);
  void Set(const char* name, const char* value);
  bool GetString(const char* name, String* out) const;
  bool GetRaw(const char* name, String* out) const;
  bool Contains(const char* name) const { return values_.Find(name) != nullptr; }
  // Null means the name is absent, which is the test Contains makes. The result points at the
  // table's entry, so it must not be used after the table is gone.
  const TaggedValue* Find(const char* name) const { return values_.Find(name); }
  std::size_t Size() const { return values_.Size(); }

 private:
  HashMap<TaggedValue> values_;
};

// Takes the transition whose name its user wrote into it.
class StaticChoice : public Choice {
 public:
  const char* GetTypeName() const override { return "StaticChoice"; }
  // The name is looked up anew on each call, so the name and the transitions may be set in either
  // order as long as both are there before the first Select.
  Transition* Select() override { return FindTransition(transitionName_.c_str()); }
  const String& GetTransitionName() const { return transitionName_; }
  void SetTransitionName(const char* name) { transitionName_ = String(name ? name : ""); }

 private:
  String transitionName_;
};

class StateMachine : public InputHandler {
 public:
  // Capacity of the queued list and of the active list, each on its own. Valid slots are 0 to 15,
  // so a seventeenth entry has no place in the list.
  static constexpr std::size_t kMaxTransitions = 16;
  static constexpr std::size_t kDefaultBuckets = 61;

  explicit StateMachine(std::size_t stateBuckets = kDefaultBuckets);
  ~StateMachine() override;

  bool HandleInput(const StateFrame& frame, const InputEvent& event) override;
  virtual const char* GetTypeName() const { return "StateMachine"; }
  virtual StateMachine* GetStateMachine() { return this; }
  virtual void LinkEntryPoint(Transition* outer, const char* stateName);
  virtual void LinkExitPoint(Transition* outer, const char* stateName);
  virtual void Update(const StateFrame& frame);
  virtual void UpdateSecondary(const StateFrame& frame);
  virtual void Render(const StateFrame& frame);
  virtual bool DispatchInput(const StateFrame& frame, const InputEvent& event);
  virtual StateMachine* Clone() const;

  void SetStateFactory(StateClassFactory* factory) { stateFactory_ = factory; }
  void SetTransitionFactory(TransitionClassFactory* factory) { transitionFactory_ = factory; }
  void SetChoiceFactory(ChoiceClassFactory* factory) { choiceFactory_ = factory; }
  StateClassFactory* GetStateFactory() const { return stateFactory_; }
  TransitionClassFactory* GetTransitionFactory() const { return transitionFactory_; }
  ChoiceClassFactory* GetChoiceFactory() const { return choiceFactory_; }
  // Changes the machine's own pointer and nothing else. Objects already initialised hold a context
  // pointer of their own, so call this before creating them.
  void SetContext(StateMachineContext* context) { context_ = context; }
  StateMachineContext* GetContext() const { return context_; }

  StateBase* CreateState(const char* name, const char* className);
  StateBase* CreateSubMachineState(const char* name, const char* className);
  // Initial and final states take no class name, unlike the ordinary states, whose class the
  // caller chooses.
  StateBase* CreateInitialState(const char* name);
  StateBase* CreateFinalState(const char* name);
  Choice* CreateChoice(const char* name, const char* className);

  StateBase* FindState(const char* name) const;
  Choice* FindChoice(const char* name) const;
  StateBase* FindObject(const PropertyPath& path) const;
  StateBase* FindObject(const char* dotted) const;
  Choice* FindChoiceByPath(const PropertyPath& path) const;
  Choice* FindChoiceByPath(const char* dotted) const;
  StateBase* GetCurrent() const { return current_; }
  StateBase* GetLeaving() const { return leaving_; }
  StateBase* GetParentState() const { return parent_; }
  // The outermost machine above this one (itself when it has no parent).
  StateMachine* GetOutermost();
  HashMap<StateBase*>& GetStates() { return states_; }
  HashMap<Choice*>& GetChoices() { return choices_; }
  std::size_t GetQueuedCount() const { return queued_.count; }
  std::size_t GetActiveCount() const { return active_.count; }
  uint32_t GetTransitionTime() const { return transitionTime_; }
  void SetTransitionTime(uint32_t ms) { transitionTime_ = ms; }
  bool IsStopped() const { return stopped_; }
  // "Outer.Inner" for nested machines, "<root>" for an outermost one.
  String DescribePath() const;

  // Answers nothing, so the caller cannot tell from the call whether the list had room; the bool
  // from Push stays inside the machine.
  void QueueTransition(Transition* transition);
  void Stop();

  // Fills a machine from its description files; both expect the factories
  // and the context to be set. Answer false when nothing could be read.
  static bool LoadFromChunkFile(StateMachine* machine, const char* path);
  static bool LoadFromChunkText(StateMachine* machine, const char* text, std::size_t size);
  static bool LoadFromXml(StateMachine* machine, const char* path);
  static bool LoadFromXmlText(StateMachine* machine, const char* text);

 private:
  // Only the first count entries are meaningful. The array lives inside the machine, so queueing
  // needs no allocation, and the pointers do not own their transitions.
  struct TransitionList {
    Transition* items[kMaxTransitions] = {};
    std::size_t count = 0;
  };

  bool Push(TransitionList& list, Transition* transition, const char* what);
  bool ProcessQueued(const StateFrame& frame);
  void FinishPending(const StateFrame& frame);
  // Receives no frame, so starting, stopping and the lifecycle hooks, which all need one, have to
  // happen in the other steps.
  void BeginTransitions();
  void StartTransitions(const StateFrame& frame);
  void CheckFinished(const StateFrame& frame);
  void FinishTransitions(const StateFrame& frame);
  // Picks which of the three per-frame passes a walk makes, so that states and transitions are
  // visited by the same code for Update, UpdateSecondary and Render.
  enum class Walk { Update, Secondary, Render };
  void WalkTransitions(const StateFrame& frame, Walk walk);
  void WalkStates(const StateFrame& frame, Walk walk);
  String NameFor(const char* name, std::size_t count) const;
  void FileState(StateBase* state, const String& name);

  HashMap<StateBase*> states_;
  HashMap<Choice*> choices_;
  // Objects that found no place in the maps under their name. GetStates and GetChoices do not
  // include them, so clean-up has to cover these arrays as well as the maps.
  Array<StateBase*> unfiledStates_;
  Array<Choice*> unfiledChoices_;
  StateClassFactory* stateFactory_ = nullptr;
  TransitionClassFactory* transitionFactory_ = nullptr;
  ChoiceClassFactory* choiceFactory_ = nullptr;
  StateBase* leaving_ = nullptr;
  StateBase* current_ = nullptr;
  TransitionList active_;
  TransitionList queued_;
  StateMachineContext* context_ = nullptr;
  // The composite state this machine sits in, null for an outermost machine. Following it upwards
  // from machine to machine is what leads to the outermost one.
  StateBase* parent_ = nullptr;
  uint32_t transitionTime_ = 0;
  bool stopped_ = false;
};

// The composite state whose machine owns the given one, or null.
inline StateMachine* SubMachineOf(const StateBase* state) {
  // Accepts a null state, so callers can pass a lookup result on without testing it first.
  return state ? state->GetSubMachine(0) : nullptr;
}

}  // namespace KCORE
