/*
 * Turns the settings of an event into the components, values and event links of a game. The
 * comparisons at the top test one setting against a constant to decide whether a rule applies, and
 * the rule bodies then write their entries by path. Rules share no fields: they meet only through
 * path strings, so a path spelled here has to match the one another rule adds or links. Where a
 * rule has a removing pass, it runs just before its adding pass and clears what an earlier rule
 * wrote, which makes the order of the rules part of the result. The editor, car tuning, network
 * and track-intro rules depend on that.
 */
#include "GameLoadRules.h"

#include <cstdio>

#include "GameLinks.h"
#include "GameSpecificSheet.h"
#include "kai/behaviour/AIBehaviours.h"
#include "kai/game/AIParentChild.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyList.h"
#include "kengine/component/EventLinker.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/boost/CarManagers.h"
#include "kgame/freecam/FreeCameraController.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/timedtest/TimedTests.h"
#include "kgame/render/Visualizer.h"
#include "kgame/reset/CustomCollision.h"
#include "menu/MenuResults.h"
#include "kgame/hud/HudView.h"
#include "network/SessionTracker.h"
#include "race/RaceStates.h"
#include "race/RaceStateLinks.h"
#include "audio/AudioLinks.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/results/MultiplayerResultsTracker.h"
#include "kgame/race/standing/RacePositionTracker.h"

// Starts at 0, the menu value; IngameCommonRule sets it to 1 before it adds its first component.
uint32_t gGlobalPoolMode = 0;

namespace {
// Indexed by the value of GameMode, so the order has to follow that enum: entry 4 is "Derby"
// because GameMode::Derby is 4. A new mode needs its name at the same position.
const char* const kGameModeNames[] = {"None", "Racing", "Car Tuning", "Editor", "Derby", "Team Derby", "Demo"};
const char* const kDevMenuTemplate = "ClientTemplates.Debug.DevMenuIngameFinal";
const char* const kPreRaceModeChoice = "IngameState.PreRaceMode";
}  // namespace

// The upper bound comes from the table's own size, seven names, so it grows with the table. Mode 6
// gives "Demo", while -1 and 7 give null, which a caller has to check before printing.
const char* GetGameModeName(int mode) {
  return mode >= 0 && mode < static_cast<int>(sizeof kGameModeNames / sizeof kGameModeNames[0]) ? kGameModeNames[mode]
                                                                                               : nullptr;
}

// The settings hold the mode as a plain number, hence the cast of the enum. Like the other event
// comparisons it reads eventSettings without a null check, so the parameter must be filled in
// before a condition is tested.
bool operator==(const GameComponentLoadRuleParam& p, GameMode mode) {
  return p.eventSettings->GetGameMode() == static_cast<int>(mode);
}
bool operator==(const GameComponentLoadRuleParam& p, AIGameMode mode) {
  return p.eventSettings->GetAIGameMode() == static_cast<int>(mode);
}
// Compares two truths instead of two numbers. For Local the left side is false, so it matches when
// the event's flag is clear; for Network the left side is true and the flag has to be set.
bool operator==(const GameComponentLoadRuleParam& p, NetworkMode mode) {
  return (mode == NetworkMode::Network) == p.eventSettings->GetNetworkMode();
}
// Works like the network comparison: Normal makes the left side false and so matches an event
// whose IsTestRun is clear.
bool operator==(const GameComponentLoadRuleParam& p, TestRunMode mode) {
  return (mode == TestRunMode::TestRun) == p.eventSettings->IsTestRun;
}
// ParamIsNot negates this result, so a "not this type" condition does match in a set without a
// player.
bool operator==(const GameComponentLoadRuleParam& p, PlayerEventSettings::PlayerType type) {
  // A player condition in a set without a player matches nothing.
  return p.player && p.player->GetType() == static_cast<int>(type);
}
bool RunModeIs(const GameComponentLoadRuleParam& p, int runMode) { return p.eventSettings->GetRunMode() == runMode; }

// Uses the player's car path as it stands. The rule classes made by DERBY_PLAYER_RULE_CLASS
// override this with PlayerCarPath, which replaces a bad path, so a change here does not reach
// them.
KCORE::PropertyPath PlayerLoadRule::GetBasePath(const KCORE::PropertyPath& root,
                                                const GameComponentLoadRuleParam* param) const {
  // A missing parameter or player is allowed and leaves the rule writing directly under the root.
  if (!param || !param->player) return root;
  return root + param->player->GetCarPath();
}

