// The object loader over scenes written for the test: naming rules, '$'
// groups, headings and markers, the trees static objects go to, lights,
// antiportals, trigger volumes, route segments, separate subscenes, shared
// children, the editor's add and delete, pre-loading and scene bounds.

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "kcore/container/Hash.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/loader/LevelRecords.h"
#include "support/FatalCapture.h"

using namespace KVISUAL;
using KCORE::TypeRegistry::ResizeArray;
using KCORE::TypeRegistry::SetString;

namespace {

namespace fs = std::filesystem;

// With an element size of 1, fwrite returns the number of bytes written, so a short write reaches
// the record writer as a smaller count.
uint32_t WriteStream(void* stream, const void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fwrite(address, 1, count, static_cast<FILE*>(stream)));
}

// Each test builds scene images in memory, writes them as record files under a directory of its
// process, and loads them through the level fixture by names relative to that directory. The
// process id in the directory name keeps parallel runs from overwriting each other's files.
class ObjectLoaderTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    // RecordRoot returns root_, so the path is set and its directory made before the base fixture
    // is set up. TearDown goes the other way and removes the files last.
    root_ = fs::path(testing::TempDir()) / ("kvisual_loader_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "t");
    LevelFixture::SetUp();
  }
  void TearDown() override {
    LevelFixture::TearDown();
    fs::remove_all(root_);
  }
  std::string RecordRoot() const override { return root_.string(); }

  // Serialises an image with the latest registered type for its tag. The ASSERT leaves this helper
  // alone, not the calling test, so a file that cannot be opened is recorded as a failure while
  // the test goes on to its load.
  void Write(const char* name, uint32_t tag, const void* image) {
    const KCORE::RecordTypeHandle* root = KCORE::TypeRegistry::FindLatest(tag);
    FILE* file = std::fopen((root_ / name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Writing needs just the write callback; the FILE given to io is the stream pointer it
    // receives.
    static const KCORE::RecordStreamCallbacks callbacks = {nullptr, nullptr, nullptr, &WriteStream, nullptr, nullptr};
    KCORE::RecordIo io(&callbacks, file);
    EXPECT_TRUE(KCORE::TaggedTypeRegistry::WriteRecord(image, *root, io)) << io.error;
    std::fclose(file);
  }

  // Adds a model with a unit box that also serves as its collision shape. The defaults give a
  // rendered static object for both directions; heading 1 or 2 limits it to forward or backward.
  // Callers finish with the returned reference before they add another model.
  static ModelRecord& Model(kvisual_test::SceneImage& image, const char* name, const char* type = "static",
                            uint32_t flags = kModelRendered, int heading = 0, KCORE::Vector3 at = {}) {
    ModelRecord& model = image.AddModel(name);
    SetString(&model.dynamicType, type);
    model.flags = flags;
    model.heading = heading;
    model.transformation = KCORE::Matrix4();
    model.transformation.SetTranslation(at);
    // Centre first, then half sizes: centre (0, 0.5, 0) with halves of 0.5, so the box stands on
    // the model's origin and spans y from 0 to 1.
    const float box[6] = {0, 0.5f, 0, 0.5f, 0.5f, 0.5f};
    std::copy(box, box + 6, model.box);
    // One collision box, the model's bounds.
    ResizeArray(&model.shape, 1);
    ShapeRecord& shape = ElementAt<ShapeRecord>(model.shape, 0);
    shape.type = kShapeRecordBoxes;
    ResizeArray(&shape.boxes, 1);
    ShapeBoxRecord& collision = ElementAt<ShapeBoxRecord>(shape.boxes, 0);
    collision.transformation = KCORE::Matrix4();
    std::copy(box, box + 6, collision.box);
    return model;
  }

  // A main route of one sector from (-4, 0, 0) to (4, 0, z).
  static void AddRoute(kvisual_test::SceneImage& scene, float z) {
    uint32_t at = 0;
    AppendElement(&scene.Scene().airoutes, &at);
    // AppendElement gives back an index, and the element is looked up from it after the array has
    // grown.
    auto& route = ElementAt<RouteRecord>(scene.Scene().airoutes, at);
    ResizeArray(&route.sectors, 1);
    auto& sector = ElementAt<RouteSectorRecord>(route.sectors, 0);
    sector.leftBorder[0] = -4;
    sector.rightBorder[0] = 4;
    sector.rightBorder[2] = z;
  }

  // t/sub.scne: one static model and a one-sector route; t/level.scne: the
  // naming cases, two lights, an antiportal, a trigger volume and the
  // subscene twice (both directions, and backward only).
  void WriteLevel() {
    {
      kvisual_test::SceneImage sub;
      Model(sub, "inner");
      AddRoute(sub, 10.0f);
      Write("t/sub.scne", RecordTags::kScene, &sub.Scene());
    }
    kvisual_test::SceneImage level;
    // Positions are given in the scene's space, also for the '$' pieces: crate$b at y = 2 is one
    // unit above its crate at y = 1, and the loader has to work out that difference.
    Model(level, "crate", "crate", 0, 0, {0, 1, 0});
    Model(level, "crate$a", "piece", 0, 0, {0, 1, 0});
    Model(level, "crate$a$x", "piece", 0, 0, {0, 1.5f, 0});
    Model(level, "crate$b", "piece", 0, 0, {0, 2, 0});
    Model(level, "block");
    Model(level, "landmark.tower");
    Model(level, "hill#horizon");
    Model(level, "grass.clutter");
    Model(level, "wall#collisionwall");
    Model(level, "hidden", "static", 0);
    // The two cones test the direction filter and have no render flag, so their places at x = 5
    // and x = -5 must not widen the scene bounds.
    Model(level, "forward_only", "cone", 0, 1, {5, 1, 0});
    Model(level, "backward_only", "cone", 0, 2, {-5, 1, 0});
    Model(level, "gate#finishline");
    uint32_t at = 0;
    // A hotspot of 0 gives a light without a cone, and 60 gives a spot light whose half angle is
    // 30 degrees.
    for (float hotspot : {0.0f, 60.0f}) {
      AppendElement(&level.Scene().lights, &at);
      auto& light = ElementAt<LightRecord>(level.Scene().lights, at);
      light.transformation = KCORE::Matrix4();
      light.color[0] = light.color[1] = light.color[2] = 0.5f;
      light.intensity = 2.0f;
      light.attenuationEnd = 20.0f;
      light.hotspotSize = hotspot;
      light.group = 3;
    }
    AppendElement(&level.Scene().antiportals, &at);
    ElementAt<AntiportalRecord>(level.Scene().antiportals, at).zeroForPlane = 0;
    AppendElement(&level.Scene().triggerVolumes, &at);
    auto& volume = ElementAt<TriggerVolumeRecord>(level.Scene().triggerVolumes, at);
    SetString(&volume.name, "zone");
    volume.transformation = KCORE::Matrix4();
    volume.transformation.SetTranslation({2, 0, 0});
    ResizeArray(&volume.volumes, 1);
    float* plane = ElementAt<TriggerPlaneRecord>(volume.volumes, 0).plane;
    plane[0] = -1;
    plane[3] = 5;  // x <= 5
    // Both instances refer to the same scene file and stand at z = 100; they differ in name and
    // direction.
    for (int heading : {0, 2}) {
      AppendElement(&level.Scene().subscenes, &at);
      auto& sub = ElementAt<SubsceneRecord>(level.Scene().subscenes, at);
      SetString(&sub.name, heading ? "back_sub" : "sub");
      sub.heading = heading;
      sub.transformation = KCORE::Matrix4();
      sub.transformation.SetTranslation({0, 0, 100});
      SetReference(&sub.subscene, RecordTags::kScene, "t/sub.scne");
    }
    Write("t/level.scne", RecordTags::kScene, &level.Scene());
  }

  std::vector<std::string> StaticNames(const ObjectLoaderNode& node) {
    std::vector<std::string> out;
    for (const StaticObject* s : node.statics) out.push_back(s->name.c_str());
    return out;
  }

  fs::path root_;
};

TEST_F(ObjectLoaderTest, NamingRulesHeadingsAndGroups) {
  WriteLevel();
  KCORE::Matrix4 moved;
  moved.SetTranslation({1000, 0, 0});
  // The same scene is loaded twice, forward at the origin and backward at x = 1000. The entry's
  // index becomes the name prefix, so "0.crate" and "1.crate" can exist side by side.
  Load({{KCORE::Matrix4(), 1, "t/level.scne"}, {moved, 2, "t/level.scne"}});
  ASSERT_EQ(set_->GetNodeCount(), 2);
  const ObjectLoaderNode& first = *set_->GetNode(0);
  const ObjectLoaderNode& second = *set_->GetNode(1);

  // Dynamic objects by heading: forward in the first entry, backward in the second.
  ASSERT_EQ(first.dynamics.size(), 2u);
  EXPECT_STREQ(first.dynamics[0]->GetName().c_str(), "0.crate");
  EXPECT_STREQ(first.dynamics[1]->GetName().c_str(), "0.forward_only");
  // The crate has heading 0 and appears in both entries, so each has two dynamic objects: the
  // crate and the cone for its own direction.
  ASSERT_EQ(second.dynamics.size(), 2u);
  EXPECT_STREQ(second.dynamics[1]->GetName().c_str(), "1.backward_only");

  // '$' groups: a and b are the crate's pieces, x is a's.
  const DebrisSet* debris = first.dynamics[0]->GetDebrisSet();
  ASSERT_NE(debris, nullptr);
  // A debris set holds direct pieces only. crate$a$x belongs to crate$a's own set, so the crate
  // has two pieces, not three.
  ASSERT_EQ(debris->size(), 2u);
  EXPECT_STREQ((*debris)[0].templateObject->GetName().c_str(), "0.crate$a");
  EXPECT_STREQ((*debris)[1].templateObject->GetName().c_str(), "0.crate$b");
  // The piece's matrix is relative to its parent: 2 - 1 = 1.
  EXPECT_NEAR((*debris)[1].matrix.GetTranslation().y, 1.0f, 1e-5f);
  ASSERT_NE((*debris)[0].templateObject->GetDebrisSet(), nullptr);
  EXPECT_STREQ((*(*debris)[0].templateObject->GetDebrisSet())[0].templateObject->GetName().c_str(), "0.crate$a$x");
  // This list is flat, unlike the nested debris sets: a, b and x all count.
  EXPECT_EQ(first.children.size(), 3u);
  EXPECT_EQ(set_->FindDynamicObject("0.crate$a"), nullptr) << "children are not registered";
  // The pieces serve as templates, so their bodies stay out of the physics world while the crate
  // is whole.
  EXPECT_EQ((*debris)[0].templateObject->GetBody().stateFlags & KC::kStateInWorld, 0u);

  // Static objects: the finish line only in the entry whose prefix is "0";
  // the subscene "back_sub" (heading 2) only in the backward entry.
  const std::vector<std::string> a = StaticNames(first), b = StaticNames(second);
  EXPECT_NE(std::find(a.begin(), a.end(), "0.gate#finishline"), a.end());
  EXPECT_EQ(std::find(b.begin(), b.end(), "1.gate#finishline"), b.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "0.sub.inner"), a.end());
  EXPECT_EQ(std::find(a.begin(), a.end(), "0.back_sub.inner"), a.end());
  EXPECT_NE(std::find(b.begin(), b.end(), "1.back_sub.inner"), b.end());

  // Trees by name and flag; collision for all of them.
  const auto tree = [&](const char* name) { return set_->FindStaticObject(name)->tree; };
  EXPECT_EQ(tree("0.block"), StaticTreeKind::kModels);
  EXPECT_EQ(tree("0.landmark.tower"), StaticTreeKind::kLandmark);
  EXPECT_EQ(tree("0.hill#horizon"), StaticTreeKind::kHorizon);
  EXPECT_EQ(tree("0.grass.clutter"), StaticTreeKind::kClutter);
  EXPECT_EQ(tree("0.wall#collisionwall"), StaticTreeKind::kNone);
  EXPECT_EQ(tree("0.hidden"), StaticTreeKind::kNone);
  // Being in no drawing tree does not take away collision: the unrendered model and the collision
  // wall both have a proxy.
  EXPECT_TRUE(set_->FindStaticObject("0.hidden")->HasProxy());
  EXPECT_TRUE(set_->FindStaticObject("0.wall#collisionwall")->HasProxy());

  // Lights, antiportal, trigger volume.
  ASSERT_EQ(first.lights.size(), 2u);
  EXPECT_EQ(first.lights[0]->type, 0);
  EXPECT_FLOAT_EQ(first.lights[0]->cosHalfAngle, 1.0f);
  EXPECT_EQ(first.lights[1]->type, 1);
  // The cone angle is halved before the cosine is taken, 60 / 2 = 30 degrees; the light without a
  // cone gets 1, the cosine of 0. The colour is multiplied by the intensity: 0.5 * 2 = 1.
  EXPECT_NEAR(first.lights[1]->cosHalfAngle, std::cos(30.0f * 3.14159265f / 180.0f), 1e-6f);
  EXPECT_FLOAT_EQ(first.lights[0]->colour[0], 1.0f);
  EXPECT_EQ(first.lights[0]->group, 3);
  ASSERT_EQ(first.antiportals.size(), 1u);
  EXPECT_EQ(first.antiportals[0]->vertexCount, 4u);
  TriggerVolume* zone = set_->FindTriggerVolume("0.zone");
  ASSERT_NE(zone, nullptr);
  // The plane moves with the volume: x <= 5 in its own space, shifted by 2, becomes x <= 7. The x
  // component is -1, so points with a smaller x are on the inner side.
  EXPECT_FLOAT_EQ(zone->planes[0].w, 7.0f);
  EXPECT_TRUE(zone->Contains({6.9f, 0, 0}));
  EXPECT_FALSE(zone->Contains({7.1f, 0, 0}));
  EXPECT_EQ(set_->GetTriggerVolumes().size(), 2u);

  // Route segments: one per scene instance with a route, placed.
  const auto& routes = set_->GetLoader()->GetRouteSegments();
  // The direction filter does not apply to routes: "0.back_sub.inner" is absent from the first
  // entry, yet that subscene's route is counted, giving 2 * 2 = 4.
  ASSERT_EQ(routes.size(), 4u) << "both subscenes in both entries";
  // The centre includes the placement: half of the 10 units of route plus the subscene's z of 100.
  EXPECT_FLOAT_EQ(routes[0].centre.z, 105.0f);
  EXPECT_FLOAT_EQ(routes[0].edge1.x, 4.0f);
}

