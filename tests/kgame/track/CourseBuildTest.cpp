// Building a course from scene records: pieces and their chaining, routes
// of sectors with their links, refusals of bad scenes, start points and
// checkpoints.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CourseRecords.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/TrackGates.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using tracktest::CoursePoint;
using tracktest::CourseScene;

// The placement the tests use: m is otherwise left as default-constructed, so a piece placed with
// it is only moved.
Matrix4 Translation(float x, float y, float z) {
  Matrix4 m;
  m.SetTranslation(Vector3(x, y, z));
  return m;
}

// The pieces, routes and gates of a course built from scene instances.
struct Course {
  // Sub-scenes are looked up through ResolveCourseScene, which works from the global
  // CourseRegistry. The number given to AddSub counts from one: 1 is the registry's first entry, 2
  // its second.
  KGAME::PieceBuilder builder{&tracktest::ResolveCourseScene};
  // Filled only by Build. Tests that call builder.Chain() directly leave it empty and keep their
  // own copy.
  std::vector<KGAME::TrackPiece> chain;
  KGAME::SectorManager sectors;
  KGAME::StartpointManager starts;
  KGAME::CheckpointManager gates;
  // Holds the message of the last refusal, whether copied from the builder in Add or written by a
  // manager in Build.
  std::string error;

  // Reads one scene into the builder. Flag 1 marks the piece the chain begins with; 0 is an
  // ordinary piece. On refusal the builder's message is copied to error, so tests look in one
  // place for both Add and Build failures.
  bool Add(CourseScene& scene, const Matrix4& placement = Matrix4(), uint32_t flags = 0, const char* name = "piece") {
    if (builder.AddScene(scene.Get(), name, placement, flags)) return true;
    error = builder.Error();
    return false;
  }
  // Chains the added pieces, then fills the three managers from the same chain. Call it after the
  // last Add, since pieces added later are not in the chain it took.
  bool Build() {
    chain = builder.Chain();
    const int n = static_cast<int>(chain.size());
    // The order matters: the checkpoints are built last because they take the finished sectors.
    // The && stops at the first refusal, so error keeps the message of the stage that failed and
    // the later managers are not run.
    return sectors.Build(chain.data(), n, &KCORE::LoadingLockerDummy::Instance(), &error) &&
           starts.Build(chain.data(), n, &error) && gates.Build(chain.data(), n, sectors, &error);
  }
  KGAME::RouteSectorArray& Main() { return sectors.GetMainRoute(); }
};

// A sector spans two neighbouring points, so 17 points give 16 sectors. The closing of the loop is
// a link between the last sector and the first, not an extra sector.
TEST(CourseBuild, OnePieceOfMPointsGivesMMinusOneSectorsInALoop) {
  CourseScene scene;
  const std::vector<CoursePoint> loop = tracktest::LoopPoints(70.0f, 80.0f, 3);
  scene.AddRoute(loop, 0, 0);
  Course course;
  ASSERT_TRUE(course.Add(scene));
  ASSERT_TRUE(course.Build()) << course.error;
  KGAME::RouteSectorArray& main = course.Main();
  ASSERT_EQ(main.Count(), static_cast<int32_t>(loop.size()) - 1);
  EXPECT_EQ(course.sectors.GetRouteCount(), 1);
  // At(-1) is the last sector. Both directions of the closing link are checked, since next and
  // previous are separate pointers.
  EXPECT_EQ(main.At(-1)->next, main.At(0));
  EXPECT_EQ(main.At(0)->previous, main.At(-1));
  float sum = 0.0f;
  for (int32_t i = 0; i < main.Count(); ++i) {
    EXPECT_EQ(main.At(i)->index, i);
    // A sector's distance is the sum of the lengths before it, so the first has 0. The length is
    // added only after the check; adding it earlier would compare against the sector's far end.
    EXPECT_FLOAT_EQ(main.At(i)->distance, sum);
    sum += main.At(i)->length;
  }
  EXPECT_FLOAT_EQ(course.sectors.GetTrackLength(), sum);
}

