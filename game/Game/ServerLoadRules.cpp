/*
 * Builds the server side of a race from rules that add components at property paths, write their
 * settings and link one component's events to another's handlers. Game rules place shared
 * components such as GameRules and GameMode.RaceScore below the race root; player rules place a
 * car's components under that player's base and link them to both places. Common rules lay the
 * base and mode rules swap parts of it: LinkComponents takes out what sits at a path and
 * AddComponents fills it again, so the removal has to come first. Helpers with a remove flag serve
 * both directions, which lets car tuning undo the links of the common rules.
 */
#include "ServerLoadRules.h"

#include <string>

#include "EventSettings.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/AIParentChild.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/sync/ResetComponents.h"
#include "kengine/sync/SynchronizationPoints.h"
#include "kgame/reset/ServerCarLife.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/rules/DistanceToFirst.h"
#include "kgame/race/rules/ServerRaceRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/damage/DamageProtection.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/boost/ServerBoost.h"
#include "kgame/score/Collectables.h"
#include "kgame/score/RaceScore.h"

namespace {
// A component path below the rule set's root, not the player's base.
KCORE::PropertyPath ServerRaceRootPath(const KCORE::PropertyPath& root, const char* relative) {
  // The length is measured here because the path constructor takes the text and its length;
  // relative must therefore be a terminated string and not null.
  return KCORE::PropertyPath(root, relative, std::char_traits<char>::length(relative));
}
}  // namespace

namespace {
using PT = PlayerEventSettings::PlayerType;

// A missing parameter or race description counts as no match instead of being dereferenced, so the
// result is false for any mode asked about.
bool IsMode(const GameComponentLoadRuleParam* p, GameMode mode) { return p && p->eventSettings && *p == mode; }
}  // namespace

// ---------------------------------------------------------------------------
// Game rules

void ServerGameRule::RaceScoreLinks(bool remove) {
  using Rules = KGAME::ServerGameRules;
  // One body makes and removes the links, which keeps source, event and handler the same in both
  // directions. ServerCommonRacingRule passes false to link; ServerCarTuningRule passes true once
  // it has removed the score component.
  auto started = remove ? UnlinkEvent<Rules>("GameRules", &Rules::raceStarted, "RaceStarted")
                        : LinkEvent<Rules>("GameRules", &Rules::raceStarted, "RaceStarted");
  started.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnRaceStarted), Under("GameMode.RaceScore"));
  auto finished = remove ? UnlinkEvent<Rules, bool>("GameRules", &Rules::raceFinished, "RaceFinished")
                         : LinkEvent<Rules, bool>("GameRules", &Rules::raceFinished, "RaceFinished");
  finished.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnRaceFinished), Under("GameMode.RaceScore"));
}

// Second stage of the start: when the synchronising countdown has finished, the visible start of
// the chain passes to Game.CountdownStarter. The first component comes from ServerIngameCommonRule
// and the second from ServerCommonRacingRule, so a mode that calls this needs both.
void ServerGameRule::CountdownChain() {
  LinkEvent<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown",
                                           &KGAME::ServerCountdownStarter::countdownFinished, "CountdownFinished")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.CountdownStarter"));
}

// Frees the path that ServerCommonRacingRule filled with the general score class, so a mode rule
// can put its own class there. Links to GameMode.RaceScore are made by path and are left alone.
void ServerGameRule::RemoveRaceScore() { RemoveComponent("GameMode.RaceScore"); }

// Reads param->eventSettings without a check; Server::CreateLoadRuleSets adds no set when there is
// no race description.
void ServerIngameCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KENGINE::ServerResetComponent>("Game.Reset");
  Add<KGAME::ServerGameRules>("GameRules");
  Add<KENGINE::ServerSynchronizationPoint>("Engine.Synchronizer");
  Add<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown");
  Add<KAI::ServerAIPropertyOverrider>("AI.ServerAIPropertyOverrider");
  AddValue("AI.ServerAIPropertyOverrider.EventPath", param->eventSettings->GetEventPath());
  // The editor has no pre-race: its countdown starts with the race.
  const bool editor = IsMode(param, GameMode::Editor);
  // The signal and its name are picked by the same flag and have to stay a pair. In the editor the
  // countdown hangs on raceStarted with "RaceStarted"; in the other modes it hangs on
  // preRaceStarted with "PreRaceStarted".
  LinkEvent<KGAME::ServerGameRules>("GameRules",
                                    editor ? &KGAME::ServerGameRules::raceStarted : &KGAME::ServerGameRules::preRaceStarted,
                                    editor ? "RaceStarted" : "PreRaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.StartSynchronizeCountdown"));
}

