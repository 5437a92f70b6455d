#pragma once
// A demolition derby without a window: sample coupes with their models
// (panels, wheels, the deformable body) in a walled square, each driven by
// a test driver that charges the nearest car still running, backs off after
// a hit and charges again. The cars' hits go to a server of hit points and
// frags; a wrecked car comes back at its start after two seconds. Tests and
// the benchmark share it (no test framework here).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DamageTestSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/MathRandom.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "../../kcollide/world/SceneFixture.h"
#include "../../kvisual/SampleRecords.h"

namespace derbytest {

using KCORE::Matrix4;
using KCORE::Vector3;

struct DerbyCarResult {
  int carId = 0;
  int frags = 0;
  int deaths = 0;
  int respawns = 0;
};

struct DerbyOptions {
  int cars = 8;
  bool deform = true;   // the deformable bodies and their runner
  bool damage = true;   // false: the cars without their models' damage (the benchmark's peer)
  uint32_t seed = 1;    // the race's generator
  float arenaHalf = 26.0f;
  float startRadius = 16.0f;  // the eight starts' distance from the middle: the first run-up
};

#if defined(KLIB_TEST_DATA_DIR)
#define DERBY_DATA_DIR KLIB_TEST_DATA_DIR
#else
#define DERBY_DATA_DIR KLIB_DATA_DIR
#endif

// The sample coupe's damage tables (panels, wheels, deformation) and the
// panel defaults every car shares, from the sample XML databases into the
// pool. The handles keep them loaded; empty with a reason on failure.
inline std::vector<KCORE::ResourceHandle> DerbyLoadCarTables(KCORE::PropertyPool& pool, std::string* error) {
  std::vector<KCORE::ResourceHandle> held;
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder(DERBY_DATA_DIR "/database");
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  const char* const databases[2][2] = {{"Data.Cars", "Data/Cars.xml"}, {"Data.CarCommon", "Data/CarCommon.xml"}};
  for (const auto& d : databases) {
    handler->AddDatabase(KCORE::PropertyPath(d[0]), d[1]);
    held.push_back(handler->GetDatabase(KCORE::PropertyPath(d[0])));
  }
  for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
    handler->Update(&KCORE::LoadingLockerDummy::Instance());
  }
  if (!handler->IsAllLoaded() || !pool.FindTable(KCORE::PropertyPath("Data.Cars.Coupe.Panels.hood")) ||
      !pool.FindTable(KCORE::PropertyPath("Data.CarCommon.PanelDefaults"))) {
    if (error) *error = "the sample car tables did not load from " DERBY_DATA_DIR "/database";
    held.clear();
  }
  return held;
}

