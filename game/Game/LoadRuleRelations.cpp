#include "LoadRuleRelations.h"

#include <cstddef>
#include <vector>

namespace {

using Param = GameComponentLoadRuleParam;
using ParamRef = castor::lref<Param>;
using HandleRef = castor::lref<GameRuleHandle>;
using Type = GameRuleRelationsBase::RelationType;

template <class T>
GameRuleHandle H() {
  return GameRuleRelationsBase::HandleOf<T>();
}

// A rule whose condition always holds (its relations may still drop it).
template <class T>
castor::relation Always(const HandleRef& rule) {
  return MakeRuleHandle<T>(rule);
}
// A rule whose condition compares the parameter with one constant.
template <class T, class Value>
castor::relation When(const HandleRef& rule, const ParamRef& param, Value value) {
  return castor::And_r(MakeRuleHandle<T>(rule), castor::predicate([param, value] { return *param == value; }));
}
template <class T, class Value>
castor::relation WhenNot(const HandleRef& rule, const ParamRef& param, Value value) {
  return castor::And_r(MakeRuleHandle<T>(rule), castor::predicate([param, value] { return !(*param == value); }));
}

// One triple (head, list, type) of a relation table.
struct RelationRow {
  GameRuleHandle head;
  GameRuleHandleList rules;
  Type type;
};

// The triples of a table as alternatives, tried in table order. The rows
// must outlive the relation (the list is matched by address).
template <std::size_t N>
castor::relation FromTable(const HandleRef& head, const castor::lref<GameRuleHandleList>& rules,
                           const castor::lref<Type>& type, const RelationRow (&rows)[N]) {
  std::vector<castor::relation> alternatives;
  alternatives.reserve(N);
  for (const RelationRow& row : rows) {
    alternatives.push_back(castor::AllOf({castor::UnifyL<GameRuleHandle>(head, row.head),
                                          castor::EqSeq_r<GameRuleHandleList>(rules, &row.rules),
                                          castor::UnifyL<Type>(type, row.type)}));
  }
  return castor::AnyOf(alternatives);
}

const Type kRequires = GameRuleRelationsBase::Requires;
const Type kIncludes = GameRuleRelationsBase::Includes;

}  // namespace

castor::relation LoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  const HandleRef& r = rule;
  const ParamRef& p = param;
  return castor::AnyOf({
      Always<IngameCommonRule>(r),
      When<RacingRule>(r, p, GameMode::Racing),
      When<DerbyRule>(r, p, GameMode::Derby),
      When<DerbyRule>(r, p, GameMode::TeamDerby),
      When<DemoRule>(r, p, GameMode::Demo),
      When<EditorModeRule>(r, p, GameMode::Editor),
      When<CarTuningRule>(r, p, GameMode::CarTuning),
      When<TestRule>(r, p, TestRunMode::TestRun),
      When<NoneRule>(r, p, GameMode::None),
      Always<AICommonRule>(r),
      When<AICrashRacingV2Rule>(r, p, AIGameMode::CrashRacingV2),
      When<AIDerbyV2Rule>(r, p, AIGameMode::DerbyV2),
      When<AINoneRule>(r, p, AIGameMode::None),
      When<NetRule>(r, p, NetworkMode::Network),
      castor::And_r(MakeRuleHandle<RunModeNormalRule>(r), castor::predicate([p] { return RunModeIs(*p, 0); })),
      // The network flag first; the test-run flag only when that fails.
      castor::And_r(MakeRuleHandle<NoTrackIntroRule>(r), castor::predicate([p] {
                      return *p == NetworkMode::Network || *p == TestRunMode::TestRun;
                    })),
  });
}

castor::relation LoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                  castor::lref<RelationType> type) {
  static const RelationRow kRows[] = {
      {H<CommonRacingRule>(), {H<IngameCommonRule>()}, kRequires},
      {H<RacingRule>(), {H<CommonRacingRule>()}, kIncludes},
      {H<DerbyRule>(), {H<CommonRacingRule>()}, kIncludes},
      {H<DemoRule>(), {H<CommonRacingRule>()}, kIncludes},
      {H<EditorModeRule>(), {H<CommonRacingRule>()}, kIncludes},
      {H<CarTuningRule>(), {H<CommonRacingRule>()}, kIncludes},
      {H<NoneRule>(), {H<IngameCommonRule>()}, kRequires},
      {H<AICrashRacingV2Rule>(), {H<CommonRacingRule>()}, kRequires},
      {H<AINoneRule>(), {H<CommonRacingRule>()}, kRequires},
      {H<NetRule>(), {H<IngameCommonRule>()}, kRequires},
      {H<RunModeNormalRule>(), {H<IngameCommonRule>()}, kRequires},
      {H<TestRule>(), {H<IngameCommonRule>()}, kRequires},
      {H<NoTrackIntroRule>(), {H<TrackIntroRule>()}, kRequires},
  };
  return FromTable(head, rules, type, kRows);
}