// The join is tested on both sides of its limit, which is strict: a gap of exactly 50 does not
// join. A piece that cannot be joined is left out of the chain without an error.
TEST(CourseBuild, PiecesChainByTheirEndsCloserThanFiftyUnits) {
  struct Case {
    const char* what;
    Vector3 secondStart;  // where the second piece's first end lies
    bool reversedFile;    // the second piece is listed from its far end
    size_t chained;
    // Expected flag on the second piece. It is not looked at when chained is 1, because there is
    // then no second piece in the chain.
    uint32_t reversed;
  };
  const Case cases[] = {
      {"ends meeting exactly", Vector3(5, 0, 40), false, 2, 0},
      {"ends 49.9 apart", Vector3(5, 0, 89.9f), false, 2, 0},
      {"ends 50 apart", Vector3(5, 0, 90.0f), false, 1, 0},
      {"joined by its last end", Vector3(5, 0, 40), true, 2, 1},
  };
  for (const Case& c : cases) {
    CourseScene first, second;
    // Five points 10 apart run from z 0 to z 40, with the middle of the edge at x 5. A second
    // start at z 89.9 is therefore 49.9 away, and one at z 90 is 50 away.
    first.AddRoute(tracktest::StraightPoints(5, 0, 10, 0, 10), 0, 0);
    // 80 long: reversed, its far end lies well away from the first piece's.
    std::vector<CoursePoint> points = tracktest::StraightPoints(5, c.secondStart.x - 5, 10, c.secondStart.z, 20);
    // Turning the list round makes the piece run from z 120 to z 40, so its last end is the one
    // that meets the first piece. Left and right must be swapped too, as they depend on the
    // direction of travel.
    if (c.reversedFile) {
      std::vector<CoursePoint> back(points.rbegin(), points.rend());
      for (CoursePoint& p : back) std::swap(p.left, p.right);
      points = back;
    }
    second.AddRoute(points, 0, 0);
    Course course;
    // The start flag fixes which piece is chain[0], so the checks below can rely on the order.
    ASSERT_TRUE(course.Add(first, Matrix4(), 1));
    ASSERT_TRUE(course.Add(second));
    const std::vector<KGAME::TrackPiece> chain = course.builder.Chain();
    // Must be an ASSERT: the checks below index chain[1], which does not exist if the join failed.
    ASSERT_EQ(chain.size(), c.chained) << c.what;
    if (c.chained == 2) {
      EXPECT_EQ(chain[0].reversed, 0u) << c.what;
      EXPECT_EQ(chain[1].reversed, c.reversed) << c.what;
    }
  }
}

// When either end of a piece would do, it is driven as listed. The second rule is that the start
// flag, not the order of adding, decides the first piece.
TEST(CourseBuild, APieceMeetingBothEndsIsJoinedByItsFirstAndTheStartPieceComesFirst) {
  CourseScene a, b;
  a.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);  // ends at z 0 and 20
  // Both of b's ends lie near a's last end.
  std::vector<CoursePoint> loop = tracktest::StraightPoints(3, 0, 10, 20, 10);
  // The last point is brought back next to the first: b's ends lie at z 20 and z 21, which is 0
  // and 1 from a's end at z 20. Both are well inside the joining distance.
  loop[2] = loop[0];
  loop[2].left.z += 1.0f;
  loop[2].right.z += 1.0f;
  b.AddRoute(loop, 0, 0);
  Course course;
  // b is added before a on purpose, so that a can come first only through its start flag.
  ASSERT_TRUE(course.Add(b, Matrix4(), 0, "b"));
  ASSERT_TRUE(course.Add(a, Matrix4(), 1, "a"));
  const std::vector<KGAME::TrackPiece> chain = course.builder.Chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].name, "a");
  EXPECT_EQ(chain[1].reversed, 0u);
}

