// The editor's picking and placement checks: the object under the camera's
// ray, the placement statuses on the sample level, where new objects go,
// the highlight, and the edited objects reaching the track's sectors.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../track/CourseRecords.h"
#include "EditorLevelFixture.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/kkMemory.h"
#include "kengine/EngineTestSupport.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/editor/EditorPicker.h"
#include "kgame/editor/EditorStartGridMarkers.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/TrackPieces.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KGAME::EditorContentItem;
using KGAME::EditorObject;
using KGAME::EditorObjectsManager;
using KGAME::EditorPickState;
using KGAME::EditorPicker;

// Gives a transform that only moves. It relies on a default Matrix4 being the identity, so boxes
// placed with it stay aligned to the axes and their faces can be worked out by adding the half
// extents to p.
Matrix4 PickerAt(const Vector3& p) {
  Matrix4 m;
  m.SetTranslation(p);
  return m;
}

// Objects without a level: unit boxes (half extents 1) of a few items.
class EditorPickingTest : public enginetest::PoolTest {
 protected:
  // The base fixture comes up first. The catalogue must be filled before the item pointers are
  // taken, and the manager must exist before the picker, which is handed its raw pointer.
  void SetUp() override {
    PoolTest::SetUp();
    KGAME::EditorContentSet set;
    set.fileName = "boxes.ked";
    set.position = 1;
    set.category = "Boxes";
    set.id = "boxes";
    set.name = "Boxes";
    // The three items differ in their obstacle flags: item 0 has none, item 1 is an AI obstacle,
    // item 2 a reset obstacle. The half extents are written here by hand, so the box size does not
    // have to come from the geometry path.
    for (int i = 0; i < 3; ++i) {
      EditorContentItem item;
      item.saveId = 200 + i;
      item.name = "box" + std::to_string(i);
      item.geometry = "data/none/box.scne";
      item.aiObstacle = i == 1;
      item.resetObstacle = i == 2;
      for (float& e : item.boxHalfExtents) e = 1.0f;
      set.items.push_back(item);
    }
    // The pointers are read back from the catalogue, not from set, because set is a local that
    // ends with SetUp.
    catalogue.Apply({set});
    plain = catalogue.GetItem(0, 0);
    aiObstacle = catalogue.GetItem(0, 1);
    resetObstacle = catalogue.GetItem(0, 2);
    manager = std::make_unique<EditorObjectsManager>(nullptr);
    picker = std::make_unique<EditorPicker>(manager.get(), &catalogue);
    director = std::make_unique<KGAME::EditorCameraDirector>(&slot);
    state.director = director.get();
  }
  // Takes things down in reverse order of use: the picker before the manager it points to, and
  // both before the base fixture goes.
  void TearDown() override {
    picker.reset();
    manager.reset();
    director.reset();
    PoolTest::TearDown();
  }
  // The camera at p looking along +z.
  void LookFrom(const Vector3& p) {
    // The matrix places the camera in the world: its translation is the camera position itself,
    // not the inverse used to transform a scene into view space. The rotation stays the identity,
    // so the forward row is +z.
    Matrix4 view;
    view.SetTranslation(p);
    director->GetCamera()->matrix = view;
  }

  KGAME::EditorContentCatalogue catalogue;
  EditorContentItem* plain = nullptr;
  EditorContentItem* aiObstacle = nullptr;
  EditorContentItem* resetObstacle = nullptr;
  // Declared before the director, which is given its address, so the slot is destroyed after it.
  KGAME::ViewportCameraSlot slot{false};
  std::unique_ptr<KGAME::EditorCameraDirector> director;
  std::unique_ptr<EditorObjectsManager> manager;
  std::unique_ptr<EditorPicker> picker;
  // The state in which picking and highlighting work. Tests copy it and change one field, so a
  // different result can only come from that field.
  EditorPickState state;
};