class DerbyArena {
 public:
  // database: the game database with the car tables (not owned).
  DerbyArena(KCORE::PropertyDb* database, const DerbyOptions& options = DerbyOptions())
      : options_(options),
        files_(kvisual_test::SampleRoot()),
        server_(std::make_unique<damagetest::DamageServer>(options.cars)),
        scene_(true, 0.0f, options.arenaHalf + 10.0f) {
    // The cars bind their values in the server's pool, which outlives them.
    KCORE::PropertyPool::MakeCurrent(&server_->Pool());
    // A race seeds its generator: the wheels' bends and the cars' draws repeat.
    KCORE::GetThreadRandomMT().Seed(options.seed);
    if (!database) {
      error_ = "no database";
      return;
    }
    // 0.4 health a hit above the threshold: a car goes after three hard hits.
    server_->SetTuning(0.8f, 0.5f, 0.0f);
    server_->Reload();
    KCORE::PropertyPool& pool = server_->Pool();
    carTables_ = DerbyLoadCarTables(pool, &error_);
    if (carTables_.empty()) return;
    AddWalls();
    if (options.deform) {
      deform_ = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
      deform_->Init();
    }
    const float s = 0.70710678f;
    const Vector3 directions[8] = {{0, 0, 1}, {s, 0, s}, {1, 0, 0}, {s, 0, -s},
                                   {0, 0, -1}, {-s, 0, -s}, {-1, 0, 0}, {-s, 0, s}};
    for (int i = 0; i < options.cars; ++i) {
      char key[48];
      std::snprintf(key, sizeof key, "Cars.Car%d.Id", i);
      pool.SetValue(KCORE::PropertyPath(key), i);
      std::snprintf(key, sizeof key, "Cars.Car%d.CarTypePath", i);
      pool.SetValue(KCORE::PropertyPath(key), KCORE::String("Data.Cars.Coupe"));
      const Vector3 out = directions[i % 8] * (i < 8 ? options.startRadius : 9.0f);
      Start start;
      start.position = out;
      // Facing the middle.
      start.orientation.SetRow3(0, Vector3(-out.z, 0.0f, out.x).Normalized());
      start.orientation.SetRow3(1, Vector3(0.0f, 1.0f, 0.0f));
      start.orientation.SetRow3(2, (out * -1.0f).Normalized());
      starts_.push_back(start);
      KGAME::Car* car = AddCar(database, i);
      if (!car) return;
      if (options.damage) {
        auto model = std::make_unique<KGAME::CarModel>();
        std::string why;
        if (!model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) {
          error_ = "the coupe's model: " + why;
          return;
        }
        car->SetModel(std::move(model));
        if (deform_ && !car->AttachDeform(deform_)) error_ = "a car has no deformable body";
      }
      car->ResetAt(start.position, start.orientation, 0.0f);
      drivers_.push_back(Driver());
    }
  }
  ~DerbyArena() {
    // The cars leave the deformation manager before it goes.
    for (auto& car : cars_)
      if (KGAME::CarDamageParts* parts = car->GetDamageParts()) parts->DetachDeform();
    if (deform_) deform_->Release();
    forces_.clear();
    cars_.clear();
    KCORE::PropertyPool::MakeCurrent(&server_->Pool());
    carTables_.clear();
  }
  DerbyArena(const DerbyArena&) = delete;
  DerbyArena& operator=(const DerbyArena&) = delete;

  const std::string& Error() const { return error_; }
  int Count() const { return static_cast<int>(cars_.size()); }
  KGAME::Car& CarAt(int i) { return *cars_[static_cast<size_t>(i)]; }
  damagetest::DamageServer& Server() { return *server_; }
  KGAME::SoftBodyDeformManager* Deform() { return deform_; }
  int Ticks() const { return ticks_; }
  uint32_t TimeMs() const { return frame_.gameTicks.tickTimeMs; }

  // One 16 ms tick: drivers, cars and world, the deformation hand-over, the
  // hits to the server, its rules, and respawns.
  void Tick() {
    if (!error_.empty()) return;
    for (int i = 0; i < Count(); ++i) Drive(i);
    frame_.gameTicks.tickStepMs = 16;
    frame_.gameTicks.tickTimeMs += 16;
    frame_.gameTicks.tickStepSeconds = 0.016f;
    const KENGINE::FrameRecord& frame = frame_;
    for (auto& car : cars_) car->BeginFrame(frame_);
    for (auto& f : forces_) f->Update(frame_);
    scene_.world.Step(frame_);
    scene_.world.EndFrame(frame_);
    for (auto& car : cars_) car->Update(frame_);
    for (auto& car : cars_) car->EndFrame(frame_);
    if (deform_) {
      deform_->EndFrame(frame);
      deform_->SyncFrame(frame);
    }
    const uint32_t now = frame.gameTicks.tickTimeMs;
    for (int i = 0; i < Count(); ++i) {
      const KGAME::CarDamageParts* parts = CarAt(i).GetDamageParts();
      if (!parts || wreckedAt_[i] >= 0) continue;
      for (const KGAME::CarDamageHit& hit : parts->GetTickHits()) {
        if (hit.approach < 3.0f || hit.otherCar < 0 || hit.otherCar >= Count()) continue;
        server_->CarHit(i, hit.otherCar, hit.velocity);
        drivers_[static_cast<size_t>(i)].hit = true;
        drivers_[static_cast<size_t>(hit.otherCar)].hit = true;
      }
    }
    server_->Tick(now, 16);
    for (int i = 0; i < Count(); ++i) {
      damagetest::Car& c = server_->car(i);
      if (wreckedAt_[i] < 0 && c.health->IsWrecked()) {
        wreckedAt_[i] = static_cast<int>(now);
        ++wrecks_;
      } else if (wreckedAt_[i] >= 0 && static_cast<int>(now) - wreckedAt_[i] >= 2000) {
        // Back at its start, mended.
        c.health->Repair();
        c.damage->OnRespawned();
        CarAt(i).Repair();
        CarAt(i).ResetAt(starts_[static_cast<size_t>(i)].position, starts_[static_cast<size_t>(i)].orientation, 0.0f);
        wreckedAt_[i] = -1;
        ++respawns_[i];
      }
    }
    ++ticks_;
  }

