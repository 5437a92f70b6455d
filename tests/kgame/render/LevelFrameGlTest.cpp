// The sample level drawn by the frame driver on OpenGL at 1280 x 720,
// loaded through the track, which hands the visualiser its scene: the
// loaded scene objects and the fallen crates, lit by the sun with shadows,
// the street lamps and the gate's spot light, under the sample sky with the
// sun's lens flare in view and two skid-mark trails on the road. The frames
// are written beside the build ("level_frame.png", and "level_frame_plain.png"
// with the post chain's options off) and compared with the references.

#include "LevelFrameGl.h"
#include "kcollide/deform/DeformJobKernels.h"

namespace {


TEST_F(LevelFrameGlTest, SampleLevelUnderSunLampsAndSpotWithSkyFlareAndSkidMarks) {
  BuildFrame();
  const std::vector<uint8_t> pixels = Draw();
  EXPECT_EQ(visualizer_->GetAmbientState(), 3);
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  EXPECT_GT(visualizer_->GetVisibleHighWater(), 0u);
  // The sun stands in view, unoccluded: its query quad is fully visible and
  // the rings are drawn over the image.
  EXPECT_EQ(environment_->GetLensFlare()->GetVisibility(0), 1.0f);
  EXPECT_GT(environment_->GetLensFlare()->GetRingsDrawn(), 0u);
  // The static reflection cube map was rendered in the first frame and is
  // the one the lighting samples.
  EXPECT_NE(scene_->GetStaticCubeMap(), nullptr);
  // The ambient map darkens the ground at the buildings' feet: their shadow
  // there stays darker than the walls.
  ExpectSkyLightsTheShade(pixels, 50.0f, 24.0f);
  ExpectBlueSky(pixels);
  CompareWithReference(pixels, "level_frame.png");
}

TEST_F(LevelFrameGlTest, SameViewWithThePostChainsOptionsOff) {
  BuildFrame();
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  const std::vector<uint8_t> pixels = Draw();
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  ExpectSkyLightsTheShade(pixels, 30.0f, 18.0f);
  ExpectBlueSky(pixels);
  CompareWithReference(pixels, "level_frame_plain.png");
}

// The sample coupe standing on the road in view ("car_frame.png"), filed in
// the level's visibility set and drawn with the level's instances and its own
// materials: where it stands the frame changes from the frame without it,
// away from it the frame stays as it was. Its geometry is set up after the
// level's load, whose sky took the device and gave it back: the set-up takes
// the device itself (once its geometry never reached the device's buffers).
TEST_F(LevelFrameGlTest, SampleCoupeStandsOnTheRoad) {
  BuildFrame();
  KGAME::CarModel model;
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KGAME::CarVisual car;
  car.Build(model);
  ASSERT_GT(car.GetPartCount(), 0u);
  // Nose along +x down the road, on the ground 9 m ahead of the camera.
  const Vector3 at(-21.0f, 0.05f, -74.5f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.Place(standing, nullptr);

  const std::vector<uint8_t> without = Draw();
  visualizer_->GetCars().push_back(&car);
  const std::vector<uint8_t> with = Draw(2);
  EXPECT_TRUE(car.IsInVisibilityTree());
  visualizer_->GetCars().clear();
  ASSERT_EQ(with.size(), without.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/car_frame.png").c_str(), with.data(), kWidth, kHeight));

  auto changed = [&](int x, int y) {
    const Vector3 a = Patch(with, x, y), b = Patch(without, x, y);
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
  };
  // The body's centre, half-way up its sides, and the front tire facing the
  // camera.
  const struct {
    Vector3 point;
    const char* what;
  } kOnCar[] = {{at + Vector3(0, 0.6f, 0), "body"}, {at + Vector3(1.3f, 0.12f, -0.85f), "front tire"}};
  // The largest change within 16 pixels of each: a shaded face of the grey
  // body can match the sunlit road behind it, its edges and lit faces do not.
  for (const auto& c : kOnCar) {
    int x = 0, y = 0;
    Project(c.point, &x, &y);
    ASSERT_TRUE(x > 18 && x < kWidth - 19 && y > 18 && y < kHeight - 19) << c.what << " out of view";
    float most = 0.0f;
    for (int dy = -16; dy <= 16; dy += 4)
      for (int dx = -16; dx <= 16; dx += 4) most = std::max(most, changed(x + dx, y + dy));
    EXPECT_GT(most, 30.0f) << c.what << " at " << x << ", " << y;
  }
  // Far from the car: the sky and the ground at the left edge.
  EXPECT_LT(changed(900, 150), 6.0f) << "sky";
  EXPECT_LT(changed(80, 600), 6.0f) << "ground at the left edge";
  car.Clear();
  model.Release();
}

// Two coupes of the one model side by side, one in the model's own red
// paint, the other wearing the third skin (a deep blue, as a race's car of
// that skin draws): the skin's record gives the paint its colour texture,
// so the two bodies draw in different colours ("car_skins_frame.png").
TEST_F(LevelFrameGlTest, TwoCoupesDrawTheirOwnPaintSkins) {
  BuildFrame();
  KGAME::CarModel model;
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KVISUAL::RecordTexture blue;
  blue.Load("data/cars/coupe/coupe_body3_c.bmap", 0xFF00FF00u);
  ASSERT_NE(blue.record, 0u) << "the third skin's record";
  ASSERT_NE(blue.texture, nullptr);
  KGAME::CarVisual own, skinned;
  own.Build(model);
  skinned.Build(model);
  skinned.SetBodySkin(blue.texture);
  // Noses along +x, side by side on the south straight, their right sides
  // towards the camera.
  const Vector3 at[2] = {Vector3(-23.0f, 0.05f, -74.5f), Vector3(-16.0f, 0.05f, -74.5f)};
  KGAME::CarVisual* cars[2] = {&own, &skinned};
  for (int i = 0; i < 2; ++i) {
    KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
    standing.SetTranslation(at[i]);
    cars[i]->Place(standing, nullptr);
    visualizer_->GetCars().push_back(cars[i]);
  }
  camera_.matrix = LookAt({-19.5f, 3.0f, -84.0f}, {-19.5f, 0.6f, -74.5f});
  const std::vector<uint8_t> frame = Draw();
  visualizer_->GetCars().clear();
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/car_skins_frame.png").c_str(), frame.data(), kWidth, kHeight));
  // Each body's side towards the camera, above the third skin's stripes.
  Vector3 colour[2];
  for (int i = 0; i < 2; ++i) {
    int x = 0, y = 0;
    Project(at[i] + Vector3(-0.6f, 0.8f, -0.95f), &x, &y);
    colour[i] = Patch(frame, x, y);
    std::printf("body %d at %d, %d: %.0f %.0f %.0f\n", i, x, y, double(colour[i].x), double(colour[i].y),
                double(colour[i].z));
  }
  EXPECT_GT(colour[0].x, colour[0].z + 30.0f) << "the model's own paint is red";
  EXPECT_GT(colour[1].z, colour[1].x + 30.0f) << "the third skin is blue";
  own.Clear();
  skinned.Clear();
  blue.Close();
  model.Release();
}

// A cracked window shows its cracks: the coupe's glass drawn whole, then
// with every window cracked, the glass taking the damaged-window texture
// (pale cracks across the tint) as a race's car does; the panes change
// where the cracks run, and lighten ("cracked_glass_frame.png").
TEST_F(LevelFrameGlTest, ACrackedWindowShowsItsCracks) {
  BuildFrame();
  KGAME::CarModel model;
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KVISUAL::RecordTexture cracks;
  cracks.Load("data/cars/coupe/windows_damaged_c5.bmap", 0xFF00FF00u);
  ASSERT_NE(cracks.record, 0u) << "the damaged-window record";
  KGAME::CarVisual car;
  car.Build(model);
  car.SetCrackedGlass(cracks.texture);
  const Vector3 at(-19.5f, 0.05f, -74.5f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.Place(standing, nullptr);
  visualizer_->GetCars().push_back(&car);
  camera_.matrix = LookAt({-19.5f, 2.6f, -80.5f}, {-19.5f, 0.9f, -74.5f});
  const std::vector<uint8_t> whole = Draw();
  car.SetWindowStages({1, 1, 1, 1});
  const std::vector<uint8_t> cracked = Draw(2);
  visualizer_->GetCars().clear();
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/cracked_glass_frame.png").c_str(), cracked.data(), kWidth, kHeight));
  // Over the side window towards the camera: the largest change, and the
  // mean brightness before and after.
  int x = 0, y = 0;
  Project(at + Vector3(0.0f, 1.05f, -0.75f), &x, &y);
  float most = 0.0f, before = 0.0f, after = 0.0f;
  int n = 0;
  for (int dy = -12; dy <= 12; dy += 3)
    for (int dx = -60; dx <= 60; dx += 5) {
      const Vector3 a = Patch(whole, x + dx, y + dy), b = Patch(cracked, x + dx, y + dy);
      most = std::max(most, std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z));
      before += a.x + a.y + a.z;
      after += b.x + b.y + b.z;
      ++n;
    }
  std::printf("side window at %d, %d: most change %.0f, mean %.0f whole, %.0f cracked\n", x, y, double(most),
              double(before / float(n)), double(after / float(n)));
  EXPECT_GT(most, 60.0f) << "the cracks show on the side window at " << x << ", " << y;
  EXPECT_GT(after, before) << "pale cracks lighten the pane";
  car.Clear();
  cracks.Close();
  model.Release();
}

// The level through the sample coupe's hood camera ("hood_frame.png"): the
// car's camera set loaded from its description tables, played by a
// viewport slot's in-game director and handed over as the slot's render
// camera, as a race draws it. The car stands on the south straight facing
// east, so the view runs down the road with the sky above the horizon.
TEST_F(LevelFrameGlTest, TheRoadFromTheSampleCoupesHoodCamera) {
  BuildFrame();
  std::vector<KCORE::ResourceHandle> databases;
  ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars", "Camera"},
                                                &databases));
  KC::Body car;
  const Vector3 at(-30.0f, 0.05f, -76.0f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.SetTransform(standing);
  {
    KGAME::CameraTargetCar target(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Cars.Car0.CameraTarget"));
    target.SetDataPaths(KCORE::PropertyPath("Data.Cars.Coupe"), KCORE::PropertyPath("Levels.sample"));
    target.LoadCameras();
    target.SetBodies(&car, &car);
    int hood = -1;
    for (int i = 0; i < target.GetCameraCount(); ++i)
      if (std::string(target.GetCameras()[size_t(i)]->name.c_str()) == "cam1_hood") hood = i;
    ASSERT_GE(hood, 0) << "the coupe has no hood camera";
    ASSERT_TRUE(target.SetCurrentIndex(hood));

    KGAME::ViewportCameraSlot slot(true);
    slot.SetCameraTarget(&target);
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 33);
    frame.gamePhaseFraction = 1.0f;
    for (int i = 0; i < 3; ++i) {
      slot.BeginFrame(frame);
      slot.Update(frame);
      slot.EndFrame(frame);
      slot.SyncFrame(frame);
    }
    EXPECT_EQ(slot.GetIngameDirector()->GetSelectedCamera(), hood);
    camera_ = slot.GetRenderCamera();
  }
  // Above the car's middle, looking east along the road.
  const Vector3 eye = camera_.matrix.GetTranslation();
  EXPECT_NEAR(eye.y, at.y + 1.15f, 0.01f);
  EXPECT_NEAR((eye - at).Dot(Vector3(0, 0, 1)), 0.0f, 0.01f);
  EXPECT_GT(camera_.matrix.GetRow3(2).x, 0.99f);
  const std::vector<uint8_t> pixels = Draw();
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  EXPECT_GT(visualizer_->GetVisibleHighWater(), 0u);
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/hood_frame.png").c_str(), pixels.data(), kWidth, kHeight));
  // Sky above the horizon, the road below it.
  const KCORE::Vector3 sky = Patch(pixels, kWidth / 2, 60), road = Patch(pixels, kWidth / 2, kHeight - 40);
  EXPECT_GT(sky.z, 120.0f) << "sky";
  EXPECT_GT(std::fabs(sky.z - road.z) + std::fabs(sky.x - road.x), 40.0f) << "the road looks like the sky";
}

// The level through the sample coupe's chase camera ("chase_frame.png"):
// the camera set loaded with the camera manager alive, so the chase camera
// gets its tracker, played by a slot's in-game director for a second while
// the car stands on the south straight facing east: the camera settles
// behind and above the car, looking east down the road.
TEST_F(LevelFrameGlTest, TheRoadFromBehindTheSampleCoupe) {
  BuildFrame();
  std::vector<KCORE::ResourceHandle> databases;
  ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars", "Camera"},
                                                &databases));
  KC::Body car;
  const Vector3 at(-30.0f, 0.05f, -76.0f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.SetTransform(standing);
  KGAME::CameraManager* manager = KGAME::CameraManager::Acquire();
  {
    KGAME::CameraTargetCar target(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Cars.Car0.CameraTarget"));
    target.SetDataPaths(KCORE::PropertyPath("Data.Cars.Coupe"), KCORE::PropertyPath("Levels.sample"));
    target.LoadCameras();
    target.SetBodies(&car, &car);
    int chase = -1;
    for (int i = 0; i < target.GetCameraCount(); ++i)
      if (std::string(target.GetCameras()[size_t(i)]->name.c_str()) == "cam0_chase") chase = i;
    ASSERT_EQ(chase, 0) << "the coupe's chase camera comes first";
    ASSERT_NE(target.GetCameras()[0]->GetTracker(), nullptr);
    ASSERT_TRUE(target.SetCurrentIndex(chase));

    KGAME::ViewportCameraSlot slot(true);
    slot.SetCameraTarget(&target);
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    frame.gamePhaseFraction = 1.0f;
    for (int i = 0; i < 60; ++i) {
      slot.BeginFrame(frame);
      slot.Update(frame);
      slot.EndFrame(frame);
      slot.SyncFrame(frame);
    }
    camera_ = slot.GetRenderCamera();
  }
  ASSERT_TRUE(manager);
  KGAME::CameraManager::Release();
  // Six behind (west of) the car and above it, looking east.
  const Vector3 eye = camera_.matrix.GetTranslation();
  EXPECT_NEAR(eye.x, at.x - 6.0f, 0.5f);
  EXPECT_NEAR(eye.z, at.z, 0.1f);
  EXPECT_GT(eye.y, at.y + 1.5f);
  EXPECT_GT(camera_.matrix.GetRow3(2).x, 0.95f);
  const std::vector<uint8_t> pixels = Draw();
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/chase_frame.png").c_str(), pixels.data(), kWidth, kHeight));
  const KCORE::Vector3 sky = Patch(pixels, kWidth / 2, 60), road = Patch(pixels, kWidth / 2, kHeight - 40);
  EXPECT_GT(sky.z, 120.0f) << "sky";
  EXPECT_GT(std::fabs(sky.z - road.z) + std::fabs(sky.x - road.x), 40.0f) << "the road looks like the sky";
}

// A frag filmed on the south straight ("frag_frame.png"): the coupe's chase
// camera shows the car, then the slot's frag director takes over from its
// pose and frames the victim standing ahead and to the side; the frame looks
// towards the victim, over the road.
TEST_F(LevelFrameGlTest, AFragCameraFramesTheVictim) {
  BuildFrame();
  std::vector<KCORE::ResourceHandle> databases;
  ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars", "Camera"},
                                                &databases));
  // Car-sized boxes: the frag camera frames its subjects by their bounds.
  const float carBox[6] = {0.0f, 0.7f, 0.0f, 0.9f, 0.7f, 2.2f};
  KC::kpShapeBox carShape(carBox), victimShape(carBox);
  KC::Body car, victim;
  car.shape = &carShape;
  victim.shape = &victimShape;
  const Vector3 at(-30.0f, 0.6f, -76.0f), victimAt(-20.0f, 0.6f, -73.0f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.SetTransform(standing);
  standing.SetTranslation(victimAt);
  victim.SetTransform(standing);
  KGAME::CameraManager* manager = KGAME::CameraManager::Acquire();
  {
    KGAME::CameraTargetCar target(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Cars.Car0.CameraTarget"));
    target.SetDataPaths(KCORE::PropertyPath("Data.Cars.Coupe"), KCORE::PropertyPath("Levels.sample"));
    target.LoadCameras();
    target.SetBodies(&car, &car);
    ASSERT_TRUE(target.SetCurrentIndex(0));
    KGAME::ViewportCameraSlot slot(true);
    slot.SetCameraTarget(&target);
    auto director = std::make_unique<KGAME::FragCameraDirector>(&slot, nullptr);
    KGAME::FragCameraDirector* frag = director.get();
    slot.AddDirector(KGAME::FragCameraDirector::kName, std::move(director));
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    frame.gamePhaseFraction = 1.0f;
    auto run = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        slot.BeginFrame(frame);
        slot.Update(frame);
        slot.EndFrame(frame);
        slot.SyncFrame(frame);
      }
    };
    run(30);
    ASSERT_TRUE(frag->BeginFrag(&car, &victim, 0));
    ASSERT_EQ(slot.GetActiveDirector(), frag);
    run(20);
    // The side view named at the start films it.
    EXPECT_EQ(static_cast<KGAME::FragCameraTracker*>(frag->GetTracker())->GetCurrentIndex(), 0);
    EXPECT_EQ(slot.GetActiveDirector(), frag);
    camera_ = slot.GetRenderCamera();
    frag->End(false);
    EXPECT_EQ(slot.GetActiveDirector(), slot.GetIngameDirector());
  }
  car.shape = victim.shape = nullptr;
  ASSERT_TRUE(manager);
  KGAME::CameraManager::Release();
  // Looking at the victim, from above the road.
  const Vector3 eye = camera_.matrix.GetTranslation();
  const Vector3 toVictim = (victimAt - eye).Normalized();
  EXPECT_GT(toVictim.Dot(camera_.matrix.GetRow3(2)), 0.8f);
  EXPECT_GT(eye.y, 0.6f);
  const std::vector<uint8_t> pixels = Draw();
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/frag_frame.png").c_str(), pixels.data(), kWidth, kHeight));
  const KCORE::Vector3 top = Patch(pixels, kWidth / 2, 40), bottom = Patch(pixels, kWidth / 2, kHeight - 40);
  EXPECT_GT(std::fabs(top.z - bottom.z) + std::fabs(top.x - bottom.x), 20.0f) << "a frame of one colour";
}

