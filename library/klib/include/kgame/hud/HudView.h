#pragma once
// What the race tells its player's screen: place changes, score, the
// countdown seconds of the menus and the results. Until the user interface
// exists, these receivers record what they are told, in order, so that
// tests and headless runs can read it back.

#include <cstdint>
#include <string>
#include <vector>

#include "kengine/component/GameComponent.h"

namespace KGAME {

// The in-race HUD ("HUD" under the player's path).
class HudView : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "HUDView";

  // One message: its name, up to four whole numbers and one number.
  struct Message {
    std::string what;
    std::vector<int> values;
    float number = 0.0f;
  };

  using ClientComponent::ClientComponent;

  // Position tracker: place changed (places from 1), gap in seconds.
  void OnPositionChanged(int oldPlace, int newPlace, float gapSeconds);
  // Score record: category, points, score pool, combo multiplier.
  void OnScore(int category, int points, int scorePool, int multiplier);
  // A player left the race.
  void OnPlayerLeft(int carId, const KCORE::String& name);
  // Any other message the race has for the HUD.
  void Tell(const char* what, std::vector<int> values = {}, float number = 0.0f);

  const std::vector<Message>& GetMessages() const { return messages_; }
  // Messages of one name, in order.
  std::vector<Message> MessagesNamed(const char* what) const;
  void Clear() { messages_.clear(); }

 private:
  std::vector<Message> messages_;
};

// A menu that shows the whole seconds left of a countdown ("%d"), passing
// its text on only when the number changes ("MasterMenu.MenuPreRace",
// "MasterMenu.MenuResults").
class CountdownMenu : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CountdownMenu";

  using ClientComponent::ClientComponent;

  void OnCountdownTick(uint32_t millisecondsLeft);
  // The text shown, and every text passed on, in order.
  const std::string& GetText() const { return text_; }
  const std::vector<std::string>& GetTexts() const { return texts_; }

 private:
  int shownSeconds_ = -1;
  std::string text_;
  std::vector<std::string> texts_;
};

}  // namespace KGAME
