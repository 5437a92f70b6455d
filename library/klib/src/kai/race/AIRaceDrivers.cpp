/*
 * Runs the AI drivers of a race and records how each car fares. Attach gives each car a sensor,
 * navigation, state, full controller and base controller. Drive gathers the cars and the traffic
 * into one field, lets the sensors scan it, ticks the states and then the controllers, applies the
 * controls and finally updates the records. A reset request from a base controller comes back
 * through its Driven entry to PlaceBack, which sets the car down on the racing line.
 */
#include "kai/race/AIRaceDrivers.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "kai/driver/AIController.h"
#include "kai/driver/AIv1Components.h"
#include "kcore/math/Matrix4.h"
#include "kengine/component/Event.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/traffic/TrafficManager.h"

namespace KAI {

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

PropertyPath AIRaceCarPath(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "Cars.Car%d", index);
  return PropertyPath(text);
}

// Spreads one profile over the settings of three components. The values are copied, so a later
// change to the profile has no effect here, and a new profile field does nothing until it is given
// a line of its own.
void AIRaceApplyProfile(const AIv1ProfileValues& p, AIObserverAIv1Sensor& sensor, AIv1NavigationRacing& nav,
                        AIv1StateRacing& state) {
  sensor.traffic.bumpAggression = p.bumpAggression;
  AIv1NavSettings& n = nav.navigation.settings;
  n.lookAheadMin = p.lookAheadMin;
  n.lookAheadMax = p.lookAheadMax;
  n.lookAheadModifier = p.lookAheadModifier;
  n.overtakeAggression = p.overtakeAggression;
  n.humanOvertakeAggression = p.humanOvertakeAggression;
  n.blockAggression = p.blockAggression;
  AIv1RacingSettings& s = state.states.settings;
  s.steeringMul = p.steeringMul;
  s.coefP = p.coefP;
  s.coefI = p.coefI;
  s.coefD = p.coefD;
  s.damageRecovery = p.damageRecovery;
  s.throttleLimit = p.throttleLimit;
  s.frictionAdjust = p.frictionAdjust;
  s.slidingCoefficient = p.slidingCoefficient;
  s.slideFrictionScale = p.slideFrictionScale;
  s.brakeFrictionScale = p.brakeFrictionScale;
  s.neutralBrakePoint = p.neutralBrakePoint;
  s.earlyBrakePoint = p.earlyBrakePoint;
  s.lateBrakePoint = p.lateBrakePoint;
}

// FNV-1a over the bits of the values.
uint64_t AIRaceHash(uint64_t h, const Vector3& v) {
  const float values[3] = {v.x, v.y, v.z};
  unsigned char bytes[sizeof values];
  std::memcpy(bytes, values, sizeof values);
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// How far back a reset may go for a clear spot, and how far from the reset
// point another car must stand (a car's length and a half).
constexpr int kPlaceBackSectors = 6;
constexpr float kPlaceBackClearance = 7.0f;

}  // namespace

// One car with its AI parts. The car and status are borrowed, while the five components are
// created by Attach and given up in Release, which Detach has to call because there is no
// destructor to do it.
struct AIRaceDrivers::Driven {
  AIRaceDrivers* owner = nullptr;
  int index = 0;
  KGAME::Car* car = nullptr;
  KGAME::SectorStatus* status = nullptr;
  AIController* base = nullptr;
  AIv1FullController* controller = nullptr;
  AIObserverAIv1Sensor* sensor = nullptr;
  AIv1NavigationRacing* navigation = nullptr;
  AIv1StateRacing* state = nullptr;
  void OnResetRequested() { owner->PlaceBack(*this); }
  void Release() {
    // The state goes first because it was bound to the controller, sensor and navigation, and the
    // base controller goes last because the controller was bound to it.
    for (KENGINE::GameComponent* c : std::initializer_list<KENGINE::GameComponent*>{state, navigation, sensor,
                                                                                   controller, base}) {
      if (c) c->Release();
    }
    state = nullptr;
    navigation = nullptr;
    sensor = nullptr;
    controller = nullptr;
    base = nullptr;
  }
};

AIRaceDrivers::AIRaceDrivers(Settings settings) : settings_(std::move(settings)) {}

AIRaceDrivers::~AIRaceDrivers() { Detach(); }

