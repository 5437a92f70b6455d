// Finding and marking sectors, the geometry of one sector, editor
// obstacles on the safe bands, and the racing lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CourseRecords.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/track/SectorManager.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KGAME::RouteSector;
using tracktest::CoursePoint;
using tracktest::CourseScene;

struct Built {
  KGAME::PieceBuilder builder{&tracktest::ResolveCourseScene};
  KGAME::SectorManager sectors;
  std::string error;
  bool Build(std::vector<CourseScene*> scenes) {
    for (CourseScene* scene : scenes)
      if (!builder.AddScene(scene->Get(), "piece", Matrix4(), 0)) return false;
    const std::vector<KGAME::TrackPiece> chain = builder.Chain();
    return sectors.Build(chain.data(), static_cast<int>(chain.size()), nullptr, &error);
  }
  RouteSector* Main(int32_t i) { return sectors.GetMainRoute().At(i); }
};

// A road along +z at y = 0 (x 0..10, z 0..100) that climbs to a deck at
// y = 10 and comes back over itself (x 10..0, z 100..0), then closes.
std::vector<CoursePoint> OverpassPoints() {
  std::vector<CoursePoint> points = tracktest::StraightPoints(6, 0, 10, 0, 20);
  CoursePoint turn;
  turn.left = Vector3(0, 5, 120);
  turn.right = Vector3(10, 5, 120);
  points.push_back(turn);
  for (int i = 0; i < 6; ++i) {
    CoursePoint back;
    const float z = 100.0f - 20.0f * static_cast<float>(i);
    back.left = Vector3(10, 10, z);
    back.right = Vector3(0, 10, z);
    points.push_back(back);
  }
  return points;
}

TEST(SectorQuery, FindSectorKeepsItsHintPrefersTheMainRouteAndTheNearerHeight) {
  // A loop with a bypass that overlaps its south side, and an overpass course.
  CourseScene loopScene;
  const std::vector<CoursePoint> loop = tracktest::LoopPoints(70.0f, 80.0f, 3);
  loopScene.AddRoute(loop, 0, 0);
  std::vector<CoursePoint> bypass(3);
  for (int k = 0; k < 3; ++k) {
    bypass[static_cast<size_t>(k)].left = Vector3(-20.0f + 15.0f * static_cast<float>(k), 0, -71);
    bypass[static_cast<size_t>(k)].right = Vector3(-20.0f + 15.0f * static_cast<float>(k), 0, -79);
  }
  loopScene.AddRoute(bypass, 1, 2);
  Built built;
  ASSERT_TRUE(built.Build({&loopScene})) << built.error;
  KGAME::RouteSectorArray& alt = built.sectors.GetRoute(1);
  // (2, -75) lies in main sector 2 (x 0..35) and in the bypass's sector 1 (x -5..10).
  const Vector3 p(2, 0, -75);
  RouteSector* southMain = built.sectors.FindSector(p, nullptr);
  EXPECT_EQ(southMain, built.Main(2));
  ASSERT_TRUE(alt.At(1)->Contains(p));
  EXPECT_EQ(built.sectors.FindSector(p, alt.At(1)), alt.At(1));
  EXPECT_EQ(built.sectors.FindSector(p, southMain), southMain);
  // A hint's neighbours are tried before the tree.
  EXPECT_EQ(built.sectors.FindSector(p, southMain->previous), southMain);
  // Points on a start edge and on a side line are inside.
  const RouteSector* onEdge = built.sectors.FindSector(Vector3(-35, 0, -75), nullptr);
  ASSERT_NE(onEdge, nullptr);
  EXPECT_TRUE(onEdge == built.Main(0) || onEdge == built.Main(1));
  EXPECT_EQ(built.sectors.FindSector(Vector3(-20, 0, -70), nullptr), built.Main(1));
  EXPECT_EQ(built.sectors.FindSector(Vector3(0, 0, 0), nullptr), nullptr);

  CourseScene overpass;
  overpass.AddRoute(OverpassPoints(), 0, 0);
  Built stacked;
  ASSERT_TRUE(stacked.Build({&overpass})) << stacked.error;
  struct Case {
    Vector3 p;
    float sectorY;  // the found sector's left height; NAN: none
  };
  const Case cases[] = {
      {Vector3(5, 1, 50), 0.0f},      {Vector3(5, 9, 50), 10.0f},    {Vector3(5, 4.9f, 50), 0.0f},
      {Vector3(5, -195, 50), 0.0f},   {Vector3(5, 205, 50), 10.0f},  {Vector3(5, 300, 50), NAN},
      {Vector3(5, -250, 50), NAN},
  };
  for (const Case& c : cases) {
    const RouteSector* s = stacked.sectors.FindSector(c.p, nullptr);
    if (std::isnan(c.sectorY)) {
      EXPECT_EQ(s, nullptr) << c.p.y;
    } else {
      ASSERT_NE(s, nullptr) << c.p.y;
      EXPECT_EQ(s->left.y, c.sectorY) << c.p.y;
    }
    EXPECT_EQ(stacked.sectors.FindSectorByScan(c.p, nullptr), s) << c.p.y;
  }
}

