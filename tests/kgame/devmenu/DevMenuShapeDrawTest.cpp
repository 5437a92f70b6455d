// The collision and clutter-box displays: what they hand the line drawer,
// and their place as the one global drawer of each kind.

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/render/Visualizer.h"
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
  void DrawLine(const float* from, const float* to, const uint32_t& colour) override {
    lines.push_back({KCORE::Vector3(from[0], from[1], from[2]), KCORE::Vector3(to[0], to[1], to[2]), colour});
  }
  std::vector<Line> lines;
};

struct DevMenuShapeRelease {
  void operator()(KENGINE::GameComponent* component) const { component->Release(); }
};

class DevMenuShapeDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    engine_ = std::make_unique<KENGINE::GameEngine>(KENGINE::GameEngineSettings{});
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
    level_ = std::make_unique<KVISUAL::SceneObjectSet>(nullptr, nullptr);
    lods_.min = KCORE::Vector3(0, 0, 0);
    lods_.max = KCORE::Vector3(2, 4, 6);
  }
  void TearDown() override {
    for (KVISUAL::StaticObject* object : statics_) level_->UnregisterStaticObject(object);
    for (auto& body : bodies_) world_.RemoveBody(body.get());
    level_.reset();
    client_->GetComponentLoader().Release(true);
    client_.reset();
    engine_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  std::unique_ptr<T, DevMenuShapeRelease> Make(const char* name) {
    std::unique_ptr<T, DevMenuShapeRelease> entry(
        new T(client_.get(), PropertyPath("Debug.DevMenu.Display"), PropertyPath(name)));
    entry->Init();
    return entry;
  }
  void Switch(KGAME::DevMenuItemTogglePersistent& entry, bool on) {
    entry.SetEnabled(on);
    pool_.DispatchChanges();
  }
  // A unit box body (half size 0.5) at x.
  void AddBody(float x) {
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
    body->SetTransform(t);
    world_.AddBody(body);
  }
  // A static object whose model box runs from (0,0,0) to (2,4,6), placed at x.
  void AddObject(const char* name, float x) {
    auto object = std::make_unique<KVISUAL::StaticObject>();
    object->name = name;
    object->instance.lodSet = &lods_;
    object->world.SetTranslation(KCORE::Vector3(x, 0, 0));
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
};

TEST_F(DevMenuShapeDrawTest, CollisionShapesAreDrawnOnlyWhileSwitchedOnWithALevel) {
  auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
  AddBody(0.0f);
  AddBody(50.0f);
  DevMenuShapeLines lines;
  EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), 0) << "off by default";
  EXPECT_TRUE(lines.lines.empty());

  Switch(*shapes, true);
  EXPECT_EQ(shapes->DrawCollisions(&world_, nullptr, lines), 0) << "no level";
  EXPECT_EQ(shapes->DrawCollisions(nullptr, level_.get(), lines), 0) << "no world";
  EXPECT_TRUE(lines.lines.empty());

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
  lines.lines.clear();
  EXPECT_EQ(shapes->DrawCollisions(&world_, level_.get(), lines), 0);
  EXPECT_TRUE(lines.lines.empty());
}

TEST(DevMenuShapeDrawNames, ClutterIsPickedByTheEndOfItsName) {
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
    shapes.reset();
    EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), newer.get());
  }
  EXPECT_EQ(KGAME::ShowCollisions::GetDrawer(), nullptr);
  EXPECT_EQ(KGAME::ShowClutterAABBs::GetDrawer(), nullptr);
}

TEST_F(DevMenuShapeDrawTest, TheVisualiserDrawsThroughWhicheverDrawersThereAre) {
  std::unique_ptr<KGAME::Visualizer, DevMenuShapeRelease> visualizer(
      new KGAME::Visualizer(client_.get(), PropertyPath(), PropertyPath("Visualizer")));
  AddBody(0.0f);
  AddObject("stones.clutter", 10.0f);
  EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "no drawers";
  {
    auto shapes = Make<KGAME::ShowCollisions>("ShowCollisions");
    auto boxes = Make<KGAME::ShowClutterAABBs>("ShowClutterAABBs");
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "both off";
    Switch(*boxes, true);
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 12u);
    Switch(*shapes, true);
    // Each frame starts a new batch rather than adding to the last one.
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 24u);
    EXPECT_EQ(visualizer->DrawDevMenuShapes(), 24u);
  }
  EXPECT_EQ(visualizer->DrawDevMenuShapes(), 0u) << "the entries are gone";
}

}  // namespace