// Shared base of the game modes. The score added here is the general one: racing, derby and demo
// replace it, and car tuning removes it. The damage rules and frag tracker are the root targets
// that the player rules link to in DamageLinks.
void ServerCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerConnectionStateManager>("ConnectionStateManager");
  AddValue("ConnectionStateManager.Enabled", param->eventSettings->GetNetworkMode());
  Add<KGAME::ServerFragTracker>("FragTracker");
  Add<KGAME::ServerHitpointDamageRules>("DamageRules.HitpointDamageRules");
  Add<KGAME::ServerRaceScore>("GameMode.RaceScore");
  Add<KGAME::ServerScoreList>("ServerScoreList");
  Add<KGAME::ServerCountdownStarter>("Game.CountdownStarter");
  // This length belongs to the second countdown, the one CountdownChain starts. The synchronising
  // countdown before it gets its length from ServerNetRule in network games.
  AddValue("Game.CountdownStarter.Countdown", param->eventSettings->GetCountdown());
  RaceScoreLinks(false);
}

// The three removals must run before the same rule's AddComponents, which puts a mode's score
// class at the path just emptied. In the reverse order the new score would be the one removed.
void ServerRacingRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }
void ServerDerbyRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }
void ServerDemoRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }

void ServerRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerDistanceToFirst>("DistanceToFirst");
  Add<KGAME::ServerRaceRules>("RaceRules");
  // Tells the race rules which mode they run in; ServerEditorModeRule writes the same value, as it
  // uses the same rules class.
  AddValue("RaceRules.GameMode", param->eventSettings->GetGameMode());
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::raceStarted, "RaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerRaceRules, OnRaceStarted), Under("RaceRules"));
  // Takes the path that LinkComponents emptied. The race start and finish links from
  // ServerCommonRacingRule name GameMode.RaceScore by path, so they are not made again here.
  Add<KGAME::ServerRacingRaceScore>("GameMode.RaceScore");
  CountdownChain();
}

// Serves both Derby and TeamDerby, since the selection table maps the two modes to this one rule.
void ServerDerbyRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerTeamDivider>("TeamDivider");
  Add<KGAME::ServerDerbyRules>("DerbyRules");
  Add<KGAME::ServerDerbyRaceScore>("GameMode.RaceScore");
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::raceStarted, "RaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerDerbyRules, OnRaceStarted), Under("DerbyRules"));
  CountdownChain();
  // The source component is added by ServerCommonRacingRule, not here. Of the mode rules in this
  // file, derby is the one that passes a disconnect on to its rules.
  LinkEvent<KGAME::ServerConnectionStateManager, int>(
      "ConnectionStateManager", &KGAME::ServerConnectionStateManager::playerDisconnected, "PlayerDisconnected")
      .To(K_LINK_MEMBER(KGAME::ServerDerbyRules, OnPlayerDisconnected), Under("DerbyRules"));
}

// Demo scores with the derby class but has its own rules component, so it adds neither DerbyRules
// nor TeamDivider.
void ServerDemoRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerDerbyRaceScore>("GameMode.RaceScore");
  Add<KGAME::ServerDemoRules>("ServerDemoRules");
  CountdownChain();
}

// Uses the racing rules component but adds no score class of its own and does not link RaceStarted
// to RaceRules. Because ServerIngameCommonRule hangs the first countdown on RaceStarted in this
// mode, the chain below runs after the race has started.
void ServerEditorModeRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerDistanceToFirst>("DistanceToFirst");
  Add<KGAME::ServerRaceRules>("RaceRules");
  AddValue("RaceRules.GameMode", param->eventSettings->GetGameMode());
  CountdownChain();
}

// Strips the shared base down for tuning. FragTracker, the hitpoint damage rules and the race
// score come from ServerCommonRacingRule; RaceRules and AI.MasterAI are added by other rules, for
// the racing, editor and AI modes.
void ServerCarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  for (const char* path : {"AI.MasterAI", "DamageRules.HitpointDamageRules", "FragTracker", "GameMode.RaceScore",
                           "RaceRules"}) {
    RemoveComponent(path);
  }
  // The component is gone, so the links that would still call it on race start and finish are
  // taken out too.
  RaceScoreLinks(true);
}

