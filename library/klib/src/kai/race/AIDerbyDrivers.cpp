/*
 * Runs the AI drivers of a derby. Attach builds a base controller, a full controller, a navigation
 * and a state component for each car and links them by pointer, Drive steps them once a frame, and
 * Detach releases them. Drive first takes one snapshot of the cars into field_, then lets each
 * state decide from it, and only then ticks the controllers and applies their controls. One index
 * names the same car in cars_, field_ and records_.
 */
#include "kai/race/AIDerbyDrivers.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "kai/derby/AIv1DerbyComponents.h"
#include "kai/driver/AIController.h"
#include "kai/driver/AIv1Components.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceStatus.h"

namespace KAI {

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// Index 3 gives "Cars.Car3", the path a car's components are created under and its RaceStatus is
// looked up by. The longest int text still fits the buffer.
PropertyPath AIDerbyCarPath(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "Cars.Car%d", index);
  return PropertyPath(text);
}

// Folds the raw bytes of the three floats into h, so calls can be chained and their order matters.
// Working on bits means that 0.0 and -0.0 give different results.
uint64_t AIDerbyHash(uint64_t h, const Vector3& v) {
  const float values[3] = {v.x, v.y, v.z};
  unsigned char bytes[sizeof values];
  std::memcpy(bytes, values, sizeof values);
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

struct AIDerbyDrivers::Driven {
  int index = 0;
  KGAME::Car* car = nullptr;
  KGAME::PlayerRaceStatus* status = nullptr;
  AIController* base = nullptr;
  AIv1FullController* controller = nullptr;
  AIv1NavigationDerby* navigation = nullptr;
  AIv1StateDerby* state = nullptr;
  // Follows the last EnableAI or DisableAI call, so Drive disables a wrecked car once and not on
  // each frame.
  bool enabled = true;
  // Mode and victim as of the previous frame, kept so that Drive can count changes instead of
  // ticks.
  int32_t lastMode = AIv1DerbyNav::kIdle;
  int lastVictim = AIv1DerbyNav::kNone;
  void Release() {
    // The state and navigation hold pointers into the controller's drive, so they are released
    // before it, and the base controller goes last.
    for (KENGINE::GameComponent* c :
         std::initializer_list<KENGINE::GameComponent*>{state, navigation, controller, base}) {
      if (c) c->Release();
    }
    state = nullptr;
    navigation = nullptr;
    controller = nullptr;
    base = nullptr;
  }
};

AIDerbyDrivers::AIDerbyDrivers(Settings settings) : settings_(std::move(settings)) {}

AIDerbyDrivers::~AIDerbyDrivers() { Detach(); }

bool AIDerbyDrivers::Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) {
  Detach();
  if (client == nullptr) return false;
  client_ = client;
  started_ = false;
  records_.assign(cars.size(), CarRecord());
  trace_.clear();
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const KGAME::HeadlessRaceCarParts& parts = cars[i];
    // Tested before anything is created for this car. On failure the cars attached so far stay in
    // cars_ until Detach.
    if (parts.car == nullptr || parts.port == nullptr) return false;
    auto d = std::make_unique<Driven>();
    d->index = static_cast<int>(i);
    d->car = parts.car;
    const PropertyPath carPath = AIDerbyCarPath(d->index);
    // May end up null, in which case Drive treats the car as in play.
    d->status = dynamic_cast<KGAME::PlayerRaceStatus*>(client->GetComponent(carPath + PropertyPath("RaceStatus")));
    d->base = new AIController(client, carPath, PropertyPath("BaseController"));
    d->base->SetCar(parts.port);
    d->base->Init();
    d->controller = new AIv1FullController(client, carPath, PropertyPath("AIControllers-AIv1FullController"));
    d->navigation = new AIv1NavigationDerby(client, carPath, PropertyPath("AIv1Navigation"));
    d->state = new AIv1StateDerby(client, carPath, PropertyPath("AIv1State"));
    d->controller->Bind(d->car, d->base, nullptr);
    d->controller->drive.startDelayMinMs = settings_.startDelayMinMs;
    d->controller->drive.startDelayMaxMs = settings_.startDelayMaxMs;
    // Profiles are dealt out in turn: with three of them, car 4 gets profile 1. An empty list
    // gives default values.
    const AIv1ProfileValues profile =
        settings_.profiles.empty() ? AIv1ProfileValues() : settings_.profiles[i % settings_.profiles.size()];
    AIv1DerbySettings& nav = d->navigation->navigation.settings;
    nav.arenaCentre = settings_.arenaCentre;
    nav.arenaRadius = settings_.arenaRadius;
    nav.favourCentre = profile.derbyFavourCenter;
    nav.exitCruiseSpeed = profile.derbyExitCruiseSpeed;
    d->navigation->navigation.drive = &d->controller->drive;
    AIv1RacingSettings& s = d->state->states.settings;
    s.steeringMul = profile.steeringMul;
    s.damageRecovery = profile.damageRecovery;
    s.throttleLimit = profile.throttleLimit;
    d->state->Bind(d->car, d->controller, d->navigation, false);
    d->state->SetRaceStarted(false);
    // These are plain pointers into the sibling components, set before ResetState and EnableAI
    // run.
    d->state->states.drive = &d->controller->drive;
    d->state->states.navigation = &d->navigation->navigation;
    d->state->states.ResetState();
    d->state->EnableAI();
    cars_.push_back(std::move(d));
  }
  return true;
}

