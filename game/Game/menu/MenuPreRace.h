#pragma once
// The race's screen before the start: the event's title and game type, and
// either the start prompt (single player) or the seconds left of the
// synchronised start countdown (network games).

#include <cstdint>

#include "kgame/menu/MenuComponent.h"

class EventSettings;

class MenuPreRace : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuPreRace";
  using KGAME::MenuComponent::MenuComponent;

  // The base's Init; takes the game's race description.
  void Init() override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // The event's title and type (from "Title" and "GameModeInfo" under the
  // event path), the counter in network games, else the start prompt.
  void Refresh() override;
  // The countdown in milliseconds: shows its whole seconds when they change.
  void OnCountdownTick(uint32_t milliseconds);

  uint32_t GetShownSecond() const { return shownSecond_; }
  // Tests give a description directly.
  void SetEventSettings(EventSettings* settings) { settings_ = settings; }

 private:
  void ShowSecond();

  EventSettings* settings_ = nullptr;
  KFLASH::Value eventTitle_;
  KFLASH::Value eventType_;
  KFLASH::Value counter_;
  KFLASH::Value counterText_;
  KFLASH::Value startText_;
  KFLASH::Value demo_;
  uint32_t shownSecond_ = 0;
};
