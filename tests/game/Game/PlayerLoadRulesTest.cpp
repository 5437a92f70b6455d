// The client's player and HUD rule sets, run through the real player
// relations: what each mode gives a human and an AI player, compared with
// tables of what each rule writes, and the edge cases of the rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kai/driver/AIController.h"
#include "kai/driver/AIv1Components.h"
#include "EventSettings.h"
#include "Game.h"
#include "GameLoadRules.h"
#include "LoadRuleRelations.h"
#include "kcore/debug/Debug.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"
#include "kengine/loadrule/CompositionDump.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/reset/CarLife.h"

namespace {

using Lines = std::vector<std::string>;

// What one rule writes for one car, from the rule tables: "$" stands for the
// car's path below the root. `removes` names what its removing pass takes
// out ("entry $.X", "value $.X" or a whole "waiting" line).
struct Fragment {
  // Taken out before the same fragment's adds go in. An entry or a setting is named by its key
  // alone, without class, type or value, because Compose erases it by exact key; a link has to be
  // spelled as the whole line. Naming something that is not there does nothing.
  Lines removes;
  // The order of the link lines counts, since the comparison keeps links in sequence. Entries and
  // settings end up sorted, so they may stand in whatever order reads best.
  Lines adds;
};

// The race and player values the fragments depend on.
struct Car {
  // The number of a GameMode. The tables compare it with exact modes, so TeamDerby does not count
  // as Derby even where both run the same fragments.
  int mode;
  // 0 is a human and 1 an AI player. For another type, such as a remote player, human() and ai()
  // are both false, so `!c.ai()` and `c.human()` are not interchangeable in the tables.
  int type;
  bool network;
  // Humans are numbered first, then the others, each group in list order. With an AI player listed
  // before a human, the AI car has viewport 1 and the human's car 0.
  int viewport;
  // The last character has to be the digit of the list position, because CommonFragment computes
  // the expected CarId from it. That limits the tables to ten players.
  std::string entry;     // "EventSettings.Player0"
  std::string database;  // the player's car database path text
  // Spelled out in full, not with "$", because the rows of an AI car point to another car's HUD.
  // When it is empty, RacingFragment and DerbyFragment leave out their rows to the HUD.
  std::string hud;       // the first human's HUD below the root, or ""
  // A value above zero is a flying start: HumanCommonRacingFragment then leaves out the rows that
  // lock the controls at the race's start and unlock them when the AI hands the car back.
  float startSpeed;
  bool boost;
  // Goes to the HUD's Countdown setting only. The controller's own CountdownTime follows the
  // network flag instead, 3000 or 0.
  int countdown;
  // The id of the first player in the list, whoever this car belongs to; RacingFragment writes it
  // as the tracked player of the car's reset placer.
  int firstPlayerId;
  bool human() const { return type == 0; }
  bool ai() const { return type == 1; }
  bool is(GameMode m) const { return mode == static_cast<int>(m); }
};

std::string B(bool value) { return value ? "true" : "false"; }
std::string I(int value) { return std::to_string(value); }

// The rows both kinds of player get before anything mode-specific. A row with "<-" names the path
// its value comes from, one with "=" the value itself. Some links name parts that later fragments
// write, such as $.RacePositionTracker; they are expected even in the "no mode" case, where no
// fragment writes that part.
Fragment CommonFragment(const Car& c) {
  return {{},
          {"value $.DatabasePath string <- " + c.entry + ".CarDatabasePath",
           "entry $ Car",
           "value $.ViewportManager path = ViewportManager",
           "value $.ViewportIndex int = " + I(c.viewport),
           "value $.Upgrades string[] = []",
           "value $.UpgradeDurabilities float[] = []",
           "value $.PlayerType int = " + I(c.type),
           "value $.Id int <- " + c.entry + ".Id",
           // These races' players keep the ids of their list positions.
           "value $.CarId int = " + I(c.entry.back() - '0'),
           "value $.CarTypePath string <- " + c.entry + ".CarTypePath",
           "value $.SkinNumber int <- " + c.entry + ".CarSkin",
           "value $.TireSkinNumber int <- " + c.entry + ".CarTireSkin",
           "entry $.Forces CarForces",
           "entry $.SectorStatus SectorStatus",
           "entry $.CarHealth CarHealth",
           "entry $.CarReset CarReset",
           "entry $.CarStatus CarStatus",
           "entry $.DamageTracker DamageTracker",
           "entry $.TireEffect TireEffect",
           "value $.TireEffect.DatabasePath path = Data.Effect.Tire",
           "value $.TireEffect.NitroEffect path = Data.Effect.Event.TireSurface.Nitro",
           "value $.TireEffect.BoostEffect path = Data.Effect.Event.TireSurface.Rage",
           "entry $.CarEffects CarEffects",
           "value $.CarEffects.DatabasePath path = " + c.database + ".Effect",
           "entry $.CarEffectState CarEffectState",
           "value $.CarEffectState.Enabled bool = " + B(c.is(GameMode::Derby)),
           "entry $.SkinReload CarSkinReload",
           "entry $.CameraTarget CameraTargetWreckable",
           "value $.CameraTarget.ActionCameraDetector path = ActionCameraDetector",
           "value $.CameraTarget.ViewportIndex int = " + I(c.viewport),
           "value $.CameraTarget.ViewportManager path = ViewportManager",
           "value $.CameraTarget.TrackDatabasePath path = Data.Tracks.Harbour",
           "value $.CameraTarget.Track path = Track",
           "entry $.PlayerInterface PlayerInterface",
           "value $.PlayerInterface.IsHuman bool = " + B(!c.ai()),
           "entry $.Boost RageBoost",
           "value $.Boost.Enabled bool = " + B(c.boost),
           "value $.Boost.UseEngineBoost bool = false",
           "entry $.AIObservers-Car AICarObserver",
           "entry $.AIObservers-Track AITrackObserver",
           "entry $.AIGetterPosition AIGetterCarPosition",
           "entry $.AIGetterOrientation AIGetterCarOrientation",
           "entry $.AIGetterVelocity AIGetterCarVelocity",
           "entry $.AIGetterBodyVolume AIGetterCarBodyVolume",
           "entry $.AIGetterMass AIGetterCarMass",
           "entry $.AIGetterCarHeading AIGetterCarHeading",
           "entry $.AIGetterWrecked AIGetterWrecked",
           "entry $.AIGetterCarHealth AIGetterCarHealth",
           "entry $.AIObservers-CarSpeed AIObserverCarSpeed",
           "entry $.AIObservers-CarHeading AIObserverCarHeading",
           "entry $.AIObservers-CarHealth AIObserverCarHealth",
           "entry $.CarVolumeTriggererObject CarVolumeTriggererObject",
           "link CarHealth::Wrecked $.CarHealth -> BaseController::OnWrecked $.BaseController",
           "link CarHealth::Wrecked $.CarHealth -> CarEffectState::OnWrecked $.CarEffectState",
           "link CarHealth::Wrecked $.CarHealth -> Car::OnWrecked $",
           "link CarReset::ResetDone $.CarReset -> BaseController::OnResetDone $.BaseController",
           "link CarReset::ResetDone $.CarReset -> CarEffectState::OnResetDone $.CarEffectState",
           "link CarReset::ResetDone $.CarReset -> RacePositionTracker::OnResetDone $.RacePositionTracker",
           "link GameRules::RaceStarted GameRules -> BaseController::StartCountdownTimer $.BaseController",
           "link PreRaceState::Entered IngameState.PreRace -> BaseController::StartForcedBrake $.BaseController",
           "link CarEffectState::StateChanged $.CarEffectState -> CarEffects::OnStateChanged $.CarEffects",
           "link Car::ModelReleased $ -> CarEffects::ReleaseStateEffects $.CarEffects",
           "link Car::ModelReloaded $ -> CarEffects::OnModelReloaded $.CarEffects",
           "link Car::PointEffectRequested $ -> CarEffects::OnPointEffectRequested $.CarEffects",
           "link Car::PlacedEffectRequested $ -> CarEffects::OnPlacedEffectRequested $.CarEffects"}};
}

// What an AI car gets on top of CommonFragment. Its reset request goes to ResetNow and the release
// to CancelReset, while a human's request goes to ResetWithRespawn. The links from
// $.MomentumTracker and to $.AIControllers-AIv1FullController are written in each mode, also in
// "no mode", where neither part is written.
Fragment AIFragment(const Car& c) {
  Fragment f{{},
             {"link BaseController::ResetRequested $.BaseController -> CarReset::ResetNow $.CarReset",
              "link BaseController::ResetReleased $.BaseController -> CarReset::CancelReset $.CarReset",
              "value $.DefaultSetting int = 1", "entry $.BaseController AIController",
              "value $.BaseController.CountdownTime int = 0",
              "value $.AIv1Profile.ProfileTable string <- " + c.entry + ".AIProfileTable",
              "entry $.AIObservers-AIDynamicObjectObserver AIDynamicObjectObserver",
              "entry $.AIObservers-AIv1Sensor AIObserverAIv1Sensor", "value $.AIObservers-AIv1Sensor.Enabled bool = true",
              "entry $.AIv1Profile AIv1Profile"}};
  // Whatever is not exactly Racing takes the derby branch, so AI cars in demo, editor, car tuning
  // and "no mode" get AIv1NavigationDerby and AIv1StateDerby too. HumanCommonRacingFragment splits
  // the other way round, on Derby.
  const bool racing = c.is(GameMode::Racing);
  f.adds.push_back(racing ? "entry $.AIv1Navigation AIv1NavigationRacing" : "entry $.AIv1Navigation AIv1NavigationDerby");
  f.adds.push_back("value $.AIv1Navigation.UseWaypointAtStart bool = " + B(racing));
  f.adds.push_back(racing ? "entry $.AIv1State AIv1StateRacing" : "entry $.AIv1State AIv1StateDerby");
  f.adds.push_back("value $.AIv1State.Enabled bool = true");
  // The pause state's two AI switches are handled by AIv1StateDerby, so the rows exist only where
  // that class was chosen above. Their place before the countdown rows is part of the expected
  // link order.
  if (!racing) {
    f.adds.push_back("link PauseState::DisableAIRequested IngameState.PauseMenu -> AIv1StateDerby::DisableAI $.AIv1State");
    f.adds.push_back("link PauseState::EnableAIRequested IngameState.PauseMenu -> AIv1StateDerby::EnableAI $.AIv1State");
  }
  for (const char* line :
       {"entry $.EngineSoundsAI EngineSoundsAI", "value $.EngineSoundsAI.Audio path = Engine.Audio",
        "link Car::Contact $ -> EngineSoundsAI::OnCarContact $.EngineSoundsAI",
        "value $.DataPathModifier string = \"lod/\"", "value $.CollisionMatrixIndex int = 8",
        "link InRaceSubState::CountdownFinished IngameState.InRace -> BaseController::UnlockControls "
        "$.BaseController",
        "link InRaceSubState::CountdownFinished IngameState.InRace -> AIv1FullController::DrawStartDelay "
        "$.AIControllers-AIv1FullController",
        racing ? "link MomentumTracker::MomentumChanged $.MomentumTracker -> AIv1StateRacing::OnMomentumChanged "
                 "$.AIv1State"
               : "link MomentumTracker::MomentumChanged $.MomentumTracker -> AIv1StateDerby::OnMomentumChanged "
                 "$.AIv1State",
        "link PreRaceState::Entered IngameState.PreRace -> BaseController::LockControls $.BaseController",
        "link InRaceSubState::CountdownStarted IngameState.InRace -> EngineSoundsAI::OnEngineStart "
        "$.EngineSoundsAI"}) {
    f.adds.push_back(line);
  }
  return f;
}

// What a human's car gets on top of CommonFragment: the control, camera and sound parts and the
// player's controller. HumanDemoHudFragment later takes the camera and controller entries out
// again, but the settings written here below those paths stay.
Fragment HumanFragment(const Car& c) {
  Fragment f{{},
             {"value $.DefaultSetting int = 0",
              "entry $.Control CarControlController",
              "value $.Control.AutomaticTransmission bool = false",
              "entry $.Camera CarCameraController",
              "value $.Camera.ViewportManager path = ViewportManager",
              "value $.Camera.ViewportIndex int = " + I(c.viewport),
              "value $.Camera.ActionCameraDetector path = ActionCameraDetector",
              "entry $.Camera.CameraVolumeTriggerObject CameraVolumeTriggerObject",
              "value $.Camera.CameraVolumeTriggerObject.ViewportManager path = ViewportManager",
              "value $.Camera.CameraVolumeTriggerObject.ViewportIndex int = " + I(c.viewport),
              "entry $.BaseController PlayerController",
              "value $.BaseController.Music path = Audio.InGame.Music",
              "value $.BaseController.CountdownTime int = " + I(c.network ? 3000 : 0),
              "entry $.EngineSounds EngineSounds",
              "value $.EngineSounds.Audio path = Engine.Audio",
              "entry $.SurfaceSounds SurfaceSounds",
              "value $.SurfaceSounds.Audio path = Engine.Audio",
              "value $.SurfaceSounds.IsHuman bool = " + B(c.human()),
              "link CarReset::ResetDone $.CarReset -> EngineSounds::OnResetDone $.EngineSounds",
              "value $.DataPathModifier string = \"\""}};
  if (!c.network) f.adds.push_back("value $.DrivingAidsPath path = Save.Options");
  for (const char* line :
       {"link BaseController::ResetRequested $.BaseController -> CarReset::ResetWithRespawn $.CarReset",
        "link PauseState::ResetCarRequested IngameState.PauseMenu -> CarReset::ResetWithRespawn $.CarReset",
        "link MenuOverlay2::InputDeviceChanged MenuOverlay2 -> CarControlController::OnInputDeviceChanged "
        "$.Control",
        "link MenuOverlay2::InputDeviceChanged MenuOverlay2 -> CarCameraController::OnInputDeviceChanged "
        "$.Camera",
        "value $.CollisionMatrixIndex int = 6"}) {
    f.adds.push_back(line);
  }
  return f;
}

// The launcher rows. Paths stored as values carry the root, so "Client.$" becomes
// "Client.Cars.Car0", while the keys and link ends on the same lines stay below the root.
Fragment LocalCommonFragment(const Car& c) {
  char speed[32];
  // "%g" drops trailing zeros as the expected dump text does: 0 gives "0" and 30 gives "30", where
  // std::to_string would give "0.000000". The longest text "%g" makes of a float fits easily into
  // 32 characters.
  std::snprintf(speed, sizeof speed, "%g", static_cast<double>(c.startSpeed));
  return {{},
          {"entry $.Launcher CarLauncher", "value $.Launcher.CarPath path = Client.$",
           std::string("value $.Launcher.Speed float = ") + speed,
           "link CountdownStarter::CountdownFinished Game.StartSynchronizeCountdown -> CarLauncher::Launch "
           "$.Launcher"}};
}

// The parts that each mode but "no mode" gives both kinds of car. The mode's own fragment runs
// later and takes some of them out again, such as the award manager in the editor or the nitro and
// score in car tuning.
Fragment CommonRacingFragment(const Car& c) {
  // In the demo a car is not put back for its tires or its orientation, only for leaving the
  // world. The other flags below are tied to one exact mode: InfiniteLaps to Derby and the nitro
  // to Racing, so a team derby has both off.
  const bool demo = c.is(GameMode::Demo);
  return {
      {},
      {"entry $.AutoReset AutoReset",
       "value $.AutoReset.CheckForTiresOnGround bool = " + B(!demo),
       "value $.AutoReset.CheckForCarOrientation bool = " + B(!demo),
       "value $.AutoReset.CheckForOutOfWorld bool = true",
       "value $.Boost.DatabasePathRef string = \"" + c.database + ".Gameplay.RacingBoost\"",
       "value $.DamageRules.DatabasePathRef string = \"" + c.database + ".Gameplay.RacingDamage\"",
       "entry $.HitpointDamage PlayerHitpointDamage",
       "entry $.RivalTracker PlayerRivalTracker",
       "entry $.RacePositionTracker RacePositionTracker",
       "value $.RacePositionTracker.SkippedSplitPoints int = 0",
       "value $.RacePositionTracker.InfiniteLaps bool = " + B(c.is(GameMode::Derby)),
       "value $.RacePositionTracker.NetworkMode bool = " + B(c.network),
       "link InRaceSubState::CountdownFinished IngameState.InRace -> RacePositionTracker::OnRaceGo "
       "$.RacePositionTracker",
       "entry $.ContactTracker PlayerContactTracker",
       "entry $.MotionTracker PlayerMotionTracker",
       "entry $.RaceStatus PlayerRaceStatus",
       "entry $.BoostSounds BoostSounds",
       "value $.BoostSounds.Audio path = Engine.Audio",
       "value $.BoostSounds.IsHuman bool = " + B(c.human()),
       "entry $.AIObservers-GameResults AIGameResultsObserver",
       "entry $.RaceScore PlayerRaceScore",
       "value $.RaceScore.CarPath path = Client.$",
       "link GameRules::PostRace GameRules -> PlayerRaceScore::OnPostRace $.RaceScore",
       "entry $.NitroAcceleration DistanceNitro",
       "value $.NitroAcceleration.EventPath path = Events.Harbour",
       "value $.NitroAcceleration.IsAI bool = " + B(c.ai()),
       "value $.NitroAcceleration.IsMultiplayer bool = " + B(c.network),
       "value $.NitroAcceleration.Enabled bool = " + B(c.is(GameMode::Racing)),
       "entry $.DriftingAmount DriftingAmount",
       "entry $.AirtimeAmount AirtimeAmount",
       "link CarBoost::BoostingChanged $.Boost -> BoostSounds::OnBoostingChanged $.BoostSounds",
       "link CarBoost::BoostingChanged $.Boost -> CarEffectState::OnBoostingChanged $.CarEffectState",
       "link CarBoost::RechargedCompletely $.Boost -> Car::OnBoostRecharged $",
       "link Car::Contact $ -> PlayerRaceScore::OnContact $.RaceScore",
       "link Car::Contact $ -> PlayerRaceScore::OnCarBodyContact $.RaceScore",
       "link CollectableManager::Collected $.CollectableManager -> CarBoost::OnCollected $.Boost",
       "link CollectableManager::Collected $.CollectableManager -> InGameAudio::OnCollected Audio.InGame",
       "entry $.GameplayTableLoader GameplayTableLoader",
       "entry $.FragTracker FragTracker",
       "value $.FragTracker.UseMapping bool = true",
       "link GameplayTableLoader::BoostTableLoaded $.GameplayTableLoader -> CarBoost::OnBoostTableLoaded $.Boost",
       "link GameplayTableLoader::BoostTableLoaded $.GameplayTableLoader -> SlipstreamAmount::OnBoostTableLoaded "
       "$.SlipstreamAmount",
       "entry $.StatisticsTracker PlayerStatisticsTracker",
       "value $.StatisticsTracker.NetworkMode bool = " + B(c.network),
       "link FragTracker::FraggedCarId $.FragTracker -> PlayerStatisticsTracker::OnFrag $.StatisticsTracker",
       "link GameRules::RaceFinished GameRules -> PlayerStatisticsTracker::OnRaceFinished $.StatisticsTracker",
       "link CarHealth::Wrecked $.CarHealth -> PlayerStatisticsTracker::OnWrecked $.StatisticsTracker",
       "link AwardManager::AwardGranted $.AwardManager -> PlayerStatisticsTracker::OnAward $.StatisticsTracker",
       "entry $.CollectableManager CollectableManager",
       "entry $.AwardManager AwardManager",
       "value $.AwardManager.ViewportManager path = ViewportManager",
       "value $.AwardManager.ViewportIndex int = " + I(c.viewport)}};
}

// The racing parts of a human's car, among them the AI parts that can drive it. Sensor, full
// controller and state are written with Enabled false, and AIControlsHuman gets the paths to them,
// so the links below decide when the AI has the car.
Fragment HumanCommonRacingFragment(const Car& c) {
  const bool local = !c.network;
  // Exactly Derby. A human's car in a team derby, demo, editor or tuning run therefore gets the
  // racing navigation and state classes, while AIFragment gives the AI cars of those modes the
  // derby ones.
  const bool derby = c.is(GameMode::Derby);
  Fragment f{{},
             {"entry $.BoostEffects BoostEffects",
              "value $.BoostEffects.ViewportIndex int = " + I(c.viewport),
              "value $.BoostEffects.ViewportManager path = ViewportManager",
              "entry $.AwardStatsTracker AwardStatsTracker",
              "entry $.WrongWayTracker PlayerWrongWayTracker",
              "value $.WrongWayTracker.RespawnTime int = 7000",
              "entry $.AirControl AirControl",
              "entry $.TwoWheelsHelper TwoWheelsHelper",
              "entry $.AirTricks AirTricks",
              "entry $.AIControllers-AIv1FullController AIv1FullController",
              "value $.AIControllers-AIv1FullController.Enabled bool = false",
              "value $.AIControllers-AIv1FullController.StartDelayMin int = 0",
              "value $.AIControllers-AIv1FullController.StartDelayMax int = 0",
              "entry $.AIObservers-AIv1Sensor AIObserverAIv1Sensor",
              "value $.AIObservers-AIv1Sensor.Enabled bool = false",
              "entry $.AIControlsHuman AIControlsHuman",
              "value $.AIControlsHuman.AIv1FullController path = Client.$.AIControllers-AIv1FullController",
              "value $.AIControlsHuman.AIObserverAIv1Sensor path = Client.$.AIObservers-AIv1Sensor",
              "value $.AIControlsHuman.AIv1State path = Client.$.AIv1State",
              "value $.AIControlsHuman.Car path = Client.$",
              "value $.AIControlsHuman.ReleaseDelayMs int = 400",
              "value $.AIControlsHuman.ReleaseDelaySlowMs int = 200",
              "value $.AIControlsHuman.ReleaseDelaySpeedThreshold float = 20",
              "value $.AIControlsHuman.RaceStart bool = false",
              derby ? "entry $.AIv1Navigation AIv1NavigationDerby" : "entry $.AIv1Navigation AIv1NavigationRacing",
              "value $.AIv1Navigation.UseWaypointAtStart bool = false",
              derby ? "entry $.AIv1State AIv1StateDerby" : "entry $.AIv1State AIv1StateRacing",
              "value $.AIv1State.Enabled bool = false",
              "entry $.AIv1Profile AIv1Profile",
              "value $.AIv1Profile.IsEnabled bool = " + B(local),
              "value $.AIv1Profile.ProfileTable string <- " + c.entry + ".AIProfileTable",
              "entry $.AIObservers-AIDynamicObjectObserver AIDynamicObjectObserver",
              "entry $.CutsceneProtection CutsceneProtection"}};
  // The editor is left out here, yet HumanEditorFragment still names this row among its removals;
  // finding nothing to remove is allowed.
  if (local && !c.is(GameMode::Editor)) {
    f.adds.push_back("link GameRules::RaceFinished GameRules -> AIControlsHuman::OnRaceFinished $.AIControlsHuman");
  }
  // The local sequence is: RaceStarting gives the car to the AI, CountdownFinished asks for it
  // back, and ControlReturned tells the others. In a network game none of the rows in this block
  // is written, so the AI does not take the car over at the start.
  if (local) {
    f.adds.push_back(
        "link InRaceSubState::RaceStarting IngameState.InRace -> AIControlsHuman::OnRaceStarting $.AIControlsHuman");
    // Zero and negative speeds count as a standing start. Lock and unlock are written as a pair:
    // with a speed of 30 neither row appears, while the takeover row before them and the return
    // row after them stay.
    if (!(c.startSpeed > 0.0f)) {
      f.adds.push_back(
          "link InRaceSubState::RaceStarting IngameState.InRace -> BaseController::LockControls $.BaseController");
      f.adds.push_back(
          "link AIControlsHuman::ControlReturned $.AIControlsHuman -> BaseController::UnlockControls "
          "$.BaseController");
    }
    f.adds.push_back(
        "link InRaceSubState::CountdownFinished IngameState.InRace -> AIControlsHuman::ReturnControl "
        "$.AIControlsHuman");
  }
  // These rows come in local and network games alike, after the takeover rows. Links from
  // $.RaceResults are written in each mode that runs this fragment, although the editor and car
  // tuning fragments write no results tracker at that path.
  for (const char* line : {
           "entry $.CarResetOnNextSector CarResetOnNextSector",
           "entry $.RouteMarkers.Manager RouteMarkerManager",
           "value $.RouteMarkers.Manager.DistancePath path = Settings.RouteMarkers.RouteMarkerShowDistance",
           "value $.RouteMarkers.Manager.ObjectName string = \".*routemarker.*\"",
           "value $.RouteMarkers.Manager.EffectName string = \"Data.Effect.Event.Gameplay.RouteMarkerAnimate\"",
           "value $.RouteMarkers.Manager.CarPath path = Client.$",
           "entry $.RouteMarkers.FinishLineManager FinishLineManager",
           "value $.RouteMarkers.FinishLineManager.DistancePath path = Settings.RouteMarkers.FinishLineShowDistance",
           "value $.RouteMarkers.FinishLineManager.ObjectName string = \".*finishline.*\"",
           "value $.RouteMarkers.FinishLineManager.EffectName string = \"Data.Effect.Event.Gameplay.FinishLineAnimate\"",
           "value $.RouteMarkers.FinishLineManager.CarPath path = Client.$",
           "value $.RouteMarkers.FinishLineManager.Delay float = 1",
           "link AIControlsHuman::ControlTaken $.AIControlsHuman -> AIChill::OnControlTaken AIChill",
           "link AIControlsHuman::ControlTaken $.AIControlsHuman -> CutsceneProtection::OnControlTaken "
           "$.CutsceneProtection",
           "link AIControlsHuman::ControlReturned $.AIControlsHuman -> AIChill::OnControlReturned AIChill",
           "link AIControlsHuman::ControlReturned $.AIControlsHuman -> CutsceneProtection::OnControlReturned "
           "$.CutsceneProtection",
           "link InRaceSubState::CountdownStarted IngameState.InRace -> EngineSounds::OnEngineStart $.EngineSounds",
           "link ResultsTracker::ResultsReady $.RaceResults -> UGCManagerGame::OnRaceResults Network.UGCManager",
           "link Car::Contact $ -> CollectableManager::OnContact $.CollectableManager",
           "entry $.ChallengeTracker ChallengeTracker",
           "link FragTracker::FragAdded $.FragTracker -> ChallengeManager::OnFrag Game.ChallengeManager",
       }) {
    f.adds.push_back(line);
  }
  // No challenge rows in the editor. The second row ends in c.hud without a check for an empty
  // path, because this fragment runs for a human's car and so a first human's HUD exists.
  if (!c.is(GameMode::Editor)) {
    f.adds.push_back(
        "link ResultsTracker::ResultsReady $.RaceResults -> ChallengeManager::OnRaceResults Game.ChallengeManager");
    f.adds.push_back("link ChallengeManager::ChallengeUpdated Game.ChallengeManager -> HUDView::OnChallengeUpdated " +
                     c.hud);
  }
  return f;
}

// The wreck and reset rows of a local car. A wreck reaches the camera target, then
// EnvironmentWreck, then the camera target again through OnWreckedLate; that sequence is compared
// as written, so the three rows must not be regrouped by receiver. LocalCarTuningFragment takes
// most of these links out again.
Fragment LocalCommonRacingFragment(const Car& c) {
  return {{},
          {"entry $.EnvironmentWreck EnvironmentWreck", "value $.EnvironmentWreck.NetworkMode bool = " + B(c.network),
           "entry $.VisualDamageScale VisualDamageScale", "value $.DamageToVisualScaleEnabled bool = true",
           "entry $.MomentumTracker MomentumTracker",
           "link CarHealth::Wrecked $.CarHealth -> CameraTargetWreckable::OnWrecked $.CameraTarget",
           "link CarHealth::Wrecked $.CarHealth -> EnvironmentWreck::OnWrecked $.EnvironmentWreck",
           "link CarHealth::Wrecked $.CarHealth -> CameraTargetWreckable::OnWreckedLate $.CameraTarget",
           "link CarReset::ResetDone $.CarReset -> CameraTargetWreckable::OnResetDone $.CameraTarget",
           "link CarReset::ResetDone $.CarReset -> EnvironmentWreck::OnResetDone $.EnvironmentWreck",
           "link GameplayTableLoader::DamageTableLoaded $.GameplayTableLoader -> "
           "EnvironmentWreck::OnGameplayTableLoaded $.EnvironmentWreck"}};
}

// Removal keys of the racing and demo fragments. The two table paths were written by
// CommonRacingFragment just before; the reset placer is not there yet in these runs, so its two
// removals find nothing.
const Lines kResetAndTablesRemoved = {"value $.CarResetBase.ResetSpeed", "entry $.CarResetBase",
                                      "value $.Boost.DatabasePathRef", "value $.DamageRules.DatabasePathRef"};

// The text has to agree with what CommonRacingFragment writes for the same two paths. Racing,
// derby and demo remove those rows and write these; the editor and car tuning do not call this
// function and keep the earlier ones.
Lines GameplayTables(const Car& c) {
  return {"value $.Boost.DatabasePathRef string = \"" + c.database + ".Gameplay.RacingBoost\"",
          "value $.DamageRules.DatabasePathRef string = \"" + c.database + ".Gameplay.RacingDamage\""};
}

// An AI car gets the AI profile whatever `tuning` says. For other cars `tuning` chooses between
// the CarTuning and the Racing profile of the local player.
std::string Caps(const Car& c, bool tuning) {
  return std::string("value $.CapsProfile string = \"") +
         (c.ai() ? "Settings.Profile.AIPlayer" : tuning ? "Settings.Profile.LocalPlayer.CarTuning"
                                                        : "Settings.Profile.LocalPlayer.Racing") +
         "\"";
}

// The racing mode's rows for both kinds of car: it removes the two table paths, writes them again
// and adds the slipstream, the reset placer behind the fragger and the racing results tracker. It
// spells out the damage map and the slipstream entry itself instead of calling ModeCommon.
Fragment RacingFragment(const Car& c) {
  Fragment f{kResetAndTablesRemoved, {Caps(c, false), "value $.DamageMapPath string = \"Settings.ProtoDamage\""}};
  for (const std::string& line : GameplayTables(c)) f.adds.push_back(line);
  for (const std::string& line : Lines{
           "entry $.SlipstreamAmount SlipstreamAmount",
           "entry $.CarResetBase CarResetBehindFragger",
           "value $.CarResetBase.DatabasePath path = Settings.CarReset.CombatRacingV2",
           "value $.CarResetBase.ResetSpeed float = 0",
           "value $.CarResetBase.TrackedPlayerIndex int = " + I(c.firstPlayerId),
           "entry $.RaceResults RacingResultsTracker",
           "value $.RaceResults.CarPath path = Client.$",
           "value $.RaceResults.AwardManager path = Client.$.AwardManager",
           "value $.RaceResults.CurrentEventScore int = 0",
           "value $.RaceResults.EventPath path = Events.Harbour",
           "value $.RaceResults.IsUGC bool = false",
           "link CarReset::ResetDone $.CarReset -> CarResetOnSector::OnResetDone $.CarResetBase",
           "link GameRules::RaceFinished GameRules -> ResultsTracker::OnRaceFinished $.RaceResults",
           "link RacePositionTracker::Finished $.RacePositionTracker -> ResultsTracker::OnPlayerFinished "
           "$.RaceResults",
       }) {
    f.adds.push_back(line);
  }
  // Each car, AI cars included, reports its progress to the first human's HUD. Without a human the
  // path is empty and the row is left out, because a link needs a receiver. Its place between the
  // results links and the three links below is part of the expected order.
  if (!c.hud.empty()) {
    f.adds.push_back("link RacePositionTracker::ProgressUpdated $.RacePositionTracker -> HUDView::OnProgressUpdated " +
                     c.hud);
  }
  for (const char* line : {"link CarReset::ResetDone $.CarReset -> RageBoost::OnResetDone $.Boost",
                           "link CarHealth::Wrecked $.CarHealth -> CarResetBehindFragger::OnWrecked $.CarResetBase",
                           "link CarBoost::BoostingChanged $.Boost -> Car::OnBoostStateChanged $"}) {
    f.adds.push_back(line);
  }
  return f;
}

// Used by the modes that race or edit on a local machine. Car tuning runs LocalCarTuningFragment
// in this place, so its cars get no ResetObjectTracker.
Fragment LocalRaceFragment(const Car&) {
  return {{},
          {"entry $.ResetObjectTracker ResetObjectTracker",
           "link CarHealth::Wrecked $.CarHealth -> ResetObjectTracker::OnWrecked $.ResetObjectTracker",
           "link CarReset::ResetDone $.CarReset -> ResetObjectTracker::OnResetDone $.ResetObjectTracker"}};
}

// Runs after AIFragment, which wrote the $.AIv1State that DerbyMode is added to. Both start delays
// are 0, so these AI cars get no spread at the start. "AIChill" has no "$": the one component at
// the root tells both the aggressivity and the boost usage of each car.
Fragment AICrashRacingV2Fragment(const Car&) {
  return {{},
          {"entry $.AIControllers-AIv1FullController AIv1FullController",
           "value $.AIControllers-AIv1FullController.Enabled bool = true",
           "value $.AIControllers-AIv1FullController.StartDelayMin int = 0",
           "value $.AIControllers-AIv1FullController.StartDelayMax int = 0",
           "entry $.AIHandicapCollector AIHandicapCollector",
           "entry $.AIHandicapApplier AIHandicapApplier",
           "entry $.IndividualAI IndividualAICombatRacingV2",
           "value $.IndividualAI.OverrideIndex int = -1",
           "entry $.IndividualAI.Aggressivity AIAggressivityNearPlayer",
           "entry $.IndividualAI.BoostUsage AIBoostUsage",
           "value $.IndividualAI.BoostUsage.UseStraightBoost bool = true",
           "value $.IndividualAI.BoostUsage.UseRamBoost bool = false",
           "entry $.IndividualAI.SpeedMatching AISpeedMatching",
           "entry $.IndividualAI.AltRouteChooser AIAltRouteChooser",
           "value $.IndividualAI.DatabasePath path = Data.CurrentAI.GameModes.CombatRacingV2",
           "value $.AIv1State.DerbyMode bool = false",
           "link AIChill::ChillChanged AIChill -> AIChildComponent::OnChillChanged $.IndividualAI.Aggressivity",
           "link AIChill::ChillChanged AIChill -> AIChildComponent::OnChillChanged $.IndividualAI.BoostUsage"}};
}

// The derby counterpart, used for Derby and TeamDerby. It differs from the racing table in a start
// delay of up to 2500, in using the ram boost instead of the straight boost and in having no
// aggressivity part, so one chill link is enough.
Fragment AIDerbyV2Fragment(const Car&) {
  return {{},
          {"entry $.AIControllers-AIv1FullController AIv1FullController",
           "value $.AIControllers-AIv1FullController.Enabled bool = true",
           "value $.AIControllers-AIv1FullController.StartDelayMin int = 0",
           "value $.AIControllers-AIv1FullController.StartDelayMax int = 2500",
           "entry $.IndividualAI IndividualAIDerbyV2",
           "value $.IndividualAI.OverrideIndex int = -1",
           "entry $.IndividualAI.BoostUsage AIBoostUsage",
           "value $.IndividualAI.BoostUsage.UseStraightBoost bool = false",
           "value $.IndividualAI.BoostUsage.UseRamBoost bool = true",
           "value $.IndividualAI.DatabasePath path = Data.CurrentAI.GameModes.DerbyV2",
           "value $.AIv1State.DerbyMode bool = true",
           "link AIChill::ChillChanged AIChill -> AIChildComponent::OnChillChanged $.IndividualAI.BoostUsage"}};
}

// The rows that the derby, demo, editor and car tuning fragments share. `tuning` picks the caps
// profile and the damage map; `tables` adds the two gameplay table rows. Derby and demo pass
// (false, true), the editor (false, false) and car tuning (true, false). A caller passing `tables`
// also removes the earlier table rows.
Lines ModeCommon(const Car& c, bool tuning, bool tables) {
  Lines lines{Caps(c, tuning), tuning ? "value $.DamageMapPath string = \"Settings.RaceDamage\""
                                      : "value $.DamageMapPath string = \"Settings.ProtoDamage\""};
  if (tables) {
    for (const std::string& line : GameplayTables(c)) lines.push_back(line);
  }
  lines.push_back("entry $.SlipstreamAmount SlipstreamAmount");
  return lines;
}

// The results tracker of the derby and demo modes. It sits at $.RaceResults like the racing one,
// so the links from ResultsTracker::ResultsReady fit both.
const Lines kDerbyResults = {"entry $.RaceResults DerbyResultsTracker", "value $.RaceResults.CarPath path = Client.$",
                             "value $.RaceResults.LastManStanding bool = true",
                             "value $.RaceResults.EventPath path = Events.Harbour"};
// Kept apart from kDerbyResults because derby and demo first write the ResetDone link to the reset
// placer and only then these four; merging the lists would change the expected sequence.
const Lines kDerbyResultLinks = {
    "link GameRules::RaceFinished GameRules -> ResultsTracker::OnRaceFinished $.RaceResults",
    "link RacePositionTracker::Finished $.RacePositionTracker -> ResultsTracker::OnPlayerFinished $.RaceResults",
    "link CarReset::ResetDone $.CarReset -> RageBoost::OnResetDone $.Boost",
    "link CarBoost::BoostingChanged $.Boost -> Car::OnBoostStateChanged $"};
// Only derby and demo append these: a car that is out of the race has its controls locked and its
// effect state told.
const Lines kOutOfRace = {
    "link PlayerRaceStatus::OutOfRace $.RaceStatus -> BaseController::LockControls $.BaseController",
    "link PlayerRaceStatus::OutOfRace $.RaceStatus -> CarEffectState::OnOutOfRace $.CarEffectState"};

// `from` must not be the same vector as `to`, since inserting a vector's own range into itself is
// undefined.
void Append(Lines& to, const Lines& from) { to.insert(to.end(), from.begin(), from.end()); }

// Unlike racing and demo it removes just the two table paths, then places resets on the starting
// grid. The link order is reset placer, results and boost, frag sounds, frag HUD, out of race;
// rows added here have to respect it.
Fragment DerbyFragment(const Car& c) {
  Fragment f{{"value $.Boost.DatabasePathRef", "value $.DamageRules.DatabasePathRef"}, ModeCommon(c, false, true)};
  Append(f.adds, {"entry $.TeamInfo PlayerTeamInfo", "entry $.CarResetBase CarResetOnStartingGrid",
                  "value $.CarResetBase.ResetSpeed float = 0"});
  Append(f.adds, kDerbyResults);
  f.adds.push_back("link CarReset::ResetDone $.CarReset -> CarResetOnSector::OnResetDone $.CarResetBase");
  Append(f.adds, kDerbyResultLinks);
  f.adds.push_back("link FragTracker::FragAdded $.FragTracker -> DerbySounds::OnFragAdded Audio.Derby");
  // Written for each car, so the frags of AI cars reach the first human's HUD as well. The row
  // before it goes to the root's derby sounds and does not depend on a human.
  if (!c.hud.empty()) f.adds.push_back("link FragTracker::FragAdded $.FragTracker -> HUDView::OnFragAdded " + c.hud);
  Append(f.adds, kOutOfRace);
  return f;
}

Fragment DemoFragment(const Car& c) {
  Fragment f{kResetAndTablesRemoved, ModeCommon(c, false, true)};
  f.adds.push_back("entry $.TeamInfo PlayerTeamInfo");
  Append(f.adds, kDerbyResults);
  // An AI car goes back to the starting grid and a human's to a reset point. Both classes take the
  // same ResetSpeed row and the same CarResetOnSector link.
  f.adds.push_back(c.ai() ? "entry $.CarResetBase CarResetOnStartingGrid" : "entry $.CarResetBase CarResetOnResetPoint");
  f.adds.push_back("value $.CarResetBase.ResetSpeed float = 0");
  f.adds.push_back("link CarReset::ResetDone $.CarReset -> CarResetOnSector::OnResetDone $.CarResetBase");
  Append(f.adds, kDerbyResultLinks);
  Append(f.adds, kOutOfRace);
  return f;
}

// Takes the award manager and its link to the statistics out again. Removing the entry does not
// touch the two settings below $.AwardManager, which stay in the expected table. The boost and
// damage tables are those CommonRacingFragment wrote, since ModeCommon is called without them.
Fragment EditorFragment(const Car& c) {
  Fragment f{{"value $.CarResetBase.ResetSpeed", "entry $.CarResetBase", "entry $.AwardManager",
              "link AwardManager::AwardGranted $.AwardManager -> PlayerStatisticsTracker::OnAward "
              "$.StatisticsTracker"},
             ModeCommon(c, false, false)};
  Append(f.adds, {"entry $.CarResetBase CarResetBehindFragger",
                  "value $.CarResetBase.DatabasePath path = Settings.CarReset.CombatRacingV2",
                  "value $.CarResetBase.ResetSpeed float = 0",
                  "link CarReset::ResetDone $.CarReset -> RageBoost::OnResetDone $.Boost",
                  "link CarHealth::Wrecked $.CarHealth -> CarResetBehindFragger::OnWrecked $.CarResetBase"});
  return f;
}

// Takes back rows HumanCommonRacingFragment wrote a moment before. With OnRaceStarting gone the AI
// is not given the car at the start; the RaceFinished row was not written in the editor at all, so
// that removal does nothing. The RespawnTime setting stays although its tracker's entry goes.
Fragment HumanEditorFragment(const Car&) {
  return {{"entry $.WrongWayTracker",
           "link ResultsTracker::ResultsReady $.RaceResults -> UGCManagerGame::OnRaceResults Network.UGCManager",
           "link InRaceSubState::RaceStarting IngameState.InRace -> AIControlsHuman::OnRaceStarting "
           "$.AIControlsHuman",
           "link GameRules::RaceFinished GameRules -> AIControlsHuman::OnRaceFinished $.AIControlsHuman"},
          {"entry $.PostprocessTracker PostprocessTracker", "value $.PostprocessTracker.CarPath path = Client.$",
           "link CarBoost::BoostingChanged $.Boost -> PostprocessTracker::OnBoostChanged $.PostprocessTracker",
           "link CarBoost::BoostingChanged $.Boost -> Car::OnBoostStateChanged $"}};
}

// Removes the nitro and score entries that CommonRacingFragment wrote, with the score's three
// links spelled out in full. Links are not tied to an entry in Compose, so each one has to be
// named. The settings below both paths stay.
Fragment CarTuningFragment(const Car& c) {
  Fragment f{{"entry $.NitroAcceleration", "entry $.RaceScore",
              "link Car::Contact $ -> PlayerRaceScore::OnContact $.RaceScore",
              "link Car::Contact $ -> PlayerRaceScore::OnCarBodyContact $.RaceScore",
              "link GameRules::PostRace GameRules -> PlayerRaceScore::OnPostRace $.RaceScore"},
             ModeCommon(c, true, false)};
  f.adds.push_back("link CarReset::ResetDone $.CarReset -> RageBoost::OnResetDone $.Boost");
  return f;
}

// Undoes most of LocalCommonRacingFragment, which runs right before it: the EnvironmentWreck entry
// with its links and the camera target's wreck and reset links go, while the OnWreckedLate link
// stays.
Fragment LocalCarTuningFragment(const Car& c) {
  Fragment f{{"entry $.AIObservers-GameResults",
              "link GameplayTableLoader::DamageTableLoaded $.GameplayTableLoader -> "
              "EnvironmentWreck::OnGameplayTableLoaded $.EnvironmentWreck",
              "link CarHealth::Wrecked $.CarHealth -> CameraTargetWreckable::OnWrecked $.CameraTarget",
              "link CarHealth::Wrecked $.CarHealth -> EnvironmentWreck::OnWrecked $.EnvironmentWreck",
              "link CarReset::ResetDone $.CarReset -> CameraTargetWreckable::OnResetDone $.CameraTarget",
              "link CarReset::ResetDone $.CarReset -> EnvironmentWreck::OnResetDone $.EnvironmentWreck",
              "entry $.EnvironmentWreck"},
             {}};
  // AI cars already have these two rows from AIFragment, and a second write would show up as a
  // second link, because links have no first-writer rule. A human's car gets them in addition to
  // the ResetWithRespawn row of HumanFragment.
  if (!c.ai()) {
    f.adds = {"link BaseController::ResetRequested $.BaseController -> CarReset::ResetNow $.CarReset",
              "link BaseController::ResetReleased $.BaseController -> CarReset::CancelReset $.CarReset"};
  }
  return f;
}

// Car tuning gives the human a plain Flash view with an rpm meter at $.HUD instead of a HUDView.
// The challenge link aims at a HUDView handler, so it is removed along with the rows to the city
// manager, the challenges and the collectables.
Fragment HumanCarTuningFragment(const Car& c) {
  return {{"entry $.AutoReset", "entry $.WrongWayTracker",
           "link GameRules::RaceFinished GameRules -> AIControlsHuman::OnRaceFinished $.AIControlsHuman",
           "link ResultsTracker::ResultsReady $.RaceResults -> UGCManagerGame::OnRaceResults Network.UGCManager",
           "link ResultsTracker::ResultsReady $.RaceResults -> ChallengeManager::OnRaceResults Game.ChallengeManager",
           "link Car::Contact $ -> CollectableManager::OnContact $.CollectableManager",
           "link ChallengeManager::ChallengeUpdated Game.ChallengeManager -> HUDView::OnChallengeUpdated " + c.hud},
          {"entry $.HUD FlashViewComponent", "value $.HUD.Flash path = Engine.Flash",
           "value $.HUD.MapFlashObject bool = true", "value $.HUD.Filename string = \"data\\menu\\as3\\rpm.swf\"",
           "entry $.HUD.RpmMeter RpmMeter", "value $.HUD.RpmMeter.FlashView path = Client.$.HUD",
           "value $.HUD.RpmMeter.InstanceName string = \"root.rpm\"",
           "value $.HUD.RpmMeter.ExternalName string = \"rpm\"", "value $.HUD.RpmMeter.CarPath path = Client.$"}};
}

// With no mode set this runs second, right after CommonFragment, and supplies the caps profile and
// damage map that the mode fragments otherwise write. The values are the car tuning ones: Caps
// with `tuning` true gives the same profile row.
Fragment NoneFragment(const Car& c) {
  return {{},
          {std::string("value $.CapsProfile string = \"") +
               (c.ai() ? "Settings.Profile.AIPlayer" : "Settings.Profile.LocalPlayer.CarTuning") + "\"",
           "value $.DamageMapPath string = \"Settings.RaceDamage\""}};
}

// The HUD rules' tables.
const Lines kRacePhaseLinks = {
    "link RaceResultsState::Entered IngameState.RaceResults -> InGameAudioState::SetPhasePostRace "
    "Audio.InGame.State",
    "link RaceResultsState::Entered IngameState.RaceResults -> InGameMusic::OnStateEvent Audio.InGame.Music",
    "link PreRaceState::Entered IngameState.PreRace -> InGameAudioState::SetPhasePreRace Audio.InGame.State",
    "link PreRaceState::Entered IngameState.PreRace -> InGameMusic::OnStateEvent Audio.InGame.Music",
    "link GameRules::RaceFinished GameRules -> InGameAudioState::SetPhaseRaceFinished Audio.InGame.State",
    "link CarBoost::BoostingChanged $.Boost -> PostprocessTracker::OnBoostChanged $.PostprocessTracker"};
// The tracker entry for the boost link that closes kRacePhaseLinks, and the receiver of the first
// row of kResultLinks. The racing, derby and demo HUD fragments append it.
const Lines kCatchupAndPostprocess = {"entry $.SlipstreamCatchup SlipstreamCatchup",
                                      "entry $.PostprocessTracker PostprocessTracker",
                                      "value $.PostprocessTracker.CarPath path = Client.$"};
// Appended last by the racing, derby and demo HUD fragments, so the human's link list in those
// modes ends with these four.
const Lines kResultLinks = {
    "link GameplayTableLoader::BoostTableLoaded $.GameplayTableLoader -> SlipstreamCatchup::OnBoostTableLoaded "
    "$.SlipstreamCatchup",
    "link ResultsTracker::ResultsReady $.RaceResults -> Career::OnResultsReady Game.Career",
    "link ResultsTracker::ResultsReady $.RaceResults -> MenuResults::OnRaceResults MasterMenu.MenuResults",
    "link ResultsTracker::ResultsReady $.RaceResults -> MenuPostRace::OnRaceResults MasterMenu.MenuPostRace"};

// The HUDView rows, with what varies between modes as parameters. `combo` is one part of a
// settings path: "Derby" gives Settings.Gameplay.Scoring.Derby.Combo. `countdown` is passed in
// because the demo writes 0 whatever the race says. FlashView points to the HUD itself, with the
// root in front.
Lines Hud(int settings, int countdown, const char* combo, int mode) {
  return {"entry $.HUD HUDView",
          "value $.HUD.FlashView path = Client.$.HUD",
          "value $.HUD.Flash path = Engine.Flash",
          "value $.HUD.Filename string = \"data\\menu\\as3\\hud.swf\"",
          "value $.HUD.MapFlashObject bool = true",
          "value $.HUD.CarPath path = Client.$",
          "value $.HUD.Settings int = " + I(settings),
          "value $.HUD.Countdown int = " + I(countdown),
          std::string("value $.HUD.ComboSettingsPath path = Settings.Gameplay.Scoring.") + combo + ".Combo",
          "value $.HUD.GameMode int = " + I(mode),
          "value $.HUD.Laps int = 1"};
}

// The four rows to the HUD are single constants because their sequence differs: racing has the
// score before the action camera, derby and demo have the action camera first. One shared list
// could not match both, as links are compared in order.
const char* const kScoreToHud =
    "link PlayerRaceScore::ScoreAwarded $.RaceScore -> HUDView::OnScoreAwarded $.HUD";
const char* const kActionCameraToHud =
    "link VLDActionCameraDetector::ActionCameraStarted ActionCameraDetector -> HUDView::OnActionCameraStarted $.HUD";
const char* const kFragCameraToHud =
    "link VLDActionCameraDetector::FragCameraEnded ActionCameraDetector -> HUDView::OnFragCameraEnded $.HUD";
const char* const kCountdownToHud =
    "link InRaceSubState::CountdownStarted IngameState.InRace -> HUDView::OnCountdownStarted $.HUD";

Fragment HumanRacingHudFragment(const Car& c) {
  Fragment f{{}, kRacePhaseLinks};
  Append(f.adds, kCatchupAndPostprocess);
  // The mask is 0x1819 and the boost adds 0x100, so a race with boost has 0x1919, dumped as 6425.
  // The contact timer's 0x80 is left out here because the mode test does not turn it on;
  // HudSettingsFollowTheModeAndTheRaceSwitches covers it.
  Append(f.adds, Hud(0x1819 | (c.boost ? 0x100 : 0), c.countdown, "Racing", c.mode));
  // The minimap belongs to this mode alone. The frag row ends in c.hud and not in "$.HUD", so a
  // second human's frags are shown on the first human's HUD.
  Append(f.adds, {"entry $.HUD.Minimap Minimap2", "value $.HUD.Minimap.CarPath path = Client.$",
                  "value $.HUD.Minimap.ViewDistance float = 200", "value $.HUD.Minimap.StaticView bool = false",
                  "value $.HUD.Minimap.Background bool = false", "value $.HUD.Minimap.GenerateTrack bool = true",
                  kScoreToHud, kActionCameraToHud, kFragCameraToHud, kCountdownToHud,
                  "link FragTracker::FragAdded $.FragTracker -> HUDView::OnFragAdded " + c.hud});
  Append(f.adds, kResultLinks);
  return f;
}

Fragment HumanDerbyHudFragment(const Car& c) {
  Fragment f{{}, kRacePhaseLinks};
  Append(f.adds, kCatchupAndPostprocess);
  // The mask depends on the network flag only, 4 or 0; the boost plays no part here. Derby and
  // team derby both read the "Derby" combo settings and differ in the GameMode number.
  Append(f.adds, Hud(c.network ? 4 : 0, c.countdown, "Derby", c.mode));
  Append(f.adds, {kActionCameraToHud, kScoreToHud, kFragCameraToHud, kCountdownToHud});
  Append(f.adds, kResultLinks);
  return f;
}

// Swaps the human's camera and controller for the demo's. The old entries have to go first: the
// first writer of a path wins, so without the removal CarCameraController would stay at $.Camera.
// Their settings, such as the viewport index, are not removed and serve the new classes.
Fragment HumanDemoHudFragment(const Car& c) {
  Fragment f{{"link ChallengeManager::ChallengeUpdated Game.ChallengeManager -> HUDView::OnChallengeUpdated " +
                  c.hud,
              "entry $.BaseController",
              "link MenuOverlay2::InputDeviceChanged MenuOverlay2 -> CarCameraController::OnInputDeviceChanged "
              "$.Camera",
              "entry $.Camera"},
             kRacePhaseLinks};
  // The CameraChanged row starts from a fixed Cars.Car0.Camera, which ReplaceCar leaves alone, so
  // in the mode test it links Car0's camera path to the HUD of Car1.
  Append(f.adds, {"entry $.Camera DemoCarCameraController",
                  "link DemoCarCameraController::CameraChanged Cars.Car0.Camera -> HUDView::OnCameraModeChanged $.HUD",
                  "link MenuOverlay2::InputDeviceChanged MenuOverlay2 -> DemoCarCameraController::OnInputDeviceChanged "
                  "$.Camera"});
  Append(f.adds, kCatchupAndPostprocess);
  f.adds.push_back("entry $.BaseController DemoPlayerController");
  // A mask of 0x30000, dumped as 196608, with countdown 0 and the racing combo path. The car's own
  // countdown and boost are not used.
  Append(f.adds, Hud(0x30000, 0, "Racing", c.mode));
  Append(f.adds, {kActionCameraToHud, kScoreToHud, kFragCameraToHud, kCountdownToHud,
                  "link ObjectShooter::ActiveChanged Debug.DevMenu.ObjectShooter -> HUDView::OnCannonModeChanged $.HUD",
                  "link ObjectShooter::PowerChanged Debug.DevMenu.ObjectShooter -> HUDView::OnCannonPowerChanged "
                  "$.HUD"});
  Append(f.adds, kResultLinks);
  return f;
}

using FragmentOf = Fragment (*)(const Car&);

std::string ReplaceCar(std::string line, const std::string& car) {
  // The search goes on behind the inserted text, so each "$" is replaced once and a "$" inside the
  // car's path could not loop. "link Car::Contact $ -> PlayerRaceScore::OnContact $.RaceScore" has
  // two places to fill.
  for (std::size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at + car.size())) {
    line.replace(at, 1, car);
  }
  return line;
}