// Billboard particles are lit by the scene's lamps: at dusk two puffs of
// dust hang 3 m above the road, one beside a lamp of 2.5 m reach, the
// other 4 m from it. With the lamp on the near puff draws brighter and the
// far one as before (the lamp reaches no surface behind either).
TEST_F(LevelFrameGlTest, ADustPuffBesideALampIsLitByIt) {
  KVISUAL::ParticleManager particles;
  BuildFrame("Data.Weather.Dusk");
  camera_.flags |= KCORE::CameraFlags::ViewportParticles;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
  std::vector<KCORE::ResourceHandle> databases;
  for (const auto& [path, file] : {std::pair<const char*, const char*>{"Data.Effect", "Data/Effect.xml"},
                                   {"Data.Effect.Event", "Data/EffectEvent.xml"}}) {
    handler->AddDatabase(KCORE::PropertyPath(path), file);
    databases.push_back(handler->GetDatabase(KCORE::PropertyPath(path)));
  }
  ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  KVISUAL::TriggerManager triggers;
  KVISUAL::EffectManager effects;
  KVISUAL::ScopedEffectManager current(&effects);
  KVISUAL::ClientManagers::RegisterClasses(triggers, effects);
  std::unique_ptr<KVISUAL::EffectList> list(
      effects.LoadEffectList(KCORE::PropertyPath("Data.Effect.Event"), nullptr, &triggers));
  effects.InitEffects();
  particles.Sync(0.0f);
  Draw();

  KENGINE::FrameRecord frame;
  frame.gameTime.tickStepSeconds = 0.016f;
  const Vector3 near(-19.0f, 3.0f, -68.0f), far(-19.0f, 3.0f, -72.0f);
  for (const Vector3& at : {near, far}) {
    KCORE::Matrix4 where;
    where.SetTranslation(at);
    uint32_t owner = 0;
    effects.StartEffectAt(effects.FindEffect("Data.Effect.Event.Particle.Dust"), frame, where, 0xFFFFFFFFu, &owner);
  }
  for (int f = 0; f < 6; ++f) {
    effects.Update(frame);
    particles.Update(16);
    particles.Sync(0.0f);
  }
  uint32_t billboards = 0;
  particles.GetBillboardPipe().GetRing().Live(0, &billboards);
  ASSERT_GT(billboards, 0u);
  // The same particles drawn again, without and with the lamp.
  const std::vector<uint8_t> dark = Draw(1), again = Draw(1);
  KCORE::Light lamp;
  lamp.world.SetTranslation(near + Vector3(0.0f, 0.4f, 0.0f));
  lamp.colour[0] = 6.0f, lamp.colour[1] = 5.0f, lamp.colour[2] = 4.0f;
  lamp.radius = 2.5f;
  lamp.falloff = 1.0f;
  KVISUAL::SceneLightLists& lights = scene_->GetVisibilitySet()->GetLights();
  lights.AddDynamicLight(&lamp);
  const std::vector<uint8_t> lit = Draw(1);
  lights.RemoveDynamicLight(&lamp);
  effects.Clear();
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/lamp_dust_frame.png").c_str(), lit.data(), kWidth, kHeight));

  auto sum = [](const Vector3& c) { return c.x + c.y + c.z; };
  int x = 0, y = 0;
  Project(near, &x, &y);
  const Vector3 nearDark = Patch(dark, x, y), nearLit = Patch(lit, x, y);
  EXPECT_LT(std::fabs(sum(Patch(again, x, y)) - sum(nearDark)), 3.0f) << "the particles stood still";
  std::printf("near puff at %d, %d: %.0f dark, %.0f lit\n", x, y, double(sum(nearDark)), double(sum(nearLit)));
  EXPECT_GT(sum(nearLit), sum(nearDark) + 30.0f) << "the puff beside the lamp at " << x << ", " << y;
  Project(far, &x, &y);
  const Vector3 farDark = Patch(dark, x, y), farLit = Patch(lit, x, y);
  std::printf("far puff at %d, %d: %.0f dark, %.0f lit\n", x, y, double(sum(farDark)), double(sum(farLit)));
  EXPECT_GT(sum(farDark), 0.0f);
  EXPECT_LT(std::fabs(sum(farLit) - sum(farDark)), 6.0f) << "the puff out of the lamp's reach at " << x << ", " << y;
}

