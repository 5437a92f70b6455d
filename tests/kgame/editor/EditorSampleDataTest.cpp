// The editor's sample data: the budgets and the camera ceiling in the
// game's property database, and what the sample content names made by the
// build (every item's scene and icon, the start-grid marker scene, placed
// statics drawn, the grass tuft's without collision).

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/EngineTestSupport.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/editor/EditorContent.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/DynamicObjectSpawner.h"
#include "kvisual/scene/ModelRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class EditorSampleDataTest : public enginetest::PoolTest {};

TEST_F(EditorSampleDataTest, TheDatabaseHoldsTheEightBudgetsAndTheCameraCeiling) {
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  const std::string folder = std::string(KLIB_TEST_DATA_DIR) + "/database";
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  ASSERT_TRUE(handler->ReadDatabaseList(folder.c_str(), "databases.ini"));
  KCORE::ResourceHandle held = handler->GetDatabase(KCORE::PropertyPath("Settings.AdvancedMode"));
  ASSERT_TRUE(held);
  for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
  ASSERT_TRUE(handler->IsAllLoaded());

  for (const char* budget : {"MaxStatics", "MaxDynamics", "MaxFragments", "MaxLights", "MaxAntiportals", "MaxVolumes",
                             "MaxSavedObjects", "MaxRageTargets"}) {
    const int* value = pool_.GetValuePtr<int>(KCORE::PropertyPath("Settings.AdvancedMode") + KCORE::PropertyPath(budget));
    ASSERT_NE(value, nullptr) << budget;
    EXPECT_GT(*value, 0) << budget;
  }
  KGAME::ViewportCameraSlot slot(false);
  KGAME::EditorCameraDirector director(&slot);
  EXPECT_FLOAT_EQ(director.GetHeightMax(), 200.0f);
  EXPECT_FLOAT_EQ(director.GetHeightMin(), 0.0f);
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
TEST(EditorSampleContentTest, EveryItemsSceneAndIconAndTheStartGridMarkerAreBuilt) {
  KGAME::EditorContentCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFolder(KLIB_TEST_DATA_DIR "/editor_advanced"));
  const std::string records = KLIB_SAMPLE_RECORDS_DIR;
  int placeable = 0;
  for (const KGAME::EditorContentItem* item : catalogue.AllItems()) {
    EXPECT_TRUE(std::filesystem::exists(records + "/" + item->geometry)) << item->geometry;
    EXPECT_TRUE(std::filesystem::exists(records + "/data/menu/textures/editor_advanced/" + item->icon + ".bmap"))
        << item->icon;
    // Placeable items have scenes of their own; the level's objects keep
    // the level's.
    if (item->geometry.rfind("data/art/editor_advanced/object/", 0) == 0) ++placeable;
  }
  EXPECT_EQ(placeable, 5);
  EXPECT_TRUE(std::filesystem::exists(records + "/data/art/editor_advanced/object/start_grid_object.scne"));
}

// The scenes load on the sample level as the editor loads them: the
// start-grid marker and the crate stack as dynamic objects a spawner puts
// down (the marker under the name the grabber uses), the statics as none.
class EditorSampleSceneTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
  }
};

TEST_F(EditorSampleSceneTest, TheMarkerAndTheCrateStackSpawnTheirDynamicObjects) {
  struct Case {
    const char* scene;
    size_t dynamics;
  };
  const Case cases[] = {
      {"Data/Art/Editor_advanced/object/start_grid_object.scne", 1},
      {"data/art/editor_advanced/object/crate_stack.scne", 3},
      {"data/art/editor_advanced/object/concrete_block.scne", 0},
      {"data/art/editor_advanced/object/van.scne", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    KVISUAL::DynamicObjectSpawner spawner;
    std::vector<KVISUAL::DynamicObject*> spawned;
    EXPECT_EQ(spawner.SpawnAt(c.scene, spawned), c.dynamics);
    spawner.Clear();
  }
}

// A placed item's statics are drawn (a static without the rendered flag is
// left out of the scene, so the item would be invisible); all of them
// collide but the grass tuft's, which cars drive through.
// Read as the build wrote them, before any model set-up takes their shapes.
TEST(EditorSampleContentTest, EveryPlaceableStaticIsDrawnAndOnlyTheTuftLacksCollision) {
  const KCORE::RecordFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  struct Case {
    const char* scene;
    bool collides;
  };
  const Case cases[] = {
      {"data/art/editor_advanced/object/concrete_block.scne", true},
      {"data/art/editor_advanced/object/grass_tuft.scne", false},
      {"data/art/editor_advanced/object/hatchback.scne", true},
      {"data/art/editor_advanced/object/van.scne", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const uint32_t slot = kkMemory::Open(c.scene, KCORE::RecordTags::kScene);
    ASSERT_NE(slot, 0u);
    const auto* scene = static_cast<const KVISUAL::SceneRecord*>(kkMemory::GetData(slot));
    int statics = 0;
    for (uint32_t i = 0; scene && i < scene->models.count; ++i) {
      const auto& model = KVISUAL::ElementAt<KVISUAL::ModelRecord>(scene->models, i);
      if (std::strcmp(KVISUAL::TextOf(model.dynamicType), "static") != 0) continue;
      ++statics;
      EXPECT_NE(model.flags & KVISUAL::kModelRendered, 0u) << KVISUAL::TextOf(model.name);
      EXPECT_EQ(model.shape.count > 0, c.collides) << KVISUAL::TextOf(model.name);
    }
    EXPECT_GT(statics, 0);
    kkMemory::Close(slot);
  }
  KCORE::TaggedTypeRegistry::Shutdown();
}
#endif

}  // namespace