// The key under which the first writer of a path wins: "entry <path>" or
// "value <path>"; a waiting row is its own key.
std::string Key(const std::string& line) {
  if (line.rfind("waiting ", 0) == 0) return line;
  // Cuts at the second space: "value Cars.Car0.Launcher.Speed float = 0" becomes "value
  // Cars.Car0.Launcher.Speed". This works because paths hold no spaces. A line without a second
  // space, such as a removal key, comes back whole, since find returns npos.
  const std::size_t second = line.find(' ', line.find(' ') + 1);
  return line.substr(0, second);
}

// One form for both sides of the comparison: Race::Actual fills it from the loader's dump, Compose
// and Finish from the fragments.
struct Composition {
  // Sorted because the first-writer rule has already settled what each path holds, so the order of
  // writing carries no more meaning.
  Lines held;     // entries and settings, sorted
  Lines waiting;  // link rows, in order
  // Not sorted: the sequence in which the rules wrote the links has to match, across fragments and
  // across cars.
  Lines links;    // typed links, in order
  bool operator==(const Composition&) const = default;
};

// GoogleTest finds this by name when an EXPECT_EQ on a Composition fails, and prints one row per
// line instead of the object's raw bytes.
void PrintTo(const Composition& c, std::ostream* os) {
  for (const std::string& line : c.held) *os << "\n  " << line;
  for (const std::string& line : c.waiting) *os << "\n  " << line;
  for (const std::string& line : c.links) *os << "\n  " << line;
}