// Adds a waiting stage at both ends of a networked race. The countdown at the start already exists
// through ServerIngameCommonRule, so only its length is set here, while the one at the end is
// created by this rule.
void ServerNetRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerCountdownStarter>("Game.EndSynchronizeCountdown");
  AddValue("Game.EndSynchronizeCountdown.Countdown", 10000);
  AddValue("Game.StartSynchronizeCountdown.Countdown", 5008);
  // In modes that also use CountdownChain, the end of this countdown has two listeners:
  // Game.CountdownStarter begins its own countdown and GameRules starts the race.
  LinkEvent<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown",
                                           &KGAME::ServerCountdownStarter::countdownFinished, "CountdownFinished")
      .To(K_LINK_MEMBER(KGAME::ServerGameRules, StartRace), Under("GameRules"));
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::postRaceCountdownStarted,
                                    "PostRaceCountdownStarted")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.EndSynchronizeCountdown"));
}

// Gives the AI master the position trackers of the whole field, split by kind of driver. Every
// player not of type AI lands in the human list. Either list may be empty, and it is written all
// the same.
void ServerAICrashRacingV2Rule::AddComponents(const GameComponentLoadRuleParam* param) {
  KCORE::Array<KCORE::String> ai;
  KCORE::Array<KCORE::String> humans;
  for (const PlayerEventSettings* player : param->eventSettings->GetPlayers()) {
    // The name after the dot has to match the component that ServerPlayerCommonRacingRule adds for
    // the car; renaming one without the other breaks the lookup. The choice below yields the array
    // itself, not a copy, so PushBack fills the list that is written afterwards.
    const KCORE::String tracker = player->GetCarPath().ToString() + ".RacePositionTracker";
    (player->GetType() == PT::AI ? ai : humans).PushBack(tracker);
  }
  Add<KAI::ServerMasterAICombatRacingV2>("AI.MasterAI");
  AddValue("AI.MasterAI.AIRacePositionTrackers", ai);
  AddValue("AI.MasterAI.HumanRacePositionTrackers", humans);
  AddValue("AI.MasterAI.DatabasePath", KCORE::PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2"));
}

// ---------------------------------------------------------------------------
// Player rules

KCORE::String PlayerRuleShared::CarDatabasePath() const {
  // Reads the player's DatabasePath value, which ServerPlayerCommonRule provides, so that rule has
  // to be in place before a caller asks. With no current pool the result is an empty string.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool ? pool->GetString(Under("DatabasePath"), KCORE::String()) : KCORE::String();
}

// Points damage and boost at the car's own tables. For a car path "Data.X" the damage reference
// becomes "Data.X.Gameplay.RacingDamage". The text is built once from the current car path and
// does not follow a later change of it.
void PlayerRuleShared::WriteDatabaseRefs() {
  const KCORE::String car = CarDatabasePath();
  AddValue("DamageRules.DatabasePathRef", car + ".Gameplay.RacingDamage");
  AddValue("Boost.DatabasePathRef", car + ".Gameplay.RacingBoost");
}

// Takes out the pair that ServerPlayerCommonRacingRule wrote. Racing, derby and demo call it from
// LinkComponents, and ModeBody then writes the pair again.
void PlayerRuleShared::RemoveDatabaseRefs() {
  RemoveValue("DamageRules.DatabasePathRef");
  RemoveValue("Boost.DatabasePathRef");
}

// Common body of four player modes. Demo passes Mode::Derby, so the derby branches below hold for
// demo too. The links assume components from ServerPlayerCommonRule and
// ServerPlayerCommonRacingRule, such as CarHealth, Boost and RaceStatus.
void PlayerRuleShared::ModeBody(Mode mode) {
  Add<KGAME::ServerSlipstreamAmount>("SlipstreamAmount");
  // The editor rule does not call RemoveDatabaseRefs, so the pair from
  // ServerPlayerCommonRacingRule is still there and must not be added a second time.
  if (mode != Mode::Editor) WriteDatabaseRefs();
  Add<KGAME::ServerPlayerRaceScore>("RaceScore");
  // Derby and demo take the derby scoring settings; racing and the editor both fall to the racing
  // ones.
  const bool derby = mode == Mode::Derby;
  AddValue("RaceScore.Scoring.ComboSettingsPath",
           KCORE::PropertyPath(derby ? "Settings.Gameplay.Scoring.Derby.Combo" : "Settings.Gameplay.Scoring.Racing.Combo"));
  AddValue("RaceScore.Scoring.DriftingScorePath", KCORE::PropertyPath(derby ? "Settings.Gameplay.Scoring.Derby.Drifting"
                                                                            : "Settings.Gameplay.Scoring.Racing.Drifting"));
  if (derby) Add<KGAME::ServerPlayerTeamInfo>("TeamInfo");
  // The health component never fires the event once named here: the boost
  // stops on a wreck, as in car tuning.
  LinkEvent<KGAME::ServerCarHealth, int, uint32_t>("CarHealth", &KGAME::ServerCarHealth::wrecked, "Wrecked")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnCarWrecked), Under("Boost"));
  LinkEvent<KGAME::ServerCarReset, int>("CarReset", &KGAME::ServerCarReset::resetPerformed, "ResetDone")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnResetDone), Under("Boost"));
  // The target is RaceRules at the race root, which ServerRacingRule adds. The derby and demo game
  // rules create no such component, so their players get no link to it.
  if (mode == Mode::Racing) {
    LinkRow("CarRespawn", "ServerCarRespawn", "Respawned").ToRoot("ServerRaceRules", "OnRespawned", "RaceRules");
    LinkEvent<KGAME::ServerCarRespawn, int>("CarRespawn", &KGAME::ServerCarRespawn::outOfRespawns, "OutOfRespawns")
        .To(K_LINK_MEMBER(KGAME::ServerRaceRules, OnOutOfRespawns), ServerRaceRootPath(GetRootPath(), "RaceRules"));
  }
  // Boost is one component, created as ServerRageBoost. Some links address it by that class and
  // others by ServerCarBoost, but the path is the same.
  LinkEvent<KGAME::ServerMomentumTracker, int>("MomentumTracker", &KGAME::ServerMomentumTracker::damageCaused,
                                               "DamageCaused")
      .To(K_LINK_MEMBER(KGAME::ServerRageBoost, OnDamageCaused), Under("Boost"));
  // A second listener for the same event: damage caused feeds the boost in all modes handled here,
  // but the race status just in derby and demo.
  if (derby) {
    LinkEvent<KGAME::ServerMomentumTracker, int>("MomentumTracker", &KGAME::ServerMomentumTracker::damageCaused,
                                                 "DamageCaused")
        .To(K_LINK_MEMBER(KGAME::ServerPlayerRaceStatus, OnDamageCaused), Under("RaceStatus"));
  }
  LinkEvent<KGAME::ServerMomentumTracker, int>("MomentumTracker", &KGAME::ServerMomentumTracker::damageReceived,
                                               "DamageReceived")
      .To(K_LINK_MEMBER(KGAME::ServerRageBoost, OnDamageReceived), Under("Boost"));
  // The rage timer (the rage variant's own handler of the activations).
  LinkEvent<KGAME::ServerPlayerRaceScore, int, int>("RaceScore", &KGAME::ServerPlayerRaceScore::activationsUpdated,
                                                    "ActivationsUpdated")
      .To(&KGAME::ServerRageBoost::OnRageActivationsUpdated, "OnActivationsUpdated", Under("Boost"));
  // The loader's boost table goes to two places: the slipstream through this link and the boost
  // through the one in ServerPlayerCommonRule.
  LinkEvent<KGAME::ServerGameplayTableLoader, KCORE::PropertyPath>(
      "GameplayTableLoader", &KGAME::ServerGameplayTableLoader::boostTableLoaded, "BoostTableLoaded")
      .To(K_LINK_MEMBER(KGAME::ServerSlipstreamAmount, OnBoostTableLoaded), Under("SlipstreamAmount"));
}

