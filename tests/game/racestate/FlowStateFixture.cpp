/*
 * Builds a small game around a state machine and drives one state under test frame by frame. SetUp
 * makes the property pool current, creates the game, context and menus, and gives the machine its
 * factories. Enter then wires the state to counting sinks and moves into it, after which Run,
 * Command and Input push it along. Current and Taken read the outcome from the machine. Enter must
 * come before the calls that need a current state, and TearDown takes everything down with the
 * pool still current.
 */
#include "game/racestate/FlowStateFixture.h"

#include "GameRegistration.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameEngineState.h"

namespace flowtest {

namespace {

// The end of every transition the state under test fires: counts its visits.
class FlowFixtureSink : public KENGINE::GameEngineState {
 public:
  const char* GetTypeName() const override { return "FlowFixtureSink"; }
  void OnEnter(const KENGINE::FrameRecord&) override { ++entries; }
  int entries = 0;
};

}  // namespace

void FlowStateFixture::SetUp() {
  KCORE::PropertyPool::MakeCurrent(&pool_);
  game_ = new Game(nullptr, KCORE::PropertyPath("Client"), nullptr);
  context_ = new GameContext(nullptr, game_, nullptr);
  context_->AdoptEventSettings(new EventSettings(KCORE::PropertyPath("EventSettings")));
  for (const char* screen : IngameMasterMenu::kScreenPaths) {
    screens_.push_back(new MenuStandInScreen(game_, KCORE::PropertyPath(), KCORE::PropertyPath(screen)));
  }
  menu_ = new IngameMasterMenu(game_, KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
  menu_->Init();
  overlay_ = new MenuOverlay2(game_, KCORE::PropertyPath(), KCORE::PropertyPath("MenuOverlay2"));
  profiles_ = new ProfileManagerComponent(game_, KCORE::PropertyPath("Engine"), KCORE::PropertyPath("ProfileManager"));

  // The factories are filled before Enter asks the machine for states by class name. The machine
  // is handed their addresses, so they have to outlive it; as members declared ahead of it they
  // are destroyed after it.
  KENGINE::RegisterEngineStateCreators(states_, transitions_);
  RegisterGameStates(states_);
  RegisterGameChoices(choices_);
  states_.Register<FlowFixtureSink>("FlowFixtureSink");
  machine_.SetStateFactory(&states_);
  machine_.SetTransitionFactory(&transitions_);
  machine_.SetChoiceFactory(&choices_);
  machine_.SetContext(context_);
}

void FlowStateFixture::TearDown() {
  // Stopped first, while the context, menus and counters that its states may still reach exist.
  machine_.Stop();
  for (EventCounter* counter : counters_) delete counter;
  counters_.clear();
  profiles_->Release();
  overlay_->Release();
  if (menu_) menu_->Release();
  for (MenuComponent* screen : screens_) screen->Release();
  screens_.clear();
  delete context_;
  delete game_;
  // Runs after the last game object has gone but before the pool stops being current.
  pool_.DispatchChanges();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

KCORE::StateBase* FlowStateFixture::Enter(const char* className,
                                          const std::vector<std::pair<const char*, const char*>>& attributes) {
  KCORE::StateBase* initial = machine_.CreateInitialState("Initial");
  KCORE::StateBase* under = machine_.CreateState("Under", className);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line returns null.
  EXPECT_NE(under, nullptr) << className;
  if (!initial || !under) return nullptr;
  initial->AddTransition("Initial", under, "Transition");
  // Set before the transition below is queued, so the state has its attributes when it is entered.
  for (const auto& attribute : attributes) under->SetTaggedValue(attribute.first, attribute.second);
  // Each name serves as both the transition and its sink, which is how Current and Taken can tell
  // by name what was fired. "Return" leads back for Reenter.
  for (const char* name : kTransitions) {
    KCORE::StateBase* sink = machine_.CreateState(name, "FlowFixtureSink");
    under->AddTransition(name, sink, "Transition");
    sink->AddTransition("Return", under, "Transition");
  }
  KCORE::StateBase* mainMenu = machine_.CreateSubMachineState("Main Menu", "FlowFixtureSink");
  if (KCORE::StateMachine* sub = KCORE::SubMachineOf(mainMenu)) sub->CreateChoice("RaceReturn", "StaticChoice");
  // The transition is only queued here; the update carries it out with a 0 ms frame, so the state
  // is entered without using up its timers.
  machine_.QueueTransition(initial->FindTransition("Initial"));
  machine_.Update(Frame(0));
  return under;
}

void FlowStateFixture::Reenter() {
  // From "Under" the way leads out through the "Back" sink, which adds one to Taken("Back").
  // Otherwise the current state must already be a sink, since those have the "Return" transition.
  // Each leg costs one 16 ms frame.
  if (Current() == "Under") {
    machine_.GetCurrent()->FireNamedTransition("Back");
    Run(1);
  }
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
}

KENGINE::FrameRecord FlowStateFixture::Frame(uint32_t ms, bool paused) const {
  KENGINE::FrameRecord frame{};
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, ms);
  frame.realTicks.SetMs(KENGINE::FrameTimes::kTickStep, ms);
  frame.paused = paused;
  return frame;
}

void FlowStateFixture::Run(int frames, uint32_t ms, bool paused) {
  for (int i = 0; i < frames; ++i) {
    // The databases load between frames, as the resource manager runs them.
    if (KCORE::ResourceHandlerDatabase* handler = pool_.FindResourceHandler()) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    // As the engine runs a frame: its whole game ticks first, then the flow.
    if (!paused) {
      // Only whole ticks run and the rest is not carried over: a 100 ms frame gives six ticks (96
      // ms), while the flow below still gets all 100 ms. A frame shorter than 16 ms gives none.
      for (uint32_t t = kTickMs; t <= ms; t += kTickMs) game_->Update(Tick());
    }
    machine_.Update(Frame(ms, paused));
  }
}

KENGINE::FrameRecord FlowStateFixture::Tick() const {
  KENGINE::FrameRecord tick{};
  tick.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, kTickMs);
  tick.realTicks.SetMs(KENGINE::FrameTimes::kTickStep, kTickMs);
  return tick;
}

std::string FlowStateFixture::Current() const {
  const KCORE::StateBase* current = machine_.GetCurrent();
  return current ? current->GetName().c_str() : "";
}

// Counts add up over the whole test, including re-entries. Zero means the sink was never entered,
// -1 that no sink has that name.
int FlowStateFixture::Taken(const char* transition) const {
  const auto* sink = dynamic_cast<const FlowFixtureSink*>(machine_.FindState(transition));
  return sink ? sink->entries : -1;
}

void FlowStateFixture::Command(const char* command, uint32_t ms) {
  menu_->SetSelection(command);
  Run(1, ms);
}

bool FlowStateFixture::Input(uint32_t type, uint32_t control, uint32_t action, uint32_t code, bool paused) {
  KCORE::InputEvent event;
  event.type = type;
  event.control = control;
  event.action = action;
  event.code = code;
  // No frame is run here, so a test calls Run before it looks for the resulting transition in
  // Current.
  return machine_.DispatchInput(Frame(16, paused), event);
}

void FlowStateFixture::SetClientFlag(const char* relative, bool value) {
  pool_.Create(KCORE::PropertyPath("Client") + KCORE::PropertyPath(relative), value);
  pool_.SetValue(KCORE::PropertyPath("Client") + KCORE::PropertyPath(relative), value);
}

void FlowStateFixture::AddHumanPlayer() {
  // The entry must exist before the next line indexes it.
  Settings().CreatePlayerEntries(1);
  Settings().GetPlayers()[0]->SetType(PlayerEventSettings::Human);
}

}  // namespace flowtest
