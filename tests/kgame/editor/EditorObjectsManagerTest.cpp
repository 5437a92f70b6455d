// The editor's objects: grid snapping and stepping, free movement against the
// height limit and the ground, turns, the ray test, the record block's limit,
// clone names, budgets over the level's own objects (never below zero), the
// limits read from "Settings.AdvancedMode", and the level's objects wrapped,
// moved, deleted and shown again on the sample level.

#include "kgame/editor/EditorObjectsManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "kcore/container/Hash.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorLevelFixture.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace {

namespace fs = std::filesystem;

using KCORE::Matrix4;
using KCORE::Quaternion;
using KCORE::Vector3;
using KGAME::EditorBudget;
using KGAME::EditorContentItem;
using KGAME::EditorLimits;
using KGAME::EditorObject;
using KGAME::EditorObjectsManager;

constexpr float kPi = 3.14159265f;

// With an element size of 1, fwrite returns the number of bytes written. The stream is the FILE
// pointer handed to RecordIo together with the callbacks.
uint32_t WriteStream(void* stream, const void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fwrite(address, 1, count, static_cast<FILE*>(stream)));
}

// A tolerance of 0 demands equal components, which several tests use for positions that must come
// through untouched.
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Compares the three rotation rows only; callers check the translation on its own.
void ExpectSameRotation(const Matrix4& a, const Matrix4& b, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) ExpectNear(a.GetRow3(i), b.GetRow3(i), tolerance, what + " row " + std::to_string(i));
}

// An item with a box of half extents (1, 2, 1) centred 2 above its origin.
EditorContentItem BoxItem(int saveId = 7) {
  EditorContentItem item;
  item.saveId = saveId;
  item.name = "box";
  // Centre height and half height are both 2, so the box stands on the object's origin: placed at
  // y 8 it reaches from 8 to 12. The movement and ray tests take their numbers from this.
  item.boxCentre[1] = 2.0f;
  item.boxHalfExtents[0] = 1.0f;
  item.boxHalfExtents[1] = 2.0f;
  item.boxHalfExtents[2] = 1.0f;
  return item;
}

Matrix4 At(float x, float y, float z) { return Matrix4::Translation({x, y, z}); }

// Exact halves go up, also below zero: 1.5 gives 3, -1.5 gives 0 and -4.5 gives -3. Just beyond
// the half the other cell wins, so -1.51 gives -3. Rounding halves away from zero would fail the
// negative cases.
TEST(EditorGrid, SnapsEachComponentToTheNearestCellOfThreeUnits) {
  struct Case {
    Vector3 in, out;
  } cases[] = {
      {{1.4f, 1.5f, -1.6f}, {0.0f, 3.0f, -3.0f}},
      {{-1.5f, 4.49f, 0.0f}, {0.0f, 3.0f, 0.0f}},
      {{4.5f, -4.5f, 7.49f}, {6.0f, -3.0f, 6.0f}},
      {{-1.51f, 100.0f, 2.99f}, {-3.0f, 99.0f, 3.0f}},
  };
  for (const Case& c : cases) {
    const Vector3 out = KGAME::SnapToGrid(c.in);
    EXPECT_EQ(out.x, c.out.x) << c.in.x;
    EXPECT_EQ(out.y, c.out.y) << c.in.y;
    EXPECT_EQ(out.z, c.out.z) << c.in.z;
  }
  EXPECT_EQ(KGAME::GetSnapGridSize(), 3.0f);
}

