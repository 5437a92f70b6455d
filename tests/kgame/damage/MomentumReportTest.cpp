// The client's momentum tracker carries the car's hits of a tick to the
// server's tracker over the loop-back link: the server's hit points fall
// for contacts seen on the client, and nothing the server would refuse
// changes a car.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "DamageTestSupport.h"
#include "kcollide/body/Body.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/PlayerMomentumTracker.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace {

// Two cars of a server, and a client joined to it by the loop-back link
// whose tracker reports for car 0.
class MomentumReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<damagetest::DamageServer>(3);
    server_->Pool().SetValue(KCORE::PropertyPath("Client.Cars.Car0.CarId"), 0);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link_ = std::make_unique<KENGINE::LoopbackLink>(client_.get(), server_->Server());
    tracker_ = new KGAME::PlayerMomentumTracker(client_.get(), KCORE::PropertyPath("Cars.Car0"),
                                                KCORE::PropertyPath("MomentumTracker"));
    tracker_->Init();
  }
  void TearDown() override {
    tracker_->Release();
    link_.reset();
    client_.reset();
    server_.reset();
  }
  // One client tick with the given hits, the link's flush, and the
  // server's tick; the hits reach the server with the next client tick.
  void Tick(const std::vector<KGAME::CarDamageHit>& hits) {
    tracker_->SendStaged();
    tracker_->Stage(hits);
    link_->Pump();
    server_->Tick(now_, 16);
    now_ += 1500;  // past the server's repeat window
  }
  float Health(int car) { return server_->car(car).damage->GetHealth(); }

  std::unique_ptr<damagetest::DamageServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KENGINE::LoopbackLink> link_;
  KGAME::PlayerMomentumTracker* tracker_ = nullptr;
  KGAME::CarDamageParts parts_;
  uint32_t now_ = 1000;
};

TEST_F(MomentumReportTest, AContactOnTheClientLowersTheServersHitPoints) {
  // Car 1 drives into car 0, which stands: the contact as the client's physics reports it.
  KC::Body self, other;
  self.mass = 1200.0f;
  other.mass = 1200.0f;
  self.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(0, 0, 0)));
  other.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(-4, 0, 0)));
  other.motion.linearVelocity = KCORE::Vector3(12, 0, 0);
  KC::Contact contact;
  contact.position = KCORE::Vector3(-2, 0, 0);
  contact.normal = KCORE::Vector3(1, 0, 0);
  parts_.BeginTick();
  parts_.AddContact(self, &other, contact, 1);
  ASSERT_EQ(parts_.GetTickHits().size(), 1u);
  tracker_->AttachParts(&parts_);

  const float before = Health(0);
  const float attacker = Health(1);
  KENGINE::FrameRecord frame;
  tracker_->Update(frame);  // stages the hit
  EXPECT_TRUE(tracker_->HasStaged());
  EXPECT_EQ(tracker_->GetSentCount(), 0u);
  link_->Pump();
  server_->Tick(now_, 16);
  EXPECT_EQ(Health(0), before);  // nothing sent yet

  parts_.BeginTick();  // the next tick has no contact
  tracker_->Update(frame);
  EXPECT_EQ(tracker_->GetSentCount(), 1u);
  EXPECT_FALSE(tracker_->HasStaged());
  const auto& momentum = *server_->car(0).momentum;
  ASSERT_EQ(momentum.GetSources(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(momentum.GetVelocities()[0].x, -12.0f);  // the closing speed, towards the place hit
  server_->Tick(now_ + 16, 16);
  EXPECT_LT(Health(0), before);
  EXPECT_EQ(Health(1), attacker);
  EXPECT_EQ(server_->car(1).momentum->GetLastVictim(), 0);
  // No hit, no call.
  tracker_->Update(frame);
  EXPECT_EQ(tracker_->GetSentCount(), 1u);
}

TEST_F(MomentumReportTest, HostileAndOutOfRangeHitsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const KCORE::Vector3 fair(-8, 0, 0);
  struct Case {
    const char* what;
    std::vector<KGAME::CarDamageHit> hits;
    std::vector<uint8_t> expected;  // sources the server takes; empty: the car's health stays
  } cases[] = {
      {"a fair hit", {{1, fair, 8}}, {1}},
      {"itself", {{0, fair, 8}}, {}},
      {"no car", {{-1, fair, 8}}, {}},
      {"an untracked car", {{5, fair, 8}}, {}},
      {"past the indices", {{31, fair, 8}, {300, fair, 8}}, {}},
      {"not a number", {{1, KCORE::Vector3(nan, 0, 0), 8}}, {}},
      {"infinite", {{2, KCORE::Vector3(0, inf, 0), 8}}, {}},
      {"too fast", {{1, KCORE::Vector3(0, 0, 2000), 8}}, {}},
      {"a bad hit beside a good one", {{2, KCORE::Vector3(nan, 0, 0), 8}, {0, fair, 8}, {2, fair, 8}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a fresh server and client.
    TearDown();
    SetUp();
    const float before = Health(0);
    Tick(c.hits);
    Tick({});  // sends what the first tick staged
    const bool taken = !c.expected.empty();
    if (taken) {
      EXPECT_EQ(server_->car(0).momentum->GetSources(), c.expected);
      EXPECT_LT(Health(0), before);
    } else {
      EXPECT_EQ(Health(0), before);
    }
  }
}

TEST_F(MomentumReportTest, AReportForACarTheSenderDoesNotOwnChangesNothing) {
  // The server checks the values again: a client that skips the tracker
  // and writes them itself is refused the same way.
  const float before = Health(0);
  Tick({{1, KCORE::Vector3(-8, 0, 0), 8}});
  {
    KGAME::RaceCallOrigin other(KGAME::RaceCallOrigin::CarBit(1));
    Tick({});
  }
  EXPECT_EQ(Health(0), before);
  EXPECT_EQ(server_->car(1).momentum->GetLastVictim(), -1);
}

}  // namespace