// Runs the fragments in rule order for one car as a rule set would: each
// rule's removals, then its writes; the first writer of a path wins.
void Compose(const std::vector<FragmentOf>& rules, const Car& car, const std::string& carPath, Composition& out,
             std::map<std::string, std::string>& held) {
  // `out` and `held` belong to the caller and keep growing, so calls for several cars add up to
  // one table. The links of the car composed first stand first, which is why the calls have to
  // follow the player list.
  for (FragmentOf rule : rules) {
    const Fragment f = rule(car);
    for (const std::string& removed : f.removes) {
      const std::string key = ReplaceCar(removed, carPath);
      if (key.rfind("waiting ", 0) == 0 || key.rfind("link ", 0) == 0) {
        // Links and waiting rows are found by their whole text and only the first match goes. The
        // first letter tells the two lists apart, as just these two prefixes get here.
        Lines& list = key[0] == 'w' ? out.waiting : out.links;
        auto it = std::find(list.begin(), list.end(), key);
        if (it != list.end()) list.erase(it);
      } else {
        // Only the exact key goes, and what lies below the path stays. Removing "entry $.Camera"
        // for Cars.Car1 drops the CarCameraController line but keeps "value
        // Cars.Car1.Camera.ViewportIndex int = 0".
        held.erase(key);
      }
    }
    for (const std::string& added : f.adds) {
      const std::string line = ReplaceCar(added, carPath);
      if (line.rfind("waiting ", 0) == 0) {
        out.waiting.push_back(line);
      } else if (line.rfind("link ", 0) == 0) {
        // Appended without looking for an equal row, so a link that two fragments write would be
        // expected twice.
        out.links.push_back(line);
      } else {
        // emplace leaves an existing key alone, and that is the first-writer rule. A later
        // fragment can change a path only after naming its key in `removes`.
        held.emplace(Key(line), line);
      }
    }
  }
}