// A hard hit on the road ahead and a wheel skidding past it, started by name
// through the effect manager as contacts and cars start them: dust, sparks
// and debris chunks at the contact and smoke along the skid show in the
// frame ("particles_frame.png"); away from them the frame stays as it was.
TEST_F(LevelFrameGlTest, HardHitAndTyreSmokeOnTheRoad) {
  KVISUAL::ParticleManager particles;
  BuildFrame();
  camera_.flags |= KCORE::CameraFlags::ViewportParticles;
  // Without the post chain's adaptation the frames before and after the
  // hit compare pixel for pixel away from the particles.
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
  std::vector<KCORE::ResourceHandle> databases;
  for (const auto& [path, file] : {std::pair<const char*, const char*>{"Data.Effect", "Data/Effect.xml"},
                                   {"Data.Effect.Event", "Data/EffectEvent.xml"}}) {
    handler->AddDatabase(KCORE::PropertyPath(path), file);
    databases.push_back(handler->GetDatabase(KCORE::PropertyPath(path)));
  }
  ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  // The debris chunks' shapes, then the group that names them.
  ASSERT_EQ(KVISUAL::LoadParticleMeshScene(particles.GetMeshPipe(), "data/art/effects/particles/particlesmesh.scne"),
            3u);
  ASSERT_EQ(KVISUAL::LoadParticleMeshGeometry(particles.GetMeshPipe(), KCORE::PropertyPath("Data.Effect.Geometry")),
            1u);
  KVISUAL::TriggerManager triggers;
  KVISUAL::EffectManager effects;
  KVISUAL::ScopedEffectManager current(&effects);
  KVISUAL::ClientManagers::RegisterClasses(triggers, effects);
  std::unique_ptr<KVISUAL::EffectList> list(
      effects.LoadEffectList(KCORE::PropertyPath("Data.Effect.Event"), nullptr, &triggers));
  effects.InitEffects();
  particles.Sync(0.0f);

  const std::vector<uint8_t> without = Draw();

  KENGINE::FrameRecord frame;
  frame.gameTime.tickStepSeconds = 0.016f;
  const Vector3 hit(-20.0f, 0.6f, -73.0f);
  KC::CollisionRecord contact;
  contact.position[0] = hit.x;
  contact.position[1] = hit.y;
  contact.position[2] = hit.z;
  contact.normal[1] = 1.0f;
  contact.reflectedVelocity[1] = 6.0f;
  contact.approachSpeed = 6.0f;
  contact.impulse = 6000.0f;
  effects.StartEffect(effects.FindEffect("Data.Effect.Event.Particle.HardHit"), frame, contact);
  // Dust alone off to the left of the hit, away from the sparks' light.
  const Vector3 dust(-22.0f, 0.6f, -66.0f);
  KCORE::Matrix4 dustAt;
  dustAt.SetTranslation(dust);
  uint32_t dustOwner = 0;
  effects.StartEffectAt(effects.FindEffect("Data.Effect.Event.Particle.Dust"), frame, dustAt, 0xFFFFFFFFu, &dustOwner);
  // The wheel slides across the view behind the hit, left to right.
  const Vector3 wheelStart(-18.0f, 0.3f, -70.0f), wheelVelocity(0.0f, 0.0f, 12.0f);
  KCORE::Matrix4 wheel;
  wheel.SetTranslation(wheelStart);
  uint32_t smoke = 0;
  effects.StartEffectAt(effects.FindEffect("Data.Effect.Event.Particle.TyreSmoke"), frame, wheel, 0xFFFFFFFFu, &smoke);
  ASSERT_NE(smoke, 0u);
  std::vector<uint8_t> with;
  const int frames = 8;
  for (int f = 1; f <= frames; ++f) {
    wheel.SetTranslation(wheelStart + wheelVelocity * (0.016f * float(f)));
    effects.SetEffectTransform(smoke, wheel, wheelVelocity);
    effects.Update(frame);
    particles.Update(16);
    particles.Sync(0.0f);
    with = Draw(1);
  }
  uint32_t billboards = 0, meshes = 0;
  particles.GetBillboardPipe().GetRing().Live(0, &billboards);
  particles.GetMeshPipe().GetRing().Live(0, &meshes);
  EXPECT_GE(billboards, 34u) << "dust, sparks and smoke";
  EXPECT_EQ(meshes, 12u) << "debris";
  effects.StopEffect(&smoke);
  effects.Clear();
  ASSERT_EQ(with.size(), without.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/particles_frame.png").c_str(), with.data(), kWidth, kHeight));

  auto changed = [&](int x, int y) {
    const Vector3 a = Patch(with, x, y), b = Patch(without, x, y);
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
  };
  // Around the contact: the largest change of a few points there.
  int x = 0, y = 0;
  Project(hit, &x, &y);
  ASSERT_TRUE(x > 40 && x < kWidth - 40 && y > 40 && y < kHeight - 40) << "the hit is out of view";
  float most = 0.0f;
  for (int dy = -30; dy <= 30; dy += 10)
    for (int dx = -30; dx <= 30; dx += 10) most = std::max(most, changed(x + dx, y + dy));
  EXPECT_GT(most, 30.0f) << "nothing shows around the hit at " << x << ", " << y;
  // The dust shows in its own colour, lighter than the road and warm: its
  // puffs are the atlas's image tinted (once the atlas sampled as black and
  // every billboard drew as a dark square).
  Project(dust + Vector3(0.0f, 0.3f, 0.0f), &x, &y);
  const Vector3 dusty = Patch(with, x, y), road = Patch(without, x, y);
  EXPECT_GT(dusty.x + dusty.y + dusty.z, road.x + road.y + road.z + 30.0f)
      << "dust at " << x << ", " << y << ": " << dusty.x << ", " << dusty.y << ", " << dusty.z;
  EXPECT_GT(dusty.x, dusty.z) << "dust is warm";
  // Far from both: the sky and the ground at the left edge.
  EXPECT_LT(changed(900, 150), 6.0f) << "sky";
  EXPECT_LT(changed(80, 600), 6.0f) << "ground at the left edge";
}

// The sample coupe in the same place, first whole, then with its rear bumper
// (a panel of its own tables) torn off and lying behind it, then also dented at the rear corner on the
// camera's side where the deformable body's lattice node was pushed in
// ("dented_car_frame.png"): where the bumper was the frame shows what lies
// behind it, the dented corner is drawn moved, and away from the car nothing
// changes.
TEST_F(LevelFrameGlTest, DentedCoupeWithItsRearBumperOff) {
  BuildFrame();
  std::vector<KCORE::ResourceHandle> tables;
  ASSERT_TRUE(
      kvisual_test::LoadSampleDatabases(pool_, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars", "CarCommon"}, &tables));
  KGAME::CarModel model;
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  KGAME::CarVisual car;
  car.Build(model);
  const Vector3 at(-21.0f, 0.05f, -74.5f);
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
  standing.SetTranslation(at);
  car.Place(standing, nullptr);
  visualizer_->GetCars().push_back(&car);
  const std::vector<uint8_t> whole = Draw();

  KGAME::CarDamageParts damage;
  std::vector<std::string> errors;
  ASSERT_GT(damage.Build(model, KCORE::PropertyPath("Data.Cars.Coupe"), 1200.0f, &errors), 0);
  KGAME::CarPanel* bumper = nullptr;
  for (KGAME::CarPanel* p : damage.GetPanels())
    if (p->GetName() == "bumper_rear") bumper = p;
  ASSERT_NE(bumper, nullptr);
  const Vector3 bumperAt = standing.TransformPoint(bumper->GetCarSpaceMatrix().GetTranslation());
  bumper->Release();
  ASSERT_EQ(bumper->GetState(), KGAME::CarPanelState::Released);
  // It fell and lies on the ground 1.5 m behind the car.
  bumper->bodyMatrix.SetTranslation(Vector3(bumper->bodyMatrix.m[12], 0.1f, bumper->bodyMatrix.m[14] - 1.5f));
  car.ApplyDamage(damage);
  car.Place(standing, nullptr);
  const std::vector<uint8_t> bumperOff = Draw(2);
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/whole_car_frame.png").c_str(), whole.data(), kWidth, kHeight));
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/bumper_off_frame.png").c_str(), bumperOff.data(), kWidth, kHeight));

  // The rear top corner of the lattice on the camera's side, pushed in and
  // forward as a hit from behind would.
  const std::vector<Vector4>& nodes = model.GetDeformData().nodes;
  ASSERT_FALSE(nodes.empty());
  Vector3 corner = nodes[0].XYZ();
  for (const Vector4& n : nodes) {
    const Vector3 p = n.XYZ();
    const float rearTop = p.y - p.z, best = corner.y - corner.z;
    if (rearTop > best + 1e-4f ||
        (rearTop > best - 1e-4f && standing.TransformPoint(p).z < standing.TransformPoint(corner).z))
      corner = p;
  }
  // The body's deformation matrices as the jobs make them: each altitude
  // constraint's map from its rest frame to its frame with the corner node
  // moved, in the car's slot of the deformation texture.
  const Vector3 push(corner.x > 0.0f ? -0.35f : 0.35f, -0.15f, 0.3f);
  const std::vector<uint16_t>& altitudes = model.GetDeformData().altitudeConstraints;
  std::vector<KCORE::Matrix4> matrices(KC::kDeformMatricesPerSlot, KCORE::Matrix4());
  auto frameOf = [&](size_t c, bool moved) {
    Vector3 p[4];
    for (int k = 0; k < 4; ++k) {
      p[k] = nodes[altitudes[c * 4 + size_t(k)]].XYZ();
      if (moved && (p[k] - corner).LengthSquared() < 1e-8f) p[k] += push;
    }
    KCORE::Matrix4 f = KCORE::Matrix4::FromAxes(p[1] - p[0], p[2] - p[0], p[3] - p[0]);
    f.SetTranslation(p[0]);
    return f;
  };
  for (size_t c = 0; c * 4 + 3 < altitudes.size() && c < KC::kDeformPanelBase; ++c) {
    KCORE::Matrix4 back;
    KCORE::Matrix4::InverseAffine(back, frameOf(c, false));
    matrices[c] = back * frameOf(c, true);
  }
  ASSERT_EQ(model.GetCarIndex(), 0);
  ASSERT_TRUE(device_->UploadDeformation(matrices.data(), nullptr, 1));
  device_->SwapDeformation();
  car.ApplyDamage(damage);
  const std::vector<uint8_t> dented = Draw(2);
  visualizer_->GetCars().clear();
  std::fill(matrices.begin(), matrices.end(), KCORE::Matrix4());
  ASSERT_TRUE(device_->UploadDeformation(matrices.data(), nullptr, 1));
  device_->SwapDeformation();
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/dented_car_frame.png").c_str(), dented.data(), kWidth, kHeight));

  auto change = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x, int y) {
    const Vector3 p = Patch(a, x, y), q = Patch(b, x, y);
    return std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z);
  };
  auto mostAround = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Vector3& point) {
    int x = 0, y = 0;
    Project(point, &x, &y);
    EXPECT_TRUE(x > 40 && x < kWidth - 40 && y > 40 && y < kHeight - 40) << "out of view";
    float most = 0.0f;
    for (int dy = -30; dy <= 30; dy += 5)
      for (int dx = -30; dx <= 30; dx += 5) most = std::max(most, change(a, b, x + dx, y + dy));
    return most;
  };
  // Pixels within 60 of a point's that differ by more than 30 (the three
  // channels' sum).
  auto changedAround = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Vector3& point) {
    int x = 0, y = 0;
    Project(point, &x, &y);
    int changed = 0;
    for (int py = std::max(0, y - 60); py < std::min(kHeight, y + 60); ++py)
      for (int px = std::max(0, x - 60); px < std::min(kWidth, x + 60); ++px) {
        const uint8_t* p = &a[(size_t(py) * kWidth + size_t(px)) * 4];
        const uint8_t* q = &b[(size_t(py) * kWidth + size_t(px)) * 4];
        changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30;
      }
    return changed;
  };
  // The bumper's sunlit edges gave way to the body's shaded rear behind it.
  EXPECT_GT(changedAround(whole, bumperOff, bumperAt), 40) << "where the bumper was";
  // The dent moved the corner; the bumper's removal alone did not change it.
  const Vector3 cornerAt = standing.TransformPoint(corner);
  EXPECT_GT(mostAround(bumperOff, dented, cornerAt), 30.0f) << "the dented corner";
  EXPECT_GT(changedAround(bumperOff, dented, cornerAt), 100) << "the dented corner";
  // Away from the car the sky and the ground stay as they were.
  for (const std::vector<uint8_t>* frame : {&bumperOff, &dented}) {
    EXPECT_LT(change(whole, *frame, 900, 150), 6.0f) << "sky";
    EXPECT_LT(change(whole, *frame, 80, 600), 6.0f) << "ground at the left edge";
  }
  car.Clear();
  model.Release();
}

