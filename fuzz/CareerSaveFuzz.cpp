// Game saves ("SAVEPOOL.XML") from arbitrary bytes: read through the game
// save's loader as the save manager hands it the file, checked against a career
// catalogue and, when accepted, stored into a pool of their own and read
// back into a chapter's garage and inventory. Nothing may crash or hang, and
// every refusal comes with its reason.
#include "FuzzSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kcore/file/File.h"
#include "kgame/career/CareerGarage.h"
#include "kgame/career/GameSave.h"
#include "kgame/career/ProfileSave.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A sample career save is varied by the input and passed through the stages a real save meets:
// loading, checking against a catalogue, storing into a property pool and reading back as garages.
// Each stage runs only if the one before it succeeded. The catalogue, the car list and the upgrade
// database are built once and shared by all inputs, while the pool that receives the save is new
// each time. That pool must be current while the save is applied, read back and written.
const char kCareerSaveSample[] = R"(<?xml version="1.0"?>
<PropertyDatabase name="Profile" version="1.0">
<PropertyTable path="Save.Career"><Property name="Money" type="PROPERTY_INT"><Value>4321</Value></Property><Property name="Experience" type="PROPERTY_INT"><Value>12</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Episode01"><Property name="Score" type="PROPERTY_INT"><Value>0</Value></Property><Property name="Locked" type="PROPERTY_BOOL"><Value>0</Value></Property><Property name="SelectedCar" type="PROPERTY_INT"><Value>1</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Episode01.Car0"><Property name="CareerPath" type="PROPERTY_POOLSTRING"><Value>Data.Career.EarlyAccess.Cars.Coupe.Street</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Episode01.Car0.Upgrades.0"><Property name="Name" type="PROPERTY_POOLSTRING"><Value>semislick</Value></Property><Property name="Durability" type="PROPERTY_FLOAT"><Value>42.5</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Episode01.Car1"><Property name="CareerPath" type="PROPERTY_POOLSTRING"><Value>Data.Career.EarlyAccess.Cars.Wagon.Family</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Episode01.Upgrades.0"><Property name="Name" type="PROPERTY_POOLSTRING"><Value>sport_cams</Value></Property><Property name="Durability" type="PROPERTY_FLOAT"><Value>9</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Event0"><Property name="Title" type="PROPERTY_POOLWSTRING"><Value>sample Derby</Value></Property><Property name="Track" type="PROPERTY_PROPERTYPATH"><Value>Levels.sample</Value></Property><Property name="GameMode" type="PROPERTY_INT"><Value>4</Value></Property><Property name="ChassisSponsor" type="PROPERTY_POOLSTRING"><Value>halden</Value></Property></PropertyTable>
<PropertyTable path="Save.Career.Mechanic.Tuner"><Property name="Unlocked" type="PROPERTY_BOOL"><Value>1</Value></Property></PropertyTable>
<PropertyTable path="Save.PlayerStatistics"><Property name="Distance" type="PROPERTY_FLOAT"><Value>1.5</Value></Property></PropertyTable>
<PropertyTable path="Save.Options"><Property name="Name" type="PROPERTY_POOLWSTRING"><Value>Vera</Value></Property><Property name="Presets" type="PROPERTY_INT" array="true"><Value>3</Value><Value>-1</Value></Property></PropertyTable>
</PropertyDatabase>
)";

// The game data a save is checked and read against, built once from a few fixed names. The data
// pool is the first member, so it is destroyed last, after the upgrade database that was rebuilt
// while it was current.
struct CareerSaveFuzzWorld {
  KCORE::PropertyPool dataPool{"fuzzcareerdata"};
  KGAME::CarUpgradeDatabase database;
  KGAME::ProfileCatalogue catalogue;
  KCORE::Array<KGAME::CareerCarInfo> cars;

