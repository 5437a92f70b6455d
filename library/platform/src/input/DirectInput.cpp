/*
 * Offers a DirectInput-style interface for joysticks and force feedback on top of SDL2.
 * EnumDirectInputDevices packs SDL's instance id into a 16-byte identity, and
 * CreateDirectInputDevice unpacks it to open that joystick. A device then needs a data format and
 * Acquire before GetDeviceState delivers scaled axes, hats and buttons. Effects go from DIEFFECT
 * through ToRecord to a HapticRecord and through ToSdl to SDL; a simulated device stops at the
 * record. Effects point back at their device, so they must be released before it.
 */
#include "platform/input/DirectInput.h"
#include "platform/input/XInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace PLATFORM {
namespace {

// Fills bytes 4 to 15 of an instance identity, after the four bytes of the SDL id.
// CreateDirectInputDevice refuses an identity without it.
constexpr uint8_t kInstanceMark[12] = {'S', 'D', 'L', '-', 'J', 'O', 'Y', 'S', 'T', 'I', 'C', 'K'};

SDL_Joystick* Joystick(void* p) { return static_cast<SDL_Joystick*>(p); }
SDL_Haptic* Haptic(void* p) { return static_cast<SDL_Haptic*>(p); }

// A device's product and vendor in one word, as the product identity holds it.
uint32_t VendorProductWord(uint16_t vendor, uint16_t product) {
  // Vendor 0x1234 with product 0xABCD gives 0xABCD1234.
  return (static_cast<uint32_t>(product) << 16) | vendor;
}

// The word is written lowest byte first whatever the host's byte order: vendor 0x1234 with product
// 0xABCD starts 34 12 CD AB. Bytes 4 to 9 stay zero and "PIDVID" fills 10 to 15.
void ProductIdentity(uint16_t vendor, uint16_t product, uint8_t out[16]) {
  const uint32_t word = VendorProductWord(vendor, product);
  std::memset(out, 0, 16);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  std::memcpy(out + 10, "PIDVID", 6);
}

// Reverses the first four bytes of ProductIdentity, so the result can be compared with
// VendorProductWord.
uint32_t ProductWord(const uint8_t product[16]) {
  return static_cast<uint32_t>(product[0]) | (static_cast<uint32_t>(product[1]) << 8) |
         (static_cast<uint32_t>(product[2]) << 16) | (static_cast<uint32_t>(product[3]) << 24);
}

// Whatever SDL reports besides a wheel or a game controller, an unknown type included, counts as a
// joystick.
uint8_t DeviceTypeOf(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_WHEEL: return DI8DEVTYPE_DRIVING;
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return DI8DEVTYPE_GAMEPAD;
    default: return DI8DEVTYPE_JOYSTICK;
  }
}

// 5000 becomes 16383, the fraction being cut off. The 64-bit input keeps the product from
// overflowing, and the clamp holds values beyond ±10000 at full scale instead of letting the cast
// wrap.
int16_t Level(int64_t value) {  // 0..±10000 to 0..±32767
  return static_cast<int16_t>(std::clamp<int64_t>(value * 32767 / 10000, -32767, 32767));
}
// 5000 becomes 32767; negative input becomes 0.
uint16_t Unsigned(int64_t value) {  // 0..10000 to 0..65535
  return static_cast<uint16_t>(std::clamp<int64_t>(value * 65535 / 10000, 0, 65535));
}
// Microseconds to milliseconds, rounded down: 1500 gives 1 and 999 gives 0. The endless value is
// passed on as SDL's own, not divided.
uint32_t Ms(uint32_t us) { return us == INFINITE ? SDL_HAPTIC_INFINITY : us / 1000; }

