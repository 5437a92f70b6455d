// The client's per-player trackers and their servers' mirrors: contact runs,
// the rotation window after a hit, the rival the server names, the damage
// protection while the AI drives; and the car companions that follow the
// car's contacts (who hurt whom, reset objects).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../car/component/CarWorld.h"
#include "LinkedCarsTest.h"
#include "kcore/math/DetMath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/damage/DamageProtection.h"
#include "kgame/damage/DamageTracker.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/damage/PlayerTrackers.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/ResetObjectTracker.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Quaternion;

class PlayerTrackersTest : public damagetest::LinkedCarsTest {
 protected:
  void SetUp() override {
    LinkedCarsTest::SetUp();
    pool_.SetValue(PropertyPath("Settings.RivalTime"), 5000);
    pool_.SetValue(PropertyPath("Server.Cars.Car0.RivalTracker.TimePath"), KCORE::String("Settings.RivalTime"));
  }
};

TEST_F(PlayerTrackersTest, ContactRunsCountGapsOfUpToASecondAndTheServerReadsThem) {
  auto* server = Make<KGAME::ServerPlayerContactTracker>(server_.get(), "ContactTracker");
  auto* client = Make<KGAME::PlayerContactTracker>(client_.get(), "ContactTracker");
  // After Init (a reset) every car reads as long untouched.
  EXPECT_EQ(client->TimeSinceContact(5), KGAME::PlayerContactTracker::kResetMs);
  struct Case {
    int gapMs;
    int run;
  };
  const Case cases[] = {{0, 1}, {1000, 2}, {500, 3}, {1001, 1}, {16, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapMs);
    if (c.gapMs > 0) client->Update(Tick(c.gapMs));
    client->OnCarContact(3);
    EXPECT_EQ(client->ContactCount(3), c.run);
    EXPECT_EQ(client->TimeSinceContact(3), 0);
  }
  client->Update(Tick(40));
  // Indices without an entry change nothing.
  client->OnCarContact(24);
  client->OnCarContact(-1);
  EXPECT_EQ(client->ContactCount(24), 0);
  link_->Pump();
  EXPECT_EQ(server->ContactCount(3), 2);
  EXPECT_EQ(server->TimeSinceContact(3), 40);
  // A reset keeps the runs but forgets the times.
  client->Reset(Tick(0));
  EXPECT_EQ(client->TimeSinceContact(3), KGAME::PlayerContactTracker::kResetMs);
  EXPECT_EQ(client->ContactCount(3), 2);
  client->OnCarContact(3);
  EXPECT_EQ(client->ContactCount(3), 1);
}

TEST_F(PlayerTrackersTest, TheRotationWindowEndsPastThreeSecondsAndReportsTheTotal) {
  auto* server = Make<KGAME::ServerPlayerMotionTracker>(server_.get(), "MotionTracker");
  auto* client = Make<KGAME::PlayerMotionTracker>(client_.get(), "MotionTracker");
  std::vector<float> reported;
  struct Ears {
    std::vector<float>* out;
    void Heard(int car, float x, float y, float z) {
      out->insert(out->end(), {static_cast<float>(car), x, y, z});
    }
  } ears{&reported};
  server->rotationReported.Subscribe(KENGINE::Event::Bind(&ears, &Ears::Heard));

  // A spin about y of 0.01 rad a tick, 100 ms ticks: the window closes on
  // the 31st tick (3100 ms > 3000), not on the 30th.
  const float half = 0.005f;
  auto yaw = [&](int ticks) {
    const float a = half * static_cast<float>(ticks);
    return Quaternion{0.0f, KCORE::DetMath::Sin(a), 0.0f, KCORE::DetMath::Cos(a)};
  };
  client->StartFrom(yaw(0));
  int closedAt = 0;
  for (int t = 1; t <= 40 && !closedAt; ++t) {
    if (t == 10) client->StartFrom(yaw(99));  // a second hit does not restart the window
    if (client->Step(yaw(t), 100)) closedAt = t;
  }
  EXPECT_EQ(closedAt, 31);
  EXPECT_FALSE(client->IsTracking());
  EXPECT_NEAR(client->GetTotal().y, 0.31f, 1e-4f);
  EXPECT_NEAR(client->GetTotal().x, 0.0f, 1e-6f);
  link_->Pump();
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0], 0.0f);
  EXPECT_NEAR(reported[2], 0.31f, 1e-4f);

  // The angles of single turns about each axis.
  struct Turn {
    Quaternion q;
    float x, y, z;
  };
  const float s = KCORE::DetMath::Sin(0.25f), c = KCORE::DetMath::Cos(0.25f);
  const Turn turns[] = {{{s, 0, 0, c}, 0.5f, 0, 0}, {{0, s, 0, c}, 0, 0.5f, 0}, {{0, 0, s, c}, 0, 0, 0.5f}};
  for (const Turn& t : turns) {
    const KCORE::Vector3 e = KGAME::PlayerMotionTracker::EulerAngles(t.q);
    EXPECT_NEAR(e.x, t.x, 1e-5f);
    EXPECT_NEAR(e.y, t.y, 1e-5f);
    EXPECT_NEAR(e.z, t.z, 1e-5f);
  }
  // Past the pole asin's argument rounds above 1: still a number.
  EXPECT_FALSE(std::isnan(KGAME::PlayerMotionTracker::EulerAngles({0.0f, 0.70710683f, 0.0f, 0.70710683f}).y));
}

