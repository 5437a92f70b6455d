/*
 * Decides which load rules the server runs for a race. CreateLoadRuleSets finds the race
 * description, puts it into one parameter object and adds the game set, then goes through the
 * players and adds a set for each with that player in the parameter. The relation classes at the
 * end answer for these sets: RuleConditions matches rules against the parameter through a
 * selection table, and RuleRelations ties rules to one another through a dependency table. The
 * tables are constant and hold no race state, so whatever differs between two sets comes from the
 * parameter.
 */
#include "Server.h"

#include "EventSettings.h"
#include "Game.h"
#include "ServerLoadRules.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"
#include "kengine/loadrule/RuleTables.h"

Server::Server(KENGINE::GameEngine* engine, const KCORE::PropertyPath& rootPath, EventSettings* eventSettings)
    : KENGINE::GameServer(engine, rootPath), eventSettings_(eventSettings) {
  // Readers only: the race description defines both; until then they hold 0.
  numPlayers_.Bind("EventSettings.NumPlayers", 0);
  gameMode_.Bind("EventSettings.GameMode", 0);
}

Server::~Server() = default;

// The server's own pointer wins over the game's, so SetEventSettings overrides the client's race.
// The result is null when neither source has one, and CreateLoadRuleSets relies on that to stop
// early.
EventSettings* Server::GetEventSettings() const {
  if (eventSettings_) return eventSettings_;
  return game_ ? game_->GetEventSettings() : nullptr;
}

// A race with three players gives four sets: one from ServerLoadRuleRelations and three from
// ServerPlayerLoadRuleRelations. With an empty player list the game set stands alone.
void Server::CreateLoadRuleSets() {
  EventSettings* event = GetEventSettings();
  // Every condition reads the race description: without one nothing is chosen.
  if (!event) return;
  KENGINE::ComponentLoader& loader = GetComponentLoader();
  const KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam> prototype(&loader);
  GameComponentLoadRuleParam param;
  param.eventSettings = event;
  param.engine = GetEngine();
  // Added before param.player is assigned: the conditions in kGameSelection read the modes and the
  // network setting, not a player.
  KENGINE::AddRuleSet<ServerLoadRuleRelations>(loader, prototype, GetBasePath(), param);
  for (PlayerEventSettings* player : event->GetPlayers()) {
    // The same parameter object serves the whole loop, so the player has to be written before
    // AddRuleSet in each pass. The race description and engine stay as set above.
    param.player = player;
    KENGINE::AddRuleSet<ServerPlayerLoadRuleRelations>(loader, prototype, GetBasePath(), param);
  }
}