// Converts units and ranges in one place, so real and simulated devices share the same numbers.
// Fields that don't belong to the type keep the record's defaults.
HapticRecord ToRecord(EffectType type, const DIEFFECT& e) {
  HapticRecord r;
  r.type = type;
  r.length = Ms(e.duration);
  r.direction[0] = e.direction[0];
  // The second direction is read only when the effect has a second axis.
  r.direction[1] = e.axisCount > 1 ? e.direction[1] : 0;
  if (e.hasEnvelope) {
    // The limit comes before the narrowing: 70000 ms becomes 65535, where a bare cast would wrap
    // to 4464.
    r.attackLength = static_cast<uint16_t>(std::min<uint32_t>(Ms(e.envelope.attackTime), 65535));
    // Halved because SDL's envelope levels end at 32767: 10000 gives 65535, then 32767.
    r.attackLevel = Unsigned(e.envelope.attackLevel) / 2;
    r.fadeLength = static_cast<uint16_t>(std::min<uint32_t>(Ms(e.envelope.fadeTime), 65535));
    r.fadeLevel = Unsigned(e.envelope.fadeLevel) / 2;
  }
  switch (type) {
    case EffectType::Spring:
    case EffectType::Damper:
      // Each axis has its own condition. An effect with one axis leaves the second entry at its
      // defaults.
      for (uint32_t i = 0; i < 2 && i < e.axisCount; ++i) {
        const DICONDITION& c = e.condition[i];
        r.rightSaturation[i] = Unsigned(c.positiveSaturation);
        r.leftSaturation[i] = Unsigned(c.negativeSaturation);
        r.rightCoefficient[i] = Level(c.positiveCoefficient);
        r.leftCoefficient[i] = Level(c.negativeCoefficient);
        r.deadBand[i] = Unsigned(c.deadBand);
        r.center[i] = Level(c.offset);
      }
      break;
    case EffectType::ConstantForce:
      r.level = Level(e.constantMagnitude);
      break;
    // All remaining types are treated as periodic waves.
    default:
      r.magnitude = Level(e.periodic.magnitude);
      r.offset = Level(e.periodic.offset);
      // Phase is in hundredths of a degree, so 36000 is a full turn and 45000 becomes 9000. The
      // remainder also fits 16 bits.
      r.phase = static_cast<uint16_t>(e.periodic.phase % 36000);
      // Microseconds to milliseconds, limited to what SDL's 16-bit field can hold.
      r.period = static_cast<uint16_t>(std::min<uint32_t>(e.periodic.period / 1000, 65535));
      break;
  }
  return r;
}

// SDL2 has no square wave: a sine stands in for it on real devices.
SDL_HapticEffect ToSdl(const HapticRecord& r) {
  SDL_HapticEffect h;
  // The SDL effect is a union, so all of it is cleared first and then only the member for the type
  // is filled.
  std::memset(&h, 0, sizeof(h));
  SDL_HapticDirection direction;
  std::memset(&direction, 0, sizeof(direction));
  // The direction is a vector and not an angle; its third component stays zero.
  direction.type = SDL_HAPTIC_CARTESIAN;
  direction.dir[0] = r.direction[0];
  direction.dir[1] = r.direction[1];
  switch (r.type) {
    case EffectType::Spring:
    case EffectType::Damper:
      h.condition.type = r.type == EffectType::Spring ? SDL_HAPTIC_SPRING : SDL_HAPTIC_DAMPER;
      h.condition.direction = direction;
      h.condition.length = r.length;
      // SDL has room for three axes; the third stays zero. SDL's condition effects have no
      // envelope, so the record's attack and fade are not copied here.
      for (int i = 0; i < 2; ++i) {
        h.condition.right_sat[i] = r.rightSaturation[i];
        h.condition.left_sat[i] = r.leftSaturation[i];
        h.condition.right_coeff[i] = r.rightCoefficient[i];
        h.condition.left_coeff[i] = r.leftCoefficient[i];
        h.condition.deadband[i] = r.deadBand[i];
        h.condition.center[i] = r.center[i];
      }
      break;
    case EffectType::ConstantForce:
      h.constant.type = SDL_HAPTIC_CONSTANT;
      h.constant.direction = direction;
      h.constant.length = r.length;
      h.constant.level = r.level;
      h.constant.attack_length = r.attackLength;
      h.constant.attack_level = r.attackLevel;
      h.constant.fade_length = r.fadeLength;
      h.constant.fade_level = r.fadeLevel;
      break;
    default:
      h.periodic.type = r.type == EffectType::Triangle       ? SDL_HAPTIC_TRIANGLE
                        : r.type == EffectType::SawtoothUp   ? SDL_HAPTIC_SAWTOOTHUP
                        : r.type == EffectType::SawtoothDown ? SDL_HAPTIC_SAWTOOTHDOWN
                                                             : SDL_HAPTIC_SINE;
      h.periodic.direction = direction;
      h.periodic.length = r.length;
      h.periodic.period = r.period;
      h.periodic.magnitude = r.magnitude;
      h.periodic.offset = r.offset;
      h.periodic.phase = r.phase;
      h.periodic.attack_length = r.attackLength;
      h.periodic.attack_level = r.attackLevel;
      h.periodic.fade_length = r.fadeLength;
      h.periodic.fade_level = r.fadeLevel;
      break;
  }
  return h;
}

