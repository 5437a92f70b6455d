/*
 * Builds a debug menu from components whose place in the property path decides where they appear.
 * An entry reads its name, tool tip and wanted position from properties below its own path and
 * registers with the menu one level up. A page with no menu above it is opened through the manager
 * instead. Pages measure their texts when entries come or go, and draw while their Render hook is
 * set. Toggles keep their state in a bound property and react to its change notices, and the
 * persistent kind mirrors that state into a second property under the settings root.
 */
#include "kgame/devmenu/DevMenu.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "kcore/debug/DebugFont.h"
#include "kengine/components/DebugDraw.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/devmenu/DevMenuFont.h"
#include "kgame/devmenu/DevMenuManager.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

DevMenu::TextMeasure& DevMenuTextMeasure() {
  // One measure shared by all menus, created on first use. It stays empty until SetTextMeasure is
  // called, and MeasureText then falls back to the menu font.
  static DevMenu::TextMeasure measure;
  return measure;
}

}  // namespace

// ---- DevMenuItem ------------------------------------------------------------

DevMenuItem::DevMenuItem(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const PropertyPath& path = GetFullPath();
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    if (const int32_t* wanted = pool->GetValuePtr<int32_t>(path + PropertyPath("WantedPosition"))) {
      // The position is copied once, whereas the name and tool tip below are bound and read at
      // each use. Nothing is created for a missing property, hence the IsBound checks in the
      // getters.
      wantedPosition_ = *wanted;
    }
  }
  toolTip_.BindExisting(path + PropertyPath("ToolTip"));
  menuName_.BindExisting(path + PropertyPath("MenuName"));
}

DevMenuItem::~DevMenuItem() {
  // The parent lists entries by raw pointer, so a registered entry has to leave the list before it
  // goes away.
  if (registered_) RemoveFromParentMenu();
}

// Components are found through a 64-bit property that holds their address. The block must be a
// single uint64_t before the static_cast, and any mismatch gives null. The address is used as it
// stands, so the component must still exist when the result is dereferenced.
KENGINE::GameComponent* DevMenuItem::FindComponentAtFullPath(const PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || path.GetPartCount() == 0) return nullptr;
  KCORE::PropertyBlockBase* block = pool->FindBlock(path + PropertyPath(KENGINE::kComponentInstanceName));
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<uint64_t>::value) return nullptr;
  const uint64_t value = static_cast<KCORE::PropertyBlock<uint64_t>*>(block)->GetValue();
  return reinterpret_cast<KENGINE::GameComponent*>(static_cast<uintptr_t>(value));
}

DevMenu* DevMenuItem::FindParentMenu() const {
  // Cutting the last part of the path names the parent: Menu.Page.Entry looks for a menu at
  // Menu.Page. A component of another type there gives null.
  return dynamic_cast<DevMenu*>(FindComponentAtFullPath(GetFullPath().GetParent()));
}

DevMenuManager* DevMenuItem::FindManager() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  return owner ? dynamic_cast<DevMenuManager*>(owner->GetComponent(PropertyPath(DevMenuManager::kPath))) : nullptr;
}

// An entry without a name yields one space here but an empty string from GetDisplayText. The
// toggles build their labels from this version.
KCORE::String DevMenuItem::GetMenuName() const {
  return menuName_.IsBound() ? menuName_.Get() : KCORE::String(" ");
}

KCORE::String DevMenuItem::GetDisplayText() const {
  return menuName_.IsBound() ? menuName_.Get() : KCORE::String();
}

const KCORE::WString* DevMenuItem::GetToolTip() const { return toolTip_.IsBound() ? &toolTip_.Get() : nullptr; }

