/*
 * Loads a small level with its physics world, graphics device, weather values and model hooks,
 * then steps and draws it. Open builds these parts in order of dependency and gives up at the
 * first step that fails, leaving what it has built for Close, which the destructor also calls.
 * Close takes the parts down so that users go before what they use. In between, StepLevel advances
 * the simulation and the visibility set, and Draw renders from that state with at most one car
 * model.
 */
#include "DriveScene.h"

#include "Launcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/render/SurfaceColourMaterials.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/material/RenderMaterials.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/scene/ModelRecords.h"
#include "platform/graphics/Gfx.h"

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

namespace {

// Loads the weather table from the given folder into the pool and blocks until it is in. The load
// only moves on while Update is called, so this polls it; the limit of ten million passes turns a
// load that never completes into false instead of a hang.
bool LoadWeather(KCORE::PropertyPool& pool, const std::string& folder) {
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  const KCORE::PropertyPath path("Data.Weather");
  handler->AddDatabase(path, "Data/Weather.xml");
  handler->GetDatabase(path);
  // The file is read on the disk layer's reader thread.
  KCORE::LoadingLockerDummy locker;
  for (long pass = 0; pass < 10000000; ++pass) {
    handler->Update(&locker);
    if (handler->IsAllLoaded()) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace

void MakeSolidLevelSheet(KVISUAL::ObjectPropertySheet& sheet) {
  sheet.body.category = 1;
  sheet.body.contactFilter = 1;
  sheet.body.staticCollision = true;
  sheet.body.damageThreshold = 1000.0f;
  sheet.body.decomposeType = 1;
}

DriveScene::DriveScene() = default;

DriveScene::~DriveScene() { Close(); }

// A sheet is made on the first request for a name, and later requests get the same pointer. The
// map owns the sheets, so a pointer stays good until Close clears sheets_; adding further names
// does not move it.
KVISUAL::ObjectPropertySheet* DriveScene::SheetFor(const KCORE::String& name) {
  auto& slot = sheets_[name.c_str()];
  if (!slot) {
    slot = std::make_unique<KVISUAL::ObjectPropertySheet>();
    MakeSolidLevelSheet(*slot);
  }
  return slot.get();
}

// Nothing is undone on a false return: the device, the hooks and other members may be partly set
// up, and Close has to release them.
bool DriveScene::Open(const std::string& dataRoot, const std::string& recordsRoot, int width, int height,
                      bool softwareRaster, PLATFORM::WNDPROC procedure, std::string* error,
                      const std::function<bool()>& keepLoading) {
  loadingStopped_ = false;
  // Without a keepLoading function the test stops at the first operand and the loading goes on.
  auto stopped = [&]() {
    loadingStopped_ = keepLoading && !keepLoading();
    if (loadingStopped_) *error = "the loading was stopped";
    return loadingStopped_;
  };
  const char* scene = "data/levels/sample/sample.scne";
  if (FILE* probe = std::fopen((recordsRoot + "/" + scene).c_str(), "rb")) {
    std::fclose(probe);
  } else {
    *error = "no sample level at " + recordsRoot + "/" + scene + " (build the sample_records target)";
    return false;
  }
  // Stays current until Close, which withdraws it only if no other pool has been made current
  // since.
  KCORE::PropertyPool::MakeCurrent(&pool_);
  if (!LoadWeather(pool_, dataRoot + "/data/database")) {
    *error = "cannot load the weather database under " + dataRoot + "/data/database";
    return false;
  }
  // Tables the renderer maps (a missing one is fatal), every value at its
  // default, and the level-of-detail distances.
  for (const char* path : {"Data.Effect.ShadowMap.x360", "Data.Rendering.Lighting.AO.reference",
                           "Data.Effect.DepthOfField", "Data.Effect.TextureGlow", "Data.Effect.Window.Static",
                           "Data.Effect.Window.Dynamic", "Data.VerticalSlice.PostProcess.HeatBloom"}) {
    // Close calls Release on every entry of held_, so a null from CreateTable is left out of it.
    if (KCORE::PropertyBlockBase* block = pool_.CreateTable(KCORE::PropertyPath(path))) held_.push_back(block);
  }
  held_.push_back(pool_.Create<float>("Data.Rendering.Lod.SmallObjectTolerance", 5.0f));
  held_.push_back(pool_.Create<float>("Data.Rendering.Lod.MediumObjectTolerance", 12.0f));
  held_.push_back(pool_.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceSmall", Vector4(40, 80, 120, 160)));
  held_.push_back(pool_.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceMed", Vector4(80, 160, 240, 320)));
  held_.push_back(pool_.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceBig", Vector4(200, 400, 600, 800)));
  // The sun low in the east, behind the camera on the road's straight.
  const Vector3 sun(0.5f, 0.6f, -0.6f);
  // Set once the weather is loaded and before ReadSettings is given the same Data.Weather.Sample
  // path further down; moved after that call, the values would miss the environment's first read.
  pool_.SetValue<Vector3>(KCORE::PropertyPath("Data.Weather.Sample.SunPosition"), sun);
  pool_.SetValue<Vector3>(KCORE::PropertyPath("Data.Weather.Sample.FlarePosition"), sun);

  device_ = new KGRAPHICS::LegacyDevice;
  // The window carries the program's name, as the game's own window does.
  device_->SetWindowSettings(LauncherWindowTitle().c_str(), nullptr, true, 4u);
  if (!device_->Init(procedure, width, height, float(width) / float(height), false)) {
    *error = "no OpenGL device (SDL video driver: " +
             std::string(std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "default") + ")";
    return false;
  }
  device_->Acquire();
  if (stopped()) return false;
  device_->shadowQuality = 1;
  // Anisotropic filtering is the software rasteriser's slowest path: at 16
  // its first frame (shadows, the static cube map) takes minutes, in a
  // window on a desktop without a GPU as much as off screen.
  savedAnisotropy_ = KGRAPHICS::Dev::Instance().GetMaxAnisotropy();
  if (softwareRaster || PLATFORM::IsGlSoftwareRasterizer()) KGRAPHICS::Dev::Instance().SetMaxAnisotropy(1);
  const std::string shaders = dataRoot + "/data/shader/common/";
  if (!device_->LoadShaders(shaders.c_str()) || !device_->CreateRenderPasses(shaders.c_str())) {
    *error = "cannot load the shaders under " + shaders;
    return false;
  }
  if (stopped()) return false;
  materials_ = std::make_unique<KGAME::SurfaceColourMaterials>(*device_);
  KVISUAL::BagModelSetup::SetMaterialHooks(materials_.get());

  KCORE::TaggedTypeRegistry::Initialize(true);
  KVISUAL::BagModelSetup::CreateMaps();
  // Set before the pools are made, so that when one of them fails Close still shuts the registry
  // down and releases the maps.
  modelSetupOpen_ = true;
  if (!KVISUAL::BagModelSetup::CreateVertexPool(2 << 20) || !KVISUAL::BagModelSetup::CreateIndexPool(512 << 10)) {
    *error = "cannot make the geometry pools";
    return false;
  }
  KVISUAL::BagModelSetup::InstallRecordHooks();
  KVISUAL::BagModelSetup::InstallSceneHooks();
  // Bitmap records become textures (dxt) or images (tga) as they load.
  KVISUAL::InstallBitmapRecordHooks();
  KVISUAL::DynamicObject::SetSheetSource(&SheetFor);

  world_ = std::make_unique<KC::World>();
  // One tick told in three ways that have to agree: 0.016 s, 1 / 0.016 = 62.5 steps a second, and
  // 16 ms. StepLevel hands the same 0.016 to the objects.
  world_->SetStepLength(0.016f);
  world_->SetStepRate(62.5f);
  world_->SetStepLengthMs(16);
  visibility_ = std::make_unique<KVISUAL::VisibilitySet>();
  objectPool_ = KVISUAL::DynamicObjectPool::Acquire();
  set_ = std::make_unique<KVISUAL::SceneObjectSet>(visibility_.get(), world_.get());
  files_ = std::make_unique<KCORE::RecordFolder>(recordsRoot);
  const KVISUAL::SceneEntry entry{Matrix4(), 0, scene};
  if (!set_->CreateObjectLoader(1, &entry)) {
    *error = std::string("cannot load ") + scene;
    return false;
  }
  set_->LoadObjects();
  if (stopped()) return false;

  environment_ = std::make_unique<KVISUAL::Environment>(new KCORE::LoadingLockerDummy);
  environment_->ReadSettings("Data.Weather.Sample");
  levelWorld_ = std::make_unique<KGAME::LevelWorld>(*device_, *visibility_, environment_.get());
  visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *levelWorld_, 1);
  // Loading handed the device back; the frames take it.
  device_->Acquire();
  return true;
}

// Works after a partial Open and when called again: each part is behind its own pointer or flag,
// or is a reset that does nothing on null.
void DriveScene::Close() {
  ForgetCar();
  visualizer_.reset();
  levelWorld_.reset();
  environment_.reset();
  // Open makes visibility_ before it acquires the pool, so a non-null objectPool_ means that
  // visibility_ exists here.
  if (objectPool_) {
    objectPool_->Clear();
    visibility_->Update(KENGINE::FrameRecord{});
  }
  set_.reset();
  if (objectPool_) {
    KVISUAL::DynamicObjectPool::Release();
    objectPool_ = nullptr;
  }
  visibility_.reset();
  world_.reset();
  files_.reset();
  if (modelSetupOpen_) {
    KVISUAL::DynamicObject::SetSheetSource(nullptr);
    KVISUAL::BagModelSetup::RemoveSceneHooks();
    KVISUAL::BagModelSetup::RemoveRecordHooks();
    KVISUAL::RemoveBitmapRecordHooks();
    KVISUAL::BagModelSetup::ReleaseIndexPool();
    KVISUAL::BagModelSetup::ReleaseVertexPool();
    KVISUAL::BagModelSetup::ReleaseMaps();
    KCORE::TaggedTypeRegistry::Shutdown();
    modelSetupOpen_ = false;
  }
  // Cleared only after the objects, the world and the sheet source are gone, because SheetFor
  // hands out bare pointers into this map. The map is static, so the sheets go for the whole
  // program.
  sheets_.clear();
  KVISUAL::BagModelSetup::SetMaterialHooks(nullptr);
  materials_.reset();
  if (device_) {
    delete device_;
    device_ = nullptr;
    KGRAPHICS::Dev::Instance().SetMaxAnisotropy(savedAnisotropy_);
  }
  for (KCORE::PropertyBlockBase* block : held_) block->Release();
  held_.clear();
  if (KCORE::PropertyPool::GetCurrent() == &pool_) KCORE::PropertyPool::MakeCurrent(nullptr);
}

// Each call builds on the one before: the objects are updated once the world has finished its
// step, and the visibility set comes last, so that Draw works with this tick's state.
void DriveScene::StepLevel(KENGINE::FrameRecord& frame) {
  world_->Step(frame);
  world_->EndFrame(frame);
  set_->UpdateSceneObjects(0.016f, &frame);
  objectPool_->KeepFree();
  visibility_->Update(frame);
}

// When the visual differs from the last one drawn, the old one is withdrawn from the visibility
// set before the new one is remembered; the same car frame after frame skips that. The
// visualiser's list holds bare pointers and is emptied again after the frame, so it never outlasts
// the car.
void DriveScene::Draw(KCORE::Camera& camera, KGAME::Car* car, uint64_t frameStepMicros) {
  KGAME::CarVisual* visual = car ? &car->GetVisual() : nullptr;
  // A car no longer drawn leaves the visibility set it was filed in.
  if (shownCar_ && shownCar_ != visual) shownCar_->SyncVisibility(nullptr);
  shownCar_ = visual;
  std::vector<KGAME::CarVisual*>& cars = visualizer_->GetCars();
  cars.clear();
  if (visual) {
    visual->SetSource(car);
    // Drawn on this thread: the hand-over copy is taken just before.
    visual->Capture();
    cars.push_back(visual);
  }
  device_->BeginScene(0.0f);
  visualizer_->RenderViewports(&camera, frameStepMicros);
  device_->EndFrame();
  cars.clear();
}

// Calls SyncVisibility on the visual, which must therefore still exist. A second call does
// nothing, so Close can repeat it.
void DriveScene::ForgetCar() {
  if (shownCar_) shownCar_->SyncVisibility(nullptr);
  shownCar_ = nullptr;
}

bool DriveScene::ReadFrame(std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) {
  return device_->ReadBackBuffer(bgra, width, height);
}