// A derby car after heavy hits beside an undamaged one
// ("derby_damage_frame.png", compared with the reference): the sample
// derby of eight coupes (the program's cars, their models, deformable
// bodies and panels) runs until a car that is still going has dented, has
// a panel lying on the ground where it fell, and has a shattered window;
// that car is drawn as its damage stands (dents, swung panels, the glass
// gone, the fallen panel where it lies beside it) next to a whole coupe
// on the sample level's road.
TEST_F(LevelFrameGlTest, DerbyCarAfterHeavyHitsBesideAnUndamagedOne) {
  BuildFrame();
  std::string why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  // Each draws from its car's slot of the deformation texture, which the
  // derby's deformation manager fills: the damaged one from the derby car's,
  // the whole one from a slot no derby car uses.
  KGAME::CarModelOptions wholeOptions;
  wholeOptions.carIndex = 23;
  KGAME::CarModel model, wholeModel;
  ASSERT_TRUE(wholeModel.Assemble("data/cars/coupe/body.vhcl", wholeOptions, &why)) << why;
  KGAME::CarVisual damaged, whole;
  whole.Build(wholeModel);
  std::vector<KCORE::Matrix4> dents;
  // Cracked windows draw with the damaged-window texture, as a race's car.
  KVISUAL::RecordTexture cracks;
  cracks.Load("data/cars/coupe/windows_damaged_c5.bmap", 0xFF00FF00u);
  // Side by side on the road, both facing the camera (+z is away from it),
  // the damaged one on the left.
  const float groundY = 0.05f;
  KCORE::Matrix4 level = KCORE::Matrix4::RotationY(3.1415927f);
  level.SetTranslation(Vector3(-23.0f, groundY, -74.5f));
  KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(3.1415927f);
  standing.SetTranslation(Vector3(-19.0f, groundY, -74.5f));
  whole.Place(standing, nullptr);

  struct Found {
    bool any = false;
    int car = -1, tick = 0, lying = 0, shattered = 0;
    float dent = 0.0f;
  } found;
  // The arena's cars share the coupe's loaded record with this test's
  // model: the arena stays until the frames are drawn.
  const std::unique_ptr<KCORE::LiteDbImage> image = cartest::BuildDb(cartest::SampleListing());
  ASSERT_TRUE(image);
  derbytest::DerbyOptions options;
  options.startRadius = 21.0f;
  auto arenaOwner = std::make_unique<derbytest::DerbyArena>(image->GetRoot(), options);
  {
    derbytest::DerbyArena& arena = *arenaOwner;
    ASSERT_EQ(arena.Error(), "");
    for (int t = 0; t < 30 * 1000 / 16 && !found.any; ++t) {
      arena.Tick();
      for (int i = 0; i < arena.Count() && !found.any; ++i) {
        const KGAME::CarDamageParts* parts = arena.CarAt(i).GetDamageParts();
        if (!parts || arena.IsWrecked(i)) continue;
        int lying = 0, shattered = 0;
        for (const KGAME::CarPanel* p : parts->GetPanels())
          lying += p->GetState() == KGAME::CarPanelState::Released && p->IsResting();
        for (int w = 0; w < parts->GetWindowCount(); ++w) shattered += parts->GetWindow(w).stage == 2;
        KGAME::CarDent dent;
        if (lying == 0 || shattered == 0 || parts->GetDents(&dent, 1) == 0) continue;
        found = Found{true, i, t, lying, shattered, dent.offset.Length()};
        // The arena's ground to the level's road: the car's heading and its
        // place on the ground to `level`.
        const KCORE::Matrix4 carMatrix = arena.CarAt(i).GetTransform();
        KCORE::Vector3 heading = carMatrix.GetRow3(2);
        heading.y = 0.0f;
        heading.Normalize();
        KCORE::Matrix4 flat = KCORE::Matrix4::FromAxes(Vector3(heading.z, 0.0f, -heading.x), Vector3(0, 1, 0), heading);
        flat.SetTranslation(Vector3(carMatrix.GetTranslation().x, 0.0f, carMatrix.GetTranslation().z));
        KCORE::Matrix4 fromArena;
        KCORE::Matrix4::InverseAffine(fromArena, flat);
        const KCORE::Matrix4 body = carMatrix * (fromArena * level);
        KGAME::CarModelOptions options;
        options.carIndex = i;
        ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", options, &why)) << why;
        damaged.Build(model);
        damaged.SetCrackedGlass(cracks.texture);
        damaged.ApplyDamage(*parts, carMatrix);
        damaged.Place(body, nullptr);
        // Every car's slot of the deformation matrices as the jobs left them.
        ASSERT_NE(arena.Deform(), nullptr);
        arena.Deform()->Flush();
        const KCORE::Matrix4* slots = arena.Deform()->GetDeformMatrices(0);
        dents.assign(slots, slots + size_t{KC::kDeformMatricesPerSlot} * KC::kDeformSlotCount);
      }
    }
    // The arena made its own pool current.
  }
  KCORE::PropertyPool::MakeCurrent(&pool_);
  ASSERT_TRUE(found.any) << "no car in the derby took a lying panel, a shattered window and a dent";
  std::printf("derby car %d after %d ticks: %d panels lying, %d windows shattered, deepest dent %.3f m\n", found.car,
              found.tick, found.lying, found.shattered, static_cast<double>(found.dent));
  int glassGone = 0;
  for (int w = 0; w < 4; ++w) glassGone += damaged.IsWindowGlassDrawn(w) ? 0 : 1;
  EXPECT_GT(glassGone, 0) << "the shattered glass is still drawn";


  // The device went to the derby's deformation hand-over: take it back to
  // upload the car's slot, as the program's hand-over does each frame.
  device_->Acquire();
  ASSERT_EQ(dents.size(), size_t{KC::kDeformMatricesPerSlot} * KC::kDeformSlotCount);
  ASSERT_TRUE(device_->UploadDeformation(dents.data(), nullptr, KC::kDeformSlotCount));
  device_->SwapDeformation();
  // From the cars' side, a few metres off, both in view.
  camera_.matrix = LookAt({-21.0f, 2.2f, -80.5f}, {-21.0f, 0.6f, -74.5f});
  visualizer_->GetCars().push_back(&whole);
  const std::vector<uint8_t> alone = Draw();
  visualizer_->GetCars().push_back(&damaged);
  const std::vector<uint8_t> both = Draw(2);
  visualizer_->GetCars().clear();
  arenaOwner.reset();  // it makes its own pool current as it goes
  KCORE::PropertyPool::MakeCurrent(&pool_);
  CompareWithReference(both, "derby_damage_frame.png");
  // The damaged car shows where it stands; the whole one and the sky do not change.
  int x = 0, y = 0;
  Project(level.GetTranslation() + Vector3(0.0f, 0.8f, 0.0f), &x, &y);
  const Vector3 a = Patch(alone, x, y), b = Patch(both, x, y);
  EXPECT_GT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 30.0f) << "no car at " << x << ", " << y;
  Project(standing.GetTranslation() + Vector3(0.0f, 0.5f, 0.0f), &x, &y);
  const Vector3 c = Patch(alone, x, y), d = Patch(both, x, y);
  EXPECT_LT(std::fabs(c.x - d.x) + std::fabs(c.y - d.y) + std::fabs(c.z - d.z), 6.0f) << "the whole car changed";
  damaged.Clear();
  whole.Clear();
  cracks.Close();
  model.Release();
  wholeModel.Release();
}

