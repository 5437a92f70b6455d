// The record views against the registry's field tables, and the sample
// level's records as the converter writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kvisual/SampleRecords.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/material/MaterialSetup.h"
#include "kvisual/geometry/NormalPacking.h"
#include "kvisual/scene/ModelRecords.h"

using namespace KVISUAL;
using KCORE::MakeTag;
using KCORE::TypeRegistry::FindFieldOffset;

namespace {

// One row of the layout table: the tag and version select the registered type, and the size and
// the name and offset pairs come from the C++ struct that views it.
struct ViewCase {
  const char* tag;
  uint32_t version;
  size_t size;
  std::vector<std::pair<const char*, size_t>> fields;
};

// The code reads records by casting their bytes to these structs, so a struct that drifts from the
// registered layout would silently read the wrong fields. The size check covers the record as a
// whole, and the listed fields are samples: a member that grows or shrinks shifts the ones behind
// it.
TEST(ModelRecordViews, MatchTheRegisteredLayouts) {
  // A new version of a record needs its row changed here together with the struct. The offset of
  // "vertex h" is worked out by hand: it is the eighth vertex, so seven vertices of three 4-byte
  // floats come before it, 7 * 12 = 84 bytes.
  const ViewCase cases[] = {
      {"vert", 4, sizeof(VertexRecord), {{"normal", offsetof(VertexRecord, normal)},
                                         {"uv1", offsetof(VertexRecord, uv1)},
                                         {"bone weight", offsetof(VertexRecord, boneWeight)}}},
      {"btch", 2, sizeof(BatchRecord), {{"bounding box max", offsetof(BatchRecord, boundsMax)},
                                        {"material", offsetof(BatchRecord, material)},
                                        {"vertices", offsetof(BatchRecord, vertices)},
                                        {"triangles", offsetof(BatchRecord, triangles)}}},
      {"mesh", 0, sizeof(MeshRecord), {{"batches", offsetof(MeshRecord, batches)}}},
      {"pmsh", 0, sizeof(LodMeshRecord), {{"meshes", offsetof(LodMeshRecord, meshes)}}},
      {"mtrl", 6, sizeof(MaterialRecord), {{"shader id", offsetof(MaterialRecord, shaderId)},
                                           {"misc param 1", offsetof(MaterialRecord, misc1)},
                                           {"textures", offsetof(MaterialRecord, textures)},
                                           {"clutters", offsetof(MaterialRecord, clutters)}}},
      {"txtr", 0, sizeof(TextureRecord), {{"bitmap", offsetof(TextureRecord, bitmap)}}},
      {"cltr", 1, sizeof(ClutterRecord), {{"channel index", offsetof(ClutterRecord, channel)},
                                          {"scene", offsetof(ClutterRecord, scene)},
                                          {"object name", offsetof(ClutterRecord, objectName)}}},
      {"shpe", 1, sizeof(ShapeRecord), {{"data", offsetof(ShapeRecord, data)},
                                        {"boxes", offsetof(ShapeRecord, boxes)}}},
      {"kfra", 0, sizeof(KeyframeRecord), {{"translation", offsetof(KeyframeRecord, translation)},
                                           {"time", offsetof(KeyframeRecord, time)}}},
      {"anim", 0, sizeof(AnimationRecord), {{"keyframes", offsetof(AnimationRecord, keyframes)}}},
      {"bone", 0, sizeof(BoneRecord), {{"transformation", offsetof(BoneRecord, transformation)},
                                       {"keyframes", offsetof(BoneRecord, keyframes)}}},
      {"skin", 0, sizeof(SkinRecord), {{"skinBones", offsetof(SkinRecord, bones)}}},
      {"dmmy", 0, sizeof(DummyRecord), {{"name", offsetof(DummyRecord, name)}}},
      {"modl", 1, sizeof(ModelRecord), {{"transformation", offsetof(ModelRecord, transformation)},
                                        {"aabb", offsetof(ModelRecord, box)},
                                        {"base mesh", offsetof(ModelRecord, baseMesh)},
                                        {"dummies", offsetof(ModelRecord, dummies)},
                                        {"flags", offsetof(ModelRecord, flags)},
                                        {"heading", offsetof(ModelRecord, heading)}}},
      {"ltpd", 1, sizeof(LightRecord), {{"color", offsetof(LightRecord, color)},
                                        {"attenuation end", offsetof(LightRecord, attenuationEnd)},
                                        {"hotspotsize", offsetof(LightRecord, hotspotSize)},
                                        {"group", offsetof(LightRecord, group)}}},
      {"ssce", 2, sizeof(SubsceneRecord), {{"name", offsetof(SubsceneRecord, name)},
                                           {"subscene", offsetof(SubsceneRecord, subscene)}}},
      {"aprl", 0, sizeof(AntiportalRecord), {{"vertex a", offsetof(AntiportalRecord, vertices)},
                                             {"vertex h", offsetof(AntiportalRecord, vertices) + 7 * 12}}},
      {"scne", 6, sizeof(SceneRecord), {{"antiportals", offsetof(SceneRecord, antiportals)},
                                        {"trigger volumes", offsetof(SceneRecord, triggerVolumes)}}},
  };
  for (const ViewCase& c : cases) {
    const KCORE::RecordType* type = KCORE::TypeRegistry::Find(MakeTag(c.tag), c.version);
    // An unknown type ends the test here, because the checks below dereference the pointer.
    ASSERT_NE(type, nullptr) << c.tag;
    EXPECT_EQ(type->size, c.size) << c.tag;
    for (const auto& [name, offset] : c.fields) {
      EXPECT_EQ(FindFieldOffset(*type, name), static_cast<int>(offset)) << c.tag << " " << name;
    }
  }
}

// Opens records below the sample root. The files member is constructed before SetUp and destroyed
// after TearDown, so it outlives the registry's use. A test has to close each slot it opens, or
// TearDown reports it.
class SampleLevel : public testing::Test {
 protected:
  void SetUp() override { KCORE::TaggedTypeRegistry::Initialize(true); }
  void TearDown() override {
    // The scene test calls Close once, though its bitmap and clutter scene were opened along with
    // it, so a count of zero also shows that closing a scene releases what it refers to.
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
};

// Walks the models in order and returns the first whose name matches exactly, or null when there
// is none. The pointer leads into the scene's own data, so it must not be used after the scene's
// slot is closed.
const ModelRecord* FindModel(const SceneRecord& scene, const std::string& name) {
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    if (name == TextOf(model.name)) return &model;
  }
  return nullptr;
}

// Opens the scene once and follows its records down from the counts to single vertices, materials
// and lights. The numbers belong to the sample level, so a change to that level has to be matched
// here.
TEST_F(SampleLevel, ConvertedSceneHoldsTheLevel) {
  const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
  ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
  const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
  // ground, road, meadow, three buildings, tower, a crate with two debris
  // planks, a second crate, four unrendered camera markers, two traffic
  // lanes; the far ground, road markings, kerbs, lamp posts, guard rails,
  // trees, cones and bins.
  EXPECT_EQ(scene.models.count, 25u);
  // The markers are not drawn, but they must survive conversion as models because they are found
  // by name.
  for (const char* marker : {"resultcamera", "resultcamera_target", "pitcamera", "pitcamera_target"}) {
    EXPECT_NE(FindModel(scene, marker), nullptr) << marker;
  }
  // The loop above uses EXPECT, which lets the test go on after a failure, so the pointer is
  // tested before use.
  if (const ModelRecord* camera = FindModel(scene, "resultcamera")) {
    EXPECT_FLOAT_EQ(camera->transformation.GetTranslation().y, 5.0f);
  }
  // The gate's and the bridge's three.
  EXPECT_EQ(scene.triggerVolumes.count, 4u);
  EXPECT_EQ(scene.lights.count, 4u);
  EXPECT_EQ(scene.antiportals.count, 4u);

  const ModelRecord* crate = FindModel(scene, "crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_STREQ(TextOf(crate->dynamicType), "crate");
  EXPECT_EQ(crate->flags, 0u);
  // Elements 12 to 14 of the matrix hold the translation, so these are the crate's y and z.
  EXPECT_FLOAT_EQ(crate->transformation.m[13], 1.5f);
  EXPECT_FLOAT_EQ(crate->transformation.m[14], -75.0f);
  // A model that has just been loaded has no setup attached yet.
  EXPECT_EQ(crate->setup, nullptr);

  const ModelRecord* ground = FindModel(scene, "ground");
  ASSERT_NE(ground, nullptr);
  EXPECT_STREQ(TextOf(ground->dynamicType), "static");
  // The whole value is compared, so the rendered flag must be the only one set.
  EXPECT_EQ(ground->flags, kModelRendered);
  // The counts are asserted before ElementAt takes element 0, so a missing mesh stops the test
  // instead of being read.
  ASSERT_EQ(ground->baseMesh.count, 1u);
  const auto& lod = ElementAt<LodMeshRecord>(ground->baseMesh, 0);
  ASSERT_EQ(lod.meshes.count, 1u);
  const auto& batch = ElementAt<BatchRecord>(ElementAt<MeshRecord>(lod.meshes, 0).batches, 0);
  // These counts fit a grid of 8 by 8 squares: 9 * 9 = 81 vertices and 8 * 8 * 2 = 128 triangles.
  EXPECT_EQ(batch.vertices.count, 81u);
  EXPECT_EQ(batch.triangles.count, 128u);
  // The corner vertex decodes back to (-100, 0, -100) within the quantisation step.
  const auto& corner = ElementAt<VertexRecord>(batch.vertices, 0);
  // A stored position is a quantised number. The first three bias values are the offsets for x, y
  // and z, and the fourth is one scale shared by the axes, so the coordinate is offset + stored *
  // scale.
  EXPECT_NEAR(batch.bias[0] + corner.position[0] * batch.bias[3], -100.0f, 0.01f);
  EXPECT_NEAR(batch.bias[2] + corner.position[2] * batch.bias[3], -100.0f, 0.01f);

  // The meadow's material names its distribution map and its grass layer;
  // the references were opened with the scene.
  const ModelRecord* meadow = FindModel(scene, "meadow");
  ASSERT_NE(meadow, nullptr);
  const auto& meadowBatch = ElementAt<BatchRecord>(
      ElementAt<MeshRecord>(ElementAt<LodMeshRecord>(meadow->baseMesh, 0).meshes, 0).batches, 0);
  const auto& material = ElementAt<MaterialRecord>(meadowBatch.material, 0);
  EXPECT_STREQ(TextOf(material.name), "meadow_grass");
  ASSERT_EQ(material.textures.count, 2u);  // its colour and its distribution map
  // The entry is looked up by its slot and not by its index, so the order of the two textures does
  // not matter.
  const TextureRecord* mapEntry = TextureEntry(material, kTextureDisplacement);
  ASSERT_NE(mapEntry, nullptr);
  const auto& map = *mapEntry;
  // Slot 0 means that no block is open, so a nonzero slot shows the reference was resolved when
  // the scene was opened.
  ASSERT_NE(map.bitmap.slot, 0u);
  const auto* bitmap = static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(map.bitmap.slot));
  EXPECT_EQ(bitmap->type, KCORE::kBitmapTga);
  // A TGA header takes 18 bytes, and 8 by 8 pixels of 4 bytes add 256, which makes 274.
  EXPECT_EQ(bitmap->body.count, 18u + 8 * 8 * 4);
  ASSERT_EQ(material.clutters.count, 1u);
  const auto& layer = ElementAt<ClutterRecord>(material.clutters, 0);
  EXPECT_FLOAT_EQ(layer.density, 0.25f);
  EXPECT_EQ(layer.channel, 1);
  EXPECT_EQ(layer.orientation, 1);
  EXPECT_STREQ(TextOf(layer.objectName), "grass_tuft");
  ASSERT_NE(layer.scene.slot, 0u);
  // The clutter layer refers to a complete scene of its own, and its object name picks a model
  // inside that scene.
  const auto& clutterScene = *static_cast<SceneRecord*>(kkMemory::GetData(layer.scene.slot));
  ASSERT_EQ(clutterScene.models.count, 1u);
  EXPECT_STREQ(TextOf(ElementAt<ModelRecord>(clutterScene.models, 0).name), "grass_tuft");

  // The spot light looks down: its local -Y axis is world -Y.
  bool foundSpot = false;
  for (uint32_t i = 0; i < scene.lights.count; ++i) {
    const auto& light = ElementAt<LightRecord>(scene.lights, i);
    // A light without a hotspot is not a spot light and is passed over. The foundSpot flag keeps
    // the test from succeeding when the loop checks nothing.
    if (light.hotspotSize <= 0.0f) continue;
    foundSpot = true;
    // 57.2958 is one radian in degrees, so the record holds the angle in degrees.
    EXPECT_NEAR(light.hotspotSize, 57.2958f, 0.01f);
    EXPECT_NEAR(light.transformation.m[5], 1.0f, 1e-5f);
    EXPECT_EQ(light.group, 1u);
  }
  EXPECT_TRUE(foundSpot);

  // The tower's antiportal is a box of eight world-space corners.
  const auto& tower = ElementAt<AntiportalRecord>(scene.antiportals, 3);
  // A nonzero value marks the box form, in which all eight vertices count.
  EXPECT_NE(tower.zeroForPlane, 0u);
  EXPECT_FLOAT_EQ(tower.vertices[0][0], 38.0f);
  EXPECT_FLOAT_EQ(tower.vertices[7][2], 38.0f);
  kkMemory::Close(slot);
}

// Sends each normal through the whole chain: packed as in the file, repacked, then decoded to
// floats. The cases cover axes, a negative component and mixed directions.
TEST(NormalPacking, RepackedNormalsDecodeToTheFileNormal) {
  const float cases[][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0.6f, -0.8f, 0}, {-0.577f, 0.577f, 0.577f}};
  for (const auto& n : cases) {
    float x, y, z;
    DecodeRepackedNormal(RepackNormal(PackFileNormal(n[0], n[1], n[2])), &x, &y, &z);
    // The tolerance is one quantisation step. The x and y components have 1023 steps on each side
    // of zero and z has 511, so z gets the wider margin.
    EXPECT_NEAR(x, n[0], 1.0f / 1023) << n[0] << " " << n[1] << " " << n[2];
    EXPECT_NEAR(y, n[1], 1.0f / 1023);
    EXPECT_NEAR(z, n[2], 1.0f / 511);
  }
  // Up is (0, 1023, 0) biased to (1023, 2046, 511): bytes 127, 255, 127 and
  // (3 << 6 | 6 << 3 | 7); the three high-order bytes read as a byte normal.
  const uint32_t up = RepackNormal(PackFileNormal(0, 1, 0));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&up);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2], 127);
  EXPECT_EQ(bytes[3], (3 << 6) | (6 << 3) | 7);
}

}  // namespace