// The near box spans z -1 to 1 and the far one 9 to 11. A ray at y = 0.5 from z = -20 therefore
// enters them at z = -1 and z = 9, which are the entry points in the table.
TEST_F(EditorPickingTest, TheNearestBoxAlongTheRayIsPickedAndBecomesTheCameraTarget) {
  EditorObject* near = manager->CreateObject(plain, PickerAt(Vector3(0, 0, 0)));
  EditorObject* far = manager->CreateObject(plain, PickerAt(Vector3(0, 0, 10)));
  ASSERT_TRUE(near && far);
  struct Case {
    const char* name;
    Vector3 camera;
    bool deleteNear;
    // The table keeps the address near has when the table is built. The row that expects near has
    // to stay ahead of the row that deletes it, because the box created again afterwards may have
    // another address.
    const EditorObject* expected;
    // Where the ray enters the expected box. It is not read when no object is expected.
    Vector3 entry;
  };
  const Case cases[] = {
      {"both in line: the nearer", {0, 0.5f, -20}, false, near, {0, 0.5f, -1}},
      {"the camera inside the nearer: the other", {0, 0.5f, 0}, false, far, {0, 0.5f, 9}},
      {"the nearer deleted: the other", {0, 0.5f, -20}, true, far, {0, 0.5f, 9}},
      {"the ray beside both: none", {3, 0.5f, -20}, false, nullptr, {}},
      {"the boxes behind the camera: none", {0, 0.5f, 20}, false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.deleteNear) manager->DeleteObject(near);
    LookFrom(c.camera);
    // A marker value put in before each pick. A miss must leave it in place, which the else branch
    // below checks exactly.
    director->SetTarget(Vector3(7, 7, 7), nullptr);
    picker->PickUnderCursor(state);
    EXPECT_EQ(picker->GetHovered(), c.expected);
    EXPECT_EQ(picker->IsCursorValid(), c.expected != nullptr);
    if (c.expected) {
      const Vector3 p = picker->GetCursorPoint();
      EXPECT_NEAR((p - c.entry).Length(), 0.0f, 1e-4f);
      // The camera orbits the picked object, offset by the picked point.
      ASSERT_NE(director->GetHeldObject(), nullptr);
      EXPECT_EQ(director->GetHeldObject()->GetCameraSubjectPosition(), c.expected->position);
      // Only the sum of target point and offset has to match the entry point. For the near box,
      // which stands at the origin, the entry point is (0, 0.5, -1).
      EXPECT_NEAR((director->GetTargetPoint() + director->GetOffset() - c.entry).Length(), 0.0f, 1e-4f);
    } else {
      EXPECT_EQ(director->GetTargetPoint(), Vector3(7, 7, 7));
    }
    // Put back so that the rows after the deletion miss because of where the camera stands, not
    // because a box is absent.
    if (c.deleteNear) near = manager->CreateObject(plain, PickerAt(Vector3(0, 0, 0)));
  }
}

// Each case first makes a successful pick. The null afterwards then proves that a refused pick
// clears the earlier hover instead of leaving it, which a test starting from no hover could not
// show.
TEST_F(EditorPickingTest, NothingIsPickedWhileHoldingPausedOrDeletingOrWithoutADirector) {
  EditorObject* box = manager->CreateObject(plain, PickerAt(Vector3(0, 0, 0)));
  LookFrom(Vector3(0, 0.5f, -20));
  picker->PickUnderCursor(state);
  ASSERT_EQ(picker->GetHovered(), box);
  struct Case {
    const char* name;
    EditorPickState state;
  };
  // Four copies of the working state, each with exactly one reason to refuse the pick.
  EditorPickState holding = state, paused = state, deleting = state, noDirector = state;
  holding.held = box;
  paused.paused = true;
  deleting.deletionPending = true;
  noDirector.director = nullptr;
  for (const Case& c : {Case{"holding", holding}, Case{"paused", paused}, Case{"deleting", deleting},
                        Case{"no director", noDirector}}) {
    SCOPED_TRACE(c.name);
    picker->PickUnderCursor(state);
    ASSERT_EQ(picker->GetHovered(), box);
    picker->PickUnderCursor(c.state);
    EXPECT_EQ(picker->GetHovered(), nullptr);
  }
}

TEST_F(EditorPickingTest, PickingFindsTheSameObjectAsTestingEveryBox) {
  // A field of boxes; from several cameras the picked object is the one a
  // plain loop over every box finds nearest.
  for (int x = -10; x <= 10; x += 3)
    for (int z = 0; z <= 60; z += 4)
      manager->CreateObject(plain, PickerAt(Vector3(static_cast<float>(x), static_cast<float>((x + z) % 3), static_cast<float>(z))));
  // The field holds 7 columns of 16 boxes, 112 in all. Their heights run from -2 to 2, because the
  // remainder in C++ keeps the sign: (-10 + 0) % 3 is -1 and (-10 + 8) % 3 is -2.
  std::vector<EditorObject*> all;
  manager->CollectObjects(&all, false);
  // The cameras include edge cases. The ray at x = 0 runs along the side face of the column at -1,
  // which spans -2 to 0. The one at x = 3.2 passes through the gap between the columns at 2 and 5,
  // where no box lies. The last camera stands exactly on the front face, z = -1, of the box at (8,
  // 2, 0).
  for (const Vector3& from : {Vector3(0, 0.5f, -30), Vector3(-1.5f, 1.2f, -5), Vector3(3.2f, 0.1f, 10), Vector3(8, 2.5f, -1)}) {
    LookFrom(from);
    picker->PickUnderCursor(state);
    const EditorObject* best = nullptr;
    float nearest = EditorPicker::kNoHit + 0.01f;
    for (const EditorObject* o : all) {
      // The best distance so far goes in as the limit. A result counts only when it is above zero
      // and strictly smaller, so of two equal distances the first object stays.
      const float d = EditorObjectsManager::RayHitsObject(*o, director->GetCamera()->matrix, nearest);
      if (d > 0.0f && d < nearest) {
        nearest = d;
        best = o;
      }
    }
    EXPECT_EQ(picker->GetHovered(), best) << from.x << " " << from.y << " " << from.z;
  }
}

