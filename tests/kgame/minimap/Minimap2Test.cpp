// The minimap: the HUD's map projection and headings, the outline strip of a
// small track (its white checkpoint sector, its closing, no outline without
// a checkpoint), the fades of outline and markers, where markers go in the
// rotating and the static view, the draws through the device and the two
// sample textures.

#include "kgame/minimap/Minimap2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/TrackGates.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"
#include "../../kgraphics/GraphicsTestSupport.h"
#include "../../kvisual/SampleFolder.h"
#include "../hud/HudTestCars.h"

namespace {

using KGAME::MinimapCar;
using KGAME::MinimapOutlineVertex;
using KGAME::MinimapPoint;

constexpr float kMinimapTestPi = 3.14159265f;

// Sector i of a straight road along +z: its start edge from x = -10 to 10 at
// z = 10 i, its safe band the middle half (x = -5 to 5).
void MinimapTestRoute(KGAME::RouteSectorArray& route, int count) {
  route.sectors.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    KGAME::RouteSector& s = route.sectors[static_cast<size_t>(i)];
    s.index = i;
    s.left = KCORE::Vector3(-10.0f, 0.0f, 10.0f * static_cast<float>(i));
    s.right = KCORE::Vector3(10.0f, 0.0f, 10.0f * static_cast<float>(i));
    s.leftSafe = 0.25f;
    s.rightSafe = 0.75f;
  }
}

KGAME::CheckpointRecord MinimapTestCheckpoint(int sector, bool onRoute = true) {
  KGAME::CheckpointRecord c;
  c.sectorIndex = sector;
  c.onRoute = onRoute ? 1 : 0;
  return c;
}

TEST(MinimapProjection, MapPositionIsMinusZMinusXAndHeadingsFollowTheForwardVector) {
  struct Case {
    float fx, fz;
    float degrees;  // the HUD's s * acos(fz) * 57.295776 - 180
    float radians;  // the minimap's pi - s * acos(fz)
  };
  const Case cases[] = {
      {0.0f, 1.0f, -180.0f, kMinimapTestPi},              // +z
      {1.0f, 0.0f, -90.0f, kMinimapTestPi / 2},           // +x
      {-1.0f, 0.0f, -270.0f, 3 * kMinimapTestPi / 2},     // -x: s = -1
      {0.0f, -1.0f, 0.0f, 0.0f},                          // -z
      {0.6f, 0.8f, -143.130102f, 2.498092f},              // acos(0.8) = 36.87 degrees
      {-0.6f, -0.8f, -323.130102f, 5.639684f},            // acos(-0.8) = 143.13 degrees, s = -1
      {-0.0f, 0.0f, -90.0f, kMinimapTestPi / 2},          // a zero x counts as positive
      {0.0f, 1.0000001f, -180.0f, kMinimapTestPi},        // a hair past 1 is still straight ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "forward (" << c.fx << ", " << c.fz << ")");
    EXPECT_NEAR(KGAME::HudMapHeadingDegrees(c.fx, c.fz), c.degrees, 1e-3f);
    EXPECT_NEAR(KGAME::MinimapHeading(c.fx, c.fz), c.radians, 1e-5f);
    // Read back through the HUD's adapters: the same place and heading.
    const KCORE::Vector3 world(-7.5f, 2.0f, 31.25f);
    const MinimapCar read = MinimapCar::FromMap(KGAME::HudMapPosition(world), KGAME::HudMapHeadingDegrees(c.fx, c.fz));
    EXPECT_EQ(read.x, world.x);
    EXPECT_EQ(read.z, world.z);
    EXPECT_NEAR(read.heading, MinimapCar::FromBody(world.x, world.z, c.fx, c.fz).heading, 1e-5f);
  }
  struct Position {
    KCORE::Vector3 world;
    float x, y;
  };
  const Position positions[] = {
      {{0, 0, 0}, 0, 0}, {{3, 7, -2}, 2, -3}, {{-40.5f, 1, 12.25f}, -12.25f, 40.5f}, {{100, -5, 100}, -100, -100}};
  for (const Position& p : positions) {
    const MinimapPoint m = KGAME::HudMapPosition(p.world);
    EXPECT_EQ(m.x, p.x);
    EXPECT_EQ(m.y, p.y);
  }
}

