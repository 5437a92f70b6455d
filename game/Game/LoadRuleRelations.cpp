#include "LoadRuleRelations.h"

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

// One triple (head, list, type).
template <class T>
castor::relation Triple(const HandleRef& head, const castor::lref<GameRuleHandleList>& rules,
                        const castor::lref<Type>& type, const GameRuleHandleList& list, Type value) {
  return castor::AllOf({MakeRuleHandle<T>(head), castor::EqSeq_r<GameRuleHandleList>(rules, &list),
                        castor::UnifyL<Type>(type, value)});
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
  static const HandleList kG1{H<IngameCommonRule>()};
  static const HandleList kG2{H<CommonRacingRule>()};
  static const HandleList kG3{H<TrackIntroRule>()};
  const HandleRef& h = head;
  return castor::AnyOf({
      Triple<CommonRacingRule>(h, rules, type, kG1, kRequires),
      Triple<RacingRule>(h, rules, type, kG2, kIncludes),
      Triple<DerbyRule>(h, rules, type, kG2, kIncludes),
      Triple<DemoRule>(h, rules, type, kG2, kIncludes),
      Triple<EditorModeRule>(h, rules, type, kG2, kIncludes),
      Triple<CarTuningRule>(h, rules, type, kG2, kIncludes),
      Triple<NoneRule>(h, rules, type, kG1, kRequires),
      Triple<AICrashRacingV2Rule>(h, rules, type, kG2, kRequires),
      Triple<AINoneRule>(h, rules, type, kG2, kRequires),
      Triple<NetRule>(h, rules, type, kG1, kRequires),
      Triple<RunModeNormalRule>(h, rules, type, kG1, kRequires),
      Triple<TestRule>(h, rules, type, kG1, kRequires),
      Triple<NoTrackIntroRule>(h, rules, type, kG3, kRequires),
  });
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
  static const HandleList kL1{H<PlayerCommonRule>()};
  static const HandleList kL2{H<PlayerCommonRacingRule>()};
  static const HandleList kL3{H<PlayerLocalCommonRule>(), H<PlayerCommonRacingRule>()};
  static const HandleList kL4{H<PlayerLocalCommonRule>(), H<PlayerRacingRule>()};
  static const HandleList kL5{H<PlayerLocalCommonRule>(), H<PlayerDerbyRule>()};
  static const HandleList kL6{H<PlayerLocalCommonRule>(), H<PlayerDemoRule>()};
  static const HandleList kL7{H<PlayerLocalCommonRule>(), H<PlayerEditorModeRule>()};
  static const HandleList kL8{H<PlayerLocalCommonRule>(), H<PlayerCarTuningRule>()};
  static const HandleList kL9{H<PlayerLocalCommonRule>()};
  static const HandleList kL10{H<PlayerLocalCommonRacingRule>(), H<PlayerHumanRule>()};
  static const HandleList kL11{H<PlayerHumanCommonRacingRule>(), H<PlayerLocalEditorModeRule>()};
  static const HandleList kL12{H<PlayerHumanCommonRacingRule>(), H<PlayerLocalRacingRule>()};
  static const HandleList kL13{H<PlayerHumanCommonRacingRule>(), H<PlayerLocalDerbyRule>()};
  static const HandleList kL14{H<PlayerHumanCommonRacingRule>(), H<PlayerLocalDemoRule>()};
  static const HandleList kL15{H<PlayerHumanCommonRacingRule>(), H<PlayerLocalCarTuningRule>()};
  static const HandleList kL16{H<PlayerAIRule>()};
  static const HandleList kL17{H<PlayerNetRule>(), H<PlayerLocalCommonRule>()};
  static const HandleList kL18{H<PlayerNetRule>()};
  const HandleRef& h = head;
  // Three groups, joined in this order.
  castor::relation modes = castor::AnyOf({
      Triple<PlayerCommonRacingRule>(h, rules, type, kL1, kRequires),
      Triple<PlayerRacingRule>(h, rules, type, kL2, kIncludes),
      Triple<PlayerDerbyRule>(h, rules, type, kL2, kIncludes),
      Triple<PlayerDemoRule>(h, rules, type, kL2, kIncludes),
      Triple<PlayerEditorModeRule>(h, rules, type, kL2, kIncludes),
      Triple<PlayerCarTuningRule>(h, rules, type, kL2, kIncludes),
  });
  castor::relation local = castor::AnyOf({
      Triple<PlayerNoneRule>(h, rules, type, kL1, kRequires),
      Triple<PlayerLocalCommonRule>(h, rules, type, kL1, kRequires),
      Triple<PlayerLocalCommonRacingRule>(h, rules, type, kL3, kRequires),
      Triple<PlayerLocalRacingRule>(h, rules, type, kL4, kRequires),
      Triple<PlayerLocalDerbyRule>(h, rules, type, kL5, kRequires),
      Triple<PlayerLocalDemoRule>(h, rules, type, kL6, kRequires),
      Triple<PlayerLocalEditorModeRule>(h, rules, type, kL7, kRequires),
      Triple<PlayerLocalCarTuningRule>(h, rules, type, kL8, kRequires),
      Triple<PlayerHumanRule>(h, rules, type, kL9, kRequires),
      Triple<PlayerHumanCommonRacingRule>(h, rules, type, kL10, kRequires),
  });
  castor::relation kinds = castor::AnyOf({
      Triple<PlayerHumanEditorModeRule>(h, rules, type, kL11, kRequires),
      Triple<PlayerHumanRacingRule>(h, rules, type, kL12, kRequires),
      Triple<PlayerHumanDerbyRule>(h, rules, type, kL13, kRequires),
      Triple<PlayerHumanDemoRule>(h, rules, type, kL14, kRequires),
      Triple<PlayerHumanCarTuningRule>(h, rules, type, kL15, kRequires),
      Triple<PlayerAIRule>(h, rules, type, kL9, kRequires),
      Triple<PlayerAICrashRacingV2Rule>(h, rules, type, kL16, kRequires),
      Triple<PlayerAIDerbyV2Rule>(h, rules, type, kL16, kRequires),
      Triple<PlayerNetRule>(h, rules, type, kL1, kRequires),
      Triple<PlayerLocalNetRule>(h, rules, type, kL17, kRequires),
      Triple<PlayerRemoteRule>(h, rules, type, kL18, kRequires),
  });
  return castor::AnyOf({modes, local, kinds});
}
