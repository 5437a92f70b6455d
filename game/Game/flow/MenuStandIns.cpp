#include "flow/MenuStandIns.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Game.h"
#include "flow/GameStateBase.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"

void MenuCallLog::Note(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  calls_.emplace_back(text);
}

bool MenuCallLog::Called(const char* text) const { return Count(text) > 0; }

int MenuCallLog::Count(const char* text) const {
  int count = 0;
  for (const KCORE::String& call : calls_) count += std::strcmp(call.c_str(), text) == 0 ? 1 : 0;
  return count;
}

void MenuComponent::Refresh() {
  ++refreshes_;
  Note("Refresh");
}

void MenuComponent::SetVisible(bool visible) {
  visible_ = visible;
  Note("SetVisible %d", visible ? 1 : 0);
}

void MenuComponent::SetNumber(const char* member, double value) {
  Note("SetNumber %s %g", member, value);
  for (auto& entry : numbers_) {
    if (std::strcmp(entry.first.c_str(), member) == 0) {
      entry.second = value;
      return;
    }
  }
  numbers_.emplace_back(KCORE::String(member), value);
}

double MenuComponent::GetNumber(const char* member) const {
  for (const auto& entry : numbers_) {
    if (std::strcmp(entry.first.c_str(), member) == 0) return entry.second;
  }
  return 0.0;
}

MasterMenu::~MasterMenu() = default;

void MasterMenu::RegisterComponent(int index, MenuComponent* component) {
  for (auto& entry : components_) {
    if (entry.first == index) {
      entry.second = component;
      return;
    }
  }
  components_.emplace_back(index, component);
}

MenuComponent* MasterMenu::GetComponent(int index) const {
  for (const auto& entry : components_) {
    if (entry.first == index) return entry.second;
  }
  return nullptr;
}

void MasterMenu::PushComponent(int index) {
  Note("Push %d", index);
  if (MenuComponent* top = GetTopComponent()) top->SetVisible(false);
  stack_.push_back(index);
  if (MenuComponent* shown = GetComponent(index)) shown->SetVisible(true);
}

void MasterMenu::PopComponent() {
  Note("Pop");
  if (stack_.size() <= 1) return;
  if (MenuComponent* top = GetTopComponent()) top->SetVisible(false);
  stack_.pop_back();
  if (MenuComponent* top = GetTopComponent()) top->SetVisible(true);
}

void MasterMenu::PopAllComponents() {
  Note("PopAll");
  while (!stack_.empty()) {
    if (MenuComponent* top = GetTopComponent()) top->SetVisible(false);
    stack_.pop_back();
  }
}

MenuComponent* MasterMenu::GetTopComponent() const { return stack_.empty() ? nullptr : GetComponent(stack_.back()); }

void MasterMenu::RefreshComponent(int index) {
  Note("Refresh %d", index);
  MenuComponent* component = index == kTopIndex ? GetTopComponent() : GetComponent(index);
  if (component) component->Refresh();
}

void MasterMenu::ShowComponent(int index) {
  Note("Show %d", index);
  if (MenuComponent* component = GetComponent(index)) component->SetVisible(true);
}

void MasterMenu::HideComponent(int index) {
  Note("Hide %d", index);
  if (MenuComponent* component = GetComponent(index)) component->SetVisible(false);
}

void MasterMenu::Fade(bool show, float seconds, float alpha) {
  alpha_ = show ? alpha : 0.0f;
  Note("Fade %d %g %g", show ? 1 : 0, static_cast<double>(seconds), static_cast<double>(alpha_));
}

bool MasterMenu::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  Note("Input %u %u", event.type, event.code);
  return false;
}

const char* const IngameMasterMenu::kScreenPaths[7] = {
    "MasterMenu.MenuPreRace", "MasterMenu.MenuPause",  "MasterMenu.MenuOptions",
    "MasterMenu.MenuPostRace", "MasterMenu.MenuResults", "MasterMenu.MenuAdvancedEditorPause",
    "MasterMenu.MenuAdvancedEditorSave"};

void IngameMasterMenu::Init() {
  MasterMenu::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  for (int i = 0; i < 7; ++i) {
    auto* screen = dynamic_cast<MenuComponent*>(owner->GetComponent(KCORE::PropertyPath(kScreenPaths[i])));
    if (screen) RegisterComponent(i, screen);
  }
}