// Harmless to repeat, since cars_ is then empty. The records and trace are kept for reading until
// the next Attach resets them.
void AIDerbyDrivers::Detach() {
  for (auto& d : cars_) d->Release();
  cars_.clear();
  client_ = nullptr;
}

void AIDerbyDrivers::DisableAll() {
  for (auto& d : cars_) {
    d->enabled = false;
    d->state->DisableAI();
  }
}

// A wrecked car is enabled here too, but the next Drive finds it out of play and disables it again
// before its state can tick.
void AIDerbyDrivers::EnableAll() {
  for (auto& d : cars_) {
    d->enabled = true;
    d->state->EnableAI();
  }
}

void AIDerbyDrivers::Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool) {
  const uint32_t stepMs = frame.gameTicks.tickStepMs;
  // Taken before any driver acts, so each entry describes the cars as the frame found them.
  if (settings_.trace) {
    uint64_t h = 14695981039346656037ull;
    for (auto& d : cars_) h = AIDerbyHash(AIDerbyHash(h, d->car->GetPosition()), d->car->GetVelocity());
    trace_.push_back(h);
  }
  // started_ holds until the next Attach, so each car draws its delay once.
  if (raceStarted && !started_) {
    started_ = true;
    for (auto& d : cars_) d->controller->DrawStartDelay();
  }
  // Every driver sees the same field.
  field_.clear();
  for (auto& d : cars_) {
    AIv1DerbyCar c;
    c.id = d->index;
    c.position = d->car->GetPosition();
    c.velocity = d->car->GetVelocity();
    c.forward = d->car->GetTransform().GetRow3(2);
    c.speed = c.velocity.Length();
    Vector3 flat(c.velocity.x, 0.0f, c.velocity.z);
    // At a speed of 1 or less the direction of travel says little, so the nose direction is used.
    // A car falling straight down at speed 5 keeps its velocity, which flattens to zero and is
    // left unnormalised.
    if (c.speed <= 1.0f) flat = Vector3(c.forward.x, 0.0f, c.forward.z);
    if (flat.LengthSquared() > 0.0f) flat.Normalize();
    c.heading = flat;
    c.raceStatus = d->status ? d->status->GetStatus() : 1;
    if (c.raceStatus == 0) c.raceStatus = 1;
    // Health falls as the car is knocked out of play.
    c.health = c.raceStatus == 1 ? 1.0f : 0.0f;
    field_.push_back(c);
  }
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    Driven& d = *cars_[i];
    const AIv1DerbyCar& self = field_[i];
    CarRecord& r = records_[i];
    const bool inPlay = self.raceStatus == 1;
    if (!inPlay && d.enabled) {
      // A wrecked car stops where it is.
      d.enabled = false;
      d.state->DisableAI();
    }
    // self refers into field_, which must not grow during this loop.
    d.navigation->SetField(self, field_);
    d.state->SetRaceStarted(raceStarted);
    if (d.state->GetUpdateMask() & KENGINE::HookBits::Update) {
      d.state->Tick(stepMs);
      if (raceStarted) ++r.drivenTicks;
    }
    const AIv1DerbyNav& nav = d.navigation->navigation;
    // Counted on entry only, so a ram lasting 40 ticks adds one to ramRuns, while noVictimTicks
    // below grows on each tick. Picking car 3, losing it and picking it again counts as two
    // victims.
    if (nav.mode != d.lastMode) {
      if (nav.mode == AIv1DerbyNav::kRam) ++r.ramRuns;
      if (nav.mode == AIv1DerbyNav::kBackOff && raceStarted) ++r.backOffs;
    }
    if (nav.mode == AIv1DerbyNav::kNoVictim) ++r.noVictimTicks;
    if (nav.victim != AIv1DerbyNav::kNone && nav.victim != d.lastVictim) ++r.victimsPicked;
    d.lastMode = nav.mode;
    d.lastVictim = nav.victim;
    if (raceStarted && self.speed > r.topSpeed) r.topSpeed = self.speed;
  }
  for (auto& d : cars_) d->controller->Tick(stepMs);
  for (auto& d : cars_) d->base->ApplyControls(stepMs);
}

}  // namespace KAI
