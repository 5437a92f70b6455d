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
#include "kcollide/math/KcMath.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LockStepProtocol.h"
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

// What the car met besides other cars: the hardest hit of the tick by the
// static world (a body that cannot move counts as static) and by a loose
// object, in car space towards the place hit; other cars and contacts
// drawing apart leave them zero.
TEST_F(MomentumReportTest, TheTicksHitsByTheWorldAndLooseObjectsAreGathered) {
  KC::Body self;
  self.mass = 1200.0f;
  self.motion.inverseMass = 1.0f / 1200.0f;
  // Turned a quarter about y: car space differs from the world's.
  KCORE::Matrix4 turned = KCORE::Matrix4::RotationY(1.5707964f);
  self.SetTransform(turned);
  self.motion.linearVelocity = KCORE::Vector3(10, 0, 0);
  KC::Body immovable, crate, car;
  immovable.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(4, 0, 0)));
  crate.mass = 50.0f;
  crate.motion.inverseMass = 1.0f / 50.0f;
  crate.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(0, 0, -3)));
  crate.motion.linearVelocity = KCORE::Vector3(0, 0, 6);
  car.mass = 1200.0f;
  car.motion.inverseMass = 1.0f / 1200.0f;
  car.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(4, 0, 0)));
  const KCORE::Vector3 wallHit = KC::InverseRotateVector(turned, KCORE::Vector3(10, 0, 0));
  const KCORE::Vector3 crateHit = KC::InverseRotateVector(turned, KCORE::Vector3(0, 0, -6));
  const struct {
    const char* what;
    const KC::Body* other;
    int otherCar;
    KCORE::Vector3 normal, position;
    KCORE::Vector3 expectedStatic, expectedDynamic;
  } cases[] = {
      {"the static world", nullptr, -1, KCORE::Vector3(-1, 0, 0), KCORE::Vector3(2, 0, 0), wallHit, {}},
      {"a body that cannot move", &immovable, -1, KCORE::Vector3(1, 0, 0), KCORE::Vector3(2, 0, 0), wallHit, {}},
      {"a loose crate", &crate, -1, KCORE::Vector3(0, 0, 1), KCORE::Vector3(0, 0, -1.5f), {}, crateHit},
      {"another car", &car, 1, KCORE::Vector3(1, 0, 0), KCORE::Vector3(2, 0, 0), {}, {}},
      {"drawing apart", nullptr, -1, KCORE::Vector3(1, 0, 0), KCORE::Vector3(-2, 0, 0), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KC::Contact contact;
    contact.position = c.position;
    contact.normal = c.normal;
    parts_.BeginTick();
    parts_.AddContact(self, c.other, contact, c.otherCar);
    const KGAME::CarObjectHits& hits = parts_.GetTickObjectHits();
    for (const auto& [got, want] : {std::pair{hits.staticObject, c.expectedStatic}, {hits.dynamicObject, c.expectedDynamic}}) {
      EXPECT_NEAR(got.x, want.x, 1e-4f);
      EXPECT_NEAR(got.y, want.y, 1e-4f);
      EXPECT_NEAR(got.z, want.z, 1e-4f);
    }
    EXPECT_EQ(hits.shockwave, KCORE::Vector3());
    EXPECT_EQ(parts_.GetTickHits().size(), c.otherCar >= 0 ? 1u : 0u);
  }
}