TEST(MinimapFades, OutlineFadesLinearlyAndMarkersWithTheCube) {
  struct Case {
    float d2;
    uint32_t outline;
    int marker;  // -1: not drawn
  };
  const Case cases[] = {
      {0.0f, 255, 255},      {1600.0f, 191, 251},  // t = 0.25: 255 - 255 / 64
      {3200.0f, 127, 223},   {6399.0f, 0, 0},      {6400.0f, 0, 0},  // the edge: still drawn, at alpha 0
      {6400.5f, 0, -1},      {20000.0f, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d2);
    EXPECT_EQ(KGAME::MinimapOutlineAlpha(c.d2), c.outline);
    EXPECT_EQ(KGAME::MinimapMarkerAlpha(c.d2), c.marker);
  }
  // Out of the race (3) and disconnected (5) have no marker; wrecked (2) has.
  for (int status = 0; status <= 6; ++status)
    EXPECT_EQ(KGAME::MinimapShowsStatus(status), status != 3 && status != 5) << status;
}

// The strip's vertices as (sector, colour) pairs, two per sector point pair.
struct MinimapStripCase {
  const char* name;
  int sectors;
  int checkpoint;  // -1: the track has none
  bool onRoute;
  std::vector<std::pair<int, uint32_t>> expected;
};

TEST(MinimapOutline, TheStripRunsRoundTheRouteWithTheCheckpointSectorWhite) {
  constexpr uint32_t G = KGAME::MinimapLayout::kOutlineGrey, W = KGAME::MinimapLayout::kOutlineWhite;
  const MinimapStripCase cases[] = {
      {"checkpoint in sector 1", 3, 1, true, {{0, G}, {0, W}, {1, W}, {1, G}, {2, G}, {0, G}}},
      // The white quad joins the last sector to sector 0.
      {"checkpoint in sector 0", 3, 0, true, {{2, W}, {0, W}, {0, G}, {1, G}, {2, G}, {0, G}}},
      {"one sector", 1, 0, true, {{0, W}, {0, W}, {0, G}, {0, G}}},
      {"checkpoint off the route", 3, 1, false, {{0, G}, {1, G}, {2, G}, {0, G}}},
      {"checkpoint past the route", 3, 7, true, {{0, G}, {1, G}, {2, G}, {0, G}}},
      // No checkpoint: no outline rather than a sector read from an empty list.
      {"no checkpoint", 3, -1, true, {}},
      {"no sectors", 0, 0, true, {}},
  };
  for (const MinimapStripCase& c : cases) {
    SCOPED_TRACE(c.name);
    KGAME::RouteSectorArray route;
    MinimapTestRoute(route, c.sectors);
    const KGAME::CheckpointRecord checkpoint = MinimapTestCheckpoint(c.checkpoint, c.onRoute);
    KGAME::MinimapTrackMap map;
    // 160 world units each way: 0.5 map units per world unit.
    map.Build(&route, c.checkpoint < 0 ? nullptr : &checkpoint, 160.0f, true);
    EXPECT_EQ(map.GetScaleX(), 0.5f);
    EXPECT_EQ(map.GetScaleZ(), 0.5f);
    const std::vector<MinimapOutlineVertex>& strip = map.GetOutline();
    ASSERT_EQ(strip.size(), 2 * c.expected.size());
    for (size_t k = 0; k < c.expected.size(); ++k) {
      const int sector = c.expected[k].first;
      for (int side = 0; side < 2; ++side) {
        const MinimapOutlineVertex& v = strip[2 * k + static_cast<size_t>(side)];
        const MinimapPoint m = map.ToMap(side == 0 ? -5.0f : 5.0f, 10.0f * static_cast<float>(sector));
        SCOPED_TRACE(testing::Message() << "vertex " << 2 * k + static_cast<size_t>(side));
        EXPECT_EQ(v.x, 80.0f - m.x);
        EXPECT_EQ(v.y, m.y - 80.0f);
        EXPECT_EQ(v.z, 1.0f);
        EXPECT_EQ(v.colour, c.expected[k].second);
      }
    }
  }
}