TEST_F(ObjectLoaderTest, EditorAddsAndDeletesNodesAndChildrenAreShared) {
  WriteLevel();
  Load({{KCORE::Matrix4(), 1, "t/level.scne"}});
  const uint32_t scene = set_->GetLoader()->GetEntryScene(0);
  std::vector<ObjectLoaderNode*> added;
  for (int i = 0; i < 3; ++i) {
    KCORE::Matrix4 at;
    at.SetTranslation({0, 0, 50.0f * (i + 1)});
    // The new nodes are copies of the scene already loaded for entry 0, set 50 units apart. They
    // take the table entries after the level's own node, so added[1] is at index 2.
    added.push_back(set_->AddObject(scene, ("edit" + std::to_string(i)).c_str(), at));
  }
  EXPECT_EQ(set_->GetNodeCount(), 4);
  EXPECT_EQ(set_->GetNode(2), added[1]);
  EXPECT_NE(set_->FindDynamicObject("edit1.crate"), nullptr);
  const size_t children = set_->GetLoader()->GetChildCount();
  // The three are crate$a, crate$a$x and crate$b, held by the loader per scene rather than per
  // node. Four nodes therefore still give 3, and deleting one node must not change the count.
  EXPECT_EQ(children, 3u) << "every node shares the scene's child objects";
  ASSERT_TRUE(set_->DeleteObject(added[1]));
  EXPECT_EQ(set_->GetNodeCount(), 3);
  EXPECT_EQ(set_->FindDynamicObject("edit1.crate"), nullptr);
  EXPECT_NE(set_->FindDynamicObject("edit2.crate"), nullptr);
  EXPECT_EQ(set_->GetLoader()->GetChildCount(), children);
  ObjectLoaderNode* again = set_->AddObject(scene, "edit_again", KCORE::Matrix4());
  EXPECT_EQ(set_->GetNode(2), again) << "the freed entry is taken first";
  EXPECT_EQ(set_->GetNodeCount(), 4);
  // A node that is not in the table is refused and changes nothing (not the
  // deleted one: the new node may have taken its address).
  ObjectLoaderNode stranger;
  {
    // Captures the fatal reports raised in this scope, so the refusals can be judged by their
    // return values.
    kcore_test::FatalCapture fatal;
    EXPECT_FALSE(set_->DeleteObject(&stranger));
    EXPECT_FALSE(set_->DeleteObject(nullptr));
  }
  EXPECT_EQ(set_->GetNodeCount(), 4);
  // Deleting the level's own nodes keeps the children alive until the last.
  for (int i : {0, 1, 2, 3}) {
    // Nodes are looked up by table index, and an entry may be empty, hence the check.
    if (set_->GetNode(i)) set_->DeleteObject(set_->GetNode(i));
  }
  EXPECT_EQ(set_->GetNodeCount(), 0);
  // With the last node gone, nothing uses the shared children any more, so they and their debris
  // sets are released too.
  EXPECT_EQ(set_->GetLoader()->GetChildCount(), 0u);
  EXPECT_EQ(pool_->GetDebrisSetCount(), 0u);
  EXPECT_TRUE(set_->GetDynamicObjects().empty());
  EXPECT_TRUE(set_->GetStaticObjects().empty());
  EXPECT_TRUE(set_->GetTriggerVolumes().empty());
}

