/*
 * Replays a scripted queue of menu commands, inputs and pop-up presses against the running game
 * flow, and keeps the alpha asked of a test screen's members. The builder methods turn their
 * arguments into queue entries. SyncFrame then works on the entry at next_ alone: it holds it
 * until its state is active and its delay has passed, applies it and logs it. A command becomes
 * the master menu's selection, keys and controls go straight to the state machine, and a keyboard
 * press goes through the platform and blocks the queue until its key is let go.
 */
#include "flow/MenuStandIns.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Game.h"
#include "flow/GameMenuOverlay.h"
#include "flow/GameStateBase.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "platform/input/Keyboard.h"

// Overwrites the alpha of a path asked for before, so a path is kept once and its latest value
// wins; a null path is filed under the empty name. The base class still gets the path as passed,
// and the caller sees its result.
bool MenuStandInScreen::SetMemberAlpha(const char* path, float alpha) {
  const char* name = path ? path : "";
  bool found = false;
  for (auto& entry : alphas_) {
    if (std::strcmp(entry.first.c_str(), name) == 0) {
      entry.second = alpha;
      found = true;
    }
  }
  if (!found) alphas_.emplace_back(KCORE::String(name), alpha);
  return MenuComponent::SetMemberAlpha(path, alpha);
}

// A path that was never set reads as 1.0; null looks up the empty name, as SetMemberAlpha files
// it.
float MenuStandInScreen::GetMemberAlpha(const char* path) const {
  for (const auto& entry : alphas_) {
    if (std::strcmp(entry.first.c_str(), path ? path : "") == 0) return entry.second;
  }
  return 1.0f;
}


ScriptedMenuSource::ScriptedMenuSource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

// A null state becomes the empty name, which matches any state. An empty command selects nothing
// but still takes its turn in the queue.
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

void ScriptedMenuSource::PressKey(const char* state, int virtualKey, int delayFrames, int holdFrames) {
  Entry entry;
  entry.waitForState = KCORE::String(state ? state : "");
  entry.keyPress = virtualKey;
  entry.delayFrames = delayFrames;
  entry.holdFrames = holdFrames;
  Add(entry);
}

void ScriptedMenuSource::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (keyToRelease_ >= 0) {
    // Held a few frames: the keyboard is read once per pass of the
    // program's loop, which may run more than one frame.
    if (--keyHeldFrames_ > 0) return;
    // Three hold frames count down 2, 1, 0, so the release falls on the third frame after the
    // press; the return below leaves the next entry to a later frame.
    PLATFORM::PostKeyEvent(static_cast<uint32_t>(keyToRelease_), false);
    keyToRelease_ = -1;
    return;
  }
  if (next_ >= entries_.size()) return;
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner || !owner->HasStateMachine()) return;
  const Entry& entry = entries_[next_];
  if (entry.keyPress >= 0) {
    // The player sees the menu on top before pressing its keys. On a busy
    // machine the menu's movie may still be warming up on the loader's
    // worker when its state is entered, and a key pressed then is lost; a
    // movie that never comes is waited for a while only.
    auto* menu = dynamic_cast<MasterMenu*>(owner->GetComponent(KCORE::PropertyPath("MasterMenu")));
    MenuComponent* top = menu ? menu->GetTopComponent() : nullptr;
    if (top && !top->IsLoaded() && !top->HasFailed()) {
      // Frames are counted only while the movie is not ready, and the 600th lets the entry go on.
      // Once the movie is ready, the wait lasts until the screen has loaded or failed.
      if (menu->IsMovieReady() || ++movieWaitFrames_ < kMovieWaitFrames) return;
    }
    movieWaitFrames_ = 0;
  }
  const KCORE::StateBase* state = GameStateBase::InnermostActive(&owner->GetStateMachine());
  const char* name = state ? state->GetName().c_str() : "";
  // Outside the named state the delay starts over, so its frames count from the latest arrival.
  if (!entry.waitForState.IsEmpty() && std::strcmp(entry.waitForState.c_str(), name) != 0) {
    waited_ = 0;
    return;
  }
  // A delay of 2 skips two matching frames and applies on the third; a delay of 0 applies at once.
  if (waited_++ < entry.delayFrames) return;
  waited_ = 0;
  ++next_;
  if (!entry.command.IsEmpty()) {
    if (auto* menu = dynamic_cast<MasterMenu*>(owner->GetComponent(KCORE::PropertyPath("MasterMenu")))) {
      menu->SetSelection(entry.command.c_str());
    }
  }
  // Down and up go out in the same frame, bypassing the keyboard, so nothing is left to release
  // later.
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
  // The release is scheduled only if the press was posted; either way the entry is used up and
  // logged. A holdFrames of 0 is raised to 3, while 10 stays 10.
  if (entry.keyPress >= 0 && PLATFORM::PostKeyEvent(static_cast<uint32_t>(entry.keyPress), true)) {
    keyToRelease_ = entry.keyPress;
    keyHeldFrames_ = std::max(entry.holdFrames, kKeyHoldFrames);
  }
  if (entry.popupButton >= 0) {
    if (auto* overlay = dynamic_cast<MenuOverlay2*>(owner->GetComponent(KCORE::PropertyPath("MenuOverlay2")))) {
      overlay->PressPopupButton(entry.popupButton);
    }
  }
  // A command entry logs as "Garage: StartRace"; a key entry has no command text and logs as
  // "Garage:  key", with two spaces. Longer text is cut to fit the buffer.
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s%s%s%s%s", name, entry.command.c_str(), entry.key >= 0 ? " key" : "",
                entry.control >= 0 ? " control" : "", entry.action >= 0 ? " action" : entry.keyPress >= 0 ? " press" : "",
                entry.popupButton >= 0 ? " popup" : "");
  applied_.emplace_back(line);
}

// The game's own overlay is registered under the base overlay's class name, so asking the factory
// for that name yields GameMenuOverlay2.
void RegisterMenuStandIns(KENGINE::ComponentFactory& factory) {
  factory.Register<GameMenuOverlay2>(MenuOverlay2::kClassName);
  factory.Register<ScriptedMenuSource>(ScriptedMenuSource::kClassName);
}