// One product that is to act as if it had force feedback. An axis count of zero marks the slot as
// free.
struct Simulated {
  uint32_t productWord = 0;
  uint32_t axes = 0;
};
Simulated g_simulated[4];

// Returns 0 for a product that isn't simulated; the device then depends on its real haptics.
uint32_t SimulatedAxes(uint32_t productWord) {
  for (const Simulated& s : g_simulated)
    if (s.axes && s.productWord == productWord) return s.axes;
  return 0;
}

}  // namespace

// Must run before the device is created, since CreateDirectInputDevice copies the axis count once
// and an open device keeps it. When other products hold all four slots, the table stays as it is.
void SimulateForceFeedback(uint16_t vendor, uint16_t product, uint32_t axes) {
  const uint32_t word = VendorProductWord(vendor, product);
  for (Simulated& s : g_simulated) {
    if (s.productWord == word || (axes && s.axes == 0)) {
      s.productWord = word;
      s.axes = axes;
      return;
    }
  }
}

// Without SDL's joystick subsystem this succeeds and reports no devices. The callback ends the
// walk early by returning false.
HRESULT EnumDirectInputDevices(EnumDevicesCallback callback, void* context) {
  if (!callback) return DIERR_INVALIDPARAM;
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return DI_OK;
  // Lets SDL notice devices that were plugged in or removed before they are counted.
  SDL_JoystickUpdate();
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    DIDEVICEINSTANCEA instance;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // The id goes in lowest byte first: id 3 gives 03 00 00 00. SDL hands out a new id at each
    // connection, so an identity is not fit for storing between sessions.
    for (int b = 0; b < 4; ++b) instance.guidInstance[b] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * b));
    std::memcpy(instance.guidInstance + 4, kInstanceMark, sizeof(kInstanceMark));
    ProductIdentity(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i), instance.guidProduct);
    instance.dwDevType = 0x100u | DeviceTypeOf(SDL_JoystickGetDeviceType(i));
    const char* name = SDL_JoystickNameForIndex(i);
    // A long name is cut and still terminated; a missing name becomes an empty string.
    std::snprintf(instance.tszProductName, sizeof(instance.tszProductName), "%s", name ? name : "");
    std::snprintf(instance.tszInstanceName, sizeof(instance.tszInstanceName), "%s", name ? name : "");
    if (!callback(instance, context)) break;
  }
  return DI_OK;
}

// Compares products, not single units: if one attached XInput pad has this vendor and product, the
// answer holds for every unit of that product.
bool IsXInputProduct(const uint8_t product[16]) {
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return false;
  const uint32_t word = ProductWord(product);
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!IsXInputDevice(i)) continue;
    if (VendorProductWord(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i)) == word) return true;
  }
  return false;
}

