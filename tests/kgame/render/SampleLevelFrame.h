#pragma once

// The sample level drawn on OpenGL at 1280 x 720 through the platform layer,
// shared by the frame tests: the device with the project's shaders, the
// sample weather, surface-colour materials and the level loaded by a track.
// Frames are written beside the build (the folder the test started in).

#include "kgame/level/Track.h"
#include "kgame/render/LevelWorld.h"
#include "kgame/render/SurfaceColourMaterials.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kgame/render/Visualizer.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "platform/graphics/Gfx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace kgame_render_test {

constexpr int kFrameWidth = 1280, kFrameHeight = 720;

class SampleLevelFrame : public kvisual_test::LevelFixture {
 protected:
  explicit SampleLevelFrame(const char* poolName) : pool_{poolName} {}

  bool UseRecordingGraphics() const override { return false; }

  void SetUp() override {
    if (!fixture_.ok) GTEST_SKIP() << "no OpenGL context";
    device_ = fixture_.device;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    outputFolder_ = cwd;
    // The sky and flare textures are named relative to the data's root.
    ASSERT_EQ(chdir((std::string(KLIB_TEST_DATA_DIR) + "/..").c_str()), 0);
    changedFolder_ = true;
    // Shadow maps of 1024 texels: enough for the view, and a quarter of the
    // software rasteriser's work.
    device_->shadowQuality = 1;
    // Anisotropic filtering is the software rasteriser's slowest path: the
    // frame is drawn with the lowest anisotropy choice.
    KGRAPHICS::Dev::Instance().SetMaxAnisotropy(1);
    ASSERT_TRUE(device_->LoadShaders(kgraphics_test::ShaderFolder().c_str()));
    ASSERT_TRUE(device_->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    LoadWeather();
    if (HasFatalFailure()) return;
    materials_ = std::make_unique<KGAME::SurfaceColourMaterials>(*device_);
    KVISUAL::BagModelSetup::SetMaterialHooks(materials_.get());
    LevelFixture::SetUp();
    levelSetUp_ = true;
    // Bitmap records become textures as they load, as in the program.
    KVISUAL::InstallBitmapRecordHooks();
  }

  void TearDown() override {
    visualizer_.reset();
    scene_ = nullptr;
    track_.reset();
    if (levelSetUp_) LevelFixture::TearDown();
    KVISUAL::RemoveBitmapRecordHooks();
    KVISUAL::BagModelSetup::SetMaterialHooks(nullptr);
    materials_.reset();
    KVISUAL::SetAmbientShadowRedrawPending(0);
    for (KCORE::PropertyBlockBase* block : held_) block->Release();
    held_.clear();
    if (weatherLoaded_) KVISUAL::BagModelSetup::SetLodDistances(savedLod_);
    KCORE::PropertyPool::MakeCurrent(nullptr);
    KGRAPHICS::Dev::Instance().SetMaxAnisotropy(16);
    if (changedFolder_) EXPECT_EQ(chdir(outputFolder_.c_str()), 0);
  }

  // The sample weather from its database and the tables the renderer reads
  // beside it; a test may move the sun afterwards (AdjustWeather).
  void LoadWeather() {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Weather"}));
    savedLod_ = KVISUAL::BagModelSetup::GetLodDistances();
    weatherLoaded_ = true;
    held_ = kvisual_test::CreateLevelFrameTables(pool_);
    AdjustWeather();
  }
  virtual void AdjustWeather() {}

  // The track loads the sample level into the fixture's world and builds its
  // course; the frames after let the crates fall onto the road and rest.
  void LoadTrack(int settleFrames) {
    track_ = std::make_unique<KGAME::Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    Run(settleFrames);
  }

  // Game frames of the level without drawing.
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) {
      frame_.gameTicks.tickStepMs = 16;
      frame_.gameTicks.tickTimeMs += 16;
      world_->Step(frame_);
      world_->EndFrame(frame_);
      track_->Update(frame_);
      track_->SyncFrame(frame_);
    }
  }

  kgraphics_test::DeviceFixture fixture_{false, kFrameWidth, kFrameHeight};
  KGRAPHICS::LegacyDevice* device_ = nullptr;
  std::string outputFolder_;
  bool changedFolder_ = false;
  bool levelSetUp_ = false;
  KCORE::PropertyPool pool_;
  kgraphics_test::RenderSettingsTables settingsTables_{pool_};
  std::vector<KCORE::PropertyBlockBase*> held_;
  KVISUAL::LodDistances savedLod_;
  bool weatherLoaded_ = false;
  std::unique_ptr<KGAME::SurfaceColourMaterials> materials_;
  std::unique_ptr<KGAME::Track> track_;
  KGAME::VisualizerWorld* scene_ = nullptr;
  std::unique_ptr<KGAME::Visualizer> visualizer_;
  KCORE::Camera camera_;
};

}  // namespace kgame_render_test