TEST(SectorQuery, MarkVisitedCountsEachSectorOnceUntilCleared) {
  CourseScene scene;
  scene.AddRoute(tracktest::LoopPoints(70.0f, 80.0f, 3), 0, 0);
  Built built;
  ASSERT_TRUE(built.Build({&scene})) << built.error;
  KGAME::RouteSectorArray& main = built.sectors.GetMainRoute();
  built.sectors.MarkVisited(Vector3(-10, 0, -75));
  built.sectors.MarkVisited(Vector3(-10, 0, -75));
  built.sectors.MarkVisited(Vector3(-5, 0, -75));
  EXPECT_EQ(main.visitCounter, 1);
  built.sectors.MarkVisited(Vector3(75, 0, 10));
  EXPECT_EQ(main.visitCounter, 2);
  // On the edge between that sector and the next: the next one too.
  built.sectors.MarkVisited(Vector3(75, 0, 35));
  EXPECT_EQ(main.visitCounter, 3);
  built.sectors.MarkVisited(Vector3(75, 20, -20));  // too high above the road
  EXPECT_EQ(main.visitCounter, 3);
  built.sectors.ClearVisits();
  EXPECT_EQ(main.visitCounter, 0);
  for (const RouteSector& s : main.sectors) EXPECT_EQ(s.visited, 0);
}

// Three hand-linked sectors in a ring of n, for the one-sector operations.
struct Ring {
  std::vector<RouteSector> s;
  explicit Ring(const std::vector<Vector3>& centres, float halfWidth = 5.0f) : s(centres.size()) {
    const size_t n = centres.size();
    for (size_t i = 0; i < n; ++i) {
      const Vector3 d = (centres[(i + 1) % n] - centres[(i + n - 1) % n]).Normalized();
      const Vector3 right(d.z, 0.0f, -d.x);
      s[i].left = centres[i] - right * halfWidth;
      s[i].right = centres[i] + right * halfWidth;
      s[i].racelinePoint = centres[i];
      s[i].leftRaceline = 0.0f;
      s[i].rightRaceline = 1.0f;
      s[i].next = &s[(i + 1) % n];
      s[i].previous = &s[(i + n - 1) % n];
      s[i].index = static_cast<int32_t>(i);
    }
    for (size_t i = 0; i < n; ++i) {
      RouteSector& a = s[i];
      const RouteSector& b = *a.next;
      a.length = ((a.left + a.right) * 0.5f - (b.left + b.right) * 0.5f).Length();
      const Vector3 e = a.left - a.right;
      a.edgeNormal = Vector3(e.z, 0.0f, -e.x).Normalized();
    }
  }
};

std::vector<Vector3> CirclePoints(float radius, int n) {
  std::vector<Vector3> points;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    points.push_back(Vector3(radius * std::cos(a), 0.0f, radius * std::sin(a)));
  }
  return points;
}

