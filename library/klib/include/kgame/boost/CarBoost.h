#pragma once
// The client's side of a car's boost and slipstream. The server decides
// (ServerBoost.h); the client asks for a boost on the driver's behalf,
// mirrors the server's values, pushes the car while it boosts (a forward
// push, or the engine's boost input), swaps the engine's turbo curve for the
// boost curve, and announces when boosting begins and ends: the car's
// effects, sounds and post-processing listen to `boostingChanged`.
//
// Slipstream: `SlipstreamAmount` measures how far the car rides in the wake
// of the cars ahead of it in the race order (0 to 1); `SlipstreamCatchup`
// turns that into a forward push, stronger while boosting.
//
// The boost manager lists every car's boost for the HUD, the AI and the
// effects.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class Body;
struct Contact;
}  // namespace KC

namespace KGAME {

class Car;
class CarHealth;
class BoostManager;

// What the boost reads of its car; the car component by default, a test
// stand-in where a whole car would only get in the way.
class BoostCarView {
 public:
  virtual ~BoostCarView() = default;
  virtual KCORE::Vector3 GetPosition() const = 0;
  virtual KCORE::Vector3 GetVelocity() const = 0;
  virtual KCORE::Vector3 GetForward() const = 0;
  virtual float GetMass() const = 0;
  // At least one of the first four tires touches the ground.
  virtual bool HasGroundContact() const = 0;
  // Adds a velocity change (a force per unit of mass over the tick).
  virtual void AddVelocity(const KCORE::Vector3& dv) = 0;
  // The engine's boost input for this tick.
  virtual void SetEngineBoostInput(float value) = 0;
  // Boost curve in (true) or the engine's own turbo curve back (false).
  virtual void SetBoostCurve(bool boosting, const KCORE::HermiteCurve& curve) = 0;
  virtual bool IsReloading() const { return false; }
  // Adds a force at a world point to the body's accumulators (the next
  // integration step takes it).
  virtual void AddForceAt(const KCORE::Vector3& force, const KCORE::Vector3& point) = 0;
};

// The contacts of one frame that a boosting, grenade-carrying car rammed the
// own car with. The record follows the attacker of the largest single
// contact impulse: a harder contact switches it to its car (the sums start
// again when the car changes); a contact of the current attacker that is no
// harder is added; others are passed over.
struct GrenadeVictimRecord {
  int count = 0;
  KCORE::Vector3 pointSum;  // the contact points in the own car's frame
  KCORE::Vector3 direction;
  float speedSum = 0.0f;    // absolute relative speeds
  const Car* attacker = nullptr;
  float largestImpulse = 0.0f;

  void Clear() { *this = GrenadeVictimRecord(); }
  void Offer(const Car* from, const KCORE::Vector3& localPoint, float impulse, float relativeSpeed);
};

// One contact of another car's body with the own car, as the grenade reads
// it: the point in the own car's frame, the contact's impulse, the closing
// speed along the normal and the own car's damage split (0 to 2: 2 when only
// the other car drove into the contact, 0 when only the own car did).
struct GrenadeContact {
  const Car* other = nullptr;
  KCORE::Vector3 localPoint;
  float impulse = 0.0f;
  float relativeSpeed = 0.0f;
  float split = 0.0f;
};

// The view of a car component (null when there is none).
BoostCarView* MakeBoostCarView(Car* car);

// "<car>.Boost" on the client.
class CarBoost : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarBoost";
  // The car's distance nitro, beside the boost under the player.
  static constexpr const char* kNitroName = "NitroAcceleration";

