// The client's boost beside the server's, joined by the loop-back link: the
// early request, the boosting edge, the push, the full recharge's event and
// the collectable's fill; the slipstream's measurement and push; the drift
// and airtime measurements; the client's car and damage managers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kengine/engine/GameClient.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/boost/BoostTestSupport.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/boost/CarManagers.h"
#include "kgame/boost/DrivingStyle.h"

namespace {

using boosttest::P;
using KCORE::Vector3;

// A car as the boost sees it: a point moving along +z.
class BoostTestCar : public KGAME::BoostCarView {
 public:
  Vector3 GetPosition() const override { return position; }
  Vector3 GetVelocity() const override { return velocity; }
  Vector3 GetForward() const override { return Vector3(0.0f, 0.0f, 1.0f); }
  float GetMass() const override { return 1000.0f; }
  bool HasGroundContact() const override { return onGround; }
  // Pushes add up in the velocity, but the position does not follow it, so a test reads a push as
  // the difference of two velocities.
  void AddVelocity(const Vector3& dv) override { velocity += dv; }
  void SetEngineBoostInput(float value) override { boostInput = value; }
  // Only the flag is kept; which curve was handed over is not recorded.
  void SetBoostCurve(bool boosting, const KCORE::HermiteCurve&) override { curveIn = boosting; }
  void AddForceAt(const Vector3& f, const Vector3&) override { force += f; }
  Vector3 position, velocity, force;
  bool onGround = true;
  bool curveIn = false;
  float boostInput = 0.0f;
};

// Keeps every announcement in order, so a repeated edge shows up as an extra entry and not just as
// the same final state.
struct BoostingEar {
  std::vector<bool> heard;
  int recharged = 0;
  void On(bool boosting) { heard.push_back(boosting); }
  void OnRecharged() { ++recharged; }
};

// Runs a client boost and a server boost in one process over one pool. Derived fixtures add their
// own components through BeforeBoostInit and may replace Frame with their own order of updates.
class CarBoostTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<boosttest::BoostServer>(1);
    KCORE::PropertyPool& pool = server_->Pool();
    pool.SetValue(P("Client.Cars.Car0.Id"), 0);
    pool.SetValue(P(std::string(boosttest::BoostServer::kTable) + ".BoostPower"), boosttest::Constant(10.0f));
    pool.SetValue(P(std::string(boosttest::BoostServer::kTable) + ".RechargePerCollectable"), 0.1f);
    // The server's constructor loaded the table before BoostPower and RechargePerCollectable were
    // in it, so the boosts have to load it again.
    server_->Reload();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link_ = std::make_unique<KENGINE::LoopbackLink>(client_.get(), KENGINE::GameServer::GetCurrent());
    boost_ = new KGAME::CarBoost(client_.get(), P("Cars.Car0"), P("Boost"));
    car_ = new BoostTestCar;
    boost_->SetCarView(car_);
    // Called when the client, the link and car_ exist but the boost is not yet initialised, so a
    // derived fixture can still write properties that Init should find.
    BeforeBoostInit(pool);
    boost_->Init();
    boost_->OnBoostTableLoaded(P(boosttest::BoostServer::kTable));
    // Subscribed after Init and the table load, so that ear_ holds only what happens during the
    // test itself.
    boost_->boostingChanged.Subscribe(KENGINE::Event::Bind(&ear_, &BoostingEar::On));
    boost_->rechargedCompletely.Subscribe(KENGINE::Event::Bind(&ear_, &BoostingEar::OnRecharged));
  }
  void TearDown() override {
    // The boost goes while its client still exists, and the link before the two ends it joins. The
    // server is last because its destructor takes away the current pool.
    boost_->Release();
    link_.reset();
    client_.reset();
    server_.reset();
  }
  virtual void BeforeBoostInit(KCORE::PropertyPool&) {}
  // One frame: the client's hooks (the driver's request after the frame's
  // start), the link, the server's tick.
  void Frame(bool request = false) {
    KENGINE::FrameRecord frame;
    // The same 16 ms as the default step of the server's Tick, so both sides advance alike.
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    boost_->BeginFrame(frame);
    if (request) {
      boost_->TryToEnable();
      // Read straight after the request, before Update and the link have run, so these two flags
      // show what the client knows without any answer from the server.
      requestedEarly_ = boost_->IsRequested();
      boostingEarly_ = boost_->IsBoosting();
    }
    boost_->Update(frame);
    boost_->EndFrame(frame);
    // Flushing before the tick lets a request of this frame reach the server in time for the same
    // frame's tick.
    link_->ClientFlush();
    server_->Tick();
  }

  std::unique_ptr<boosttest::BoostServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KENGINE::LoopbackLink> link_;
  KGAME::CarBoost* boost_ = nullptr;
  BoostTestCar* car_ = nullptr;
  BoostingEar ear_;
  bool requestedEarly_ = false;
  bool boostingEarly_ = false;
};

