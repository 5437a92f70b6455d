#pragma once
// The editor's save screen, pushed over the editor's pause screen by its
// "Save": the name the track is saved under, the state of the last save and
// two items, SAVE (writes the editor's work into the profile's save of that
// name through the object grabber's save manager) and BACK (the selection
// "Back": the pause state pops back to the pause screen; Escape and the
// pad's B do the same). A save that fails says why on the screen; the
// editor's objects are left as they were either way.

#include <cstdint>
#include <memory>
#include <string>

#include "kcore/text/String.h"
#include "kgame/menu/MenuComponent.h"

namespace KGAME {
class ObjectGrabber;
}

class MenuAdvancedEditorSave : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuAdvancedEditorSave";
  static constexpr int32_t kItemCount = 2;
  static constexpr double kListHeight = 64.0;
  // The save's name when the editor was started without one.
  static constexpr const char* kDefaultSaveName = "EditorTrack";

  enum class SaveState { None, Saving, Saved, Failed };

  using KGAME::MenuComponent::MenuComponent;

  // Writes the save's name; the status is cleared unless a save runs.
  void Refresh() override;
  void SetVisible(bool visible) override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Escape and the pad's B go back, once let go since the screen appeared.
  void OnInput(KFLASH::Value event) override;

  void OnItemSelected(KFLASH::Value event);
  void Choose(int32_t index);

  // The grabber's save name, or the default.
  std::string GetSaveName() const;
  SaveState GetSaveState() const { return state_; }
  // The status line as shown (UTF-8).
  const std::string& GetStatusText() const { return status_; }

  static const char* GetLabelKey(int32_t index);
  static KCORE::WString BuildItemText();

 private:
  KGAME::ObjectGrabber* FindGrabber() const;
  void StartSave();
  void Finish(bool ok, const std::string& why);
  void ShowTexts();

  KFLASH::MenuScrollingList list_;
  KFLASH::Value nameText_;
  KFLASH::Value statusText_;
  SaveState state_ = SaveState::None;
  std::string status_;
  bool backArmed_ = true;
  // A save's completion can outlive the screen: it answers only while this
  // lives.
  std::shared_ptr<MenuAdvancedEditorSave*> alive_ = std::make_shared<MenuAdvancedEditorSave*>(this);
};
