/*
 * Fills the editor's pause list and turns clicks and key presses into selection words. OnSWFLoaded
 * binds the list and leaves the screen hidden; clicks pass through OnItemSelected to Choose, and
 * Escape or Start goes from OnInput to Choose(0), so both ways of resuming follow the same cursor
 * rule.
 */
#include "menu/MenuAdvancedEditorPause.h"

#include "kengine/flash/FlashObject.h"
#include "menu/MenuPause.h"

namespace {

// Tied to the cases of Choose by position alone: moving a label here means moving its case too.
constexpr const char* kEditorPauseKeys[MenuAdvancedEditorPause::kItemCount] = {
    "MENU_RESUME", "MENU_EDITOR_SAVE", "MENU_OPTIONS", "MENU_QUIT_DESKTOP"};

}  // namespace

const char* MenuAdvancedEditorPause::GetLabelKey(int32_t index) {
  return index >= 0 && index < kItemCount ? kEditorPauseKeys[index] : "";
}

KCORE::WString MenuAdvancedEditorPause::BuildItemText() {
  std::u16string text;
  for (int32_t i = 0; i < kItemCount; ++i) {
    if (i > 0) text += u'\t';
    text += KFLASH::ToScript(MenuPause::Label(GetLabelKey(i)));
  }
  return KFLASH::ToWide(text);
}

void MenuAdvancedEditorPause::SetVisible(bool visible) {
  KGAME::MenuComponent::SetVisible(visible);
  // The Escape that paused the editor reaches the screen too.
  resumeArmed_ = false;
  if (!visible) return;
  SetFocus(&list_);
  MenuPause::SetMouseCentering(false);
}

void MenuAdvancedEditorPause::OnSWFLoaded(KFLASH::Value event) {
  KGAME::MenuComponent::OnSWFLoaded(event);
  BindWidget(list_, "menu.list.editorPauseScrollingList");
  list_.AddEventListener(KFLASH::kMenuItemClick, this, &MenuAdvancedEditorPause::OnItemSelected);
  list_.SetHeight(kListHeight);
  list_.SetItems(BuildItemText(), KFLASH::ToWide(u"\t"));
  list_.SetSelectedIndex(0);
  KGAME::LayoutClip(GetContentMember("menu"), true, true, false, false);
  SetVisible(false);
}

void MenuAdvancedEditorPause::OnItemSelected(KFLASH::Value event) {
  KFLASH::Value index;
  // Stays -1 when the event carries no index, which Choose ignores.
  int32_t at = -1;
  if (event.GetMember("index", &index)) KFLASH::ToInteger(index, &at);
  Choose(at);
}

void MenuAdvancedEditorPause::Choose(int32_t index) {
  switch (index) {
    // Of the four choices only this one can switch the mouse centring back on; the other three
    // leave it as it was.
    case 0:
      // Back to the editor's camera (or the test drive's): the race pause's
      // cursor rule.
      if (!MenuPause::IsInRaceCameraActive(GetOwner())) MenuPause::SetMouseCentering(true);
      Select("Resume");
      break;
    case 1:
      Select("Save");
      break;
    case 2:
      Select("Options");
      break;
    case 3:
      Select("QuitRace");
      break;
    default:
      break;
  }
}

void MenuAdvancedEditorPause::OnInput(KFLASH::Value event) {
  if (!IsVisible()) return;
  // One flag serves both keys, so letting go of Start also arms Escape. The release itself does
  // not resume, since only a keyDown gets past the last test.
  if (IsInput(event, "keyUp", "escape-gamepad_B") || IsInput(event, "keyUp", "start")) resumeArmed_ = true;
  if (!resumeArmed_) return;
  if (IsInput(event, "keyDown", "escape-gamepad_B") || IsInput(event, "keyDown", "start")) Choose(0);
}
