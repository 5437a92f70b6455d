// The sample coupe's drawn parts placed as the car stands: the body and its
// rigid parts with the car's transform, each tire and hub at its wheel's
// frame (suspension travel and steering), the tire alone turned by its
// rolling angle, and the collision-only solid body left out.

#include <gtest/gtest.h>

#include "kgame/car/component/CarWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kcore/database/PropertyDb.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/kkMemory.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/car/model/CarModel.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SampleShapes.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

constexpr const char* kCoupeRecord = "data/cars/coupe/body.vhcl";

void ExpectNearVector(const Vector3& a, const Vector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

class CarVisualTest : public testing::Test {
 protected:
  void SetUp() override {
    graphics_ = std::make_unique<kvisual_test::RecordingGraphics>();
    ASSERT_TRUE(kvisual_test::OpenSampleModelSetup());
    files_ = std::make_unique<kvisual_test::RootedRecordFiles>(kvisual_test::SampleRoot());
    std::string why;
    ASSERT_TRUE(model_.Assemble(kCoupeRecord, KGAME::CarModelOptions(), &why)) << why;
    visual_.Build(model_);
    // Standing at (5, 0.2, -3), turned a quarter about y.
    body_ = Matrix4::RotationY(1.5707964f);
    body_.SetTranslation(Vector3(5.0f, 0.2f, -3.0f));
  }
  void TearDown() override {
    visual_.Clear();
    model_.Release();
    files_.reset();
    kvisual_test::CloseSampleModelSetup();
    graphics_.reset();
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
  }

  const Matrix4& Display(const KGAME::CarRenderItem* item) {
    static const Matrix4 kNone;
    EXPECT_NE(item, nullptr);
    const KVISUAL::ModelInstance* instance = item ? visual_.FindInstance(item->modelIndex) : nullptr;
    EXPECT_NE(instance, nullptr) << (item ? item->node->name.c_str() : "no item");
    return instance ? instance->display : kNone;
  }

  // A sample coupe in the world wearing its own assembled model, its visual
  // following it; the model stays the car's.
  KGAME::Car* AddCoupeWithModel(cartest::CarWorld& w, const KGAME::CarModel** model) {
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(3.0f, 0.0f, 2.0f), 0.5f);
    auto own = std::make_unique<KGAME::CarModel>();
    std::string why;
    EXPECT_TRUE(own->Assemble(kCoupeRecord, KGAME::CarModelOptions(), &why)) << why;
    *model = own.get();
    car->SetModel(std::move(own));
    car->GetVisual().SetSource(car);
    return car;
  }

  std::unique_ptr<kvisual_test::RecordingGraphics> graphics_;
  std::unique_ptr<kvisual_test::RootedRecordFiles> files_;
  KGAME::CarModel model_;
  KGAME::CarVisual visual_;
  Matrix4 body_;
};

TEST_F(CarVisualTest, DrawsEveryMeshedPartButTheSolidBody) {
  size_t meshed = 0;
  for (const KGAME::CarModelNode& node : model_.GetNodes())
    if (node.mesh && node.mesh->base) ++meshed;
  ASSERT_GT(meshed, 10u);  // body, solid body, 4 tires, 4 hubs, panels, pipe
  EXPECT_EQ(visual_.GetPartCount(), meshed - 1);
  EXPECT_EQ(visual_.FindInstance(model_.GetSolidBodyItem()->modelIndex), nullptr);
  const KGAME::CarRenderItem* body = model_.GetBodyItem();
  ASSERT_NE(visual_.FindInstance(body->modelIndex), nullptr);
  EXPECT_EQ(visual_.FindInstance(body->modelIndex)->lodSet, body->node->mesh->base);
  EXPECT_TRUE(visual_.IsDrawn());
}

TEST_F(CarVisualTest, BodyAndPanelsMoveWithTheCar) {
  visual_.Place(body_, nullptr);
  std::vector<const KGAME::CarRenderItem*> rigid = {model_.GetBodyItem()};
  for (const KGAME::CarPanelModel& panel : model_.GetPanels()) rigid.push_back(panel.item);
  ASSERT_GT(rigid.size(), 3u);
  for (const KGAME::CarRenderItem* item : rigid) {
    const Matrix4& d = Display(item);
    const Matrix4 expected = item->node->local * body_;
    for (int row = 0; row < 4; ++row) ExpectNearVector(d.GetRow3(row), expected.GetRow3(row), item->node->name.c_str());
  }
}

