/*
 * Lets traffic groups run on a bare physics world, without a level or vehicle records on disk. A
 * test writes a group's parameters into the property pool, reads them back through the real
 * parameter reader, and uses straight lanes of keys with box templates handed out by name. Each
 * tick then moves one shared frame record forward and passes it to the group and the world in
 * turn. Setup replaces the current property pool and the thread's random state, so teardown has to
 * undo both.
 */
#pragma once
// A small traffic fixture: a property pool for the group parameters, a
// rigid-body world, a box body template, a loader of vehicle types by name,
// and straight lanes along z.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/container/Array.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficLane.h"
#include "kgame/traffic/TrafficVehicle.h"
#include "kvisual/object/DynamicObject.h"

namespace traffictest {

// Types by name; names not listed are missing records.
class FakeTypeLoader : public KGAME::TrafficTypeLoader {
 public:
  // A miss sets only the error, leaving out untouched and loads uncounted. Types that are found
  // all share the one wheel list.
  bool Load(const std::string& name, KGAME::TrafficVehicleType& out, std::string& error) override {
    auto it = bodies.find(name);
    if (it == bodies.end()) {
      error = "no such record";
      return false;
    }
    out.body = it->second;
    out.wheels = wheels;
    ++loads;
    return true;
  }
  // Plain pointers: whoever fills the map owns the templates and must keep them alive while loaded
  // types use them.
  std::map<std::string, KVISUAL::DynamicObject*> bodies;
  std::vector<KGAME::TrafficWheelTemplate> wheels;
  int loads = 0;
};

// A body template with a box of the given half extents.
class BoxTemplate : public KVISUAL::DynamicObject {
 public:
  BoxTemplate(const char* name, float hx, float hy, float hz, float mass) {
    const float box[6] = {0.0f, 0.0f, 0.0f, hx, hy, hz};
    shape_ = std::make_unique<KC::kpShapeBox>(box);
    GetBody().shape = shape_.get();
    GetBody().mass = mass;
    // Must agree with mass, so mass may not be zero; 2000 gives 0.0005.
    GetBody().motion.inverseMass = 1.0f / mass;
    // The inertia is fixed at one per axis, not derived from the box or its mass.
    GetBody().unitInertia = KCORE::Vector3(1.0f, 1.0f, 1.0f);
    GetBody().motion.inverseInertia = KCORE::Vector3(1.0f, 1.0f, 1.0f);
    GetBody().collisionCategory = 0x10;
    GetBody().collisionMask = 0xFFFFFFFFu;
    SetName(name);
  }

