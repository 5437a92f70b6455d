/*
 * Puts a car back on the course after a reset, with one component for each way of choosing the
 * spot. Init finds the car, its sector state and the course, keeping those that were set
 * beforehand. Place then picks a sector, walks back to one where a reset is allowed, turns it into
 * a pose and moves the car there, or falls back to the starting grid when there is no sector. The
 * sector state is told last, through AfterPlacement. The fragger and next-sector choices may also
 * credit checkpoints, so asking them for a sector is not a plain query.
 */
#include "kgame/reset/CarResetPlacers.h"

#include <algorithm>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

Car* PlacerCarAt(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& path) {
  return owner ? dynamic_cast<Car*>(owner->GetComponent(path)) : nullptr;
}

// A float of a settings table; false when no database gave it a value.
bool PlacerSetting(const KCORE::PropertyPath& table, const char* name, float& out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(table + KCORE::PropertyPath(name)) : nullptr;
  if (!block || block->IsPlaceholder() || block->IsArray() || block->GetType() != KCORE::PROPERTY_FLOAT) return false;
  out = static_cast<const KCORE::PropertyBlock<float>*>(block)->GetValue();
  return true;
}

// A path setting written as a path or as text.
KCORE::PropertyPath PlacerPathSetting(const KCORE::PropertyPath& key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return KCORE::PropertyPath();
  // A value stored as a path is taken first, then text. An empty path is returned when there is no
  // pool or the text is empty.
  if (const KCORE::PropertyPath* typed = pool->GetValuePtr<KCORE::PropertyPath>(key)) return *typed;
  const KCORE::String text = pool->GetString(key, KCORE::String());
  return text.IsEmpty() ? KCORE::PropertyPath() : KCORE::PropertyPath(text.c_str());
}

// The car, its sector status and the course, each found through the level
// unless a test set it before Init.
void FindPlacerPartners(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& playerPath, Car*& car,
                        const ResetSectorSource*& status, std::unique_ptr<ResetSectorSource>& ownedStatus,
                        const ResetCourse*& course, std::unique_ptr<ResetCourse>& ownedCourse) {
  if (!car) car = PlacerCarAt(owner, playerPath);
  if (!status) {
    // The unique_ptr owns what was found and the raw pointer is what the placer uses. A source set
    // beforehand leaves the owner empty, so it is not deleted here.
    ownedStatus = FindResetSectorSource(owner, playerPath);
    status = ownedStatus.get();
  }
  if (!course) {
    ownedCourse = FindResetCourse(owner);
    course = ownedCourse.get();
  }
}

}  // namespace

// --- sector placer ----------------------------------------------------------------

CarResetOnSector::CarResetOnSector(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Read without a default of its own: absent is a stand-still.
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    if (const float* speed = pool->GetValuePtr<float>(GetFullPath() + KCORE::PropertyPath("ResetSpeed"))) {
      resetSpeed_ = *speed;
    }
  }
  // The speed to use until a sector choice sets another one; CarResetBehindFragger writes it on
  // each choice.
  placementSpeed_ = resetSpeed_;
}

void CarResetOnSector::Init() {
  ClientComponent::Init();
  FindPlacerPartners(GetOwner(), GetParentPath(), car_, status_, ownedStatus_, course_, ownedCourse_);
}

// False means that there is no sector state at all, which sends Place to the grid. A state whose
// sectors are unknown still counts as present.
bool CarResetOnSector::GetOwnState(ResetSectorState& out) const {
  if (!status_) return false;
  out = status_->GetResetSectorState();
  return true;
}

int CarResetOnSector::GetResetSector() {
  ResetSectorState state;
  if (!course_ || !GetOwnState(state)) return -1;
  return ChooseSectorBehind(*course_, state);
}

// The last step of placing: the pose is recorded even without a car, then the car is moved, and
// only then is the sector status told, so that it acts on the new place.
void CarResetOnSector::PlaceAt(const ResetPose& pose, bool grid) {
  lastPose_ = pose;
  lastOnGrid_ = grid;
  if (car_) car_->ResetAt(pose.position, pose.orientation, pose.speed);
  if (status_) status_->AfterPlacement();
}

