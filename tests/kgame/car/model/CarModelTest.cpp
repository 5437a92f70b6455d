// The car's model assembled from vehicle records built in memory (one case
// per rule of the assembly) and from the sample car the build converts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kcollide/deform/DeformKernels.h"
#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/VehicleRecord.h"
#include "kcore/record/kkMemory.h"
#include "kcore/debug/Fatal.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/scene/ModelRecordBuilder.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::VehicleRecord;
using KCORE::TypeRegistry::ResizeArray;
using KCORE::TypeRegistry::SetString;
using KGAME::CarModel;
using KGAME::CarModelOptions;
using KGAME::CarPanelKind;
using namespace KVISUAL;

// A vehicle record image owned by the test: the fixture boxes, no models.
class VehicleImage {
 public:
  // The type is looked up in the registry, so the registry must be initialised before an image is
  // built. The handle is kept because the destructor needs the same type again to release the data
  // it created.
  VehicleImage() : root_(KCORE::TypeRegistry::FindLatest(RecordTags::kVehicle)) {
    image_ = KCORE::TypeRegistry::CreateRecordData(*root_->type);
    // The sizes in the trailing comments are width, height and length. The inertia and area tests
    // compute from them, so changing a corner here changes the numbers those tests expect.
    SetBox(Record().topBox, Vector3(-0.78f, 1.05f, -0.9f), Vector3(0.78f, 1.55f, 0.7f));     // 1.56 x 0.5 x 1.6
    SetBox(Record().bottomBox, Vector3(-0.9f, 0.15f, -2.0f), Vector3(0.9f, 1.05f, 2.0f));    // 1.8 x 0.9 x 4.0
  }
  ~VehicleImage() { KCORE::TypeRegistry::ReleaseRecordData(image_, *root_->type); }
  // The image owns its record data through a plain pointer. A copy would release the same data a
  // second time, so copying is ruled out.
  VehicleImage(const VehicleImage&) = delete;
  VehicleImage& operator=(const VehicleImage&) = delete;

  // This views the registry's memory as a C++ struct, which holds only while the struct's size and
  // field offsets equal the registered type's. TheVehicleViewMatchesTheRegisteredType checks that.
  VehicleRecord& Record() { return *static_cast<VehicleRecord*>(image_); }

  // Leaves the array with exactly one box, whatever it held before, so a refusal case can call it
  // again to replace a box the constructor set.
  static void SetBox(KCORE::RecordArray& array, const Vector3& lo, const Vector3& hi) {
    ResizeArray(&array, 1);
    auto& box = ElementAt<KCORE::VehicleBoxRecord>(array, 0);
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
      box.min[k] = l[k];
      box.max[k] = h[k];
    }
  }

  // A model at a translation with `levels` levels of detail of one batch.
  ModelRecord& AddModel(const char* name, const Vector3& at = Vector3(), uint32_t levels = 1,
                        const char* material = "paint", uint32_t shader = 5) {
    uint32_t index = 0;
    // The new element's position comes back through index. The array may already hold models, so
    // it is not 0 in general: a second AddModel gets 1, and that is also the model's index in the
    // car's nodes and meshes.
    AppendElement(&Record().models, &index);
    ModelRecord& model = ElementAt<ModelRecord>(Record().models, index);
    SetString(&model.name, name);
    SetString(&model.dynamicType, "static");
    model.transformation = Matrix4::Translation(at);
    model.box[3] = model.box[4] = model.box[5] = 0.5f;
    ResizeArray(&model.baseMesh, 1);
    LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
    lod.box[3] = lod.box[4] = lod.box[5] = 0.5f;
    // Each level gets a mesh of its own with the same single batch, so a test can tell how many
    // levels a model has by which of them carry a batch.
    ResizeArray(&lod.meshes, levels);
    for (uint32_t level = 0; level < levels; ++level) {
      MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, level);
      ResizeArray(&mesh.batches, 1);
      BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, 0);
      // The fourth bias value scales the batch's positions and the first three are added
      // afterwards, as the vertex test below decodes them. With a scale of 0 the whole batch would
      // fall onto one point.
      batch.bias[3] = 1.0f;
      ResizeArray(&batch.vertices, 3);
      ResizeArray(&batch.triangles, 1);
      auto& tri = ElementAt<TriangleRecord>(batch.triangles, 0);
      // The indices 0, 1 and 2 stay inside the three vertices made above. The positions are not
      // set, since the tests on built images look at structure, materials and placement and not at
      // the surface.
      tri.a = 0, tri.b = 1, tri.c = 2;
      ResizeArray(&batch.material, 1);
      MaterialRecord& m = ElementAt<MaterialRecord>(batch.material, 0);
      SetString(&m.name, material);
      m.shaderId = shader;
    }
    return model;
  }

  void AddDummy(const char* name, const Vector3& at) {
    uint32_t index = 0;
    AppendElement(&Record().dummies, &index);
    auto& dummy = ElementAt<DummyRecord>(Record().dummies, index);
    SetString(&dummy.name, name);
    // A pure translation: the position ends up in m[12], m[13] and m[14], which is why tests read
    // m[14] when they want a z.
    dummy.transformation = Matrix4::Translation(at);
  }

  // Spheres end up behind the record's own collision positions in the car's deform data, with
  // their centre as the position and w 0.
  void AddSphere(const Vector3& at) {
    uint32_t index = 0;
    AppendElement(&Record().spheres, &index);
    auto& sphere = ElementAt<KCORE::VehicleSphereRecord>(Record().spheres, index);
    sphere.center[0] = at.x, sphere.center[1] = at.y, sphere.center[2] = at.z;
    sphere.radius = 0.3f;
  }

  // Resizes and refills, so a later call replaces the earlier nodes. Node i stands at (i, 1, 2),
  // which is finite and different for each i: node 1 is (1, 1, 2), and x tells which node a test
  // has read.
  void SetDeformNodes(uint32_t count) {
    ResizeArray(&Record().deformNodes, count);
    for (uint32_t i = 0; i < count; ++i) {
      auto& v = ElementAt<KCORE::VehicleVectorRecord>(Record().deformNodes, i);
      v.vec[0] = static_cast<float>(i), v.vec[1] = 1.0f, v.vec[2] = 2.0f, v.vec[3] = 1.0f;
    }
  }

 private:
  const KCORE::RecordTypeHandle* root_;
  void* image_;
};

// The record store for one test: started before the images are built,
// stopped after they and the models are gone.
struct RecordStore {
  RecordStore() { KCORE::TaggedTypeRegistry::Initialize(false); }
  ~RecordStore() { KCORE::TaggedTypeRegistry::Shutdown(); }
};

// Each test gets a fresh record store, an image with the two boxes and no models, and an empty car
// model. Tests fill the image first and load it afterwards, since loading reads the record as it
// stands at that moment.
class CarModelTest : public testing::Test {
 protected:

  // Loads and sets up; fails the test on a refusal.
  void Assemble(const CarModelOptions& options = CarModelOptions()) {
    // A failed ASSERT returns from this helper alone, so the calling test runs on after a refusal,
    // with the failure recorded. Loading comes before SetupModelNodes, which works on what the
    // load kept and does nothing after a refusal.
    std::string why;
    ASSERT_TRUE(model.LoadFromRecord(vehicle.Record(), options, &why)) << why;
    model.SetupModelNodes();
  }
  const KGAME::CarModelNode* Node(const char* name) const {
    // Compares the exact name and gives the first match, or null. The body cannot be found by its
    // model name: its node is renamed to a root name such as carRootNode03.
    for (const auto& node : model.GetNodes()) {
      if (std::string(node.name.c_str()) == name) return &node;
    }
    return nullptr;
  }

  // The order of these three members matters. They are built from top to bottom and destroyed in
  // reverse, so the model goes before the image it was loaded from, and the image before the
  // registry that has to release its data.
  RecordStore store;
  VehicleImage vehicle;
  CarModel model;
};

// Checks the axes separately and does not stop the test, so one run shows each axis that is off. A
// tolerance of 0 asks for equality.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// The origin's z is the mean of the front left and rear left placeholders, (1.4 - 1.2) / 2 = 0.1.
// Their x and y, 0.8 and 0.3, do not enter it. Dummies, models, deform nodes, collision positions
// and sphere centres then all move by -0.1 in z.
TEST_F(CarModelTest, TirePlaceholdersPlaceTheOriginAndEverythingMovesWithIt) {
  vehicle.AddDummy("placeholder_tire_fl", Vector3(0.8f, 0.3f, 1.4f));
  vehicle.AddDummy("placeholder_tire_rl", Vector3(0.8f, 0.3f, -1.2f));
  vehicle.AddDummy("light_front_left", Vector3(0.6f, 0.7f, 2.0f));
  vehicle.AddModel("hood", Vector3(0.0f, 1.0f, 1.5f));
  vehicle.SetDeformNodes(2);
  ResizeArray(&vehicle.Record().deformCollisionPositions, 1);
  ElementAt<KCORE::VehicleVectorRecord>(vehicle.Record().deformCollisionPositions, 0).vec[2] = 1.0f;
  vehicle.AddSphere(Vector3(0.0f, 0.5f, -1.0f));
  Assemble();

  ExpectNear(model.GetOrigin(), Vector3(0.0f, 0.0f, 0.1f), 1e-6f, "origin");
  EXPECT_NEAR(model.FindDummy("placeholder_tire_fl")->rest.m[14], 1.3f, 1e-6f);
  EXPECT_NEAR(model.FindDummy("light_front_left")->rest.m[14], 1.9f, 1e-6f);
  // The hood stood at z 1.5 in the record, and 1.5 - 0.1 gives 1.4.
  EXPECT_NEAR(Node("hood")->local.m[14], 1.4f, 1e-6f);
  const auto& deform = model.GetDeformData();
  ASSERT_EQ(deform.nodes.size(), 2u);
  // SetDeformNodes put the nodes at z 2, so 2 - 0.1 gives 1.9, while x keeps the node's number.
  EXPECT_NEAR(deform.nodes[1].z, 1.9f, 1e-6f);
  EXPECT_EQ(deform.nodes[1].x, 1.0f);
  // The record's positions, then the sphere centres with w 0.
  ASSERT_EQ(deform.collisionPositions.size(), 2u);
  // The record's position had z 1.0 and gives 0.9. The sphere's centre had z -1.0 and gives -1.1
  // at the next index.
  EXPECT_NEAR(deform.collisionPositions[0].z, 0.9f, 1e-6f);
  EXPECT_NEAR(deform.collisionPositions[1].z, -1.1f, 1e-6f);
  EXPECT_EQ(deform.collisionPositions[1].w, 0.0f);
}

TEST_F(CarModelTest, TheSetupsOriginOffsetAddsToTheOriginAndMissingPlaceholdersCountZero) {
  // Had the lookup ignored case, the mean of 1.4 and a missing 0 would put 0.7 on top of the
  // offset's 0.2, and the origin's z would be 0.9.
  vehicle.AddDummy("Placeholder_Tire_FL", Vector3(0, 0, 1.4f));  // the names are case-sensitive
  vehicle.AddModel("hood", Vector3(1.0f, 2.0f, 3.0f));
  CarModelOptions options;
  options.originOffset = Vector3(0.5f, -0.25f, 0.2f);
  Assemble(options);
  ExpectNear(model.GetOrigin(), Vector3(0.5f, -0.25f, 0.2f), 0.0f, "origin");
  // The origin is subtracted: (1, 2, 3) - (0.5, -0.25, 0.2) = (0.5, 2.25, 2.8). The negative y
  // offset therefore raises the hood.
  ExpectNear(Node("hood")->local.GetTranslation(), Vector3(0.5f, 2.25f, 2.8f), 1e-6f, "hood");
}

// What each name becomes.
enum class Role { Body, SolidBody, Nothing, Wheel, Rigid, Exhaust, Tire, Panel };

// The index is compared only for the Wheel and Tire roles; the other rows just carry 0.
struct NameCase {
  const char* name;
  bool hideDriver;
  Role role;
  int index;  // the wheel or the tire slot
};

// Takes both the fixture and the parameter, so each row of the table runs on its own store, image
// and model and cannot be affected by the row before it.
class CarModelNames : public CarModelTest, public testing::WithParamInterface<NameCase> {};

// One model is loaded and then asked for in every role, not just the expected one. A name that
// took two roles, or the wrong one, fails even if the right slot is filled as well.
TEST_P(CarModelNames, EachNameTakesItsRole) {
  const NameCase& c = GetParam();
  vehicle.AddModel(c.name);
  CarModelOptions options;
  options.carIndex = 3;
  options.hideDriver = c.hideDriver;
  Assemble(options);
  // With a single model in the record its render item is the first, so comparing addresses tells
  // whether a role points at this model. An unfilled role compares unequal.
  const KGAME::CarRenderItem* item = &model.GetRenderItems()[0];
  EXPECT_EQ(model.GetBodyItem() == item, c.role == Role::Body);
  EXPECT_EQ(model.GetSolidBodyItem() == item, c.role == Role::SolidBody);
  for (int wheel = 0; wheel < KGAME::kCarWheels; ++wheel) {
    EXPECT_EQ(model.GetWheelItem(wheel) == item, c.role == Role::Wheel && c.index == wheel) << wheel;
  }
  // Hubs and brake discs count as rigid parts in addition to their wheel slot, so both roles
  // expect one entry.
  EXPECT_EQ(model.GetRigidParts().size(), c.role == Role::Wheel || c.role == Role::Rigid ? 1u : 0u);
  const bool panel = c.role == Role::Panel || c.role == Role::Exhaust;
  // This must stop the test on a mismatch, because the first panel is read straight after.
  ASSERT_EQ(model.GetPanels().size(), panel ? 1u : 0u);
  if (panel) {
    EXPECT_EQ(model.GetPanels()[0].kind, c.role == Role::Exhaust ? CarPanelKind::ExhaustPipe : CarPanelKind::Panel);
  }
  EXPECT_EQ(model.GetTireModelCount(), c.role == Role::Tire ? 1 : 0);
  // The slot follows from the corner and the optional number at the end: corner + 4 * (number -
  // 1), with fl, fr, rl, rr as 0 to 3 and no number counting as 1. So tire_fr_2 is 1 + 4 = 5 and
  // tire_RL_3 is 2 + 8 = 10.
  for (int slot = 0; slot < KGAME::kCarTireSlots; ++slot) {
    EXPECT_EQ(model.GetTire(slot).present, c.role == Role::Tire && c.index == slot) << slot;
  }
  if (c.role == Role::Tire) {
    // The root's name keeps the model's own spelling although the role is matched without case:
    // tire_FL gives TireRoottire_FL.
    EXPECT_EQ(std::string(model.GetTire(c.index).rootName.c_str()), std::string("TireRoot") + c.name);
  }
  if (c.role == Role::Body) {
    // The body's node is named after the car's index, written with two digits: index 3 gives 03.
    EXPECT_STREQ(model.GetNodes()[0].name.c_str(), "carRootNode03");
  }
}

