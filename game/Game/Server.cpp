#include "Server.h"

#include <cstddef>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "ServerLoadRules.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"

Server::Server(KENGINE::GameEngine* engine, const KCORE::PropertyPath& rootPath, EventSettings* eventSettings)
    : KENGINE::GameServer(engine, rootPath), eventSettings_(eventSettings) {
  // Readers only: the race description defines both; until then they hold 0.
  numPlayers_.Bind("EventSettings.NumPlayers", 0);
  gameMode_.Bind("EventSettings.GameMode", 0);
}

Server::~Server() = default;

EventSettings* Server::GetEventSettings() const {
  if (eventSettings_) return eventSettings_;
  KENGINE::GameEngine* engine = GetEngine();
  const Game* game = engine ? dynamic_cast<const Game*>(engine->GetClient()) : nullptr;
  return game ? game->GetEventSettings() : nullptr;
}

void Server::CreateLoadRuleSets() {
  EventSettings* event = GetEventSettings();
  // Every condition reads the race description: without one nothing is chosen.
  if (!event) return;
  KENGINE::ComponentLoader& loader = GetComponentLoader();
  const KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam> prototype(&loader);
  GameComponentLoadRuleParam param;
  param.eventSettings = event;
  param.engine = GetEngine();
  KENGINE::AddRuleSet<ServerLoadRuleRelations>(loader, prototype, GetBasePath(), param);
  for (PlayerEventSettings* player : event->GetPlayers()) {
    param.player = player;
    KENGINE::AddRuleSet<ServerPlayerLoadRuleRelations>(loader, prototype, GetBasePath(), param);
  }
}

namespace {

using Param = GameComponentLoadRuleParam;
using ParamRef = castor::lref<Param>;
using Handle = ServerRuleRelationsBase::Handle;
using HandleList = ServerRuleRelationsBase::HandleList;
using HandleRef = castor::lref<Handle>;
using Type = ServerRuleRelationsBase::RelationType;
using PT = PlayerEventSettings::PlayerType;

template <class T>
Handle H() {
  return ServerRuleRelationsBase::HandleOf<T>();
}
template <class T>
castor::relation IsRule(const HandleRef& rule) {
  return castor::UnifyL<Handle>(rule, H<T>());
}
template <class T, class Value>
castor::relation When(const HandleRef& rule, const ParamRef& param, Value value) {
  return castor::And_r(IsRule<T>(rule), castor::predicate([param, value] { return *param == value; }));
}
// The player's type first, then the game mode.
template <class T>
castor::relation WhenBoth(const HandleRef& rule, const ParamRef& param, PT type, GameMode mode) {
  return castor::And_r(IsRule<T>(rule),
                       castor::predicate([param, type, mode] { return *param == type && *param == mode; }));
}

struct Row {
  Handle head;
  HandleList rules;
  Type type;
};

// The rows as alternatives in table order; the rows outlive the relation.
template <std::size_t N>
castor::relation FromTable(const HandleRef& head, const castor::lref<HandleList>& rules,
                           const castor::lref<Type>& type, const Row (&rows)[N]) {
  std::vector<castor::relation> alternatives;
  alternatives.reserve(N);
  for (const Row& row : rows) {
    alternatives.push_back(castor::AllOf({castor::UnifyL<Handle>(head, row.head),
                                          castor::EqSeq_r<HandleList>(rules, &row.rules),
                                          castor::UnifyL<Type>(type, row.type)}));
  }
  return castor::AnyOf(alternatives);
}

const Type kRequires = ServerRuleRelationsBase::Requires;
const Type kIncludes = ServerRuleRelationsBase::Includes;

}  // namespace

castor::relation ServerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  const HandleRef& r = rule;
  const ParamRef& p = param;
  return castor::AnyOf({
      IsRule<ServerIngameCommonRule>(r),
      When<ServerRacingRule>(r, p, GameMode::Racing),
      When<ServerDerbyRule>(r, p, GameMode::Derby),
      When<ServerDemoRule>(r, p, GameMode::Demo),
      When<ServerDerbyRule>(r, p, GameMode::TeamDerby),
      When<ServerEditorModeRule>(r, p, GameMode::Editor),
      When<ServerCarTuningRule>(r, p, GameMode::CarTuning),
      When<ServerAICrashRacingV2Rule>(r, p, AIGameMode::CrashRacingV2),
      When<ServerAIDerbyV2Rule>(r, p, AIGameMode::DerbyV2),
      When<ServerNetRule>(r, p, NetworkMode::Network),
  });
}

castor::relation ServerLoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                        castor::lref<RelationType> type) {
  static const Row kRows[] = {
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
  return FromTable(head, rules, type, kRows);
}

castor::relation ServerPlayerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule,
                                                               castor::lref<Param> param) {
  const HandleRef& r = rule;
  const ParamRef& p = param;
  return castor::AnyOf({
      IsRule<ServerPlayerCommonRule>(r),
      When<ServerPlayerRacingRule>(r, p, GameMode::Racing),
      When<ServerPlayerDerbyRule>(r, p, GameMode::Derby),
      When<ServerPlayerDemoRule>(r, p, GameMode::Demo),
      When<ServerPlayerDerbyRule>(r, p, GameMode::TeamDerby),
      When<ServerPlayerEditorModeRule>(r, p, GameMode::Editor),
      When<ServerPlayerCarTuningRule>(r, p, GameMode::CarTuning),
      When<ServerPlayerAIRule>(r, p, PT::AI),
      When<ServerPlayerHumanRule>(r, p, PT::Human),
      WhenBoth<ServerPlayerHumanDerbyRule>(r, p, PT::Human, GameMode::Derby),
      WhenBoth<ServerPlayerHumanDemoRule>(r, p, PT::Human, GameMode::Demo),
      When<ServerPlayerNetRule>(r, p, NetworkMode::Network),
      IsRule<ServerPlayerHumanRacingRule>(r),
  });
}

castor::relation ServerPlayerLoadRuleRelations::RuleRelations(castor::lref<Handle> head,
                                                              castor::lref<HandleList> rules,
                                                              castor::lref<RelationType> type) {
  static const Row kRows[] = {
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
  return FromTable(head, rules, type, kRows);
}
