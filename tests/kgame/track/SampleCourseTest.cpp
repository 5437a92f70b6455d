// The sample level loaded through the track: its course of two pieces (the
// second driven reversed), the bypass over the bridge, start points,
// checkpoints and reset points; the ground probe over the bridge; the
// sector status of a body going round.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kgame/level/Track.h"
#include "kgame/track/SectorStatus.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KGAME::RouteSector;

TEST(LevelScene, SceneNamesFromTrackPaths) {
  struct Case {
    const char* path;
    const char* scene;
  };
  const Case cases[] = {
      {"data/tracks/harbour/", "data/tracks/harbour/harbour.scne"},
      {"data/x/town/", "data/x/town/town.scne"},
      {"data/levels/sample", "data/levels/sample/sample.scne"},
      {"data\\levels\\sample\\", "data\\levels\\sample\\sample.scne"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KGAME::Level::SceneNameForTrackPath(c.path), c.scene) << c.path;
}

class SampleCourse : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    track_ = std::make_unique<KGAME::Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    track_->GatherResetPoints();
  }
  void TearDown() override {
    track_.reset();
    LevelFixture::TearDown();
  }
  KGAME::SectorManager& Sectors() { return track_->GetSectorManager(); }

  std::unique_ptr<KGAME::Track> track_;
};

TEST_F(SampleCourse, TwoPiecesMakeTheLoopWithTheBypassOverTheBridge) {
  EXPECT_EQ(KGAME::Level::GetCurrent(), track_.get());
  EXPECT_EQ(KGAME::Track::GetCurrentTrack(), track_.get());
  const std::vector<KGAME::TrackPiece>& pieces = track_->GetPieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].reversed, 0u);
  EXPECT_EQ(pieces[1].reversed, 1u);
  ASSERT_EQ(Sectors().GetRouteCount(), 2);
  const KGAME::RouteSectorArray& main = Sectors().GetMainRoute();
  ASSERT_EQ(main.Count(), 32);
  // Sector 0 starts at the south-west corner; the south straight is driven +x.
  EXPECT_NEAR(main.At(0)->racelineDirection.x, 1.0f, 0.3f);
  // Each side: 15 from the corner, six times 20, 15 to the next corner.
  EXPECT_NEAR(track_->GetTrackLength(), 600.0f, 1e-2f);
  const KGAME::RouteSectorArray& bypass = Sectors().GetRoute(1);
  EXPECT_EQ(bypass.name, KCORE::String("bridge"));
  ASSERT_EQ(bypass.Count(), 9);
  // It leaves the west straight at z = 60, eases out onto the lane and
  // back, and rejoins the straight at z = -60, its last sector running on
  // to the south-west corner.
  EXPECT_EQ(bypass.At(0)->branch->left, Vector3(-70, 0.05f, 60));
  EXPECT_EQ(bypass.At(-1)->left, Vector3(-70, 0.05f, -60));
  EXPECT_EQ(bypass.At(-1)->next->left, Vector3(-70, 0.05f, -70));
  EXPECT_FLOAT_EQ(bypass.At(4)->left.y, 3.0f);
  // Its sectors lie within the stretch of the main route it stands for,
  // which ends where the lap wraps.
  EXPECT_EQ(bypass.At(-1)->next, main.At(0));
  for (const RouteSector& s : bypass.sectors) {
    EXPECT_GE(s.distance, bypass.At(0)->branch->distance);
    EXPECT_LE(s.distance, track_->GetTrackLength());
  }
  EXPECT_NEAR(track_->GetCentre().x, 0.0f, 1e-3f);
  EXPECT_NEAR(track_->GetCentre().z, 0.0f, 1e-3f);
  EXPECT_NEAR(track_->GetRadius(), std::sqrt(2.0f) * 80.0f, 1e-3f);
}