// Placements add up through the levels, and a start flag set on an instance reaches the piece
// inside it, even when the scene between them holds the piece without a flag.
TEST(CourseBuild, SubScenesPlaceTheirPiecesAndPassTheStartFlagDown) {
  CourseScene piece, holder, root;
  piece.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
  piece.AddStart(Translation(1, 0, 2));
  // piece becomes number 1 and holder number 2 for the AddSub calls below. The registry keeps
  // plain pointers to these locals, so it has to be emptied before they go.
  tracktest::CourseRegistry() = {&piece, &holder};
  holder.AddSub(1, Translation(100, 0, 0));
  root.AddSub(1, Matrix4());        // a plain instance, listed first
  root.AddSub(2, Translation(0, 0, 500), 1);  // the start piece, two levels down
  Course course;
  ASSERT_TRUE(course.Add(root));
  tracktest::CourseRegistry().clear();
  ASSERT_EQ(course.builder.GetPieces().size(), 2u);
  // Pieces are collected in the order the instances are listed: the plain one has index 0, the one
  // reached through holder index 1.
  EXPECT_EQ(course.builder.GetStartIndex(), 1);
  const std::vector<KGAME::TrackPiece> chain = course.builder.Chain();
  ASSERT_EQ(chain.size(), 1u);  // 500 units apart: the other piece is left out
  // The end is the middle of the first edge, x 5 in the scene, moved by 100 from holder. The z of
  // 500 comes from the root's placement.
  EXPECT_FLOAT_EQ(chain[0].firstEnd.x, 105.0f);
  EXPECT_FLOAT_EQ(chain[0].firstEnd.z, 500.0f);
  ASSERT_TRUE(course.starts.Build(chain.data(), 1, nullptr));
  // Only the chained piece's start point counts. The same scene's other instance has one as well,
  // but it is not in the chain.
  ASSERT_EQ(course.starts.GetCount(), 1);
  // (1, 0, 2) in the piece, plus (100, 0, 0) from holder, plus (0, 0, 500) from root.
  EXPECT_EQ(course.starts.Get(0).position, Vector3(101, 0, 502));
  // The position is held apart from the orientation, which must carry rotation only.
  EXPECT_EQ(course.starts.Get(0).orientation.GetTranslation(), Vector3());
}

// Runs the same course with the second piece listed both ways. The expected links are identical,
// since only the listing changes and not the way the course is driven.
TEST(CourseBuild, AlternativeRoutesLeaveAndRejoinTheMainRouteAtTheirIndices) {
  for (bool reversed : {false, true}) {
    // A loop of 16 sectors in two pieces of 8; the second carries an
    // alternative route beside its north side, leaving at its point 1 and
    // rejoining at its point 4 as driven.
    const std::vector<CoursePoint> loop = tracktest::LoopPoints(70.0f, 80.0f, 3);
    // Both parts contain point 8, so their ends meet exactly. Nine points each give the 8 + 8
    // sectors.
    std::vector<CoursePoint> first(loop.begin(), loop.begin() + 9), second(loop.begin() + 8, loop.end());
    std::vector<CoursePoint> bypass(4);
    for (int k = 0; k < 4; ++k) {
      // The bypass has its left edge at z 82 and its right at z 90, with x running 40, 15, -10,
      // -35 in driving order.
      bypass[static_cast<size_t>(k)].left = Vector3(40.0f - 25.0f * static_cast<float>(k), 0, 82);
      bypass[static_cast<size_t>(k)].right = Vector3(40.0f - 25.0f * static_cast<float>(k), 0, 90);
    }
    const int m = static_cast<int>(second.size()), drivenS = 1, drivenE = 3;
    int s = drivenS, e = drivenE;
    if (reversed) {
      // The piece listed from its far end, sides swapped: the course chains
      // it by its last end and drives it reversed; its indices count from
      // that end.
      for (auto* points : {&second, &bypass}) {
        std::vector<CoursePoint> back(points->rbegin(), points->rend());
        for (CoursePoint& p : back) std::swap(p.left, p.right);
        *points = back;
      }
      // With 9 points, index i counts as 8 - i from the other end, and start and end change
      // places: 1 and 3 become 5 and 7.
      s = m - (drivenE + 1);
      e = m - 1 - drivenS;
    }
    CourseScene a, b;
    a.AddRoute(first, 0, 0);
    b.AddRoute(second, 0, 0);
    b.AddRoute(bypass, s, e, "bypass");
    Course course;
    ASSERT_TRUE(course.Add(a, Matrix4(), 1));
    ASSERT_TRUE(course.Add(b));
    ASSERT_TRUE(course.Build()) << course.error;
    ASSERT_EQ(course.chain.size(), 2u);
    EXPECT_EQ(course.chain[1].reversed, reversed ? 1u : 0u);
    ASSERT_EQ(course.sectors.GetRouteCount(), 2);
    KGAME::RouteSectorArray& main = course.Main();
    KGAME::RouteSectorArray& alt = course.sectors.GetRoute(1);
    ASSERT_EQ(main.Count(), 16);
    // The first piece fills main sectors 0 to 7, so the second starts at 8. The bypass leaves at
    // sector j = 9 and rejoins at x = 12, one past its end index.
    const int32_t base = 8, j = base + drivenS, x = base + drivenE + 1;
    // Four points give four sectors here, not three: the last point of an alternative route also
    // starts a sector, which leads on to the main route.
    ASSERT_EQ(alt.Count(), 4);
    EXPECT_EQ(alt.name, KCORE::String("bypass"));
    // The branch link runs both ways between the sector where the routes part and the first sector
    // of the alternative. Both have main sector 8 as their previous one.
    EXPECT_EQ(alt.At(0)->branch, main.At(j)) << reversed;
    EXPECT_EQ(main.At(j)->branch, alt.At(0)) << reversed;
    EXPECT_EQ(alt.At(0)->previous, main.At(j - 1)) << reversed;
    EXPECT_EQ(alt.At(-1)->next, main.At(x)) << reversed;
    EXPECT_EQ(alt.At(0)->alternativeStart, 1);
    // Its first sector stands on the main sector where it leaves; the
    // others keep the bypass's sides as driven.
    EXPECT_EQ(alt.At(0)->left, main.At(j)->left);
    // Point 1 of the bypass as driven: 40 - 25 = 15. If the reversed piece kept its listed sides,
    // this would be the outer edge at z 90.
    EXPECT_EQ(alt.At(1)->left, Vector3(15, 0, 82)) << reversed;
    // Its distances lie on the main route's scale, between where it leaves and rejoins.
    for (int32_t k = 0; k < alt.Count(); ++k) {
      EXPECT_GE(alt.At(k)->distance, main.At(j)->distance) << k;
      EXPECT_LE(alt.At(k)->distance, main.At(x)->distance) << k;
    }
  }
}

