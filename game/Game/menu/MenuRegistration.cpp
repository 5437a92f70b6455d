/*
 * Ties each menu class to the name under which the component factory can create it, in one
 * function that a factory's owner calls before components of these classes are made.
 */
#include "menu/MenuRegistration.h"

#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuTitleScreen.h"
#include "menu/MenuAdvancedEditorPause.h"
#include "menu/MenuAdvancedEditorSave.h"
#include "menu/MenuPause.h"
#include "menu/MenuPreRace.h"

// Each name comes from the class's own kClassName, so renaming that constant changes the
// registration with it. A new screen needs its include and a line here.
void RegisterMenuComponents(KENGINE::ComponentFactory& factory) {
  factory.Register<KENGINE::FlashViewComponent>(KENGINE::FlashViewComponent::kClassName);
  factory.Register<KGAME::MasterMenu>(KGAME::MasterMenu::kClassName);
  factory.Register<KGAME::IngameMasterMenu>(KGAME::IngameMasterMenu::kClassName);
  factory.Register<KGAME::MenuTitleScreen>(KGAME::MenuTitleScreen::kClassName);
  factory.Register<MenuPreRace>(MenuPreRace::kClassName);
  factory.Register<MenuPause>(MenuPause::kClassName);
  factory.Register<MenuAdvancedEditorPause>(MenuAdvancedEditorPause::kClassName);
  factory.Register<MenuAdvancedEditorSave>(MenuAdvancedEditorSave::kClassName);
}