bool CarResetOnSector::SpotTaken(const KCORE::Vector3& at) const {
  const auto near = [&](const Car* other) {
    if (!other || other == car_) return false;
    KCORE::Vector3 apart = other->GetPosition() - at;
    // Height is ignored, so a car directly above or below the spot takes it too.
    apart.y = 0.0f;
    return apart.LengthSquared() < kSpotClearance * kSpotClearance;
  };
  // A list of cars that was filled in replaces the search of the level altogether.
  if (!otherCars_.empty()) return std::any_of(otherCars_.begin(), otherCars_.end(), near);
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return false;
  const KENGINE::ComponentList cars = owner->FindComponentsByIndex("Cars.Car#");
  for (std::size_t i = 0; i < cars.Size(); ++i) {
    if (near(dynamic_cast<const Car*>(cars[i]))) return true;
  }
  return false;
}

void CarResetOnSector::Place(int carId, bool respawn) {
  // Must come before placementSpeed_ is read below, because the choice behind a fragger sets that
  // speed.
  const int chosen = GetResetSector();
  // The fragger placer keeps the car on the main route.
  const bool mainRouteOnly = dynamic_cast<const CarResetBehindFragger*>(this) != nullptr;
  int sector = chosen >= 0 && course_ ? WalkBackToResetSector(*course_, chosen, true, mainRouteOnly) : -1;
  // Cars reset at one bend together would be put inside one another: a spot
  // another car stands on counts as blocked, and the walk goes on back (at
  // most a lap; the first spot when every one is taken).
  for (int n = 0, candidate = sector; sector >= 0 && n < course_->SectorCount(); ++n) {
    if (!SpotTaken(SectorResetPose(*course_, candidate, 0.0f).position)) {
      sector = candidate;
      break;
    }
    const int previous = course_->Previous(candidate);
    candidate = previous >= 0 ? WalkBackToResetSector(*course_, previous, true, mainRouteOnly) : -1;
    if (candidate < 0) break;
  }
  if (sector < 0) {
    PlaceAt(GridResetPose(course_, carId), true);
    return;
  }
  // A respawn starts from a standstill, any other reset at the chosen speed.
  PlaceAt(SectorResetPose(*course_, sector, respawn ? 0.0f : placementSpeed_), false);
}

// --- behind the fragger --------------------------------------------------------------

CarResetBehindFragger::CarResetBehindFragger(KENGINE::GameClientServerBase* owner,
                                             const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : CarResetOnSector(owner, parentPath, name) {
  wreckSuspect_.Bind(GetParentPath() + KCORE::PropertyPath("FragTracker.WreckSuspect"), -1);
}

void CarResetBehindFragger::Init() {
  CarResetOnSector::Init();
  table_ = PlacerPathSetting(GetFullPath() + KCORE::PropertyPath("DatabasePath"));
  if (!tracker_ && GetOwner()) {
    tracker_ = dynamic_cast<ResetCheckpointTracker*>(
        GetOwner()->GetComponent(GetParentPath() + KCORE::PropertyPath("RacePositionTracker")));
  }
  fragger_ = -1;
}

void CarResetBehindFragger::Reset(const KENGINE::FrameRecord&) { fragger_ = -1; }

// The suspect is noted at the moment of the wreck, so a later change of the property does not
// alter who the car is placed behind. It holds until the next wreck or Reset.
void CarResetBehindFragger::OnWrecked(int) { fragger_ = wreckSuspect_.IsBound() ? wreckSuspect_.Get() : -1; }

// Collects another car's sector state, position and speed. The index counts through the list of
// cars found in the level. out is written only once everything has been found, so a false result
// leaves it as it was.
bool CarResetBehindFragger::ViewFragger(int carIndex, FraggerView& out) const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner || carIndex < 0) return false;
  const KENGINE::ComponentList cars = owner->FindComponentsByIndex("Cars.Car#");
  if (static_cast<std::size_t>(carIndex) >= cars.Size()) return false;
  const Car* car = dynamic_cast<const Car*>(cars[static_cast<std::size_t>(carIndex)]);
  if (!car) return false;
  // Built for this one look and dropped on return, so only copied values go into out.
  const std::unique_ptr<ResetSectorSource> source = FindResetSectorSource(owner, car->GetFullPath());
  if (!source) return false;
  out.state = source->GetResetSectorState();
  out.position = car->GetPosition();
  out.speed = car->GetVelocity().Length();
  return true;
}

