/*
 * Holds the control values for a car and writes them to its control port once per update, with
 * forced and locked states taking precedence over what the driver asks. Other components set the
 * values through the setters, and ApplyControls decides in each update which of them reach the
 * car. The player and demo controllers add event handling on top for boost, reset, music and, in
 * the demo, pause and repair. The car, its health, the boost and the music are looked up in Init
 * and may be missing, so they are tested before use.
 */
#include "kgame/car/control/CarControllers.h"

#include <algorithm>

#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"

namespace KGAME {

namespace {

// The logical code of an event: its action, or its control for the plain
// control events that carry no action.
uint32_t LogicalCode(const KCORE::InputEvent& event) {
  return event.action != KCORE::InputEvent::kNone ? event.action : event.control;
}

// Keeps the low eight bits, which the demo controller compares with letter keys.
uint32_t KeyOf(const KCORE::InputEvent& event) { return event.code & 0xFFu; }

}  // namespace

BaseController::BaseController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), carPath_(GetParentPath()) {}

BaseController::~BaseController() = default;

// Null without an owner, so callers can cast and test the result directly.
KENGINE::GameComponent* BaseController::FindComponent(const KCORE::PropertyPath& path) const {
  return GetOwner() ? GetOwner()->GetComponent(path) : nullptr;
}

void BaseController::Init() {
  ClientComponent::Init();
  if (!car_) {
    KENGINE::GameComponent* car = FindComponent(carPath_);
    // A car component that is itself a control port is used directly. Otherwise an adapter is
    // made, and ownedCar_ keeps it alive for as long as car_ points to it. A port that is already
    // set is kept.
    if (auto* port = dynamic_cast<CarControlPort*>(car)) {
      car_ = port;
    } else {
      ownedCar_ = MakeCarPort(car);
      car_ = ownedCar_.get();
    }
  }
  if (!health_) health_ = FindUnderCar<CarWreckState>("CarHealth");
  SetUpdateMask(KENGINE::HookBits::Update);
  if (KCORE::PropertyPool::GetCurrent()) {
    KCORE::Property<int32_t> countdown;
    if (countdown.Bind(GetFullPath() + KCORE::PropertyPath("CountdownTime"), 0)) countdownTime_ = countdown.Get();
  }
}

// Drops all input, the countdown and both forced states. The lock is not touched here; OnResetDone
// calls UnlockControls for that.
void BaseController::Reset(const KENGINE::FrameRecord&) {
  brake_ = handBrake_ = steering_ = throttle_ = 0.0f;
  timerRunning_ = false;
  timeLeft_ = 0;
  forcedBrake_ = false;
  forcedThrottle_ = false;
}

void BaseController::Update(const KENGINE::FrameRecord& frame) { ApplyControls(frame.gameTicks.tickStepMs); }

// Runs the countdown first, so in the update where it ends the forced states are already lifted
// and normal control returns. With 3000 ms and steps of 16 ms that is the 188th update. Then
// exactly one case applies, in this order: forced brake, forced throttle, lock, normal driving.
void BaseController::ApplyControls(uint32_t stepMs) {
  if (timerRunning_) {
    timeLeft_ -= static_cast<int32_t>(stepMs);
    if (timeLeft_ <= 0) {
      timerRunning_ = false;
      forcedBrake_ = false;
      forcedThrottle_ = false;
    }
  }
  if (!car_) return;
  // Only the brake is sent; throttle, hand brake, steering and gear are not written in this state.
  if (forcedBrake_) {
    car_->SetBrake(1.0f);
  } else if (forcedThrottle_) {
    // Over a lock as well: the car was locked at the finish. Nobody drives
    // the gearbox: the automatic choice, never neutral or reverse.
    car_->RequestGear(std::max(1, car_->ProposeGear()));
    car_->SetBrake(0.0f);
    car_->SetHandBrake(0.0f);
    car_->SetThrottle(1.0f);
    car_->SetSteering(steering_);
  } else if (locked_) {
    // Locked controls send no throttle and no brake, but still pass on the stored hand brake and
    // steering.
    car_->SetBrake(0.0f);
    car_->SetHandBrake(handBrake_);
    car_->SetThrottle(0.0f);
    car_->SetSteering(steering_);
  } else {
    car_->SetBrake(brake_);
    car_->SetHandBrake(handBrake_);
    car_->SetThrottle(throttle_);
    car_->SetSteering(steering_);
  }
}