TEST(MinimapOutline, BoundsTakeTheBandPointsAndTheMarginAndScaleWithoutAViewDistance) {
  KGAME::RouteSectorArray route;
  MinimapTestRoute(route, 5);  // band x -5..5, z 0..40
  const KGAME::CheckpointRecord checkpoint = MinimapTestCheckpoint(0);
  KGAME::MinimapTrackMap map;
  map.Build(&route, &checkpoint, 0.0f, false);
  EXPECT_EQ(map.GetMinX(), -25.0f);
  EXPECT_EQ(map.GetMaxX(), 25.0f);
  EXPECT_EQ(map.GetMinZ(), -20.0f);
  EXPECT_EQ(map.GetMaxZ(), 60.0f);
  EXPECT_EQ(map.GetScaleX(), 160.0f / 50.0f);
  EXPECT_EQ(map.GetScaleZ(), 160.0f / 80.0f);
  EXPECT_TRUE(map.GetOutline().empty()) << "no outline unless asked for";
  // The load rule's view distance of 200: 0.4 map units per world unit.
  map.Build(&route, &checkpoint, 200.0f, true);
  EXPECT_FLOAT_EQ(map.GetScaleX(), 0.4f);
  EXPECT_EQ(map.GetOutline().size(), 16u);  // 2 n + 2 + the white 4
}

class Minimap2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    if (minimap_) minimap_->Release();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // The minimap of car 0 over a three-sector road, at 0.5 map units per
  // world unit (bounds from x -25, z -20).
  KGAME::Minimap2& Make(bool staticView) {
    pool_.SetValue<bool>(KCORE::PropertyPath("Client.Cars.Car0.HUD.Minimap.StaticView"), staticView);
    minimap_ = new KGAME::Minimap2(client_.get(), "Cars.Car0.HUD", "Minimap");
    MinimapTestRoute(route_, 3);
    const KGAME::CheckpointRecord checkpoint = MinimapTestCheckpoint(1);
    minimap_->BuildMap(&route_, &checkpoint, 160.0f, true);
    return *minimap_;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::Minimap2* minimap_ = nullptr;
  KGAME::RouteSectorArray route_;
};

TEST_F(Minimap2Test, QuadsAndMaterialsAreBuiltAsLaidOut) {
  KGAME::Minimap2& map = Make(false);
  struct Quad {
    const KGAME::MinimapVertex* vertices;
    float left, top, right, bottom, u0, v0, u1, v1;
  };
  const Quad quads[] = {{map.GetBackgroundQuad(), 100, 350, 260, 510, 0, 0, 1, 1},
                        {map.GetOwnMarkerQuad(), -6, -6, 6, 6, 0.5f, 0, 1, 0.5f},
                        {map.GetOtherMarkerQuad(), -3, -5, 3, 5, 0, 0, 0.25f, 0.45f}};
  for (const Quad& q : quads) {
    // Strip order: top left, top right, bottom left, bottom right.
    const float xs[4] = {q.left, q.right, q.left, q.right}, ys[4] = {q.top, q.top, q.bottom, q.bottom};
    const float us[4] = {q.u0, q.u1, q.u0, q.u1}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(q.vertices[i].x, xs[i]);
      EXPECT_EQ(q.vertices[i].y, ys[i]);
      EXPECT_EQ(q.vertices[i].z, 1.0f);
      EXPECT_EQ(q.vertices[i].colour, 0xFFFFFFFFu);
      EXPECT_EQ(q.vertices[i].u, us[i]);
      EXPECT_EQ(q.vertices[i].v, vs[i]);
    }
  }
  EXPECT_EQ(map.GetBackgroundMaterial().flags & 0x10000003u, 0x10000002u);
  EXPECT_EQ(map.GetMarkerMaterial().flags & 0x10000003u, 0x10000002u);
  EXPECT_EQ(map.GetOutlineMaterial().flags & 0x10000003u, 0x10000003u);
  EXPECT_EQ(map.GetBackgroundMaterial().shader, 15u);
  EXPECT_EQ(map.GetMarkerMaterial().shader, 15u);
  EXPECT_EQ(map.GetOutlineMaterial().shader, 16u);
  EXPECT_EQ(map.GetOutlineMaterial().blendMode, 1u);
  EXPECT_EQ(map.GetMapCentre().x, 180.0f);
  EXPECT_EQ(map.GetMapCentre().y, 430.0f);
}