// The level at dusk with the cars' lights on ("dusk_lights_frame.png",
// compared with the reference): the sample's dusk weather (an orange sun
// six degrees above the horizon, the sky dimmed and a dim, bluish ambient)
// over two coupes on the road, one turned towards the camera with its
// headlights lighting the road ahead of it, one driving away with its brake
// lights lit.
TEST_F(LevelFrameGlTest, LevelAtDuskWithCarLightsOn) {
  BuildFrame("Data.Weather.Dusk");
  KGAME::CarModel model;
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  auto facing = [](Vector3 heading, Vector3 at) {
    heading = heading.Normalized();
    KCORE::Matrix4 m = KCORE::Matrix4::FromAxes(Vector3(heading.z, 0.0f, -heading.x), Vector3(0, 1, 0), heading);
    m.SetTranslation(at);
    return m;
  };
  const float groundY = 0.05f;
  const KCORE::Matrix4 towards = facing(Vector3(0.6f, 0.0f, -1.0f), Vector3(-25.0f, groundY, -73.0f));
  const KCORE::Matrix4 away = facing(Vector3(-0.2f, 0.0f, 1.0f), Vector3(-17.5f, groundY, -72.0f));
  KGAME::CarVisual front, back;
  front.Build(model);
  back.Build(model);
  front.Place(towards, nullptr);
  back.Place(away, nullptr);
  camera_.matrix = LookAt({-21.0f, 2.6f, -84.0f}, {-21.0f, 0.4f, -72.0f});
  visualizer_->GetCars().push_back(&front);
  visualizer_->GetCars().push_back(&back);
  const std::vector<uint8_t> dark = Draw();

  // The visualiser hands the lamps of the cars it draws to the lighting:
  // both cars' head lamps and brake lights (both stand braked).
  front.SetLampsShining(true, true);
  back.SetLampsShining(true, true);
  front.Place(towards, nullptr);
  back.Place(away, nullptr);
  std::vector<KCORE::Light*> lights;
  front.AppendLampLights(lights);
  back.AppendLampLights(lights);
  // A car: two head lamps, each with its beam, and two brake lights.
  ASSERT_EQ(lights.size(), 12u);
  const size_t sceneLightsBefore = scene_->GetVisibilitySet()->GetLights().GetDynamicLights().size();
  const std::vector<uint8_t> lit = Draw(2);
  EXPECT_EQ(scene_->GetVisibilitySet()->GetLights().GetDynamicLights().size(), sceneLightsBefore)
      << "the lamps stay in the scene's lights after the frame";
  visualizer_->GetCars().clear();
  CompareWithReference(lit, "dusk_lights_frame.png");

  auto brightness = [](const Vector3& c) { return c.x + c.y + c.z; };
  // Dusk, neither day nor night: the sky and the wall of the building on
  // the left stay well above black and well below the sample day's in this
  // view (sky near (70, 80, 100) against (225, 255, 255) by day, the wall
  // near (21, 21, 27) against (38, 51, 68)).
  const float sky = brightness(Patch(lit, 640, 60)), wall = brightness(Patch(lit, 150, 150));
  EXPECT_GT(sky, 120.0f) << "sky";
  EXPECT_LT(sky, 450.0f) << "sky";
  EXPECT_GT(wall, 40.0f) << "wall";
  EXPECT_LT(wall, 120.0f) << "wall";
  // The road a few metres ahead of the turned car takes its headlights.
  int x = 0, y = 0;
  Project(towards.TransformPoint(Vector3(0.0f, 0.0f, 5.5f)), &x, &y);
  const Vector3 roadDark = Patch(dark, x, y), roadLit = Patch(lit, x, y);
  std::printf("road ahead at %d, %d: %.0f unlit, %.0f lit\n", x, y, static_cast<double>(brightness(roadDark)),
              static_cast<double>(brightness(roadLit)));
  EXPECT_GT(brightness(roadLit), brightness(roadDark) + 40.0f) << "the headlights on the road at " << x << ", " << y;
  // The brake lights of the car driving away light its rear and the road
  // behind it red (the lenses' texture is red lit or not).
  for (const Vector3& point : {Vector3(0.0f, 0.55f, -2.0f), Vector3(0.0f, 0.0f, -2.6f)}) {
    Project(away.TransformPoint(point), &x, &y);
    const Vector3 before = Patch(dark, x, y), after = Patch(lit, x, y);
    EXPECT_GT(after.x - before.x, 40.0f) << "red behind the car at " << x << ", " << y;
    EXPECT_GT(after.x, after.y * 1.5f) << "red behind the car at " << x << ", " << y;
  }
  front.Clear();
  back.Clear();
  model.Release();
}

}  // namespace

