// The sample coupe on the level's road as a race draws it: the first frame
// lit as the frames after it, and a camera's new depth range used in its own
// frame.

#include "LevelFrameGl.h"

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
