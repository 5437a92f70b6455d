// The player rules of the game modes: what a race adds to every car, the
// human driver's assists, the local wreck effects, the results trackers and
// reset placers of racing, derby, demo and the editor, the V2 AI drivers,
// and what car tuning, the editor and the mode without a race take out.

#include "PlayerLoadRules.h"

#include <string>

#include "kgame/audio/CarSounds.h"
#include "kgame/audio/RaceSounds.h"
#include "kai/behaviour/AIBehaviours.h"
#include "kai/derby/AIv1DerbyComponents.h"
#include "kai/driver/AIControlsHuman.h"
#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIAltRoute.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AIRaceObservers.h"
#include "race/RaceStates.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/car/component/Car.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/damage/PlayerHitpointDamage.h"
#include "kgame/damage/PlayerMomentumTracker.h"
#include "kgame/damage/PlayerTrackers.h"
#include "kgame/damage/DamageTracker.h"
#include "kgame/boost/BoostEffects.h"
#include "kgame/reset/ResetObjectTracker.h"
#include "kgame/score/RaceScore.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/hud/HudView.h"

#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/CarResetPlacers.h"
#include "reset/CarLifeLinks.h"
#include "kgame/race/markers/RouteMarkers.h"
#include "kgame/race/markers/WrongWayTracker.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/award/AirTricksComponent.h"
#include "kgame/award/Awards.h"
#include "kgame/award/PlayerStatistics.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/boost/GameplayTableLoader.h"
#include "kgame/career/Challenges.h"
#include "kgame/city/UGCManagerGame.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/score/Collectables.h"

using playerrules::Inputs;
using playerrules::kAbsolute;
using playerrules::kBase;
using playerrules::kRoot;
using playerrules::Writer;

namespace {

// Works on a copy, so WriteGameplayTables can derive two paths from one database text. No
// separator is inserted: the suffix must bring its own leading dot, as in ".Gameplay.RacingBoost".
KCORE::String Suffixed(const KCORE::String& text, const char* suffix) {
  KCORE::String out = text;
  out += suffix;
  return out;
}

// The gameplay tables of the car's database that racing, derby and demo use.
void WriteGameplayTables(Writer& w, const Inputs& in) {
  // PlayerCommonRacingRule writes these two rows as well. That is why the racing, derby and demo
  // rules take both out in their LinkComponents and write them again in AddComponents; a table row
  // added here needs a matching removal there.
  const KCORE::String database = in.CarDatabasePathText();
  w.Text("Boost.DatabasePathRef", Suffixed(database, ".Gameplay.RacingBoost"));
  w.Text("DamageRules.DatabasePathRef", Suffixed(database, ".Gameplay.RacingDamage"));
}

// A mode rule's first steps: the profile, the damage map and, for racing,
// derby and demo, the gameplay tables; then the slipstream.
enum class ModeProfile { Racing, CarTuning };
// The player type is tested before the mode, so an AI player gets the AI profile even in car
// tuning, while the damage map depends on the mode alone. An AI in car tuning gets
// "Settings.Profile.AIPlayer" with "Settings.RaceDamage"; a human in derby gets
// "Settings.Profile.LocalPlayer.Racing" with "Settings.ProtoDamage". PlayerRacingRule spells out
// the same rows itself instead of calling this, so a change here has to be repeated there.
void WriteModeCommon(Writer& w, const Inputs& in, ModeProfile profile, bool gameplayTables) {
  const bool tuning = profile == ModeProfile::CarTuning;
  w.Text("CapsProfile", in.IsAI()  ? "Settings.Profile.AIPlayer"
                        : tuning ? "Settings.Profile.LocalPlayer.CarTuning"
                                 : "Settings.Profile.LocalPlayer.Racing");
  w.Text("DamageMapPath", tuning ? "Settings.RaceDamage" : "Settings.ProtoDamage");
  // The editor and car tuning pass false. Their LinkComponents leave the two table references in
  // place, so what PlayerCommonRacingRule wrote stays in force.
  if (gameplayTables) WriteGameplayTables(w, in);
  w.Add<KGAME::SlipstreamAmount>("SlipstreamAmount");
}

// What racing and demo take out before writing their own reset placer and
// gameplay tables.
void RemoveResetAndTables(Writer& w) {
  // "CarResetBase" is one path that each mode fills with its own placer class, so the earlier
  // entry and its speed setting both go before another class is put there.
  w.RemoveValue("CarResetBase.ResetSpeed");
  w.RemoveEntry("CarResetBase");
  w.RemoveValue("Boost.DatabasePathRef");
  w.RemoveValue("DamageRules.DatabasePathRef");
}

// Derby and demo share this. The tracker sits at the same "RaceResults" path that racing uses for
// its own class, so LinkResults and the other result links fit either one.
void WriteDerbyResults(Writer& w, const Inputs& in) {
  w.Add<KGAME::DerbyResultsTracker>("RaceResults");
  w.Path("RaceResults.CarPath", w.Base());
  w.Bool("RaceResults.LastManStanding", true);
  w.Path("RaceResults.EventPath", in.EventPath());
}

// This link types the component at "Boost" as KGAME::RageBoost, while the other links to that path
// type it as KGAME::CarBoost. A class put there has to serve both kinds of link.
void LinkBoostReset(Writer& w) {
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "Boost",
              &KGAME::RageBoost::OnResetDone, "OnResetDone");
}
// The empty target path stands for the base path, which is the car itself. Racing, derby and demo
// queue this from their mode rule, the editor from PlayerHumanEditorModeRule; queueing it from a
// second rule that applies to the same player would give the car two links for one event.
void LinkBoostState(Writer& w) {
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::boostingChanged, "BoostingChanged", kBase, "",
              &KGAME::Car::OnBoostStateChanged, "OnBoostStateChanged");
}
// The player's results hear the race's end and the car's finish.
void LinkResults(Writer& w) {
  // The race's end comes from the rule set's root, the finish from this player's own position
  // tracker, so the results hear both the common end and the individual one. Call this only from a
  // rule that adds "RaceResults"; the editor and car tuning add none and do not call it.
  w.TypedLink(kRoot, "GameRules", &KGAME::GameRules::raceFinished, "RaceFinished", kBase, "RaceResults",
              &KGAME::ResultsTracker::OnRaceFinished, "OnRaceFinished");
  w.TypedLink(kBase, "RacePositionTracker", &KGAME::RacePositionTracker::finishedEvent, "Finished", kBase,
              "RaceResults", &KGAME::ResultsTracker::OnPlayerFinished, "OnPlayerFinished");
}
// A car out of the race stops taking its driver's controls and shows as wrecked.
void LinkOutOfRace(Writer& w) {
  // One event drives both links, and only derby and demo queue them. The lock has no counterpart
  // here: no link in this function releases the controls again.
  w.TypedLink(kBase, "RaceStatus", &KGAME::PlayerRaceStatus::outOfRace, "OutOfRace", kBase, "BaseController",
              &KGAME::BaseController::LockControls, "LockControls");
  w.TypedLink(kBase, "RaceStatus", &KGAME::PlayerRaceStatus::outOfRace, "OutOfRace", kBase, "CarEffectState",
              &KGAME::CarEffectState::OnOutOfRace, "OnOutOfRace");
}
// The first human player's HUD when the run draws one, else empty: the links
// to it are written only then.
KCORE::PropertyPath DrawnHud(const Writer& w, const Inputs& in) {
  // A race without event settings counts as drawing a HUD; only settings with a run mode other
  // than 0 give the empty path. With run mode 1 the result is empty and the HUD link functions
  // return at once; with run mode 0, or no settings, it is the first human's HUD, or empty if no
  // human takes part.
  if (in.event && in.event->GetRunMode() != 0) return KCORE::PropertyPath();
  return in.FirstHumanHud(w.Root());
}
// Links whose target is the first human player's HUD (none without one).
void LinkProgressToHud(Writer& w, const KCORE::PropertyPath& hud) {
  if (hud.IsEmpty()) return;
  // The HUD path already contains the root, so it is passed as absolute; kRoot would join the root
  // a second time. The text made by ToString lives until the end of this statement, which covers
  // the whole call.
  w.TypedLink(kBase, "RacePositionTracker", &KGAME::RacePositionTracker::progressUpdated, "ProgressUpdated",
              kAbsolute, hud.ToString().c_str(), &KGAME::HudView::OnProgressUpdated, "OnProgressUpdated");
}
// Adding and removing sit side by side because the writer takes out the first queued link equal to
// the one described. Both branches must name the same ends, event and handler, and the same holds
// for the other helpers with a remove flag. If they drift apart, the removal no longer matches
// what was queued.
void LinkChallengeToHud(Writer& w, const KCORE::PropertyPath& hud, bool remove) {
  if (hud.IsEmpty()) return;
  // Kept in a named string because the pointer is used in later statements. A pointer taken
  // straight from the ToString result would dangle as soon as this line ended.
  const std::string target = hud.ToString().c_str();
  if (remove) {
    w.TypedUnlink(kAbsolute, "Game.ChallengeManager", &KGAME::ChallengeManager::challengeUpdated, "ChallengeUpdated",
                  kAbsolute, target.c_str(), &KGAME::HudView::OnChallengeUpdated, "OnChallengeUpdated");
  } else {
    w.TypedLink(kAbsolute, "Game.ChallengeManager", &KGAME::ChallengeManager::challengeUpdated, "ChallengeUpdated",
                kAbsolute, target.c_str(), &KGAME::HudView::OnChallengeUpdated, "OnChallengeUpdated");
  }
}

