// The whole sample race without rendering, on one core: eight cars, three
// laps, every client and server component of the race, the physics. Beside
// it the same cars on the same course and grid driven for as many ticks by
// a plain loop without the race (what the race costs above its physics),
// and the simulated time against the wall clock ("x_real_time", the goal is
// at least 30).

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
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/level/Track.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/TrackGates.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/RecordingDevice.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// The peer: the race's cars, grid, lines and speeds, stepped by a plain loop.
void RaceBenchPlainDrive(KCORE::PropertyDb* database, KC::World& world, KGAME::Track& track, int cars, int ticks) {
  const KGAME::RouteSectorArray& route = track.GetSectorManager().GetMainRoute();
  std::vector<std::unique_ptr<KGAME::Car>> bodies;
  std::vector<std::unique_ptr<KGAME::CarForces>> forces;
  std::vector<std::unique_ptr<KGAME::CarControlPort>> ports;
  std::vector<std::unique_ptr<KGAME::PurePursuitDriver>> drivers;
  const std::vector<int> slots = KGAME::ComputeGridSlots(cars, -1, false, false);
  for (int i = 0; i < cars; ++i) {
    auto first = std::make_unique<KGAME::CarPhysicsSetup>();
    auto second = std::make_unique<KGAME::CarPhysicsSetup>();
    first->LoadFrom(database, "Data.Cars.Coupe", 0, "", "");
    second->LoadFrom(database, "Data.Cars.Coupe", 1, "", "");
    first->ApplyUpgrades();
    second->ApplyUpgrades();
    const std::string name = "Car" + std::to_string(i);
    bodies.push_back(std::make_unique<KGAME::Car>(nullptr, PropertyPath("Plain"), PropertyPath(name.c_str())));
    bodies.back()->Assemble(std::move(first), std::move(second), KGAME::CarShape(), &world);
    forces.push_back(std::make_unique<KGAME::CarForces>(nullptr, PropertyPath("Plain"),
                                                        PropertyPath((name + ".Forces").c_str())));
    forces.back()->Bind(bodies.back().get(), &world);
    const KGAME::StartRecord& start = track.GetStartpoints().Get(slots[static_cast<std::size_t>(i)]);
    bodies.back()->ResetAt(start.position, start.orientation, 0.0f);
    ports.push_back(KGAME::MakeCarPort(bodies.back().get()));
    drivers.push_back(std::make_unique<KGAME::PurePursuitDriver>(nullptr, PropertyPath("Plain"),
                                                                PropertyPath((name + ".Driver").c_str())));
    drivers.back()->SetCar(ports.back().get());
    std::vector<Vector3> line;
    const float lane = static_cast<float>(i % 4) * 1.6f - 2.4f;
    for (int s = 0; s < route.Count(); ++s)
      line.push_back(route.At(s)->racelinePoint + route.At(s)->racelineSide * lane);
    drivers.back()->GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
    drivers.back()->GetPursuit().settings.maxSpeed = 20.0f + 1.1f * static_cast<float>((i * 5) % cars);
  }
  KENGINE::FrameRecord frame{};
  for (int t = 0; t < ticks; ++t) {
    frame.gameTicks.tickStepMs = 16;
    frame.gameTicks.tickTimeMs += 16;
    frame.gameTicks.tickStepSeconds = 0.016f;
    for (auto& driver : drivers) driver->Drive(16);
    for (auto& car : bodies) car->BeginFrame(frame);
    for (auto& f : forces) f->Update(frame);
    world.Step(frame);
    world.EndFrame(frame);
    // Emptied once a tick, as the level's scene objects do in the game.
    world.CollisionRecords().clear();
    for (auto& car : bodies) car->Update(frame);
    for (auto& car : bodies) car->EndFrame(frame);
  }
  drivers.clear();
  ports.clear();
  forces.clear();
  bodies.clear();
}

void BM_WholeRace(benchmark::State& state) {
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
    double simulatedSeconds = 0.0, raceSeconds = 0.0;
    int ticks = 0;
    for (auto _ : state) {
      // A race leaves its values in the pool: each runs in one of its own.
      auto pool = std::make_unique<KCORE::PropertyPool>("race");
      KCORE::PropertyPool::MakeCurrent(pool.get());
      auto world = std::make_unique<KC::World>();
      world->SetStepLength(0.016f);
      world->SetStepRate(62.5f);
      world->SetStepLengthMs(16);
      auto track = std::make_unique<KGAME::Track>(nullptr, PropertyPath(), PropertyPath("Track"));
      track->SetWorld(world.get());
      KVISUAL::SceneEntry entry;
      entry.scene = "data/levels/sample/sample.scne";
      std::string failure;
      if (!database || !track->LoadScenes(&entry, 1) || !track->BuildCourse()) {
        failure = "the sample level or the database could not be loaded";
      } else {
        KGAME::HeadlessRaceResult result;
        sides.Run(
            [&] {
              const auto begin = std::chrono::steady_clock::now();
              result =
                  KGAME::RunHeadlessRace(KGAME::HeadlessRaceOptions(), database->GetRoot(), world.get(), track.get());
              raceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            },
            [&] { RaceBenchPlainDrive(database->GetRoot(), *world, *track, 8, ticks > 0 ? ticks : 6600); });
        if (result.ok) {
          ticks = result.ticks;
          simulatedSeconds += result.ticks * 0.016;
        } else {
          failure = result.error;
        }
      }
      track.reset();
      world.reset();
      KCORE::PropertyPool::MakeCurrent(nullptr);
      pool.reset();
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        break;
      }
    }
    sides.Report(1e6, "ms_per_race", "race", "plain_drive");
    const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["simulated_s"] = benchmark::Counter(simulatedSeconds / runs);
    // The race's simulated seconds per second of its own wall time.
    state.counters["x_real_time"] = benchmark::Counter(raceSeconds > 0.0 ? simulatedSeconds / raceSeconds : 0.0);
  }
}
BENCHMARK(BM_WholeRace)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