  bool IsWrecked(int i) const { return wreckedAt_[i] >= 0; }
  int Wrecks() const { return wrecks_; }

  // The results: frags and deaths from the server's frag tracker.
  std::vector<DerbyCarResult> Results() const {
    std::vector<DerbyCarResult> results;
    for (int i = 0; i < Count(); ++i)
      results.push_back({i, server_->frags->GetFrags(i), server_->frags->GetDeaths(i), respawns_[i]});
    return results;
  }

  // The state of every car, its dents, panels and wheels, and its health.
  uint64_t StateHash() {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < Count(); ++i) {
      KGAME::Car& car = CarAt(i);
      h ^= car.StateHash();
      h *= 1099511628211ull;
      if (const KGAME::CarDamageParts* parts = car.GetDamageParts()) h = parts->Hash(h);
      const float health = server_->car(i).damage->GetHealth();
      uint32_t bits;
      std::memcpy(&bits, &health, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    return h;
  }

 private:
  struct Start {
    Vector3 position;
    Matrix4 orientation;
  };
  struct Driver {
    int backOff = 0;   // ticks of reversing left
    int charge = 0;    // ticks of the current charge
    bool hit = false;  // set when the car hit or was hit this tick
  };

  void AddWalls() {
    const float r = options_.arenaHalf, h = 3.0f;
    const Vector3 corners[4] = {{-r, 0, -r}, {r, 0, -r}, {r, 0, r}, {-r, 0, r}};
    std::vector<KC::KdBuildTriangle> tris;
    for (int k = 0; k < 4; ++k) {
      const Vector3 a = corners[k], b = corners[(k + 1) % 4];
      const Vector3 up(0.0f, h, 0.0f);
      auto add = [&tris](Vector3 p, Vector3 q, Vector3 t) {
        // Facing the middle of the arena.
        const Vector3 n = (q - p).Cross(t - p);
        KC::KdBuildTriangle tri;
        tri.p[0] = p;
        tri.p[1] = n.Dot(p * -1.0f) >= 0.0f ? q : t;
        tri.p[2] = n.Dot(p * -1.0f) >= 0.0f ? t : q;
        tris.push_back(tri);
      };
      add(a, b, b + up);
      add(a, b + up, a + up);
    }
    scene_.AddMesh(tris);
  }

  KGAME::Car* AddCar(KCORE::PropertyDb* database, int i) {
    const char* type = "Data.Cars.Coupe";
    auto first = std::make_unique<KGAME::CarPhysicsSetup>();
    auto second = std::make_unique<KGAME::CarPhysicsSetup>();
    if (!first->LoadFrom(database, type, 0, "", "") || !second->LoadFrom(database, type, 1, "", "") ||
        !first->ApplyUpgrades() || !second->ApplyUpgrades()) {
      error_ = "the database holds no usable coupe";
      return nullptr;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Car%d", i);
    cars_.push_back(std::make_unique<KGAME::Car>(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name)));
    KGAME::Car* car = cars_.back().get();
    if (!car->Assemble(std::move(first), std::move(second), KGAME::CarShape(), &scene_.world)) {
      error_ = "a coupe did not assemble";
      return nullptr;
    }
    forces_.push_back(std::make_unique<KGAME::CarForces>(nullptr, KCORE::PropertyPath("Cars") + KCORE::PropertyPath(name),
                                                         KCORE::PropertyPath("Forces")));
    forces_.back()->Bind(car, &scene_.world);
    return car;
  }

  // The inputs with an automatic gearbox: forward gears from the gearbox's
  // choice, or reverse.
  static void Apply(KGAME::Car& car, float throttle, float brake, float steering, bool reverse) {
    car.SetThrottle(throttle);
    car.SetBrake(brake);
    car.SetHandBrake(0.0f);
    car.SetSteering(steering);
    KGAME::Drivetrain& d = car.GetDrivetrain();
    if (d.IsShifting()) return;
    const int gear = reverse ? -1 : (throttle > 0.0f || d.GetTargetGear() > 0 ? d.gearbox.ShouldShift() : 0);
    if (gear != d.GetTargetGear() && !(gear == 0 && d.GetTargetGear() > 0)) d.RequestGear(gear, false);
  }

  void Drive(int i) {
    KGAME::Car& car = CarAt(i);
    Driver& d = drivers_[static_cast<size_t>(i)];
    if (wreckedAt_[i] >= 0) {
      Apply(car, 0.0f, 1.0f, 0.0f, false);
      d = Driver();
      return;
    }
    if (d.hit && d.backOff == 0 && d.charge > 20) {
      d.backOff = 50;
      d.charge = 0;
    }
    d.hit = false;
    const Matrix4 m = car.GetTransform();
    if (d.backOff > 0) {
      --d.backOff;
      Apply(car, 0.8f, 0.0f, 0.0f, true);
      return;
    }
    // The nearest car still running.
    int target = -1;
    float best = 1e30f;
    for (int k = 0; k < Count(); ++k) {
      if (k == i || wreckedAt_[k] >= 0) continue;
      const float d2 = (CarAt(k).GetPosition() - m.GetTranslation()).LengthSquared();
      if (d2 < best) {
        best = d2;
        target = k;
      }
    }
    ++d.charge;
    if (d.charge > 400) {
      d.backOff = 40;  // stuck: back off and try again
      d.charge = 0;
    }
    float steering = 0.0f;
    if (target >= 0) {
      Vector3 to = CarAt(target).GetPosition() - m.GetTranslation();
      to.y = 0.0f;
      const float length = to.Length();
      if (length > 0.01f) {
        to = to * (1.0f / length);
        const float side = m.GetRow3(0).Dot(to);
        const float ahead = m.GetRow3(2).Dot(to);
        steering = ahead < 0.0f ? (side < 0.0f ? -1.0f : 1.0f) : std::clamp(side * 2.5f, -1.0f, 1.0f);
      }
    }
    Apply(car, 1.0f, 0.0f, steering, false);
  }

  // The record types outlive every model.
  struct RegistryScope {
    RegistryScope() { KCORE::TaggedTypeRegistry::Initialize(false); }
    ~RegistryScope() { KCORE::TaggedTypeRegistry::Shutdown(); }
  };

  DerbyOptions options_;
  RegistryScope registry_;
  kvisual_test::RootedRecordFiles files_;
  std::unique_ptr<damagetest::DamageServer> server_;
  std::vector<KCORE::ResourceHandle> carTables_;  // in the server's pool
  KCTEST::Scene scene_;
  std::vector<std::unique_ptr<KGAME::Car>> cars_;
  std::vector<std::unique_ptr<KGAME::CarForces>> forces_;
  KENGINE::FrameRecord frame_;
  KGAME::SoftBodyDeformManager* deform_ = nullptr;
  std::vector<Start> starts_;
  std::vector<Driver> drivers_;
  int wreckedAt_[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int respawns_[32] = {};
  int wrecks_ = 0;
  int ticks_ = 0;
  std::string error_;
};

}  // namespace derbytest