TEST(SectorQuery, OneSectorsGeometry) {
  std::vector<Vector3> line;
  for (int i = 0; i < 8; ++i) line.push_back(Vector3(0, 2, 10.0f * static_cast<float>(i)));
  Ring ring(line);
  RouteSector& s = ring.s[3];  // left (-5, 2, 30), right (5, 2, 30); next edge at z = 40
  struct Case {
    const char* what;
    Vector3 p;
    int side;
  };
  const Case cases[] = {
      {"inside", Vector3(0, 0, 35), KGAME::kSectorInside},
      {"on the start edge", Vector3(1, 0, 30), KGAME::kSectorInside},
      {"on the next start edge", Vector3(1, 0, 40), KGAME::kSectorInside},
      {"on the left side", Vector3(-5, 0, 35), KGAME::kSectorInside},
      {"off the left side", Vector3(-6, 0, 35), KGAME::kSectorOffSide},
      {"off the right side", Vector3(6, 0, 35), KGAME::kSectorOffSide},
      {"beyond the next edge and off a side", Vector3(9, 0, 45), KGAME::kSectorBeyond},
      {"before the start edge and off a side", Vector3(9, 0, 25), KGAME::kSectorBefore},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Classify(c.p), c.side) << c.what;
  EXPECT_FLOAT_EQ(s.ProgressFraction(Vector3(3, 7, 35)), 0.5f);
  EXPECT_EQ(s.RacelinePointAt(0.0f), Vector3(0, 0, 30));
  EXPECT_EQ(s.RacelinePointAt(1.0f), Vector3(0, 0, 40));
  EXPECT_EQ(s.LateralPoint(0.0f, 0.0f), Vector3(-5, 0, 30));
  EXPECT_EQ(s.LateralPoint(1.0f, 1.0f), Vector3(5, 0, 40));
  int side = 7;
  EXPECT_EQ(s.CurveRadius(15.0f, &side), 1000000.0f);
  EXPECT_EQ(side, -1);
  s.UpdateTurn();
  EXPECT_EQ(s.curveRadius, 1000000.0f);
  EXPECT_EQ(s.curveDirection, 0);

  // On circles (points 10 apart) the radius comes out near the circle's;
  // below 125 it keeps its turn side, at 125 and above the side is 0.
  struct Bend {
    float radius;
    int direction;
  };
  for (const Bend& b : {Bend{60.0f, 1}, Bend{110.0f, 1}, Bend{140.0f, 0}, Bend{400.0f, 0}}) {
    Ring circle(CirclePoints(b.radius, static_cast<int>(6.2831853f * b.radius / 10.0f)));
    RouteSector& c = circle.s[5];
    c.UpdateTurn();
    EXPECT_NEAR(c.curveRadius, b.radius, b.radius * 0.02f) << b.radius;
    // Counter-clockwise in x, z turns towards the left border: side -1.
    EXPECT_EQ(c.curveDirection, -b.direction) << b.radius;
  }
}

TEST(SectorQuery, CurveRadiusWalksOnThroughShortSectors) {
  std::vector<Vector3> points;
  for (int i = 0; i < 40; ++i) points.push_back(Vector3(0, 0, 2.0f * static_cast<float>(i)));
  Ring ring(points);
  // Chords of 15 cross seven or eight sectors of 2 each way.
  EXPECT_EQ(ring.s[20].CurveRadius(15.0f, nullptr), 1000000.0f);
  // A chord exactly a sector's length stays in that sector.
  int side = 0;
  EXPECT_EQ(ring.s[20].CurveRadius(2.0f, &side), 1000000.0f);
}

struct Band {
  float from, to;  // across the band, from its left safe border
  float leftSafe, rightSafe;  // expected, in units from the left border
};

TEST(SectorQuery, ObstaclesNarrowTheSafeBandKeepingFiveUnits) {
  const Band cases[] = {{2, 6, 6, 20}, {2, 17, 15, 20}, {12, 16, 0, 12}, {2, 18, 0, 5}};
  for (const Band& c : cases) {
    CourseScene scene;
    scene.AddRoute(tracktest::StraightPoints(6, 0, 20, 0, 10), 0, 0);
    Built built;
    ASSERT_TRUE(built.Build({&scene})) << built.error;
    RouteSector& s = *built.Main(1);
    KGAME::TrackObstacle box;
    box.transform.SetTranslation(Vector3((c.from + c.to) * 0.5f, 0.5f, 15.0f));
    box.halfExtents = Vector3((c.to - c.from) * 0.5f, 0.5f, 4.0f);
    ASSERT_TRUE(KGAME::SectorManager::SafeBandOverlaps(s, box));
    KGAME::SectorManager::NarrowSafeBand(s, box);
    for (const RouteSector* t : {static_cast<const RouteSector*>(&s), static_cast<const RouteSector*>(s.next)}) {
      EXPECT_NEAR(t->leftSafe * 20.0f, c.leftSafe, 1e-3f) << c.from << ".." << c.to;
      EXPECT_NEAR(t->rightSafe * 20.0f, c.rightSafe, 1e-3f) << c.from << ".." << c.to;
    }
  }
}

