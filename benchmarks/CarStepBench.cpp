// Eight sample coupes lapping the sample level's road loop, against Bullet's
// raycast vehicle: eight four-wheeled vehicles on the same triangles (the
// sample level's static collision meshes: its ground, the road loop and the
// walls of the meshed building), from the same grid, each side's cars driven
// by the same pure-pursuit test driver (KGAME::PurePursuitDriver, one per car,
// reading each side's car through its control port) round the middle of the
// loop. The peer's vehicles take the coupe's mass, body box, wheel mounts,
// wheel radius, rest length and full lock from the project's coupe; the peer
// does less per wheel (a ray instead of a swept sphere, a simpler tire).
//
// What each side steps per 16 ms tick (counted, and reported as counters):
// - project ("cars"): the drivers, each car's forces, ONE step of its world
//   (contacts between the bodies and the ground, the solver, and one 16/6 ms
//   integration of each car body), then each car's own five further
//   sub-steps; each car runs six sub-steps of 16/6 ms in all (six wheel
//   probe passes, six force passes, six body integrations):
//   cars_world_steps_per_tick = 1, cars_substeps_per_car_tick = 6.
// - peer ("bullet"): the drivers, then SIX steps of its whole world at
//   16/6 ms (contacts, solver, the vehicles' four wheel rays each and their
//   integration in every one): bullet_world_steps_per_tick = 6,
//   bullet_substeps_per_car_tick = 6.
// So both integrate each car six times a tick at the same sub-step; the
// peer also finds and solves the body contacts six times a tick where the
// project does so once.
//
// Reported besides the times: each side's mean speed (km/h, over the cars
// and every tick) and the cars still upright at the end. The benchmark
// fails when the sides' work diverges: other sub-step counts than the above,
// a car on its side or roof or off the road on either side, or mean speeds
// more than 1.5 times apart. "realtime" is the project's simulated time over
// its time taken, on one core.

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "kgame/car/setup/CarPhysicsSetup.h"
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

// One pure-pursuit driver per car round the middle of the loop, whatever
// the car: both sides' cars get the same driver with the same settings.
std::unique_ptr<KGAME::PurePursuitDriver> CarStepDriver(const char* side, int car, KGAME::CarControlPort* port) {
  const std::string name = "Car" + std::to_string(car) + ".Driver";
  auto driver = std::make_unique<KGAME::PurePursuitDriver>(nullptr, KCORE::PropertyPath(side),
                                                           KCORE::PropertyPath(name.c_str()));
  driver->SetCar(port);
  const std::vector<Vector3> loop = Loop();
  driver->GetPursuit().line.Set(loop.data(), static_cast<int>(loop.size()), true);
  return driver;
}

// Car i's place on the grid: spread evenly round the loop, facing along it.
void CarStepGridSlot(int car, Vector3* position, KCORE::Matrix4* heading) {
  const std::vector<Vector3> loop = Loop();
  const size_t points = loop.size();
  const size_t at = static_cast<size_t>(car) * points / kCars;
  *position = loop[at];
  *heading = Towards(loop[(at + 1) % points] - loop[at]);
}

// The coupe's dimensions in its body frame (origin at the centre of mass),
// as the project's car has them after assembly; the peer builds from them.
struct CarStepCoupe {
  float mass = 0.0f;
  Vector3 boxCentre, boxHalf;
  Vector3 mounts[4];
  float radius[4] = {};
  float restLength[2] = {};  // front, rear
  float fullLock = 0.0f;     // the outer wheel's turn at full lock (radians)
};

// What a side did over the run: sums over the cars and ticks.
struct CarStepWork {
  uint64_t ticks = 0;
  uint64_t worldSteps = 0;
  uint64_t carSubSteps = 0;  // per car
  double speedSum = 0.0;     // m/s, over the cars and ticks
  int upright = 0;           // at the end
  int onRoad = 0;            // at the end

  double MeanKmh() const { return ticks ? speedSum * 3.6 / static_cast<double>(ticks * kCars) : 0.0; }
};

// Upright: the body's up axis within 60 degrees of the vertical.
bool CarStepUpright(float upY) { return upY > 0.5f; }

// On the road: within its half width (5 m) of the loop's middle.
bool CarStepOnRoad(const Vector3& position) {
  static const KGAME::PursuitLine line = [] {
    KGAME::PursuitLine l;
    const std::vector<Vector3> loop = Loop();
    l.Set(loop.data(), static_cast<int>(loop.size()), true);
    return l;
  }();
  const Vector3 nearest = line.PointAt(line.Project(position, -1, 0, nullptr));
  const float dx = position.x - nearest.x, dz = position.z - nearest.z;
  return dx * dx + dz * dz < 25.0f;
}

