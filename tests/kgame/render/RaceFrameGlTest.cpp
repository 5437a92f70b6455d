// The sample coupe on the level's road as a race draws it: the first frame
// lit as the frames after it, a camera's new depth range used in its own
// frame, and the live reflection map drawn round the camera holding the
// scene (the sky above, the road below, its blurred level filled).

#include "LevelFrameGl.h"
#include "kgraphics/texture/DevTexture.h"

namespace {

class RaceFrameGlTest : public LevelFrameGlTest {
 protected:
  // The coupe standing on the south straight, nose along +x, seen from
  // behind its left side, its shadow falling on the road towards the camera.
  void StandCoupe() {
    std::string why;
    ASSERT_TRUE(model_.Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    car_.Build(model_);
    KCORE::Matrix4 standing = KCORE::Matrix4::RotationY(1.5707964f);
    standing.SetTranslation(kCarAt);
    car_.Place(standing, nullptr);
    visualizer_->GetCars().push_back(&car_);
    camera_.matrix = LookAt({-27.0f, 3.0f, -80.0f}, {-21.0f, 0.6f, -74.5f});
  }

  void TearDown() override {
    if (visualizer_) visualizer_->GetCars().clear();
    car_.Clear();
    model_.Release();
    LevelFrameGlTest::TearDown();
  }

  void SetSwitches(bool postChain, bool liveReflections) {
    KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
    if (!postChain) s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
    s.dynamicReflections = liveReflections;
    visualizer_->SetSwitches(s);
  }

  // Places of the frame: on the car (its roof and its sunlit flank), in its
  // shadow on the road, on the sunlit road, in the building's shadow on the
  // grass, on the building's wall and on the sunlit grass.
  struct Spot {
    int x, y;
    const char* what;
  };
  static constexpr Spot kSpots[] = {{640, 300, "roof"},         {700, 370, "flank"}, {430, 520, "car's shadow"},
                                    {800, 560, "road"},         {400, 260, "building's shadow"},
                                    {850, 100, "wall"},         {200, 300, "grass"}};

  // Each spot of two frames within a few steps a channel.
  static void ExpectSameSpots(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& reference,
                              const char* which) {
    for (const Spot& spot : kSpots) {
      const Vector3 a = Patch(frame, spot.x, spot.y), b = Patch(reference, spot.x, spot.y);
      const float most = std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
      EXPECT_LE(most, 6.0f) << which << ", " << spot.what << ": " << a.x << ", " << a.y << ", " << a.z << " against "
                            << b.x << ", " << b.y << ", " << b.z;
    }
  }

  // The car's shadow clearly darker than the sunlit road beside it.
  static void ExpectCarShadow(const std::vector<uint8_t>& frame, const char* which) {
    const Vector3 shadow = Patch(frame, 430, 520), road = Patch(frame, 800, 560);
    EXPECT_LT(shadow.x + shadow.y + shadow.z, 0.6f * (road.x + road.y + road.z)) << which;
  }

  // Mean red, green and blue (0-255, clamped as the 8-bit read-back does) of
  // one face of one level of a cube map.
  Vector3 FaceMean(KGRAPHICS::DevTexture* cube, uint32_t face, uint32_t level) {
    PLATFORM::GfxSurface* surface = cube->texture->GetSurface(face, level);
    EXPECT_NE(surface, nullptr);
    if (!surface) return {};
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device_->GetGfx()->ReadPixels(surface, &pixels, &w, &h));
    surface->Release();
    double sum[3] = {};
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
      for (int c = 0; c < 3; ++c) sum[c] += pixels[i + 2 - size_t(c)];  // BGRA
    const double n = std::max<double>(double(w) * h, 1.0);
    return Vector3(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
  }

  static constexpr Vector3 kCarAt{-21.0f, 0.05f, -74.5f};
  KGAME::CarModel model_;
  KGAME::CarVisual car_;
};

}  // namespace

// The very first frame a level draws is lit as the next one: the car keeps
// its paint and casts its shadow, the buildings theirs (once the first frame
// converted the depth to metres with no camera depth range written yet, so
// every pixel stood at the eye: no shadows, the glossy paint washed out).
// The post chain is off: its exposure adapts over frames by design.
TEST_F(RaceFrameGlTest, TheFirstFrameIsLitAsTheFramesAfterIt) {
  BuildFrame();
  StandCoupe();
  SetSwitches(false, false);
  const std::vector<uint8_t> first = Draw(1);
  const std::vector<uint8_t> second = Draw(1);
  ExpectCarShadow(first, "the first frame");
  ExpectCarShadow(second, "the second frame");
  ExpectSameSpots(first, second, "the first frame");
}

// A camera whose near and far planes change between frames (a cut to
// another camera) is lit right in the frame of the change: that frame looks
// as the one before it, the view being the same (once the depth was turned
// to metres with the last frame's planes, which moved every shadow).
TEST_F(RaceFrameGlTest, ANewDepthRangeCountsInItsOwnFrame) {
  BuildFrame();
  StandCoupe();
  SetSwitches(false, false);
  const std::vector<uint8_t> before = Draw(3);
  camera_.zNear = 0.2f;
  camera_.zFar = 150.0f;
  const std::vector<uint8_t> after = Draw(1);
  ExpectCarShadow(after, "the frame of the change");
  ExpectSameSpots(after, before, "the frame of the change");
}

// The live reflection map drawn round the camera holds the scene in linear
// light: the sky above (blue, brighter than the road), the dark road below,
// and its half-size level (the one glossy paint reads towards its edges) a
// blurred copy of the same, face by face. Once the faces were drawn with
// the shadow maps' depth shaders (the road below a near-white grey) and the
// blurred level stayed black. The car's roof under the open sky, lit with
// the live map, takes the same sky as with the level's static map, both in
// the open: red stays well above blue (the old map's sky, decoded twice,
// turned the red roofs magenta).
TEST_F(RaceFrameGlTest, TheLiveReflectionMapHoldsTheSceneRoundTheCamera) {
  BuildFrame();
  StandCoupe();
  SetSwitches(true, true);
  const std::vector<uint8_t> frame = Draw(4);
  KGRAPHICS::DevTexture* cube = scene_->GetDynamicCubeMap();
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(cube->texture, nullptr);
  constexpr uint32_t kUp = 2, kDown = 3;
  const Vector3 sky = FaceMean(cube, kUp, 0), road = FaceMean(cube, kDown, 0);
  EXPECT_GT(sky.z, sky.x + 60.0f) << "the sky above: " << sky.x << ", " << sky.y << ", " << sky.z;
  EXPECT_LT(road.x + road.y + road.z, 150.0f) << "the road below: " << road.x << ", " << road.y << ", " << road.z;
  EXPECT_GT(sky.x + sky.y + sky.z, 2.0f * (road.x + road.y + road.z)) << "the sky brighter than the road";
  // The blur spreads the bright sky a little into the faces below it.
  for (uint32_t face = 0; face < 6; ++face) {
    const Vector3 sharp = FaceMean(cube, face, 0), blurred = FaceMean(cube, face, 1);
    const float a = sharp.x + sharp.y + sharp.z, b = blurred.x + blurred.y + blurred.z;
    std::printf("face %u: sharp %.0f %.0f %.0f, blurred %.0f %.0f %.0f\n", face, double(sharp.x), double(sharp.y),
                double(sharp.z), double(blurred.x), double(blurred.y), double(blurred.z));
    EXPECT_GT(b, 0.6f * a) << "face " << face << ": blurred " << b << ", sharp " << a;
    EXPECT_LT(b, 2.5f * a + 15.0f) << "face " << face << ": blurred " << b << ", sharp " << a;
  }
  const Vector3 skyBlurred = FaceMean(cube, kUp, 1), roadBlurred = FaceMean(cube, kDown, 1);
  EXPECT_GT(skyBlurred.z, skyBlurred.x + 60.0f) << "the blurred sky";
  EXPECT_GT(skyBlurred.x + skyBlurred.y + skyBlurred.z, 1.5f * (roadBlurred.x + roadBlurred.y + roadBlurred.z))
      << "the blurred sky brighter than the blurred road";
  const Vector3 roof = Patch(frame, 640, 300);
  EXPECT_GT(roof.x, roof.z + 80.0f) << "the roof: " << roof.x << ", " << roof.y << ", " << roof.z;
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/live_reflection_frame.png").c_str(), frame.data(), kWidth,
                                 kHeight));
}