// While locked, the new value is dropped and not remembered, so the steering from before the lock
// stays in place.
void BaseController::SetControlC(float steering) {
  if (!locked_) steering_ = steering;
}

void BaseController::SetControlB(float handBrake) {
  if (!locked_) handBrake_ = handBrake;
}

// Writes the values even while locked. Each call flips to the other side: 0.3 becomes -1, the next
// call gives 1, and 0 also gives 1.
void BaseController::SetFullLock(bool handBrakeOn) {
  steering_ = steering_ > 0.0f ? -1.0f : 1.0f;
  handBrake_ = handBrakeOn ? 1.0f : 0.0f;
}

// Refused under a forced brake or a lock. The forced throttle in ApplyControls therefore asks the
// car directly.
void BaseController::RequestGear(int gear) {
  if (forcedBrake_ || locked_ || !car_) return;
  car_->RequestGear(gear);
}

void BaseController::LockControls() {
  brake_ = handBrake_ = throttle_ = 0.0f;
  // Neutral is requested only on the first lock and straight from the car, before the flag is set;
  // repeated calls do not ask again.
  if (!forcedBrake_ && !locked_ && car_) car_->RequestGear(0);
  locked_ = true;
}

void BaseController::OnWrecked(int) { LockControls(); }

void BaseController::OnResetDone(int, bool) { UnlockControls(); }

// Also clears the stored pedals, so old input does not come back when the forced brake ends.
// Unlike StartForcedBrake it leaves a running countdown alone, which can then end it.
void BaseController::ForceFullBrake() {
  forcedBrake_ = true;
  brake_ = handBrake_ = throttle_ = 0.0f;
}

// Stops the countdown, so the brake holds until a reset or a countdown started afterwards.
// Starting the countdown before this call would have no effect.
void BaseController::StartForcedBrake() {
  forcedBrake_ = true;
  timerRunning_ = false;
}

// Follows the same order as the forced brake: start the countdown after this call if the throttle
// is to end by itself. If both are forced, the brake wins.
void BaseController::StartForcedThrottle() {
  forcedThrottle_ = true;
  timerRunning_ = false;
}

// With a countdown time of 0, the forced states end at the next update that has a step above 0.
void BaseController::StartCountdownTimer() {
  timerRunning_ = true;
  timeLeft_ = countdownTime_;
}

// Only announces the wish; whoever listens to the event does the reset. A wrecked car sends
// nothing, and a car without a health component counts as not wrecked.
void BaseController::RequestReset() {
  if (health_ && health_->IsWrecked()) return;
  resetRequested.Fire();
}

// ---------------------------------------------------------------------------

PlayerController::PlayerController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : BaseController(owner, parentPath, name) {}

// Fills only what is still missing, so it can be called again. The boost is looked up under the
// car, the music by its own path.
void PlayerController::FindCompanions() {
  if (!boost_) boost_ = FindUnderCar<CarBoostControl>("Boost");
  if (!music_) music_ = dynamic_cast<MusicStateControl*>(FindComponent(KCORE::PropertyPath("Music")));
}

void PlayerController::Init() {
  BaseController::Init();
  FindCompanions();
  // The boost fill request travels in the frame journal; locally it does
  // nothing.
  if (fillBoost_.slot < 0 && GetFrameJournal()) {
    KCORE::PropertyFunctionHandle fill;
    if (fill.Bind(carPath_ + KCORE::PropertyPath("Boost.FillBoost"),
                  KENGINE::RpcDelegate0<PlayerController, &PlayerController::FillBoost>(this))) {
      RegisterRpc(fillBoost_, fill);
    }
  }
}