// Works on its own copy of the links and adds the held lines. It sorts by full line, as Actual
// does, so that both sides stand in the same order before they are compared.
Composition Finish(Composition c, const std::map<std::string, std::string>& held) {
  for (const auto& item : held) c.held.push_back(item.second);
  std::sort(c.held.begin(), c.held.end());
  return c;
}

// One race description on a pool of its own, and the loader its player
// sets run on.
class Race {
 public:
  // `types` gives one player per element, in list order. The entries have to be created before
  // their types and databases can be set. Player i gets the database "Data.Cars.Car" plus the
  // letter 'A' + i, so player 1 has Data.Cars.CarB, which the expected tables spell out. Boost is
  // on unless a test turns it off.
  explicit Race(const std::vector<int>& types) {
    event.SetEventPath("Events.Harbour");
    pool.SetValue<KCORE::PropertyPath>("EventSettings.TrackDatabasePath", "Data.Tracks.Harbour");
    pool.SetValue<bool>("EventSettings.BoostEnabled", true);
    event.CreatePlayerEntries(static_cast<int>(types.size()));
    for (std::size_t i = 0; i < types.size(); ++i) {
      PlayerEventSettings* p = event.GetPlayers()[i];
      p->SetType(types[i]);
      p->SetCarDatabasePath(("Data.Cars.Car" + std::string(1, static_cast<char>('A' + i))).c_str());
    }
  }
  // Lets go of what the loader holds while the pool and the event settings are still alive; the
  // members themselves are destroyed after this body.
  ~Race() { loader.Release(true); }