TEST_F(Minimap2Test, RotatingViewPutsWhatLiesAheadAboveTheOwnCar) {
  KGAME::Minimap2& map = Make(false);
  struct Case {
    float fx, fz;       // the own car's forward
    float ahead, right;  // the other car, world units from the own car
    bool drawn;
    uint32_t alpha;
  };
  const Case cases[] = {
      {0, 1, 100, 0, true, 239},    // 50 map units: d2 2500, t^3 = 0.0596
      {1, 0, 100, 0, true, 239},    {-1, 0, 100, 0, true, 239}, {0, -1, 100, 0, true, 239},
      {0, 1, 0, 120, true, 209},    // 60 units to the right: d2 3600
      {1, 0, -140, 0, true, 140},   // behind: 70 units below, d2 4900
      {0, 1, 160, 0, true, 0},    // 80 map units: on the fade radius, drawn at alpha 0
      {0, 1, 161, 0, false, 0},   // beyond it: not drawn
  };
  const float ownX = 0.0f, ownZ = 10.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "forward (" << c.fx << ", " << c.fz << ") ahead " << c.ahead << " right "
                                    << c.right);
    const MinimapCar own = MinimapCar::FromBody(ownX, ownZ, c.fx, c.fz);
    // Right of a car facing (fx, fz) is (fz, -fx).
    const MinimapCar other = MinimapCar::FromBody(ownX + c.ahead * c.fx + c.right * c.fz,
                                                  ownZ + c.ahead * c.fz - c.right * c.fx, c.fx, c.fz);
    const KGAME::MinimapMarkerPlacement placement = map.PlaceMarker(own, other, false);
    ASSERT_EQ(placement.drawn, c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(placement.alpha, c.alpha);
    const MinimapPoint centre = placement.transform.Apply(0, 0);
    EXPECT_NEAR(centre.x, 180.0f + 0.5f * c.right, 1e-3f);
    EXPECT_NEAR(centre.y, 430.0f - 0.5f * c.ahead, 1e-3f);
    // Heading the same way as the own car: the marker stands upright.
    const MinimapPoint tip = placement.transform.Apply(0, -5);
    EXPECT_NEAR(tip.x - centre.x, 0.0f, 1e-3f);
    EXPECT_NEAR(tip.y - centre.y, -5.0f, 1e-3f);
    // The own car sits in the centre, upright, opaque.
    const KGAME::MinimapMarkerPlacement self = map.PlaceMarker(own, own, true);
    ASSERT_TRUE(self.drawn);
    EXPECT_EQ(self.alpha, 255u);
    EXPECT_NEAR(self.transform.Apply(0, 0).x, 180.0f, 1e-3f);
    EXPECT_NEAR(self.transform.Apply(0, 0).y, 430.0f, 1e-3f);
    EXPECT_NEAR(self.transform.Apply(0, -6).y, 424.0f, 1e-3f);
  }
  // A car coming the other way points down.
  const MinimapCar own = MinimapCar::FromBody(0, 10, 0, 1);
  const KGAME::MinimapMarkerPlacement oncoming = map.PlaceMarker(own, MinimapCar::FromBody(0, 30, 0, -1), false);
  ASSERT_TRUE(oncoming.drawn);
  EXPECT_NEAR(oncoming.transform.Apply(0, -5).y - oncoming.transform.Apply(0, 0).y, 5.0f, 1e-3f);
}

TEST_F(Minimap2Test, RotatingOutlineIsCentredOnTheOwnCarAndFadesWithDistance) {
  KGAME::Minimap2& map = Make(false);
  // The own car on sector 1's left band point, heading +z.
  const MinimapCar own = MinimapCar::FromBody(-5.0f, 10.0f, 0.0f, 1.0f);
  const KGAME::MinimapAffine transform = map.OutlineTransform(own);
  const std::vector<MinimapOutlineVertex>& strip = map.GetTrackMap().GetOutline();
  ASSERT_EQ(strip.size(), 12u);
  // Vertex 4 is sector 1's white left point (after sector 0's grey and
  // white pairs): under the own car, opaque.
  const MinimapPoint at = transform.Apply(strip[4].x, strip[4].y);
  EXPECT_NEAR(at.x, 180.0f, 1e-3f);
  EXPECT_NEAR(at.y, 430.0f, 1e-3f);
  EXPECT_EQ(strip[4].colour, 0xFFFFFFFFu);
  // Sector 0's right point: 10 world units behind and 10 right, 5 and 5 map
  // units: d2 50, alpha trunc(255 - 50 * 255 / 6400) = 253; below and right.
  const MinimapPoint behind = transform.Apply(strip[1].x, strip[1].y);
  EXPECT_NEAR(behind.x, 185.0f, 1e-3f);
  EXPECT_NEAR(behind.y, 435.0f, 1e-3f);
  EXPECT_EQ(strip[1].colour, 0xFD808080u);
}

