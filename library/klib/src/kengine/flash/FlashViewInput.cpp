/*
 * Turns the engine's input events into key, character and mouse events for a Flash movie, and
 * manages the system cursor around them. HandleInput first filters by player and focus, then
 * reports pointer movement and repeats a held key, and only then translates the event itself.
 * Update hides the cursor once the countdown that HandleInput restarts on movement has run out.
 * Pointer, typed text and key table are read through FlashInputDevices, which gives false or 0
 * when there is no input manager.
 */
#include "kengine/flash/FlashViewInput.h"

#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "platform/input/Keyboard.h"

namespace KFLASH {

namespace {

// Indexed by action number. Entries 10 to 13 and 14 to 17 both hold 38, 40, 37, 39, the codes for
// up, down, left and right, so two sets of actions send the same arrows. A zero entry sends no
// key.
constexpr uint32_t kFlashViewInputCodes[FlashViewInput::kActionCount] = {
    97, 96, 98, 99, 101, 104, 102, 105, 106, 107, 38, 40, 37, 39, 38, 40, 37, 39, 108, 109, 110, 111, 100, 103, 0};

// Virtual keys the view turns into key events itself.
constexpr uint32_t kFlashViewInputBackspace = 8;
constexpr uint32_t kFlashViewInputReturn = 13;
constexpr uint32_t kFlashViewInputEscape = 27;
constexpr uint32_t kFlashViewInputLeft = 37;
constexpr uint32_t kFlashViewInputRight = 39;
constexpr uint32_t kFlashViewInputUp = 38;
constexpr uint32_t kFlashViewInputDown = 40;
constexpr uint32_t kFlashViewInputDelete = 46;
// Actions 6 and 7 are the mouse's left and right buttons.
constexpr uint32_t kFlashViewInputLeftButton = 6;
constexpr uint32_t kFlashViewInputRightButton = 7;
// Ring entries whose ASCII translation is a control character are no text.
constexpr uint32_t kFlashViewInputFirstText = 0x19;

// Keys held for repeat under their mapped code. Up and Down are left out, so they never become the
// held key.
bool FlashViewInputMappedKey(uint32_t vk) {
  return vk == kFlashViewInputLeft || vk == kFlashViewInputRight || vk == kFlashViewInputReturn ||
         vk == kFlashViewInputEscape;
}

bool FlashViewInputEditKey(uint32_t vk) { return vk == kFlashViewInputDelete || vk == kFlashViewInputBackspace; }

// One flag for the whole process, not one per view: while it is set, HandleInput skips the player
// test.
bool flashViewInputFilterOverride = false;

}  // namespace

// On false the outputs keep what the caller put there; GetCursorPosition relies on this.
bool FlashInputDevices::GetPointer(float* x, float* y) const {
  KCORE::InputManager* manager = KCORE::InputManager::GetInstance();
  KCORE::InputController* controller = manager ? manager->GetController(0) : nullptr;
  if (!controller) return false;
  *x = controller->GetPointerX();
  *y = controller->GetPointerY();
  return true;
}

bool FlashInputDevices::GetNewestCharacter(uint32_t* ascii, uint16_t* unit) const {
  KCORE::InputManager* manager = KCORE::InputManager::GetInstance();
  if (!manager || manager->GetTextQueue().count == 0) return false;
  const KCORE::TextInputEntry& entry = manager->GetTextQueue().Newest();
  *ascii = entry.character;
  *unit = static_cast<uint16_t>(entry.unicode & 0xFFFFu);
  return true;
}

uint32_t FlashInputDevices::GetKeyTableChoice() const {
  KCORE::InputManager* manager = KCORE::InputManager::GetInstance();
  return manager ? manager->GetKeyTableChoice() : 0;
}

void FlashInputDevices::ShowSystemCursor(bool show) { PLATFORM::ShowCursor(show); }

FlashInputDevices& FlashInputDevices::Default() {
  static FlashInputDevices devices;
  return devices;
}

// Choice 0 turns action 0 into 1, so accept sends 96 and back 97; any other choice gives accept 97
// and back 96. An action past the table gives 0, which HandleInput takes as no key.
uint32_t FlashViewInput::MapAction(uint32_t action, uint32_t keyTableChoice) {
  if (action >= kActionCount) return 0;
  // The first two (accept and back) trade places for the other key table.
  if (keyTableChoice == 0 && action < 2) action ^= 1u;
  return kFlashViewInputCodes[action];
}

// Return and Escape go through MapAction, so they follow the same swap as mapped actions. The
// arrows need no mapping, as their virtual keys equal the table's codes.
uint32_t FlashViewInput::KeyboardFallback(uint32_t virtualKey, uint32_t keyTableChoice) {
  switch (virtualKey) {
    case kFlashViewInputReturn:
      return MapAction(0, keyTableChoice);
    case kFlashViewInputEscape:
      return MapAction(1, keyTableChoice);
    case kFlashViewInputLeft:
    case kFlashViewInputRight:
    case kFlashViewInputUp:
    case kFlashViewInputDown:
      return virtualKey;
    default:
      return 0;
  }
}

void FlashViewInput::SetPlayerFilterOverride(bool on) { flashViewInputFilterOverride = on; }

// Maps a pointer range of -1 to 1 onto the buffer: at a width of 1280, an x of 0.5 gives 960. With
// no pointer both inputs stay 0, which is the centre.
void FlashViewInput::GetCursorPosition(float* x, float* y) const {
  float px = 0.0f;
  float py = 0.0f;
  devices_->GetPointer(&px, &py);
  *x = (px + 1.0f) * static_cast<float>(width_) * 0.5f;
  *y = static_cast<float>(height_) * 0.5f * (1.0f + py);
}

uint32_t FlashViewInput::FrameMs(const KENGINE::FrameRecord& frame) { return frame.realTime.frameSpanMs; }

void FlashViewInput::HideCursor() {
  devices_->ShowSystemCursor(false);
  cursorShown_ = false;
}

void FlashViewInput::Update(const KENGINE::FrameRecord& frame) {
  if (!cursorShown_) return;
  if (!autoHide_) {
    HideCursor();
    return;
  }
  cursorCountdownMs_ -= static_cast<int32_t>(FrameMs(frame));
  if (cursorCountdownMs_ <= 0) HideCursor();
}

bool FlashViewInput::SendKey(FlashInputEvent::Type type, uint32_t code, uint32_t controller, FlashMovieInput* movie) {
  FlashInputEvent event;
  event.type = type;
  event.keyCode = code;
  event.controller = controller;
  return movie->HandleEvent(event);
}

bool FlashViewInput::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event,
                                 FlashMovieInput* movie) {
  if (!movie) return false;
  const KCORE::InputController* device = event.source;
  const uint32_t controllerIndex = device ? device->GetPlayer() : 0;
  const int32_t player = devices_->GetPlayerController();
  // A negative player takes every controller; player 1 drops events from controller 0. The test
  // comes first, so a dropped event neither moves the cursor nor advances a repeat.
  if (!flashViewInputFilterOverride && player >= 0 && static_cast<uint32_t>(player) != controllerIndex) return false;
  if (!movie->IsFocused()) return false;

  if (autoHide_) {
    float x = 0.0f;
    float y = 0.0f;
    GetCursorPosition(&x, &y);
    const float dx = x - lastX_;
    const float dy = y - lastY_;
    if (dx > 0.01f || dx < -0.01f || dy > 0.01f || dy < -0.01f) {
      if (!cursorShown_) {
        devices_->ShowSystemCursor(true);
        cursorShown_ = true;
      }
      lastX_ = x;
      lastY_ = y;
      cursorCountdownMs_ = kCursorHideMs;
      FlashInputEvent move;
      move.type = FlashInputEvent::MouseMove;
      move.x = x;
      move.y = y;
      movie->HandleEvent(move);
    }
  }

  // Held keys repeat once per input call after the delay.
  if (repeatCountdownMs_ <= 0) {
    // At most one of the two is set, since a key press clears both and then sets one or none. This
    // runs before the event's kind is checked, so other kinds of event drive the repeat too.
    if (heldKey_) {
      movie->HandleEvent(*heldKey_);
    } else if (heldChar_) {
      movie->HandleEvent(*heldChar_);
    }
  } else if (heldKey_ || heldChar_) {
    repeatCountdownMs_ -= static_cast<int32_t>(FrameMs(frame));
  }

  const uint32_t kind = event.type;
  if (kind != KCORE::InputEvent::ControlDown && kind != KCORE::InputEvent::ControlUp &&
      kind != KCORE::InputEvent::ControlRepeat) {
    return false;
  }
  const bool keyboard = device && device->GetType() == KCORE::InputController::KeyboardType;
  const uint32_t keyTable = devices_->GetKeyTableChoice();

  // The mouse buttons arrive as keyboard actions, and 6 and 7 become buttons 0 and 1. A repeat is
  // used up without a second click. With autoHide_ off they fall through to the key handling
  // below.
  if (autoHide_ && keyboard &&
      (event.action == kFlashViewInputLeftButton || event.action == kFlashViewInputRightButton)) {
    if (kind != KCORE::InputEvent::ControlRepeat) {
      FlashInputEvent click;
      click.type = kind == KCORE::InputEvent::ControlDown ? FlashInputEvent::MouseDown : FlashInputEvent::MouseUp;
      click.button = event.action - kFlashViewInputLeftButton;
      click.x = lastX_;
      click.y = lastY_;
      movie->HandleEvent(click);
    }
    return true;
  }

  const uint32_t vk = event.code & 0xFFu;
  uint32_t mapped = MapAction(event.action, keyTable);
  // A keyboard without the menus' action map still drives them: Return
  // accepts, Escape goes back and the arrows move, as the map would have it.
  if (keyboard && event.action == KCORE::InputEvent::kNone) mapped = KeyboardFallback(vk, keyTable);
  // A new press ends the previous repeat, even when this key leaves nothing to hold.
  if (keyboard && kind == KCORE::InputEvent::ControlDown) {
    repeatCountdownMs_ = kRepeatDelayMs;
    heldKey_.reset();
    heldChar_.reset();
    if ((FlashViewInputMappedKey(vk) && mapped != 0) || FlashViewInputEditKey(vk)) {
      FlashInputEvent key;
      key.type = FlashInputEvent::KeyDown;
      key.keyCode = FlashViewInputEditKey(vk) ? vk : mapped;
      key.controller = controllerIndex;
      heldKey_ = key;
      heldVirtualKey_ = vk;
      movie->HandleEvent(key);
      return true;
    }
    uint32_t ascii = 0;
    uint16_t unit = 0;
    // The ASCII value decides whether the entry is text, but unit is what gets sent: Tab (9) is
    // refused, a space (32) passes. Returning here keeps a typed character from also sending its
    // mapped code.
    if (devices_->GetNewestCharacter(&ascii, &unit) && ascii > kFlashViewInputFirstText) {
      FlashInputEvent character;
      character.type = FlashInputEvent::Char;
      character.character = unit;
      character.controller = controllerIndex;
      heldChar_ = character;
      movie->HandleEvent(character);
      return true;
    }
  } else if (keyboard) {
    if (FlashViewInputMappedKey(vk) || FlashViewInputEditKey(vk)) {
      // An edit key is matched by virtual key, a mapped key by the code it sent, so an event for
      // some other key leaves the repeat running. This branch is reached for ControlRepeat as well
      // as ControlUp.
      const bool matches = heldKey_ && (FlashViewInputEditKey(vk) ? heldVirtualKey_ == vk
                                                                  : !FlashViewInputEditKey(heldVirtualKey_) &&
                                                                        heldKey_->keyCode == mapped);
      if (matches) heldKey_.reset();
    } else if (heldChar_) {
      uint32_t ascii = 0;
      uint16_t unit = 0;
      if (devices_->GetNewestCharacter(&ascii, &unit) && unit == heldChar_->character &&
          heldChar_->controller == controllerIndex) {
        heldChar_.reset();
      }
    }
  }

  if (mapped == 0) return false;
  if (kind == KCORE::InputEvent::ControlRepeat) return SendKey(FlashInputEvent::KeyDown, mapped, controllerIndex, movie);
  return SendKey(kind == KCORE::InputEvent::ControlDown ? FlashInputEvent::KeyDown : FlashInputEvent::KeyUp, mapped,
                 controllerIndex, movie);
}

}  // namespace KFLASH
