// The sample car loaded as the game loads it: the record store's hooks set
// its models up into the geometry pools, and the car's model takes their
// levels of detail, shapes and draw records without changing them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcore/record/VehicleRecord.h"
#include "kcore/record/kkMemory.h"
#include "kengine/sync/Replication.h"
#include "kgame/car/model/CarModel.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SampleShapes.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/model/VisualModel.h"

namespace {

constexpr const char* kSampleCar = "data/cars/coupe/body.vhcl";

class CarModelSetup : public testing::Test {
 protected:
  void SetUp() override {
    graphics_ = std::make_unique<kvisual_test::RecordingGraphics>();
    ASSERT_TRUE(kvisual_test::OpenSampleModelSetup());
    files_ = std::make_unique<kvisual_test::RootedRecordFiles>(kvisual_test::SampleRoot());
  }
  void TearDown() override {
    files_.reset();
    kvisual_test::CloseSampleModelSetup();
    graphics_.reset();
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
  }

  std::unique_ptr<kvisual_test::RecordingGraphics> graphics_;
  std::unique_ptr<kvisual_test::RootedRecordFiles> files_;
};

// Two cars of one type share the record (opened once); each keeps its own
// level table, so neither adds levels to the shared set-up.
TEST_F(CarModelSetup, CarsOfOneTypeShareTheRecordAndKeepItsLevelsAsTheyAre) {
  std::string why;
  KGAME::CarModel first, second;
  ASSERT_TRUE(first.Assemble(kSampleCar, KGAME::CarModelOptions(), &why)) << why;
  ASSERT_TRUE(second.Assemble(kSampleCar, KGAME::CarModelOptions(), &why)) << why;
  ASSERT_EQ(first.GetRecord(), second.GetRecord());
  const auto& models = first.GetRecord()->models;
  const int body = first.GetBodyItem()->modelIndex;
  const KVISUAL::ModelSetupRecord* setup =
      KVISUAL::GetSetup(KVISUAL::ElementAt<KVISUAL::ModelRecord>(models, static_cast<uint32_t>(body)));
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(setup->model->base, nullptr);
  EXPECT_EQ(setup->model->base->levels.GetCount(), 2);

  for (const KGAME::CarModel* car : {&first, &second}) {
    const KGAME::CarModelMesh& mesh = car->GetMeshes()[body];
    EXPECT_EQ(car->GetNodes()[body].mesh, setup->model);
    for (int level = 0; level < 2; ++level) {
      EXPECT_EQ(mesh.base.levels[level].part, setup->model->base->GetLevel(level)) << level;
    }
    EXPECT_FALSE(mesh.base.levels[2].present);
    EXPECT_EQ(mesh.base.levels[2].part, nullptr);
    ASSERT_FALSE(car->GetWindowBatches().empty());
    for (const KGAME::CarWindowBatch& window : car->GetWindowBatches()) EXPECT_NE(window.record, nullptr);
    // The solid body's collision box comes from its set-up.
    EXPECT_NE(car->GetMeshes()[car->GetSolidBodyItem()->modelIndex].shapes[0], nullptr);
  }
  first.Release();
  EXPECT_NE(kkMemory::FindOpen(kSampleCar), 0u);  // the second car still holds it
  second.Release();
  EXPECT_EQ(kkMemory::FindOpen(kSampleCar), 0u);
}

// The same set-up on a device (the recording layer's), which the set-up's
// buffer writes reach only while the loading thread holds it.
class CarModelSetupOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture_.ok);
    ASSERT_TRUE(kvisual_test::OpenSampleModelSetup());
    setupOpen_ = true;
    files_ = std::make_unique<kvisual_test::RootedRecordFiles>(kvisual_test::SampleRoot());
    KVISUAL::BagModelSetup::SetCollisionShapeHooks({&NoteDeviceAndBuild, &kvisual_test::DestroySampleShape});
  }
  void TearDown() override {
    files_.reset();
    if (setupOpen_) kvisual_test::CloseSampleModelSetup();
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
    sawShapes_ = 0;
    sawUnheld_ = 0;
  }

  // Called for each model of the record with a collision shape, during its set-up.
  static KC::kpShape* NoteDeviceAndBuild(const KVISUAL::ModelRecord& model) {
    ++sawShapes_;
    const KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
    if (!device || !device->IsAcquired()) ++sawUnheld_;
    return kvisual_test::BuildSampleShape(model);
  }

  kgraphics_test::DeviceFixture fixture_{true};
  bool setupOpen_ = false;
  std::unique_ptr<kvisual_test::RootedRecordFiles> files_;
  static inline int sawShapes_ = 0;
  static inline int sawUnheld_ = 0;
};

// A load before the car's (the sky's) took the device and gave it back, so
// the thread that loads no longer has it current, with or without the device
// lock held around the loading: the car's set-up still runs with the device
// held, and leaves the device and the lock as it found them.
TEST_F(CarModelSetupOnDevice, SetsUpWithTheDeviceHeldAndLeavesItAsItWas) {
  KGRAPHICS::LegacyDevice* device = fixture_.device;
  for (bool lockHeld : {false, true}) {
    SCOPED_TRACE(lockHeld ? "the loading thread holds the device lock" : "no device lock");
    KENGINE::DeviceLock lock;
    lock.SetCallbacks(&KGRAPHICS::LegacyDevice::AcquireCallback, &KGRAPHICS::LegacyDevice::ReleaseCallback, device);
    if (lockHeld) {
      KENGINE::DeviceLock::SetInstance(&lock);
      lock.Lock();
    }
    device->Release();  // as the sky's load leaves it
    sawShapes_ = sawUnheld_ = 0;
    KGAME::CarModel car;
    std::string why;
    ASSERT_TRUE(car.Assemble(kSampleCar, KGAME::CarModelOptions(), &why)) << why;
    EXPECT_GT(sawShapes_, 0);
    EXPECT_EQ(sawUnheld_, 0);
    EXPECT_FALSE(device->IsAcquired());
    car.Release();
    EXPECT_FALSE(device->IsAcquired());
    if (lockHeld) {
      EXPECT_EQ(lock.GetDepth(), 1);
      lock.Unlock();
      KENGINE::DeviceLock::SetInstance(nullptr);
    }
    EXPECT_EQ(lock.GetDepth(), 0);
    device->Acquire();
  }
}

}  // namespace