// Many rows are near misses that pin where a rule ends: a hub name with a suffix, exhaust without
// anything after it, a tire numbered 4. The rows have no names, so the test runner numbers them,
// and a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Rules, CarModelNames,
    testing::Values(NameCase{"body", false, Role::Body, 0}, NameCase{"Body", false, Role::Body, 0},
                    NameCase{"SOLIDBODY", false, Role::SolidBody, 0},
                    NameCase{"rageshield_front", false, Role::Nothing, 0},
                    NameCase{"RageShield_front", false, Role::Panel, 0},  // the substring test keeps case
                    NameCase{"WheelHub_FL", false, Role::Wheel, KGAME::kWheelFrontLeft},
                    NameCase{"brakedisc_fr", false, Role::Wheel, KGAME::kWheelFrontRight},
                    NameCase{"wheelhub_rl", false, Role::Wheel, KGAME::kWheelRearLeft},
                    NameCase{"brakedisc_RR", false, Role::Wheel, KGAME::kWheelRearRight},
                    NameCase{"wheelhub_fl_2", false, Role::Panel, 0},
                    NameCase{"BrakeLight", false, Role::Rigid, 0},
                    NameCase{"Exhaust_left", false, Role::Exhaust, 0},
                    NameCase{"exhaust", false, Role::Panel, 0},
                    NameCase{"tire_FL", false, Role::Tire, 0}, NameCase{"tire_rr", false, Role::Tire, 3},
                    NameCase{"tire_fr_2", false, Role::Tire, 5}, NameCase{"tire_RL_3", false, Role::Tire, 10},
                    NameCase{"mytire_fl", false, Role::Panel, 0},  // after five characters: "e_fl"
                    NameCase{"tire_fl_4", false, Role::Panel, 0}, NameCase{"car_shadow", false, Role::Nothing, 0},
                    NameCase{"driver", true, Role::Nothing, 0}, NameCase{"driver", false, Role::Panel, 0},
                    NameCase{"hood", false, Role::Panel, 0}, NameCase{"", false, Role::Panel, 0}));

// Body and Body in capitals both take the body role, but only the exact lower-case name shifts the
// other centres. The hood gives (1, 2, 3) + (0, 0, 5) = (1, 2, 8) in the first case and stays at
// (1, 2, 3) in the second.
TEST_F(CarModelTest, PartCentresSkipWheelPartsAndAddTheBodyOffsetOfTheExactBodyName) {
  struct Case {
    const char* bodyName;
    Vector3 expectedHood;  // the hood at (1, 2, 3); the body at (0, 0, 5)
  };
  for (const Case& c : {Case{"body", Vector3(1, 2, 8)}, Case{"Body", Vector3(1, 2, 3)}}) {
    // Image and car are local to the loop, the image first, so each round starts clean and the car
    // is gone before its image.
    VehicleImage image;
    image.AddModel(c.bodyName, Vector3(0, 0, 5));
    image.AddModel("hood", Vector3(1, 2, 3));
    for (const char* wheelPart : {"tire_fl", "wheelhub_fl", "brakedisc_rr", "solidbody", "my_tire_x"}) {
      image.AddModel(wheelPart);
    }
    CarModel car;
    CarModelOptions options;
    options.carIndex = 5;
    ASSERT_TRUE(car.LoadFromRecord(image.Record(), options));
    ASSERT_EQ(car.GetPartCentres().size(), 2u) << c.bodyName;
    // The centre is reached through the mesh's partCentre index, since models without a centre
    // leave no gap in the list: seven models here give two centres.
    const auto& hood = car.GetPartCentres()[car.GetMeshes()[1].partCentre];
    ExpectNear(Vector3(hood.x, hood.y, hood.z), c.expectedHood, 1e-6f, c.bodyName);
    // The fourth component carries the car's index as a float, so the centres of several cars can
    // be told apart.
    EXPECT_EQ(hood.w, 5.0f);
    // Models 2 to 6 are the wheel parts, the solid body and a name that merely contains tire. -1
    // marks that they have no centre and must not be used as an index.
    for (size_t i = 2; i < car.GetMeshes().size(); ++i) EXPECT_EQ(car.GetMeshes()[i].partCentre, -1) << i;
  }
}

