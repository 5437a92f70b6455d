#pragma once
// The editor's pause screen, shown in place of the race's when the game is
// the in-game editor: resume editing, save the track (the editor's save
// screen), options, quit. Each choice is a selection word of the master
// menu, which the pause state acts on; Escape (the pad's B) and Start resume
// as on the race's pause screen.

#include <cstdint>

#include "kcore/text/String.h"
#include "kgame/menu/MenuComponent.h"

class MenuAdvancedEditorPause : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuAdvancedEditorPause";
  static constexpr int32_t kItemCount = 4;
  static constexpr double kListHeight = 128.0;

  using KGAME::MenuComponent::MenuComponent;

  void Refresh() override {}
  // Shown: the focus goes to the list and the mouse centring is switched off.
  void SetVisible(bool visible) override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Escape and Start resume, once let go since the screen appeared.
  void OnInput(KFLASH::Value event) override;

  void OnItemSelected(KFLASH::Value event);
  void Choose(int32_t index);

  static const char* GetLabelKey(int32_t index);
  // The labels, localized, joined by tabs.
  static KCORE::WString BuildItemText();

 private:
  KFLASH::MenuScrollingList list_;
  bool resumeArmed_ = true;
};
