#pragma once
// Game controllers that are not pads, as the DirectInput interface presents
// them, over SDL's joystick and haptic APIs: enumeration with product name
// and product identity (first word PID << 16 | VID), devices with the
// extended joystick state (axes scaled to a range, with dead zone and
// saturation), acquire and poll, and force-feedback effects. SDL game
// controllers are the XInput layer's; IsXInputProduct tells them apart as
// the device's plug-and-play identity would.
//
// Effects on a device SDL cannot play (no haptic device) are still created
// and remember what they would send: the parameters in SDL's units.

#include <cstdint>

#include "platform/window/Window.h"

namespace PLATFORM {

using HRESULT = int32_t;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DIERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
inline bool Succeeded(HRESULT r) { return r >= 0; }

constexpr uint8_t DI8DEVTYPE_JOYSTICK = 0x14;
constexpr uint8_t DI8DEVTYPE_GAMEPAD = 0x15;
constexpr uint8_t DI8DEVTYPE_DRIVING = 0x16;
constexpr uint32_t DISCL_EXCLUSIVE = 0x1;
constexpr uint32_t DISCL_NONEXCLUSIVE = 0x2;
constexpr uint32_t DISCL_FOREGROUND = 0x4;
constexpr uint32_t DISFFC_SETACTUATORSON = 0x10;
constexpr uint32_t DISFFC_SETACTUATORSOFF = 0x20;
constexpr uint32_t DI_FFNOMINALMAX = 10000;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t DIEFF_OBJECTOFFSETS = 0x02;
constexpr uint32_t DIEFF_CARTESIAN = 0x10;
constexpr uint32_t DIEP_TYPESPECIFICPARAMS = 0x100;
constexpr uint32_t DIEP_DIRECTION = 0x40;
constexpr uint32_t DIEP_ENVELOPE = 0x80;
constexpr uint32_t DIEP_ALL = 0x3FF;

struct DIDEVICEINSTANCEA {
  uint8_t guidInstance[16] = {};
  uint8_t guidProduct[16] = {};
  uint32_t dwDevType = 0;
  char tszInstanceName[260] = {};
  char tszProductName[260] = {};
};

// The extended joystick state, 272 bytes.
struct DIJOYSTATE2 {
  int32_t lX = 0, lY = 0, lZ = 0, lRx = 0, lRy = 0, lRz = 0;
  int32_t rglSlider[2] = {};
  uint32_t rgdwPOV[4] = {};
  uint8_t rgbButtons[128] = {};
  int32_t lVX = 0, lVY = 0, lVZ = 0, lVRx = 0, lVRy = 0, lVRz = 0;
  int32_t rglVSlider[2] = {};
  int32_t lAX = 0, lAY = 0, lAZ = 0, lARx = 0, lARy = 0, lARz = 0;
  int32_t rglASlider[2] = {};
  int32_t lFX = 0, lFY = 0, lFZ = 0, lFRx = 0, lFRy = 0, lFRz = 0;
  int32_t rglFSlider[2] = {};
};
static_assert(sizeof(DIJOYSTATE2) == 272, "the extended joystick state is 272 bytes");

enum class DataFormat { None, Joystick2, Keyboard };

enum class EffectType { Spring, Damper, ConstantForce, Sine, Square, Triangle, SawtoothUp, SawtoothDown };

struct DIENVELOPE {
  uint32_t attackLevel = 0;
  uint32_t attackTime = 0;  // µs
  uint32_t fadeLevel = 0;
  uint32_t fadeTime = 0;  // µs
};

struct DICONDITION {
  int32_t offset = 0;
  int32_t positiveCoefficient = 0;
  int32_t negativeCoefficient = 0;
  uint32_t positiveSaturation = 0;
  uint32_t negativeSaturation = 0;
  int32_t deadBand = 0;
};

struct DIPERIODIC {
  uint32_t magnitude = 0;
  int32_t offset = 0;
  uint32_t phase = 0;
  uint32_t period = 0;  // µs
};

// One effect description; the part matching the type is read.
struct DIEFFECT {
  uint32_t flags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  uint32_t duration = INFINITE;  // µs
  uint32_t samplePeriod = 0;
  uint32_t gain = DI_FFNOMINALMAX;
  uint32_t triggerButton = INFINITE;
  uint32_t triggerRepeatInterval = 0;
  uint32_t axisCount = 1;
  uint32_t axes[2] = {0, 4};  // data offsets of X and Y
  int32_t direction[2] = {1, 0};
  bool hasEnvelope = false;
  DIENVELOPE envelope;
  DICONDITION condition[2];
  int32_t constantMagnitude = 0;
  DIPERIODIC periodic;
  uint32_t startDelay = 0;
};

// What an effect sends to SDL's haptic API, in SDL's units (levels of
// 32767, saturations and dead bands of 65535, times in ms; 0xFFFFFFFF for
// an infinite length).
struct HapticRecord {
  EffectType type = EffectType::ConstantForce;
  uint32_t length = 0;
  int16_t level = 0;      // constant force
  int16_t magnitude = 0;  // periodic
  int16_t offset = 0;
  uint16_t phase = 0;
  uint16_t period = 0;
  uint16_t attackLength = 0, attackLevel = 0, fadeLength = 0, fadeLevel = 0;
  int32_t direction[2] = {0, 0};
  uint16_t rightSaturation[2] = {}, leftSaturation[2] = {};
  int16_t rightCoefficient[2] = {}, leftCoefficient[2] = {};
  uint16_t deadBand[2] = {};
  int16_t center[2] = {};
};

// Action semantics: genre in the top byte, 0x4000 marks the second priority,
// bits 0x600 the object type (0x200 an axis, 0x400 a button).
constexpr uint32_t DIVIRTUAL_DRIVING_RACE = 0x01000000;
constexpr uint32_t DISEM_GENRE_ANY = 0xFF000000;
constexpr uint32_t DISEM_PRIORITY_2 = 0x00004000;
constexpr uint32_t DISEM_TYPE_MASK = 0x00000600;
constexpr uint32_t DISEM_TYPE_AXIS = 0x00000200;
constexpr uint32_t DISEM_TYPE_BUTTON = 0x00000400;
constexpr uint32_t DIAXIS_DRIVINGR_STEER = 0x01008A01;
constexpr uint32_t DIAXIS_DRIVINGR_ACCEL_AND_BRAKE = 0x01014A04;
constexpr uint32_t DIAXIS_DRIVINGR_ACCELERATE = 0x01039202;
constexpr uint32_t DIAXIS_DRIVINGR_BRAKE = 0x01041203;

// The device object an action was mapped to.
enum class DeviceObject : uint8_t { None, XAxis, YAxis, ZAxis, RxAxis, RyAxis, RzAxis, Slider, Button };

struct DIACTIONA {
  uint32_t semantic = 0;
  const char* name = nullptr;
  // Filled by BuildActionMap.
  bool mapped = false;
  DeviceObject object = DeviceObject::None;
  uint32_t instance = 0;  // button or slider number
};

class DirectInputDevice;

class DirectInputEffect {
 public:
  HRESULT SetParameters(const DIEFFECT& effect, uint32_t flags);
  HRESULT Start(uint32_t iterations, uint32_t flags);
  HRESULT Stop();
  HRESULT Unload();
  void Release();

