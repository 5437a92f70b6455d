/*
 * Follows upgrade parts from the catalogue to the car. CarUpgradeDatabase builds parts, slots,
 * bundles and manufacturers from the loaded sample data, CarPartList collects copies of parts,
 * checks and saves them, and CarPhysicsSetup folds a list into its own values with SetParts
 * followed by ApplyUpgrades. Changes to the underlying data show up in the database after a
 * Rebuild. The slots are global to all databases, so the fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../CarTestData.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"

namespace {

using KGAME::CarPartList;
using KGAME::CarPhysicsSetup;
using KGAME::CarUpgradeDatabase;
using KGAME::CarUpgradePart;

// A part with only the fields that the list functions look at; a test adds a core part, heat,
// price or mass where it needs them.
CarUpgradePart Part(const char* name, const char* slot, bool top = true) {
  CarUpgradePart part;
  part.Name = name;
  part.Slot = slot;
  part.InTopSlot = top ? 1 : 0;
  part.Durability = 50.0f;
  return part;
}

// Replaces the curve by one with a single key, which has the same value everywhere. The durability
// of 50 from Part() therefore does not enter the expected numbers.
void ConstantFactor(CarUpgradePart& part, float factor) {
  part.PerformanceDegradation = KCORE::HermiteCurve();
  part.PerformanceDegradation.AddKey(0.0f, factor);
}

class CarUpgradeTest : public cartest::PoolFixture {
 protected:
  void TearDown() override {
    CarUpgradeDatabase::ClearGlobalSlots();
    PoolFixture::TearDown();
  }
  // Loads the coupe from the sample listing with the extra lines appended, and keeps the image in
  // the fixture beyond the call.
  bool LoadCoupe(CarPhysicsSetup& setup, const std::string& extra = "") {
    image_ = cartest::BuildDb(cartest::SampleListing() + extra);
    return setup.LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 0, "", "");
  }
  std::unique_ptr<KCORE::LiteDbImage> image_;
};

TEST_F(CarUpgradeTest, PartsChangeTheSetupByTheirPerformanceFactor) {
  // A worn engine part whose table has TorqueScale 1.0 and Power 0.1.
  CarPhysicsSetup setup;
  ASSERT_TRUE(LoadCoupe(setup));
  CarUpgradePart engine = Part("worn_engine", "Engine");
  engine.CorePart = "Data.CoreParts.Engine.SportCams";
  engine.Power = 0.1f;
  ConstantFactor(engine, 0.8f);
  CarUpgradePart exhaust = Part("pipe", "Exhaust", false);
  exhaust.CorePart = "Data.CoreParts.Brakes.Ventilated";  // a sub-slot part changes no group
  exhaust.Heat = -10;
  exhaust.Mass = -3.0f;
  ConstantFactor(exhaust, 0.55f);
  CarUpgradePart gearbox = Part("box", "Gearbox");
  gearbox.CorePart = "Data.CoreParts.Gearbox.CloseRatio";
  gearbox.Heat = 7;
  gearbox.Price = 100;
  ConstantFactor(gearbox, 0.9f);
  CarPartList parts;
  parts.Add(exhaust);
  parts.Add(engine);
  parts.Add(gearbox);
  setup.SetParts(parts);
  // Read before the upgrades as the reference: the exhaust names a brake table, but from a
  // sub-slot it must not reach the brakes.
  const float brakeTorque = setup.Brakes.BrakeTorque;
  ASSERT_TRUE(setup.ApplyUpgrades());
  // (1.0 + 0.1) x 0.8 = 0.88: the part's own Power is added to the table's scale, and the factor
  // applies to both. The result has to be in the raw engine data and in the built engine alike.
  EXPECT_FLOAT_EQ(setup.EngineData.TorqueScale, 0.88f);
  EXPECT_FLOAT_EQ(setup.Engine.TorqueScale, 0.88f);
  EXPECT_EQ(setup.EngineData.PeakPower, 205.0f);
  // Truncation is done for each part: -5 + 7 gives 2, whereas truncating the sum of 1.5 would give
  // 1.
  EXPECT_EQ(setup.TotalHeat, 2);  // -5.5 truncated towards zero, plus 7
  EXPECT_EQ(setup.TotalPrice, 100);
  EXPECT_FLOAT_EQ(setup.Gearbox.ShiftSuccessChance, 0.9f);
  EXPECT_EQ(setup.Gearbox.Gears[1].x, 3.3f);
  EXPECT_EQ(setup.Brakes.BrakeTorque, brakeTorque);
  // 1300 - 3: a part's mass counts in full and is not scaled by its factor of 0.55.
  EXPECT_EQ(setup.Mass, 1297.0f);
  // The gearbox takes its wheel radius from the rear tires, so the two have to agree after the
  // upgrades.
  EXPECT_EQ(setup.Gearbox.DriveWheelRadius, setup.RearTires.Tire.Radius);

  // The engine's torque table from its keys: zero to the zero-power rpm,
  // 1.0 at the peak-torque rpm.
  EXPECT_EQ(setup.Engine.TorqueTable[6], 0.0f);
  EXPECT_GT(setup.Engine.TorqueTable[7], 0.0f);
  EXPECT_FLOAT_EQ(setup.Engine.TorqueTable[45], 1.0f);
  EXPECT_EQ(setup.Engine.TorqueTable[78], 0.0f);
  EXPECT_TRUE(setup.Engine.TurboCurve.IsBound());
}

// Two knots at the same rpm would leave a curve segment of zero width, so BuildTorqueTable refuses
// them and names the later key. ApplyUpgrades has to pass the refusal on.
TEST_F(CarUpgradeTest, TorqueKnotsThatCoincideAreRefused) {
  CarPhysicsSetup::EngineKeys keys{};
  keys.ZeroPowerRpm = 800.0f;
  keys.PeakTorqueRpm = 4000.0f;
  keys.PeakPowerRpm = 4000.0f;
  keys.RedLineRpm = 7000.0f;
  keys.AuxLineRpm = 7500.0f;
  keys.PeakTorque = 300.0f;
  float table[128];
  // A mark that shows whether a refused build still clears the table; the zero expected below can
  // only come from the call.
  table[50] = 7.0f;
  const char* bad = nullptr;
  EXPECT_FALSE(CarPhysicsSetup::BuildTorqueTable(table, 128, keys, 150000.0f, &bad));
  EXPECT_STREQ(bad, "PeakPowerRpm");
  EXPECT_EQ(table[50], 0.0f);
  keys.PeakPowerRpm = 6000.0f;
  EXPECT_TRUE(CarPhysicsSetup::BuildTorqueTable(table, 128, keys, 150000.0f, &bad));
  // Entry i stands for i x 100 rpm, so the zero-power speed of 800 rpm covers entries 0 to 8, and
  // the peak torque at 4000 rpm falls on entry 40. The table is relative to the peak, which is why
  // that entry is 1.0 and not 300.
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(table[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(table[40], 1.0f);

  CarPhysicsSetup setup;
  cartest::FatalCapture fatal;
  ASSERT_TRUE(LoadCoupe(setup));
  // Changed after loading, since loading fills EngineData. The red line and the aux line now
  // coincide.
  setup.EngineData.AuxLineRpm = setup.EngineData.RedLineRpm;
  EXPECT_FALSE(setup.ApplyUpgrades());
  EXPECT_TRUE(fatal.Said("AuxLineRpm")) << fatal.All();
}

TEST_F(CarUpgradeTest, CatalogueIsBuiltFromTheSampleData) {
  LoadCatalogue();
  CarUpgradeDatabase database;
  database.Init();
  database.Rebuild();
  const CarUpgradePart* cams = database.FindPart("sport_cams");
  ASSERT_NE(cams, nullptr);  // a part although it holds an "Audio" table
  EXPECT_TRUE(cams->InTopSlot);
  EXPECT_STREQ(cams->Slot.c_str(), "Engine");
  ASSERT_EQ(cams->Parents.Size(), 2u);  // "Coupe;;Wagon;": the empty pieces dropped
  EXPECT_STREQ(cams->Parents[0].c_str(), "Coupe");
  EXPECT_STREQ(cams->Parents[1].c_str(), "Wagon");
  EXPECT_TRUE(cams->DisplayName == KCORE::WString(u"Sport cams"));
  EXPECT_TRUE(cams->ManufacturerDisplayName == KCORE::WString(u"Kessler motorsport"));
  EXPECT_FLOAT_EQ(cams->PerformanceDegradation.Evaluate(0.0f), 0.7f);  // the slot's curve

  const CarUpgradePart* pipe = database.FindPart("straight_pipe");
  ASSERT_NE(pipe, nullptr);
  EXPECT_FALSE(pipe->InTopSlot);
  EXPECT_STREQ(pipe->Slot.c_str(), "Exhaust");
  EXPECT_EQ(pipe->PerformanceDegradation.Evaluate(0.0f), 1.0f);  // the constant curve
  // Exhaust is a slot nested in the Engine slot; the search for parts must not return the slot
  // itself.
  EXPECT_EQ(database.FindPart("Exhaust"), nullptr);
  EXPECT_STREQ(CarUpgradeDatabase::FindSlot("Exhaust").Parent.c_str(), "Engine");
  // An unknown name gives a slot called ERRORSLOT, so callers compare the name and do not test for
  // null.
  EXPECT_STREQ(CarUpgradeDatabase::FindSlot("nothing").Name.c_str(), "ERRORSLOT");

  const auto& makers = database.GetManufacturers();
  ASSERT_EQ(makers.Size(), 4u);
  // Strictly ascending, which means sorted and without duplicates.
  for (std::size_t i = 1; i < makers.Size(); ++i) EXPECT_LT(makers[i - 1], makers[i]);

  const KGAME::CarUpgradeBundle* bundle = database.FindBundle("track_day");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->Parts.Size(), 3u);
  EXPECT_TRUE(bundle->DisplayName == KCORE::WString(u"Track day"));
}

TEST_F(CarUpgradeTest, UsedPartPrices) {
  LoadCatalogue();
  CarUpgradeDatabase database;
  database.Init();
  database.Rebuild();
  // Half the durability takes 0.8 x half of the price.
  CarUpgradePart cams = *database.FindPart("sport_cams");
  cams.Durability = 50.0f;
  ASSERT_TRUE(database.PriceForDurability(cams));
  // The full durability is 100, so at 50 the part loses 0.8 x 0.5 x 6500 = 2600.
  EXPECT_EQ(cams.Price, 6500 - 2600);
  // Far below zero the loss is 0.8 x 11 = 8.8 times the price; the negative result is held at 1.
  cams.Durability = -1000.0f;
  ASSERT_TRUE(database.PriceForDurability(cams));
  EXPECT_EQ(cams.Price, 1);
  // A record without a durability cannot price: the part is left alone.
  CarUpgradePart unknown = Part("no_such_part", "Engine");
  unknown.Price = 77;
  EXPECT_FALSE(database.PriceForDurability(unknown));
  EXPECT_EQ(unknown.Price, 77);
  // With a durability of zero in the record, the share that is left cannot be computed. The new
  // value reaches the database only through the Rebuild that follows.
  KCORE::PropertyPool::GetCurrent()->SetValue<float>(
      KCORE::PropertyPath("Data.UpgradeParts.Engine.stock_engine.Durability"), 0.0f);
  database.Rebuild();
  CarUpgradePart stock = *database.FindPart("stock_engine");
  stock.Price = 55;
  EXPECT_FALSE(database.PriceForDurability(stock));
  EXPECT_EQ(stock.Price, 55);

  // A part without durability data is offered at 1.0; prices never below 1.
  const KCORE::RandomMT saved = KCORE::GetThreadRandomMT();
  KCORE::GetThreadRandomMT().Seed(7);
  CarUpgradePart bare = Part("bare", "Engine");
  bare.Durability = -1.0f;
  bare.Price = 1;
  database.RandomizeStoreDurability(bare);
  EXPECT_EQ(bare.Durability, 1.0f);
  EXPECT_EQ(bare.Price, 1);
  CarPartList stock3;
  // A count of zero must add nothing, so the next call starts from an empty list and its three
  // parts are exact.
  database.GetRandomParts(stock3, 0);
  EXPECT_EQ(stock3.Size(), 0u);
  database.GetRandomParts(stock3, 3);
  EXPECT_EQ(stock3.Size(), 3u);
  KCORE::GetThreadRandomMT() = saved;
}

// A list is valid when the required slots hold exactly one part each and every part fits its
// parents: the owner's car for a top-slot part, the part in the parent slot for a sub-slot part.
TEST_F(CarUpgradeTest, ListValidityFollowsSlotsAndParents) {
  LoadCatalogue();
  CarUpgradeDatabase database;
  database.Rebuild();
  // Dereferences the search result directly, so each name has to exist in the sample catalogue.
  auto list = [&](std::initializer_list<const char*> names) {
    CarPartList parts;
    for (const char* name : names) parts.Add(*database.FindPart(name));
    return parts;
  };
  // The owner is a property path whose last piece but one is the car: Career.Garage.Coupe.Entry
  // means Coupe, while Career.Garage.Entry.Coupe means Entry and fits nothing. An empty owner
  // skips the car check, which is why sport_cams passes without one.
  struct Case {
    const char* what;
    CarPartList parts;
    const char* owner;
    bool valid;
  } cases[] = {
      {"stock", list({"stock_engine", "street_tires"}), "", true},
      {"required slot empty", list({"stock_engine"}), "", false},
      {"required slot twice", list({"stock_engine", "sport_cams", "street_tires"}), "", false},
      {"optional slot twice", list({"stock_engine", "street_tires", "coilovers", "coilovers"}), "", true},
      {"fits the owner's car", list({"sport_cams", "street_tires"}), "Career.Garage.Coupe.Entry", true},
      {"owner's last piece is no car", list({"sport_cams", "street_tires"}), "Career.Garage.Entry.Coupe", false},
      {"sub-slot fits its parent part", list({"sport_cams", "street_tires", "straight_pipe"}), "", true},
      {"sub-slot parent part is another", list({"stock_engine", "street_tires", "straight_pipe"}), "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parts.IsValid(c.owner), c.valid) << c.what;
  // A sub-slot part needs a part in the parent slot even without Parents.
  CarPartList orphan = list({"street_tires"});
  // Exhaust has Engine as its parent slot, and the list holds nothing but tires.
  CarUpgradePart free = Part("free_pipe", "Exhaust", false);
  orphan.Add(free);
  EXPECT_FALSE(orphan.CheckParents("", orphan.parts[1]));
}

// Saving fills the entries from the front and empties the names of those left over. Loading finds
// each part by its saved name in the database and takes its durability from the entry.
TEST_F(CarUpgradeTest, SavedEntriesHoldAtMostTheirCount) {
  LoadCatalogue();
  CarUpgradeDatabase database;
  database.Rebuild();
  KGAME::CarPartSaveEntry entries[12];
  for (int n = 0; n < 12; ++n) {
    entries[n].Bind(KCORE::PropertyPath(("Career.Cars.Car0.Upgrades." + std::to_string(n)).c_str()));
    // An old name in each entry shows that the unused ones are really emptied.
    entries[n].Name.Set("old");
  }
  CarPartList three;
  for (const char* name : {"sport_cams", "semislick", "coilovers"}) three.Add(*database.FindPart(name));
  // Changed only in the list, so a loaded value of 33 must come from the entry and not from the
  // catalogue.
  three.parts[1].Durability = 33.0f;
  three.SaveToEntries(entries, 12);
  EXPECT_STREQ(entries[1].Name.Get().c_str(), "semislick");
  EXPECT_EQ(entries[1].Durability.Get(), 33.0f);
  for (int n = 3; n < 12; ++n) EXPECT_TRUE(entries[n].Name.Get().IsEmpty()) << n;

  CarPartList loaded;
  loaded.LoadFromEntries(entries, 12, database);
  ASSERT_EQ(loaded.Size(), 3u);
  EXPECT_EQ(loaded.parts[1].Durability, 33.0f);

  // More parts than entries: the first twelve are saved, nothing past them.
  CarPartList many;
  for (int i = 0; i < 14; ++i) many.Add(*database.FindPart("coilovers"));
  // A name of its own for the fourteenth part, so it would show up if it landed in one of the
  // twelve entries.
  many.parts[13].Name = "last";
  many.SaveToEntries(entries, 12);
  for (int n = 0; n < 12; ++n) EXPECT_STREQ(entries[n].Name.Get().c_str(), "coilovers") << n;

  for (auto& entry : entries) entry.Name.Set("");
  // The list still holds three parts here; loading replaces its contents and does not append.
  loaded.LoadFromEntries(entries, 12, database);
  EXPECT_EQ(loaded.Size(), 0u);
}

TEST(CarPartListTest, SearchesAndRemoval) {
  CarPartList list;
  list.Add(Part("a", "Engine"));
  list.Add(Part("b", "Exhaust", false));
  list.Add(Part("c", "Engine"));
  EXPECT_EQ(list.CountTopSlotParts("*"), 2);
  EXPECT_EQ(list.CountSubSlotParts("*"), 1);
  // The index counts matching parts only: among the Engine parts c is number 1, although it stands
  // at position 2 in the list.
  EXPECT_STREQ(list.FindTopSlotPart(1, "Engine")->Name.c_str(), "c");
  EXPECT_EQ(list.FindTopSlotPart(2, "*"), nullptr);
  EXPECT_EQ(list.CountBySecondName("Engine"), 2);
  CarUpgradePart outside;
  // Remove takes a pointer to one of the list's own parts; a part the list does not hold is
  // refused.
  EXPECT_FALSE(list.Remove(&outside));
  EXPECT_TRUE(list.Remove(list.FindByName("a")));
  // The later parts move up, so pointers and indices taken before a removal no longer mean the
  // same part.
  EXPECT_STREQ(list.parts[0].Name.c_str(), "b");
  KCORE::WString shown;
  // Underscores become spaces, and only the first letter is made a capital.
  KGAME::MakeDisplayName("front_bumper", shown);
  EXPECT_TRUE(shown == KCORE::WString(u"Front bumper"));
}

}  // namespace
