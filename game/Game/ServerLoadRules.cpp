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

namespace {
// A component path below the rule set's root, not the player's base.
KCORE::PropertyPath ServerRaceRootPath(const KCORE::PropertyPath& root, const char* relative) {
  return KCORE::PropertyPath(root, relative, std::char_traits<char>::length(relative));
}
}  // namespace

namespace {
using PT = PlayerEventSettings::PlayerType;

bool IsMode(const GameComponentLoadRuleParam* p, GameMode mode) { return p && p->eventSettings && *p == mode; }
}  // namespace

// ---------------------------------------------------------------------------
// Game rules

void ServerGameRule::RaceScoreLinks(bool remove) {
  auto rows = remove ? UnlinkRow("GameRules", "ServerGameRules", "RaceStarted")
                     : LinkRow("GameRules", "ServerGameRules", "RaceStarted");
  rows.ToBase("ServerRaceScore", "OnRaceStarted", "GameMode.RaceScore");
  auto finished = remove ? UnlinkRow("GameRules", "ServerGameRules", "RaceFinished")
                         : LinkRow("GameRules", "ServerGameRules", "RaceFinished");
  finished.ToBase("ServerRaceScore", "OnRaceFinished", "GameMode.RaceScore");
}

void ServerGameRule::CountdownChain() {
  LinkEvent<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown",
                                           &KGAME::ServerCountdownStarter::countdownFinished, "CountdownFinished")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.CountdownStarter"));
}

void ServerGameRule::RemoveRaceScore() { RemoveComponent("GameMode.RaceScore"); }

void ServerIngameCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KENGINE::ServerResetComponent>("Game.Reset");
  Add<KGAME::ServerGameRules>("GameRules");
  Add<KENGINE::ServerSynchronizationPoint>("Engine.Synchronizer");
  Add<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown");
  Add<KAI::ServerAIPropertyOverrider>("AI.ServerAIPropertyOverrider");
  AddValue("AI.ServerAIPropertyOverrider.EventPath", param->eventSettings->GetEventPath());
  // The editor has no pre-race: its countdown starts with the race.
  const bool editor = IsMode(param, GameMode::Editor);
  LinkEvent<KGAME::ServerGameRules>("GameRules",
                                    editor ? &KGAME::ServerGameRules::raceStarted : &KGAME::ServerGameRules::preRaceStarted,
                                    editor ? "RaceStarted" : "PreRaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.StartSynchronizeCountdown"));
}

void ServerCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerConnectionStateManager>("ConnectionStateManager");
  AddValue("ConnectionStateManager.Enabled", param->eventSettings->GetNetworkMode());
  Add<KGAME::ServerFragTracker>("FragTracker");
  Add<KGAME::ServerHitpointDamageRules>("DamageRules.HitpointDamageRules");
  AddByName("GameMode.RaceScore", "ServerRaceScore");
  AddByName("ServerScoreList", "ServerScoreList");
  Add<KGAME::ServerCountdownStarter>("Game.CountdownStarter");
  AddValue("Game.CountdownStarter.Countdown", param->eventSettings->GetCountdown());
  RaceScoreLinks(false);
}

void ServerRacingRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }
void ServerDerbyRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }
void ServerDemoRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveRaceScore(); }

void ServerRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerDistanceToFirst>("DistanceToFirst");
  Add<KGAME::ServerRaceRules>("RaceRules");
  AddValue("RaceRules.GameMode", param->eventSettings->GetGameMode());
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::raceStarted, "RaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerRaceRules, OnRaceStarted), Under("RaceRules"));
  AddByName("GameMode.RaceScore", "ServerRacingRaceScore");
  CountdownChain();
  // A test run's AI cars all race to the line.
  if (param->eventSettings->IsTestRun) AddValue("RaceRules.WaitForEveryCar", true);
}

void ServerDerbyRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerTeamDivider>("TeamDivider");
  Add<KGAME::ServerDerbyRules>("DerbyRules");
  AddByName("GameMode.RaceScore", "ServerDerbyRaceScore");
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::raceStarted, "RaceStarted")
      .To(K_LINK_MEMBER(KGAME::ServerDerbyRules, OnRaceStarted), Under("DerbyRules"));
  CountdownChain();
  LinkEvent<KGAME::ServerConnectionStateManager, int>(
      "ConnectionStateManager", &KGAME::ServerConnectionStateManager::playerDisconnected, "PlayerDisconnected")
      .To(K_LINK_MEMBER(KGAME::ServerDerbyRules, OnPlayerDisconnected), Under("DerbyRules"));
}