// Each wheel slot with its own travel, steering and rolling angle: the tire
// and hub follow the wheel's centre and steering, only the tire rolls.
TEST_F(CarVisualTest, TiresAndHubsStandAtTheirWheelFrames) {
  KGAME::CarWheelPose wheels[KGAME::CarVisual::kWheelSlots];
  const struct {
    float travel, steer, roll;
  } kCases[4] = {{0.05f, 0.3f, 0.7f}, {-0.04f, 0.3f, -1.2f}, {0.0f, 0.0f, 2.0f}, {0.1f, -0.1f, 0.0f}};
  for (int slot = 0; slot < 4; ++slot) {
    wheels[slot].frame = Matrix4::RotationY(kCases[slot].steer);
    wheels[slot].frame.SetTranslation(model_.GetTire(slot).mount + Vector3(0.0f, kCases[slot].travel, 0.0f));
    wheels[slot].rollingAngle = kCases[slot].roll;
  }
  for (int slot = 4; slot < KGAME::CarVisual::kWheelSlots; ++slot) wheels[slot].frame = Matrix4();
  visual_.Place(body_, wheels);
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    const KGAME::CarTireModel& tire = model_.GetTire(slot);
    ASSERT_TRUE(tire.present);
    const Matrix4 wheelWorld = wheels[slot].frame * body_;
    const Matrix4& t = Display(tire.node->item);
    ExpectNearVector(t.GetTranslation(), wheelWorld.GetTranslation(), "tire centre");
    // Rolling keeps the axle and turns the up axis about it.
    ExpectNearVector(t.GetRow3(0), wheelWorld.GetRow3(0), "tire axle");
    const Matrix4 rolled = Matrix4::RotationX(kCases[slot].roll) * wheelWorld;
    ExpectNearVector(t.GetRow3(1), rolled.GetRow3(1), "tire rolled up axis");

    const KGAME::CarRenderItem* hub = model_.GetWheelItem(slot);
    ASSERT_NE(hub, nullptr);
    const Matrix4& h = Display(hub);
    const Vector3 offset = hub->node->local.GetTranslation() - tire.mount;
    ExpectNearVector(h.GetTranslation(), wheelWorld.TransformPoint(offset), "hub beside its tire");
    ExpectNearVector(h.GetRow3(1), wheelWorld.GetRow3(1), "hub does not roll");
  }
}

TEST_F(CarVisualTest, WithoutWheelPosesTheWheelsStandAtTheirMounts) {
  visual_.Place(body_, nullptr);
  for (int slot = 0; slot < 4; ++slot) {
    const KGAME::CarTireModel& tire = model_.GetTire(slot);
    ExpectNearVector(Display(tire.node->item).GetTranslation(), body_.TransformPoint(tire.mount), "tire at mount");
  }
}

// A car in the scene: each frame's Prepare places the parts where the car
// stood and its wheels were at the hand-over (Capture); out of the scene or
// hidden it is not drawn.
TEST_F(CarVisualTest, FollowsItsCarInTheScene) {
  cartest::CarWorld w;
  const KGAME::CarModel* assembled = nullptr;
  KGAME::Car* car = AddCoupeWithModel(w, &assembled);
  ASSERT_FALSE(HasFailure());
  const KGAME::CarModel& m = *assembled;
  KGAME::CarVisual& visual = car->GetVisual();
  ASSERT_EQ(visual.GetPartCount(), visual_.GetPartCount());
  for (int i = 0; i < 40; ++i) {
    cartest::Drive(*car, {0.6f, 0.0f, 0.0f, 0.5f});
    w.Tick();
  }
  visual.Capture();
  visual.Prepare();
  ASSERT_TRUE(visual.IsDrawn());
  const Matrix4 t = car->GetTransform();
  const KGAME::CarRenderItem* body = m.GetBodyItem();
  ExpectNearVector(visual.FindInstance(body->modelIndex)->display.GetTranslation(),
             t.TransformPoint(body->node->local.GetTranslation()), "body");
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    const KGAME::TireModel& wheel = car->GetTireModel(slot);
    const Matrix4 wheelWorld = wheel.wheelFrame * t;
    const Matrix4& d = visual.FindInstance(m.GetTire(slot).node->item->modelIndex)->display;
    ExpectNearVector(d.GetTranslation(), wheelWorld.GetTranslation(), "tire centre");
    ExpectNearVector(d.GetRow3(0), wheelWorld.GetRow3(0), "tire axle, steered");
    ExpectNearVector(d.GetRow3(1), (Matrix4::RotationX(wheel.rollingAngle) * wheelWorld).GetRow3(1), "tire rolled");
  }
  // The front wheels steer: their axles leave the body's side axis.
  EXPECT_LT(std::fabs(car->GetTireModel(0).wheelFrame.GetRow3(0).Dot(Vector3(1, 0, 0))), 0.9999f);

  car->RemoveFromScene(true);
  visual.Capture();
  visual.Prepare();
  EXPECT_FALSE(visual.IsDrawn());
  car->AddToScene(true);
  car->SetVisible(false);
  visual.Capture();
  visual.Prepare();
  EXPECT_FALSE(visual.IsDrawn());
  car->SetVisible(true);
  visual.Capture();
  visual.Prepare();
  EXPECT_TRUE(visual.IsDrawn());
}