void IngameMasterMenu::SetEditorSaveViewEnabled(bool enabled) { Note("EditorSaveView %d", enabled ? 1 : 0); }

ScriptedMenuSource::ScriptedMenuSource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

void ScriptedMenuSource::Command(const char* state, const char* command, int delayFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.command = KCORE::String(command ? command : "");
  entry.delayFrames = delayFrames;
  Add(entry);
}

void ScriptedMenuSource::Key(const char* state, int virtualKey, int delayFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.key = virtualKey;
  entry.delayFrames = delayFrames;
  Add(entry);
}

void ScriptedMenuSource::Control(const char* state, int control, int delayFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.control = control;
  entry.delayFrames = delayFrames;
  Add(entry);
}

void ScriptedMenuSource::Action(const char* state, int action, int delayFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.action = action;
  entry.delayFrames = delayFrames;
  Add(entry);
}

void ScriptedMenuSource::PopupButton(const char* state, int button, int delayFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.popupButton = button;
  entry.delayFrames = delayFrames;
  Add(entry);
}

void ScriptedMenuSource::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (next_ >= entries_.size()) return;
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner || !owner->HasStateMachine()) return;
  const Entry& entry = entries_[next_];
  const KCORE::StateBase* state = GameStateBase::InnermostActive(&owner->GetStateMachine());
  const char* name = state ? state->GetName().c_str() : "";
  if (!entry.waitForState.IsEmpty() && std::strcmp(entry.waitForState.c_str(), name) != 0) {
    waited_ = 0;
    return;
  }
  if (waited_++ < entry.delayFrames) return;
  waited_ = 0;
  ++next_;
  if (!entry.command.IsEmpty()) {
    if (auto* menu = dynamic_cast<MasterMenu*>(owner->GetComponent(KCORE::PropertyPath("MasterMenu")))) {
      menu->SetLastCommand(entry.command.c_str());
    }
  }
  if (entry.key >= 0) {
    KCORE::InputEvent event;
    event.type = KCORE::InputEvent::ControlDown;
    event.code = static_cast<uint32_t>(entry.key);
    owner->GetStateMachine().DispatchInput(frame, event);
    event.type = KCORE::InputEvent::ControlUp;
    owner->GetStateMachine().DispatchInput(frame, event);
  }
  if (entry.control >= 0) {
    KCORE::InputEvent event;
    event.type = KCORE::InputEvent::ControlDown;
    event.control = static_cast<uint32_t>(entry.control);
    owner->GetStateMachine().DispatchInput(frame, event);
    event.type = KCORE::InputEvent::ControlUp;
    owner->GetStateMachine().DispatchInput(frame, event);
  }
  if (entry.action >= 0) {
    KCORE::InputEvent event;
    event.type = KCORE::InputEvent::ActionDown;
    event.action = static_cast<uint32_t>(entry.action);
    owner->GetStateMachine().DispatchInput(frame, event);
  }
  if (entry.popupButton >= 0) {
    if (auto* overlay = dynamic_cast<MenuOverlay2*>(owner->GetComponent(KCORE::PropertyPath("MenuOverlay2")))) {
      overlay->PressPopupButton(entry.popupButton);
    }
  }
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s%s%s%s%s", name, entry.command.c_str(), entry.key >= 0 ? " key" : "",
                entry.control >= 0 ? " control" : "", entry.action >= 0 ? " action" : "",
                entry.popupButton >= 0 ? " popup" : "");
  applied_.emplace_back(line);
}

void RegisterMenuStandIns(KENGINE::ComponentFactory& factory) {
  factory.Register<MasterMenu>(MasterMenu::kClassName);
  factory.Register<IngameMasterMenu>(IngameMasterMenu::kClassName);
  factory.Register<MenuOverlay2>(MenuOverlay2::kClassName);
  factory.Register<ScriptedMenuSource>(ScriptedMenuSource::kClassName);
  // The screens the menu rules write, each a plain screen until the menus
  // are built.
  for (const char* screen : {"MenuTitleScreen", "MenuPreRace", "MenuPause", "MenuOptions", "MenuPostRace",
                             "MenuResults", "MenuAdvancedEditorPause", "MenuAdvancedEditorSave"}) {
    factory.Register<MenuComponent>(screen);
  }
}
