// Clutter generation: candidates by area, acceptance by the distribution map,
// the split tree, the group models and their instances.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "kcore/math/Quaternion.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/material/MaterialSetup.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/clutter/ClutterScatter.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/geometry/NormalPacking.h"

using namespace KVISUAL;
using KCORE::Vector3;
using kvisual_test::FirstBatch;
using kvisual_test::SceneImage;

namespace {

// A flat rectangle of w x d on y = 0 as two triangles, normals up (repacked).
void MakeRectangle(BatchRecord& batch, int16_t w, int16_t d) {
  SceneImage::FillBatch(batch, 4, 2, 15);
  // Corners run around the rectangle from the origin, and the position keeps whole units, so w and
  // d are the real side lengths.
  const int16_t corners[4][2] = {{0, 0}, {w, 0}, {w, d}, {0, d}};
  for (uint32_t i = 0; i < 4; ++i) {
    VertexRecord& v = ElementAt<VertexRecord>(batch.vertices, i);
    v.position[0] = corners[i][0];
    v.position[1] = 0;
    v.position[2] = corners[i][1];
    v.normal = RepackNormal(PackFileNormal(0, 1, 0));
    // The coordinates run from 0 to 2048 across the rectangle whatever its size: with w = 5 the
    // far corner gets 5 * 2048 / 5 = 2048.
    v.uv1[0] = static_cast<int16_t>(corners[i][0] * 2048 / w);
    v.uv1[1] = static_cast<int16_t>(corners[i][1] * 2048 / d);
  }
  // Both triangles share the diagonal from corner 0 to corner 2 and have half the area each, so 5
  // x 2 gives area sums of 5 and 10.
  const uint16_t tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (uint32_t t = 0; t < 2; ++t) {
    TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
    tri.a = tris[t][0];
    tri.b = tris[t][1];
    tri.c = tris[t][2];
  }
}

ClutterRecord Layer(float density, int32_t channel = 0) {
  // Fields not set below stay zero, so a test depends on the density and the channel it passes.
  ClutterRecord layer{};
  layer.density = density;
  layer.channel = channel;
  layer.blendingDistanceMin = 20;
  layer.blendingDistanceMax = 40;
  return layer;
}

// Runs one layer with a freshly seeded generator, so equal input gives equal points. The optional
// count is of candidates, before the map has rejected any, while the returned vector holds those
// kept.
std::vector<ClutterPoint> Scatter(const BatchRecord& batch, const ClutterRecord& layer, const ClutterMap& map,
                                  int64_t* candidates = nullptr) {
  KCORE::RandomMT random(0);
  std::vector<ClutterPoint> kept;
  const int64_t n = ScatterClutterLayer(batch, TriangleAreaSums(batch), layer, map, random, kept);
  if (candidates) *candidates = n;
  return kept;
}

// The number of candidates is area times density, here 10 * 0.5 = 5, and an empty map rejects none
// of them.
TEST(Clutter, CandidatesFollowTheAreaAndRepeatExactly) {
  SceneImage image;
  BatchRecord& batch = FirstBatch(image.AddModel("floor"));
  MakeRectangle(batch, 5, 2);  // area 10
  EXPECT_FLOAT_EQ(TriangleAreaSums(batch).back(), 10.0f);
  int64_t candidates = 0;
  const std::vector<ClutterPoint> first = Scatter(batch, Layer(0.5f), ClutterMap{}, &candidates);
  EXPECT_EQ(candidates, 5);
  ASSERT_EQ(first.size(), 5u) << "without a map every candidate is kept";
  for (const ClutterPoint& p : first) {
    EXPECT_GE(p.position[0], 0.0f);
    EXPECT_LE(p.position[0], 5.0f);
    EXPECT_GE(p.position[2], 0.0f);
    EXPECT_LE(p.position[2], 2.0f);
    EXPECT_FLOAT_EQ(p.position[1], 0.0f);
    // The normal has been through its packed form, hence the wider tolerance.
    EXPECT_NEAR(p.direction[1], 1.0f, 1e-3f) << "the direction follows the surface normal";
    EXPECT_FLOAT_EQ(p.scale, 1.0f);
  }
  const std::vector<ClutterPoint> again = Scatter(batch, Layer(0.5f), ClutterMap{});
  ASSERT_EQ(again.size(), first.size());
  // Comparing bytes asks for bit-equal points, stricter than the float checks above, so a changed
  // order of random draws would show.
  EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(ClutterPoint)), 0);
  // A density beyond all reason is refused without drawing points.
  EXPECT_EQ(Scatter(batch, Layer(1e30f), ClutterMap{}, &candidates).size(), 0u);
  // The -1 sets a refusal apart from a layer that merely has no candidates.
  EXPECT_EQ(candidates, -1);
}