TEST_F(CarBoostTest, ABoostIsAnnouncedOnceAtTheRequestAndOnceAtItsEnd) {
  Frame();  // "CanEnable" reaches the client
  ASSERT_TRUE(boost_->CanEnable());
  Frame(true);
  EXPECT_TRUE(requestedEarly_);
  EXPECT_FALSE(boostingEarly_);
  // The edge came with the request, before the server's value.
  ASSERT_EQ(ear_.heard, std::vector<bool>{true});
  EXPECT_TRUE(boost_->IsBoosting());
  EXPECT_TRUE(car_->curveIn);
  // The limit of 200 frames, 3.2 s at 16 ms each, makes a boost that never ends fail the checks
  // below instead of hanging the test.
  for (int t = 0; t < 200 && boost_->IsBoosting(); ++t) Frame();
  Frame();
  EXPECT_FALSE(boost_->IsBoosting());
  EXPECT_FALSE(car_->curveIn);
  // Exactly two entries: the server's later confirmation must not announce the start a second
  // time.
  EXPECT_EQ(ear_.heard, (std::vector<bool>{true, false}));
}

TEST_F(CarBoostTest, TheBoostPushesOnlyWithGroundContactOrHoldsTheEngineInput) {
  // The first frame brings the permission to the client, the second makes the request; the speed
  // is measured only in a third, when the boost is already on.
  Frame();
  Frame(true);
  ASSERT_TRUE(boost_->IsBoosting());
  const float before = car_->velocity.z;
  Frame();
  // 10 m/s² for 16 ms.
  EXPECT_NEAR(car_->velocity.z - before, 0.16f, 1e-5f);
  car_->onGround = false;
  const float airborne = car_->velocity.z;
  Frame();
  // Compared exactly, since no push at all may be added in the air.
  EXPECT_EQ(car_->velocity.z, airborne);
}

TEST_F(CarBoostTest, ARequestWithoutCanEnableChangesNothingOnTheClient) {
  // Clearing the charge takes the permission away on the server; the client learns of it through
  // the frame that follows.
  server_->boost(0).OnClearBoost();
  Frame();
  ASSERT_FALSE(boost_->CanEnable());
  Frame(true);
  EXPECT_FALSE(requestedEarly_);
  // A further frame leaves room for a late answer, so the silence checked below is not just a
  // matter of timing.
  Frame();
  EXPECT_TRUE(ear_.heard.empty());
  EXPECT_FALSE(boost_->IsBoosting());
}

TEST_F(CarBoostTest, ACollectableOfThisCarFillsAndAFullRechargeIsHeardOnce) {
  server_->boost(0).OnClearBoost();
  // From an emptied boost the charge is 0.85; one collectable of 0.1 gives 0.95, and the next
  // would give 1.05 but stops at exactly 1. No frame runs in between, so the fill has to arrive
  // within the call, and no tick can add to it.
  server_->boost(0).AddCharge(0.85f);
  boost_->OnCollected(1, 1);  // another car's
  boost_->OnCollected(0, 2);  // kind 2 does not fill
  EXPECT_NEAR(server_->boost(0).GetCharge(), 0.85f, 1e-6f);
  boost_->OnCollected(0, 1);
  EXPECT_NEAR(server_->boost(0).GetCharge(), 0.95f, 1e-6f);
  boost_->OnCollected(0, 1);
  EXPECT_EQ(server_->boost(0).GetCharge(), 1.0f);
  EXPECT_EQ(ear_.recharged, 1);
  // The charge is already full, so this one must not raise the event again.
  boost_->OnCollected(0, 1);
  EXPECT_EQ(ear_.recharged, 1);
}

// --- slipstream ------------------------------------------------------------------

