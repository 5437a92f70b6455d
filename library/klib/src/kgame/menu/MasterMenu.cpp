/*
 * Keeps a stack of menu screens inside one Flash movie: it finds the screen components by path,
 * loads their movies and shows the one on top. Screens are addressed by their index in a table
 * that Init fills and OnMovieReady completes. Once the movie is ready, EndFrame drives the loading
 * frame by frame. A screen can be pushed before it has loaded; it is then shown when its load
 * ends. The in-game variant works the same way with its own path list and sizes the background to
 * the stage.
 */
#include "kgame/menu/MasterMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/menu/MenuComponent.h"

namespace KGAME {

namespace {

using PLATFORM::KIT::KitValue;

MasterMenu* gCurrentMasterMenu = nullptr;

}  // namespace

void MenuCallLog::Note(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut, since vsnprintf needs the last byte of the buffer for the
  // terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  calls_.emplace_back(text);
}

bool MenuCallLog::Called(const char* text) const { return Count(text) > 0; }

// Compares whole strings, so after "Push 1" and "Push 12" a count of "Push 1" gives 1.
int MenuCallLog::Count(const char* text) const {
  int count = 0;
  for (const KCORE::String& call : calls_) count += std::strcmp(call.c_str(), text) == 0 ? 1 : 0;
  return count;
}

// The position in this list is the screen index used by the table and the stack, so reordering it
// changes what every index passed to this class means.
const char* const MasterMenu::kScreenPaths[MasterMenu::kScreenCount] = {
    "MasterMenu.MenuTitleScreen",       "MasterMenu.MenuProfile",          "MasterMenu.MenuGarage",
    "MasterMenu.MenuInventory",         "MasterMenu.MenuStore",            "MasterMenu.MenuEventSelection",
    "MasterMenu.MenuEventResults",      "MasterMenu.MenuTechTree",         "MasterMenu.MenuServerBrowser",
    "MasterMenu.MenuLobbySettings",     "MasterMenu.MenuLobby",            "MasterMenu.MenuAdvancedEditorTitle",
    "MasterMenu.MenuAdvancedEditorLoad", "MasterMenu.MenuMainMenu",        "MasterMenu.MenuControllerSettings"};

const char* const IngameMasterMenu::kScreenPaths[IngameMasterMenu::kIngameScreenCount] = {
    "MasterMenu.MenuPreRace",  "MasterMenu.MenuPause",   "MasterMenu.MenuOptions",
    "MasterMenu.MenuPostRace", "MasterMenu.MenuResults", "MasterMenu.MenuAdvancedEditorPause",
    "MasterMenu.MenuAdvancedEditorSave"};

MasterMenu::MasterMenu(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : FlashViewComponent(owner, parentPath, name) {
  gCurrentMasterMenu = this;
}

MasterMenu::~MasterMenu() {
  // A menu constructed later may have taken the pointer already; the older one must then leave it
  // alone.
  if (gCurrentMasterMenu == this) gCurrentMasterMenu = nullptr;
}

MasterMenu* MasterMenu::GetCurrent() { return gCurrentMasterMenu; }

void MasterMenu::Init() {
  FlashViewComponent::Init();
  FillTable(kScreenPaths, kScreenCount);
}

// Sizes the table before looking for an owner, so it has its full length even without one. A path
// that finds no component, or one that is not a MenuComponent, leaves a null entry and the other
// indices keep their place.
void MasterMenu::FillTable(const char* const* paths, uint32_t count) {
  table_.assign(count, nullptr);
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  for (uint32_t i = 0; i < count; ++i) {
    table_[i] = dynamic_cast<MenuComponent*>(owner->GetComponent(KCORE::PropertyPath(paths[i])));
  }
}

void MasterMenu::RegisterComponent(uint32_t index, MenuComponent* component) {
  if (index >= table_.size()) table_.resize(index + 1, nullptr);
  table_[index] = component;
}

KFLASH::Value MasterMenu::GetRootValue() {
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  return movie ? movie->GetRoot() : KitValue();
}

void MasterMenu::EndFrame(const KENGINE::FrameRecord& frame) {
  FlashViewComponent::EndFrame(frame);
  if (!IsMovieReady()) return;
  if (!movieBound_) {
    movieBound_ = true;
    OnMovieReady();
  }
  LoadScreens(frame.realTime.frameSpanSeconds);
}

void MasterMenu::OnMovieReady() {
  // Screens made after this view's Init take their empty entries now.
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    // The table size tells which list filled it. The same list must be used here, or an empty
    // entry would receive the screen of another index.
    const char* const* paths = GetTableSize() == IngameMasterMenu::kIngameScreenCount ? IngameMasterMenu::kScreenPaths
                                                                                       : kScreenPaths;
    for (uint32_t i = 0; i < table_.size() && i < kScreenCount; ++i) {
      if (!table_[i]) table_[i] = dynamic_cast<MenuComponent*>(owner->GetComponent(KCORE::PropertyPath(paths[i])));
    }
  }
  KitValue root = GetRootValue();
  root.GetMember("background", &background_);
  stageWidget_.SetValue(GetMemberByPath(root, "stage"));
  stageWidget_.AddEventListener("click", this, &MasterMenu::OnStageClick);
}

void MasterMenu::LoadScreens(float seconds) {
  announced_.resize(table_.size(), false);
  for (uint32_t i = 0; i < table_.size(); ++i) {
    MenuComponent* screen = table_[i];
    if (!screen) continue;
    // Preload returns without marking a failure while the view has no movie, so this branch tries
    // again next frame. A failed screen is not tried again.
    if (!screen->IsLoaded() && !screen->IsLoading() && !screen->HasFailed()) {
      screen->Preload(screen->GetSWFPath());
    } else if (screen->IsLoading()) {
      screen->UpdateLoad(seconds);
    }
    // A load ends in a movie callback, not in this loop, so its end is noticed here; the flag
    // makes the announcement happen once.
    if (screen->IsLoaded() && !announced_[i]) {
      announced_[i] = true;
      ShowLateScreen(i);
    }
  }
}

void MasterMenu::ShowLateScreen(uint32_t index) {
  // The screen ends its load hidden; on top of the stack it is shown now as
  // a push would have shown it.
  if (stack_.empty() || stack_.back() != index) return;
  MenuComponent* screen = GetComponent(index);
  if (!screen) return;
  RefreshScreen(index);
  KitValue root = GetRootValue();
  root.Invoke("pushComponent", nullptr, {KitValue(screen->GetSWFPath().c_str())});
  screen->SetFocusTarget(root);
  screen->SetVisible(true);
}

MenuComponent* MasterMenu::GetComponent(uint32_t index) const {
  return index < table_.size() ? table_[index] : nullptr;
}

MenuComponent* MasterMenu::GetTopComponent() const { return stack_.empty() ? nullptr : GetComponent(stack_.back()); }

// kTopIndex stands for whatever is on top of the stack; with an empty stack nothing is refreshed.
void MasterMenu::RefreshScreen(uint32_t index) {
  MenuComponent* screen = index == kTopIndex ? GetTopComponent() : GetComponent(index);
  if (!screen) return;
  screen->CountRefresh();
  screen->Refresh();
}

void MasterMenu::SetScreenVisible(uint32_t index, bool visible) {
  if (MenuComponent* screen = GetComponent(index)) screen->SetVisible(visible);
}

// Hides the old top and refreshes the new screen before showing it, so that it appears with
// current values. The index goes on the stack even if its screen is absent or still loading,
// because ShowLateScreen looks for it there.
void MasterMenu::PushComponent(uint32_t index) {
  Note("Push %u", index);
  if (!stack_.empty()) SetScreenVisible(stack_.back(), false);
  stack_.push_back(index);
  RefreshScreen(index);
  MenuComponent* screen = GetComponent(index);
  KitValue root = GetRootValue();
  if (screen) {
    root.Invoke("pushComponent", nullptr, {KitValue(screen->GetSWFPath().c_str())});
    screen->SetFocusTarget(root);
  }
  SetScreenVisible(index, true);
  SetCursorAutoHide(true);
}

void MasterMenu::PopComponent() {
  Note("Pop");
  // The bottom screen cannot be popped here: with one entry the call only leaves its note.
  // PopAllComponents is the way to an empty stack.
  if (stack_.size() < 2) return;
  SetScreenVisible(stack_.back(), false);
  stack_.pop_back();
  RefreshScreen(stack_.back());
  GetRootValue().Invoke("popComponent");
  SetScreenVisible(stack_.back(), true);
}

void MasterMenu::PopAllComponents() {
  Note("PopAll");
  KitValue root = GetRootValue();
  while (!stack_.empty()) {
    SetScreenVisible(stack_.back(), false);
    stack_.pop_back();
    root.Invoke("popComponent");
  }
  SetCursorAutoHide(false);
}

void MasterMenu::RefreshComponent(uint32_t index) {
  Note("Refresh %u", index);
  RefreshScreen(index);
}

void MasterMenu::ShowComponent(uint32_t index) {
  Note("Show %u", index);
  SetScreenVisible(index, true);
}

void MasterMenu::HideComponent(uint32_t index) {
  Note("Hide %u", index);
  SetScreenVisible(index, false);
}

void MasterMenu::FadeBackground(bool visible, float duration, float alpha) {
  // Hiding fades to zero whatever alpha was passed: (false, 0.5, 0.8) notes "Fade 0 0.5 0", while
  // (true, 0.5, 0.8) notes "Fade 1 0.5 0.8".
  backgroundAlpha_ = visible ? alpha : 0.0f;
  Note("Fade %d %g %g", visible ? 1 : 0, static_cast<double>(duration), static_cast<double>(backgroundAlpha_));
  TweenTo(background_, duration, 0.0f, 0.0f, backgroundAlpha_, "linear.easenone");
}

void MasterMenu::TweenTo(const KFLASH::Value& target, float duration, float x, float y, float alpha,
                         const char* ease) {
  KitValue root = GetRootValue();
  if (!root.IsObject()) return;
  KitValue params = CreateObject("");
  params.SetMember("x", KitValue(static_cast<double>(x)));
  params.SetMember("y", KitValue(static_cast<double>(y)));
  params.SetMember("alpha", KitValue(static_cast<double>(alpha)));
  params.SetMember("ease", KitValue(ease ? ease : ""));
  root.Invoke("tweenTo", nullptr, {target, KitValue(static_cast<double>(duration)), params});
}

// Anything but an object is stored as null, which OnStageClick takes as nothing to restore.
void MasterMenu::RememberFocus(const KFLASH::Value& focus) { lastFocus_ = focus.IsObject() ? focus : KitValue::Null(); }

// A click can leave the movie without a focused object; the last known one then gets the focus
// back. If something does have the focus, it becomes the one to restore next time.
void MasterMenu::OnStageClick(KFLASH::Value) {
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  if (!movie) return;
  const KitValue focus = movie->GetFocus();
  if (!focus.IsObject()) {
    if (lastFocus_.IsObject()) movie->SetFocus(lastFocus_);
  } else {
    lastFocus_ = focus;
  }
}

void IngameMasterMenu::Init() {
  // Calls the view's Init directly, because MasterMenu::Init would fill the table from the other
  // path list.
  KENGINE::FlashViewComponent::Init();
  FillTable(kScreenPaths, kIngameScreenCount);
}

void IngameMasterMenu::OnMovieReady() {
  MasterMenu::OnMovieReady();
  // The canvas fits the stage to the screen: the background covers it.
  KitValue background;
  GetRootValue().GetMember("background", &background);
  background.SetMember("width", KitValue(static_cast<double>(kStageWidth)));
  background.SetMember("height", KitValue(static_cast<double>(kStageHeight)));
}

void IngameMasterMenu::SetEditorSaveViewEnabled(bool enabled) { Note("EditorSaveView %d", enabled ? 1 : 0); }

}  // namespace KGAME