// What the render thread draws of a car is the copy taken at the frame's
// hand-over: what the main thread does to the car afterwards (the next
// frame's ticks, a change of scene or visibility, a panel coming off) shows
// from the next hand-over on, never in the frame being drawn.
TEST_F(CarVisualTest, DrawsTheCarAsItStoodAtTheHandOver) {
  struct Drawn {
    bool drawn = false;
    std::vector<float> displays;  // every part's placement, row by row
    std::vector<bool> hidden;     // by model node
    bool operator==(const Drawn&) const = default;
  };
  auto drawnOf = [](const KGAME::CarVisual& visual, const KGAME::CarModel& m) {
    Drawn d;
    d.drawn = visual.IsDrawn();
    for (size_t i = 0; i < visual.GetPartCount(); ++i)
      for (int row = 0; row < 4; ++row) {
        const Vector3 r = visual.GetInstance(i).display.GetRow3(row);
        d.displays.insert(d.displays.end(), {r.x, r.y, r.z});
      }
    for (size_t k = 0; k < m.GetNodes().size(); ++k) d.hidden.push_back(visual.IsPartHidden(int(k)));
    return d;
  };
  using Change = void (*)(KGAME::Car&, cartest::CarWorld&);
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"drives on",
       [](KGAME::Car& car, cartest::CarWorld& w) {
         for (int i = 0; i < 20; ++i) {
           cartest::Drive(car, {1.0f, 0.0f, 0.0f, 0.5f});
           w.Tick();
         }
       }},
      {"leaves the scene", [](KGAME::Car& car, cartest::CarWorld&) { car.RemoveFromScene(true); }},
      {"is hidden", [](KGAME::Car& car, cartest::CarWorld&) { car.SetVisible(false); }},
      {"loses a panel",
       [](KGAME::Car& car, cartest::CarWorld&) {
         ASSERT_NE(car.GetDamageParts(), nullptr);
         ASSERT_FALSE(car.GetDamageParts()->GetPanels().empty());
         for (KGAME::CarPanel* panel : car.GetDamageParts()->GetPanels()) panel->Release();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cartest::CarWorld w;
    const KGAME::CarModel* assembled = nullptr;
    KGAME::Car* car = AddCoupeWithModel(w, &assembled);
    ASSERT_FALSE(HasFailure());
    const KGAME::CarModel& m = *assembled;
    KGAME::CarVisual& visual = car->GetVisual();
    for (int i = 0; i < 10; ++i) {
      cartest::Drive(*car, {0.6f, 0.0f, 0.0f, 0.5f});
      w.Tick();
    }
    // Not drawn before its first hand-over.
    visual.Prepare();
    EXPECT_FALSE(visual.IsDrawn());

    visual.Capture();
    visual.Prepare();
    ASSERT_TRUE(visual.IsDrawn());
    const Drawn handedOver = drawnOf(visual, m);
    c.change(*car, w);
    visual.Prepare();
    EXPECT_TRUE(drawnOf(visual, m) == handedOver) << "the frame drew the car as the main thread changed it";
    visual.Capture();
    visual.Prepare();
    EXPECT_FALSE(drawnOf(visual, m) == handedOver) << "the next hand-over did not bring the change";
  }
}

