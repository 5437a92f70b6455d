#include "GameLoadRules.h"

#include "kcore/property/PropertyList.h"

uint32_t gGlobalPoolMode = 0;

namespace {
const char* const kGameModeNames[] = {"None", "Racing", "Car Tuning", "Editor", "Derby", "Team Derby", "Demo"};
const char* const kDevMenuTemplate = "ClientTemplates.Debug.DevMenuIngameFinal";
}  // namespace

const char* GetGameModeName(int mode) {
  return mode >= 0 && mode < static_cast<int>(sizeof kGameModeNames / sizeof kGameModeNames[0]) ? kGameModeNames[mode]
                                                                                               : nullptr;
}

bool operator==(const GameComponentLoadRuleParam& p, GameMode mode) {
  return p.eventSettings->GetGameMode() == static_cast<int>(mode);
}
bool operator==(const GameComponentLoadRuleParam& p, AIGameMode mode) {
  return p.eventSettings->GetAIGameMode() == static_cast<int>(mode);
}
bool operator==(const GameComponentLoadRuleParam& p, NetworkMode mode) {
  return (mode == NetworkMode::Network) == p.eventSettings->GetNetworkMode();
}
bool operator==(const GameComponentLoadRuleParam& p, TestRunMode mode) {
  return (mode == TestRunMode::TestRun) == p.eventSettings->IsTestRun;
}
bool operator==(const GameComponentLoadRuleParam& p, PlayerEventSettings::PlayerType type) {
  // A player condition in a set without a player matches nothing.
  return p.player && p.player->GetType() == static_cast<int>(type);
}
bool RunModeIs(const GameComponentLoadRuleParam& p, int runMode) { return p.eventSettings->GetRunMode() == runMode; }

KCORE::PropertyPath PlayerLoadRule::GetBasePath(const KCORE::PropertyPath& root,
                                                const GameComponentLoadRuleParam* param) const {
  if (!param || !param->player) return root;
  return root + param->player->GetCarPath();
}

void IngameCommonRule::AddComponents(const GameComponentLoadRuleParam*) { gGlobalPoolMode = 1; }

void RunModeNormalRule::AddComponents(const GameComponentLoadRuleParam*) {
  KENGINE::ComponentAdder* adder = Adder();
  // The in-game developer menu from its template; the adder's safe point
  // after each table copied.
  adder->GetList()->CopySubtree(kDevMenuTemplate, Under("Debug.DevMenu"), KCORE::PropertyList::kCreateMissing,
                                KCORE::PropertyList::MakeCallback<KENGINE::ComponentAdder,
                                                                  &KENGINE::ComponentAdder::YieldLoading>(adder));
  // The free camera's class is registered with the developer-menu classes.
  AddByName("Debug.DevMenu.FreeCameraController", "FreeCameraController");
}

void TrackIntroRule::AddComponents(const GameComponentLoadRuleParam*) {
  AddValue("IngameState.PreRaceMode", KCORE::String("TrackIntro"));
}

void NoTrackIntroRule::AddComponents(const GameComponentLoadRuleParam*) {
  AddValue("IngameState.PreRaceMode", KCORE::String("None"));
}
