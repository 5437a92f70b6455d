/*
 * Loads a game server from event settings and compares the components, values and links its load
 * rules create with tables written out by hand. Each Block function holds one rule's share of the
 * expected composition; the mode test appends the shares that apply, puts the player's path in
 * place of the car marker and compares the sum with a dump of the loaded server. The fixture owns
 * the event, the server and the database handles, and Load or LoadCars must run before a test uses
 * server. Tests that load in a loop give each round its own property pool and take down the
 * server, then the event, before the fixture's pool is made current again. The later tests drive
 * the built components directly: countdowns, boost tables and hit-point damage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "EventSettings.h"
#include "Server.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/AIParentChild.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/CompositionDump.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/boost/ServerBoost.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/reset/ServerCarLife.h"
#include "kgame/race/state/ServerGameRules.h"

namespace {

using Lines = std::vector<std::string>;

// Owns event and server as raw pointers. The server is built with the event's pointer, so wherever
// both go, the server goes first. A test that deletes them itself must set them to null, or
// TearDown would delete them again.
class ServerCompositionTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Created after the base's SetUp, so the pool is in place first; the looping tests keep the
    // same order when they switch pools.
    event = new EventSettings("EventSettings");
  }
  void TearDown() override {
    // Null when a test used only local servers or has already taken its own down.
    if (server) {
      server->Shutdown();
      delete server;
    }
    delete event;
    event = nullptr;
    // The handles go after the server, whose components may still use tables from these databases,
    // and before the base tears down its pool.
    held.clear();
    PoolTest::TearDown();
  }
  // Loads a race of the given players (H human, A AI) on a fresh server.
  Lines Load(int mode, int ai, bool network, const char* players) {
    // All settings are written before the server exists, because its rule sets are chosen from the
    // mode and the player list.
    event->SetGameMode(mode);
    event->SetAIGameMode(ai);
    event->SetNetworkMode(network);
    // One entry per character: "HAA" makes three players, and an empty string makes none, so the
    // loop below does not run.
    event->CreatePlayerEntries(static_cast<int>(std::char_traits<char>::length(players)));
    for (std::size_t i = 0; players[i]; ++i) {
      // Only 'A' gives an AI player; any other character counts as human.
      event->GetPlayers()[i]->SetType(players[i] == 'A' ? PlayerEventSettings::AI : PlayerEventSettings::Human);
    }
    // server must be null here, since the pointer is overwritten without a delete. The looping
    // tests clear it at the end of each round.
    server = new Server(nullptr, "Server", event);
    server->CreateLoadRuleSets();
    KENGINE::ComponentLoader& loader = server->GetComponentLoader();
    loader.Start(server, "Server");
    // Loading goes in steps; running until Step returns false lets the dump see the whole
    // composition.
    while (loader.Step()) {
    }
    return KENGINE::DescribeComposition(loader, "Server");
  }
  // Loads the game's own databases named, listed as the program lists them;
  // the handles keep them loaded until the test ends.
  void LoadSampleDatabases(std::initializer_list<const char*> databases) {
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    const std::string folder = std::string(KLIB_TEST_DATA_DIR) + "/database";
    handler->SetFolder(folder.c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(handler->ReadDatabaseList(folder.c_str(), "databases.ini"));
    for (const char* database : databases) {
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(database)));
      ASSERT_TRUE(held.back()) << database;
    }
    // Loading needs repeated updates. The bound of 2000000 rounds turns a database that never
    // finishes into a failed assertion instead of an endless loop.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
    ASSERT_TRUE(handler->IsAllLoaded());
  }
  // Fills the event with one player a car type and loads the server's race.
  void LoadCars(int mode, int ai, const char* const (&carTypes)[4], bool firstHuman) {
    // The array reference fixes the size at four at compile time, matching the four entries
    // created below. Unlike Load it returns no dump; its callers look at the components instead.
    event->SetGameMode(mode);
    event->SetAIGameMode(ai);
    event->SetNetworkMode(false);
    event->CreatePlayerEntries(4);
    for (int i = 0; i < 4; ++i) {
      // firstHuman affects player 0 only; players 1 to 3 are AI either way.
      event->GetPlayers()[i]->SetType(i == 0 && firstHuman ? PlayerEventSettings::Human : PlayerEventSettings::AI);
      // Must be set before the load: each car's DatabasePath is tied to this event setting, and
      // its gameplay tables are found through it.
      event->GetPlayers()[i]->SetCarDatabasePath(carTypes[i]);
    }
    server = new Server(nullptr, "Server", event);
    server->CreateLoadRuleSets();
    KENGINE::ComponentLoader& loader = server->GetComponentLoader();
    loader.Start(server, "Server");
    while (loader.Step()) {
    }
  }
  EventSettings* event = nullptr;
  Server* server = nullptr;
  std::vector<KCORE::ResourceHandle> held;
};

// ---------------------------------------------------------------------------
// The composition as the rule tables write it. "$" stands for the player's
// car path; entries and settings are compared as sorted sets, waiting link
// rows in the order of the rules that write them.

struct Block {
  Lines held;     // "entry ..." and "value ..." lines
  Lines waiting;  // "waiting ..." lines, in order; "link ..." lines of built classes, compared as a set
};

// Adds the lines of from after those already in to and keeps repeats. The order of the calls is
// thus the expected order of the waiting rows.
void Append(Block& to, const Block& from) {
  to.held.insert(to.held.end(), from.held.begin(), from.held.end());
  to.waiting.insert(to.waiting.end(), from.waiting.begin(), from.waiting.end());
}

// Puts the car path in place of each '$': "entry $.Boost ServerRageBoost" with "Cars.Car0" becomes
// "entry Cars.Car0.Boost ServerRageBoost". Text without the marker comes back unchanged.
std::string Replace(std::string text, const std::string& car) {
  for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
    text.replace(at, 1, car);
    // Steps past the inserted path, so the search never looks inside text it has just written.
    at += car.size();
  }
  return text;
}

// Lets a player rule be written once and used for each car. Shared names in the same rows, such as
// GameMode.RaceScore, carry no marker and stay as they are.
Block ForCar(const Block& block, const std::string& car) {
  Block out;
  for (const std::string& line : block.held) out.held.push_back(Replace(line, car));
  for (const std::string& line : block.waiting) out.waiting.push_back(Replace(line, car));
  return out;
}

// Takes source, event, target, handler, but the dump puts the event before the source and the
// handler before the target. Source "A", event "E", target "B" and handler "H" give "waiting E A
// -> H B".
std::string W(const char* source, const char* event, const char* target, const char* handler) {
  return std::string("waiting ") + event + " " + source + " -> " + handler + " " + target;
}
// A typed link between built classes.
std::string L(const char* source, const char* event, const char* target, const char* handler) {
  // Same layout as W. The first word decides the comparison: "link" rows are sorted and compared
  // as a set, while "waiting" rows must match in order.
  return std::string("link ") + event + " " + source + " -> " + handler + " " + target;
}

// Expected in each mode, even with no mode set. The editor flag changes one thing, the event that
// starts the synchronising countdown: RaceStarted in the editor, PreRaceStarted elsewhere.
Block IngameCommon(bool editor) {
  return {{"entry AI.ServerAIPropertyOverrider ServerAIPropertyOverrider",
           "value AI.ServerAIPropertyOverrider.EventPath path = ", "entry Engine.Synchronizer ServerSynchronizationPoint",
           "entry Game.Reset ServerResetComponent", "entry Game.StartSynchronizeCountdown ServerCountdownStarter",
           "entry GameRules ServerGameRules"},
          {L("GameRules", editor ? "ServerGameRules::RaceStarted" : "ServerGameRules::PreRaceStarted",
             "Game.StartSynchronizeCountdown", "ServerCountdownStarter::StartCountdown")}};
}

// Without its race score entry, which the mode rules decide; car tuning
// takes back the frags, the hit-point damage and the race score's links.
Block CommonRacing(bool network, bool carTuning) {
  Block b{{"entry ConnectionStateManager ServerConnectionStateManager",
           std::string("value ConnectionStateManager.Enabled bool = ") + (network ? "true" : "false"),
           "entry ServerScoreList ServerScoreList", "entry Game.CountdownStarter ServerCountdownStarter",
           "value Game.CountdownStarter.Countdown int = 3000"},
          {}};
  // The player blocks use the same flag to drop the links that lead to these entries, so the two
  // sides have to change together.
  if (!carTuning) {
    b.held.push_back("entry FragTracker ServerFragTracker");
    b.held.push_back("entry DamageRules.HitpointDamageRules ServerHitpointDamageRules");
    b.waiting = {L("GameRules", "ServerGameRules::RaceStarted", "GameMode.RaceScore", "ServerRaceScore::OnRaceStarted"),
                 L("GameRules", "ServerGameRules::RaceFinished", "GameMode.RaceScore",
                   "ServerRaceScore::OnRaceFinished")};
  }
  return b;
}

// The end of the synchronising countdown starts the game countdown. The racing, derby, demo and
// editor blocks share this link; car tuning and the load without a mode do not expect it.
const std::string kCountdownChain = L("Game.StartSynchronizeCountdown", "ServerCountdownStarter::CountdownFinished",
                                      "Game.CountdownStarter", "ServerCountdownStarter::StartCountdown");

// RaceRules.GameMode is 1 here and 3 in EditorGame, the same numbers the mode test passes for
// those two modes.
Block RacingGame() {
  return {{"entry DistanceToFirst ServerDistanceToFirst", "entry RaceRules ServerRaceRules",
           "value RaceRules.GameMode int = 1", "entry GameMode.RaceScore ServerRacingRaceScore"},
          {L("GameRules", "ServerGameRules::RaceStarted", "RaceRules", "ServerRaceRules::OnRaceStarted"),
           kCountdownChain}};
}
// Serves both derby and team derby, which expect the same game-wide rows. A disconnected player is
// reported to the derby rules even in a local game, because CommonRacing adds the connection
// manager there too.
Block DerbyGame() {
  return {{"entry TeamDivider ServerTeamDivider", "entry DerbyRules ServerDerbyRules",
           "entry GameMode.RaceScore ServerDerbyRaceScore"},
          {L("GameRules", "ServerGameRules::RaceStarted", "DerbyRules", "ServerDerbyRules::OnRaceStarted"),
           L("ConnectionStateManager", "ServerConnectionStateManager::PlayerDisconnected", "DerbyRules",
             "ServerDerbyRules::OnPlayerDisconnected"),
           kCountdownChain}};
}
// Shares the derby's race score class but has its own rules component, and expects no link from
// RaceStarted to that component.
Block DemoGame() {
  return {{"entry GameMode.RaceScore ServerDerbyRaceScore", "entry ServerDemoRules ServerDemoRules"},
          {kCountdownChain}};
}
// Uses the same distance and rules components as a race, but the plain ServerRaceScore, and it has
// no link from RaceStarted to RaceRules.
Block EditorGame() {
  return {{"entry DistanceToFirst ServerDistanceToFirst", "entry RaceRules ServerRaceRules",
           "value RaceRules.GameMode int = 3", "entry GameMode.RaceScore ServerRaceScore"},
          {kCountdownChain}};
}
// Added on top of the mode's own rows. The entry for StartSynchronizeCountdown comes from
// IngameCommon, so only its value is listed here. In a network game the end of that countdown also
// starts the race, besides starting the game countdown through kCountdownChain.
Block NetGame() {
  return {{"entry Game.EndSynchronizeCountdown ServerCountdownStarter",
           "value Game.EndSynchronizeCountdown.Countdown int = 10000",
           "value Game.StartSynchronizeCountdown.Countdown int = 5008"},
          {L("Game.StartSynchronizeCountdown", "ServerCountdownStarter::CountdownFinished", "GameRules",
             "ServerGameRules::StartRace"),
           L("GameRules", "ServerGameRules::PostRaceCountdownStarted", "Game.EndSynchronizeCountdown",
             "ServerCountdownStarter::StartCountdown")}};
}
// Expected only for AI mode 1 outside car tuning. The callers pass full tracker paths, since these
// rows are not run through ForCar.
Block CrashRacingAI(const Lines& ai, const Lines& humans) {
  auto list = [](const Lines& trackers) {
    std::string text = "[";
    // Writes the array as the dump prints it: trackers a and b give ["a", "b"], and an empty list
    // gives []. The comma goes before each item but the first.
    for (std::size_t i = 0; i < trackers.size(); ++i) text += (i ? ", \"" : "\"") + trackers[i] + "\"";
    return text + "]";
  };
  return {{"entry AI.MasterAI ServerMasterAICombatRacingV2",
           "value AI.MasterAI.AIRacePositionTrackers string[] = " + list(ai),
           "value AI.MasterAI.HumanRacePositionTrackers string[] = " + list(humans),
           "value AI.MasterAI.DatabasePath path = Data.CurrentAI.GameModes.CombatRacingV2"},
          {}};
}

// The common player rule; carTuning leaves out what car tuning takes back.
Block PlayerCommon(int id, bool ai, bool carTuning) {
  const std::string n = std::to_string(id);
  // The id is counted from zero and appears both in the values and in the name of the event
  // setting. DatabasePath names that setting as its source instead of a fixed value. Outside car
  // tuning the boost is a ServerRageBoost; the boost table test reaches it by a cast to
  // ServerCarBoost, which is why ServerCarBoost handlers can be listed for both classes.
  Block b{{"value $.CarId int = " + n, std::string("value $.Human bool = ") + (ai ? "false" : "true"),
           "value $.DatabasePath string <- EventSettings.Player" + n + ".CarDatabasePath",
           carTuning ? "entry $.Boost ServerCarBoost" : "entry $.Boost ServerRageBoost",
           std::string("value $.Boost.AIPlayer bool = ") + (ai ? "true" : "false"),
           "value $.Boost.EnableRecharge bool = true", "value $.Boost.DistanceToFirstRecharge bool = false",
           "entry $.CarHealth ServerCarHealth", "entry $.CarReset ServerCarReset", "entry $.CarRespawn ServerCarRespawn",
           "entry $.ContactTracker ServerPlayerContactTracker", "entry $.MotionTracker ServerPlayerMotionTracker",
           "value $.MotionTracker.CarId int = " + n, "entry $.DamageProtection ServerDamageProtection",
           "entry $.MomentumTracker ServerMomentumTracker", "entry $.GameplayTableLoader ServerGameplayTableLoader"},
          {}};
  // Both links end at components that CommonRacing or the mode block adds, and neither is there in
  // car tuning.
  if (!carTuning) {
    b.waiting.push_back(L("$.CarHealth", "ServerCarHealth::Repaired", "DamageRules.HitpointDamageRules",
                          "ServerHitpointDamageRules::OnCarRepaired"));
    b.waiting.push_back(L("$.MotionTracker", "ServerPlayerMotionTracker::StoppedTracking", "GameMode.RaceScore",
                          "ServerRaceScore::OnStoppedTracking"));
  }
  // Written out in full, but the text is the same as L would build. A respawn repairs the car in
  // every mode, car tuning included.
  b.waiting.push_back("link ServerCarRespawn::Respawned $.CarRespawn -> ServerCarHealth::Repair $.CarHealth");
  b.waiting.push_back(L("$.CarRespawn", "ServerCarRespawn::Respawned", "$.Boost", "ServerCarBoost::OnRespawned"));
  // Car tuning has no $.HitpointDamage entry, and it gets no $.RaceScore because PlayerModeRule is
  // not appended for it.
  if (!carTuning) {
    b.waiting.push_back(L("$.CarRespawn", "ServerCarRespawn::Respawned", "$.HitpointDamage",
                          "ServerPlayerHitpointDamage::OnRespawned"));
    b.waiting.push_back(
        L("$.CarRespawn", "ServerCarRespawn::Respawned", "$.RaceScore", "ServerPlayerRaceScore::OnRespawned"));
  }
  b.waiting.push_back(L("$.GameplayTableLoader", "ServerGameplayTableLoader::BoostTableLoaded", "$.Boost",
                        "ServerCarBoost::OnBoostTableLoaded"));
  // Needs $.RaceScore as its source, so it falls away in car tuning like the links above.
  if (!carTuning) {
    b.waiting.push_back(L("$.RaceScore", "ServerPlayerRaceScore::ScoreAdded", "$.Boost", "ServerCarBoost::OnScoreAdded"));
  }
  return b;
}

// Appended for human players only. The link's target, $.DamageProtection, comes from PlayerCommon,
// so this block makes sense only together with that one.
Block PlayerHuman() {
  return {{"entry $.CutsceneProtection ServerCutsceneProtection"},
          {L("$.CutsceneProtection", "ServerCutsceneProtection::ProtectionSet", "$.DamageProtection",
             "ServerDamageProtection::SetEnabled")}};
}

// Expected in every mode but none. The racing flag is true for the racing mode alone, so derby,
// demo, editor and car tuning all expect IsRace to be false.
Block PlayerCommonRacing(bool racing, bool damage, bool carTuning) {
  Block b{{"entry $.RacePositionTracker ServerRacePositionTracker", "entry $.RivalTracker ServerPlayerRivalTracker",
           "entry $.FragHelper ServerPlayerFragHelper",
           "value $.RivalTracker.TimePath path = Settings.Gameplay.GameModes.Racing.RivalTime",
           "value $.HitpointDamage.EnableAIToAIDamageProtection bool = false",
           std::string("value $.HitpointDamage.EnableDamage bool = ") + (damage ? "true" : "false"),
           "value $.HitpointDamage.ResetArmorOnRespawn bool = true",
           std::string("value $.HitpointDamage.IsRace bool = ") + (racing ? "true" : "false"),
           "value $.HitpointDamage.InitialHealthLevel float = 1", "entry $.RaceStatus ServerPlayerRaceStatus",
           "value $.RaceStatus.EnableContactTimer bool = false", "entry $.DriftingAmount ServerDriftingAmount",
           "entry $.AirtimeAmount ServerAirtimeAmount",
           "value $.DamageRules.DatabasePathRef string = \".Gameplay.RacingDamage\"",
           "value $.Boost.DatabasePathRef string = \".Gameplay.RacingBoost\"",
           "entry $.StatisticsTracker ServerPlayerStatisticsTracker",
           "entry $.CollectableManager ServerCollectableManager"},
          {}};
  // Only the entry depends on car tuning. The $.HitpointDamage values above are expected either
  // way, so in car tuning they stand without their component.
  if (!carTuning) b.held.push_back("entry $.HitpointDamage ServerPlayerHitpointDamage");
  // The first four places matter: all[2] and all[3] must stay the BoostStarted and BoostStopped
  // links, because car tuning picks them by index at the end. A link added above them would shift
  // that choice.
  const Lines all = {
      L("$.CollectableManager", "ServerCollectableManager::CollectableCollected", "GameMode.RaceScore",
        "ServerRaceScore::OnCollectableCollected"),
      L("$.RacePositionTracker", "ServerRacePositionTracker::LapCompleted", "GameMode.RaceScore",
        "ServerRaceScore::OnLapCompleted"),
      L("$.Boost", "ServerCarBoost::BoostStarted", "$.StatisticsTracker",
        "ServerPlayerStatisticsTracker::OnBoostStarted"),
      L("$.Boost", "ServerCarBoost::BoostStopped", "$.StatisticsTracker",
        "ServerPlayerStatisticsTracker::OnBoostStopped"),
      L("$.FragHelper", "ServerPlayerFragHelper::ShockwaveFrag", "FragTracker", "ServerFragTracker::OnShockwaveFrag"),
      L("$.RaceScore", "ServerPlayerRaceScore::ActivationsUpdated", "GameMode.RaceScore",
        "ServerRaceScore::OnActivationsUpdated"),
      L("$.RaceScore", "ServerPlayerRaceScore::ActivationsUpdated", "$.Boost", "ServerCarBoost::OnActivationsUpdated"),
      L("$.RaceScore", "ServerPlayerRaceScore::CollisionAwarded", "GameMode.RaceScore",
        "ServerRaceScore::OnCollisionAwarded"),
      L("$.HitpointDamage", "ServerPlayerHitpointDamage::DamageApplied", "GameMode.RaceScore",
        "ServerRaceScore::OnDamageApplied"),
      L("$.CarHealth", "ServerCarHealth::Wrecked", "GameMode.RaceScore", "ServerRaceScore::OnWrecked"),
      L("$.CarHealth", "ServerCarHealth::Wrecked", "FragTracker", "ServerFragTracker::OnWrecked"),
      L("$.CarHealth", "ServerCarHealth::Wrecked", "$.RaceScore", "ServerPlayerRaceScore::OnWrecked"),
      L("$.CarHealth", "ServerCarHealth::Repaired", "FragTracker", "ServerFragTracker::OnRepaired"),
      L("$.MomentumTracker", "ServerMomentumTracker::DamageReceived", "DamageRules.HitpointDamageRules",
        "ServerHitpointDamageRules::OnDamageReceived"),
      L("$.GameplayTableLoader", "ServerGameplayTableLoader::DamageTableLoaded", "$.HitpointDamage",
        "ServerPlayerHitpointDamage::OnDamageTableLoaded"),
  };
  // Car tuning keeps only the boost's statistics links.
  b.waiting = carTuning ? Lines{all[2], all[3]} : all;
  return b;
}

// Groups the game modes by the player rule they use. Team derby and demo are treated as Derby; car
// tuning has its own block, and no mode uses none of these.
enum class PlayerMode { Racing, Derby, Editor };

Block PlayerModeRule(PlayerMode mode) {
  const bool derby = mode == PlayerMode::Derby;
  // The editor falls on the racing side, so its combo and drifting paths are the racing ones.
  const std::string scoring = derby ? "Derby" : "Racing";
  Block b{{"entry $.SlipstreamAmount ServerSlipstreamAmount", "entry $.RaceScore ServerPlayerRaceScore",
           "value $.RaceScore.Scoring.ComboSettingsPath path = Settings.Gameplay.Scoring." + scoring + ".Combo",
           "value $.RaceScore.Scoring.DriftingScorePath path = Settings.Gameplay.Scoring." + scoring + ".Drifting"},
          {L("$.CarHealth", "ServerCarHealth::Wrecked", "$.Boost", "ServerCarBoost::OnCarWrecked"),
           L("$.CarReset", "ServerCarReset::ResetDone", "$.Boost", "ServerCarBoost::OnResetDone")}};
  // Follows the Derby rule, so plain derby and demo players expect a TeamInfo too, not just those
  // in a team derby.
  if (derby) b.held.push_back("entry $.TeamInfo ServerPlayerTeamInfo");
  if (mode == PlayerMode::Racing) {
    // The only waiting row in these tables. In a racing load each player adds one, so the ordered
    // comparison expects Car0's row before Car1's. The editor has RaceRules as well but expects
    // neither of these two links.
    b.waiting.push_back(W("$.CarRespawn", "ServerCarRespawn::Respawned", "RaceRules", "ServerRaceRules::OnRespawned"));
    b.waiting.push_back(
        L("$.CarRespawn", "ServerCarRespawn::OutOfRespawns", "RaceRules", "ServerRaceRules::OnOutOfRespawns"));
  }
  // These handlers belong to ServerRageBoost, which holds because this block is never used for car
  // tuning, where the boost is a plain ServerCarBoost.
  b.waiting.push_back(
      L("$.MomentumTracker", "ServerMomentumTracker::DamageCaused", "$.Boost", "ServerRageBoost::OnDamageCaused"));
  if (derby) {
    b.waiting.push_back(L("$.MomentumTracker", "ServerMomentumTracker::DamageCaused", "$.RaceStatus",
                          "ServerPlayerRaceStatus::OnDamageCaused"));
  }
  b.waiting.push_back(
      L("$.MomentumTracker", "ServerMomentumTracker::DamageReceived", "$.Boost", "ServerRageBoost::OnDamageReceived"));
  // PlayerCommonRacing already lists a link between the same two components for the same event,
  // but with the ServerCarBoost handler. Both are expected, as separate rows.
  b.waiting.push_back(L("$.RaceScore", "ServerPlayerRaceScore::ActivationsUpdated", "$.Boost",
                        "ServerRageBoost::OnActivationsUpdated"));
  b.waiting.push_back(L("$.GameplayTableLoader", "ServerGameplayTableLoader::BoostTableLoaded", "$.SlipstreamAmount",
                        "ServerSlipstreamAmount::OnBoostTableLoaded"));
  return b;
}

// Car tuning keeps just this link out of PlayerModeRule, so a wreck still reaches the boost.
Block CarTuningPlayer() {
  return {{}, {L("$.CarHealth", "ServerCarHealth::Wrecked", "$.Boost", "ServerCarBoost::OnCarWrecked")}};
}

// In a race the same event also goes to RaceRules through PlayerModeRule, so a local human running
// out of respawns is expected to reach both components.
Block FailRace() {
  return {{}, {L("$.CarRespawn", "ServerCarRespawn::OutOfRespawns", "GameRules", "ServerGameRules::FailRace")}};
}

// The lines of a (sorted) not in b (sorted).
Lines Difference(const Lines& a, const Lines& b) {
  // Both inputs must be sorted the same way. Repeats are counted: a line held twice in a and once
  // in b comes out once, so a row written twice does not go unnoticed.
  Lines out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Splits a dump: sorted entries and settings, then the other lines in order.
Block Split(const Lines& dump) {
  // Lines with any other prefix are dropped. "choice" and "unbound" lines go in with the waiting
  // rows; no expected table has them, so one in the dump makes the ordered comparison fail.
  Block b;
  for (const std::string& line : dump) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind("entry ", 0) == 0 || line.rfind("value ", 0) == 0) {
      b.held.push_back(line);
    } else if (line.rfind("waiting ", 0) == 0 || line.rfind("link ", 0) == 0 || line.rfind("choice ", 0) == 0 ||
               line.rfind("unbound ", 0) == 0) {
      b.waiting.push_back(line);
    }
  }
  // Only the held lines are sorted; the others keep the order of the dump, which is part of what
  // is checked.
  std::sort(b.held.begin(), b.held.end());
  return b;
}

// Builds the expected composition for each case out of the Block functions, loads the same setup
// and compares both ways. For "network racing" the game part is IngameCommon, NetGame,
// CommonRacing and RacingGame, followed by the rows of Car0 and Car1.
TEST_F(ServerCompositionTest, EveryModeWithAHumanAndAnAIPlayer) {
  enum Mode { None = 0, Racing = 1, CarTuning = 2, Editor = 3, Derby = 4, TeamDerby = 5, Demo = 6 };
  struct Case {
    const char* name;
    // ai is the AI game mode. Of the values used here only 1 adds rows to the expectation; the
    // team derby's 2 adds none.
    int mode, ai;
    bool network;
  };
  const Case cases[] = {
      {"racing, crash-racing AI", Racing, 1, false}, {"derby", Derby, 0, false},
      {"team derby, derby AI", TeamDerby, 2, false}, {"demo", Demo, 0, false},
      {"editor", Editor, 0, false},                  {"car tuning", CarTuning, 0, false},
      {"no mode", None, 0, false},                   {"network racing", Racing, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pool of its own: what one load wrote must not decide the next.
    KCORE::PropertyPool casePool;
    // The pool is made current before the new event is created, so the event and the server built
    // from it belong to this round. In the first round the delete removes the event made by SetUp;
    // later it finds null.
    KCORE::PropertyPool::MakeCurrent(&casePool);
    delete event;
    event = new EventSettings("EventSettings");
    // The game set in run order: common, AI, net, common racing, mode.
    Block expected = IngameCommon(c.mode == Editor);
    if (c.ai == 1 && c.mode != CarTuning) {
      Append(expected, CrashRacingAI({"Cars.Car1.RacePositionTracker"}, {"Cars.Car0.RacePositionTracker"}));
    }
    if (c.network) Append(expected, NetGame());
    // network and carTuning never occur together in these cases, but the block handles them
    // separately.
    if (c.mode != None) Append(expected, CommonRacing(c.network, c.mode == CarTuning));
    if (c.mode == Racing) Append(expected, RacingGame());
    if (c.mode == Derby || c.mode == TeamDerby) Append(expected, DerbyGame());
    if (c.mode == Demo) Append(expected, DemoGame());
    if (c.mode == Editor) Append(expected, EditorGame());
    // The player sets: human at Car0, AI at Car1.
    for (int id = 0; id < 2; ++id) {
      // Must agree with the "HA" passed to Load below: player 0 is human and player 1 is AI.
      const bool ai = id == 1;
      Block player = PlayerCommon(id, ai, c.mode == CarTuning);
      if (!ai) Append(player, PlayerHuman());
      if (c.mode != None) {
        // The damage flag is false for one player only, the human in a demo; the AI car in that
        // demo still expects EnableDamage to be true.
        Append(player, PlayerCommonRacing(c.mode == Racing, !(c.mode == Demo && !ai), c.mode == CarTuning));
      }
      if (c.mode == Racing) Append(player, PlayerModeRule(PlayerMode::Racing));
      // A demo shares the derby's player rule, although its game-wide block is its own.
      if (c.mode == Derby || c.mode == TeamDerby || c.mode == Demo) Append(player, PlayerModeRule(PlayerMode::Derby));
      if (c.mode == Editor) Append(player, PlayerModeRule(PlayerMode::Editor));
      if (c.mode == CarTuning) Append(player, CarTuningPlayer());
      // Local human racers fail the race out of respawns; not in the
      // editor, team derby or a network game.
      if (!ai && !c.network && (c.mode == Racing || c.mode == Derby || c.mode == Demo)) Append(player, FailRace());
      // The marker is replaced after the player's blocks are joined, so one call covers them all,
      // FailRace included.
      Append(expected, ForCar(player, "Cars.Car" + std::to_string(id)));
    }
    // Difference needs sorted input. The waiting rows stay in the order they were appended, as
    // that order is compared.
    std::sort(expected.held.begin(), expected.held.end());
    const Block actual = Split(Load(c.mode, c.ai, c.network, "HA"));
    // Two one-way differences print only the rows that do not match, where comparing the whole
    // lists would print both in full.
    EXPECT_EQ(Difference(actual.held, expected.held), Lines{}) << "written but not in the table";
    EXPECT_EQ(Difference(expected.held, actual.held), Lines{}) << "in the table but not written";
    // Links of built classes are listed before the waiting rows, in the
    // order they connect: compared as a set; the rest in order.
    auto links = [](const Lines& lines, bool wanted) {
      Lines out;
      for (const std::string& line : lines) {
        // With wanted true this keeps the "link" rows, with false everything else. Only the first
        // group is sorted afterwards.
        if ((line.rfind("link ", 0) == 0) == wanted) out.push_back(line);
      }
      if (wanted) std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(links(actual.waiting, false), links(expected.waiting, false));
    EXPECT_EQ(links(actual.waiting, true), links(expected.waiting, true));
    // Entries of classes not built yet are skipped and listed: an entry's
    // class is built when the server's factory knows it.
    KENGINE::ComponentLoader& loader = server->GetComponentLoader();
    // The class name is the text after the last space: "entry Game.Reset ServerResetComponent"
    // gives "ServerResetComponent". Each entry whose class the factory cannot find counts as one
    // failed entry.
    std::size_t unbuilt = 0;
    for (const std::string& line : actual.held) {
      if (line.rfind("entry ", 0) != 0) continue;
      const std::string className = line.substr(line.rfind(' ') + 1);
      unbuilt += server->GetComponentFactory().Find(className.c_str()) == nullptr ? 1 : 0;
    }
    EXPECT_EQ(loader.GetFailedEntries().Size(), unbuilt);
    // The cast fails on a missing component as well as on a wrong class, so this checks both for
    // the second car.
    EXPECT_NE(dynamic_cast<KGAME::ServerCarRespawn*>(server->GetComponent("Cars.Car1.CarRespawn")), nullptr);
    EXPECT_NE(server->GetComponent("Game.Reset"), nullptr);
    EXPECT_NE(server->GetComponent("Engine.Synchronizer"), nullptr);
    // The server and the event must be gone, and pool_ current again, before casePool is destroyed
    // at the end of the round.
    server->Shutdown();
    delete server;
    server = nullptr;
    delete event;
    event = nullptr;
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
}

// The player types alone decide which list a car's tracker goes into. In "HAA" Car0 is human, and
// Car1 and Car2 are AI in that order. With no players both values are still written, as empty
// arrays.
TEST_F(ServerCompositionTest, MasterAIListsFollowThePlayerTypes) {
  struct Case {
    const char* players;
    const char* ai;
    const char* humans;
  };
  const Case cases[] = {
      {"HAA", "[\"Cars.Car1.RacePositionTracker\", \"Cars.Car2.RacePositionTracker\"]",
       "[\"Cars.Car0.RacePositionTracker\"]"},
      {"", "[]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    KCORE::PropertyPool casePool;
    KCORE::PropertyPool::MakeCurrent(&casePool);
    delete event;
    event = new EventSettings("EventSettings");
    const Lines dump = Load(1, 1, false, c.players);
    // Looks for the whole line, so the order of the trackers and the separators between them count
    // too.
    EXPECT_NE(std::find(dump.begin(), dump.end(),
                        std::string("value AI.MasterAI.AIRacePositionTrackers string[] = ") + c.ai),
              dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(),
                        std::string("value AI.MasterAI.HumanRacePositionTrackers string[] = ") + c.humans),
              dump.end());
    server->Shutdown();
    delete server;
    server = nullptr;
    delete event;
    event = nullptr;
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
}

// A test race referees as a race does: its racing rules are loaded with the
// same components and values whether the event is a test run or not.
TEST_F(ServerCompositionTest, ATestRunsRacingRulesAreARacesRules) {
  std::vector<Lines> rules;
  for (const bool testRun : {false, true}) {
    SCOPED_TRACE(testRun);
    KCORE::PropertyPool casePool;
    KCORE::PropertyPool::MakeCurrent(&casePool);
    delete event;
    event = new EventSettings("EventSettings");
    // Set before Load, so that it is in place when the server chooses its rule sets. It is the
    // only setting that differs between the two rounds.
    event->IsTestRun = testRun;
    const Lines dump = Load(1, 1, false, "HAA");
    Lines own;
    // Matches anywhere in the line, so besides the entry and its values this collects the links
    // that start or end at RaceRules.
    for (const std::string& line : dump)
      if (line.find("RaceRules") != std::string::npos) own.push_back(line);
    // Without this check two empty lists would compare equal and the test would prove nothing.
    EXPECT_FALSE(own.empty());
    rules.push_back(own);
    server->Shutdown();
    delete server;
    server = nullptr;
    delete event;
    event = nullptr;
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
  // Index 0 is the ordinary race and index 1 the test run. The order of the lines has to match as
  // well as their text.
  EXPECT_EQ(rules[0], rules[1]);
}

TEST_F(ServerCompositionTest, TheGameSetThenOneSetPerPlayer) {
  // Zero players give one set, the game's own, and two players give three. The loader is never
  // started, so this looks only at what has been queued.
  for (int players : {0, 2}) {
    event->CreatePlayerEntries(players);
    // A local server, so the fixture's pointer stays null. It still needs its own Shutdown before
    // it goes out of scope.
    Server queued(nullptr, "Server", event);
    queued.CreateLoadRuleSets();
    EXPECT_EQ(queued.GetComponentLoader().GetRuleSets().Size(), static_cast<std::size_t>(1 + players));
    queued.Shutdown();
  }
  // Without a race description nothing is queued.
  Server bare(nullptr, "Server");
  bare.CreateLoadRuleSets();
  EXPECT_TRUE(bare.GetComponentLoader().GetRuleSets().IsEmpty());
  bare.Shutdown();
}

TEST_F(ServerCompositionTest, TheServersOwnHandlesAreZeroPlaceholdersTheRaceDescriptionDefines) {
  Server first(nullptr, "Server");
  // This server is given no event, and the fixture's event has had neither a mode nor players set.
  // The blocks found here are therefore placeholders that read as zero.
  for (const char* path : {"EventSettings.NumPlayers", "EventSettings.GameMode"}) {
    SCOPED_TRACE(path);
    KCORE::PropertyBlockBase* block = pool_.FindBlock(path);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->IsPlaceholder());
    EXPECT_EQ(*pool_.GetValuePtr<int>(path), 0);
  }
  // A definition takes the placeholder over.
  KCORE::PropertyBlock<int>* defined = pool_.Create<int>("EventSettings.NumPlayers", 4, nullptr, 0);
  // The read goes by path through the pool and now gives 4 instead of 0, with the server still
  // alive.
  EXPECT_EQ(*pool_.GetValuePtr<int>("EventSettings.NumPlayers"), 4);
  EXPECT_FALSE(defined->IsPlaceholder());
  pool_.Release(defined);
  first.Shutdown();
}

TEST_F(ServerCompositionTest, ARaceOfOneHumanAndThreeAIsLoadsAndUnloadsWhole) {
  const Lines dump = Load(1, 1, false, "HAAA");
  KENGINE::ComponentLoader& loader = server->GetComponentLoader();
  // Built classes only are created (those the server's factory knows);
  // each car has its own entries.
  std::size_t built = 0;
  // Counts the entries whose class the factory knows, the opposite of the count in the mode test.
  // The loader must have created exactly that many components.
  for (const std::string& line : dump) {
    if (line.rfind("entry ", 0) != 0) continue;
    const std::string className = line.substr(line.rfind(' ') + 1);
    built += server->GetComponentFactory().Find(className.c_str()) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(loader.GetCreated().Size(), built);
  EXPECT_NE(dynamic_cast<KGAME::ServerCarHealth*>(server->GetComponent("Cars.Car3.CarHealth")), nullptr);
  EXPECT_NE(server->GetComponent("RaceRules"), nullptr);
  EXPECT_NE(server->GetComponent("Cars.Car3.RacePositionTracker"), nullptr);
  // The race's AI on the server: the overrides and the master, which
  // knows the AI cars' trackers and the human's.
  EXPECT_NE(dynamic_cast<KAI::ServerAIPropertyOverrider*>(server->GetComponent("AI.ServerAIPropertyOverrider")),
            nullptr);
  // Asserted because the next lines read its members. The sizes follow from "HAAA": three AI
  // trackers and one human tracker.
  auto* master = dynamic_cast<KAI::ServerMasterAICombatRacingV2*>(server->GetComponent("AI.MasterAI"));
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->aiTrackers.size(), 3u);
  EXPECT_EQ(master->humanTrackers.size(), 1u);
  // Checks the first and the last car, one human and one AI; both get the rage boost.
  for (const char* car : {"Cars.Car0", "Cars.Car3"}) {
    EXPECT_NE(std::find(dump.begin(), dump.end(), std::string("entry ") + car + ".Boost ServerRageBoost"), dump.end());
  }
  // Shows that there were links before the release, so finding none afterwards means something.
  EXPECT_FALSE(loader.GetLinkRows().empty());
  // Unloads through the loader while the server stays alive. The lookups below can thus show that
  // the components are gone, and TearDown still shuts the server down.
  loader.Release(true);
  EXPECT_TRUE(loader.GetLinkRows().empty());
  EXPECT_TRUE(loader.GetCreated().IsEmpty());
  EXPECT_EQ(server->GetComponent("Game.Reset"), nullptr);
  EXPECT_EQ(server->GetComponent("Cars.Car3.CarHealth"), nullptr);
  EXPECT_EQ(loader.Size(), 0u);
}

}  // namespace

namespace {

TEST_F(ServerCompositionTest, TheSynchronisingCountdownStartsWithThePreRaceOrInTheEditorWithTheRace) {
  struct Case {
    const char* name;
    int mode;
    bool startedByPreRace;
  };
  // The modes are the game mode numbers. Derby and racing expect the countdown to run after the
  // pre-race, while the editor expects it only once the race starts.
  for (const Case& c : {Case{"racing", 1, true}, Case{"derby", 4, true}, Case{"editor", 3, false}}) {
    SCOPED_TRACE(c.name);
    KCORE::PropertyPool casePool;
    KCORE::PropertyPool::MakeCurrent(&casePool);
    delete event;
    event = new EventSettings("EventSettings");
    Load(c.mode, 0, false, "H");
    auto* rules = dynamic_cast<KGAME::ServerGameRules*>(server->GetComponent("GameRules"));
    auto* countdown =
        dynamic_cast<KGAME::ServerCountdownStarter*>(server->GetComponent("Game.StartSynchronizeCountdown"));
    ASSERT_NE(rules, nullptr);
    ASSERT_NE(countdown, nullptr);
    // The order is the point of the test: after the pre-race alone the editor's countdown must
    // still be idle. The check after StartRace then holds for all three modes, since nothing here
    // runs the countdown on to its end.
    rules->StartPreRace();
    EXPECT_EQ(countdown->IsStarted(), c.startedByPreRace);
    rules->StartRace();
    EXPECT_TRUE(countdown->IsStarted());
    server->Shutdown();
    delete server;
    server = nullptr;
    delete event;
    event = nullptr;
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
}

// The game's own databases, listed as the program lists them: each sample
// car's entry names the racing boost table, so every car's boost on the
// server has a usable table once the race is built; a car type without the
// entry races without one (and so never starts a boost).
TEST_F(ServerCompositionTest, TheSampleCarsEntriesGiveEveryCarsBoostItsTable) {
  // Has to come before LoadCars, so that the tables are loaded when the cars ask for them.
  ASSERT_NO_FATAL_FAILURE(LoadSampleDatabases({"Data.Cars", "Data.Boost"}));

  struct Case {
    const char* carType;
    bool usable;
  };
  // The position is the car number, so Data.Cars.NoSuchCar is Car3. It shows that a car type
  // without an entry still gets a boost component, only one without a usable table.
  const Case cases[] = {{"Data.Cars.Coupe", true},
                        {"Data.Cars.Wagon", true},
                        {"Data.Cars.AI.Coupe", true},
                        {"Data.Cars.NoSuchCar", false}};
  const char* const carTypes[4] = {cases[0].carType, cases[1].carType, cases[2].carType, cases[3].carType};
  // Mode 1 with AI mode 1, and player 0 human.
  LoadCars(1, 1, carTypes, true);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].carType);
    const std::string car = "Cars.Car" + std::to_string(i);
    auto* boost = dynamic_cast<KGAME::ServerCarBoost*>(server->GetComponent((car + ".Boost").c_str()));
    ASSERT_NE(boost, nullptr);
    // Prints the component's own table error when the result is not the expected one.
    EXPECT_EQ(boost->HasUsableTable(), cases[i].usable) << boost->GetTableError();
    // Car3 has no usable table, so the values below are not checked for it.
    if (!cases[i].usable) continue;
    const KGAME::BoostTable& table = boost->GetTable();
    // Asserted because burnTime[0] is read next.
    ASSERT_EQ(table.burnTime.Size(), 3u);
    EXPECT_EQ(table.burnTime[0], 2500);
    EXPECT_FLOAT_EQ(table.boostCost, 0.25f);
    // Car0 expects a recharge of 0.03 and the other two 0.04. Car0 is both the Data.Cars.Coupe and
    // the only human here.
    EXPECT_FLOAT_EQ(table.overTimeRecharge, i == 0 ? 0.03f : 0.04f);
  }
  // The race ends before its tables are unloaded.
  server->Shutdown();
  // held still keeps the databases loaded at this point; TearDown clears it later.
  delete server;
  server = nullptr;
}

// The same for the hitpoint damage: each sample car's entry names the racing
// damage table, so in a derby a hard knock from another car costs a car
// health (the road to a wreck and out of the derby); a car type without
// the entry takes no damage at all.
TEST_F(ServerCompositionTest, TheSampleCarsEntriesGiveEveryCarsHitpointDamageItsTable) {
  ASSERT_NO_FATAL_FAILURE(LoadSampleDatabases({"Data.Cars", "Data.Damage"}));

  struct Case {
    const char* carType;
    bool damaged;
  };
  const Case cases[] = {{"Data.Cars.Coupe", true},
                        {"Data.Cars.Wagon", true},
                        {"Data.Cars.AI.Coupe", true},
                        {"Data.Cars.NoSuchCar", false}};
  const char* const carTypes[4] = {cases[0].carType, cases[1].carType, cases[2].carType, cases[3].carType};
  // Mode 4 is the derby. With firstHuman false all four drivers are AI.
  LoadCars(4, 2, carTypes, false);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].carType);
    const std::string car = "Cars.Car" + std::to_string(i);
    auto* damage = dynamic_cast<KGAME::ServerPlayerHitpointDamage*>(server->GetComponent((car + ".HitpointDamage").c_str()));
    ASSERT_NE(damage, nullptr);
    // Full health is the starting point for the checks below and agrees with the
    // InitialHealthLevel of 1 in the player table. Only car i's own component is hit in each
    // round, so no earlier knock has lowered it.
    ASSERT_FLOAT_EQ(damage->GetHealth(), 1.0f);
    // A knock of 25 m/s from the next car.
    const KGAME::HitpointTuning& tuning = damage->GetTuning();
    // The modulo picks another car each time: Car0 is hit by car 1, and Car3 wraps round to car 0.
    // Threshold and scale come from the damaged car's own tuning. The players here are all AI, and
    // the composition sets EnableAIToAIDamageProtection to false.
    damage->ApplyImpact((i + 1) % 4, KCORE::Vector3(0.0f, 0.0f, 25.0f), tuning.carCollisionThreshold,
                        tuning.carCollisionScale);
    // Two bounds: the knock must cost some health, but a single one must not use it all up. The
    // car without a table has to stay at exactly 1.
    if (cases[i].damaged) {
      EXPECT_LT(damage->GetHealth(), 1.0f);
      EXPECT_GT(damage->GetHealth(), 0.0f);
    } else {
      EXPECT_FLOAT_EQ(damage->GetHealth(), 1.0f);
    }
  }
  server->Shutdown();
  delete server;
  server = nullptr;
}

}  // namespace