void PlayerRuleShared::DamageRulesRepairLink(bool remove) {
  using Health = KGAME::ServerCarHealth;
  // The car's health sits under the player while the damage rules sit at the race root, hence the
  // full path for the target. The same statement shape links in ServerPlayerCommonRule and unlinks
  // in car tuning.
  auto repaired = remove ? UnlinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired")
                         : LinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired");
  repaired.To(K_LINK_MEMBER(KGAME::ServerHitpointDamageRules, OnCarRepaired),
              GetRootPath() + KCORE::PropertyPath("DamageRules.HitpointDamageRules"));
}

void PlayerRuleShared::FailRaceLink() {
  // Ends the whole race, not just this player's part, when the car has no respawns left. Callers
  // decide whether that is wanted. In racing the same event also reaches RaceRules through
  // ModeBody.
  LinkEvent<KGAME::ServerCarRespawn, int>("CarRespawn", &KGAME::ServerCarRespawn::outOfRespawns, "OutOfRespawns")
      .To(K_LINK_MEMBER(KGAME::ServerGameRules, FailRace), ServerRaceRootPath(GetRootPath(), "GameRules"));
}

// Base for all players, AI and human. It dereferences param->player, so it belongs in player sets,
// where Server::CreateLoadRuleSets has filled that field.
void ServerPlayerCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const PlayerEventSettings& player = *param->player;
  // Human is written as "not AI", whereas the human rules test for the type Human itself.
  const bool ai = player.GetType() == PT::AI;
  AddValue("CarId", player.GetId());
  AddValue("Human", !ai);
  // Linked to the race description's entry for this player. CarDatabasePath reads the value back
  // when later rules build their table references.
  AddValueLink<KCORE::String>("DatabasePath", player.CarDatabasePathPath());
  // Racing, derby, demo and editor keep this rage variant. Car tuning removes it and puts a plain
  // ServerCarBoost at the same path.
  Add<KGAME::ServerRageBoost>("Boost");
  AddValue("Boost.AIPlayer", ai);
  AddValue("Boost.EnableRecharge", param->eventSettings->IsBoostGainEnabled());
  AddValue("Boost.DistanceToFirstRecharge", false);
  Add<KGAME::ServerCarHealth>("CarHealth");
  Add<KGAME::ServerCarReset>("CarReset");
  Add<KGAME::ServerCarRespawn>("CarRespawn");
  Add<KGAME::ServerPlayerContactTracker>("ContactTracker");
  Add<KGAME::ServerPlayerMotionTracker>("MotionTracker");
  AddValue("MotionTracker.CarId", player.GetId());
  DamageRulesRepairLink(false);
  // The signal is called rotationReported but is linked under the name StoppedTracking. Car tuning
  // must unlink with the same pair, as it does further down.
  LinkEvent<KGAME::ServerPlayerMotionTracker, int, float, float, float>(
      "MotionTracker", &KGAME::ServerPlayerMotionTracker::rotationReported, "StoppedTracking")
      .To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnStoppedTracking), ServerRaceRootPath(GetRootPath(), "GameMode.RaceScore"));
  // The repair runs first among the respawn's listeners.
  LinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerCarHealth, Repair), Under("CarHealth"));
  // RaceScore is not added by this rule: it comes from ModeBody. Links name both ends by path, so
  // they can be written before the component at the far end is added.
  LinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnRespawned), Under("Boost"))
      .To(K_LINK_MEMBER(KGAME::ServerPlayerRaceScore, OnRespawned), Under("RaceScore"));
  LinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerHitpointDamage, OnRespawned), Under("HitpointDamage"));
  // Written above the Add of GameplayTableLoader, which follows a few lines below; the source is
  // given by path as well.
  LinkEvent<KGAME::ServerGameplayTableLoader, KCORE::PropertyPath>(
      "GameplayTableLoader", &KGAME::ServerGameplayTableLoader::boostTableLoaded, "BoostTableLoaded")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnBoostTableLoaded), Under("Boost"));
  Add<KGAME::ServerDamageProtection>("DamageProtection");
  Add<KGAME::ServerMomentumTracker>("MomentumTracker");
  Add<KGAME::ServerGameplayTableLoader>("GameplayTableLoader");
  // Points gained by the player feed the boost. The source component comes from ModeBody, so car
  // tuning, which does not run that body, unlinks this again.
  LinkEvent<KGAME::ServerPlayerRaceScore, int, int>("RaceScore", &KGAME::ServerPlayerRaceScore::scoreAdded, "ScoreAdded")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnScoreAdded), Under("Boost"));
}

