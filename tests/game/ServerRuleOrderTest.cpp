/*
 * Checks which server load rules run for a race, and in what order, for the game rules and for the
 * player rules. RunOrder and SolvedOrder pass a parameter to the relation tables and gather the
 * rule names one solution at a time, while Reference works out the expected list with plain loops
 * over its own copy of the tables. The fixture owns one event with a single player entry; Set
 * writes a race into it before Param hands it to the relations. A change to the server's tables
 * that alters a run order must be repeated in GameReference or PlayerReference, or the sweep over
 * the parameters fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EventSettings.h"
#include "Server.h"
#include "ServerLoadRules.h"
#include "kengine/EngineTestSupport.h"
#include "support/FatalCapture.h"

namespace {

using Names = std::vector<std::string>;

// Names without the prefix "Server" and the suffix "Rule".
std::string Short(const char* name) {
  std::string s = name;
  if (s.rfind("Server", 0) == 0) s = s.substr(6);
  // The size test keeps a name that is nothing but "Rule" from becoming empty:
  // "ServerPlayerHumanRule" gives "PlayerHuman", but "ServerRule" gives "Rule".
  if (s.size() > 4 && s.compare(s.size() - 4, 4, "Rule") == 0) s.resize(s.size() - 4);
  return s;
}

// Takes the relations by reference so that a caller can pass an object of a derived class, as the
// cycle test does; the overload below makes a fresh one.
template <class Relations>
Names RunOrder(Relations& relations, const GameComponentLoadRuleParam& value) {
  castor::lref<GameComponentLoadRuleParam> param(value);
  castor::lref<typename Relations::Handle> rule;
  // Starts unbound. Each successful call of the relation binds it to the next rule, and the first
  // call that fails ends the list.
  castor::relation ordered = relations.OrderedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(Short(rule->name));
  return names;
}
// The same tables solved by the logic engine instead of over the rows.
template <class Relations>
Names SolvedOrder(const GameComponentLoadRuleParam& value) {
  Relations relations;
  castor::lref<GameComponentLoadRuleParam> param(value);
  castor::lref<typename Relations::Handle> rule;
  castor::relation ordered = relations.SolvedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(Short(rule->name));
  return names;
}
template <class Relations>
Names RunOrder(const GameComponentLoadRuleParam& value) {
  Relations relations;
  return RunOrder(relations, value);
}

// One race parameter: game mode, AI mode, network flag, player type.
struct Race {
  int mode, ai;
  bool network;
  int type;
};

// A plain resolution of selection and dependency tables, written from the
// rules of selection, validity and order, without the logic engine.
struct Reference {
  // A rule may have several rows, and one that holds is enough: "Derby" has a row for mode 4 and
  // another for mode 5.
  struct Alternative {
    std::string rule;
    std::function<bool(const Race&)> holds;
  };
  // With `includes` set, a valid head makes the listed rules valid and brings them into the run.
  // Without it, the head is valid by selection only if all the listed rules are. Both kinds make
  // the head wait for the listed rules.
  struct Entry {
    std::string head;
    Names list;
    bool includes;
  };
  std::vector<Alternative> selection;
  std::vector<Entry> table;

  Names Resolve(const Race& race) const {
    std::map<std::string, bool> memo;
    // A std::function, because the lambda calls itself and is passed on to the helpers. The answer
    // enters the memo only after the recursion returns, so the tables must not make a rule's
    // validity depend on itself.
    std::function<bool(const std::string&)> valid = [&](const std::string& rule) {
      auto known = memo.find(rule);
      if (known != memo.end()) return known->second;
      bool result = OwnValid(rule, race, valid) || Included(rule, valid);
      memo.emplace(rule, result);
      return result;
    };
    Names collected;
    // Keeps the first position of a rule that is reached twice; that position decides ties in the
    // run order below.
    auto collect = [&](const std::string& rule) {
      if (std::find(collected.begin(), collected.end(), rule) == collected.end()) collected.push_back(rule);
    };
    for (const Alternative& a : selection) {
      if (a.holds(race) && RequiresValid(a.rule, valid)) {
        memo.emplace(a.rule, true);
        collect(a.rule);
      }
    }
    for (const Entry& e : table) {
      if (!e.includes || !valid(e.head)) continue;
      // Included rules are taken without looking at their own requirements. They come after all
      // the selected rules in `collected`, so "CommonRacing" stands behind "Net" there.
      for (const std::string& r : e.list) {
        memo.emplace(r, true);
        collect(r);
      }
    }
    // Stable order: the first collected rule whose collected dependencies all ran.
    Names order;
    std::vector<bool> done(collected.size(), false);
    // For mode 1 with AI mode 1, `collected` is IngameCommon, Racing, AICrashRacingV2,
    // CommonRacing. IngameCommon runs first; Racing waits for CommonRacing, so AICrashRacingV2
    // goes next, then CommonRacing, then Racing. Each pass starts again at the front and places
    // one rule. A pass that places none ends the loop, and rules still blocked are left out of the
    // result.
    for (bool progress = true; progress;) {
      progress = false;
      for (std::size_t i = 0; i < collected.size(); ++i) {
        if (done[i] || !Ready(collected[i], collected, done)) continue;
        done[i] = true;
        order.push_back(collected[i]);
        progress = true;
        break;
      }
    }
    return order;
  }

 private:
  bool Selected(const std::string& rule, const Race& race) const {
    for (const Alternative& a : selection) {
      if (a.rule == rule && a.holds(race)) return true;
    }
    return false;
  }
  // A rule with no requiring row passes, since there is nothing to refuse it.
  bool RequiresValid(const std::string& rule, const std::function<bool(const std::string&)>& valid) const {
    for (const Entry& e : table) {
      if (e.includes || e.head != rule) continue;
      for (const std::string& r : e.list) {
        if (!valid(r)) return false;
      }
    }
    return true;
  }
  bool OwnValid(const std::string& rule, const Race& race,
                const std::function<bool(const std::string&)>& valid) const {
    return Selected(rule, race) && RequiresValid(rule, valid);
  }
  // The way in for rules that have no selection row, such as "CommonRacing", which is valid only
  // through a valid head that includes it.
  bool Included(const std::string& rule, const std::function<bool(const std::string&)>& valid) const {
    for (const Entry& e : table) {
      if (e.includes && std::find(e.list.begin(), e.list.end(), rule) != e.list.end() && valid(e.head)) return true;
    }
    return false;
  }
  // Looks at including and requiring rows alike. A dependency that was not collected does not
  // block, as it will never run.
  bool Ready(const std::string& rule, const Names& collected, const std::vector<bool>& done) const {
    for (const Entry& e : table) {
      if (e.head != rule) continue;
      for (const std::string& d : e.list) {
        for (std::size_t j = 0; j < collected.size(); ++j) {
          if (!done[j] && collected[j] == d) return false;
        }
      }
    }
    return true;
  }
};

// The server's tables, as the reference reads them.
Reference GameReference() {
  // The inner lambda holds `m` by value because it is stored in the table and called after this
  // function has returned.
  auto mode = [](int m) { return [m](const Race& r) { return r.mode == m; }; };
  auto always = [](const Race&) { return true; };
  Reference ref;
  // The order of the rows matters: among rules that are ready together, the earlier row runs
  // first, which puts the AI rule ahead of "Net".
  ref.selection = {
      {"IngameCommon", always},
      {"Racing", mode(1)},
      {"Derby", mode(4)},
      {"Demo", mode(6)},
      {"Derby", mode(5)},
      {"EditorMode", mode(3)},
      {"CarTuning", mode(2)},
      {"AICrashRacingV2", [](const Race& r) { return r.ai == 1; }},
      {"AIDerbyV2", [](const Race& r) { return r.ai == 2; }},
      {"Net", [](const Race& r) { return r.network; }},
  };
  // "IngameCommon" is always valid, so the rows that require it never reject a rule; they only
  // make their heads run after it.
  ref.table = {
      {"CommonRacing", {"IngameCommon"}, false}, {"Racing", {"CommonRacing"}, true},
      {"Derby", {"CommonRacing"}, true},         {"Demo", {"CommonRacing"}, true},
      {"EditorMode", {"CommonRacing"}, true},    {"CarTuning", {"CommonRacing"}, true},
      {"Net", {"IngameCommon"}, false},          {"AICrashRacingV2", {"IngameCommon"}, false},
      {"AIDerbyV2", {"IngameCommon"}, false},
  };
  return ref;
}

Reference PlayerReference() {
  auto mode = [](int m) { return [m](const Race& r) { return r.mode == m; }; };
  auto always = [](const Race&) { return true; };
  Reference ref;
  // "PlayerHumanRacing" holds for every race here, but its row below requires "PlayerHuman" and
  // "PlayerRacing", which leaves it only mode 1 with type 0.
  ref.selection = {
      {"PlayerCommon", always},
      {"PlayerRacing", mode(1)},
      {"PlayerDerby", mode(4)},
      {"PlayerDemo", mode(6)},
      {"PlayerDerby", mode(5)},
      {"PlayerEditorMode", mode(3)},
      {"PlayerCarTuning", mode(2)},
      {"PlayerAI", [](const Race& r) { return r.type == 1; }},
      {"PlayerHuman", [](const Race& r) { return r.type == 0; }},
      {"PlayerHumanDerby", [](const Race& r) { return r.type == 0 && r.mode == 4; }},
      {"PlayerHumanDemo", [](const Race& r) { return r.type == 0 && r.mode == 6; }},
      {"PlayerNet", [](const Race& r) { return r.network; }},
      {"PlayerHumanRacing", always},
  };
  ref.table = {
      {"PlayerCommonRacing", {"PlayerCommon"}, false},
      {"PlayerRacing", {"PlayerCommonRacing"}, true},
      {"PlayerDerby", {"PlayerCommonRacing"}, true},
      {"PlayerDemo", {"PlayerCommonRacing"}, true},
      {"PlayerEditorMode", {"PlayerCommonRacing"}, true},
      {"PlayerCarTuning", {"PlayerCommonRacing"}, true},
      {"PlayerNet", {"PlayerCommon"}, false},
      {"PlayerAI", {"PlayerCommon"}, false},
      {"PlayerHuman", {"PlayerCommon"}, false},
      {"PlayerHumanRacing", {"PlayerHuman", "PlayerRacing"}, false},
      {"PlayerHumanDerby", {"PlayerHuman", "PlayerDerby"}, false},
      {"PlayerHumanDemo", {"PlayerHuman", "PlayerDemo"}, false},
      {"PlayerHumanEditorMode", {"PlayerHuman", "PlayerEditorMode"}, false},
  };
  return ref;
}

class ServerRuleOrderTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Made after the base set-up and deleted before the base tear-down, so that the event lives
    // within the base fixture's span. Set and Param index player 0, which needs the one entry
    // created here.
    event = new EventSettings("EventSettings");
    event->CreatePlayerEntries(1);
  }
  void TearDown() override {
    delete event;
    PoolTest::TearDown();
  }
  void Set(const Race& race) {
    event->SetGameMode(race.mode);
    event->SetAIGameMode(race.ai);
    event->SetNetworkMode(race.network);
    event->GetPlayers()[0]->SetType(race.type);
  }
  // The player pointer is null for the game rules. The parameter points to the shared event, so a
  // later Set also changes what an existing parameter describes.
  GameComponentLoadRuleParam Param(bool player) const {
    GameComponentLoadRuleParam p;
    p.eventSettings = event;
    p.player = player ? event->GetPlayers()[0] : nullptr;
    return p;
  }
  EventSettings* event = nullptr;
};

TEST_F(ServerRuleOrderTest, WorkedRunOrders) {
  struct Case {
    Race race;
    bool player;
    Names order;
  };
  // Each race reads mode, AI mode, network, type. Mode 0 matches no mode row, which leaves
  // "IngameCommon" alone.
  const Case cases[] = {
      {{1, 1, false, 0}, false, {"IngameCommon", "AICrashRacingV2", "CommonRacing", "Racing"}},
      {{5, 2, true, 0}, false, {"IngameCommon", "AIDerbyV2", "Net", "CommonRacing", "Derby"}},
      {{2, 0, false, 0}, false, {"IngameCommon", "CommonRacing", "CarTuning"}},
      {{0, 0, false, 0}, false, {"IngameCommon"}},
      {{4, 0, true, 0},
       true,
       {"PlayerCommon", "PlayerHuman", "PlayerNet", "PlayerCommonRacing", "PlayerDerby", "PlayerHumanDerby"}},
      {{1, 0, true, 0},
       true,
       {"PlayerCommon", "PlayerHuman", "PlayerNet", "PlayerCommonRacing", "PlayerRacing", "PlayerHumanRacing"}},
      {{1, 0, false, 1}, true, {"PlayerCommon", "PlayerAI", "PlayerCommonRacing", "PlayerRacing"}},
      {{6, 0, false, 1}, true, {"PlayerCommon", "PlayerAI", "PlayerCommonRacing", "PlayerDemo"}},
      // Team derby has no human derby rule; the editor's human rule is never chosen.
      {{5, 0, false, 0}, true, {"PlayerCommon", "PlayerHuman", "PlayerCommonRacing", "PlayerDerby"}},
      {{3, 0, false, 0}, true, {"PlayerCommon", "PlayerHuman", "PlayerCommonRacing", "PlayerEditorMode"}},
      {{2, 0, false, 0}, true, {"PlayerCommon", "PlayerHuman", "PlayerCommonRacing", "PlayerCarTuning"}},
      // A type neither human nor AI.
      {{1, 0, false, 2}, true, {"PlayerCommon", "PlayerCommonRacing", "PlayerRacing"}},
  };
  for (const Case& c : cases) {
    Set(c.race);
    const Names order = c.player ? RunOrder<ServerPlayerLoadRuleRelations>(Param(true))
                                 : RunOrder<ServerLoadRuleRelations>(Param(false));
    EXPECT_EQ(order, c.order) << "mode " << c.race.mode << " ai " << c.race.ai << " net " << c.race.network
                              << " type " << c.race.type;
  }
}

TEST_F(ServerRuleOrderTest, EveryParameterCombinationMatchesThePlainResolutionWithoutACycle) {
  kcore_test::FatalCapture capture;
  const Reference game = GameReference();
  const Reference player = PlayerReference();
  int combinations = 0;
  // The ranges reach past the values the tables name, so the sweep also covers races where no
  // mode, AI or type row holds, such as mode 7, AI mode 3 and type 3.
  for (int mode = 0; mode < 8; ++mode) {
    for (int ai = 0; ai < 4; ++ai) {
      for (int network = 0; network < 2; ++network) {
        for (int type = 0; type < 4; ++type) {
          const Race race{mode, ai, network != 0, type};
          Set(race);
          const std::string label = "mode " + std::to_string(mode) + " ai " + std::to_string(ai) + " net " +
                                    std::to_string(network) + " type " + std::to_string(type);
          EXPECT_EQ(RunOrder<ServerLoadRuleRelations>(Param(false)), game.Resolve(race)) << label;
          EXPECT_EQ(RunOrder<ServerPlayerLoadRuleRelations>(Param(true)), player.Resolve(race)) << label;
          EXPECT_EQ(SolvedOrder<ServerLoadRuleRelations>(Param(false)), game.Resolve(race)) << label;
          EXPECT_EQ(SolvedOrder<ServerPlayerLoadRuleRelations>(Param(true)), player.Resolve(race)) << label;
          combinations += 2;
        }
      }
    }
  }
  // 8 modes, 4 AI modes, 2 network settings and 4 types make 256 races, each counted once for the
  // game rules and once for the player rules.
  EXPECT_EQ(combinations, 512);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
}

// The player table with one row more: the common rule requires the human
// rule, which requires the common rule.
class CyclicPlayerRelations : public ServerPlayerLoadRuleRelations {
 public:
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override {
    // Static because its address goes into the returned relation, which is run after this call has
    // ended.
    static const HandleList kHuman{HandleOf<ServerPlayerHumanRule>()};
    // The base rows stay available as one alternative. The other yields a single row, in which
    // head, list and type must all match.
    return castor::Or_r(ServerPlayerLoadRuleRelations::RuleRelations(head, rules, type),
                        castor::AllOf({castor::UnifyL<Handle>(head, HandleOf<ServerPlayerCommonRule>()),
                                       castor::EqSeq_r<HandleList>(rules, &kHuman),
                                       castor::UnifyL<RelationType>(type, Requires)}));
  }
};

TEST_F(ServerRuleOrderTest, ACyclicTableIsAFatalErrorNamingItsRules) {
  kcore_test::FatalCapture capture;
  // Type 0 selects the human rule, which brings both rules of the cycle into play.
  Set({1, 0, false, 0});
  CyclicPlayerRelations relations;
  // The returned order is ignored; only the captured message counts.
  RunOrder(relations, Param(true));
  // An ASSERT, since the next line reads the first message and needs one to exist.
  ASSERT_FALSE(capture.messages().empty());
  const std::string& message = capture.messages()[0];
  EXPECT_NE(message.find("ServerPlayerCommonRule"), std::string::npos) << message;
  EXPECT_NE(message.find("ServerPlayerHumanRule"), std::string::npos) << message;
}

}  // namespace