  CareerSaveFuzzWorld() {
    // The data pool is current only while its values are written and the database is rebuilt from
    // them. It is withdrawn afterwards so that each input can put its own pool in place.
    KCORE::PropertyPool::MakeCurrent(&dataPool);
    for (const char* part : {"Tires.semislick", "Engine.sport_cams", "Engine.stock_engine"}) {
      // Each part gets its price as an int and its durability as a float. The pool uses the full
      // name with its group, as in "Tires.semislick", while the catalogue and the save use only
      // the last piece, "semislick".
      dataPool.SetValue(KCORE::PropertyPath((std::string("Data.UpgradeParts.") + part + ".Price").c_str()), 100);
      dataPool.SetValue(KCORE::PropertyPath((std::string("Data.UpgradeParts.") + part + ".Durability").c_str()), 100.0f);
    }
    database.Rebuild();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    // These lists cover the names the sample save uses, among them its episode, both parts, its
    // sponsor, its crew node and both cars. The other entries let an altered save name something
    // valid that the sample does not have.
    catalogue.wrappers = {"Episode01", "Episode02"};
    catalogue.parts = {"semislick", "sport_cams", "stock_engine"};
    catalogue.manufacturers = {"halden", "vorlund"};
    catalogue.crewNodes = {"Mechanic", "Mechanic.Tuner"};
    for (const char* path : {"Data.Career.EarlyAccess.Cars.Coupe.Street", "Data.Career.EarlyAccess.Cars.Wagon.Family"}) {
      // Each car goes into both the catalogue and the car list under the same path. A car the
      // check lets through can therefore be found again when the garage is read.
      catalogue.cars.insert(path);
      KGAME::CareerCarInfo car;
      car.careerPath = path;
      car.id = path;
      cars.PushBack(car);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static CareerSaveFuzzWorld world;
  static const std::vector<uint8_t> sample(kCareerSaveSample, kCareerSaveSample + sizeof kCareerSaveSample - 1);
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  const std::string text(bytes.begin(), bytes.end());

  KCORE::PropertyPool pool{"fuzzcareer"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KGAME::ProfileRecord> records;
    std::string error;
    // The loader object is kept between inputs, so a load also has to cope with whatever the
    // previous one left in it.
    static KGAME::GameSaveFile save;
    KCORE::File file;
    // Opening the bytes in memory must work for any content. A failure here is a fault of the file
    // layer and not a refused save, hence the abort.
    if (!file.OpenMemory(bytes.data(), bytes.size(), KCORE::FileFlags::Read)) std::abort();
    const bool loaded = save.Load(file);
    const bool parsed = save.TakeLoaded(&records, &error);
    // The result of the load and the handing over of its records must agree. A load that reports
    // success but yields nothing, or the reverse, ends the run.
    if (loaded != parsed) std::abort();
    // Validate runs only on records that were parsed, so after a failed parse the error still
    // holds the parser's reason. Either way the reason must be there when the save is not
    // accepted.
    const bool accepted = parsed && KGAME::ProfileSave::Validate(records, world.catalogue, &error);
    if (!accepted && error.empty()) std::abort();  // refused without a reason
    if (accepted) {
      // This puts the records into the current pool, where the wrappers below look for them under
      // Save.Career.
      KGAME::ProfileSave::Apply(records);
      // Both episodes of the catalogue are read, though the sample holds tables for the first
      // alone, so a chapter with nothing saved is covered too.
      for (const char* name : {"Episode01", "Episode02"}) {
        KGAME::CareerWrapper wrapper{KCORE::PropertyPath("Save.Career")};
        wrapper.Load(KCORE::PropertyPath((std::string("Data.Career.Wrappers.") + name).c_str()), &world.cars);
        // The chapter is loaded first, with the list of known cars, and its garage after it with
        // the upgrade database. An altered save may list many cars, but the garage must not hold
        // more than its slots.
        wrapper.LoadGarage(&world.database);
        if (wrapper.GetOwnedCars().size() > KGAME::CareerWrapper::kGarageSlots) std::abort();
        // The parts go back into the pool before the save is written again, so the text parsed
        // below includes what the garage made of them.
        wrapper.StoreParts();
      }
      // What was accepted is written again as a save that is accepted.
      const std::string again = KGAME::ProfileSave::Write();
      std::vector<KGAME::ProfileRecord> reread;
      if (!KGAME::ProfileSave::Parse(again, &reread, &error)) std::abort();
    }
  }
  // The inner block has ended, and with it the records, the file and the wrappers. The pool is
  // withdrawn before it is destroyed on return, so the next input does not start with a dead one.
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
