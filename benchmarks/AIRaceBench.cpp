// The AIv1 racing driver against a plain pure-pursuit loop: one car alone
// on the sample track, the same car and the same racing line, three laps
// from the grid. Reported: each driver's time per car and tick (the
// driver's own work, without the physics) and the second (flying) lap's
// time of each; goals: lap time no worse than 1.05 x the pure pursuit's,
// cost at most 3 x per car-tick.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/kvisual/SampleRecords.h"
#include "../tests/kvisual/SampleShapes.h"
#include "SampleGameData.h"
#include "SideBySide.h"
#include "kai/race/AIRaceDrivers.h"
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/level/Track.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "platform/graphics/RecordingDevice.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

struct AIBenchLaps {
  double driverNs = 0.0;  // the driver's own time over every tick
  int ticks = 0;
  int flyingLapTicks = 0;  // 0: the second lap was not completed
  bool ok = false;
};

// One car from the first grid slot, three laps; `ai` picks the driver.
AIBenchLaps AIBenchDrive(bool ai, KCORE::PropertyDb* database, KC::World& world, KGAME::Track& track) {
  AIBenchLaps out;
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
  auto first = std::make_unique<KGAME::CarPhysicsSetup>();
  auto second = std::make_unique<KGAME::CarPhysicsSetup>();
  if (!first->LoadFrom(database, "Data.Cars.Coupe", 0, "", "") ||
      !second->LoadFrom(database, "Data.Cars.Coupe", 1, "", "") || !first->ApplyUpgrades() ||
      !second->ApplyUpgrades())
    return out;
  const PropertyPath carPath("Cars.Car0");
  auto* car = new KGAME::Car(client.get(), PropertyPath("Cars"), PropertyPath("Car0"));
  if (!car->Assemble(std::move(first), std::move(second), KGAME::CarShape(), &world)) {
    car->Release();
    return out;
  }
  auto* forces = new KGAME::CarForces(client.get(), carPath, PropertyPath("Forces"));
  forces->Bind(car, &world);
  forces->Init();
  auto* status = new KGAME::SectorStatus(client.get(), carPath, PropertyPath("SectorStatus"));
  status->Bind(car);
  status->BindSectors(&track.GetSectorManager());
  status->Init();
  const KGAME::StartRecord& start = track.GetStartpoints().Get(0);
  car->ResetAt(start.position, start.orientation, 0.0f);
  std::unique_ptr<KGAME::CarControlPort> port = KGAME::MakeCarPort(car);

  // The pure pursuit on the racing line, its speed limited by the
  // curvature ahead only.
  KGAME::PurePursuitDriver* pursuit = nullptr;
  std::unique_ptr<KAI::AIRaceDrivers> drivers;
  if (ai) {
    KAI::AIRaceDrivers::Settings settings;
    settings.startDelayMaxMs = 0;
    drivers = std::make_unique<KAI::AIRaceDrivers>(settings);
    drivers->Attach(client.get(), {{car, status, port.get()}});
  } else {
    const KGAME::RouteSectorArray& route = track.GetSectorManager().GetMainRoute();
    std::vector<Vector3> line;
    for (int s = 0; s < route.Count(); ++s) line.push_back(route.At(s)->racelinePoint);
    pursuit = new KGAME::PurePursuitDriver(client.get(), carPath, PropertyPath("PurePursuitDriver"));
    pursuit->SetCar(port.get());
    pursuit->GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
    pursuit->GetPursuit().settings.maxSpeed = 80.0f;
  }

  const float length = track.GetSectorManager().GetTrackLength();
  KENGINE::FrameRecord frame{};
  float travelled = 0.0f, previous = -1.0f;
  int lapOneEnd = 0;
  const int limit = 3 * 60 * 1000 / 16;
  for (int t = 0; t < limit && travelled < 3.0f * length; ++t) {
    frame.gameTicks.tickStepMs = 16;
    frame.gameTicks.tickTimeMs += 16;
    frame.gameTicks.tickStepSeconds = 0.016f;
    const auto begin = std::chrono::steady_clock::now();
    if (drivers) {
      drivers->Drive(frame, t >= 5, false);
    } else if (t >= 5) {
      pursuit->Drive(16);
    }
    out.driverNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    car->BeginFrame(frame);
    forces->Update(frame);
    world.Step(frame);
    world.EndFrame(frame);
    // Emptied once a tick, as the level's scene objects do in the game.
    world.CollisionRecords().clear();
    car->Update(frame);
    car->EndFrame(frame);
    status->Update(frame);
    ++out.ticks;
    // Progress along the route, wrapped at the finish line.
    if (status->currentSector != nullptr) {
      if (previous >= 0.0f) {
        float step = status->trackDistance - previous;
        if (step < -0.5f * length) step += length;
        if (step > 0.5f * length) step -= length;
        travelled += step;
      }
      previous = status->trackDistance;
    }
    if (lapOneEnd == 0 && travelled >= length) lapOneEnd = t;
    if (out.flyingLapTicks == 0 && travelled >= 2.0f * length) out.flyingLapTicks = t - lapOneEnd;
  }
  out.ok = out.flyingLapTicks > 0;
  if (drivers) drivers->Detach();
  drivers.reset();
  if (pursuit) pursuit->Release();
  port.reset();
  status->Release();
  forces->Release();
  car->Release();
  return out;
}

