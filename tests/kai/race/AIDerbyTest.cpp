// Whole derbies of six AIv1 derby drivers in the sample level's arena (the
// sample derby event's centre and radius): the cars leave the grid backing
// off into the arena, pick victims, ram them, back off again when slowed,
// and are knocked out one by one by the hits they take until the derby
// ends; the pause menu's pair stops and restarts them; the same seed
// drives the same derby.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "../../kgame/car/CarTestData.h"
#include "kai/race/AIDerbyDrivers.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/MathRandom.h"
#include "kcollide/world/World.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/race/state/RaceStatus.h"
#include "kvisual/LevelFixture.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// The race rules' damage as the derby sees it: a car whose speed jumps by
// more than a hard knock in one tick while another car touches it loses
// health by the size of the jump; at none left the rules take it out of
// play (the kill request the derby rules count). The companion also plays
// the pause menu: the drivers are disabled for a stretch and enabled again.
class DerbyKnockouts : public KGAME::HeadlessRaceCompanions {
 public:
  static constexpr float kKnock = 3.0f;       // m/s in one tick
  static constexpr float kHealthPerMs = 0.04f;  // health per m/s beyond the knock

  explicit DerbyKnockouts(KAI::AIDerbyDrivers* drivers, int pauseAtMs, int pauseForMs)
      : drivers_(drivers), pauseAtMs_(pauseAtMs), pauseForMs_(pauseForMs) {}

  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override {
    cars_.clear();
    for (std::size_t i = 0; i < cars.size(); ++i) {
      char path[32];
      std::snprintf(path, sizeof path, "Cars.Car%zu.RaceStatus", i);
      Tracked t;
      t.car = cars[i].car;
      t.status = dynamic_cast<KGAME::PlayerRaceStatus*>(client->GetComponent(PropertyPath(path)));
      if (t.car == nullptr || t.status == nullptr) return false;
      t.velocity = t.car->GetVelocity();
      cars_.push_back(t);
    }
    return true;
  }

  void Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override {
    if (raceStarted && !raceFinished) raceMs_ += static_cast<int>(frame.gameTicks.tickStepMs);
    for (std::size_t i = 0; i < cars_.size(); ++i) {
      Tracked& t = cars_[i];
      const Vector3 v = t.car->GetVelocity();
      const float jump = (v - t.velocity).Length();
      t.velocity = v;
      if (!raceStarted || raceFinished || t.killed) continue;
      if (!(jump > kKnock) || !Touching(i)) continue;
      ++hits;
      t.health -= (jump - kKnock) * kHealthPerMs;
      if (t.health <= 0.0f) {
        t.killed = true;
        t.status->RequestKill();
        ++knockouts;
      }
    }
    // The pause menu.
    if (drivers_ && pauseForMs_ > 0) {
      if (!paused_ && !resumed_ && raceMs_ >= pauseAtMs_) {
        paused_ = true;
        drivers_->DisableAll();
      }
      if (paused_ && raceMs_ >= pauseAtMs_ + pauseForMs_ - 500) {
        // The last half second of the pause: everybody has stopped.
        for (const Tracked& t : cars_) pausedTopSpeed = std::max(pausedTopSpeed, t.car->GetVelocity().Length());
      }
      if (paused_ && raceMs_ >= pauseAtMs_ + pauseForMs_) {
        paused_ = false;
        resumed_ = true;
        drivers_->EnableAll();
      }
      if (resumed_ && raceMs_ < pauseAtMs_ + pauseForMs_ + 4000) {
        for (const Tracked& t : cars_) {
          if (!t.killed) resumedTopSpeed = std::max(resumedTopSpeed, t.car->GetVelocity().Length());
        }
      }
    }
  }

  int hits = 0;
  int knockouts = 0;
  float pausedTopSpeed = 0.0f;
  float resumedTopSpeed = 0.0f;
  bool Paused() const { return resumed_; }