// The city manager takes the creator's own result on a user-made city.
void LinkResultsToCities(Writer& w, bool remove) {
  // The human common rule queues this link in every mode, but the editor and car tuning add no
  // "RaceResults" component to send the event. Their human rules therefore call this with remove
  // set.
  if (remove) {
    w.TypedUnlink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
                  "Network.UGCManager", &KGAME::UGCManagerGame::OnRaceResults, "OnRaceResults");
  } else {
    w.TypedLink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
                "Network.UGCManager", &KGAME::UGCManagerGame::OnRaceResults, "OnRaceResults");
  }
}
// The challenge manager's handler of a frag record (the other takes a car id).
constexpr void (KGAME::ChallengeManager::*kFragToChallengesHandler)(const KGAME::FragInfo&) =
    &KGAME::ChallengeManager::OnFrag;
// The challenge manager's handler of the results record (the other takes
// position, deaths and the fastest-lap flag).
constexpr void (KGAME::ChallengeManager::*kResultsToChallengesHandler)(const KGAME::RaceResults&) =
    &KGAME::ChallengeManager::OnRaceResults;
// Both branches use the same handler constant, so the overload that is taken out is the one that
// was queued. The human common rule leaves this link out in editor mode, which is why car tuning
// has a removal for it and the editor has none.
void LinkResultsToChallenges(Writer& w, bool remove) {
  if (remove) {
    w.TypedUnlink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
                  "Game.ChallengeManager", kResultsToChallengesHandler, "OnRaceResults");
  } else {
    w.TypedLink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
                "Game.ChallengeManager", kResultsToChallengesHandler, "OnRaceResults");
  }
}
// The takeover of a human's car: after the finish and from the race start.
void LinkRaceFinishedToAI(Writer& w, bool remove) {
  if (remove) {
    w.TypedUnlink(kRoot, "GameRules", &KGAME::GameRules::raceFinished, "RaceFinished", kBase, "AIControlsHuman",
                  &KAI::AIControlsHuman::OnRaceFinished, "OnRaceFinished");
  } else {
    w.TypedLink(kRoot, "GameRules", &KGAME::GameRules::raceFinished, "RaceFinished", kBase, "AIControlsHuman",
                &KAI::AIControlsHuman::OnRaceFinished, "OnRaceFinished");
  }
}
// Queued for local races only. In a network race the human car still gets its AIControlsHuman
// component, but the human common rule links neither the start nor the end of the race to it.
void LinkRaceStartingToAI(Writer& w, bool remove) {
  if (remove) {
    w.TypedUnlink(kAbsolute, "IngameState.InRace", &InRaceSubState::RaceStarting, "RaceStarting", kBase,
                  "AIControlsHuman", &KAI::AIControlsHuman::OnRaceStarting, "OnRaceStarting");
  } else {
    w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::RaceStarting, "RaceStarting", kBase,
                "AIControlsHuman", &KAI::AIControlsHuman::OnRaceStarting, "OnRaceStarting");
  }
}
// The collectables' handler of the car's contact event (the other takes a
// car id and an object name).
constexpr void (KGAME::CollectableManager::*kContactToCollectablesHandler)(KGAME::Car*, KC::Body*,
                                                                         const KC::Contact&) =
    &KGAME::CollectableManager::OnContact;
