#pragma once
// How a car is driven, measured on the client and mirrored on the server
// (ServerBoost.h): "DriftingAmount.Drift" (0 to 1) and "AirtimeAmount.
// Status"/"Airtime". The boost's recharge and the scores read them. Beside
// them the pack control of a race (`DistanceNitro`: an automatic extra drive
// from how far the car is behind the leader) and the boost start sound
// (`BoostSounds`).

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"

namespace KGAME {

class BoostCarView;
class Car;
class CarBoost;

// What the measurements read of a car.
struct DrivingStyleSample {
  bool onGround = false;
  bool reverseGear = false;
  KCORE::Vector3 velocity;
  KCORE::Vector3 forward;
};

DrivingStyleSample SampleDrivingStyle(const Car& car);

// "<car>.DriftingAmount" on the client.
class DriftingAmount : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DriftingAmount";
  DriftingAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // The drift of one sample: 2 (1 - forward speed / speed) up to 1 above
  // the speed threshold, on the ground and not in reverse; at or below the
  // sensitivity 0.
  static float Measure(const DrivingStyleSample& sample, float speedThreshold, float sensitivity);
  void Step(const DrivingStyleSample& sample);
  float GetDrift() const { return drift_.GetOr(0.0f); }

 private:
  Car* car_ = nullptr;
  KCORE::Property<float> drift_;
  float sensitivity_ = 0.1f;
  float speedThreshold_ = 5.0f;
};

// "<car>.AirtimeAmount" on the client.
class AirtimeAmount : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AirtimeAmount";
  AirtimeAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void Step(bool onGround, uint32_t stepMs);
  bool IsAirborne() const { return status_.GetOr(false); }
  int GetAirtime() const { return airtime_.GetOr(0); }

 private:
  Car* car_ = nullptr;
  KCORE::Property<bool> status_;
  KCORE::Property<int> airtime_;
};

// "<car>.DistanceNitro": the car's auto nitro factor each tick.
class DistanceNitro : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DistanceNitro";
  // The car's boost, beside the component under the player.
  static constexpr const char* kBoostName = "Boost";
  DistanceNitro(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~DistanceNitro() override;
  void Init() override;
  // The factor, then the car's extra drive: the factor plus the engine
  // boost of the car's "Boost" while that holds the engine input.
  void Update(const KENGINE::FrameRecord& frame) override;
  // Replaces the car view (owned from then on).
  void SetCarView(BoostCarView* view);
  // curve(distance behind the leader) × modifier(spread of the field).
  float Factor(float distanceToFirst, float totalDistance) const;
  float GetFactor() const { return factor_; }
  bool IsEnabled() const { return enabled_; }
  const KCORE::HermiteCurve& GetCurve() const { return curve_; }
  const KCORE::HermiteCurve& GetModifier() const { return modifier_; }

 private:
  KCORE::HermiteCurve curve_, modifier_;
  Remote<float> distanceToFirst_, totalDistance_;
  bool multiplayer_ = false, ai_ = false, enabled_ = true;
  float factor_ = 0.0f;
  BoostCarView* view_ = nullptr;
  bool ownsView_ = false;
  KCORE::PropertyPath boostPath_;  // the car's boost, made at the first tick
};

// "<car>.BoostSounds": the boost start sound at the car.
class BoostSounds : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "BoostSounds";
  BoostSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  void Init() override;
  void OnBoostingChanged(bool boosting);
  uint32_t GetStartSoundId() const { return startSound_; }

 protected:
  void OnEventsLoaded() override;

 private:
  Car* car_ = nullptr;
  bool human_ = true;
  uint32_t startSound_ = 0;
};

}  // namespace KGAME
