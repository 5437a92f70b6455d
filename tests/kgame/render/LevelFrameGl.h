// The level frame fixture shared by the GL frame tests of the sample level:
// the sample level loaded through the track and drawn by the frame driver
// on OpenGL at 1280 x 720.

#pragma once


#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/eventcam/FragCameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/level/Track.h"
#include "kgame/render/LevelWorld.h"
#include "kgame/render/SurfaceColourMaterials.h"
#include "SampleLevelFrame.h"

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kvisual/SampleDatabases.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/environment/TextureRecords.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/flare/LensFlare.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticleMeshScene.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerManager.h"
#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/Records.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kvisual/geometry/RenderBucket.h"
#include "kvisual/material/RenderMaterials.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/rope/RopeManager.h"
#include "kvisual/skid/SkidMarkTrail.h"
#include "kcollide/softbody/SoftBody.h"
#include "platform/graphics/Gfx.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficManager.h"
#include "kgame/traffic/TrafficTypes.h"
#include "kgame/traffic/TrafficVehicle.h"
#include "kcore/property/PropertyArray.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/lights/DriveLight.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/visibility/VisibilitySet.h"
#include "kgame/car/CarTestData.h"
#include "../damage/DerbyArena.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/devmenu/DevMenu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KCORE::Vector3;
using KCORE::Vector4;

constexpr int kWidth = kgame_render_test::kFrameWidth, kHeight = kgame_render_test::kFrameHeight;
// The ambient map needs a few black frames before the scene shows; the
// flare's visibility averages four frames of queries after that.
constexpr int kFrames = 18;

KCORE::Matrix4 LookAt(Vector3 eye, Vector3 target) {
  const Vector3 f = (target - eye).Normalized();
  const Vector3 x = Vector3(0, 1, 0).Cross(f).Normalized();
  KCORE::Matrix4 m = KCORE::Matrix4::FromAxes(x, f.Cross(x), f);
  m.SetTranslation(eye);
  return m;
}

class LevelFrameGlTest : public kgame_render_test::SampleLevelFrame {
 protected:
  LevelFrameGlTest() : SampleLevelFrame("level frame") {}

  void TearDown() override {
    visualizer_.reset();
    scene_ = nullptr;
    KVISUAL::SkidMarkTrail::UnregisterAll();
    for (KVISUAL::SkidMarkTrail* trail : trails_) KVISUAL::SkidMarkTrail::Destroy(trail);
    trails_.clear();
    environment_ = nullptr;
    SampleLevelFrame::TearDown();
  }

  // The sun and the flare low in the east, so that both stand in the view.
  void AdjustWeather() override {
    const Vector3 sun(0.9f, 0.4f, 0.2f);
    ASSERT_TRUE(pool_.SetValue<Vector3>(KCORE::PropertyPath("Data.Weather.Sample.SunPosition"), sun));
    ASSERT_TRUE(pool_.SetValue<Vector3>(KCORE::PropertyPath("Data.Weather.Sample.FlarePosition"), sun));
  }

  // Two tyres' trails through a curve along the south straight of the road.
  void LayTrails() {
    const KVISUAL::WeatherSettings& s = environment_->GetSettings();
    const float up[3] = {0, 1, 0}, side[3] = {0, 0, 1};
    for (float offset : {-0.8f, 0.8f}) {
      KVISUAL::SkidMarkTrail* trail = KVISUAL::SkidMarkTrail::Create();
      trail->SetColor(s.skidmarkColor.x, s.skidmarkColor.y, s.skidmarkColor.z, s.skidmarkColor.w);
      trail->Reset();
      trail->SetWidth(0.35f);
      trail->AllocateBuffers();
      trail->Register();
      for (float x = -16.0f; x <= 8.0f; x += 0.3f) {
        const float z = -76.5f + 2.5f * std::sin(x * 0.15f) + offset;
        const float p[3] = {x, 0.06f, z};
        trail->AddPoint(p, up, side, 1.0f, 1.0f, 0);
      }
      trail->EndStrip();
      trails_.push_back(trail);
    }
  }