// Damage protection exists for all players through ServerPlayerCommonRule; this adds the human's
// cutscene switch. The event's bool goes straight to SetEnabled, so the same link turns protection
// on and off.
void ServerPlayerHumanRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerCutsceneProtection>("CutsceneProtection");
  LinkEvent<KGAME::ServerCutsceneProtection, bool>("CutsceneProtection",
                                                    &KGAME::ServerCutsceneProtection::protectionSet, "ProtectionSet")
      .To(K_LINK_MEMBER(KGAME::ServerDamageProtection, SetEnabled), Under("DamageProtection"));
}

// Per-player base of the game modes: trackers, hitpoint damage, race status and the links among
// them. Mode rules build on it, and car tuning takes most of the links out again.
void ServerPlayerCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const KCORE::String car = CarDatabasePath();
  Add<KGAME::ServerRacePositionTracker>("RacePositionTracker");
  Add<KGAME::ServerPlayerRivalTracker>("RivalTracker");
  Add<KGAME::ServerPlayerFragHelper>("FragHelper");
  AddValue("RivalTracker.TimePath", KCORE::PropertyPath("Settings.Gameplay.GameModes.Racing.RivalTime"));
  Add<KGAME::ServerPlayerHitpointDamage>("HitpointDamage");
  AddValue("HitpointDamage.EnableAIToAIDamageProtection", false);
  // Damage is switched off for one case, a human in demo mode. Demo with an AI gives demoHuman
  // false and EnableDamage true; Racing with a human gives the same.
  const bool demoHuman = IsMode(param, GameMode::Demo) && param->player->GetType() == PT::Human;
  AddValue("HitpointDamage.EnableDamage", !demoHuman);
  AddValue("HitpointDamage.ResetArmorOnRespawn", true);
  AddValue("HitpointDamage.IsRace", IsMode(param, GameMode::Racing));
  AddValue("HitpointDamage.InitialHealthLevel", 1.0f);
  Add<KGAME::ServerPlayerRaceStatus>("RaceStatus");
  AddValue("RaceStatus.EnableContactTimer", param->eventSettings->IsContactTimerEnabled());
  Add<KGAME::ServerDriftingAmount>("DriftingAmount");
  Add<KGAME::ServerAirtimeAmount>("AirtimeAmount");
  // The same pair as in WriteDatabaseRefs. The editor keeps these values; racing, derby and demo
  // remove them and write them anew.
  AddValue("DamageRules.DatabasePathRef", car + ".Gameplay.RacingDamage");
  AddValue("Boost.DatabasePathRef", car + ".Gameplay.RacingBoost");
  Add<KGAME::ServerPlayerStatisticsTracker>("StatisticsTracker");
  Add<KGAME::ServerCollectableManager>("CollectableManager");
  ScoreLinks(false);
  using Boost = KGAME::ServerCarBoost;
  // Start and stop are linked as a pair, so the statistics hear both ends of a boost.
  LinkEvent<Boost>("Boost", &Boost::boostStarted, "BoostStarted")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerStatisticsTracker, OnBoostStarted), Under("StatisticsTracker"));
  LinkEvent<Boost>("Boost", &Boost::boostStopped, "BoostStopped")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerStatisticsTracker, OnBoostStopped), Under("StatisticsTracker"));
  DamageLinks(false);
}

