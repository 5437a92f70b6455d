#pragma once
// The front end's title screen: a list of the four game choices over a
// background, a title and a start animation. A chosen item becomes the
// master menu's selection ("Derby", "Multiplayer", "Quit"); the race item is
// shown disabled and chooses nothing.

#include <cstdint>

#include "kgame/menu/MenuComponent.h"

namespace KGAME {

class MenuTitleScreen : public MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuTitleScreen";
  // The list's labels, in order, and the word each writes (null: none).
  static constexpr const char16_t* kItems = u"DERBY\tRACE\tMULTIPLAYER\tQUIT";
  static constexpr int32_t kDisabledItem = 1;
  // The word the item at the index writes; null for the disabled item and
  // an index outside the list.
  static const char* GetSelectionWord(int32_t index);

  using MenuComponent::MenuComponent;

  void Refresh() override {}
  // Shown: the keyboard focus goes to the list.
  void SetVisible(bool visible) override;
  void OnSWFLoaded(KFLASH::Value event) override;

  // The list's "itemPress" and "itemClick".
  void OnItemSelected(KFLASH::Value event);
  // The list's "indexChange": nothing to do but read it.
  void OnIndexChange(KFLASH::Value event);

  KFLASH::MenuScrollingList& GetList() { return list_; }

 private:
  KFLASH::MenuScrollingList list_;
};

}  // namespace KGAME