 private:
  struct Tracked {
    KGAME::Car* car = nullptr;
    KGAME::PlayerRaceStatus* status = nullptr;
    Vector3 velocity;
    float health = 1.0f;
    bool killed = false;
  };
  bool Touching(std::size_t i) const {
    for (std::size_t j = 0; j < cars_.size(); ++j) {
      if (j != i && (cars_[j].car->GetPosition() - cars_[i].car->GetPosition()).LengthSquared() < 36.0f) return true;
    }
    return false;
  }

  KAI::AIDerbyDrivers* drivers_;
  int pauseAtMs_;
  int pauseForMs_;
  int raceMs_ = 0;
  bool paused_ = false;
  bool resumed_ = false;
  std::vector<Tracked> cars_;
};

class AIDerbyTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    savedRandom_ = KCORE::GetThreadRandomMT();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image_);
    LoadSampleData();
  }
  void TearDown() override {
    image_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    KCORE::GetThreadRandomMT() = savedRandom_;
    LevelFixture::TearDown();
  }
  // The sample profiles and the sample derby's arena, read through a pool
  // of their own.
  void LoadSampleData() {
    KCORE::PropertyPool* outer = KCORE::PropertyPool::GetCurrent();
    {
      KCORE::PropertyPool pool;
      KCORE::PropertyPool::MakeCurrent(&pool);
      KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
      handler->SetFolder(KLIB_TEST_DATA_DIR "/database");
      handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
      auto profiles = handler->LoadDatabase(PropertyPath("Data.AIProfiles"), "Data/AIProfiles.xml");
      auto events = handler->LoadDatabase(PropertyPath("Data.DevLauncher"), "Data/DevLauncher.xml");
      for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
        handler->Update(handler->GetLoadingLocker());
        std::this_thread::yield();
      }
      for (const char* table : {"Data.AIProfiles.Profile0", "Data.AIProfiles.Profile1", "Data.AIProfiles.Profile2",
                                "Data.AIProfiles.Profile3"}) {
        KAI::AIv1ProfileValues values;
        if (KAI::ReadAIv1ProfileTable(PropertyPath(table), &values) == 0) profiles_.push_back(values);
      }
      const Vector3* centre =
          pool.GetValuePtr<Vector3>(PropertyPath("Data.DevLauncher.Events.SampleDerby.AI.Arena.Center"));
      const float* radius = pool.GetValuePtr<float>(PropertyPath("Data.DevLauncher.Events.SampleDerby.AI.Arena.Radius"));
      if (centre && radius) {
        arenaCentre_ = *centre;
        arenaRadius_ = *radius;
        arenaFound_ = true;
      }
    }
    KCORE::PropertyPool::MakeCurrent(outer);
  }
  KAI::AIDerbyDrivers::Settings DriverSettings(bool trace) const {
    KAI::AIDerbyDrivers::Settings s;
    s.profiles = profiles_;
    s.arenaCentre = arenaCentre_;
    s.arenaRadius = arenaRadius_;
    s.trace = trace;
    return s;
  }
  KGAME::HeadlessRaceResult Run(KGAME::HeadlessRaceOptions options, KAI::AIDerbyDrivers& drivers,
                                KGAME::HeadlessRaceCompanions* companions, uint32_t seed) {
    KGAME::HeadlessRaceResult result;
    KCORE::PropertyPool pool;
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      KC::World world;
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KGAME::Track track(nullptr, PropertyPath(), PropertyPath("Track"));
      track.SetWorld(&world);
      KVISUAL::SceneEntry entry;
      entry.scene = kvisual_test::kSampleScene;
      if (!track.LoadScenes(&entry, 1) || !track.BuildCourse()) {
        result.error = "the sample level did not load";
      } else {
        KCORE::GetThreadRandomMT().Seed(seed);
        options.drivers = &drivers;
        options.companions = companions;
        result = KGAME::RunHeadlessRace(options, image_->GetRoot(), &world, &track, [&world](KENGINE::FrameRecord& f) {
          world.Step(f);
          world.EndFrame(f);
        });
      }
    }
    KCORE::PropertyPool::MakeCurrent(&pool_);
    return result;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::vector<KAI::AIv1ProfileValues> profiles_;
  Vector3 arenaCentre_;
  float arenaRadius_ = 0.0f;
  bool arenaFound_ = false;
  KCORE::RandomMT savedRandom_;
};