// The scoring's typed links; car tuning takes them out again.
void PlayerRuleShared::ScoreLinks(bool remove) {
  // Two scores with similar names are in play: GameMode.RaceScore at the race root is shared by
  // all players, while RaceScore under the player is that car's own record.
  const KCORE::PropertyPath score = ServerRaceRootPath(GetRootPath(), "GameMode.RaceScore");
  using Collect = KGAME::ServerCollectableManager;
  auto collected = remove ? UnlinkEvent<Collect, int, int>("CollectableManager", &Collect::collectableCollected,
                                                           "CollectableCollected")
                          : LinkEvent<Collect, int, int>("CollectableManager", &Collect::collectableCollected,
                                                         "CollectableCollected");
  collected.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnCollectableCollected), score);
  using Position = KGAME::ServerRacePositionTracker;
  auto lap = remove ? UnlinkEvent<Position, int, int, int>("RacePositionTracker", &Position::lapCompletedEvent,
                                                           "LapCompleted")
                    : LinkEvent<Position, int, int, int>("RacePositionTracker", &Position::lapCompletedEvent,
                                                         "LapCompleted");
  lap.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnLapCompleted), score);
  using Record = KGAME::ServerPlayerRaceScore;
  auto activations =
      remove ? UnlinkEvent<Record, int, int>("RaceScore", &Record::activationsUpdated, "ActivationsUpdated")
             : LinkEvent<Record, int, int>("RaceScore", &Record::activationsUpdated, "ActivationsUpdated");
  // The activation count goes to the shared score and to the boost. ModeBody links the same event
  // to the boost's rage handler as well, so that component is reached through two links.
  activations.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnActivationsUpdated), score)
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnActivationsUpdated), Under("Boost"));
  auto collision = remove ? UnlinkEvent<Record, int, int>("RaceScore", &Record::collisionAwarded, "CollisionAwarded")
                          : LinkEvent<Record, int, int>("RaceScore", &Record::collisionAwarded, "CollisionAwarded");
  collision.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnCollisionAwarded), score);
  using Damage = KGAME::ServerPlayerHitpointDamage;
  using Armor = KGAME::DamagePointEncoding::ArmorStatus;
  // Signal dealtDamage is published as DamageApplied. The argument types in both branches have to
  // match the signal's, and the pair has to stay equal for the unlink to name the link that was
  // made.
  auto damage = remove ? UnlinkEvent<Damage, int, int, Armor, float>("HitpointDamage", &Damage::dealtDamage,
                                                                     "DamageApplied")
                       : LinkEvent<Damage, int, int, Armor, float>("HitpointDamage", &Damage::dealtDamage,
                                                                   "DamageApplied");
  damage.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnDamageApplied), score);
  using Health = KGAME::ServerCarHealth;
  // In racing, one wreck has four handlers linked by these rules: the shared score and the
  // player's own score here, the boost in ModeBody and the frag tracker in DamageLinks.
  auto wrecked = remove ? UnlinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked")
                        : LinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked");
  wrecked.To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnWrecked), score)
      .To(K_LINK_MEMBER(KGAME::ServerPlayerRaceScore, OnWrecked), Under("RaceScore"));
}