  CarBoost(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
           const KCORE::PropertyPath& name);
  ~CarBoost() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Copies "IsBoosting" over the early request.
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  // The push while "IsBoosting" (ticks with a step only).
  void Update(const KENGINE::FrameRecord& frame) override;
  // The boosting edge for effects and sounds.
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // The driver's (player, AI) requests; nothing when disabled.
  void TryToEnable();
  void TryToDisable();
  // The collectable manager's event: kind 1 of this car fills a little.
  void OnCollected(int carIndex, int kind);
  // The gameplay table loader's event: "BoostPower" and "VictimImpulse".
  virtual void OnBoostTableLoaded(KCORE::PropertyPath table);
  // Throws the own car clear of the attacker the record holds: from the
  // point along the car's forward axis where the contacts were, away from
  // the attacker, with a quarter of the horizontal weight upwards.
  virtual void ApplyVictimImpulse(GrenadeVictimRecord& record);
  // The force of that push and the point it acts at (world space): the
  // magnitude is speedScale (the relative-speed curve at the record's mean
  // speed) x victimImpulse x mass.
  static KCORE::Vector3 VictimForce(const GrenadeVictimRecord& record, const KCORE::Vector3& ownPosition,
                                    const KCORE::Vector3& forward, const KCORE::Vector3& attackerPosition,
                                    float speedScale, float victimImpulse, float mass, KCORE::Vector3* origin);
  // The own car's contact with another car's body (the car's contact event).
  void OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact);
  // A contact as the grenade reads it (the own body first).
  static GrenadeContact ReadGrenadeContact(const KC::Body& self, const KC::Body& other, const KC::Contact& contact);
  // For tests and the contact event alike.
  void AddGrenadeContact(const GrenadeContact& contact);
  void SetGrenadeTuning(const KCORE::HermiteCurve& relSpeedScale, float relDamageThreshold);
  // Whether the car of that id boosts, as the boost manager reports it (a
  // car it does not know does not).
  virtual bool IsCarBoosting(int carId) const;
  // A car whose boost the manager does not know is not boosting.
  void SetBoostManager(const BoostManager* manager) { boostManager_ = manager; }
  void SetCarHealth(const CarHealth* health) { health_ = health; }
  int GetGrenadeCooldown() const { return grenadeCooldownMs_; }
  const GrenadeVictimRecord& GetVictimRecord() const { return victim_; }
  float GetVictimImpulse() const { return victimImpulse_; }

  // The server's calls.
  void OnBoostStarted();
  void OnBoostStopped();
  void OnResetTimer() { boostTime_ = 0.0f; }
  void OnRechargedCompletely() { rechargedCompletely.Fire(); }

  // Replaces the car view (owned by the boost from then on).
  void SetCarView(BoostCarView* view);

  // The server's values as the client last mirrored them.
  bool IsBoosting() const;
  bool CanEnable() const;
  float GetCharge() const;
  int GetLevel() const;
  // The boost as the client expects it: the car's damage protection.
  bool IsRequested() const { return requested_; }
  bool IsActive() const { return active_; }
  bool IsEnabled() const { return enabled_; }
  float GetBoostTime() const { return boostTime_; }
  int GetCarIndex() const { return carIndex_; }
  // The engine input this boost adds to the car's drive: 1 while boosting
  // through the engine ("UseEngineBoost"), else 0.
  float GetEngineBoostShare() const { return useEngineBoost_ && IsBoosting() ? 1.0f : 0.0f; }

  KENGINE::Event boostingChanged;      // (bool boosting)
  KENGINE::Event rechargedCompletely;  // ()

 protected:
  void OnTryToEnableLocal();
  void Empty() {}
  // The distance nitro's factor, when the player has an enabled one.
  float AutoNitroShare() const;

  BoostCarView* view_ = nullptr;
  bool ownsView_ = false;
  int carIndex_ = -1;
  bool enabled_ = true;
  bool useEngineBoost_ = false;
  bool engineInputHeld_ = false;
  bool active_ = false;
  bool requested_ = false;
  float boostTime_ = 0.0f;
  KCORE::HermiteCurve boostPower_;
  KCORE::HermiteCurve turboCurve_;
  float victimImpulse_ = 0.0f;
  // The boost grenade: the contacts of the frame, the record made of them,
  // and the time until a push may come again.
  static constexpr int kGrenadeCooldownMs = 1000;
  static constexpr std::size_t kMaxGrenadeContacts = 64;
  KCORE::Array<GrenadeContact> grenadeContacts_;
  GrenadeVictimRecord victim_;
  int grenadeCooldownMs_ = 0;
  KCORE::HermiteCurve grenadeSpeedScale_;
  float grenadeDamageThreshold_ = 0.0f;
  const BoostManager* boostManager_ = nullptr;
  const CarHealth* health_ = nullptr;
  Car* contactCar_ = nullptr;  // whose contact event this boost listens to
  Remote<char> level_;
  Remote<char> exp_;
  Remote<float> charge_;
  Remote<bool> boosting_;
  Remote<bool> canEnable_;
  KCORE::PropertyFunctionHandle enableBoost_, disableBoost_, resetTimer_, recharged_;
  RpcCall tryToEnable_, tryToDisable_, awardFill_, collectableFill_, clearBoost_;
};

