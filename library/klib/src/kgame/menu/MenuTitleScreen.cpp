/*
 * Drives the title menu of a Flash movie. Once the movie has loaded, the list widget is bound,
 * filled and laid out, and the screen is hidden until it is shown. A press or click on an item
 * arrives as an event whose index is turned into a selection word and passed to Select.
 */
#include "kgame/menu/MenuTitleScreen.h"

#include "kengine/flash/FlashObject.h"
#include "kgame/menu/MasterMenu.h"

namespace KGAME {

const char* MenuTitleScreen::GetSelectionWord(int32_t index) {
  // The race item is disabled: choosing it (a click the movie lets through)
  // must not start a race mode the menu shows as unavailable.
  switch (index) {
    case 0:
      return "Derby";
    case 2:
      return "Multiplayer";
    case 3:
      return "Quit";
    default:
      return nullptr;
  }
}

// Showing the screen also gives the list the focus; hiding it leaves the focus alone.
void MenuTitleScreen::SetVisible(bool visible) {
  MenuComponent::SetVisible(visible);
  if (visible) SetFocus(&list_);
}

void MenuTitleScreen::OnSWFLoaded(KFLASH::Value event) {
  MenuComponent::OnSWFLoaded(event);
  const KFLASH::Value startAnimation = GetContentMember("startAnimation");
  BindWidget(list_, "demoScrollingList");
  list_.AddEventListener(KFLASH::kMenuIndexChange, this, &MenuTitleScreen::OnIndexChange);
  list_.AddEventListener(KFLASH::kMenuItemPress, this, &MenuTitleScreen::OnItemSelected);
  list_.AddEventListener(KFLASH::kMenuItemClick, this, &MenuTitleScreen::OnItemSelected);
  // The items go in first, because the selection and the disabled state below refer to them by
  // index.
  list_.SetItems(KFLASH::ToWide(kItems), KFLASH::ToWide(u"\t"));
  list_.SetSelectedIndex(0);
  list_.SetItemDisabled(kDisabledItem);
  list_.SetVisible(true);
  LayoutClip(list_.GetValue(), true, true, false, false);
  SetClipVisible(startAnimation, false);
  LayoutClip(GetContentMember("background"), true, true, true, true);
  LayoutClip(GetContentMember("titleText"), true, true, false, false);
  LayoutClip(startAnimation, true, true, false, false);
  SetVisible(false);
}

void MenuTitleScreen::OnItemSelected(KFLASH::Value event) {
  KFLASH::Value index;
  int32_t at = -1;
  // An event without an index, or with one that is not an integer, selects nothing.
  if (!event.GetMember("index", &index) || !KFLASH::ToInteger(index, &at)) return;
  if (const char* word = GetSelectionWord(at)) Select(word);
}

void MenuTitleScreen::OnIndexChange(KFLASH::Value event) {
  KFLASH::Value index;
  event.GetMember("index", &index);
}

}  // namespace KGAME