// The instance must come from EnumDirectInputDevices or GetDeviceInfo. The caller owns the new
// device and ends it with Release. After a bad argument *out is not written; after a failed search
// or open it is null.
HRESULT CreateDirectInputDevice(const uint8_t instance[16], DirectInputDevice** out) {
  if (!out || !instance || std::memcmp(instance + 4, kInstanceMark, sizeof(kInstanceMark)) != 0)
    return DIERR_INVALIDPARAM;
  *out = nullptr;
  uint32_t id = 0;
  for (int b = 0; b < 4; ++b) id |= static_cast<uint32_t>(instance[b]) << (8 * b);
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    // Searches by id because SDL's indexes shift when devices come and go. If the device has left
    // since the enumeration, the loop finds nothing and the result is E_FAIL.
    if (static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(i)) != id) continue;
    SDL_Joystick* joystick = SDL_JoystickOpen(i);
    if (!joystick) return E_FAIL;
    DirectInputDevice* device = new DirectInputDevice;
    device->joystick_ = joystick;
    device->simulatedAxes_ =
        SimulatedAxes(VendorProductWord(SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick)));
    // A failed haptic open leaves a null handle: the joystick still works, but has no real force
    // feedback.
    if (SDL_WasInit(SDL_INIT_HAPTIC) && SDL_JoystickIsHaptic(joystick) == SDL_TRUE)
      device->haptic_ = SDL_HapticOpenFromJoystick(joystick);
    *out = device;
    return DI_OK;
  }
  return E_FAIL;
}

DirectInputDevice::~DirectInputDevice() {
  // The haptic handle was opened from the joystick, so it is closed first.
  if (haptic_) SDL_HapticClose(Haptic(haptic_));
  if (joystick_) SDL_JoystickClose(Joystick(joystick_));
}

void DirectInputDevice::Release() { delete this; }

bool DirectInputDevice::IsAttached() const { return joystick_ && SDL_JoystickGetAttached(Joystick(joystick_)); }

// Builds the same identity as the enumeration, but from the open handle, so it can be passed to
// CreateDirectInputDevice. *out is written only on success.
HRESULT DirectInputDevice::GetDeviceInfo(DIDEVICEINSTANCEA* out) const {
  if (!out) return DIERR_INVALIDPARAM;
  if (!IsAttached()) return DIERR_INPUTLOST;
  SDL_Joystick* joystick = Joystick(joystick_);
  DIDEVICEINSTANCEA instance;
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  for (int b = 0; b < 4; ++b) instance.guidInstance[b] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * b));
  std::memcpy(instance.guidInstance + 4, kInstanceMark, sizeof(kInstanceMark));
  ProductIdentity(SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick), instance.guidProduct);
  instance.dwDevType = 0x100u | DeviceTypeOf(SDL_JoystickGetType(joystick));
  const char* name = SDL_JoystickName(joystick);
  std::snprintf(instance.tszProductName, sizeof(instance.tszProductName), "%s", name ? name : "");
  std::snprintf(instance.tszInstanceName, sizeof(instance.tszInstanceName), "%s", name ? name : "");
  *out = instance;
  return DI_OK;
}

uint32_t DirectInputDevice::CountAxes() const {
  // SDL reports an error as a negative count, which the clamp turns into 0. The upper limit of 8
  // matches the axes GetDeviceState fills.
  return IsAttached() ? static_cast<uint32_t>(std::clamp(SDL_JoystickNumAxes(Joystick(joystick_)), 0, 8)) : 0;
}

uint32_t DirectInputDevice::CountButtons() const {
  return IsAttached() ? static_cast<uint32_t>(std::clamp(SDL_JoystickNumButtons(Joystick(joystick_)), 0, 128)) : 0;
}

