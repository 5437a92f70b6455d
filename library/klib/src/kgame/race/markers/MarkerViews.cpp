/*
 * Wraps cars and level scene objects in the small interfaces that the route markers and the
 * wrong-way tracker work with. The two car factories look a car up by path and return a new
 * adapter, or null if there is none. For markers, the names of the scene's static and dynamic
 * objects are gathered first, the pattern search runs on those names, and an adapter is made just
 * for each match. An adapter then shows or hides its object by adding its instance to the
 * visibility set or taking it out.
 */
#include "kgame/race/markers/MarkerViews.h"

#include <utility>

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Level.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/visibility/ModelInstance.h"
#include "kvisual/visibility/VisibilitySet.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorStatus.h"

namespace KGAME {

namespace {

// Serves both interfaces with one class. It borrows the car and the sector status without owning
// them, so both must outlive it. The sector pointer may be null, but the car may not.
class MarkerCarView final : public RouteMarkerCar, public WrongWaySource {
 public:
  MarkerCarView(Car* car, SectorStatus* sectors) : car_(car), sectors_(sectors) {}
  KCORE::Vector3 GetPosition() const override { return car_->GetPosition(); }
  WrongWaySample Sample() const override {
    WrongWaySample sample;
    // Without a current sector, the sample's sector fields keep their defaults; the heading and
    // gear are filled in either way.
    if (sectors_ && sectors_->currentSector) {
      sample.hasSector = true;
      sample.sectorDirection = sectors_->currentSector->racelineDirection;
    }
    sample.forward = car_->GetTransform().GetRow3(2);
    sample.gear = car_->GetCurrentGear();
    return sample;
  }

 private:
  Car* car_;
  SectorStatus* sectors_;
};

// Gives null for a missing owner, an empty path or a component that is not a Car, so a non-null
// result also tells the callers that owner is valid.
Car* MarkerCarAt(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  return owner && !carPath.IsEmpty() ? dynamic_cast<Car*>(owner->GetComponent(carPath)) : nullptr;
}

}  // namespace

// The caller owns the result and must delete it. A car without a SectorStatus component still gets
// a source, whose samples then carry no sector.
WrongWaySource* MakeWrongWaySource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  if (!car) return nullptr;
  auto* sectors = dynamic_cast<SectorStatus*>(owner->GetComponent(carPath + KCORE::PropertyPath("SectorStatus")));
  return new MarkerCarView(car, sectors);
}

// The caller owns the result. No sector status is looked up, because a RouteMarkerCar is asked for
// its position and not for wrong-way samples.
RouteMarkerCar* MakeRouteMarkerCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  return car ? new MarkerCarView(car, nullptr) : nullptr;
}

namespace {

// Two flags are kept apart on purpose: hidden_ is the state last asked for, while inScene_ says
// whether the visibility set holds the instance. They can differ for an object that cannot be
// shown, where Show and Hide change just hidden_.
class LevelMarkerObject final : public RouteMarkerObject {
 public:
  LevelMarkerObject(const KCORE::String& name, KVISUAL::ModelInstance* instance, const KCORE::Vector3& position,
                    KVISUAL::VisibilitySet* visibility, bool inScene, bool drawnByLevel)
      : name_(name),
        instance_(instance),
        position_(position),
        visibility_(visibility),
        inScene_(inScene),
        hidden_(!inScene),
        drawnByLevel_(drawnByLevel) {}
  ~LevelMarkerObject() override {
    // The scene must not keep an instance its marker no longer answers for.
    if (inScene_ && !drawnByLevel_ && visibility_) visibility_->RemoveInstance(instance_, false);
  }
  const KCORE::String& GetSceneObjectName() const override { return name_; }
  // Objects drawn by the level itself are excluded, so Show and Hide leave their instances alone.
  bool CanBeShown() const override { return instance_ && instance_->lodSet && visibility_ && !drawnByLevel_; }
  bool IsHidden() const override { return hidden_; }
  void Show() override {
    hidden_ = false;
    // The inScene_ test keeps repeated calls from adding the same instance twice.
    if (CanBeShown() && !inScene_) {
      visibility_->AddInstance(instance_, true);
      inScene_ = true;
    }
  }
  void Hide() override {
    hidden_ = true;
    if (CanBeShown() && inScene_) {
      visibility_->RemoveInstance(instance_, true);
      inScene_ = false;
    }
  }
  KCORE::Vector3 GetMarkerPosition() const override { return position_; }

