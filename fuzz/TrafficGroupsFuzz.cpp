// Traffic group parameters and "Vehicles" lists from arbitrary XML database
// text: each group builds over two lanes and a parking place set, places its
// traffic and runs, or is refused with a message. Nothing may crash, hang or
// leave the data tree through a vehicle name.
#include "FuzzSupport.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/object/DynamicObject.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Table A covers the moving lanes and B the parking places, while the path "Fuzz.Traffic.C" used
// below has no table here, so the unchanged sample also tries a group without one. The name
// "../x.scne" is there to be refused by the loader.
const char kTrafficGroupsSample[] = R"(<?xml version="1.0"?>
<PropertyDatabase name="Fuzz/Db.xml" version="1.0">
  <PropertyTable path="Fuzz.Traffic.A"><Property name="GroupName" type="PROPERTY_POOLSTRING"><Value>lanes</Value></Property><Property name="TrafficDensity" type="PROPERTY_INT"><Value>6</Value></Property><Property name="SpawnDelayMs" type="PROPERTY_INT"><Value>400</Value></Property><Property name="SpeedScale" type="PROPERTY_FLOAT"><Value>1.5</Value></Property><Property name="IdealDistanceToObstacle" type="PROPERTY_FLOAT"><Value>6</Value></Property><Property name="IdealDistanceDelta" type="PROPERTY_FLOAT"><Value>2</Value></Property><Property name="DropToGround" type="PROPERTY_BOOL"><Value>true</Value></Property><Property name="DropToGroundAdjustMax" type="PROPERTY_FLOAT"><Value>1</Value></Property><Property name="MinimumActivationCollisionMass" type="PROPERTY_FLOAT"><Value>400</Value></Property><Property name="DespawnPlayerDistance" type="PROPERTY_FLOAT"><Value>80</Value></Property><Property name="Vehicles" type="PROPERTY_POOLSTRING" array="true"><Value>data/traffic/sedan.scne:max2</Value><Value>data/traffic/van.scne</Value><Value>../x.scne</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Traffic.B"><Property name="GroupName" type="PROPERTY_POOLSTRING"><Value>parking</Value></Property><Property name="TrafficDensity" type="PROPERTY_UINT32"><Value>3</Value></Property><Property name="Vehicles" type="PROPERTY_POOLSTRING" array="true"><Value>data/traffic/van.scne:max1</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Override"><Property name="TrafficSpawnDelayMs" type="PROPERTY_INT"><Value>100</Value></Property><Property name="TrafficVehicles" type="PROPERTY_POOLSTRING" array="true"><Value>data/traffic/sedan.scne</Value></Property></PropertyTable>
</PropertyDatabase>
)";

// Stands in for the loading of vehicle records: it opens no file, decides on the name alone and
// gives each accepted type the same body and wheels.
class FuzzTrafficLoader : public KGAME::TrafficTypeLoader {
 public:
  explicit FuzzTrafficLoader(KVISUAL::DynamicObject* body) : body_(body) {}
  bool Load(const std::string& name, KGAME::TrafficVehicleType& out, std::string& error) override {
    // rfind from position 0 can match only at the start, so this is a prefix test:
    // "data/traffic/van.scne" gives 0 and passes, "../x.scne" gives npos and is refused with a
    // reason.
    if (name.rfind("data/traffic/", 0) != 0) {
      error = "no such record";
      return false;
    }
    // The body is lent, not handed over. It belongs to the fuzz function and has to outlive every
    // type that points at it.
    out.body = body_;
    KGAME::TrafficWheelTemplate wheel;
    wheel.local.SetTranslation(KCORE::Vector3(0.8f, -0.4f, 1.4f));
    out.wheels.assign(2, wheel);
    return true;
  }

 private:
  KVISUAL::DynamicObject* body_;
};

class FuzzTrafficBody : public KVISUAL::DynamicObject {
 public:
  // The body keeps a raw pointer to the shape, so shape_ holds it for the object's life. Mass and
  // inverse mass are separate fields and must be set as a pair, here 1200 and 1/1200.
  FuzzTrafficBody() {
    const float box[6] = {0, 0, 0, 0.9f, 0.7f, 2.2f};
    shape_ = std::make_unique<KC::kpShapeBox>(box);
    GetBody().shape = shape_.get();
    GetBody().mass = 1200.0f;
    GetBody().motion.inverseMass = 1.0f / 1200.0f;
    GetBody().unitInertia = KCORE::Vector3(1, 1, 1);
    GetBody().motion.inverseInertia = KCORE::Vector3(1, 1, 1);
    SetName("fuzzcar");
  }