 private:
  // Owns the shape, as the body is given just the plain pointer.
  std::unique_ptr<KC::kpShapeBox> shape_;
};

class TrafficFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = std::make_unique<KCORE::PropertyPool>();
    KCORE::PropertyPool::MakeCurrent(pool_.get());
    world_ = std::make_unique<KC::World>();
    // One step in three forms that must agree: 0.016 s, 1 / 0.016 = 62.5 a second, and 16 ms. The
    // frame's tickStepMs and the 16 in Tick have to match them too.
    world_->SetStepLength(0.016f);
    world_->SetStepRate(62.5f);
    world_->SetStepLengthMs(16);
    // Both random states are saved before Seed overwrites them.
    savedMT_ = KCORE::GetThreadRandomMT();
    savedFast_ = KCORE::GetThreadContext()->randomState;
    Seed(7);
    sedan_ = std::make_unique<BoxTemplate>("Sedan", 0.9f, 0.7f, 2.2f, 1200.0f);
    van_ = std::make_unique<BoxTemplate>("Van", 1.0f, 1.0f, 2.6f, 2000.0f);
    loader_.bodies["data/traffic/sedan.scne"] = sedan_.get();
    loader_.bodies["data/traffic/van.scne"] = van_.get();
    frame_.gameTicks.tickStepMs = 16;
    frame_.gameTicks.tickTimeMs = 100000;
  }
  void TearDown() override {
    sedan_.reset();
    van_.reset();
    world_.reset();
    KCORE::GetThreadRandomMT() = savedMT_;
    KCORE::GetThreadContext()->randomState = savedFast_;
    // Detached before the pool is destroyed, so the current pool never points at freed memory.
    KCORE::PropertyPool::MakeCurrent(nullptr);
    pool_.reset();
  }

  // Makes both generators repeatable; the seed reaches the first, while the second restarts from
  // 0.
  static void Seed(uint32_t seed) {
    KCORE::GetThreadRandomMT().Seed(seed);
    KCORE::GetThreadContext()->randomState = 0;
  }

  // Writes a group's parameters under the path.
  void WriteGroup(const char* path, uint32_t density, std::vector<std::string> vehicles, uint32_t spawnDelayMs = 500,
                  float idealDistance = 4.0f, float despawnDistance = 100.0f) {
    const KCORE::PropertyPath p(path);
    auto at = [&](const char* name) { return p + KCORE::PropertyPath(name); };
    pool_->SetValue(at("GroupName"), KCORE::String("lanes"));
    pool_->SetValue(at("TrafficDensity"), static_cast<int>(density));
    pool_->SetValue(at("SpawnDelayMs"), static_cast<int>(spawnDelayMs));
    pool_->SetValue(at("SpeedScale"), 1.0f);
    pool_->SetValue(at("IdealDistanceToObstacle"), idealDistance);
    pool_->SetValue(at("IdealDistanceDelta"), 0.0f);
    pool_->SetValue(at("DropToGround"), false);
    pool_->SetValue(at("DropToGroundAdjustMax"), 0.0f);
    pool_->SetValue(at("MinimumActivationCollisionMass"), 500.0f);
    pool_->SetValue(at("DespawnPlayerDistance"), despawnDistance);
    KCORE::Array<KCORE::String> list;
    for (const std::string& v : vehicles) list.PushBack(KCORE::String(v.c_str()));
    // Constructing this handle passes the list on to the Vehicles path, so the local matters
    // though nothing reads it afterwards.
    KCORE::PropertyArray<KCORE::String> handle(at("Vehicles"), list);
  }

  // Call WriteGroup for the same path first. A failed read fails the test but does not stop it,
  // and params come back as the reader left them.
  KGAME::TrafficGroupParams Params(const char* path) {
    KGAME::TrafficGroupParams params;
    std::string error;
    EXPECT_TRUE(KGAME::ReadTrafficGroupParams(KCORE::PropertyPath(path), KCORE::PropertyPath(), params, error))
        << error;
    return params;
  }

  // A straight lane along +z at x: keys every 10 m, one a second.
  static std::vector<KVISUAL::AnimationKey> StraightKeys(int count, float spacing = 10.0f, float seconds = 1.0f) {
    // Speed is spacing over seconds: three keys with the defaults have times 0, 1, 2 and z 0, 10,
    // 20, so 10 m/s.
    std::vector<KVISUAL::AnimationKey> keys(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      keys[static_cast<size_t>(i)].time = seconds * static_cast<float>(i);
      keys[static_cast<size_t>(i)].position = KCORE::Vector3(0.0f, 0.0f, spacing * static_cast<float>(i));
    }
    return keys;
  }
  // The place points into the caller's vector, which must outlive it and not be resized; a
  // temporary would dangle.
  static KGAME::TrafficPlace Place(const std::vector<KVISUAL::AnimationKey>& keys, float x, float z = 0.0f) {
    KGAME::TrafficPlace p;
    p.keys = keys.data();
    p.keyCount = static_cast<int>(keys.size());
    p.world.SetTranslation(KCORE::Vector3(x, 0.5f, z));
    return p;
  }

  // The clock moves first, then the group updates, so the world steps what the group set this
  // tick. A 500 ms delay spans 32 ticks, since 31 make just 496 ms.
  void Tick(KGAME::TrafficGroup& group, const KCORE::Vector3* player, int count = 1) {
    for (int i = 0; i < count; ++i) {
      frame_.gameTicks.tickTimeMs += 16;
      group.Update(frame_, player);
      world_->Step(frame_);
      world_->EndFrame(frame_);
    }
  }

  std::unique_ptr<KCORE::PropertyPool> pool_;
  std::unique_ptr<KC::World> world_;
  std::unique_ptr<BoxTemplate> sedan_;
  std::unique_ptr<BoxTemplate> van_;
  FakeTypeLoader loader_;
  KENGINE::FrameRecord frame_{};
  KCORE::RandomMT savedMT_;
  uint32_t savedFast_ = 0;
};

}  // namespace traffictest
