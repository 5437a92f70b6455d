/*
 * Holds the rule choices of the game and of a player as constant tables and turns them into castor
 * relations. A selection table pairs a rule handle with a test on the load parameter, and a
 * dependency table pairs a rule with a list of rules and the kind of tie, Requires or Includes.
 * The two relation classes differ only in the pair of tables they pass on. A rule can pass its
 * selection row and still depend on others through the second table, so the two tables of a pair
 * have to be changed together.
 */
#include "LoadRuleRelations.h"

#include "kengine/loadrule/RuleTables.h"

namespace {

using Param = GameComponentLoadRuleParam;
using Tables = KENGINE::RuleTables<Param>;
using Type = GameRuleRelationsBase::RelationType;
using PT = PlayerEventSettings::PlayerType;

// Gives a rule the same handle in a selection row and in a dependency row, which is what lets the
// two tables refer to each other.
template <class T>
GameRuleHandle H() {
  return GameRuleRelationsBase::HandleOf<T>();
}

// Wrapped because a row's test takes nothing but the parameter, while RunModeIs also needs the
// value to compare with.
bool NormalRunMode(const Param& p) { return RunModeIs(p, 0); }
// The network flag first; the test-run flag only when that fails.
bool NetworkOrTestRun(const Param& p) { return p == NetworkMode::Network || p == TestRunMode::TestRun; }

const Type kRequires = GameRuleRelationsBase::Requires;
const Type kIncludes = GameRuleRelationsBase::Includes;

// The rows outlive every set: the relations read them in place. A row
// without a test always holds (its relations may still drop the rule).
const Tables::Alternative kGameSelection[] = {
    {H<IngameCommonRule>(), nullptr},
    {H<RacingRule>(), &ParamIs<GameMode::Racing>},
    {H<DerbyRule>(), &ParamIs<GameMode::Derby>},
    {H<DerbyRule>(), &ParamIs<GameMode::TeamDerby>},
    {H<DemoRule>(), &ParamIs<GameMode::Demo>},
    {H<EditorModeRule>(), &ParamIs<GameMode::Editor>},
    {H<CarTuningRule>(), &ParamIs<GameMode::CarTuning>},
    {H<TestRule>(), &ParamIs<TestRunMode::TestRun>},
    {H<NoneRule>(), &ParamIs<GameMode::None>},
    {H<AICommonRule>(), nullptr},
    {H<AICrashRacingV2Rule>(), &ParamIs<AIGameMode::CrashRacingV2>},
    {H<AIDerbyV2Rule>(), &ParamIs<AIGameMode::DerbyV2>},
    {H<AINoneRule>(), &ParamIs<AIGameMode::None>},
    {H<NetRule>(), &ParamIs<NetworkMode::Network>},
    {H<RunModeNormalRule>(), &NormalRunMode},
    {H<NoTrackIntroRule>(), &NetworkOrTestRun},
};

// CommonRacingRule has no selection row; the racing, derby, demo, editor and car tuning rules
// bring it in through Includes. With GameMode::Racing, for example, RacingRule is selected and
// includes CommonRacingRule, which in turn requires IngameCommonRule, a rule whose row has no
// test. NoneRule does not include CommonRacingRule, so AICrashRacingV2Rule and AINoneRule do not
// get the rule they require from it.
const Tables::Dependency kGameDependencies[] = {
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

// Rows such as PlayerLocalRacingRule and PlayerHumanDerbyRule have no test because they stand for
// combinations, and their Requires rows in kPlayerDependencies narrow them down. PlayerDerbyRule
// is listed for Derby and for TeamDerby; a parameter has one game mode, so at most one of the two
// rows matches.
const Tables::Alternative kPlayerSelection[] = {
    {H<PlayerCommonRule>(), nullptr},
    {H<PlayerRacingRule>(), &ParamIs<GameMode::Racing>},
    {H<PlayerDerbyRule>(), &ParamIs<GameMode::Derby>},
    {H<PlayerDemoRule>(), &ParamIs<GameMode::Demo>},
    {H<PlayerDerbyRule>(), &ParamIs<GameMode::TeamDerby>},
    {H<PlayerEditorModeRule>(), &ParamIs<GameMode::Editor>},
    {H<PlayerCarTuningRule>(), &ParamIs<GameMode::CarTuning>},
    {H<PlayerNoneRule>(), &ParamIs<GameMode::None>},
    {H<PlayerLocalCommonRule>(), &ParamIsNot<PT::Remote>},
    {H<PlayerLocalCommonRacingRule>(), nullptr},
    {H<PlayerLocalRacingRule>(), nullptr},
    {H<PlayerLocalDerbyRule>(), nullptr},
    {H<PlayerLocalDemoRule>(), nullptr},
    {H<PlayerLocalEditorModeRule>(), nullptr},
    {H<PlayerLocalCarTuningRule>(), nullptr},
    {H<PlayerHumanRule>(), &ParamIs<PT::Human>},
    {H<PlayerHumanCommonRacingRule>(), nullptr},
    {H<PlayerHumanRacingRule>(), nullptr},
    {H<PlayerHumanDerbyRule>(), nullptr},
    {H<PlayerHumanDemoRule>(), nullptr},
    {H<PlayerHumanEditorModeRule>(), nullptr},
    {H<PlayerHumanCarTuningRule>(), nullptr},
    {H<PlayerNetRule>(), &ParamIs<NetworkMode::Network>},
    {H<PlayerLocalNetRule>(), nullptr},
    {H<PlayerRemoteRule>(), &ParamIs<PT::Remote>},
    {H<PlayerAIRule>(), &ParamIs<PT::AI>},
    {H<PlayerAICrashRacingV2Rule>(), &ParamIs<AIGameMode::CrashRacingV2>},
    {H<PlayerAIDerbyV2Rule>(), &ParamIs<AIGameMode::DerbyV2>},
};

// A row with two rules in its list joins two conditions. For an AI player in a race,
// PlayerLocalRacingRule finds both PlayerLocalCommonRule and PlayerRacingRule, while
// PlayerHumanRacingRule leads back to PlayerHumanRule, whose test wants PT::Human. Changing a row
// can also change the run order, which matters to rules that copy a template over values written
// earlier.
const Tables::Dependency kPlayerDependencies[] = {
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

}  // namespace

castor::relation LoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  // Builds the relation without reading rule or param here; as with other castor relations,
  // solutions come when the caller evaluates it.
  return Tables::Selection(rule, param, kGameSelection);
}

castor::relation LoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                  castor::lref<RelationType> type) {
  return Tables::Dependencies(head, rules, type, kGameDependencies);
}

castor::relation PlayerLoadRuleRelations::RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) {
  return Tables::Selection(rule, param, kPlayerSelection);
}

castor::relation PlayerLoadRuleRelations::RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                                        castor::lref<RelationType> type) {
  return Tables::Dependencies(head, rules, type, kPlayerDependencies);
}