void ServerDemoRule::AddComponents(const GameComponentLoadRuleParam*) {
  AddByName("GameMode.RaceScore", "ServerDerbyRaceScore");
  Add<KGAME::ServerDemoRules>("ServerDemoRules");
  CountdownChain();
}

void ServerEditorModeRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Add<KGAME::ServerDistanceToFirst>("DistanceToFirst");
  Add<KGAME::ServerRaceRules>("RaceRules");
  AddValue("RaceRules.GameMode", param->eventSettings->GetGameMode());
  CountdownChain();
}

void ServerCarTuningRule::LinkComponents(const GameComponentLoadRuleParam*) {
  for (const char* path : {"AI.MasterAI", "DamageRules.HitpointDamageRules", "FragTracker", "GameMode.RaceScore",
                           "RaceRules"}) {
    RemoveComponent(path);
  }
  RaceScoreLinks(true);
}

void ServerNetRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerCountdownStarter>("Game.EndSynchronizeCountdown");
  AddValue("Game.EndSynchronizeCountdown.Countdown", 10000);
  AddValue("Game.StartSynchronizeCountdown.Countdown", 5008);
  LinkEvent<KGAME::ServerCountdownStarter>("Game.StartSynchronizeCountdown",
                                           &KGAME::ServerCountdownStarter::countdownFinished, "CountdownFinished")
      .To(K_LINK_MEMBER(KGAME::ServerGameRules, StartRace), Under("GameRules"));
  LinkEvent<KGAME::ServerGameRules>("GameRules", &KGAME::ServerGameRules::postRaceCountdownStarted,
                                    "PostRaceCountdownStarted")
      .To(K_LINK_MEMBER(KGAME::ServerCountdownStarter, StartCountdown), Under("Game.EndSynchronizeCountdown"));
}