// The car's parts filed in a level's visibility set: a view finds them where
// the car stands and not where it stood, none when it looks away, and the
// parts leave the set while the car is not drawn and with the visual.
TEST_F(CarVisualTest, IsCulledThroughTheVisibilitySetLikeTheLevelsObjects) {
  KVISUAL::VisibilitySet set;
  const size_t parts = visual_.GetPartCount();
  auto seen = [&](const Vector3& eye, const Vector3& target) {
    KCORE::Camera camera;
    const Vector3 f = (target - eye).Normalized();
    const Vector3 x = Vector3(0, 1, 0).Cross(f).Normalized();
    camera.matrix = Matrix4::FromAxes(x, f.Cross(x), f);
    camera.matrix.SetTranslation(eye);
    camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 0.5f, 1000.0f);
    camera.zoom = 1.0f;
    std::vector<KVISUAL::ModelInstance*> out;
    set.CullView(camera, out, 1000.0f, false, true, -1.0f);
    size_t mine = 0;
    for (size_t i = 0; i < parts; ++i)
      mine += size_t(std::count(out.begin(), out.end(), &visual_.GetInstance(i)));
    return mine;
  };
  const Vector3 at = body_.GetTranslation();
  visual_.Place(body_, nullptr);
  visual_.SyncVisibility(&set);
  ASSERT_TRUE(visual_.IsInVisibilityTree());
  EXPECT_EQ(set.GetQuadTree().GetLiveEntries(), parts);
  EXPECT_EQ(seen(at + Vector3(0, 2, -12), at), parts);
  EXPECT_EQ(seen(at + Vector3(0, 2, -12), at + Vector3(0, 0, -40)), 0u) << "looking away";

  // Driven 200 m on: filed again where it now stands.
  Matrix4 moved = body_;
  moved.SetTranslation(at + Vector3(200, 0, 0));
  visual_.Place(moved, nullptr);
  visual_.SyncVisibility(&set);
  EXPECT_EQ(set.GetQuadTree().GetLiveEntries(), parts);
  EXPECT_EQ(seen(at + Vector3(0, 2, -12), at), 0u) << "where it stood";
  EXPECT_EQ(seen(at + Vector3(200, 2, -12), at + Vector3(200, 0, 0)), parts);

  visual_.SetDrawn(false);
  visual_.SyncVisibility(&set);
  EXPECT_FALSE(visual_.IsInVisibilityTree());
  EXPECT_EQ(set.GetQuadTree().GetLiveEntries(), 0u);
  visual_.SetDrawn(true);
  visual_.SyncVisibility(&set);
  EXPECT_EQ(set.GetQuadTree().GetLiveEntries(), parts);
  visual_.Clear();
  EXPECT_EQ(set.GetQuadTree().GetLiveEntries(), 0u);
}

// The part drawn for a model node, by name.
int CarVisualNodeIndex(const KGAME::CarModel& model, const char* name) {
  const std::vector<KGAME::CarModelNode>& nodes = model.GetNodes();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (std::string(nodes[i].name.c_str()) == name) return int(i);
  ADD_FAILURE() << "no node " << name;
  return -1;
}

// Every part draws with the palette the car shaders deform it by: a part
// rigid with the body carries its rest pose and that pose's inverse and the
// car's matrix slot; a wheel is marked not to deform.
TEST_F(CarVisualTest, EveryPartCarriesItsRestPoseForTheBodysDeformation) {
  const int hood = CarVisualNodeIndex(model_, "hood");
  const int body = model_.GetBodyItem()->modelIndex;
  const int tire = model_.GetTire(0).node->item->modelIndex;
  for (int index : {hood, body, tire}) {
    SCOPED_TRACE(index);
    const KVISUAL::ModelInstance* instance = visual_.FindInstance(index);
    ASSERT_NE(instance, nullptr);
    size_t part = visual_.GetPartCount();
    for (size_t i = 0; i < visual_.GetPartCount(); ++i)
      if (&visual_.GetInstance(i) == instance) part = i;
    ASSERT_LT(part, visual_.GetPartCount());
    const KVISUAL::BonePalette& palette = visual_.GetDeformPalette(part);
    EXPECT_EQ(instance->posePalette, &palette) << "the part draws with another palette";
    ASSERT_EQ(palette.count, uint32_t(KGAME::CarVisual::kDeformRegisters));
    EXPECT_EQ(palette.data[0], index == tire ? 0.0f : 1.0f) << "deforms";
    EXPECT_EQ(palette.data[1], float(model_.GetCarIndex())) << "slot";
    if (index == tire) continue;
    Matrix4 rest, back;
    std::memcpy(rest.m, palette.data + 4, sizeof rest.m);
    std::memcpy(back.m, palette.data + 20, sizeof back.m);
    const Matrix4& pose = model_.GetNodes()[size_t(index)].local;
    const Vector3 p(0.3f, -0.2f, 0.7f);
    ExpectNearVector(rest.TransformPoint(p), pose.TransformPoint(p), "rest pose");
    ExpectNearVector(back.TransformPoint(rest.TransformPoint(p)), p, "and back");
  }
}

