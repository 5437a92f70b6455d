/*
 * Serves the XInput calls from SDL game controllers. RefreshControllers does the device work: it
 * closes pads that were pulled out, opens new ones into free slots and stores a snapshot of the
 * open pads. XInputGetState and XInputGetCapabilities copy from those slots without asking SDL, so
 * a caller sees nothing new until RefreshControllers runs again. The slot index is the user
 * number, and one mutex guards the slots.
 */
#include "platform/input/XInput.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <mutex>

namespace PLATFORM {
namespace {

// One user slot. A null controller marks it free. The id is SDL's instance id, which stays with a
// device while it is plugged in, unlike its device index.
struct Pad {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID id = -1;
  XINPUT_STATE state;
  XINPUT_CAPABILITIES capabilities;
};

struct Pads {
  std::mutex lock;
  Pad pads[XUSER_MAX_COUNT];
};

Pads& All() {
  static Pads* pads = new Pads;  // outlives static destructors
  return *pads;
}

// Negating -32768 gives 32768, one more than int16_t holds, so that end is pinned to 32767.
int16_t FlipY(int16_t v) { return v == -32768 ? int16_t{32767} : static_cast<int16_t>(-v); }

// Scales 0..32767 to 0..255, adding half the divisor to round to nearest: 64 gives 0, 65 gives 1
// and 32767 gives 255.
uint8_t TriggerByte(int16_t v) { return v <= 0 ? 0 : static_cast<uint8_t>((v * 255 + 16383) / 32767); }

XINPUT_GAMEPAD ReadGamepad(SDL_GameController* c) {
  static const struct {
    SDL_GameControllerButton button;
    uint16_t bit;
  } kButtons[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
      {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
      {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
      {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
      {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
      {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
  };
  XINPUT_GAMEPAD g;
  for (const auto& b : kButtons)
    if (SDL_GameControllerGetButton(c, b.button)) g.wButtons |= b.bit;
  g.bLeftTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  g.bRightTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  // SDL's Y axes point down, the pad's up.
  g.sThumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  g.sThumbLY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  g.sThumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  g.sThumbRY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  return g;
}

bool IsOpen(Pads& all, SDL_JoystickID id) {
  for (Pad& pad : all.pads)
    if (pad.controller && pad.id == id) return true;
  return false;
}

}  // namespace

// The index is SDL's device index, neither a user slot nor an instance id.
bool IsXInputDevice(int joystickIndex) { return SDL_IsGameController(joystickIndex) == SDL_TRUE; }

void RefreshControllers() {
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
  SDL_GameControllerUpdate();
  Pads& all = All();
  std::lock_guard<std::mutex> guard(all.lock);
  // Closing comes first so that a slot freed here can take a new pad in the same call. The other
  // pads keep their slots, so their user numbers do not shift.
  for (Pad& pad : all.pads) {
    if (pad.controller && !SDL_GameControllerGetAttached(pad.controller)) {
      SDL_GameControllerClose(pad.controller);
      pad = Pad();
    }
  }
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (IsOpen(all, id)) continue;
    // Takes the first free slot. With all slots in use nothing is opened and the device is passed
    // over.
    for (Pad& pad : all.pads) {
      if (pad.controller) continue;
      pad.controller = SDL_GameControllerOpen(i);
      // A failed open leaves the slot free, so the next refresh tries the device again.
      if (!pad.controller) break;
      pad.id = id;
      pad.capabilities = XINPUT_CAPABILITIES();
      pad.capabilities.Type = XINPUT_DEVTYPE_GAMEPAD;
      pad.capabilities.SubType = SDL_JoystickGetDeviceType(i) == SDL_JOYSTICK_TYPE_WHEEL ? XINPUT_DEVSUBTYPE_WHEEL
                                                                                          : XINPUT_DEVSUBTYPE_GAMEPAD;
      // Every button bit but 0x0400 and 0x0800.
      pad.capabilities.Gamepad.wButtons = 0xF3FF;
      pad.capabilities.Vibration.wLeftMotorSpeed = 0xFFFF;
      pad.capabilities.Vibration.wRightMotorSpeed = 0xFFFF;
      break;
    }
  }
  for (Pad& pad : all.pads) {
    if (!pad.controller) continue;
    const XINPUT_GAMEPAD g = ReadGamepad(pad.controller);
    // The packet number moves only when the snapshot differs, so a caller can skip a state whose
    // number it has already seen.
    if (std::memcmp(&g, &pad.state.Gamepad, sizeof(g)) != 0) {
      pad.state.Gamepad = g;
      ++pad.state.dwPacketNumber;
    }
  }
}

uint32_t XInputGetState(uint32_t user, XINPUT_STATE* state) {
  if (user >= XUSER_MAX_COUNT || !state) return ERROR_DEVICE_NOT_CONNECTED;
  Pads& all = All();
  std::lock_guard<std::mutex> guard(all.lock);
  if (!all.pads[user].controller) return ERROR_DEVICE_NOT_CONNECTED;
  *state = all.pads[user].state;
  return ERROR_SUCCESS;
}

// The unnamed second argument has no effect on the answer.
uint32_t XInputGetCapabilities(uint32_t user, uint32_t, XINPUT_CAPABILITIES* capabilities) {
  if (user >= XUSER_MAX_COUNT || !capabilities) return ERROR_DEVICE_NOT_CONNECTED;
  Pads& all = All();
  std::lock_guard<std::mutex> guard(all.lock);
  if (!all.pads[user].controller) return ERROR_DEVICE_NOT_CONNECTED;
  *capabilities = all.pads[user].capabilities;
  return ERROR_SUCCESS;
}

uint32_t XInputSetState(uint32_t user, XINPUT_VIBRATION* vibration) {
  if (user >= XUSER_MAX_COUNT || !vibration) return ERROR_DEVICE_NOT_CONNECTED;
  Pads& all = All();
  std::lock_guard<std::mutex> guard(all.lock);
  if (!all.pads[user].controller) return ERROR_DEVICE_NOT_CONNECTED;
  // Without an end time SDL stops rumble after this long; the game sends
  // its speeds again every frame.
  SDL_GameControllerRumble(all.pads[user].controller, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed,
                           1000);
  return ERROR_SUCCESS;
}

}  // namespace PLATFORM