// These faults show within a single scene, so Add refuses them before any chaining. The message
// must hold both the scene's name and the reason.
TEST(CourseBuild, BadScenesAreRefusedNamed) {
  struct Case {
    const char* what;
    void (*make)(CourseScene&);
    const char* message;
  };
  const Case cases[] = {
      {"five routes",
       [](CourseScene& s) {
         // The indices differ in each route, so none is a main route. The count alone is enough
         // for the refusal.
         for (int i = 0; i < 5; ++i) s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), i, i + 1);
       },
       "5 AI routes"},
      {"257 points",
       [](CourseScene& s) { s.AddRoute(tracktest::StraightPoints(257, 0, 10, 0, 10), 0, 0); }, "257 sectors"},
      {"two main routes",
       [](CourseScene& s) {
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
         // Equal indices make a route a main route, whatever their value: 1, 1 counts just as 0, 0
         // does.
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 1, 1);
       },
       "more than one main"},
      {"a point at infinity",
       [](CourseScene& s) {
         auto points = tracktest::StraightPoints(3, 0, 10, 0, 10);
         points[1].left.x = INFINITY;
         s.AddRoute(points, 0, 0);
       },
       "point 1"},
      {"a fraction that is not a number",
       [](CourseScene& s) {
         auto points = tracktest::StraightPoints(3, 0, 10, 0, 10);
         points[2].race[0] = NAN;
         s.AddRoute(points, 0, 0);
       },
       "point 2"},
      {"a rejoin index past the main route",
       [](CourseScene& s) {
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
         // Three main points allow the indices 0 to 2, so 3 is the first value out of range.
         s.AddRoute(tracktest::StraightPoints(3, 20, 10, 0, 10), 0, 3);
       },
       "outside 0..2"},
      {"an alternative route without points",
       [](CourseScene& s) {
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
         s.AddRoute({}, 0, 1);
       },
       "no sectors"},
      {"33 start points",
       [](CourseScene& s) {
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
         for (int i = 0; i < 33; ++i) s.AddStart(Matrix4());
       },
       "33 start points"},
      {"257 checkpoints",
       [](CourseScene& s) {
         s.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
         // The gates are all the same one; duplicates are counted, not merged.
         for (int i = 0; i < 257; ++i) s.AddGate(Vector3(0, 0, 5), Vector3(10, 0, 5));
       },
       "257 checkpoints"},
  };
  for (const Case& c : cases) {
    CourseScene scene;
    c.make(scene);
    Course course;
    EXPECT_FALSE(course.Add(scene, Matrix4(), 0, "data/x/bad.scne")) << c.what;
    EXPECT_NE(course.error.find("data/x/bad.scne"), std::string::npos) << c.what << ": " << course.error;
    EXPECT_NE(course.error.find(c.message), std::string::npos) << c.what << ": " << course.error;
  }
}

