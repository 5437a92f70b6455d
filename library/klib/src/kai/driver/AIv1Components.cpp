/*
 * Ties the AI driver's logic objects to engine components that find each other as siblings in
 * Init. The sensor turns players' cars and traffic into a list and scans it. The state machine
 * builds a view of its own car and updates the states, which work with the drive, navigation and
 * traffic objects. The controller steps the drive and passes the result to the base controller.
 * The states hold plain pointers into the sibling components, so those siblings must outlive the
 * ticking.
 */
#include "kai/driver/AIv1Components.h"

#include <algorithm>
#include <cmath>

#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIInterface.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/MathRandom.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/traffic/TrafficManager.h"

namespace KAI {

namespace {

using KCORE::Vector3;

// Gives the heading on the ground plane with length one. A vector with no horizontal part comes
// back as zero, since it has no direction to normalize.
Vector3 AIv1CompFlat(const Vector3& v) {
  Vector3 f(v.x, 0.0f, v.z);
  if (f.LengthSquared() > 0.0f) f.Normalize();
  return f;
}

// Zero stands for an unknown length, when there is no status or the status has no sectors.
float AIv1CompRouteLength(const KGAME::SectorStatus* status) {
  const KGAME::SectorManager* sectors = status ? status->GetSectors() : nullptr;
  return sectors ? const_cast<KGAME::SectorManager*>(sectors)->GetTrackLength() : 0.0f;
}

uint32_t AIv1CompStep(const KENGINE::FrameRecord& frame) { return frame.gameTicks.tickStepMs; }

}  // namespace

// Takes a snapshot of one car for the scan. Without a car or a status only the id and the human
// flag are filled in, and the other fields keep their defaults.
AIv1TrafficCar MakeAIv1TrafficCar(const KGAME::Car* car, const KGAME::SectorStatus* status, int id, bool human) {
  AIv1TrafficCar c;
  c.id = id;
  c.human = human;
  if (car == nullptr || status == nullptr) return c;
  const KGAME::RouteSector* s = status->currentSector;
  c.hasSector = s != nullptr;
  c.routeId = s && s->route ? s->route->index : 0;
  c.routeDistance = status->trackDistance;
  c.forwardSpeed = status->forwardSpeed;
  c.lateral = status->lateralFraction;
  // The two band limits can come in either order, so they are sorted before the width is tested.
  c.lateralMin = std::min(status->bandMinimum, status->bandMaximum);
  c.lateralMax = std::max(status->bandMinimum, status->bandMaximum);
  // An empty band is replaced by one around the car's own lateral fraction. Dividing 0.9 by the
  // road width turns it into a fraction: on a road 10 wide it is 0.09, so a car at 0.5 covers 0.41
  // to 0.59. Without a usable width the same 0.09 applies.
  if (c.lateralMax <= c.lateralMin) {
    const float half = s && s->width > 0.0f ? 0.9f / s->width : 0.09f;
    c.lateralMin = c.lateral - half;
    c.lateralMax = c.lateral + half;
  }
  c.lateralSpeed = status->sideSpeed;
  c.drivableWidth = s ? s->width : 10.0f;
  c.cornerDirection = s ? s->curveDirection : 0;
  c.nextCornerDirection = s ? s->nextCurveDirection : 0;
  c.flatHeading = AIv1CompFlat(car->GetTransform().GetRow3(2));
  return c;
}

// ---------------------------------------------------------------- controller

AIv1FullController::AIv1FullController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {}

void AIv1FullController::Init() {
  KENGINE::ClientComponent::Init();
  base_ = FindAISiblingAs<KGAME::BaseController>(*this, "BaseController");
  // What the empty name finds counts only if it is a car; otherwise the sibling called Car is
  // taken.
  car_ = dynamic_cast<KGAME::Car*>(FindAISibling(*this, ""));
  if (car_ == nullptr) car_ = FindAISiblingAs<KGAME::Car>(*this, "Car");
  state_ = FindAISiblingAs<AIv1StateRacing>(*this, "AIv1State");
  const bool enabled = MakePropertyBool("Enabled", false).GetOr(false);
  // Without Enabled the mask is zero, and the driver stays idle until another component sets the
  // mask.
  SetUpdateMask(enabled ? KENGINE::HookBits::Update : 0);
  KCORE::Property<int32_t> lo, hi;
  lo.Bind(GetFullPath() + KCORE::PropertyPath("StartDelayMin"), 0);
  hi.Bind(GetFullPath() + KCORE::PropertyPath("StartDelayMax"), 0);
  drive.startDelayMinMs = lo.GetOr(0);
  drive.startDelayMaxMs = hi.GetOr(0);
  KCORE::Property<int32_t> timeLimit;
  KCORE::Property<float> dotLimit, force;
  // The grind limits come from global settings and not from this car's own path. The numbers here
  // are the fallbacks for absent settings.
  timeLimit.Bind(KCORE::PropertyPath("Settings.CollisionHelpers.GrinderTimeLimit"), 1500);
  dotLimit.Bind(KCORE::PropertyPath("Settings.CollisionHelpers.GrinderDotLimit"), 0.9f);
  force.Bind(KCORE::PropertyPath("Settings.CollisionHelpers.GrinderForcePerKg"), 1.5f);
  drive.grind.timeLimitMs = timeLimit.GetOr(1500);
  drive.grind.dotLimit = dotLimit.GetOr(0.9f);
  drive.grind.forcePerKg = force.GetOr(1.5f);
}

void AIv1FullController::Update(const KENGINE::FrameRecord& frame) { Tick(AIv1CompStep(frame)); }

// Draws between the limits that Init reads, so it belongs after Init.
void AIv1FullController::RandomizeStartDelay() { drive.RandomizeStartDelay(KCORE::GetThreadRandomMT()); }

void AIv1FullController::RequestCarReset() {
  if (base_) base_->RequestReset();
}

// Copies the car's state into a view, lets the drive work on that alone and writes the result
// back. The requests the drive follows are not set here: the state machine's states point at this
// same drive object.
void AIv1FullController::Tick(uint32_t stepMs) {
  // Without its car or base controller the driver stops (its state
  // machine reports the missing partner).
  if (car_ == nullptr || base_ == nullptr) return;
  AIv1DriveCar view;
  KC::Body& body = car_->GetBody();
  const KCORE::Matrix4 m = car_->GetTransform();
  view.velocity = car_->GetVelocity();
  // Without a control port the steer limit keeps the view's default.
  if (const KGAME::CarControlPort* port = base_->GetCar()) {
    view.steerLimit = AIv1Drive::SteerLimit(view.velocity.Length(), port->GetWheelBase(), port->GetTireTurnAngleOut(),
                                            AIv1Drive::kSteerLateralAcceleration);
  }
  view.sideAxis = m.GetRow3(0);
  view.forwardAxis = m.GetRow3(2);
  // The body's mass counts if it is positive, otherwise the car's own figure. The drive scales its
  // anti-grind push with it.
  view.mass = body.mass > 0.0f ? body.mass : car_->GetCarMass();
  view.wheelsOnGround = car_->CountWheelsOnGround();
  view.held = base_->IsBrakeForced();
  view.wantGear = car_->GetGearbox().ShouldShift();
  view.currentGear = car_->GetCurrentGear();
  // A state word outranks the state component, and with neither the driver counts as racing. The
  // drive uses the value to decide whether its throttle cap applies.
  const int32_t aiState = stateWord_ ? *stateWord_ : state_ ? state_->GetState() : AIv1RacingStates::kRacing;
  const AIv1DriveOutput out = drive.Step(stepMs, aiState, view);
  // During the start delay this tick sends the base controller nothing, not even zeros.
  if (out.delayed) return;
  if (out.pushed) {
    // The push is added to what the body already carries, so forces set by others before this
    // point are kept.
    body.motion.force = body.motion.force + out.force;
    body.motion.torque = body.motion.torque + out.torque;
  }
  base_->SetControlC(out.steering);
  base_->SetThrottle(out.throttle);
  base_->SetControlB(out.handBrake);
  base_->SetBrake(out.brake);
  if (out.gearRequest != AIv1DriveOutput::kNoGear) base_->RequestGear(out.gearRequest);
}

// -------------------------------------------------------------------- sensor

AIObserverAIv1Sensor::AIObserverAIv1Sensor(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {}

void AIObserverAIv1Sensor::Init() {
  KENGINE::ClientComponent::Init();
  player_ = FindAISiblingAs<PlayerInterface>(*this, "PlayerInterface");
  profile_ = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
  ResolveOwnCar();
  if (profile_) traffic.bumpAggression = profile_->bumpAggression;
  const bool enabled = MakePropertyBool("Enabled", false).GetOr(false);
  SetUpdateMask(enabled ? KENGINE::HookBits::Update : 0);
}

// Fills in only what is still missing and can be repeated; Update tries again as long as the car
// or its status is unknown.
void AIObserverAIv1Sensor::ResolveOwnCar() {
  if (player_ == nullptr) return;
  if (car_ == nullptr && player_->GetCarObserver()) {
    car_ = player_->GetCarObserver()->car;
    id_ = player_->GetCarObserver()->GetCarId();
  }
  if (status_ == nullptr && player_->GetTrackObserver()) status_ = player_->GetTrackObserver()->sectorStatus;
}

// Builds the list anew, players first and then traffic. Clearing comes before the null check, so
// no old cars remain when there is no AI interface. Players lacking either observer are skipped,
// and the own car is not filtered out.
void AIObserverAIv1Sensor::Collect() {
  cars_.clear();
  AIInterface* ai = AIInterface::GetInstance();
  if (ai == nullptr) return;
  const int n = ai->GetNumPlayers();
  for (int i = 0; i < n; ++i) {
    PlayerInterface* p = ai->GetPlayerInterface(i);
    if (p == nullptr || p->GetCarObserver() == nullptr || p->GetTrackObserver() == nullptr) continue;
    cars_.push_back(MakeAIv1TrafficCar(p->GetCarObserver()->car, p->GetTrackObserver()->sectorStatus,
                                       p->GetCarObserver()->GetCarId(), p->IsHuman()));
  }
  trafficFeed_.Append(KGAME::TrafficManager::Find(GetOwner()),
                      status_ ? const_cast<KGAME::SectorManager*>(status_->GetSectors()) : nullptr, cars_);
}

void AIObserverAIv1Sensor::Update(const KENGINE::FrameRecord&) {
  if (car_ == nullptr || status_ == nullptr) ResolveOwnCar();
  if (car_ == nullptr || status_ == nullptr) return;
  Collect();
  Scan(MakeAIv1TrafficCar(car_, status_, id_, player_ && player_->IsHuman()), cars_, AIv1CompRouteLength(status_));
}

// Update ends here, and a caller may also pass a list of its own. The list is stored because
// FindCar searches it afterwards.
void AIObserverAIv1Sensor::Scan(const AIv1TrafficCar& self, const std::vector<AIv1TrafficCar>& others,
                                float routeLength) {
  self_ = self;
  // Update passes cars_ itself, and then there is nothing to copy.
  if (&others != &cars_) cars_ = others;
  routeLength_ = routeLength;
  traffic.Update(self_, cars_.data(), static_cast<int>(cars_.size()), routeLength, KCORE::GetThreadRandomMT());
}

// The result points into cars_, so it is valid only until the next Collect or Scan changes the
// list. A negative id stands for no car and gives null.
const AIv1TrafficCar* AIObserverAIv1Sensor::FindCar(int id) const {
  if (id < 0) return nullptr;
  for (const AIv1TrafficCar& c : cars_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- navigation

AIv1NavigationRacing::AIv1NavigationRacing(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  // Bound in the constructor, so the state machine can read it on each tick without a new lookup.
  takingLinkAt.Bind(GetParentPath() + KCORE::PropertyPath("AltRouteBasicChoice.TakingLinkAt"), -1, 2u);
}

void AIv1NavigationRacing::Init() {
  KENGINE::ClientComponent::Init();
  // The values are copied, so a later change to the profile does not reach the navigation until
  // Init runs again. Without a profile the settings keep their defaults.
  if (AIv1Profile* profile = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile")) {
    navigation.settings.lookAheadMin = profile->lookAheadMin;
    navigation.settings.lookAheadMax = profile->lookAheadMax;
    navigation.settings.lookAheadModifier = profile->lookAheadModifier;
    navigation.settings.overtakeAggression = profile->overtakeAggression;
    navigation.settings.humanOvertakeAggression = profile->humanOvertakeAggression;
    navigation.settings.blockAggression = profile->blockAggression;
  }
  if (auto* sensor = FindAISiblingAs<AIObserverAIv1Sensor>(*this, "AIObservers-AIv1Sensor")) {
    // This is a pointer to the sensor's own traffic object and not a copy, so the navigation sees
    // the latest scan.
    navigation.traffic = &sensor->traffic;
  }
  navigation.useWaypointAtStart = MakePropertyBool("UseWaypointAtStart", false).GetOr(false);
}

// ------------------------------------------------------------- state machine

AIv1StateRacing::AIv1StateRacing(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {}

// Hands over the partners directly instead of finding them by name. Call it after Init, which
// would overwrite the controller, sensor and navigation with its own lookups. A tracker found
// earlier is kept.
void AIv1StateRacing::Bind(KGAME::Car* car, KGAME::SectorStatus* status, AIv1FullController* controller,
                           AIObserverAIv1Sensor* sensor, AIv1NavigationRacing* navigation) {
  car_ = car;
  status_ = status;
  controller_ = controller;
  sensor_ = sensor;
  navigation_ = navigation;
  if (navigation_ && sensor_) navigation_->navigation.traffic = &sensor_->traffic;
  if (tracker_ == nullptr) tracker_ = FindAISiblingAs<KGAME::RacePositionTracker>(*this, "RacePositionTracker");
}

void AIv1StateRacing::Init() {
  KENGINE::ClientComponent::Init();
  controller_ = FindAISiblingAs<AIv1FullController>(*this, "AIControllers-AIv1FullController");
  sensor_ = FindAISiblingAs<AIObserverAIv1Sensor>(*this, "AIObservers-AIv1Sensor");
  navigation_ = FindAISiblingAs<AIv1NavigationRacing>(*this, "AIv1Navigation");
  profile_ = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
  objects_ = FindAISiblingAs<AIDynamicObjectObserver>(*this, "AIObservers-AIDynamicObjectObserver");
  if (auto* player = FindAISiblingAs<PlayerInterface>(*this, "PlayerInterface")) {
    if (player->GetCarObserver()) car_ = player->GetCarObserver()->car;
    if (player->GetTrackObserver()) status_ = player->GetTrackObserver()->sectorStatus;
  }
  // The track observer's status has priority, and the sibling is the fallback.
  if (status_ == nullptr) status_ = FindAISiblingAs<KGAME::SectorStatus>(*this, "SectorStatus");
  if (tracker_ == nullptr) tracker_ = FindAISiblingAs<KGAME::RacePositionTracker>(*this, "RacePositionTracker");
  raceStarted_.Bind(AIOwnerPath(*this, "GameRules.RaceStarted"), false);
  raceFinished_.Bind(AIOwnerPath(*this, "GameRules.RaceFinished"), false);
  AIv1RacingSettings& s = states.settings;
  if (profile_) {
    s.steeringMul = profile_->steeringMul;
    s.coefP = profile_->coefP;
    s.coefI = profile_->coefI;
    s.coefD = profile_->coefD;
    s.damageRecovery = profile_->damageRecovery;
    s.throttleLimit = profile_->throttleLimit;
    s.frictionAdjust = profile_->frictionAdjust;
    s.slidingCoefficient = profile_->slidingCoefficient;
    s.slideFrictionScale = profile_->slideFrictionScale;
    s.brakeFrictionScale = profile_->brakeFrictionScale;
    s.neutralBrakePoint = profile_->neutralBrakePoint;
    s.earlyBrakePoint = profile_->earlyBrakePoint;
    s.lateBrakePoint = profile_->lateBrakePoint;
  }
  KCORE::Property<bool> useStun;
  KCORE::Property<float> scale;
  useStun.Bind(KCORE::PropertyPath("Data.CurrentAI.StunReactions.UseStunReactions"), true);
  scale.Bind(KCORE::PropertyPath("Data.CurrentAI.StunReactions.StunReactionScale"), 1.0f);
  s.useStunReactions = useStun.GetOr(true);
  s.stunReactionScale = scale.GetOr(1.0f);
  const KCORE::PropertyPath avoid("Data.CurrentAI.AIv1Behaviors.AvoidTraffic");
  KCORE::Property<bool> wantAvoid;
  wantAvoid.Bind(avoid + KCORE::PropertyPath("WantAvoidTraffic"), false);
  s.wantAvoidTraffic = wantAvoid.GetOr(false);
  // Pairs each property name with the setting it fills, so one loop reads them all; an absent
  // property gives 0.
  const std::pair<const char*, float*> avoidFloats[] = {
      {"AvoidTrafficConsideredDistance", &s.avoidTrafficConsideredDistance},
      {"AvoidTrafficReactionStrength", &s.avoidTrafficReactionStrength},
      {"AvoidTrafficRelativeVelocityImportance", &s.avoidTrafficRelativeVelocityImportance},
      {"AvoidTrafficDistanceImportance", &s.avoidTrafficDistanceImportance},
  };
  for (const auto& [key, value] : avoidFloats) {
    KCORE::Property<float> p;
    p.Bind(avoid + KCORE::PropertyPath(key), 0.0f);
    *value = p.GetOr(0.0f);
  }
  const bool enabled = MakePropertyBool("Enabled", false).GetOr(false);
  SetUpdateMask(enabled ? KENGINE::HookBits::Update : 0);
  // This has to follow the lookups above, because MakeView reads the car and the status.
  if (Ready()) states.ResetState(MakeView());
}

void AIv1StateRacing::EnableAI() { SetUpdateMask(KENGINE::HookBits::Update); }

bool AIv1StateRacing::HasCarFinished() const { return tracker_ != nullptr && tracker_->HasFinished(); }

// Besides testing for the partners, this points the states at the current drive, navigation and
// traffic objects. It does so on each successful call, so partners changed through Bind take
// effect at the next tick. A failure is printed once per component and not on every tick.
bool AIv1StateRacing::Ready() {
  if (controller_ && sensor_ && navigation_ && car_ && status_) {
    states.drive = &controller_->drive;
    states.navigation = &navigation_->navigation;
    states.traffic = &sensor_->traffic;
    return true;
  }
  if (!reported_) {
    reported_ = true;
    KCORE::DebugPrint("AI", "AI driver at \"%s\" misses a partner component; the car is not driven\n",
                      GetFullPath().ToString().c_str());
  }
  return false;
}

void AIv1StateRacing::Reset(const KENGINE::FrameRecord&) {
  if (Ready()) states.ResetState(MakeView());
}

void AIv1StateRacing::Update(const KENGINE::FrameRecord& frame) { Tick(AIv1CompStep(frame)); }

// Uses car_ and status_ without a null check, so it may be called only after Ready has returned
// true.
AIv1RacingCar AIv1StateRacing::MakeView() const {
  AIv1RacingCar v;
  const KCORE::Matrix4 m = car_->GetTransform();
  v.sector = status_->currentSector;
  v.lastValidSector = status_->lastValidSector;
  v.routeDistance = status_->trackDistance;
  v.distanceInSector = status_->distanceInSector;
  v.routeLength = AIv1CompRouteLength(status_);
  v.lateral = status_->lateralFraction;
  v.position = car_->GetPosition();
  v.velocity = car_->GetVelocity();
  v.forwardAxis = m.GetRow3(2);
  v.sideAxis = m.GetRow3(0);
  v.flatForward = AIv1CompFlat(v.forwardAxis);
  // The flat forward direction turned by a quarter: forward (0, 0, 1) gives side (1, 0, 0).
  v.flatSide = Vector3(v.flatForward.z, 0.0f, -v.flatForward.x);
  v.speed = v.velocity.Length();
  v.wheelsOnGround = car_->CountWheelsOnGround();
  // A negative override means there is none, and the game rules' property decides. Zero forces
  // false and a positive value forces true; the next line works alike.
  v.raceStarted = raceStartedOverride_ >= 0 ? raceStartedOverride_ != 0 : raceStarted_.GetOr(false);
  v.raceFinished = raceFinishedOverride_ >= 0 ? raceFinishedOverride_ != 0 : raceFinished_.GetOr(false);
  v.carFinished = HasCarFinished();
  if (v.sector != nullptr) {
    v.edgeKnown = true;
    v.edgeLeft = status_->leftDistance;
    v.edgeRight = status_->rightDistance;
    // The speed along the side axis tells which edge is coming closer: -2 sets towardsLeft, 2 sets
    // towardsRight, and 0 sets neither.
    const float side = v.velocity.Dot(v.flatSide);
    v.towardsLeft = side < 0.0f;
    v.towardsRight = side > 0.0f;
  }
  return v;
}

// The navigation input, the own traffic entry and the bump target are filled in before the states
// update, because the update works from them. What the states ask for in return, a brake, a shove
// or a reset, is carried out afterwards.
void AIv1StateRacing::Tick(uint32_t stepMs) {
  if (!Ready()) return;
  // Makes up for the reset in Init when that was skipped, for example because the partners were
  // bound only later.
  if (states.state == AIv1RacingStates::kUnset) states.ResetState(MakeView());
  const AIv1RacingCar view = MakeView();
  AIv1NavCar& nav = states.navCar;
  nav.sector = view.sector;
  nav.distanceInSector = status_->distanceInSector;
  nav.lateral = view.lateral;
  nav.lateralOffset = status_->racelineOffset;
  nav.position = view.position;
  nav.velocity = view.velocity;
  nav.forwardAxis = view.forwardAxis;
  nav.forwardSpeed = status_->forwardSpeed;
  nav.wheelOnGround = view.wheelsOnGround > 0;
  nav.takingLinkAt = navigation_->takingLinkAt.GetOr(-1);
  states.trafficSelf = sensor_->GetSelf();
  // As long as the sensor has no entry with a sector for this car, one is made from the car's own
  // status, with -1 as its id.
  if (!states.trafficSelf.hasSector && view.sector != nullptr) {
    states.trafficSelf = MakeAIv1TrafficCar(car_, status_, -1, false);
  }
  // Looked up on each tick, because the sensor rebuilds its list and a pointer kept from before
  // could dangle.
  states.bumpTargetCar = sensor_->FindCar(sensor_->traffic.bumpTarget);
  AIv1RacingCar withTraffic = view;
  trafficBodies_.clear();
  if (objects_ != nullptr) {
    for (const AIDynamicObjectSighting& o : objects_->sightings) trafficBodies_.push_back({o.position, o.velocity, o.forward});
  }
  // The view only borrows this array. As trafficBodies_ is a member, the data stays in place until
  // the next tick refills it.
  withTraffic.trafficBodies = trafficBodies_.data();
  withTraffic.trafficBodyCount = static_cast<int32_t>(trafficBodies_.size());
  states.Update(stepMs, withTraffic, KCORE::GetThreadRandomMT());
  // The bump brake goes straight to the car and bypasses the drive's requests.
  if (navigation_->navigation.bumpBrake) {
    car_->SetThrottle(0.0f);
    car_->SetBrake(0.75f);
  }
  if (states.shoved) {
    KC::Body& body = car_->GetBody();
    body.motion.torque = body.motion.torque + states.shoveTorque;
    body.motion.force = body.motion.force + states.shoveForce;
  }
  // Requests are kept as a running count, and each one is passed on once: with 3 requested and 1
  // forwarded, two calls follow.
  while (resetsForwarded_ < states.resetRequests) {
    ++resetsForwarded_;
    controller_->RequestCarReset();
  }
}

// Makes the four components creatable by class name, so this has to run before the factory is
// asked for one of them.
void RegisterAIv1Components(KENGINE::ComponentFactory& factory) {
  factory.Register<AIv1FullController>(AIv1FullController::kClassName);
  factory.Register<AIObserverAIv1Sensor>(AIObserverAIv1Sensor::kClassName);
  factory.Register<AIv1NavigationRacing>(AIv1NavigationRacing::kClassName);
  factory.Register<AIv1StateRacing>(AIv1StateRacing::kClassName);
}

}  // namespace KAI