 private:
  KCORE::String name_;
  KVISUAL::ModelInstance* instance_;
  KCORE::Vector3 position_;
  KVISUAL::VisibilitySet* visibility_;
  bool inScene_;
  bool hidden_;
  bool drawnByLevel_;
};

// The scene's objects as the pattern search sees them, before any adapter
// is made.
class MarkerNameProbe final : public KENGINE::NamedSceneObject {
 public:
  explicit MarkerNameProbe(KCORE::String name) : name_(std::move(name)) {}
  const KCORE::String& GetSceneObjectName() const override { return name_; }
  // One number covers both lists: statics come first, dynamics follow. With 3 statics, dynamic
  // object 1 gets 3 + 1 = 4 and is found again as 4 - 3 = 1.
  std::size_t index = 0;

 private:
  KCORE::String name_;
};

// The current level's own set comes first; the global one serves when there is no level or it has
// no set.
KVISUAL::SceneObjectSet* MarkerSceneObjects() {
  if (Level* level = Level::GetCurrent())
    if (KVISUAL::SceneObjectSet* set = level->GetSceneObjects()) return set;
  return KVISUAL::SceneObjectSet::GetCurrent();
}

}  // namespace

// Returns an empty list for a missing scene set or a null or empty pattern. The adapters keep raw
// pointers to instances and to the visibility set, so they must be destroyed before those are.
std::vector<std::unique_ptr<RouteMarkerObject>> MakeLevelMarkerObjects(const char* pattern,
                                                                       KCORE::LoadingLockerBase* locker) {
  std::vector<std::unique_ptr<RouteMarkerObject>> markers;
  KVISUAL::SceneObjectSet* set = MarkerSceneObjects();
  if (!set || !pattern || !*pattern) return markers;
  const std::vector<KVISUAL::StaticObject*>& statics = set->GetStaticObjects();
  const std::vector<KVISUAL::DynamicObject*>& dynamics = set->GetDynamicObjects();
  std::vector<MarkerNameProbe> probes;
  probes.reserve(statics.size() + dynamics.size());
  KCORE::Array<KENGINE::NamedSceneObject*> named;
  for (std::size_t i = 0; i < statics.size(); ++i)
    if (statics[i]) probes.emplace_back(statics[i]->name).index = i;
  for (std::size_t i = 0; i < dynamics.size(); ++i)
    if (dynamics[i]) probes.emplace_back(dynamics[i]->GetName()).index = statics.size() + i;
  // Pointers are taken after the last emplace_back; taken earlier, they would dangle if the vector
  // ever had to grow.
  for (MarkerNameProbe& probe : probes) named.PushBack(&probe);
  KCORE::Array<KENGINE::NamedSceneObject*> found;
  KENGINE::FindSceneObjectsByPattern(named, pattern, found, locker);
  KVISUAL::VisibilitySet* visibility = set->GetVisibilitySet();
  for (KENGINE::NamedSceneObject* match : found) {
    const std::size_t index = static_cast<MarkerNameProbe*>(match)->index;
    if (index < statics.size()) {
      KVISUAL::StaticObject* object = statics[index];
      // Passed both as inScene and as drawnByLevel: an object in a static tree reports itself as
      // visible and cannot be toggled. One outside any tree starts hidden and is added on the
      // first Show.
      const bool drawn = object->tree != KVISUAL::StaticTreeKind::kNone;
      markers.push_back(std::make_unique<LevelMarkerObject>(object->name, &object->instance,
                                                            object->world.GetTranslation(), visibility, drawn, drawn));
    } else {
      KVISUAL::DynamicObject* object = dynamics[index - statics.size()];
      // A dynamic object with an instance counts as already in the scene, so the first Hide takes
      // it out. Without an instance it starts hidden and cannot be shown.
      markers.push_back(std::make_unique<LevelMarkerObject>(object->GetName(), object->GetInstance(),
                                                            object->GetTransform().GetTranslation(), visibility,
                                                            object->GetInstance() != nullptr, false));
    }
  }
  return markers;
}

}  // namespace KGAME
