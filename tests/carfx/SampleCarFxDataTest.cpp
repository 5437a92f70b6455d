// The sample effect data loads from its XML databases: every surface's tire
// table is whole, the boost looks read, and the common car effect tables
// name effects that exist.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CarFxTestSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/audio/CarSounds.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/carfx/TireEffect.h"
#include "kvisual/effect/RecordingEffects.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

namespace {

// Gives each test a fresh property pool with the five sample databases loaded and the CarFX
// definitions registered by path, so that an effect name found in another table can resolve to an
// id. The tests only write settings and overrides, then make and initialise the object under test.
class SampleCarFxData : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::ResourceHandlerDatabase* handler = pool_.Pool().GetResourceHandler();
    // The folder and the source factory are set before the first AddDatabase, since the file names
    // in the list below are relative and name no loader.
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    const char* const databases[][2] = {{"Data.Effect.Tire", "Data/EffectTire.xml"},
                                        {"Data.Effect.PostprocessTracker", "Data/EffectPostprocess.xml"},
                                        {"Data.Effect.CarFX", "Data/EffectCarFX.xml"},
                                        {"Data.CarCommon.Effect", "Data/CarCommonEffect.xml"},
                                        {"Data.ObjectProperties", "Data/ObjectProperties.xml"}};
    for (const auto& d : databases) {
      handler->AddDatabase(KCORE::PropertyPath(d[0]), d[1]);
      // The handles stay in handles_ for the whole test, so every database remains held while the
      // test body reads it.
      handles_.push_back(handler->GetDatabase(KCORE::PropertyPath(d[0])));
    }
    // Loading advances only through Update, so the loop drives it by hand. The bound turns a
    // database that never finishes into a failure of the assertion below instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on half-loaded
    // data. TearDown still runs.
    ASSERT_TRUE(handler->IsAllLoaded());
    // Every CarFX definition as the effect manager would hold it.
    KCORE::PropertyTable fx(KCORE::PropertyPath("Data.Effect.CarFX"));
    for (KCORE::PropertyBlockTable* sub : fx.GetSubTables()) {
      // Only subtables with a Type key are registered. The full path serves as the name, which is
      // how the other tables refer to an effect.
      if (KCORE::PropertyTable(sub).HasKey("Type")) manager_.Define(sub->GetPath().ToString().c_str());
    }
  }
  // Releases the databases while pool_ still exists. Members are destroyed in reverse order of
  // declaration, so pool_ must stay declared first.
  void TearDown() override { handles_.clear(); }

  carfxtest::PoolScope pool_;
  std::vector<KCORE::ResourceHandle> handles_;
  KVISUAL::RecordingEffectManager manager_;
};

TEST_F(SampleCarFxData, EverySurfaceHasAWholeTireTable) {
  carfxtest::ClientScope client;
  carfxtest::WriteText("Client.Cars.Car0.TireEffect.DatabasePath", "Data.Effect.Tire");
  KGAME::TireEffect* tires = client.Make<KGAME::TireEffect>("TireEffect");
  const std::vector<std::string> surfaces = {"asphalt", "gravel", "grass", "mud"};
  // The resolver turns a table's name into its index in the vector, or -1 when unknown. Names
  // arrive in lower case although the table paths are capitalised. It holds the vector by
  // reference, so it may be called only while this test runs.
  tires->SetSurfaceResolver([&](const std::string& name) {
    for (size_t i = 0; i < surfaces.size(); ++i) {
      if (surfaces[i] == name) return static_cast<int>(i);
    }
    return -1;
  });
  // Init already loads the tables and needs the resolver for their indices, so the resolver has to
  // be set first.
  tires->Init();
  EXPECT_EQ(tires->GetSurfaceTableCount(), 4);
  for (const char* table :
       {"Data.Effect.Tire.Asphalt", "Data.Effect.Tire.Gravel", "Data.Effect.Tire.Grass", "Data.Effect.Tire.Mud"}) {
    // Loading each table once more by name ties a failure to its surface and its error text, which
    // the count above cannot do.
    EXPECT_TRUE(tires->LoadSurface(KCORE::PropertyPath(table))) << table << ": " << tires->GetLastError();
  }
  for (size_t i = 0; i < surfaces.size(); ++i) {
    EXPECT_TRUE(tires->GetHuman(static_cast<int>(i)).HasEffects()) << surfaces[i];
    EXPECT_TRUE(tires->GetOther(static_cast<int>(i)).HasEffects()) << surfaces[i];
    // The sample data numbers its sound surfaces in the order of the vector above: mud is 3 in
    // both.
    EXPECT_EQ(tires->GetHuman(static_cast<int>(i)).soundSurfaceIndex, static_cast<int>(i)) << surfaces[i];
  }
}