bool AIRaceDrivers::Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) {
  Detach();
  if (client == nullptr) return false;
  client_ = client;
  started_ = false;
  records_.assign(cars.size(), CarRecord());
  trace_.clear();
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const KGAME::HeadlessRaceCarParts& parts = cars[i];
    // Here a missing SectorStatus also fails the attach, since the sensor, the state and PlaceBack
    // use it without a check.
    if (parts.car == nullptr || parts.status == nullptr || parts.port == nullptr) return false;
    auto d = std::make_unique<Driven>();
    d->owner = this;
    d->index = static_cast<int>(i);
    d->car = parts.car;
    d->status = parts.status;
    const PropertyPath carPath = AIRaceCarPath(d->index);
    d->base = new AIController(client, carPath, PropertyPath("BaseController"));
    d->base->SetCar(parts.port);
    d->base->Init();
    d->controller = new AIv1FullController(client, carPath, PropertyPath("AIControllers-AIv1FullController"));
    d->sensor = new AIObserverAIv1Sensor(client, carPath, PropertyPath("AIObservers-AIv1Sensor"));
    d->navigation = new AIv1NavigationRacing(client, carPath, PropertyPath("AIv1Navigation"));
    d->state = new AIv1StateRacing(client, carPath, PropertyPath("AIv1State"));
    d->controller->Bind(d->car, d->base, d->state);
    d->controller->drive.startDelayMinMs = settings_.startDelayMinMs;
    d->controller->drive.startDelayMaxMs = settings_.startDelayMaxMs;
    d->sensor->Bind(d->car, d->status, d->index);
    d->navigation->navigation.useWaypointAtStart = true;
    // Cars take the profiles in turn: with three profiles, car 7 gets profile 1.
    const AIv1ProfileValues profile =
        settings_.profiles.empty() ? AIv1ProfileValues() : settings_.profiles[i % settings_.profiles.size()];
    AIRaceApplyProfile(profile, *d->sensor, *d->navigation, *d->state);
    d->state->Bind(d->car, d->status, d->controller, d->sensor, d->navigation);
    d->state->SetRaceFlags(false, false);
    // The event keeps the address of the Driven. It stays valid while cars_ grows, because the
    // vector moves the owning pointers and not the objects.
    d->base->resetRequested.Subscribe(KENGINE::Event::Bind(d.get(), &Driven::OnResetRequested));
    cars_.push_back(std::move(d));
  }
  // Every machine waits for the start.
  for (auto& d : cars_) d->state->Tick(0);
  return true;
}

// An index outside the attached cars reads as 0, so this can be asked before Attach or after
// Detach.
float AIRaceDrivers::GetSteering(int car) const {
  if (car < 0 || car >= static_cast<int>(cars_.size()) || cars_[static_cast<std::size_t>(car)]->controller == nullptr) {
    return 0.0f;
  }
  return cars_[static_cast<std::size_t>(car)]->controller->drive.steerOutput;
}

bool AIRaceDrivers::GetBendAhead(int car) const {
  if (car < 0 || car >= static_cast<int>(cars_.size()) || cars_[static_cast<std::size_t>(car)]->controller == nullptr) {
    return false;
  }
  return cars_[static_cast<std::size_t>(car)]->controller->drive.bendAhead;
}

void AIRaceDrivers::Detach() {
  // The components are released while the Driven entries their reset events point to still exist.
  for (auto& d : cars_) d->Release();
  cars_.clear();
}

