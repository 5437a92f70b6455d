#include "MenuLoadRules.h"

#include "GameLoadRules.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClientServerBase.h"

namespace {

// A Flash view or menu and its settings; the classes come with the Flash
// user interface.
void AddMenu(KENGINE::ComponentAdder* adder, const KCORE::PropertyPath& path, const char* className,
             const char* movie) {
  adder->AddByName(path, className);
  adder->AddValue(path + KCORE::PropertyPath("Movie"), KCORE::String(movie));
}

}  // namespace

void GlobalMenuRule::AddComponents(const MenuLoadRuleParam*) {
  gGlobalPoolMode = 0;
  Add<KENGINE::Integrator>("Engine.Physics.Integrator");
  AddByName("PlayerMenuStatisticsTracker", "PlayerMenuStatisticsTracker");
}

void MenuLoadRule::AddComponents(const MenuLoadRuleParam*) {
  KENGINE::ComponentAdder* adder = Adder();
  AddMenu(adder, Under("MasterMenu"), "MasterMenu", "data\\menu\\as3\\mastermenu.swf");
  AddValue("MasterMenu.MemoryArena", KCORE::String("Menu"));
  AddMenu(adder, Under("MasterMenu.MenuTitleScreen"), "MenuTitleScreen", "titlescreen.swf");
}

void IngameMenuLoadRule::AddComponents(const MenuLoadRuleParam*) {
  KENGINE::ComponentAdder* adder = Adder();
  AddMenu(adder, Under("MasterMenu"), "IngameMasterMenu", "data\\menu\\as3\\mastermenu.swf");
  AddValue("MasterMenu.MemoryArena", KCORE::String("Ingame"));
  AddMenu(adder, Under("MasterMenu.MenuPreRace"), "MenuPreRace", "prerace.swf");
  AddMenu(adder, Under("MasterMenu.MenuPause"), "MenuPause", "pause.swf");
  AddMenu(adder, Under("MasterMenu.MenuOptions"), "MenuOptions", "options.swf");
  AddMenu(adder, Under("MasterMenu.MenuPostRace"), "MenuPostRace", "postrace.swf");
  AddMenu(adder, Under("MasterMenu.MenuResults"), "MenuResults", "results.swf");
}

castor::relation MenuLoadRuleRelations::RuleConditions(castor::lref<Handle> rule,
                                                       castor::lref<MenuLoadRuleParam> param) {
  auto when = [&rule, &param](const Handle& handle, MenuLoadRuleParam::MenuState state) {
    castor::lref<MenuLoadRuleParam> p = param;
    return castor::relation(castor::And_r(castor::UnifyL<Handle>(rule, handle),
                                          castor::predicate([p, state] { return *p == state; })));
  };
  return castor::Or_r(castor::Or_r(when(HandleOf<GlobalMenuRule>(), MenuLoadRuleParam::FrontEnd),
                                   when(HandleOf<MenuLoadRule>(), MenuLoadRuleParam::FrontEnd)),
                      when(HandleOf<IngameMenuLoadRule>(), MenuLoadRuleParam::Ingame));
}

castor::relation MenuLoadRuleRelations::RuleRelations(castor::lref<Handle>, castor::lref<HandleList>,
                                                      castor::lref<RelationType>) {
  return castor::False();
}

void QueueMenuRuleSet(KENGINE::ComponentLoader& loader, KENGINE::GameEngine* engine,
                      const KCORE::PropertyPath& basePath, MenuLoadRuleParam::MenuState state) {
  MenuLoadRuleSet prototype(&loader);
  MenuLoadRuleParam param;
  param.engine = engine;
  param.state = state;
  KENGINE::AddRuleSet<MenuLoadRuleRelations>(loader, prototype, basePath, param);
}

void StartFrontEndMenuLoad(KENGINE::GameClientServerBase& client) {
  KENGINE::ComponentLoader& loader = client.GetComponentLoader();
  QueueMenuRuleSet(loader, client.GetEngine(), client.GetBasePath(), MenuLoadRuleParam::FrontEnd);
  loader.Start(&client, client.GetBasePath());
}