// The outlets are found by the pipe's name followed by _dummy_1 and _dummy_2, without regard to
// case. The first is the healthy outlet and the second the broken one, which counts only when the
// first exists.
TEST_F(CarModelTest, AnExhaustPipeTakesItsOutletsOnlyInOrder) {
  struct Case {
    std::vector<const char*> dummies;
    bool healthy, broken;
  };
  const Case cases[] = {
      {{"exhaust_left_dummy_1", "EXHAUST_LEFT_DUMMY_2"}, true, true},
      {{"exhaust_left_dummy_1"}, true, false},
      {{"exhaust_left_dummy_2"}, false, false},  // without the first the second is not looked at
      {{}, false, false},
  };
  for (const Case& c : cases) {
    VehicleImage image;
    image.AddModel("exhaust_left", Vector3(0.5f, 0.25f, -2.0f));
    for (const char* dummy : c.dummies) {
      // The last character picks the side of the pipe, whose z is -2: outlet 1 lies 0.125 behind
      // it and outlet 2 0.125 in front. Eighths are exact in binary, so no rounding enters the
      // expected values.
      image.AddDummy(dummy, Vector3(0.5f, 0.25f, std::string(dummy).back() == '1' ? -2.125f : -1.875f));
    }
    CarModel car;
    ASSERT_TRUE(car.LoadFromRecord(image.Record(), CarModelOptions()));
    car.SetupModelNodes();
    ASSERT_EQ(car.GetPanels().size(), 1u);
    const KGAME::CarPanelModel& pipe = car.GetPanels()[0];
    EXPECT_EQ(pipe.kind, CarPanelKind::ExhaustPipe);
    EXPECT_EQ(pipe.hasOutlet, c.healthy);
    EXPECT_EQ(pipe.hasBrokenOutlet, c.broken);
    // Anchors: the outlets in order, then the pipe's centre.
    const size_t outlets = (c.healthy ? 1 : 0) + (c.broken ? 1 : 0);
    // Two outlets give three anchors, one gives two and none gives one. The pipe's centre comes
    // last, so its index equals the number of outlets.
    ASSERT_EQ(car.GetAnchors().size(), outlets + 1);
    EXPECT_EQ(pipe.centreAnchor, static_cast<int>(outlets));
    if (c.healthy) {
      // The healthy outlet relative to the pipe, its anchor in car space.
      ExpectNear(pipe.outlet.GetTranslation(), Vector3(0, 0, -0.125f), 1e-6f, "outlet");
      ExpectNear(car.GetAnchors()[pipe.outletAnchor].current, Vector3(0.5f, 0.25f, -2.125f), 1e-6f, "anchor");
    }
    if (c.broken) {
      // Unlike the healthy outlet, the broken one is kept in car space and not relative to the
      // pipe. Its anchor is 1 whenever it exists, because the healthy outlet has to be there first
      // and takes 0.
      ExpectNear(pipe.brokenOutlet.GetTranslation(), Vector3(0.5f, 0.25f, -1.875f), 1e-6f, "broken outlet");
      EXPECT_EQ(pipe.brokenOutletAnchor, 1);
    }
  }
}

// The models are added out of order on purpose: tire_rr comes first in the record and its anchor
// still comes last. Outlets and panels follow the record, tires follow their slot. Without
// placeholders the origin is zero, so positions stay as written.
TEST_F(CarModelTest, AnchorsListOutletsThenPanelsThenTiresInSlotOrder) {
  vehicle.AddModel("tire_rr", Vector3(-0.8f, 0.3f, -1.3f));
  vehicle.AddModel("exhaust_left", Vector3(0.5f, 0.25f, -2.0f));
  vehicle.AddDummy("exhaust_left_dummy_1", Vector3(0.5f, 0.25f, -2.1f));
  vehicle.AddModel("hood", Vector3(0.0f, 1.0f, 1.5f));
  vehicle.AddModel("tire_fl", Vector3(0.8f, 0.3f, 1.3f));
  Assemble();
  const auto& anchors = model.GetAnchors();
  ASSERT_EQ(anchors.size(), 5u);
  ExpectNear(anchors[0].rest, Vector3(0.5f, 0.25f, -2.1f), 1e-6f, "outlet");
  ExpectNear(anchors[1].rest, Vector3(0.5f, 0.25f, -2.0f), 1e-6f, "pipe centre");
  ExpectNear(anchors[2].rest, Vector3(0.0f, 1.0f, 1.5f), 1e-6f, "hood centre");
  ExpectNear(anchors[3].rest, Vector3(0.8f, 0.3f, 1.3f), 1e-6f, "tire fl");
  ExpectNear(anchors[4].rest, Vector3(-0.8f, 0.3f, -1.3f), 1e-6f, "tire rr");
  // Slots 1 and 2 are empty and take no anchor, so slot 3 follows slot 0 directly. Use the tire's
  // anchor index and do not compute it from the slot.
  EXPECT_EQ(model.GetTire(0).anchor, 3);
  EXPECT_EQ(model.GetTire(3).anchor, 4);
  ExpectNear(model.GetTire(3).mount, Vector3(-0.8f, 0.3f, -1.3f), 1e-6f, "mount");
}

TEST_F(CarModelTest, MissingLevelsOfDetailBecomeEmptyLevelsAtTheCarsDistances) {
  vehicle.AddModel("body", Vector3(), 2);
  vehicle.AddModel("hood", Vector3(), 3);
  CarModelOptions options;
  // Three levels use the first three distances. The 99 in the fourth place shows up in no level.
  options.lodMinDistance = KCORE::Vector4(1.0f, 20.0f, 45.0f, 99.0f);
  Assemble(options);
  const float distances[3] = {1.0f, 20.0f, 45.0f};
  for (int m = 0; m < 2; ++m) {
    const KGAME::CarMeshSet& set = model.GetMeshes()[m].base;
    ASSERT_TRUE(set.present);
    // AddModel fills the base meshes only, so the damage set must be reported as absent and not as
    // a set of empty levels.
    EXPECT_FALSE(model.GetMeshes()[m].damage.present);
    for (int level = 0; level < KGAME::kCarLodLevels; ++level) {
      EXPECT_EQ(set.levels[level].present, m == 1 || level < 2) << m << " " << level;
      // The distance is set even for the body's missing third level, which expects 45 like the
      // hood's real one, so code that picks a level by distance meets the same limits on both
      // models.
      EXPECT_EQ(set.levels[level].minDistance, distances[level]) << m << " " << level;
    }
  }
  EXPECT_EQ(model.GetMeshes()[0].base.levels[2].batchCount, 0u);
  EXPECT_EQ(model.GetMeshes()[1].base.levels[2].batchCount, 1u);
}

TEST_F(CarModelTest, BoxInertiaAndProjectedAreasComeFromTheTwoBoxes) {
  vehicle.AddModel("body");
  Assemble();
  // Inertia per unit of mass, as for a solid box. The height in x is side area over length, 4.4 /
  // 4 = 1.1, giving (1.1² + 4²) / 12 = 1.4342. In z it is front area over width, 2.4 / 1.8 =
  // 1.3333, giving 0.4182. In y it is (1.8² + 4²) / 12 = 1.6033.
  ExpectNear(model.GetBoxInertia(), Vector3(1.4342f, 1.6033f, 0.4182f), 1e-4f, "box inertia");
  // From the side 0.9 * 4 + 0.5 * 1.6 = 4.4, from the front 1.8 * 0.9 + 1.56 * 0.5 = 2.4. From
  // above the bottom box alone counts, 1.8 * 4 = 7.2, as the top box stands over it.
  ExpectNear(model.GetProjectedAreas(), Vector3(4.4f, 7.2f, 2.4f), 1e-5f, "areas");
}

// The placeholders put the origin at z 0.1, so the bottom box's -2 to 2 becomes -2.1 to 1.9 and
// the top box's 0.7 becomes 0.6. Sizes do not change, and neither do x and y.
TEST_F(CarModelTest, TheBoxesAreKeptInCarSpace) {
  vehicle.AddDummy("placeholder_tire_fl", Vector3(0, 0, 1.4f));
  vehicle.AddDummy("placeholder_tire_rl", Vector3(0, 0, -1.2f));
  vehicle.AddModel("body");
  Assemble();
  ExpectNear(model.GetBottomBox().min, Vector3(-0.9f, 0.15f, -2.1f), 1e-6f, "bottom min");
  ExpectNear(model.GetBottomBox().max, Vector3(0.9f, 1.05f, 1.9f), 1e-6f, "bottom max");
  ExpectNear(model.GetTopBox().max, Vector3(0.78f, 1.55f, 0.6f), 1e-6f, "top max");
}

