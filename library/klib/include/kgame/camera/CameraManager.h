#pragma once
// The cameras of the running game: one camera slot per local viewport, the
// shared camera objects the slots' directors do not own, the camera and
// target that the updating director publishes for its camera objects, and
// the tracker classes by name. One instance lives while at least one camera
// update component does; main thread only.

#include "kcore/property/PropertyPath.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/AnimatedCameraTracker.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KC {
class Body;
}

namespace KENGINE {
class GameComponent;
class GameClientServerBase;
}  // namespace KENGINE

namespace KGAME {

class ViewportCameraSlot;

// Makes trackers by class name for the camera loader; the live camera
// manager's registry is the loader's lookup. A name without a factory gives
// no tracker (the loader reports it).
class CameraTrackerRegistry : public CameraTrackerLookup {
 public:
  using Factory = std::function<std::unique_ptr<AnimatedCameraTracker>(AnimatedCamera& camera,
                                                                       const KCORE::PropertyPath& settings)>;

  void Register(const char* name, Factory factory);
  bool Has(const char* name) const;
  // Null for an unknown name or when the factory makes nothing.
  std::unique_ptr<AnimatedCameraTracker> CreateTracker(const char* className, AnimatedCamera& camera,
                                                       const KCORE::PropertyPath& settingsPath) override;

 private:
  std::map<std::string, Factory> factories_;
};

class CameraManager {
 public:
  CameraManager();
  CameraManager(const CameraManager&) = delete;
  CameraManager& operator=(const CameraManager&) = delete;
  ~CameraManager();

  // The live instance, null while no camera update component exists.
  static CameraManager* Get();
  // Creates the instance when there is none and counts one more user;
  // Release deletes it with its last user.
  static CameraManager* Acquire();
  static void Release();
  static int GetUserCount();

  // Deletes the old slots and makes count new ones (none below 1).
  void CreateViewports(int count, bool withIngameDirector);
  int GetViewportCount() const { return int(slots_.size()); }
  // Null for an index out of range.
  ViewportCameraSlot* GetViewportSlot(int index) const;

  // Shared camera objects outside the slots (initialised and reset with them).
  void AddSharedCamera(const AnimatedCameraPtr& camera, bool second = false);

  void Init(KENGINE::GameComponent* component, KENGINE::GameClientServerBase* owner);
  void Reset(const KENGINE::FrameRecord& frame);
  void BeginFrame(const KENGINE::FrameRecord& frame);
  void Update(const KENGINE::FrameRecord& frame);
  void EndFrame(const KENGINE::FrameRecord& frame);
  void SyncFrame(const KENGINE::FrameRecord& frame);
  // Every slot's active director publishes in slot order; the last stays.
  void PublishCurrent(const KENGINE::FrameRecord& frame);
  // Passed to every slot's in-game director.
  void OnObjectReplaced(const KC::Body* object);

  CameraTrackerRegistry& GetTrackers() { return trackers_; }

 private:
  std::vector<std::unique_ptr<ViewportCameraSlot>> slots_;
  std::vector<AnimatedCameraPtr> sharedFirst_, sharedSecond_;
  CameraTrackerRegistry trackers_;
  // The loader's lookup before this manager installed its registry.
  CameraTrackerLookup* previousLookup_ = nullptr;
};

}  // namespace KGAME