TEST_F(Minimap2Test, StaticViewShowsTheWholeMapSquareFixed) {
  KGAME::Minimap2& map = Make(true);
  EXPECT_TRUE(map.IsStaticView());
  EXPECT_EQ(map.GetMapCentre().x, 260.0f);
  EXPECT_EQ(map.GetMapCentre().y, 350.0f);
  struct Case {
    float x, z;
    bool drawn;
    float screenX, screenY;
  };
  // Map units from bounds (-25, -20) at 0.5: screen (260 - sx, 350 + sz).
  const Case cases[] = {
      {-5, 0, true, 250, 360},    // inside the bounds, left of the centre line: the text's 0..160 clip lost it
      {-25, -20, true, 260, 350}, // the bounds' corner
      {295, 300, true, 100, 510}, // 160 map units on: the far corner
      {-30, 0, false, 0, 0},      // left of the bounds
      {0, 301, false, 0, 0},      // past the far edge
  };
  const MinimapCar own = MinimapCar::FromBody(0, 0, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "car at (" << c.x << ", " << c.z << ")");
    const KGAME::MinimapMarkerPlacement placement = map.PlaceMarker(own, MinimapCar::FromBody(c.x, c.z, 0, 1), false);
    ASSERT_EQ(placement.drawn, c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(placement.alpha, 255u);
    const MinimapPoint centre = placement.transform.Apply(0, 0);
    EXPECT_NEAR(centre.x, c.screenX, 1e-3f);
    EXPECT_NEAR(centre.y, c.screenY, 1e-3f);
  }
  // The outline's point at the bounds' corner lands on the map's corner.
  const KGAME::MinimapAffine transform = map.OutlineTransform(own);
  const MinimapPoint corner = transform.Apply(80.0f, -80.0f);
  EXPECT_NEAR(corner.x, 260.0f, 1e-3f);
  EXPECT_NEAR(corner.y, 350.0f, 1e-3f);
}

TEST_F(Minimap2Test, VisibilityStopsAndResumesTheRenderHook) {
  KGAME::Minimap2& map = Make(false);
  EXPECT_FALSE(map.IsVisible());
  map.Resume();
  EXPECT_EQ(map.GetUpdateMask(), 0) << "not shown yet";
  map.SetVisible(true);
  EXPECT_EQ(map.GetUpdateMask(), 0) << "shown, but only Resume renders";
  map.Resume();
  EXPECT_EQ(map.GetUpdateMask(), KENGINE::HookBits::Render);
  map.SetVisible(false);
  EXPECT_EQ(map.GetUpdateMask(), 0);
  map.Resume();
  EXPECT_EQ(map.GetUpdateMask(), 0);
}

TEST_F(Minimap2Test, DrawsTheOutlineStripAndOneQuadPerShownMarker) {
  kgraphics_test::RenderSettingsTables tables(pool_);
  kgraphics_test::DeviceFixture fixture(true, 128, 72);
  ASSERT_TRUE(fixture.ok);
  KGAME::Minimap2& map = Make(false);
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  fixture.device->BeginScene(0.0f);
  layer.ClearLog();
  const MinimapCar own = MinimapCar::FromBody(0, 10, 0, 1);
  map.Draw(own, {MinimapCar::FromBody(0, 30, 0, 1), MinimapCar::FromBody(0, 400, 0, 1)});
  const std::vector<std::string> draws = kgraphics_test::Matching(layer.GetLog(), "DrawPrimitiveUP");
  // The 12-vertex strip (10 triangles of 16-byte vertices), the near car and
  // the own car (24-byte quads); the far car and the unloaded background
  // draw nothing.
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0], "DrawPrimitiveUP 5 10 16");
  EXPECT_EQ(draws[1], "DrawPrimitiveUP 5 2 24");
  EXPECT_EQ(draws[2], "DrawPrimitiveUP 5 2 24");
  EXPECT_EQ(fixture.device->Get2DDepth(), 0);
  fixture.device->EndFrame();
}