TEST_F(CarModelTest, WindowBatchesAreTheFirstMeshSetsWindowMaterials) {
  vehicle.AddModel("body", Vector3(), 2, "car_window", 15);
  vehicle.AddModel("hood", Vector3(), 1, "car_paint", 6);            // type 6 by its shader
  vehicle.AddModel("door", Vector3(), 1, "window_light_left", 6);    // "light_" wins
  Assemble();
  // The body gives one entry for each of its two levels, the hood one, and the door none, so there
  // are three in the order of model and level.
  const auto& windows = model.GetWindowBatches();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].modelIndex, 0);
  EXPECT_EQ(windows[1].level, 1);
  EXPECT_EQ(windows[2].modelIndex, 1);
}

// A plain function of shader number and name, so it needs neither a record store nor a model and
// runs without the fixture.
TEST(CarMaterialType, FollowsTheTypeRulesThenTheNameRules) {
  struct Case {
    uint32_t shader;
    const char* name;
    int type;
  };
  // With no telling name, 6, 9, 75 and 84 stay as they are while 3, 15 and 0xFFFFFFFF become 5. A
  // telling name overrides the number: side_window turns 15 into 6, light_ gives 10 even beside
  // window, and rageshield gives 84.
  const Case cases[] = {{3, "paint", 5},           {15, "plastic", 5},        {6, "glass", 6},
                        {9, "rim", 9},             {84, "x", 84},             {75, "decal", 75},
                        {15, "side_window", 6},    {5, "window_light_left", 10}, {5, "car_rageshield", 84},
                        {0xFFFFFFFFu, "odd", 5}};
  for (const Case& c : cases) EXPECT_EQ(KGAME::CarMaterialType(c.shader, c.name), c.type) << c.name;
}

// Records the car cannot use are refused with their reason; nothing is kept.
struct RefusalCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // and made of letters, digits or underscores.
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must work on
  // the image they are given.
  void (*breakRecord)(VehicleImage&);
  const char* reason;
};

class CarModelRefusals : public CarModelTest, public testing::WithParamInterface<RefusalCase> {};