TEST_F(ObjectLoaderTest, SeparateSubscenesBecomeTheirOwnNodes) {
  WriteLevel();
  // Scenes are marked as separate by the checksum of their name, and this has to happen before the
  // load that looks them up.
  set_->SeparateScenes().push_back(KCORE::Crc32String("t/sub.scne"));
  Load({{KCORE::Matrix4(), 0, "t/level.scne"}});
  // Heading 0 in the entry takes both directions, so "sub" and "back_sub" are both made: 1 + 2 = 3
  // nodes.
  ASSERT_EQ(set_->GetNodeCount(), 3) << "the entry and its two subscene instances";
  EXPECT_EQ(set_->GetNode(1)->name, "0.sub");
  ASSERT_EQ(set_->GetNode(1)->statics.size(), 1u);
  EXPECT_STREQ(set_->GetNode(1)->statics[0]->name.c_str(), "0.sub.inner");
  EXPECT_TRUE(set_->DeleteObject(set_->GetNode(1)));
  // The subscene's static objects belong to its own node and go with it, while those of the
  // entry's node stay.
  EXPECT_EQ(set_->FindStaticObject("0.sub.inner"), nullptr);
  EXPECT_NE(set_->FindStaticObject("0.block"), nullptr);
}

TEST_F(ObjectLoaderTest, MultiEntryLevelsPreOpenTheirLoadLists) {
  WriteLevel();
  {
    const KCORE::RecordTypeHandle* root = KCORE::TypeRegistry::FindLatest(RecordTags::kLoadList);
    void* image = KCORE::TypeRegistry::CreateRecordData(*root->type);
    auto& list = *static_cast<LoadListRecord*>(image);
    // Names are packed one after another, each ended by a zero byte, and list entries refer to
    // them by byte offset. "t/sub.scne" takes 10 + 1 bytes, so the next name starts at 11, and
    // "../escape.scne" takes 14 + 1, so the third starts at 26.
    const char paths[] = "t/sub.scne\0../escape.scne\0t/level.scne\0";
    KCORE::TypeRegistry::SetBlob(&list.paths, paths, sizeof(paths));
    ResizeArray(&list.info, 6);
    // t/level.scne again at depth 2, past t/sub.scne's depth 1; the last entry is outside the blob.
    const int32_t entries[6][2] = {{0, 1}, {11, 0}, {26, 0}, {0, 3}, {26, 2}, {4000, 0}};
    for (int i = 0; i < 6; ++i) {
      ElementAt<LoadListEntryRecord>(list.info, i).index = entries[i][0];
      ElementAt<LoadListEntryRecord>(list.info, i).depth = entries[i][1];
    }
    // The load list is found by the scene's name with "blnf" appended.
    Write("t/level.scneblnf", RecordTags::kLoadList, image);
    KCORE::TypeRegistry::ReleaseRecordData(image, *root->type);
  }
  Load({{KCORE::Matrix4(), 0, "t/level.scne"}});
  EXPECT_TRUE(set_->GetLoader()->GetPreloaded().empty()) << "one entry pre-opens nothing";
  // The first load's objects are destroyed before the same scene is loaded again with two entries,
  // the case in which the list is used.
  set_->DestroyObjects();
  Load({{KCORE::Matrix4(), 0, "t/level.scne"}, {KCORE::Matrix4(), 0, "t/level.scne"}});
  const auto& opened = set_->GetLoader()->GetPreloaded();
  // Six entries shrink to two: offset 11 names a path that leaves the root, 4000 lies outside the
  // blob, and offsets 0 and 26 both occur twice. t/sub.scne stands first in the list, yet
  // t/level.scne, listed at depth 0 against 1, is expected first.
  ASSERT_EQ(opened.size(), 2u) << "the unsafe and the outside names are dropped, each repeat kept once";
  EXPECT_STREQ(kkMemory::GetName(opened[0]), "t/level.scne");
  EXPECT_STREQ(kkMemory::GetName(opened[1]), "t/sub.scne");
}

