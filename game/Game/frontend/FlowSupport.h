#pragma once
// What the front-end and race states share: the frame's elapsed time, the
// menu's pending command, the demo event, watching the database that holds
// a path, the application's quit request and the garage's web page.

#include <cstdint>
#include <functional>

#include "flow/GameContext.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/engine/FrameRecord.h"

namespace KGAME {
class MasterMenu;
}  // namespace KGAME
using KGAME::MasterMenu;

class EventSettings;
class GameStateBase;
namespace KGAME {
class MenuOverlay2;
}
using KGAME::MenuOverlay2;

namespace FLOWSTATE {

// Where the demo event of the title screen, the intro video and the editor
// title menu lies.
constexpr const char* kDemoEventPath = "Data.DevLauncher.Events.001-DemoWrecker";
// The setting that holds the address the garage's web-page command opens.
constexpr const char* kWebPageSetting = "Data.DevLauncher.WebPage";

// The frame's elapsed game milliseconds (the record's first word).
inline uint32_t ElapsedMs(const KENGINE::FrameRecord& frame) { return frame.gameTicks.tickStepMs; }
// The elapsed milliseconds of the record's second time line (real ticks).
inline uint32_t RealElapsedMs(const KENGINE::FrameRecord& frame) { return frame.realTicks.tickStepMs; }

// Copies the menu's last command and clears it there; empty without a menu.
KCORE::String TakeCommand(MasterMenu* menu);

// The race description of the state's context, or null before the initial
// loading state has made it.
EventSettings* GetEventSettings(const GameStateBase& state);
MasterMenu* FindMasterMenu(const GameStateBase& state);
MenuOverlay2* FindOverlay(const GameStateBase& state);

// Reads the race event stored at the path; false (with a message) when the
// table is no event.
bool ReadRaceEvent(const KCORE::PropertyPath& path, KGAME::RaceEvent& event);
// Writes the event into the state's race description and its rule tables
// under the game's base path (nothing without a description).
void ApplyRaceEvent(const GameStateBase& state, const KGAME::RaceEvent& event);
// Picks one of the event table's "DemoRandomWeathers" with the engine's
// generator; false (weather kept) when the table has none.
bool PickRandomWeather(KGAME::RaceEvent& event);
// The index the weather pick takes for a 32-bit generator output.
uint32_t RandomWeatherIndex(uint32_t output, uint32_t count);

// Sets the target of the static choice at the dotted path of the state's
// outermost machine; false when there is no such choice.
bool SetStaticChoiceTarget(const GameStateBase& state, const char* choicePath, const char* transition);

// Sets the presence state of "Network.PresenceManagerGame" when it exists.
void SetPresence(const GameStateBase& state, int presence);
// The racing state's presence for the race: 22 for a network race, 21 or 11
// for a race or the editor on a user-made city, 20 for a race; -1 (left
// unchanged) otherwise.
int RacePresence(int gameMode, bool network, bool userMadeCity);

// The application's quit request (the core application's, when there is
// one); counted so the headless run and the tests can see it.
void RequestApplicationQuit();
int GetQuitRequestCount();
void ResetQuitRequestCount();

// Opens the address held by the web-page setting in the default browser;
// false when the setting is empty. Tests replace the opener.
using UrlOpener = bool (*)(const char* url);
bool OpenWebPage();
UrlOpener SetUrlOpener(UrlOpener opener);

// A counted handle on the property database that holds a path, with a
// callback run each time it loads (at once when it is loaded already or no
// database stands behind the path). Released with the watch.
class DatabaseWatch {
 public:
  DatabaseWatch() = default;
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;
  ~DatabaseWatch() { Release(); }

  void Watch(const KCORE::PropertyPath& path, std::function<void()> onLoaded);
  // Takes the handle without a callback.
  void Hold(const KCORE::PropertyPath& path);
  void Release();
  bool IsHeld() const { return held_; }
  // True once the database is loaded (or none stands behind the path).
  bool IsLoaded() const;

 private:
  static void OnResourceEvent(void* object, void* context, KCORE::ResourceBase& resource, uint32_t event);

  KCORE::ResourceHandle handle_;
  std::function<void()> onLoaded_;
  bool held_ = false;
};

}  // namespace FLOWSTATE
