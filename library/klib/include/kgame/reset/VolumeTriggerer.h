#pragma once
// Activators of the scene's volume triggers: a game object that enrols, at
// Init, with every volume trigger of the current world whose activator mask
// shares a bit with its own. The trigger list stands in for the world's
// trigger manager until the scene's triggers are built; the triggers hold
// the activator interface and ask it for a position.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kengine/component/GameComponent.h"
#include "kvisual/trigger/Trigger.h"

namespace KGAME {

class Car;

// What a volume trigger holds of each activator: the scene's volume
// triggers take the same interface.
using VolumeTriggerActivator = KVISUAL::VolumeTriggerActivator;

// One trigger of the world's trigger table.
struct SceneTrigger {
  static constexpr int kVolume = 5;
  int type = kVolume;
  uint32_t activatorMask = 0;
  std::vector<VolumeTriggerActivator*> activators;
};

// The world's triggers in table order; one list is current at a time.
class SceneTriggerList {
 public:
  SceneTriggerList() = default;
  SceneTriggerList(const SceneTriggerList&) = delete;
  SceneTriggerList& operator=(const SceneTriggerList&) = delete;
  ~SceneTriggerList();

  std::vector<SceneTrigger>& Triggers() { return triggers_; }
  // Takes the activator out of every trigger (an object going away).
  void Forget(const VolumeTriggerActivator* activator);

  static SceneTriggerList* GetCurrent();
  static void SetCurrent(SceneTriggerList* list);

 private:
  std::vector<SceneTrigger> triggers_;
};

class VolumeTriggererObjectBase : public KENGINE::ClientComponent, public VolumeTriggerActivator {
 public:
  using ClientComponent::ClientComponent;
  // Leaves the triggers it enrolled with (when their list is still current).
  ~VolumeTriggererObjectBase() override;

  // Enrols with every matching volume trigger; triggers made later do not
  // learn of the object.
  void Init() override;
  virtual uint32_t GetActivatorMask() const = 0;

  int GetEnrolmentCount() const { return enrolments_; }

 private:
  SceneTriggerList* list_ = nullptr;
  // The calling thread's trigger manager at Init: its volume triggers (and
  // those it loads later) get this activator until it goes.
  KVISUAL::TriggerManager* triggers_ = nullptr;
  int enrolments_ = 0;
};

// "<car>.CarVolumeTriggererObject": the car as activator 2, at its position.
class CarVolumeTriggererObject : public VolumeTriggererObjectBase {
 public:
  static constexpr const char* kClassName = "CarVolumeTriggererObject";
  static constexpr uint32_t kMask = 2;

  using VolumeTriggererObjectBase::VolumeTriggererObjectBase;
  void Init() override;
  uint32_t GetActivatorMask() const override { return kMask; }
  KCORE::Vector3 GetActivatorPosition() const override;

 private:
  Car* car_ = nullptr;
};

class ViewportManager;

// "<player>.Camera.CameraVolumeTriggerObject": the camera of the player's
// viewport as activator 1, so that volumes can react to where the player
// looks from.
class CameraVolumeTriggerObject : public VolumeTriggererObjectBase {
 public:
  static constexpr const char* kClassName = "CameraVolumeTriggerObject";
  static constexpr uint32_t kMask = 1;

  using VolumeTriggererObjectBase::VolumeTriggererObjectBase;
  // Reads "ViewportManager" and "ViewportIndex" of its own.
  void Init() override;
  uint32_t GetActivatorMask() const override { return kMask; }
  // The viewport camera's position (the origin before it has one).
  KCORE::Vector3 GetActivatorPosition() const override;

 private:
  ViewportManager* viewports_ = nullptr;
  int viewportIndex_ = 0;
};

}  // namespace KGAME