void DevMenuItem::AddToParentMenu(int position) {
  if (registered_) return;
  DevMenu* parent = FindParentMenu();
  if (!parent || parent == this) return;
  // kNoPosition keeps the position read from the property; any other value replaces it for good.
  if (position != kNoPosition) wantedPosition_ = position;
  parent->AddItem(this, wantedPosition_);
  // Set only after a parent was found, so an early call that finds none can be repeated later,
  // while a second successful call is stopped at the top.
  registered_ = true;
}

void DevMenuItem::RemoveFromParentMenu() {
  if (!registered_) return;
  // Cleared before the lookup, so the entry counts as removed even when the parent no longer
  // exists.
  registered_ = false;
  if (DevMenu* parent = FindParentMenu()) parent->RemoveItem(this);
}

// ---- DevMenu ----------------------------------------------------------------

DevMenu::DevMenu(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItem(owner, parentPath, name) {
  title_.BindExisting(GetFullPath() + PropertyPath("Title"));
  DevMenuFonts::AddUser();
}

DevMenu::~DevMenu() {
  // The manager found when the page opened: at shutdown the owner no longer
  // answers lookups, and the manager must still drop its reference.
  if (manager_) manager_->CloseMenu(this);
  DevMenuFonts::RemoveUser();
}

void DevMenu::SetTextMeasure(TextMeasure measure) { DevMenuTextMeasure() = std::move(measure); }

float DevMenu::MeasureText(const char* text) {
  if (!text) return 0.0f;
  if (const TextMeasure& measure = DevMenuTextMeasure()) return measure(text);
  KCORE::DebugFont* font = DevMenuFonts::Get(DevMenuFonts::kMenuFont);
  // Measured at scale 1, which keeps width_ in reference units; DrawPage multiplies it by the
  // screen scale.
  KENGINE::ScopedDebugFontSettings unscaled(font, 1.0f, 1.0f, font->GetColour(), -1);
  return font->GetTextWidth(text);
}

KCORE::String DevMenu::GetTitle() const { return title_.IsBound() ? title_.Get() : KCORE::String(); }

// The Render bit in the update mask is itself the shown state, so there is no separate flag to
// keep in step.
bool DevMenu::IsShown() const { return (GetUpdateMask() & KENGINE::HookBits::Render) != 0; }

void DevMenu::Hide() { SetUpdateMask(0); }

void DevMenu::Show() { SetUpdateMask(KENGINE::HookBits::Render); }

// Starts hidden. A page below another menu becomes an entry there and waits for Activate, while a
// top page opens through the manager at once. The manager is remembered because the destructor
// needs it.
void DevMenu::Init() {
  Hide();
  DevMenuItem::Init();
  if (FindParentMenu()) {
    AddToParentMenu(kNoPosition);
  } else if ((manager_ = FindManager())) {
    manager_->OpenMenu(this);
  }
}

int DevMenu::Activate() {
  Show();
  // A page that registered with a parent has no manager yet, so it is looked up on first
  // activation and then kept.
  if (!manager_) manager_ = FindManager();
  if (manager_) manager_->OpenMenu(this);
  return 0;
}

void DevMenu::AddItem(DevMenuItem* item, int position) {
  if (!item) return;
  if (position < 0) {
    items_.PushBack(item);
  } else {
    std::size_t index = 0;
    for (DevMenuItem* listed : items_) {
      const int wanted = listed->GetWantedPosition();
      // Counts the entries that want an earlier place. With wanted positions 1, 3 and none, adding
      // 2 gives index 1 and the order 1, 2, 3, none. An equal position puts the new entry ahead of
      // the old one.
      if (wanted != kNoPosition && wanted < position) ++index;
    }
    items_.Insert(index, item);
  }
  UpdateWidth();
  // Each listed entry holds one reference on the page, which RemoveItem gives back.
  AddRef();
}

void DevMenu::RemoveItem(DevMenuItem* item) {
  for (std::size_t i = 0; i < items_.Size(); ++i) {
    if (items_[i] != item) continue;
    // Erased before measuring, because UpdateWidth calls GetDisplayText on what is listed and this
    // entry may already be in its destructor.
    items_.EraseAt(i);
    UpdateWidth();
    // Kept as the last step, since this may be the final reference to the page.
    Release();
    return;
  }
}

void DevMenu::UpdateWidth() {
  float width = std::max(kMinimumWidth, MeasureText(GetTitle().c_str()));
  for (const DevMenuItem* item : items_) width = std::max(width, MeasureText(item->GetDisplayText().c_str()));
  width_ = width + kWidthMargin;
  // Any change to the list also moves the selection back to the first entry, so current_ cannot
  // point at a removed one.
  current_ = items_.IsEmpty() ? nullptr : items_[0];
}

void DevMenu::Render(const KENGINE::FrameRecord&) {
  float width = 0.0f, height = 0.0f;
  DevMenuFonts::GetScreenSize(&width, &height);
  DrawPage(width, height);
}

void DevMenu::DrawPage(float screenWidth, float screenHeight) {
  DevMenuFonts::PrepareForDrawing();
  // Positions and widths are kept in reference units and scaled by height alone: a screen half as
  // high as kReferenceHeight gives 0.5 for both directions.
  const float s = screenHeight / kReferenceHeight;
  KCORE::DebugFont* font = DevMenuFonts::Get(DevMenuFonts::kMenuFont);
  KENGINE::ScopedDebugFontSettings saved(font, s, s, kTitleColour, KCORE::DebugFontMode::Centre);
  const float line = font->GetLineHeight() * s;
  const float left = x_ * s, pageWidth = width_ * s;
  // The two extra rows are the title and the line of "=" below it, so 3 entries make a page 5
  // lines high, centred on kCentreY.
  const float height = line * float(2 + items_.Size());
  const float top = kCentreY * s - height * 0.5f;
  DevMenuFonts::DrawPanel(left, top, pageWidth, height, kPanelColour);
  DrawTitle(*font, top, line, s);
  const float centre = left + pageWidth * 0.5f;
  float y = top + 2.0f * line;
  for (DevMenuItem* item : items_) {
    // The band is drawn before the text so that the text lies on top of it.
    if (item == current_) DevMenuFonts::DrawPanel(left, y, pageWidth, line, kCurrentBandColour);
    // Runs each time the page is drawn, for selected and unselected entries alike; DropCar uses it
    // for its preview box. The colour is set afterwards for each entry.
    item->Draw();
    font->SetColour(item->GetColour());
    font->PrintF(centre, y, "%s", item->GetDisplayText().c_str());
    y += line;
  }
  if (current_) {
    if (const KCORE::WString* tip = current_->GetToolTip(); tip && !tip->IsEmpty()) DrawToolTip(*tip, screenWidth, s);
  }
}

void DevMenu::DrawTitle(KCORE::DebugFont& font, float top, float lineHeight, float scale) {
  const float left = x_ * scale, pageWidth = width_ * scale;
  font.SetColour(kTitleColour);
  font.PrintF(left + pageWidth * 0.5f, top, "%s", GetTitle().c_str());
  // As many "=" as fit the page, less one.
  const float equals = font.GetTextWidth("=");
  // A page 200 wide with signs 9 wide gives 22 - 1 = 21. A zero width would divide by zero, so it
  // gives no row at all.
  int count = equals > 0.0f ? int(pageWidth / equals) - 1 : 0;
  if (count <= 0) return;
  std::string row(std::size_t(count), '=');
  font.Print(left + pageWidth * 0.5f, top + lineHeight, row.c_str());
}

// Wraps greedily: words join the current line until the next one would exceed width. Newlines in
// the text are kept as breaks, except that blank lines at the very start disappear.
KCORE::String DevMenu::WrapToolTip(const KCORE::WString& text, KCORE::DebugFont& font, float width) {
  // Latin-1 for the font; other characters show as '?'.
  std::string plain;
  for (std::size_t i = 0; i < text.Size() && plain.size() < kToolTipMaxChars; ++i) {
    const char16_t c = text[i];
    plain.push_back(c < 256 ? static_cast<char>(c) : '?');
  }
  std::string wrapped, line;
  auto fits = [&](const std::string& candidate) { return font.GetTextWidth(candidate.c_str()) <= width; };
  auto flush = [&]() {
    // The break goes in front of each later line, so the result never ends in one from an ordinary
    // last line.
    if (!wrapped.empty()) wrapped.push_back('\n');
    wrapped += line;
    line.clear();
  };
  std::size_t at = 0;
  // At equality the last word is empty, which is harmless; end + 1 then passes the size and ends
  // the loop.
  while (at <= plain.size()) {
    std::size_t end = plain.find_first_of(" \n", at);
    if (end == std::string::npos) end = plain.size();
    std::string word = plain.substr(at, end - at);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (fits(joined)) {
      line = joined;
    } else {
      if (!line.empty()) flush();
      // A word wider than the line goes in pieces.
      while (!word.empty() && !fits(word)) {
        // At least one character is taken, so the loop advances even when a single character is
        // too wide. If four characters fit, "abcdefghij" becomes "abcd" and "efgh", and "ij"
        // starts the next line.
        std::size_t take = 1;
        while (take < word.size() && fits(word.substr(0, take + 1))) ++take;
        line = word.substr(0, take);
        flush();
        word.erase(0, take);
      }
      line = word;
    }
    if (end < plain.size() && plain[end] == '\n') flush();
    at = end + 1;
  }
  if (!line.empty()) flush();
  return KCORE::String(wrapped.c_str());
}

void DevMenu::DrawToolTip(const KCORE::WString& text, float screenWidth, float scale) {
  KCORE::DebugFont* font = DevMenuFonts::Get(DevMenuFonts::kToolTipFont);
  KENGINE::ScopedDebugFontSettings saved(font, scale, scale, kToolTipColour, KCORE::DebugFontMode::Left);
  const KCORE::String wrapped = WrapToolTip(text, *font, kToolTipWidth);
  // Breaks separate lines, so two of them mean three lines.
  int lines = 1;
  for (const char* c = wrapped.c_str(); *c; ++c) lines += (*c == '\n');
  const float textHeight = float(lines) * font->GetLineHeight() * scale;
  const float boxWidth = kToolTipWidth + 2.0f * kToolTipBorder, boxHeight = textHeight + 2.0f * kToolTipBorder;
  const float left = screenWidth - 50.0f * scale - kToolTipWidth;
  const float top = kCentreY * scale - boxHeight * 0.5f;
  DevMenuFonts::DrawPanel(left, top, boxWidth, boxHeight, kPanelColour);
  // The frame: four thin bands.
  constexpr float kFrame = 2.0f;
  DevMenuFonts::DrawPanel(left, top, boxWidth, kFrame, kCurrentBandColour);
  DevMenuFonts::DrawPanel(left, top + boxHeight - kFrame, boxWidth, kFrame, kCurrentBandColour);
  // The side bands stop short of the top and bottom ones, so no corner is painted twice.
  DevMenuFonts::DrawPanel(left, top + kFrame, kFrame, boxHeight - 2.0f * kFrame, kCurrentBandColour);
  DevMenuFonts::DrawPanel(left + boxWidth - kFrame, top + kFrame, kFrame, boxHeight - 2.0f * kFrame,
                          kCurrentBandColour);
  font->Print(left + kToolTipBorder, top + kToolTipBorder, wrapped.c_str());
}

// ---- DevMenuItemToggle ------------------------------------------------------

DevMenuItemToggle::DevMenuItemToggle(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name, bool defaultState)
    : DevMenuItem(owner, parentPath, name), defaultState_(defaultState) {}

DevMenuItemToggle::~DevMenuItemToggle() {
  // Has to happen while enabled_ is still bound, or notices could reach a destroyed toggle.
  if (enabled_.IsBound()) StopListening(enabled_.GetBlock());
}

void DevMenuItemToggle::Init() {
  const KCORE::String name = GetMenuName();
  // Both labels are built before AddToParentMenu, because the parent measures GetDisplayText while
  // adding the entry.
  checkedText_ = name;
  checkedText_ += " [X]";
  uncheckedText_ = name;
  uncheckedText_ += " [ ]";
  DevMenuItem::Init();
  // A definition: a value the database or a script set first is kept.
  if (enabled_.Bind(GetFullPath() + PropertyPath("Enabled"), defaultState_, 0)) {
    // Records the starting state before listening, so that state alone triggers neither OnEnable
    // nor OnDisable. A subclass that needs it applied does so in its own Init, as
    // FreeCameraYToggle does.
    notifiedState_ = enabled_.Get();
    Listen(enabled_.GetBlock());
  }
  AddToParentMenu(kNoPosition);
}

KCORE::String DevMenuItemToggle::GetDisplayText() const { return IsEnabled() ? checkedText_ : uncheckedText_; }

int DevMenuItemToggle::Activate() {
  Toggle();
  return 1;
}

// Writes just the property; OnEnable and OnDisable follow from the change notice. Setting the
// current value again does nothing.
void DevMenuItemToggle::SetEnabled(bool enabled) {
  if (!enabled_.IsBound() || enabled_.Get() == enabled) return;
  enabled_.Set(enabled);
}

void DevMenuItemToggle::OnChanged() {
  if (IsEnabled()) {
    OnEnable();
  } else {
    OnDisable();
  }
}

void DevMenuItemToggle::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  // Reacts once per real change: if the value has gone on and back off before a notice is handled,
  // nothing runs.
  if (&block != enabled_.GetBlock() || enabled_.Get() == notifiedState_) return;
  // Updated before OnChanged, so a nested notice with the same value is ignored.
  notifiedState_ = enabled_.Get();
  OnChanged();
}