TEST_F(PlayerTrackersTest, TheServersRivalReachesTheClientAndColoursItsFrags) {
  auto* server = Make<KGAME::ServerPlayerRivalTracker>(server_.get(), "RivalTracker");
  auto* client = Make<KGAME::PlayerRivalTracker>(client_.get(), "RivalTracker");
  std::vector<int> heard;
  struct Ears {
    std::vector<int>* out;
    void Heard(int rival) { out->push_back(rival); }
  } ears{&heard};
  client->rivalChanged.Subscribe(KENGINE::Event::Bind(&ears, &Ears::Heard));
  EXPECT_EQ(client->GetRivalCarId(), -1);
  server->SetRival(2);
  link_->Pump();
  EXPECT_EQ(client->GetRivalCarId(), 2);
  EXPECT_EQ(heard, std::vector<int>{2});
  // The frag tracker finds the rival by its path and marks the frag.
  auto* frags = Make<KGAME::FragTracker>(client_.get(), "FragTracker");
  frags->OnAddFrag(2, false, false);
  EXPECT_EQ(frags->GetLastInfo().kind, KGAME::FragInfo::kKindRival);
  frags->OnAddFrag(1, false, false);
  EXPECT_EQ(frags->GetLastInfo().kind, KGAME::FragInfo::kKindNormal);
  // The timer runs out on the server, which tells the client.
  for (int t = 0; t < 6; ++t) server->Update(Tick(1000));
  link_->Pump();
  EXPECT_EQ(client->GetRivalCarId(), -1);
  server->SetRival(1);
  link_->Pump();
  client->Reset(Tick(0));
  EXPECT_EQ(client->GetRivalCarId(), -1);
}

TEST_F(PlayerTrackersTest, TheAIsHoldOnAHumanCarProtectsItOnTheServer) {
  auto* protection = Make<KGAME::ServerDamageProtection>(server_.get(), "DamageProtection");
  auto* relay = Make<KGAME::ServerCutsceneProtection>(server_.get(), "CutsceneProtection");
  relay->protectionSet.Subscribe(KENGINE::Event::Bind(protection, &KGAME::ServerDamageProtection::SetEnabled));
  auto* client = Make<KGAME::CutsceneProtection>(client_.get(), "CutsceneProtection");
  client->OnControlTaken();
  client->OnControlTaken();
  link_->Pump();
  EXPECT_TRUE(protection->IsEnabled());
  client->OnControlReturned();  // one release ends it, nested or not
  link_->Pump();
  EXPECT_FALSE(protection->IsEnabled());
  EXPECT_EQ(client->GetSentCount(), 3);
}

// Two cars driven into each other: the trackers hear the contacts of their
// own car through its contact event.
TEST(CarCompanionsTest, TheDamageTrackerRecordsTheOtherCarAndTheResetTrackerOnlyResetObjects) {
  cartest::CarWorld world;
  KGAME::Car* a = world.AddCar("Data.Cars.Coupe", KCORE::Vector3(0.0f, 0.0f, 0.0f), 0.0f, 15.0f);
  KGAME::Car* b = world.AddCar("Data.Cars.Coupe", KCORE::Vector3(0.0f, 0.0f, 12.0f), 3.14159265f, 15.0f);
  KCORE::PropertyTable table("Cars.Car0");
  auto* tracker = new KGAME::DamageTracker(nullptr, PropertyPath("Cars.Car0"), PropertyPath("DamageTracker"));
  auto* resets = new KGAME::ResetObjectTracker(nullptr, PropertyPath("Cars.Car0"), PropertyPath("ResetObjectTracker"));
  tracker->Follow(a);
  auto* reset = new KGAME::CarReset(nullptr, PropertyPath("Cars.Car0"), PropertyPath("CarReset"));
  resets->Follow(a, reset);
  resets->OnResetDone(0, false);
  EXPECT_TRUE(resets->IsWatching());
  float mostReceived = 0.0f;
  int worst = -1;
  for (int t = 0; t < 120; ++t) {
    tracker->BeginFrame(world.NextFrame());
    world.Tick();
    tracker->Update(world.Frame());
    resets->EndFrame(world.Frame());
    if (tracker->GetTable().GetTotalReceived() > mostReceived) {
      mostReceived = tracker->GetTable().GetTotalReceived();
      worst = tracker->GetTable().GetWorstOpponent();
    }
  }
  EXPECT_GT(mostReceived, 0.0f);
  EXPECT_EQ(worst, b->GetId());
  // A car is no reset object: nothing was reset.
  EXPECT_EQ(resets->GetResetCount(), 0);
  EXPECT_FALSE(reset->IsPending());
  KC::Body resetObject;
  resetObject.collisionCategory = KGAME::ResetObjectTracker::kResetObjectBit;
  // Wrecked, the car does not watch for reset objects.
  resets->OnWrecked(0);
  EXPECT_FALSE(resets->IsWatching());
  resets->OnCarContact(a, &resetObject, KC::Contact());
  resets->EndFrame(world.Frame());
  EXPECT_FALSE(reset->IsPending());
  // Once the reset is done it does again, and a touch resets the car.
  resets->OnResetDone(0, false);
  resets->OnCarContact(b, &resetObject, KC::Contact());  // another car's contact
  resets->EndFrame(world.Frame());
  EXPECT_FALSE(reset->IsPending());
  resets->OnCarContact(a, &resetObject, KC::Contact());
  resets->EndFrame(world.Frame());
  EXPECT_TRUE(reset->IsPending());
  EXPECT_EQ(resets->GetResetCount(), 1);
  resets->Release();
  reset->Release();
  tracker->Release();
}

}  // namespace