// The record is sound until breakRecord changes it, which ties the refusal to that one change. The
// reason is searched for as part of the message, so the wording around it may change freely.
TEST_P(CarModelRefusals, RefuseWithTheirReasonAndKeepNothing) {
  vehicle.AddModel("body");
  // Four nodes make 0 to 3 the valid indices for the constraint cases below.
  vehicle.SetDeformNodes(4);
  GetParam().breakRecord(vehicle);
  std::string why;
  EXPECT_FALSE(model.LoadFromRecord(vehicle.Record(), CarModelOptions(), &why));
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  EXPECT_EQ(model.GetModelCount(), 0u);
  EXPECT_TRUE(model.GetDeformData().nodes.empty());
  // Callers may run the second step after a refusal; it has to find nothing to set up and leave
  // the panels empty.
  model.SetupModelNodes();  // does nothing
  EXPECT_TRUE(model.GetPanels().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadRecords, CarModelRefusals,
    testing::Values(
        RefusalCase{"NoTopBox", [](VehicleImage& v) { ResizeArray(&v.Record().topBox, 0); }, "top box"},
        RefusalCase{"TwoBottomBoxes", [](VehicleImage& v) { ResizeArray(&v.Record().bottomBox, 2); }, "bottom box"},
        RefusalCase{"FlatBottomBox",
                    [](VehicleImage& v) {
                      // The length is zero while width and height are fine, so a check on the
                      // width alone would let this box through.
                      VehicleImage::SetBox(v.Record().bottomBox, Vector3(0, 0, 0), Vector3(1.8f, 0.9f, 0));
                    },
                    "positive width and length"},
        RefusalCase{"NanTopBox",
                    [](VehicleImage& v) {
                      VehicleImage::SetBox(v.Record().topBox, Vector3(0, 0, 0), Vector3(NAN, 1, 1));
                    },
                    "top box"},
        RefusalCase{"DistancePastTheNodes",
                    [](VehicleImage& v) {
                      ResizeArray(&v.Record().deformDistanceConstraints, 2);
                      // The second pair is broken and not the first, which proves that the message
                      // carries the index of the bad constraint. 4 is the smallest index past the
                      // four nodes.
                      ElementAt<KCORE::VehiclePairRecord>(v.Record().deformDistanceConstraints, 1).b = 4;
                    },
                    "distance constraint 1"},
        RefusalCase{"AltitudePastTheNodes",
                    [](VehicleImage& v) {
                      ResizeArray(&v.Record().deformAltitudeConstraints, 1);
                      ElementAt<KCORE::VehicleQuadRecord>(v.Record().deformAltitudeConstraints, 0).d = 60000;
                    },
                    "altitude constraint 0"},
        RefusalCase{"NanDeformNode",
                    [](VehicleImage& v) {
                      // Infinity stands in for the case's NaN: a check that looks for NaN alone
                      // would accept this node.
                      ElementAt<KCORE::VehicleVectorRecord>(v.Record().deformNodes, 2).vec[1] = INFINITY;
                    },
                    "deform node 2"},
        RefusalCase{"NodeCountPastSixteenBits", [](VehicleImage& v) { v.SetDeformNodes(65536); }, "deform nodes"},
        RefusalCase{"PositionsAndSpheresPastSixteenBits",
                    [](VehicleImage& v) {
                      // The limit applies to positions and spheres together, since they end up in
                      // one list: 65535 + 1 = 65536 no longer fits sixteen bits.
                      ResizeArray(&v.Record().deformCollisionPositions, 65535);
                      v.AddSphere(Vector3());
                    },
                    "65535 deform collision positions"},
        RefusalCase{"NanDummy",
                    [](VehicleImage& v) {
                      // The origin is computed from this dummy, so an accepted NaN would spread to
                      // everything that is moved by the origin.
                      v.AddDummy("placeholder_tire_fl", Vector3(0, 0, NAN));
                    },
                    "placeholder_tire_fl"},
        RefusalCase{"NanModel",
                    [](VehicleImage& v) { ElementAt<ModelRecord>(v.Record().models, 0).transformation.m[13] = NAN; },
                    "body"},
        RefusalCase{"FourLevelsOfDetail",
                    [](VehicleImage& v) {
                      auto& model = ElementAt<ModelRecord>(v.Record().models, 0);
                      // Fewer than three levels are filled up with empty ones, but a fourth has no
                      // place in the car's set, so the model is refused.
                      ResizeArray(&ElementAt<LodMeshRecord>(model.baseMesh, 0).meshes, 4);
                    },
                    "body"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

TEST_F(CarModelTest, AMissingRecordFileIsRefusedWithItsName) {
  std::string why;
  EXPECT_FALSE(model.LoadVehicleRecord("data/cars/nowhere/body.vhcl", CarModelOptions(), &why));
  EXPECT_NE(why.find("data/cars/nowhere/body.vhcl"), std::string::npos) << why;
  EXPECT_EQ(model.GetModelCount(), 0u);
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
}

// The set-up mode is 0 while the record loads and comes back on every path,
// a disk error's included; a disk error leaves the car without models.
TEST_F(CarModelTest, ALoadRestoresTheSetupModeAndADiskErrorKeepsNoModels) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  // The mode is shared by the whole program, so it is saved here and put back at the end for later
  // tests. The checks in between do not stop the test, so the restoring line is reached.
  const bool wasModeOne = KVISUAL::BagModelSetup::IsModeOne();
  // A load works in mode 0, so the test starts from mode 1: if a failing path forgot to restore
  // the mode, it would show.
  KVISUAL::BagModelSetup::SetMode(1);
  std::string why;
  EXPECT_FALSE(model.LoadVehicleRecord("data/cars/nowhere/body.vhcl", CarModelOptions(), &why));
  EXPECT_TRUE(KVISUAL::BagModelSetup::IsModeOne());
  // An empty handler takes the error's report, so that raising the error on purpose lets the test
  // carry on.
  KCORE::SetFatalDiskErrorHandler([](const char*) {});
  KCORE::FatalDiskError("data/cars/coupe/body.vhcl");
  // The same car loads in other tests, so this failure comes from the disk error raised before and
  // not from the file.
  EXPECT_FALSE(model.Assemble("data/cars/coupe/body.vhcl", CarModelOptions(), &why));
  // The error stays in force until it is reset. Left standing, it would make the loads of later
  // tests fail too.
  KCORE::ResetFatalDiskErrorForTests();
  EXPECT_NE(why.find("disk error"), std::string::npos) << why;
  EXPECT_TRUE(KVISUAL::BagModelSetup::IsModeOne());
  EXPECT_EQ(model.GetModelCount(), 0u);
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
  KVISUAL::BagModelSetup::SetMode(wasModeOne ? 1 : 0);
}

// Records are read by casting their memory to these structs, so a field added to one side only
// would shift everything behind it without a compile error. Size, chosen offsets and element sizes
// are compared to catch that.
TEST_F(CarModelTest, TheVehicleViewMatchesTheRegisteredType) {
  const KCORE::RecordType& type = *KCORE::TypeRegistry::FindLatest(RecordTags::kVehicle)->type;
  EXPECT_EQ(type.size, sizeof(VehicleRecord));
  const std::pair<const char*, size_t> fields[] = {
      {"models", offsetof(VehicleRecord, models)},
      {"spheres", offsetof(VehicleRecord, spheres)},
      {"deform altitude constraints", offsetof(VehicleRecord, deformAltitudeConstraints)},
      {"deformColl collision shape radius", offsetof(VehicleRecord, deformCollisionRadius)},
      {"top box", offsetof(VehicleRecord, topBox)},
      {"bottom box", offsetof(VehicleRecord, bottomBox)},
  };
  for (const auto& [name, offset] : fields) {
    EXPECT_EQ(KCORE::TypeRegistry::FindFieldOffset(type, name), static_cast<int>(offset)) << name;
  }
  const std::pair<const char*, size_t> elements[] = {{"vsph", sizeof(KCORE::VehicleSphereRecord)},
                                                     {"vbox", sizeof(KCORE::VehicleBoxRecord)},
                                                     {"line", sizeof(KCORE::VehiclePairRecord)},
                                                     {"tetr", sizeof(KCORE::VehicleQuadRecord)},
                                                     {"vect", sizeof(KCORE::VehicleVectorRecord)}};
  for (const auto& [tag, size] : elements) {
    const KCORE::RecordType* element = KCORE::TypeRegistry::Find(KCORE::MakeTag(tag), 0);
    ASSERT_NE(element, nullptr) << tag;
    EXPECT_EQ(element->size, size) << tag;
  }
}

// Both sample cars stand on their tires (the listing's radii) about the
// origin, the left tires (slots 0 and 2) at -x: car space has x to the
// car's right, as the car body's wheel geometry has it.
TEST_F(CarModelTest, TheSampleCarsStandOnTheirTires) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  struct Case {
    const char* path;
    float radius, track, axle;
  };
  for (const Case& c : {Case{"Data/Cars/Coupe/body.vhcl", 0.32f, 0.78f, 1.3f},
                        Case{"Data/Cars/Wagon/body.vhcl", 0.34f, 0.8f, 1.4f}}) {
    CarModel car;
    std::string why;
    ASSERT_TRUE(car.Assemble(c.path, CarModelOptions(), &why)) << why;
    // Slots run front left, front right, rear left, rear right: x changes sign from slot to slot,
    // z after the second.
    const float x[4] = {-c.track, c.track, -c.track, c.track}, z[4] = {c.axle, c.axle, -c.axle, -c.axle};
    for (int slot = 0; slot < 4; ++slot) {
      ASSERT_TRUE(car.GetTire(slot).present) << c.path << " " << slot;
      // The mount's height equals the tire's radius, which puts the bottom of the tire at y 0.
      ExpectNear(car.GetTire(slot).mount, Vector3(x[slot], c.radius, z[slot]), 1e-5f, c.path);
    }
    EXPECT_EQ(car.GetPanels().size(), 6u) << c.path;  // the glass pieces ride on the body
    // Both values share the width's square; y adds the length's and z the height's, so a larger y
    // means the car is longer than it is high as well.
    EXPECT_GT(car.GetBoxInertia().y, car.GetBoxInertia().z) << c.path;  // longer than wide
  }
}

// The sample cars as the build converts them: the parts named left stand on
// the car's left (-x) and the right ones on its right, and every triangle of
// every drawn level faces outwards: its winding's normal (b - a) x (c - a)
// agrees with the vertex normals. A car with +x to its left once drew inside
// out, the top and bottom of its boxes wound the other way.
TEST_F(CarModelTest, TheSampleCarsHaveTheirLeftAtMinusXAndFaceOutwards) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  // The file form of a packed normal: signed 11, 11 and 10 bits.
  auto field = [](uint32_t word, int shift, int bits) {
    // Turns an unsigned bit field into a signed number by flipping the sign bit and subtracting
    // it. For 11 bits, 0x7FF ^ 0x400 = 0x3FF, and 1023 - 1024 = -1; 0x3FF becomes 2047 - 1024 =
    // 1023.
    const uint32_t value = (word >> shift) & ((1u << bits) - 1u), sign = 1u << (bits - 1);
    return float(int32_t(value ^ sign) - int32_t(sign));
  };
  auto normal = [&](uint32_t word) {
    // Dividing by 1023 and 511 brings the largest positive value to 1, so the 10 bit z weighs the
    // same as the two 11 bit fields.
    return Vector3(field(word, 0, 11) / 1023.0f, field(word, 11, 11) / 1023.0f, field(word, 22, 10) / 511.0f);
  };
  for (const char* path : {"Data/Cars/Coupe/body.vhcl", "Data/Cars/Wagon/body.vhcl"}) {
    SCOPED_TRACE(path);
    CarModel car;
    std::string why;
    ASSERT_TRUE(car.Assemble(path, CarModelOptions(), &why)) << why;
    EXPECT_LT(car.GetTire(KGAME::kWheelFrontLeft).mount.x, 0.0f);
    EXPECT_LT(car.GetTire(KGAME::kWheelRearLeft).mount.x, 0.0f);
    EXPECT_GT(car.GetTire(KGAME::kWheelFrontRight).mount.x, 0.0f);
    EXPECT_GT(car.GetTire(KGAME::kWheelRearRight).mount.x, 0.0f);
    for (int wheel = 0; wheel < KGAME::kCarWheels; ++wheel) {
      const KGAME::CarRenderItem* hub = car.GetWheelItem(wheel);
      ASSERT_NE(hub, nullptr);
      // A hub sits on its tire's outer face, on the same side.
      const float tireX = car.GetTire(wheel).mount.x, hubX = hub->node->local.GetTranslation().x;
      // The product is positive only if both lie on the same side of the car, whichever side that
      // is. The next check then needs magnitudes alone.
      EXPECT_GT(tireX * hubX, 0.0f) << wheel;
      EXPECT_GT(std::fabs(hubX), std::fabs(tireX)) << wheel;
    }
    for (const char* name : {"door_left", "light_front_left", "light_brake_left", "exhaust_left_dummy_1"}) {
      const KGAME::CarModelDummy* dummy = car.FindDummy(name);
      // Some of the names are dummies and others are models, so both lists are searched. x starts
      // at 0, and a name found in neither fails the check below, which wants x under 0.
      float x = dummy ? dummy->rest.GetTranslation().x : 0.0f;
      for (const auto& node : car.GetNodes())
        if (std::string(node.name.c_str()) == name) x = node.local.GetTranslation().x;
      EXPECT_LT(x, 0.0f) << name;
    }

    const VehicleRecord& record = *car.GetRecord();
    // Counts what the loops really visit. Without it, a record with no meshes would pass with
    // nothing checked.
    size_t triangles = 0;
    for (uint32_t m = 0; m < record.models.count; ++m) {
      const ModelRecord& model = ElementAt<ModelRecord>(record.models, m);
      if (!model.baseMesh.count) continue;
      const LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
      for (uint32_t level = 0; level < lod.meshes.count; ++level) {
        const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, level);
        for (uint32_t b = 0; b < mesh.batches.count; ++b) {
          const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
          const auto* v = Elements<VertexRecord>(batch.vertices);
          auto at = [&](uint16_t i) { return Vector3(v[i].position[0], v[i].position[1], v[i].position[2]); };
          const auto* t = Elements<TriangleRecord>(batch.triangles);
          for (uint32_t k = 0; k < batch.triangles.count; ++k, ++triangles) {
            // The positions are used as stored. The batch's offset drops out of the differences,
            // and a positive scale changes the length of the normal but not its sign.
            const Vector3 winding = (at(t[k].b) - at(t[k].a)).Cross(at(t[k].c) - at(t[k].a));
            // The sum of the three corners' normals stands for the triangle's direction; only the
            // sign of the dot product matters, so it is not normalised. A triangle without area
            // gives 0 and fails too.
            const Vector3 n = normal(v[t[k].a].normal) + normal(v[t[k].b].normal) + normal(v[t[k].c].normal);
            ASSERT_GT(winding.Dot(n), 0.0f) << TextOf(model.name) << " level " << level << " batch " << b
                                            << " triangle " << k;
          }
        }
      }
    }
    EXPECT_GT(triangles, 200u);
  }
}