// The car's own panels from the sample tables: a released panel is not
// drawn, a swung one is drawn where it swung, and a repair brings both back.
TEST_F(CarVisualTest, APanelThatCameOffLiesWhereItFellAndASwungOneIsPosed) {
  KCORE::PropertyPool pool{"car-visual-panels"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> held;
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const char* name : {"Data.Cars", "Data.CarCommon"}) {
      handler->AddDatabase(KCORE::PropertyPath(name), (std::string("Data/") + (name + 5) + ".xml").c_str());
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(name)));
    }
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
    ASSERT_TRUE(handler->IsAllLoaded());

    KGAME::CarDamageParts damage;
    std::vector<std::string> errors;
    ASSERT_GT(damage.Build(model_, KCORE::PropertyPath("Data.Cars.Coupe"), 1200.0f, &errors), 3);
    KGAME::CarPanel* bumper = nullptr;
    KGAME::CarPanel* door = nullptr;
    for (KGAME::CarPanel* p : damage.GetPanels()) {
      if (p->GetName() == "bumper_rear") bumper = p;
      if (p->GetName() == "door_left") door = p;
    }
    ASSERT_NE(bumper, nullptr);
    ASSERT_NE(door, nullptr);
    const int bumperIndex = CarVisualNodeIndex(model_, "bumper_rear");
    const int doorIndex = CarVisualNodeIndex(model_, "door_left");
    const Matrix4 doorRest = model_.GetNodes()[size_t(doorIndex)].local;

    bumper->Release();
    const Matrix4 swung = Matrix4::RotationY(0.6f) * doorRest;
    door->nodeMatrix = swung;
    // The bumper flew off and lies 3 m behind the car (world space), the car
    // body standing at `body_`: it is drawn there, not with the car.
    Matrix4 lying = Matrix4::RotationX(1.5707964f);
    lying.SetTranslation(body_.TransformPoint(Vector3(0.0f, -0.3f, -3.0f)));
    bumper->bodyMatrix = lying;
    visual_.ApplyDamage(damage, body_);
    visual_.Place(body_, nullptr);
    EXPECT_FALSE(visual_.IsPartHidden(bumperIndex));
    for (int row = 0; row < 4; ++row)
      ExpectNearVector(visual_.FindInstance(bumperIndex)->display.GetRow3(row), lying.GetRow3(row), "bumper lying");
    // The car moves on; the bumper stays where it lies.
    Matrix4 moved = body_;
    moved.SetTranslation(body_.GetTranslation() + Vector3(10.0f, 0.0f, 0.0f));
    visual_.ApplyDamage(damage, moved);
    visual_.Place(moved, nullptr);
    for (int row = 0; row < 4; ++row)
      ExpectNearVector(visual_.FindInstance(bumperIndex)->display.GetRow3(row), lying.GetRow3(row), "bumper left behind");
    visual_.ApplyDamage(damage, body_);
    visual_.Place(body_, nullptr);
    EXPECT_FALSE(visual_.IsPartHidden(doorIndex));
    const Matrix4& d = visual_.FindInstance(doorIndex)->display;
    const Matrix4 expected = swung * body_;
    for (int row = 0; row < 4; ++row) ExpectNearVector(d.GetRow3(row), expected.GetRow3(row), "swung door");
    // Out of the world (fallen out of the level) it is hidden.
    bumper->bodyInWorld = false;
    visual_.ApplyDamage(damage, body_);
    EXPECT_TRUE(visual_.IsPartHidden(bumperIndex));

    // A hidden part leaves the visibility set and comes back with the repair.
    KVISUAL::VisibilitySet set;
    visual_.SyncVisibility(&set);
    EXPECT_EQ(visual_.FindInstance(bumperIndex)->treeHandle, 0u);
    EXPECT_NE(visual_.FindInstance(doorIndex)->treeHandle, 0u);

    damage.Repair();
    visual_.ApplyDamage(damage);
    visual_.Place(body_, nullptr);
    visual_.SyncVisibility(&set);
    EXPECT_FALSE(visual_.IsPartHidden(bumperIndex));
    EXPECT_NE(visual_.FindInstance(bumperIndex)->treeHandle, 0u);
    const Matrix4 back = doorRest * body_;
    for (int row = 0; row < 4; ++row)
      ExpectNearVector(visual_.FindInstance(doorIndex)->display.GetRow3(row), back.GetRow3(row), "door back");
    visual_.SyncVisibility(nullptr);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}


