#include "kgame/hud/HudView.h"

#include <cstdio>
#include <utility>

namespace KGAME {

void HudView::OnPositionChanged(int oldPlace, int newPlace, float gapSeconds) {
  Tell("PositionChanged", {oldPlace, newPlace}, gapSeconds);
}

void HudView::OnScore(int category, int points, int scorePool, int multiplier) {
  Tell("Score", {category, points, scorePool, multiplier});
}

void HudView::OnPlayerLeft(int carId, const KCORE::String& /*name*/) { Tell("PlayerLeft", {carId}); }

void HudView::Tell(const char* what, std::vector<int> values, float number) {
  messages_.push_back(Message{what ? what : "", std::move(values), number});
}

std::vector<HudView::Message> HudView::MessagesNamed(const char* what) const {
  std::vector<Message> found;
  for (const Message& message : messages_) {
    if (what && message.what == what) found.push_back(message);
  }
  return found;
}

void CountdownMenu::OnCountdownTick(uint32_t millisecondsLeft) {
  const int seconds = static_cast<int>(millisecondsLeft / 1000u);
  if (seconds == shownSeconds_) return;
  shownSeconds_ = seconds;
  char text[16];
  std::snprintf(text, sizeof text, "%d", seconds);
  text_ = text;
  texts_.push_back(text_);
}

}  // namespace KGAME
