/*
 * Implements the trigger actions that finish a race, kill or reset a car's player and push cars
 * away with a shockwave. RaceTriggerActions::Init publishes its owner as the current game in one
 * atomic pointer and then registers the factories, which hand that pointer to the actions they
 * make. An action made while no game was published has no owner, so it looks the game up again
 * each time it runs. The destructor withdraws the published game.
 */
#include "kgame/race/actions/RaceActions.h"

#include "kgame/camactions/CameraActions.h"

#include <atomic>

#include "kcollide/body/Body.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceStatus.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KGAME {

namespace {

std::vector<Car*> FindCars(KENGINE::GameClientServerBase* owner) {
  std::vector<Car*> cars;
  if (!owner) return cars;
  for (KENGINE::GameComponent* c : owner->FindComponentsByIndex("Cars.Car#")) {
    if (Car* car = dynamic_cast<Car*>(c)) cars.push_back(car);
  }
  return cars;
}

// A draw of the thread's generator as a fraction in [0, 1).
float Fraction(uint32_t draw) { return static_cast<float>(static_cast<double>(draw) * (1.0 / 4294967296.0)); }

GameRules* FindRaceActionRules(KENGINE::GameClientServerBase* game) {
  return game ? dynamic_cast<GameRules*>(game->GetComponent(KCORE::PropertyPath("Client.GameRules"))) : nullptr;
}

}  // namespace

// Execute uses this cached pointer whenever the action has an owner, so Load must have run before
// such an action can finish a race.
void EndRaceAction::Load() {
  TriggerAction::Load();
  rules_ = FindRaceActionRules(owner_);
}

void EndRaceAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  GameRules* rules = owner_ ? rules_ : FindRaceActionRules(GetGame());
  if (rules) rules->FinishRace();
}

PlayerRaceStatus* FindEventCarRaceStatus(KENGINE::GameClientServerBase* owner, const KVISUAL::EffectContext* context) {
  if (!owner || !context) return nullptr;
  // Bodies are known by the cars that hold them; the object wins over the
  // other object when both are cars'.
  Car* found = nullptr;
  // otherObject is visited first and a later match overwrites found, which is what gives object
  // its priority. Swapping the two changes whose car is killed or reset.
  for (const KC::Body* body : {static_cast<const KC::Body*>(context->otherObject),
                               static_cast<const KC::Body*>(context->object)}) {
    if (!body) continue;
    for (Car* car : FindCars(owner)) {
      if (&car->GetBody() == body) found = car;
    }
  }
  if (!found) return nullptr;
  // The result is null when the car has no RaceStatus component or one of another type, so callers
  // test it before use.
  return dynamic_cast<PlayerRaceStatus*>(
      owner->GetComponent(found->GetFullPath() + KCORE::PropertyPath("RaceStatus")));
}

void KillPlayerAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext* context) {
  if (PlayerRaceStatus* status = FindEventCarRaceStatus(GetGame(), context)) status->RequestKill();
}

void ResetPlayerAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext* context) {
  if (PlayerRaceStatus* status = FindEventCarRaceStatus(GetGame(), context)) status->TriggerReset();
}

void ShockwaveAction::Load() {
  TriggerAction::Load();
  cars_ = FindCars(owner_);
}

// A car without a Boost component, or a call without a game, gives false and so spares the car
// from the blast. A Boost component whose IsBoosting value cannot be read counts as inactive.
bool ShockwaveAction::IsBoostInactive(const Car& car) const {
  const KCORE::PropertyPath boost = car.GetFullPath() + KCORE::PropertyPath("Boost");
  KENGINE::GameClientServerBase* game = GetGame();
  if (!game || !game->GetComponent(boost)) return false;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool* boosting = pool ? pool->GetValuePtr<bool>(boost + KCORE::PropertyPath("IsBoosting")) : nullptr;
  return !(boosting && *boosting);
}

void ShockwaveAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext* context) {
  if (!context || !context->dynamicObject) return;
  // Made with the level: the cars are the live race's, and a race's cars
  // are never kept past the blast.
  if (!owner_) cars_ = FindCars(GetGame());
  Blast(context->dynamicObject->GetTransform().GetTranslation());
}

