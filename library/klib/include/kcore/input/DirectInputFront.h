#pragma once
// Steering wheels and other game controllers that are not pads: up to two
// DirectInput devices found at start-up (pads are left to the XInput
// layer), prepared with the extended joystick format, ranges of ±10000,
// dead zone, saturation and a response curve, polled by the input reader,
// and a small force-feedback engine (spring, dampers, constant force,
// bumps, rumble, vibration and waveforms) with pause and resume. The game
// controllers reach all of it through the front, under the reader's lock.

#include <cstdint>

#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "platform/input/DirectInput.h"

namespace KCORE {

struct DirectInputDeviceList {
  PLATFORM::DIJOYSTATE2 states[2];
  int32_t curves[2][1024] = {};
  char names[2][260] = {};
  uint8_t identities[2][16] = {};
  uint8_t joystick[2] = {};
  uint8_t driving[2] = {};
  uint8_t gamepad[2] = {};
  PLATFORM::DirectInputDevice* devices[2] = {};
  uint32_t feedbackAxes[2] = {};
  PLATFORM::DIJOYSTATE2 backups[2];
  uint8_t actuatorsOn[2] = {};
  uint8_t autoCenter[2] = {};
};

// Force-feedback effect kinds of IsPlaying and StopEffect.
enum FeedbackKind : uint32_t {
  kSpring = 0,
  kConstantForce = 1,
  kDamper = 2,
  kConstantSecond = 3,
  kBump = 4,
  kRumble = 5,
  kVibration = 6,
  kNegativeDamper = 7,
  kWaveform = 8,
  kPaused = 9,
};

class DirectInputManager {
 public:
  // clock: where bumps read the time (null: the default source).
  explicit DirectInputManager(PLATFORM::HWND window, TimeSource* clock = nullptr);
  ~DirectInputManager();
  DirectInputManager(const DirectInputManager&) = delete;
  DirectInputManager& operator=(const DirectInputManager&) = delete;

  DirectInputDeviceList& GetList() { return list_; }
  const DirectInputDeviceList& GetList() const { return list_; }
  // A device found at start-up and still plugged in.
  bool IsPresent(uint32_t device) const { return device < 2 && list_.devices[device] && list_.devices[device]->IsAttached(); }
  void SetResponseCurve(uint32_t device, int32_t percent);
  int32_t GetCurveValue(uint32_t device, uint32_t index) const;
  void SetDeadZone(uint32_t device, uint32_t value);
  void SetAutoCenter(uint32_t device, bool on);
  PLATFORM::HRESULT Poll(PLATFORM::DIJOYSTATE2 out[2]);
  int32_t Sine(uint32_t degrees) const { return sine_[degrees % 360]; }

  // Force feedback, per device.
  PLATFORM::HRESULT SetGain(uint32_t device, uint32_t percent);
  PLATFORM::HRESULT SetSpring(uint32_t device, int32_t offset, int32_t saturation, int32_t coefficient);
  PLATFORM::HRESULT SetDamper(uint32_t device, int32_t coefficient);
  PLATFORM::HRESULT SetNegativeDamper(uint32_t device, int32_t coefficient);
  PLATFORM::HRESULT SetConstantForce(uint32_t device, int32_t magnitude);
  PLATFORM::HRESULT SetDirectionalForce(uint32_t device, int32_t magnitude, int32_t angle);
  PLATFORM::HRESULT Bump(uint32_t device, int32_t magnitude);
  PLATFORM::HRESULT PlayRumble(uint32_t device, int32_t magnitude);
  PLATFORM::HRESULT PlayVibration(uint32_t device, int32_t magnitude);
  PLATFORM::HRESULT PlayWaveform(uint32_t device, uint32_t wave, int32_t magnitude, uint32_t periodMs);
  // The vibration operation of the controllers: kinds 5, 6, 7 and waves.
  PLATFORM::HRESULT PlayVibrationKind(uint32_t device, uint32_t kind, int32_t magnitude, uint32_t periodMs);
  void StopVibrations(uint32_t device);
  void Pause(uint32_t device);
  void Resume(uint32_t device);
  bool IsPlaying(uint32_t device, uint32_t kind) const;
  void StopEffect(uint32_t device, uint32_t kind);
  // The effect of a kind (null until created), for inspection.
  PLATFORM::DirectInputEffect* GetEffect(uint32_t device, uint32_t kind) const;
  int32_t GetLastBumpMagnitude(uint32_t device) const { return params_[device & 1].bumpMagnitude; }
  // Releases the effects and the devices.
  void Release();

