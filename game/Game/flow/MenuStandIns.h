#pragma once
// Stand-ins of the menus (the front-end and in-race master menus, their
// screens and the overlay above everything) until the vector-UI menus are
// built. They offer the operations the game states call and record every
// call as a line of text, so tests and the headless run can follow the flow.
// A scripted source feeds menu commands and key presses in their place.

#include <functional>
#include <vector>

#include "kcore/input/InputHandler.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/overlay/MenuOverlay2.h"

class Game;
using KGAME::MenuOverlay2;

// What every stand-in records its calls into.
class MenuCallLog {
 public:
  void Note(const char* format, ...);
  const std::vector<KCORE::String>& GetCalls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // True when a recorded call equals the text.
  bool Called(const char* text) const;
  int Count(const char* text) const;

 private:
  std::vector<KCORE::String> calls_;
};

// One screen of a master menu.
class MenuComponent : public KENGINE::ClientComponent, public MenuCallLog {
 public:
  static constexpr const char* kClassName = "MenuComponent";
  using KENGINE::ClientComponent::ClientComponent;

  // Fills the screen from the game's current data.
  virtual void Refresh();
  void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  // Sets a number member of the screen's content object ("startText").
  void SetNumber(const char* member, double value);
  double GetNumber(const char* member) const;
  int GetRefreshCount() const { return refreshes_; }

 private:
  bool visible_ = false;
  int refreshes_ = 0;
  std::vector<std::pair<KCORE::String, double>> numbers_;
};

// The front-end master menu: the last command its movie sent, and a stack
// of sub-menus by index.
class MasterMenu : public KENGINE::ClientComponent, public MenuCallLog {
 public:
  static constexpr const char* kClassName = "MasterMenu";
  static constexpr int kTopIndex = 15;  // RefreshComponent: the top sub-menu
  using KENGINE::ClientComponent::ClientComponent;
  ~MasterMenu() override;

  // The last command text; the active state reads and clears it each frame.
  const KCORE::String& GetLastCommand() const { return lastCommand_; }
  void ClearLastCommand() { lastCommand_ = KCORE::String(); }
  void SetLastCommand(const char* command) { lastCommand_ = KCORE::String(command ? command : ""); }

  // Sub-menus by index (not owned).
  void RegisterComponent(int index, MenuComponent* component);
  MenuComponent* GetComponent(int index) const;
  void PushComponent(int index);
  void PopComponent();
  void PopAllComponents();
  MenuComponent* GetTopComponent() const;
  const std::vector<int>& GetStack() const { return stack_; }
  void RefreshComponent(int index);
  void ShowComponent(int index);
  void HideComponent(int index);
  void Fade(bool show, float seconds, float alpha);
  float GetAlpha() const { return alpha_; }
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

 private:
  KCORE::String lastCommand_;
  std::vector<std::pair<int, MenuComponent*>> components_;
  std::vector<int> stack_;
  float alpha_ = 1.0f;
};

// The race's master menu ("MasterMenu" in a race): its sub-menus by index
// are the screens under "MasterMenu." below, found on Init.
class IngameMasterMenu : public MasterMenu {
 public:
  static constexpr const char* kClassName = "IngameMasterMenu";
  enum Screen : int {
    PreRace = 0,
    Pause = 1,
    Options = 2,
    PostRace = 3,
    Results = 4,
    EditorPause = 5,
    EditorSave = 6,
  };
  static const char* const kScreenPaths[7];
  using MasterMenu::MasterMenu;
  void Init() override;
  void SetEditorSaveViewEnabled(bool enabled);
};

// Feeds menu commands and key presses as a player would: each entry waits
// until the innermost active state of the game flow has the given name
// (any state when empty) and then applies, one entry per frame.
class ScriptedMenuSource : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ScriptedMenuSource";
  struct Entry {
    KCORE::String waitForState;
    KCORE::String command;   // set as the master menu's last command
    int key = -1;            // a virtual-key press (down, then up)
    int popupButton = -1;    // pressed on the overlay's open pop-up
    int control = -1;        // a pad control pressed (down, then up)
    int action = -1;         // an action of the input layer's map pressed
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
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  std::size_t GetRemaining() const { return entries_.size() - next_; }
  // "state: command" for each applied entry, in order.
  const std::vector<KCORE::String>& GetApplied() const { return applied_; }

 private:
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
  int waited_ = 0;
  std::vector<KCORE::String> applied_;
};

// Registers the stand-ins' classes under their names ("MasterMenu",
// "IngameMasterMenu", "MenuOverlay2", the screens as "MenuComponent"s).
void RegisterMenuStandIns(KENGINE::ComponentFactory& factory);