// The damage classes' typed links; car tuning takes them out again.
void PlayerRuleShared::DamageLinks(bool remove) {
  // Both targets belong to the game rules and serve all cars, so they are addressed from the race
  // root. The damage table at the end is the exception and stays under the player.
  const KCORE::PropertyPath frags = GetRootPath() + KCORE::PropertyPath("FragTracker");
  const KCORE::PropertyPath rules = GetRootPath() + KCORE::PropertyPath("DamageRules.HitpointDamageRules");
  using Health = KGAME::ServerCarHealth;
  auto wrecked = remove ? UnlinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked")
                        : LinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked");
  wrecked.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnWrecked), frags);
  // A repair has a second listener at the root, the hitpoint damage rules, linked separately by
  // DamageRulesRepairLink. Undoing the repair links takes both calls.
  auto repaired = remove ? UnlinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired")
                         : LinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired");
  repaired.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnRepaired), frags);
  using Helper = KGAME::ServerPlayerFragHelper;
  auto shockwave =
      remove ? UnlinkEvent<Helper, int, int, int>("FragHelper", &Helper::shockwaveFragReported, "ShockwaveFrag")
             : LinkEvent<Helper, int, int, int>("FragHelper", &Helper::shockwaveFragReported, "ShockwaveFrag");
  shockwave.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnShockwaveFrag), frags);
  using Momentum = KGAME::ServerMomentumTracker;
  // Received damage is reported to the shared damage rules here and to the player's rage boost in
  // ModeBody.
  auto received = remove ? UnlinkEvent<Momentum, int>("MomentumTracker", &Momentum::damageReceived, "DamageReceived")
                         : LinkEvent<Momentum, int>("MomentumTracker", &Momentum::damageReceived, "DamageReceived");
  received.To(K_LINK_MEMBER(KGAME::ServerHitpointDamageRules, OnDamageReceived), rules);
  using Loader = KGAME::ServerGameplayTableLoader;
  auto table =
      remove ? UnlinkEvent<Loader, KCORE::PropertyPath>("GameplayTableLoader", &Loader::damageTableLoaded,
                                                        "DamageTableLoaded")
             : LinkEvent<Loader, KCORE::PropertyPath>("GameplayTableLoader", &Loader::damageTableLoaded,
                                                      "DamageTableLoaded");
  table.To(K_LINK_MEMBER(KGAME::ServerPlayerHitpointDamage, OnDamageTableLoaded), Under("HitpointDamage"));
}

// Clears the references that the common racing rule wrote before ModeBody writes them again. The
// editor has no such step because ModeBody leaves the references alone there.
void ServerPlayerRacingRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }
void ServerPlayerDerbyRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }
void ServerPlayerDemoRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }

void ServerPlayerRacingRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Racing); }
void ServerPlayerDerbyRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Derby); }
// Demo runs the derby body on purpose of its scoring: its players get the derby combo and drifting
// settings, a TeamInfo component and the damage link to RaceStatus.
void ServerPlayerDemoRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Derby); }
void ServerPlayerEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Editor); }