// The tyre sound sends the sound type of the surface under the last tyre in
// contact, from the column of the driver's kind.
TEST_F(SampleCarFxData, TheTyreSoundTypeIsTheSurfaceColumnUnderTheLastTyreInContact) {
  carfxtest::ClientScope client;
  carfxtest::WriteText("Client.Cars.Car0.TireEffect.DatabasePath", "Data.Effect.Tire");
  // The AI column may differ from the human one; a negative type is none.
  carfxtest::Write<int>("Data.Effect.Tire.Gravel.AiSoundSurfaceIndex", 7);
  // Overrides go in before Init reads the tables. Grass is index 2, so a human car on it gets -4,
  // which the case for a negative type expects as 0.
  carfxtest::Write<int>("Data.Effect.Tire.Grass.SoundSurfaceIndex", -4);
  KGAME::TireEffect* tires = client.Make<KGAME::TireEffect>("TireEffect");
  const std::vector<std::string> surfaces = {"asphalt", "gravel", "grass", "mud"};
  tires->SetSurfaceResolver([&](const std::string& name) {
    for (size_t i = 0; i < surfaces.size(); ++i) {
      if (surfaces[i] == name) return static_cast<int>(i);
    }
    return -1;
  });
  tires->Init();
  using Tyre = KGAME::SurfaceSounds::TyreSurface;
  // The surface index 0 is asphalt's, whose type is 0. A tyre in the air that was wrongly counted
  // would therefore give 0 and not the 5 expected when all are in the air.
  constexpr Tyre kAir{false, 0};
  struct Case {
    const char* name;
    Tyre tyres[4];
    bool human;
    uint32_t expected;
  } cases[] = {
      {"all in the air keeps the last type", {kAir, kAir, kAir, kAir}, true, 5},
      {"one tyre on gravel", {kAir, {true, 1}, kAir, kAir}, true, 1},
      {"the last tyre in contact wins", {{true, 0}, kAir, kAir, {true, 3}}, true, 3},
      {"also when it is asphalt", {{true, 3}, kAir, kAir, {true, 0}}, true, 0},
      {"an AI car reads its own column", {kAir, kAir, {true, 1}, kAir}, false, 7},
      {"a negative type is none", {{true, 2}, kAir, kAir, kAir}, true, 0},
      {"a surface without a table", {{true, 9}, kAir, kAir, kAir}, true, 0},
  };
  for (const Case& c : cases) {
    // The 4 is the number of tyres and the 5 the type sent last. Only the case with no contact
    // returns 5; surface 9, which has no table, gives 0 and does not keep the old type.
    EXPECT_EQ(KGAME::SurfaceSounds::SurfaceTypeOf(tires, c.human, c.tyres, 4, 5), c.expected) << c.name;
  }
  // The tyre is in contact, so the 0 comes from the null tire effect and not from the last type.
  const Tyre onMud[] = {{true, 3}};
  EXPECT_EQ(KGAME::SurfaceSounds::SurfaceTypeOf(nullptr, true, onMud, 1, 5), 0u) << "no tyre effect";
}

TEST_F(SampleCarFxData, TheBoostLooksRead) {
  KGAME::PostprocessLook ignition = KGAME::PostprocessLook::RageIgnition();
  ignition.Read(KCORE::PropertyPath("Data.Effect.PostprocessTracker.RageIgnition"));
  EXPECT_EQ(ignition.timeout, 1.0f);
  // 0.35 has no exact float form, so it is compared within a few units in the last place; 1.0 is
  // exact and needs no tolerance.
  EXPECT_FLOAT_EQ(ignition.desaturation, 0.35f);
  EXPECT_FLOAT_EQ(ignition.vignetteColour.x, 0.35f);
}