// Cars in a line along +z, the leader first.
class SlipstreamTestField : public KGAME::SlipstreamField {
 public:
  // Race positions count from 1 but places from 0: car 0 has position 1 and stands at place 0.
  int GetRacePosition(int car) const override { return car + 1; }
  // A place past the end gives -1 and a negative place comes back as it is; GetCarMotion turns
  // down both.
  int GetCarAtPlace(int place) const override { return place < static_cast<int>(positions.size()) ? place : -1; }
  bool GetCarMotion(int car, Vector3& p, Vector3& v) const override {
    if (car < 0 || car >= static_cast<int>(positions.size())) return false;
    p = positions[static_cast<std::size_t>(car)];
    v = velocities[static_cast<std::size_t>(car)];
    return true;
  }
  std::vector<Vector3> positions, velocities;
};

// Both keys carry the slope between them as their tangents, which makes the Hermite curve a
// straight line. With -0.5 and 19.5 the slope is 1, so the value at x is x - 0.5.
KCORE::HermiteCurve SlipstreamLinear(float at0, float at20) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, at0, (at20 - at0) / 20.0f, (at20 - at0) / 20.0f);
  c.AddKey(20.0f, at20, (at20 - at0) / 20.0f, (at20 - at0) / 20.0f);
  return c;
}

// The engine input of the test car, as a second component sees it.
class SharedEngineView final : public BoostTestCar {
 public:
  // Gives the nitro a view object of its own that passes on only the engine input. Position,
  // velocity and the rest are this object's own, so nothing but the input reaches the boost's car.
  // The wrapped car must outlive the use of this view.
  explicit SharedEngineView(BoostTestCar* car) : car_(car) {}
  void SetEngineBoostInput(float value) override { car_->boostInput = value; }

 private:
  BoostTestCar* car_;
};

struct EngineDriveCase {
  bool nitroEnabled;
  bool nitroFirst;  // the nitro's Update before the boost's in a frame
};

// The car's extra drive is the distance nitro's factor plus the engine boost
// while that lasts, whichever component updates first; when the boost ends
// the engine input falls back to the nitro alone (to 0 without one).
class EngineDriveTest : public CarBoostTest, public testing::WithParamInterface<EngineDriveCase> {
 protected:
  void BeforeBoostInit(KCORE::PropertyPool& pool) override {
    pool.SetValue(P("Client.Cars.Car0.Boost.UseEngineBoost"), true);
    // The two curves are multiplied: 0.25 x 2 is the 0.5 that the test expects from the nitro
    // alone.
    pool.SetValue(P("Settings.Gameplay.PackControl.AutoNitro"), boosttest::Constant(0.25f));
    pool.SetValue(P("Settings.Gameplay.PackControl.AutoNitroMod"), boosttest::Constant(2.0f));
    pool.SetValue(P("Client.Cars.Car0.NitroAcceleration.Enabled"), GetParam().nitroEnabled);
    // Created and initialised inside the base SetUp, before the boost's own Init; car_ already
    // exists by then, which the shared view needs.
    nitro_ = new KGAME::DistanceNitro(client_.get(), P("Cars.Car0"), P("NitroAcceleration"));
    nitro_->SetCarView(new SharedEngineView(car_));
    nitro_->Init();
  }
  void TearDown() override {
    // The nitro goes first, because its view points to car_, which was handed to the boost, and
    // because the base TearDown destroys the client it was created with.
    nitro_->Release();
    CarBoostTest::TearDown();
  }
  // Like Frame, but with the nitro's Update on either side of the boost's. The tests read the
  // input after both have run, so a component that overwrote the other's part would show in one of
  // the two orders.
  void DriveFrame(bool request = false) {
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    boost_->BeginFrame(frame);
    if (request) boost_->TryToEnable();
    if (GetParam().nitroFirst) nitro_->Update(frame);
    boost_->Update(frame);
    if (!GetParam().nitroFirst) nitro_->Update(frame);
    boost_->EndFrame(frame);
    link_->ClientFlush();
    server_->Tick();
  }
  KGAME::DistanceNitro* nitro_ = nullptr;
};