TEST_F(EditorPickingTest, TheHighlightPulsesAndIsDrawnOnlyWhenTheEditorShowsIt) {
  // c = (sin 8t + 1) × 127.5 in red and blue: the middle, the top and the
  // bottom of a pulse.
  struct Colour {
    float t;
    uint32_t low, high;
  };
  // The times are those where 8t is 0, π/2 and 3π/2. The sine is then 0, 1 and -1, giving 127.5,
  // 255 and 0. The fraction of 127.5 is dropped, and the other two may be one step off through
  // float rounding.
  for (const Colour& c : {Colour{0.0f, 127, 127}, Colour{0.19634954f, 254, 255}, Colour{0.58904862f, 0, 1}}) {
    const uint32_t colour = EditorPicker::HighlightColour(c.t);
    const uint32_t level = colour & 0xFFu;
    // One comparison covers three channels: alpha must be full, green zero, and red (bits 16 to
    // 23) equal to blue (the low byte).
    EXPECT_EQ(colour & 0xFFFFFF00u, 0xFF000000u | (level << 16)) << c.t;
    EXPECT_GE(level, c.low) << c.t;
    EXPECT_LE(level, c.high) << c.t;
  }

  manager->CreateObject(plain, PickerAt(Vector3(0, 0, 0)));
  LookFrom(Vector3(0, 0.5f, -20));
  picker->PickUnderCursor(state);
  ASSERT_NE(picker->GetHovered(), nullptr);
  struct Case {
    const char* name;
    // A pointer to a member, so that the loop can set a different flag for each row.
    bool EditorPickState::*flag;
    bool value;
  };
  // A box is hovered throughout, so the flag alone is what stops the drawing. These rows run
  // before the drawing call below, while the batch is still empty, and so can expect a count of 0.
  const Case gates[] = {{"not in editor mode", &EditorPickState::editorMode, false},
                        {"test driving", &EditorPickState::testDriving, true},
                        {"first frame", &EditorPickState::firstFrame, true},
                        {"test drive requested", &EditorPickState::testDriveRequested, true}};
  for (const Case& c : gates) {
    EditorPickState s = state;
    s.*c.flag = c.value;
    picker->DrawHighlight(s, 0.0f);
    EXPECT_EQ(picker->GetLineBatch().GetLineCount(), 0u) << c.name;
  }
  picker->DrawHighlight(state, 0.0f);
  // A box has 12 edges, one line each. At t = 0 the level is 127, or 0x7F, in red and blue.
  EXPECT_EQ(picker->GetLineBatch().GetLineCount(), 12u);  // the hovered box
  EXPECT_EQ(picker->GetLineBatch().GetVertices()[0].colour, 0xFF7F007Fu);
}

