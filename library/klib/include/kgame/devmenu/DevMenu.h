#pragma once
// The developer menu's pages and entries. Everything is a component under
// "Debug.DevMenu": a page (DevMenu) lists the entries created under its path,
// and on/off entries keep their state in a boolean property, so anything that
// writes the property tree switches them. Persistent toggles mirror their
// state into the settings database the manager saves.

#include <cstdint>
#include <functional>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"

namespace KCORE {
class DebugFont;
}

namespace KGAME {

class DevMenu;
class DevMenuManager;

// One entry of a page.
class DevMenuItem : public KENGINE::ClientComponent {
 public:
  static constexpr uint32_t kColour = 0xFFD6C080;
  static constexpr int kNoPosition = -1;

  // Reads "WantedPosition" once; binds "ToolTip" and "MenuName".
  DevMenuItem(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~DevMenuItem() override;

  virtual KCORE::String GetDisplayText() const;
  // Choosing the entry; the answer is the entry's own. (The component's
  // per-frame Activate stays visible beside it.)
  using KENGINE::ClientComponent::Activate;
  virtual int Activate() = 0;
  virtual void Draw() {}
  virtual bool IsSelectable() const { return true; }
  virtual uint32_t GetColour() const { return kColour; }
  // The "MenuName" text, or one blank when there is none.
  virtual KCORE::String GetMenuName() const;

  // Registers with the page at the parent path, when there is one and this
  // entry is not listed yet; -1 uses the wanted position, any other value
  // replaces it.
  void AddToParentMenu(int position = kNoPosition);
  void RemoveFromParentMenu();

  int GetWantedPosition() const { return wantedPosition_; }
  bool IsRegistered() const { return registered_; }
  const KCORE::WString* GetToolTip() const;

  // The component published at a full path, or null.
  static KENGINE::GameComponent* FindComponentAtFullPath(const KCORE::PropertyPath& path);

 protected:
  DevMenu* FindParentMenu() const;
  DevMenuManager* FindManager() const;

 private:
  KCORE::Property<KCORE::WString> toolTip_;
  KCORE::Property<KCORE::String> menuName_;
  int wantedPosition_ = kNoPosition;
  bool registered_ = false;
};

// A page: its entries in order, a title, a width that fits every text.
class DevMenu : public DevMenuItem {
 public:
  static constexpr const char* kClassName = "DevMenu";
  static constexpr uint32_t kColour = 0xFFE0E0E0;
  static constexpr uint32_t kTitleColour = 0xFFFFFFFF;
  static constexpr float kMinimumWidth = 100.0f;
  static constexpr float kWidthMargin = 20.0f;
  static constexpr uint32_t kPanelColour = 0xBF000000;
  static constexpr uint32_t kCurrentBandColour = 0x3FFFFFFF;
  static constexpr uint32_t kToolTipColour = 0xFFE0E0E0;
  // Layout at 720 lines; everything scales with the back buffer's height.
  static constexpr float kReferenceHeight = 720.0f;
  static constexpr float kCentreY = 400.0f;
  static constexpr float kToolTipWidth = 300.0f;
  static constexpr float kToolTipBorder = 10.0f;
  static constexpr std::size_t kToolTipMaxChars = 255;

  DevMenu(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  ~DevMenu() override;

  // Hidden at first; an entry of the page above it, else a top-level page
  // opened by the manager.
  void Init() override;
  using DevMenuItem::Activate;
  int Activate() override;
  bool IsSelectable() const override { return false; }
  uint32_t GetColour() const override { return kColour; }
  virtual void Hide();
  virtual void Show();
  bool IsShown() const;
  // Each frame while shown: the panel, the title over a row of "=", one
  // line per entry (a band behind the current one) and the current entry's
  // tooltip.
  void Render(const KENGINE::FrameRecord& frame) override;
  // The same drawing on a screen of the given size.
  void DrawPage(float screenWidth, float screenHeight);

  // A negative position appends; otherwise the entry goes before the first
  // entry whose wanted position is not smaller (unpositioned entries last).
  void AddItem(DevMenuItem* item, int position);
  void RemoveItem(DevMenuItem* item);

  const KCORE::Array<DevMenuItem*>& GetItems() const { return items_; }
  DevMenuItem* GetCurrentItem() const { return current_; }
  KCORE::String GetTitle() const;
  float GetWidth() const { return width_; }
  float GetX() const { return x_; }
  void SetX(float x) { x_ = x; }
  // The tooltip text cut at 255 characters and wrapped to `width` pixels of
  // the font at its current scale (new lines between words; a word wider
  // than the line is split).
  static KCORE::String WrapToolTip(const KCORE::WString& text, KCORE::DebugFont& font, float width);

  // The width of a text in the "DevMenu" font at scale 1; replaceable
  // (tests).
  using TextMeasure = std::function<float(const char*)>;
  static void SetTextMeasure(TextMeasure measure);
  static float MeasureText(const char* text);

 private:
  void UpdateWidth();
  void DrawTitle(KCORE::DebugFont& font, float top, float lineHeight, float scale);
  void DrawToolTip(const KCORE::WString& text, float screenWidth, float scale);

  KCORE::Array<DevMenuItem*> items_;
  DevMenuItem* current_ = nullptr;
  KCORE::Property<KCORE::String> title_;
  float width_ = kMinimumWidth;
  float x_ = 50.0f;
  DevMenuManager* manager_ = nullptr;
};

// An on/off entry whose state is the boolean "Enabled" under its path.
class DevMenuItemToggle : public DevMenuItem, public KCORE::PropertyListener {
 public:
  static constexpr uint32_t kColour = 0xFF90B0CA;

  DevMenuItemToggle(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name, bool defaultState = false);
  ~DevMenuItemToggle() override;

  void Init() override;
  KCORE::String GetDisplayText() const override;
  using DevMenuItem::Activate;
  int Activate() override;
  uint32_t GetColour() const override { return kColour; }

  virtual void OnEnable() {}
  virtual void OnDisable() {}
  // Writes the property when the value differs; the change arrives back
  // through the pool's dispatch.
  virtual void SetEnabled(bool enabled);
  virtual void Toggle() { SetEnabled(!IsEnabled()); }
  virtual void OnChanged();

  bool IsEnabled() const { return enabled_.GetOr(defaultState_); }

  // Either announcement calls OnChanged once per change of the value.
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;
  void OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) override;

 protected:
  bool defaultState_;
  KCORE::Property<bool> enabled_;
  KCORE::String checkedText_, uncheckedText_;

 private:
  bool notifiedState_ = false;
};

// A toggle whose state is also kept in the settings database ("DevSettings"
// followed by the entry's path); the stored state wins over the entry's own.
class DevMenuItemTogglePersistent : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "DevMenuItemTogglePersistent";
  static constexpr const char* kSettingsRoot = "DevSettings";

  DevMenuItemTogglePersistent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                              const KCORE::PropertyPath& name, bool defaultState = false);
  ~DevMenuItemTogglePersistent() override;

  void Init() override;
  void OnChanged() override;

  const KCORE::PropertyPath& GetPersistentPath() const { return persistentPath_; }

 private:
  bool persistentDefault_;
  KCORE::PropertyPath persistentPath_;
  KCORE::Property<bool> persistentEnabled_;
  DevMenuManager* manager_ = nullptr;
};

}  // namespace KGAME