// Returns true for the presses it claims, even when the boost or music component is missing.
// Releases return false although they act.
bool PlayerController::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  // While the editor is in use without a test drive, no event is handled here, boost and reset
  // included.
  if (auto* editor = dynamic_cast<EditorInputOwner*>(FindComponent(KCORE::PropertyPath("AdvancedMode.ObjectGrabber"))))
    if (editor->IsEditingWithoutTestDrive()) return false;
  const uint32_t code = LogicalCode(event);
  switch (event.type) {
    case KCORE::InputEvent::ActionDown:
      if (code == CarInputCode::kBoost) {
        if (boost_) {
          // In press mode the boost is switched on right away; otherwise the press is only noted
          // in boostHeld_.
          if (boostPressMode_) {
            boost_->TryToEnable();
            boostHeld_ = false;
          } else {
            boostHeld_ = true;
          }
        }
        return true;
      }
      if (code == CarInputCode::kReset) {
        RequestReset();
        return true;
      }
      return false;
    case KCORE::InputEvent::ControlDown:
      // Claimed without any action, so it does not count as unhandled.
      if (code == CarInputCode::kMusicA) return true;
      if (code == CarInputCode::kMusicB) {
        if (music_) music_->OnStateEvent();
        return true;
      }
      return false;
    case KCORE::InputEvent::ActionUp:
      if (code == CarInputCode::kBoost && boost_) boost_->TryToDisable();
      if (code == CarInputCode::kReset) resetReleased.Fire();
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------

void DemoPlayerController::Init() {
  BaseController::Init();
  FindCompanions();
}

// Differs from the player's handling: reset acts on release instead of on press, and a boost press
// is not handled, though its release still switches the boost off.
bool DemoPlayerController::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  const uint32_t code = LogicalCode(event);
  switch (event.type) {
    case KCORE::InputEvent::ControlDown:
      if (code == CarInputCode::kMusicA) return true;
      if (code == CarInputCode::kMusicB) {
        if (music_) music_->OnStateEvent();
        return true;
      }
      return false;
    case KCORE::InputEvent::ControlUp:
      if (KeyOf(event) == 'P') {
        // Without an owner or engine nothing is paused, but the key still counts as handled.
        if (KENGINE::GameEngine* engine = GetOwner() ? GetOwner()->GetEngine() : nullptr)
          engine->SetPaused(!engine->IsPaused());
        return true;
      }
      return false;
    case KCORE::InputEvent::ActionUp:
      if (code == CarInputCode::kBoost) {
        if (boost_) boost_->TryToDisable();
        return false;
      }
      if (code == CarInputCode::kReset) {
        RequestReset();
        return true;
      }
      // Repairs the car and then resets the track and its prefab manager, in that order and with
      // an empty frame record. Components that do not exist are skipped.
      if (KeyOf(event) == 'E') {
        if (GetCar()) GetCar()->Repair();
        for (const char* path : {"Track", "Track.PrefabManager"}) {
          if (KENGINE::GameComponent* c = FindComponent(KCORE::PropertyPath(path))) {
            KENGINE::FrameRecord frame;
            c->Reset(frame);
          }
        }
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Ties each class to its name in the factory. A new controller class needs a line here before this
// factory can create it by name.
void RegisterCarControllers(KENGINE::ComponentFactory& factory) {
  factory.Register<BaseController>(BaseController::kClassName);
  factory.Register<PlayerController>(PlayerController::kClassName);
  factory.Register<DemoPlayerController>(DemoPlayerController::kClassName);
  factory.Register<CarControlController>(CarControlController::kClassName);
  factory.Register<PurePursuitDriver>(PurePursuitDriver::kClassName);
}

}  // namespace KGAME