// Assigns axes by fixed rules on the device's axis count and then hands out buttons in order. Each
// entry is reset first, so results of an earlier call don't linger.
HRESULT DirectInputDevice::BuildActionMap(DIACTIONA* actions, uint32_t count) const {
  if (!actions && count) return DIERR_INVALIDPARAM;
  if (!IsAttached()) return DIERR_INPUTLOST;
  const uint32_t axes = CountAxes(), buttons = CountButtons();
  // The genre sits in the top byte; actions of other genres stay unmapped.
  auto ours = [](uint32_t semantic) {
    const uint32_t genre = semantic & 0xFF000000u;
    return genre == DIVIRTUAL_DRIVING_RACE || genre == DISEM_GENRE_ANY;
  };
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    DIACTIONA& a = actions[i];
    a.mapped = false;
    a.object = DeviceObject::None;
    a.instance = 0;
    if (!ours(a.semantic) || (a.semantic & DISEM_TYPE_MASK) != DISEM_TYPE_AXIS) continue;
    DeviceObject object = DeviceObject::None;
    if (a.semantic == DIAXIS_DRIVINGR_STEER && axes >= 1) object = DeviceObject::XAxis;
    // With exactly two axes the pedals share the Y axis. From three axes on, accelerating takes Y
    // and braking Z, so the combined action stays unmapped.
    if (a.semantic == DIAXIS_DRIVINGR_ACCEL_AND_BRAKE && axes == 2) object = DeviceObject::YAxis;
    if (a.semantic == DIAXIS_DRIVINGR_ACCELERATE && axes >= 3) object = DeviceObject::YAxis;
    if (a.semantic == DIAXIS_DRIVINGR_BRAKE && axes >= 3) object = DeviceObject::ZAxis;
    if (object == DeviceObject::None) continue;
    a.mapped = true;
    a.object = object;
    any = true;
  }
  // The first pass serves buttons without the priority-2 bit, the second those with it. With two
  // buttons and the actions P2, P1, P1, the two P1 entries get buttons 0 and 1 and the P2 entry
  // stays unmapped.
  uint32_t next = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < count && next < buttons; ++i) {
      DIACTIONA& a = actions[i];
      if (!ours(a.semantic) || (a.semantic & DISEM_TYPE_MASK) != DISEM_TYPE_BUTTON) continue;
      if (((a.semantic & DISEM_PRIORITY_2) != 0) != (pass == 1)) continue;
      a.mapped = true;
      a.object = DeviceObject::Button;
      a.instance = next++;
      any = true;
    }
  }
  // S_FALSE still counts as success; it says that nothing could be mapped.
  return any ? DI_OK : S_FALSE;
}

// The format is fixed while the device is acquired; call Unacquire first to change it.
HRESULT DirectInputDevice::SetDataFormat(DataFormat format) {
  if (acquired_) return DIERR_ACQUIRED;
  format_ = format;
  return DI_OK;
}

HRESULT DirectInputDevice::SetCooperativeLevel(HWND, uint32_t flags) {
  if (acquired_) return DIERR_ACQUIRED;
  const bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
  // Equal flags mean both or neither were given; exactly one is required. The choice is checked
  // but not stored.
  return exclusive == shared ? DIERR_INVALIDPARAM : DI_OK;
}

// Equal limits are refused too, so GetDeviceState has a range of more than zero to scale into.
HRESULT DirectInputDevice::SetRange(int32_t minimum, int32_t maximum) {
  if (minimum >= maximum) return DIERR_INVALIDPARAM;
  minimum_ = minimum;
  maximum_ = maximum;
  return DI_OK;
}

// Counted in ten-thousandths of the way from centre to end: 1000 ignores the inner 10 percent. It
// takes effect at the next GetDeviceState.
HRESULT DirectInputDevice::SetDeadZone(uint32_t value) {
  if (value > 10000) return DIERR_INVALIDPARAM;
  deadZone_ = value;
  return DI_OK;
}

HRESULT DirectInputDevice::SetSaturation(uint32_t value) {
  if (value > 10000) return DIERR_INVALIDPARAM;
  saturation_ = value;
  return DI_OK;
}

HRESULT DirectInputDevice::SetAutoCenter(bool on) {
  // The setting is kept even when the hardware can't follow it, and the call still succeeds.
  autoCenter_ = on;
  if (haptic_ && (SDL_HapticQuery(Haptic(haptic_)) & SDL_HAPTIC_AUTOCENTER))
    SDL_HapticSetAutocenter(Haptic(haptic_), on ? 100 : 0);
  return DI_OK;
}

HRESULT DirectInputDevice::SetGain(uint32_t value) {
  if (value > 10000) return DIERR_INVALIDPARAM;
  gain_ = value;
  if (haptic_ && (SDL_HapticQuery(Haptic(haptic_)) & SDL_HAPTIC_GAIN))
    SDL_HapticSetGain(Haptic(haptic_), static_cast<int>(value / 100));
  return DI_OK;
}

// A data format must have been set before. Acquiring twice is harmless and returns S_FALSE.
HRESULT DirectInputDevice::Acquire() {
  if (format_ == DataFormat::None) return DIERR_INVALIDPARAM;
  if (!IsAttached()) return DIERR_INPUTLOST;
  if (acquired_) return S_FALSE;
  acquired_ = true;
  return DI_OK;
}