// The sample car as the build converts it, loaded through the record store.
TEST_F(CarModelTest, TheSampleCarAssemblesWithEveryPart) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  std::string why;
  // The path is spelled with capitals here and in lower case elsewhere in these tests, and both
  // spellings load the sample.
  ASSERT_TRUE(model.Assemble("Data/Cars/Coupe/body.vhcl", CarModelOptions(), &why)) << why;
  ASSERT_NE(model.GetBodyItem(), nullptr);
  ASSERT_NE(model.GetSolidBodyItem(), nullptr);
  for (int wheel = 0; wheel < KGAME::kCarWheels; ++wheel) EXPECT_NE(model.GetWheelItem(wheel), nullptr) << wheel;
  EXPECT_EQ(model.GetTireModelCount(), 4);
  // The coupe's tires (radius 0.32) stand on the ground, the axles 2.6 m apart about the origin.
  const Vector3 mounts[4] = {{-0.78f, 0.32f, 1.3f}, {0.78f, 0.32f, 1.3f}, {-0.78f, 0.32f, -1.3f}, {0.78f, 0.32f, -1.3f}};
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_TRUE(model.GetTire(slot).present) << slot;
    ExpectNear(model.GetTire(slot).mount, mounts[slot], 1e-5f, "tire mount");
  }
  ExpectNear(model.GetOrigin(), Vector3(), 1e-6f, "origin");
  int pipes = 0, outlets = 0;
  std::vector<std::string> panels;
  for (const auto& panel : model.GetPanels()) {
    panels.push_back(panel.item->node->name.c_str());
    // The two flags add up as 0 or 1 each, so a pipe with both outlets counts 2. Both steps belong
    // to the if, joined by the comma.
    if (panel.kind == CarPanelKind::ExhaustPipe) ++pipes, outlets += panel.hasOutlet + panel.hasBrokenOutlet;
  }
  EXPECT_EQ(pipes, 1);
  EXPECT_EQ(outlets, 2);
  // The glass pieces (the window anchors) ride on the body: they break,
  // they do not come off.
  EXPECT_EQ(panels, (std::vector<std::string>{"hood", "door_left", "door_right", "bumper_front", "bumper_rear",
                                              "exhaust_left"}));
  EXPECT_EQ(model.GetWindowBatches().size(), 8u) << "one glass batch a piece";
  EXPECT_EQ(model.GetRigidParts().size(), 13u);  // four hubs, the brake light and the eight glass pieces
  EXPECT_FALSE(model.GetWindowBatches().empty());
  // The sample's body has two levels of detail, so the third is one of the empty levels filled in
  // by the car.
  EXPECT_TRUE(model.GetMeshes()[model.GetBodyItem()->modelIndex].base.levels[1].present);
  EXPECT_FALSE(model.GetMeshes()[model.GetBodyItem()->modelIndex].base.levels[2].present);
  ExpectNear(model.GetBoxInertia(), Vector3(1.4342f, 1.6033f, 0.4182f), 1e-4f, "box inertia");
  ExpectNear(model.GetProjectedAreas(), Vector3(4.4f, 7.2f, 2.4f), 1e-5f, "areas");
  const auto& deform = model.GetDeformData();
  // The 3 x 2 x 3 lattice and a node at each of the six collision positions.
  EXPECT_EQ(deform.nodes.size(), 18u + 6u);
  EXPECT_EQ(deform.collisionPositions.size(), 6u + 5u);  // positions, then the five spheres
  EXPECT_EQ(deform.distanceConstraints.size() % 2, 0u);
  // The list is flat, four node indices to a constraint. A lattice of 3 x 2 x 3 nodes has 2 * 1 *
  // 2 = 4 cells, so 4 * 5 = 20 tetrahedra give 80 entries.
  EXPECT_EQ(deform.altitudeConstraints.size(), 4u * 5u * 4u);  // five tetrahedra a cell
  for (const char* dummy : {"placeholder_tire_rr", "light_front_left", "light_reverse", "exhaust_left_dummy_2"}) {
    EXPECT_NE(model.FindDummyNoCase(dummy), nullptr) << dummy;
  }
  // The exact lookup must miss a name in the wrong case, while the lookup above ignores case.
  // Callers have to choose the one they need.
  EXPECT_EQ(model.FindDummy("LIGHT_REVERSE"), nullptr);
  // The record stays open while the model lives.
  EXPECT_EQ(kkMemory::OpenBlockCount(), 1u);
  // Releasing the model closes the record, so pointers taken from GetRecord must not be used after
  // this.
  model.Release();
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
}