// The score record's handler of the car's contact event (it also has one
// without arguments).
constexpr void (KGAME::PlayerRaceScore::*kContactToScoreHandler)(KGAME::Car*, KC::Body*, const KC::Contact&) =
    &KGAME::PlayerRaceScore::OnContact;
// The event comes from the table loader that PlayerCommonRacingRule adds, the receiver from
// PlayerLocalCommonRacingRule. Local car tuning removes the receiver, so it has to take this link
// out too.
void LinkDamageTableToWreck(Writer& w, bool remove) {
  if (remove) {
    w.TypedUnlink(kBase, "GameplayTableLoader", &KGAME::GameplayTableLoader::damageTableLoaded, "DamageTableLoaded",
                  kBase, "EnvironmentWreck", &KGAME::EnvironmentWreck::OnGameplayTableLoaded,
                  "OnGameplayTableLoaded");
  } else {
    w.TypedLink(kBase, "GameplayTableLoader", &KGAME::GameplayTableLoader::damageTableLoaded, "DamageTableLoaded",
                kBase, "EnvironmentWreck", &KGAME::EnvironmentWreck::OnGameplayTableLoaded, "OnGameplayTableLoaded");
  }
}
// The score stops counting once the race is over.
void LinkPostRaceToScore(Writer& w, bool remove) {
  if (remove) {
    w.TypedUnlink(kRoot, "GameRules", &KGAME::GameRules::postRace, "PostRace", kBase, "RaceScore",
                  &KGAME::PlayerRaceScore::OnPostRace, "OnPostRace");
  } else {
    w.TypedLink(kRoot, "GameRules", &KGAME::GameRules::postRace, "PostRace", kBase, "RaceScore",
                &KGAME::PlayerRaceScore::OnPostRace, "OnPostRace");
  }
}

}  // namespace