TEST(SectorQuery, ResetObstaclesBlockTheSectorsTheyCoverUntilClearedAndEditorObjectsMoveTheLine) {
  CourseScene scene;
  scene.AddRoute(tracktest::LoopPoints(70.0f, 90.0f, 5), 0, 0);
  Built built;
  ASSERT_TRUE(built.Build({&scene})) << built.error;
  KGAME::TrackObstacle box;
  box.transform.SetTranslation(Vector3(0, 0.5f, -84));
  box.halfExtents = Vector3(2, 1, 2);
  built.sectors.MarkBlockedSectors(&box, 1);
  int blocked = 0;
  for (const RouteSector& s : built.sectors.GetMainRoute().sectors) blocked += s.resetAllowed == 0;
  EXPECT_GE(blocked, 1);
  EXPECT_EQ(built.sectors.FindSector(Vector3(0, 0, -84), nullptr)->resetAllowed, 0u);
  built.sectors.MarkBlockedSectors(nullptr, 0);
  for (const RouteSector& s : built.sectors.GetMainRoute().sectors) EXPECT_EQ(s.resetAllowed, 1u);

  // An AI obstacle on the outer half pushes the safe band inwards; without
  // obstacles the built bands come back.
  RouteSector* at = built.sectors.FindSector(Vector3(0, 0, -84), nullptr);
  const float before = at->rightSafe;
  built.sectors.ApplyEditorObjects(&box, 1);
  EXPECT_LT(at->rightSafe, before);
  for (const RouteSector& s : built.sectors.GetMainRoute().sectors) EXPECT_LE(s.rightRaceline, s.rightSafe);
  built.sectors.ApplyEditorObjects(nullptr, 0);
  EXPECT_EQ(at->rightSafe, before);
}

// A source that answers a chosen count, writing its box into every record
// it may fill; it notes the room it was given.
struct CountingSource {
  KGAME::TrackObstacle box;
  int answer = 0;
  int room = -1;
  static int Fill(void* self, KGAME::TrackObstacle* out, int maximum) {
    auto* source = static_cast<CountingSource*>(self);
    source->room = maximum;
    for (int i = 0; i < std::min(std::max(source->answer, 0), maximum); ++i) out[i] = source->box;
    return source->answer;
  }
};