namespace {
// The format must hold exactly one %i. "Viewport%i" with 1 gives the path "Viewport1"; text beyond
// 63 characters would be cut off by snprintf, not overflow the buffer.
KCORE::PropertyPath IndexedPath(const char* format, int index) {
  char text[64];
  std::snprintf(text, sizeof text, format, index);
  return KCORE::PropertyPath(text);
}
}  // namespace

// --- RunModeNormalRule ------------------------------------------------------

void RunModeNormalRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const EventSettings& event = *param->eventSettings;
  const int humans = event.CountHumanPlayers();
  Add<KGAME::Visualizer>("Visualizer");
  // The same human count bounds the loop below, so the number of viewport entries and this value
  // agree. With no human it is 0 and no viewport entry is written.
  AddValue("Visualizer.NumLocalPlayers", humans);
  for (int i = 0; i < humans; ++i) {
    // Points the visualizer at the viewports IngameCommonRule adds: for two humans,
    // Visualizer.Viewport0 holds "Viewport0" and Visualizer.Viewport1 holds "Viewport1". The
    // temporary string behind c_str() lives until the whole call has ended.
    AddValue(IndexedPath("Visualizer.Viewport%i", i).ToString().c_str(), IndexedPath("Viewport%i", i));
  }
  Add<KGAME::FreeCameraController>("Debug.DevMenu.FreeCameraController");
  AddValue("Debug.DevMenu.FreeCameraController.ViewportManager", KCORE::PropertyPath("ViewportManager"));
  // The in-game developer menu from its template; the adder's safe point
  // after each table copied. Only missing values are created: what a rule
  // wrote first stays.
  KENGINE::ComponentAdder* adder = Adder();
  // The controller entries above are written before this copy on purpose of order: with
  // kCreateMissing, a template value of the same name does not replace them.
  adder->GetList()->CopySubtree(kDevMenuTemplate, Under("Debug.DevMenu"), KCORE::PropertyList::kCreateMissing,
                                KCORE::PropertyList::MakeCallback<KENGINE::ComponentAdder,
                                                                  &KENGINE::ComponentAdder::YieldLoading>(adder));
}

// --- CommonRacingRule --------------------------------------------------------

void CommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const EventSettings& event = *param->eventSettings;
  const bool network = event.GetNetworkMode();
  Add<KGAME::CustomCollision>("CustomCollision");
  // Both mass values come from the event's grenade settings, and the power is written even when
  // the switch is off.
  AddValue("CustomCollision.UsePlayerMassKludge", event.IsGrenadeEnabled());
  AddValue("CustomCollision.MassKludgePower", event.GetGrenadePower());
  Add<KGAME::PauseCameraController>("PauseCameraController");
  Add<KGAME::UberSlowdownCameraController>("UberSlowdownCameraController");
  // The slowdown camera and the connection states are added in both kinds of game and switched by
  // opposite flags: a network game enables only the connection states, a local one only the
  // slowdown camera. Links made to either path by other rules therefore find a component there.
  AddValue("UberSlowdownCameraController.Enabled", !network);
  Add<KGAME::ConnectionStateManager>("ConnectionStateManager");
  AddValue("ConnectionStateManager.Enabled", network);
  Add<KGAME::BoostManager>("BoostManager");
  Add<KGAME::CarManager>("CarManager");
  Add<KGAME::RaceRules>("RaceRules");
  Add<KGAME::HitpointDamageRules>("DamageRules.HitpointDamageRules");
  Add<KAI::AIChill>("AIChill");
  // CarTuningRule removes this observer again, so its path must stay the same in both places and
  // that rule has to run after this one.
  Add<KAI::AIObserverPlayerRaceResults>("AI.AIObserverPlayerRaceResults");
  Add<KAI::AIObserverRaceDistance>("AI.AIObserverRaceDistance");
  Add<KAI::AIObserverDistance>("AI.AIObserverDistance");
  Add<KAI::AIObserverTrackDistance>("AI.AIObserverTrackDistance");
  Add<KAI::AIObserverTime>("AI.AIObserverTime");
  Add<GameSpecificSheetLoader>("GameSpecificSheetLoader");
  Add<KGAME::JumpHelperManager>("JumpHelperManager");
  AddValue("JumpHelperManager.AllCars", KCORE::PropertyPath("Cars.Car#"));
  // Linked in local games too, where the receiver exists but has its Enabled value set to false.
  LinkRowAt("InRaceSubState", "RaceStarting", "IngameState.InRace")
      .To("ConnectionStateManager", "OnRaceStarting", "ConnectionStateManager");
}