TEST_F(ObjectLoaderTest, UnsafeSceneNamesAreRefused) {
  {
    kcore_test::FatalCapture fatal;
    // Refused forms: an absolute path, a leading "..", a ".." further in, a drive letter, an empty
    // name and backslash separators. The last check of the test shows that two dots inside a name
    // part, as in "x..y", are no step upwards and are accepted.
    for (const char* name : {"/etc/passwd", "../up.scne", "t/../../up.scne", "c:/x.scne", "", "t\\..\\x"}) {
      SceneEntry entry{KCORE::Matrix4(), 0, name};
      EXPECT_FALSE(set_->CreateObjectLoader(1, &entry)) << name;
    }
  }
  EXPECT_TRUE(ObjectLoader::IsSafeRecordName("data/levels/x..y.scne"));
}

TEST_F(ObjectLoaderTest, SceneBoundsCoverRenderedModels) {
  WriteLevel();
  Load({{KCORE::Matrix4(), 0, "t/level.scne"}});
  KCORE::Vector3 centre, half;
  ObjectLoader::GetSceneBounds(set_->GetLoader()->GetEntryScene(0), &centre, &half);
  // Rendered models are unit boxes at the origin; the subscenes' at z = 100.
  EXPECT_FLOAT_EQ(centre.z, 50.0f);
  // The boxes at z = 0 and z = 100 span -0.5 to 100.5, so the centre is 50 and the half size 50.5.
  // The unrendered cones at x = 5 and x = -5 are left out, which keeps half.x at 0.5.
  EXPECT_FLOAT_EQ(half.z, 50.5f);
  EXPECT_FLOAT_EQ(half.x, 0.5f);
}

}  // namespace

