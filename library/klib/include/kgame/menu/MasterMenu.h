#pragma once
// The one view that shows every menu screen. Its movie is the menu frame;
// each screen (a MenuComponent) is a clip the frame's movie makes and
// stacks, shown or hidden as the screen is pushed onto or popped off the
// stack of sub-menus. IngameMasterMenu is the same view in a race, with the
// race's screens. The game states find it at "MasterMenu", push and pop
// screens, fade its background and poll its selection: the word with which
// a screen reports what the player chose ("Derby", "Resume", "Save", ...).
//
// The movie's script side offers "pushComponent" (a screen's movie path),
// "popComponent", "tweenTo" (target, seconds, {x, y, alpha, ease}) and
// "preloadComponent" (see MenuComponent.h); results are ignored.

#include <cstdint>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kengine/flash/MenuFlashComponent.h"
#include "kgame/menu/MenuCallLog.h"

namespace KGAME {

class MenuComponent;

class MasterMenu : public KENGINE::FlashViewComponent, public MenuCallLog {
 public:
  static constexpr const char* kClassName = "MasterMenu";
  // RefreshComponent's index for the screen on top of the stack.
  static constexpr uint32_t kTopIndex = 15;
  // The front end's table: index -> screen path (a null entry unless a
  // screen of that class is there).
  static constexpr uint32_t kScreenCount = 15;
  static const char* const kScreenPaths[kScreenCount];

  MasterMenu(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  ~MasterMenu() override;
  // The master menu made last and still alive (null when none).
  static MasterMenu* GetCurrent();

  // The view's Init, then the sub-menu table from the screen paths.
  void Init() override;
  // The view's frame; once its movie is ready, starts and times the
  // screens' loads and binds the background and the stage.
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // Hides the current top, pushes the index, refreshes the screen, asks the
  // movie to show it ("pushComponent"), gives it the root as focus target,
  // shows it and lets the cursor hide itself.
  virtual void PushComponent(uint32_t index);
  // Refresh of the entry (kTopIndex: the top); nothing for a null entry.
  virtual void RefreshComponent(uint32_t index);
  // The table entry; null for an empty entry or an index outside the table.
  virtual MenuComponent* GetComponent(uint32_t index) const;
  // Tweens the "background" clip to the alpha (0 when not visible).
  virtual void FadeBackground(bool visible, float duration, float alpha);
  virtual void ShowComponent(uint32_t index);
  virtual void HideComponent(uint32_t index);
  // Removes the top screen when two or more are stacked.
  void PopComponent();
  // Empties the stack (hiding each) and clears the cursor auto-hide.
  void PopAllComponents();
  MenuComponent* GetTopComponent() const;
  const std::vector<uint32_t>& GetStack() const { return stack_; }
  // Sets a table entry (tests, and screens placed by hand).
  void RegisterComponent(uint32_t index, MenuComponent* component);
  uint32_t GetTableSize() const { return static_cast<uint32_t>(table_.size()); }

  // The tween call into the movie.
  void TweenTo(const KFLASH::Value& target, float duration, float x, float y, float alpha, const char* ease);
  // The last background alpha asked for (1 before any fade).
  float GetBackgroundAlpha() const { return backgroundAlpha_; }

  // The selection: one pending word; a screen writes it, a game state reads
  // it, clears it and acts on it.
  void SetSelection(const KCORE::String& word) { selection_ = word; }
  void SetSelection(const char* word) { selection_ = KCORE::String(word ? word : ""); }
  const KCORE::String& GetSelection() const { return selection_; }
  void ClearSelection() { selection_ = KCORE::String(); }

  // The last non-null keyboard focus of the stage (null clears it).
  void RememberFocus(const KFLASH::Value& focus);
  const KFLASH::Value& GetLastFocus() const { return lastFocus_; }
  // The stage's "click": gives a lost focus back, else remembers the new one.
  void OnStageClick(KFLASH::Value event);

 protected:
  // Fills the table from the paths, keeping only MenuComponents.
  void FillTable(const char* const* paths, uint32_t count);
  // Binds what the movie offers once it is ready (background, stage).
  virtual void OnMovieReady();
  KFLASH::Value GetRootValue();

 private:
  void LoadScreens(float seconds);
  // A screen that finished loading while on top is shown now.
  void ShowLateScreen(uint32_t index);
  // Refresh and visibility without a note (the stack operations' steps).
  void RefreshScreen(uint32_t index);
  void SetScreenVisible(uint32_t index, bool visible);

  std::vector<MenuComponent*> table_;
  std::vector<bool> announced_;
  std::vector<uint32_t> stack_;
  KCORE::String selection_;
  KFLASH::Value background_;
  KFLASH::Value lastFocus_ = KFLASH::Value::Null();
  KFLASH::MenuFlashComponent stageWidget_;
  bool movieBound_ = false;
  float backgroundAlpha_ = 1.0f;
};

// The race's master menu: the race's screens, and a background sized to the
// screen.
class IngameMasterMenu : public MasterMenu {
 public:
  static constexpr const char* kClassName = "IngameMasterMenu";
  enum Screen : uint32_t {
    PreRace = 0,
    Pause = 1,
    Options = 2,
    PostRace = 3,
    Results = 4,
    EditorPause = 5,
    EditorSave = 6,
  };
  static constexpr uint32_t kIngameScreenCount = 7;
  static const char* const kScreenPaths[kIngameScreenCount];

  using MasterMenu::MasterMenu;
  void Init() override;
  // The editor's save view (no screen of its own yet): noted only.
  void SetEditorSaveViewEnabled(bool enabled);

 protected:
  void OnMovieReady() override;
};

}  // namespace KGAME
