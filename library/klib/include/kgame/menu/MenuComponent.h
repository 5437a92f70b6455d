#pragma once
// The base of every menu screen. A screen owns no view: its movie is a clip
// the master menu's movie makes on the screen's "preloadComponent" call, and
// once the movie announces it ("init" on the loader's info) the screen holds
// the clip's "component" object as its content. Subclasses fill the content
// in Refresh, react to the movie's events through widgets and to keys in
// OnInput, and report the player's choice as the master menu's selection.
//
// Loading never blocks: Init only finds the view and the movie path; the
// master menu starts each screen's load on the main thread once its own
// movie is ready, and a screen whose movie does not announce itself within
// kLoadTimeLimitSeconds of view time is given up with a message naming it
// (the menu then runs without it).
//
// Also the helpers the screens share: member access by dotted path, the
// fitting of clips made for the 1024 x 720 stage to the screen, visibility
// of clips and the test of input events.

#include <cstdint>
#include <memory>
#include <string>

#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/flash/MenuFlashComponent.h"

namespace KENGINE {
class FlashViewComponent;
}

namespace KGAME {

class MasterMenu;

class MenuComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "MenuComponent";
  // How long (seconds of the view's frames) a screen's movie may take to
  // announce itself before the screen is given up.
  static constexpr float kLoadTimeLimitSeconds = 10.0f;

  MenuComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  // Unloads the movie and lets go of the view.
  ~MenuComponent() override;

  // Finds the master menu at "MasterMenu", the view at "FlashView" and the
  // movie path "SWFPath" (a view or path a subclass set first is kept).
  void Init() override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // Fills the screen from the game; the master menu calls it when the screen
  // is pushed and when a pop uncovers it.
  virtual void Refresh() = 0;
  // The content's "visible" flag. Screens override it to move the focus.
  virtual void SetVisible(bool visible);
  // The last visibility asked for (also before the movie loaded).
  bool IsVisible() const { return visible_; }
  virtual const KCORE::String& GetSWFPath() const { return swfPath_; }
  // The content's "focusTarget" (the master menu passes its movie's root).
  virtual bool SetFocusTarget(const KFLASH::Value& target);
  // The stage focus to the widget's control (null clears the focus and the
  // master menu's remembered focus); the master menu remembers it.
  virtual bool SetFocus(KFLASH::MenuFlashComponent* widget);
  bool SetFocusValue(const KFLASH::Value& value);
  virtual bool ClearFocus();
  // Unloads the movie (the loader's "unloadAndStop"), when it was loaded.
  virtual void Unload();
  // The loader's "init": binds the content and the "input" listener. Screens
  // call the base first, bind their members, and end hidden.
  virtual void OnSWFLoaded(KFLASH::Value event);
  // The content's "input" events; the base does nothing.
  virtual void OnInput(KFLASH::Value event);

  // Starts loading the movie: the view root's "preloadComponent" with the
  // path; false (with a message) when the view has no such function or
  // gives back no loader. Main thread.
  bool Preload(const KCORE::String& path);
  // The master menu's frame while the load runs: counts the time and gives
  // the screen up with a message once kLoadTimeLimitSeconds have gone.
  void UpdateLoad(float seconds);
  bool IsLoaded() const { return loaded_; }
  bool IsLoading() const { return loading_; }
  // The movie failed to load or timed out: the screen stays empty.
  bool HasFailed() const { return failed_; }

  KFLASH::FlashObject& GetContentObject() { return content_; }
  // The value at a dotted path below the content object.
  KFLASH::Value GetContentMember(const char* path) const;
  // The display alpha (0..1) of the member at the path.
  virtual bool SetMemberAlpha(const char* path, float alpha);
  // Whether the event's "details.value" and "details.navEquivalent" are the
  // two texts. The kit's own key events ("value", "nav") are read in the
  // same terms: its "escape" is "escape-gamepad_B", "enter" is
  // "enter-gamepad_A" and the pad's start button is "start".
  static bool IsInput(const KFLASH::Value& event, const char* value, const char* navigation);
  // Gives the widget the view's movie and the control at the path below the
  // content, and its default (sound) listeners; false when there is none.
  bool BindWidget(KFLASH::MenuFlashComponent& widget, const char* path);

  MasterMenu* GetMasterMenu() const { return masterMenu_; }
  KENGINE::FlashViewComponent* GetView() const { return view_; }
  // The master menu's selection, when there is a master menu.
  void Select(const char* word);
  // Times Refresh ran (through the master menu).
  int GetRefreshCount() const { return refreshes_; }
  void CountRefresh() { ++refreshes_; }

 protected:
  // For subclasses before Init (and tests): the view and the movie path.
  void SetView(KENGINE::FlashViewComponent* view);
  void SetSWFPath(const char* path) { swfPath_ = KCORE::String(path ? path : ""); }

 private:
  class LoadCallback;
  void FinishLoad();

  KFLASH::FlashObject content_;
  std::shared_ptr<LoadCallback> callback_;
  KENGINE::FlashViewComponent* view_ = nullptr;
  KFLASH::MenuFlashComponent inputWidget_;
  MasterMenu* masterMenu_ = nullptr;
  bool loaded_ = false;
  bool loading_ = false;
  bool failed_ = false;
  bool visible_ = false;
  float loadSeconds_ = 0.0f;
  int refreshes_ = 0;
  KFLASH::Value loadFunction_;
  KFLASH::Value loader_;
  KFLASH::Value loaderInfo_;
  KCORE::String swfPath_;
};

// The value at a dotted path below the object ("menu.list"): each part a
// member of the value before; undefined once a part is missing.
KFLASH::Value GetMemberByPath(const KFLASH::Value& object, const char* path);
// Fits a clip made for the 1024 x 720 stage to a screen of the given size: a
// centred axis carries the clip's
// centre to the same fraction of the screen, an uncentred one keeps a clip
// past the stage's middle at its distance from the right (bottom) edge; the
// scale flags stretch the width and/or height, one flag alone keeping the
// aspect. Writes x, y, width and height back. Without a size the screen is
// the view's stage: the canvas already fits the whole stage to the device's
// back buffer, so clips keep their designed places.
void LayoutClip(const KFLASH::Value& clip, bool centreX, bool centreY, bool scaleWidth, bool scaleHeight);
void LayoutClip(const KFLASH::Value& clip, bool centreX, bool centreY, bool scaleWidth, bool scaleHeight,
                float screenWidth, float screenHeight);
// The display "visible" flag of a clip; false when it is no display object.
bool SetClipVisible(const KFLASH::Value& clip, bool visible);

}  // namespace KGAME
