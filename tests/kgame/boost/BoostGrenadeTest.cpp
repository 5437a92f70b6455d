// The boost grenade: a boosting car with the grenade capability that rams
// another car hard enough throws it clear, at most once a second; the record
// of a frame follows the hardest attacker; the push points away from the
// attacker with a quarter of the horizontal weight upwards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "kcollide/body/Body.h"
#include "kcollide/narrow/Contact.h"
#include "kengine/engine/GameClient.h"
#include "kgame/boost/BoostTestSupport.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/car/component/Car.h"

namespace {

using boosttest::P;
using KCORE::Vector3;

// The own car as the boost sees it; the grenade's push lands in `force`.
class GrenadeVictimCar : public KGAME::BoostCarView {
 public:
  Vector3 GetPosition() const override { return Vector3(); }
  Vector3 GetVelocity() const override { return Vector3(); }
  Vector3 GetForward() const override { return Vector3(0.0f, 0.0f, 1.0f); }
  float GetMass() const override { return 1000.0f; }
  bool HasGroundContact() const override { return true; }
  void AddVelocity(const Vector3&) override {}
  void SetEngineBoostInput(float) override {}
  void SetBoostCurve(bool, const KCORE::HermiteCurve&) override {}
  void AddForceAt(const Vector3& f, const Vector3& point) override {
    force += f;
    at = point;
    ++pushes;
  }
  Vector3 force, at;
  int pushes = 0;
};

// Which cars boost: the boost manager's answer, set by the test.
class GrenadeBoost : public KGAME::CarBoost {
 public:
  using CarBoost::CarBoost;
  bool IsCarBoosting(int carId) const override { return boosting.count(carId) != 0; }
  std::set<int> boosting;
};

class BoostGrenadeTest : public testing::Test {
 protected:
  static constexpr const char* kTable = "Data.TestCar.Gameplay.Grenade";

  void SetUp() override {
    server_ = std::make_unique<boosttest::BoostServer>(1);
    KCORE::PropertyPool& pool = server_->Pool();
    // Car 1 carries the grenade through its profile; car 2's profile lacks it.
    pool.SetValue(P("Settings.Profile.Grenadier.BoostGrenade"), true);
    pool.SetValue(P("Settings.Profile.Plain.BoostGrenade"), false);
    for (int i = 0; i < 3; ++i) {
      const std::string car = "Client.Cars.Car" + std::to_string(i);
      pool.SetValue(P(car + ".Id"), i);
      pool.SetValue(P(car + ".CapsProfile"), KCORE::String(i == 1 ? "Settings.Profile.Grenadier" : "Settings.Profile.Plain"));
    }
    pool.SetValue(P(std::string(kTable) + ".VictimImpulse"), 4.0f);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    for (int i = 0; i < 3; ++i)
      cars_[i] = std::make_unique<KGAME::Car>(client_.get(), P("Cars"), P("Car" + std::to_string(i)));
    boost_ = new GrenadeBoost(client_.get(), P("Cars.Car0"), P("Boost"));
    view_ = new GrenadeVictimCar;
    boost_->SetCarView(view_);
    boost_->Init();
    boost_->OnBoostTableLoaded(P(kTable));
    // Twice the victim impulse at any speed; a split above 1 counts.
    boost_->SetGrenadeTuning(boosttest::Constant(2.0f), 1.0f);
    boost_->boosting = {1, 2};
  }
  void TearDown() override {
    boost_->Release();
    for (auto& car : cars_) car.reset();
    client_.reset();
    server_.reset();
  }
  KGAME::GrenadeContact Ram(int attacker, float split = 1.6f, float impulse = 5000.0f) const {
    KGAME::GrenadeContact c;
    c.other = cars_[attacker].get();
    c.localPoint = Vector3(0.5f, 0.2f, 2.0f);
    c.impulse = impulse;
    c.relativeSpeed = 8.0f;
    c.split = split;
    return c;
  }
  void Frame(uint32_t ms = 100) {
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kFrameSpan, ms);
    boost_->EndFrame(frame);
  }

  std::unique_ptr<boosttest::BoostServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KGAME::Car> cars_[3];
  GrenadeBoost* boost_ = nullptr;
  GrenadeVictimCar* view_ = nullptr;
};

TEST_F(BoostGrenadeTest, TheCapabilityComesFromTheCarsProfile) {
  EXPECT_FALSE(cars_[0]->HasBoostGrenade());
  EXPECT_TRUE(cars_[1]->HasBoostGrenade());
  EXPECT_EQ(cars_[1]->GetCapabilityPath().ToString(), KCORE::String("Settings.Profile.Grenadier"));
  // Neither profile defines the protection: a boosting car still dents.
  EXPECT_FALSE(cars_[1]->ProfileDefinesBoostProtection());
  EXPECT_EQ(boost_->GetVictimImpulse(), 4.0f);
}

TEST_F(BoostGrenadeTest, ARamThrowsTheCarClearOnceASecond) {
  boost_->AddGrenadeContact(Ram(1));
  Frame();
  ASSERT_EQ(view_->pushes, 1);
  EXPECT_EQ(boost_->GetGrenadeCooldown(), 1000);
  // 2 (the speed curve) x 4 (the victim impulse) x 1000 kg, away from the
  // attacker: it stands at the origin, behind the point 2 m ahead.
  EXPECT_NEAR(view_->force.Length(), 8000.0f, 0.5f);
  EXPECT_NEAR(view_->force.z, 8000.0f, 0.5f);
  EXPECT_EQ(view_->at.z, 2.0f);
  // Rams within the second push nothing more.
  for (int frame = 0; frame < 9; ++frame) {
    boost_->AddGrenadeContact(Ram(1));
    Frame();
  }
  EXPECT_EQ(view_->pushes, 1);
  boost_->AddGrenadeContact(Ram(1));
  Frame();
  EXPECT_EQ(view_->pushes, 2) << "a second after the push the grenade works again";
}