// Unlike the scenes above, these pass Add and fail in Build, where sectors are formed and totals
// over the whole course are known.
TEST(CourseBuild, DegenerateSectorsAndOverfullCoursesAreRefusedAndLeaveNoSectors) {
  struct Case {
    const char* what;
    std::vector<CoursePoint> points;
    int copies;  // pieces of the same scene, chained end to end
    const char* message;
  };
  auto zeroLength = tracktest::StraightPoints(4, 0, 10, 0, 10);
  // Points 1 and 2 coincide, so the sector between them has no length.
  zeroLength[2] = zeroLength[1];
  auto zeroWidth = tracktest::StraightPoints(4, 0, 10, 0, 10);
  // Both sides of point 1 coincide, so the two sectors that share this edge are degenerate.
  zeroWidth[1].right = zeroWidth[1].left;
  const Case cases[] = {
      {"two points on the same edge", zeroLength, 1, "degenerate"},
      {"an edge without width", zeroWidth, 1, "degenerate"},
      {"one sector looping onto itself", tracktest::StraightPoints(2, 0, 10, 0, 10), 1, "degenerate"},
      {"more sectors than the tree holds", tracktest::StraightPoints(256, 0, 10, 0, 1), 121, "at most 30000"},
  };
  for (const Case& c : cases) {
    CourseScene scene;
    scene.AddRoute(c.points, 0, 0);
    Course course;
    // The length of one copy along z, so that each copy starts exactly where the one before it
    // ends. For the overfull case it is 255, and 121 copies of 255 sectors make 30855, above the
    // limit of 30000.
    const float step = c.points.back().left.z - c.points.front().left.z;
    for (int k = 0; k < c.copies; ++k) ASSERT_TRUE(course.Add(scene, Translation(0, 0, step * static_cast<float>(k))));
    EXPECT_FALSE(course.Build()) << c.what;
    EXPECT_NE(course.error.find(c.message), std::string::npos) << c.what << ": " << course.error;
    // A refused build must leave nothing half made: the main route is empty, and a search at a
    // point on the course finds no sector.
    EXPECT_EQ(course.Main().Count(), 0) << c.what;
    EXPECT_EQ(course.sectors.FindSector(c.points[0].left, nullptr), nullptr) << c.what;
  }
}

TEST(CourseBuild, MoreThan512PiecesAreRefused) {
  CourseScene scene;
  scene.AddRoute(tracktest::StraightPoints(2, 0, 10, 0, 10), 0, 0);
  Course course;
  for (int k = 0; k < 512; ++k) ASSERT_TRUE(course.Add(scene, Translation(0, 0, 10.0f * static_cast<float>(k))));
  // Piece 513 is placed at 512 * 10, exactly where the row would continue, so only the count can
  // be the reason for refusing it.
  EXPECT_FALSE(course.Add(scene, Translation(0, 0, 5120.0f)));
  EXPECT_NE(course.error.find("more than 512"), std::string::npos) << course.error;
}

