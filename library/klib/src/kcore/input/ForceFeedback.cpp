// The force-feedback engine of the DirectInput manager: effects created on
// first use, afterwards only changed when their parameters differ, started
// for one iteration; pause and resume of all effects of a device.

#include <algorithm>

#include "kcore/input/DirectInputFront.h"

namespace KCORE {
namespace {

using namespace PLATFORM;

// The second axis gets the same condition in the spring and both dampers: no offset, coefficients
// and saturations of 8000 and a dead band of 500.
constexpr DICONDITION kFixedY{0, 8000, 8000, 8000, 8000, 500};

}  // namespace

// Reuses the const lookup so that the kind table exists once; the cast is valid because this
// object is not const.
DirectInputManager::EffectSlot* DirectInputManager::Slot(uint32_t device, uint32_t kind) {
  return const_cast<EffectSlot*>(static_cast<const DirectInputManager*>(this)->Slot(device, kind));
}

// A kind outside the table gives null. Stop, Unload and IsPlaying test for that, but Play does
// not, so it must be given a kind listed here.
const DirectInputManager::EffectSlot* DirectInputManager::Slot(uint32_t device, uint32_t kind) const {
  const uint32_t d = device & 1;
  switch (kind) {
    case kSpring: return &conditions_[d][0];
    case kDamper: return &conditions_[d][1];
    case kNegativeDamper: return &conditions_[d][2];
    case kConstantForce: return &constant_[d][0];
    case kConstantSecond: return &constant_[d][1];
    case kBump: return &periodic_[d][0];
    case kRumble: return &periodic_[d][1];
    case kVibration: return &periodic_[d][2];
    case kWaveform: return &periodic_[d][3];
    default: return nullptr;
  }
}

DirectInputEffect* DirectInputManager::GetEffect(uint32_t device, uint32_t kind) const {
  const EffectSlot* slot = Slot(device, kind);
  return slot ? slot->effect : nullptr;
}

// The presence test comes first because it guards the array indexes after it. evenPaused lets a
// bump through during a pause.
bool DirectInputManager::CanPlay(uint32_t device, bool evenPaused) const {
  return IsPresent(device) && list_.feedbackAxes[device] != 0 && (evenPaused || !paused_[device]);
}

// The shared base of all the effects: full gain, no trigger button, endless duration and a
// direction along the first axis. Callers override what differs. At least one axis is declared.
DIEFFECT DirectInputManager::Common(uint32_t device) const {
  DIEFFECT e;
  e.flags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  e.gain = DI_FFNOMINALMAX;
  e.triggerButton = INFINITE;
  e.axisCount = std::max<uint32_t>(1, list_.feedbackAxes[device]);
  e.direction[0] = 1;
  e.direction[1] = 0;
  e.duration = INFINITE;
  return e;
}

// Brings one effect to the wanted state with as few device calls as possible. A playing effect is
// changed in place, a missing one is created, and a stopped one gets its parameters before it
// starts. Playing, unchanged and without restart means no device call at all. Callers store their
// parameters only on success, so a failure is tried again with the next call.
HRESULT DirectInputManager::Play(uint32_t device, uint32_t kind, EffectType type, const DIEFFECT& effect,
                                 bool changed, bool restart) {
  EffectSlot* slot = Slot(device, kind);
  if (slot->playing) {
    if (changed) {
      // Only the type-specific values and the direction are sent while it plays; other fields,
      // such as duration, keep what they had.
      const HRESULT r = slot->effect->SetParameters(effect, DIEP_TYPESPECIFICPARAMS | DIEP_DIRECTION);
      if (!Succeeded(r)) return r;
    }
    if (!restart) return DI_OK;
  } else if (!slot->effect) {
    const HRESULT r = list_.devices[device]->CreateEffect(type, effect, &slot->effect);
    if (!Succeeded(r)) return r;
    if (!slot->effect) return E_FAIL;
  } else if (changed) {
    // A stopped effect gets the complete set.
    const HRESULT r = slot->effect->SetParameters(effect, DIEP_ALL);
    if (!Succeeded(r)) return r;
  }
  // Start needs an acquired device, and acquiring one that is already held is harmless.
  list_.devices[device]->Acquire();
  const HRESULT r = slot->effect->Start(1, 0);
  if (Succeeded(r)) slot->playing = 1;
  return r;
}

// The effect object survives, so a later Start can use the parameters it still holds.
void DirectInputManager::Stop(uint32_t device, uint32_t kind) {
  EffectSlot* slot = Slot(device, kind);
  if (!slot || !slot->playing || !slot->effect) return;
  list_.devices[device]->Acquire();
  slot->effect->Stop();
  slot->playing = 0;
}

// Unlike Stop, this destroys the effect, so the next Play must create it anew.
void DirectInputManager::Unload(uint32_t device, uint32_t kind) {
  EffectSlot* slot = Slot(device, kind);
  if (!slot || !slot->effect) return;
  list_.devices[device]->Acquire();
  slot->effect->Unload();
  slot->effect->Release();
  slot->effect = nullptr;
  slot->playing = 0;
}

HRESULT DirectInputManager::SetGain(uint32_t device, uint32_t percent) {
  if (!IsPresent(device)) return E_FAIL;
  // DirectInput gain runs from 0 to 10000: 75 percent becomes 7500, and anything over 100 counts
  // as 100.
  return list_.devices[device]->SetGain(std::min<uint32_t>(percent, 100) * 100);
}

// force covers the first call, when no effect exists and the remembered numbers might by chance
// equal the new ones.
HRESULT DirectInputManager::StartSpring(uint32_t device, int32_t offset, int32_t saturation, int32_t coefficient,
                                        bool force) {
  Parameters& p = params_[device];
  DIEFFECT e = Common(device);
  e.direction[0] = 1;
  e.direction[1] = 1;
  e.condition[0] = DICONDITION{offset, coefficient, coefficient, static_cast<uint32_t>(saturation),
                               static_cast<uint32_t>(saturation), 0};
  e.condition[1] = kFixedY;
  const bool changed =
      force || offset != p.springOffset || saturation != p.springSaturation || coefficient != p.springCoefficient;
  const HRESULT r = Play(device, kSpring, EffectType::Spring, e, changed, false);
  // Remembered only after success; otherwise the next identical call would look unchanged and the
  // device would keep the old values.
  if (Succeeded(r)) {
    p.springOffset = offset;
    p.springSaturation = saturation;
    p.springCoefficient = coefficient;
  }
  return r;
}

// While the negative damper plays, the request is dropped but still reported as DI_OK. The spring
// later returns with its earlier parameters, not with these.
HRESULT DirectInputManager::SetSpring(uint32_t device, int32_t offset, int32_t saturation, int32_t coefficient) {
  if (!CanPlay(device, false) || Slot(device, kNegativeDamper)->playing) return DI_OK;
  return StartSpring(device, offset, saturation, coefficient, !Slot(device, kSpring)->effect);
}

HRESULT DirectInputManager::StartDamper(uint32_t device, int32_t coefficient, bool force) {
  Parameters& p = params_[device];
  DIEFFECT e = Common(device);
  e.condition[0] = DICONDITION{0, coefficient, coefficient, 10000, 10000, 0};
  e.condition[1] = kFixedY;
  const HRESULT r = Play(device, kDamper, EffectType::Damper, e, force || coefficient != p.damper, false);
  if (Succeeded(r)) p.damper = coefficient;
  return r;
}

// Gives way to the negative damper just as SetSpring does.
HRESULT DirectInputManager::SetDamper(uint32_t device, int32_t coefficient) {
  if (!CanPlay(device, false) || Slot(device, kNegativeDamper)->playing) return DI_OK;
  return StartDamper(device, coefficient, !Slot(device, kDamper)->effect);
}

// Spring and damper would work against this effect, so they are stopped and marked; StopEffect
// starts the marked ones again once the negative damper ends.
HRESULT DirectInputManager::SetNegativeDamper(uint32_t device, int32_t coefficient) {
  if (!CanPlay(device, false)) return DI_OK;
  if (Slot(device, kDamper)->playing) {
    Stop(device, kDamper);
    restartDamper_[device] = 1;
  }
  if (Slot(device, kSpring)->playing) {
    Stop(device, kSpring);
    restartSpring_[device] = 1;
  }
  Parameters& p = params_[device];
  DIEFFECT e = Common(device);
  // A damper resists motion, so the negated coefficient makes the device push along with it. The
  // positive number is what gets remembered and compared.
  e.condition[0] = DICONDITION{0, -coefficient, -coefficient, 10000, 10000, 0};
  e.condition[1] = kFixedY;
  const bool changed = !Slot(device, kNegativeDamper)->effect || coefficient != p.negativeDamper;
  const HRESULT r = Play(device, kNegativeDamper, EffectType::Damper, e, changed, false);
  if (Succeeded(r)) p.negativeDamper = coefficient;
  return r;
}

// The sign of the magnitude carries the direction, because the direction vector stays fixed.
HRESULT DirectInputManager::SetConstantForce(uint32_t device, int32_t magnitude) {
  if (!CanPlay(device, false)) return DI_OK;
  Parameters& p = params_[device];
  DIEFFECT e = Common(device);
  e.constantMagnitude = magnitude;
  const bool changed = !Slot(device, kConstantForce)->effect || magnitude != p.constant;
  const HRESULT r = Play(device, kConstantForce, EffectType::ConstantForce, e, changed, false);
  if (Succeeded(r)) p.constant = magnitude;
  return r;
}

HRESULT DirectInputManager::SetDirectionalForce(uint32_t device, int32_t magnitude, int32_t angle) {
  // C++ remainders keep the sign, so -90 % 360 is -90; adding 360 and reducing again gives 270.
  const uint32_t degrees = static_cast<uint32_t>(((angle % 360) + 360) % 360);
  // Only the part of the force along the steering axis is played. The sine is scaled by 1000, so
  // 8000 at 30 degrees gives 8000 * 500 / 1000 = 4000.
  const HRESULT r = SetConstantForce(device, magnitude * Sine(degrees) / 1000);
  if (Succeeded(r)) params_[device & 1].angle = static_cast<int32_t>(degrees);
  return r;
}

// Bumps that follow within 150 ms add up, to 10000 at most: 6000 followed by 7000 plays 10000. The
// stored magnitude is the total, so a third bump builds on both.
HRESULT DirectInputManager::Bump(uint32_t device, int32_t magnitude) {
  if (!CanPlay(device, true)) return DI_OK;
  Parameters& p = params_[device];
  clock_.Update();
  const uint64_t now = clock_.GetTotalUs() / 1000;
  const uint64_t second = now / 1000, ms = now % 1000;
  const uint64_t lastSecond = p.bumpTimeMs / 1000, lastMs = p.bumpTimeMs % 1000;
  int32_t total = magnitude;
  // The times are unsigned: within one second a smaller ms would wrap to a huge difference and
  // fail the test. Across a second boundary 1000 is added: from 1900 ms to 2040 ms it is 40 + 1000
  // - 900 = 140, still inside the window.
  if (p.bumped && ((second == lastSecond && ms - lastMs < 151) ||
                   (second == lastSecond + 1 && ms + 1000 - lastMs <= 150)))
    total += p.bumpMagnitude;
  total = std::min(total, 10000);
  DIEFFECT e = Common(device);
  // Microseconds: 150 ms holds two of the 75 ms periods set below, and the envelope fades the last
  // 20 ms or so to nothing.
  e.duration = 150000;
  e.periodic = DIPERIODIC{static_cast<uint32_t>(std::max(total, 0)), 0, 0, 75000};
  e.hasEnvelope = true;
  e.envelope = DIENVELOPE{0, 0, 0, 19999};
  // The playing flag stays set after the bump has run out, so restart is needed to make it sound
  // again.
  const HRESULT r = Play(device, kBump, EffectType::Square, e, true, true);
  p.bumpTimeMs = now;
  p.bumpMagnitude = total;
  p.bumped = true;
  return r;
}

// The period is not compared, so each kind must always come with the same one; a new period alone
// would not reach the device. remembered points into the device's parameters and is updated only
// on success.
HRESULT DirectInputManager::PlayPeriodic(uint32_t device, uint32_t kind, EffectType type, int32_t magnitude,
                                         uint32_t periodUs, int32_t* remembered) {
  DIEFFECT e = Common(device);
  e.periodic = DIPERIODIC{static_cast<uint32_t>(std::max(magnitude, 0)), 0, 0, periodUs};
  const bool changed = !Slot(device, kind)->effect || magnitude != *remembered;
  const HRESULT r = Play(device, kind, type, e, changed, false);
  if (Succeeded(r)) *remembered = magnitude;
  return r;
}

HRESULT DirectInputManager::PlayRumble(uint32_t device, int32_t magnitude) {
  return PlayPeriodic(device, kRumble, EffectType::Sine, magnitude, 65000, &params_[device].rumble);
}

HRESULT DirectInputManager::PlayVibration(uint32_t device, int32_t magnitude) {
  return PlayPeriodic(device, kVibration, EffectType::Square, magnitude, 100000, &params_[device].vibration);
}

HRESULT DirectInputManager::PlayWaveform(uint32_t device, uint32_t wave, int32_t magnitude, uint32_t periodMs) {
  static constexpr EffectType kWaves[5] = {EffectType::Sine, EffectType::Square, EffectType::Triangle,
                                           EffectType::SawtoothUp, EffectType::SawtoothDown};
  // A wave number of 5 or more falls back to the sine.
  const EffectType type = kWaves[wave < 5 ? wave : 0];
  EffectSlot* slot = Slot(device, kWaveform);
  // An effect's type is fixed when it is created, so another waveform needs a new effect.
  if (slot->effect && slot->effect->GetType() != type) Unload(device, kWaveform);
  Parameters& p = params_[device];
  DIEFFECT e = Common(device);
  // Milliseconds become microseconds, with 150 ms as the longest period: 200 is played as 150000.
  const uint32_t period = std::min<uint32_t>(periodMs, 150) * 1000;
  e.periodic = DIPERIODIC{static_cast<uint32_t>(std::max(magnitude, 0)), 0, 0, period};
  const bool changed = !slot->effect || wave != p.wave || magnitude != p.waveMagnitude || period != p.wavePeriod;
  const HRESULT r = Play(device, kWaveform, type, e, changed, false);
  if (Succeeded(r)) {
    p.wave = wave;
    p.waveMagnitude = magnitude;
    p.wavePeriod = period;
  }
  return r;
}

HRESULT DirectInputManager::PlayVibrationKind(uint32_t device, uint32_t kind, int32_t magnitude, uint32_t periodMs) {
  if (!CanPlay(device, false)) return DI_OK;
  // Kinds 5, 6 and 7 have slots of their own; the rest share the waveform slot, where the kind is
  // the wave number.
  const uint32_t chosen = kind == 5 ? kRumble : kind == 6 ? kVibration : kind == 7 ? kNegativeDamper : kWaveform;
  // Only one vibration plays at a time. StopEffect is used rather than Stop so that ending a
  // negative damper also brings back the spring and damper it suspended.
  for (uint32_t other : {kRumble, kVibration, kNegativeDamper, kWaveform})
    if (other != chosen && Slot(device, other)->playing) StopEffect(device, other);
  switch (chosen) {
    case kRumble: return PlayRumble(device, magnitude);
    case kVibration: return PlayVibration(device, magnitude);
    case kNegativeDamper: return SetNegativeDamper(device, magnitude);
    default: return PlayWaveform(device, kind, magnitude, periodMs);
  }
}

void DirectInputManager::StopVibrations(uint32_t device) {
  if (!IsPresent(device)) return;
  for (uint32_t kind : {kWaveform, kNegativeDamper, kRumble, kVibration}) StopEffect(device, kind);
}

bool DirectInputManager::IsPlaying(uint32_t device, uint32_t kind) const {
  // The pause is a state of the device without an effect slot, so it is answered before the
  // lookup.
  if (kind == kPaused) return paused_[device & 1] != 0;
  const EffectSlot* slot = Slot(device, kind);
  return slot && slot->playing;
}

// Ending the paused kind means resuming. An effect that is not playing is left alone, and that
// includes one held by a pause: its resume mark stays set, so resume first if it must end for
// good.
void DirectInputManager::StopEffect(uint32_t device, uint32_t kind) {
  if (!IsPresent(device)) return;
  if (kind == kPaused) {
    Resume(device);
    return;
  }
  if (!IsPlaying(device, kind)) return;
  Stop(device, kind);
  // The spring and damper the negative damper suspended come back, except
  // during a pause, whose resume restarts what was playing.
  if (kind == kNegativeDamper && !paused_[device]) {
    // A marked effect already exists, and with changed false the empty DIEFFECT is never sent; the
    // effect restarts with the parameters it holds.
    if (restartSpring_[device]) Play(device, kSpring, EffectType::Spring, DIEFFECT(), false, false);
    if (restartDamper_[device]) Play(device, kDamper, EffectType::Damper, DIEFFECT(), false, false);
    restartSpring_[device] = restartDamper_[device] = 0;
  }
}

// Only effects playing now are marked, so Resume does not wake ones that were stopped earlier.
// Bumps are left out and run to their end. A second call returns at CanPlay and leaves the marks
// intact.
void DirectInputManager::Pause(uint32_t device) {
  if (!CanPlay(device, false)) return;
  paused_[device] = 1;
  for (uint32_t kind : {kSpring, kConstantForce, kDamper, kRumble, kVibration, kNegativeDamper, kWaveform}) {
    if (!Slot(device, kind)->playing) continue;
    resume_[device][kind] = 1;
    Stop(device, kind);
  }
}

void DirectInputManager::Resume(uint32_t device) {
  if (!IsPresent(device) || !paused_[device]) return;
  paused_[device] = 0;
  // The kinds must match the list in Pause, or a marked effect would never start again.
  for (uint32_t kind : {kSpring, kConstantForce, kDamper, kRumble, kVibration, kNegativeDamper, kWaveform}) {
    if (!resume_[device][kind]) continue;
    resume_[device][kind] = 0;
    // The effect still holds its remembered parameters: start it again.
    EffectSlot* slot = Slot(device, kind);
    if (!slot->effect) continue;
    list_.devices[device]->Acquire();
    if (Succeeded(slot->effect->Start(1, 0))) slot->playing = 1;
  }
}

}  // namespace KCORE