TEST(Clutter, TheMapChannelDecidesAndItsFourthValueScales) {
  // One column of two texels: bytes 0-3 of each.
  const uint8_t texels[] = {10, 20, 30, 40, 0, 255, 0, 128};
  // A column one texel wide makes u irrelevant, so the cases test how v picks the row.
  const ClutterMap map{1, 2, texels};
  struct Case {
    float u, v;
    float values[4];
  };
  // Texel bytes come out with the first and third swapped: 10, 20, 30, 40 reads as 30, 20, 10, 40,
  // each over 255. For the row, v 0.5 gives 0.5 * 2 = 1, and v 1.5 gives 3, which wraps to 1.
  const Case cases[] = {
      {0.0f, 0.0f, {30 / 255.f, 20 / 255.f, 10 / 255.f, 40 / 255.f}},
      {0.7f, 0.5f, {0, 1, 0, 128 / 255.f}},
      {-0.25f, -0.25f, {0, 1, 0, 128 / 255.f}},  // wraps: row floor(1023.75 * 2) % 2 = 1
      {0.0f, 1.5f, {0, 1, 0, 128 / 255.f}},
  };
  for (const Case& c : cases) {
    float values[4];
    SampleClutterMap(map, c.u, c.v, values);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(values[k], c.values[k]) << c.u << "," << c.v << " value " << k;
  }

  SceneImage image;
  BatchRecord& batch = FirstBatch(image.AddModel("floor"));
  // An area of 100 at density 1 gives 100 candidates, so the kept count reads as a percentage.
  MakeRectangle(batch, 10, 10);
  // One texel covers the whole floor, so acceptance does not depend on where a candidate falls:
  // value 0 is 0, value 1 is 1, and the fourth, about 0.5, becomes the scale.
  const uint8_t green[] = {0, 255, 0, 128};
  const ClutterMap greenMap{1, 1, green};
  EXPECT_EQ(Scatter(batch, Layer(1.0f, 0), greenMap).size(), 0u) << "value 0 is zero everywhere";
  const std::vector<ClutterPoint> kept = Scatter(batch, Layer(1.0f, 1), greenMap);
  EXPECT_EQ(kept.size(), 100u) << "value 1 is one everywhere";
  EXPECT_FLOAT_EQ(kept[0].scale, 128 / 255.f);
}

// An upright point at full size, so the tree tests need to think about positions alone.
ClutterPoint PointAt(float x, float y, float z) {
  ClutterPoint p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.direction[1] = 1.0f;
  p.scale = 1.0f;
  return p;
}

int LeafPoints(const std::vector<ClutterNode>& nodes) {
  int total = 0;
  // Inner nodes are left out because their points belong to the leaves below them and would be
  // counted twice.
  for (const ClutterNode& n : nodes) total += n.IsLeaf() ? n.count : 0;
  return total;
}

