// The sample content loaded as the program loads it (bitmap, geometry and
// scene hooks installed on a device): every material of every model of the
// sample level's scenes and of the sample cars draws with its own diffuse
// texture, made by the bitmap records' load hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kcore/record/RecordTypes.h"
#include "kcore/record/VehicleRecord.h"
#include "kcore/record/kkMemory.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/material/MaterialSetup.h"
#include "kvisual/model/VisualModel.h"

using namespace KVISUAL;

namespace {

// A record string may carry a null text, which std::string must not be built from, so it reads as
// an empty name.
std::string SampleTextureName(const KCORE::RecordString& s) { return s.text ? s.text : ""; }

class SampleTexturesTest : public testing::Test {
 protected:
  // The registry comes up first, and the maps and both pools exist before any hook is installed,
  // because a record opened from then on is set up into those pools. A failed assertion ends only
  // this method: gtest then skips the test body but still calls TearDown.
  void SetUp() override {
    ASSERT_TRUE(device.ok);
    KCORE::TaggedTypeRegistry::Initialize(true);
    BagModelSetup::CreateMaps();
    // The shifts give 8,388,608 for the vertex pool and 2,097,152 for the index pool, and every
    // file a test opens has to fit in them.
    ASSERT_TRUE(BagModelSetup::CreateVertexPool(8 << 20));
    ASSERT_TRUE(BagModelSetup::CreateIndexPool(2 << 20));
    BagModelSetup::InstallRecordHooks();
    BagModelSetup::InstallSceneHooks();
    InstallBitmapRecordHooks();
  }
  void TearDown() override {
    // SetUp stopped at its first assertion in this case, so there is nothing to undo.
    if (!device.ok) return;
    // Undone in the reverse order of SetUp: the hooks go before the pools they fill, and the
    // registry goes after both.
    RemoveBitmapRecordHooks();
    BagModelSetup::RemoveSceneHooks();
    BagModelSetup::RemoveRecordHooks();
    BagModelSetup::ReleaseIndexPool();
    BagModelSetup::ReleaseVertexPool();
    BagModelSetup::ReleaseMaps();
    KCORE::TaggedTypeRegistry::Shutdown();
    // Runs last but while the device still exists, since gtest destroys the fixture's members only
    // after TearDown returns.
    KGRAPHICS::Dev::Instance().ReleaseDeferred();
  }

  // Every draw record of the models: its material has a diffuse texture
  // that holds a device texture. Returns the number of records checked.
  static int CheckModels(const RecordArray& models, const std::string& file) {
    // Counts draw records of the render models, not the material records checked first, so a
    // caller that expects more than zero also fails on a file whose models were never set up.
    int checked = 0;
    for (uint32_t i = 0; i < models.count; ++i) {
      const ModelRecord& model = ElementAt<ModelRecord>(models, i);
      const std::string what = file + ": " + SampleTextureName(model.name);
      // The record's own materials name their diffuse bitmap.
      if (model.baseMesh.count) {
        // Only the first element of baseMesh is walked here, and the count test above keeps an
        // empty array from being indexed. The render models further down are walked through every
        // level.
        const LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
        for (uint32_t m = 0; m < lod.meshes.count; ++m) {
          const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, m);
          for (uint32_t b = 0; b < mesh.batches.count; ++b) {
            const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
            for (uint32_t k = 0; k < batch.material.count; ++k) {
              const MaterialRecord& material = ElementAt<MaterialRecord>(batch.material, k);
              KCORE::Texture* texture = TextureOfType(material, kTextureDiffuse);
              EXPECT_NE(texture, nullptr) << what << " material " << SampleTextureName(material.name);
              // EXPECT_NE reports a null texture and carries on, so the device texture is asked
              // for only when there is one.
              if (texture) {
                EXPECT_NE(KGRAPHICS::DevTextureOf(texture), nullptr)
                    << what << " material " << SampleTextureName(material.name);
              }
            }
          }
        }
      }
      // And the render materials the set-up made draw with it.
      const ModelSetupRecord* setup = GetSetup(model);
      // A model without a set-up render model is passed over without a failure and adds nothing to
      // the count.
      if (!setup || !setup->model || !setup->model->base) continue;
      for (int level = 0; level < setup->model->base->levels.GetCount(); ++level) {
        for (const KCORE::ModelPartParams* record : setup->model->base->GetLevel(level)->records) {
          // Counted before the material is looked at, so a record with a null material fails its
          // own check and still counts as visited.
          ++checked;
          EXPECT_NE(record->material, nullptr) << what;
          if (!record->material) continue;
          // The bitmap checked is the one in texture slot 0 of the material.
          EXPECT_NE(record->material->textures[0], nullptr) << what << " draws " << record->material->name.c_str()
                                                             << " without its bitmap";
        }
      }
    }
    return checked;
  }

  kgraphics_test::DeviceFixture device{true};
  KCORE::RecordFolder files{kvisual_test::SampleRoot()};
};

