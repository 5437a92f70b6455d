#pragma once
// The sample level's frame for benchmarks, driven by the visualiser and the
// level world on the recording graphics layer at 1280 x 720: the loaded
// scene objects and crates (cars only where the body hands the visualiser
// some), the sample weather's sun with four cascades, sky and lens flare,
// the level's lamps and spot light, the whole post chain.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

#include "kcollide/world/World.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/render/LevelWorld.h"
#include "kgame/render/Visualizer.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/visibility/VisibilitySet.h"
#include "../tests/kvisual/SampleDatabases.h"
#include "../tests/kvisual/SampleRecords.h"
#include "../tests/kvisual/SampleShapes.h"
#include "RecordingLayer.h"
#include "SampleGameData.h"

namespace bench_level {

// The sample weather's and settings databases in a pool of their own, with
// the tables the environment reads beside them.
class Weather {
 public:
  Weather() {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    // The weather, and the renderer's settings tables its passes map.
    kvisual_test::LoadSampleDatabases(pool_, KLIB_DATA_DIR "/database", {"Weather", "Effect", "Rendering"});
    held_ = kvisual_test::CreateLevelFrameTables(pool_);
    const KCORE::Vector3 sun(0.9f, 0.4f, 0.2f);
    pool_.SetValue<KCORE::Vector3>(KCORE::PropertyPath("Data.Weather.Sample.SunPosition"), sun);
    pool_.SetValue<KCORE::Vector3>(KCORE::PropertyPath("Data.Weather.Sample.FlarePosition"), sun);
  }
  ~Weather() {
    for (KCORE::PropertyBlockBase* block : held_)
      if (block) block->Release();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  Weather(const Weather&) = delete;
  Weather& operator=(const Weather&) = delete;
  KCORE::PropertyPool& Pool() { return pool_; }

 private:
  KCORE::PropertyPool pool_{"level bench"};
  std::vector<KCORE::PropertyBlockBase*> held_;
};

inline KCORE::Matrix4 LookAt(KCORE::Vector3 eye, KCORE::Vector3 target) {
  const KCORE::Vector3 f = (target - eye).Normalized();
  const KCORE::Vector3 x = KCORE::Vector3(0, 1, 0).Cross(f).Normalized();
  KCORE::Matrix4 m = KCORE::Matrix4::FromAxes(x, f.Cross(x), f);
  m.SetTranslation(eye);
  return m;
}

// The level's frame: scene() draws the viewport (between the device's
// BeginScene and EndFrame); the body may move the camera and hand the
// visualiser cars to draw (taken back before it returns).
struct LevelScene {
  KGAME::Visualizer& visualizer;
  KCORE::Camera& camera;
  void operator()() { visualizer.RenderViewports(&camera, 16667); }
};

// Loads the sample level on a recording-layer device, steps its world a
// second, then calls body(device, pool, scene): `scene` is a LevelScene
// looking east along the south straight from just ahead of the start grid,
// `pool` the current property pool. Everything is taken down after the
// body returns.
template <class Body>
void RunLevelFrame(benchmark::State& state, Body body) {
  KGRAPHICS::SetGfxDeviceFactory(&bench_layer::MakeLayer);
  {
    KGRAPHICS::LegacyDevice device;
    bench_layer::StartDevice(device);
    Weather weather;
    device.CreateRenderPasses(KLIB_DATA_DIR "/shader/common/");
    // The environment names its sky and flare textures relative to the
    // data's root: the records folder holds the generated art too.
    char previous[4096] = {};
    const bool moved = getcwd(previous, sizeof previous) && chdir(kvisual_test::SampleRoot()) == 0;
    if (!kvisual_test::OpenSampleModelSetup()) state.SkipWithError("the geometry pools could not be made");
    KVISUAL::DynamicObject::SetSheetSource(&bench_data::SampleSheet);
    {
      kvisual_test::RootedRecordFiles files(kvisual_test::SampleRoot());
      KC::World world;
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KVISUAL::VisibilitySet visibility;
      KVISUAL::DynamicObjectPool* pool = KVISUAL::DynamicObjectPool::Acquire();
      {
        KVISUAL::SceneObjectSet set(&visibility, &world);
        KVISUAL::SceneEntry entry{KCORE::Matrix4(), 0, "data/levels/sample/sample.scne"};
        set.CreateObjectLoader(1, &entry);
        set.LoadObjects();
        KENGINE::FrameRecord record;
        for (int i = 0; i < 60; ++i) {
          record.gameTicks.tickStepMs = 16;
          record.gameTicks.tickTimeMs += 16;
          world.Step(record);
          world.EndFrame(record);
          set.UpdateSceneObjects(0.016f, &record);
          pool->KeepFree();
          visibility.Update(record);
        }
        {
          KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
          environment.ReadSettings("Data.Weather.Sample");
          device.Acquire();
          KGAME::LevelWorld level(device, visibility, &environment);
          KGAME::Visualizer visualizer(device, level, 1);
          KCORE::Camera camera;
          camera.matrix = LookAt({-30, 3, -76}, {0, 2.5f, -64});
          camera.zNear = 0.5f;
          camera.zFar = 1000.0f;
          LevelScene scene{visualizer, camera};
          body(device, weather.Pool(), scene);
        }
        pool->Clear();
        visibility.Update(KENGINE::FrameRecord{});
      }
      KVISUAL::DynamicObjectPool::Release();
    }
    KVISUAL::DynamicObject::SetSheetSource(nullptr);
    kvisual_test::CloseSampleModelSetup();
    KCORE::TaggedTypeRegistry::Shutdown();
    KVISUAL::SetAmbientShadowRedrawPending(0);
    bench_data::ClearSampleSheets();
    if (moved && chdir(previous) != 0) state.SkipWithError("could not return to the working folder");
  }
  KGRAPHICS::SetGfxDeviceFactory(nullptr);
}

}  // namespace bench_level