// Splitting depends on two things, the number of points and the room they take up, and the three
// blocks test one close group, one long group and one that cannot be divided.
TEST(Clutter, TheSplitTreeGroupsPointsCompactly) {
  const Vector3 modelHalf(0.5f, 0.25f, 0.5f);
  // Ten points within 40 units: the root stays one group, boxed by its points.
  {
    std::vector<ClutterPoint> points;
    // Points at x 0, 4, up to 36 give a centre and half extent of 18.
    for (int i = 0; i < 10; ++i) points.push_back(PointAt(i * 4.0f, 0, 0));
    std::vector<ClutterNode> nodes;
    BuildClutterTree(points, 20, modelHalf, nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].centre, Vector3(18, 0, 0));
    // A root that stays whole is boxed by its points alone; modelHalf is not added as it is for
    // the children below.
    EXPECT_EQ(nodes[0].halfExtent, Vector3(18, 0, 0));
  }
  // Ten points over 60 units: the root splits although it holds fewer than 20.
  {
    std::vector<ClutterPoint> points;
    // The points lie at 0, 6, 12, 18, 24 and then 31, 37, 43, 49, 55. They add up to 275, so the
    // mean is 27.5, with five points on each side.
    for (int i = 0; i < 10; ++i) points.push_back(PointAt(i * 6.0f + (i > 4 ? 1.0f : 0.0f), 0, 1.0f));
    std::vector<ClutterNode> nodes;
    BuildClutterTree(points, 20, modelHalf, nodes);
    ASSERT_EQ(nodes.size(), 3u);
    // The points spread along x alone, so that is the axis chosen.
    EXPECT_EQ(nodes[0].axis[0], 1.0f);
    EXPECT_FLOAT_EQ(nodes[0].splitValue, 27.5f);
    EXPECT_EQ(nodes[1].count, 5);
    EXPECT_EQ(nodes[2].count, 5);
    EXPECT_EQ(nodes[1].parent, 0);
    // The first child's box runs from the points' minimum to the mean, grown by the model.
    EXPECT_EQ(nodes[1].centre, Vector3(13.75f, 0, 1));
    // From 0 to 27.5 the half extent is 13.75, plus the model's 0.5 makes 14.25. In y and z the
    // points have no spread and just the model's half size is left.
    EXPECT_EQ(nodes[1].halfExtent, Vector3(14.25f, 0.25f, 0.5f));
    // The first child's points must come first in the array, because instances are later made from
    // a run of points.
    for (int i = 0; i < 5; ++i) EXPECT_LT(points[i].position[0], 27.5f);
    EXPECT_EQ(LeafPoints(nodes), 10);
  }
  // Thousands of points in one place cannot split apart: the tree stops at 256 nodes.
  {
    // The mean of equal points is the point itself, so a split never separates them and the count
    // stays above 20; only the node limit ends the work.
    std::vector<ClutterPoint> points(5000, PointAt(3, 0, 3));
    std::vector<ClutterNode> nodes;
    BuildClutterTree(points, 20, modelHalf, nodes);
    EXPECT_LE(nodes.size(), kMaxClutterNodes);
    // A root plus two children for each split makes an odd count, so the tree may end just under
    // the limit instead of on it.
    EXPECT_GE(nodes.size(), kMaxClutterNodes - 2);
    // Reaching the limit must not lose points: those not divided further stay in a leaf.
    EXPECT_EQ(LeafPoints(nodes), 5000);
  }
  EXPECT_EQ(ClutterGroupLimit(10, 0.5f), 20u);
  // Ten times the points at the same density give ten times the limit, while a density of zero
  // falls back to 20.
  EXPECT_EQ(ClutterGroupLimit(100, 0.5f), 200u);
  EXPECT_EQ(ClutterGroupLimit(100, 0.0f), 20u);
}

// First turns a group into a model of the scene, then a group's points into instances placed
// relative to that model.
TEST(Clutter, GroupsBecomeNumberedModelsWithTurnedInstances) {
  SceneImage image;
  ModelRecord& meadow = image.AddModel("meadow");
  meadow.transformation = KCORE::Matrix4::Translation({100, 0, 50});
  meadow.flags = kModelRendered;
  ClutterNode group;
  group.centre = Vector3(4, 0, 2);
  group.halfExtent = Vector3(3, 1, 3);
  uint32_t counter = 0;
  // The source model has index 0, so the new ones get 1 and 2. The counter goes up with each, and
  // the number in the name is its value before that: the second model is number 1.
  ASSERT_EQ(AppendClutterModel(image.Scene().models, 0, group, &counter), 1);
  ASSERT_EQ(AppendClutterModel(image.Scene().models, 0, group, &counter), 2);
  EXPECT_EQ(counter, 2u);
  const ModelRecord& second = ElementAt<ModelRecord>(image.Scene().models, 2);
  EXPECT_STREQ(TextOf(second.name), "meadow.1.clutter");
  EXPECT_STREQ(TextOf(second.dynamicType), "static");
  // The group's centre (4, 0, 2) is in the meadow's space, and the meadow's offset (100, 0, 50)
  // takes it into the world.
  EXPECT_EQ(second.transformation.GetTranslation(), Vector3(104, 0, 52));
  EXPECT_EQ(second.flags, kModelRendered);
  EXPECT_FLOAT_EQ(second.box[3], 3.0f);
  ASSERT_EQ(second.baseMesh.count, 1u);
  EXPECT_EQ(ElementAt<LodMeshRecord>(second.baseMesh, 0).meshes.count, 1u);
  // The counts cannot be negative, so a sum of zero means that none of these parts was carried
  // over.
  EXPECT_EQ(second.damageMesh.count + second.shape.count + second.animation.count + second.dummies.count, 0u);

  // One upright point and one leaning by 45 degrees at half size, to show that direction and scale
  // are taken from the point.
  std::vector<ClutterPoint> points = {PointAt(5, 0, 2), PointAt(3, 1, 2)};
  const Vector3 tilted = Vector3(1, 1, 0).Normalized();
  std::memcpy(points[1].direction, &tilted, sizeof tilted);
  points[1].scale = 0.5f;
  KCORE::RandomMT clutterRandom(0), yawRandom(7);
  ClutterInstance instances[2];
  MakeClutterInstances(points.data(), 2, 1, group.centre, clutterRandom, yawRandom, instances);
  // Positions are stored relative to the group's centre: 5 - 4 = 1 in x and 2 - 2 = 0 in z.
  EXPECT_EQ(Vector3(instances[0].position[0], instances[0].position[1], instances[0].position[2]), Vector3(1, 0, 0));
  // The random factor only shrinks a plant, so the second one, with a point scale of 0.5, never
  // exceeds that.
  EXPECT_GE(instances[0].scale, 0.7f);
  EXPECT_LE(instances[0].scale, 1.0f);
  EXPECT_LE(instances[1].scale, 0.5f);
  for (int i = 0; i < 2; ++i) {
    const KCORE::Quaternion q(instances[i].rotation[0], instances[i].rotation[1], instances[i].rotation[2],
                              instances[i].rotation[3]);
    // Turning the up vector shows the lean without the random yaw, since a spin about the plant's
    // own axis leaves that axis where it is.
    const Vector3 up = q.Rotate(Vector3(0, 1, 0));
    const Vector3 d(points[i].direction[0], points[i].direction[1], points[i].direction[2]);
    EXPECT_NEAR((up - d).Length(), 0.0f, 1e-5f) << "instance " << i << " stands along its direction";
  }
  EXPECT_FLOAT_EQ(instances[0].rotation[0], 0.0f) << "upright: a yaw only";
}

