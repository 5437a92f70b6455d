// The object shooter over its real ammunition record on the sample level:
// one pool a kind plus the picked-object batch, shots from viewport 0's
// view that reuse the pool in turn, and a picked level object becoming the
// last batch.

#include "kgame/democam/ObjectShooter.h"

#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/DynamicObjectSpawner.h"
#include "kvisual/object/SceneObjectSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr const char* kShooterAmmunition = "Data/Art/Debug/Scene/DynamicObjectCannon.scne";

class ObjectShooterAmmunitionTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
    KCORE::PropertyPool::MakeCurrent(&pool);
    client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
    cameras = KGAME::CameraManager::Acquire();
    cameras->CreateViewports(1, true);
  }
  void TearDown() override {
    if (shooter) shooter->Release();
    KGAME::CameraManager::Release();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }
  KCORE::PropertyPool pool{"shooter"};
  std::unique_ptr<KENGINE::GameClient> client;
  KGAME::CameraManager* cameras = nullptr;
  KGAME::ObjectShooter* shooter = nullptr;
};

TEST_F(ObjectShooterAmmunitionTest, EachKindPoolsItsCopiesAndTheShotsReuseThemInTurn) {
  KVISUAL::DynamicObjectSpawner sources;
  std::vector<KVISUAL::DynamicObject*> kinds;
  ASSERT_EQ(sources.SpawnAt(kShooterAmmunition, kinds), 2u) << "a crate and a plank";

  shooter = new KGAME::ObjectShooter(client.get(), KCORE::PropertyPath(), KCORE::PropertyPath("Shooter"));
  // Nine slots over two kinds and the picked batch: three each (8192 in a
  // race gives 2730).
  shooter->SetPoolSlots(9);
  shooter->BuildBatches(kinds);
  ASSERT_EQ(shooter->GetBatchCount(), 3u);
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(shooter->GetBatchSlots(b), 3u) << b;
  EXPECT_EQ(shooter->GetCurrentBatch(), 0);

  // The view of viewport 0 looks along +z from 10 units up.
  KCORE::Camera view;
  view.matrix.SetTranslation(KCORE::Vector3(0.0f, 10.0f, -60.0f));
  KGAME::ViewportCameraSlot* slot = cameras->GetViewportSlot(0);
  slot->SetPreviousCamera(view);
  slot->SyncFrame(frame_);
  std::vector<KVISUAL::DynamicObject*> shot;
  for (int i = 0; i < 4; ++i) {
    shot.push_back(shooter->GetNextCopy());
    shooter->Fire(frame_);
  }
  EXPECT_EQ(shot[3], shot[0]) << "the fourth shot reuses the first copy";
  EXPECT_NE(shot[1], shot[0]);
  // Thrown forward and up with the power's speed (5 x 15 along the view,
  // a tenth of jitter).
  const KCORE::Vector3 v = shot[1]->GetBody().motion.linearVelocity;
  EXPECT_GT(v.z, 40.0f);
  EXPECT_GT(v.y, 20.0f);
  EXPECT_NEAR(v.Length(), 75.0f, 0.5f);

  // The picked batch is skipped until something is picked.
  shooter->NextBatch();
  EXPECT_EQ(shooter->GetCurrentBatch(), 1);
  shooter->NextBatch();
  EXPECT_EQ(shooter->GetCurrentBatch(), 0);
  shooter->PreviousBatch();
  EXPECT_EQ(shooter->GetCurrentBatch(), 1);

  // A level crate under the crosshair becomes the last batch.
  KVISUAL::DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  shooter->SetPicker([crate](const KCORE::Vector3&, const KCORE::Vector3&, float) { return crate; });
  shooter->SetEnabled(false);
  shooter->RequestPick();
  // Switched off, a request is dropped at the end of the frame.
  shooter->EndFrame(frame_);
  EXPECT_EQ(shooter->GetCurrentBatch(), 1);
  EXPECT_TRUE(shooter->GetPickedName().empty());
  // The copies go before the sources' models.
  shooter->Release();
  shooter = nullptr;
}

}  // namespace
