// Car materials: the name rules, the texture names, and the parameter blocks
// from the car's visual table and its paint.

#include <gtest/gtest.h>

#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/Color.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/damage/CarMaterials.h"

namespace {

namespace N = KGAME::CarMaterialNames;

// TypeFor settles the type from the loaded one and the name, and ParameterBlockFor then picks the
// block from that result.
TEST(CarMaterialNames, TypesFollowTheLoadedTypeAndTheName) {
  struct Case {
    int loaded;
    const char* name;
    int type;
    // Index into CarVisualParameters::blocks, or -1 for a material that gets no parameter block.
    int block;
  } cases[] = {
      {3, "body_trim", 5, 0},          {5, "paint", 5, 0},
      {9, "rim_front", 9, 2},          {43, "interior", 43, 1},
      {12, "chrome", 12, 3},           {5, "window_front", 6, 4},
      {5, "window_light_left", 10, 5}, {10, "light_brake_l", 10, 6},
      {10, "light_reverse", 10, 7},    {44, "tire", 44, -1},
      {5, "car_rageshield", 84, -1},   {75, "decal", 75, -1},
  };
  for (const Case& k : cases) {
    const N::MaterialType t = N::TypeFor(k.loaded, k.name);
    EXPECT_EQ(t.type, k.type) << k.name;
    // The lookup takes the resolved type, not the loaded one: "window_front" loads as 5, becomes 6
    // and gets block 4. The name still matters, because type 10 splits into blocks 5, 6 and 7.
    EXPECT_EQ(N::ParameterBlockFor(t.type, k.name), k.block) << k.name;
  }
  EXPECT_EQ(N::TypeFor(9, "rim").extraFlags, 0x4000u);
}

TEST(CarMaterialNames, TextureNames) {
  EXPECT_EQ(N::TextureFile("paint_c5.dds"), "paint_c5.bmap");
  std::string normal;
  ASSERT_TRUE(N::NormalMapFile("paint_c5.bmap", &normal));
  EXPECT_EQ(normal, "paint_ns.bmap");
  // Without a colour suffix such as "_c5" there is nothing to turn into "_ns", so the call reports
  // false.
  EXPECT_FALSE(N::NormalMapFile("paint.bmap", &normal));
  // The skin name is lowered and loses its "_C" before the damage suffix is added; the suffix
  // keeps its own capitals.
  EXPECT_EQ(N::DamageColourFile("Coupe_Skin1_C"), "coupe_skin1_damaged_C5.bmap");
  EXPECT_EQ(N::DamageNormalFile("Coupe_Skin1_C"), "coupe_skin1_damaged_NS.bmap");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"data/pc/car.bmap", "data/car.bmap"},
               {"data/xbox/pc/car.bmap", "data/xbox/car.bmap"},  // "/pc/" is looked for first
               {"data/ps3/a/ps3/b.bmap", "data/a/ps3/b.bmap"},  // only the first one
               {"data/PC/car.bmap", "data/PC/car.bmap"}};       // case-sensitive
  for (const Case& k : cases) {
    std::string path = k.in;
    // The path is edited in place, so each case works on a copy.
    N::StripPlatformFolder(path);
    EXPECT_EQ(path, k.out) << k.in;
  }
}

TEST(CarVisualParameters, BlocksComeFromTheVisualTableThePaintAndTheGroupDefaults) {
  KCORE::PropertyPool pool{"car-materials"};
  // Load below is given a path but no pool, so the pool has to be current before it runs.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.CarCommon"), "Data/CarCommon.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("Data.CarCommon"));
    // Loading advances through Update; the cap turns a load that never finishes into a failed
    // assertion instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
    const KCORE::PropertyPath visual("Cars.Sample.Visual");
    pool.Create(visual + KCORE::PropertyPath("Skin1Texture"), KCORE::String("coupe_skin1_c"));
    pool.Create(visual + KCORE::PropertyPath("Skin1Paint"), KCORE::String("SampleRed"));
    // Full green: its channels are 0 or 1, which squaring leaves unchanged.
    pool.Create(visual + KCORE::PropertyPath("WindowColor"), KCORE::Color(0xFF00FF00u));
    pool.Create(visual + KCORE::PropertyPath("WindowAlpha"), 0.5f);
    pool.Create(visual + KCORE::PropertyPath("RimSpecularIntensity"), 3.0f);

    KGAME::CarVisualParameters p;
    // The 1 selects the Skin1 keys created above, and the 6 ends up in entry 49 of every block.
    p.Load(visual, 1, -1, 6);
    EXPECT_EQ(p.skinTexture, "coupe_skin1_c");
    EXPECT_TRUE(p.tireSkinTexture.empty());
    // Paint: red, green, blue, alpha of the base colour.
    EXPECT_FLOAT_EQ(p.blocks[0][0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(p.blocks[0][1], 16.0f / 255.0f);
    EXPECT_FLOAT_EQ(p.blocks[0][3], 1.0f);
    EXPECT_FLOAT_EQ(p.blocks[0][34], 5.0f);
    EXPECT_FLOAT_EQ(p.blocks[2][28], 3.0f);
    // Windows: squared channels.
    EXPECT_FLOAT_EQ(p.blocks[4][41], 1.0f);
    EXPECT_FLOAT_EQ(p.blocks[4][40], 0.0f);
    // WindowAlpha is stored as given; squared like the colour it would be 0.25.
    EXPECT_FLOAT_EQ(p.blocks[4][48], 0.5f);
    // The metal and light groups are absent: their defaults.
    EXPECT_FLOAT_EQ(p.blocks[3][28], 4.0f);
    // Entry 31 also differs by group when defaulted: 2 for metal, 255 for the three light blocks.
    EXPECT_FLOAT_EQ(p.blocks[3][31], 2.0f);
    for (int b = 5; b < 8; ++b) EXPECT_FLOAT_EQ(p.blocks[b][31], 255.0f);
    for (const auto& block : p.blocks) EXPECT_EQ(block[49], 6.0f);

    // The shared panel defaults sit where a panel without a table finds them.
    const float* mass = pool.GetValuePtr<float>(KCORE::PropertyPath("Data.CarCommon.PanelDefaults.Mass"));
    ASSERT_NE(mass, nullptr);
    EXPECT_GT(*mass, 0.0f);
    // The database handle is given up while its pool is still current.
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