  PlayerEventSettings& Player(int index) { return *event.GetPlayers()[index]; }

  // Runs one player set per player, in list order.
  void RunPlayerSets() {
    // Queues one rule set per player and steps until the queue is empty. Players are taken in list
    // order, so player 0's links come first. Settings of the race have to be made before this
    // call, because the rules read them while they run.
    KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam> prototype(&loader);
    GameComponentLoadRuleParam param;
    param.eventSettings = &event;
    for (PlayerEventSettings* player : event.GetPlayers()) {
      param.player = player;
      KENGINE::AddRuleSet<PlayerLoadRuleRelations>(loader, prototype, "Client", param);
    }
    loader.Start(nullptr, KCORE::PropertyPath());
    while (!loader.GetRuleSets().IsEmpty()) loader.Step();
  }

  Lines Dump(const char* kind) const {
    Lines lines;
    for (const std::string& line : KENGINE::DescribeComposition(loader, "Client")) {
      // Matches the start of the line only. Callers pass the kind with its trailing space, so
      // "link " cannot match a longer word and a path containing the word is not picked up.
      if (line.rfind(kind, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  // Collects the actual side in the shape of the expected one: entries and settings sorted
  // together, waiting rows and links as the dump orders them. Other kinds of line, such as
  // "unbound" and "skipped", are left out and have to be checked through Dump or the full
  // description.
  Composition Actual() const {
    Composition c;
    c.held = Dump("entry ");
    Append(c.held, Dump("value "));
    std::sort(c.held.begin(), c.held.end());
    c.waiting = Dump("waiting ");
    c.links = Dump("link ");
    return c;
  }
  // The value at a path below "Client" as the dump shows it.
  std::string Value(const std::string& path) const {
    KCORE::PropertyBlockBase* block = pool.FindBlock(("Client." + path).c_str());
    return block ? KENGINE::DescribeValue(*block) : "<none>";
  }
  std::string ClassAt(const std::string& path) const { return Value(path + ".@Component"); }

 private:
  struct Current {
    // Makes the pool the current one for as long as the Race lives. The destructor sets the
    // current pool to null and does not bring back an earlier one, so one Race has to be gone
    // before the next is made.
    explicit Current(KCORE::PropertyPool* pool) { KCORE::PropertyPool::MakeCurrent(pool); }
    ~Current() { KCORE::PropertyPool::MakeCurrent(nullptr); }
  };

 public:
  // The order of these members matters: the pool is built first, then made current, and only then
  // the event settings and the loader are constructed. Destruction runs backwards, so both go
  // before the pool stops being current.
  KCORE::PropertyPool pool;

 private:
  Current current_{&pool};

 public:
  EventSettings event{"EventSettings"};
  KENGINE::ComponentLoader loader;
};

// The debug manager is up before a test body starts and goes after it ends. A Race is a local of
// the body, so its whole life, and the listeners that collect messages, fall in between.
class PlayerLoadRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::CreateDebugManager(); }
  void TearDown() override { KCORE::ReleaseDebugManager(); }
};

// Runs seven modes through the real rules with one AI player and one human, and compares the
// complete result with the fragments. A row written by a rule but absent from the tables fails
// just like one that is not written.
TEST_F(PlayerLoadRulesTest, EachModeGivesAHumanAndAnAIPlayerWhatTheirRulesWrite) {
  struct Case {
    const char* name;
    GameMode mode;
    AIGameMode ai;
    // The fragments in the order in which the rules run. The order decides who writes a path
    // first, what a removal still finds and where the links stand, so a new rule has to go in at
    // its real place.
    std::vector<FragmentOf> human;
    std::vector<FragmentOf> computer;
  };
  const Case cases[] = {
      {"racing",
       GameMode::Racing,
       AIGameMode::CrashRacingV2,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, RacingFragment,
        LocalCommonRacingFragment, LocalRaceFragment, HumanCommonRacingFragment, HumanRacingHudFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, AICrashRacingV2Fragment, CommonRacingFragment,
        RacingFragment, LocalCommonRacingFragment, LocalRaceFragment}},
      {"derby",
       GameMode::Derby,
       AIGameMode::DerbyV2,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, DerbyFragment,
        LocalCommonRacingFragment, LocalRaceFragment, HumanCommonRacingFragment, HumanDerbyHudFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, AIDerbyV2Fragment, CommonRacingFragment, DerbyFragment,
        LocalCommonRacingFragment, LocalRaceFragment}},
      {"team derby",
       GameMode::TeamDerby,
       AIGameMode::DerbyV2,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, DerbyFragment,
        LocalCommonRacingFragment, LocalRaceFragment, HumanCommonRacingFragment, HumanDerbyHudFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, AIDerbyV2Fragment, CommonRacingFragment, DerbyFragment,
        LocalCommonRacingFragment, LocalRaceFragment}},
      {"demo",
       GameMode::Demo,
       AIGameMode::None,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, DemoFragment,
        LocalCommonRacingFragment, LocalRaceFragment, HumanCommonRacingFragment, HumanDemoHudFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, CommonRacingFragment, DemoFragment,
        LocalCommonRacingFragment, LocalRaceFragment}},
      {"editor",
       GameMode::Editor,
       AIGameMode::None,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, EditorFragment,
        LocalCommonRacingFragment, LocalRaceFragment, HumanCommonRacingFragment, HumanEditorFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, CommonRacingFragment, EditorFragment,
        LocalCommonRacingFragment, LocalRaceFragment}},
      {"car tuning",
       GameMode::CarTuning,
       AIGameMode::None,
       {CommonFragment, LocalCommonFragment, HumanFragment, CommonRacingFragment, CarTuningFragment,
        LocalCommonRacingFragment, LocalCarTuningFragment, HumanCommonRacingFragment, HumanCarTuningFragment},
       {CommonFragment, LocalCommonFragment, AIFragment, CommonRacingFragment, CarTuningFragment,
        LocalCommonRacingFragment, LocalCarTuningFragment}},
      {"no mode",
       GameMode::None,
       AIGameMode::None,
       {CommonFragment, NoneFragment, LocalCommonFragment, HumanFragment},
       {CommonFragment, NoneFragment, LocalCommonFragment, AIFragment}},
  };
  // The AI player is listed first, so the human's viewport index differs
  // from its list position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The AI player becomes Car0 and the human Car1. With humans numbered first, the viewport
    // indices are 1 and 0, as the two Car values below say.
    Race race({PlayerEventSettings::AI, PlayerEventSettings::Human});
    race.event.SetGameMode(static_cast<int>(c.mode));
    race.event.SetAIGameMode(static_cast<int>(c.ai));
    race.RunPlayerSets();

    // The first human's HUD is Cars.Car1.HUD for both cars, because the AI car's progress and frag
    // rows go there too. 3000 is the HUD's countdown, and the last 0 is the id of the first
    // player, here the AI one.
    const Car ai{static_cast<int>(c.mode), 1, false, 1, "EventSettings.Player0", "Data.Cars.CarA",
                 "Cars.Car1.HUD", 0.0f, true, 3000, 0};
    const Car human{static_cast<int>(c.mode), 0, false, 0, "EventSettings.Player1", "Data.Cars.CarB",
                    "Cars.Car1.HUD", 0.0f, true, 3000, 0};
    Composition expected;
    std::map<std::string, std::string> held;
    // Car0 has to be composed before Car1, since the rule sets run in list order and the links are
    // compared in sequence.
    Compose(c.computer, ai, "Cars.Car0", expected, held);
    Compose(c.human, human, "Cars.Car1", expected, held);
    const Composition actual = race.Actual();
    // Guards the comparisons below: a run that wrote next to nothing is reported as such.
    EXPECT_GT(actual.held.size(), 100u);
    EXPECT_EQ(actual.waiting, Lines{}) << "every link row names built classes";
    EXPECT_EQ(actual, Finish(expected, held));
    // The demo replaces the human's camera controller; the one written first
    // must not stay at the path.
    EXPECT_EQ(race.ClassAt("Cars.Car1.Camera"),
              c.mode == GameMode::Demo ? "\"DemoCarCameraController\"" : "\"CarCameraController\"");
    // The profile's gearbox option does not exist before profiles do.
    EXPECT_EQ(race.Dump("unbound "),
              Lines{"unbound Cars.Car1.Control.AutomaticTransmission <- Save.Options.AutomaticTransmission"});
  }
}

