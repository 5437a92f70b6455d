#pragma once
// The developer menu's camera and car entries: the free and orbiting debug
// cameras, the inverted-pitch switch, dropping the player's car where the
// debug camera looks, and the entry that gathers the race's cars.

#include <vector>

#include "kcore/debug/LineBatch.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kgame/devmenu/DevMenu.h"

namespace KC {
class World;
}

namespace KGAME {

class Car;
class FreeCameraController;
class FreeCameraDirector;
class ViewportCameraSlot;

// Viewport 0's camera slot: through "ViewportManager", else the camera
// manager's first slot.
ViewportCameraSlot* DevMenuViewportSlot(const KENGINE::GameComponent& self);

// Places "Cars.Car0" where the debug camera looks. The orientation options
// live beside it under the page's path.
class DropCar : public DevMenuItem {
 public:
  static constexpr const char* kClassName = "DropCar";
  static constexpr float kCastLength = 300.0f;
  static constexpr float kLift = 0.5f;
  enum Orientation { kOrientToCamera, kOrientToAiSpline, kOrientToPosX, kOrientToNegX, kOrientToPosZ, kOrientToNegZ };
  static constexpr int kOrientationCount = 6;

  DropCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  ~DropCar() override;
  void Init() override;
  using DevMenuItem::Activate;
  // Drops the car while the debug director shows; answers 1.
  int Activate() override;
  void Draw() override;

  // Along the camera's forward axis, else straight down; the point at the
  // hit (the camera's position when both miss), lifted by 0.5.
  static KCORE::Vector3 FindDropPoint(const KCORE::Matrix4& camera, const KC::World* world);
  // Rows side, up, forward by the option that is on.
  KCORE::Matrix4 GetDropOrientation(const KCORE::Matrix4& camera) const;
  Orientation GetOrientationOption() const;
  const KCORE::LineBatch& GetLineBatch() const { return lines_; }

 private:
  bool DebugDirectorShows(KCORE::Matrix4* camera) const;

  KCORE::Property<bool> options_[kOrientationCount];
  KCORE::LineBatch lines_;
  bool batchAdded_ = false;
};

// The free camera of viewport 0's debug director; switches the orbiting
// camera's entry off.
class FreeCameraMenuItem : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "FreeCameraMenuItem";
  static constexpr const char* kControllerPath = "Debug.DevMenu.FreeCameraController";
  FreeCameraMenuItem(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void OnEnable() override;
  void OnDisable() override;
};

// The orbiting camera; switches the free camera's entry off.
class SphericalCameraMenuItem : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "SphericalCameraMenuItem";
  SphericalCameraMenuItem(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  void OnEnable() override;
  void OnDisable() override;
};

// Inverts the free camera controller's pitch.
class FreeCameraYToggle : public DevMenuItemTogglePersistent {
 public:
  static constexpr const char* kClassName = "FreeCameraYToggle";
  FreeCameraYToggle(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  void OnEnable() override;
  void OnDisable() override;
};

// The race's cars, gathered for debugging.
class CarDebugItem {
 public:
  virtual ~CarDebugItem() = default;
  // "Cars.Car%i" for every index below "EventSettings.NumPlayers" that names
  // a car.
  void CollectCars(KENGINE::GameClientServerBase* owner);
  const std::vector<Car*>& GetCars() const { return cars_; }
  int GetPlayerCount() const { return players_; }

 private:
  int players_ = 0;
  std::vector<Car*> cars_;
};

class CarDebugController : public CarDebugItem, public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "CarDebugController";
  CarDebugController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
};

}  // namespace KGAME
