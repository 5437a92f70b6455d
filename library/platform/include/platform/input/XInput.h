#pragma once
// Pads as the XInput interface presents them, over SDL's game-controller
// API: four user indices, each the next game controller SDL sees (in the
// order they were attached, a freed index reused by the next one). States
// are snapshots taken when the main thread pumps, so they may be read from
// any thread.

#include <cstdint>

namespace PLATFORM {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t XUSER_MAX_COUNT = 4;
constexpr uint32_t XINPUT_FLAG_GAMEPAD = 1;
constexpr uint8_t XINPUT_DEVTYPE_GAMEPAD = 1;
constexpr uint8_t XINPUT_DEVSUBTYPE_GAMEPAD = 1;
constexpr uint8_t XINPUT_DEVSUBTYPE_WHEEL = 2;

enum : uint16_t {
  XINPUT_GAMEPAD_DPAD_UP = 0x0001, XINPUT_GAMEPAD_DPAD_DOWN = 0x0002, XINPUT_GAMEPAD_DPAD_LEFT = 0x0004,
  XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008, XINPUT_GAMEPAD_START = 0x0010, XINPUT_GAMEPAD_BACK = 0x0020,
  XINPUT_GAMEPAD_LEFT_THUMB = 0x0040, XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
  XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100, XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200, XINPUT_GAMEPAD_A = 0x1000,
  XINPUT_GAMEPAD_B = 0x2000, XINPUT_GAMEPAD_X = 0x4000, XINPUT_GAMEPAD_Y = 0x8000,
};

struct XINPUT_GAMEPAD {
  uint16_t wButtons = 0;
  uint8_t bLeftTrigger = 0;
  uint8_t bRightTrigger = 0;
  int16_t sThumbLX = 0;
  int16_t sThumbLY = 0;
  int16_t sThumbRX = 0;
  int16_t sThumbRY = 0;
};

struct XINPUT_STATE {
  uint32_t dwPacketNumber = 0;
  XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
  uint16_t wLeftMotorSpeed = 0;
  uint16_t wRightMotorSpeed = 0;
};

struct XINPUT_CAPABILITIES {
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint16_t Flags = 0;
  XINPUT_GAMEPAD Gamepad;
  XINPUT_VIBRATION Vibration;
};

uint32_t XInputGetState(uint32_t user, XINPUT_STATE* state);
uint32_t XInputGetCapabilities(uint32_t user, uint32_t flags, XINPUT_CAPABILITIES* capabilities);
// Sends the motor speeds as rumble (main thread).
uint32_t XInputSetState(uint32_t user, XINPUT_VIBRATION* vibration);

// Opens new game controllers, drops detached ones and takes fresh state
// snapshots (main thread; the window pump calls it).
void RefreshControllers();
// Whether SDL sees the joystick at this device index as a game controller,
// that is, a device read through this layer.
bool IsXInputDevice(int joystickIndex);

}  // namespace PLATFORM
