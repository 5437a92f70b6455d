/*
 * These tests sample small hand-made pose tables into a bone palette. A time and a mode select a
 * row, the row table names a key for each bone, and a child's key is added on top of its parent's
 * result. The last test goes through SetPose, which also places the instance, puts it on the
 * shared list of moved instances and passes the palette to an upload callback.
 */
#include "kvisual/pose/PoseSampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "kvisual/visibility/ModelInstance.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KVISUAL::PoseTable;

// Two bones (root and child); key k of every bone sits at x = k; rows pick
// key r for row r.
struct Fixture {
  Fixture() {
    for (int k = 0; k < 4; ++k) {
      // The second float is the x that the tests read back; the last four are a rotation that
      // turns nothing.
      const float key[8] = {0, float(k), 0, 0, 0, 0, 0, 1};
      keys.insert(keys.end(), key, key + 8);
    }
    table.boneCount = 2;
    table.firstFrame = 10;
    table.endFrame = 14;
    table.frameCount = 4;
    table.framesPerRowStep = 1;
    table.rows = 4;
    table.bones.resize(2);
    table.bones[1].parent = 0;
    for (auto& bone : table.bones) {
      // Both bones point into the same vector, so keys must not grow after this.
      bone.keys = keys.data();
      bone.keyCount = 4;
    }
    // One entry per bone and row, hence {r, r} for two bones.
    for (uint8_t r = 0; r < 4; ++r) table.rowTable.insert(table.rowTable.end(), {r, r});
  }
  float RootX() const { return palette[0].GetTranslation().x; }
  std::vector<float> keys;
  PoseTable table;
  Matrix4 palette[KVISUAL::kMaxPoseBones];
};

TEST(PoseSamplerTest, ModesPickRowsAndTheHierarchyAddsUp) {
  // Mode 0 stops at the ends, -1 giving row 0 and 2 giving the last row, 3. Mode 1 wraps: 1.25
  // gives row 1, a quarter of the four rows.
  struct Case {
    uint32_t mode;
    float time;
    float x;
  } cases[] = {{0, -1.0f, 0}, {0, 2.0f, 3}, {0, 0.5f, 1}, {1, 0.5f, 2}, {1, 1.25f, 1}, {2, 0.5f, 2}, {3, 1.5f, 2}};
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_TRUE(KVISUAL::SamplePose(f.table, Matrix4(), c.time, f.palette, c.mode)) << c.mode << " " << c.time;
    EXPECT_EQ(f.RootX(), c.x) << c.mode << " " << c.time;
    EXPECT_EQ(f.palette[1].GetTranslation().x, 2 * c.x);  // child's key on top of its parent's
  }
}

TEST(PoseSamplerTest, EmptyTablesAndZeroStepsDoNotDivideByZero) {
  Fixture f;
  // An empty frame range still samples in mode 0, while modes 1 and 3 report failure.
  f.table.endFrame = f.table.firstFrame;
  EXPECT_TRUE(KVISUAL::SamplePose(f.table, Matrix4(), 0.7f, f.palette, 0));
  EXPECT_FALSE(KVISUAL::SamplePose(f.table, Matrix4(), 0.7f, f.palette, 1));
  EXPECT_FALSE(KVISUAL::SamplePose(f.table, Matrix4(), 0.7f, f.palette, 3));
  Fixture g;
  g.table.framesPerRowStep = 0;
  EXPECT_TRUE(KVISUAL::SamplePose(g.table, Matrix4(), 1.0f, g.palette, 0));
  g.table.rows = 0;
  EXPECT_FALSE(KVISUAL::SamplePose(g.table, Matrix4(), 1.0f, g.palette, 0));
}

TEST(PoseSamplerTest, UnreachableBonesKeepTheirPaletteEntry) {
  Fixture f;
  // Parent 7 does not exist in a table of two bones. The call still succeeds, so callers must fill
  // such palette entries themselves.
  f.table.bones[1].parent = 7;
  f.palette[1] = Matrix4::Translation(Vector3(9, 9, 9));
  ASSERT_TRUE(KVISUAL::SamplePose(f.table, Matrix4(), 1.0f, f.palette, 0));
  EXPECT_EQ(f.palette[1].GetTranslation(), Vector3(9, 9, 9));
}

// The callback is a plain function without a context argument, so what it receives is kept in a
// static. The initial x of -1 tells "never called" from an uploaded 0.
struct Upload {
  static void Record(uint32_t skin, const Matrix4* palette, uint32_t count) {
    last().skin = skin;
    last().count = count;
    last().x = palette[0].GetTranslation().x;
  }
  static Upload& last() {
    static Upload upload;
    return upload;
  }
  uint32_t skin = 0, count = 0;
  float x = -1;
};

TEST(PoseSamplerTest, SetPosePlacesTheInstanceListsItOnceAndUploadsThePalette) {
  Fixture f;
  KVISUAL::ModelInstance instance;
  KVISUAL::PosedModelInstance posed;
  posed.skin = 5;
  posed.instance = &instance;
  posed.table = &f.table;
  posed.hasTable = 1;
  KVISUAL::SetBonePaletteUpload(&Upload::Record);
  // The list is shared by the whole program, so the test compares against its size beforehand.
  const std::size_t listed = KVISUAL::MovedInstances().size();
  posed.SetPose(Matrix4::Translation(Vector3(1, 2, 3)), 1.0f);
  posed.SetPose(Matrix4::Translation(Vector3(1, 2, 3)), -1.0f);
  EXPECT_EQ(KVISUAL::MovedInstances().size(), listed + 1);
  // The instance is a local variable and must leave the shared list before it is destroyed.
  instance.RemoveFromMovedList();
  KVISUAL::SetBonePaletteUpload(nullptr);
  EXPECT_EQ(instance.source, &posed.transform);
  EXPECT_EQ(posed.position, Vector3(1, 2, 3));
  EXPECT_EQ(instance.flags & 0x11u, 0x11u);
  EXPECT_EQ(Upload::last().skin, 5u);
  EXPECT_EQ(Upload::last().count, 2u);
  // 0 belongs to the second call's time of -1, and shows that the placement's x of 1 is not part
  // of the palette.
  EXPECT_EQ(Upload::last().x, 0.0f);
}

}  // namespace