 private:
  std::unique_ptr<KC::kpShapeBox> shape_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  // The last byte of the array is the string's terminating zero, which is not part of the XML,
  // hence the - 1.
  static const std::vector<uint8_t> sample(kTrafficGroupsSample, kTrafficGroupsSample + sizeof kTrafficGroupsSample - 1);
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  KCORE::PropertyPool pool{"fuzztraffic"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  // Seeded on each run, so that an input draws the same random numbers whichever inputs ran before
  // it in the process.
  KCORE::GetThreadRandomMT().Seed(1);
  {
    // The block ends the life of everything that uses the pool before the pool stops being the
    // current one.
    KCORE::ResourceHandle handle = fuzz::MountXmlDatabase(pool, "mem:/fuzztraffic", "Db.xml", "Fuzz", bytes);
    KC::World world;
    // One step in three forms that must agree: 0.016 s, 1 / 0.016 = 62.5 steps a second, and 16
    // ms. The frame's tickStepMs below is the same 16.
    world.SetStepLength(0.016f);
    world.SetStepRate(62.5f);
    world.SetStepLengthMs(16);
    FuzzTrafficBody body;
    FuzzTrafficLoader loader(&body);
    std::vector<KVISUAL::AnimationKey> keys(8);
    // A straight path along z, 12 units for each unit of time: key 0 is at z 0 and key 7 at time 7
    // and z 84.
    for (size_t i = 0; i < keys.size(); ++i) {
      keys[i].time = static_cast<float>(i);
      keys[i].position = KCORE::Vector3(0.0f, 0.0f, 12.0f * static_cast<float>(i));
    }
    std::vector<KGAME::TrafficPlace> lanes(2), parking(3);
    for (size_t i = 0; i < lanes.size(); ++i) {
      // Both lanes borrow the one key array, so keys is filled before this and not resized
      // afterwards.
      lanes[i].keys = keys.data();
      lanes[i].keyCount = static_cast<int>(keys.size());
      lanes[i].world.SetTranslation(KCORE::Vector3(4.0f * static_cast<float>(i), 0.5f, 0.0f));
    }
    // These places get no keys, which is what sets them apart from the lanes. They stand at z 0, 8
    // and 16.
    for (size_t i = 0; i < parking.size(); ++i) parking[i].world.SetTranslation(KCORE::Vector3(-6.0f, 0.5f, 8.0f * i));
    // Set before the manager is made, and under the same "TrafficManager" path that the manager is
    // given.
    KCORE::Property<KCORE::PropertyPath> overridePath(KCORE::PropertyPath("TrafficManager.TrafficParameterOverridePath"),
                                                      KCORE::PropertyPath("Fuzz.Override"));
    auto* manager = new KGAME::TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
    manager->AddGroup(KCORE::PropertyPath("Fuzz.Traffic.A"), 1, lanes, loader);
    manager->AddGroup(KCORE::PropertyPath("Fuzz.Traffic.B"), 2, parking, loader);
    manager->AddGroup(KCORE::PropertyPath("Fuzz.Traffic.C"), 3, lanes, loader);
    for (const std::string& m : manager->GetMessages()) {
      if (m.empty()) std::abort();
    }
    KENGINE::FrameRecord frame;
    frame.gameTicks.tickStepMs = 16;
    frame.gameTicks.tickTimeMs = 1000;
    manager->Place(frame);
    const KCORE::Vector3 player(100.0f, 0.0f, 0.0f);
    // 60 ticks of 16 ms make 960 ms, enough for the sample's SpawnDelayMs of 400 to pass twice.
    for (int t = 0; t < 60; ++t) {
      frame.gameTicks.tickTimeMs += 16;
      // Even ticks run without a player and odd ticks with one, so both cases are met in one run.
      // The player at x 100 is 96 from the nearer lane at x 4, beyond the sample's
      // DespawnPlayerDistance of 80.
      manager->Tick(frame, t % 2 ? &player : nullptr);
      world.Step(frame);
      world.EndFrame(frame);
    }
    // The manager goes first, while the world, the body, the loader and the database it was built
    // from are all still alive. Only then is the database handle dropped.
    manager->Clear();
    manager->Release();
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