TEST_F(PlayerLoadRulesTest, ViewportIndicesFollowListPositionsWithHumansFirstWhateverTheIds) {
  using PT = PlayerEventSettings::PlayerType;
  // Humans sit at positions 0 and 2 and AI players at 1 and 3. Numbering the humans first gives
  // viewports 0 and 1 to Car0 and Car2, and 2 and 3 to Car1 and Car3, hence the expected row 0, 2,
  // 1, 3.
  Race race({PT::Human, PT::AI, PT::Human, PT::AI});
  // Ids that are no list positions.
  const int ids[] = {7, 3, 5, 1};
  // The ids are chosen so that sorting by id would give another order. Car paths and viewports
  // must still follow the list, while CarId and the tracked player follow the ids.
  for (int i = 0; i < 4; ++i) race.Player(i).SetId(ids[i]);
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  race.RunPlayerSets();
  const char* const expected[] = {"0", "2", "1", "3"};
  for (int i = 0; i < 4; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    SCOPED_TRACE(car);
    EXPECT_EQ(race.Value(car + ".ViewportIndex"), expected[i]);
    EXPECT_EQ(race.Value(car + ".CameraTarget.ViewportIndex"), expected[i]);
    EXPECT_EQ(race.Value(car + ".AwardManager.ViewportIndex"), expected[i]);
    // The client's car carries the id its server twin carries.
    EXPECT_EQ(race.Value(car + ".CarId"), std::to_string(ids[i]));
    // Only the humans' cars get a camera with a viewport.
    const bool human = i % 2 == 0;
    EXPECT_EQ(race.ClassAt(car + ".Camera"), human ? "\"CarCameraController\"" : "<none>");
    EXPECT_EQ(race.Value(car + ".Camera.ViewportIndex"), human ? expected[i] : "<none>");
    // Cars without a human get no BoostEffects at all, so the viewport setting below it is absent
    // and not merely left at a default.
    EXPECT_EQ(race.Value(car + ".BoostEffects.ViewportIndex"), human ? expected[i] : "<none>");
  }
  // The first player's "Id" is the tracked player of the reset placer.
  EXPECT_EQ(race.Value("Cars.Car1.CarResetBase.TrackedPlayerIndex"), "7");
}

TEST_F(PlayerLoadRulesTest, TemplatesOnlyFillWhatTheCarDoesNotHoldYet) {
  using PT = PlayerEventSettings::PlayerType;
  Race race({PT::Human, PT::AI});
  // Both templates get the same four values, so a difference between the two cars in the result
  // comes from when each rule writes and not from the templates.
  for (const char* car : {"ClientTemplates.AICar", "ClientTemplates.PlayerCar"}) {
    const std::string t = car;
    race.pool.SetValue<int>((t + ".DefaultSetting").c_str(), 5);
    race.pool.SetValue<int>((t + ".CollisionMatrixIndex").c_str(), 3);
    // 9 is no viewport this race hands out; if it turned up in a car, the template would have
    // overwritten what an earlier rule wrote.
    race.pool.SetValue<int>((t + ".ViewportIndex").c_str(), 9);
    race.pool.SetValue<int>((t + ".Handling.Grip").c_str(), 11);
  }
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  race.RunPlayerSets();
  struct Row {
    const char* path;
    const char* value;
  };
  const Row rows[] = {
      // The AI rule writes its setting before the copy, the human rule after.
      {"Cars.Car1.DefaultSetting", "1"},
      {"Cars.Car0.DefaultSetting", "5"},
      // A value the template holds wins over the rules' later writes.
      {"Cars.Car0.CollisionMatrixIndex", "3"},
      {"Cars.Car1.CollisionMatrixIndex", "3"},
      // What an earlier rule wrote stays.
      {"Cars.Car0.ViewportIndex", "0"},
      {"Cars.Car1.ViewportIndex", "1"},
      // Tables are copied whole.
      {"Cars.Car0.Handling.Grip", "11"},
      {"Cars.Car1.Handling.Grip", "11"},
  };
  // Car0 is the human's and Car1 the AI's. The rules alone would give CollisionMatrixIndex 6 and
  // 8; both read 3 because the template's value was in place first. DefaultSetting splits: the AI
  // car keeps the rule's 1, the human's car takes the template's 5 instead of the rule's 0.
  for (const Row& row : rows) EXPECT_EQ(race.Value(row.path), row.value) << row.path;
}

TEST_F(PlayerLoadRulesTest, WithoutAHumanPlayerTheRowsToTheFirstHumansHudAreNotWritten) {
  using PT = PlayerEventSettings::PlayerType;
  for (GameMode mode : {GameMode::Racing, GameMode::Derby}) {
    SCOPED_TRACE(GetGameModeName(static_cast<int>(mode)));
    Race race({PT::AI, PT::AI});
    race.event.SetGameMode(static_cast<int>(mode));
    race.RunPlayerSets();
    const Lines links = race.Dump("link ");
    // The cars' links are written, only not to a HUD.
    EXPECT_EQ(race.Dump("waiting "), Lines{});
    // Keeps the loop below from passing on an empty list: the cars' other links still have to be
    // there.
    EXPECT_GT(links.size(), 30u);
    for (const std::string& line : links) {
      EXPECT_EQ(line.find("HUDView"), std::string::npos) << line;
      // An empty receiver path would leave the line ending in the space before it, so this catches
      // a row written towards a HUD that does not exist, whatever its receiver class.
      EXPECT_NE(line.back(), ' ') << line;
    }
  }
  // With a human anywhere in the list, every car's rows reach the first
  // human's HUD, the second human's frags included.
  Race race({PT::AI, PT::AI, PT::Human, PT::Human});
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  race.RunPlayerSets();
  const Lines typed = race.Dump("link ");
  for (const char* car : {"Cars.Car0", "Cars.Car1", "Cars.Car2", "Cars.Car3"}) {
    const std::string row = std::string("link RacePositionTracker::ProgressUpdated ") + car +
                            ".RacePositionTracker -> HUDView::OnProgressUpdated Cars.Car2.HUD";
    EXPECT_EQ(std::count(typed.begin(), typed.end(), row), 1) << row;
  }
  // Only the humans' cars are looked at, because in racing the frag row comes from the human's HUD
  // rule. Car3 is the second human, and its frags still go to Car2's HUD.
  for (const char* car : {"Cars.Car2", "Cars.Car3"}) {
    const std::string row = std::string("link FragTracker::FragAdded ") + car +
                            ".FragTracker -> HUDView::OnFragAdded Cars.Car2.HUD";
    EXPECT_EQ(std::count(typed.begin(), typed.end(), row), 1) << row;
  }
}

// `context` has to be a Lines that lives until the listener is removed with the same pair of
// function and context. The text is copied into it, so the message need not outlive the call.
void CollectText(void* context, const char*, const char* text) { static_cast<Lines*>(context)->push_back(text); }

TEST_F(PlayerLoadRulesTest, ACarPathWithAPatternOrAnEmptyPartFallsBackToTheDefaultWithAMessage) {
  using PT = PlayerEventSettings::PlayerType;
  Lines messages;
  // Registered before the race is made, so no report is lost.
  KCORE::AddDebugListener(nullptr, CollectText, &messages);
  Race race({PT::Human, PT::AI, PT::AI, PT::AI});
  // Three kinds of unusable path: a wildcard, an empty part between two dots and no text at all.
  // The fourth player keeps its path as the good case.
  race.Player(0).SetCarPath("Cars.*");
  race.Player(1).SetCarPath("Cars..Car9");
  race.Player(2).SetCarPath("");
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  race.RunPlayerSets();
  KCORE::RemoveDebugListener(CollectText, &messages);

  // Every write and removal stayed under the player's own default path.
  Lines outside;
  for (const std::string& line : race.Dump("entry ")) {
    const std::string path = line.substr(6);
    bool own = false;
    // Cars.Car0 to Cars.Car3 are the default paths. Had player 1's text been used after dropping
    // the empty part, its entries would lie under Cars.Car9 and land in `outside`.
    for (int i = 0; i < 4; ++i) own = own || path.rfind("Cars.Car" + std::to_string(i), 0) == 0;
    if (!own) outside.push_back(line);
  }
  EXPECT_EQ(outside, Lines{});
  for (int i = 0; i < 4; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    EXPECT_EQ(race.ClassAt(car), "\"Car\"") << car;
    EXPECT_EQ(race.ClassAt(car + ".CarResetBase"), "\"CarResetBehindFragger\"") << car;
    // The database letter follows the list position, so Car2 has to read Data.Cars.CarC. This
    // shows that each player's values went to its own default path and not to a neighbour's.
    EXPECT_EQ(race.Value(car + ".Boost.DatabasePathRef"),
              "\"Data.Cars.Car" + std::string(1, static_cast<char>('A' + i)) + ".Gameplay.RacingBoost\"")
        << car;
  }
  // The first human's HUD is found under the default path too.
  const Lines links = race.Dump("link ");
  EXPECT_EQ(std::count(links.begin(), links.end(),
                       "link RacePositionTracker::ProgressUpdated Cars.Car1.RacePositionTracker -> "
                       "HUDView::OnProgressUpdated Cars.Car0.HUD"),
            1);
  // One message per bad path, naming the player and the path.
  int reports = 0;
  // Messages on other subjects are let through, since the listener hears whatever is reported
  // while it is registered. The three bad paths must give exactly three reports, so neither a
  // silent fallback nor a repeated message passes.
  for (const std::string& text : messages) {
    if (text.find("car path") == std::string::npos) continue;
    ++reports;
  }
  EXPECT_EQ(reports, 3);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("Cars.*") != std::string::npos; }));
}

