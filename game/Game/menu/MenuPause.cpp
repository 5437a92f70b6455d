/*
 * Runs the race's pause list and decides when the mouse goes back to centring. Clicks go through
 * OnItemSelected to Choose, which sends most words through this class's Select and its cursor
 * rule, while Escape and Start call Select directly. Label, SetMouseCentering and
 * IsInRaceCameraActive are static because the editor's pause screens use them too, without a
 * MenuPause object.
 */
#include "menu/MenuPause.h"

#include "EventSettings.h"
#include "Game.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/text/Localization.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/viewport/Viewport.h"

int MenuPause::centeringCalls_ = 0;
bool MenuPause::lastCentering_ = false;

namespace {

constexpr const char* kMenuPauseKeys[MenuPause::kItemCount] = {
    "MENU_RESUME", "MENU_RESTART_GAME", "MENU_RESET_CAR", "CONTROLLER_REPAIR",
    "MENU_DISABLE_AI", "MENU_OPTIONS", "MENU_QUIT_DESKTOP"};

}  // namespace

KCORE::WString MenuPause::Label(const char* key) {
  if (const KCORE::Localization* localization = KCORE::Localization::Get()) return localization->GetString(key);
  // Without a localization a missing key reads as the localization shows it.
  return KFLASH::ToWide(PLATFORM::KIT::KitUtf8ToUtf16(std::string("!") + key));
}

void MenuPause::SetMouseCentering(bool on) {
  // Recorded before the input manager is looked up, so the getters report the last request even
  // when there was no keyboard to apply it to.
  ++centeringCalls_;
  lastCentering_ = on;
  const KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  if (!input) return;
  // Only the first keyboard found in slots 0 to 3 is switched; empty slots are passed over.
  for (int32_t i = 0; i < 4; ++i) {
    KCORE::InputController* controller = input->GetController(i);
    if (controller && controller->GetType() == KCORE::InputController::KeyboardType) {
      static_cast<KCORE::KeyboardController*>(controller)->SetMouseCentering(on);
      return;
    }
  }
}

void MenuPause::SetVisible(bool visible) {
  KGAME::MenuComponent::SetVisible(visible);
  // The press that paused the race (Escape, Start) reaches the menu too:
  // only a press that begins while the menu is shown resumes.
  resumeArmed_ = false;
  if (!visible) return;
  SetFocus(&list_);
  SetMouseCentering(false);
}

const char* MenuPause::GetLabelKey(int32_t index) const {
  if (index < 0 || index >= kItemCount) return "";
  // The label names what choosing the item will do, not the present state: with the AI on it
  // offers to disable it. The table's entry for this index is therefore not read here.
  if (index == kAIItem) return aiEnabled_ ? "MENU_DISABLE_AI" : "MENU_ENABLE_AI";
  return kMenuPauseKeys[index];
}

KCORE::WString MenuPause::BuildItemText() const {
  std::u16string text;
  for (int32_t i = 0; i < kItemCount; ++i) {
    if (i > 0) text += u'\t';
    text += KFLASH::ToScript(Label(GetLabelKey(i)));
  }
  return KFLASH::ToWide(text);
}

void MenuPause::OnSWFLoaded(KFLASH::Value event) {
  KGAME::MenuComponent::OnSWFLoaded(event);
  // When the owner is not a Game, or has no event settings, network_ keeps the value it had, such
  // as one given through SetNetworkGame.
  if (auto* game = dynamic_cast<Game*>(GetOwner())) {
    if (EventSettings* settings = game->GetEventSettings()) network_ = settings->GetNetworkMode();
  }
  BindWidget(list_, "menu.list.pauseScrollingList");
  list_.AddEventListener(KFLASH::kMenuItemClick, this, &MenuPause::OnItemSelected);
  list_.SetHeight(kListHeight);
  list_.SetItems(BuildItemText(), KFLASH::ToWide(u"\t"));
  list_.SetSelectedIndex(0);
  // Disables the item by index, so it follows SetItems. It is decided once at load: a later
  // SetNetworkGame does not change the list, though Choose reads the flag afresh for "Retry".
  if (network_) list_.SetItemDisabled(kRepairItem);
  KGAME::LayoutClip(GetContentMember("menu"), true, true, false, false);
  SetVisible(false);
}

void MenuPause::OnItemSelected(KFLASH::Value event) {
  KFLASH::Value index;
  int32_t at = -1;
  if (event.GetMember("index", &index)) KFLASH::ToInteger(index, &at);
  Choose(at);
}

void MenuPause::Choose(int32_t index) {
  switch (index) {
    case 0:
      Select("Resume");
      break;
    case 1:
      if (!network_) Select("Retry");
      break;
    case 2:
      Select("ResetCar");
      break;
    case 3:
      Select("RepairAll");
      break;
    case 4:
      // The word is chosen before the flag flips: with aiEnabled_ true, "DisableAI" is sent, the
      // flag turns false, and the relabelling at the end shows MENU_ENABLE_AI.
      Select(aiEnabled_ ? "DisableAI" : "EnableAI");
      aiEnabled_ = !aiEnabled_;
      break;
    case 5:
      // Calls the base class directly to bypass the cursor rule in Select, so opening the options
      // leaves the mouse centring untouched. "QuitRace" does the same.
      KGAME::MenuComponent::Select("Options");
      break;
    case 6:
      KGAME::MenuComponent::Select("QuitRace");
      break;
    default:
      break;
  }
  list_.SetItemLabel(kAIItem, Label(GetLabelKey(kAIItem)));
}

bool MenuPause::IsInRaceCameraActive(KENGINE::GameClientServerBase* owner) {
  auto* manager =
      owner ? dynamic_cast<KGAME::ViewportManager*>(owner->GetComponent(KCORE::PropertyPath("ViewportManager")))
            : nullptr;
  KGAME::Viewport* viewport = manager ? manager->GetViewport(0) : nullptr;
  KGAME::ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  if (!slot) return false;
  KGAME::CameraDirector* active = slot->GetActiveDirector();
  KGAME::CameraDirector* ingame = slot->GetIngameDirector();
  // The null test matters: without it, a slot with neither director would compare equal and count
  // as in-race.
  return active && active == ingame;
}

void MenuPause::Select(const char* word) {
  // A null word becomes an empty string for the comparison, because building a std::string from
  // null is undefined.
  const std::string text = word ? word : "";
  // "Retry" leaves the centring alone whichever camera is active; other words switch it on only
  // when the in-race camera is not active.
  if (text != "Retry" && !IsInRaceCameraActive(GetOwner())) SetMouseCentering(true);
  KGAME::MenuComponent::Select(word);
}

void MenuPause::OnInput(KFLASH::Value event) {
  if (!IsVisible()) return;
  if (IsInput(event, "keyUp", "escape-gamepad_B") || IsInput(event, "keyUp", "start")) resumeArmed_ = true;
  if (!resumeArmed_) return;
  if (IsInput(event, "keyDown", "escape-gamepad_B") || IsInput(event, "keyDown", "start")) Select("Resume");
}