// Every vertex of the sample car's models carries, as its position's fourth
// component, the altitude constraint whose rest tetrahedron holds it (else
// the nearest), at the index the running body (its "_fixed" groups pinned,
// finalised) holds it: the deformation matrix the car shaders move it by.
TEST_F(CarModelTest, TheSampleCarsVerticesNameTheBodyFramesThatCarryThem) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  std::string why;
  ASSERT_TRUE(model.Assemble("Data/Cars/Coupe/body.vhcl", CarModelOptions(), &why)) << why;
  const VehicleRecord* record = model.GetRecord();
  ASSERT_NE(record, nullptr);
  // Made with new and given up through Release at the end, not with delete. It has to outlive the
  // parts' attachment.
  auto* manager = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
  manager->Init();
  KGAME::CarDamageParts parts;
  KC::Body body;
  body.mass = 1200.0f;
  // Builds the running soft body from the loaded model inside the manager, where it is the first
  // deformable. It may hold the constraints in another order than the file, and that order is what
  // this test is about.
  ASSERT_TRUE(parts.AttachDeform(manager, 0, model, body));
  const KC::SoftBodyDeformable& soft = *manager->GetDeformables().at(0)->GetSoftBody();
  // The nodes are taken from the record and not from the car's deform data, which has been moved
  // by the origin. The vertices below are placed with the record's transforms too, so both are in
  // one space.
  std::vector<KC::Vector4> rest;
  for (uint32_t i = 0; i < record->deformNodes.count; ++i) {
    const float* n = ElementAt<KCORE::VehicleVectorRecord>(record->deformNodes, i).vec;
    rest.emplace_back(n[0], n[1], n[2], n[3]);
  }
  std::vector<KC::SoftBodyAltitude> tetrahedra(record->deformAltitudeConstraints.count);
  for (uint32_t i = 0; i < record->deformAltitudeConstraints.count; ++i) {
    const auto& q = ElementAt<KCORE::VehicleQuadRecord>(record->deformAltitudeConstraints, i);
    tetrahedra[i].nodes[0] = q.a, tetrahedra[i].nodes[1] = q.b, tetrahedra[i].nodes[2] = q.c, tetrahedra[i].nodes[3] = q.d;
  }
  ASSERT_EQ(tetrahedra.size(), 20u);
  // Where the running body holds each of the file's constraints.
  std::vector<int32_t> running(tetrahedra.size(), -1);
  // Maps each constraint of the file to its place in the running body by comparing the four node
  // indices in order. -1 means not found, and none may be left, as the values are compared with
  // the vertices below.
  ASSERT_EQ(soft.altitudeConstraints.size(), tetrahedra.size());
  for (size_t r = 0; r < soft.altitudeConstraints.size(); ++r)
    for (size_t f = 0; f < tetrahedra.size(); ++f)
      if (std::equal(tetrahedra[f].nodes, tetrahedra[f].nodes + 4, soft.altitudeConstraints[r].nodes))
        running[f] = int32_t(r);
  ASSERT_EQ(std::count(running.begin(), running.end(), -1), 0);
  std::vector<int> used(tetrahedra.size(), 0);
  uint32_t vertices = 0;
  for (uint32_t m = 0; m < record->models.count; ++m) {
    const auto& node = ElementAt<ModelRecord>(record->models, m);
    // Just the first level of detail of each model is walked.
    const auto& lod = ElementAt<LodMeshRecord>(node.baseMesh, 0);
    const auto& mesh = ElementAt<MeshRecord>(lod.meshes, 0);
    for (uint32_t b = 0; b < mesh.batches.count; ++b) {
      const auto& batch = ElementAt<BatchRecord>(mesh.batches, b);
      for (uint32_t v = 0; v < batch.vertices.count; ++v, ++vertices) {
        const VertexRecord& vertex = ElementAt<VertexRecord>(batch.vertices, v);
        // Unpacks the position: scale first, then offset. With a bias of (10, 0, 0, 2), a stored x
        // of 3 becomes 3 * 2 + 10 = 16.
        const Vector3 p(vertex.position[0] * batch.bias[3] + batch.bias[0],
                        vertex.position[1] * batch.bias[3] + batch.bias[1],
                        vertex.position[2] * batch.bias[3] + batch.bias[2]);
        // The point must be moved from model space into the record's space, where the rest nodes
        // are. The index returned counts in the file's order, so it goes through running before it
        // is compared.
        const int32_t c = KC::FindAltitudeConstraint(rest.data(), tetrahedra.data(), uint32_t(tetrahedra.size()),
                                                     node.transformation.TransformPoint(p));
        ASSERT_GE(c, 0);
        // The index is stored as a float. Whole numbers this small are exact in a float, so
        // comparing for equality is sound.
        ASSERT_EQ(vertex.position[3], running[size_t(c)]) << TextOf(node.name) << " vertex " << v;
        ++used[size_t(c)];
      }
    }
  }
  EXPECT_GT(vertices, 500u);
  // The body spans the lattice: most frames carry some of it (a cell's
  // middle tetrahedron may hold no surface).
  EXPECT_GE(std::count_if(used.begin(), used.end(), [](int n) { return n > 0; }), int(used.size() * 3 / 4));
  // The parts let go of the soft body before the manager that holds it is released.
  parts.DetachDeform();
  manager->Release();
}

}  // namespace
