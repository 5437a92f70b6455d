#pragma once
// A small game flow for state tests: a game client as the owner, its
// context with a race description, the menu stand-ins, and a machine that
// enters one state of the class under test from "Initial". Every transition
// the state may fire leads to a plain state named after it, so the current
// state after a frame tells which one was taken.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "flow/GameContext.h"
#include "flow/MenuStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameEngineState.h"

namespace flowtest {

// Counts the firings of an event without arguments.
struct EventCounter {
  int count = 0;
  void OnFired() { ++count; }
};

class FlowStateFixture : public ::testing::Test {
 protected:
  static constexpr const char* kTransitions[] = {
      "Continue",     "ContinueNoSave", "Pause",     "FinishRace", "Back",         "RestartRace",
      "ExitRace",     "DemoSkipToRace", "DemoMultiplayer", "StartRace", "Garage", "Multiplayer",
      "Profile",      "Lobby",          "ServerBrowser",   "StartEditor", "ToTitleScreen", "AdvancedMode",
      "QuitRace",
  };

  void SetUp() override;
  void TearDown() override;

  // Builds the machine with one state "Under" of the class, gives it the
  // attributes and enters it.
  KCORE::StateBase* Enter(const char* className,
                          const std::vector<std::pair<const char*, const char*>>& attributes = {});
  // Enters the state under test again (from a sink, or through "Back").
  void Reenter();
  // The top of the master menu's stack; -1 when empty.
  int TopMenu() const { return menu_->GetStack().empty() ? -1 : menu_->GetStack().back(); }
  static constexpr uint32_t kTickMs = 16;
  // Runs frames of the given elapsed game milliseconds, each the game's
  // whole ticks in it (none while paused) and then the flow's update.
  void Run(int frames, uint32_t ms = 16, bool paused = false);
  KENGINE::FrameRecord Frame(uint32_t ms = 16, bool paused = false) const;
  // One game tick of the client.
  KENGINE::FrameRecord Tick() const;
  // The name of the machine's current state ("Under" until a transition).
  std::string Current() const;
  // How often the plain state named after the transition was entered.
  int Taken(const char* transition) const;
  // Sets the master menu's command for the next frame and runs it.
  void Command(const char* command, uint32_t ms = 16);
  bool Input(uint32_t type, uint32_t control, uint32_t action = KCORE::InputEvent::kNone, uint32_t code = 0,
             bool paused = false);
  template <class T>
  T* Under() const {
    return dynamic_cast<T*>(machine_.FindState("Under"));
  }
  EventSettings& Settings() { return *context_->GetEventSettings(); }
  void SetClientFlag(const char* relative, bool value);
  // A human player with a car path, for the position tracker.
  void AddHumanPlayer();
  template <class S>
  EventCounter* Count(KENGINE::Event S::*event) {
    counters_.push_back(new EventCounter());
    EventCounter* counter = counters_.back();
    (Under<S>()->*event).Subscribe(KENGINE::Event::Bind(counter, &EventCounter::OnFired));
    return counter;
  }

  KCORE::PropertyPool pool_;
  Game* game_ = nullptr;
  GameContext* context_ = nullptr;
  IngameMasterMenu* menu_ = nullptr;
  MenuOverlay2* overlay_ = nullptr;
  ProfileManagerComponent* profiles_ = nullptr;
  std::vector<MenuComponent*> screens_;
  KCORE::StateClassFactory states_;
  KCORE::TransitionClassFactory transitions_;
  KCORE::ChoiceClassFactory choices_;
  KCORE::StateMachine machine_;
  std::vector<EventCounter*> counters_;
};

}  // namespace flowtest
