#pragma once
// The level's route markers and finish line, shown for a human player only
// near its car: route markers within their show distance, the finish line
// on the last lap, a little after it starts and once the car is close to
// the finish.

#include <memory>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/SceneObjectSearch.h"

namespace KGAME {

// A marker object of the level as the managers use it.
class RouteMarkerObject : public KENGINE::NamedSceneObject {
 public:
  // False for an object without a model: it is never added to the scene.
  virtual bool CanBeShown() const = 0;
  virtual bool IsHidden() const = 0;
  virtual void Show() = 0;  // into the scene
  virtual void Hide() = 0;  // out of it
  virtual KCORE::Vector3 GetMarkerPosition() const = 0;
};

// Where a manager finds the car's position.
class RouteMarkerCar {
 public:
  virtual ~RouteMarkerCar() = default;
  virtual KCORE::Vector3 GetPosition() const = 0;
};

class RouteMarkerManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RouteMarkerManager";

  RouteMarkerManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  ~RouteMarkerManager() override;

  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  virtual bool ShouldShow(const RouteMarkerObject& marker) const;

  // The objects the name pattern is matched against, and the car; without
  // candidates Init takes the level's scene objects that match.
  void SetCandidates(const KCORE::Array<RouteMarkerObject*>& objects);
  void SetCar(const RouteMarkerCar* car) { car_ = car; }

  const KCORE::Array<RouteMarkerObject*>& GetMarkers() const { return markers_; }
  float GetShowDistanceSquared() const { return showDistanceSquared_; }

 protected:
  KCORE::PropertyPath CarPath() const;

 private:
  KCORE::Array<RouteMarkerObject*> candidates_;
  bool candidatesGiven_ = false;
  // The level's markers, when no candidates were given.
  std::vector<std::unique_ptr<RouteMarkerObject>> levelMarkers_;
  KCORE::Array<RouteMarkerObject*> markers_;
  KCORE::Property<float> showDistance_;
  const RouteMarkerCar* car_ = nullptr;
  RouteMarkerCar* ownCar_ = nullptr;
  KCORE::String pattern_;
  float showDistanceSquared_ = 0.0f;
};

class FinishLineManager : public RouteMarkerManager {
 public:
  static constexpr const char* kClassName = "FinishLineManager";
  // The finish shows only closer than this to it.
  static constexpr int kFinishShowDistance = 800;

  using RouteMarkerManager::RouteMarkerManager;
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  bool ShouldShow(const RouteMarkerObject& marker) const override;

  float GetLastLapTime() const { return lastLapTime_; }

 private:
  KCORE::Property<unsigned char> currentLap_;
  KCORE::Property<int> distanceToFinish_;
  float delay_ = 0.0f;
  float lastLapTime_ = 0.0f;
};

}  // namespace KGAME