TEST_F(PlayerLoadRulesTest, HudSettingsFollowTheModeAndTheRaceSwitches) {
  // `settings`, `hudCountdown` and `minimap` are the texts the dump has to show, with numbers in
  // decimal. The other fields are what the race is set to. Cases that leave out the last field
  // have run mode 0, in which the HUD is built.
  struct Case {
    GameMode mode;
    bool network, boost, contactTimer;
    int countdown;
    const char* settings;
    const char* hudCountdown;
    const char* minimap;
    int runMode = 0;
  };
  const Case cases[] = {
      {GameMode::Racing, false, true, false, 3000, "6425", "3000", "\"Minimap2\""},   // 0x1919
      {GameMode::Racing, false, true, true, 2500, "6553", "2500", "\"Minimap2\""},    // 0x1999
      {GameMode::Racing, false, false, false, 3000, "6169", "3000", "\"Minimap2\""},  // 0x1819
      {GameMode::Derby, true, true, true, 3000, "4", "3000", "<none>"},
      {GameMode::Derby, false, true, true, 3000, "0", "3000", "<none>"},
      {GameMode::Demo, false, true, true, 3000, "196608", "0", "<none>"},  // 0x30000
  };
  // The racing mask is 0x1819, plus 0x100 for the boost and 0x80 for the contact timer: both
  // together give 0x1999, or 6553. Derby and demo ignore the two switches, and the demo also turns
  // a countdown of 3000 into 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << GetGameModeName(static_cast<int>(c.mode)) << " network " << c.network
                                    << " boost " << c.boost << " contact " << c.contactTimer << " run mode "
                                    << c.runMode);
    Race race({PlayerEventSettings::AI, PlayerEventSettings::Human});
    race.event.SetRunMode(c.runMode);
    race.event.SetGameMode(static_cast<int>(c.mode));
    race.event.SetNetworkMode(c.network);
    race.event.SetCountdown(c.countdown);
    // Both switches are written straight to the pool and have to be there before the rules run.
    race.pool.SetValue<bool>("EventSettings.BoostEnabled", c.boost);
    race.pool.SetValue<bool>("EventSettings.ContactTimerEnabled", c.contactTimer);
    race.RunPlayerSets();
    EXPECT_EQ(race.ClassAt("Cars.Car1.HUD"), "\"HUDView\"");
    EXPECT_EQ(race.Value("Cars.Car1.HUD.FlashView"), "Client.Cars.Car1.HUD");
    EXPECT_EQ(race.Value("Cars.Car1.HUD.Settings"), c.settings);
    EXPECT_EQ(race.Value("Cars.Car1.HUD.Countdown"), c.hudCountdown);
    EXPECT_EQ(race.ClassAt("Cars.Car1.HUD.Minimap"), c.minimap);
    EXPECT_EQ(race.ClassAt("Cars.Car0.HUD"), "<none>");
  }
}

// A HUD mask written before the rules run (a test run's HudSettings) is an
// earlier writer's: the racing rule keeps it and builds the rest as always.
TEST_F(PlayerLoadRulesTest, AnEarlierHudMaskIsKeptByTheRacingRule) {
  Race race({PlayerEventSettings::AI, PlayerEventSettings::Human});
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  // 0xF81B is 63515 in decimal and differs from the 6425 the racing rule would write with boost
  // on, so the check further down shows whose value was kept.
  race.pool.SetValue<int32_t>("Client.Cars.Car1.HUD.Settings", 0xF81B);
  KCORE::Property<int32_t> held;
  // Stops the test unless the setting is in the pool before the rules run, since the rest rests on
  // an earlier writer being there.
  ASSERT_TRUE(held.BindExisting(KCORE::PropertyPath("Client.Cars.Car1.HUD.Settings")));
  race.RunPlayerSets();
  EXPECT_EQ(race.ClassAt("Cars.Car1.HUD"), "\"HUDView\"");
  EXPECT_EQ(race.Value("Cars.Car1.HUD.Settings"), "63515");
  EXPECT_EQ(race.ClassAt("Cars.Car1.HUD.Minimap"), "\"Minimap2\"");
}

// A run that draws nothing (the headless test race) gets no HUD, no minimap
// and no link to them: nothing of the HUD is built or kept hooked.
TEST_F(PlayerLoadRulesTest, ARunWithoutRenderingBuildsNoHud) {
  for (GameMode mode : {GameMode::Racing, GameMode::Derby, GameMode::Demo}) {
    SCOPED_TRACE(GetGameModeName(static_cast<int>(mode)));
    // Only run mode 0 builds a HUD; 1 and 2 stand for runs without rendering. Having 0 in the same
    // loop shows that the HUD is absent because of the run mode and not because of the mode or the
    // players.
    for (int runMode : {0, 1, 2}) {
      Race race({PlayerEventSettings::AI, PlayerEventSettings::Human});
      race.event.SetGameMode(static_cast<int>(mode));
      race.event.SetRunMode(runMode);
      race.RunPlayerSets();
      // Compares two truth values, so it fails both when run mode 0 lacks the HUD and when another
      // run mode has one.
      EXPECT_EQ(race.ClassAt("Cars.Car1.HUD") == "\"HUDView\"", runMode == 0) << runMode;
      EXPECT_EQ(race.ClassAt("Cars.Car1.HUD.Minimap"), mode == GameMode::Racing && runMode == 0 ? "\"Minimap2\"" : "<none>");
      if (runMode == 0) continue;
      // Other rules' untyped rows naming the HUD wait for it and are never made.
      for (const char* kind : {"link ", "entry ", "value "}) {
        // Searches whole lines for the human's HUD path, so a leftover setting below it or a link
        // with it at either end is caught, not just the entry.
        for (const std::string& line : race.Dump(kind)) {
          EXPECT_EQ(line.find("Car1.HUD"), std::string::npos) << runMode << ": " << line;
        }
      }
    }
  }
}

TEST_F(PlayerLoadRulesTest, NetworkGamesAndFlyingStartsChangeTheHumanCarsControls) {
  using PT = PlayerEventSettings::PlayerType;
  // The two links that tell the start situations apart: one locks the controls, the other gives
  // the car to the AI. They are counted separately, because a flying start drops the first and
  // keeps the second.
  const std::string lock =
      "link InRaceSubState::RaceStarting IngameState.InRace -> BaseController::LockControls Cars.Car0.BaseController";
  const std::string takeOver =
      "link InRaceSubState::RaceStarting IngameState.InRace -> AIControlsHuman::OnRaceStarting "
      "Cars.Car0.AIControlsHuman";
  // The two counts say how often each link must occur. A standing local start has both, a start at
  // 30 only the takeover, and a network game neither, with the controller counting 3000 by itself
  // instead.
  struct Case {
    bool network;
    float startSpeed;
    const char* countdown;
    const char* aids;
    const char* aiProfile;
    int locks, takeOvers;
  };
  const Case cases[] = {
      {false, 0.0f, "0", "Save.Options", "true", 1, 1},
      {false, 30.0f, "0", "Save.Options", "true", 0, 1},
      {true, 0.0f, "3000", "<none>", "false", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "network " << c.network << " start speed " << c.startSpeed);
    // The second player is remote, which the mode tables do not cover. It shows the network parts:
    // a remote keyframer on its own car and a local one on the human's, both absent when the
    // network flag is off.
    Race race({PT::Human, PT::Remote});
    race.event.SetGameMode(static_cast<int>(GameMode::Racing));
    race.event.SetNetworkMode(c.network);
    race.pool.SetValue<float>("EventSettings.StartSpeed", c.startSpeed);
    race.RunPlayerSets();
    EXPECT_EQ(race.Value("Cars.Car0.BaseController.CountdownTime"), c.countdown);
    EXPECT_EQ(race.Value("Cars.Car0.DrivingAidsPath"), c.aids);
    EXPECT_EQ(race.Value("Cars.Car0.AIv1Profile.IsEnabled"), c.aiProfile);
    const Lines linked = race.Dump("link ");
    EXPECT_EQ(std::count(linked.begin(), linked.end(), lock), c.locks);
    EXPECT_EQ(std::count(linked.begin(), linked.end(), takeOver), c.takeOvers);
    // The remote car follows its peer's key frames in a network game only.
    EXPECT_EQ(race.ClassAt("Cars.Car1.RemoteNetKeyframer"), c.network ? "\"RemoteCarKeyframerNet\"" : "<none>");
    EXPECT_EQ(race.ClassAt("Cars.Car0.LocalNetKeyframer"), c.network ? "\"LocalCarKeyframerNet\"" : "<none>");
    if (c.network) {
      EXPECT_EQ(race.Value("Cars.Car1.BaseController.CountdownTime"), "3000");
      EXPECT_EQ(race.Value("Cars.Car1.Network.LocalEndpoint.DeltaCompressedObjects"),
                "Client.Network.DeltaCompressedObjects");
      EXPECT_EQ(race.Value("Cars.Car1.Network.RemoteEndpoint.BacklogSize"), "20");
      EXPECT_EQ(race.Value("Cars.Car1.RemoteNetKeyframer.BaseController"), "Client.Cars.Car1.BaseController");
    }
  }
}

TEST_F(PlayerLoadRulesTest, UpgradesAndUserMadeCitiesReachTheCar) {
  Race race({PlayerEventSettings::Human});
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  // An event path below Settings.CityCreator marks a user-made city. It raises the wrong-way
  // respawn time from the usual 7000 to 15000 and sets IsUGC to true.
  race.event.SetEventPath("Settings.CityCreator.Event.Mine");
  // Each upgrade is a pair of name and durability, but the car receives two separate lists. They
  // belong together by index, so both expected texts have the same order: Bumper with 0.5, Engine
  // with 1.
  race.Player(0).upgrades = {{"Bumper", 0.5f}, {"Engine", 1.0f}};
  race.RunPlayerSets();
  EXPECT_EQ(race.Value("Cars.Car0.Upgrades"), "[\"Bumper\", \"Engine\"]");
  EXPECT_EQ(race.Value("Cars.Car0.UpgradeDurabilities"), "[0.5, 1]");
  EXPECT_EQ(race.Value("Cars.Car0.WrongWayTracker.RespawnTime"), "15000");
  EXPECT_EQ(race.Value("Cars.Car0.RaceResults.IsUGC"), "true");
}

TEST_F(PlayerLoadRulesTest, TheBuiltCarClassesAreRegisteredByTheLoadItself) {
  using PT = PlayerEventSettings::PlayerType;
  // A loader that knows no class: the typed entries register theirs on the
  // first add, those of classes not built yet stay unknown.
  struct Case {
    int mode;
    bool network;
    // Class names separated by spaces. The first list must be registered after the run and the
    // second must not be, which shows that a class comes in with an entry that uses it.
    // BaseController is known in the network case and unknown in the local one, though a remote
    // player takes part in both.
    const char* known;
    const char* unknown;
  };
  const Case cases[] = {
      {static_cast<int>(GameMode::Racing), true, "Car CarForces SectorStatus CarStatus PlayerController CarControlController "
                                                 "BaseController CarHealth CarReset CameraTargetWreckable "
                                                 "AutoReset CarResetBehindFragger AIController PlayerHitpointDamage",
       "HUDView DemoPlayerController"},
      {static_cast<int>(GameMode::Derby), false, "Car CarForces SectorStatus CarStatus PlayerController CarControlController "
                                                  "CarHealth CarResetOnStartingGrid AIController PlayerHitpointDamage",
       "BaseController"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GetGameModeName(c.mode));
    Race race({PT::Human, PT::AI, PT::Remote});
    race.event.SetGameMode(c.mode);
    race.event.SetNetworkMode(c.network);
    race.RunPlayerSets();
    // Each case has a Race with a loader of its own, so the classes found here were registered by
    // this run and not by the case before.
    KENGINE::ComponentFactory& factory = race.loader.GetComponentFactory();
    std::istringstream known(c.known), unknown(c.unknown);
    for (std::string name; known >> name;) EXPECT_NE(factory.Find(name.c_str()), nullptr) << name;
    for (std::string name; unknown >> name;) EXPECT_EQ(factory.Find(name.c_str()), nullptr) << name;
  }
}

