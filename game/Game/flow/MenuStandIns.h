#pragma once
// The scripted source that feeds menu commands and key presses as a player
// would (tests and the headless run follow the flow by what it applied), and
// an empty screen the game states' tests stand in for a real one.

#include <functional>
#include <vector>

#include "kcore/input/InputHandler.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuComponent.h"
#include "kgame/overlay/MenuOverlay2.h"

class Game;
using KGAME::MenuOverlay2;

// The menus themselves are the real ones now; the game states keep naming
// them as before.
using KGAME::IngameMasterMenu;
using KGAME::MasterMenu;
using KGAME::MenuCallLog;
using KGAME::MenuComponent;

// An empty screen (the game states' tests stand it in for a real one): it
// keeps the alpha asked for each member.
class MenuStandInScreen : public MenuComponent {
 public:
  using MenuComponent::MenuComponent;
  void Refresh() override {}
  // Also keeps the alpha asked for each member (the movie may lack it).
  bool SetMemberAlpha(const char* path, float alpha) override;
  float GetMemberAlpha(const char* path) const;

 private:
  std::vector<std::pair<KCORE::String, float>> alphas_;
};

// Feeds menu commands and key presses as a player would: each entry waits
// until the innermost active state of the game flow has the given name
// (any state when empty) and then applies, one entry per frame.
class ScriptedMenuSource : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ScriptedMenuSource";
  struct Entry {
    KCORE::String waitForState;
    KCORE::String command;   // set as the master menu's selection
    int key = -1;            // a virtual-key press (down, then up)
    int popupButton = -1;    // pressed on the overlay's open pop-up
    int control = -1;        // a pad control pressed (down, then up)
    int action = -1;         // an action of the input layer's map pressed
    int keyPress = -1;       // a virtual key pressed on the keyboard itself
    int holdFrames = 0;      // frames the key press is held (0: a tap)
    int delayFrames = 0;     // frames to wait once the state is reached
  };
  ScriptedMenuSource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);

  void Add(const Entry& entry) { entries_.push_back(entry); }
  void Command(const char* state, const char* command, int delayFrames = 0);
  void Key(const char* state, int virtualKey, int delayFrames = 0);
  void Control(const char* state, int control, int delayFrames = 0);
  void Action(const char* state, int action, int delayFrames = 0);
  void PopupButton(const char* state, int button, int delayFrames = 0);
  // A key pressed as the keyboard reports it (through the window system,
  // so the input layer maps it as a player's).
  // It waits, as a player would, until the menu on top has loaded. Held for
  // a few frames (a tap) or for holdFrames (a driver's throttle or steering),
  // then let go; the next entry waits until it is.
  void PressKey(const char* state, int virtualKey, int delayFrames = 0, int holdFrames = 0);
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  std::size_t GetRemaining() const { return entries_.size() - next_; }
  // "state: command" for each applied entry, in order.
  const std::vector<KCORE::String>& GetApplied() const { return applied_; }

 private:
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
  int waited_ = 0;
  int keyToRelease_ = -1;
  int keyHeldFrames_ = 0;
  static constexpr int kKeyHoldFrames = 3;
  // Frames a key press waits for a menu movie that is not ready yet.
  int movieWaitFrames_ = 0;
  static constexpr int kMovieWaitFrames = 600;
  std::vector<KCORE::String> applied_;
};

// Registers the overlay and the scripted source under their names.
void RegisterMenuStandIns(KENGINE::ComponentFactory& factory);
