/*
 * Gives the flow states null-tolerant access to the menu, the overlay, the race description and
 * the property data, so a state can run while some of these are absent. The finders start from the
 * state passed in; the web page and the database watch go through the current property pool
 * instead. The quit counter and the URL opener are shared by the whole process, so a test that
 * changes them has to put them back. DatabaseWatch ties a callback to a resource handle and drops
 * both together.
 */
#include "frontend/FlowSupport.h"

#include <SDL.h>

#include <utility>

#include "EventSettings.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "global/NetworkStandIns.h"
#include "race/RaceEventSettings.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/GameClientServerBase.h"

namespace FLOWSTATE {

namespace {

int gFlowQuitRequests = 0;

bool FlowSupportOpenWithSdl(const char* url) { return SDL_OpenURL(url) == 0; }

UrlOpener gFlowUrlOpener = &FlowSupportOpenWithSdl;

}  // namespace

// The selection is copied before it is cleared, so a command is acted on once and not again on the
// next frame.
KCORE::String TakeCommand(MasterMenu* menu) {
  if (!menu) return KCORE::String();
  KCORE::String command = menu->GetSelection();
  menu->ClearSelection();
  return command;
}

EventSettings* GetEventSettings(const GameStateBase& state) {
  GameContext* context = state.GetGameContext();
  return context ? context->GetEventSettings() : nullptr;
}

MasterMenu* FindMasterMenu(const GameStateBase& state) { return state.FindClientComponent<MasterMenu>("MasterMenu"); }

MenuOverlay2* FindOverlay(const GameStateBase& state) {
  return state.FindClientComponent<MenuOverlay2>("MenuOverlay2");
}

bool ReadRaceEvent(const KCORE::PropertyPath& path, KGAME::RaceEvent& event) { return LoadRaceEvent(path, event); }

void ApplyRaceEvent(const GameStateBase& state, const KGAME::RaceEvent& event) {
  EventSettings* settings = GetEventSettings(state);
  if (!settings) return;
  const auto* context = dynamic_cast<const KENGINE::GameEngineContext*>(state.GetContext());
  KENGINE::GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  // Without an owning client or server the rule tables are written under "Client".
  const KCORE::PropertyPath base = owner ? owner->GetBasePath() : KCORE::PropertyPath("Client");
  ::ApplyRaceEvent(event, *settings, base);
}

// For a count of 4, an output of 0x80000000 gives 1.9999998 and so index 1, and 0xFFFFFFFF gives
// index 3. The count must be at least 1, since count - 1 would wrap at 0.
uint32_t RandomWeatherIndex(uint32_t output, uint32_t count) {
  // u / 2^32 scaled just below 1 so the last index is never passed.
  const double scaled = static_cast<double>(output) / 4294967296.0 * 0.9999999 * static_cast<double>(count);
  const uint32_t index = static_cast<uint32_t>(scaled);
  return index < count ? index : count - 1;
}

// The event's path must be filled in first, as the weather table is looked up beneath it. The
// generator is drawn from only once the table is known to have entries.
bool PickRandomWeather(KGAME::RaceEvent& event) {
  KCORE::PropertyArray<KCORE::PropertyPath> weathers;
  if (!weathers.Bind(event.eventPath + KCORE::PropertyPath("DemoRandomWeathers"))) return false;
  const std::size_t count = weathers.Size();
  if (count == 0) return false;
  const uint32_t index = RandomWeatherIndex(KCORE::GetThreadRandomMT().Next(), static_cast<uint32_t>(count));
  event.weather = weathers[index];
  return true;
}

bool SetStaticChoiceTarget(const GameStateBase& state, const char* choicePath, const char* transition) {
  KCORE::StateMachine* machine = state.GetMachine();
  if (!machine) return false;
  // The search starts at the outermost machine, so a nested state can retarget a choice outside
  // its own machine, such as "Main Menu.RaceReturn".
  auto* choice = dynamic_cast<KCORE::StaticChoice*>(machine->GetOutermost()->FindChoiceByPath(choicePath));
  if (!choice) return false;
  choice->SetTransitionName(transition);
  return true;
}

void SetPresence(const GameStateBase& state, int presence) {
  if (auto* manager = state.FindClientComponent<NetworkPresenceManager>("Network.PresenceManagerGame")) {
    manager->SetPresence(presence);
  }
}

// The network test comes first, so a network race on a user-made city gives 22, not 21. Mode 3 has
// a value only on a user-made city played offline.
int RacePresence(int gameMode, bool network, bool userMadeCity) {
  if (network) return gameMode == 1 ? 22 : -1;
  if (userMadeCity) return gameMode == 1 ? 21 : gameMode == 3 ? 11 : -1;
  return gameMode == 1 ? 20 : -1;
}

// The request is counted even when no application exists to receive it.
void RequestApplicationQuit() {
  ++gFlowQuitRequests;
  if (KENGINE::CoreApplication* application = KENGINE::CoreApplication::GetInstance()) application->RequestQuit();
}

int GetQuitRequestCount() { return gFlowQuitRequests; }
void ResetQuitRequestCount() { gFlowQuitRequests = 0; }

// Returns the replaced opener so a caller can restore it; null brings the SDL one back.
UrlOpener SetUrlOpener(UrlOpener opener) {
  UrlOpener previous = gFlowUrlOpener;
  gFlowUrlOpener = opener ? opener : &FlowSupportOpenWithSdl;
  return previous;
}

bool OpenWebPage() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  const KCORE::String none;
  // A missing setting falls back to the empty string and ends in the same false as an empty one.
  const KCORE::String url = pool->GetString(KCORE::PropertyPath(kWebPageSetting), none);
  if (url.IsEmpty()) return false;
  return gFlowUrlOpener(url.c_str());
}

void DatabaseWatch::Hold(const KCORE::PropertyPath& path) {
  Release();
  // Set even when no handler is found, which is how IsLoaded tells a path without a database from
  // a watch that holds nothing.
  held_ = true;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->FindResourceHandler() : nullptr;
  if (handler) handle_ = handler->GetDatabase(path);
}

void DatabaseWatch::Watch(const KCORE::PropertyPath& path, std::function<void()> onLoaded) {
  Hold(path);
  // Stored after Hold, whose Release clears any callback, and before the handle can report events
  // to this object.
  onLoaded_ = std::move(onLoaded);
  if (handle_) handle_.SetCallback(&DatabaseWatch::OnResourceEvent, this);
  if (IsLoaded() && onLoaded_) onLoaded_();
}

void DatabaseWatch::Release() {
  handle_.Reset();
  onLoaded_ = nullptr;
  held_ = false;
}

bool DatabaseWatch::IsLoaded() const { return held_ && (!handle_ || handle_.IsLoaded()); }

// A reload runs the callback again, so it must bear repeating; the title screen, for one, picks a
// new weather each time.
void DatabaseWatch::OnResourceEvent(void* object, void*, KCORE::ResourceBase&, uint32_t event) {
  auto* self = static_cast<DatabaseWatch*>(object);
  if (event == KCORE::ResourceEvent::Loaded || event == KCORE::ResourceEvent::Reloaded) {
    if (self->onLoaded_) self->onLoaded_();
  }
}

}  // namespace FLOWSTATE
