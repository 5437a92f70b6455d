// Traffic on the sample level's ground and road: lanes along the north
// straight, box vehicles on four wheels. The traffic fills its lane, brakes
// behind a stopped vehicle keeping gaps, a hit vehicle drops onto its tires
// and rolls to rest, and placing again (a level reset) puts it back. With
// the game's data the level's own trigger table fills its two lanes round
// the loop with its two vehicle types.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <string>

#include "TrafficSupport.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kengine/engine/GameClient.h"
#include "kgame/traffic/TrafficActions.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using namespace KGAME;

class TrafficSampleLevel : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    pool_ = std::make_unique<KCORE::PropertyPool>();
    KCORE::PropertyPool::MakeCurrent(pool_.get());
    savedMT_ = KCORE::GetThreadRandomMT();
    savedFast_ = KCORE::GetThreadContext()->randomState;
    KCORE::GetThreadRandomMT().Seed(3);
    KCORE::GetThreadContext()->randomState = 0;
    body_ = std::make_unique<traffictest::BoxTemplate>("Hatch", 0.9f, 0.6f, 2.1f, 1200.0f);
    loader_.bodies["data/traffic/hatch.scne"] = body_.get();
    for (float x : {-0.8f, 0.8f}) {
      for (float z : {1.4f, -1.4f}) {
        TrafficWheelTemplate w;
        w.local.SetTranslation(KCORE::Vector3(x, -0.35f, z));
        w.radius = 0.35f;
        w.offset = -0.6f - (-0.35f - 0.35f);  // the body's bottom above the wheel's
        loader_.wheels.push_back(w);
      }
    }
    // East to west along the north straight, body centres 1 above the road.
    for (int i = 0; i <= 24; ++i) {
      KVISUAL::AnimationKey k;
      k.time = 0.5f * static_cast<float>(i);
      k.position = KCORE::Vector3(60.0f - 5.0f * static_cast<float>(i), 1.0f, 75.0f);
      k.rotation = KCORE::Quaternion(0.0f, -0.70710678f, 0.0f, 0.70710678f);  // facing -x
      keys_.push_back(k);
    }
    frame_.gameTicks.tickStepMs = 16;
    frame_.gameTicks.tickTimeMs = 50000;
  }
  void TearDown() override {
    if (manager_) manager_->Release();
    manager_ = nullptr;
    body_.reset();
    KCORE::GetThreadRandomMT() = savedMT_;
    KCORE::GetThreadContext()->randomState = savedFast_;
    KCORE::PropertyPool::MakeCurrent(nullptr);
    pool_.reset();
    LevelFixture::TearDown();
  }

  TrafficGroup* MakeTraffic(uint32_t density, float despawnDistance) {
    const KCORE::PropertyPath p("Levels.sample.Traffic.North");
    auto at = [&](const char* name) { return p + KCORE::PropertyPath(name); };
    pool_->SetValue(at("GroupName"), KCORE::String("traffic_lanes"));
    pool_->SetValue(at("TrafficDensity"), static_cast<int>(density));
    pool_->SetValue(at("SpawnDelayMs"), 800);
    pool_->SetValue(at("SpeedScale"), 1.0f);
    // Braking from 10 m/s takes up to 3.1 s and some 15 m; the gap is
    // measured from nose to tail less both lengths once more.
    pool_->SetValue(at("IdealDistanceToObstacle"), 14.0f);
    pool_->SetValue(at("IdealDistanceDelta"), 2.0f);
    pool_->SetValue(at("DropToGround"), false);
    pool_->SetValue(at("DropToGroundAdjustMax"), 0.0f);
    pool_->SetValue(at("MinimumActivationCollisionMass"), 500.0f);
    pool_->SetValue(at("DespawnPlayerDistance"), despawnDistance);
    KCORE::Array<KCORE::String> list;
    list.PushBack(KCORE::String("data/traffic/hatch.scne"));
    KCORE::PropertyArray<KCORE::String> vehicles(at("Vehicles"), list);
    manager_ = new TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
    TrafficPlace lane;
    lane.keys = keys_.data();
    lane.keyCount = static_cast<int>(keys_.size());
    return manager_->AddGroup(p, 1, {lane}, loader_);
  }

  void Run(int ticks, const KCORE::Vector3* player) {
    for (int i = 0; i < ticks; ++i) {
      frame_.gameTicks.tickTimeMs += 16;
      manager_->Tick(frame_, player);
      Tick();
    }
  }

  std::vector<TrafficVehicle*> Active(TrafficGroup& g) {
    std::vector<TrafficVehicle*> out;
    for (uint32_t i = 0; i < g.GetVehicleCount(); ++i) {
      if (g.GetVehicle(i).IsActive()) out.push_back(&g.GetVehicle(i));
    }
    return out;
  }

  std::unique_ptr<KCORE::PropertyPool> pool_;
  std::unique_ptr<traffictest::BoxTemplate> body_;
  traffictest::FakeTypeLoader loader_;
  std::vector<KVISUAL::AnimationKey> keys_;
  TrafficManager* manager_ = nullptr;
  KCORE::RandomMT savedMT_;
  uint32_t savedFast_ = 0;
};