// Writes the set that the mode rules then trim or extend. Links may name components that are added
// further down, such as "CollectableManager", or by other rules, such as "SlipstreamAmount",
// because typed links are connected only when the load completes. Before renaming or dropping an
// entry here, look for its path in the LinkComponents methods below, which remove by the same
// names.
void PlayerCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const bool demo = in.IsMode(GameMode::Demo);
  w.Add<KGAME::AutoReset>("AutoReset");
  // Demo switches off the tire and orientation checks and keeps only the one for leaving the
  // world, which stays on in every mode.
  w.Bool("AutoReset.CheckForTiresOnGround", !demo);
  w.Bool("AutoReset.CheckForCarOrientation", !demo);
  w.Bool("AutoReset.CheckForOutOfWorld", true);
  WriteGameplayTables(w, in);
  w.Add<KGAME::PlayerHitpointDamage>("HitpointDamage");
  w.Add<KGAME::PlayerRivalTracker>("RivalTracker");
  w.Add<KGAME::RacePositionTracker>("RacePositionTracker");
  w.Int("RacePositionTracker.SkippedSplitPoints", in.SkipSplitPoints());
  w.Bool("RacePositionTracker.InfiniteLaps", in.IsMode(GameMode::Derby));
  w.Bool("RacePositionTracker.NetworkMode", in.Network());
  // The lap and race clocks start with the green light.
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownFinished, "CountdownFinished", kBase,
              "RacePositionTracker", &KGAME::RacePositionTracker::OnRaceGo, "OnRaceGo");
  w.Add<KGAME::PlayerContactTracker>("ContactTracker");
  w.Add<KGAME::PlayerMotionTracker>("MotionTracker");
  w.Add<KGAME::PlayerRaceStatus>("RaceStatus");
  w.Add<KGAME::BoostSounds>("BoostSounds");
  // The first argument is joined with the car's base path, but the value is taken as given.
  // "Engine.Audio" is therefore a global path, and a setting that refers to a part of this car has
  // to use w.P or w.Base().
  w.Path("BoostSounds.Audio", "Engine.Audio");
  w.Bool("BoostSounds.IsHuman", in.IsHuman());
  w.Add<KAI::AIGameResultsObserver>("AIObservers-GameResults");
  w.Add<KGAME::PlayerRaceScore>("RaceScore");
  w.Path("RaceScore.CarPath", w.Base());
  LinkPostRaceToScore(w, false);
  w.Add<KGAME::DistanceNitro>("NitroAcceleration");
  w.Path("NitroAcceleration.EventPath", in.EventPath());
  w.Bool("NitroAcceleration.IsAI", in.IsAI());
  w.Bool("NitroAcceleration.IsMultiplayer", in.Network());
  // The component exists in the other modes too, only switched off. Car tuning goes further and
  // removes the entry.
  w.Bool("NitroAcceleration.Enabled", in.IsMode(GameMode::Racing));
  w.Add<KGAME::DriftingAmount>("DriftingAmount");
  w.Add<KGAME::AirtimeAmount>("AirtimeAmount");
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::boostingChanged, "BoostingChanged", kBase, "BoostSounds",
              &KGAME::BoostSounds::OnBoostingChanged, "OnBoostingChanged");
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::boostingChanged, "BoostingChanged", kBase, "CarEffectState",
              &KGAME::CarEffectState::OnBoostingChanged, "OnBoostingChanged");
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::rechargedCompletely, "RechargedCompletely", kBase, "",
              &KGAME::Car::OnBoostRecharged, "OnBoostRecharged");
  // One contact event reaches the score through two handlers, this one picked by the typed
  // constant because OnContact is overloaded. Car tuning removes both links by the same handlers,
  // so a change to either must be made there as well.
  w.TypedLink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "RaceScore", kContactToScoreHandler, "OnContact");
  w.TypedLink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "RaceScore", &KGAME::PlayerRaceScore::OnCarBodyContact,
              "OnCarBodyContact");
  // A pickup goes to this car's own boost and, through the next link, to the game-wide audio,
  // whose path is absolute.
  w.TypedLink(kBase, "CollectableManager", &KGAME::CollectableManager::collected, "Collected", kBase, "Boost",
              &KGAME::CarBoost::OnCollected, "OnCollected");
  w.TypedLink(kBase, "CollectableManager", &KGAME::CollectableManager::collected, "Collected", kAbsolute,
              "Audio.InGame", &KGAME::InGameAudio::OnCollected, "OnCollected");
  w.Add<KGAME::GameplayTableLoader>("GameplayTableLoader");
  w.Add<KGAME::FragTracker>("FragTracker");
  w.Bool("FragTracker.UseMapping", true);
  // One loaded boost table feeds both the boost and the slipstream. The slipstream component is
  // not added here but by the mode rules, racing directly and the others through WriteModeCommon.
  // The loader's damage table has its own link, queued by the local rule.
  w.TypedLink(kBase, "GameplayTableLoader", &KGAME::GameplayTableLoader::boostTableLoaded, "BoostTableLoaded", kBase,
              "Boost", &KGAME::CarBoost::OnBoostTableLoaded, "OnBoostTableLoaded");
  w.TypedLink(kBase, "GameplayTableLoader", &KGAME::GameplayTableLoader::boostTableLoaded, "BoostTableLoaded", kBase,
              "SlipstreamAmount", &KGAME::SlipstreamAmount::OnBoostTableLoaded, "OnBoostTableLoaded");
  w.Add<KGAME::PlayerStatisticsTracker>("StatisticsTracker");
  w.Bool("StatisticsTracker.NetworkMode", in.Network());
  // The statistics are fed by events alone: frags, the race's end, wrecks and awards. A rule that
  // removes one of the sources should remove its link too, as the editor does for the award
  // manager.
  w.TypedLink(kBase, "FragTracker", &KGAME::FragTracker::fraggedCarId, "FraggedCarId", kBase, "StatisticsTracker",
              &KGAME::PlayerStatisticsTracker::OnFrag, "OnFrag");
  w.TypedLink(kRoot, "GameRules", &KGAME::GameRules::raceFinished, "RaceFinished", kBase, "StatisticsTracker",
              &KGAME::PlayerStatisticsTracker::OnRaceFinished, "OnRaceFinished");
  w.TypedLink(kBase, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked", kBase, "StatisticsTracker",
              &KGAME::PlayerStatisticsTracker::OnWrecked, "OnWrecked");
  w.TypedLink(kBase, "AwardManager", &KGAME::AwardManager::awardGranted, "AwardGranted", kBase, "StatisticsTracker",
              &KGAME::PlayerStatisticsTracker::OnAward, "OnAward");
  w.Add<KGAME::CollectableManager>("CollectableManager");
  w.Add<KGAME::AwardManager>("AwardManager");
  w.Path("AwardManager.ViewportManager", "ViewportManager");
  // The index counts human players first and is not the position in the player list. With the list
  // AI, human, AI, human, the humans get 0 and 1 and the AI players 2 and 3.
  w.Int("AwardManager.ViewportIndex", in.ViewportIndex());
}

