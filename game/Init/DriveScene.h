#pragma once
// What the drive command stands on: the sample level loaded into a
// rigid-body world and a visibility set, drawn by the level world and the
// visualiser on an OpenGL device, with the sample weather; the car's model
// (its visual) is drawn by the visualiser with the level's objects, culled
// and shadowed as they are.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/render/LevelWorld.h"
#include "kgraphics/device/Material.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/visibility/VisibilitySet.h"
#include "platform/window/Window.h"

namespace KCORE {
class PropertyBlockBase;
}
namespace KGRAPHICS {
class LegacyDevice;
}
namespace KVISUAL {
class DynamicObjectPool;
class Environment;
class MaterialHooks;
}  // namespace KVISUAL
namespace KGAME {
class Car;
class CarVisual;
}  // namespace KGAME

namespace KCORE {
class RecordFolder;
}

// The sheet every object of the sample level gets in the program's own
// scenes: solid, colliding with the static world, breaking only under a
// hard hit.
void MakeSolidLevelSheet(KVISUAL::ObjectPropertySheet& sheet);

class DriveScene {
 public:
  DriveScene();
  ~DriveScene();
  DriveScene(const DriveScene&) = delete;
  DriveScene& operator=(const DriveScene&) = delete;

  // The device (a window; off screen without a display), shaders, weather
  // and the level. False with the reason in *error.
  // A software rasteriser (asked for: no display; or the one the context
  // reports) draws with the cheapest texture filtering.
  // keepLoading, asked between the loading's steps once the window is up
  // (it may take the window's messages), stops the loading when it answers
  // false: Open returns false and WasLoadingStopped() says why.
  bool Open(const std::string& dataRoot, const std::string& recordsRoot, int width, int height,
            bool softwareRaster, PLATFORM::WNDPROC procedure, std::string* error,
            const std::function<bool()>& keepLoading = {});
  bool WasLoadingStopped() const { return loadingStopped_; }
  void Close();

  // One 16 ms tick of the level: the world's step and the objects after it.
  void StepLevel(KENGINE::FrameRecord& frame);
  // Draws a frame from the camera with the car's model (none for null: a
  // car drawn before leaves the frame); presents it.
  void Draw(KCORE::Camera& camera, KGAME::Car* car, uint64_t frameStepMicros);
  // The car drawn last leaves the visibility set: before the car goes.
  void ForgetCar();
  bool ReadFrame(std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height);
  KGRAPHICS::LegacyDevice& Device() { return *device_; }
  // True while the frames are cleared to black (the ambient map not ready).
  bool WasFrameHidden() const { return visualizer_->WasFrameHidden(); }

  KC::World& World() { return *world_; }
  KCORE::PropertyPool& Pool() { return pool_; }

 private:
  static KVISUAL::ObjectPropertySheet* SheetFor(const KCORE::String& name);

  KCORE::PropertyPool pool_{"drive"};
  std::vector<KCORE::PropertyBlockBase*> held_;
  KGRAPHICS::LegacyDevice* device_ = nullptr;
  std::unique_ptr<KVISUAL::MaterialHooks> materials_;
  bool modelSetupOpen_ = false;
  std::unique_ptr<KC::World> world_;
  std::unique_ptr<KVISUAL::VisibilitySet> visibility_;
  KVISUAL::DynamicObjectPool* objectPool_ = nullptr;
  std::unique_ptr<KVISUAL::SceneObjectSet> set_;
  std::unique_ptr<KCORE::RecordFolder> files_;
  std::unique_ptr<KVISUAL::Environment> environment_;
  std::unique_ptr<KGAME::LevelWorld> levelWorld_;
  std::unique_ptr<KGAME::Visualizer> visualizer_;
  KGAME::CarVisual* shownCar_ = nullptr;  // filed in the visibility set by the last frame
  uint32_t savedAnisotropy_ = 0;
  bool loadingStopped_ = false;

  static inline std::map<std::string, std::unique_ptr<KVISUAL::ObjectPropertySheet>> sheets_;
};