namespace kvisual_test {
bool PlayDrivingAnimation(KVISUAL::DynamicObject& object);
bool DrivingAnimationPlays(const KVISUAL::DynamicObject& object);
}  // namespace kvisual_test

namespace {

// Animated objects: a lift keyed from its place to 5 units up in one second.
class AnimatedObjects : public ObjectLoaderTest {
 protected:
  // Writes and loads a scene with the lift and a static block below it, then returns the loaded
  // lift, or null if it was not registered.
  DynamicObject* LoadLift() {
    kvisual_test::SceneImage scene;
    ModelRecord& lift = Model(scene, "lift", "lift", 0, 0, {0, 1, 0});
    ResizeArray(&lift.animation, 1);
    // Laid over the raw key data of the record, so the order and size of the fields must match the
    // stored key: eight floats, 32 bytes.
    struct Keyframe {
      float rotation[4];
      float translation[3];
      float time;
    };
    // anim: one array of kfra keys.
    auto& keys = *static_cast<KCORE::RecordArray*>(lift.animation.data);
    // The array must have its size before its data pointer is taken, because resizing is what
    // provides the storage.
    ResizeArray(&keys, 2);
    auto* k = static_cast<Keyframe*>(keys.data);
    k[0] = {{0, 0, 0, 1}, {0, 0, 0}, 0.0f};
    // Key translations are relative to the object's place, so the lift goes from y = 1 to y = 6.
    k[1] = {{0, 0, 0, 1}, {0, 5, 0}, 1.0f};
    Model(scene, "ground_block", "static", kModelRendered, 0, {0, -1, 0});
    Write("t/lift.scne", RecordTags::kScene, &scene.Scene());
    Load({{KCORE::Matrix4(), 0, "t/lift.scne"}});
    return set_->FindDynamicObject("0.lift");
  }
};

TEST_F(AnimatedObjects, TheAnimationCarriesTheBodyUntilItEnds) {
  DynamicObject* lift = LoadLift();
  ASSERT_NE(lift, nullptr);
  ASSERT_NE(lift->GetAnimation(), nullptr);
  EXPECT_NE(lift->GetCreationFlags() & DynamicObject::kHasAnimation, 0);
  ASSERT_EQ(set_->GetAnimated().size(), 1u);
  set_->ResetObjects(&frame_);
  // This flag is set while the animation drives the body; it is cleared once the object has been
  // activated and physics takes over.
  EXPECT_NE(lift->GetBody().behaviourFlags & 0x2000u, 0u) << "animation-driven after the reset";
  EXPECT_EQ(lift->GetMode(), 1);
  ASSERT_TRUE(kvisual_test::PlayDrivingAnimation(*lift));
  Tick(31);  // about half a second
  // Halfway through the second the body has risen half of 5 units from its place at 1; the
  // tolerance covers the tick that goes past the middle.
  EXPECT_NEAR(lift->GetBody().GetPosition().y, 1.0f + 2.5f, 0.2f);
  // About 71 ticks have now passed, more than the one second the keys last, so the last key has
  // been reached.
  Tick(40);
  EXPECT_FALSE(kvisual_test::DrivingAnimationPlays(*lift)) << "the last key activated it";
  EXPECT_EQ(lift->GetBody().behaviourFlags & 0x2000u, 0u);
  // The animation alone ends at y = 6. A higher position shows that the body kept its upward speed
  // when it was released.
  EXPECT_GT(lift->GetBody().GetPosition().y, 6.0f) << "released with the animation's speed, it flies on";
}

TEST_F(AnimatedObjects, ActivationFreezesStopsOrRemoves) {
  DynamicObject* lift = LoadLift();
  ASSERT_NE(lift, nullptr);
  struct Case {
    uint8_t mode;
    bool inWorld;
    bool frozen;
  };
  for (const Case& c : {Case{0x21, false, false}, Case{0x09, true, true}, Case{0x05, true, false}}) {
    // The reset undoes the previous activation: the first case takes the body out of the world,
    // and the second expects it there again.
    set_->ResetObjects(&frame_);
    lift->SetAnimationMode(c.mode);
    // Activation needs a bit shared by the argument and the object's mode. The expression comes to
    // 0x40 for all three modes, and none of them has that bit; 0xFF shares a bit with each.
    EXPECT_FALSE(lift->Activate(0x40 & ~c.mode & ~0x01)) << "no common bit";
    EXPECT_TRUE(lift->Activate(0xFF));
    EXPECT_EQ((lift->GetBody().stateFlags & KC::kStateInWorld) != 0, c.inWorld) << int(c.mode);
    // A frozen body is recognised by an inverse mass of 0. Mode 0x21 removes the body without
    // freezing it, 0x09 freezes it in place, and 0x05 stops the animation and leaves it movable.
    EXPECT_EQ(lift->GetBody().motion.inverseMass == 0.0f, c.frozen) << int(c.mode);
  }
  // Contact activation needs a body at least as heavy as the activation mass.
  set_->ResetObjects(&frame_);
  lift->SetActivationMass(500.0f);
  lift->SetAnimationMode(0x05);
  KC::Body light, heavy, instigator;
  light.mass = 100.0f;
  // Exactly the activation mass, to show that the limit is inclusive; the body of 100 stays below
  // it.
  heavy.mass = 500.0f;
  heavy.responsibleBody = &instigator;
  const KC::Contact contact{};
  lift->OnContact(&light, contact);
  EXPECT_NE(lift->GetBody().behaviourFlags & 0x2000u, 0u) << "a lighter body leaves it animated";
  lift->OnContact(&heavy, contact);
  EXPECT_EQ(lift->GetBody().behaviourFlags & 0x2000u, 0u);
  EXPECT_EQ(lift->GetBody().responsibleBody, &instigator) << "the instigator is passed on";
  // The three bodies are locals that end with the test, before TearDown, so the lift is reset
  // while they still exist.
  set_->ResetObjects(&frame_);
}

}  // namespace