// The frag-charged boost of races and derbies: on the client the same.
class RageBoost : public CarBoost {
 public:
  static constexpr const char* kClassName = "RageBoost";
  RageBoost(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name)
      : CarBoost(owner, parentPath, name) {}
  // The car's reset changes nothing of the client's boost: the server's
  // boost stops on its own reset.
  virtual void OnResetDone(int, bool) {}
};

// "BoostManager": every car's boost, by car id.
class BoostManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "BoostManager";
  BoostManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  void Init() override;
  CarBoost* GetBoost(int id) const;
  bool IsCarBoosting(int id) const;
  int GetCarBoostLevel(int id) const;
  int GetCount() const { return static_cast<int>(boosts_.Size()); }

 private:
  KCORE::Array<CarBoost*> boosts_;
};

// The race order and the other cars as the slipstream sees them.
class SlipstreamField {
 public:
  virtual ~SlipstreamField() = default;
  // 1 for the leader.
  virtual int GetRacePosition(int carIndex) const = 0;
  // The car at place `place` (0 = leader) of the race order, or -1.
  virtual int GetCarAtPlace(int place) const = 0;
  virtual bool GetCarMotion(int carIndex, KCORE::Vector3& position, KCORE::Vector3& velocity) const = 0;
};

// "<car>.SlipstreamAmount" on the client.
class SlipstreamAmount : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SlipstreamAmount";
  // Below this squared speed the amount is left as it is.
  static constexpr float kMinSpeedSquared = 25.0f;
  static constexpr float kFar = 99.0f;

  SlipstreamAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~SlipstreamAmount() override;
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnBoostTableLoaded(KCORE::PropertyPath table);

  // Not owned. Without one the amount stays 0.
  void SetField(const SlipstreamField* field) { field_ = field; }
  void SetCarIndex(int index) { carIndex_ = index; }
  // Lateral distance x from the other car's line of travel and planar
  // distance z, both clamped to 0 .. 99 (a car standing still: x = 99).
  static void MeasureCar(const KCORE::Vector3& ownPosition, const KCORE::Vector3& otherPosition,
                         const KCORE::Vector3& otherVelocity, float& x, float& z);
  // One measurement from the given place and motions (the Update's body).
  float Measure(int racePosition, const KCORE::Vector3& ownPosition, const KCORE::Vector3& ownVelocity,
                float previous) const;

  float GetAmount() const { return amount_; }
  void SetCurves(const KCORE::HermiteCurve& distanceX, const KCORE::HermiteCurve& distanceZ, float minZ);

 private:
  const SlipstreamField* field_ = nullptr;
  int carIndex_ = -1;
  float amount_ = 0.0f;
  KCORE::Property<float> published_;
  KCORE::HermiteCurve distanceX_;
  KCORE::HermiteCurve distanceZ_;
  float minZ_ = 0.0f;
};

// "<car>.SlipstreamCatchup" on the client.
class SlipstreamCatchup : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SlipstreamCatchup";
  SlipstreamCatchup(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  ~SlipstreamCatchup() override;
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnBoostTableLoaded(KCORE::PropertyPath table);

  // Not owned.
  void SetCarView(BoostCarView* view) { view_ = view; }
  void SetBoost(const CarBoost* boost) { boost_ = boost; }
  // The push per unit of mass for one tick (0 when the curve gives 0 or less).
  float PushFor(float amount, uint32_t stepMs, bool boosting) const;
  void SetTuning(float catchup, float boostMultiplier, const KCORE::HermiteCurve& curve);

 private:
  BoostCarView* view_ = nullptr;
  bool ownsView_ = false;
  const CarBoost* boost_ = nullptr;
  KCORE::Property<float> amount_;
  float catchup_ = 0.0f;
  float boostMultiplier_ = 1.0f;
  KCORE::HermiteCurve curve_;
};

}  // namespace KGAME