void DevMenuItemToggle::OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) {
  // A block made this frame is announced as created even when it was also
  // written: the value decides.
  OnPropertyChanged(block, argument);
}

// ---- DevMenuItemTogglePersistent --------------------------------------------

DevMenuItemTogglePersistent::DevMenuItemTogglePersistent(KENGINE::GameClientServerBase* owner,
                                                         const PropertyPath& parentPath, const PropertyPath& name,
                                                         bool defaultState)
    : DevMenuItemToggle(owner, parentPath, name, defaultState),
      persistentDefault_(defaultState),
      persistentPath_(PropertyPath(kSettingsRoot) + GetFullPath()) {}

DevMenuItemTogglePersistent::~DevMenuItemTogglePersistent() = default;

void DevMenuItemTogglePersistent::Init() {
  DevMenuItemToggle::Init();
  // A value loaded from the settings file is kept over the default.
  // Persistent: the settings file saves it.
  persistentEnabled_.Bind(persistentPath_ + PropertyPath("Enabled"), persistentDefault_,
                          KCORE::PropertyPoolCreation::Persistent);
  // Needed before SetEnabled, whose change notice leads to OnChanged and its use of manager_.
  manager_ = FindManager();
  // The saved state wins over the one the base Init bound. When the notice arrives both properties
  // already agree, so nothing is written back.
  if (persistentEnabled_.IsBound()) SetEnabled(persistentEnabled_.Get());
}

void DevMenuItemTogglePersistent::OnChanged() {
  DevMenuItemToggle::OnChanged();
  // Equal values end here, so the settings are marked as changed only when the saved state really
  // differs.
  if (!persistentEnabled_.IsBound() || persistentEnabled_.Get() == IsEnabled()) return;
  persistentEnabled_.Set(IsEnabled());
  if (manager_) manager_->MarkSettingsChanged();
}

}  // namespace KGAME
