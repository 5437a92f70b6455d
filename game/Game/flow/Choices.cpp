/*
 * Picks outgoing transitions by name for the choices whose selection takes more than a plain
 * lookup. The platform choice only builds a name, while the privilege choice first writes race
 * settings into the lockstep and the flow states. Those writes happen inside Select, before the
 * transition is returned.
 */
#include "flow/Choices.h"

#include <cstring>

#include "EventSettings.h"
#include "Game.h"
#include "flow/GameStateBase.h"

KCORE::Transition* PlatformChoice::Select() {
  const KCORE::String name = KCORE::String("PC_") + GetName();
  return FindTransition(name.c_str());
}

void IngamePrivilegeChoice::SetTaggedValue(const char* name, const char* value) {
  if (name && std::strcmp(name, "RequiredPrivileges") == 0) required_ = KCORE::String(value ? value : "");
}

// A user-made city with the second flag set counts as ordinary content: offline it gives an empty
// list, online "Online,ServerOnline".
KCORE::String IngamePrivilegeChoice::PrivilegesFor(bool networkMode, bool userMadeCity, bool secondCityFlag) {
  const bool memberContent = userMadeCity && !secondCityFlag;
  if (networkMode) return KCORE::String(memberContent ? "Online,ServerOnline,MemberContent" : "Online,ServerOnline");
  return KCORE::String(memberContent ? "Online,ServerOnline,MemberContent" : "");
}

KCORE::Transition* IngamePrivilegeChoice::Select() {
  GameContext* context = game_ ? game_->GetGameContext() : dynamic_cast<GameContext*>(GetContext());
  EventSettings* event = context ? context->GetEventSettings() : nullptr;
  const bool network = event && event->GetNetworkMode();
  const bool userMadeCity = event && (event->userMadeCity || event->IsUserMadeCity());
  const bool secondCity = event && event->secondCityFlag;
  // Writing 0 for an offline race clears the 20 a network race would have set.
  if (LockStepCalls* lockStep = context ? context->GetLockStep() : nullptr)
    lockStep->SetInputDelay(network ? kNetworkInputDelay : 0);
  required_ = PrivilegesFor(network, userMadeCity, secondCity);
  KCORE::StateMachine* top = GetMachine() ? GetMachine()->GetOutermost() : nullptr;
  if (top) {
    for (const char* path : {"IngameState", "Main Menu.Load From Race"}) {
      if (auto* state = dynamic_cast<GameStateBase*>(top->FindObject(path))) {
        state->SetAttribute("RequiredPrivileges", required_.c_str());
      }
    }
  }
  return FindTransition("Continue");
}
