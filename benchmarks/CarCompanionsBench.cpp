// The sample race with every companion of the cars' damage and gameplay:
// each car with its model's panels, wheels and deformable body on the
// deformation runner (its own thread), its boost, slipstream, drift and
// airtime measurements, score record and collectables on client and server,
// and its effect state, car effects and tire effects. Its peer is the same
// race with bare cars (no models, no companions), so the ratio is what the
// companions cost. "x_real_time" is the companions' race: simulated time
// over the time the simulation took on one core plus the deformation runner.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../tests/kvisual/SampleRecords.h"
#include "SampleGameData.h"
#include "SideBySide.h"
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/TireEffect.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/score/RaceGameplay.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::PropertyPath;

// Each car's model, deformable body and effects, beside the race's gameplay.
class CarCompanionsBenchParts final : public KGAME::HeadlessRaceCompanions {
 public:
  // Builds the race's shared parts first and then each car's own: gameplay, one deformation
  // manager for all cars, then model, deformable body and effect components car by car. The first
  // step that fails ends it with false. The index in the list becomes the car's number in the
  // property paths, so cars must come in the order Car0, Car1 and so on.
  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override {
    if (!gameplay_.Attach(client, cars)) return false;
    deform_ = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
    deform_->Init();
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    for (size_t i = 0; i < cars.size(); ++i) {
      KGAME::Car* car = cars[i].car;
      auto model = std::make_unique<KGAME::CarModel>();
      std::string why;
      if (!model->Assemble("data/cars/coupe/body.vhcl", KGAME::CarModelOptions(), &why)) return false;
      // The car takes ownership of the model here, before AttachDeform is called on it, so the
      // deformable body is attached to a car that already has its model.
      car->SetModel(std::move(model));
      if (!car->AttachDeform(deform_)) return false;
      const std::string base = "Client.Cars.Car" + std::to_string(i);
      // Pool paths are written out from Client, while the component paths below start at Cars. For
      // i = 0 this creates Client.Cars.Car0.CarEffectState.Enabled. Both values are in the pool
      // before the components at those paths are constructed and initialised.
      pool->Create<bool>(PropertyPath((base + ".CarEffectState.Enabled").c_str()), true, nullptr, 0);
      pool->Create<KCORE::String>(PropertyPath((base + ".TireEffect.DatabasePath").c_str()), "Data.Effect.Tire",
                                  nullptr, 0);
      const PropertyPath carPath(("Cars.Car" + std::to_string(i)).c_str());
      Car c;
      c.car = car;
      // The effects get a plain pointer to this host, so it has to outlive them. Moving the record
      // into cars_ moves only the unique_ptr, and the host's address stays the same.
      c.host = std::make_unique<KGAME::CarEffectsCarHost>(car);
      c.tires = Own(new KGAME::TireEffect(client, carPath, PropertyPath("TireEffect")));
      c.effects = Own(new KGAME::CarEffects(client, carPath, PropertyPath("CarEffects")));
      c.effects->SetHost(c.host.get());
      c.state = Own(new KGAME::CarEffectState(client, carPath, PropertyPath("CarEffectState")));
      c.tires->Init();
      c.effects->Init();
      // Subscribed after the effects are initialised and before the state is, so a change raised
      // as early as the state's Init finds a ready handler.
      c.state->stateChanged.Subscribe(KENGINE::Event::Bind(c.effects, &KGAME::CarEffects::OnStateChanged));
      c.state->Init();
      cars_.push_back(std::move(c));
    }
    return true;
  }

  // Runs phase by phase rather than car by car: every car finishes one phase before any car begins
  // the next. Effect states end their frame before the effects update, so a state change raised
  // there reaches the effects in the same tick.
  void Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override {
    ++ticks_;
    gameplay_.Tick(frame, raceStarted, raceFinished);
    // The deformation runner's results enter at the tick's end.
    deform_->EndFrame(frame);
    for (Car& c : cars_) c.state->EndFrame(frame);
    for (Car& c : cars_) c.effects->Update(frame);
    for (Car& c : cars_) c.effects->SyncFrame(frame);
    for (Car& c : cars_) c.tires->SyncFrame(frame);
  }

  // Takes down what Attach built. Dents are added up first, while the cars' damage parts can still
  // be asked, and the total stays in dents_ for GetDents after the race.
  void Detach() override {
    for (Car& c : cars_)
      if (KGAME::CarDamageParts* parts = c.car->GetDamageParts()) {
        dents_ += parts->GetDentCount();
        // Each car lets go of the deformation before the manager is deleted further down.
        parts->DetachDeform();
      }
    // Last created, first released. Within a car the order is state, effects, tires, so the state,
    // whose event is bound to the effects, is released before them.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) (*it)->Release();
    owned_.clear();
    // Destroys the effect hosts, which is possible only now that the effects pointing to them have
    // been released.
    cars_.clear();
    gameplay_.Detach();
    delete deform_;
    deform_ = nullptr;
  }

  int GetTicks() const { return ticks_; }
  uint32_t GetDents() const { return dents_; }

 private:
  // Inside this class Car means this record, so the game's car has to be written KGAME::Car. Only
  // the host is owned here; the component pointers are borrowed from owned_.
  struct Car {
    KGAME::Car* car = nullptr;
    std::unique_ptr<KGAME::CarEffectsCarHost> host;
    KGAME::CarEffectState* state = nullptr;
    KGAME::CarEffects* effects = nullptr;
    KGAME::TireEffect* tires = nullptr;
  };
  template <class T>
  T* Own(T* component) {
    // The order of these entries is the order of creation, which Detach walks backwards.
    owned_.push_back(component);
    return component;
  }