  EffectType GetType() const { return type_; }
  const DIEFFECT& GetParameters() const { return parameters_; }
  // The last record sent (on creation or a parameter change) and how often.
  const HapticRecord& GetSent() const { return sent_; }
  uint32_t GetSendCount() const { return sends_; }
  bool IsStarted() const { return started_; }

 private:
  friend class DirectInputDevice;
  DirectInputEffect(DirectInputDevice* device, EffectType type) : device_(device), type_(type) {}
  ~DirectInputEffect();
  HRESULT Send(const DIEFFECT& effect);

  DirectInputDevice* device_;
  EffectType type_;
  DIEFFECT parameters_;
  HapticRecord sent_;
  uint32_t sends_ = 0;
  int hapticId_ = -1;
  bool started_ = false;
};

class DirectInputDevice {
 public:
  HRESULT SetDataFormat(DataFormat format);
  HRESULT SetCooperativeLevel(HWND window, uint32_t flags);
  // Device-wide properties.
  HRESULT SetRange(int32_t minimum, int32_t maximum);
  HRESULT SetDeadZone(uint32_t value);    // 0..10000
  HRESULT SetSaturation(uint32_t value);  // 0..10000
  HRESULT SetAutoCenter(bool on);
  HRESULT SetGain(uint32_t value);  // 0..10000
  uint32_t GetGain() const { return gain_; }
  bool GetAutoCenter() const { return autoCenter_; }
  HRESULT Acquire();
  HRESULT Unacquire();
  HRESULT Poll();
  HRESULT GetDeviceState(uint32_t size, void* data);
  // Axes flagged as force-feedback actuators (0 to 2).
  uint32_t CountForceFeedbackAxes() const;
  HRESULT SendForceFeedbackCommand(uint32_t command);
  bool AreActuatorsOn() const { return actuatorsOn_; }
  HRESULT CreateEffect(EffectType type, const DIEFFECT& effect, DirectInputEffect** out);
  void Release();

