/*
 * Shows scene markers while a car is close to them and hides them again when it is not. Init finds
 * the car, the show distance and the markers matching a name pattern, either among candidates
 * handed in or among the level's objects. Reset hides all markers, and EndFrame then compares each
 * one's distance to the car with the limit. The finish line version adds two conditions through
 * ShouldShow: a delay counted on the last lap, and the distance left to the finish.
 */
#include "kgame/race/markers/RouteMarkers.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/markers/MarkerViews.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

// Accepts a typed path or plain text, and gives an empty path if neither is set.
PropertyPath RouteMarkerPathSetting(const PropertyPath& key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return PropertyPath();
  if (const PropertyPath* typed = pool->GetValuePtr<PropertyPath>(key)) return *typed;
  const KCORE::String text = pool->GetString(key, KCORE::String());
  return text.IsEmpty() ? PropertyPath() : PropertyPath(text.c_str());
}

int RouteMarkerEventLaps() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* laps = pool ? pool->GetValuePtr<int>(PropertyPath("EventSettings.Laps")) : nullptr;
  return laps ? *laps : 0;
}

}  // namespace

RouteMarkerManager::RouteMarkerManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// Deletes just the car adapter made in Init; one supplied from outside stays with its owner.
RouteMarkerManager::~RouteMarkerManager() { delete ownCar_; }

// Call before Init, which picks the markers. Even an empty list counts as given and turns off the
// search through the level. The objects stay owned by the caller.
void RouteMarkerManager::SetCandidates(const KCORE::Array<RouteMarkerObject*>& objects) {
  candidates_ = objects;
  candidatesGiven_ = true;
}

PropertyPath RouteMarkerManager::CarPath() const {
  const PropertyPath car = RouteMarkerPathSetting(GetFullPath() + PropertyPath("CarPath"));
  KENGINE::GameClientServerBase* owner = GetOwner();
  return car.IsEmpty() || !owner ? car : owner->MakeFullPath(car);
}

void RouteMarkerManager::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!car_) {
    ownCar_ = MakeRouteMarkerCar(owner, CarPath());
    car_ = ownCar_;
  }
  const PropertyPath distancePath = RouteMarkerPathSetting(GetFullPath() + PropertyPath("DistancePath"));
  if (!distancePath.IsEmpty())
    showDistance_.Bind(distancePath, 0.0f, KCORE::PropertyPoolCreation::Reader);
  const float distance = showDistance_.GetOr(0.0f);
  // Squared once here so that EndFrame can compare squared lengths without a square root: a
  // distance of 30 is kept as 900. A later change of the property has no effect until Init runs
  // again.
  showDistanceSquared_ = distance * distance;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  pattern_ = pool ? pool->GetString(GetFullPath() + PropertyPath("ObjectName"), KCORE::String()) : KCORE::String();
  // Emptied before levelMarkers_ is replaced, since it may hold raw pointers to adapters that the
  // assignment destroys.
  markers_.Clear();
  if (candidatesGiven_) {
    KCORE::Array<KENGINE::NamedSceneObject*> named;
    for (RouteMarkerObject* object : candidates_) named.PushBack(object);
    KCORE::Array<KENGINE::NamedSceneObject*> found;
    if (!pattern_.IsEmpty())
      KENGINE::FindSceneObjectsByPattern(named, pattern_.c_str(), found, &GetLoadingLocker());
    // The downcast holds because named was filled from RouteMarkerObject pointers alone.
    for (KENGINE::NamedSceneObject* object : found) markers_.PushBack(static_cast<RouteMarkerObject*>(object));
  } else {
    levelMarkers_ = MakeLevelMarkerObjects(pattern_.c_str(), &GetLoadingLocker());
    // levelMarkers_ owns the adapters; markers_ borrows them, so both must change together.
    for (const std::unique_ptr<RouteMarkerObject>& marker : levelMarkers_) markers_.PushBack(marker.get());
  }
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

void RouteMarkerManager::Activate(const KENGINE::FrameRecord& frame) { Reset(frame); }

void RouteMarkerManager::Reset(const KENGINE::FrameRecord&) {
  for (RouteMarkerObject* marker : markers_)
    if (!marker->IsHidden()) marker->Hide();
}

bool RouteMarkerManager::ShouldShow(const RouteMarkerObject&) const { return true; }

void RouteMarkerManager::EndFrame(const KENGINE::FrameRecord&) {
  if (!car_) return;
  const KCORE::Vector3 car = car_->GetPosition();
  for (RouteMarkerObject* marker : markers_) {
    if (!marker->CanBeShown()) continue;
    const bool visible =
        ShouldShow(*marker) && (car - marker->GetMarkerPosition()).LengthSquared() <= showDistanceSquared_;
    // Acts on a change alone, so a marker that is already in the right state is not added or
    // removed again. A car exactly at the limit still counts as near.
    if (visible == !marker->IsHidden()) continue;
    if (visible)
      marker->Show();
    else
      marker->Hide();
  }
}

void FinishLineManager::Init() {
  // The base goes first because it sets up the car, the markers and the update mask; the rest just
  // adds this class's own bindings.
  RouteMarkerManager::Init();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* delay = pool ? pool->GetValuePtr<float>(GetFullPath() + PropertyPath("Delay")) : nullptr;
  delay_ = delay ? *delay : 0.0f;
  const PropertyPath car = CarPath();
  currentLap_.Bind(car + PropertyPath("RacePositionTracker.CurrentLap"), static_cast<unsigned char>(0), KCORE::PropertyPoolCreation::Reader);
  distanceToFinish_.Bind(car + PropertyPath("RacePositionTracker.DistanceToFinish"), int{},
                         KCORE::PropertyPoolCreation::Reader);
}

void FinishLineManager::Reset(const KENGINE::FrameRecord& frame) {
  RouteMarkerManager::Reset(frame);
  lastLapTime_ = 0.0f;
}

void FinishLineManager::EndFrame(const KENGINE::FrameRecord& frame) {
  // Markers are updated before the timer moves, so a delay that runs out in this frame shows its
  // effect in the next. With a delay of 2 s and steps of 0.5 s, four last-lap frames fill the
  // timer and the fifth can show the line.
  RouteMarkerManager::EndFrame(frame);
  if (lastLapTime_ < delay_ && currentLap_.GetOr(0) == RouteMarkerEventLaps())
    lastLapTime_ += frame.gameTicks.tickStepSeconds;
}

// The lap is not tested here; it enters through lastLapTime_, which advances while the current lap
// equals the event's lap count. The base class still applies its own distance limit on top.
bool FinishLineManager::ShouldShow(const RouteMarkerObject&) const {
  return lastLapTime_ >= delay_ && distanceToFinish_.GetOr(0) < kFinishShowDistance;
}

}  // namespace KGAME