// The marker's band: four rings from the top whose heights and alphas
// follow the colour's alpha, the bottom two white, two triangles per
// segment between neighbouring rings.
TEST(EditorMarkerColumn, TheBandsRingsFollowTheColoursAlpha) {
  using Markers = KGAME::EditorStartGridMarkers;
  struct Case {
    uint32_t colour;
    // With a as alpha / 255, the rings stand at -0.5 plus 1.5a, 0.06a, 0.01a and 0. For alpha 128
    // the top is -0.5 + 1.5 × 0.50196 = 0.252941. At alpha 0 all four fall together at -0.5.
    float heights[4];
    // The ring alphas are 0, 102a, 128a and 255a with the fraction dropped. For alpha 128 that
    // gives 0, 51 (0x33), 64 (0x40) and 128 (0x80). The upper two rings keep the marker's own
    // colour.
    uint32_t colours[4];
  };
  const Case cases[] = {
      {0xFF00C0FFu, {1.0f, -0.44f, -0.49f, -0.5f}, {0x0000C0FFu, 0x6600C0FFu, 0x80FFFFFFu, 0xFFFFFFFFu}},
      {0x0000C0FFu, {-0.5f, -0.5f, -0.5f, -0.5f}, {0x0000C0FFu, 0x0000C0FFu, 0x00FFFFFFu, 0x00FFFFFFu}},
      // Alpha 128: a = 0.50196; 102a = 51.2, 128a = 64.25, 255a = 128.
      {0x80102030u, {0.252941f, -0.469882f, -0.494980f, -0.5f}, {0x00102030u, 0x33102030u, 0x40FFFFFFu, 0x80FFFFFFu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    const std::vector<Markers::MarkerVertex> v = Markers::BuildMarker(c.colour, 4);
    // Four rings make three bands, and each of the 4 segments has 6 vertices per band: 3 × 4 × 6 =
    // 72.
    ASSERT_EQ(v.size(), 72u);
    // Each ring pair's first triangle: (ring k, j 0), (ring k+1, j 0), (ring k, j 1).
    for (int k = 0; k < 3; ++k) {
      // The vertices are stored band by band, 4 × 6 = 24 to a band, so k * 24 is the start of band
      // k.
      const Markers::MarkerVertex* t = &v[static_cast<std::size_t>(k) * 24];
      EXPECT_NEAR(t[0].y, c.heights[k], 1e-5f) << "ring " << k;
      EXPECT_EQ(t[0].colour, c.colours[k]) << "ring " << k;
      EXPECT_NEAR(t[1].y, c.heights[k + 1], 1e-5f) << "ring " << k + 1;
      EXPECT_EQ(t[1].colour, c.colours[k + 1]) << "ring " << k + 1;
    }
    // With four segments the first point is the corner (0.5, 0.5) and the
    // next one turns a quarter.
    EXPECT_NEAR(v[0].x, 0.5f, 1e-6f);
    EXPECT_NEAR(v[0].z, 0.5f, 1e-6f);
    EXPECT_NEAR(v[2].x, -0.5f, 1e-6f);
    EXPECT_NEAR(v[2].z, 0.5f, 1e-6f);
  }
  for (const int segments : {1, 4, 32}) {
    const std::vector<Markers::MarkerVertex> v = Markers::BuildMarker(0xFFFFFFFFu, segments);
    EXPECT_EQ(v.size(), 18u * static_cast<std::size_t>(segments));
    // The radius is √0.5, the distance from the centre of a unit square to its corner. It must not
    // change with the number of segments.
    for (const Markers::MarkerVertex& p : v) EXPECT_NEAR(std::hypot(p.x, p.z), 0.70710678f, 1e-5f);
    KCORE::LineBatch lines;
    Markers::DrawMarkerColumn(lines, Matrix4(), 0xFFFFFFFFu, segments);
    // An edge shared by two triangles is counted for both, so the total is 6n × 3 = 18n.
    EXPECT_EQ(lines.GetLineCount(), 18u * static_cast<std::size_t>(segments)) << "three edges of 6n triangles";
  }
  // A segment count of zero or less must give an empty mesh and no lines.
  for (const int segments : {0, -3}) {
    EXPECT_TRUE(Markers::BuildMarker(0xFFFFFFFFu, segments).empty());
    KCORE::LineBatch lines;
    Markers::DrawMarkerColumn(lines, Matrix4(), 0xFFFFFFFFu, segments);
    EXPECT_EQ(lines.GetLineCount(), 0u);
  }
}

// The first box spans -1 to 1 on each axis. An unturned box of the same size is clear of it only
// when the centres are more than 2 apart, and exact contact at 2.0 counts as overlap.
TEST(EditorBoxes, OverlapTestsOrientedBoxes) {
  const Vector3 unit(1, 1, 1), none;
  struct Case {
    const char* name;
    Matrix4 b;
    bool expected;
  };
  Matrix4 turned = Matrix4::RotationY(0.78539816f);
  turned.SetTranslation(Vector3(2.3f, 0, 0));  // a corner reaches x = 2.3 - 1.414
  Matrix4 turnedFar = turned;
  // At 2.5 the turned box's nearest corner is at 2.5 - 1.414 = 1.086, just past the face at 1. At
  // 2.3 it was at 0.886, inside.
  turnedFar.SetTranslation(Vector3(2.5f, 0, 0));
  const Case cases[] = {{"apart", PickerAt(Vector3(2.1f, 0, 0)), false},
                        {"touching", PickerAt(Vector3(2.0f, 0, 0)), true},
                        {"overlapping", PickerAt(Vector3(1.5f, 0.5f, -0.5f)), true},
                        {"turned, corner inside", turned, true},
                        {"turned, corner outside", turnedFar, false}};
  for (const Case& c : cases)
    EXPECT_EQ(KGAME::EditorBoxesOverlap(Matrix4(), none, unit, c.b, none, unit), c.expected) << c.name;
}

// A closed loop course; its sector manager receives the editor's obstacles.
struct PickerLoopCourse {
  tracktest::CourseScene scene;
  KGAME::PieceBuilder builder{&tracktest::ResolveCourseScene};
  std::vector<KGAME::TrackPiece> chain;
  KGAME::SectorManager sectors;
  std::string error;
  bool Build() {
    // The pieces are made once. Later calls keep the chain and only build the sectors again, which
    // is how the tests stand in for a new race on the same course.
    if (chain.empty()) {
      scene.AddRoute(tracktest::LoopPoints(70.0f, 90.0f, 5), 0, 0);
      if (!builder.AddScene(scene.Get(), "piece", Matrix4(), 0)) return false;
      chain = builder.Chain();
    }
    return sectors.Build(chain.data(), static_cast<int>(chain.size()), nullptr, &error);
  }
};

// The picker registered as the sector manager's obstacle sources while in scope.
struct PickerObstacleSources {
  // The sources belong to the SectorManager class, not to one instance. The lambdas capture
  // nothing, and the picker travels beside them as a void pointer that each one casts back.
  explicit PickerObstacleSources(EditorPicker* picker) {
    KGAME::SectorManager::SetAIObstacleSource({[](void* p, KGAME::TrackObstacle* out, int maximum) {
      return static_cast<EditorPicker*>(p)->CollectAIObstacles(out, maximum);
    }, picker});
    KGAME::SectorManager::SetResetObstacleSource({[](void* p, KGAME::TrackObstacle* out, int maximum) {
      return static_cast<EditorPicker*>(p)->CollectResetObstacles(out, maximum);
    }, picker});
  }
  // Without this the class would keep a pointer to the picker after the test, and a later Build
  // elsewhere would call through it.
  ~PickerObstacleSources() {
    KGAME::SectorManager::SetAIObstacleSource({});
    KGAME::SectorManager::SetResetObstacleSource({});
  }
};

TEST_F(EditorPickingTest, TheEditorsObstaclesReachTheSectorManagerNowAndAtEveryBuild) {
  PickerLoopCourse course;
  ASSERT_TRUE(course.Build()) << course.error;
  const Vector3 onRoad(0, 0.5f, -84);
  KGAME::RouteSector* at = course.sectors.FindSector(onRoad, nullptr);
  ASSERT_NE(at, nullptr);
  // The width before there are obstacles, kept as the reference for both the narrowing and the
  // return to normal.
  const float builtRight = at->rightSafe;

  EditorObject* ai = manager->CreateObject(aiObstacle, PickerAt(onRoad));
  EditorObject* reset = manager->CreateObject(resetObstacle, PickerAt(onRoad));
  // The plain box in the same place and the deleted AI box must not be collected, which is why the
  // counts below are 1.
  manager->CreateObject(plain, PickerAt(onRoad));
  EditorObject* deletedAi = manager->CreateObject(aiObstacle, PickerAt(Vector3(84, 0.5f, 0)));
  manager->DeleteObject(deletedAi);
  ASSERT_TRUE(ai && reset);

  KGAME::TrackObstacle records[4];
  ASSERT_EQ(picker->CollectAIObstacles(records, 4), 1);
  EXPECT_EQ(records[0].transform, EditorObjectsManager::GetTransform(*ai));
  EXPECT_EQ(records[0].halfExtents, Vector3(1, 1, 1));
  EXPECT_EQ(records[0].flags, 0u);
  EXPECT_EQ(picker->CollectResetObstacles(records, 4), 1);
  // With room for no records the result must be 0, even though an obstacle exists.
  EXPECT_EQ(picker->CollectAIObstacles(records, 0), 0);

  // Applies the obstacles to sectors that are already built. The AI box narrows rightSafe and the
  // reset box clears resetAllowed, both seen through the sector pointer found earlier.
  picker->ExportObstacles(&course.sectors);
  EXPECT_LT(at->rightSafe, builtRight);
  EXPECT_EQ(at->resetAllowed, 0u);

  // A rebuild of the course (a new race) asks the picker again through the
  // obstacle sources.
  PickerObstacleSources sources(picker.get());
  ASSERT_TRUE(course.Build()) << course.error;
  // The sector is looked up again after a build, and the pointer from before it is not used
  // further.
  at = course.sectors.FindSector(onRoad, nullptr);
  ASSERT_NE(at, nullptr);
  EXPECT_LT(at->rightSafe, builtRight);
  EXPECT_EQ(at->resetAllowed, 0u);

  // With the obstacles gone the built bands come back, now and at rebuilds.
  manager->DeleteObject(ai);
  manager->DeleteObject(reset);
  // Exporting with no obstacles left has to undo the earlier narrowing. The exact comparison
  // demands the built value itself, not one reached by adding back.
  picker->ExportObstacles(&course.sectors);
  EXPECT_EQ(at->rightSafe, builtRight);
  EXPECT_EQ(at->resetAllowed, 1u);
  ASSERT_TRUE(course.Build()) << course.error;
  at = course.sectors.FindSector(onRoad, nullptr);
  EXPECT_EQ(at->rightSafe, builtRight);
}

TEST_F(EditorPickingTest, NewObjectsFacePlusZOnTheGridAndAlongTheRouteOffIt) {
  PickerLoopCourse course;
  ASSERT_TRUE(course.Build()) << course.error;
  // onRoad is deliberately not on whole numbers in x and z, and offRoad is the middle of the loop,
  // where there is no route to follow.
  const Vector3 onRoad(0.4f, 0.0f, -84.2f), offRoad(0, 0, 0);
  const KGAME::RouteSector* sector = course.sectors.FindSector(onRoad, nullptr);
  ASSERT_NE(sector, nullptr);
  struct Case {
    const char* name;
    Vector3 target;
    bool grid;
    Vector3 position;
    bool alongRoute;
  };
  const Case cases[] = {
      {"grid on the road", onRoad, true, KGAME::SnapToGrid(onRoad), false},
      {"free on the road", onRoad, false, onRoad, true},
      {"free off the road", offRoad, false, offRoad, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    director->SetTarget(c.target, nullptr);
    EditorPickState s = state;
    s.gridMode = c.grid;
    const Matrix4 m = picker->PlacementFrame(s, &course.sectors);
    EXPECT_EQ(m.GetTranslation(), c.position);
    // The new object stays upright: its second row is +Y and its forward row has no height.
    EXPECT_EQ(m.GetRow3(1), Vector3(0, 1, 0));
    const Vector3 d = m.GetRow3(2);
    EXPECT_NEAR(d.Length(), 1.0f, 1e-5f);
    EXPECT_EQ(d.y, 0.0f);
    if (c.alongRoute)
      EXPECT_GT(d.Dot(sector->edgeNormal), 0.95f);
    else
      EXPECT_EQ(d, Vector3(0, 0, 1));
    // The first row is up × forward. For forward +z that is (0, 1, 0) × (0, 0, 1) = (1, 0, 0), so
    // a mirrored frame would fail here.
    EXPECT_NEAR((m.GetRow3(0) - Vector3(0, 1, 0).Cross(d)).Length(), 0.0f, 1e-6f);
  }
  // A held object's position is used instead of the camera's target.
  EditorObject* held = manager->CreateObject(plain, PickerAt(Vector3(4, 2, 4)));
  EditorPickState s = state;
  s.held = held;
  // A null sector manager is accepted: the position still comes from the held object.
  EXPECT_EQ(picker->PlacementFrame(s, nullptr).GetTranslation(), Vector3(4, 2, 4));
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
// On the sample level: the crate drop resolved to its scene record, as the
// content loader leaves placeable items.
class EditorPlacementTest : public editor_test::EditorLevelFixture {
 protected:
  // Opens the crate's scene record and gives its bounds to the catalogue item before a test
  // creates objects from it. A handle of 0 means the record could not be opened.
  void SetUp() override {
    EditorLevelFixture::SetUp();
    crate = catalogue.FindItemBySaveId(101);
    ASSERT_NE(crate, nullptr);
    record = kkMemory::Open(crate->geometry.c_str(), KCORE::RecordTags::kScene);
    ASSERT_NE(record, 0u);
    Vector3 c, h;
    KVISUAL::ObjectLoader::GetSceneBounds(record, &c, &h);
    const float centre[3] = {c.x, c.y, c.z}, half[3] = {h.x, h.y, h.z};
    catalogue.SetItemRecord(crate, record, centre, half);
    picker = std::make_unique<EditorPicker>(manager.get(), &catalogue);
  }
  // The picker and the manager with its objects go before the record is closed. The test on record
  // matters because gtest also runs TearDown when an assertion stops SetUp early.
  void TearDown() override {
    picker.reset();
    manager.reset();
    if (record) kkMemory::Close(record);
    EditorLevelFixture::TearDown();
  }
  EditorContentItem* crate = nullptr;
  // The open record's handle, owned by this fixture; 0 while none is open.
  uint32_t record = 0;
  std::unique_ptr<EditorPicker> picker;
};

// Rows that break several rules at once fix the order of precedence: over the limits first, then
// on a start point, then crowded.
TEST_F(EditorPlacementTest, StatusesZeroToThreeInTheirOrder) {
  KGAME::EditorStartGridMarkers markers;
  ASSERT_TRUE(markers.LoadMarkerScene());
  EXPECT_TRUE(markers.IsSceneLoaded());
  EXPECT_GT(markers.GetBoxHalfExtents().LengthSquared(), 0.0f);
  EXPECT_EQ(markers.GetMaterialStates()[3], 16u);
  picker->SetMarkers(&markers);

  const Vector3 p(1000, 0, 1000);  // far from the level's own objects
  // Set before the object is created, and counted in ownCost below. It also keeps ownCost above
  // zero, so two crates always cost more than one.
  crate->extraCost = 5;
  EditorObject* object = manager->CreateObject(crate, PickerAt(p));
  ASSERT_NE(object, nullptr);
  ASSERT_NE(object->sceneObject, nullptr);
  // The crate's box lies off its origin.
  const Vector3 boxAt = EditorObjectsManager::GetTransform(*object).TransformPoint(object->boxCentre);
  const KGAME::EditorBudget own = KGAME::EditorBudget::Of(object->sceneObject);
  // The dynamic cost is dynamics plus fragments plus the item's extra cost. Statics are counted
  // apart, without the extra.
  const int32_t ownCost = static_cast<int32_t>(own.dynamics + own.fragments) + 5;
  const int32_t ownStatics = static_cast<int32_t>(own.statics);

  KGAME::EditorDensityLimits roomy;
  roomy.radius1 = 4.0f;
  roomy.radius2 = 8.0f;
  // Room for the object and one neighbour, with 100 to spare, so a row is crowded only through a
  // limit it lowers itself.
  roomy.dynamicLimit1 = roomy.dynamicLimit2 = 2 * ownCost + 100;
  roomy.staticLimit1 = 2 * ownStatics + 100;

  struct Case {
    const char* name;
    bool overBudget;       // the editor's limits all zero
    bool onMarker;         // a start point under the object
    int32_t dynamicLimit2;  // -1: roomy
    int32_t dynamicLimit1;
    int32_t staticLimit1;
    float neighbour;       // another crate this far along x (0: none)
    float extraRadius;
    int expected;
  };
  const int32_t roomyD = roomy.dynamicLimit2, roomyS = roomy.staticLimit1;
  // A limit is broken only when the total exceeds it, so ownCost passes and ownCost - 1 does not.
  // A crate at 7.9 is within the outer radius of 8 and doubles the cost, while one at exactly 8.0
  // is not counted. With extra radius 3, the one at 8.5 counts as 5.5 away. The one at 6.0 lies
  // between radii 4 and 8, so it leaves the inner total alone.
  const Case cases[] = {
      {"alone in open ground", false, false, roomyD, roomyD, roomyS, 0, 0, KGAME::kPlacementValid},
      {"a start point 20 away", false, false, roomyD, roomyD, roomyS, 0, 0, KGAME::kPlacementValid},
      {"on a start point", false, true, roomyD, roomyD, roomyS, 0, 0, KGAME::kPlacementOnStartGrid},
      {"on a start point, also crowded", false, true, -1, -1, -1, 0, 0, KGAME::kPlacementOnStartGrid},
      {"over the budgets, also on a start point", true, true, -1, -1, -1, 0, 0, KGAME::kPlacementOverLimits},
      {"itself past the outer limit", false, false, ownCost - 1, roomyD, roomyS, 0, 0, KGAME::kPlacementCrowded},
      {"itself at the outer limit", false, false, ownCost, roomyD, roomyS, 0, 0, KGAME::kPlacementValid},
      {"itself past the inner limit", false, false, roomyD, ownCost - 1, roomyS, 0, 0, KGAME::kPlacementCrowded},
      {"its statics past the inner limit", false, false, roomyD, roomyD, ownStatics - 1, 0, 0,
       KGAME::kPlacementCrowded},
      {"a neighbour just inside the outer radius", false, false, ownCost, roomyD, roomyS, 7.9f, 0,
       KGAME::kPlacementCrowded},
      {"a neighbour exactly at the outer radius", false, false, ownCost, roomyD, roomyS, 8.0f, 0,
       KGAME::kPlacementValid},
      {"a neighbour pulled in by its extra radius", false, false, ownCost, roomyD, roomyS, 8.5f, 3.0f,
       KGAME::kPlacementCrowded},
      {"a neighbour in the outer ring only", false, false, roomyD, ownCost, roomyS, 6.0f, 0,
       KGAME::kPlacementValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KGAME::EditorLimits limits;
    if (c.overBudget) limits = KGAME::EditorLimits{0, 0, 0, 0, 0, 0, 0, 0};
    manager->SetLimits(limits);
    // This row is recognised by the text of its name, so renaming it would remove its start point
    // without failing the test.
    const bool startFar = std::string(c.name).find("20 away") != std::string::npos;
    std::vector<KGAME::StartRecord> starts;
    if (c.onMarker || startFar) starts.push_back({boxAt + Vector3(startFar ? 20.0f : 0.0f, 0, 0), Matrix4()});
    // Runs for each row, also with an empty list, so that a start point from the previous row does
    // not stay behind.
    markers.PlaceMarkers(starts, [](const Vector3&) { return 0.0f; });
    KGAME::EditorDensityLimits density = roomy;
    // The limits are passed on unchanged. A row with -1 therefore has a limit that even a cost of
    // 0 exceeds, and it would be crowded if no earlier rule applied.
    density.dynamicLimit2 = c.dynamicLimit2;
    density.dynamicLimit1 = c.dynamicLimit1;
    density.staticLimit1 = c.staticLimit1;
    picker->SetDensityLimits(density);
    // The item is shared, so the value applies to the tested object as well as to the neighbour.
    // Each row sets it again, which resets it to 0 where needed.
    crate->extraRadius = c.extraRadius;
    EditorObject* neighbour = c.neighbour > 0.0f ? manager->CreateObject(crate, PickerAt(p + Vector3(c.neighbour, 0, 0))) : nullptr;
    EXPECT_EQ(picker->CheckPlacement(object), c.expected);
    // Removed so that the next row starts with the object alone.
    if (neighbour) manager->DeleteObject(neighbour);
  }
  EXPECT_EQ(picker->CheckPlacement(nullptr), KGAME::kPlacementValid);
}

TEST_F(EditorPlacementTest, MarkersStandOnTheGroundUnderEachStartPoint) {
  KGAME::EditorStartGridMarkers markers;
  ASSERT_TRUE(markers.LoadMarkerScene());
  Matrix4 turned = Matrix4::RotationY(1.0f);
  const std::vector<KGAME::StartRecord> starts = {{Vector3(5, 3, 7), Matrix4()}, {Vector3(-5, 9, 2), turned}};
  // The height function finds ground at 2 for the first start and answers 1.0e37, meaning nothing
  // found, for the second. Both must still be placed.
  ASSERT_EQ(markers.PlaceMarkers(starts, [](const Vector3& q) { return q.x > 0 ? 2.0f : 1.0e37f; }), 2);
  EXPECT_FALSE(markers.IsShown());
  const float floors[] = {2.0f, 0.0f};  // nothing found: height 0
  for (int i = 0; i < 2; ++i) {
    const Matrix4& m = markers.GetMarker(i).transform;
    // The middle of the box's underside, taken to world space. It must sit kGroundClearance above
    // the floor, so the starts' own heights of 3 and 9 have no effect.
    const Vector3 bottom = m.TransformPoint(markers.GetBoxCentre() - Vector3(0, markers.GetBoxHalfExtents().y, 0));
    EXPECT_NEAR(bottom.y, floors[i] + KGAME::EditorStartGridMarkers::kGroundClearance, 1e-4f) << i;
    EXPECT_EQ(m.GetTranslation().x, starts[static_cast<size_t>(i)].position.x);
    EXPECT_EQ(m.GetTranslation().z, starts[static_cast<size_t>(i)].position.z);
    EXPECT_EQ(m.GetRow3(2), starts[static_cast<size_t>(i)].orientation.GetRow3(2));
  }
  KCORE::LineBatch lines;
  markers.Draw(lines);
  // Markers are hidden after placement, and Draw adds no lines until ShowMarkers(true) is called.
  EXPECT_EQ(lines.GetLineCount(), 0u);
  markers.ShowMarkers(true);
  markers.Draw(lines);
  EXPECT_GT(lines.GetLineCount(), 0u);
}
#endif

}  // namespace