TEST_F(TrafficSampleLevel, TrafficFillsTheLaneBrakesBehindAStoppedVehicleAndIsPutBack) {
  Load();
  TrafficGroup* g = MakeTraffic(4, 1000.0f);
  ASSERT_NE(g, nullptr);
  manager_->Place(frame_);
  const uint32_t placed = g->GetActiveCount();
  EXPECT_GE(placed, 1u);
  EXPECT_LE(placed, 4u);
  // A vehicle broken down at x = -40 (key 20), stopped on the lane.
  ASSERT_TRUE(g->SpawnOnLane(frame_, g->GetLane(0), 20));
  TrafficVehicle* parked = g->GetLane(0)->GetLastSpawned();
  ASSERT_NE(parked, nullptr);
  parked->GetPath()->TogglePause();
  parked->SetAnimationTime(parked->GetPath()->GetTime());
  parked->SetState(TrafficVehicle::kStopped);
  parked->GetLane()->MoveToBack(parked);
  const KCORE::Vector3 player(0.0f, 0.0f, -75.0f);
  Run(1500, &player);
  std::vector<TrafficVehicle*> active = Active(*g);
  ASSERT_GE(active.size(), 3u) << "the lane filled up to its density";
  EXPECT_LE(active.size(), 5u) << "four by the density, and the broken-down one put there by hand";
  std::sort(active.begin(), active.end(),
            [](TrafficVehicle* a, TrafficVehicle* b) { return a->GetBody().GetPosition().x < b->GetBody().GetPosition().x; });
  EXPECT_EQ(active.front(), parked) << "nobody drove through it";
  for (size_t i = 1; i < active.size(); ++i) {
    TrafficVehicle* v = active[i];
    EXPECT_EQ(v->GetState(), TrafficVehicle::kStopped) << i;
    // Kinematic bodies pass through each other: two that braked keep a gap.
    if (!v->IsKinematic() || !active[i - 1]->IsKinematic()) continue;
    const float gap = v->GetBody().GetPosition().x - active[i - 1]->GetBody().GetPosition().x - 2.0f * 2.1f;
    EXPECT_GT(gap, 0.5f) << i;
  }
  // Placing again (what a level reset asks for) puts fresh traffic on the lane.
  manager_->Place(frame_);
  active = Active(*g);
  EXPECT_GE(active.size(), 1u);
  for (TrafficVehicle* v : active) {
    EXPECT_EQ(v->GetState(), TrafficVehicle::kDriving);
    EXPECT_TRUE(v->IsKinematic());
  }
  EXPECT_TRUE(g->GetLane(0)->GetObstacles().empty());
}