// A car that left the world took its panels and wheels along: back without
// the repair it is drawn without any of them, and the reset's repair draws
// them all again.
TEST_F(CarVisualTest, ACarBackFromOutsideTheWorldShowsItsPanelsAndWheelsOnlyOnceRepaired) {
  cartest::CarWorld w;
  const KGAME::CarModel* assembled = nullptr;
  KGAME::Car* car = AddCoupeWithModel(w, &assembled);
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(car->GetDamageParts(), nullptr);
  std::vector<int> nodes;
  for (const KGAME::CarPanel* p : car->GetDamageParts()->GetPanels())
    nodes.push_back(CarVisualNodeIndex(*assembled, p->GetName().c_str()));
  ASSERT_GT(nodes.size(), 3u);
  for (int slot = 0; slot < 4; ++slot) nodes.push_back(assembled->GetTire(slot).node->item->modelIndex);
  auto hidden = [&]() {
    KGAME::CarVisual& visual = car->GetVisual();
    visual.Capture();
    visual.Prepare();
    EXPECT_TRUE(visual.IsDrawn());
    std::vector<bool> out;
    for (int node : nodes) out.push_back(visual.IsPartHidden(node));
    return out;
  };
  w.Tick();
  EXPECT_EQ(hidden(), std::vector<bool>(nodes.size(), false));
  car->RemoveFromScene(true);
  car->AddToScene(true);
  w.Tick();
  EXPECT_EQ(hidden(), std::vector<bool>(nodes.size(), true)) << "back without the repair";
  car->Restart();
  w.Tick();
  EXPECT_EQ(hidden(), std::vector<bool>(nodes.size(), false)) << "repaired";
}

// Each of the coupe's four windows has glass of its own (its material names
// the window): a window's glass is drawn while it is whole or cracked, and
// goes when that window shatters, until the repair; the others stay. The
// damage's windows face out of the car.
TEST_F(CarVisualTest, AShatteredWindowsGlassIsNotDrawn) {
  ASSERT_FALSE(model_.GetWindowBatches().empty()) << "the sample coupe has glass";
  struct Case {
    int stages[4];
  } cases[] = {{{0, 0, 0, 0}}, {{1, 1, 0, 1}}, {{0, 0, 2, 0}}, {{2, 2, 2, 2}}, {{0, 0, 0, 0}}};
  for (const Case& c : cases) {
    visual_.SetWindowStages(c.stages);
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(visual_.IsWindowGlassDrawn(w), c.stages[w] < 2)
          << "window " << w << " at stages " << c.stages[0] << c.stages[1] << c.stages[2] << c.stages[3];
  }

  KGAME::CarDamageParts damage;
  std::vector<std::string> errors;
  damage.Build(model_, KCORE::PropertyPath(), 1200.0f, &errors);
  ASSERT_EQ(damage.GetWindowCount(), 4);
  const Vector3 out[4] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}};
  for (int w = 0; w < 4; ++w) {
    const KGAME::CarWindow& window = damage.GetWindow(w);
    EXPECT_EQ(window.stage, 0);
    EXPECT_GT(window.direction.Dot(out[w]), 0.7f) << "window " << w << " faces out";
    for (int k = 0; k < 2; ++k) EXPECT_EQ(window.moving[k], window.anchors[k]);
  }
}

}  // namespace