// Works in passes: find the cars in range and the nearest of them, choose the cars to hit, then
// push those. The nearest car is never hit; it is credited with the hits instead.
void ShockwaveAction::Blast(const KCORE::Vector3& centre) {
  const KCORE::PropertyTable& t = GetProperties();
  radius_ = KVISUAL::ReadSettingFloat(t, "Radius", 0.0f);
  velocityAddMinimum_ = KVISUAL::ReadSettingFloat(t, "VelocityAddMinimum", 0.0f);
  velocityAddMaximum_ = KVISUAL::ReadSettingFloat(t, "VelocityAddMaximum", 0.0f);
  angularVelocityAddMinimum_ = KVISUAL::ReadSettingFloat(t, "AngularVelocityAddMinimum", 0.0f);
  angularVelocityAddMaximum_ = KVISUAL::ReadSettingFloat(t, "AngularVelocityAddMaximum", 0.0f);
  maxKills_ = KVISUAL::ReadSettingInt(t, "MaxKills", 0);

  // One flag per car of the game, however many there are.
  const size_t n = cars_.size();
  std::vector<uint8_t> inRange(n, 0), hit(n, 0);
  // Distances are compared squared, which saves a square root per car: a radius of 10 is tested as
  // 100. The test is strict, so a car exactly on the radius is out of range.
  const float r2 = radius_ * radius_;
  float best = 6.67e10f;
  size_t nearest = n;
  for (size_t i = 0; i < n; ++i) {
    const float d2 = (cars_[i]->GetBody().GetPosition() - centre).LengthSquared();
    inRange[i] = d2 < r2;
    if (inRange[i] && d2 < best) {
      best = d2;
      nearest = i;
    }
  }
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!inRange[i]) continue;
    if (i != nearest && IsBoostInactive(*cars_[i])) {
      ++count;
      hit[i] = 1;
    }
    // Cars are taken in list order, not by distance. With MaxKills 2 the loop stops at the second
    // eligible car, and later ones are left alone even if they are closer.
    if (count >= maxKills_) break;
  }
  if (nearest == n) return;
  KENGINE::GameClientServerBase* game = GetGame();
  // The sink is optional: without a FragTracker on the nearest car the others are still pushed,
  // but no frag is reported.
  auto* sink = game ? dynamic_cast<ShockwaveFragSink*>(
                            game->GetComponent(cars_[nearest]->GetFullPath() + KCORE::PropertyPath("FragTracker")))
                      : nullptr;
  KCORE::RandomMT& random = KCORE::GetThreadRandomMT();
  for (size_t i = 0; i < n; ++i) {
    if (!hit[i]) continue;
    KC::Body& body = cars_[i]->GetBody();
    KCORE::Vector3 away = body.GetPosition() - centre;
    away.Normalize();
    // Separate declarators fix the order of the three draws; calls placed directly in the
    // constructor's argument list could run in any order.
    const uint32_t r1 = random.Next(), r2draw = random.Next(), r3 = random.Next();
    const KCORE::Vector3 axis(Fraction(r3) * 2.0f - 1.0f, Fraction(r2draw) * 2.0f - 1.0f, Fraction(r1) * 2.0f - 1.0f);
    // A fraction of 0.5 between a minimum of 10 and a maximum of 20 gives a speed of 15.
    const float speed = velocityAddMinimum_ + Fraction(random.Next()) * (velocityAddMaximum_ - velocityAddMinimum_);
    const float spin =
        angularVelocityAddMinimum_ + Fraction(random.Next()) * (angularVelocityAddMaximum_ - angularVelocityAddMinimum_);
    body.motion.linearVelocity += away * speed;
    body.motion.angularVelocity += axis * spin;
    if (CarDamageParts* parts = cars_[i]->GetDamageParts()) parts->AddShockwave(away * speed);
    // count was settled before this loop, so every report of one blast carries the same total.
    if (sink) sink->ReportShockwaveFrag(cars_[nearest]->GetId(), cars_[i]->GetId(), count);
  }
}

namespace {
std::atomic<KENGINE::GameClientServerBase*> g_raceActionGame{nullptr};
}  // namespace

KENGINE::GameClientServerBase* GetRaceActionGame() { return g_raceActionGame.load(); }

KENGINE::GameClientServerBase* RaceTriggerAction::GetGame() const { return owner_ ? owner_ : GetRaceActionGame(); }

void RegisterRaceActionClasses(KVISUAL::TriggerManager& triggers) {
  // The factories read the published game when an action is made, not when they are registered.
  triggers.RegisterActionFactory("EndRaceAction", [] { return new EndRaceAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("KillPlayerAction", [] { return new KillPlayerAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("ResetPlayerAction", [] { return new ResetPlayerAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("ShockwaveAction", [] { return new ShockwaveAction(GetRaceActionGame()); });
}

RaceTriggerActions::~RaceTriggerActions() {
  KENGINE::GameClientServerBase* mine = published_;
  // Clears the pointer only while it still holds this component's game, so a game published later
  // by another component stays in place. The exchange writes to its first argument on failure,
  // hence the local copy.
  if (mine) g_raceActionGame.compare_exchange_strong(mine, nullptr);
}

void RaceTriggerActions::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  published_ = GetOwner();
  g_raceActionGame.store(published_);
  // The manager is fetched again below because this call may have just bound one.
  if (!KVISUAL::TriggerManager::GetCurrent()) KVISUAL::ClientTriggerComponent::BindClientManagers();
  if (KVISUAL::TriggerManager* triggers = KVISUAL::TriggerManager::GetCurrent()) {
    RegisterRaceActionClasses(*triggers);
    RegisterCameraActionClasses(*triggers);
  }
}

}  // namespace KGAME
