/*
 * Saves the editor's track on request and shows how the save went. Choosing the first item runs
 * StartSave, which hands the object grabber's save manager a completion that ends in Finish.
 * state_ decides whether a new save may start and whether Refresh may clear the outcome, while
 * status_ holds the line that ShowTexts copies to the screen. The completion may run during the
 * request or later, and both orders are handled.
 */
#include "menu/MenuAdvancedEditorSave.h"

#include "kcore/text/Localization.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/editor/AdvancedEditorSaveManager.h"
#include "kgame/editor/ObjectGrabber.h"
#include "menu/MenuPause.h"

namespace {

constexpr const char* kEditorSaveKeys[MenuAdvancedEditorSave::kItemCount] = {"MENU_EDITOR_SAVE_NOW", "MENU_BACK"};

// The label comes back as a wide string; it is turned into UTF-8 here so that it can be joined
// with the save name and the failure reasons, which are std::string.
std::string MenuEditorSaveText(const char* key) {
  return PLATFORM::KIT::KitUtf16ToUtf8(KFLASH::ToScript(MenuPause::Label(key)));
}

}  // namespace

const char* MenuAdvancedEditorSave::GetLabelKey(int32_t index) {
  return index >= 0 && index < kItemCount ? kEditorSaveKeys[index] : "";
}

KCORE::WString MenuAdvancedEditorSave::BuildItemText() {
  std::u16string text;
  for (int32_t i = 0; i < kItemCount; ++i) {
    if (i > 0) text += u'\t';
    text += KFLASH::ToScript(MenuPause::Label(GetLabelKey(i)));
  }
  return KFLASH::ToWide(text);
}

KGAME::ObjectGrabber* MenuAdvancedEditorSave::FindGrabber() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  auto* grabber = owner ? dynamic_cast<KGAME::ObjectGrabber*>(
                              owner->GetComponent(KCORE::PropertyPath("AdvancedMode.ObjectGrabber")))
                        : nullptr;
  // A grabber outside editor mode counts as none: GetSaveName then gives the default name and
  // StartSave fails with a reason.
  return grabber && grabber->IsInEditorMode() ? grabber : nullptr;
}

std::string MenuAdvancedEditorSave::GetSaveName() const {
  const KGAME::ObjectGrabber* grabber = FindGrabber();
  return grabber && !grabber->GetSaveName().empty() ? grabber->GetSaveName() : std::string(kDefaultSaveName);
}

void MenuAdvancedEditorSave::ShowTexts() {
  // The name is looked up on every call, so a changed save name appears the next time the texts
  // are shown.
  nameText_.SetText(MenuEditorSaveText("MENU_EDITOR_SAVE_NAME") + " " + GetSaveName());
  statusText_.SetText(status_);
}

void MenuAdvancedEditorSave::Refresh() {
  // A new visit starts without the last visit's outcome; a save still
  // running keeps saying so.
  if (state_ != SaveState::Saving) {
    state_ = SaveState::None;
    status_.clear();
  }
  ShowTexts();
}

void MenuAdvancedEditorSave::SetVisible(bool visible) {
  KGAME::MenuComponent::SetVisible(visible);
  backArmed_ = false;
  if (!visible) return;
  SetFocus(&list_);
  MenuPause::SetMouseCentering(false);
}

void MenuAdvancedEditorSave::OnSWFLoaded(KFLASH::Value event) {
  KGAME::MenuComponent::OnSWFLoaded(event);
  // Both text members must be fetched before ShowTexts below writes to them.
  nameText_ = GetContentMember("menu.nameText");
  statusText_ = GetContentMember("menu.statusText");
  BindWidget(list_, "menu.list.editorSaveScrollingList");
  list_.AddEventListener(KFLASH::kMenuItemClick, this, &MenuAdvancedEditorSave::OnItemSelected);
  list_.SetHeight(kListHeight);
  list_.SetItems(BuildItemText(), KFLASH::ToWide(u"\t"));
  list_.SetSelectedIndex(0);
  ShowTexts();
  KGAME::LayoutClip(GetContentMember("menu"), true, true, false, false);
  // Hiding returns early in SetVisible, so loading the screen takes neither the focus nor the
  // mouse cursor, but it does clear backArmed_.
  SetVisible(false);
}

void MenuAdvancedEditorSave::OnItemSelected(KFLASH::Value event) {
  KFLASH::Value index;
  int32_t at = -1;
  if (event.GetMember("index", &index)) KFLASH::ToInteger(index, &at);
  Choose(at);
}

void MenuAdvancedEditorSave::Choose(int32_t index) {
  if (index == 0) {
    StartSave();
  } else if (index == 1) {
    Select("Back");
  }
}

void MenuAdvancedEditorSave::StartSave() {
  // One save at a time: a second SAVE while one runs is not queued behind it.
  if (state_ == SaveState::Saving) return;
  KGAME::ObjectGrabber* grabber = FindGrabber();
  // Goes to Failed without passing through Saving, so the player can try again at once.
  if (!grabber) return Finish(false, "no editor is running");
  KENGINE::ProfileSaveDescription description;
  description.folder.folderName = GetSaveName().c_str();
  // Set before the request is made: if the completion ran inside RequestSave, setting it
  // afterwards would overwrite Saved or Failed with Saving and block every later save.
  state_ = SaveState::Saving;
  status_ = MenuEditorSaveText("SAVING");
  ShowTexts();
  // The completion holds a weak pointer instead of this. alive_ goes with the screen, so lock()
  // then gives null and the result is dropped.
  std::weak_ptr<MenuAdvancedEditorSave*> alive = alive_;
  KENGINE::ProfileSaveManager* manager = grabber->GetSaves().GetProfileSaveManager();
  // A zero handle with state_ still Saving means no completion has answered, so Finish is called
  // by hand below; otherwise the screen would stay in Saving and refuse further saves. If the
  // completion has already answered, state_ is Saved or Failed and its own reason is kept.
  const KENGINE::ProfileSaveManager::JobHandle job =
      grabber->GetSaves().RequestSave(description, [alive, manager](bool ok) {
        const std::shared_ptr<MenuAdvancedEditorSave*> screen = alive.lock();
        if (!screen) return;
        std::string why;
        if (!ok) {
          // The reason is read through the PC manager's type; with another kind of manager, or
          // none, it stays empty.
          auto* pc = dynamic_cast<KENGINE::ProfileSaveManagerPC*>(manager);
          why = pc ? pc->GetLastMessage() : std::string();
        }
        (*screen)->Finish(ok, why);
      });
  // Refused at once: no profile save manager, or a record that cannot be
  // written.
  if (job == 0u && state_ == SaveState::Saving) Finish(false, manager ? "the save was refused" : "no profile save manager");
}

void MenuAdvancedEditorSave::Finish(bool ok, const std::string& why) {
  state_ = ok ? SaveState::Saved : SaveState::Failed;
  status_ = MenuEditorSaveText(ok ? "MENU_EDITOR_SAVED" : "MENU_EDITOR_NOT_SAVED");
  // A failure reads as the label, a colon and the reason, for example ending in ": no editor is
  // running". Without a reason the label stands alone.
  if (!ok && !why.empty()) status_ += ": " + why;
  ShowTexts();
}

void MenuAdvancedEditorSave::OnInput(KFLASH::Value event) {
  if (!IsVisible()) return;
  if (IsInput(event, "keyUp", "escape-gamepad_B")) backArmed_ = true;
  if (backArmed_ && IsInput(event, "keyDown", "escape-gamepad_B")) Select("Back");
}