// Every build asks the process-wide sources with room for 2048 records and
// takes no more than that, whatever a source answers; a refresh over the
// same routes gives what a build gives, and a cleared slot gives nothing.
TEST(SectorQuery, BuildsAskTheObstacleSourcesAndKeepWithinTheRoom) {
  CourseScene scene;
  scene.AddRoute(tracktest::LoopPoints(70.0f, 90.0f, 5), 0, 0);
  Built plain;
  ASSERT_TRUE(plain.Build({&scene})) << plain.error;
  RouteSector* clear = plain.sectors.FindSector(Vector3(0, 0, -84), nullptr);
  ASSERT_NE(clear, nullptr);

  CountingSource source;
  source.box.transform.SetTranslation(Vector3(0, 0.5f, -84));
  source.box.halfExtents = Vector3(2, 1, 2);
  KGAME::SectorManager::SetAIObstacleSource({&CountingSource::Fill, &source});
  KGAME::SectorManager::SetResetObstacleSource({&CountingSource::Fill, &source});
  struct Case {
    int answer;
    size_t taken;
  };
  const Case cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2048, 2048}, {5000, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    source.answer = c.answer;
    Built built;
    ASSERT_TRUE(built.Build({&scene})) << built.error;
    EXPECT_EQ(source.room, KGAME::SectorManager::kMaxSourceObstacles);
    EXPECT_EQ(built.sectors.GetAIObstacles().size(), c.taken);
    EXPECT_EQ(built.sectors.GetResetObstacles().size(), c.taken);
    RouteSector* at = built.sectors.FindSector(Vector3(0, 0, -84), nullptr);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->resetAllowed, c.taken ? 0u : 1u);
    if (c.taken) {
      EXPECT_LT(at->rightSafe, clear->rightSafe);
    } else {
      EXPECT_EQ(at->rightSafe, clear->rightSafe);
    }
  }

  // A refresh takes the sources' new answers in place, as a build would.
  source.answer = 1;
  Built refreshed;
  ASSERT_TRUE(refreshed.Build({&scene})) << refreshed.error;
  RouteSector* at = refreshed.sectors.FindSector(Vector3(0, 0, -84), nullptr);
  const float narrowed = at->rightSafe;
  KGAME::SectorManager::SetAIObstacleSource({});
  KGAME::SectorManager::SetResetObstacleSource({});
  EXPECT_FALSE(KGAME::SectorManager::GetAIObstacleSource());
  refreshed.sectors.RefreshObstacles();
  EXPECT_EQ(refreshed.sectors.FindSector(Vector3(0, 0, -84), nullptr), at);
  EXPECT_EQ(at->rightSafe, clear->rightSafe);
  EXPECT_EQ(at->resetAllowed, 1u);
  for (size_t i = 0; i < plain.sectors.GetMainRoute().sectors.size(); ++i) {
    const RouteSector& a = plain.sectors.GetMainRoute().sectors[i];
    const RouteSector& b = refreshed.sectors.GetMainRoute().sectors[i];
    EXPECT_EQ(a.racelinePoint, b.racelinePoint) << i;
    EXPECT_EQ(a.leftRaceline, b.leftRaceline) << i;
  }
  KGAME::SectorManager::SetAIObstacleSource({&CountingSource::Fill, &source});
  refreshed.sectors.RefreshObstacles();
  EXPECT_EQ(at->rightSafe, narrowed);
  EXPECT_EQ(at->resetAllowed, 1u);  // the reset slot stays empty
  KGAME::SectorManager::SetAIObstacleSource({});
}

TEST(SectorQuery, TheRacingLineKeepsItsMarginsInsideTheBands) {
  struct Case {
    float safe[2], race[2];  // fractions of a 10-unit road... 
    float width;
    float margin;  // the least distance from the safe borders
  };
  // A 9-unit safe band with a 6-unit racing band: 2 from the safe borders,
  // 1 from the racing ones; a 4.5-unit safe band: 1.5.
  const Case cases[] = {{{0.05f, 0.95f}, {0.2f, 0.8f}, 10.0f, 2.0f}, {{0.275f, 0.725f}, {0.0f, 1.0f}, 10.0f, 1.5f}};
  for (const Case& c : cases) {
    std::vector<CoursePoint> loop = tracktest::LoopPoints(70.0f, 70.0f + c.width, 4);
    for (CoursePoint& p : loop) {
      p.safe[0] = c.safe[0];
      p.safe[1] = c.safe[1];
      p.race[0] = c.race[0];
      p.race[1] = c.race[1];
    }
    CourseScene scene;
    scene.AddRoute(loop, 0, 0);
    Built built;
    ASSERT_TRUE(built.Build({&scene})) << built.error;
    for (const RouteSector& s : built.sectors.GetMainRoute().sectors) {
      const float t = (s.racelinePoint - s.left).Length();
      const float safeLeft = s.leftSafe * s.width, safeRight = s.rightSafe * s.width;
      EXPECT_GE(t - safeLeft, c.margin - 1e-3f) << s.index;
      EXPECT_GE(safeRight - t, c.margin - 1e-3f) << s.index;
      EXPECT_GE(t - s.leftRaceline * s.width, std::min(1.0f, s.raceBandWidth / 3.0f) - 1e-3f) << s.index;
      EXPECT_GE(s.rightRaceline * s.width - t, std::min(1.0f, s.raceBandWidth / 3.0f) - 1e-3f) << s.index;
      EXPECT_NEAR(s.racelineFraction * s.width, t, 1e-3f);
      EXPECT_NEAR(s.racelineDirection.Length(), 1.0f, 1e-5f);
    }
    // The line takes the inside of each corner: past the middle of the band.
    const RouteSector* corner = built.sectors.GetMainRoute().At(5);
    EXPECT_LT(corner->racelineFraction, 0.5f);
  }
}

}  // namespace