 private:
  struct EffectSlot {
    uint8_t playing = 0;
    PLATFORM::DirectInputEffect* effect = nullptr;
  };
  struct Parameters {
    int32_t springOffset = 0, springSaturation = 0, springCoefficient = 0;
    int32_t constant = 0, angle = 0;
    int32_t damper = 0, negativeDamper = 0;
    int32_t rumble = 0, vibration = 0;
    uint32_t wave = 0;
    int32_t waveMagnitude = 0;
    uint32_t wavePeriod = 0;
    uint64_t bumpTimeMs = 0;
    int32_t bumpMagnitude = 0;
    bool bumped = false;
  };

  void Find(PLATFORM::HWND window);
  void ResetCaches();
  PLATFORM::HRESULT PollDevice(uint32_t device);
  void MatchActuators(uint32_t device);
  EffectSlot* Slot(uint32_t device, uint32_t kind);
  const EffectSlot* Slot(uint32_t device, uint32_t kind) const;
  bool CanPlay(uint32_t device, bool evenPaused) const;
  // Update-or-create, then start; same parameters on a playing effect do
  // nothing.
  PLATFORM::HRESULT Play(uint32_t device, uint32_t kind, PLATFORM::EffectType type, const PLATFORM::DIEFFECT& effect,
                         bool changed, bool restart);
  PLATFORM::HRESULT PlayPeriodic(uint32_t device, uint32_t kind, PLATFORM::EffectType type, int32_t magnitude,
                                 uint32_t periodUs, int32_t* remembered);
  void Stop(uint32_t device, uint32_t kind);
  void Unload(uint32_t device, uint32_t kind);
  PLATFORM::DIEFFECT Common(uint32_t device) const;
  PLATFORM::HRESULT StartSpring(uint32_t device, int32_t offset, int32_t saturation, int32_t coefficient, bool force);
  PLATFORM::HRESULT StartDamper(uint32_t device, int32_t coefficient, bool force);

  DirectInputDeviceList list_;
  PLATFORM::DIJOYSTATE2 merged_[2];
  int32_t curveCopy_[2][1024] = {};
  uint8_t paused_[2] = {};
  EffectSlot conditions_[2][8];
  EffectSlot constant_[2][8];
  EffectSlot periodic_[2][8];
  uint8_t resume_[2][10] = {};
  uint8_t restartSpring_[2] = {};
  uint8_t restartDamper_[2] = {};
  int32_t sine_[360] = {};
  Parameters params_[2];
  Timer clock_;
};

class DirectInputFront {
 public:
  explicit DirectInputFront(PLATFORM::HWND window, TimeSource* clock = nullptr);
  ~DirectInputFront();

  // The reader installs the tick's states (under its own lock).
  void SetState(const PLATFORM::DIJOYSTATE2 states[2]);
  const PLATFORM::DIJOYSTATE2& GetState(uint32_t device) const { return current_[device & 1]; }
  bool IsButtonDown(uint32_t device, uint32_t button) const;
  bool WasButtonPressed(uint32_t device, uint32_t button) const;
  bool IsPresent(uint32_t device) const;
  // kind 0 driving device, 1 joystick, 2 gamepad.
  bool IsKind(uint32_t device, uint32_t kind) const;
  const char* GetProductName(uint32_t device) const;
  const uint8_t* GetProductIdentity(uint32_t device) const;
  bool HasForceFeedback(uint32_t device) const;
  void SetResponseCurve(uint32_t device, int32_t percent);
  int32_t GetCurveValue(uint32_t device, uint32_t index) const;
  void SetDeadZone(uint32_t device, uint32_t value);
  void SetAutoCenter(uint32_t device, bool on);
  PLATFORM::HRESULT Poll(PLATFORM::DIJOYSTATE2 out[2]);
  uint32_t GetDeviceWord() const { return word_; }
  void SetLock(ThreadSafeObject* lock) { lock_ = lock; }
  DirectInputManager& GetManager() { return manager_; }

  // Runs an operation on the devices under the reader's lock.
  template <class F>
  auto Locked(F&& f) {
    if (!lock_) return f(manager_);
    ScopedLock hold(*lock_);
    return f(manager_);
  }

 private:
  PLATFORM::DIJOYSTATE2 current_[2];
  uint32_t word_ = 0;
  DirectInputManager manager_;
  ThreadSafeObject* lock_ = nullptr;
  PLATFORM::DIJOYSTATE2 previous_[2];
};

}  // namespace KCORE