namespace {

// The car's lamps as the renderer gets them: the sample coupe's "Lights"
// table on its model's dummies, on as the lamps mode says, the brake
// lights only while the car brakes; the visual takes which lamps shine at
// the hand-over and works out their lights where the car stands.
TEST_F(CarVisualTest, TheCarsLampsLightTheRenderersSceneAsItsLightsSay) {
  cartest::CarWorld w;
  // The car's description in the pool as the game's databases give it: its
  // "Lights" table from the listing.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  {
    std::istringstream in(cartest::SampleListing());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Data.Cars.Coupe.Lights.", 0) != 0 && line.rfind("Data.Cars.Coupe.Visual.", 0) != 0) continue;
      std::istringstream words(line);
      std::string path, type, value;
      words >> path >> type >> value;
      if (type == "int") pool->Create<int32_t>(KCORE::PropertyPath(path.c_str()), std::stoi(value), nullptr, 0);
      if (type == "string") pool->Create<KCORE::String>(KCORE::PropertyPath(path.c_str()), KCORE::String(value.c_str()), nullptr, 0);
    }
  }
  ASSERT_TRUE(pool->SetValue(KCORE::PropertyPath("Cars.Car0.CarTypePath"), KCORE::String("Data.Cars.Coupe")));
  const KGAME::CarModel* assembled = nullptr;
  KGAME::Car* car = AddCoupeWithModel(w, &assembled);
  ASSERT_FALSE(HasFailure());
  // Two head lamps, two brake lights and a reversing light, all on their
  // dummies.
  ASSERT_EQ(car->GetLights().Size(), 5u);
  for (size_t i = 0; i < car->GetLights().Size(); ++i) EXPECT_TRUE(car->GetLights()[i].IsAttached()) << i;
  KGAME::CarVisual& visual = car->GetVisual();
  ASSERT_EQ(visual.GetLampCount(), 5);

  struct Case {
    KGAME::Car::LampsMode mode;
    float brake;
    size_t lights;  // a head lamp gives two, a brake light one
    const char* what;
  } cases[] = {
      {KGAME::Car::LampsMode::kOff, 0.0f, 0, "off"},
      {KGAME::Car::LampsMode::kOn, 0.0f, 4, "on"},
      {KGAME::Car::LampsMode::kOn, 1.0f, 6, "on and braking"},
      {KGAME::Car::LampsMode::kOn, 0.5f, 4, "half a brake is no braking"},
      {KGAME::Car::LampsMode::kOff, 1.0f, 0, "off and braking"},
      // No environment: the weather calls for none.
      {KGAME::Car::LampsMode::kWeather, 1.0f, 0, "the weather's, without one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    car->SetLampsMode(c.mode);
    cartest::Drive(*car, {0.0f, c.brake, 0.0f, 0.0f});
    w.Tick();
    EXPECT_EQ((car->GetDisplayFlags() & KGAME::Car::kDisplayLampsOn) != 0, c.mode == KGAME::Car::LampsMode::kOn);
    // Drawn as the hand-over found the car, whatever it does after.
    visual.Capture();
    car->SetLampsMode(KGAME::Car::LampsMode::kOn);
    w.Tick();
    visual.Prepare();
    std::vector<KCORE::Light*> lights;
    visual.AppendLampLights(lights);
    ASSERT_EQ(lights.size(), c.lights);
    const Matrix4 t = car->GetTransform();
    const Vector3 heading = t.GetRow3(2).Normalized();
    const Vector3 centre = t.GetTranslation();
    for (const KCORE::Light* light : lights) {
      EXPECT_EQ(light->group, 4) << "the car light group";
      const float along = (light->GetPosition() - centre).Dot(heading);
      if (light->type == 1) {
        // A head lamp's beam: from the car's nose, ahead and down onto the road.
        const Vector3 beam = light->world.GetRow3(1) * -1.0f;
        EXPECT_GT(beam.Dot(heading), 0.95f);
        EXPECT_LT(beam.y, 0.0f);
        EXPECT_GT(along, 1.0f);
        EXPECT_FLOAT_EQ(light->radius, KGAME::DriveLight::kHeadlightRange);
      } else if (light->colour[1] < 0.5f) {
        EXPECT_LT(along, -1.0f) << "a brake light shines behind the car";
      } else {
        EXPECT_GT(along, 1.0f) << "a head lamp's glow ahead of its lens";
      }
    }
  }
  // Out of the scene the car gives no light.
  car->SetLampsMode(KGAME::Car::LampsMode::kOn);
  w.Tick();
  car->RemoveFromScene(true);
  visual.Capture();
  visual.Prepare();
  std::vector<KCORE::Light*> none;
  visual.AppendLampLights(none);
  EXPECT_TRUE(none.empty());
}

// Makes a database the current one, as the program's start-up does.
struct CarVisualCurrentDb : KCORE::PropertyDb {
  static void Set(KCORE::PropertyDb* root) { SetCurrent(root); }
};

// In the program a car's description lies in the game's binary database,
// not in the pool: the car takes its "Lights" and its skins ("Visual") from
// there.
TEST_F(CarVisualTest, TheLampsAndSkinsComeFromTheGameDatabaseWhenThePoolLacksThem) {
  cartest::CarWorld w;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  ASSERT_EQ(pool->FindTable(KCORE::PropertyPath("Data.Cars.Coupe.Lights")), nullptr);
  const std::unique_ptr<KCORE::LiteDbImage> image = cartest::BuildDb(cartest::SampleListing());
  ASSERT_TRUE(image);
  KCORE::PropertyDb* previous = KCORE::PropertyDb::HasCurrent() ? KCORE::PropertyDb::GetCurrent() : nullptr;
  CarVisualCurrentDb::Set(image->GetRoot());
  ASSERT_TRUE(pool->SetValue(KCORE::PropertyPath("Cars.Car0.CarTypePath"), KCORE::String("Data.Cars.Coupe")));
  ASSERT_TRUE(pool->SetValue(KCORE::PropertyPath("EventSettings.Player0.CarSkin"), int32_t(2)));
  const KGAME::CarModel* assembled = nullptr;
  KGAME::Car* car = AddCoupeWithModel(w, &assembled);
  CarVisualCurrentDb::Set(previous);
  EXPECT_EQ(car->GetSkinFile(), "data/cars/coupe/coupe_body2_c.bmap");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(car->GetLights().Size(), 5u);
  int headlights = 0;
  for (size_t i = 0; i < car->GetLights().Size(); ++i) {
    EXPECT_TRUE(car->GetLights()[i].IsAttached()) << car->GetLights()[i].GetAttachTo();
    headlights += car->GetLights()[i].IsHeadlight() ? 1 : 0;
  }
  EXPECT_EQ(headlights, 2);
}