  KGAME::RaceGameplay gameplay_;
  KGAME::SoftBodyDeformManager* deform_ = nullptr;
  std::vector<Car> cars_;
  std::vector<KENGINE::GameComponent*> owned_;
  int ticks_ = 0;
  uint32_t dents_ = 0;
};

// The tables the companions read, from the sample XML databases; empty on
// failure.
std::vector<KCORE::ResourceHandle> CarCompanionsBenchTables(KCORE::PropertyPool& pool) {
  // The handles go back to the caller, which keeps them in scope for the whole race.
  std::vector<KCORE::ResourceHandle> held;
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder(KLIB_DATA_DIR "/database");
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  // Each pair is the property path a database is mounted at and its file, relative to the folder
  // set above.
  const char* const databases[][2] = {{"Data.Boost", "Data/Boost.xml"},
                                      {"Settings.Gameplay.Scoring", "Settings/Scoring.xml"},
                                      {"Data.Cars", "Data/Cars.xml"},
                                      {"Data.CarCommon", "Data/CarCommon.xml"},
                                      {"Data.Effect.Tire", "Data/EffectTire.xml"},
                                      {"Data.Effect.CarFX", "Data/EffectCarFX.xml"},
                                      {"Data.CarCommon.Effect", "Data/CarCommonEffect.xml"}};
  for (const auto& d : databases) {
    handler->AddDatabase(PropertyPath(d[0]), d[1]);
    held.push_back(handler->GetDatabase(PropertyPath(d[0])));
  }
  // Loading is driven by polling. The bound on the number of updates makes a database that never
  // finishes loading end as a failure instead of a hang.
  for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
  // A partial load counts as none: the caller checks only for an empty vector.
  if (!handler->IsAllLoaded()) held.clear();
  return held;
}

void BM_RaceWithCarCompanions(benchmark::State& state) {
  bench_data::SampleLevelGeometry geometry;
  if (!geometry.Ok()) {
    state.SkipWithError("the geometry pools could not be made");
    return;
  }
  std::unique_ptr<KCORE::LiteDbImage> database = bench_data::SampleGameDatabase();
  kvisual_test::RootedRecordFiles files(kvisual_test::SampleRoot());
  BENCH::SideBySide sides(state);
  double simulatedSeconds = 0.0, raceSeconds = 0.0;
  uint32_t dents = 0;
  for (auto _ : state) {
    std::string failure;
    // Each race in a pool and world of its own.
    auto race = [&](bool companions) {
      auto pool = std::make_unique<KCORE::PropertyPool>("race");
      KCORE::PropertyPool::MakeCurrent(pool.get());
      {
        // The inner block makes the track, the world and these handles go, in that order, while
        // the pool is still current and alive.
        std::vector<KCORE::ResourceHandle> tables = CarCompanionsBenchTables(*pool);
        KC::World world;
        // The same step in three forms: 0.016 s is 16 ms, and 1 / 0.016 = 62.5 steps per second.
        world.SetStepLength(0.016f);
        world.SetStepRate(62.5f);
        world.SetStepLengthMs(16);
        KGAME::Track track(nullptr, PropertyPath(), PropertyPath("Track"));
        track.SetWorld(&world);
        KVISUAL::SceneEntry entry;
        entry.scene = "data/levels/sample/sample.scne";
        if (!database || tables.empty() || !track.LoadScenes(&entry, 1) || !track.BuildCourse()) {
          failure = "the sample level, its tables or the database could not be loaded";
        } else {
          // Declared before the options that point to it, so it outlives them. The bare race
          // builds one too but never passes it on.
          CarCompanionsBenchParts parts;
          KGAME::HeadlessRaceOptions options;
          if (companions) options.companions = &parts;
          // This clock covers the race alone. The lambda handed to sides.Run also includes loading
          // the tables and the track, so x_real_time leaves out work that the side-by-side times
          // take in.
          const auto begin = std::chrono::steady_clock::now();
          const KGAME::HeadlessRaceResult result =
              KGAME::RunHeadlessRace(options, database->GetRoot(), &world, &track);
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
          if (!result.ok) {
            failure = result.error.empty() ? "the race failed" : result.error;
          } else if (companions) {
            raceSeconds += seconds;
            // A tick is 16 ms, so 1000 ticks count as 16 simulated seconds.
            simulatedSeconds += result.ticks * 0.016;
            dents += parts.GetDents();
          }
        }
      }
      KCORE::PropertyPool::MakeCurrent(nullptr);
    };
    sides.Run([&] { race(true); }, [&] { race(false); });
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  // Dividing nanoseconds by 1e6 gives milliseconds per race.
  sides.Report(1e6, "ms_per_race", "companions", "bare_cars");
  const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["simulated_s"] = benchmark::Counter(simulatedSeconds / runs);
  state.counters["dents"] = benchmark::Counter(static_cast<double>(dents) / runs);
  // Simulated seconds per second of the companions' race (goal: at least 20).
  state.counters["x_real_time"] = benchmark::Counter(raceSeconds > 0.0 ? simulatedSeconds / raceSeconds : 0.0);
}
// Wall-clock time is used because part of the work runs on the deformation runner's thread.
BENCHMARK(BM_RaceWithCarCompanions)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