TEST_F(AIDerbyTest, SixCarsHuntRamAndKnockEachOtherOutUntilTheDerbyEnds) {
  ASSERT_TRUE(arenaFound_) << "the sample derby event has no arena";
  ASSERT_FALSE(profiles_.empty());
  KAI::AIDerbyDrivers drivers(DriverSettings(false));
  DerbyKnockouts knockouts(&drivers, 20000, 3000);
  KGAME::HeadlessRaceOptions options;
  options.gameMode = 4;
  options.cars = 6;
  options.derbyTimerMs = 150000;
  options.maxRaceMs = 200000;
  const KGAME::HeadlessRaceResult result = Run(options, drivers, &knockouts, 4242);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.raceFinished);
  const auto& records = drivers.GetRecords();
  ASSERT_EQ(records.size(), 6u);
  int ramRuns = 0, backOffs = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KAI::AIDerbyDrivers::CarRecord& r = records[i];
    std::printf("car %zu: victims %d, rams %d, back-offs %d, top speed %.1f m/s, driven %d ticks\n", i,
                r.victimsPicked, r.ramRuns, r.backOffs, r.topSpeed, r.drivenTicks);
    EXPECT_GE(r.victimsPicked, 1) << "car " << i;
    EXPECT_GE(r.backOffs, 1) << "car " << i;
    EXPECT_GT(r.topSpeed, 8.0f) << "car " << i;
    ramRuns += r.ramRuns;
    backOffs += r.backOffs;
  }
  std::printf("hits %d, knock-outs %d, derby over after %d ticks, death order:", knockouts.hits, knockouts.knockouts,
              result.raceTicks);
  for (int id : result.deathOrder) std::printf(" %d", id);
  std::printf("\npaused top speed %.2f m/s, after the pause %.1f m/s\n", knockouts.pausedTopSpeed,
              knockouts.resumedTopSpeed);
  // Backing off again after being slowed, beyond each car's first.
  EXPECT_GT(backOffs, static_cast<int>(records.size()));
  EXPECT_GT(knockouts.hits, 10);
  // The hits put cars out of play, in the order the rules record.
  EXPECT_GE(knockouts.knockouts, 2);
  const auto out = std::count_if(result.deathOrder.begin(), result.deathOrder.end(), [](int id) { return id != 9999; });
  EXPECT_EQ(static_cast<int>(out), knockouts.knockouts);
  // Paused: the cars stood; resumed: they drive again.
  ASSERT_TRUE(knockouts.Paused());
  EXPECT_LT(knockouts.pausedTopSpeed, 2.0f);
  EXPECT_GT(knockouts.resumedTopSpeed, 6.0f);
  // Somebody lined up on a slow car at speed and rammed it.
  EXPECT_GE(ramRuns, 1);
}

TEST_F(AIDerbyTest, TheSameSeedDrivesTheSameDerbyAndAnotherSeedAnother) {
  KGAME::HeadlessRaceOptions options;
  options.gameMode = 4;
  options.cars = 6;
  options.derbyTimerMs = 12000;
  std::vector<std::vector<uint64_t>> traces;
  for (uint32_t seed : {5u, 5u, 6u}) {
    KAI::AIDerbyDrivers drivers(DriverSettings(true));
    DerbyKnockouts knockouts(nullptr, 0, 0);
    const KGAME::HeadlessRaceResult result = Run(options, drivers, &knockouts, seed);
    ASSERT_TRUE(result.ok) << result.error;
    traces.push_back(drivers.GetTrace());
  }
  ASSERT_GT(traces[0].size(), 100u);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_NE(traces[0], traces[2]);
}

}  // namespace