TEST_P(EngineDriveTest, TheDriveIsTheNitroPlusTheEngineBoostWhileItLasts) {
  const float nitro = GetParam().nitroEnabled ? 0.5f : 0.0f;
  DriveFrame();
  EXPECT_FLOAT_EQ(car_->boostInput, nitro);
  DriveFrame(true);
  ASSERT_TRUE(boost_->IsBoosting());
  // One more frame with the boost already on, so that both components have updated in that state
  // before the sum is read: 1.5 with the nitro, 1 without.
  DriveFrame();
  EXPECT_FLOAT_EQ(boost_->GetEngineBoostShare(), 1.0f);
  EXPECT_FLOAT_EQ(car_->boostInput, 1.0f + nitro);
  int ticks = 0;
  while (boost_->IsBoosting() && ticks++ < 400) DriveFrame();
  // The loop above also stops after 400 frames, so this tells a boost that ended from one that ran
  // into the limit.
  ASSERT_FALSE(boost_->IsBoosting());
  // Both components update once more with the boost off, so the order within the frame in which it
  // ended does not matter.
  DriveFrame();
  EXPECT_FLOAT_EQ(car_->boostInput, nitro);
}

INSTANTIATE_TEST_SUITE_P(Orders, EngineDriveTest,
                         testing::Values(EngineDriveCase{true, true}, EngineDriveCase{true, false},
                                         EngineDriveCase{false, true}, EngineDriveCase{false, false}),
                         [](const testing::TestParamInfo<EngineDriveCase>& info) {
                           // Yields names such as NitroFirst or NoNitroLast; GoogleTest needs a
                           // distinct name of letters and digits for each parameter.
                           return std::string(info.param.nitroEnabled ? "Nitro" : "NoNitro") +
                                  (info.param.nitroFirst ? "First" : "Last");
                         });