// --- The mode rules ----------------------------------------------------------

namespace {
// The first human's "Id", which the mode sounds follow; false without one.
bool FirstHumanId(const EventSettings& event, int* id) {
  const PlayerEventSettings* human = event.GetHumanPlayer(0);
  // Leaves the caller's id untouched, so the caller must test the result before using it.
  if (!human) return false;
  *id = human->GetId();
  return true;
}
}  // namespace

void RacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  // One of three countdowns of the same class, told apart only by path: this one,
  // Game.StartSynchronizeCountdown from the in-game common rule and Game.EndSynchronizeCountdown
  // from NetRule. The network links name the last two.
  Add<KGAME::CountdownStarter>("Game.CountdownStarter");
  // The racing sounds live where the derby sounds do.
  Add<KGAME::RacingSounds>("Audio.Derby");
  AddValue("Audio.Derby.Audio", KCORE::PropertyPath("Engine.Audio"));
  AddValue("Audio.Derby.AudioSourceTable", KCORE::PropertyPath("Data.Audio.InGame"));
  AddValue("Audio.Derby.ViewportManager", KCORE::PropertyPath("ViewportManager"));
  // Without a human there is no local car to follow: the component's own
  // default stands.
  int id = 0;
  if (FirstHumanId(*param->eventSettings, &id)) AddValue("Audio.Derby.LocalCarId", id);
}

// Puts its sounds at the same path as RacingRule but with another class, so one game should get
// only one of the two rules. Unlike the racing sounds, these are given no AudioSourceTable.
void DerbyRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::CountdownStarter>("Game.CountdownStarter");
  Add<KGAME::DerbyRules>("DerbyRules");
  Add<KGAME::DerbySounds>("Audio.Derby");
  AddValue("Audio.Derby.Audio", KCORE::PropertyPath("Engine.Audio"));
  AddValue("Audio.Derby.ViewportManager", KCORE::PropertyPath("ViewportManager"));
  int id = 0;
  if (FirstHumanId(*param->eventSettings, &id)) AddValue("Audio.Derby.LocalCarId", id);
}

void DemoRule::AddComponents(const GameComponentLoadRuleParam*) { Add<KGAME::CountdownStarter>("Game.CountdownStarter"); }

// Clears the three settings that IngameCommonRule wrote with their non-editor values, so that the
// adding pass can write its own. Each path removed here has its counterpart there; a new editor
// setting that the common rule also writes needs a line in both passes.
void EditorModeRule::LinkComponents(const GameComponentLoadRuleParam*) {
  RemoveChoiceOverride(kPreRaceModeChoice);
  RemoveValue("AdvancedMode.ObjectGrabber.InEditorMode");
  RemoveValue("AdvancedMode.EditorContentLoader.InEditorMode");
  UnlinkStartSequenceAudioRows(Adder() ? Adder()->GetLoader() : nullptr);
}

// Relies on the removing pass having run first: the common rule left InEditorMode false on both
// components and the pre-race mode at "TrackIntro". The track index has no earlier value to
// remove.
void EditorModeRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::CountdownStarter>("Game.CountdownStarter");
  AddValue("AdvancedMode.EditorContentLoader.InEditorMode", true);
  AddValue("AdvancedMode.ObjectGrabber.InEditorMode", true);
  AddValue("AdvancedMode.ObjectGrabber.TrackIndex", param->eventSettings->editorTrackIndex);
  OverrideChoice(kPreRaceModeChoice, "None");
}

// This rule adds nothing; it only takes back one observer that CommonRacingRule added.
void CarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  RemoveComponent("AI.AIObserverPlayerRaceResults");
}

// --- NetRule -------------------------------------------------------------------

void NetRule::LinkComponents(const GameComponentLoadRuleParam*) {
  // The pause menu leaves a network game running, and the time curve drives
  // no audio there.
  RemoveComponent("Engine.TimeControl.CurveUpdater");
  UnlinkPauseMenuRows(Adder() ? Adder()->GetLoader() : nullptr);
  UnlinkEventSlomoAudioRow(Adder() ? Adder()->GetLoader() : nullptr);
  // Goes with the CountdownFinished link of the adding pass: in a network game it is the start
  // countdown that tells the pre-race state to continue.
  UnlinkPreRaceStartRow(Adder() ? Adder()->GetLoader() : nullptr);
}

