#pragma once
// The car's controller ("<car>.BaseController"): the one way a driver
// reaches the car. It holds four control values and writes them into the
// car every tick, and carries what race flow needs on top: locked controls,
// a forced full brake held until a countdown ends, gear and reset requests.
// PlayerController adds the local player's buttons, DemoPlayerController
// the demo and developer keys.

#include <cstdint>
#include <memory>

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/car/control/CarControlPort.h"
#include "kgame/car/control/ControllerCompanions.h"

namespace KGAME {

// Logical button codes of the input layer (the action numbers) the car
// controllers read.
namespace CarInputCode {
enum : uint32_t {
  kGearUp = 5,
  kGearDown = 6,
  kBoost = 8,
  kReset = 10,
  kMusicA = 16,
  kMusicB = 17,
};
}  // namespace CarInputCode

class BaseController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "BaseController";

  BaseController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~BaseController() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Writes the controls into the car (ApplyControls).
  void Update(const KENGINE::FrameRecord& frame) override;
  void ApplyControls(uint32_t stepMs);

  void SetControlC(float steering);
  void SetControlB(float handBrake);
  void SetFullLock(bool handBrakeOn);
  void RequestGear(int gear);
  void LockControls();
  void UnlockControls() { locked_ = false; }
  // A wrecked car takes no driving until its reset is done.
  void OnWrecked(int carIndex);
  void OnResetDone(int carIndex, bool respawn);
  void ForceFullBrake();
  void StartForcedBrake();
  // Full throttle whatever the driver does, until the countdown timer ends
  // it or a reset clears it: the car drives off on its own (the pit view).
  void StartForcedThrottle();
  void StartCountdownTimer();
  void RequestReset();

  // The car this controller drives (found at Init; tests and drivers may
  // set one). Not owned.
  void SetCar(CarControlPort* car) { car_ = car; }
  CarControlPort* GetCar() const { return car_; }
  void SetHealth(const CarWreckState* health) { health_ = health; }

  float GetBrake() const { return brake_; }
  float GetHandBrake() const { return handBrake_; }
  float GetSteering() const { return steering_; }
  float GetThrottle() const { return throttle_; }
  void SetBrake(float value) { brake_ = value; }
  void SetThrottle(float value) { throttle_ = value; }
  bool IsBrakeForced() const { return forcedBrake_; }
  bool IsThrottleForced() const { return forcedThrottle_; }
  bool AreControlsLocked() const { return locked_; }
  bool IsTimerRunning() const { return timerRunning_; }
  int32_t GetTimeLeft() const { return timeLeft_; }
  int32_t GetCountdownTime() const { return countdownTime_; }
  void SetCountdownTime(int32_t ms) { countdownTime_ = ms; }

  // Fired by RequestReset; the second when the player lets the reset
  // button go. The last two are for listeners that wait on them.
  KENGINE::Event resetRequested;
  KENGINE::Event resetReleased;
  KENGINE::Event spareA;
  KENGINE::Event spareB;

 protected:
  // The component at a path below the car, when it is a T.
  template <class T>
  T* FindUnderCar(const char* name) const {
    return dynamic_cast<T*>(FindComponent(carPath_ + KCORE::PropertyPath(name)));
  }
  KENGINE::GameComponent* FindComponent(const KCORE::PropertyPath& path) const;

  KCORE::PropertyPath carPath_;

 private:
  CarControlPort* car_ = nullptr;
  std::unique_ptr<CarControlPort> ownedCar_;  // the adapter over the car component
  int32_t countdownTime_ = 0;
  bool timerRunning_ = false;
  int32_t timeLeft_ = 0;
  bool forcedBrake_ = false;
  bool forcedThrottle_ = false;
  bool locked_ = false;
  float brake_ = 0.0f;
  float handBrake_ = 0.0f;
  float steering_ = 0.0f;
  float throttle_ = 0.0f;
  const CarWreckState* health_ = nullptr;
};

// The local player's controller: boost, reset and music buttons.
class PlayerController : public BaseController {
 public:
  static constexpr const char* kClassName = "PlayerController";

  PlayerController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  void Init() override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  void SetBoost(CarBoostControl* boost) { boost_ = boost; }
  void SetMusic(MusicStateControl* music) { music_ = music; }
  bool IsBoostHeld() const { return boostHeld_; }
  int32_t GetFillBoostSlot() const { return fillBoost_.slot; }

 protected:
  void FindCompanions();
  void FillBoost() {}

  bool boostPressMode_ = true;
  bool boostHeld_ = false;
  CarBoostControl* boost_ = nullptr;
  MusicStateControl* music_ = nullptr;
  RpcCall fillBoost_;
};

// The demo and developer keys: reset on release, repair, pause.
class DemoPlayerController : public PlayerController {
 public:
  static constexpr const char* kClassName = "DemoPlayerController";

  using PlayerController::PlayerController;
  void Init() override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
};

// Registers the controller classes (the three above, the car control
// controller and the test driver) with the owner's factory.
void RegisterCarControllers(KENGINE::ComponentFactory& factory);

}  // namespace KGAME