namespace {

using Param = GameComponentLoadRuleParam;
using Tables = KENGINE::RuleTables<Param>;
using Handle = Tables::Handle;
using PT = PlayerEventSettings::PlayerType;

template <class T>
Handle H() {
  return ServerRuleRelationsBase::HandleOf<T>();
}

// These tests are plain functions so that the selection rows can hold their addresses. The
// comparisons use the parameter's own operators for modes and player types.
bool IsNetwork(const Param& p) { return p == NetworkMode::Network; }
bool IsAI(const Param& p) { return p == PT::AI; }
bool IsHuman(const Param& p) { return p == PT::Human; }
// The player's type first, then the game mode.
template <GameMode M>
bool HumanIn(const Param& p) {
  return p == PT::Human && p == M;
}

// Defined above the tables because objects at file scope are initialised in the order they are
// written, and the dependency rows copy these values.
const Tables::RelationType kRequires = ServerRuleRelationsBase::Requires;
const Tables::RelationType kIncludes = ServerRuleRelationsBase::Includes;

// The rows outlive every set: the relations read them in place.
const Tables::Alternative kGameSelection[] = {
    {H<ServerIngameCommonRule>(), nullptr},
    {H<ServerRacingRule>(), &ParamIs<GameMode::Racing>},
    {H<ServerDerbyRule>(), &ParamIs<GameMode::Derby>},
    {H<ServerDemoRule>(), &ParamIs<GameMode::Demo>},
    {H<ServerDerbyRule>(), &ParamIs<GameMode::TeamDerby>},
    {H<ServerEditorModeRule>(), &ParamIs<GameMode::Editor>},
    {H<ServerCarTuningRule>(), &ParamIs<GameMode::CarTuning>},
    {H<ServerAICrashRacingV2Rule>(), &ParamIs<AIGameMode::CrashRacingV2>},
    {H<ServerAIDerbyV2Rule>(), &ParamIs<AIGameMode::DerbyV2>},
    {H<ServerNetRule>(), &IsNetwork},
};

// ServerCommonRacingRule has no selection row, so it comes in through the includes rows of the
// mode rules. In a networked TeamDerby race the conditions pick ServerDerbyRule and ServerNetRule;
// the derby rule includes ServerCommonRacingRule, which in turn requires ServerIngameCommonRule.
const Tables::Dependency kGameDependencies[] = {
    {H<ServerCommonRacingRule>(), {H<ServerIngameCommonRule>()}, kRequires},
    {H<ServerRacingRule>(), {H<ServerCommonRacingRule>()}, kIncludes},
    {H<ServerDerbyRule>(), {H<ServerCommonRacingRule>()}, kIncludes},
    {H<ServerDemoRule>(), {H<ServerCommonRacingRule>()}, kIncludes},
    {H<ServerEditorModeRule>(), {H<ServerCommonRacingRule>()}, kIncludes},
    {H<ServerCarTuningRule>(), {H<ServerCommonRacingRule>()}, kIncludes},
    {H<ServerNetRule>(), {H<ServerIngameCommonRule>()}, kRequires},
    {H<ServerAICrashRacingV2Rule>(), {H<ServerIngameCommonRule>()}, kRequires},
    {H<ServerAIDerbyV2Rule>(), {H<ServerIngameCommonRule>()}, kRequires},
};

const Tables::Alternative kPlayerSelection[] = {
    {H<ServerPlayerCommonRule>(), nullptr},
    {H<ServerPlayerRacingRule>(), &ParamIs<GameMode::Racing>},
    {H<ServerPlayerDerbyRule>(), &ParamIs<GameMode::Derby>},
    {H<ServerPlayerDemoRule>(), &ParamIs<GameMode::Demo>},
    {H<ServerPlayerDerbyRule>(), &ParamIs<GameMode::TeamDerby>},
    {H<ServerPlayerEditorModeRule>(), &ParamIs<GameMode::Editor>},
    {H<ServerPlayerCarTuningRule>(), &ParamIs<GameMode::CarTuning>},
    {H<ServerPlayerAIRule>(), &IsAI},
    {H<ServerPlayerHumanRule>(), &IsHuman},
    {H<ServerPlayerHumanDerbyRule>(), &HumanIn<GameMode::Derby>},
    {H<ServerPlayerHumanDemoRule>(), &HumanIn<GameMode::Demo>},
    {H<ServerPlayerNetRule>(), &IsNetwork},
    {H<ServerPlayerHumanRacingRule>(), nullptr},
};

// ServerPlayerHumanRacingRule is listed for selection without a condition, so its row here is what
// limits it: it requires both the human rule and the racing rule. An AI player, or a human in
// another mode, lacks one of the two.
const Tables::Dependency kPlayerDependencies[] = {
    {H<ServerPlayerCommonRacingRule>(), {H<ServerPlayerCommonRule>()}, kRequires},
    {H<ServerPlayerRacingRule>(), {H<ServerPlayerCommonRacingRule>()}, kIncludes},
    {H<ServerPlayerDerbyRule>(), {H<ServerPlayerCommonRacingRule>()}, kIncludes},
    {H<ServerPlayerDemoRule>(), {H<ServerPlayerCommonRacingRule>()}, kIncludes},
    {H<ServerPlayerEditorModeRule>(), {H<ServerPlayerCommonRacingRule>()}, kIncludes},
    {H<ServerPlayerCarTuningRule>(), {H<ServerPlayerCommonRacingRule>()}, kIncludes},
    {H<ServerPlayerNetRule>(), {H<ServerPlayerCommonRule>()}, kRequires},
    {H<ServerPlayerAIRule>(), {H<ServerPlayerCommonRule>()}, kRequires},
    {H<ServerPlayerHumanRule>(), {H<ServerPlayerCommonRule>()}, kRequires},
    {H<ServerPlayerHumanRacingRule>(), {H<ServerPlayerHumanRule>(), H<ServerPlayerRacingRule>()}, kRequires},
    {H<ServerPlayerHumanDerbyRule>(), {H<ServerPlayerHumanRule>(), H<ServerPlayerDerbyRule>()}, kRequires},
    {H<ServerPlayerHumanDemoRule>(), {H<ServerPlayerHumanRule>(), H<ServerPlayerDemoRule>()}, kRequires},
    {H<ServerPlayerHumanEditorModeRule>(), {H<ServerPlayerHumanRule>(), H<ServerPlayerEditorModeRule>()},
     kRequires},
};

}  // namespace

// Hands back a castor relation, which is evaluated lazily, so the rows are read when the relation
// runs and not during this call.
castor::relation ServerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  return Tables::Selection(rule, param, kGameSelection);
}

castor::relation ServerLoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                        castor::lref<RelationType> type) {
  return Tables::Dependencies(head, rules, type, kGameDependencies);
}

castor::relation ServerPlayerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule,
                                                               castor::lref<Param> param) {
  return Tables::Selection(rule, param, kPlayerSelection);
}

castor::relation ServerPlayerLoadRuleRelations::RuleRelations(castor::lref<Handle> head,
                                                              castor::lref<HandleList> rules,
                                                              castor::lref<RelationType> type) {
  return Tables::Dependencies(head, rules, type, kPlayerDependencies);
}
