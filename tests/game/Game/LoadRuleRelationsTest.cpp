// The client's game and player relations over every parameter their
// conditions read: each resolves, without a cycle, into a run order in which
// a rule comes once and after every rule it lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EventSettings.h"
#include "GameLoadRules.h"
#include "LoadRuleRelations.h"
#include "kengine/EngineTestSupport.h"

namespace {

using Base = GameRuleRelationsBase;
using Names = std::vector<std::string>;

template <class Relations>
Names Resolve(const GameComponentLoadRuleParam& value) {
  Relations relations;
  castor::lref<GameComponentLoadRuleParam> param(value);
  castor::lref<GameRuleHandle> rule;
  castor::relation ordered = relations.OrderedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(rule->name);
  return names;
}

// The same tables solved by the logic engine instead of over the rows.
template <class Relations>
Names Solved(const GameComponentLoadRuleParam& value) {
  Relations relations;
  castor::lref<GameComponentLoadRuleParam> param(value);
  castor::lref<GameRuleHandle> rule;
  castor::relation ordered = relations.SolvedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(rule->name);
  return names;
}

// Every rule a rule lists, of either type (the tables do not change: read
// once per relations class).
template <class Relations>
Names Listed(const std::string& ruleName) {
  static std::map<std::string, Names> cache;
  const auto known = cache.find(ruleName);
  if (known != cache.end()) return known->second;
  Relations relations;
  Names& listed = cache[ruleName];
  castor::lref<GameRuleHandle> head;
  castor::lref<GameRuleHandleList> rules;
  castor::lref<Base::RelationType> type;
  castor::relation all = relations.RuleRelations(head, rules, type);
  while (all()) {
    if (std::string(head->name) != ruleName) continue;
    for (const GameRuleHandle& h : *rules) listed.push_back(h.name);
  }
  return listed;
}

template <class Relations>
void ExpectSoundOrder(const Names& order, const std::string& label) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(std::count(order.begin(), order.end(), order[i]), 1) << label << ": " << order[i];
    for (const std::string& needed : Listed<Relations>(order[i])) {
      const auto at = std::find(order.begin(), order.end(), needed);
      EXPECT_TRUE(at != order.end() && at < order.begin() + static_cast<std::ptrdiff_t>(i))
          << label << ": " << order[i] << " runs without " << needed << " before it";
    }
  }
}

class LoadRuleRelationsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    event = new EventSettings("EventSettings");
    event->CreatePlayerEntries(1);
  }
  void TearDown() override {
    delete event;
    PoolTest::TearDown();
  }
  EventSettings* event = nullptr;
};

// Every value each condition compares, and one no table names (game mode
// 7, AI mode 3): 256 game sets and, over the values a player set reads,
// 256 player sets.
TEST_F(LoadRuleRelationsTest, EveryParameterResolvesWithoutACycleIntoASoundOrder) {
  GameComponentLoadRuleParam game;
  game.eventSettings = event;
  GameComponentLoadRuleParam player = game;
  player.player = event->GetPlayers()[0];
  int sets = 0;
  for (int gameMode = 0; gameMode <= 7; ++gameMode) {
    for (int aiMode = 0; aiMode <= 3; ++aiMode) {
      for (int flags = 0; flags < 8; ++flags) {
        event->SetGameMode(gameMode);
        event->SetAIGameMode(aiMode);
        event->SetNetworkMode((flags & 1) != 0);
        event->IsTestRun = (flags & 2) != 0;
        event->SetRunMode((flags & 4) != 0 ? 1 : 0);
        const std::string label = "mode " + std::to_string(gameMode) + " AI " + std::to_string(aiMode) + " flags " +
                                  std::to_string(flags);
        const Names rules = Resolve<LoadRuleRelations>(game);
        ASSERT_FALSE(rules.empty()) << label;
        EXPECT_EQ(rules.front(), "IngameCommonRule") << label;
        ExpectSoundOrder<LoadRuleRelations>(rules, label);
        EXPECT_EQ(rules, Solved<LoadRuleRelations>(game)) << label;
        ++sets;
        // Player sets read the network flag but neither the test run nor
        // the run mode.
        if (flags > 1) continue;
        for (int type = 0; type <= 3; ++type) {
          event->GetPlayers()[0]->SetType(type);
          const std::string playerLabel = label + " player " + std::to_string(type);
          const Names playerRules = Resolve<PlayerLoadRuleRelations>(player);
          ASSERT_FALSE(playerRules.empty()) << playerLabel;
          EXPECT_EQ(playerRules.front(), "PlayerCommonRule") << playerLabel;
          ExpectSoundOrder<PlayerLoadRuleRelations>(playerRules, playerLabel);
          EXPECT_EQ(playerRules, Solved<PlayerLoadRuleRelations>(player)) << playerLabel;
          ++sets;
        }
      }
    }
  }
  EXPECT_EQ(sets, 512);
}

}  // namespace