castor::relation PlayerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  const HandleRef& r = rule;
  const ParamRef& p = param;
  using PT = PlayerEventSettings::PlayerType;
  return castor::AnyOf({
      Always<PlayerCommonRule>(r),
      When<PlayerRacingRule>(r, p, GameMode::Racing),
      When<PlayerDerbyRule>(r, p, GameMode::Derby),
      When<PlayerDemoRule>(r, p, GameMode::Demo),
      When<PlayerDerbyRule>(r, p, GameMode::TeamDerby),
      When<PlayerEditorModeRule>(r, p, GameMode::Editor),
      When<PlayerCarTuningRule>(r, p, GameMode::CarTuning),
      When<PlayerNoneRule>(r, p, GameMode::None),
      WhenNot<PlayerLocalCommonRule>(r, p, PT::Remote),
      Always<PlayerLocalCommonRacingRule>(r),
      Always<PlayerLocalRacingRule>(r),
      Always<PlayerLocalDerbyRule>(r),
      Always<PlayerLocalDemoRule>(r),
      Always<PlayerLocalEditorModeRule>(r),
      Always<PlayerLocalCarTuningRule>(r),
      When<PlayerHumanRule>(r, p, PT::Human),
      Always<PlayerHumanCommonRacingRule>(r),
      Always<PlayerHumanRacingRule>(r),
      Always<PlayerHumanDerbyRule>(r),
      Always<PlayerHumanDemoRule>(r),
      Always<PlayerHumanEditorModeRule>(r),
      Always<PlayerHumanCarTuningRule>(r),
      When<PlayerNetRule>(r, p, NetworkMode::Network),
      Always<PlayerLocalNetRule>(r),
      When<PlayerRemoteRule>(r, p, PT::Remote),
      When<PlayerAIRule>(r, p, PT::AI),
      When<PlayerAICrashRacingV2Rule>(r, p, AIGameMode::CrashRacingV2),
      When<PlayerAIDerbyV2Rule>(r, p, AIGameMode::DerbyV2),
  });
}

castor::relation PlayerLoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                        castor::lref<RelationType> type) {
  // Three groups in this order: the modes, the local rules, the player kinds.
  static const RelationRow kRows[] = {
      {H<PlayerCommonRacingRule>(), {H<PlayerCommonRule>()}, kRequires},
      {H<PlayerRacingRule>(), {H<PlayerCommonRacingRule>()}, kIncludes},
      {H<PlayerDerbyRule>(), {H<PlayerCommonRacingRule>()}, kIncludes},
      {H<PlayerDemoRule>(), {H<PlayerCommonRacingRule>()}, kIncludes},
      {H<PlayerEditorModeRule>(), {H<PlayerCommonRacingRule>()}, kIncludes},
      {H<PlayerCarTuningRule>(), {H<PlayerCommonRacingRule>()}, kIncludes},

      {H<PlayerNoneRule>(), {H<PlayerCommonRule>()}, kRequires},
      {H<PlayerLocalCommonRule>(), {H<PlayerCommonRule>()}, kRequires},
      {H<PlayerLocalCommonRacingRule>(), {H<PlayerLocalCommonRule>(), H<PlayerCommonRacingRule>()}, kRequires},
      {H<PlayerLocalRacingRule>(), {H<PlayerLocalCommonRule>(), H<PlayerRacingRule>()}, kRequires},
      {H<PlayerLocalDerbyRule>(), {H<PlayerLocalCommonRule>(), H<PlayerDerbyRule>()}, kRequires},
      {H<PlayerLocalDemoRule>(), {H<PlayerLocalCommonRule>(), H<PlayerDemoRule>()}, kRequires},
      {H<PlayerLocalEditorModeRule>(), {H<PlayerLocalCommonRule>(), H<PlayerEditorModeRule>()}, kRequires},
      {H<PlayerLocalCarTuningRule>(), {H<PlayerLocalCommonRule>(), H<PlayerCarTuningRule>()}, kRequires},
      {H<PlayerHumanRule>(), {H<PlayerLocalCommonRule>()}, kRequires},
      {H<PlayerHumanCommonRacingRule>(), {H<PlayerLocalCommonRacingRule>(), H<PlayerHumanRule>()}, kRequires},

      {H<PlayerHumanEditorModeRule>(), {H<PlayerHumanCommonRacingRule>(), H<PlayerLocalEditorModeRule>()}, kRequires},
      {H<PlayerHumanRacingRule>(), {H<PlayerHumanCommonRacingRule>(), H<PlayerLocalRacingRule>()}, kRequires},
      {H<PlayerHumanDerbyRule>(), {H<PlayerHumanCommonRacingRule>(), H<PlayerLocalDerbyRule>()}, kRequires},
      {H<PlayerHumanDemoRule>(), {H<PlayerHumanCommonRacingRule>(), H<PlayerLocalDemoRule>()}, kRequires},
      {H<PlayerHumanCarTuningRule>(), {H<PlayerHumanCommonRacingRule>(), H<PlayerLocalCarTuningRule>()}, kRequires},
      {H<PlayerAIRule>(), {H<PlayerLocalCommonRule>()}, kRequires},
      {H<PlayerAICrashRacingV2Rule>(), {H<PlayerAIRule>()}, kRequires},
      {H<PlayerAIDerbyV2Rule>(), {H<PlayerAIRule>()}, kRequires},
      {H<PlayerNetRule>(), {H<PlayerCommonRule>()}, kRequires},
      {H<PlayerLocalNetRule>(), {H<PlayerNetRule>(), H<PlayerLocalCommonRule>()}, kRequires},
      {H<PlayerRemoteRule>(), {H<PlayerNetRule>()}, kRequires},
  };
  return FromTable(head, rules, type, kRows);
}