TEST_F(SampleCarFxData, TheCommonCarEffectsNameKnownEffects) {
  carfxtest::ClientScope client;
  // SetUp loads no database for this car, so the effects checked below have to come from the
  // common tables.
  carfxtest::WriteText("Client.Cars.Car0.DatabasePath", "Data.Cars.Coupe");
  KGAME::CarEffects* effects = client.Make<KGAME::CarEffects>("CarEffects");
  effects->Init();
  // An id of 0 means no effect. A non-zero id needs both a name in the table and a definition of
  // that name in manager_.
  EXPECT_NE(effects->GetWindowBreakEffect(), 0u);
  EXPECT_NE(effects->GetWindowReleaseEffect(), 0u);
  // Light kinds count from 1.
  for (int kind = 1; kind <= 3; ++kind) EXPECT_NE(effects->GetLightEffect(kind), 0u) << kind;
  EXPECT_NE(effects->GetWindScreenBreakEffect(), 0u);
  for (int state = 0; state < KGAME::kCarEffectStateCount; ++state) {
    EXPECT_NE(effects->GetRecord(state).contactEffect, 0u) << state;
    EXPECT_NE(effects->GetRecord(state).carContactEffect, 0u) << state;
  }
  // Audio and tire effects are required of one state each, unlike the contact effects, which every
  // state must have.
  EXPECT_NE(effects->GetRecord(5).audioEffect, 0u);
  EXPECT_NE(effects->GetRecord(6).tireEffect, 0u);
}

// The sheet a car's panels carry names records of the sample's object
// properties: steel, and a car part's contact effect, harder than the road,
// which leaves its contacts to the softer side.
TEST_F(SampleCarFxData, TheCarPartsSheetNamesTheSamplesRecords) {
  const char* const kContact = "Data.Effect.Event.Contact.Asphalt";
  // These effects lie outside Data.Effect.CarFX, so SetUp has not defined them. They must exist
  // before Init for the records to resolve their names.
  for (const char* name : {kContact, "Data.Effect.Event.Contact.Wood", "Data.Effect.Event.PlankBreak"})
    manager_.Define(name);
  carfxtest::ClientScope client;
  carfxtest::Write<KCORE::PropertyPath>("Client.Engine.ObjectPropertyManager.DatabasePath",
                                        KCORE::PropertyPath("Data.ObjectProperties"));
  carfxtest::WriteText("Client.Engine.ObjectPropertyManager.SurfacePath", "");
  // The second argument replaces the default car scope, which is why the settings above sit under
  // Client.Engine.
  auto* sheets = client.Make<KVISUAL::ObjectPropertyManager>("ObjectPropertyManager", "Engine");
  sheets->Init();
  const KVISUAL::SurfaceProperties* steel = sheets->FindSurface(KCORE::String("s.metal100"));
  const KVISUAL::EffectProperties* part = sheets->FindEffect(KCORE::String("e.car.part"));
  const KVISUAL::EffectProperties* road = sheets->FindEffect(KCORE::String("e.asphalt"));
  // The records are dereferenced below, so a missing one has to end the test here.
  ASSERT_NE(steel, nullptr);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(road, nullptr);
  EXPECT_EQ(part->contactEffect, manager_.FindEffect(kContact));
  // Without this check the equality above would also hold if both ids were 0.
  EXPECT_NE(part->contactEffect, 0u);
  EXPECT_GT(part->contactHardness, road->contactHardness);
  // A sheet's name joins a surface record and an effect record with a #. Each half of the sheet
  // has to match the record it names.
  const KVISUAL::ObjectPropertySheet* sheet = sheets->GetSheet(KCORE::String("s.metal100#e.car.part"));
  EXPECT_FLOAT_EQ(sheet->surface.density, steel->density);
  // Steel being denser than the default sheet shows that the density was read from the record and
  // is no fallback.
  EXPECT_GT(steel->density, sheets->GetDefaultSheet()->surface.density);
  EXPECT_EQ(sheet->effect.contactEffect, part->contactEffect);
  EXPECT_EQ(sheet->effect.contactHardness, part->contactHardness);
}

}  // namespace
