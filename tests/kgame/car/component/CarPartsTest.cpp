// The car's fitted parts: the catalogue's copies of the names its "Upgrades"
// lists (unknown names passed over, durabilities by index), and a default
// engine part when none of them is an engine, named by the car type's engine
// table; the engine sound takes its table from that part.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../CarTestData.h"
#include "kengine/engine/GameClient.h"
#include "kgame/audio/CarSounds.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"

namespace {

using KCORE::PropertyPath;
using KCORE::String;

// Each test writes the car's properties first and builds the car last, since the parts are taken
// from the pool while the car is being set up. The catalogue exists from SetUp on, so the upgrade
// names have something to be looked up in.
class CarPartsTest : public cartest::PoolFixture {
 protected:
  void SetUp() override {
    PoolFixture::SetUp();
    LoadCatalogue();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    catalogue_ = new KGAME::CarUpgradeDatabaseComponent(client_.get(), PropertyPath("Game"),
                                                        PropertyPath("UpgradeDatabase"));
    catalogue_->Init();
  }
  void TearDown() override {
    // The car goes first: it was built with a raw pointer to the client, as was the catalogue, so
    // the client must outlive both. The catalogue is a plain pointer ended by Release, not by
    // delete.
    car_.reset();
    catalogue_->Release();
    client_.reset();
    KGAME::CarUpgradeDatabase::ClearGlobalSlots();
    PoolFixture::TearDown();
  }
  // Writes two parallel arrays, where durability i belongs to name i. Call it before MakeCar.
  void Upgrades(const std::vector<const char*>& names, const std::vector<float>& durabilities) {
    KCORE::Array<String> list;
    for (const char* name : names) list.PushBack(String(name));
    KCORE::Array<float> wear;
    for (float d : durabilities) wear.PushBack(d);
    pool_.CreateArray<String>(PropertyPath("Client.Cars.Car0.Upgrades"), list);
    pool_.CreateArray<float>(PropertyPath("Client.Cars.Car0.UpgradeDurabilities"), wear);
  }
  // The assignment constructs the new car before it destroys an old one, so a loop must reset car_
  // first or two cars share the path Client.Cars.Car0 for a moment.
  KGAME::Car& MakeCar() {
    pool_.SetValue(PropertyPath("Client.Cars.Car0.CarTypePath"), String("Test.Car"));
    pool_.SetValue(PropertyPath("Test.Car.Engine.PeakTorque"), 300.0f);
    car_ = std::make_unique<KGAME::Car>(client_.get(), PropertyPath("Cars"), PropertyPath("Car0"));
    car_->Init();
    return *car_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const KGAME::CarUpgradePart& part : car_->GetParts().parts)
      out.push_back(std::string(part.Slot.c_str()) + ":" + part.Name.c_str());
    return out;
  }

  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::CarUpgradeDatabaseComponent* catalogue_ = nullptr;
  std::unique_ptr<KGAME::Car> car_;
};

TEST_F(CarPartsTest, KnownUpgradesAreFittedWithTheirDurabilities) {
  // The unknown name sits in the middle on purpose: if the durabilities were matched to the fitted
  // parts by position, sport_cams would get 0.9 instead of 0.25.
  Upgrades({"semislick", "no_such_part", "sport_cams"}, {0.5f, 0.9f, 0.25f});
  KGAME::Car& car = MakeCar();
  // An engine part is fitted: no default one.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tires:semislick", "Engine:sport_cams"}));
  EXPECT_EQ(car.GetParts().parts[0].Durability, 0.5f);
  EXPECT_EQ(car.GetParts().parts[1].Durability, 0.25f) << "by the name's index, the unknown name's included";
}

TEST_F(CarPartsTest, WithoutAnEngineTheCarTypeNamesTheDefaultOne) {
  struct Case {
    const char* defaultAudio;  // null: the engine table has none
    bool catalogueSounds;      // the catalogue has sounds under the engine table's name
    const char* expected;
  } cases[] = {
      {"sport_cams", false, "Engine:sport_cams"},
      {nullptr, false, "Engine:Engine"},
      {nullptr, true, "Engine:"},
  };
  // The pool lives through the whole loop, so the order of the cases matters: the sounds value is
  // not taken out again, and the case that sets it has to stay last.
  for (const Case& c : cases) {
    Upgrades({"semislick"}, {1.0f});
    if (c.defaultAudio) pool_.SetValue(PropertyPath("Test.Car.Engine.DefaultAudio"), String(c.defaultAudio));
    if (c.catalogueSounds) pool_.SetValue(PropertyPath("Data.UpgradeParts.Engine.Engine.Audio.EngineSounds.Volume"), 1.0f);
    MakeCar();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Tires:semislick", c.expected})) << c.expected;
    car_.reset();
    // Undoes this case's name, as the following cases expect an engine table without one.
    if (c.defaultAudio) pool_.SetValue(PropertyPath("Test.Car.Engine.DefaultAudio"), String());
  }
}

TEST_F(CarPartsTest, TheEngineSoundReadsTheDefaultEnginePartsTable) {
  pool_.SetValue(PropertyPath("Test.Car.Engine.DefaultAudio"), String("sport_cams"));
  // One value below EngineSounds is enough to give the catalogue a sound table under the default
  // part's name.
  pool_.SetValue(PropertyPath("Data.UpgradeParts.Engine.sport_cams.Audio.EngineSounds.Volume"), 1.0f);
  Upgrades({"semislick"}, {1.0f});
  KGAME::Car& car = MakeCar();
  EXPECT_EQ(KGAME::EngineSounds::SettingsPathFor(PropertyPath("Client.Cars.Car0"), &car),
            PropertyPath("Data.UpgradeParts.Engine.sport_cams.Audio.EngineSounds"));
}

TEST_F(CarPartsTest, HideDriverIsReadAtConstruction) {
  for (const bool hide : {false, true}) {
    pool_.SetValue(PropertyPath("Client.Cars.Car0.HideDriver"), hide);
    EXPECT_EQ(MakeCar().HidesDriver(), hide);
    // The next round needs a newly constructed car to read the changed value.
    car_.reset();
  }
}

}  // namespace