HRESULT DirectInputDevice::Unacquire() {
  if (!acquired_) return S_FALSE;
  acquired_ = false;
  return DI_OK;
}

// Checks the device without reading input; the values are refreshed by SDL's own updates. When the
// device is gone, the acquisition is dropped and the caller must call Acquire again.
HRESULT DirectInputDevice::Poll() {
  if (!acquired_) return DIERR_NOTACQUIRED;
  if (!IsAttached()) {
    acquired_ = false;
    return DIERR_INPUTLOST;
  }
  return DI_OK;
}

// The caller's data is written only at the very end, so a failed call leaves it unchanged.
HRESULT DirectInputDevice::GetDeviceState(uint32_t size, void* data) {
  if (format_ != DataFormat::Joystick2 || size != sizeof(DIJOYSTATE2) || !data) return DIERR_INVALIDPARAM;
  if (!acquired_) return DIERR_NOTACQUIRED;
  if (!IsAttached()) {
    acquired_ = false;
    return DIERR_INPUTLOST;
  }
  SDL_Joystick* joystick = Joystick(joystick_);
  DIJOYSTATE2 state;
  // SDL's axis numbers map to these fields in this order.
  int32_t* axes[8] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz, &state.rglSlider[0],
                      &state.rglSlider[1]};
  // Widened to double before adding, since two large limits could overflow as 32-bit integers.
  const double centre = (static_cast<double>(minimum_) + maximum_) / 2.0;
  const double half = (static_cast<double>(maximum_) - minimum_) / 2.0;
  const double dead = deadZone_ / 10000.0, saturation = saturation_ / 10000.0;
  const int axisCount = std::min(SDL_JoystickNumAxes(joystick), 8);
  for (int a = 0; a < 8; ++a) {
    double d = 0.0;
    // The half step makes both ends exact: -32768 gives -1 and 32767 gives 1. Axes the device
    // lacks stay at 0 and so report the centre.
    if (a < axisCount) d = (SDL_JoystickGetAxis(joystick, a) + 0.5) / 32767.5;
    // With dead zone 1000, saturation 9000 and range ±1000, a deflection of 0.3 gives (0.3 - 0.1)
    // / 0.8 = 0.25, reported as 250. The division is reached only between the two limits, so its
    // divisor is above zero.
    double m = std::fabs(d);
    // Dead zone and saturation are measured from the centre outwards.
    if (m <= dead)
      m = 0.0;
    else if (m >= saturation)
      m = 1.0;
    else
      m = (m - dead) / (saturation - dead);
    *axes[a] = static_cast<int32_t>(std::lround(centre + (d < 0 ? -m : m) * half));
  }
  const int hats = std::min(SDL_JoystickNumHats(joystick), 4);
  for (int h = 0; h < 4; ++h) {
    // All ones means centred; hats the device lacks keep it. Angles are hundredths of a degree
    // clockwise from up, so right is 9000.
    state.rgdwPOV[h] = 0xFFFFFFFFu;
    if (h >= hats) continue;
    switch (SDL_JoystickGetHat(joystick, h)) {
      case SDL_HAT_UP: state.rgdwPOV[h] = 0; break;
      case SDL_HAT_RIGHTUP: state.rgdwPOV[h] = 4500; break;
      case SDL_HAT_RIGHT: state.rgdwPOV[h] = 9000; break;
      case SDL_HAT_RIGHTDOWN: state.rgdwPOV[h] = 13500; break;
      case SDL_HAT_DOWN: state.rgdwPOV[h] = 18000; break;
      case SDL_HAT_LEFTDOWN: state.rgdwPOV[h] = 22500; break;
      case SDL_HAT_LEFT: state.rgdwPOV[h] = 27000; break;
      case SDL_HAT_LEFTUP: state.rgdwPOV[h] = 31500; break;
      default: break;
    }
  }
  const int buttons = std::min(SDL_JoystickNumButtons(joystick), 128);
  // A pressed button sets the high bit.
  for (int b = 0; b < buttons; ++b) state.rgbButtons[b] = SDL_JoystickGetButton(joystick, b) ? 0x80 : 0;
  std::memcpy(data, &state, sizeof(state));
  return DI_OK;
}

