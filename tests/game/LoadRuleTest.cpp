/*
 * Checks which load rules are chosen for a race, a player or a menu, in what order they run, and
 * what they write to the property pool. The early tests query the relation tables directly: a
 * parameter goes in, and each call of the resulting castor relation binds the next rule until it
 * fails. The later ones queue rule sets on a ComponentLoader, by hand or through Game, and step
 * it. A set first creates its rules and then runs their passes, and the loader goes on to create
 * the components. The event settings and the global pool mode are shared state that the fixture
 * resets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "GameLoadRules.h"
#include "LoadRuleRelations.h"
#include "MenuLoadRules.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"

namespace {

using Names = std::vector<std::string>;

// Names without the prefix "Player" (player rules) and the suffix "Rule".
std::string Short(const char* name) {
  std::string s = name;
  // Both cuts let game and player rules share one spelling in the tables: "PlayerLocalCommonRule"
  // becomes "LocalCommon" and "DerbyRule" becomes "Derby".
  if (s.rfind("Player", 0) == 0) s = s.substr(6);
  // The length test keeps a name that is nothing but "Rule" from shrinking to an empty string.
  if (s.size() > 4 && s.compare(s.size() - 4, 4, "Rule") == 0) s.resize(s.size() - 4);
  return s;
}

// Collects every solution of OrderedRules for one parameter. The rule reference starts unbound,
// holds one rule after each successful call, and must be unbound again once the relation is
// exhausted; the check before the return holds the tables to that.
template <class Relations, class Param>
Names RunOrder(const Param& value) {
  Relations relations;
  castor::lref<Param> param(value);
  castor::lref<typename Relations::Handle> rule;
  castor::relation ordered = relations.OrderedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(Short(rule->name));
  EXPECT_FALSE(rule.defined());
  return names;
}

class LoadRuleTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Loading rules changes this global, so it is reset both before and after a test to keep the
    // tests independent of their order.
    gGlobalPoolMode = 0;
    event = new EventSettings("EventSettings");
  }
  void TearDown() override {
    // The settings are deleted while the pool set up by the base class is still there, the reverse
    // of the order in SetUp.
    delete event;
    gGlobalPoolMode = 0;
    PoolTest::TearDown();
  }
  // The parameter carries pointers, not copies of the settings, so later changes to the event are
  // seen through it. A null player means a query about the game itself.
  GameComponentLoadRuleParam Param(PlayerEventSettings* player = nullptr) const {
    GameComponentLoadRuleParam p;
    p.eventSettings = event;
    p.player = player;
    return p;
  }
  EventSettings* event = nullptr;
};

// Covers the mode combinations, including values that no rule knows. Mode 7 gets only the rules
// that do not depend on a racing mode, and AI mode 5 gets no AI rule beyond AICommon, not even
// AINone.
TEST_F(LoadRuleTest, GameRulesRunInTheOrderTheirRelationsGive) {
  struct Case {
    int gameMode, aiMode;
    bool network, testRun;
    // Run mode 0 brings in RunModeNormal, and run mode 3 leaves it out while the rest of the order
    // stays the same.
    int runMode;
    // The full expected sequence. Position matters as much as presence: AIDerbyV2 follows AICommon
    // directly, while AICrashRacingV2 and AINone come after the rule of the game mode.
    Names order;
  };
  // Two modes can lead to one rule, as 4 and 5 both give Derby. An AI rule can also depend on the
  // mode: AI mode 1 adds AICrashRacingV2 in game mode 1 but nothing in game mode 0.
  const Case cases[] = {
      {1, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Racing", "AINone"}},
      {1, 1, false, false, 0,
       {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Racing", "AICrashRacingV2"}},
      {1, 2, false, false, 0, {"IngameCommon", "AICommon", "AIDerbyV2", "RunModeNormal", "CommonRacing", "Racing"}},
      {4, 2, false, false, 0, {"IngameCommon", "AICommon", "AIDerbyV2", "RunModeNormal", "CommonRacing", "Derby"}},
      {5, 2, false, false, 0, {"IngameCommon", "AICommon", "AIDerbyV2", "RunModeNormal", "CommonRacing", "Derby"}},
      {4, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Derby", "AINone"}},
      {5, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Derby", "AINone"}},
      {6, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Demo", "AINone"}},
      {3, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "EditorMode", "AINone"}},
      {2, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "CarTuning", "AINone"}},
      {0, 0, false, false, 0, {"IngameCommon", "None", "AICommon", "RunModeNormal"}},
      {0, 1, false, false, 0, {"IngameCommon", "None", "AICommon", "RunModeNormal"}},
      {0, 2, false, false, 0, {"IngameCommon", "None", "AICommon", "AIDerbyV2", "RunModeNormal"}},
      {1, 1, true, false, 0,
       {"IngameCommon", "AICommon", "Net", "RunModeNormal", "CommonRacing", "Racing", "AICrashRacingV2"}},
      {4, 2, true, false, 0,
       {"IngameCommon", "AICommon", "AIDerbyV2", "Net", "RunModeNormal", "CommonRacing", "Derby"}},
      {1, 0, false, true, 0,
       {"IngameCommon", "Test", "AICommon", "RunModeNormal", "CommonRacing", "Racing", "AINone"}},
      {1, 0, true, true, 0,
       {"IngameCommon", "Test", "AICommon", "Net", "RunModeNormal", "CommonRacing", "Racing", "AINone"}},
      {1, 0, false, false, 3, {"IngameCommon", "AICommon", "CommonRacing", "Racing", "AINone"}},
      {7, 0, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal"}},
      {7, 2, false, false, 0, {"IngameCommon", "AICommon", "AIDerbyV2", "RunModeNormal"}},
      {1, 5, false, false, 0, {"IngameCommon", "AICommon", "RunModeNormal", "CommonRacing", "Racing"}},
  };
  for (const Case& c : cases) {
    // Every field is set on each pass, because the event object is reused and would otherwise
    // carry values over from the case before.
    event->SetGameMode(c.gameMode);
    event->SetAIGameMode(c.aiMode);
    event->SetNetworkMode(c.network);
    event->IsTestRun = c.testRun;
    event->SetRunMode(c.runMode);
    // GetGameModeName is tested for null before printing, since the table includes modes that may
    // have no name and a null string must not be streamed.
    EXPECT_EQ(RunOrder<LoadRuleRelations>(Param()), c.order)
        << "game mode " << c.gameMode << " (" << (GetGameModeName(c.gameMode) ? GetGameModeName(c.gameMode) : "-")
        << "), AI " << c.aiMode << ", network " << c.network << ", test " << c.testRun << ", run " << c.runMode;
  }
}

// The same check for the rules of one player. The player's type picks the Human, AI or Remote
// rules, and the Local rules appear for each type tested except 2.
TEST_F(LoadRuleTest, PlayerRulesRunInTheOrderTheirRelationsGive) {
  event->CreatePlayerEntries(1);
  PlayerEventSettings* player = event->GetPlayers()[0];
  struct Case {
    int gameMode, type, aiMode;
    bool network;
    Names order;
  };
  // The sequence goes from general to specific: the common rules, the player's kind, the game
  // mode, the local form of the mode, and last the human form.
  const Names humanRacer{"Common", "LocalCommon", "Human", "CommonRacing", "Racing", "LocalCommonRacing",
                         "LocalRacing", "HumanCommonRacing", "HumanRacing"};
  const Names humanDerby{"Common", "LocalCommon", "Human", "CommonRacing", "Derby", "LocalCommonRacing",
                         "LocalDerby", "HumanCommonRacing", "HumanDerby"};
  // There is no tail of Human rules here, so the list ends with the local form of the mode.
  const Names aiDerby{"Common", "LocalCommon", "AI", "AIDerbyV2", "CommonRacing", "Derby", "LocalCommonRacing",
                      "LocalDerby"};
  // The network flag and the type work together. Type 2 with the network on gets Net and Remote,
  // and with it off neither. Type 3 is no known kind, so it gets the Local rules but none for
  // Human or AI.
  const Case cases[] = {
      {1, 0, 0, false, humanRacer},
      {1, 0, 1, false, humanRacer},
      {1, 0, 2, false, humanRacer},  // a human gets no AI rule
      {4, 0, 0, false, humanDerby},
      {5, 0, 2, false, humanDerby},
      {1, 1, 1, false,
       {"Common", "LocalCommon", "AI", "AICrashRacingV2", "CommonRacing", "Racing", "LocalCommonRacing",
        "LocalRacing"}},
      {4, 1, 2, false, aiDerby},
      {5, 1, 2, false, aiDerby},
      {1, 1, 0, false, {"Common", "LocalCommon", "AI", "CommonRacing", "Racing", "LocalCommonRacing", "LocalRacing"}},
      {1, 0, 0, true,
       {"Common", "LocalCommon", "Human", "Net", "LocalNet", "CommonRacing", "Racing", "LocalCommonRacing",
        "LocalRacing", "HumanCommonRacing", "HumanRacing"}},
      {1, 2, 0, true, {"Common", "Net", "Remote", "CommonRacing", "Racing"}},
      {1, 2, 0, false, {"Common", "CommonRacing", "Racing"}},
      {6, 0, 0, false,
       {"Common", "LocalCommon", "Human", "CommonRacing", "Demo", "LocalCommonRacing", "LocalDemo",
        "HumanCommonRacing", "HumanDemo"}},
      {6, 1, 0, false, {"Common", "LocalCommon", "AI", "CommonRacing", "Demo", "LocalCommonRacing", "LocalDemo"}},
      {3, 0, 0, false,
       {"Common", "LocalCommon", "Human", "CommonRacing", "EditorMode", "LocalCommonRacing", "LocalEditorMode",
        "HumanCommonRacing", "HumanEditorMode"}},
      {2, 0, 0, false,
       {"Common", "LocalCommon", "Human", "CommonRacing", "CarTuning", "LocalCommonRacing", "LocalCarTuning",
        "HumanCommonRacing", "HumanCarTuning"}},
      {0, 0, 0, false, {"Common", "None", "LocalCommon", "Human"}},
      {7, 0, 0, false, {"Common", "LocalCommon", "Human"}},
      {1, 3, 0, false, {"Common", "LocalCommon", "CommonRacing", "Racing", "LocalCommonRacing", "LocalRacing"}},
  };
  for (const Case& c : cases) {
    event->SetGameMode(c.gameMode);
    event->SetAIGameMode(c.aiMode);
    event->SetNetworkMode(c.network);
    // The one player entry is changed in place, so the pointer taken before the loop stays usable
    // for all cases.
    player->SetType(c.type);
    EXPECT_EQ(RunOrder<PlayerLoadRuleRelations>(Param(player)), c.order)
        << "game mode " << c.gameMode << ", player " << c.type << ", AI " << c.aiMode << ", network " << c.network;
  }
}

// Queries the tables with some arguments already bound, which turns a search for rules into a test
// of one rule or a lookup by relation type or list.
TEST_F(LoadRuleTest, RelationTablesAnswerBoundQueries) {
  using Base = GameRuleRelationsBase;
  LoadRuleRelations game;
  castor::lref<GameComponentLoadRuleParam> param(Param());
  // Calls the relation until it fails and returns the number of solutions. Running it to the end
  // also lets it release whatever it bound, so the references can be used again.
  auto count = [](castor::relation r) {
    int n = 0;
    while (r()) ++n;
    return n;
  };
  for (int mode = 0; mode <= 7; ++mode) {
    // The parameter built above points to this event, so it follows the mode without being
    // rebuilt.
    event->SetGameMode(mode);
    castor::lref<GameRuleHandle> derby(Base::HandleOf<DerbyRule>());
    // Modes 4 and 5 are alternatives, so a matching mode gives exactly one solution, not two.
    EXPECT_EQ(count(game.RuleConditions(derby, param)), mode == 4 || mode == 5 ? 1 : 0) << mode;
    castor::lref<GameRuleHandle> racing(Base::HandleOf<CommonRacingRule>());
    // CommonRacing has no condition of its own. It comes into a run because the mode rules include
    // it, as the Includes query below shows.
    EXPECT_EQ(count(game.RuleConditions(racing, param)), 0);
    castor::lref<GameRuleHandle> intro(Base::HandleOf<TrackIntroRule>());
    EXPECT_EQ(count(game.RuleConditions(intro, param)), 0);
    EXPECT_TRUE(derby.defined());
  }
  castor::lref<GameRuleHandleList> rules;
  castor::lref<Base::RelationType> type;
  for (auto handle : {Base::HandleOf<AIDerbyV2Rule>(), Base::HandleOf<AICommonRule>(),
                      Base::HandleOf<IngameCommonRule>()}) {
    // None of these three has a relation with itself as the head, so the query fails at once and
    // leaves the list and type unbound for the next pass.
    EXPECT_EQ(count(game.RuleRelations(castor::lref<GameRuleHandle>(handle), rules, type)), 0) << handle.name;
  }
  // Includes with the rest unbound: the mode rules, each with CommonRacing.
  PlayerLoadRuleRelations players;
  for (Base* relations : std::initializer_list<Base*>{&game, &players}) {
    castor::lref<GameRuleHandle> head;
    // Only the relation type is bound, so the query runs over the whole table and gives the heads
    // in table order. With the "Player" prefix cut off, both tables must give the same five.
    castor::lref<Base::RelationType> includes(Base::Includes);
    castor::relation r = relations->RuleRelations(head, rules, includes);
    Names heads;
    while (r()) {
      heads.push_back(Short(head->name));
      EXPECT_EQ(rules->size(), 1u);
      EXPECT_EQ(Short((*rules)[0].name), "CommonRacing");
    }
    EXPECT_EQ(heads, (Names{"Racing", "Derby", "Demo", "EditorMode", "CarTuning"}));
    EXPECT_FALSE(head.defined());
    EXPECT_FALSE(rules.defined());
  }
  // A bound list selects by element order.
  castor::lref<GameRuleHandle> head;
  // With just the list bound, the answer is every rule related to PlayerCommonRule alone, whatever
  // the type of the relation.
  castor::lref<GameRuleHandleList> l1(GameRuleHandleList{Base::HandleOf<PlayerCommonRule>()});
  castor::relation byList = players.RuleRelations(head, l1, type);
  Names heads;
  while (byList()) heads.push_back(Short(head->name));
  EXPECT_EQ(heads, (Names{"CommonRacing", "None", "LocalCommon", "Net"}));
  castor::lref<GameRuleHandleList> swapped(
      GameRuleHandleList{Base::HandleOf<PlayerCommonRacingRule>(), Base::HandleOf<PlayerLocalCommonRule>()});
  // No row holds these two rules in this order, so nothing is found.
  EXPECT_EQ(count(players.RuleRelations(head, swapped, type)), 0);
}

// Follows one reference through two alternatives that make the same rule, as happens when two
// modes lead to it. What matters is which alternative bound the reference, because only that one
// may unbind it.
TEST_F(LoadRuleTest, HandleMakersShareTheReferenceAndMakeEqualHandles) {
  castor::lref<GameRuleHandle> rule;
  {
    castor::UnifyL<GameRuleHandle> derby4 = MakeRuleHandle<DerbyRule>(rule);
    EXPECT_EQ(rule.use_count(), 2u);  // the caller's and the alternative's
    castor::UnifyL<GameRuleHandle> derby5 = MakeRuleHandle<DerbyRule>(rule);
    EXPECT_EQ(derby4.value(), derby5.value());
    EXPECT_STREQ(derby4.value().name, "DerbyRule");
    // The first alternative finds the reference unbound and binds it.
    EXPECT_TRUE(derby4());
    EXPECT_TRUE(derby5());  // bound to an equal handle: succeeds without binding
    EXPECT_FALSE(derby5());
    // The second alternative is spent, but it did not bind the reference, so the value must
    // survive its failure.
    EXPECT_TRUE(rule.defined());
    // Asked again, the first alternative has no further solution and takes back its own binding.
    EXPECT_FALSE(derby4());
    EXPECT_FALSE(rule.defined());
  }
  // The alternatives are gone with their scope, and so are the shares they held.
  EXPECT_EQ(rule.use_count(), 1u);
}

TEST_F(LoadRuleTest, MenuRulesFollowTheMenuState) {
  MenuLoadRuleParam p;
  p.state = MenuLoadRuleParam::FrontEnd;
  EXPECT_EQ(RunOrder<MenuLoadRuleRelations>(p), (Names{"GlobalMenu", "MenuLoad"}));
  p.state = MenuLoadRuleParam::Ingame;
  EXPECT_EQ(RunOrder<MenuLoadRuleRelations>(p), (Names{"IngameMenuLoad"}));
  // A value outside the two named states matches no condition, so the run is empty rather than
  // falling back to one of the menus.
  p.state = static_cast<MenuLoadRuleParam::MenuState>(2);
  EXPECT_EQ(RunOrder<MenuLoadRuleRelations>(p), Names{});

  // A bound rule: once in the front end, never in a race; the binding stays.
  using MenuBase = KENGINE::ComponentLoadRuleRelationsBase<MenuLoadRuleParam>;
  MenuLoadRuleRelations menus;
  castor::lref<MenuLoadRuleParam> param(MenuLoadRuleParam{});
  castor::lref<MenuBase::Handle> rule(MenuBase::HandleOf<MenuLoadRule>());
  castor::relation front = menus.RuleConditions(rule, param);
  EXPECT_TRUE(front());
  EXPECT_FALSE(front());
  EXPECT_TRUE(rule.defined());
  // The change goes through the shared reference, and a new relation is built for it because the
  // earlier one is already exhausted.
  param->state = MenuLoadRuleParam::Ingame;
  EXPECT_FALSE(menus.RuleConditions(rule, param)());
  // Another creator under the same name is another rule.
  param->state = MenuLoadRuleParam::FrontEnd;
  // The handle keeps the creator of GlobalMenuRule and changes only the name. The single match
  // below shows that equality goes by the creator.
  MenuBase::Handle impostor = MenuBase::HandleOf<GlobalMenuRule>();
  impostor.name = "MenuLoadRule";
  castor::lref<MenuBase::Handle> other(impostor);
  castor::relation r = menus.RuleConditions(other, param);
  int n = 0;
  while (r()) ++n;
  EXPECT_EQ(n, 1);  // only the GlobalMenuRule alternative
}

// Steps one menu set after another on a bare loader and reads the results from the pool. No game
// takes part, so the owner passed along is null.
TEST_F(LoadRuleTest, MenuSetsFollowTheQueueingProtocolOnALoaderWithoutOwner) {
  KENGINE::ComponentLoader loader;
  auto value = [this](const char* path) { return std::string(pool_.GetString(path, "<none>").c_str()); };
  // Starts at 1 so that the 0 expected after the rules have run proves that the load changed it.
  gGlobalPoolMode = 1;
  QueueMenuRuleSet(loader, nullptr, "Client", MenuLoadRuleParam::FrontEnd);
  ASSERT_EQ(loader.GetRuleSets().Size(), 1u);
  auto* set = dynamic_cast<MenuLoadRuleSet*>(loader.GetRuleSets()[0]);
  ASSERT_NE(set, nullptr);
  // A queued set is at step 1 with its parameter filled in, but no rule is bound or created until
  // the loader steps it.
  EXPECT_EQ(set->GetStepState(), 1u);
  EXPECT_EQ(set->GetBasePath(), KCORE::PropertyPath("Client"));
  EXPECT_NE(dynamic_cast<MenuLoadRuleRelations*>(set->GetRelations()), nullptr);
  EXPECT_EQ(set->GetParamRef()->state, MenuLoadRuleParam::FrontEnd);
  EXPECT_FALSE(set->GetRuleRef().defined());

  // The loader steps the set: rules first, then their passes, then it is gone.
  loader.Start(nullptr, KCORE::PropertyPath());
  EXPECT_TRUE(loader.Step());
  ASSERT_EQ(set->GetRules().Size(), 2u);
  EXPECT_STREQ(set->GetRules()[0]->GetName(), "GlobalMenuRule");
  EXPECT_STREQ(set->GetRules()[1]->GetName(), "MenuLoadRule");
  // The second step runs the passes and drops the set from the loader, so the pointer must not be
  // used after this line.
  loader.Step();
  EXPECT_TRUE(loader.GetRuleSets().IsEmpty());
  EXPECT_EQ(gGlobalPoolMode, 0u);
  EXPECT_EQ(value("Client.Engine.Physics.Integrator.@Component"), "Integrator");
  EXPECT_NE(loader.GetComponentFactory().Find("Integrator"), nullptr);
  EXPECT_EQ(value("Client.PlayerMenuStatisticsTracker.@Component"), "PlayerMenuStatisticsTracker");
  EXPECT_EQ(value("Client.MasterMenu.@Component"), "MasterMenu");
  EXPECT_EQ(value("Client.MasterMenu.Filename"), "data\\menu\\as3\\mastermenu.swf");
  EXPECT_EQ(value("Client.MasterMenu.MemoryArena"), "Menu");
  EXPECT_EQ(value("Client.MasterMenu.MenuTitleScreen.@Component"), "MenuTitleScreen");
  EXPECT_EQ(value("Client.MasterMenu.MenuPause.@Component"), "<none>");
  // Run the rest of the load to its end before the next set is queued on the same loader.
  while (loader.Step()) {
  }

  // In a race: one rule, under another path so that the two loads do not meet.
  QueueMenuRuleSet(loader, nullptr, "Race", MenuLoadRuleParam::Ingame);
  auto* race = static_cast<MenuLoadRuleSet*>(loader.GetRuleSets()[0]);
  loader.Start(nullptr, KCORE::PropertyPath());
  EXPECT_TRUE(loader.Step());
  ASSERT_EQ(race->GetRules().Size(), 1u);
  EXPECT_STREQ(race->GetRules()[0]->GetName(), "IngameMenuLoadRule");
  while (loader.Step()) {
  }
  EXPECT_EQ(value("Race.MasterMenu.@Component"), "IngameMasterMenu");
  EXPECT_EQ(value("Race.MasterMenu.MemoryArena"), "Ingame");
  for (const char* menu : {"MenuPreRace", "MenuPause", "MenuOptions", "MenuPostRace", "MenuResults",
                           "MenuAdvancedEditorPause", "MenuAdvancedEditorSave"}) {
    EXPECT_EQ(value(("Race.MasterMenu." + std::string(menu) + ".@Component").c_str()), menu);
  }

  // A state outside the table: still two steps, nothing added.
  QueueMenuRuleSet(loader, nullptr, "Other", static_cast<MenuLoadRuleParam::MenuState>(2));
  KENGINE::ComponentLoadRuleSetBase* other = loader.GetRuleSets()[0];
  // This set is stepped directly, without starting the loader. The first step finds no rules and
  // the second ends the set, leaving the pool untouched.
  EXPECT_TRUE(other->Step());
  EXPECT_FALSE(other->Step());
  EXPECT_EQ(pool_.FindBlock("Other"), nullptr);
}

// Runs the queueing through Game, first without and then with event settings, and then performs
// the whole load. The order of the sets is the order in which their rules write.
TEST_F(LoadRuleTest, TheGameQueuesTheGameSetThePlayerSetsInListOrderAndTheRaceMenus) {
  Game game(nullptr, "Client", nullptr);
  KENGINE::ComponentLoader& loader = game.GetComponentLoader();
  game.CreateLoadRuleSets();  // no race description: the menus only
  ASSERT_EQ(loader.GetRuleSets().Size(), 1u);
  EXPECT_NE(dynamic_cast<MenuLoadRuleSet*>(loader.GetRuleSets()[0]), nullptr);
  // Finish this first load so that the list is empty and the positions checked below count from
  // zero.
  loader.Start(&game, "Client");
  while (loader.Step()) {
  }

  event->SetGameMode(1);
  event->CreatePlayerEntries(3);
  // Entry 0 keeps its default type, so the three players cover different types in one load.
  event->GetPlayers()[1]->SetType(PlayerEventSettings::AI);
  event->GetPlayers()[2]->SetType(PlayerEventSettings::Remote);
  game.SetEventSettings(event);
  game.CreateLoadRuleSets();
  using GameSet = KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam>;
  const auto& sets = loader.GetRuleSets();
  // One set for the game, three for the players and one for the menus make five.
  ASSERT_EQ(sets.Size(), 5u);
  auto* gameSet = dynamic_cast<GameSet*>(sets[0]);
  ASSERT_NE(gameSet, nullptr);
  // Game and player sets have the same type, so the relations object and the player in the
  // parameter are what tell them apart.
  EXPECT_NE(dynamic_cast<LoadRuleRelations*>(gameSet->GetRelations()), nullptr);
  EXPECT_EQ(gameSet->GetParamRef()->player, nullptr);
  EXPECT_EQ(gameSet->GetParamRef()->eventSettings, event);
  for (std::size_t i = 0; i < 3; ++i) {
    // The game's set is at index 0, so player i is found at i + 1.
    auto* playerSet = dynamic_cast<GameSet*>(sets[i + 1]);
    ASSERT_NE(playerSet, nullptr);
    EXPECT_NE(dynamic_cast<PlayerLoadRuleRelations*>(playerSet->GetRelations()), nullptr);
    EXPECT_EQ(playerSet->GetParamRef()->player, event->GetPlayers()[i]);
    EXPECT_EQ(playerSet->GetStepState(), 1u);
  }
  auto* menuSet = dynamic_cast<MenuLoadRuleSet*>(sets[4]);
  ASSERT_NE(menuSet, nullptr);
  EXPECT_EQ(menuSet->GetParamRef()->state, MenuLoadRuleParam::Ingame);

  // The whole load: every set in turn; player rules write under the car paths.
  loader.Start(&game, "Client");
  while (loader.GetState() == KENGINE::ComponentLoader::Creating) loader.Step();
  // The loop above stops as soon as the loader leaves the Creating state. By then the rules have
  // written their properties, and the steps that remain are run further down.
  EXPECT_TRUE(loader.GetRuleSets().IsEmpty());
  EXPECT_EQ(gGlobalPoolMode, 1u);
  EXPECT_EQ(std::string(pool_.GetString("Client.Debug.DevMenu.FreeCameraController.@Component", "").c_str()),
            "FreeCameraController");
  EXPECT_EQ(std::string(pool_.GetString("Client.MasterMenu.@Component", "").c_str()), "IngameMasterMenu");
  EXPECT_EQ(pool_.FindBlock("Client.IngameState.PreRaceMode"), nullptr);  // no intro rule runs
  // The default car path comes from the position in the list, so the third entry gets Car2.
  EXPECT_EQ(event->GetPlayers()[2]->GetCarPath(), KCORE::PropertyPath("Cars.Car2"));
  while (loader.Step()) {
  }
  // Released here, while the game that owns the load still exists.
  loader.Release(true);
}

// StartFrontEndMenuLoad both queues the menu set and starts the loader, so the state is already
// Creating when it returns, with the set not yet stepped.
TEST_F(LoadRuleTest, TheFrontEndMenusAreQueuedAndTheLoaderStarted) {
  Game game(nullptr, "Client", nullptr);
  KENGINE::ComponentLoader& loader = game.GetComponentLoader();
  StartFrontEndMenuLoad(game);
  EXPECT_EQ(loader.GetState(), KENGINE::ComponentLoader::Creating);
  EXPECT_EQ(loader.GetOwner(), &game);
  ASSERT_EQ(loader.GetRuleSets().Size(), 1u);
  auto* set = dynamic_cast<MenuLoadRuleSet*>(loader.GetRuleSets()[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetParamRef()->state, MenuLoadRuleParam::FrontEnd);
  EXPECT_EQ(set->GetBasePath(), KCORE::PropertyPath("Client"));
  while (loader.GetState() == KENGINE::ComponentLoader::Creating) loader.Step();
  // With the game as owner, the new component can be found through it by its path without the
  // "Client" prefix.
  EXPECT_NE(game.GetComponent("Engine.Physics.Integrator"), nullptr);
  while (loader.Step()) {
  }
  loader.Release(true);
}

// Player rules add the player's car path to the base path, while game rules leave the base as it
// is even when the parameter names a player.
TEST_F(LoadRuleTest, PlayerRulesWriteUnderThePlayersCarPath) {
  event->CreatePlayerEntries(2);
  PlayerEventSettings* second = event->GetPlayers()[1];
  EXPECT_EQ(second->GetPath(), KCORE::PropertyPath("EventSettings.Player1"));
  PlayerHumanRule rule;
  GameComponentLoadRuleParam param = Param(second);
  EXPECT_EQ(rule.GetBasePath("Client", &param), KCORE::PropertyPath("Client.Cars.Car1"));
  // The car path is looked up at each call, so the same parameter gives the new path at once.
  second->SetCarPath("Cars.Special");
  EXPECT_EQ(rule.GetBasePath("Client", &param), KCORE::PropertyPath("Client.Cars.Special"));
  IngameCommonRule game;
  EXPECT_EQ(game.GetBasePath("Client", &param), KCORE::PropertyPath("Client"));
  EXPECT_STREQ(rule.GetName(), "PlayerHumanRule");
  PlayerHumanDemoRule hud;
  // The rule is first viewed as a plain GameLoadRule, so the cast has to find HUDLoadRule in the
  // object at run time.
  EXPECT_NE(dynamic_cast<HUDLoadRule*>(static_cast<GameLoadRule*>(&hud)), nullptr);
}

}  // namespace