// Besides the driver's aids and route markers, this gives a human's car a complete AI driver that
// starts switched off. AIControlsHuman holds the paths to its parts, and the race events linked
// below tell it when to take the car and when to give it back. Those links depend on the race
// being local, the mode and the start speed.
void PlayerHumanCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const bool local = !in.Network();
  w.Add<KGAME::BoostEffects>("BoostEffects");
  w.Int("BoostEffects.ViewportIndex", in.ViewportIndex());
  w.Path("BoostEffects.ViewportManager", "ViewportManager");
  w.Add<KGAME::AwardStatsTracker>("AwardStatsTracker");
  w.Add<KGAME::PlayerWrongWayTracker>("WrongWayTracker");
  w.Int("WrongWayTracker.RespawnTime", in.UserMadeCity() ? 15000 : 7000);
  w.Add<KGAME::AirControl>("AirControl");
  w.Add<KGAME::TwoWheelsHelper>("TwoWheelsHelper");
  w.Add<KGAME::AirTricks>("AirTricks");
  w.Add<KAI::AIv1FullController>("AIControllers-AIv1FullController");
  // Must start disabled, since this is the same controller at the same path that drives the AI
  // players' cars, where the V2 rules write true. The sensor and the AI state below start disabled
  // for the same reason.
  w.Bool("AIControllers-AIv1FullController.Enabled", false);
  w.Int("AIControllers-AIv1FullController.StartDelayMin", 0);
  w.Int("AIControllers-AIv1FullController.StartDelayMax", 0);
  w.Add<KAI::AIObserverAIv1Sensor>("AIObservers-AIv1Sensor");
  w.Bool("AIObservers-AIv1Sensor.Enabled", false);
  w.Add<KAI::AIControlsHuman>("AIControlsHuman");
  w.Path("AIControlsHuman.AIv1FullController", w.P("AIControllers-AIv1FullController"));
  w.Path("AIControlsHuman.AIObserverAIv1Sensor", w.P("AIObservers-AIv1Sensor"));
  // The setting holds only a path, so it can name the state component before that is added further
  // down.
  w.Path("AIControlsHuman.AIv1State", w.P("AIv1State"));
  w.Path("AIControlsHuman.Car", w.Base());
  w.Int("AIControlsHuman.ReleaseDelayMs", 400);
  w.Int("AIControlsHuman.ReleaseDelaySlowMs", 200);
  w.Float("AIControlsHuman.ReleaseDelaySpeedThreshold", 20.0f);
  w.Bool("AIControlsHuman.RaceStart", false);
  // Navigation and state are chosen by the same flag and have to stay a pair. Both variants use
  // the same paths, so the settings after each choice and the paths given to AIControlsHuman hold
  // for either class.
  const bool derby = in.IsMode(GameMode::Derby);
  if (derby) {
    w.Add<KAI::AIv1NavigationDerby>("AIv1Navigation");
  } else {
    w.Add<KAI::AIv1NavigationRacing>("AIv1Navigation");
  }
  w.Bool("AIv1Navigation.UseWaypointAtStart", false);
  if (derby) {
    w.Add<KAI::AIv1StateDerby>("AIv1State");
  } else {
    w.Add<KAI::AIv1StateRacing>("AIv1State");
  }
  w.Bool("AIv1State.Enabled", false);
  w.Add<KAI::AIv1Profile>("AIv1Profile");
  w.Bool("AIv1Profile.IsEnabled", local);
  // Bound to the player's entry rather than written as a fixed text. For a player whose entry is
  // "EventSettings.Player0" the source is "EventSettings.Player0.AIProfileTable".
  w.BoundText("AIv1Profile.ProfileTable", in.Entry("AIProfileTable"));
  w.Add<KAI::AIDynamicObjectObserver>("AIObservers-AIDynamicObjectObserver");
  w.Add<KGAME::CutsceneProtection>("CutsceneProtection");
  // A local race outside the editor links both the finish and the start to the takeover. A local
  // editor run gets only the start link, which PlayerHumanEditorModeRule takes out again. A
  // network race gets neither.
  if (local && !in.IsMode(GameMode::Editor)) LinkRaceFinishedToAI(w, false);
  if (local) {
    LinkRaceStartingToAI(w, false);
    // A standing start: the car waits for the AI to hand it back.
    if (!(in.StartSpeed() > 0.0f)) {
      // The lock and the unlock below belong together: no other typed link written in these rules
      // calls UnlockControls, so a lock queued alone would have nothing here to release it. With a
      // start speed of 0 the controls lock at RaceStarting and unlock on ControlReturned; with 30
      // neither link is queued and the driver keeps the controls. The negated comparison also
      // treats a negative speed as a standing start.
      w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::RaceStarting, "RaceStarting", kBase,
                  "BaseController", &KGAME::BaseController::LockControls, "LockControls");
      w.TypedLink(kBase, "AIControlsHuman", &KAI::AIControlsHuman::controlReturned, "ControlReturned", kBase,
                  "BaseController", &KGAME::BaseController::UnlockControls, "UnlockControls");
    }
    // Queued for standing and rolling starts alike, since the takeover at RaceStarting is linked
    // in both cases and needs its end.
    w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownFinished, "CountdownFinished", kBase,
                "AIControlsHuman", &KAI::AIControlsHuman::ReturnControl, "ReturnControl");
  }
  w.Add<KGAME::CarResetOnNextSector>("CarResetOnNextSector");
  w.Add<KGAME::RouteMarkerManager>("RouteMarkers.Manager");
  // This setting is the path of the distance value, not the distance itself, so the number lives
  // in the settings tables. The finish line manager below works the same way, while its delay is
  // written as a plain number.
  w.Path("RouteMarkers.Manager.DistancePath", "Settings.RouteMarkers.RouteMarkerShowDistance");
  // Read as a regular expression, this fits any name that contains "routemarker", whatever stands
  // before or after it.
  w.Text("RouteMarkers.Manager.ObjectName", ".*routemarker.*");
  w.Text("RouteMarkers.Manager.EffectName", "Data.Effect.Event.Gameplay.RouteMarkerAnimate");
  w.Path("RouteMarkers.Manager.CarPath", w.Base());
  w.Add<KGAME::FinishLineManager>("RouteMarkers.FinishLineManager");
  w.Path("RouteMarkers.FinishLineManager.DistancePath", "Settings.RouteMarkers.FinishLineShowDistance");
  w.Text("RouteMarkers.FinishLineManager.ObjectName", ".*finishline.*");
  w.Text("RouteMarkers.FinishLineManager.EffectName", "Data.Effect.Event.Gameplay.FinishLineAnimate");
  w.Path("RouteMarkers.FinishLineManager.CarPath", w.Base());
  w.Float("RouteMarkers.FinishLineManager.Delay", 1.0f);
  // Taking and returning control are linked as pairs, to AIChill and to this car's cutscene
  // protection. A receiver given only one half would never hear the takeover begin or end. AIChill
  // has an absolute path and is shared; its ChillChanged event is what the V2 AI rules listen to.
  w.TypedLink(kBase, "AIControlsHuman", &KAI::AIControlsHuman::controlTaken, "ControlTaken", kAbsolute, "AIChill",
              &KAI::AIChill::OnControlTaken, "OnControlTaken");
  w.TypedLink(kBase, "AIControlsHuman", &KAI::AIControlsHuman::controlTaken, "ControlTaken", kBase,
              "CutsceneProtection", &KGAME::CutsceneProtection::OnControlTaken, "OnControlTaken");
  w.TypedLink(kBase, "AIControlsHuman", &KAI::AIControlsHuman::controlReturned, "ControlReturned", kAbsolute,
              "AIChill", &KAI::AIChill::OnControlReturned, "OnControlReturned");
  w.TypedLink(kBase, "AIControlsHuman", &KAI::AIControlsHuman::controlReturned, "ControlReturned", kBase,
              "CutsceneProtection", &KGAME::CutsceneProtection::OnControlReturned, "OnControlReturned");
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownStarted, "CountdownStarted", kBase,
              "EngineSounds", &KGAME::EngineSounds::OnEngineStart, "OnEngineStart");
  LinkResultsToCities(w, false);
  // PlayerCommonRacingRule adds the collectable manager, but the car's contacts are linked to it
  // only here, by the human rule.
  w.TypedLink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "CollectableManager", kContactToCollectablesHandler,
              "OnContact");
  w.Add<KGAME::ChallengeTracker>("ChallengeTracker");
  w.TypedLink(kBase, "FragTracker", &KGAME::FragTracker::fragAdded, "FragAdded", kAbsolute, "Game.ChallengeManager",
              kFragToChallengesHandler, "OnFrag");
  // In editor mode these links are never queued, so the human editor rule has no removals for
  // them. Car tuning does pass this test and takes both out afterwards.
  if (!in.IsMode(GameMode::Editor)) {
    LinkResultsToChallenges(w, false);
    LinkChallengeToHud(w, DrawnHud(w, in), false);
  }
}

void PlayerLocalCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Add<KGAME::EnvironmentWreck>("EnvironmentWreck");
  w.Bool("EnvironmentWreck.NetworkMode", in.Network());
  w.Add<KGAME::VisualDamageScale>("VisualDamageScale");
  // Written on the car's base path itself, not under the VisualDamageScale component added just
  // above.
  w.Bool("DamageToVisualScaleEnabled", true);
  w.Add<KGAME::PlayerMomentumTracker>("MomentumTracker");
  // The camera target passes through wreck state 1 to 4 around the
  // environment wreck.
  carlifelinks::WreckCameraAndRespawn({Loader(), false, w.Base()}, true);
  LinkDamageTableToWreck(w, false);
}

// Queues no link despite its name. It takes out the reset placer and table rows that AddComponents
// below writes in their racing form.
void PlayerRacingRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  RemoveResetAndTables(w);
}

// The first rows repeat what WriteModeCommon does for a racing profile with gameplay tables, so
// keep the two in step. What sets racing apart is the placer behind the fragger, a results tracker
// that knows awards and the event score, and the progress link to the HUD.
void PlayerRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Text("CapsProfile", in.IsAI() ? "Settings.Profile.AIPlayer" : "Settings.Profile.LocalPlayer.Racing");
  w.Text("DamageMapPath", "Settings.ProtoDamage");
  WriteGameplayTables(w, in);
  w.Add<KGAME::SlipstreamAmount>("SlipstreamAmount");
  w.Add<KGAME::CarResetBehindFragger>("CarResetBase");
  w.Path("CarResetBase.DatabasePath", "Settings.CarReset.CombatRacingV2");
  w.Float("CarResetBase.ResetSpeed", 0.0f);
  // Comes from the race description, not from this player, so every car's placer gets the same id.
  w.Int("CarResetBase.TrackedPlayerIndex", in.FirstPlayerId());
  w.Add<KGAME::RacingResultsTracker>("RaceResults");
  w.Path("RaceResults.CarPath", w.Base());
  // The award manager of this same car, added by PlayerCommonRacingRule.
  w.Path("RaceResults.AwardManager", w.P("AwardManager"));
  w.Int("RaceResults.CurrentEventScore", in.CurrentEventScore());
  w.Path("RaceResults.EventPath", in.EventPath());
  w.Bool("RaceResults.IsUGC", in.UserMadeCity());
  carlifelinks::ResetPlacer({Loader(), false, w.Base()});
  LinkResults(w);
  // Each car links its own position tracker, but the target is always the first human's HUD, so
  // that one view hears the progress of the whole field.
  LinkProgressToHud(w, DrawnHud(w, in));
  LinkBoostReset(w);
  // Goes with the CarResetBehindFragger placer: racing and the editor use that class and call
  // this, while derby and demo use other placers and do not.
  carlifelinks::FraggerWreck({Loader(), false, w.Base()});
  LinkBoostState(w);
}

namespace {
// Shared by the local rules of racing, derby, demo and the editor, which add nothing else; car
// tuning does not use it. The tracker needs both links, since the wreck and the finished reset
// mark the two ends of what it follows.
void WriteLocalRace(Writer& w) {
  w.Add<KGAME::ResetObjectTracker>("ResetObjectTracker");
  w.TypedLink(kBase, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked", kBase, "ResetObjectTracker",
              &KGAME::ResetObjectTracker::OnWrecked, "OnWrecked");
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "ResetObjectTracker",
              &KGAME::ResetObjectTracker::OnResetDone, "OnResetDone");
}
}  // namespace

void PlayerLocalRacingRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  WriteLocalRace(w);
}
void PlayerLocalDerbyRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  WriteLocalRace(w);
}
void PlayerLocalDemoRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  WriteLocalRace(w);
}
void PlayerLocalEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  WriteLocalRace(w);
}