// Gathers the inputs for ChooseSectorBehindFragger and applies its result. Besides returning the
// sector it sets placementSpeed_ and may pass checkpoints on the tracker, so it should run once
// for each placement.
int CarResetBehindFragger::GetResetSector() {
  ResetSectorState own;
  if (!course_ || !GetOwnState(own)) return -1;
  FraggerResetInput in;
  in.own = own;
  in.defaultSpeed = resetSpeed_;
  // A suspect the level cannot show (no such car, no sector state) counts
  // as no suspect: the car goes back behind its own place.
  FraggerView view;
  if (fragger_ >= 0 && ViewFragger(fragger_, view)) {
    in.fragger = fragger_;
    in.fraggerState = view.state;
    in.fraggerPosition = view.position;
    in.fraggerSpeed = view.speed;
  }
  // Whether the delta is present matters as well as its value: it switches the choice from the
  // plain default speed to the limited one. The settings below keep the defaults of the input when
  // they are missing.
  in.deltaConfigured = PlacerSetting(table_, "ResetSpeedDeltaMps", in.speedDelta);
  PlacerSetting(table_, "ResetSpeedMinMps", in.speedMin);
  PlacerSetting(table_, "ResetSpeedMaxMps", in.speedMax);
  PlacerSetting(table_, "ResetSpeedStaticDeathMps", in.staticDeathSpeed);
  PlacerSetting(table_, "ResetDistanceMin", in.distanceMin);
  const FraggerResetChoice choice = ChooseSectorBehindFragger(*course_, in);
  placementSpeed_ = choice.speed;
  // The car may be put down ahead of where it wrecked, so the checkpoints it skips on the way are
  // credited.
  if (choice.sector >= 0 && tracker_) CreditCheckpointsUpTo(*course_, own.last, choice.sector, *tracker_);
  return choice.sector;
}

// --- grid and reset points -----------------------------------------------------------

void CarResetOnStartingGrid::Place(int carId, bool) { PlaceAt(GridResetPose(course_, carId), true); }

void CarResetOnResetPoint::Place(int, bool) {
  ResetPose pose;
  pose.position = car_ ? car_->GetPosition() : KCORE::Vector3();
  // The position goes in as the place to search from and comes out as the point found. The result
  // needs no test, because a failed search writes the origin and an identity orientation.
  FindNearestResetPoint(course_, pose.position, pose.orientation);
  pose.speed = 0.0f;
  PlaceAt(pose, false);
}

// --- next sector ------------------------------------------------------------------------

void CarResetOnNextSector::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  FindPlacerPartners(owner, GetParentPath(), car_, status_, ownedStatus_, course_, ownedCourse_);
  if (!tracker_ && owner) {
    tracker_ = dynamic_cast<ResetCheckpointTracker*>(
        owner->GetComponent(GetParentPath() + KCORE::PropertyPath("RacePositionTracker")));
  }
}

// Picks the sector ahead. With a tracker this can pass up to two checkpoints, so a repeated call
// may credit more.
int CarResetOnNextSector::GetResetSector() {
  if (!status_ || !course_) return -1;
  return ChooseSectorAhead(*course_, status_->GetResetSectorState(), tracker_);
}

void CarResetOnNextSector::Place(int carId) {
  const int ahead = GetResetSector();
  // Reset-allowed only: the blocked value is not consulted here.
  const int sector = ahead >= 0 ? WalkBackToResetSector(*course_, ahead, false, false) : -1;
  // The car's speed is read here, before ResetAt moves it, so the car keeps its pace on the new
  // sector. The grid pose has speed 0.
  lastPose_ = sector >= 0 ? SectorResetPose(*course_, sector, car_ ? car_->GetSpeed() : 0.0f)
                          : GridResetPose(course_, carId);
  if (car_) car_->ResetAt(lastPose_.position, lastPose_.orientation, lastPose_.speed);
  if (status_) status_->AfterPlacement();
  // Fired after the car and the sector status are up to date. The car's own id is preferred to the
  // one passed in.
  resetPlaced.Fire(car_ ? car_->GetId() : carId, false);
}

// --- launcher -------------------------------------------------------------------------------

void CarLauncher::Init() {
  ClientComponent::Init();
  if (!car_) car_ = ResolveComponentProperty<Car>("CarPath");
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* speed = pool ? pool->GetValuePtr<float>(GetFullPath() + KCORE::PropertyPath("Speed")) : nullptr;
  speed_ = speed ? *speed : 0.0f;
}

void CarLauncher::Launch() {
  // Position and orientation stay as they are and only the speed is new; a missing Speed setting
  // makes this a stop on the spot.
  if (car_) car_->ResetAt(car_->GetPosition(), car_->GetTransform(), speed_);
}

}  // namespace KGAME