void ServerAICrashRacingV2Rule::AddComponents(const GameComponentLoadRuleParam* param) {
  KCORE::Array<KCORE::String> ai;
  KCORE::Array<KCORE::String> humans;
  for (const PlayerEventSettings* player : param->eventSettings->GetPlayers()) {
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
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool ? pool->GetString(Under("DatabasePath"), KCORE::String()) : KCORE::String();
}

void PlayerRuleShared::WriteDatabaseRefs() {
  const KCORE::String car = CarDatabasePath();
  AddValue("DamageRules.DatabasePathRef", car + ".Gameplay.RacingDamage");
  AddValue("Boost.DatabasePathRef", car + ".Gameplay.RacingBoost");
}

void PlayerRuleShared::RemoveDatabaseRefs() {
  RemoveValue("DamageRules.DatabasePathRef");
  RemoveValue("Boost.DatabasePathRef");
}

void PlayerRuleShared::ModeBody(Mode mode) {
  AddByName("SlipstreamAmount", "ServerSlipstreamAmount");
  if (mode != Mode::Editor) WriteDatabaseRefs();
  AddByName("RaceScore", "ServerPlayerRaceScore");
  const bool derby = mode == Mode::Derby;
  AddValue("RaceScore.Scoring.ComboSettingsPath",
           KCORE::PropertyPath(derby ? "Settings.Gameplay.Scoring.Derby.Combo" : "Settings.Gameplay.Scoring.Racing.Combo"));
  AddValue("RaceScore.Scoring.DriftingScorePath", KCORE::PropertyPath(derby ? "Settings.Gameplay.Scoring.Derby.Drifting"
                                                                            : "Settings.Gameplay.Scoring.Racing.Drifting"));
  if (derby) AddByName("TeamInfo", "ServerPlayerTeamInfo");
  // The health component never fires the event once named here: the boost
  // stops on a wreck, as in car tuning.
  LinkRow("CarHealth", "ServerCarHealth", "Wrecked").ToBase("ServerCarBoost", "OnCarWrecked", "Boost");
  LinkRow("CarReset", "ServerCarReset", "ResetDone").ToBase("ServerCarBoost", "OnResetDone", "Boost");
  if (mode == Mode::Racing) {
    LinkRow("CarRespawn", "ServerCarRespawn", "Respawned").ToRoot("ServerRaceRules", "OnRespawned", "RaceRules");
    LinkEvent<KGAME::ServerCarRespawn, int>("CarRespawn", &KGAME::ServerCarRespawn::outOfRespawns, "OutOfRespawns")
        .To(K_LINK_MEMBER(KGAME::ServerRaceRules, OnOutOfRespawns), ServerRaceRootPath(GetRootPath(), "RaceRules"));
  }
  LinkRow("MomentumTracker", "ServerMomentumTracker", "DamageCaused").ToBase("ServerRageBoost", "OnDamageCaused", "Boost");
  if (derby) {
    LinkEvent<KGAME::ServerMomentumTracker, int>("MomentumTracker", &KGAME::ServerMomentumTracker::damageCaused,
                                                 "DamageCaused")
        .To(K_LINK_MEMBER(KGAME::ServerPlayerRaceStatus, OnDamageCaused), Under("RaceStatus"));
  }
  LinkRow("MomentumTracker", "ServerMomentumTracker", "DamageReceived")
      .ToBase("ServerRageBoost", "OnDamageReceived", "Boost");
  LinkRow("RaceScore", "ServerPlayerRaceScore", "ActivationsUpdated")
      .ToBase("ServerRageBoost", "OnActivationsUpdated", "Boost");
  LinkRow("GameplayTableLoader", "ServerGameplayTableLoader", "BoostTableLoaded")
      .ToBase("ServerSlipstreamAmount", "OnBoostTableLoaded", "SlipstreamAmount");
}

void PlayerRuleShared::DamageRulesRepairLink(bool remove) {
  using Health = KGAME::ServerCarHealth;
  auto repaired = remove ? UnlinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired")
                         : LinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired");
  repaired.To(K_LINK_MEMBER(KGAME::ServerHitpointDamageRules, OnCarRepaired),
              GetRootPath() + KCORE::PropertyPath("DamageRules.HitpointDamageRules"));
}

void PlayerRuleShared::FailRaceLink() {
  LinkEvent<KGAME::ServerCarRespawn, int>("CarRespawn", &KGAME::ServerCarRespawn::outOfRespawns, "OutOfRespawns")
      .To(K_LINK_MEMBER(KGAME::ServerGameRules, FailRace), ServerRaceRootPath(GetRootPath(), "GameRules"));
}

void ServerPlayerCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const PlayerEventSettings& player = *param->player;
  const bool ai = player.GetType() == PT::AI;
  AddValue("CarId", player.GetId());
  AddValue("Human", !ai);
  AddValueLink<KCORE::String>("DatabasePath", player.CarDatabasePathPath());
  AddByName("Boost", "ServerRageBoost");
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
  LinkRow("MotionTracker", "ServerPlayerMotionTracker", "StoppedTracking")
      .ToRoot("ServerRaceScore", "OnStoppedTracking", "GameMode.RaceScore");
  // The repair runs first among the respawn's listeners.
  LinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerCarHealth, Repair), Under("CarHealth"));
  LinkRow("CarRespawn", "ServerCarRespawn", "Respawned")
      .ToBase("ServerCarBoost", "OnRespawned", "Boost")
      .ToBase("ServerPlayerRaceScore", "OnRespawned", "RaceScore");
  LinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerHitpointDamage, OnRespawned), Under("HitpointDamage"));
  LinkRow("GameplayTableLoader", "ServerGameplayTableLoader", "BoostTableLoaded")
      .ToBase("ServerCarBoost", "OnBoostTableLoaded", "Boost");
  Add<KGAME::ServerDamageProtection>("DamageProtection");
  Add<KGAME::ServerMomentumTracker>("MomentumTracker");
  Add<KGAME::ServerGameplayTableLoader>("GameplayTableLoader");
  LinkRow("RaceScore", "ServerPlayerRaceScore", "ScoreAdded").ToBase("ServerCarBoost", "OnScoreAdded", "Boost");
}

void ServerPlayerHumanRule::AddComponents(const GameComponentLoadRuleParam*) {
  Add<KGAME::ServerCutsceneProtection>("CutsceneProtection");
  LinkEvent<KGAME::ServerCutsceneProtection, bool>("CutsceneProtection",
                                                    &KGAME::ServerCutsceneProtection::protectionSet, "ProtectionSet")
      .To(K_LINK_MEMBER(KGAME::ServerDamageProtection, SetEnabled), Under("DamageProtection"));
}

void ServerPlayerCommonRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const KCORE::String car = CarDatabasePath();
  Add<KGAME::ServerRacePositionTracker>("RacePositionTracker");
  Add<KGAME::ServerPlayerRivalTracker>("RivalTracker");
  Add<KGAME::ServerPlayerFragHelper>("FragHelper");
  AddValue("RivalTracker.TimePath", KCORE::PropertyPath("Settings.Gameplay.GameModes.Racing.RivalTime"));
  Add<KGAME::ServerPlayerHitpointDamage>("HitpointDamage");
  AddValue("HitpointDamage.EnableAIToAIDamageProtection", false);
  const bool demoHuman = IsMode(param, GameMode::Demo) && param->player->GetType() == PT::Human;
  AddValue("HitpointDamage.EnableDamage", !demoHuman);
  AddValue("HitpointDamage.ResetArmorOnRespawn", true);
  AddValue("HitpointDamage.IsRace", IsMode(param, GameMode::Racing));
  AddValue("HitpointDamage.InitialHealthLevel", 1.0f);
  Add<KGAME::ServerPlayerRaceStatus>("RaceStatus");
  AddValue("RaceStatus.EnableContactTimer", param->eventSettings->IsContactTimerEnabled());
  AddByName("DriftingAmount", "ServerDriftingAmount");
  AddByName("AirtimeAmount", "ServerAirtimeAmount");
  AddValue("DamageRules.DatabasePathRef", car + ".Gameplay.RacingDamage");
  AddValue("Boost.DatabasePathRef", car + ".Gameplay.RacingBoost");
  Add<KGAME::ServerPlayerStatisticsTracker>("StatisticsTracker");
  AddByName("CollectableManager", "ServerCollectableManager");
  LinkRow("CollectableManager", "ServerCollectableManager", "CollectableCollected")
      .ToRoot("ServerRaceScore", "OnCollectableCollected", "GameMode.RaceScore");
  LinkRow("RacePositionTracker", "ServerRacePositionTracker", "LapCompleted")
      .ToRoot("ServerRaceScore", "OnLapCompleted", "GameMode.RaceScore");
  LinkRow("Boost", "ServerCarBoost", "BoostStarted")
      .ToBase("ServerPlayerStatisticsTracker", "OnBoostStarted", "StatisticsTracker");
  LinkRow("Boost", "ServerCarBoost", "BoostStopped")
      .ToBase("ServerPlayerStatisticsTracker", "OnBoostStopped", "StatisticsTracker");
  LinkRow("RaceScore", "ServerPlayerRaceScore", "ActivationsUpdated")
      .ToRoot("ServerRaceScore", "OnActivationsUpdated", "GameMode.RaceScore")
      .ToBase("ServerCarBoost", "OnActivationsUpdated", "Boost");
  LinkRow("RaceScore", "ServerPlayerRaceScore", "CollisionAwarded")
      .ToRoot("ServerRaceScore", "OnCollisionAwarded", "GameMode.RaceScore");
  LinkRow("HitpointDamage", "ServerPlayerHitpointDamage", "DamageApplied")
      .ToRoot("ServerRaceScore", "OnDamageApplied", "GameMode.RaceScore");
  LinkRow("CarHealth", "ServerCarHealth", "Wrecked")
      .ToRoot("ServerRaceScore", "OnWrecked", "GameMode.RaceScore")
      .ToBase("ServerPlayerRaceScore", "OnWrecked", "RaceScore");
  DamageLinks(false);
}

// The damage classes' typed links; car tuning takes them out again.
void PlayerRuleShared::DamageLinks(bool remove) {
  const KCORE::PropertyPath frags = GetRootPath() + KCORE::PropertyPath("FragTracker");
  const KCORE::PropertyPath rules = GetRootPath() + KCORE::PropertyPath("DamageRules.HitpointDamageRules");
  using Health = KGAME::ServerCarHealth;
  auto wrecked = remove ? UnlinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked")
                        : LinkEvent<Health, int, uint32_t>("CarHealth", &Health::wrecked, "Wrecked");
  wrecked.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnWrecked), frags);
  auto repaired = remove ? UnlinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired")
                         : LinkEvent<Health, int>("CarHealth", &Health::repaired, "Repaired");
  repaired.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnRepaired), frags);
  using Helper = KGAME::ServerPlayerFragHelper;
  auto shockwave =
      remove ? UnlinkEvent<Helper, int, int, int>("FragHelper", &Helper::shockwaveFragReported, "ShockwaveFrag")
             : LinkEvent<Helper, int, int, int>("FragHelper", &Helper::shockwaveFragReported, "ShockwaveFrag");
  shockwave.To(K_LINK_MEMBER(KGAME::ServerFragTracker, OnShockwaveFrag), frags);
  using Momentum = KGAME::ServerMomentumTracker;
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

void ServerPlayerRacingRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }
void ServerPlayerDerbyRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }
void ServerPlayerDemoRule::LinkComponents(const GameComponentLoadRuleParam*) { RemoveDatabaseRefs(); }

void ServerPlayerRacingRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Racing); }
void ServerPlayerDerbyRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Derby); }
void ServerPlayerDemoRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Derby); }
void ServerPlayerEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) { ModeBody(Mode::Editor); }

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
  static const Row kRows[] = {
      {"CarReset", "ServerCarReset", "ResetDone", true, "FragTracker", "ServerFragTracker", "OnRepaired"},
      {"CarRespawn", "ServerCarRespawn", "OutOfRespawns", true, "RaceRules", "ServerRaceRules", "OnOutOfRespawns"},
      {"CarRespawn", "ServerCarRespawn", "Respawned", true, "RaceRules", "ServerRaceRules", "OnRespawned"},
      {"CarRespawn", "ServerCarRespawn", "Respawned", false, "RaceScore", "ServerPlayerRaceScore", "OnRespawned"},
      {"CollectableManager", "ServerCollectableManager", "CollectableCollected", true, "GameMode.RaceScore",
       "ServerRaceScore", "OnCollectableCollected"},
      {"HitpointDamage", "ServerPlayerHitpointDamage", "DamageApplied", true, "GameMode.RaceScore", "ServerRaceScore",
       "OnDamageApplied"},
      {"RaceScore", "ServerPlayerRaceScore", "ActivationsUpdated", true, "GameMode.RaceScore", "ServerRaceScore",
       "OnActivationsUpdated"},
      {"RaceScore", "ServerPlayerRaceScore", "ActivationsUpdated", false, "Boost", "ServerCarBoost",
       "OnActivationsUpdated"},
      {"RaceScore", "ServerPlayerRaceScore", "ScoreAdded", false, "Boost", "ServerCarBoost", "OnScoreAdded"},
      {"RaceScore", "ServerPlayerRaceScore", "CollisionAwarded", true, "GameMode.RaceScore", "ServerRaceScore",
       "OnCollisionAwarded"},
      {"MotionTracker", "ServerPlayerMotionTracker", "StoppedTracking", true, "GameMode.RaceScore", "ServerRaceScore",
       "OnStoppedTracking"},
      {"RacePositionTracker", "ServerRacePositionTracker", "LapCompleted", true, "GameMode.RaceScore",
       "ServerRaceScore", "OnLapCompleted"},
      {"CarHealth", "ServerCarHealth", "Wrecked", true, "GameMode.RaceScore", "ServerRaceScore", "OnWrecked"},
      {"CarHealth", "ServerCarHealth", "Wrecked", false, "RaceScore", "ServerPlayerRaceScore", "OnWrecked"},
      {"CarHealth", "ServerCarHealth", "UnfiredEvent", true, "FragTracker", "ServerFragTracker", "OnCarTakenDown"},
      {"CarReset", "ServerCarReset", "ResetDone", false, "CarHealth", "ServerCarHealth", "Reset"},
  };
  for (const Row& row : kRows) {
    auto rows = UnlinkRow(row.source, row.sourceClass, row.event);
    if (row.rootTarget) {
      rows.ToRoot(row.targetClass, row.handler, row.target);
    } else {
      rows.ToBase(row.targetClass, row.handler, row.target);
    }
  }
  UnlinkEvent<KGAME::ServerCarRespawn>("CarRespawn", &KGAME::ServerCarRespawn::respawned, "Respawned")
      .To(K_LINK_MEMBER(KGAME::ServerPlayerHitpointDamage, OnRespawned), Under("HitpointDamage"));
  DamageRulesRepairLink(true);
  DamageLinks(true);
}

void ServerPlayerCarTuningRule::AddComponents(const GameComponentLoadRuleParam*) {
  AddByName("Boost", "ServerCarBoost");
  LinkRow("CarHealth", "ServerCarHealth", "Wrecked").ToBase("ServerCarBoost", "OnCarWrecked", "Boost");
}

// Network games leave the race to the session: only a local race fails.
void ServerPlayerHumanRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (!param->eventSettings->GetNetworkMode()) FailRaceLink();
}
void ServerPlayerHumanDerbyRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (!param->eventSettings->GetNetworkMode()) FailRaceLink();
}
void ServerPlayerHumanDemoRule::AddComponents(const GameComponentLoadRuleParam* param) {
  if (!param->eventSettings->GetNetworkMode()) FailRaceLink();
}
void ServerPlayerHumanEditorModeRule::AddComponents(const GameComponentLoadRuleParam*) { FailRaceLink(); }
