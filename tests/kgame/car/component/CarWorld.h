#pragma once
// Cars built in code from the sample database's car tables, in a rigid-body
// world, ticked in the game's update order: controllers (the test), the
// car's Forces, the world's step, the car's sub-steps.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "../CarTestData.h"
#include "../../../kcollide/world/SceneFixture.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/model/CarModel.h"

namespace cartest {

using KCORE::Matrix4;
using KCORE::Vector3;

// Rows side, up, forward for a heading (radians, 0 along +z).
inline Matrix4 Heading(float angle) {
  Matrix4 m;
  const float s = std::sin(angle), c = std::cos(angle);
  m.SetRow3(0, Vector3(c, 0.0f, -s));
  m.SetRow3(1, Vector3(0.0f, 1.0f, 0.0f));
  m.SetRow3(2, Vector3(s, 0.0f, c));
  return m;
}

// The inputs a controller would write, with an automatic gearbox: forward
// gears from the gearbox's choice, or reverse.
struct Inputs {
  float throttle = 0.0f, brake = 0.0f, handBrake = 0.0f, steering = 0.0f;
  bool reverse = false;
};

inline void Drive(KGAME::Car& car, const Inputs& in) {
  car.SetThrottle(in.throttle);
  car.SetBrake(in.brake);
  car.SetHandBrake(in.handBrake);
  car.SetSteering(in.steering);
  KGAME::Drivetrain& d = car.GetDrivetrain();
  if (d.IsShifting()) return;
  const int gear = in.reverse ? -1 : (in.throttle > 0.0f || d.GetTargetGear() > 0 ? d.gearbox.ShouldShift() : 0);
  if (gear != d.GetTargetGear() && !(gear == 0 && d.GetTargetGear() > 0)) d.RequestGear(gear, false);
}

class CarWorld {
 public:
  explicit CarWorld(bool floor = true, float floorHalf = 400.0f) : scene_(floor, 0.0f, floorHalf) {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    image_ = BuildDb(SampleListing());
    world_ = &scene_.world;
  }
  // Cars in a world of someone else's, stepped by the given routine.
  CarWorld(KC::World& world, std::function<void(KENGINE::FrameRecord&)> step) : CarWorld(false) {
    world_ = &world;
    step_ = std::move(step);
  }
  ~CarWorld() {
    forces_.clear();
    cars_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  CarWorld(const CarWorld&) = delete;
  CarWorld& operator=(const CarWorld&) = delete;

  KC::World& World() { return *world_; }
  KCTEST::Scene& Scene() { return scene_; }

  // A car of the type placed at the position, heading along +z, unless the
  // placement is skipped (the car then stands where Assemble left it).
  KGAME::Car* AddCar(const char* type = "Data.Cars.Coupe", Vector3 at = Vector3(0.0f, 0.0f, 0.0f),
                     float heading = 0.0f, float speed = 0.0f, bool place = true) {
    KGAME::Car* car = Build(type, nullptr, 0);
    if (place) car->ResetAt(at, Heading(heading), speed);
    return car;
  }

  // A car of the type built as the program builds it: its shape from its
  // vehicle record, the record's origin at the setup's centre of mass; it
  // drives on the given setup (1: the AI's). The caller keeps the record
  // registry and files open.
  KGAME::Car* AddModelCar(const char* type, const char* record, int setup = 0,
                          Vector3 at = Vector3(0.0f, 0.0f, 0.0f), float heading = 0.0f, float speed = 0.0f) {
    KGAME::Car* car = Build(type, record, setup);
    car->ResetAt(at, Heading(heading), speed);
    return car;
  }

  KGAME::Car& CarAt(size_t i) { return *cars_[i]; }
  KGAME::CarForces& ForcesAt(size_t i) { return *forces_[i]; }
  KENGINE::FrameRecord& NextFrame() {
    frame_.gameTicks.tickStepMs = 16;
    frame_.gameTicks.tickTimeMs += 16;
    frame_.gameTicks.tickStepSeconds = 0.016f;
    return frame_;
  }
  size_t Count() const { return cars_.size(); }

  // One tick in the update order.
  void Tick() {
    NextFrame();
    for (auto& car : cars_) car->BeginFrame(frame_);
    for (auto& f : forces_) f->Update(frame_);
    if (step_) {
      step_(frame_);
    } else {
      World().Step(frame_);
      World().EndFrame(frame_);
    }
    for (auto& car : cars_) car->Update(frame_);
    for (auto& car : cars_) car->EndFrame(frame_);
  }
  const KENGINE::FrameRecord& Frame() const { return frame_; }

 private:
  // The car of the type with both setups, built from the vehicle record when
  // one is named (else the default shape), with its Forces, unplaced.
  KGAME::Car* Build(const char* type, const char* record, int setup) {
    auto first = std::make_unique<KGAME::CarPhysicsSetup>();
    auto second = std::make_unique<KGAME::CarPhysicsSetup>();
    EXPECT_TRUE(first->LoadFrom(image_->GetRoot(), type, 0, "", ""));
    EXPECT_TRUE(second->LoadFrom(image_->GetRoot(), type, 1, "", ""));
    EXPECT_TRUE(first->ApplyUpgrades());
    EXPECT_TRUE(second->ApplyUpgrades());
    KGAME::CarShape shape;
    std::unique_ptr<KGAME::CarModel> model;
    if (record) {
      model = std::make_unique<KGAME::CarModel>();
      KGAME::CarModelOptions options;
      options.originOffset = first->CenterOfMass;
      std::string why;
      EXPECT_TRUE(model->Assemble(record, options, &why)) << why;
      shape = KGAME::Car::ShapeFromModel(*model, *first);
    }
    const int index = static_cast<int>(cars_.size());
    char name[16];
    std::snprintf(name, sizeof name, "Car%d", index);
    cars_.push_back(std::make_unique<KGAME::Car>(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name)));
    KGAME::Car* car = cars_.back().get();
    EXPECT_TRUE(car->Assemble(std::move(first), std::move(second), shape, &World()));
    if (model) car->SetModel(std::move(model));
    if (setup != 0) car->ApplySetup(setup, true);
    forces_.push_back(std::make_unique<KGAME::CarForces>(nullptr, KCORE::PropertyPath("Cars") + KCORE::PropertyPath(name),
                                                         KCORE::PropertyPath("Forces")));
    forces_.back()->Bind(car, &World());
    return car;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  KCTEST::Scene scene_;
  KC::World* world_ = nullptr;
  std::function<void(KENGINE::FrameRecord&)> step_;
  std::vector<std::unique_ptr<KGAME::Car>> cars_;
  std::vector<std::unique_ptr<KGAME::CarForces>> forces_;
  KENGINE::FrameRecord frame_;
};

inline bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace cartest
