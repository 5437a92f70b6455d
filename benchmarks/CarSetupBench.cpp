// Loading both physics setups of a sample car with three upgrade parts,
// against a plain loop that reads the same tables' keys through the
// database getters.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SampleGameData.h"
#include "SideBySide.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace {

// Builds an upgrade part whose name and slot are the same text. The degradation curve gets a
// single key, 0.9 at position 0.
KGAME::CarUpgradePart Part(const char* slot, const char* core) {
  KGAME::CarUpgradePart part;
  part.Name = slot;
  part.Slot = slot;
  part.CorePart = core;
  part.Durability = 80.0f;
  part.PerformanceDegradation.AddKey(0.0f, 0.9f);
  return part;
}

// Every key of the table through the getter of its type.
float ReadTable(KCORE::PropertyDb* table) {
  // The sum has no meaning of its own. It makes every value read contribute to a result that the
  // caller keeps alive, so the reads cannot be optimised away.
  float sum = 0.0f;
  for (int p = 0; p < table->GetNumProperties(); ++p) {
    const char* name = table->GetPropertyNameByIndex(p);
    switch (table->GetPropertyType(name)) {
      case KCORE::PROPTYPE_FLOAT:
        // Floats are the one type read element by element; an int or bool key is read once, and a
        // vector is fetched whole with only its x added.
        for (int e = 0; e < table->GetPropertyArraySize(name); ++e) sum += table->GetFloat(name, e);
        break;
      case KCORE::PROPTYPE_INT: sum += static_cast<float>(table->GetInt(name)); break;
      case KCORE::PROPTYPE_BOOL: sum += table->GetBool(name) ? 1.0f : 0.0f; break;
      case KCORE::PROPTYPE_VECTOR2: {
        KCORE::Vector2 v;
        table->GetVector2(name, &v);
        sum += v.x;
        break;
      }
      case KCORE::PROPTYPE_VECTOR3: {
        KCORE::Vector3 v;
        table->GetVector3(name, &v);
        sum += v.x;
        break;
      }
      case KCORE::PROPTYPE_VECTOR4: {
        KCORE::Vector4 v;
        table->GetVector4(name, &v);
        sum += v.x;
        break;
      }
      case KCORE::PROPTYPE_STRING: sum += static_cast<float>(table->GetString(name)[0]); break;
      // Keys of other types add nothing to the sum.
      default: break;
    }
  }
  return sum;
}

// Times two ways of reading the same car data from one database image, which is loaded once before
// the timed loop. One side builds complete physics setups with upgrades applied, the other only
// fetches the raw values, so the ratio shows what setup building costs on top of the reads.
void BM_CarSetupLoad(benchmark::State& state) {
  std::unique_ptr<KCORE::LiteDbImage> image = bench_data::SampleGameDatabase();
  if (!image) {
    state.SkipWithError("sample listing not read");
    return;
  }
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  // Points into the image, which therefore has to stay alive until both sides have finished.
  KCORE::LiteDb* root = image->GetRoot();
  KGAME::CarPartList parts;
  parts.Add(Part("Engine", "Data.CoreParts.Engine.SportCams"));
  parts.Add(Part("Tires", "Data.CoreParts.Tires.Semislick"));
  parts.Add(Part("Brakes", "Data.CoreParts.Brakes.Ventilated"));

  // ReadTable does not descend into subtables, so nested ones such as the differentials' Throttle,
  // Brake and Speed are listed by full path. The last three entries are the core parts of the
  // upgrades added above, and a part changed there has to be changed here too.
  const char* carTables[] = {"Data.Cars.Coupe",
                             "Data.Cars.Coupe.Controller",
                             "Data.Cars.Coupe.Steering",
                             "Data.Cars.Coupe.Esp",
                             "Data.Cars.Coupe.SteeringHelper",
                             "Data.Cars.Coupe.AntiSpin",
                             "Data.Cars.Coupe.FrontTires",
                             "Data.Cars.Coupe.RearTires",
                             "Data.Cars.Coupe.AeroHelper",
                             "Data.Cars.Coupe.Body",
                             "Data.Cars.Coupe.Brakes",
                             "Data.Cars.Coupe.Gearbox",
                             "Data.Cars.Coupe.Suspension",
                             "Data.Cars.Coupe.Engine",
                             "Data.Cars.Coupe.Transmission",
                             "Data.Cars.Coupe.Transmission.FrontDifferential",
                             "Data.Cars.Coupe.Transmission.FrontDifferential.Throttle",
                             "Data.Cars.Coupe.Transmission.FrontDifferential.Brake",
                             "Data.Cars.Coupe.Transmission.FrontDifferential.Speed",
                             "Data.Cars.Coupe.Transmission.RearDifferential",
                             "Data.Cars.Coupe.Transmission.RearDifferential.Throttle",
                             "Data.Cars.Coupe.Transmission.RearDifferential.Brake",
                             "Data.Cars.Coupe.Transmission.RearDifferential.Speed",
                             "Data.Physics.TireDynamics.Street",
                             "Data.Physics.TireDynamics.OffRoad",
                             "Data.Physics.CarDrive",
                             "Data.CoreParts.Engine.SportCams",
                             "Data.CoreParts.Tires.Semislick",
                             "Data.CoreParts.Brakes.Ventilated"};

  BENCH::SideBySide side(state);
  for (auto _ : state) {
    side.Run(
        [&] {
          // The two variants are the car's two physics setups. Each starts from a new object, so
          // upgrades applied to one cannot carry over into the other.
          for (int variant = 0; variant < 2; ++variant) {
            KGAME::CarPhysicsSetup setup;
            setup.SetParts(parts);
            bool ok = setup.LoadFrom(root, "Data.Cars.Coupe", variant, "", "");
            // ApplyUpgrades stands left of the && so that it runs whatever LoadFrom returned; ok
            // ends up true only if both succeeded.
            ok = setup.ApplyUpgrades() && ok;
            benchmark::DoNotOptimize(ok);
            // Keeping one loaded element observable stops the compiler from treating the setup as
            // unused.
            benchmark::DoNotOptimize(setup.Engine.TorqueTable[40]);
          }
        },
        [&] {
          // The whole list is read twice to match the two setups built on the other side.
          for (int variant = 0; variant < 2; ++variant) {
            float sum = 0.0f;
            for (const char* path : carTables) sum += ReadTable(root->GetTable(path));
            benchmark::DoNotOptimize(sum);
          }
        });
  }
  // Each run handles two setups, so dividing by 2 gives the time per setup: a run of 100
  // microseconds is reported as 50.
  side.Report(2.0);
  // The pool is a local, so it must stop being the current one before it is destroyed on return.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_CarSetupLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