// A rope hanging between two fixed points in front of the camera
// ("rope_frame.png"): its tube is drawn with the level's opaque geometry
// where the rope hangs, and the frame away from it stays as it was.
TEST_F(LevelFrameGlTest, RopeHangsInView) {
  BuildFrame();
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  const std::vector<uint8_t> without = Draw();

  KVISUAL::RopeManager ropes(world_.get());
  KVISUAL::RopeSettings settings;
  settings.nodeCount = 16;
  settings.bendingLevels = 1;
  settings.scale = 1.15f;
  settings.radius = 0.12f;
  settings.mass = 2.0f;
  settings.damping = 0.02f;
  const KVISUAL::RopeEnd left{Vector3(-21.0f, 5.0f, -77.5f), nullptr}, right{Vector3(-21.0f, 5.0f, -71.5f), nullptr};
  KVISUAL::Rope* rope = ropes.CreateRopeBetween(left, right, settings, "view");
  ASSERT_NE(rope, nullptr);
  frame_.gameTicks.tickTimeMs += 16;
  ropes.Update(frame_);
  const std::vector<uint8_t> with = Draw(2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/rope_frame.png").c_str(), with.data(), kWidth, kHeight));

  auto changed = [&](int x, int y) {
    const Vector3 a = Patch(with, x, y), b = Patch(without, x, y);
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
  };
  // The rope's lowest point and a point near one end.
  for (const uint32_t node : {7u, 3u}) {
    const KC::Vector4& p = rope->GetSoftBody()->nodes[node].position;
    int x = 0, y = 0;
    Project(Vector3(p.x, p.y, p.z), &x, &y);
    ASSERT_TRUE(x > 2 && x < kWidth - 3 && y > 2 && y < kHeight - 3) << "node " << node << " out of view";
    EXPECT_GT(changed(x, y), 30.0f) << "node " << node << " at " << x << ", " << y;
  }
  EXPECT_LT(rope->GetSoftBody()->nodes[7].position.y, 4.0f) << "the rope sags";
  EXPECT_LT(changed(900, 150), 6.0f) << "sky";
  EXPECT_LT(changed(80, 600), 6.0f) << "ground at the left edge";
}

// A traffic vehicle of the sample's hatchback type standing on its lane on
// the south straight ("traffic_frame.png"): the group makes it from the
// converted vehicle scene, and once spawned its body and wheels are filed in
// the level's visibility set and drawn where its body stands; the vehicle
// scene's own templates are not drawn, and a despawned vehicle leaves the
// set again.
TEST_F(LevelFrameGlTest, ATrafficHatchbackStandsOnItsLane) {
  BuildFrame();
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  const std::vector<uint8_t> without = Draw();

  const KCORE::PropertyPath group("Levels.sample.Trigger.FrameTraffic");
  auto at = [&](const char* name) { return group + KCORE::PropertyPath(name); };
  pool_.SetValue(at("GroupName"), KCORE::String("frame_lane"));
  pool_.SetValue(at("TrafficDensity"), 1);
  pool_.SetValue(at("SpawnDelayMs"), 800);
  pool_.SetValue(at("SpeedScale"), 1.0f);
  pool_.SetValue(at("IdealDistanceToObstacle"), 14.0f);
  pool_.SetValue(at("IdealDistanceDelta"), 2.0f);
  pool_.SetValue(at("DropToGround"), false);
  pool_.SetValue(at("DropToGroundAdjustMax"), 0.0f);
  pool_.SetValue(at("MinimumActivationCollisionMass"), 500.0f);
  pool_.SetValue(at("DespawnPlayerDistance"), 150.0f);
  KCORE::Array<KCORE::String> names;
  names.PushBack(KCORE::String("data/levels/sample/traffic_hatch.scne"));
  KCORE::PropertyArray<KCORE::String> vehicles(at("Vehicles"), names);
  // East along the south straight from 9 m ahead of the camera, on the road.
  std::vector<KVISUAL::AnimationKey> keys;
  for (int i = 0; i <= 8; ++i) {
    KVISUAL::AnimationKey k;
    k.time = float(i);
    k.position = Vector3(-21.0f + 5.0f * float(i), 0.05f, -74.5f);
    k.rotation = KCORE::Quaternion(0.0f, 0.70710678f, 0.0f, 0.70710678f);  // facing +x
    keys.push_back(k);
  }
  KGAME::TrafficPlace lane;
  lane.keys = keys.data();
  lane.keyCount = int(keys.size());
  KGAME::SceneTrafficTypeLoader loader;
  auto* traffic = new KGAME::TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  struct Release {
    KGAME::TrafficManager* traffic;
    ~Release() {
      traffic->Clear();
      traffic->Release();
    }
  } release{traffic};
  KGAME::TrafficGroup* g = traffic->AddGroup(group, 1, {lane}, loader);
  ASSERT_NE(g, nullptr);
  for (const std::string& m : traffic->GetMessages()) ADD_FAILURE() << m;
  ASSERT_EQ(g->GetTypes().size(), 1u);
  ASSERT_EQ(g->GetTypes()[0].wheels.size(), 4u);
  for (const KGAME::TrafficWheelTemplate& w : g->GetTypes()[0].wheels) EXPECT_NE(w.model, nullptr);
  const KVISUAL::ModelInstance* templateInstance = g->GetTypes()[0].body->GetInstance();
  ASSERT_NE(templateInstance, nullptr);
  EXPECT_EQ(templateInstance->treeHandle, 0u) << "the vehicle scene's template is filed in the scene";

  traffic->Place(frame_);
  ASSERT_EQ(g->GetActiveCount(), 1u);
  KGAME::TrafficVehicle* v = nullptr;
  for (uint32_t i = 0; i < g->GetVehicleCount(); ++i)
    if (g->GetVehicle(i).IsActive()) v = &g->GetVehicle(i);
  ASSERT_NE(v, nullptr);
  v->GetPath()->TogglePause();  // it stands where it entered the lane
  EXPECT_TRUE(v->IsShown());
  ASSERT_EQ(v->GetWheelInstanceCount(), 4u);
  frame_.gameTicks.tickStepMs = 16;
  frame_.gameTicks.tickTimeMs += 16;
  world_->Step(frame_);
  world_->EndFrame(frame_);
  track_->Update(frame_);
  track_->SyncFrame(frame_);
  EXPECT_NE(v->GetBodyInstance().treeHandle, 0u) << "the body is not in the visibility set";
  for (size_t i = 0; i < v->GetWheelInstanceCount(); ++i)
    EXPECT_NE(v->GetWheelInstance(i).treeHandle, 0u) << "wheel " << i;
  const Vector3 centre = v->GetBody().GetPosition();
  EXPECT_NEAR(centre.x, -21.0f, 0.5f);
  EXPECT_NEAR(centre.z, -74.5f, 0.5f);

  const std::vector<uint8_t> with = Draw(2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/traffic_frame.png").c_str(), with.data(), kWidth, kHeight));
  auto changed = [&](int x, int y) {
    const Vector3 a = Patch(with, x, y), b = Patch(without, x, y);
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
  };
  // The body's centre and a wheel on the camera's side.
  const Vector3 wheel = v->GetTires().GetWheel(0).display.GetTranslation();
  // The largest change within 20 pixels: the grey body's rear face, lit by
  // the sky alone, can match the road's grey behind it, its roof and edges
  // do not.
  for (const auto& [point, what] : {std::pair<Vector3, const char*>{centre, "body"}, {wheel, "wheel"}}) {
    int x = 0, y = 0;
    Project(point, &x, &y);
    ASSERT_TRUE(x > 22 && x < kWidth - 23 && y > 22 && y < kHeight - 23)
        << what << " out of view at " << point.x << ", " << point.y << ", " << point.z;
    float most = 0.0f;
    for (int dy = -20; dy <= 20; dy += 4)
      for (int dx = -20; dx <= 20; dx += 4) most = std::max(most, changed(x + dx, y + dy));
    EXPECT_GT(most, 30.0f) << what << " at " << x << ", " << y;
  }
  EXPECT_LT(changed(900, 150), 6.0f) << "sky";
  EXPECT_LT(changed(80, 600), 6.0f) << "ground at the left edge";

  v->Despawn();
  EXPECT_FALSE(v->IsShown());
  EXPECT_EQ(v->GetBodyInstance().treeHandle, 0u);
  for (size_t i = 0; i < v->GetWheelInstanceCount(); ++i) EXPECT_EQ(v->GetWheelInstance(i).treeHandle, 0u) << i;
}