// Here the AI controller is enabled from the start, unlike the dormant one in a human's car. The
// "IndividualAI" entry is the parent, and its helpers hang below it by dotted path. Racing uses
// boost on straights and not for ramming; derby has the two switches the other way round.
void PlayerAICrashRacingV2Rule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Add<KAI::AIv1FullController>("AIControllers-AIv1FullController");
  w.Bool("AIControllers-AIv1FullController.Enabled", true);
  // Both ends of the range are 0, so racing drivers get no start delay. Derby sets 0 to 2500.
  w.Int("AIControllers-AIv1FullController.StartDelayMin", 0);
  w.Int("AIControllers-AIv1FullController.StartDelayMax", 0);
  w.Add<KAI::AIHandicapCollector>("AIHandicapCollector");
  w.Add<KAI::AIHandicapApplier>("AIHandicapApplier");
  w.Add<KAI::IndividualAICombatRacingV2>("IndividualAI");
  w.Int("IndividualAI.OverrideIndex", in.AIOverrideIndex());
  w.Add<KAI::AIAggressivityNearPlayer>("IndividualAI.Aggressivity");
  w.Add<KAI::AIBoostUsage>("IndividualAI.BoostUsage");
  w.Bool("IndividualAI.BoostUsage.UseStraightBoost", true);
  w.Bool("IndividualAI.BoostUsage.UseRamBoost", false);
  w.Add<KAI::AISpeedMatching>("IndividualAI.SpeedMatching");
  w.Add<KAI::AIAltRouteChooser>("IndividualAI.AltRouteChooser");
  w.Path("IndividualAI.DatabasePath", "Data.CurrentAI.GameModes.CombatRacingV2");
  w.Bool("AIv1State.DerbyMode", false);
  // Only two of the four helpers listen to AIChill; speed matching and the alternative route
  // chooser get no link. A path added to this list must hold a component that is a
  // KAI::AIChildComponent, because the handler belongs to that class.
  for (const char* child : {"IndividualAI.Aggressivity", "IndividualAI.BoostUsage"}) {
    w.TypedLink(kAbsolute, "AIChill", &KAI::AIChill::chillChanged, "ChillChanged", kBase, child,
                &KAI::AIChildComponent::OnChillChanged, "OnChillChanged");
  }
}

// Has boost usage as its only helper, so one chill link is enough. Aggressivity, speed matching,
// route choice and the handicap components belong to the racing rule alone.
void PlayerAIDerbyV2Rule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Add<KAI::AIv1FullController>("AIControllers-AIv1FullController");
  w.Bool("AIControllers-AIv1FullController.Enabled", true);
  w.Int("AIControllers-AIv1FullController.StartDelayMin", 0);
  w.Int("AIControllers-AIv1FullController.StartDelayMax", 2500);
  w.Add<KAI::IndividualAIDerbyV2>("IndividualAI");
  w.Int("IndividualAI.OverrideIndex", in.AIOverrideIndex());
  w.Add<KAI::AIBoostUsage>("IndividualAI.BoostUsage");
  w.Bool("IndividualAI.BoostUsage.UseStraightBoost", false);
  w.Bool("IndividualAI.BoostUsage.UseRamBoost", true);
  w.Path("IndividualAI.DatabasePath", "Data.CurrentAI.GameModes.DerbyV2");
  // Writes a setting of "AIv1State" without adding that component, so its entry has to come from
  // another rule. Racing writes false to the same setting.
  w.Bool("AIv1State.DerbyMode", true);
  w.TypedLink(kAbsolute, "AIChill", &KAI::AIChill::chillChanged, "ChillChanged", kBase, "IndividualAI.BoostUsage",
              &KAI::AIChildComponent::OnChillChanged, "OnChillChanged");
}

void PlayerDerbyRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.RemoveValue("Boost.DatabasePathRef");
  w.RemoveValue("DamageRules.DatabasePathRef");
}

// Follows the same order as demo: common rows, placer, results, then links. Its own additions are
// the frag links to the derby sounds and the HUD. Every car resets on the starting grid.
void PlayerDerbyRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  WriteModeCommon(w, in, ModeProfile::Racing, true);
  w.Add<KGAME::PlayerTeamInfo>("TeamInfo");
  w.Add<KGAME::CarResetOnStartingGrid>("CarResetBase");
  w.Float("CarResetBase.ResetSpeed", 0.0f);
  WriteDerbyResults(w, in);
  carlifelinks::ResetPlacer({Loader(), false, w.Base()});
  LinkResults(w);
  LinkBoostReset(w);
  LinkBoostState(w);
  w.TypedLink(kBase, "FragTracker", &KGAME::FragTracker::fragAdded, "FragAdded", kAbsolute, "Audio.Derby",
              &KGAME::DerbySounds::OnFragAdded, "OnFragAdded");
  // Every car's frags to the first human's HUD (none is built without rendering).
  const KCORE::PropertyPath hud = in.FirstHumanHud(w.Root());
  // The same test as in DrawnHud, written out: the link is queued when there is a human HUD and
  // the run mode is 0 or there are no event settings. A change to what counts as a drawn HUD has
  // to be made in both places.
  if (!hud.IsEmpty() && (!in.event || in.event->GetRunMode() == 0)) {
    w.TypedLink(kBase, "FragTracker", &KGAME::FragTracker::fragAdded, "FragAdded", kAbsolute, hud.ToString().c_str(),
                &KGAME::HudView::OnFragAdded, "OnFragAdded");
  }
  LinkOutOfRace(w);
}

void PlayerDemoRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  RemoveResetAndTables(w);
}

void PlayerDemoRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  WriteModeCommon(w, in, ModeProfile::Racing, true);
  w.Add<KGAME::PlayerTeamInfo>("TeamInfo");
  WriteDerbyResults(w, in);
  // Only AI players go back to the starting grid; any other player type uses reset points. Both
  // classes share the path "CarResetBase", so the speed setting below applies to either.
  if (in.IsAI()) {
    w.Add<KGAME::CarResetOnStartingGrid>("CarResetBase");
  } else {
    w.Add<KGAME::CarResetOnResetPoint>("CarResetBase");
  }
  w.Float("CarResetBase.ResetSpeed", 0.0f);
  carlifelinks::ResetPlacer({Loader(), false, w.Base()});
  LinkResults(w);
  LinkBoostReset(w);
  LinkBoostState(w);
  LinkOutOfRace(w);
}

void PlayerEditorModeRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.RemoveValue("CarResetBase.ResetSpeed");
  w.RemoveEntry("CarResetBase");
  w.RemoveEntry("AwardManager");
  // With the award manager gone this link would have no source. It must repeat the link from
  // PlayerCommonRacingRule exactly to be found.
  w.TypedUnlink(kBase, "AwardManager", &KGAME::AwardManager::awardGranted, "AwardGranted", kBase, "StatisticsTracker",
                &KGAME::PlayerStatisticsTracker::OnAward, "OnAward");
}

// Uses the racing placer and its database but adds no results tracker, so LinkResults is not
// called. The boost state link is left to PlayerHumanEditorModeRule.
void PlayerEditorModeRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  WriteModeCommon(w, in, ModeProfile::Racing, false);
  w.Add<KGAME::CarResetBehindFragger>("CarResetBase");
  w.Path("CarResetBase.DatabasePath", "Settings.CarReset.CombatRacingV2");
  w.Float("CarResetBase.ResetSpeed", 0.0f);
  LinkBoostReset(w);
  carlifelinks::FraggerWreck({Loader(), false, w.Base()});
}

void PlayerHumanEditorModeRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.RemoveEntry("WrongWayTracker");
  // The editor adds no "RaceResults", so nothing would send this event.
  LinkResultsToCities(w, true);
  LinkRaceStartingToAI(w, true);
  LinkRaceFinishedToAI(w, true);
}

// PlayerCommonRacingRule already links BoostingChanged to the boost sounds and the effect state.
// This adds two more receivers, the postprocess tracker and the car itself.
void PlayerHumanEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.Add<KGAME::PostprocessTracker>("PostprocessTracker");
  w.Path("PostprocessTracker.CarPath", w.Base());
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::boostingChanged, "BoostingChanged", kBase, "PostprocessTracker",
              &KGAME::PostprocessTracker::OnBoostChanged, "OnBoostChanged");
  LinkBoostState(w);
}

void PlayerCarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.RemoveEntry("NitroAcceleration");
  // Three links target the score: two from the car's contact and one from the end of the race. All
  // three are taken out below along with the entry; a new link to "RaceScore" needs its removal
  // here too.
  w.RemoveEntry("RaceScore");
  w.TypedUnlink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "RaceScore", kContactToScoreHandler, "OnContact");
  w.TypedUnlink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "RaceScore",
                &KGAME::PlayerRaceScore::OnCarBodyContact, "OnCarBodyContact");
  LinkPostRaceToScore(w, true);
}

// Leaves the gameplay tables alone and adds no reset placer or results tracker of its own. The
// boost still hears when a reset is done.
void PlayerCarTuningRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  WriteModeCommon(w, in, ModeProfile::CarTuning, false);
  LinkBoostReset(w);
}

// Undoes the parts of the common rules that need a race around the car: automatic resets, the
// wrong-way tracker, results, collectables and challenges. The takeover link for the race start is
// not among them and stays queued.
void PlayerHumanCarTuningRule::LinkComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.RemoveEntry("AutoReset");
  w.RemoveEntry("WrongWayTracker");
  LinkRaceFinishedToAI(w, true);
  LinkResultsToCities(w, true);
  LinkResultsToChallenges(w, true);
  w.TypedUnlink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "CollectableManager",
                kContactToCollectablesHandler, "OnContact");
  // DrawnHud gives the same answer as when the link was queued, since it reads the same race
  // description. Either the equal link is found, or the path is empty and nothing was queued in
  // the first place.
  LinkChallengeToHud(w, DrawnHud(w, in), true);
}

void PlayerHumanCarTuningRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  // Entered by class name, so the loader can list the entry and skip it until that class is
  // registered; w.Add would need the built type.
  w.Entry("HUD", "FlashViewComponent");
  w.Path("HUD.Flash", "Engine.Flash");
  w.Bool("HUD.MapFlashObject", true);
  w.Text("HUD.Filename", "data\\menu\\as3\\rpm.swf");
  w.Entry("HUD.RpmMeter", "RpmMeter");
  // Points the meter back at the view above on the same car. With the base path "Client.Cars.Car0"
  // this is "Client.Cars.Car0.HUD", the same form of path that FirstHumanHud gives.
  w.Path("HUD.RpmMeter.FlashView", w.P("HUD"));
  w.Text("HUD.RpmMeter.InstanceName", "root.rpm");
  w.Text("HUD.RpmMeter.ExternalName", "rpm");
  w.Path("HUD.RpmMeter.CarPath", w.Base());
}

// Links go out before the component they lead to: first the damage table link, then the wreck
// links, and "EnvironmentWreck" itself last.
void PlayerLocalCarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.RemoveEntry("AIObservers-GameResults");
  LinkDamageTableToWreck(w, true);
  // Only the camera target's late state stays linked.
  carlifelinks::WreckCameraAndRespawn({Loader(), true, w.Base()}, false);
  w.RemoveEntry("EnvironmentWreck");
}

void PlayerLocalCarTuningRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  // An AI player has them from its own rule.
  if (!in.IsAI()) carlifelinks::ControllerToResetNow({Loader(), false, w.Base()});
}

// Writes the same two values as WriteModeCommon does for car tuning, but without the slipstream
// component, so it cannot call that helper. An AI player gets the AI profile here too.
void PlayerNoneRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Text("CapsProfile", in.IsAI() ? "Settings.Profile.AIPlayer" : "Settings.Profile.LocalPlayer.CarTuning");
  w.Text("DamageMapPath", "Settings.RaceDamage");
}

// Adds nothing. What differs in a network race is written by the other rules from in.Network(),
// for example "RacePositionTracker.NetworkMode".
void PlayerNetRule::AddComponents(const GameComponentLoadRuleParam*) {}