class CarStepOurs {
 public:
  CarStepOurs() {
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
      Vector3 start;
      KCORE::Matrix4 heading;
      CarStepGridSlot(i, &start, &heading);
      cars_.back()->ResetAt(start + Vector3(0.0f, 0.3f, 0.0f), heading, 0.0f);
      ports_.push_back(KGAME::MakeCarPort(cars_.back().get()));
      drivers_.push_back(CarStepDriver("Cars", i, ports_.back().get()));
    }
    // Placing a car settles it: those passes are not the run's.
    for (const auto& car : cars_) placingPasses_ += car->GetCounters().forcePasses;
  }
  ~CarStepOurs() {
    drivers_.clear();
    ports_.clear();
    forces_.clear();
    cars_.clear();
    world_.RemoveStaticProxy(&ground_);
  }

  CarStepCoupe Coupe() const {
    CarStepCoupe c;
    KGAME::Car& car = *cars_.front();
    const KGAME::CarPhysicsSetup& setup = *car.GetSetup(car.GetCurrentSetupIndex());
    c.mass = car.GetMass(car.GetCurrentSetupIndex());
    const KGAME::CarShape shape = KGAME::Car::DefaultShape(setup);
    c.boxCentre = (shape.boxMin + shape.boxMax) * 0.5f - car.GetCenterOfMass();
    c.boxHalf = (shape.boxMax - shape.boxMin) * 0.5f;
    for (int w = 0; w < 4; ++w) {
      c.mounts[w] = car.GetTireModel(w).mountPoint;
      c.radius[w] = car.GetTireModel(w).radius;
    }
    c.restLength[0] = setup.Suspension.Front.RestLength + setup.FrontTires.Tire.SuspensionLift;
    c.restLength[1] = setup.Suspension.Rear.RestLength + setup.RearTires.Tire.SuspensionLift;
    c.fullLock = ports_.front()->GetTireTurnAngleOut();
    return c;
  }

  void Run(int ticks) {
    for (int n = 0; n < ticks; ++n) {
      frame_.gameTicks.tickStepMs = 16;
      frame_.gameTicks.tickTimeMs += 16;
      frame_.gameTicks.tickStepSeconds = kTick;
      for (auto& driver : drivers_) driver->Drive(16);
      for (auto& car : cars_) car->BeginFrame(frame_);
      for (auto& f : forces_) f->Update(frame_);
      world_.Step(frame_);
      ++worldSteps_;
      world_.EndFrame(frame_);
      // Emptied once a tick, as the level's scene objects do in the game.
      world_.CollisionRecords().clear();
      for (auto& car : cars_) car->Update(frame_);
      for (auto& car : cars_) car->EndFrame(frame_);
      ++ticks_;
      for (const auto& car : cars_) speedSum_ += car->GetSpeed();
    }
  }

  // A car's sub-step is one force pass and one body integration (the
  // forces of the world's sub-step come from the Forces component).
  CarStepWork Work() const {
    CarStepWork w;
    w.ticks = ticks_;
    w.worldSteps = worldSteps_;
    for (const auto& car : cars_) {
      w.carSubSteps += car->GetCounters().forcePasses;
      w.upright += CarStepUpright(car->GetTransform().GetRow3(1).y) ? 1 : 0;
      w.onRoad += CarStepOnRoad(car->GetPosition()) ? 1 : 0;
    }
    w.carSubSteps -= placingPasses_;
    w.speedSum = speedSum_;
    return w;
  }

 private:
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
  uint64_t ticks_ = 0, worldSteps_ = 0, placingPasses_ = 0;
  double speedSum_ = 0.0;
};

// Bullet's wheel rays, counted.
class CarStepRaycaster : public btDefaultVehicleRaycaster {
 public:
  explicit CarStepRaycaster(btDynamicsWorld* world) : btDefaultVehicleRaycaster(world) {}
  void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
    ++rays;
    return btDefaultVehicleRaycaster::castRay(from, to, result);
  }
  uint64_t rays = 0;
};

// A Bullet vehicle as the driver sees a car. It has no gearbox: a constant
// power drive on the rear wheels stands for the coupe's engine and gears.
class CarStepBulletPort final : public KGAME::CarControlPort {
 public:
  CarStepBulletPort(btRaycastVehicle& vehicle, const CarStepCoupe& coupe) : vehicle_(vehicle), coupe_(coupe) {}

