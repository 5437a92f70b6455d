#pragma once
// The race's pause screen: seven actions (resume, restart, reset the car,
// repair, switch the AI off or on, options, quit). Each choice becomes a
// selection word of the master menu, which the pause state acts on. While
// shown the mouse cursor is free; leaving through most choices gives it
// back to the mouse centring unless the in-race camera is active.

#include <cstdint>
#include <string>

#include "kcore/text/String.h"
#include "kgame/menu/MenuComponent.h"

class MenuPause : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuPause";
  static constexpr int32_t kItemCount = 7;
  static constexpr int32_t kRepairItem = 3;
  static constexpr int32_t kAIItem = 4;
  static constexpr double kListHeight = 224.0;

  using KGAME::MenuComponent::MenuComponent;

  void Refresh() override {}
  // Shown: the focus goes to the list and the mouse centring is switched off.
  void SetVisible(bool visible) override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Escape (the pad's B) and Start resume, once let go since the menu
  // appeared (the press that paused does not resume at once).
  void OnInput(KFLASH::Value event) override;

  // The list's "itemClick": acts on the item, then relabels the AI item.
  void OnItemSelected(KFLASH::Value event);
  void Choose(int32_t index);
  // The cursor rule, then the word as the master menu's selection.
  void Select(const char* word);

  // The label key of an item (the AI item's from the current flag).
  const char* GetLabelKey(int32_t index) const;
  // The seven labels, localized, joined by tabs.
  KCORE::WString BuildItemText() const;

  bool IsAIEnabled() const { return aiEnabled_; }
  bool IsNetworkGame() const { return network_; }
  void SetNetworkGame(bool network) { network_ = network; }
  KFLASH::MenuScrollingList& GetList() { return list_; }

  // A label key localized ("!" and the key without a localization).
  static KCORE::WString Label(const char* key);
  // Whether viewport 0's active camera director is the in-race one.
  static bool IsInRaceCameraActive(KENGINE::GameClientServerBase* owner);

  // Where the cursor rule puts the mouse centring (tests watch it).
  static void SetMouseCentering(bool on);
  static int GetCenteringCalls() { return centeringCalls_; }
  static bool GetLastCentering() { return lastCentering_; }

 private:
  KFLASH::MenuScrollingList list_;
  bool network_ = false;
  bool aiEnabled_ = true;
  bool resumeArmed_ = true;
  static int centeringCalls_;
  static bool lastCentering_;
};
