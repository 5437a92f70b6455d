// A car built from the sample car's vehicle record: its wheels, inertia,
// areas and dummies come from the assembled model, and it stands and drives.

#include <gtest/gtest.h>

#include "CarWorld.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kcollide/math/KcMath.h"
#include "kgame/car/model/CarModel.h"
#include "kvisual/SampleRecords.h"

namespace {

using KCORE::Vector3;

TEST(CarModelShape, TheSampleCarsRecordGivesTheCarItsWheelsInertiaAndDummies) {
  KCORE::TaggedTypeRegistry::Initialize(false);
  {
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    cartest::CarWorld w;
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(), 0.0f, 0.0f, false);
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    ASSERT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    const KGAME::CarShape shape = KGAME::Car::ShapeFromModel(*model, *car->GetSetup(0));
    int used = 0;
    for (bool u : shape.used) used += u ? 1 : 0;
    EXPECT_EQ(used, 4);
    // Each slot on the side the car body's own wheel geometry puts it (the
    // left wheels, 0 and 2, at -x): the model and the physics agree.
    const KGAME::CarShape standard = KGAME::Car::DefaultShape(*car->GetSetup(0));
    for (int slot = 0; slot < 4; ++slot) EXPECT_GT(shape.mounts[slot].x * standard.mounts[slot].x, 0.0f) << slot;
    // The box made for the body has the model's inertia.
    const Vector3 e = shape.boxMax - shape.boxMin;
    EXPECT_NEAR((e.y * e.y + e.z * e.z) / 12.0f, 1.4342f, 1e-3f);
    EXPECT_NEAR((e.x * e.x + e.z * e.z) / 12.0f, 1.6033f, 1e-3f);
    EXPECT_NEAR((e.x * e.x + e.y * e.y) / 12.0f, 0.4182f, 1e-3f);

    // A second car assembled on that shape, with the model kept.
    auto first = std::make_unique<KGAME::CarPhysicsSetup>();
    ASSERT_TRUE(first->LoadFrom(car->GetSetup(0)->GetDatabase(), "Data.Cars.Coupe", 0, "", ""));
    ASSERT_TRUE(first->ApplyUpgrades());
    const Vector3 scale = first->InertiaScale;
    KGAME::Car built(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath("Built"));
    ASSERT_TRUE(built.Assemble(std::move(first), nullptr, shape, &w.World()));
    built.SetModel(std::move(model));
    EXPECT_NE(built.FindDummy("light_reverse"), nullptr);
    EXPECT_EQ(built.FindDummy("LIGHT_REVERSE"), nullptr);
    EXPECT_EQ(built.FindDummy(nullptr), nullptr);
    built.BeginFrame(w.NextFrame());
    EXPECT_NEAR(built.GetBody().unitInertia.x, 1.4342f * scale.x, 1e-3f);
    EXPECT_NEAR(built.GetBody().unitInertia.z, 0.4182f * scale.z, 1e-3f);

    built.ResetAt(Vector3(10.0f, 0.0f, 0.0f), KCORE::Matrix4(), 0.0f);
    KENGINE::FrameRecord frame;
    for (int i = 0; i < 126; ++i) {
      frame = w.NextFrame();
      built.BeginFrame(frame);
      built.ApplyForces(&w.World(), 0.016f / 6.0f, false);
      built.StepDrivetrainForces(&w.World(), 0.016f / 6.0f);
      w.World().Step(frame);
      built.Update(frame);
      built.EndFrame(frame);
    }
    EXPECT_EQ(built.CountWheelsOnGround(), 4);
    EXPECT_LT(built.GetSpeed(), 0.05f);
    built.DetachFromWorld(false);
  }
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
  KCORE::TaggedTypeRegistry::Shutdown();
}

}  // namespace

namespace {

// Loading a vehicle record asks only its own car for a reload; before, every
// idle car took any vehicle record's load as its own.
TEST(CarModelShape, LoadingAVehicleRecordReloadsOnlyItsOwnCar) {
  KCORE::TaggedTypeRegistry::Initialize(false);
  {
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    cartest::CarWorld w;
    KGAME::Car* coupe = w.AddCar("Data.Cars.Coupe", Vector3(), 0.0f, 0.0f, false);
    KGAME::Car* wagon = w.AddCar("Data.Cars.Wagon", Vector3(10.0f, 0.0f, 0.0f), 0.0f, 0.0f, false);
    coupe->SetRecordName("data\\cars\\coupe\\body.vhcl");
    wagon->SetRecordName("Data/Cars/Wagon/body.vhcl");
    coupe->ListenForRecordLoads();
    wagon->ListenForRecordLoads();
    {
      KGAME::CarModel model;
      std::string why;
      ASSERT_TRUE(model.Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    }
    EXPECT_EQ(coupe->GetReloadState(), KGAME::kReloadRequested);
    EXPECT_EQ(wagon->GetReloadState(), KGAME::kReloadIdle);
    coupe->DetachFromWorld(false);
  }
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
  KCORE::TaggedTypeRegistry::Shutdown();
}

}  // namespace

namespace {

// A car built from its own record stands on flat ground with its centre of
// mass at the height its setup gives it, the wheels where the model draws
// them: the mounts are taken in the car's frame and the centre of mass is
// subtracted once (twice, the coupe rode 0.42 m high).
TEST(CarModelShape, TheSampleCarsRestAtTheirDesignedHeight) {
  struct Case {
    const char* type;
    const char* record;
    float centreOfMassHeight;  // the setup's CenterOfMass.y
    float wheelRadius;
  } cases[] = {
      {"Data.Cars.Coupe", "Data/Cars/Coupe/body.vhcl", 0.45f, 0.32f},
      {"Data.Cars.Wagon", "Data/Cars/Wagon/body.vhcl", 0.50f, 0.34f},
  };
  KCORE::TaggedTypeRegistry::Initialize(false);
  {
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    for (const Case& c : cases) {
      cartest::CarWorld w;
      KGAME::Car& car = *w.AddModelCar(c.type, c.record, 0, Vector3(10.0f, 0.0f, 0.0f));
      EXPECT_NEAR(car.GetSetup(0)->CenterOfMass.y, c.centreOfMassHeight, 1e-6f) << c.type;
      for (int i = 0; i < 180; ++i) w.Tick();
      EXPECT_EQ(car.CountWheelsOnGround(), 4) << c.type;
      EXPECT_NEAR(car.GetPosition().y, c.centreOfMassHeight, 0.02f) << c.type;
      // Each wheel's centre a radius above the ground, as drawn.
      for (int slot = 0; slot < 4; ++slot) {
        const Vector3 wheel = KC::TransformPoint(car.GetTransform(), car.GetTireModel(slot).wheelFrame.GetTranslation());
        EXPECT_NEAR(wheel.y, c.wheelRadius, 0.02f) << c.type << " slot " << slot;
      }
    }
  }
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
  KCORE::TaggedTypeRegistry::Shutdown();
}

}  // namespace
