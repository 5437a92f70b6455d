// The collision and clutter-box displays: what they hand the line drawer,
// and their place as the one global drawer of each kind.

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/render/Visualizer.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/object/SceneObjectSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using KCORE::PropertyPath;

// Keeps every line with its colour.
class DevMenuShapeLines final : public KC::kpDebugVisualizer {
 public:
  struct Line {
    KCORE::Vector3 from, to;
    uint32_t colour;
  };
  // The end points arrive as bare float pointers, so they are copied out during the call.
  void DrawLine(const float* from, const float* to, const uint32_t& colour) override {
    lines.push_back({KCORE::Vector3(from[0], from[1], from[2]), KCORE::Vector3(to[0], to[1], to[2]), colour});
  }
  std::vector<Line> lines;
};

// Components are given back with Release and not with delete. As a deleter this lets a test end an
// entry's life by scope or by reset, which the drawer tests rely on.
struct DevMenuShapeRelease {
  void operator()(KENGINE::GameComponent* component) const { component->Release(); }
};

// Builds a collision world and a visual level that the drawers read, and owns everything put into
// them. The world and the level hold plain pointers to bodies, records and objects, so these must
// be taken out before they are destroyed.
class DevMenuShapeDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    engine_ = std::make_unique<KENGINE::GameEngine>(KENGINE::GameEngineSettings{});
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
    level_ = std::make_unique<KVISUAL::SceneObjectSet>(nullptr, nullptr);
    // The sides 2, 4 and 6 differ, so swapped axes would show, and the box starts at the origin
    // instead of being centred on it, so a wrong centre would show too.
    lods_.min = KCORE::Vector3(0, 0, 0);
    lods_.max = KCORE::Vector3(2, 4, 6);
  }
  // Objects leave the level, and bodies and static records leave the world, while they still
  // exist. Then the level goes, followed by the client and the engine, and the pool stops being
  // current last.
  void TearDown() override {
    for (KVISUAL::StaticObject* object : statics_) level_->UnregisterStaticObject(object);
    for (auto& object : dynamics_) {
      level_->UnregisterDynamicObject(object.get());
      object->SetAnimation(nullptr, false);
    }
    for (auto& record : records_) world_.RemoveStaticProxy(record.get());
    for (auto& body : bodies_) world_.RemoveBody(body.get());
    level_.reset();
    client_->GetComponentLoader().Release(true);
    client_.reset();
    engine_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // The test owns the entry. As a local it is released when the test body ends, before TearDown
  // takes away the client it was built on.
  template <class T>
  std::unique_ptr<T, DevMenuShapeRelease> Make(const char* name) {
    std::unique_ptr<T, DevMenuShapeRelease> entry(
        new T(client_.get(), PropertyPath("Debug.DevMenu.Display"), PropertyPath(name)));
    entry->Init();
    return entry;
  }
  // The switch is a property, so the dispatch is part of switching: the entry has taken on the new
  // state when this returns.
  void Switch(KGAME::DevMenuItemTogglePersistent& entry, bool on) {
    entry.SetEnabled(on);
    pool_.DispatchChanges();
  }
  // A unit box body (half size 0.5) at x.
  void AddBody(float x) {
    // The centre comes first, then the half sizes.
    const float data[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
    shapes_.push_back(std::make_unique<KC::kpShapeBox>(data));
    bodies_.push_back(std::make_unique<KC::Body>());
    KC::Body* body = bodies_.back().get();
    body->shape = shapes_.back().get();
    body->collisionCategory = 1;
    body->collisionMask = 1;
    body->mass = 1.0f;
    body->motion.inverseMass = 1.0f;
    KC::Matrix4 t;
    t.SetTranslation(KCORE::Vector3(x, 0, 0));
    // The shape and the transform are set before AddBody, so the body enters the world at its
    // final place.
    body->SetTransform(t);
    world_.AddBody(body);
  }
  // A mesh of `count` small triangles, one a leaf, every corner exact on the grid.
  KC::kpShape* AddMeshShape(int count) {
    std::vector<KC::KdBuildTriangle> tris;
    for (int i = 0; i < count; ++i) {
      KC::KdBuildTriangle t;
      // Forty triangles a row, 1.5 apart and at most 1 wide, so they never touch. Number 41 lies
      // at x = 1.5, z = 1.5. No mesh reaches beyond x = 39 * 1.5 + 1 = 59.5, which keeps one
      // placed at 0 well clear of one placed at 200.
      const float x = float(i % 40) * 1.5f, z = float(i / 40) * 1.5f;
      t.p[0] = KCORE::Vector3(x, 0.0f, z);
      t.p[1] = KCORE::Vector3(x + 1.0f, 0.0f, z);
      t.p[2] = KCORE::Vector3(x, 0.5f, z + 1.0f);
      tris.push_back(t);
    }
    KC::KdBuildOptions options;
    // With one triangle a leaf the number of leaves equals the number of triangles, so a limit on
    // leaves can be checked by counting lines.
    options.maxLeafTriangles = 1;
    std::vector<uint8_t> blob;
    EXPECT_TRUE(KC::BuildKdTreeBlob(tris, options, &blob, nullptr));
    auto* tree = new KC::LKDTree();
    EXPECT_TRUE(tree->Load(blob.data(), blob.data() + blob.size()));
    // The shapes stay here until the fixture goes, even when a test clears its bodies and records
    // between cases, so a shape outlives whatever points to it.
    shapes_.push_back(std::make_unique<KC::kpShapeTriangleMesh>(tree));
    return shapes_.back().get();
  }
  // A body of a triangle mesh at x.
  void AddMeshBody(int triangles, float x) {
    KC::kpShape* shape = AddMeshShape(triangles);
    bodies_.push_back(std::make_unique<KC::Body>());
    KC::Body* body = bodies_.back().get();
    body->shape = shape;
    body->collisionCategory = 1;
    body->collisionMask = 1;
    KC::Matrix4 t;
    t.SetTranslation(KCORE::Vector3(x, 0, 0));
    body->SetTransform(t);
    world_.AddBody(body);
  }
  // A static mesh of the level, in the broad phase's static tree, at x.
  void AddStaticMesh(int triangles, float x) {
    // The world is handed the record's address, so the record lives on the heap, where a growing
    // vector does not move it.
    records_.push_back(std::make_unique<KC::StaticRecord>());
    KC::StaticRecord* record = records_.back().get();
    record->shape = AddMeshShape(triangles);
    record->transform.SetTranslation(KCORE::Vector3(x, 0, 0));
    world_.AddStaticProxy(record);
  }
  // A dynamic object with the model box (0,0,0)-(2,4,6), placed at x.
  KVISUAL::LoadedObject* AddDynamic(const char* name, float x) {
    // The object is returned without being registered, so that the caller can give it an animation
    // first. The pointer stays good until dynamics_ is cleared.
    dynamics_.push_back(std::make_unique<KVISUAL::LoadedObject>());
    KVISUAL::LoadedObject* object = dynamics_.back().get();
    KC::Matrix4 placement;
    placement.SetTranslation(KCORE::Vector3(x, 0, 0));
    object->Init("static", nullptr, &object->instance, name, placement);
    object->instance.lodSet = &lods_;
    return object;
  }
  // A static object whose model box runs from (0,0,0) to (2,4,6), placed at x.
  void AddObject(const char* name, float x) {
    auto object = std::make_unique<KVISUAL::StaticObject>();
    object->name = name;
    object->instance.lodSet = &lods_;
    object->world.SetTranslation(KCORE::Vector3(x, 0, 0));
    // The name, the box and the placement are filled in before the level gets to see the object.
    level_->RegisterStaticObject(object.get());
    statics_.push_back(object.get());
    objects_.push_back(std::move(object));
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameEngine> engine_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KC::World world_;
  std::unique_ptr<KVISUAL::SceneObjectSet> level_;
  std::vector<std::unique_ptr<KC::kpShape>> shapes_;
  std::vector<std::unique_ptr<KC::Body>> bodies_;
  KVISUAL::LodSet lods_;
  std::vector<std::unique_ptr<KVISUAL::StaticObject>> objects_;
  std::vector<KVISUAL::StaticObject*> statics_;
  std::vector<std::unique_ptr<KC::StaticRecord>> records_;
  std::vector<std::unique_ptr<KVISUAL::LoadedObject>> dynamics_;
};

// The lowest and highest corner over all lines.
std::pair<KCORE::Vector3, KCORE::Vector3> DevMenuShapeSpan(const DevMenuShapeLines& lines) {
  // Starts inside out, so the first point replaces both corners. Without any lines low stays above
  // high.
  KCORE::Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
  for (const auto& line : lines.lines) {
    for (const KCORE::Vector3& p : {line.from, line.to}) {
      low = KCORE::Vector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = KCORE::Vector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
  }
  return {low, high};
}

TEST_F(DevMenuShapeDrawTest, CollisionShapesAreDrawnOnlyWhileSwitchedOnWithALevel) {
  auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
  AddBody(0.0f);
  AddBody(50.0f);
  DevMenuShapeLines lines;
  EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), 0) << "off by default";
  EXPECT_TRUE(lines.lines.empty());

  Switch(*shapes, true);
  // Being switched on is not enough: the world has to be there and so does a level, although the
  // bodies come from the world alone.
  EXPECT_EQ(shapes->DrawCollisions(&world_, nullptr, lines), 0) << "no level";
  EXPECT_EQ(shapes->DrawCollisions(nullptr, level_.get(), lines), 0) << "no world";
  EXPECT_TRUE(lines.lines.empty());

  // The result counts shapes, not lines: two boxes give 2, and 2 * 12 = 24 lines.
  EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), 2);
  ASSERT_EQ(lines.lines.size(), 24u) << "twelve edges a box";
  float lowest = 1e9f, highest = -1e9f;
  for (const auto& line : lines.lines) {
    EXPECT_EQ(line.colour, KGAME::ShowCollisions::kColour);
    lowest = std::min({lowest, line.from.x, line.to.x});
    highest = std::max({highest, line.from.x, line.to.x});
  }
  // Each box at its body's place.
  EXPECT_FLOAT_EQ(lowest, -0.5f);
  EXPECT_FLOAT_EQ(highest, 50.5f);

  Switch(*shapes, false);
  // The collector only ever adds, so the old lines are cleared to show that nothing new arrives.
  lines.lines.clear();
  EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), 0);
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(DevMenuShapeDrawTest, MeshBodiesAndTheLevelsStaticMeshesAreDrawnByTheirTriangles) {
  auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
  Switch(*shapes, true);
  // A mesh counts as one shape however many triangles it has, and a triangle gives three lines: 5
  // * 3 = 15, 7 * 3 = 21, both together 36. Of the 600 triangles 511 are drawn, which makes 1533
  // lines.
  const struct {
    const char* what;
    int bodyTriangles;    // 0: no mesh body
    int staticTriangles;  // 0: no static mesh
    int32_t drawn;
    size_t lines;
  } cases[] = {
      {"a mesh body", 5, 0, 1, 15},
      {"a static mesh", 0, 7, 1, 21},
      {"both", 5, 7, 2, 36},
      {"a large static mesh stops at its first 511 leaves", 0, 600, 1, 3 * 511},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bodyTriangles) AddMeshBody(c.bodyTriangles, 0.0f);
    if (c.staticTriangles) AddStaticMesh(c.staticTriangles, 200.0f);
    DevMenuShapeLines lines;
    EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), c.drawn);
    EXPECT_EQ(lines.lines.size(), c.lines);
    size_t atStatic = 0;
    for (const auto& line : lines.lines) {
      EXPECT_EQ(line.colour, KGAME::ShowCollisions::kColour);
      // A mesh body at 0 ends far below 200, so lines with both ends at 200 or more belong to the
      // static mesh. In the case with both these are 21 of the 36.
      if (line.from.x >= 200.0f && line.to.x >= 200.0f) ++atStatic;
    }
    // The static mesh at its record's transform, the body's at the body's.
    EXPECT_EQ(atStatic, c.staticTriangles ? 3 * size_t(std::min(c.staticTriangles, 511)) : 0u);
    // The next case needs an empty world, and the world must let go of the bodies and records
    // before they are freed.
    for (auto& body : bodies_) world_.RemoveBody(body.get());
    bodies_.clear();
    for (auto& record : records_) world_.RemoveStaticProxy(record.get());
    records_.clear();
  }
}