// The empty name gives 0, so the checksum also starts from zero, not only leaves out the last
// inversion. Ids must equal Crc32String of the object's name, because the level's objects are
// looked up by that value.
TEST(EditorGrid, TrackIdsAreTheChecksumWithoutFinalInversion) {
  EXPECT_EQ(KGAME::EditorTrackId("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(KGAME::EditorTrackId("0.yard_a"), KCORE::Crc32String("0.yard_a"));
  EXPECT_EQ(KGAME::EditorTrackId(""), 0u);
}

TEST(EditorGrid, SavedAnglesRebuildTheRotationTheyCameFrom) {
  // Turns about one axis, two axes and all three, and the poles, where the
  // bank folds into the heading.
  struct Case {
    const char* name;
    Matrix4 rotation;
  } cases[] = {
      {"identity", Matrix4()},
      {"heading", Matrix4::RotationY(0.7f)},
      {"attitude", Matrix4::RotationZ(-0.4f)},
      {"bank", Matrix4::RotationX(1.1f)},
      {"heading and bank", Matrix4::RotationX(0.5f) * Matrix4::RotationY(2.0f)},
      {"heading and attitude", Matrix4::RotationZ(0.3f) * Matrix4::RotationY(-1.2f)},
      {"three axes", Matrix4::RotationY(0.2f) * Matrix4::RotationX(-0.9f) * Matrix4::RotationZ(0.6f)},
      {"upside down", Matrix4::RotationX(kPi) * Matrix4::RotationY(0.25f)},
      {"pole", Matrix4::RotationZ(kPi / 2) * Matrix4::RotationY(0.8f)},
      {"other pole", Matrix4::RotationZ(-kPi / 2) * Matrix4::RotationY(-2.5f)},
  };
  for (const Case& c : cases) {
    // The translation is set to show that the angles do not depend on it; it is handed back
    // separately when the matrix is rebuilt.
    Matrix4 m = c.rotation;
    m.SetTranslation({1, 2, 3});
    const Matrix4 back = KGAME::EditorAnglesToMatrix(KGAME::EditorMatrixAngles(m), {1, 2, 3});
    // The rotations are compared, not the angles, because at the poles different angles describe
    // the same turn.
    ExpectSameRotation(back, m, 1e-4f, c.name);
    ExpectNear(back.GetTranslation(), {1, 2, 3}, 0.0f, c.name);
  }
}

class EditorObjects : public testing::Test {
 protected:
  EditorObjects() {
    // The probe reads the member at each call, so a test can change the ground after the manager
    // is set up.
    manager.SetGroundProbe([this](const Vector3&) { return ground; });
    manager.SetObjectHeightMax(50.0f);
  }
  // Objects keep a pointer to their item, so it is declared before the manager and outlives it.
  EditorContentItem item = BoxItem();
  // Past the miss mark, so by default the probe reports that there is no ground.
  float ground = EditorObjectsManager::kGroundMiss * 2.0f;
  // Without an object set there is no level behind the records; these tests exercise the records
  // alone.
  EditorObjectsManager manager{nullptr};
};

TEST_F(EditorObjects, StepsOneCellAlongTheStrictlyDominantAxis) {
  // Only the axis and its sign count, not the length: -0.2 and -2 both move one cell of 3 units. A
  // tie for the largest component, as in {1, 1, 0}, moves nothing.
  struct Case {
    Vector3 direction, moved;
  } cases[] = {
      {{1, 1, 0}, {0, 0, 0}},
      {{0, -0.2f, 0.1f}, {0, -3, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{-0.5f, 0.1f, 0.4f}, {-3, 0, 0}},
      {{0.1f, 0, 0.5f}, {0, 0, 3}},
      {{0, 0, -2}, {0, 0, -3}},
      {{0.3f, -0.3f, 0.3f}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EditorObject* object = manager.CreateObject(&item, At(0, 10, 0));
    ASSERT_NE(object, nullptr);
    // Set by hand so that the step's effect shows: a real step clears it, a refused one must leave
    // it alone.
    object->synced = true;
    manager.StepObject(object, c.direction);
    ExpectNear(object->position - Vector3(0, 10, 0), c.moved, 0.0f, "step");
    EXPECT_EQ(object->synced, c.moved == Vector3()) << "a step marks the object for showing again";
    manager.DeleteObject(object);
  }
}

TEST_F(EditorObjects, FreeMovementStopsAtTheHeightLimitAndAtMostThreeQuartersIntoTheGround) {
  // The object may sink by three quarters of 2, which is 1.5. Over ground at 5, a fall from 10 to
  // -10 is brought back to 3.5; with no ground the stop is -1.5. In the last case the ground is
  // cut from 300 to 100 and lifts the object to 98.5, above the height limit of 50 and without any
  // movement, so the ground has the last word over the limit.
  struct Case {
    const char* name;
    float ground;
    Vector3 delta;
    float y;
  } cases[] = {
      {"up past the limit", 0.0f, {1, 100, 0}, 50.0f},
      {"free in the air", 0.0f, {0, -4, 0}, 6.0f},
      {"down to the ground", 5.0f, {0, -20, 0}, 5.0f - 0.75f * 2.0f},
      {"no ground counts as height 0", EditorObjectsManager::kGroundMiss * 2.0f, {0, -20, 0}, -1.5f},
      {"the ground is taken no higher than 100", 300.0f, {0, 0, 0}, 100.0f - 1.5f},
  };
  for (const Case& c : cases) {
    ground = c.ground;
    EditorObject* object = manager.CreateObject(&item, At(0, 10, 0));
    ASSERT_NE(object, nullptr);
    manager.MoveObject(object, c.delta);
    EXPECT_EQ(object->position.y, c.y) << c.name;
    // Sideways movement is not limited by either rule.
    EXPECT_EQ(object->position.x, c.delta.x) << c.name;
    manager.DeleteObject(object);
  }
}

TEST_F(EditorObjects, TurnsLocallyAndInTheWorldAndTurnedObjectsCountAsChanged) {
  EditorObject* object = manager.CreateObject(&item, Matrix4::RotationZ(kPi / 2) * At(0, 10, 0));
  ASSERT_NE(object, nullptr);
  // Kept so that the local and the world turn start from the same orientation and can be told
  // apart.
  const Quaternion start = object->orientation;
  // The state at creation is the reference, so an object created already turned does not count as
  // changed.
  EXPECT_FALSE(object->IsChanged());
  // About its own y (which points along world -x after the turn about z)...
  manager.TurnObjectLocal(object, {0, 1, 0}, kPi / 2);
  const Matrix4 local = EditorObjectsManager::GetTransform(*object);
  ExpectNear(local.TransformVector({0, 1, 0}), {-1, 0, 0}, 1e-5f, "its own axis stays");
  // ...and about the world's y, which moves that axis.
  object->orientation = start;
  manager.TurnObjectWorld(object, {0, 1, 0}, kPi / 2);
  const Matrix4 world = EditorObjectsManager::GetTransform(*object);
  // The object's own y starts along world -x; a quarter turn about the vertical carries it to +z.
  // The local turn above left it at -x.
  ExpectNear(world.TransformVector({0, 1, 0}), {0, 0, 1}, 1e-5f, "turned about the world's vertical");
  // The position is still the initial one, so the orientation alone must make the object count as
  // changed.
  EXPECT_TRUE(object->IsChanged());
  EXPECT_EQ(object->position, object->initialPosition);
  EXPECT_FALSE(object->synced);
  // Euler turns compose after the current orientation.
  object->orientation = Quaternion();
  manager.TurnObjectEuler(object, 0, kPi / 2, 0);
  ExpectSameRotation(EditorObjectsManager::GetTransform(*object), Matrix4::RotationY(kPi / 2), 1e-5f, "euler");
}

TEST_F(EditorObjects, TheRayTestFindsTheNearestEntryWithinTheDistance) {
  // The box spans x -1..1, y 8..12 (centre offset 2 above y 8), z 9..11.
  EditorObject* object = manager.CreateObject(&item, At(0, 8, 10));
  ASSERT_NE(object, nullptr);
  // Sets only the forward row and the position; the other rows stay those of the identity. For the
  // downward ray that is no proper rotation, so the expected distances rest on these two rows
  // alone.
  const auto camera = [](Vector3 at, Vector3 forward) {
    Matrix4 m;
    m.SetRow3(2, forward);
    m.SetTranslation(at);
    return m;
  };
  // A miss returns the greatest distance itself, so a caller tests for a result below it. From z 0
  // the near face at z 9 gives 9, and from y 30 the top at y 12 gives 18. A ray starting inside
  // gets the distance back to the face behind it, here 10 to 9, so -1: a hit can be negative.
  struct Case {
    const char* name;
    Matrix4 camera;
    float maxDistance, distance;
  } cases[] = {
      {"straight ahead", camera({0, 10, 0}, {0, 0, 1}), 100.0f, 9.0f},
      {"too short", camera({0, 10, 0}, {0, 0, 1}), 8.0f, 8.0f},
      {"passing beside", camera({3, 10, 0}, {0, 0, 1}), 100.0f, 100.0f},
      {"wholly behind", camera({0, 10, 20}, {0, 0, 1}), 100.0f, 100.0f},
      {"from above", camera({0, 30, 10}, {0, -1, 0}), 100.0f, 18.0f},
      {"starting inside", camera({0, 10, 10}, {0, 0, 1}), 100.0f, -1.0f},
  };
  for (const Case& c : cases) {
    Vector3 entry;
    EXPECT_NEAR(EditorObjectsManager::RayHitsObject(*object, c.camera, c.maxDistance, &entry), c.distance, 1e-4f)
        << c.name;
  }
  Vector3 entry;
  EditorObjectsManager::RayHitsObject(*object, camera({0, 10, 0}, {0, 0, 1}), 100.0f, &entry);
  ExpectNear(entry, {0, 10, 9}, 1e-4f, "entry point");
  // Turned a quarter about y, the box is 2 deep along x and 2 wide along z.
  manager.TurnObjectWorld(object, {0, 1, 0}, kPi / 2);
  // The box is as deep as it is wide, so a quarter turn leaves the near face at z 9 and the
  // distance unchanged. A ray test that ignored or misapplied the turn's centre would move it.
  EXPECT_NEAR(EditorObjectsManager::RayHitsObject(*object, camera({0, 10, 0}, {0, 0, 1}), 100.0f), 9.0f, 1e-4f);
}

TEST_F(EditorObjects, TheBlockHoldsSixteenThousandThreeHundredAndEightyFourRecords) {
  std::vector<EditorObject*> made;
  for (uint32_t i = 0; i < EditorObjectsManager::kCapacity; ++i) {
    EditorObject* object = manager.CreateObject(&item, At(static_cast<float>(i), 0, 0));
    ASSERT_NE(object, nullptr) << i;
    made.push_back(object);
  }
  EXPECT_EQ(manager.GetObjectCount(), EditorObjectsManager::kCapacity);
  // Taken while the block is full, to show that the refused creation and copy below leave count
  // and budget alone.
  const EditorBudget budget = manager.GetBudget();
  EXPECT_EQ(manager.CreateObject(&item, Matrix4()), nullptr) << "the 16,385th object";
  EXPECT_EQ(manager.DuplicateObject(made[5]), nullptr);
  EXPECT_EQ(manager.GetObjectCount(), EditorObjectsManager::kCapacity);
  EXPECT_EQ(manager.GetBudget(), budget);
  // A deleted added object frees its record for the next one.
  manager.DeleteObject(made[100]);
  EXPECT_EQ(manager.GetObjectCount(), EditorObjectsManager::kCapacity - 1);
  EditorObject* again = manager.CreateObject(&item, At(1, 2, 3));
  // The very same record comes back, so a pointer kept after deleting an added object may later
  // refer to another one. Reuse must clear the deleted flag and the old placement.
  ASSERT_EQ(again, made[100]);
  EXPECT_FALSE(again->deleted);
  EXPECT_EQ(again->position, Vector3(1, 2, 3));
  // Every record is listed once.
  std::vector<EditorObject*> listed;
  manager.CollectObjects(&listed, true);
  // std::unique only drops equal neighbours, so the pointers are sorted first; any record listed
  // twice would then shorten the range.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(std::unique(listed.begin(), listed.end()), listed.end());
  EXPECT_EQ(listed.size(), EditorObjectsManager::kCapacity);
  manager.ClearAll();
  EXPECT_EQ(manager.GetObjectCount(), 0u);
  EXPECT_NE(manager.CreateObject(&item, Matrix4()), nullptr);
}

TEST_F(EditorObjects, SpawnedObjectsTurnByTheItemsOffsetAboutTheVertical) {
  item.rotationOffset = 90;
  Matrix4 frame = Matrix4::RotationY(kPi / 2);
  frame.SetTranslation({5, 0, 6});
  EditorObject* object = manager.SpawnFromItem(&item, frame);
  ASSERT_NE(object, nullptr);
  // The position is taken as given and not snapped: 5 is no multiple of the 3 unit grid.
  EXPECT_EQ(object->position, Vector3(5, 0, 6));
  // The frame's heading of 90 degrees and the item's offset of 90 add up to half a turn.
  ExpectSameRotation(EditorObjectsManager::GetTransform(*object), Matrix4::RotationY(kPi), 1e-5f, "90 + 90 degrees");
  EditorObject* copy = manager.DuplicateObject(object);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->position, object->position);
  EXPECT_EQ(copy->item, &item);
  // A copy belongs to no object of the track, so its track id is 0.
  EXPECT_EQ(copy->trackId, 0u);
}

TEST(EditorLimitsTest, ReadsTheEightLimitsAndKeepsDefaultsForMissingOrNegativeValues) {
  KCORE::PropertyPool pool{"editor_limits"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    const KCORE::PropertyPath table(EditorLimits::kTable);
    KCORE::Property<int32_t> statics(table + KCORE::PropertyPath("MaxStatics"), 12, 0);
    KCORE::Property<int32_t> volumes(table + KCORE::PropertyPath("MaxVolumes"), -4, 0);
    KCORE::Property<int32_t> saved(table + KCORE::PropertyPath("MaxSavedObjects"), 3, 0);
    // The limits are read once, as a copy; the properties must exist by then. MaxDynamics is never
    // created, and -4 is refused, so both fall back to the default.
    const EditorLimits limits = EditorLimits::Read();
    EXPECT_EQ(limits.maxStatics, 12);
    EXPECT_EQ(limits.maxSavedObjects, 3);
    EXPECT_EQ(limits.maxVolumes, EditorLimits().maxVolumes) << "a negative limit is refused";
    EXPECT_EQ(limits.maxDynamics, EditorLimits().maxDynamics) << "missing";
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST_F(EditorObjects, TheSavedObjectsLimitCountsAddedObjects) {
  EditorLimits limits;
  // The limit itself is still allowed: two objects fit, the third is over. Creating it is not
  // refused, the manager only reports that the limits are exceeded, and deleting an added object
  // takes it out of the count again.
  limits.maxSavedObjects = 2;
  manager.SetLimits(limits);
  manager.CreateObject(&item, Matrix4());
  manager.CreateObject(&item, Matrix4());
  EXPECT_TRUE(manager.IsWithinLimits());
  EditorObject* third = manager.CreateObject(&item, Matrix4());
  EXPECT_FALSE(manager.IsWithinLimits());
  manager.DeleteObject(third);
  EXPECT_TRUE(manager.IsWithinLimits());
}

TEST(EditorBudgetTest, SubtractingStopsAtZero) {
  EditorBudget a;
  a.statics = 3;
  a.dynamics = 1;
  EditorBudget b;
  b.statics = 5;
  b.dynamics = 1;
  b.lights = 2;
  // Each counter stops by itself: 3 - 5 and 0 - 2 give 0, and 1 - 1 gives 0 as usual, so the
  // result equals an empty budget.
  a.Subtract(b);
  EXPECT_EQ(a, EditorBudget());
}

using EditorLevelObjects = editor_test::EditorLevelFixture;

TEST_F(EditorLevelObjects, WrapsTheDescribedLevelObjectsAndCountsTheWholeLevel) {
  EXPECT_EQ(set_->SeparateScenes(), (std::vector<uint32_t>{KCORE::Crc32String(kYard),
                                                           KCORE::Crc32String("data/levels/sample/crate_drop.scne")}));
  // The crate drop is described in the catalogue as a placeable item, not as an object of the
  // track, so it gets no record here.
  ASSERT_EQ(manager->WrapLevelObjects(catalogue), 2u) << "the two yards";
  std::vector<EditorObject*> objects;
  manager->CollectObjects(&objects, true);
  ASSERT_EQ(objects.size(), 2u);
  std::vector<std::string> names;
  for (EditorObject* o : objects) {
    ASSERT_NE(o->sceneObject, nullptr);
    names.push_back(o->sceneObject->name);
    // The track id is derived from the scene object's name, which is how a record finds its object
    // in the level.
    EXPECT_EQ(o->trackId, KCORE::Crc32String(o->sceneObject->name.c_str()));
    EXPECT_EQ(o->position, o->sceneObject->placement.GetTranslation());
    EXPECT_FALSE(o->IsAdded());
    EXPECT_GT(o->boxHalfExtents.y, 0.0f) << "the yard's box";
  }
  // Sorted, so the check does not depend on the order in which records are collected.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.yard_a", "0.yard_b"}));
  EXPECT_EQ(manager->FindByTrackId(KCORE::Crc32String("0.yard_b"))->position.x, 20.0f);
  EXPECT_EQ(manager->FindByTrackId(12345u), nullptr);
  // The budget holds the level's own objects, not only the editor's.
  const EditorBudget level = TableBudget();
  // Without these two checks the comparison below could pass with two empty budgets.
  EXPECT_GT(level.statics, 0u);
  EXPECT_GT(level.dynamics, 0u);
  EXPECT_EQ(manager->GetBudget(), level);
  EXPECT_TRUE(manager->IsWithinLimits()) << "the sample level leaves room under the default limits: " << level.statics
                                         << " statics, " << level.dynamics << " dynamics, " << level.fragments
                                         << " fragments, " << level.lights << " lights, " << level.antiportals
                                         << " antiportals, " << level.volumes << " volumes";
  EditorLimits tight;
  // One less than the level already holds, so the limit is exceeded before anything is added.
  tight.maxStatics = static_cast<int32_t>(level.statics) - 1;
  manager->SetLimits(tight);
  EXPECT_FALSE(manager->IsWithinLimits()) << "the level alone is over a limit below its size";
}

TEST_F(EditorLevelObjects, EditingKeepsTheBudgetInStepWithTheLevelAndNeverBelowZero) {
  manager->WrapLevelObjects(catalogue);
  EditorObject* yardA = manager->FindByTrackId(KCORE::Crc32String("0.yard_a"));
  ASSERT_NE(yardA, nullptr);
  const EditorContentItem* crate = catalogue.FindItemBySaveId(101);
  ASSERT_NE(crate, nullptr);
  EditorObject* added = manager->CreateObject(crate, At(0, 0, 60));
  ASSERT_NE(added, nullptr);
  ASSERT_NE(added->sceneObject, nullptr);
  // Creating an object shows it at once and uses up the first clone name, although the record
  // still counts as unsynced.
  EXPECT_EQ(added->sceneObject->name, "cloned_obj_1");
  EXPECT_EQ(manager->GetBudget(), TableBudget());
  // Each pass shows unsynced records again, each under a new name.
  manager->MoveObject(yardA, {0, 0, 5});
  // Wrapped records start unsynced like created ones, so both yards and the added crate are shown
  // again, three in all.
  EXPECT_EQ(manager->SyncObjects(), 3u) << "the two new records and the moved one";
  EXPECT_EQ(manager->SyncObjects(), 0u);
  // One name went to the creation and three to the first pass; the second pass showed nothing and
  // used none, so the next is 5.
  EXPECT_EQ(manager->PeekCloneName(), "cloned_obj_5");
  // The yard started at z 30 and moved by 5. The scene object is read through the record again,
  // since showing it anew replaces the object behind it.
  EXPECT_EQ(yardA->sceneObject->placement.GetTranslation(), Vector3(-20, 0, 35));
  EXPECT_EQ(manager->GetBudget(), TableBudget());
  // Deleting keeps the level object's record; the budget follows the table.
  manager->DeleteObject(yardA);
  manager->DeleteObject(added);
  EXPECT_TRUE(yardA->deleted);
  // Of three records the added one is gone, while the deleted yard stays with its flag set, so
  // that its removal can be saved.
  EXPECT_EQ(manager->GetObjectCount(), 2u);
  // The other yard is unchanged and does not count as saved.
  EXPECT_EQ(manager->CountSavedObjects(), 1u) << "the deleted yard";
  EXPECT_EQ(manager->GetBudget(), TableBudget());
  // Deleting again changes nothing, and no counter goes below zero.
  manager->DeleteObject(yardA);
  EXPECT_EQ(manager->GetBudget(), TableBudget());
  manager->ClearAll();
  EXPECT_EQ(manager->GetObjectCount(), 0u);
  // Measured after the clearing, since the table may no longer hold what the level started with.
  const EditorBudget rest = TableBudget();
  EXPECT_EQ(manager->GetBudget(), rest);
  // A full recount must agree with the running totals, which shows that the edits did not let them
  // drift.
  manager->RecountBudget();
  EXPECT_EQ(manager->GetBudget(), rest);
}

TEST_F(EditorLevelObjects, RestoringTheLevelStateUndoesEveryEdit) {
  manager->WrapLevelObjects(catalogue);
  // Syncing first means the edits act on records that are already shown under clone names, not on
  // the level's first objects.
  manager->SyncObjects();
  EditorObject* yardA = manager->FindByTrackId(KCORE::Crc32String("0.yard_a"));
  EditorObject* yardB = manager->FindByTrackId(KCORE::Crc32String("0.yard_b"));
  // A copy, because the record's own position changes with the move below.
  const Vector3 placeA = yardA->position;
  manager->MoveObject(yardA, {1, 0, 0});
  manager->TurnObjectWorld(yardA, {0, 1, 0}, 1.0f);
  manager->DeleteObject(yardB);
  manager->CreateObject(catalogue.FindItemBySaveId(101), At(0, 0, 60));
  manager->SyncObjects();
  manager->RestoreLevelState();
  // The created crate is gone and both yards keep their records, so the pointers taken before the
  // restore may still be used.
  EXPECT_EQ(manager->GetObjectCount(), 2u);
  EXPECT_EQ(manager->CountSavedObjects(), 0u);
  EXPECT_EQ(yardA->position, placeA);
  EXPECT_FALSE(yardB->deleted);
  ASSERT_NE(yardB->sceneObject, nullptr) << "shown again";
  // Shown at its initial place, not merely unmarked as deleted.
  EXPECT_EQ(yardB->sceneObject->placement.GetTranslation(), yardB->initialPosition);
  EXPECT_EQ(manager->GetBudget(), TableBudget());
}

TEST_F(EditorLevelObjects, AFullObjectTableRefusesNewObjectsWithoutChangingAnything) {
  manager->WrapLevelObjects(catalogue);
  // Fill the table with empty nodes (no scene record: cheap to make).
  for (int32_t n = set_->GetNodeCount(); n < static_cast<int32_t>(KVISUAL::SceneObjectSet::kTableSize); ++n) {
    ASSERT_NE(set_->AddObject(0, "filler", Matrix4()), nullptr);
  }
  // Taken after the filling, so that only the refused creation could change these values. An
  // object needs a node in the table as well as a record, and when the node cannot be had the
  // record must not be left behind.
  const uint32_t before = manager->GetObjectCount();
  const EditorBudget budget = manager->GetBudget();
  EXPECT_EQ(manager->CreateObject(catalogue.FindItemBySaveId(101), Matrix4()), nullptr);
  EXPECT_EQ(manager->GetObjectCount(), before);
  EXPECT_EQ(manager->GetBudget(), budget);
}

}  // namespace

// An item's box comes from its scene: the rendered statics when it has any
// (a block, a tuft without collision), else every part with geometry (a
// stack of dynamic crates, an unrendered static), and a zero box, never an
// infinite one, when there is nothing. The ray test then finds each placed
// object that has a box.
TEST_F(EditorLevelObjects, PlacedItemsTakeTheirBoxFromWhatTheirSceneHolds) {
  // The unrendered static: one model of flags 0, written for the test and
  // kept open, so that the names below find it among the open blocks.
  const fs::path root = fs::path(testing::TempDir()) / ("editor_unrendered_" + std::to_string(::getpid()));
  fs::create_directories(root / "t");
  uint32_t unrendered = 0;
  {
    kvisual_test::SceneImage image;
    KVISUAL::ModelRecord& model = image.AddModel("unrendered_static");
    // With flags 0 the model is not among the rendered statics, so its box can only come from the
    // second choice, any part with geometry.
    model.flags = 0;
    model.transformation = Matrix4();
    // Centre first, then half extents; the matching case below expects the same numbers.
    const float box[6] = {0, 0.3f, 0, 0.6f, 0.3f, 0.2f};
    std::copy(box, box + 6, model.box);
    // Gives the model a shape entry, so that it counts as a part with geometry.
    KCORE::TypeRegistry::ResizeArray(&model.shape, 1);
    const KCORE::RecordTypeHandle* type = KCORE::TypeRegistry::FindLatest(KCORE::RecordTags::kScene);
    FILE* file = std::fopen((root / "t/unrendered.scne").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Only the write callback is filled in, as this stream is never read.
    static const KCORE::RecordStreamCallbacks callbacks = {nullptr, nullptr, nullptr, &WriteStream, nullptr, nullptr};
    KCORE::RecordIo io(&callbacks, file);
    EXPECT_TRUE(KCORE::TaggedTypeRegistry::WriteRecord(&image.Scene(), *type, io)) << io.error;
    // Closed before the record is opened by name, so the whole file is on disk by then.
    std::fclose(file);
    // The folder makes the relative name below resolvable and lasts only for this block. Later
    // look-ups of the same name rely on the record staying open.
    const KCORE::RecordFolder folder(root.string());
    unrendered = kkMemory::Open("t/unrendered.scne", KCORE::RecordTags::kScene);
  }
  fs::remove_all(root);
  ASSERT_NE(unrendered, 0u);

  struct Case {
    const char* scene;
    bool hasBox;
    Vector3 centre, half;
  };
  const Case cases[] = {
      {"data/art/editor_advanced/object/concrete_block.scne", true, {0, 0.5f, 0}, {2.0f, 0.5f, 0.4f}},
      {"data/art/editor_advanced/object/crate_stack.scne", true, {0, 1.0f, 0}, {1.05f, 1.0f, 0.5f}},
      {"data/art/editor_advanced/object/grass_tuft.scne", true, {0, 0.25f, 0}, {0.4f, 0.25f, 0.4f}},
      {"t/unrendered.scne", true, {0, 0.3f, 0}, {0.6f, 0.3f, 0.2f}},
      {"data/art/editor_advanced/object/no_such_object.scne", false, {}, {}},
  };
  // Counted up before use, so the items get ids 501 to 505, apart from the fixture's 101 and 150.
  int saveId = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const uint32_t record = kkMemory::Open(c.scene, KCORE::RecordTags::kScene);
    EXPECT_EQ(record != 0, c.hasBox);
    // Preset to 9 so that the missing scene has to overwrite both with zeros; leaving them alone
    // would fail the check.
    Vector3 centre(9, 9, 9), half(9, 9, 9);
    EXPECT_EQ(KVISUAL::ObjectLoader::GetSceneBounds(record, &centre, &half), c.hasBox);
    ExpectNear(centre, c.centre, 1e-4f, "scene centre");
    ExpectNear(half, c.half, 1e-4f, "scene half extents");
    // One closing for each opening. The unrendered scene stays available after this, because the
    // opening made at the top of the test is still held; creating the object below depends on
    // that.
    if (record) kkMemory::Close(record);

    // Placed from an item whose record the catalogue never resolved.
    EditorContentItem item;
    item.saveId = ++saveId;
    item.geometry = c.scene;
    const Vector3 at(500, 0, 500);
    EditorObject* object = manager->CreateObject(&item, Matrix4::Translation(at));
    // A missing scene does not refuse the object: the record is made, with no scene object and a
    // zero box.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->sceneObject != nullptr, c.hasBox);
    ExpectNear(object->boxCentre, c.centre, 1e-4f, "object centre");
    ExpectNear(object->boxHalfExtents, c.half, 1e-4f, "object half extents");
    // From 20 units south, looking north a little above the box's middle
    // (a zero box is a point, which only a ray through it would touch).
    Matrix4 camera;
    // The camera keeps the identity rotation, so it looks along +z. The 0.1 keeps the ray off the
    // zero box's point; the lowest real box is 0.5 high with its middle at 0.25, so the ray still
    // strikes it.
    camera.SetTranslation(at + Vector3(0, c.centre.y + 0.1f, -20));
    // The boxes are centred on z, so the near face lies half a depth closer than 20: the concrete
    // block gives 20 - 0.4 = 19.6. A miss returns the limit of 100.
    const float d = EditorObjectsManager::RayHitsObject(*object, camera, 100.0f);
    if (c.hasBox)
      EXPECT_NEAR(d, 20.0f - c.half.z, 1e-3f);
    else
      EXPECT_EQ(d, 100.0f);
    // Deleted before the item goes out of scope, as the object points to it.
    manager->DeleteObject(object);
  }
  // Ends the opening that kept the unrendered scene available to the cases.
  kkMemory::Close(unrendered);
}
