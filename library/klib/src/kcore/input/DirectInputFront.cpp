/*
 * Finds up to two DirectInput devices, prepares them for exclusive use and reads their state. The
 * manager owns the devices, their effects and the response curves. The front wraps it and keeps
 * the current and previous states, from which button presses are derived. Poll only hands states
 * to its caller; the button queries see them after SetState. Setters that touch the manager go
 * through Locked.
 */
#include "kcore/input/DirectInputFront.h"

#include <cmath>
#include <cstring>

namespace KCORE {
namespace {

using namespace PLATFORM;

struct Finder {
  DirectInputDeviceList* list;
};

// It returns true on every path so that the enumeration goes on: a skipped or failed device must
// not hide the ones after it. Devices take the first free slot, and further ones are ignored once
// both are taken.
bool OnDevice(const DIDEVICEINSTANCEA& instance, void* context) {
  DirectInputDeviceList& list = *static_cast<Finder*>(context)->list;
  if (IsXInputProduct(instance.guidProduct)) return true;  // read as a pad
  int slot = -1;
  for (int d = 0; d < 2; ++d) {
    if (!list.devices[d]) {
      slot = d;
      break;
    }
  }
  if (slot < 0) return true;
  DirectInputDevice* device = nullptr;
  if (!Succeeded(CreateDirectInputDevice(instance.guidInstance, &device)) || !device) return true;
  list.devices[slot] = device;
  // The low byte of dwDevType is the device type; the bits above it hold the subtype and must be
  // masked off.
  switch (instance.dwDevType & 0xFF) {
    case DI8DEVTYPE_JOYSTICK: list.joystick[slot] = 1; break;
    case DI8DEVTYPE_GAMEPAD: list.gamepad[slot] = 1; break;
    case DI8DEVTYPE_DRIVING: list.driving[slot] = 1; break;
    default: break;
  }
  std::memcpy(list.names[slot], instance.tszProductName, sizeof(list.names[slot]));
  std::memcpy(list.identities[slot], instance.guidProduct, 16);
  device->SetAutoCenter(false);
  return true;
}

}  // namespace

DirectInputManager::DirectInputManager(HWND window, TimeSource* clock) : clock_(clock) { Find(window); }

DirectInputManager::~DirectInputManager() { Release(); }

void DirectInputManager::Find(HWND window) {
  list_ = DirectInputDeviceList();
  Finder finder{&list_};
  EnumDirectInputDevices(&OnDevice, &finder);
  for (int d = 0; d < 2; ++d)
    if (list_.devices[d]) list_.feedbackAxes[d] = std::min<uint32_t>(list_.devices[d]->CountForceFeedbackAxes(), 2);
  ResetCaches();
  for (int d = 0; d < 2; ++d) {
    DirectInputDevice* device = list_.devices[d];
    if (!device) continue;
    if (!Succeeded(device->SetDataFormat(DataFormat::Joystick2))) break;
    // 95000 is outside the property's range: the device keeps its own.
    device->SetSaturation(95000);
    // DirectInput plays force feedback only on a device acquired exclusively.
    if (!Succeeded(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) break;
  }
  for (int d = 0; d < 2; ++d)
    if (list_.devices[d]) list_.devices[d]->SetRange(-10000, 10000);
  // Sines are stored as integers times 1000. Rounding to float first matters because the cast
  // truncates: for 30 degrees the double may lie just under 500, and the float makes it exactly
  // 500.
  for (int degree = 0; degree < 360; ++degree) {
    const float product = static_cast<float>(std::sin(degree * 3.14159265358979323846 / 180.0) * 1000.0);
    sine_[degree] = static_cast<int32_t>(product);
  }
}

void DirectInputManager::ResetCaches() {
  for (int d = 0; d < 2; ++d) {
    params_[d] = Parameters();
    paused_[d] = 0;
    restartSpring_[d] = restartDamper_[d] = 0;
    std::memset(resume_[d], 0, sizeof(resume_[d]));
  }
}

// Blends a straight line with a cubic: percent 0 is linear, 100 fully cubic. Entry 511 is the
// centre with value 0, and the ends reach about -10000 and 10000. At 50 percent, x near 0.5 gives
// 0.25 + 0.0625, so about 3125.
void DirectInputManager::SetResponseCurve(uint32_t device, int32_t percent) {
  if (device >= 2) return;
  const float k = percent * 0.01f;
  int32_t* curve = list_.curves[device];
  for (int j = 0; j < 1023; ++j) {
    const float x = (j - 511) * 0.0019569471f;
    curve[j] = static_cast<int32_t>((x * (1.0f - k) + x * x * x * k) * 10000.0f);
  }
  // Entries 0 to 1022 are symmetric about 511, which leaves one over; it repeats the end value.
  curve[1023] = curve[1022];
  // GetCurveValue reads this copy, so a curve change has no effect there until it is copied.
  std::memcpy(curveCopy_, list_.curves, sizeof(curveCopy_));
}

int32_t DirectInputManager::GetCurveValue(uint32_t device, uint32_t index) const {
  return curveCopy_[device & 1][index > 1023 ? 1023 : index];
}

// The device is released around the change because DirectInput refuses such property changes while
// it is acquired. The value counts ten-thousandths of the axis range, so 10000 is the upper limit.
void DirectInputManager::SetDeadZone(uint32_t device, uint32_t value) {
  if (!IsPresent(device)) return;
  DirectInputDevice* d = list_.devices[device];
  d->Unacquire();
  d->SetDeadZone(value > 10000 ? 10000 : value);
  d->Acquire();
}

void DirectInputManager::SetAutoCenter(uint32_t device, bool on) {
  if (!IsPresent(device)) return;
  DirectInputDevice* d = list_.devices[device];
  d->Unacquire();
  d->SetAutoCenter(on);
  // MatchActuators reads this flag on the next poll and switches the actuators to suit.
  list_.autoCenter[device] = on;
  d->Acquire();
}

// The actuators run only while auto-centring is off. The flag limits the command to real changes,
// and since it is set only on success, a failed switch-on is tried again at the next poll.
void DirectInputManager::MatchActuators(uint32_t device) {
  DirectInputDevice* d = list_.devices[device];
  if (!list_.autoCenter[device]) {
    if (!list_.actuatorsOn[device] && list_.feedbackAxes[device] &&
        Succeeded(d->SendForceFeedbackCommand(DISFFC_SETACTUATORSON)))
      list_.actuatorsOn[device] = 1;
  } else if (list_.actuatorsOn[device]) {
    d->SendForceFeedbackCommand(DISFFC_SETACTUATORSOFF);
    list_.actuatorsOn[device] = 0;
  }
}

// On failure the stored state stays as it was, so callers go on seeing the last good reading. A
// lost device is acquired again here but not read in the same pass.
HRESULT DirectInputManager::PollDevice(uint32_t device) {
  DirectInputDevice* d = list_.devices[device];
  HRESULT result = d->Poll();
  if (!Succeeded(result)) {
    // Read again only on the next pass.
    if (Succeeded(d->Acquire())) MatchActuators(device);
    return result;
  }
  MatchActuators(device);
  // A failed read may leave the state partly overwritten, hence the copy that is put back.
  list_.backups[device] = list_.states[device];
  result = d->GetDeviceState(sizeof(DIJOYSTATE2), &list_.states[device]);
  if (!Succeeded(result)) list_.states[device] = list_.backups[device];
  return result;
}

// Both outputs are filled even when a poll fails. The result is that of the last present device,
// or DI_OK when there is none.
HRESULT DirectInputManager::Poll(DIJOYSTATE2 out[2]) {
  HRESULT result = DI_OK;
  for (uint32_t d = 0; d < 2; ++d)
    if (list_.devices[d]) result = PollDevice(d);
  merged_[0] = out[0] = list_.states[0];
  merged_[1] = out[1] = list_.states[1];
  return result;
}

void DirectInputManager::Release() {
  for (int d = 0; d < 2; ++d) {
    // Effects belong to their device, so they are released before it.
    for (EffectSlot* set : {conditions_[d], constant_[d], periodic_[d]}) {
      for (int s = 0; s < 8; ++s) {
        if (!set[s].effect) continue;
        set[s].effect->Release();
        set[s].effect = nullptr;
        set[s].playing = 0;
      }
    }
    DirectInputDevice* device = list_.devices[d];
    if (!device) continue;
    // Puts the gain back to full so that a reduced setting does not outlast this manager.
    if (device->GetGain() != 10000) device->SetGain(10000);
    device->Unacquire();
    device->Release();
    list_.devices[d] = nullptr;
  }
}

DirectInputFront::DirectInputFront(HWND window, TimeSource* clock) : manager_(window, clock) {}

DirectInputFront::~DirectInputFront() = default;

// Call this once for each new reading: a second call with the same states makes previous equal to
// current and loses the presses.
void DirectInputFront::SetState(const DIJOYSTATE2 states[2]) {
  previous_[0] = current_[0];
  previous_[1] = current_[1];
  current_[0] = states[0];
  current_[1] = states[1];
}

// DirectInput marks a held button by the high bit of its byte. The masks keep both indexes inside
// the arrays.
bool DirectInputFront::IsButtonDown(uint32_t device, uint32_t button) const {
  return (current_[device & 1].rgbButtons[button & 127] & 0x80) != 0;
}

bool DirectInputFront::WasButtonPressed(uint32_t device, uint32_t button) const {
  return IsButtonDown(device, button) && !(previous_[device & 1].rgbButtons[button & 127] & 0x80);
}

bool DirectInputFront::IsPresent(uint32_t device) const { return manager_.IsPresent(device); }

// An index past the second device is refused here, while the neighbouring getters wrap it to 0 or
// 1.
bool DirectInputFront::IsKind(uint32_t device, uint32_t kind) const {
  if (device >= 2) return false;
  const DirectInputDeviceList& list = manager_.GetList();
  switch (kind) {
    case 0: return list.driving[device];
    case 1: return list.joystick[device];
    case 2: return list.gamepad[device];
    default: return false;
  }
}

const char* DirectInputFront::GetProductName(uint32_t device) const { return manager_.GetList().names[device & 1]; }

const uint8_t* DirectInputFront::GetProductIdentity(uint32_t device) const {
  return manager_.GetList().identities[device & 1];
}

bool DirectInputFront::HasForceFeedback(uint32_t device) const {
  return manager_.GetList().feedbackAxes[device & 1] != 0;
}

void DirectInputFront::SetResponseCurve(uint32_t device, int32_t percent) {
  Locked([&](DirectInputManager& m) {
    m.SetResponseCurve(device, percent);
    return 0;
  });
}

int32_t DirectInputFront::GetCurveValue(uint32_t device, uint32_t index) const {
  return manager_.GetCurveValue(device, index);
}

void DirectInputFront::SetDeadZone(uint32_t device, uint32_t value) {
  Locked([&](DirectInputManager& m) {
    m.SetDeadZone(device, value);
    return 0;
  });
}

void DirectInputFront::SetAutoCenter(uint32_t device, bool on) {
  Locked([&](DirectInputManager& m) {
    m.SetAutoCenter(device, on);
    return 0;
  });
}

HRESULT DirectInputFront::Poll(DIJOYSTATE2 out[2]) { return manager_.Poll(out); }

}  // namespace KCORE