// Each file is opened, checked and closed before the next one, so its materials are checked with
// only that file held open by the test.
TEST_F(SampleTexturesTest, NoMaterialOfTheSampleLevelOrCarsDrawsWithoutItsBitmap) {
  const char* const scenes[] = {"data/levels/sample/sample.scne",       "data/levels/sample/course_a.scne",
                                "data/levels/sample/course_b.scne",     "data/levels/sample/clutter.scne",
                                "data/levels/sample/yard.scne",         "data/levels/sample/crate_drop.scne",
                                "data/levels/sample/traffic_hatch.scne", "data/levels/sample/traffic_van.scne"};
  for (const char* file : scenes) {
    const uint32_t slot = kkMemory::Open(file, RecordTags::kScene);
    // Slot 0 means the open failed. The assertion leaves the test there, before GetData is called
    // on a slot that holds no record.
    ASSERT_NE(slot, 0u) << file << ": " << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
    EXPECT_GT(CheckModels(scene.models, file), 0) << file;
    kkMemory::Close(slot);
  }
  // Cars keep their models in the same kind of array as scenes, so the same check serves both, and
  // only the record tag and the type cast to differ.
  for (const char* file : {"data/cars/coupe/body.vhcl", "data/cars/wagon/body.vhcl"}) {
    const uint32_t slot = kkMemory::Open(file, RecordTags::kVehicle);
    ASSERT_NE(slot, 0u) << file << ": " << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& car = *static_cast<KCORE::VehicleRecord*>(kkMemory::GetData(slot));
    EXPECT_GT(CheckModels(car.models, file), 0) << file;
    kkMemory::Close(slot);
  }
  // The test never opens this bitmap itself, so a slot found here would have been opened through
  // one of the files above and outlived its Close.
  EXPECT_EQ(kkMemory::FindOpen("data/levels/sample/asphalt.bmap"), 0u) << "closed with its scene";
}

// The textures a car loads for its damage and lamps, and the shared ones:
// device textures once loaded.
TEST_F(SampleTexturesTest, TheCarsDamageAndSharedTexturesLoadAsTextures) {
  // This local list hides the fixture's member of the same name, which stays in place and is not
  // touched by the pushes below.
  std::vector<std::string> files;
  // The loop variable is a std::string so that the names can be joined with +. For "coupe" the
  // first path is data/cars/coupe/coupe_body_damaged_c5.bmap, and eight names for each of two cars
  // plus the four shared ones give 20 files.
  for (const std::string car : {"coupe", "wagon"}) {
    for (const std::string& name : {car + "_body_damaged_c5", car + "_body_damaged_ns", std::string("lights_damaged_c5"),
                                   std::string("lights_damaged_ns"), std::string("lights_glow_c"),
                                   std::string("lights_glowlit_c"), std::string("windows_damaged_c5"),
                                   std::string("windows_damaged_ns")})
      files.push_back("data/cars/" + car + "/" + name + ".bmap");
  }
  for (const char* name : {"noisemap_ns", "rageshield_c5", "rageshield_glow_c5", "empty"})
    files.push_back(std::string("data/art/vehicles/shared/") + name + ".bmap");
  for (const std::string& file : files) {
    // Each bitmap is opened directly under its own tag, with no scene or car around it, so its
    // texture has to come from the bitmap hooks alone.
    const uint32_t slot = kkMemory::Open(file.c_str(), RecordTags::kBitmap);
    ASSERT_NE(slot, 0u) << file << ": " << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& bitmap = *static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(slot));
    KCORE::Texture* texture = BitmapRecordTexture(bitmap);
    EXPECT_NE(texture, nullptr) << file;
    if (texture) EXPECT_NE(KGRAPHICS::DevTextureOf(texture), nullptr) << file;
    kkMemory::Close(slot);
  }
}

// The car's window pieces and materials, by the names the car collects them.
TEST_F(SampleTexturesTest, TheSampleCarsNameTheirWindowPiecesAndWindowMaterials) {
  for (const char* file : {"data/cars/coupe/body.vhcl", "data/cars/wagon/body.vhcl"}) {
    const uint32_t slot = kkMemory::Open(file, RecordTags::kVehicle);
    ASSERT_NE(slot, 0u) << file;
    const auto& car = *static_cast<KCORE::VehicleRecord*>(kkMemory::GetData(slot));
    std::vector<std::string> names;
    // The names are copied into strings, in model order, and the searches below compare whole
    // names, so a longer name that merely contains a wanted one does not match.
    for (uint32_t i = 0; i < car.models.count; ++i) names.push_back(SampleTextureName(ElementAt<ModelRecord>(car.models, i).name));
    for (const char* side : {"front", "rear", "left", "right"}) {
      for (const char* piece : {"_1", "_2"}) {
        // Four sides with two pieces each make eight names, from window_front_1 to window_right_2.
        // A missing one is reported and the search goes on, so one run lists them all.
        const std::string name = std::string("window_") + side + piece;
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << file << " has no " << name;
      }
    }
    for (const char* part : {"body", "hood", "door_left", "door_right", "bumper_front", "bumper_rear", "brakelight",
                             "tire_fl", "tire_fr", "tire_rl", "tire_rr", "wheelhub_fl", "wheelhub_rr"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << file << " has no " << part;
    }
    kkMemory::Close(slot);
  }
}

}  // namespace