// Each car of the race takes the paint skin of its player: the event
// settings' "CarSkin" picks "Visual.Skin<n>Texture" of the car's
// description (clamped to the three skins of the coupe, the first when
// unset), the record of that name in the car's folder. (The frame test
// TwoCoupesDrawTheirOwnPaintSkins draws them.)
TEST_F(CarVisualTest, EachCarTakesThePaintSkinOfItsPlayer) {
  cartest::CarWorld w;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  {
    std::istringstream in(cartest::SampleListing());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Data.Cars.Coupe.Visual.", 0) != 0) continue;
      std::istringstream words(line);
      std::string path, type, value;
      words >> path >> type >> value;
      if (type == "string") pool->Create<KCORE::String>(KCORE::PropertyPath(path.c_str()), KCORE::String(value.c_str()), nullptr, 0);
    }
  }
  struct Case {
    int setting;  // 0: none
    const char* file;
  } cases[] = {
      {0, "data/cars/coupe/coupe_body_c.bmap"},
      {3, "data/cars/coupe/coupe_body3_c.bmap"},
      {2, "data/cars/coupe/coupe_body2_c.bmap"},
      {9, "data/cars/coupe/coupe_body3_c.bmap"},  // past the last skin
  };
  std::vector<KGAME::Car*> cars;
  for (size_t i = 0; i < std::size(cases); ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "Cars.Car%zu.CarTypePath", i);
    ASSERT_TRUE(pool->SetValue(KCORE::PropertyPath(key), KCORE::String("Data.Cars.Coupe")));
    if (cases[i].setting > 0) {
      std::snprintf(key, sizeof key, "EventSettings.Player%zu.CarSkin", i);
      ASSERT_TRUE(pool->SetValue(KCORE::PropertyPath(key), int32_t(cases[i].setting)));
    }
    const KGAME::CarModel* assembled = nullptr;
    cars.push_back(AddCoupeWithModel(w, &assembled));
  }
  ASSERT_FALSE(HasFailure());
  const KGAME::CarModel& m = *cars[0]->GetModel();
  const int body = m.GetBodyItem()->modelIndex;
  for (size_t i = 0; i < cars.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(cars[i]->GetSkinFile(), cases[i].file);
    // Without a device the record gives no texture: the model's own paint.
    const KGAME::CarVisual& visual = cars[i]->GetVisual();
    EXPECT_EQ(visual.GetBodySkin(), nullptr);
    const std::vector<const KCORE::ModelPartParams*> paint = visual.GetPaintBatches(body);
    ASSERT_FALSE(paint.empty()) << "the body has paint";
    for (const KCORE::ModelPartParams* record : paint) {
      EXPECT_EQ(visual.GetDrawnMaterial(body, record), record->material);
      EXPECT_EQ(record->material->name, KCORE::String("car_body"));
    }
  }
}

// The weather calls for the lamps while its sun stands less than about 15
// degrees above the horizon.
TEST(CarLampsTest, TheWeatherCallsForTheLampsWithALowSun) {
  struct Case {
    Vector3 sun;
    bool lamps;
  } cases[] = {
      {{0.45f, 0.8f, 0.3f}, false},   // the sample day
      {{-0.85f, 0.1f, 0.5f}, true},   // the sample dusk, 6 degrees up
      {{0.0f, -1.0f, 0.0f}, true},    // night
      {{1.0f, 0.27f, 0.0f}, false},   // 15.1 degrees
      {{1.0f, 0.26f, 0.0f}, true},    // 14.6 degrees
      {{0.0f, 0.0f, 0.0f}, false},    // no sun in the weather
  };
  for (const Case& c : cases)
    EXPECT_EQ(KGAME::Car::SunCallsForLamps(c.sun), c.lamps) << c.sun.x << ", " << c.sun.y << ", " << c.sun.z;
}

}  // namespace
