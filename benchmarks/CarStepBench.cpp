// Eight sample coupes lapping a circle on a bumpy ground mesh under the
// pure-pursuit test driver, ticked in the game's order (the drivers, each
// car's forces, the world's step, the cars' sub-steps), against
// Bullet's raycast vehicle: eight four-wheeled vehicles on the same
// triangles, stepped at the same sub-step (six per 16 ms tick). The peer
// does less per wheel (a ray instead of a swept sphere, a simpler tire), so
// the ratio says how much the fuller model costs. "realtime" is simulated
// time over the time taken, on one core.

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"

namespace {

using KCORE::Vector3;

constexpr int kCars = 8;
constexpr int kTicksPerRun = 62;  // about one simulated second
constexpr float kTick = 0.016f;
constexpr float kLoopRadius = 60.0f;

std::vector<Vector3> Loop() {
  std::vector<Vector3> points;
  for (int i = 0; i < 48; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 48.0f;
    points.push_back(Vector3(kLoopRadius * std::cos(a), 0.0f, kLoopRadius * std::sin(a)));
  }
  return points;
}

// Rows side, up, forward, heading along the loop at angle a.
KCORE::Matrix4 Along(float a) {
  KCORE::Matrix4 m;
  m.SetRow3(0, Vector3(std::cos(a), 0.0f, std::sin(a)));
  m.SetRow3(2, Vector3(-std::sin(a), 0.0f, std::cos(a)));
  return m;
}

// The ground: a 240 m square of 4 m cells with gentle bumps.
std::vector<KC::KdBuildTriangle> Ground() {
  constexpr int kCells = 60;
  constexpr float kCell = 4.0f;
  auto height = [](int i, int j) {
    return 0.08f * std::sin(0.37f * static_cast<float>(i)) * std::cos(0.23f * static_cast<float>(j));
  };
  auto point = [&](int i, int j) {
    return Vector3((static_cast<float>(i) - kCells * 0.5f) * kCell, height(i, j),
                   (static_cast<float>(j) - kCells * 0.5f) * kCell);
  };
  std::vector<KC::KdBuildTriangle> tris;
  for (int i = 0; i < kCells; ++i) {
    for (int j = 0; j < kCells; ++j) {
      KC::KdBuildTriangle a, b;
      a.p[0] = point(i, j);
      a.p[1] = point(i, j + 1);
      a.p[2] = point(i + 1, j);
      b.p[0] = point(i + 1, j);
      b.p[1] = point(i, j + 1);
      b.p[2] = point(i + 1, j + 1);
      tris.push_back(a);
      tris.push_back(b);
    }
  }
  return tris;
}

// What the peer's drivers do: throttle, weaving and braking.
struct Script {
  static float Throttle(int tick) { return (tick / 300) % 4 == 3 ? 0.0f : 0.8f; }
  static float Brake(int tick) { return (tick / 300) % 4 == 3 ? 0.6f : 0.0f; }
  static float Steering(int tick, int car) {
    return 0.5f * std::sin(0.02f * static_cast<float>(tick) + 0.7f * static_cast<float>(car));
  }
};

class Ours {
 public:
  Ours() {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    std::ifstream in(KLIB_DATA_DIR "/database/Game.listing", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    KCORE::LiteDbWriter writer;
    std::string error;
    KCORE::ReadLiteDbListing(text.str(), writer, &error);
    image_ = KCORE::LiteDbImage::FromBytes(writer.Build(&error), &error);
    world_.SetStepLength(kTick);
    world_.SetStepRate(62.5f);
    world_.SetStepLengthMs(16);
    std::vector<uint8_t> blob;
    KC::KdBuildOptions options;
    options.gridUnitsPerWorldUnit = 32.0f;
    KC::BuildKdTreeBlob(Ground(), options, &blob, nullptr);
    blob_ = std::move(blob);
    auto* tree = new KC::LKDTree;  // the mesh shape owns it
    tree->Load(blob_.data(), blob_.data() + blob_.size());
    mesh_ = std::make_unique<KC::kpShapeTriangleMesh>(tree);
    ground_.shape = mesh_.get();
    world_.AddStaticProxy(&ground_);
    const std::vector<Vector3> loop = Loop();
    for (int i = 0; i < kCars; ++i) {
      auto first = std::make_unique<KGAME::CarPhysicsSetup>();
      auto second = std::make_unique<KGAME::CarPhysicsSetup>();
      first->LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 0, "", "");
      second->LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 1, "", "");
      first->ApplyUpgrades();
      second->ApplyUpgrades();
      const std::string name = "Car" + std::to_string(i);
      cars_.push_back(std::make_unique<KGAME::Car>(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name.c_str())));
      cars_.back()->Assemble(std::move(first), std::move(second), KGAME::CarShape(), &world_);
      forces_.push_back(std::make_unique<KGAME::CarForces>(nullptr, KCORE::PropertyPath("Cars"),
                                                           KCORE::PropertyPath((name + ".Forces").c_str())));
      forces_.back()->Bind(cars_.back().get(), &world_);
      const float a = 6.2831853f * static_cast<float>(i) / kCars;
      cars_.back()->ResetAt(Vector3(kLoopRadius * std::cos(a), 0.3f, kLoopRadius * std::sin(a)), Along(a), 0.0f);
      ports_.push_back(KGAME::MakeCarPort(cars_.back().get()));
      drivers_.push_back(std::make_unique<KGAME::PurePursuitDriver>(nullptr, KCORE::PropertyPath("Cars"),
                                                                   KCORE::PropertyPath((name + ".Driver").c_str())));
      drivers_.back()->SetCar(ports_.back().get());
      drivers_.back()->GetPursuit().line.Set(loop.data(), static_cast<int>(loop.size()), true);
    }
  }
  ~Ours() {
    drivers_.clear();
    ports_.clear();
    forces_.clear();
    cars_.clear();
    world_.RemoveStaticProxy(&ground_);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }

  // km/h over the cars, to show they drive.
  double MeanSpeedKmh() const {
    double sum = 0.0;
    for (const auto& car : cars_) sum += car->GetSpeed() * 3.6;
    return sum / kCars;
  }

  void Run(int ticks) {
    for (int n = 0; n < ticks; ++n, ++tick_) {
      frame_.gameTicks.tickStepMs = 16;
      frame_.gameTicks.tickTimeMs += 16;
      frame_.gameTicks.tickStepSeconds = kTick;
      for (auto& driver : drivers_) driver->Drive(16);
      for (auto& car : cars_) car->BeginFrame(frame_);
      for (auto& f : forces_) f->Update(frame_);
      world_.Step(frame_);
      world_.EndFrame(frame_);
      for (auto& car : cars_) car->Update(frame_);
      for (auto& car : cars_) car->EndFrame(frame_);
    }
  }

 private:
  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  KC::World world_;
  std::vector<uint8_t> blob_;
  std::unique_ptr<KC::kpShapeTriangleMesh> mesh_;
  KC::StaticRecord ground_;
  std::vector<std::unique_ptr<KGAME::Car>> cars_;
  std::vector<std::unique_ptr<KGAME::CarForces>> forces_;
  std::vector<std::unique_ptr<KGAME::CarControlPort>> ports_;
  std::vector<std::unique_ptr<KGAME::PurePursuitDriver>> drivers_;
  KENGINE::FrameRecord frame_;
  int tick_ = 0;
};