void NetRule::AddComponents(const GameComponentLoadRuleParam* param) {
  // Added by class name, so the compiler cannot check the string; it has to match the name the
  // class is registered under.
  AddByName("Network.DeltaCompressedObjects", "DeltaCompressedNetworkObjectsComponent");
  AddValue("Network.DeltaCompressedObjects.MatchMaking", KCORE::PropertyPath("Network.MatchMaking"));
  AddByName("Network.DeltaObjectFactory", "DeltaFactory");
  AddValue("Network.DeltaObjectFactory.DeltaCompressedObjects", KCORE::PropertyPath("Network.DeltaCompressedObjects"));
  Add<KGAME::MultiplayerResultsTracker>("Network.MultiplayerResultsTracker");
  Add<KGAME::CountdownStarter>("Game.EndSynchronizeCountdown");

  // Hands the end of the race to the results tracker added just above. The receiver is named by
  // path, so both spellings must change together.
  KENGINE::EventLinker<KGAME::GameRules>::Queue(Adder() ? Adder()->GetLoader() : nullptr, KCORE::PropertyPath("GameRules"),
                                                &KGAME::GameRules::postRace, "PostRace")
      .To(&KGAME::MultiplayerResultsTracker::OnPostRace, "OnPostRace",
          KCORE::PropertyPath("Network.MultiplayerResultsTracker"));
  // The session tracker reports departures only during the race; who left
  // reaches the car manager, the connection states and the local HUD.
  KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr;
  if (loader) {
    const KCORE::PropertyPath inRace("IngameState.InRace");
    const KCORE::PropertyPath tracker("Network.SessionTracker");
    KENGINE::EventLinker<InRaceSubState>::Queue(loader, inRace, &InRaceSubState::Entered, "Entered")
        .To(&NetworkSessionTracker::OnRaceEntered, "OnRaceEntered", tracker);
    KENGINE::EventLinker<InRaceSubState>::Queue(loader, inRace, &InRaceSubState::Exited, "Exited")
        .To(&NetworkSessionTracker::OnRaceExited, "OnRaceExited", tracker);
    // PlayerLeft is linked with two argument lists. The car manager takes only the number, while
    // the connection states and the HUD below also take the string, which is why they need a
    // linker of their own.
    KENGINE::EventLinker<NetworkSessionTracker, int>::Queue(loader, tracker, &NetworkSessionTracker::PlayerLeft,
                                                            "PlayerLeft")
        .To(&KGAME::CarManager::OnPlayerLeft, "OnPlayerLeft", KCORE::PropertyPath("CarManager"));
    // Kept in a variable so that one source can be given two receivers, the second only when there
    // is a human.
    auto left = KENGINE::EventLinker<NetworkSessionTracker, int, const KCORE::String&>::Queue(
        loader, tracker, &NetworkSessionTracker::PlayerLeft, "PlayerLeft");
    left.To(&KGAME::ConnectionStateManager::OnPlayerLeft, "OnPlayerLeft",
            KCORE::PropertyPath("ConnectionStateManager"));
    // Only a human has a HUD to tell.
    if (const PlayerEventSettings* human = param->eventSettings->GetHumanPlayer(0)) {
      left.To(&KGAME::HudView::OnPlayerLeft, "OnPlayerLeft", human->GetCarPath() + KCORE::PropertyPath("HUD"));
    }
  }
  // The start countdown itself comes from IngameCommonRule; this rule only connects it, its end to
  // the pre-race state and its ticks to the pre-race menu.
  LinkRowAt("CountdownStarter", "CountdownFinished", "Game.StartSynchronizeCountdown")
      .To("PreRaceState", "Continue", "IngameState.PreRace");
  LinkRowAt("CountdownStarter", "CountdownTick", "Game.StartSynchronizeCountdown")
      .To("MenuPreRace", "OnCountdownTick", "MasterMenu.MenuPreRace");
  // The end countdown closes a network race's results on every machine at
  // once: that screen takes no key, so without this link it never closes.
  KENGINE::EventLinker<KGAME::CountdownStarter>::Queue(Adder() ? Adder()->GetLoader() : nullptr,
                                                      KCORE::PropertyPath("Game.EndSynchronizeCountdown"),
                                                      &KGAME::CountdownStarter::countdownFinished, "CountdownFinished")
      .To<RaceResultsState>(&RaceResultsState::OnCountdownFinished, "OnCountdownFinished",
                            KCORE::PropertyPath("IngameState.RaceResults"));
  // The tick carries a number to the results menu, as the start countdown's tick goes to the
  // pre-race menu.
  KENGINE::EventLinker<KGAME::CountdownStarter, uint32_t>::Queue(
      Adder() ? Adder()->GetLoader() : nullptr, KCORE::PropertyPath("Game.EndSynchronizeCountdown"),
      &KGAME::CountdownStarter::countdownTick, "CountdownTick")
      .To<MenuResults>(&MenuResults::OnCountdownTick, "OnCountdownTick", KCORE::PropertyPath("MasterMenu.MenuResults"));
}