TEST_F(TrafficSampleLevel, AHitVehicleDropsOntoItsTiresAndRollsToRest) {
  Load();
  TrafficGroup* g = MakeTraffic(1, 1000.0f);
  ASSERT_NE(g, nullptr);
  manager_->Place(frame_);
  std::vector<TrafficVehicle*> active = Active(*g);
  ASSERT_EQ(active.size(), 1u);
  TrafficVehicle* v = active.front();
  ASSERT_EQ(v->GetTires().GetWheelCount(), 4u);
  Run(60, nullptr);
  EXPECT_TRUE(v->IsKinematic());
  // Stopped in its lane, then hit from behind at walking pace.
  v->GetPath()->TogglePause();
  v->SetState(TrafficVehicle::kStopped);
  // A light body or one of a category that does not count: nothing happens.
  KC::Body crate;
  crate.collisionCategory = 0x10;
  crate.mass = 5000.0f;
  KC::Contact contact;
  contact.position = v->GetBody().GetPosition();
  v->OnContact(&crate, contact);
  EXPECT_TRUE(v->IsKinematic());
  // A car's hit.
  KC::Body car;
  car.collisionCategory = TrafficVehicle::kCategoryCar;
  car.mass = 1500.0f;
  v->OnContact(&car, contact);
  EXPECT_FALSE(v->IsKinematic());
  const float startX = v->GetBody().GetPosition().x;
  v->GetBody().motion.linearVelocity = KCORE::Vector3(-1.5f, 0.0f, 0.0f);
  Run(30, nullptr);
  EXPECT_EQ(v->GetState(), TrafficVehicle::kStopped);
  EXPECT_LT(v->GetBody().GetPosition().x, startX - 0.1f) << "pushed on along the lane";
  Run(900, nullptr);
  const KC::Body& body = v->GetBody();
  EXPECT_TRUE(v->IsActive());
  EXPECT_LT(body.motion.linearVelocity.Length(), 0.2f) << "rolled to rest";
  EXPECT_LT(body.motion.angularVelocity.Length(), 0.2f);
  const KCORE::Vector3 up = body.GetTransform().GetRow3(1);
  EXPECT_GT(up.y, 0.95f) << "on its wheels";
  const float y = body.GetPosition().y;
  EXPECT_GT(y, 0.6f) << "held up by the suspension, not the box";
  EXPECT_LT(y, 1.5f);
  int touching = 0;
  for (uint32_t i = 0; i < 4; ++i) touching += v->GetTires().GetWheel(i).contact ? 1 : 0;
  EXPECT_EQ(touching, 4);
}

