#include "menu/MenuPreRace.h"

#include <cstdio>

#include "EventSettings.h"
#include "Game.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/flash/FlashObject.h"

namespace {

// A wide string of the property pool; false when there is none.
bool MenuPreRaceText(const KCORE::PropertyPath& path, KCORE::WString* out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  if (const KCORE::WString* text = pool->GetValuePtr<KCORE::WString>(path)) {
    *out = *text;
    return true;
  }
  if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(path)) {
    *out = KFLASH::ToWide(PLATFORM::KIT::KitUtf8ToUtf16(text->c_str()));
    return true;
  }
  return false;
}

void MenuPreRaceSetText(KFLASH::Value clip, const KCORE::WString& text) {
  clip.SetText(PLATFORM::KIT::KitUtf16ToUtf8(KFLASH::ToScript(text)));
}

}  // namespace

void MenuPreRace::Init() {
  KGAME::MenuComponent::Init();
  if (!settings_) {
    if (auto* game = dynamic_cast<Game*>(GetOwner())) settings_ = game->GetEventSettings();
  }
  shownSecond_ = 0;
}

void MenuPreRace::OnSWFLoaded(KFLASH::Value event) {
  KGAME::MenuComponent::OnSWFLoaded(event);
  eventTitle_ = GetContentMember("eventTitle");
  eventType_ = GetContentMember("eventType");
  counter_ = GetContentMember("multiplayerCounter");
  counterText_ = GetContentMember("multiplayerCounter.secondsText");
  startText_ = GetContentMember("startText");
  demo_ = GetContentMember("demo");
  // Hidden until Refresh has written them.
  KGAME::SetClipVisible(eventTitle_, false);
  KGAME::SetClipVisible(eventType_, false);
  KGAME::LayoutClip(demo_, true, true, false, false);
  KGAME::LayoutClip(startText_, false, false, false, false);
  SetVisible(false);
}

void MenuPreRace::Refresh() {
  const bool network = settings_ && settings_->GetNetworkMode();
  const KCORE::PropertyPath eventPath = settings_ ? settings_->GetEventPath() : KCORE::PropertyPath();
  if (!eventPath.IsEmpty()) {
    KCORE::WString title;
    KCORE::WString type;
    const bool hasTitle = MenuPreRaceText(eventPath + KCORE::PropertyPath("Title"), &title);
    const bool hasType = MenuPreRaceText(eventPath + KCORE::PropertyPath("GameModeInfo"), &type);
    MenuPreRaceSetText(eventTitle_, title);
    MenuPreRaceSetText(eventType_, type);
    // The clips were hidden until written: a written text is shown.
    KGAME::SetClipVisible(eventTitle_, hasTitle);
    KGAME::SetClipVisible(eventType_, hasType);
  }
  // A network game's session (its name and mode) would fill the texts here;
  // without a match-making service there is none, so they stay as they are.
  KGAME::SetClipVisible(counter_, network);
  KGAME::SetClipVisible(startText_, !network);
  ShowSecond();
}

void MenuPreRace::OnCountdownTick(uint32_t milliseconds) {
  const uint32_t seconds = milliseconds / 1000u;
  if (seconds == shownSecond_) return;
  shownSecond_ = seconds;
  ShowSecond();
}

void MenuPreRace::ShowSecond() {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(shownSecond_));
  counterText_.SetText(text);
}