// Takes the racing parts off a tuning car: first the components, then the links that have one of
// them, or a removed root component, at either end. Boost is removed here so that AddComponents
// can put the plain class in its place.
void ServerPlayerCarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  RemoveComponent("RaceScore");
  RemoveComponent("HitpointDamage");
  RemoveComponent("Boost");
  struct Row {
    const char* source;
    const char* sourceClass;
    const char* event;
    bool rootTarget;
    const char* target;
    const char* targetClass;
    const char* handler;
  };
  // Links described by name instead of by typed signal. rootTarget tells whether the target path
  // starts at the race root, as FragTracker does, or at the player's base, as CarHealth does.
  static const Row kRows[] = {
      {"CarReset", "ServerCarReset", "ResetDone", true, "FragTracker", "ServerFragTracker", "OnRepaired"},
      {"CarRespawn", "ServerCarRespawn", "OutOfRespawns", true, "RaceRules", "ServerRaceRules", "OnOutOfRespawns"},
      {"CarRespawn", "ServerCarRespawn", "Respawned", true, "RaceRules", "ServerRaceRules", "OnRespawned"},
      {"CarHealth", "ServerCarHealth", "UnfiredEvent", true, "FragTracker", "ServerFragTracker", "OnCarTakenDown"},
      {"CarReset", "ServerCarReset", "ResetDone", false, "CarHealth", "ServerCarHealth", "Reset"},
  };
  // The first row becomes UnlinkRow("CarReset", "ServerCarReset", "ResetDone") followed by
  // ToRoot("ServerFragTracker", "OnRepaired", "FragTracker"). The target path is the last argument
  // of the call but comes before class and handler in the row.
  for (const Row& row : kRows) {
    auto rows = UnlinkRow(row.source, row.sourceClass, row.event);
    if (row.rootTarget) {
      rows.ToRoot(row.targetClass, row.handler, row.target);
    } else {
      rows.ToBase(row.targetClass, row.handler, row.target);
    }
  }
  // Respawned keeps its other listeners: the repair of CarHealth, and the boost, whose path is
  // filled again by AddComponents. Just the handlers of the removed HitpointDamage and RaceScore
  // are dropped.
  UnlinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerHitpointDamage, OnRespawned), Under("HitpointDamage"));
  UnlinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerRaceScore, OnRespawned), Under("RaceScore"));
  UnlinkEvent<KGAME::ServerPlayerRaceScore, int, int>("RaceScore", &KGAME::ServerPlayerRaceScore::scoreAdded,
                                                      "ScoreAdded")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnScoreAdded), Under("Boost"));
  UnlinkEvent<KGAME::ServerPlayerMotionTracker, int, float, float, float>(
      "MotionTracker", &KGAME::ServerPlayerMotionTracker::rotationReported, "StoppedTracking")
      .To(K_LINK_MEMBER(KGAME::ServerRaceScore, OnStoppedTracking), ServerRaceRootPath(GetRootPath(), "GameMode.RaceScore"));
  // The same helpers that made the links are called with true, so a link added to one of them
  // later is also removed for car tuning.
  ScoreLinks(true);
  DamageRulesRepairLink(true);
  DamageLinks(true);
}

// Must run after LinkComponents has removed the rage boost from this path. The wreck link is made
// here because ModeBody, which makes it for the other modes, is not part of car tuning.
void ServerPlayerCarTuningRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerCarBoost>("Boost");
  LinkEvent<KGAME::ServerCarHealth, int, uint32_t>("CarHealth", &KGAME::ServerCarHealth::wrecked, "Wrecked")
      .To(K_LINK_MEMBER(KGAME::ServerCarBoost, OnCarWrecked), Under("Boost"));
}

// Network games leave the race to the session: only a local race fails (a
// test run's race shared by several machines is none).
namespace {
// True just when both tests pass: a local race that is not a shared test run. A networked race, or
// a local one with sharedTestRun set, gives false and the link is left out.
bool FailsWithItsHuman(const EventSettings& event) { return !event.GetNetworkMode() && !event.sharedTestRun; }
}  // namespace
// Racing, derby and demo share the check, so a human out of respawns fails the race in the same
// cases in all three.
void ServerPlayerHumanRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (FailsWithItsHuman(*param->eventSettings)) FailRaceLink();
}
void ServerPlayerHumanDerbyRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (FailsWithItsHuman(*param->eventSettings)) FailRaceLink();
}
void ServerPlayerHumanDemoRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (FailsWithItsHuman(*param->eventSettings)) FailRaceLink();
}
// The editor links without asking for the network mode or the test run.
void ServerPlayerHumanEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) { FailRaceLink(); }
