// Eight sample coupes lapping the sample level's road loop under the
// pure-pursuit test driver, ticked in the game's order (the drivers, each
// car's forces, the world's step, the cars' sub-steps), against Bullet's
// raycast vehicle: eight four-wheeled vehicles on the same triangles (the
// sample level's static collision meshes: its ground, the road loop and the
// walls of the meshed building), stepped at the same sub-step (six per 16 ms
// tick). The peer does less per wheel (a ray instead of a swept sphere, a
// simpler tire), so the ratio says how much the fuller model costs.
// "realtime" is simulated time over the time taken, on one core.

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/kvisual/SampleRecords.h"
#include "SampleGameData.h"
#include "SideBySide.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/narrow/Contact.h"
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kvisual/scene/ModelRecords.h"

namespace {

using KCORE::Vector3;

constexpr int kCars = 8;
constexpr int kTicksPerRun = 62;  // about one simulated second
constexpr float kTick = 0.016f;
// The road loop: a square band between 70 and 80 m off the centre, its
// surface at y = 0.05; the cars follow its middle with rounded corners.
constexpr float kRoadHalf = 75.0f;
constexpr float kRoadY = 0.05f;
constexpr float kCornerRadius = 20.0f;

// The middle of the road loop, anticlockwise seen from above, points about
// 5 m apart.
std::vector<Vector3> Loop() {
  constexpr float kQuarter = 1.5707964f;
  const float c = kRoadHalf - kCornerRadius;
  const float cx[4] = {c, c, -c, -c}, cz[4] = {-c, c, c, -c};
  std::vector<Vector3> points;
  for (int k = 0; k < 4; ++k) {
    const float first = kQuarter * static_cast<float>(k - 1);
    for (int i = 0; i < 6; ++i) {
      const float a = first + kQuarter * static_cast<float>(i) / 6.0f;
      points.push_back(Vector3(cx[k] + kCornerRadius * std::cos(a), kRoadY, cz[k] + kCornerRadius * std::sin(a)));
    }
    // The straight from this corner's end to the next corner's start.
    const float a = first + kQuarter;
    const Vector3 from(cx[k] + kCornerRadius * std::cos(a), kRoadY, cz[k] + kCornerRadius * std::sin(a));
    const Vector3 to(cx[(k + 1) % 4] + kCornerRadius * std::cos(a), kRoadY, cz[(k + 1) % 4] + kCornerRadius * std::sin(a));
    const int steps = static_cast<int>((to - from).Length() / 5.0f);
    for (int i = 0; i < steps; ++i) points.push_back(from + (to - from) * (static_cast<float>(i) / steps));
  }
  return points;
}

// Rows side, up, forward for a heading along the direction (on the ground).
KCORE::Matrix4 Towards(const Vector3& direction) {
  const Vector3 forward = Vector3(direction.x, 0.0f, direction.z).Normalized();
  KCORE::Matrix4 m;
  m.SetRow3(0, Vector3(0.0f, 1.0f, 0.0f).Cross(forward));
  m.SetRow3(2, forward);
  return m;
}

// The sample level's static collision meshes as world-space triangles, read
// from the converted scene record: every static model whose shape is a
// kd-tree mesh, its triangles gathered in 10 m tiles (a tile's query decodes
// at most 256) and kept once each. Empty when the record cannot be read.
std::vector<KC::KdBuildTriangle> SampleLevelGround() {
  std::vector<KC::KdBuildTriangle> out;
  KCORE::TaggedTypeRegistry::Initialize(false);
  {
    KCORE::RecordFolder files(KLIB_SAMPLE_RECORDS_DIR);
    const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", KCORE::RecordTags::kScene);
    const auto* scene = slot ? static_cast<const KVISUAL::SceneRecord*>(kkMemory::GetData(slot)) : nullptr;
    std::set<std::array<float, 9>> seen;
    std::vector<uint32_t> flags(64, ~0u);
    std::vector<KC::TriangleRecord> found(KC::kMeshDecodedTriangles);
    for (uint32_t m = 0; scene && m < scene->models.count; ++m) {
      const auto& model = KVISUAL::ElementAt<KVISUAL::ModelRecord>(scene->models, m);
      if (std::string(KVISUAL::TextOf(model.dynamicType)) != "static" || model.shape.count == 0) continue;
      const auto& shape = KVISUAL::ElementAt<KVISUAL::ShapeRecord>(model.shape, 0);
      if (shape.type != KVISUAL::kShapeRecordMesh || !shape.data.data) continue;
      KC::LKDTree tree;
      if (!tree.Load(shape.data.data, shape.data.data + shape.data.size)) continue;
      for (float x = -300.0f; x < 300.0f; x += 10.0f) {
        for (float z = -300.0f; z < 300.0f; z += 10.0f) {
          KC::QueryBox box;
          box.centre[0] = x + 5.0f, box.centre[2] = z + 5.0f;
          box.halfExtents[0] = box.halfExtents[2] = 5.0f;
          box.halfExtents[1] = 500.0f;
          const uint32_t n = KC::QueryMeshTriangles(model.transformation, tree, box, KCORE::Matrix4(), flags.data(),
                                                    found.data(), static_cast<uint32_t>(found.size()), 1);
          for (uint32_t i = 0; i < n; ++i) {
            const KC::TriangleRecord& t = found[i];
            const std::array<float, 9> key = {t.P0[0], t.P0[1], t.P0[2], t.P1[0], t.P1[1],
                                              t.P1[2], t.P2[0], t.P2[1], t.P2[2]};
            if (!seen.insert(key).second) continue;
            KC::KdBuildTriangle triangle;
            triangle.p[0] = Vector3(t.P0[0], t.P0[1], t.P0[2]);
            triangle.p[1] = Vector3(t.P1[0], t.P1[1], t.P1[2]);
            triangle.p[2] = Vector3(t.P2[0], t.P2[1], t.P2[2]);
            out.push_back(triangle);
          }
        }
      }
    }
    if (slot) kkMemory::Close(slot);
  }
  KCORE::TaggedTypeRegistry::Shutdown();
  if (out.empty()) std::fprintf(stderr, "CarStepBench: no static meshes in the sample level's records\n");
  return out;
}

const std::vector<KC::KdBuildTriangle>& Ground() {
  static const std::vector<KC::KdBuildTriangle> triangles = SampleLevelGround();
  return triangles;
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
    image_ = bench_data::SampleGameDatabase();
    world_.SetStepLength(kTick);
    world_.SetStepRate(62.5f);
    world_.SetStepLengthMs(16);
    std::vector<uint8_t> blob;
    // Built as the level's converter builds its meshes.
    KC::BuildKdTreeBlob(Ground(), KC::KdBuildOptions{}, &blob, nullptr);
    blob_ = std::move(blob);
    auto* tree = new KC::LKDTree;  // the mesh shape owns it
    tree->Load(blob_.data(), blob_.data() + blob_.size());
    mesh_ = std::make_unique<KC::kpShapeTriangleMesh>(tree);
    ground_.shape = mesh_.get();
    world_.AddStaticProxy(&ground_);
    const std::vector<Vector3> loop = Loop();
    const size_t points = loop.size();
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
      const size_t at = static_cast<size_t>(i) * points / kCars;
      const Vector3 start = loop[at] + Vector3(0.0f, 0.3f, 0.0f);
      cars_.back()->ResetAt(start, Towards(loop[(at + 1) % points] - loop[at]), 0.0f);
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
      // On the road loop's south straight, heading north.
      start.setOrigin(btVector3(-35.0f + 10.0f * static_cast<float>(i), 0.9f, -kRoadHalf));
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
      // Near the ground's edge (100 m off the centre): back onto the road.
      if (std::fabs(p.x()) > 95.0f || std::fabs(p.z()) > 95.0f || p.y() < -5.0f) {
        t.setIdentity();
        t.setOrigin(btVector3(p.x() > 0 ? 40.0f : -40.0f, 0.9f, -kRoadHalf));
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