// A wall, a crate and a blast in one tick reach the server's tracker as its
// static, dynamic and shock-wave velocities, and the car's hit points fall;
// a value the server would refuse is sent as zero without costing the rest.
TEST_F(MomentumReportTest, WorldObjectAndShockwaveHitsReachTheServer) {
  KC::Body self, crate;
  self.mass = 1200.0f;
  self.motion.inverseMass = 1.0f / 1200.0f;
  self.motion.linearVelocity = KCORE::Vector3(14, 0, 0);
  crate.mass = 50.0f;
  crate.motion.inverseMass = 1.0f / 50.0f;
  crate.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(0, 0, -3)));
  crate.motion.linearVelocity = KCORE::Vector3(0, 0, 9);
  KC::Contact wall, box;
  wall.position = KCORE::Vector3(2, 0, 0);
  wall.normal = KCORE::Vector3(-1, 0, 0);
  box.position = KCORE::Vector3(0, 0, -1.5f);
  box.normal = KCORE::Vector3(0, 0, 1);
  parts_.BeginTick();
  parts_.AddContact(self, nullptr, wall);
  parts_.AddContact(self, &crate, box);
  // Thrown towards +y by a blast beneath the car.
  parts_.AddShockwave(KCORE::Vector3(0, 12, 0));
  parts_.Step(self, 0.016f);
  const KGAME::CarObjectHits& hits = parts_.GetTickObjectHits();
  EXPECT_EQ(hits.shockwave, KCORE::Vector3(0, -12, 0)) << "towards the blast";
  tracker_->AttachParts(&parts_);
  const float before = Health(0);
  KENGINE::FrameRecord frame;
  tracker_->Update(frame);  // stages them, with no car hit
  EXPECT_TRUE(tracker_->HasStaged());
  link_->Pump();
  parts_.BeginTick();
  tracker_->Update(frame);  // sends them
  EXPECT_EQ(tracker_->GetSentCount(), 1u);
  const auto& momentum = *server_->car(0).momentum;
  EXPECT_TRUE(momentum.GetSources().empty());
  EXPECT_EQ(momentum.GetStaticObject(), KCORE::Vector3(14, 0, 0));
  EXPECT_EQ(momentum.GetDynamicObject(), KCORE::Vector3(0, 0, -9));
  EXPECT_EQ(momentum.GetShockwave(), KCORE::Vector3(0, -12, 0));
  server_->Tick(now_, 16);
  EXPECT_LT(Health(0), before);

  // The blast was taken: the next step has none.
  parts_.Step(self, 0.016f);
  EXPECT_EQ(parts_.GetTickObjectHits().shockwave, KCORE::Vector3());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  KGAME::CarObjectHits hostile;
  hostile.staticObject = KCORE::Vector3(nan, 0, 0);
  hostile.dynamicObject = KCORE::Vector3(0, 0, -9);
  hostile.shockwave = KCORE::Vector3(0, 5000, 0);
  tracker_->Stage({}, hostile);
  link_->Pump();
  tracker_->SendStaged();
  EXPECT_EQ(momentum.GetStaticObject(), KCORE::Vector3());
  EXPECT_EQ(momentum.GetDynamicObject(), KCORE::Vector3(0, 0, -9));
  EXPECT_EQ(momentum.GetShockwave(), KCORE::Vector3());
  // Nothing left to report: nothing staged.
  EXPECT_EQ(tracker_->Stage({}, KGAME::CarObjectHits()), 0);
  EXPECT_FALSE(tracker_->HasStaged());
}

struct MomentumReportReader final : KENGINE::LockStepInputReader {
  KENGINE::LoopbackLink* link;
  explicit MomentumReportReader(KENGINE::LoopbackLink* l) : link(l) {}
  void Apply(KENGINE::LockStepBitStream& stream) override { link->ApplyInput(stream); }
};

// In the lockstep frames the report travels in its own encoding: the
// attacker's index as it was, each component of a vector in 16 bits over
// -1000 to 1000, so the server reads the quantised value.
TEST_F(MomentumReportTest, ThroughTheLockstepFramesTheReportArrivesQuantised) {
  KENGINE::LockStepProtocol protocol([this](int peer) -> KENGINE::LockStepInputReader* {
    return peer == 0 ? new MomentumReportReader(link_.get()) : nullptr;
  });
  protocol.ApplyStandardTiming(false);
  protocol.Reset();
  link_->SetProtocol(&protocol);
  uint32_t tick = 0;
  protocol.Tick(tick++);
  KGAME::CarDamageHit hit;
  hit.otherCar = 2;
  hit.velocity = KCORE::Vector3(1.5f, -2.25f, 999.0f);
  KGAME::CarObjectHits objects;
  objects.staticObject = KCORE::Vector3(-7.3f, 0.0f, 0.1f);
  tracker_->Stage({hit}, objects);
  link_->Pump();
  tracker_->SendStaged();  // the call follows the values in the frame
  const auto& momentum = *server_->car(0).momentum;
  EXPECT_TRUE(momentum.GetSources().empty());  // nothing before the frame is delivered
  for (int i = 0; i < 5; ++i) protocol.Tick(tick++);
  while (protocol.StepSimulation()) {
  }
  ASSERT_EQ(momentum.GetSources(), (std::vector<uint8_t>{2}));
  const float step = 2000.0f / 65535.0f;
  auto near = [&](const KCORE::Vector3& got, const KCORE::Vector3& sent) {
    EXPECT_LE(std::fabs(got.x - sent.x), step);
    EXPECT_LE(std::fabs(got.y - sent.y), step);
    EXPECT_LE(std::fabs(got.z - sent.z), step);
  };
  ASSERT_EQ(momentum.GetVelocities().size(), 1u);
  near(momentum.GetVelocities()[0], hit.velocity);
  EXPECT_NE(momentum.GetVelocities()[0].x, 1.5f);
  near(momentum.GetStaticObject(), objects.staticObject);
  link_->SetProtocol(nullptr);
}

}  // namespace