TEST_F(BoostGrenadeTest, NoPushWithoutEveryCondition) {
  struct Case {
    const char* what;
    int attacker;
    float split;
    bool boosting;
  } cases[] = {
      {"an attacker without the capability", 2, 1.6f, true},
      {"an attacker that does not boost", 1, 1.6f, false},
      {"a split at the threshold", 1, 1.0f, true},
      {"a split below it", 1, 0.4f, true},
  };
  for (const Case& c : cases) {
    boost_->boosting = c.boosting ? std::set<int>{1, 2} : std::set<int>{};
    boost_->AddGrenadeContact(Ram(c.attacker, c.split));
    Frame();
    EXPECT_EQ(view_->pushes, 0) << c.what;
    EXPECT_EQ(boost_->GetGrenadeCooldown(), 0) << c.what;
  }
}

TEST(GrenadeVictimRecord, FollowsTheHardestAttackerFromTheMomentItSwitched) {
  const KGAME::Car* a = reinterpret_cast<const KGAME::Car*>(0x10);
  const KGAME::Car* b = reinterpret_cast<const KGAME::Car*>(0x20);
  KGAME::GrenadeVictimRecord record;
  record.Offer(a, Vector3(0, 0, 1), 5.0f, -3.0f);
  record.Offer(a, Vector3(0, 0, 3), 4.0f, 2.0f);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.speedSum, 5.0f) << "absolute speeds";
  record.Offer(b, Vector3(0, 0, 10), 8.0f, 6.0f);  // harder: the record switches and starts again
  record.Offer(a, Vector3(0, 0, 7), 7.0f, 1.0f);   // another car, not harder: passed over
  record.Offer(b, Vector3(0, 0, 2), 1.0f, 4.0f);   // the current attacker's weaker contact counts
  EXPECT_EQ(record.attacker, b);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.pointSum.z, 12.0f);
  EXPECT_EQ(record.speedSum, 10.0f);
  EXPECT_EQ(record.largestImpulse, 8.0f);
}

TEST(GrenadeVictimForce, AwayFromTheAttackerWithAQuarterOfTheHeight) {
  KGAME::GrenadeVictimRecord record;
  record.count = 2;
  record.pointSum = Vector3(0.0f, 0.0f, 4.0f);  // the contacts 2 m ahead on average
  Vector3 origin;
  // The attacker 3 m to the side of that point and 4 m above it.
  const Vector3 f = KGAME::CarBoost::VictimForce(record, Vector3(10, 0, 0), Vector3(0, 0, 1), Vector3(13, 4, 2), 0.5f,
                                                 6.0f, 1000.0f, &origin);
  EXPECT_EQ(origin.x, 10.0f);
  EXPECT_EQ(origin.z, 2.0f);
  // (-3, -1, 0) scaled to 0.5 x 6 x 1000.
  const float unit = std::sqrt(10.0f);
  EXPECT_NEAR(f.x, -3000.0f * 3.0f / unit, 0.05f);
  EXPECT_NEAR(f.y, -3000.0f / unit, 0.05f);
  EXPECT_EQ(f.z, 0.0f);
  // An attacker on the point itself gives no direction.
  EXPECT_EQ(KGAME::CarBoost::VictimForce(record, Vector3(), Vector3(0, 0, 1), Vector3(0, 0, 2), 1, 1, 1, nullptr).Length(),
            0.0f);
}

TEST(GrenadeContact, TheSplitIsTheOtherCarsPartOfTheClosingSpeed) {
  struct Case {
    float own, other;  // speeds along +x; the other car stands at x = 4
    float split;
  } cases[] = {
      {0.0f, -10.0f, 2.0f},  // only the other car drove in
      {10.0f, 0.0f, 0.0f},   // only the own car did
      {5.0f, -5.0f, 1.0f},   // both alike
      {2.0f, -6.0f, 1.5f},
  };
  for (const Case& c : cases) {
    KC::Body self, other;
    self.mass = 1000.0f;
    other.mass = 1000.0f;
    other.motion.position[0] = 4.0f;
    self.motion.linearVelocity = Vector3(c.own, 0, 0);
    other.motion.linearVelocity = Vector3(c.other, 0, 0);
    KC::Contact contact;
    contact.position = Vector3(2.0f, 0.5f, 0.0f);
    contact.normal = Vector3(1.0f, 0.0f, 0.0f);  // either way round
    const KGAME::GrenadeContact g = KGAME::CarBoost::ReadGrenadeContact(self, other, contact);
    EXPECT_FLOAT_EQ(g.split, c.split) << c.own << " " << c.other;
    EXPECT_FLOAT_EQ(g.relativeSpeed, c.own - c.other);
    EXPECT_FLOAT_EQ(g.impulse, 500.0f * (c.own - c.other));
    EXPECT_EQ(g.localPoint.x, 2.0f);
  }
}

}  // namespace