namespace {

// A route 200 units long is split into two segments, and a volume with 20 planes is cut to the
// fixed maximum instead of being refused.
TEST_F(ObjectLoaderTest, LongBlocksGiveTwoRouteRecordsAndVolumesKeepSixteenPlanes) {
  kvisual_test::SceneImage block;
  Model(block, "road");
  AddRoute(block, 200.0f);
  uint32_t at = 0;
  AppendElement(&block.Scene().triggerVolumes, &at);
  auto& volume = ElementAt<TriggerVolumeRecord>(block.Scene().triggerVolumes, at);
  volume.transformation = KCORE::Matrix4();
  SetString(&volume.name, "many");
  ResizeArray(&volume.volumes, 20);
  Write("t/block.scne", RecordTags::kScene, &block.Scene());
  KCORE::Matrix4 placement;
  placement.SetTranslation({0, 0, 1000});
  Load({{placement, 0, "t/block.scne"}});
  const auto& routes = set_->GetLoader()->GetRouteSegments();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_FLOAT_EQ(routes[0].edge0.x, -4.0f);
  EXPECT_FLOAT_EQ(routes[0].edge1.z, 132.0f);
  // Centres include the placement at z = 1000: the first is half of 132, giving 1066, and the
  // second lies halfway between 132 and the far end at 200, giving 1166. The edges do not include
  // it, as the 132 above shows.
  EXPECT_FLOAT_EQ(routes[0].centre.z, 1066.0f);
  EXPECT_FLOAT_EQ(routes[1].edge0.z, -132.0f);
  EXPECT_FLOAT_EQ(routes[1].edge1.z, -64.0f);
  EXPECT_FLOAT_EQ(routes[1].centre.x, 2.0f);
  EXPECT_FLOAT_EQ(routes[1].centre.z, 1166.0f);
  ASSERT_NE(set_->FindTriggerVolume("0.many"), nullptr);
  EXPECT_EQ(set_->FindTriggerVolume("0.many")->planeCount, TriggerVolume::kMaxPlanes);
}

}  // namespace

