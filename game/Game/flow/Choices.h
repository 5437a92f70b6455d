#pragma once
// The game's choices: pseudo-states of the game flow that pick one of their
// outgoing transitions by name when the flow passes through them.

#include "kcore/statemachine/StateMachine.h"

class Game;

// Takes the transition named as the choice itself.
class DevChoice : public KCORE::Choice {
 public:
  const char* GetTypeName() const override { return "DevChoice"; }
  KCORE::Transition* Select() override { return FindTransition(GetName().c_str()); }
};

// Takes the transition named as the choice itself.
class TestChoice : public KCORE::Choice {
 public:
  const char* GetTypeName() const override { return "TestChoice"; }
  KCORE::Transition* Select() override { return FindTransition(GetName().c_str()); }
};

// Takes the transition named by its target ("Garage").
class DemoChoice : public KCORE::Choice {
 public:
  const char* GetTypeName() const override { return "DemoChoice"; }
  KCORE::Transition* Select() override { return FindTransition(target_.c_str()); }
  const KCORE::String& GetTarget() const { return target_; }

 private:
  KCORE::String target_{"Garage"};
};

// Takes "PC_" followed by the choice's name.
class PlatformChoice : public KCORE::Choice {
 public:
  const char* GetTypeName() const override { return "PlatformChoice"; }
  KCORE::Transition* Select() override;
};

// On the way into a race: writes the privileges the race requires (and the
// lockstep input delay) by network mode and user-made city, then takes
// "Continue".
class IngamePrivilegeChoice : public KCORE::Choice {
 public:
  static constexpr const char* kName = "InGamePrivilegeChoice";
  static constexpr int kNetworkInputDelay = 20;

  const char* GetTypeName() const override { return "IngamePrivilegeChoice"; }
  void SetTaggedValue(const char* name, const char* value) override;
  KCORE::Transition* Select() override;

  void SetGame(Game* game) { game_ = game; }
  Game* GetGame() const { return game_; }
  // The list the last pass wrote.
  const KCORE::String& GetRequiredPrivileges() const { return required_; }
  // The list for a race: network mode, user-made city, second city flag.
  static KCORE::String PrivilegesFor(bool networkMode, bool userMadeCity, bool secondCityFlag);

 private:
  Game* game_ = nullptr;
  KCORE::String required_;
};