  void SetBrake(float value) override { brake_ = value; }
  void SetHandBrake(float) override {}
  void SetThrottle(float value) override { throttle_ = value; }
  void SetSteering(float value) override { steering_ = value; }
  void RequestGear(int) override {}
  int GetCurrentGear() const override { return 1; }
  int GetTopGear() const override { return 1; }
  int ProposeGear() const override { return 1; }
  float GetDriveRimSpeed() const override { return static_cast<float>(vehicle_.getCurrentSpeedKmHour()) / 3.6f; }

  KCORE::Matrix4 GetTransform() const override {
    const btTransform& t = vehicle_.getRigidBody()->getWorldTransform();
    const btMatrix3x3& b = t.getBasis();
    KCORE::Matrix4 m;
    for (int row = 0; row < 3; ++row) {
      const btVector3 axis = b.getColumn(row);
      m.SetRow3(row, Vector3(axis.x(), axis.y(), axis.z()));
    }
    m.SetTranslation(Vector3(t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z()));
    return m;
  }
  KCORE::Vector3 GetVelocity() const override {
    const btVector3 v = vehicle_.getRigidBody()->getLinearVelocity();
    return Vector3(v.x(), v.y(), v.z());
  }
  KCORE::Vector3 GetAngularVelocity() const override {
    const btVector3 v = vehicle_.getRigidBody()->getAngularVelocity();
    return Vector3(v.x(), v.y(), v.z());
  }
  float GetFrontAxleOffset() const override { return coupe_.mounts[0].z; }
  float GetWheelBase() const override { return coupe_.mounts[0].z - coupe_.mounts[2].z; }
  const KGAME::CarPhysicsSetup::ControllerGroup& GetControllerValues() const override { return controller_; }
  float GetTireTurnAngleOut() const override { return coupe_.fullLock; }

  // The driver's inputs into the vehicle, before the world steps.
  void Apply() {
    constexpr float kDrivePower = 150000.0f;  // W at the wheels
    constexpr float kMostDriveForce = 8000.0f;
    constexpr float kBrakeImpulse = 100.0f;
    const float speed = std::fabs(static_cast<float>(vehicle_.getCurrentSpeedKmHour())) / 3.6f;
    const float drive = throttle_ * std::min(kMostDriveForce, kDrivePower / std::max(speed, 1.0f));
    vehicle_.setSteeringValue(steering_ * coupe_.fullLock, 0);
    vehicle_.setSteeringValue(steering_ * coupe_.fullLock, 1);
    for (int w = 0; w < 4; ++w) {
      vehicle_.applyEngineForce(w >= 2 ? 0.5f * drive : 0.0f, w);
      vehicle_.setBrake(brake_ * kBrakeImpulse, w);
    }
  }

 private:
  btRaycastVehicle& vehicle_;
  const CarStepCoupe& coupe_;
  KGAME::CarPhysicsSetup::ControllerGroup controller_{};
  float throttle_ = 0.0f, brake_ = 0.0f, steering_ = 0.0f;
};

