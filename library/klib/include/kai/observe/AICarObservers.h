#pragma once
// Per-car observers sampled once per frame (BeginFrame) so every AI reader
// of the frame sees the same values, the per-car hub that holds them with
// the getters, and PlayerInterface, the single entry point to one car.

#include "kai/observe/AIGetters.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class Car;
class CarHealth;
class PlayerRaceStatus;
}  // namespace KGAME

namespace KAI {

class AIGameResultsObserver;
class AITrackObserver;
class AIv1Profile;

class AIObserverCarSpeed : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverCarSpeed";
  AIObserverCarSpeed(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  // One sample of the bound velocity getter.
  void Sample();
  void Bind(const AIGetterVelocity* velocity) { velocity_ = velocity; }

  float speed = 0.0f;            // m/s
  float speedKmh = 0.0f;         // km/h
  float horizontalSpeed = 0.0f;  // m/s, ignoring y

 private:
  const AIGetterVelocity* velocity_ = nullptr;
};

class AIObserverCarHeading : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverCarHeading";
  AIObserverCarHeading(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void Sample();
  void Bind(const AIGetterCarHeading* heading) { headingGetter_ = heading; }

  KCORE::Vector3 heading;
  KCORE::Vector3 flatHeading;

 private:
  const AIGetterCarHeading* headingGetter_ = nullptr;
};

// Samples nothing: the health is read on demand.
class AIObserverCarHealth : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverCarHealth";
  AIObserverCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  float GetHealth() const;

 private:
  const AIGetterCarHealth* health_ = nullptr;
};

// "<car>.AIObservers-Car": the getters and observers of one car.
class AICarObserver : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AICarObserver";
  AICarObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  void Init() override;

  virtual const AIGetterPosition* GetPositionGetter() const { return position; }
  // The car's id (its index in "Cars.Car%i"); -1 without a car.
  int GetCarId() const;

  KGAME::Car* car = nullptr;
  KGAME::CarHealth* health = nullptr;
  const AIGetterPosition* position = nullptr;
  const AIGetterOrientation* orientation = nullptr;
  const AIGetterMass* mass = nullptr;
  const AIGetterVelocity* velocity = nullptr;
  AIGetterCarHeading* headingGetter = nullptr;
  AIGetterWrecked* wrecked = nullptr;
  AIObserverCarSpeed* speed = nullptr;
  AIObserverCarHeading* heading = nullptr;
  AIObserverCarHealth* healthObserver = nullptr;
  // Id used when no Car is bound (tests, stand-ins).
  int idOverride = -1;
};

// "<car>.PlayerInterface".
class PlayerInterface : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerInterface";
  PlayerInterface(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~PlayerInterface() override;
  void Init() override;

  virtual AICarObserver* GetCarObserver() const { return carObserver; }
  virtual AITrackObserver* GetTrackObserver() const { return trackObserver; }
  // "IsHuman" below its own path (false when created here).
  bool IsHuman() const { return isHuman_.GetOr(false); }
  void SetHuman(bool human) { isHuman_.Set(human); }

  AICarObserver* carObserver = nullptr;
  AIGameResultsObserver* gameResults = nullptr;
  // The damage tracker comes with a later part of the car: none reads as no hits.
  KENGINE::GameComponent* damageTracker = nullptr;
  AITrackObserver* trackObserver = nullptr;
  AIv1Profile* profile = nullptr;
  KGAME::PlayerRaceStatus* raceStatus = nullptr;

 private:
  KCORE::Property<bool> isHuman_;
};

}  // namespace KAI