// --- TestRule --------------------------------------------------------------------

void TestRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const EventSettings& event = *param->eventSettings;
  const int mode = event.testMode;
  // Modes other than 1 and 2 add no test component at all, whatever the other test settings say.
  if (mode != 1 && mode != 2) return;
  Add<KGAME::TimedReset>("Test.TimedReset");
  // The times rise from the reset at 10000 over the hot loads at 25000 and 30000 to the way out at
  // 35000. Keep the way out the largest, or the race can end before the other steps have had their
  // turn.
  AddValue("Test.TimedReset.Time", 10000);
  // The one path value of these rules that carries the base path.
  AddValue("Test.TimedReset.ResetComponentPath", Under("Game.Reset"));
  if (event.testHotLoad) {
    Add<KGAME::TimedHotload>("Test.TimedHotload");
    AddValue("Test.TimedHotload.HotloadTime", 25000);
  }
  // The modes differ in how the run ends. Mode 1 goes through the "DebugExitRace" transition and
  // may hot load the car first; mode 2 uses TimedExit, unless testStayInRace is set. Mode 1 does
  // not read testStayInRace, and mode 2 does not read testCarHotLoad.
  if (mode == 1) {
    if (event.testCarHotLoad) {
      Add<KGAME::TimedCarHotload>("Test.TimedCarHotload");
      AddValue("Test.TimedCarHotload.HotloadTime", 30000);
    }
    Add<KGAME::TimedTransition>("Test.TimedBackToMenu");
    AddValue("Test.TimedBackToMenu.Time", 35000);
    AddValue("Test.TimedBackToMenu.Transition", KCORE::String("DebugExitRace"));
  } else if (!event.testStayInRace) {
    Add<KGAME::TimedExit>("Test.TimedExit");
    AddValue("Test.TimedExit.ExitTime", 35000);
  }
  Add<KGAME::InitTester>("Test.InitTester");
}

// --- AICrashRacingV2Rule -------------------------------------------------------------

void AICrashRacingV2Rule::AddComponents(const GameComponentLoadRuleParam* param) {
  // Collected in the order of the player list and written once complete. Without an AI player the
  // list is still written, empty.
  KCORE::Array<KCORE::String> individuals;
  for (const PlayerEventSettings* player : param->eventSettings->GetPlayers()) {
    if (player->GetType() != PlayerEventSettings::AI) continue;
    // Stored as text, not as a path: a car at "Cars.Car2" gives "Cars.Car2.IndividualAI".
    individuals.PushBack((player->GetCarPath() + KCORE::PropertyPath("IndividualAI")).ToString());
  }
  Add<KAI::MasterAICombatRacingV2>("AI.MasterAI");
  AddValue("AI.MasterAI.IndividualAIs", individuals);
}

// --- The track-intro rules -------------------------------------------------------------

void TrackIntroRule::AddComponents(const GameComponentLoadRuleParam*) { OverrideChoice(kPreRaceModeChoice, "TrackIntro"); }

// Replaces the "TrackIntro" that IngameCommonRule chooses, with the same word the editor rule
// uses.
void NoTrackIntroRule::AddComponents(const GameComponentLoadRuleParam*) { OverrideChoice(kPreRaceModeChoice, "None"); }

// A later one of the two replaces the pre-race start an earlier rule chose.
void TrackIntroRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveChoiceOverride(kPreRaceModeChoice); }

// Has to come before the adding pass, which then sets the choice anew on a cleared entry.
void NoTrackIntroRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveChoiceOverride(kPreRaceModeChoice); }