// First prepares a single gate with no course, then checks gates built on a course in both
// directions.
TEST(CourseBuild, CheckpointsBecomeHorizontalGatesWithTheirRouteDistance) {
  // The gate of the description: its normal points along +x.
  KGAME::SectorManager none;
  KGAME::CheckpointRecord gate;
  gate.left = Vector3(0, 5, 10);
  gate.right = Vector3(0, 3, -10);
  // An arbitrary mark, there to show whether the call writes the index when no sector is found.
  gate.sectorIndex = 7;
  // The sector manager is empty, so the gate lies on no route: onRoute and routeDistance come out
  // as 0. Its shape is worked out all the same.
  KGAME::CheckpointManager::PrepareCheckpoint(gate, nullptr, none);
  // The heights 5 and 3 are both dropped to 0. The width is then measured flat: 20 from side to
  // side, half of it 10.
  EXPECT_EQ(gate.left, Vector3(0, 0, 10));
  EXPECT_EQ(gate.right, Vector3(0, 0, -10));
  EXPECT_EQ(gate.position, Vector3(0, 0, 0));
  EXPECT_FLOAT_EQ(gate.halfWidth, 10.0f);
  // The normal points the way a driver faces with the left post on the left. Swapping the posts
  // would turn it to -x.
  EXPECT_EQ(gate.normal, Vector3(1, 0, 0));
  EXPECT_EQ(gate.onRoute, 0);
  EXPECT_EQ(gate.routeDistance, 0.0f);
  EXPECT_EQ(gate.sectorIndex, 7);  // left as it was

  // On a course: gates halfway through sectors, the piece listed either way
  // round (so driven either way round).
  for (bool reversed : {false, true}) {
    CourseScene scene;
    std::vector<CoursePoint> loop = tracktest::LoopPoints(70.0f, 80.0f, 3);
    // South side points at x = -35, 0, 35: a gate at x = 17.5 halfway between.
    Vector3 l(17.5f, 0, -70), r(17.5f, 0, -80);
    if (reversed) {
      std::vector<CoursePoint> back(loop.rbegin(), loop.rend());
      for (CoursePoint& p : back) std::swap(p.left, p.right);
      loop = back;
      // The gate's posts follow the sides of the piece; otherwise the gate would face against the
      // driving direction.
      std::swap(l, r);
    }
    scene.AddRoute(loop, 0, 0);
    scene.AddGate(l, r);
    Course course;
    ASSERT_TRUE(course.Add(scene));
    ASSERT_TRUE(course.Build()) << course.error;
    ASSERT_EQ(course.gates.GetCount(), 1);
    const KGAME::CheckpointRecord& g = course.gates.Get(0);
    ASSERT_EQ(g.onRoute, 1);
    // The expected sector is searched for from the gate's own position, so the check does not
    // depend on how the loop numbers its sectors.
    const KGAME::RouteSector* s = course.sectors.FindSector(g.position, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g.sectorIndex, s->index);
    // x 17.5 is halfway between the points at 0 and 35, so half the sector's length is added to
    // its start distance. That holds in either direction.
    EXPECT_NEAR(g.routeDistance, s->distance + 0.5f * s->length, 1e-3f);
    // Listed the other way round, the piece is driven the other way and the gate faces it.
    EXPECT_NEAR(g.normal.x, reversed ? -1.0f : 1.0f, 1e-6f);
  }
}

}  // namespace