TEST(SlipstreamAmount, SumsTheWakesAheadUpToOneAndStopsAtTheFirstFarCar) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // Lives in an inner block so that it is destroyed while the pool is still current.
    KGAME::SlipstreamAmount amount(nullptr, P("Cars.Car2"), P("SlipstreamAmount"));
    amount.SetCarIndex(2);
    // Full weight straight behind, none from 20 m; each car ahead gives 0.6.
    amount.SetCurves(boosttest::Constant(0.6f), boosttest::Constant(1.0f), 30.0f);
    SlipstreamTestField field;
    amount.SetField(&field);
    const Vector3 v(0.0f, 0.0f, 20.0f);
    struct Case {
      const char* name;
      std::vector<float> z;  // leader first; the measured car last
      std::vector<float> vz;
      float expected;
    };
    // In the first case 0.6 + 0.6 is cut to 1. In the second the next car ahead is 35 m away,
    // beyond the 30 given to SetCurves, so the search ends there and the leader at 10 m adds
    // nothing. In the third the near car gives its 0.6 before the leader at 40 m ends the search.
    const Case cases[] = {
        {"two cars each 0.6", {20.0f, 10.0f, 0.0f}, {20, 20, 20}, 1.0f},
        {"the car ahead too far", {10.0f, 35.0f, 0.0f}, {20, 20, 20}, 0.0f},
        {"one car near", {40.0f, 10.0f, 0.0f}, {20, 20, 20}, 0.6f},
    };
    for (const Case& c : cases) {
      field.positions.clear();
      field.velocities.clear();
      for (std::size_t i = 0; i < c.z.size(); ++i) {
        field.positions.emplace_back(0.0f, 0.0f, c.z[i]);
        field.velocities.emplace_back(0.0f, 0.0f, c.vz[i]);
      }
      // The 3 is the race position of the car at index 2. The final 0.5 is the previous amount,
      // which must not leak into a new measurement.
      EXPECT_NEAR(amount.Measure(3, field.positions[2], v, 0.5f), c.expected, 1e-6f) << c.name;
    }
    // The leader has none; a slow car keeps what it had.
    EXPECT_EQ(amount.Measure(1, Vector3(), v, 0.5f), 0.0f);
    // At 4.9 m/s nothing is measured and the previous 0.5 comes back unchanged, whereas the leader
    // above drops to 0 despite the same previous value.
    EXPECT_EQ(amount.Measure(3, Vector3(), Vector3(0.0f, 0.0f, 4.9f), 0.5f), 0.5f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(SlipstreamAmount, MeasuresTheDistanceFromTheOtherCarsLineOfTravel) {
  struct Case {
    Vector3 other, velocity;
    float x, z;
  };
  // The measuring car is at the origin. For a car at (3, 0, 4) moving along z, x is the 3 m to the
  // side of its line, while z is the full distance, the root of 9 + 16, and not the 4 m along the
  // line. Without a velocity there is no line, so x takes the limit of 99; z is limited to 99 as
  // well, as the car 500 m away shows.
  const Case cases[] = {
      {{0, 0, 10}, {0, 0, 20}, 0.0f, 10.0f},
      {{3, 0, 4}, {0, 0, 20}, 3.0f, 5.0f},
      {{3, 0, 4}, {0, 0, 0}, 99.0f, 5.0f},  // standing still
      {{0, 0, 500}, {0, 0, 1}, 0.0f, 99.0f},
  };
  for (const Case& c : cases) {
    // Starts at -1, a value no case expects, so an output left unwritten fails.
    float x = -1.0f, z = -1.0f;
    KGAME::SlipstreamAmount::MeasureCar(Vector3(), c.other, c.velocity, x, z);
    EXPECT_NEAR(x, c.x, 1e-5f);
    EXPECT_NEAR(z, c.z, 1e-5f);
  }
}

TEST(SlipstreamCatchup, PushesByTheCurveAndMoreWhileBoosting) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::SlipstreamCatchup catchup(nullptr, P("Cars.Car0"), P("SlipstreamCatchup"));
    catchup.SetTuning(2.0f, 1.5f, SlipstreamLinear(-0.5f, 19.5f));  // 0 at amount 0.5
    // The curve gives -0.3 here and -0.1 at 0.4; a negative value must not brake the car, whether
    // it boosts or not.
    EXPECT_EQ(catchup.PushFor(0.2f, 16, false), 0.0f);
    EXPECT_EQ(catchup.PushFor(0.4f, 16, true), 0.0f);
    // The curve gives 0.5 at amount 1, times the strength of 2 and 1.6 for the step of 16 ms,
    // which makes 1.6; boosting multiplies this by 1.5 to 2.4.
    const float plain = catchup.PushFor(1.0f, 16, false);
    EXPECT_NEAR(plain, 0.5f * 2.0f * 1.6f, 1e-5f);
    EXPECT_NEAR(catchup.PushFor(1.0f, 16, true), plain * 1.5f, 1e-5f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// --- driving style -----------------------------------------------------------------

TEST(DriftingAmount, MeasuresTheSlideAgainstTheHeading) {
  struct Case {
    const char* name;
    float angleDegrees;  // of the velocity from the heading
    float speed;
    bool onGround, reverse;
    float drift;
  };
  // The expected drifts fit twice the gap between 1 and the size of the cosine: 0.75 at about 41
  // degrees gives 0.5, and 0.5 at sixty degrees gives 1. Straight backwards the cosine is -1 and
  // the drift still 0. The sensitivity of 0.2 only cuts off small drifts and is not subtracted, or
  // the 0.5 would read 0.3.
  const Case cases[] = {
      {"straight", 0.0f, 20.0f, true, false, 0.0f},
      {"sixty degrees", 60.0f, 20.0f, true, false, 1.0f},
      {"about 41 degrees", 41.409622f, 20.0f, true, false, 0.5f},
      {"straight backwards", 180.0f, 20.0f, true, false, 0.0f},
      {"in reverse gear", 60.0f, 20.0f, true, true, 0.0f},
      {"in the air", 60.0f, 20.0f, false, false, 0.0f},
      {"at the speed threshold", 60.0f, 5.0f, true, false, 0.0f},
  };
  for (const Case& c : cases) {
    KGAME::DrivingStyleSample s;
    s.onGround = c.onGround;
    s.reverseGear = c.reverse;
    s.forward = Vector3(0.0f, 0.0f, 1.0f);
    const float a = c.angleDegrees * 3.14159265f / 180.0f;
    // Turns the velocity from the heading, +z, towards +x by the angle, so 0 degrees is straight
    // ahead and 180 straight back.
    s.velocity = Vector3(std::sin(a), 0.0f, std::cos(a)) * c.speed;
    EXPECT_NEAR(KGAME::DriftingAmount::Measure(s, 5.0f, 0.2f), c.drift, 1e-3f) << c.name;
    // A drift exactly at the sensitivity reads 0.
    const float raw = KGAME::DriftingAmount::Measure(s, 5.0f, -1.0f);
    EXPECT_EQ(KGAME::DriftingAmount::Measure(s, 5.0f, raw), 0.0f) << c.name;
  }
}

TEST(AirtimeAmount, CountsTheCurrentFlightOnly) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::AirtimeAmount air(nullptr, P("Cars.Car0"), P("AirtimeAmount"));
    air.Step(false, 16);
    air.Step(false, 16);
    EXPECT_TRUE(air.IsAirborne());
    // Both steps count in full, including the one that left the ground, and the landing step sets
    // the time to 0 rather than keeping the last flight.
    EXPECT_EQ(air.GetAirtime(), 32);
    air.Step(true, 16);
    EXPECT_FALSE(air.IsAirborne());
    EXPECT_EQ(air.GetAirtime(), 0);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// --- managers -------------------------------------------------------------------

TEST(CarManager, TheNearestCarWinsAndTheEarlierOnEqualDistances) {
  const std::vector<Vector3> cars = {{10, 0, 0}, {0, 0, 5}, {-5, 0, 0}};
  float d = 0.0f;
  // The distances are 10, 5 and 5, so index 1 wins over index 2 by coming earlier.
  EXPECT_EQ(KGAME::CarManager::FindNearest(cars, Vector3(), &d), 1);
  EXPECT_EQ(d, 5.0f);
  EXPECT_EQ(KGAME::CarManager::FindNearest({}, Vector3(), &d), -1);
  // An empty list also overwrites the distance, so the 5 of the call before does not remain.
  EXPECT_EQ(d, KGAME::CarManager::kNoDistance);
}

// Counts the calls only; the record is checked for the values.
struct DamageEar {
  int calls = 0;
  void On(int, int, float, float) { ++calls; }
};

TEST(HitpointDamageRules, TheVictimsRecordNamesTheAttacker) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::HitpointDamageRules rules(nullptr, P("DamageRules"), P("HitpointDamageRules"));
    DamageEar ear;
    rules.damageDealt.Subscribe(KENGINE::Event::Bind(&ear, &DamageEar::On));
    // The first argument is the car that was hit and selects the record, the second the attacker.
    // Damage and speed add up over different attackers, 0.25 + 0.5 and 30 + 10, while the id is
    // replaced by the latest one.
    rules.OnDamageDealt(2, 5, 0.25f, 30.0f);
    rules.OnDamageDealt(2, 3, 0.5f, 10.0f);
    ASSERT_NE(rules.GetRecord(2), nullptr);
    EXPECT_EQ(rules.GetRecord(2)->latestDamageId, 3);
    EXPECT_EQ(rules.GetRecord(2)->damage, 0.75f);
    EXPECT_EQ(rules.GetRecord(2)->speed, 40.0f);
    // Without an attacker only the event.
    rules.OnDamageDealt(2, -1, 1.0f, 1.0f);
    EXPECT_EQ(rules.GetRecord(2)->damage, 0.75f);
    // The hit without an attacker is the third call: listeners hear of it although the record
    // stayed as it was.
    EXPECT_EQ(ear.calls, 3);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(JumpHelperManager, OnlyAFastEnoughCarIsPulledUntilTheEnd) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::JumpHelperManager manager(nullptr, P(""), P("JumpHelperManager"));
    auto helper = std::make_unique<KGAME::JumpHelper>();
    helper->start = Vector3(0, 0, 0);
    helper->end = Vector3(0, 0, 50);
    // Radii and speed are given squared: 5 m around each end, and at least 10 m/s to start.
    helper->startRadiusSquared = 25.0f;
    helper->endRadiusSquared = 25.0f;
    helper->minSpeedSquared = 100.0f;
    helper->strength = 2.0f;
    helper->curve = {Vector3(0, 0, 0), Vector3(0, 0, 50)};
    manager.AddHelper(std::move(helper));
    // One metre from the start, and so inside its radius, but at 5 m/s the square is 25 against
    // the 100 needed: no pull and no active helper.
    EXPECT_EQ(manager.Step(Vector3(1, 0, 0), Vector3(0, 0, 5)).LengthSquared(), 0.0f);
    EXPECT_EQ(manager.GetActive(), nullptr);
    const Vector3 pull = manager.Step(Vector3(1, 0, 0), Vector3(0, 0, 20));
    EXPECT_NE(manager.GetActive(), nullptr);
    // The pull leads from x = 1 back to the curve at x = 0, with the strength of 2.
    EXPECT_NEAR(pull.x, -2.0f, 1e-6f);
    // From (1, 0, 48) the squared distance to the end is 1 + 4 = 5, within 25, so the helper lets
    // go although the car is still fast enough.
    manager.Step(Vector3(1, 0, 48), Vector3(0, 0, 20));
    EXPECT_EQ(manager.GetActive(), nullptr);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