TEST_F(SampleCourse, EightStartPointsFacingAlongTheSouthStraightAndFourGatesInDrivingOrder) {
  const KGAME::StartpointManager& starts = track_->GetStartpoints();
  ASSERT_GE(starts.GetCount(), 8);
  for (int i = 0; i < starts.GetCount(); ++i) {
    const KGAME::StartRecord& r = starts.Get(i);
    const RouteSector* s = Sectors().FindSector(r.position, nullptr);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->route, &Sectors().GetMainRoute()) << i;
    EXPECT_NEAR(r.orientation.GetRow3(2).x, 1.0f, 1e-5f) << i;  // forward
    EXPECT_NEAR(r.orientation.GetRow3(1).y, 1.0f, 1e-5f) << i;  // up
    EXPECT_EQ(r.orientation.GetTranslation(), Vector3()) << i;
    EXPECT_NEAR(track_->GetGroundHeight(r.position, KGAME::kGroundBelowOrLowest), 0.05f, 0.02f) << i;
  }
  const KGAME::CheckpointManager& gates = track_->GetCheckpoints();
  ASSERT_EQ(gates.GetCount(), 4);
  float last = -1.0f;
  for (int i = 0; i < 4; ++i) {
    const KGAME::CheckpointRecord& g = gates.Get(i);
    EXPECT_EQ(g.onRoute, 1) << i;
    EXPECT_GT(g.routeDistance, last) << i;
    last = g.routeDistance;
    EXPECT_FLOAT_EQ(g.halfWidth, 5.0f) << i;
    const RouteSector* s = Sectors().FindSector(g.position, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(g.normal.Dot(s->racelineDirection), 0.9f) << i;
  }
}

TEST_F(SampleCourse, ResetPointsAreTheMarkersNamedSo) {
  const KGAME::ResetPointManager& points = track_->GetResetPoints();
  EXPECT_EQ(points.GetPoints().size(), 4u);
  Vector3 p(-38, 0, -70);
  Matrix4 orientation;
  ASSERT_TRUE(points.FindNearest(&p, &orientation));
  EXPECT_NEAR(p.x, -40.0f, 1e-4f);
  EXPECT_NEAR(p.z, -75.0f, 1e-4f);
  EXPECT_NEAR(orientation.GetRow3(2).x, 1.0f, 1e-5f);
  EXPECT_EQ(orientation.GetTranslation(), Vector3());
  // Farther than the bound: the origin and the identity.
  Vector3 far(40000, 0, 0);
  EXPECT_FALSE(points.FindNearest(&far, &orientation));
  EXPECT_EQ(far, Vector3());
  EXPECT_EQ(orientation.GetRow3(2), Vector3(0, 0, 1));
}