namespace {

// Two separate limits end the walk: one on depth, for scenes that contain themselves, and one on
// the number of instances, for nesting that is shallow but very wide.
TEST(CourseBuild, SubScenesNamingEachOtherOverAndOverAreRefusedNotWalkedForever) {
  // A scene that holds itself: refused at the depth limit.
  {
    CourseScene loop;
    tracktest::CourseRegistry() = {&loop};
    // Number 1 is the scene itself. The first branch alone reaches the depth limit after a few
    // dozen instances, long before the limit on instances. The refusal has to end the whole walk,
    // as three branches at each level would multiply.
    for (int k = 0; k < 3; ++k) loop.AddSub(1, Translation(static_cast<float>(k), 0, 0));
    Course course;
    EXPECT_FALSE(course.Add(loop, Matrix4(), 0, "data/x/loop.scne"));
    EXPECT_NE(course.error.find("deeper than 32"), std::string::npos) << course.error;
  }
  // Ten scenes each holding four instances of the next: about 350,000
  // instances, refused after 16,384.
  {
    // Held by pointer, so the scenes stay where they are as the vector grows and the registry's
    // plain pointers remain good.
    std::vector<std::unique_ptr<CourseScene>> chain;
    for (int k = 0; k < 10; ++k) chain.push_back(std::make_unique<CourseScene>());
    tracktest::CourseRegistry().clear();
    for (auto& scene : chain) tracktest::CourseRegistry().push_back(scene.get());
    // chain[k] is number k + 1 in the registry, so k + 2 names the next scene. The last scene gets
    // no sub-scenes, which keeps the nesting at ten levels, well under the depth limit.
    for (uint32_t k = 0; k + 1 < chain.size(); ++k)
      for (int i = 0; i < 4; ++i) chain[k]->AddSub(k + 2, Translation(static_cast<float>(i), 0, 0));
    Course course;
    EXPECT_FALSE(course.Add(*chain[0], Matrix4(), 0, "data/x/wide.scne"));
    EXPECT_NE(course.error.find("more than 16384 scene instances"), std::string::npos) << course.error;
  }
  // The scenes of both blocks are gone by now, so their pointers must not stay in the global
  // registry for later tests.
  tracktest::CourseRegistry().clear();
}

TEST(CourseBuild, PlaceCarsWritesOnlyTheSectorStatesThatExist) {
  KCORE::PropertyPool pool;
  // The pool is made current before the client and cars are created. The inner block ends their
  // lives before the pool is taken away again at the end.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    CourseScene scene;
    // A strip around the origin, z -20 to 20, so that the cars have a sector under them; the check
    // on under below depends on this.
    scene.AddRoute(tracktest::StraightPoints(5, -5, 10, -20, 10), 0, 0);
    Course course;
    ASSERT_TRUE(course.Add(scene));
    ASSERT_TRUE(course.Build()) << course.error;
    KENGINE::GameClient client(nullptr, "Client");
    // Car 1 has no sector state: its entry is null and must not be written.
    KGAME::Car* cars[3];
    KGAME::SectorStatus* states[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      const std::string name = "Car" + std::to_string(i);
      cars[i] = new KGAME::Car(&client, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name.c_str()));
      if (i != 1) {
        // The state is placed beneath its car by path, for example Cars.Car0 and then
        // SectorStatus. PlaceCars is given only the client and has to find the cars and their
        // states from there.
        states[i] = new KGAME::SectorStatus(&client, KCORE::PropertyPath(("Cars." + name).c_str()),
                                            KCORE::PropertyPath("SectorStatus"));
      }
    }
    course.sectors.PlaceCars(&client);
    const KGAME::RouteSector* under = course.sectors.FindSector(cars[0]->GetPosition(), nullptr);
    ASSERT_NE(under, nullptr);
    // Car 1 has nothing to compare; for it the test is that PlaceCars gets past the missing state.
    for (int i : {0, 2}) {
      EXPECT_EQ(states[i]->currentSector, under) << i;
      EXPECT_EQ(states[i]->lastValidSector, under) << i;
      EXPECT_EQ(states[i]->previousSector, under->previous) << i;
    }
    // Released in reverse order of creation, each state before its car, and all while the client
    // still exists.
    for (int i = 2; i >= 0; --i) {
      if (states[i]) states[i]->Release();
      cars[i]->Release();
    }
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// Every piece here is acceptable alone; only the totals over the chained course are too large, so
// Add succeeds and Build refuses.
TEST(CourseBuild, CoursesBeyondTheRouteAndCheckpointTablesAreRefused) {
  // 86 pieces of three alternative routes each: 258 alternative routes.
  {
    CourseScene scene;
    scene.AddRoute(tracktest::StraightPoints(2, 0, 10, 0, 10), 0, 0);
    // One point is enough for an alternative route, though a main route needs two to form a
    // sector.
    for (int k = 0; k < 3; ++k) scene.AddRoute(tracktest::StraightPoints(1, 20, 10, 0, 10), 0, 1);
    Course course;
    for (int k = 0; k < 86; ++k) ASSERT_TRUE(course.Add(scene, Translation(0, 0, 10.0f * static_cast<float>(k))));
    EXPECT_FALSE(course.Build());
    EXPECT_NE(course.error.find("258 alternative routes"), std::string::npos) << course.error;
    // Not even the main route is kept when the alternatives do not fit.
    EXPECT_EQ(course.sectors.GetRouteCount(), 0);
  }
  // Two pieces of 200 checkpoints each: 400 on the course.
  {
    CourseScene scene;
    scene.AddRoute(tracktest::StraightPoints(3, 0, 10, 0, 10), 0, 0);
    for (int k = 0; k < 200; ++k) scene.AddGate(Vector3(0, 0, 5), Vector3(10, 0, 5));
    Course course;
    ASSERT_TRUE(course.Add(scene, Matrix4(), 1));
    // The piece is 20 long, so the second copy joins the first. If it were out of reach it would
    // be left out, and the total would be only 200.
    ASSERT_TRUE(course.Add(scene, Translation(0, 0, 20)));
    EXPECT_FALSE(course.Build());
    EXPECT_NE(course.error.find("400 checkpoints"), std::string::npos) << course.error;
    // The sectors have been built by this point; the refusal comes from the checkpoint manager,
    // which must keep none of the 400.
    EXPECT_EQ(course.gates.GetCount(), 0);
  }
}

}  // namespace