// Loads four cars through a real Game instead of a bare loader: the rules write, the components
// are created, and then signals are fired to see that the links reach their receivers. It closes
// with what the cars report when their data is not loaded.
TEST_F(PlayerLoadRulesTest, AGameLoadsTheCarsOfOneHumanAndThreeAIsListingWhatWaitsForItsClasses) {
  Race race({PlayerEventSettings::Human, PlayerEventSettings::AI, PlayerEventSettings::AI, PlayerEventSettings::AI});
  race.event.SetGameMode(static_cast<int>(GameMode::Racing));
  race.event.SetAIGameMode(static_cast<int>(AIGameMode::CrashRacingV2));
  // The last car names no car type at all.
  for (int i = 0; i < 3; ++i) {
    // Three cars name a type that no record has and the fourth names none. These are two different
    // reasons for a car to stay out of the world, and each has its own message further down.
    race.pool.SetValue<KCORE::String>(("EventSettings.Player" + std::to_string(i) + ".CarTypePath").c_str(),
                                      "Data.Cars.NoSuchCar");
  }
  Lines messages;
  KCORE::AddDebugListener(nullptr, CollectText, &messages);
  Game game(nullptr, "Client", nullptr);
  KENGINE::ComponentLoader& loader = game.GetComponentLoader();
  // The settings are handed over before the rule sets are created, and the sets exist before the
  // loader starts, because each step uses what the one before it left.
  game.SetEventSettings(&race.event);
  game.CreateLoadRuleSets();
  loader.Start(&game, "Client");
  while (loader.GetState() == KENGINE::ComponentLoader::Creating) loader.Step();
  EXPECT_TRUE(loader.GetRuleSets().IsEmpty());

  // The car, its forces and status, and the human's controllers are built
  // and created; the parts of classes not built yet are skipped and listed
  // by name, and the rows naming them wait.
  const std::vector<std::string> lines = KENGINE::DescribeComposition(loader, "Client");
  // Looks for a complete line, so the class name at the end has to match too. It refers to
  // `lines`, a description taken at this point, and does not see what later steps change.
  auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  struct Part {
    const char* path;
    const char* humanClass;
    const char* aiClass;
    // False would mean that the entry is written but its class cannot be made, in which case the
    // dump has to carry a "skipped" line as well. Each row here is true.
    bool built;
  };
  const Part parts[] = {
      {"", "Car", "Car", true},
      {".Forces", "CarForces", "CarForces", true},
      {".CarStatus", "CarStatus", "CarStatus", true},
      {".SectorStatus", "SectorStatus", "SectorStatus", true},
      {".Control", "CarControlController", nullptr, true},
      {".BaseController", "PlayerController", nullptr, true},
      {".BaseController", nullptr, "AIController", true},
      {".PlayerInterface", "PlayerInterface", "PlayerInterface", true},
      {".AIObservers-Car", "AICarObserver", "AICarObserver", true},
      {".AIGetterPosition", "AIGetterCarPosition", "AIGetterCarPosition", true},
      {".AIControllers-AIv1FullController", "AIv1FullController", "AIv1FullController", true},
      {".AIObservers-AIv1Sensor", "AIObserverAIv1Sensor", "AIObserverAIv1Sensor", true},
      {".AIv1Navigation", "AIv1NavigationRacing", "AIv1NavigationRacing", true},
      {".AIv1State", "AIv1StateRacing", "AIv1StateRacing", true},
      {".AIv1Profile", "AIv1Profile", "AIv1Profile", true},
      {".IndividualAI", nullptr, "IndividualAICombatRacingV2", true},
      {".IndividualAI.AltRouteChooser", nullptr, "AIAltRouteChooser", true},
      {".CarHealth", "CarHealth", "CarHealth", true},
      {".CarReset", "CarReset", "CarReset", true},
      {".CameraTarget", "CameraTargetWreckable", "CameraTargetWreckable", true},
      {".CarResetBase", "CarResetBehindFragger", "CarResetBehindFragger", true},
      {".HitpointDamage", "PlayerHitpointDamage", "PlayerHitpointDamage", true},
      {".TireEffect", "TireEffect", "TireEffect", true},
      {".CarEffects", "CarEffects", "CarEffects", true},
      {".CarEffectState", "CarEffectState", "CarEffectState", true},
  };
  for (int i = 0; i < 4; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    for (const Part& part : parts) {
      const char* className = i == 0 ? part.humanClass : part.aiClass;
      // A null class leaves the row out for that kind of car. The two rows for .BaseController use
      // this: one is checked on the human's car, the other on the AI cars.
      if (!className) continue;
      const std::string at = car + part.path + " " + className;
      EXPECT_TRUE(has("entry " + at)) << at;
      EXPECT_EQ(has("skipped " + at), !part.built) << at;
    }
    EXPECT_TRUE(has("link CarHealth::Wrecked " + car + ".CarHealth -> Car::OnWrecked " + car)) << car;
  }
  // The HUD is the example of an entry whose class the factory does not know: it is written by the
  // rules and then listed as skipped instead of stopping the load.
  EXPECT_TRUE(has("skipped Cars.Car0.HUD HUDView"));
  // The typed links of the car's life are written.
  EXPECT_TRUE(has("link BaseController::ResetRequested Cars.Car0.BaseController -> CarReset::ResetWithRespawn "
                  "Cars.Car0.CarReset"));
  EXPECT_TRUE(has("link CarReset::ResetDone Cars.Car1.CarReset -> CarResetOnSector::OnResetDone "
                  "Cars.Car1.CarResetBase"));
  // Links only between built classes; no row waits for a class.
  for (const std::string& line : lines)
    EXPECT_FALSE(line.rfind("waiting ", 0) == 0 && line.find("Cars.Car") != std::string::npos) << line;
  for (const std::string& line : lines) {
    // Each link line has to match at least one of the patterns below. A rule that starts writing a
    // new kind of link makes this fail until its pattern is added. Several patterns are broad,
    // such as "CarReset" anywhere in the line, so a match does not prove that a certain link
    // exists.
    if (line.rfind("link ", 0) != 0) continue;
    const bool typed = line.find("GameRules::RaceStarted GameRules -> BaseController::StartCountdownTimer") !=
                           std::string::npos ||
                       line.find("PlayerRaceStatus::OutOfRace") != std::string::npos ||
                       line.find("CarReset") != std::string::npos || line.find("PauseComponent::") != std::string::npos ||
                       line.find("-> VLDActionCameraDetector::") != std::string::npos ||
                       line.find("GameRules") != std::string::npos || line.find("CarHealth") != std::string::npos ||
                       line.find("-> ResultsTracker::") != std::string::npos ||
                       line.find("CarEffectState::StateChanged") != std::string::npos ||
                       // The race phases to the audio state and the music.
                       line.find("-> InGameAudioState::") != std::string::npos ||
                       line.find("-> InGameMusic::") != std::string::npos ||
                       // The engines' start and the race sounds' stop.
                       line.find("-> EngineSounds::OnEngineStart") != std::string::npos ||
                       line.find("-> EngineSoundsAI::OnEngineStart") != std::string::npos ||
                       line.find("-> InGameAudio::StopAllSounds") != std::string::npos ||
                       // An AI car's controller and driver around the countdown.
                       line.find("InRaceSubState::CountdownFinished") != std::string::npos ||
                       line.find("PreRaceState::Entered") != std::string::npos ||
                       // The boost's, the collectables' and the gameplay tables'.
                       line.find("CarBoost::BoostingChanged") != std::string::npos ||
                       line.find("CollectableManager::Collected") != std::string::npos ||
                       line.find("GameplayTableLoader::BoostTableLoaded") != std::string::npos ||
                       // The race's results to the career.
                       line.find("-> Career::OnResultsReady") != std::string::npos ||
                       // ... and to the challenges.
                       line.find("-> ChallengeManager::OnRaceResults") != std::string::npos ||
                       // ... and to the city manager.
                       line.find("-> UGCManagerGame::OnRaceResults") != std::string::npos ||
                       // ... and to the race's results and post-race screens.
                       line.find("-> MenuResults::OnRaceResults") != std::string::npos ||
                       line.find("-> MenuPostRace::OnRaceResults") != std::string::npos ||
                       // The awards to the player's statistics.
                       line.find("AwardManager::AwardGranted") != std::string::npos ||
                       // The frag tracker's events to the statistics and the challenges.
                       line.find("link FragTracker::") == 0 ||
                       // The AI's takeover of the human's car and the chill it brings.
                       line.find("AIControlsHuman::") != std::string::npos ||
                       line.find("AIChill::ChillChanged") != std::string::npos ||
                       // The car's model, effect and contact events.
                       line.rfind("link Car::", 0) == 0 ||
                       // The score and the countdown to the HUD.
                       line.find("-> HUDView::") != std::string::npos ||
                       // The boost's recharge, the launch, the damage table, the race's start,
                       // the input device and the momentum.
                       line.find("CarBoost::RechargedCompletely") != std::string::npos ||
                       line.find("-> CarLauncher::Launch") != std::string::npos ||
                       line.find("GameplayTableLoader::DamageTableLoaded") != std::string::npos ||
                       line.find("InRaceSubState::RaceStarting") != std::string::npos ||
                       line.find("MenuOverlay2::InputDeviceChanged") != std::string::npos ||
                       line.find("MomentumTracker::MomentumChanged") != std::string::npos;
    EXPECT_TRUE(typed) << line;
  }
  // Runs the remaining steps after creation until the loader has nothing more to do. The signals
  // below are fired only after that.
  while (loader.Step()) {
  }
  // The human's reset button reaches its car's reset: a request with
  // respawn, sent once.
  auto* controller = dynamic_cast<KGAME::PlayerController*>(game.GetComponent("Cars.Car0.BaseController"));
  auto* reset = dynamic_cast<KGAME::CarReset*>(game.GetComponent("Cars.Car0.CarReset"));
  // The casts give null both when nothing was created and when the class is another one; the test
  // has to stop here because the pointers are used next.
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(reset, nullptr);
  // Goes through the link from the controller to CarReset::ResetWithRespawn, so the reset must be
  // both pending and marked as a respawn. A link to ResetNow, as the AI cars have, would not be
  // the expected route.
  controller->resetRequested.Fire();
  EXPECT_TRUE(reset->IsPending());
  EXPECT_TRUE(reset->IsRespawn());
  // The car's wreck reaches its controller, which takes the driver's
  // controls until the reset is done.
  auto* health = dynamic_cast<KGAME::CarHealth*>(game.GetComponent("Cars.Car0.CarHealth"));
  ASSERT_NE(health, nullptr);
  // The controls have to be free beforehand, otherwise the lock seen after the wreck would prove
  // nothing.
  EXPECT_FALSE(controller->AreControlsLocked());
  health->wrecked.Fire(0);
  EXPECT_TRUE(controller->AreControlsLocked());
  // Reports the end of the reset directly, without running one. The link to
  // BaseController::OnResetDone has to release what the wreck locked.
  reset->resetDone.Fire(0, true);
  EXPECT_FALSE(controller->AreControlsLocked());
  for (int i = 0; i < 4; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    auto* made = dynamic_cast<KGAME::Car*>(game.GetComponent(car.c_str()));
    // The object exists even though the car has no usable type: creation succeeds, and it is
    // entering the world that is refused.
    ASSERT_NE(made, nullptr) << car;
    EXPECT_NE(dynamic_cast<KGAME::CarForces*>(game.GetComponent((car + ".Forces").c_str())), nullptr) << car;
    EXPECT_NE(dynamic_cast<KGAME::CarStatus*>(game.GetComponent((car + ".CarStatus").c_str())), nullptr) << car;
    // Without the car's records and a world the car refuses to enter it,
    // saying why.
    EXPECT_FALSE(made->IsInWorld()) << car;
    EXPECT_EQ(made->GetSetup(0), nullptr) << car;
    const std::string message = "Car Client." + car +
                                (i < 3 ? ": no car type \"Data.Cars.NoSuchCar\" in the loaded records" : ": no car type;");
    // Compares the start of the text, so whatever follows the reason is free to change. Exactly
    // one match per car means that the refusal is reported and not repeated by later steps.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& text) { return text.rfind(message, 0) == 0; }),
              1)
        << message;
  }
  EXPECT_NE(dynamic_cast<KGAME::PlayerController*>(game.GetComponent("Cars.Car0.BaseController")), nullptr);
  EXPECT_NE(dynamic_cast<KGAME::CarControlController*>(game.GetComponent("Cars.Car0.Control")), nullptr);
  // An AI car's controller is the AI's, and its driver finds it.
  EXPECT_NE(dynamic_cast<KAI::AIController*>(game.GetComponent("Cars.Car1.BaseController")), nullptr);
  EXPECT_NE(dynamic_cast<KAI::AIv1FullController*>(game.GetComponent("Cars.Car1.AIControllers-AIv1FullController")),
            nullptr);
  // The listener goes before the release, so messages from taking the cars down are not collected.
  KCORE::RemoveDebugListener(CollectText, &messages);
  loader.Release(true);
  // After the release the path must no longer lead to a component; `controller`, `reset` and
  // `health` must not be used from here on.
  EXPECT_EQ(game.GetComponent("Cars.Car0"), nullptr);
}

}  // namespace
