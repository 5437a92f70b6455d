/*
 * Supplies states, transitions and choices that record what a state machine does to them, with the
 * factories that create them. Event callbacks append lines to one shared log, while per-frame
 * calls only bump counters or keep the last value on the object. A test builds a Factories,
 * attaches it to its machine, drives the machine, then compares the log and the recorded fields.
 * Attach hands over addresses of members, so the Factories has to stay alive as long as the
 * machine may use them.
 */
#pragma once
// Recording states and ready-made factories for state-machine tests.

#include <string>
#include <vector>

#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/FrameRecord.h"

namespace smtest {

// The static inside an inline function gives one log for the whole program, created on first use.
// Entries pile up across tests, so a test that compares the whole log has to clear it first.
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class RecState : public KCORE::State {
 public:
  const char* GetTypeName() const override { return "RecState"; }
  void OnEnter(const KCORE::StateFrame&) override {
    Note("enter");
    // Fires after the note is written, so "enter" is logged before anything the transition causes.
    // An empty name fires nothing.
    if (!fireOnEnter.empty()) FireNamedTransition(fireOnEnter.c_str());
  }
  void OnActivate(const KCORE::StateFrame&) override { Note("activate"); }
  void OnExit(const KCORE::StateFrame&) override { Note("exit"); }
  void OnDeactivate(const KCORE::StateFrame&) override { Note("deactivate"); }
  void Update(const KCORE::StateFrame&) override { ++updates; }
  void UpdateEntering(const KCORE::StateFrame&, float p) override { lastEntering = p; }
  void UpdateExiting(const KCORE::StateFrame&, float p) override { lastExiting = p; }
  void Render(const KCORE::StateFrame&) override { ++renders; }
  bool HandleInput(const KCORE::StateFrame&, const KCORE::InputEvent& e) override {
    Note("input");
    // A consumeCode of 0 consumes nothing, not even an event whose code is 0. The input is logged
    // either way.
    return consumeCode != 0 && e.code == consumeCode;
  }
  void SetTaggedValue(const char* name, const char* value) override { tagged.Set(name, value); }
  void SetFileReference(const char* path) override { files.push_back(path); }

  // In a state named "Run", Note("enter") appends "enter:Run".
  void Note(const char* what) { Log().push_back(std::string(what) + ":" + GetName().c_str()); }

  // Filled by the fallback creator in AcceptAnyClass; the creators set up in the constructor leave
  // it empty.
  std::string className;
  std::string fireOnEnter;
  uint32_t consumeCode = 0;
  int updates = 0;
  int renders = 0;
  // The start value of -1 tells "never called" apart from a passed value of 0.
  float lastEntering = -1.0f;
  float lastExiting = -1.0f;
  KCORE::TaggedValues tagged;
  std::vector<std::string> files;
};

class RecInitial : public RecState {
 public:
  bool IsInitialState() const override { return true; }
};

class RecFinal : public RecState {
 public:
  bool IsFinalState() const override { return true; }
  // Refuses every transition, so the caller must cope with a null result.
  KCORE::Transition* AddTransition(const char*, KCORE::StateBase*, const char*) override { return nullptr; }
};

class RecTransition : public KCORE::Transition {
 public:
  void SetTaggedValue(const char* name, const char* value) override { tagged.Set(name, value); }
  void SetFileReference(const char* path) override { files.push_back(path); }
  KCORE::TaggedValues tagged;
  std::vector<std::string> files;
};

// Takes the transition named by its tagged value "Pick".
class TagChoice : public KCORE::Choice {
 public:
  const char* GetTypeName() const override { return "TagChoice"; }
  void SetTaggedValue(const char* name, const char* value) override { tagged.Set(name, value); }
  KCORE::Transition* Select() override {
    KCORE::String pick;
    // With Pick=Left this returns FindTransition("Left"); without the tag it returns null.
    return tagged.GetRaw("Pick", &pick) ? FindTransition(pick.c_str()) : nullptr;
  }
  KCORE::TaggedValues tagged;
  std::string className;
};

// R is the base pointer type, so creators for different T fit the same factory slot. The shared
// pointer owns the functor, not the objects it makes.
template <class T, class R>
boost::shared_ptr<KCORE::ClassFactoryFunctor<R()>> Creator() {
  return boost::shared_ptr<KCORE::ClassFactoryFunctor<R()>>(new KCORE::ClassFactoryFunctorDefault<T, R()>());
}

struct Factories {
  KCORE::StateClassFactory states;
  KCORE::TransitionClassFactory transitions;
  KCORE::ChoiceClassFactory choices;
  KCORE::StateMachineContext context;

  Factories() {
    states.SetDefault(Creator<RecState, KCORE::StateBase*>());
    states.Register<RecState>("RecState");
    states.SetInitialStateCreator(Creator<RecInitial, KCORE::StateBase*>());
    states.SetFinalStateCreator(Creator<RecFinal, KCORE::StateBase*>());
    transitions.SetDefault(Creator<RecTransition, KCORE::Transition*>());
    transitions.Register<RecTransition>("Transition");
    // Choices get two named classes but no default; other names depend on AcceptAnyClass.
    choices.Register<KCORE::StaticChoice>("StaticChoice");
    choices.Register<TagChoice>("TagChoice");
  }
  // Any class name makes a recording object that remembers the name.
  void AcceptAnyClass() {
    // The name goes straight into a std::string, so it must not be null. No pointer to the new
    // object is kept here, so ownership passes to whoever receives it.
    states.SetFallback([](const char* name) -> KCORE::StateBase* {
      auto* s = new RecState();
      s->className = name;
      return s;
    });
    choices.SetFallback([](const char* name) -> KCORE::Choice* {
      auto* c = new TagChoice();
      c->className = name;
      return c;
    });
  }
  void Attach(KCORE::StateMachine& m) {
    m.SetStateFactory(&states);
    m.SetTransitionFactory(&transitions);
    m.SetChoiceFactory(&choices);
    m.SetContext(&context);
  }
};

// Gives null for null or for a state of another class; RecInitial and RecFinal pass because they
// derive from RecState.
inline RecState* Rec(KCORE::StateBase* s) { return dynamic_cast<RecState*>(s); }

}  // namespace smtest