TEST_F(ObjectLoaderTest, ObjectsComeFromThePoolsAndGoBack) {
  // The set made the pools with itself, small by default.
  const ObjectLoader::PoolSizes sizes = ObjectLoader::GetPoolSizes();
  EXPECT_EQ(sizes.statics, 2048u);
  EXPECT_EQ(sizes.dynamics, 2048u);
  EXPECT_EQ(sizes.children, 16384u);
  EXPECT_EQ(sizes.antiportals, 256u);
  EXPECT_EQ(sizes.triggers, 32u);
  EXPECT_EQ(sizes.lights, 512u);
  WriteLevel();
  // Taken after the set exists and before the load, so the difference counts what this load alone
  // took from the pools.
  const size_t before = ObjectLoader::GetPooledCount();
  Load({{KCORE::Matrix4(), 1, "t/level.scne"}});
  const ObjectLoaderNode& node = *set_->GetNode(0);
  // The node's children are links to objects the loader shares between nodes. Links and shared
  // objects take separate pool entries, so the loader's child count is added to this sum.
  const size_t listed = node.statics.size() + node.dynamics.size() + node.children.size() +
                        node.antiportals.size() + node.triggers.size() + node.lights.size();
  EXPECT_EQ(ObjectLoader::GetPooledCount() - before, listed + set_->GetLoader()->GetChildCount())
      << "every listed object, link and shared child is a pool entry";
  // A pooled dynamic object draws through the instance of its entry.
  auto* crate = static_cast<LoadedObject*>(node.dynamics[0]);
  // The instance is stored inside the pool entry, so it lives exactly as long as the object and
  // needs no allocation of its own.
  EXPECT_EQ(crate->GetInstance(), &crate->instance);
  set_->DestroyObjects();
  EXPECT_EQ(ObjectLoader::GetPooledCount(), before);
}