  // The device's instance information; fails once it was unplugged.
  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* out) const;
  // The action mapper's hardware defaults for the driving genre (other
  // genres are left unmapped). SDL names no axis or button, so the common
  // layout of wheels stands in: "Steer" takes X; with exactly two axes the
  // pedals share Y ("Accelerate/Brake"), with three or more "Accelerate"
  // takes Y and "Brake" Z. Button actions take buttons 0, 1, 2, ... in the
  // format's order, the first-priority ones before the second (so the view
  // and the gear shifts land on the first buttons), while buttons last.
  // S_FALSE when nothing was mapped.
  HRESULT BuildActionMap(DIACTIONA* actions, uint32_t count) const;
  uint32_t CountAxes() const;
  uint32_t CountButtons() const;

  bool IsAcquired() const { return acquired_; }
  // False once the device was unplugged.
  bool IsAttached() const;

 private:
  friend HRESULT CreateDirectInputDevice(const uint8_t instance[16], DirectInputDevice** out);
  friend class DirectInputEffect;
  DirectInputDevice() = default;
  ~DirectInputDevice();

  void* joystick_ = nullptr;  // SDL_Joystick
  void* haptic_ = nullptr;    // SDL_Haptic
  DataFormat format_ = DataFormat::None;
  bool acquired_ = false;
  bool actuatorsOn_ = false;
  bool autoCenter_ = true;
  int32_t minimum_ = -32768;
  int32_t maximum_ = 32767;
  uint32_t deadZone_ = 0;
  uint32_t saturation_ = 10000;
  uint32_t gain_ = 10000;
  uint32_t simulatedAxes_ = 0;
};

using EnumDevicesCallback = bool (*)(const DIDEVICEINSTANCEA& instance, void* context);  // false stops

// Attached game controllers (every SDL joystick), in SDL's order.
HRESULT EnumDirectInputDevices(EnumDevicesCallback callback, void* context);
HRESULT CreateDirectInputDevice(const uint8_t instance[16], DirectInputDevice** out);
// Whether the product is a pad read through the XInput layer: an attached
// SDL game controller with the same vendor and product numbers.
bool IsXInputProduct(const uint8_t product[16]);

// For tests on devices SDL cannot play effects on (virtual joysticks):
// devices of this product created from now on report the force-feedback
// axes, and their effects only record what they would send. 0 axes ends it.
void SimulateForceFeedback(uint16_t vendor, uint16_t product, uint32_t axes);

}  // namespace PLATFORM