class CarStepPeer {
 public:
  explicit CarStepPeer(const CarStepCoupe& coupe)
      : coupe_(coupe),
        dispatcher_(&configuration_),
        world_(&dispatcher_, &broadphase_, &solver_, &configuration_),
        box_(btVector3(coupe.boxHalf.x, coupe.boxHalf.y, coupe.boxHalf.z)) {
    world_.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    world_.setInternalTickCallback(&CarStepPeer::OnInternalStep, this);
    for (const KC::KdBuildTriangle& t : Ground()) {
      mesh_.addTriangle(btVector3(t.p[0].x, t.p[0].y, t.p[0].z), btVector3(t.p[1].x, t.p[1].y, t.p[1].z),
                        btVector3(t.p[2].x, t.p[2].y, t.p[2].z));
    }
    groundShape_ = std::make_unique<btBvhTriangleMeshShape>(&mesh_, true);
    ground_ = std::make_unique<btRigidBody>(0.0f, nullptr, groundShape_.get());
    world_.addRigidBody(ground_.get());
    // The coupe's body box about its centre of mass; the inertia of the box
    // about its own centre, as the project's car takes it.
    btTransform boxAt;
    boxAt.setIdentity();
    boxAt.setOrigin(btVector3(coupe.boxCentre.x, coupe.boxCentre.y, coupe.boxCentre.z));
    chassis_.addChildShape(boxAt, &box_);
    const Vector3 e = coupe.boxHalf * 2.0f;
    const btVector3 inertia = btVector3(e.y * e.y + e.z * e.z, e.x * e.x + e.z * e.z, e.x * e.x + e.y * e.y) *
                              (coupe.mass / 12.0f);
    raycaster_ = std::make_unique<CarStepRaycaster>(&world_);
    for (int i = 0; i < kCars; ++i) {
      Vector3 position;
      KCORE::Matrix4 heading;
      CarStepGridSlot(i, &position, &heading);
      // Bullet's basis has the body's axes in its columns.
      const Vector3 r = heading.GetRow3(0), u = heading.GetRow3(1), f = heading.GetRow3(2);
      const btMatrix3x3 basis(r.x, u.x, f.x, r.y, u.y, f.y, r.z, u.z, f.z);
      // The wheels' lowest point at rest length on the road.
      const float above = coupe.restLength[0] + coupe.radius[0] - coupe.mounts[0].y;
      btTransform start(basis, btVector3(position.x, position.y + above, position.z));
      motion_.push_back(std::make_unique<btDefaultMotionState>(start));
      bodies_.push_back(std::make_unique<btRigidBody>(coupe.mass, motion_.back().get(), &chassis_, inertia));
      btRigidBody* body = bodies_.back().get();
      body->setActivationState(DISABLE_DEACTIVATION);
      world_.addRigidBody(body);
      btRaycastVehicle::btVehicleTuning tuning;
      vehicles_.push_back(std::make_unique<btRaycastVehicle>(tuning, body, raycaster_.get()));
      btRaycastVehicle* v = vehicles_.back().get();
      v->setCoordinateSystem(0, 1, 2);
      world_.addAction(v);
      for (int w = 0; w < 4; ++w) {
        const Vector3& m = coupe.mounts[w];
        btWheelInfo& wheel = v->addWheel(btVector3(m.x, m.y, m.z), btVector3(0, -1, 0), btVector3(-1, 0, 0),
                                         coupe.restLength[w / 2], coupe.radius[w], tuning, w < 2);
        wheel.m_suspensionStiffness = 30.0f;
        wheel.m_wheelsDampingRelaxation = 2.3f;
        wheel.m_wheelsDampingCompression = 4.4f;
        wheel.m_frictionSlip = 1.2f;
        wheel.m_rollInfluence = 0.1f;
      }
      ports_.push_back(std::make_unique<CarStepBulletPort>(*v, coupe_));
      drivers_.push_back(CarStepDriver("Bullet", i, ports_.back().get()));
    }
  }
  ~CarStepPeer() {
    drivers_.clear();
    for (auto& v : vehicles_) world_.removeAction(v.get());
    for (auto& b : bodies_) world_.removeRigidBody(b.get());
    world_.removeRigidBody(ground_.get());
  }

  void Run(int ticks) {
    for (int n = 0; n < ticks; ++n) {
      for (size_t i = 0; i < drivers_.size(); ++i) {
        drivers_[i]->Drive(16);
        ports_[i]->Apply();
      }
      world_.stepSimulation(kTick, kSubSteps, kTick / static_cast<float>(kSubSteps));
      ++ticks_;
      for (const auto& b : bodies_) speedSum_ += b->getLinearVelocity().length();
    }
  }

  // A vehicle's sub-step casts one ray per wheel.
  CarStepWork Work() const {
    CarStepWork w;
    w.ticks = ticks_;
    w.worldSteps = worldSteps_;
    w.carSubSteps = raycaster_->rays / 4;
    for (const auto& b : bodies_) {
      const btTransform& t = b->getWorldTransform();
      w.upright += CarStepUpright(t.getBasis().getColumn(1).y()) ? 1 : 0;
      w.onRoad += CarStepOnRoad(Vector3(t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z())) ? 1 : 0;
    }
    w.speedSum = speedSum_;
    return w;
  }

 private:
  static constexpr int kSubSteps = 6;
  static void OnInternalStep(btDynamicsWorld* world, btScalar) {
    ++static_cast<CarStepPeer*>(world->getWorldUserInfo())->worldSteps_;
  }

