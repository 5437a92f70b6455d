/*
 * Connects the derby driving logic to the game: it turns the players' cars into plain records,
 * hands them to the navigation, runs the state machine and applies the result. Init finds the
 * partner components by name, and Ready wires their pointers into the state machine. On a tick,
 * Gather refreshes the field first, then states.Update works from it and writes its requests into
 * the controller's drive, and a shove is added to the car's body last.
 */
#include "kai/derby/AIv1DerbyComponents.h"

#include <utility>

#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIInterface.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/MathRandom.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceStatus.h"

namespace KAI {

namespace {

using KCORE::Vector3;

// A vector with no ground-plane part stays zero instead of being divided by a zero length, so
// callers must accept a zero direction.
Vector3 DerbyCompFlat(const Vector3& v) {
  Vector3 f(v.x, 0.0f, v.z);
  if (f.LengthSquared() > 0.0f) f.Normalize();
  return f;
}

AIv1DerbyCar DerbyCompFromCar(const KGAME::Car& car, int id) {
  AIv1DerbyCar c;
  c.id = id;
  c.position = car.GetPosition();
  c.velocity = car.GetVelocity();
  c.forward = car.GetTransform().GetRow3(2);
  c.speed = c.velocity.Length();
  c.heading = c.speed > 1.0f ? DerbyCompFlat(c.velocity) : DerbyCompFlat(c.forward);
  return c;
}

}  // namespace

// Starts from the car and then lets observer values replace its figures, so a missing observer
// part leaves the car's own value in place. The id is set again because it must be right even
// without a car. With no observer at all, the default record comes back.
AIv1DerbyCar MakeAIv1DerbyCar(const PlayerInterface& player) {
  AIv1DerbyCar c;
  const AICarObserver* observer = player.GetCarObserver();
  if (observer == nullptr) return c;
  if (observer->car != nullptr) c = DerbyCompFromCar(*observer->car, observer->GetCarId());
  c.id = observer->GetCarId();
  if (observer->speed != nullptr) c.speed = observer->speed->speed;
  if (observer->heading != nullptr && observer->heading->flatHeading.LengthSquared() > 0.0f) {
    c.heading = observer->heading->flatHeading;
  }
  if (observer->healthObserver != nullptr) c.health = observer->healthObserver->GetHealth();
  if (player.raceStatus != nullptr) c.raceStatus = player.raceStatus->GetStatus();
  return c;
}

// ---------------------------------------------------------------- navigation

AIv1NavigationDerby::AIv1NavigationDerby(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  takingLinkAt.Bind(GetParentPath() + KCORE::PropertyPath("AltRouteBasicChoice.TakingLinkAt"), -1, 2u);
}

void AIv1NavigationDerby::Init() {
  KENGINE::ClientComponent::Init();
  // The component asks for no update of its own; Tick drives it through Gather and the state
  // machine.
  SetUpdateMask(0);
  player_ = FindAISiblingAs<PlayerInterface>(*this, "PlayerInterface");
  if (AIv1Profile* profile = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile")) {
    navigation.settings.favourCentre = profile->derbyFavourCenter;
    navigation.settings.exitCruiseSpeed = profile->derbyExitCruiseSpeed;
  }
  if (auto* controller = FindAISiblingAs<AIv1FullController>(*this, "AIControllers-AIv1FullController")) {
    navigation.drive = &controller->drive;
  }
  KCORE::Property<Vector3> centre;
  KCORE::Property<float> radius;
  centre.Bind(KCORE::PropertyPath(kArenaCentrePath), Vector3(), 2u);
  radius.Bind(KCORE::PropertyPath(kArenaRadiusPath), 60.0f, 2u);
  navigation.settings.arenaCentre = centre.GetOr(Vector3());
  // A radius of 0 or less would drop every victim at once.
  const float r = radius.GetOr(60.0f);
  // The limit is 2 because the victim tests take a margin of 2 off the radius and square the rest:
  // a radius of 1 would give -1, whose square is positive again.
  navigation.settings.arenaRadius = r > 2.0f ? r : 60.0f;
}

void AIv1NavigationDerby::SetField(const AIv1DerbyCar& self, std::vector<AIv1DerbyCar> cars) {
  self_ = self;
  cars_ = std::move(cars);
  // The navigation reads the cars through a pointer, so it gets the member list, not the
  // parameter, which has just been moved from.
  navigation.SetField(self_, cars_);
}

// Rebuilds the field from the current players. The own car is in the list too, and the navigation
// skips it by id. The result tells whether the own car is observed, but the field is replaced
// either way once there is a player.
bool AIv1NavigationDerby::Gather() {
  if (player_ == nullptr) return false;
  cars_.clear();
  if (AIInterface* ai = AIInterface::GetInstance()) {
    const int n = ai->GetNumPlayers();
    for (int i = 0; i < n; ++i) {
      const PlayerInterface* p = ai->GetPlayerInterface(i);
      if (p == nullptr || p->GetCarObserver() == nullptr || p->GetCarObserver()->car == nullptr) continue;
      cars_.push_back(MakeAIv1DerbyCar(*p));
    }
  }
  self_ = MakeAIv1DerbyCar(*player_);
  navigation.SetField(self_, cars_);
  return player_->GetCarObserver() != nullptr && player_->GetCarObserver()->car != nullptr;
}

// ------------------------------------------------------------- state machine

AIv1StateDerby::AIv1StateDerby(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {}

// Wires the partners directly instead of looking them up. With gather false, Tick leaves the field
// alone, so the caller has to supply it through SetField. Raw pointers are kept, so the partners
// must outlive their use here.
void AIv1StateDerby::Bind(KGAME::Car* car, AIv1FullController* controller, AIv1NavigationDerby* navigation,
                          bool gather) {
  car_ = car;
  controller_ = controller;
  navigation_ = navigation;
  gather_ = gather;
  if (controller_) controller_->BindStateWord(&states.state);
}

void AIv1StateDerby::Init() {
  KENGINE::ClientComponent::Init();
  controller_ = FindAISiblingAs<AIv1FullController>(*this, "AIControllers-AIv1FullController");
  sensor_ = FindAISiblingAs<AIObserverAIv1Sensor>(*this, "AIObservers-AIv1Sensor");
  navigation_ = FindAISiblingAs<AIv1NavigationDerby>(*this, "AIv1Navigation");
  profile_ = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
  player_ = FindAISiblingAs<PlayerInterface>(*this, "PlayerInterface");
  if (player_ && player_->GetCarObserver()) car_ = player_->GetCarObserver()->car;
  if (car_ == nullptr) car_ = FindAISiblingAs<KGAME::Car>(*this, "Car");
  if (controller_) controller_->BindStateWord(&states.state);
  raceStarted_.Bind(AIOwnerPath(*this, "GameRules.RaceStarted"), false);
  AIv1RacingSettings& s = states.settings;
  if (profile_) {
    s.steeringMul = profile_->steeringMul;
    s.damageRecovery = profile_->damageRecovery;
    s.throttleLimit = profile_->throttleLimit;
  }
  KCORE::Property<bool> useStun;
  KCORE::Property<float> scale;
  useStun.Bind(KCORE::PropertyPath("Data.CurrentAI.StunReactions.UseStunReactions"), true);
  scale.Bind(KCORE::PropertyPath("Data.CurrentAI.StunReactions.StunReactionScale"), 1.0f);
  s.useStunReactions = useStun.GetOr(true);
  s.stunReactionScale = scale.GetOr(1.0f);
  const bool enabled = MakePropertyBool("Enabled", false).GetOr(false);
  SetUpdateMask(enabled ? KENGINE::HookBits::Update : 0);
  if (Ready()) {
    controller_->ResetControls();
    // ResetState enters waiting only from another state, so the state is cleared first to make
    // sure EnterWaiting runs.
    states.state = AIv1DerbyStates::kUnset;
    states.ResetState();
  }
}

// Copies the partner pointers again on each call, so partners changed by Bind take effect at the
// next tick. The null traffic switches off the traffic terms in the steering. The message about a
// missing partner is printed once, not every tick.
bool AIv1StateDerby::Ready() {
  if (controller_ && navigation_ && car_) {
    states.drive = &controller_->drive;
    states.navigation = &navigation_->navigation;
    states.traffic = nullptr;
    return true;
  }
  if (!reported_) {
    reported_ = true;
    KCORE::DebugPrint("AI", "derby AI driver at \"%s\" misses a partner component; the car is not driven\n",
                      GetFullPath().ToString().c_str());
  }
  return false;
}

void AIv1StateDerby::Reset(const KENGINE::FrameRecord&) {
  if (Ready()) states.ResetState();
}

void AIv1StateDerby::Update(const KENGINE::FrameRecord& frame) { Tick(frame.gameTicks.tickStepMs); }

void AIv1StateDerby::DisableAI() {
  // With the update off, no tick rewrites the requests, so the full brake set by Disable holds.
  // The state is kept, and EnableAI resumes from it.
  SetUpdateMask(0);
  if (Ready()) states.Disable();
}

void AIv1StateDerby::EnableAI() { SetUpdateMask(KENGINE::HookBits::Update); }

AIv1RacingCar AIv1StateDerby::MakeView() {
  AIv1RacingCar v;
  const KCORE::Matrix4 m = car_->GetTransform();
  v.position = car_->GetPosition();
  v.velocity = car_->GetVelocity();
  v.forwardAxis = m.GetRow3(2);
  v.sideAxis = m.GetRow3(0);
  v.flatForward = DerbyCompFlat(v.forwardAxis);
  // A quarter turn of the nose in the ground plane: forward (0, 0, 1) gives side (1, 0, 0).
  v.flatSide = Vector3(v.flatForward.z, 0.0f, -v.flatForward.x);
  v.speed = v.velocity.Length();
  v.wheelsOnGround = car_->CountWheelsOnGround();
  // A negative override means none is set.
  v.raceStarted = raceStartedOverride_ >= 0 ? raceStartedOverride_ != 0 : raceStarted_.GetOr(false);
  if (raceStatusOverride_ >= 0) {
    v.raceStatus = raceStatusOverride_;
  } else if (player_ && player_->raceStatus) {
    v.raceStatus = player_->raceStatus->GetStatus();
  }
  return v;
}

void AIv1StateDerby::Tick(uint32_t stepMs) {
  if (!Ready()) return;
  if (gather_) navigation_->Gather();
  states.Update(stepMs, MakeView(), KCORE::GetThreadRandomMT());
  if (states.shoved) {
    KC::Body& body = car_->GetBody();
    // Added to what the body already holds, so other forces and torques on it are kept.
    body.motion.torque = body.motion.torque + states.shoveTorque;
    body.motion.force = body.motion.force + states.shoveForce;
  }
}

void RegisterAIv1DerbyComponents(KENGINE::ComponentFactory& factory) {
  factory.Register<AIv1NavigationDerby>(AIv1NavigationDerby::kClassName);
  factory.Register<AIv1StateDerby>(AIv1StateDerby::kClassName);
}

}  // namespace KAI