TEST_F(DevMenuShapeDrawTest, AnAnimatedClutterObjectsBoxIsWhereItsKeysPutItAtTimeZero) {
  auto boxes = Make<KGAME::ShowClutterAABBs>("ShowClutterAABBs");
  Switch(*boxes, true);
  // Half a turn about y takes (x, y, z) to (-x, y, -z). The box becomes (-2, 0, -6) to (0, 4, 0),
  // and placed at x = 100 it spans 98 to 100.
  const KCORE::Quaternion turned(0.0f, 1.0f, 0.0f, 0.0f);  // half a turn about y
  const KCORE::Quaternion none = KCORE::Quaternion::Identity();
  // The keys are read at time 0. Between -2 and 2 that is halfway, so a y going from 0 to 10 gives
  // 5. If the first key comes later, its value holds: x = 3 at time 1 puts the box at 103 to 105.
  // A single key counts whatever its time is.
  const struct {
    const char* what;
    std::vector<KVISUAL::AnimationKey> keys;  // none: no animation
    KCORE::Vector3 low, high;                 // the model box (0,0,0)-(2,4,6) placed at x = 100
  } cases[] = {
      {"no animation", {}, {100, 0, 0}, {102, 4, 6}},
      {"a key at time 0", {{0.0f, {0, 5, 0}, none}, {2.0f, {0, 10, 0}, none}}, {100, 5, 0}, {102, 9, 6}},
      {"between keys", {{-2.0f, {0, 0, 0}, none}, {2.0f, {0, 10, 0}, none}}, {100, 5, 0}, {102, 9, 6}},
      {"held at a later first key", {{1.0f, {3, 0, 0}, none}, {2.0f, {9, 0, 0}, none}}, {103, 0, 0}, {105, 4, 6}},
      {"one key", {{4.0f, {0, 0, -1}, none}}, {100, 0, -1}, {102, 4, 5}},
      {"turned", {{0.0f, {0, 0, 0}, turned}, {1.0f, {0, 0, 0}, turned}}, {98, 0, -6}, {100, 4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KVISUAL::LoadedObject* object = AddDynamic("crate.clutter", 100.0f);
    std::unique_ptr<KVISUAL::ObjectAnimation> animation;
    if (!c.keys.empty()) {
      animation = std::make_unique<KVISUAL::ObjectAnimation>(c.keys.data(), int(c.keys.size()));
      object->SetAnimation(animation.get(), false);
      // Played on: the box stays where time 0 puts it.
      animation->Play(0, 1, 0);
      // This moves the object off its pose at time 0. A box taken from the current transform would
      // then miss the expected corners in the cases whose keys move.
      animation->Advance(0.75f, object->GetTransform());
      animation->ApplyToBody(object->GetBody(), object->GetTransform());
    }
    level_->RegisterDynamicObject(object);
    DevMenuShapeLines lines;
    EXPECT_EQ(boxes->DrawBoxes(level_.get(), lines), 1);
    ASSERT_EQ(lines.lines.size(), 12u);
    const auto [low, high] = DevMenuShapeSpan(lines);
    // The corners have gone through a rotation and an interpolation, so they are compared with a
    // small tolerance.
    EXPECT_NEAR(low.x, c.low.x, 1e-4f);
    EXPECT_NEAR(low.y, c.low.y, 1e-4f);
    EXPECT_NEAR(low.z, c.low.z, 1e-4f);
    EXPECT_NEAR(high.x, c.high.x, 1e-4f);
    EXPECT_NEAR(high.y, c.high.y, 1e-4f);
    EXPECT_NEAR(high.z, c.high.z, 1e-4f);
    level_->UnregisterDynamicObject(object);
    // The animation belongs to this pass of the loop, so the object has to drop it before the pass
    // ends.
    object->SetAnimation(nullptr, false);
    dynamics_.clear();
  }
}

TEST(DevMenuShapeDrawNames, ClutterIsPickedByTheEndOfItsName) {
  // The name has to end in ".clutter", dot included and in lower case. The bare ending is enough
  // by itself. "clutter" and the empty name are shorter than the ending and must be turned down
  // without reading before their start.
  const struct {
    const char* name;
    bool clutter;
  } cases[] = {
      {"rock.clutter", true},          {".clutter", true},         {"a.b.clutter", true},
      {"rock.clutter.001", false},     {"rock_clutter", false},    {"clutter", false},
      {"rock.Clutter", false},         {"", false},                {"rock.cluttery", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KGAME::ShowClutterAABBs::IsClutterName(c.name), c.clutter) << c.name;
}

TEST_F(DevMenuShapeDrawTest, ClutterBoxesFollowTheSwitchTheNamesAndTheObjectsPlaces) {
  auto boxes = Make<KGAME::ShowClutterAABBs>("ShowClutterAABBs");
  // One name without the ending, one with it, and one where more text follows it. Just the second
  // is to be drawn.
  AddObject("wall", 0.0f);
  AddObject("stones.clutter", 10.0f);
  AddObject("stones.clutter.lod", 20.0f);
  DevMenuShapeLines lines;
  EXPECT_EQ(boxes->DrawBoxes(level_.get(), lines), 0) << "off by default";

  Switch(*boxes, true);
  EXPECT_EQ(boxes->DrawBoxes(nullptr, lines), 0) << "no level";
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_EQ(boxes->DrawBoxes(level_.get(), lines), 1);
  ASSERT_EQ(lines.lines.size(), 12u);
  KCORE::Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
  for (const auto& line : lines.lines) {
    EXPECT_EQ(line.colour, 0xFFFFFFFFu);
    for (const KCORE::Vector3& p : {line.from, line.to}) {
      low = KCORE::Vector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = KCORE::Vector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
  }
  // The model box moved by the object's placement.
  EXPECT_FLOAT_EQ(low.x, 10.0f);
  EXPECT_FLOAT_EQ(high.x, 12.0f);
  EXPECT_FLOAT_EQ(low.y, 0.0f);
  EXPECT_FLOAT_EQ(high.y, 4.0f);
  EXPECT_FLOAT_EQ(low.z, 0.0f);
  EXPECT_FLOAT_EQ(high.z, 6.0f);
}

TEST_F(DevMenuShapeDrawTest, EachEntryIsTheGlobalDrawerUntilItGoes) {
  // The drawers are global, so this also checks that the tests run before left none behind.
  ASSERT_EQ(KGAME::ShowCollisions::GetDrawer(), nullptr);
  ASSERT_EQ(KGAME::ShowClutterAABBs::GetDrawer(), nullptr);
  {
    auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
    auto boxes = Make<KGAME::ShowClutterAABBs>("ShowClutterAABBs");
    EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), shapes.get());
    EXPECT_EQ(KGAME::ShowClutterAABBs::GetDrawer(), boxes.get());
    // A newer entry takes over; the older one going leaves it in place.
    auto newer = Make<KGAME::ShowCollisions>("ShowCollisions2");
    EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), newer.get());
    // An entry that goes may clear the global drawer only if it is the drawer itself. If it always
    // did so, the newer entry would be dropped here.
    shapes.reset();
    EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), newer.get());
  }
  // The newest entry has gone with the scope, and the global is back to null.
  EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), nullptr);
  EXPECT_EQ(KGAME::ShowClutterAABBs::GetDrawer(), nullptr);
}

TEST_F(DevMenuShapeDrawTest, TheVisualiserDrawsThroughWhicheverDrawersThereAre) {
  std::unique_ptr<KGAME::Visualizer, DevMenuShapeRelease> visualizer(
      new KGAME::Visualizer(client_.get(), PropertyPath(), PropertyPath("Visualizer")));
  AddBody(0.0f);
  AddObject("stones.clutter", 10.0f);
  // The visualiser is handed neither the world nor the level and works through the global drawers.
  // A body and a clutter object are there already, so the 0 comes from the lack of drawers.
  EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "no drawers";
  {
    auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
    auto boxes = Make<KGAME::ShowClutterAABBs>("ShowClutterAABBs");
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "both off";
    Switch(*boxes, true);
    // The result here is a number of lines: the clutter box gives 12, and the body adds nothing
    // while its own switch is off.
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 12u);
    Switch(*shapes, true);
    // Each frame starts a new batch rather than adding to the last one.
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 24u);
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 24u);
  }
  // Both switches were on when the entries were released, so the 0 shows that the visualiser no
  // longer reaches them.
  EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "the entries are gone";
}

}  // namespace