  CarStepCoupe coupe_;
  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_;
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_;
  btTriangleMesh mesh_;
  std::unique_ptr<btBvhTriangleMeshShape> groundShape_;
  std::unique_ptr<btRigidBody> ground_;
  btBoxShape box_;
  btCompoundShape chassis_;
  std::unique_ptr<CarStepRaycaster> raycaster_;
  std::vector<std::unique_ptr<btDefaultMotionState>> motion_;
  std::vector<std::unique_ptr<btRigidBody>> bodies_;
  std::vector<std::unique_ptr<btRaycastVehicle>> vehicles_;
  std::vector<std::unique_ptr<CarStepBulletPort>> ports_;
  std::vector<std::unique_ptr<KGAME::PurePursuitDriver>> drivers_;
  uint64_t ticks_ = 0, worldSteps_ = 0;
  double speedSum_ = 0.0;
};

// Why the two sides did not do the same work; empty when they did.
std::string CarStepDivergence(const CarStepWork& ours, const CarStepWork& peer) {
  auto perTick = [](uint64_t count, uint64_t ticks, int per) {
    return ticks ? static_cast<double>(count) / static_cast<double>(ticks * static_cast<uint64_t>(per)) : 0.0;
  };
  char why[160] = {};
  if (ours.ticks == 0 || ours.ticks != peer.ticks) {
    std::snprintf(why, sizeof why, "ticks differ: %llu against %llu", static_cast<unsigned long long>(ours.ticks),
                  static_cast<unsigned long long>(peer.ticks));
  } else if (perTick(ours.worldSteps, ours.ticks, 1) != 1.0 || std::fabs(perTick(peer.worldSteps, peer.ticks, 1) - 6.0) > 0.01) {
    std::snprintf(why, sizeof why, "world steps per tick: %.3f and %.3f, not 1 and 6",
                  perTick(ours.worldSteps, ours.ticks, 1), perTick(peer.worldSteps, peer.ticks, 1));
  } else if (perTick(ours.carSubSteps, ours.ticks, kCars) != 6.0 ||
             std::fabs(perTick(peer.carSubSteps, peer.ticks, kCars) - 6.0) > 0.01) {
    std::snprintf(why, sizeof why, "sub-steps per car and tick: %.3f and %.3f, not 6",
                  perTick(ours.carSubSteps, ours.ticks, kCars), perTick(peer.carSubSteps, peer.ticks, kCars));
  } else if (ours.upright != kCars || peer.upright != kCars) {
    std::snprintf(why, sizeof why, "cars upright: %d and %d of %d", ours.upright, peer.upright, kCars);
  } else if (ours.onRoad != kCars || peer.onRoad != kCars) {
    std::snprintf(why, sizeof why, "cars on the road: %d and %d of %d", ours.onRoad, peer.onRoad, kCars);
  } else if (!(ours.MeanKmh() < 1.5 * peer.MeanKmh() && peer.MeanKmh() < 1.5 * ours.MeanKmh())) {
    std::snprintf(why, sizeof why, "mean speeds %.1f and %.1f km/h are more than 1.5 times apart", ours.MeanKmh(),
                  peer.MeanKmh());
  }
  return why;
}

void BM_CarStep8(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    CarStepOurs ours;
    CarStepPeer peer(ours.Coupe());
    BENCH::SideBySide pair(state);
    for (auto _ : state) pair.Run([&] { ours.Run(kTicksPerRun); }, [&] { peer.Run(kTicksPerRun); });
    // Per simulated tick of eight cars; realtime: simulated over taken time.
    pair.Report(kTicksPerRun, "ns_per_tick", "cars", "bullet");
    const double oursNs = state.counters["cars_ns_per_tick"];
    state.counters["realtime"] = oursNs > 0.0 ? kTick * 1e9 / oursNs : 0.0;
    const CarStepWork a = ours.Work(), b = peer.Work();
    const double ticks = static_cast<double>(a.ticks ? a.ticks : 1);
    state.counters["cars_world_steps_per_tick"] = static_cast<double>(a.worldSteps) / ticks;
    state.counters["bullet_world_steps_per_tick"] = static_cast<double>(b.worldSteps) / ticks;
    state.counters["cars_substeps_per_car_tick"] = static_cast<double>(a.carSubSteps) / (ticks * kCars);
    state.counters["bullet_substeps_per_car_tick"] = static_cast<double>(b.carSubSteps) / (ticks * kCars);
    state.counters["cars_kmh"] = a.MeanKmh();
    state.counters["bullet_kmh"] = b.MeanKmh();
    state.counters["cars_upright"] = a.upright;
    state.counters["bullet_upright"] = b.upright;
    const std::string why = CarStepDivergence(a, b);
    if (!why.empty()) state.SkipWithError(("the sides did different work: " + why).c_str());
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_CarStep8)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