void BM_AIDriverBesidePurePursuit(benchmark::State& state) {
  // The level's geometry on the recording device: nothing is drawn.
  bench_data::SampleLevelGeometry geometry;
  if (!geometry.Ok()) {
    state.SkipWithError("the geometry pools could not be made");
    return;
  }
  {
    std::unique_ptr<KCORE::LiteDbImage> database = bench_data::SampleGameDatabase();
    kvisual_test::RootedRecordFiles files(kvisual_test::SampleRoot());
    BENCH::SideBySide sides(state);
    double aiLap = 0.0, pursuitLap = 0.0;
    int ticks = 0;
    for (auto _ : state) {
      std::string failure;
      AIBenchLaps laps[2];
      for (int side = 0; side < 2 && failure.empty(); ++side) {
        auto pool = std::make_unique<KCORE::PropertyPool>("aibench");
        KCORE::PropertyPool::MakeCurrent(pool.get());
        auto world = std::make_unique<KC::World>();
        world->SetStepLength(0.016f);
        world->SetStepRate(62.5f);
        world->SetStepLengthMs(16);
        auto track = std::make_unique<KGAME::Track>(nullptr, PropertyPath(), PropertyPath("Track"));
        track->SetWorld(world.get());
        KVISUAL::SceneEntry entry;
        entry.scene = "data/levels/sample/sample.scne";
        if (!database || !track->LoadScenes(&entry, 1) || !track->BuildCourse()) {
          failure = "the sample level or the database could not be loaded";
        } else {
          laps[side] = AIBenchDrive(side == 0, database->GetRoot(), *world, *track);
          if (!laps[side].ok) failure = side == 0 ? "the AI did not finish two laps" : "the pure pursuit did not";
        }
        track.reset();
        world.reset();
        KCORE::PropertyPool::MakeCurrent(nullptr);
        pool.reset();
      }
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        break;
      }
      sides.Add(laps[0].driverNs / laps[0].ticks, laps[1].driverNs / laps[1].ticks);
      aiLap += laps[0].flyingLapTicks * 0.016;
      pursuitLap += laps[1].flyingLapTicks * 0.016;
      ticks += laps[0].ticks;
    }
    // Nanoseconds of the driver per car and tick, and their ratio.
    sides.Report(1.0, "ns_per_car_tick", "ai", "pursuit");
    const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["ai_lap_s"] = benchmark::Counter(aiLap / runs);
    state.counters["pursuit_lap_s"] = benchmark::Counter(pursuitLap / runs);
    state.counters["lap_ratio"] = benchmark::Counter(pursuitLap > 0.0 ? aiLap / pursuitLap : 0.0);
    (void)ticks;
  }
}
BENCHMARK(BM_AIDriverBesidePurePursuit)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
