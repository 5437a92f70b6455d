#pragma once
// The sounds of one car: the player's engine (rpm shaped per gear, shift
// phases, load, landing, backfires), the cheaper AI engine, and tyre noise.
// Each reads its car once a frame after the simulation and only observes
// it: nothing here writes to the car or draws from the simulation's random
// numbers.

#include <cstdint>

#include "kcore/math/MathRandom.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"
#include "kgame/audio/CarSoundModel.h"
#include "kgame/car/drivetrain/GearShiftListener.h"

namespace KC {
class Body;
struct Contact;
}  // namespace KC

namespace KGAME {

class Car;
class TireEffect;

// The AI engine's reaction to the car's crashes.
class CrashReactionSoundsInterface {
 public:
  virtual ~CrashReactionSoundsInterface() = default;
  virtual void OnCrash() = 0;
};

// "<car>.EngineSounds".
class EngineSounds : public KENGINE::AudioSource, public KENGINE::ClientComponent, public GearShiftSoundsInterface {
 public:
  static constexpr const char* kClassName = "EngineSounds";
  EngineSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  ~EngineSounds() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  void OnGearShift(int gear, int direction, float duration) override { model_.OnGearShift(gear, direction, duration); }
  void OnShiftDone() override { model_.OnShiftDone(); }
  // The car was put back on the road (its reset's arguments are not used).
  void OnResetDone(int kind, bool immediate);
  // The race's countdown started.
  void OnEngineStart();
  // Drops the settings, reads them again and reloads the banks.
  void ReloadSettings();

  // The table the sound reads: the installed engine part's, else the car's.
  static KCORE::PropertyPath SettingsPathFor(const KCORE::PropertyPath& carPath, const Car* car = nullptr);
  const CARSOUND::EngineSoundTuning& GetTuning() const { return tuning_; }
  const CARSOUND::EngineSoundModel& GetModel() const { return model_; }
  const CARSOUND::EngineSoundFrame& GetLastFrame() const { return last_; }
  // The frame's step without a car (tests): sends what it computes.
  void StepWith(const CARSOUND::EngineSoundInput& input);

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  void Send(const CARSOUND::EngineSoundFrame& frame, float speedKmh, int gear, float torque);

  Car* car_ = nullptr;
  CARSOUND::EngineSoundTuning tuning_;
  CARSOUND::EngineSoundModel model_;
  CARSOUND::EngineSoundFrame last_;
  // The sound's own generator: a backfire must not take a number from the
  // simulation's.
  KCORE::RandomMT random_;
  uint32_t start_ = 0, engineStart_ = 0, backfire_ = 0;
  uint32_t rpm_ = 0, load_ = 0, speed_ = 0, stateEffect_ = 0, gear_ = 0, torque_ = 0, health_ = 0;
  uint32_t shiftStart_ = 0, postShiftStart_ = 0, landing_ = 0, tilt_ = 0, compression_ = 0;
  uint32_t flyTime_ = 0;
};

// "<car>.EngineSoundsAI".
class EngineSoundsAI : public KENGINE::AudioSource,
                       public KENGINE::ClientComponent,
                       public GearShiftSoundsInterface,
                       public CrashReactionSoundsInterface {
 public:
  static constexpr const char* kClassName = "EngineSoundsAI";
  EngineSoundsAI(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void OnGearShift(int, int, float) override {}
  void OnShiftDone() override {}
  void OnCrash() override;
  void OnEngineStart();
  // A contact of the car's body (the car's "Contact" event): one whose
  // closing speed along the contact normal reaches the table's
  // "CrashReactionSpeed" (m/s; kDefaultCrashReactionSpeed when the table
  // has none) is a crash. Scrapes and resting contacts stay below it.
  void OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact);
  static constexpr float kDefaultCrashReactionSpeed = 5.0f;
  float GetCrashReactionSpeed() const { return crashReactionSpeed_; }

  float GetLoad() const { return load_.GetLoad(); }
  bool IsCrashCounting() const { return crash_.IsCounting(); }

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  Car* car_ = nullptr;
  Car* reference_ = nullptr;
  KCORE::HermiteCurve rpmCurve_;
  float transitionTime_ = 0.0f, crashReactionTime_ = 0.0f, crashReactionSpeed_ = kDefaultCrashReactionSpeed;
  float rpmMin_ = 0.0f, rpmMax_ = 0.0f, loadMin_ = 0.0f, loadMax_ = 1.0f;
  CARSOUND::AiEngineLoad load_;
  CARSOUND::CrashReaction crash_;
  float relativeSpeed_ = 0.0f;
  uint32_t start_ = 0, engineStart_ = 0;
  uint32_t rpm_ = 0, loadRtpc_ = 0, speed_ = 0, relativeSpeedRtpc_ = 0, flyTime_ = 0, crashRtpc_ = 0;
};

// "<car>.SurfaceSounds".
class SurfaceSounds : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SurfaceSounds";
  SurfaceSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  const CARSOUND::SurfaceSkid& GetSkid() const { return skid_; }
  uint32_t GetSurfaceType() const { return surfaceType_; }

  // One tyre slot as the surface type reads it.
  struct TyreSurface {
    bool contact = false;
    uint32_t surface = 0;  // the surface under it (the level's surface table)
  };
  // The sound type of the surface under the last tyre in contact: its
  // "SoundSurfaceIndex" in the car's tyre-effect table (human or "Ai"
  // column); 0 for a surface or entry without one (a negative index too).
  // `previous` when no tyre touches the ground.
  static uint32_t SurfaceTypeOf(const TireEffect* effect, bool human, const TyreSurface* tyres, int count,
                                uint32_t previous);

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  Car* car_ = nullptr;
  TireEffect* tireEffect_ = nullptr;
  bool human_ = false;
  CARSOUND::SurfaceSkid skid_;
  uint32_t surfaceType_ = 0;
  uint32_t start_ = 0, slide_ = 0, wheelSpin_ = 0, generalSkid_ = 0, brake_ = 0, surfaceRtpc_ = 0, speed_ = 0;
};

}  // namespace KGAME