// Uses no fixture, since the set made by one would already hold pools. The pools are shared by
// their users and counted: CreatePools adds a user, ReleasePools removes one, and the last removal
// frees them.
TEST(ObjectLoaderPools, TheLargeSceneFlagChoosesTheLargeSizes) {
  // No scene object set, no pools: a loader is refused.
  ASSERT_EQ(ObjectLoader::GetPoolSizes().statics, 0u);
  size_t reports = 0;
  {
    kcore_test::FatalCapture fatal;
    EXPECT_EQ(ObjectLoader::Create(0, nullptr, nullptr), nullptr);
    reports = fatal.messages().size();
  }
  EXPECT_EQ(reports, 1u);

  // The flag has to be set before the pools are made, because the sizes are chosen at that moment
  // and not when the flag changes.
  ObjectLoader::SetLargeScenes(true);
  ObjectLoader::CreatePools();
  const ObjectLoader::PoolSizes large = ObjectLoader::GetPoolSizes();
  // A second user shares them; the sizes stay until the last release.
  ObjectLoader::SetLargeScenes(false);
  ObjectLoader::CreatePools();
  EXPECT_EQ(ObjectLoader::GetPoolSizes().statics, 16384u);
  ObjectLoader::ReleasePools();
  // One of the two users is left after the first release, so the large pools are still there
  // although the flag is now off.
  EXPECT_EQ(ObjectLoader::GetPoolSizes().children, 131072u);
  ObjectLoader::ReleasePools();
  EXPECT_EQ(ObjectLoader::GetPoolSizes().statics, 0u) << "the last release frees them";
  EXPECT_EQ(large.statics, 16384u);
  EXPECT_EQ(large.dynamics, 16384u);
  EXPECT_EQ(large.children, 131072u);
  EXPECT_EQ(large.antiportals, 2048u);
  EXPECT_EQ(large.triggers, 256u);
  EXPECT_EQ(large.lights, 4096u);
  // Pools made after the last release follow the current flag, so the sizes are small again. The
  // final release leaves no pools behind for other tests.
  ObjectLoader::CreatePools();
  EXPECT_EQ(ObjectLoader::GetPoolSizes().statics, 2048u);
  ObjectLoader::ReleasePools();
}

TEST_F(ObjectLoaderTest, StaticModelDummiesAreRegisteredAtTheObjectsMatrix) {
  kvisual_test::SceneImage scene;
  ModelRecord& lamp = Model(scene, "lamp");
  ResizeArray(&lamp.dummies, 1);
  auto* dummy = static_cast<uint8_t*>(lamp.dummies.data);
  KCORE::Matrix4 local;
  local.SetTranslation({0, 2, 0});
  // The dummy record is filled through raw bytes: the matrix of 16 floats takes the first 64, and
  // the name follows at offset 64.
  std::memcpy(dummy, &local, sizeof local);
  SetString(reinterpret_cast<RecordString*>(dummy + 64), "bulb");
  Model(scene, "post");
  Write("t/lamp.scne", RecordTags::kScene, &scene.Scene());
  KCORE::Matrix4 at;
  at.SetTranslation({10, 0, 0});
  Load({{at, 0, "t/lamp.scne"}});
  ASSERT_EQ(set_->GetDummies().size(), 1u) << "the model without dummies registers none";
  // The dummy refers to the object's own matrix instead of holding a copy, so it must be
  // unregistered before that object is gone.
  EXPECT_EQ(set_->GetDummies()[0].world, &set_->FindStaticObject("0.lamp")->world);
  KCORE::Matrix4 world;
  ASSERT_TRUE(set_->FindDummy("bulb", &world));
  // The position joins both matrices: x = 10 comes from the scene's placement and y = 2 from the
  // dummy inside the model. The lookup uses the bare dummy name, without the entry's prefix.
  EXPECT_FLOAT_EQ(world.GetTranslation().x, 10.0f);
  EXPECT_FLOAT_EQ(world.GetTranslation().y, 2.0f);
  EXPECT_FALSE(set_->FindDummy("missing", &world));
  ASSERT_TRUE(set_->DeleteObject(set_->GetNode(0)));
  EXPECT_TRUE(set_->GetDummies().empty()) << "the node's destruction unregisters them";
  EXPECT_FALSE(set_->FindDummy("bulb", &world));
}

namespace {

// Calls the loader directly with two entries and a table of one, so the second node finds no
// place. Load returns the number that fitted and raises a single report.
TEST_F(ObjectLoaderTest, AFullTableIsReportedAndKeepsWhatFits) {
  WriteLevel();
  const SceneEntry entries[2] = {{KCORE::Matrix4(), 0, "t/sub.scne"}, {KCORE::Matrix4(), 0, "t/sub.scne"}};
  ObjectLoader* loader = ObjectLoader::Create(2, entries, set_.get());
  ASSERT_NE(loader, nullptr);
  ObjectLoaderNode* table[1] = {};
  size_t reports = 0;
  {
    kcore_test::FatalCapture fatal;
    EXPECT_EQ(loader->Load(table, 1, {}), 1u);
    reports = fatal.messages().size();
  }
  EXPECT_EQ(reports, 1u);
  ASSERT_NE(table[0], nullptr);
  EXPECT_EQ(table[0]->statics.size(), 1u);
  // The table here belongs to the test, not to the set, so the test destroys the node itself, and
  // does so before it releases the loader that made it.
  loader->DestroyNode(table[0]);
  ObjectLoader::Release(loader);
}

}  // namespace