class Peer {
 public:
  Peer()
      : dispatcher_(&configuration_),
        world_(&dispatcher_, &broadphase_, &solver_, &configuration_),
        chassis_(btVector3(0.9f, 0.55f, 2.2f)) {
    world_.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    for (const KC::KdBuildTriangle& t : Ground()) {
      mesh_.addTriangle(btVector3(t.p[0].x, t.p[0].y, t.p[0].z), btVector3(t.p[1].x, t.p[1].y, t.p[1].z),
                        btVector3(t.p[2].x, t.p[2].y, t.p[2].z));
    }
    groundShape_ = std::make_unique<btBvhTriangleMeshShape>(&mesh_, true);
    ground_ = std::make_unique<btRigidBody>(0.0f, nullptr, groundShape_.get());
    world_.addRigidBody(ground_.get());
    raycaster_ = std::make_unique<btDefaultVehicleRaycaster>(&world_);
    for (int i = 0; i < kCars; ++i) {
      const float mass = 1300.0f;
      btVector3 inertia;
      chassis_.calculateLocalInertia(mass, inertia);
      btTransform start;
      start.setIdentity();
      start.setOrigin(btVector3(-21.0f + 6.0f * static_cast<float>(i), 0.9f, -100.0f));
      motion_.push_back(std::make_unique<btDefaultMotionState>(start));
      bodies_.push_back(std::make_unique<btRigidBody>(mass, motion_.back().get(), &chassis_, inertia));
      btRigidBody* body = bodies_.back().get();
      body->setActivationState(DISABLE_DEACTIVATION);
      world_.addRigidBody(body);
      btRaycastVehicle::btVehicleTuning tuning;
      vehicles_.push_back(std::make_unique<btRaycastVehicle>(tuning, body, raycaster_.get()));
      btRaycastVehicle* v = vehicles_.back().get();
      v->setCoordinateSystem(0, 1, 2);
      world_.addAction(v);
      for (int w = 0; w < 4; ++w) {
        const bool front = w < 2;
        const btVector3 at((w & 1) ? 0.78f : -0.78f, 0.0f, front ? 1.35f : -1.2f);
        btWheelInfo& wheel = v->addWheel(at, btVector3(0, -1, 0), btVector3(-1, 0, 0), 0.4f, 0.32f, tuning, front);
        wheel.m_suspensionStiffness = 30.0f;
        wheel.m_wheelsDampingRelaxation = 2.3f;
        wheel.m_wheelsDampingCompression = 4.4f;
        wheel.m_frictionSlip = 1.2f;
        wheel.m_rollInfluence = 0.1f;
      }
    }
  }
  ~Peer() {
    for (auto& v : vehicles_) world_.removeAction(v.get());
    for (auto& b : bodies_) world_.removeRigidBody(b.get());
    world_.removeRigidBody(ground_.get());
  }