TEST(Clutter, InstancedDrawRecordsDrawTheClutterModel) {
  // The pools must exist before a batch is built, and being declared first they are also the last
  // to go.
  kvisual_test::PoolScope pools(64 << 10, 16 << 10);
  ASSERT_TRUE(pools.ok);
  SceneImage image;
  BatchRecord& tuft = FirstBatch(image.AddModel("tuft", 8, 4));
  KCORE::ModelPartParams* source = BagModelSetup::BuildBatch(tuft);
  ASSERT_NE(source, nullptr);
  ClutterInstance instances[3] = {};
  const ClutterRecord layer = Layer(1.0f);
  KCORE::ModelPartParams* record =
      BuildClutterDrawRecord(*source, ElementAt<MaterialRecord>(tuft.material, 0), layer, instances, 3);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->IsInstanced());
  EXPECT_EQ(record->instanceCount, 3u);
  EXPECT_EQ(record->GetBucket(), 16u);
  // The instanced record draws the source's indices, so it adds no index data of its own.
  EXPECT_EQ(record->startIndex, source->startIndex);
  // The instance data lives in a vertex block of its own, registered to the new record.
  EXPECT_EQ(BagModelSetup::FindVertexBlockOwner(record->instanceOffset), record);
  const uint32_t blocks = BagModelSetup::GetVertexAllocator()->GetBlockCount();
  BagModelSetup::ReleaseBatch(record);
  // Releasing the instanced record gives back exactly one vertex block, the one with its
  // instances.
  EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), blocks - 1);
  EXPECT_EQ(BagModelSetup::GetIndexAllocator()->GetBlockCount(), 1u) << "the model's geometry stays";
  // The source goes last, because the instanced record uses its geometry.
  BagModelSetup::ReleaseBatch(source);
}

// The texels of an uncompressed 32-bit TGA, as the map reader would keep them.
bool ReadTgaTexels(const KCORE::BitmapRecord& bitmap, ClutterMap* map, std::vector<uint8_t>* storage) {
  const auto* bytes = static_cast<const uint8_t*>(bitmap.body.data);
  // A TGA header is 18 bytes long; byte 2 is the image type, where 2 means uncompressed true
  // colour, and byte 16 is the bits per pixel.
  if (bitmap.body.count < 18 || bytes[2] != 2 || bytes[16] != 32) return false;
  // Width and height are stored low byte first, so each is put together from two bytes.
  map->width = bytes[12] | bytes[13] << 8;
  map->height = bytes[14] | bytes[15] << 8;
  const size_t size = size_t{map->width} * map->height * 4;
  // Byte 0 is the length of an optional text between header and texels, so the data starts at 18
  // plus that length.
  if (bitmap.body.count < 18 + bytes[0] + size) return false;
  storage->assign(bytes + 18 + bytes[0], bytes + 18 + bytes[0] + size);
  // The map only points into the storage, which must outlive it and must not be resized while the
  // map is in use.
  map->texels = storage->data();
  return true;
}