// The game's cars found at Init: the own car by the rule's "CarPath" (the
// car's full path), every "Cars.Car#" and its "RaceStatus"; a frame draws the
// others that race (status 1) and the own car, not the ones out of the race
// (3) or disconnected (5).
TEST_F(Minimap2Test, RenderDrawsTheRacingCarsAndTheOwnCarFoundAtInit) {
  kgraphics_test::RenderSettingsTables tables(pool_);
  kgraphics_test::DeviceFixture fixture(true, 128, 72);
  ASSERT_TRUE(fixture.ok);
  std::vector<std::unique_ptr<KCORE::PropertyTable>> held;
  std::vector<KENGINE::GameComponent*> made;
  const int statuses[4] = {1, 1, 3, 5};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "Car" + std::to_string(i);
    held.push_back(std::make_unique<KCORE::PropertyTable>(("Client.Cars." + name).c_str()));
    pool_.SetValue(KCORE::PropertyPath(("Client.Cars." + name + ".Id").c_str()), i);
    pool_.SetValue(KCORE::PropertyPath(("Client.Cars." + name + ".RaceStatus.RaceStatus").c_str()), statuses[i]);
    auto* car = new KGAME::Car(client_.get(), KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name.c_str()));
    KCORE::Matrix4 at;
    at.SetTranslation(KCORE::Vector3(0.0f, 0.0f, 10.0f + 10.0f * static_cast<float>(i)));
    car->GetBody().SetTransform(at);
    made.push_back(car);
    made.push_back(new KGAME::PlayerRaceStatus(client_.get(), KCORE::PropertyPath(("Cars." + name).c_str()),
                                               KCORE::PropertyPath("RaceStatus")));
  }
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Minimap.CarPath"), KCORE::PropertyPath("Client.Cars.Car0"));
  KGAME::Minimap2& map = Make(false);
  map.Init();
  const KGAME::CheckpointRecord checkpoint = MinimapTestCheckpoint(1);
  map.BuildMap(&route_, &checkpoint, 160.0f, true);
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  fixture.device->BeginScene(0.0f);
  layer.ClearLog();
  map.Render(KENGINE::FrameRecord{});
  // The strip, car 1's marker and the own car's.
  const std::vector<std::string> draws = kgraphics_test::Matching(layer.GetLog(), "DrawPrimitiveUP");
  EXPECT_EQ(draws, (std::vector<std::string>{"DrawPrimitiveUP 5 10 16", "DrawPrimitiveUP 5 2 24",
                                             "DrawPrimitiveUP 5 2 24"}));
  fixture.device->EndFrame();
  for (KENGINE::GameComponent* component : made) component->Release();
}