  void Run(int ticks) {
    for (int n = 0; n < ticks; ++n, ++tick_) {
      for (int i = 0; i < kCars; ++i) {
        btRaycastVehicle& v = *vehicles_[static_cast<size_t>(i)];
        const float steer = Script::Steering(tick_, i) * 0.5f;
        v.setSteeringValue(steer, 0);
        v.setSteeringValue(steer, 1);
        for (int w = 2; w < 4; ++w) {
          v.applyEngineForce(Script::Throttle(tick_) * 4000.0f, w);
          v.setBrake(Script::Brake(tick_) * 100.0f, w);
        }
      }
      world_.stepSimulation(kTick, 6, kTick / 6.0f);
    }
    for (size_t i = 0; i < bodies_.size(); ++i) {
      btTransform t = bodies_[i]->getWorldTransform();
      const btVector3 p = t.getOrigin();
      if (std::fabs(p.x()) > 100.0f || std::fabs(p.z()) > 100.0f || p.y() < -5.0f) {
        t.setIdentity();
        t.setOrigin(btVector3(p.x() > 0 ? 50.0f : -50.0f, 0.9f, -100.0f));
        bodies_[i]->setWorldTransform(t);
        bodies_[i]->setLinearVelocity(btVector3(0, 0, 0));
        bodies_[i]->setAngularVelocity(btVector3(0, 0, 0));
        vehicles_[i]->resetSuspension();
      }
    }
  }

 private:
  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_;
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_;
  btTriangleMesh mesh_;
  std::unique_ptr<btBvhTriangleMeshShape> groundShape_;
  std::unique_ptr<btRigidBody> ground_;
  btBoxShape chassis_;
  std::unique_ptr<btVehicleRaycaster> raycaster_;
  std::vector<std::unique_ptr<btDefaultMotionState>> motion_;
  std::vector<std::unique_ptr<btRigidBody>> bodies_;
  std::vector<std::unique_ptr<btRaycastVehicle>> vehicles_;
  int tick_ = 0;
};

void BM_CarStep8(benchmark::State& state) {
  Ours ours;
  Peer peer;
  BENCH::SideBySide pair(state);
  for (auto _ : state) pair.Run([&] { ours.Run(kTicksPerRun); }, [&] { peer.Run(kTicksPerRun); });
  // Per simulated tick of eight cars; realtime: simulated over taken time.
  pair.Report(kTicksPerRun, "ns_per_tick", "cars", "bullet");
  const double oursNs = state.counters["cars_ns_per_tick"];
  state.counters["realtime"] = oursNs > 0.0 ? kTick * 1e9 / oursNs : 0.0;
  state.counters["cars_kmh"] = ours.MeanSpeedKmh();
}
BENCHMARK(BM_CarStep8)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