TEST_F(TrafficSampleLevel, TheLevelsTriggerTableFillsTheLoopWithBothVehicleTypes) {
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool_->GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const auto& d : {std::pair<const char*, const char*>{"Data.Prefab", "Data/Prefab.xml"},
                          {"Levels.sample.Trigger", "Levels/SampleTrigger.xml"},
                          {"Levels.sample.State", "Levels/SampleState.xml"},
                          {"Levels.sample.Group", "Levels/SampleTraffic.xml"}}) {
      handler->AddDatabase(KCORE::PropertyPath(d.first), d.second);
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(d.first)));
    }
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  auto triggers = std::make_unique<KVISUAL::TriggerManager>();
  auto effects = std::make_unique<KVISUAL::EffectManager>();
  KVISUAL::ScopedTriggerManager bindTriggers(triggers.get());
  KVISUAL::ScopedEffectManager bindEffects(effects.get());
  // Goes first: its components let go of their triggers while they live.
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  KVISUAL::ClientManagers::RegisterClasses(*triggers, *effects);
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"Track.PrefabManager.PrefabDatabasePath", "Data.Prefab"},
                                    {"Track.PrefabManager.LevelDatabasePath", "Levels.sample"}}) {
    KCORE::Property<KCORE::PropertyPath> p;
    p.Bind(client->GetBasePath() + KCORE::PropertyPath(name), KCORE::PropertyPath(value));
    p.Set(KCORE::PropertyPath(value));
  }
  auto* prefabs = new KVISUAL::PrefabManager(client.get(), "Track", "PrefabManager");
  manager_ = new TrafficManager(client.get(), KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  manager_->AddRef();  // the fixture releases it, the client too
  auto* classes = new TrafficTriggerActions(client.get(), KCORE::PropertyPath("Trigger"),
                                            KCORE::PropertyPath("TrafficActions"));
  classes->Init();
  // Released while the client still stands, so the component lets go of the
  // game it registered the traffic actions with (a later test's actions
  // would otherwise be made with this gone client).
  struct TrafficSampleReleaseAtEnd {
    KENGINE::GameComponent* component;
    ~TrafficSampleReleaseAtEnd() { component->Release(); }
  } releaseClasses{classes};
  manager_->Init();
  Load();
  prefabs->LoadAll();
  ASSERT_EQ(manager_->GetGroupCount(), 1) << "the level's traffic action";
  EXPECT_TRUE(manager_->GetMessages().empty()) << manager_->GetMessages().front();
  TrafficGroup& g = manager_->GetGroup(0);
  ASSERT_EQ(g.GetLaneCount(), 2u) << "the inner and the outer lane";
  // Both lanes run once round the loop and end where they start.
  for (uint32_t i = 0; i < g.GetLaneCount(); ++i) {
    const TrafficLane& lane = *g.GetLane(i);
    ASSERT_EQ(lane.GetKeyCount(), 8) << i;
    const KVISUAL::AnimationKey& first = lane.GetKeys()[0];
    const KVISUAL::AnimationKey& last = lane.GetKeys()[7];
    EXPECT_LT((first.position - last.position).Length(), 1e-4f) << i;
    EXPECT_GT(last.time, 50.0f) << i;
  }
  triggers->LinkAll();
  const KVISUAL::Trigger* raceStart = triggers->FindTrigger("Levels.sample.Trigger.RaceStart");
  ASSERT_NE(raceStart, nullptr);
  manager_->SyncFrame(frame_);
  triggers->FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame_);
  manager_->SyncFrame(frame_);
  EXPECT_GE(g.GetActiveCount(), 2u) << "placed on the loop at the start";

  const KCORE::Vector3 player(0.0f, 0.0f, -75.0f);
  Run(2500, &player);  // 40 simulated seconds
  std::vector<TrafficVehicle*> active = Active(g);
  ASSERT_EQ(g.GetTypes().size(), 2u);
  EXPECT_GE(active.size(), 6u) << "the loop fills up to its density of 8";
  EXPECT_LE(active.size(), 8u);
  int perLane[2] = {};
  for (TrafficVehicle* v : active) {
    for (int i = 0; i < 2; ++i) perLane[i] += v->GetLane() == g.GetLane(static_cast<uint32_t>(i));
    // On the road of the loop: between 70 and 80 out on x or z.
    const KCORE::Vector3 p = v->GetBody().GetPosition();
    const float out = std::max(std::fabs(p.x), std::fabs(p.z));
    EXPECT_GT(out, 70.0f) << v->GetName().c_str();
    EXPECT_LT(out, 80.0f) << v->GetName().c_str();
    // Its body stands above the lane on the road as high as in its scene.
    const bool van = std::string(v->GetName().c_str()).find("traffic_van") != std::string::npos;
    const float lifted = g.GetTypes()[van ? 1 : 0].body->GetStoredPosition().y;
    EXPECT_NEAR(p.y, 0.05f + lifted, 0.1f) << v->GetName().c_str();
  }
  EXPECT_GE(perLane[0], 1);
  EXPECT_GE(perLane[1], 1);
  // Both converted types load (a body and four wheels) and the van keeps to
  // its limit of two.
  ASSERT_EQ(g.GetTypes().size(), 2u);
  for (const TrafficVehicleType& type : g.GetTypes()) {
    EXPECT_NE(type.body, nullptr) << type.name;
    EXPECT_EQ(type.wheels.size(), 4u) << type.name;
  }
  EXPECT_NE(g.GetTypes()[1].name.find("traffic_van"), std::string::npos);
  EXPECT_LE(g.GetTypes()[1].created, 2u);
  EXPECT_GE(g.GetTypes()[0].created + g.GetTypes()[1].created, static_cast<uint32_t>(active.size()));
  for (const std::string& m : manager_->GetMessages()) ADD_FAILURE() << m;
  manager_->Clear();
  prefabs->Unload();
}

}  // namespace
