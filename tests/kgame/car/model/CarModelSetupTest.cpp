// The sample car loaded as the game loads it: the record store's hooks set
// its models up into the geometry pools, and the car's model takes their
// levels of detail, shapes and draw records without changing them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcore/record/VehicleRecord.h"
#include "kcore/record/kkMemory.h"
#include "kgame/car/model/CarModel.h"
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

}  // namespace
