/*
 * Shows the local player's finishing place with a race time or a frag count in two Flash texts.
 * OnSWFLoaded binds the clips that Refresh later writes to, so it has to run first. OnRaceResults
 * just stores a copy of the result; nothing on the screen changes until the next Refresh, which
 * blanks both texts while no result is stored.
 */
#include "menu/MenuPostRace.h"

#include <cstdio>

#include "EventSettings.h"
#include "Game.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Unicode.h"
#include "kgame/menu/RaceResultTexts.h"

MenuPostRace::MenuPostRace(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name)
    : MenuComponent(owner, parentPath, name) {}

MenuPostRace::~MenuPostRace() = default;

void MenuPostRace::Init() {
  MenuComponent::Init();
  // Null when the owner is not a Game; Refresh then finds no player and shows zero frags outside
  // racing.
  game_ = dynamic_cast<Game*>(GetOwner());
}

void MenuPostRace::OnSWFLoaded(KFLASH::Value event) {
  MenuComponent::OnSWFLoaded(std::move(event));
  positionText_ = GetContentMember("positionText");
  positionText_.SetText("");
  time_ = GetContentMember("time");
  timeText_ = GetContentMember("time.timeText");
  KGAME::LayoutClip(positionText_, true, true, false, false);
  KGAME::LayoutClip(time_, true, true, false, false);
  SetVisible(false);
}

void MenuPostRace::OnRaceResults(const KGAME::RaceResults& results) {
  result_ = results;
  hasResult_ = true;
}

void MenuPostRace::Refresh() {
  CountRefresh();
  if (!hasResult_) {
    positionText_.SetText("");
    timeText_.SetText("");
    return;
  }
  // Clamped before the cast: a position of -1 would otherwise turn into 4294967295.
  const uint32_t position = result_.position > 0 ? static_cast<uint32_t>(result_.position) : 0u;
  positionText_.SetText(KCORE::WideToUtf8(KGAME::FormatRacePosition(position)).c_str() + std::string(" PLACE"));
  if (result_.gameMode == KGAME::kGameModeRacing) {
    timeText_.SetText(KGAME::FormatRaceTime(result_.raceTime).c_str());
    return;
  }
  // The frags of the first human player's car.
  int frags = 0;
  const EventSettings* settings = game_ ? game_->GetEventSettings() : nullptr;
  const PlayerEventSettings* human = settings ? settings->GetHumanPlayer(0) : nullptr;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (human && pool && GetOwner()) {
    // The car's path is relative to the owner, while the pool is asked with the full path. If no
    // integer is stored there, frags stays 0.
    const KCORE::PropertyPath path =
        GetOwner()->MakeFullPath(human->GetCarPath() + KCORE::PropertyPath("FragTracker.Frags"));
    if (const int* value = pool->GetValuePtr<int>(path)) frags = *value;
  }
  char text[32];
  std::snprintf(text, sizeof text, "FRAGS: %i", frags);
  timeText_.SetText(text);
}

std::string MenuPostRace::GetPositionText() const {
  std::string text;
  positionText_.GetText(&text);
  return text;
}

std::string MenuPostRace::GetTimeText() const {
  std::string text;
  timeText_.GetText(&text);
  return text;
}