void AIRaceDrivers::PlaceBack(Driven& d) {
  // Counted first, so a request is recorded even when no sector is known and the car is left where
  // it is.
  ++records_[static_cast<std::size_t>(d.index)].resets;
  const KGAME::RouteSector* s = d.status->lastValidSector ? d.status->lastValidSector : d.status->currentSector;
  if (s == nullptr) return;
  // Never onto a car that stands at the reset point (cars put back one after
  // another at the same bend landed on each other and stuck in a heap): the
  // first sector behind whose point is clear, else the sector itself.
  const KGAME::RouteSector* spot = s;
  // The first pass tests the starting sector itself, so at most five sectors behind it are tried.
  // The search ends early where a sector has no previous one, and if no spot is clear s keeps its
  // first value.
  for (int back = 0; back < kPlaceBackSectors && spot != nullptr; ++back, spot = spot->previous) {
    bool taken = false;
    for (const auto& other : cars_) {
      if (other.get() == &d) continue;
      const Vector3 gap = other->car->GetPosition() - spot->racelinePoint;
      // Squared distance on the ground plane against 49, ignoring height: a gap of 4 by 5 gives 41
      // and blocks the spot, while 5 by 5 gives 50 and leaves it clear.
      taken = taken || gap.x * gap.x + gap.z * gap.z < kPlaceBackClearance * kPlaceBackClearance;
    }
    if (!taken) {
      s = spot;
      break;
    }
  }
  // Flattened so that the car is put down level whatever the slope. A vertical direction leaves
  // nothing to normalise, so the z axis is used.
  Vector3 forward = s->racelineDirection;
  forward.y = 0.0f;
  if (forward.LengthSquared() <= 0.0f) forward = Vector3(0.0f, 0.0f, 1.0f);
  forward.Normalize();
  // A quarter turn of a flat unit vector, so it needs no normalising. Forward (0, 0, 1) gives
  // right (1, 0, 0), and their cross product below gives up as (0, 1, 0).
  const Vector3 right(forward.z, 0.0f, -forward.x);
  KCORE::Matrix4 turn;
  turn.SetRow3(0, right);
  turn.SetRow3(1, forward.Cross(right));
  turn.SetRow3(2, forward);
  // Slightly ahead of the raceline point and 1.5 above it, so the car is not placed at road
  // height.
  const Vector3 at = s->racelinePoint + forward * 0.2f + Vector3(0.0f, 1.5f, 0.0f);
  d.car->ResetAt(at, turn, 0.0f);
}

void AIRaceDrivers::Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) {
  const uint32_t stepMs = frame.gameTicks.tickStepMs;
  if (settings_.trace) {
    uint64_t h = 14695981039346656037ull;
    for (auto& d : cars_) h = AIRaceHash(AIRaceHash(h, d->car->GetPosition()), d->car->GetVelocity());
    trace_.push_back(h);
  }
  // Only the first started frame after an Attach draws the delays.
  if (raceStarted && !started_) {
    started_ = true;
    for (auto& d : cars_) d->controller->DrawStartDelay();
  }
  // Every sensor sees the same picture of the field.
  std::vector<AIv1TrafficCar>& field = field_;
  field.clear();
  // The race cars go in first and in order, so field[i] is cars_[i]; the scan below relies on
  // this. With 8 cars and 3 traffic vehicles, the traffic takes entries 8 to 10.
  for (auto& d : cars_) field.push_back(MakeAIv1TrafficCar(d->car, d->status, d->index, false));
  // The first car's sector manager serves for the whole field. Without one the route length is 0
  // and the feed adds no traffic.
  const KGAME::SectorManager* sectors = cars_.empty() ? nullptr : cars_.front()->status->GetSectors();
  const float routeLength = sectors ? const_cast<KGAME::SectorManager*>(sectors)->GetTrackLength() : 0.0f;
  trafficFeed_.Append(KGAME::TrafficManager::Find(client_), const_cast<KGAME::SectorManager*>(sectors), field);
  for (std::size_t i = 0; i < cars_.size(); ++i) cars_[i]->sensor->Scan(field[i], field, routeLength);
  // The scans are complete before any state ticks, and the states before any controller, so no car
  // decides after another's controls were applied this frame.
  for (auto& d : cars_) {
    d->state->SetRaceFlags(raceStarted, raceFinished);
    d->state->Tick(stepMs);
  }
  for (auto& d : cars_) d->controller->Tick(stepMs);
  for (auto& d : cars_) d->base->ApplyControls(stepMs);
  // The records below cover only the running race, so waiting on the grid does not count as
  // standing still.
  if (!raceStarted || raceFinished) return;
  for (auto& d : cars_) {
    CarRecord& r = records_[static_cast<std::size_t>(d->index)];
    // Past its own finish the car comes to rest on purpose.
    if (d->state->HasCarFinished()) {
      r.stillMs = 0;
      continue;
    }
    // Compares the squared speed, so still means slower than 1. Fifty such frames of 16 ms bring
    // stillMs to 800, and longestStillMs keeps that peak after the car moves off and stillMs
    // returns to 0.
    if (d->car->GetVelocity().LengthSquared() < 1.0f) {
      r.stillMs += static_cast<int>(stepMs);
      if (r.stillMs > r.longestStillMs) r.longestStillMs = r.stillMs;
    } else {
      r.stillMs = 0;
    }
    if (d->base->GetBrake() > 0.0f) ++r.brakingTicks;
  }
}

}  // namespace KAI