TEST_F(SampleCourse, GroundProbeSeesTheGroundAndTheBridgeDeck) {
  // Under the deck (y 3) over the ground (y 0), beside the west straight.
  struct Case {
    float y;
    int mode;
    float height;
  };
  const Case cases[] = {
      {5.0f, KGAME::kGroundPoint, 5.0f},         {5.0f, KGAME::kGroundLowest, 0.0f},
      {5.0f, KGAME::kGroundFirstHit, 3.0f},      {2.6f, KGAME::kGroundNearest, 3.0f},
      {0.5f, KGAME::kGroundNearest, 0.0f},       {1.0f, KGAME::kGroundAboveOrHighest, 3.0f},
      {5.0f, KGAME::kGroundAboveOrHighest, 3.0f}, {5.0f, KGAME::kGroundHighest, 3.0f},
      {2.0f, KGAME::kGroundBelowOrLowest, 0.0f}, {5.0f, KGAME::kGroundBelowOrLowest, 3.0f},
      {1.0f, 7, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(track_->GetGroundHeight(Vector3(-92, c.y, 0), c.mode), c.height, 0.01f)
        << "mode " << c.mode << " at " << c.y;
  }
  // Past the ground's edge the box holds its triangles but the probe meets
  // none: nothing below or above, and the fallback.
  const Vector3 edge(100.5f, 1.0f, 0.0f);
  EXPECT_EQ(track_->GetGroundHeight(edge, KGAME::kGroundLowest), 1e37f);
  EXPECT_EQ(track_->GetGroundHeight(edge, KGAME::kGroundHighest), -1e37f);
  EXPECT_EQ(track_->GetGroundHeight(edge, KGAME::kGroundBelowOrLowest), 1e37f);
  EXPECT_EQ(track_->GetGroundHeight(edge, KGAME::kGroundFirstHit), 0.0f);
  for (int mode : {1, 4, 5, 6}) EXPECT_EQ(track_->GetGroundHeightOr(edge, 7.0f, mode), 7.0f) << mode;
  EXPECT_NEAR(track_->GetGroundHeightOr(Vector3(-92, 5, 0), 7.0f, KGAME::kGroundHighest), 3.0f, 0.01f);
  // Nothing at all near: 0.
  EXPECT_EQ(track_->GetGroundHeight(Vector3(500, 1, 500), KGAME::kGroundLowest), 0.0f);
}

// A body carried from raceline point to raceline point (chords, which stay
// inside the sectors), one point every 0.5 units.
std::vector<Vector3> AlongTheLine(const KGAME::RouteSectorArray& route, int first, int count) {
  std::vector<Vector3> points;
  for (int i = first; i < first + count; ++i) {
    const RouteSector& s = *route.At(i % route.Count());
    const int steps = std::max(1, static_cast<int>(s.length / 0.5f));
    for (int k = 0; k < steps; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(steps);
      Vector3 p = s.racelinePoint + (s.next->racelinePoint - s.racelinePoint) * t;
      p.y += 0.5f;
      points.push_back(p);
    }
  }
  return points;
}

TEST_F(SampleCourse, SectorStatusFollowsABodyRoundTheMainRouteAndOverTheBypass) {
  KGAME::SectorStatus status(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("SectorStatus"));
  status.BindSectors(&Sectors());
  const KGAME::RouteSectorArray& main = Sectors().GetMainRoute();
  const Matrix4 upright;
  // One lap from the south straight, and on to where it started.
  std::vector<const RouteSector*> passed;
  float lastDistance = -1.0f;
  int wraps = 0;
  for (const Vector3& p : AlongTheLine(main, 2, 33)) {
    status.Track(p, Vector3(0, 0, 10), upright, Vector3(), Vector3(1, 0.7f, 2.2f));
    ASSERT_NE(status.currentSector, nullptr) << p.x << ", " << p.z;
    if (passed.empty() || passed.back() != status.currentSector) passed.push_back(status.currentSector);
    if (status.trackDistance < lastDistance) {
      ++wraps;
      EXPECT_GT(lastDistance, track_->GetTrackLength() - 10.0f);
    }
    lastDistance = status.trackDistance;
    // The body follows chords, the line curves between them through the
    // corners.
    EXPECT_NEAR(status.racelineOffset, 0.0f, 1.5f);
    EXPECT_GT(status.progress, -1e-3f);
    EXPECT_LT(status.progress, 1.0f + 1e-3f);
  }
  EXPECT_EQ(wraps, 1);
  // Every sector once in order; the last chord may reach into the sector
  // after the start's.
  ASSERT_GE(passed.size(), 33u);
  ASSERT_LE(passed.size(), 34u);
  for (size_t i = 1; i < passed.size(); ++i) EXPECT_EQ(passed[i], passed[i - 1]->next) << i;
  EXPECT_EQ(main.visitCounter, 32);

  // Steered onto the bypass where it leaves, over the deck and back.
  const KGAME::RouteSectorArray& bypass = Sectors().GetRoute(1);
  status.lastValidSector = bypass.At(0)->branch;
  passed.clear();
  for (const Vector3& p : AlongTheLine(bypass, 0, 9)) {
    status.Track(p, Vector3(0, 0, -10), upright, Vector3(), Vector3(1, 0.7f, 2.2f));
    ASSERT_NE(status.currentSector, nullptr) << p.x << ", " << p.y << ", " << p.z;
    if (passed.empty() || passed.back() != status.currentSector) passed.push_back(status.currentSector);
  }
  ASSERT_GE(passed.size(), 9u);
  // From the main sector where it leaves, through every bypass sector in order.
  size_t k = passed.front() == bypass.At(0)->branch ? 1 : 0;
  for (int32_t i = 0; i < 9; ++i, ++k) {
    ASSERT_LT(k, passed.size());
    EXPECT_EQ(passed[k], bypass.At(i)) << i;
  }
  EXPECT_EQ(bypass.visitCounter, 9);
  EXPECT_FLOAT_EQ(status.forwardSpeed, Vector3(0, 0, -10).Dot(status.currentSector->racelineDirection));

  // Off the road the sector is lost but the last valid one stays.
  const RouteSector* last = status.lastValidSector;
  status.Track(Vector3(0, 0.5f, 0), Vector3(), upright, Vector3(), Vector3(1, 0.7f, 2.2f));
  EXPECT_EQ(status.currentSector, nullptr);
  EXPECT_EQ(status.lastValidSector, last);
  EXPECT_EQ(status.racelineOffset, 0.0f);
  status.Reset(KENGINE::FrameRecord{});
  EXPECT_EQ(status.lastValidSector, nullptr);
  EXPECT_EQ(status.trackDistance, 0.0f);
}

}  // namespace