// Handed the HUD's adapters, a frame reads the cars through them alone (this
// minimap found none at Init): the own car from the local car, a marker for
// every other car's entity whose status shows one, the wrecked (2) among
// them though the car layer leaves it out.
TEST_F(Minimap2Test, RenderReadsTheCarsThroughTheHudsAdaptersWhenHandedThem) {
  kgraphics_test::RenderSettingsTables tables(pool_);
  kgraphics_test::DeviceFixture fixture(true, 128, 72);
  ASSERT_TRUE(fixture.ok);
  hud_test::TestCars cars(pool_, client_.get(),
                          {{{0, 0, 10}, 1, 0, 1}, {{0, 0, 20}, 0, 1, 1}, {{0, 0, 30}, 0, -1, 2},
                           {{0, 0, 40}, 0, 1, 3}, {{0, 0, 50}, 0, 1, 5}});
  auto race = std::make_shared<KGAME::HudEnvironmentAdapter>(client_.get(), KCORE::PropertyPath("Cars.Car0"), false, 3);
  KGAME::Minimap2& map = Make(false);
  MinimapCar own;
  std::vector<MinimapCar> others;
  EXPECT_FALSE(map.GetFrameCars(&own, &others)) << "no own car without Init or adapters";
  map.SetEnvironment(race);
  EXPECT_EQ(map.GetEnvironment(), race.get());
  ASSERT_TRUE(map.GetFrameCars(&own, &others));
  EXPECT_EQ(own.x, 0.0f);
  EXPECT_EQ(own.z, 10.0f);
  EXPECT_NEAR(own.heading, KGAME::MinimapHeading(1, 0), 1e-5f);
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].z, 20.0f);
  EXPECT_NEAR(others[0].heading, KGAME::MinimapHeading(0, 1), 1e-5f);
  EXPECT_EQ(others[1].z, 30.0f);
  EXPECT_NEAR(others[1].heading, KGAME::MinimapHeading(0, -1), 1e-5f);
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  fixture.device->BeginScene(0.0f);
  layer.ClearLog();
  map.Render(KENGINE::FrameRecord{});
  // The strip, cars 1 and 2 and the own car.
  EXPECT_EQ(kgraphics_test::Matching(layer.GetLog(), "DrawPrimitiveUP"),
            (std::vector<std::string>{"DrawPrimitiveUP 5 10 16", "DrawPrimitiveUP 5 2 24", "DrawPrimitiveUP 5 2 24",
                                      "DrawPrimitiveUP 5 2 24"}));
  fixture.device->EndFrame();
  // Without them again: the cars found at Init, here none.
  map.SetEnvironment(nullptr);
  EXPECT_FALSE(map.GetFrameCars(&own, &others));
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
// The debug lines of a test, collected.
class MinimapTestReports {
 public:
  MinimapTestReports() {
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &Listen, &lines_);
  }
  ~MinimapTestReports() {
    KCORE::RemoveDebugListener(&Listen, &lines_);
    KCORE::ReleaseDebugManager();
  }
  MinimapTestReports(const MinimapTestReports&) = delete;
  MinimapTestReports& operator=(const MinimapTestReports&) = delete;
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  static void Listen(void* context, const char*, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  std::vector<std::string> lines_;
};

uint32_t MinimapTestTextureWidth(const KCORE::Texture* texture) {
  auto* legacy = texture ? dynamic_cast<const KGRAPHICS::LegacyTexture*>(const_cast<KCORE::Texture*>(texture)->GetSelf())
                         : nullptr;
  return legacy && legacy->GetDevTexture() ? legacy->GetDevTexture()->width : 0;
}

TEST_F(Minimap2Test, InitOpensTheSampleTexturesAndATrackWithoutCheckpointsHasNoOutline) {
  for (const char* file : {"/menu/textures/dynamic/map_blank.bmap", "/menu/textures/dynamic/minimap_icons.bmap"})
    kvisualtest::ExpectRebuiltAsKept(file);
  kgraphics_test::RenderSettingsTables tables(pool_);
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  kvisualtest::InFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  ASSERT_TRUE(folder.ok());
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "with background" : "without background");
    MinimapTestReports reports;
    pool_.SetValue<bool>(KCORE::PropertyPath("Client.Cars.Car0.HUD.Minimap.Background"), background);
    pool_.SetValue<bool>(KCORE::PropertyPath("Client.Cars.Car0.HUD.Minimap.GenerateTrack"), true);
    pool_.SetValue<float>(KCORE::PropertyPath("Client.Cars.Car0.HUD.Minimap.ViewDistance"), 200.0f);
    auto* map = new KGAME::Minimap2(client_.get(), "Cars.Car0.HUD", "Minimap");
    map->Init();
    EXPECT_EQ(MinimapTestTextureWidth(map->GetMarkerMaterial().textures[0]), 64u);
    EXPECT_EQ(MinimapTestTextureWidth(map->GetBackgroundMaterial().textures[0]), background ? 64u : 0u);
    EXPECT_EQ(map->HasBackground(), background);
    // No track at all: the view distance's scale, no outline.
    EXPECT_FLOAT_EQ(map->GetTrackMap().GetScaleX(), 0.4f);
    EXPECT_TRUE(map->GetTrackMap().GetOutline().empty());
    EXPECT_EQ(reports.Count("no track outline (the track has no route)"), 1u);
    EXPECT_EQ(reports.Count("texture"), 0u) << "both textures load";
    map->Release();
  }
}
#endif

}  // namespace