TEST(Clutter, SampleMeadowScattersThinningGrass) {
  KCORE::TaggedTypeRegistry::Initialize(true);
  // The hooks go in before the scene is opened and come out after it is closed, and the inner
  // block makes sure the file root is gone by then.
  BagModelSetup::InstallRecordHooks();
  {
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
    // Slot 0 means that opening failed; going on would read a scene that is not there.
    ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
    const ModelRecord* meadow = FindModelByName(scene, "meadow");
    ASSERT_NE(meadow, nullptr);
    const BatchRecord& batch = FirstBatch(const_cast<ModelRecord&>(*meadow));
    const MaterialRecord& material = ElementAt<MaterialRecord>(batch.material, 0);
    const ClutterRecord& layer = ElementAt<ClutterRecord>(material.clutters, 0);
    const TextureRecord* mapEntry = TextureEntry(material, kTextureDisplacement);
    ASSERT_NE(mapEntry, nullptr);
    const auto& mapTexture = *mapEntry;
    ClutterMap map;
    std::vector<uint8_t> texels;
    ASSERT_TRUE(ReadTgaTexels(*static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(mapTexture.bitmap.slot)), &map,
                              &texels));
    // The set-up's own reader gives the same texels through the image loader,
    // rows top first.
    const auto& bitmap = *static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(mapTexture.bitmap.slot));
    ClutterMap loaded;
    ASSERT_TRUE(ReadClutterMapImage(bitmap, &loaded));
    ASSERT_EQ(loaded.width, map.width);
    ASSERT_EQ(loaded.height, map.height);
    // Bit 0x20 of byte 17 says that the first stored row is the top one; without it the rows are
    // stored from the bottom up.
    const bool topFirst = (static_cast<const uint8_t*>(bitmap.body.data)[17] & 0x20) != 0;
    for (uint32_t row = 0; row < map.height; ++row) {
      // In a bottom-up image of height 4, row 0 is stored as row 3 and row 3 as row 0.
      const uint32_t stored = topFirst ? row : map.height - 1 - row;
      ASSERT_EQ(std::memcmp(loaded.texels + size_t{row} * map.width * 4, map.texels + size_t{stored} * map.width * 4,
                            map.width * 4),
                0)
          << "row " << row;
    }
    // This copies the record, not its texels, so pointing the copy at junk leaves the loaded
    // bitmap alone. Four bytes are too short even for a header.
    KCORE::BitmapRecord broken = bitmap;
    const uint8_t junk[4] = {1, 2, 3, 4};
    broken.body.data = const_cast<uint8_t*>(junk);
    broken.body.count = 4;
    EXPECT_FALSE(ReadClutterMapImage(broken, &loaded)) << "a truncated image is refused";

    int64_t candidates = 0;
    std::vector<ClutterPoint> kept = Scatter(batch, layer, map, &candidates);
    EXPECT_EQ(candidates, 450);  // 60 x 30 units at 0.25 per unit
    EXPECT_GT(kept.size(), 100u);
    EXPECT_LT(kept.size(), 400u) << "the map thins the grass";
    // Unlike the tests without a map, the scale here comes from the fourth value of the meadow's
    // map, which is 200 where the first kept point lies.
    EXPECT_FLOAT_EQ(kept[0].scale, 200 / 255.f);
    // The plant's model comes from a scene of its own that the layer refers to, not from the
    // meadow's scene.
    const auto* clutterScene = static_cast<const SceneRecord*>(kkMemory::GetData(layer.scene.slot));
    const ModelRecord* tuft = FindModelByName(*clutterScene, TextOf(layer.objectName));
    ASSERT_NE(tuft, nullptr);
    std::vector<ClutterNode> nodes;
    BuildClutterTree(kept, ClutterGroupLimit(static_cast<uint32_t>(kept.size()), layer.density),
                     Vector3(tuft->box[3], tuft->box[4], tuft->box[5]), nodes);
    int groups = 0;
    for (const ClutterNode& node : nodes) {
      // Inner nodes and empty leaves hold nothing to draw, so they do not count as groups.
      if (!node.IsLeaf() || node.count == 0) continue;
      ++groups;
      // A leaf may span up to 50 units, so its half extent is at most 25 plus the plant's own half
      // size.
      EXPECT_LE(node.halfExtent.x, 25.0f + tuft->box[3]);
    }
    EXPECT_GT(groups, 1) << "the meadow is over 50 units long";
    EXPECT_EQ(LeafPoints(nodes), static_cast<int>(kept.size()));
    // Closed after the last use of meadow, material and tuft, which all point into loaded records.
    kkMemory::Close(slot);
  }
  BagModelSetup::RemoveRecordHooks();
  KCORE::TaggedTypeRegistry::Shutdown();
}

}  // namespace