// A simulated count takes precedence over real hardware, and either is limited to two axes.
uint32_t DirectInputDevice::CountForceFeedbackAxes() const {
  if (simulatedAxes_) return std::min<uint32_t>(simulatedAxes_, 2);
  if (!haptic_) return 0;
  return static_cast<uint32_t>(std::clamp(SDL_HapticNumAxes(Haptic(haptic_)), 0, 2));
}

HRESULT DirectInputDevice::SendForceFeedbackCommand(uint32_t command) {
  if (CountForceFeedbackAxes() == 0) return DIERR_UNSUPPORTED;
  if (command == DISFFC_SETACTUATORSON)
    actuatorsOn_ = true;
  else if (command == DISFFC_SETACTUATORSOFF)
    actuatorsOn_ = false;
  else
    return DIERR_INVALIDPARAM;
  return DI_OK;
}

// The effect is sent at once, so a refusal by the hardware shows up here and the unfinished object
// is deleted. The caller owns the result.
HRESULT DirectInputDevice::CreateEffect(EffectType type, const DIEFFECT& effect, DirectInputEffect** out) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (CountForceFeedbackAxes() == 0) return DIERR_UNSUPPORTED;
  DirectInputEffect* created = new DirectInputEffect(this, type);
  const HRESULT result = created->Send(effect);
  if (!Succeeded(result)) {
    delete created;
    return result;
  }
  *out = created;
  return DI_OK;
}

DirectInputEffect::~DirectInputEffect() {
  // A negative id means nothing is uploaded, which is also the case on a purely simulated device.
  if (hapticId_ >= 0 && device_->haptic_) SDL_HapticDestroyEffect(Haptic(device_->haptic_), hapticId_);
}

void DirectInputEffect::Release() { delete this; }

// Uploads a new effect the first time and updates it in place afterwards. Without a haptic handle
// only the record is kept.
HRESULT DirectInputEffect::Send(const DIEFFECT& effect) {
  const HapticRecord record = ToRecord(type_, effect);
  if (device_->haptic_) {
    SDL_HapticEffect h = ToSdl(record);
    SDL_Haptic* haptic = Haptic(device_->haptic_);
    if (hapticId_ < 0) {
      hapticId_ = SDL_HapticNewEffect(haptic, &h);
      if (hapticId_ < 0) return E_FAIL;
    } else if (SDL_HapticUpdateEffect(haptic, hapticId_, &h) != 0) {
      return E_FAIL;
    }
  }
  // Stored only after SDL has accepted the effect, so a failed send keeps the last good parameters
  // and doesn't raise the count.
  parameters_ = effect;
  sent_ = record;
  ++sends_;
  return DI_OK;
}

// The flags are ignored: the whole effect is sent each time.
HRESULT DirectInputEffect::SetParameters(const DIEFFECT& effect, uint32_t) { return Send(effect); }

HRESULT DirectInputEffect::Start(uint32_t iterations, uint32_t) {
  if (!device_->acquired_) return DIERR_NOTACQUIRED;
  if (device_->haptic_) {
    // After Unload the id is negative, so the kept parameters are uploaded again before running.
    if (hapticId_ < 0 && !Succeeded(Send(parameters_))) return E_FAIL;
    const Uint32 count = iterations == INFINITE ? SDL_HAPTIC_INFINITY : iterations;
    if (SDL_HapticRunEffect(Haptic(device_->haptic_), hapticId_, count) != 0) return E_FAIL;
  }
  started_ = true;
  return DI_OK;
}

HRESULT DirectInputEffect::Stop() {
  if (device_->haptic_ && hapticId_ >= 0) SDL_HapticStopEffect(Haptic(device_->haptic_), hapticId_);
  started_ = false;
  return DI_OK;
}

// The parameters stay in place, which is what lets a later Start restore the effect.
HRESULT DirectInputEffect::Unload() {
  Stop();
  if (device_->haptic_ && hapticId_ >= 0) SDL_HapticDestroyEffect(Haptic(device_->haptic_), hapticId_);
  hapticId_ = -1;
  return DI_OK;
}

}  // namespace PLATFORM