  void BuildFrame(const char* weather = "Data.Weather.Sample") {
    LoadTrack(90);
    environment_ = track_->GetEnvironment();
    environment_->ReadSettings(weather);
    LayTrails();
    scene_ = track_->GetScene();
    ASSERT_NE(scene_, nullptr);
    visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 1);
    camera_.matrix = LookAt({-30, 3, -76}, {0, 2.5f, -64});
    camera_.zNear = 0.5f;
    camera_.zFar = 1000.0f;
    camera_.fov = 1.5707964f;
  }

  // Draws the frames and returns the last one (BGRA).
  std::vector<uint8_t> Draw(int frames = kFrames) {
    // Loading handed the device back (the sky takes and releases it); the
    // render thread takes it for the frames.
    device_->Acquire();
    for (int frame = 0; frame < frames; ++frame) {
      device_->BeginScene(0.0f);
      visualizer_->RenderViewports(&camera_, 33333);
      device_->EndFrame();
    }
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
    EXPECT_EQ(w, uint32_t(kWidth));
    EXPECT_EQ(h, uint32_t(kHeight));
    return pixels;
  }

  // Writes the frame beside the build, then compares it with the reference:
  // each channel within 12, at most 1 % of the pixels beyond (rasterisers
  // differ a little at edges).
  void CompareWithReference(const std::vector<uint8_t>& pixels, const char* name) {
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    const std::string written = outputFolder_ + "/" + name;
    ASSERT_TRUE(PLATFORM::WritePng(written.c_str(), pixels.data(), kWidth, kHeight)) << written;
    std::vector<uint8_t> reference;
    uint32_t rw = 0, rh = 0;
    const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/kgame/reference/" + name;
    ASSERT_TRUE(PLATFORM::ReadPng(path.c_str(), &reference, &rw, &rh)) << path;
    ASSERT_EQ(rw, uint32_t(kWidth));
    ASSERT_EQ(rh, uint32_t(kHeight));
    const uint32_t off = kgraphics_test::PixelsOffReference(pixels, reference);
    EXPECT_LE(off, uint32_t(kWidth * kHeight / 100)) << "pixels of " << written << " off the reference: " << off;
  }

  // Mean red, green and blue (0-255) of the 5 x 5 pixels around a point.
  static KCORE::Vector3 Patch(const std::vector<uint8_t>& pixels, int x, int y) {
    float sum[3] = {};
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const uint8_t* p = &pixels[(size_t(y + dy) * kWidth + size_t(x + dx)) * 4];
        for (int c = 0; c < 3; ++c) sum[c] += p[2 - c];  // BGRA
      }
    return KCORE::Vector3(sum[0], sum[1], sum[2]) * (1.0f / 25.0f);
  }

  // Faces turned from the sun and the buildings' shadow on the ground are
  // lit by the sky: clearly above black, the walls keeping their warm grey
  // (once they were near (27, 28, 31), the ground near (15, 15, 13)); and
  // below the horizon the far ground goes on (once the level's edge showed
  // there, and before the sky a dark band of the unlit geometry buffer).
  static void ExpectSkyLightsTheShade(const std::vector<uint8_t>& pixels, float wallFloor, float groundFloor) {
    const int walls[3][2] = {{600, 250}, {640, 170}, {160, 200}};
    for (const auto& at : walls) {
      const KCORE::Vector3 c = Patch(pixels, at[0], at[1]);
      const float mean = (c.x + c.y + c.z) / 3.0f;
      EXPECT_GT(mean, wallFloor) << "shadowed wall at " << at[0] << ", " << at[1];
      if (at[0] == 160) continue;  // the tower's facade is mostly blue glass
      EXPECT_GE(c.x + 1.0f, c.z) << "the wall's warm grey turned blue at " << at[0] << ", " << at[1];
    }
    const KCORE::Vector3 ground = Patch(pixels, 300, 450);
    EXPECT_GT((ground.x + ground.y + ground.z) / 3.0f, groundFloor) << "the buildings' shadow on the ground";
    for (int x : {1000, 1100}) {
      const KCORE::Vector3 band = Patch(pixels, x, 362);
      EXPECT_GT((band.x + band.y + band.z) / 3.0f, groundFloor) << "the far ground below the horizon at " << x;
      EXPECT_GE(band.x + 1.0f, band.z) << "ground, not sky, below the horizon at " << x;
    }
  }

  // High above the horizon, away from the sun, the sky is blue: blue well
  // above red, not blown out to white (once the frame without the post
  // chain showed it white: display-encoded texture values summed as light).
  static void ExpectBlueSky(const std::vector<uint8_t>& pixels) {
    for (const int x : {350, 1000, 1200}) {
      const KCORE::Vector3 sky = Patch(pixels, x, 30);
      EXPECT_GT(sky.z, sky.x + 25.0f) << "sky at " << x << ": " << sky.x << ", " << sky.y << ", " << sky.z;
      EXPECT_LT(sky.x, 235.0f) << "sky at " << x;
    }
  }

  // The pixel a world point projects to in the view of camera_.
  void Project(const Vector3& p, int* x, int* y) const {
    const Vector3 d = p - camera_.matrix.GetTranslation();
    const float depth = d.Dot(camera_.matrix.GetRow3(2));
    const float t = std::tan(0.5f * camera_.fov), aspect = float(kWidth) / float(kHeight);
    const float nx = d.Dot(camera_.matrix.GetRow3(0)) / (depth * t);
    const float ny = d.Dot(camera_.matrix.GetRow3(1)) / (depth * t / aspect);
    *x = int((nx + 1.0f) * 0.5f * kWidth);
    *y = int((1.0f - ny) * 0.5f * kHeight);
  }

  static uint32_t Luminance(const std::vector<uint8_t>& pixels, int x, int y) {
    const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
    return (uint32_t(p[0]) + p[1] + p[2]) / 3;
  }

  KVISUAL::Environment* environment_ = nullptr;
  std::vector<KVISUAL::SkidMarkTrail*> trails_;
};

}  // namespace
