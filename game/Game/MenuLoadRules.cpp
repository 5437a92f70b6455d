#include "MenuLoadRules.h"

#include "GameLoadRules.h"
#include "kengine/components/Integrator.h"
#include "kgame/award/PlayerStatistics.h"
#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/GameClientServerBase.h"

namespace {

const char* const kMasterMovie = "data\\menu\\as3\\mastermenu.swf";

// The master menu: a Flash view with its movie and the arena its objects
// live in. The classes come with the Flash user interface.
void AddMasterMenu(KENGINE::ComponentAdder* adder, const KCORE::PropertyPath& path, const char* className,
                   const char* arena) {
  adder->AddByName(path, className);
  adder->AddValue(path + KCORE::PropertyPath("Flash"), KCORE::PropertyPath("Engine.Flash"));
  adder->AddValue(path + KCORE::PropertyPath("Filename"), KCORE::String(kMasterMovie));
  adder->AddValue(path + KCORE::PropertyPath("MapFlashObject"), true);
  adder->AddValue(path + KCORE::PropertyPath("MemoryArena"), KCORE::String(arena));
}

// A screen of the master menu: the view it lives in, as written, and its
// own movie.
void AddScreen(KENGINE::ComponentAdder* adder, const KCORE::PropertyPath& masterMenu, const char* className,
               const char* movie) {
  const KCORE::PropertyPath path = masterMenu + KCORE::PropertyPath(className);
  adder->AddByName(path, className);
  adder->AddValue(path + KCORE::PropertyPath("FlashView"), KCORE::PropertyPath("MasterMenu"));
  adder->AddValue(path + KCORE::PropertyPath("SWFPath"), KCORE::String(movie));
}

}  // namespace

void GlobalMenuRule::AddComponents(const MenuLoadRuleParam*) {
  gGlobalPoolMode = 0;
  Add<KENGINE::Integrator>("Engine.Physics.Integrator");
  Add<KGAME::PlayerMenuStatisticsTracker>("PlayerMenuStatisticsTracker");
}

void MenuLoadRule::AddComponents(const MenuLoadRuleParam*) {
  AddMasterMenu(Adder(), Under("MasterMenu"), "MasterMenu", "Menu");
  AddScreen(Adder(), Under("MasterMenu"), "MenuTitleScreen", "titlescreen.swf");
}

void IngameMenuLoadRule::AddComponents(const MenuLoadRuleParam*) {
  AddMasterMenu(Adder(), Under("MasterMenu"), "IngameMasterMenu", "Ingame");
  AddScreen(Adder(), Under("MasterMenu"), "MenuPreRace", "prerace.swf");
  AddScreen(Adder(), Under("MasterMenu"), "MenuPause", "pause.swf");
  AddScreen(Adder(), Under("MasterMenu"), "MenuOptions", "options.swf");
  AddScreen(Adder(), Under("MasterMenu"), "MenuPostRace", "postrace.swf");
  AddScreen(Adder(), Under("MasterMenu"), "MenuResults", "results.swf");
  // The editor's own pause and save screens (its pause state shows them in
  // place of the race's pause screen).
  AddScreen(Adder(), Under("MasterMenu"), "MenuAdvancedEditorPause", "editorpause.swf");
  AddScreen(Adder(), Under("MasterMenu"), "MenuAdvancedEditorSave", "editorsave.swf");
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
  // A run that never draws (a test run with rendering off) shows no menus:
  // none are made, and no movie is loaded for them.
  const KENGINE::CoreApplication* application = KENGINE::CoreApplication::GetInstance();
  const KCORE::StartupSettings* settings = application ? application->GetStartupSettings() : nullptr;
  if (settings && settings->skipRenderPasses) return;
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
