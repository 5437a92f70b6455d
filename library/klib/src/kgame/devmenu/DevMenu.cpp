#include "kgame/devmenu/DevMenu.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/devmenu/DevMenuManager.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

DevMenu::TextMeasure& DevMenuTextMeasure() {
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
      wantedPosition_ = *wanted;
    }
  }
  toolTip_.BindExisting(path + PropertyPath("ToolTip"));
  menuName_.BindExisting(path + PropertyPath("MenuName"));
}

DevMenuItem::~DevMenuItem() {
  if (registered_) RemoveFromParentMenu();
}

KENGINE::GameComponent* DevMenuItem::FindComponentAtFullPath(const PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || path.GetPartCount() == 0) return nullptr;
  KCORE::PropertyBlockBase* block = pool->FindBlock(path + PropertyPath(KENGINE::kComponentInstanceName));
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<uint64_t>::value) return nullptr;
  const uint64_t value = static_cast<KCORE::PropertyBlock<uint64_t>*>(block)->GetValue();
  return reinterpret_cast<KENGINE::GameComponent*>(static_cast<uintptr_t>(value));
}

DevMenu* DevMenuItem::FindParentMenu() const {
  return dynamic_cast<DevMenu*>(FindComponentAtFullPath(GetFullPath().GetParent()));
}

DevMenuManager* DevMenuItem::FindManager() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  return owner ? dynamic_cast<DevMenuManager*>(owner->GetComponent(PropertyPath(DevMenuManager::kPath))) : nullptr;
}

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
  if (position != kNoPosition) wantedPosition_ = position;
  parent->AddItem(this, wantedPosition_);
  registered_ = true;
}

void DevMenuItem::RemoveFromParentMenu() {
  if (!registered_) return;
  registered_ = false;
  if (DevMenu* parent = FindParentMenu()) parent->RemoveItem(this);
}

// ---- DevMenu ----------------------------------------------------------------

DevMenu::DevMenu(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItem(owner, parentPath, name) {
  title_.BindExisting(GetFullPath() + PropertyPath("Title"));
}

DevMenu::~DevMenu() {
  // The manager found when the page opened: at shutdown the owner no longer
  // answers lookups, and the manager must still drop its reference.
  if (manager_) manager_->CloseMenu(this);
}

void DevMenu::SetTextMeasure(TextMeasure measure) { DevMenuTextMeasure() = std::move(measure); }

float DevMenu::MeasureText(const char* text) {
  if (!text) return 0.0f;
  if (const TextMeasure& measure = DevMenuTextMeasure()) return measure(text);
  return 8.0f * static_cast<float>(std::strlen(text));
}

KCORE::String DevMenu::GetTitle() const { return title_.IsBound() ? title_.Get() : KCORE::String(); }

bool DevMenu::IsShown() const { return (GetUpdateMask() & KENGINE::HookBits::Render) != 0; }

void DevMenu::Hide() { SetUpdateMask(0); }

void DevMenu::Show() { SetUpdateMask(KENGINE::HookBits::Render); }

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
      if (wanted != kNoPosition && wanted < position) ++index;
    }
    items_.Insert(index, item);
  }
  UpdateWidth();
  AddRef();
}

void DevMenu::RemoveItem(DevMenuItem* item) {
  for (std::size_t i = 0; i < items_.Size(); ++i) {
    if (items_[i] != item) continue;
    items_.EraseAt(i);
    UpdateWidth();
    Release();
    return;
  }
}

void DevMenu::UpdateWidth() {
  float width = std::max(kMinimumWidth, MeasureText(GetTitle().c_str()));
  for (const DevMenuItem* item : items_) width = std::max(width, MeasureText(item->GetDisplayText().c_str()));
  width_ = width + kWidthMargin;
  current_ = items_.IsEmpty() ? nullptr : items_[0];
}

// ---- DevMenuItemToggle ------------------------------------------------------

DevMenuItemToggle::DevMenuItemToggle(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name, bool defaultState)
    : DevMenuItem(owner, parentPath, name), defaultState_(defaultState) {}

DevMenuItemToggle::~DevMenuItemToggle() {
  if (enabled_.IsBound()) StopListening(enabled_.GetBlock());
}

void DevMenuItemToggle::Init() {
  const KCORE::String name = GetMenuName();
  checkedText_ = name;
  checkedText_ += " [X]";
  uncheckedText_ = name;
  uncheckedText_ += " [ ]";
  DevMenuItem::Init();
  // A definition: a value the database or a script set first is kept.
  if (enabled_.Bind(GetFullPath() + PropertyPath("Enabled"), defaultState_, 0)) {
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
  if (&block != enabled_.GetBlock() || enabled_.Get() == notifiedState_) return;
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
  manager_ = FindManager();
  if (persistentEnabled_.IsBound()) SetEnabled(persistentEnabled_.Get());
}

void DevMenuItemTogglePersistent::OnChanged() {
  DevMenuItemToggle::OnChanged();
  if (!persistentEnabled_.IsBound() || persistentEnabled_.Get() == IsEnabled()) return;
  persistentEnabled_.Set(IsEnabled());
  if (manager_) manager_->MarkSettingsChanged();
}

}  // namespace KGAME
