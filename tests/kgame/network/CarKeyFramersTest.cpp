// The car's key frames: what is captured of a driven car, the body transform
// a key frame gives back, and a car driven on one peer drawn on the other
// through the lossy link (5 % loss, 50 ± 20 ms delay, 1 % duplicates, 2 %
// held back), its simulation untouched.
#include "kgame/network/CarKeyFramers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../car/component/CarWorld.h"
#include "kgame/car/component/CarVisual.h"
#include "knet/DatagramTestSupport.h"

namespace {

using cartest::CarWorld;
using cartest::Inputs;
using KCORE::Vector3;

float Distance(const KCORE::Matrix4& a, const KCORE::Matrix4& b) {
  return (a.GetTranslation() - b.GetTranslation()).Length();
}

// The largest difference of the rotation rows.
float RotationDifference(const KCORE::Matrix4& a, const KCORE::Matrix4& b) {
  float worst = 0.0f;
  for (int r = 0; r < 3; ++r) worst = std::max(worst, (a.GetRow3(r) - b.GetRow3(r)).Length());
  return worst;
}

TEST(CarKeyFramersTest, ACapturedKeyFrameHoldsTheCarAndPlacesItsBody) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -300.0f), 0.4f);
  Inputs in;
  in.throttle = 0.8f;
  in.steering = 0.2f;
  for (int i = 0; i < 250; ++i) {
    cartest::Drive(*car, in);
    w.Tick();
  }
  const NETWORK::CarKeyFrame f = KGAME::CaptureCarKeyFrame(*car, 1234);
  EXPECT_EQ(f.time, 1234u);
  EXPECT_EQ(f.control0, 0.8f);
  EXPECT_EQ(f.control2, 0.2f);
  EXPECT_EQ(f.gear, car->GetCurrentGear() + 1);
  EXPECT_GT(f.gear, 1);
  if (!car->GetDrivetrain().IsShifting()) EXPECT_EQ(f.targetGear, f.gear);
  EXPECT_EQ(f.engineValue, car->GetRpm());
  EXPECT_EQ(f.velocity[2], car->GetVelocity().z);
  for (float a : f.wheelA) {
    EXPECT_GE(a, 0.0f);
    EXPECT_LT(a, 1.0f);
  }
  // The body transform from the key frame is the body's own.
  EXPECT_LT(Distance(KGAME::KeyFrameBodyTransform(f), car->GetTransform()), 1e-5f);
  EXPECT_LT(RotationDifference(KGAME::KeyFrameBodyTransform(f), car->GetTransform()), 1e-5f);
  // And after the record's quantisation, close to it.
  NETWORK::DeltaCarKeyFrameWithTime record;
  record.SetFrom(f);
  NETWORK::CarKeyFrame back;
  record.ToKeyFrame(back);
  EXPECT_LT(Distance(KGAME::KeyFrameBodyTransform(back), car->GetTransform()), 0.002f);
  EXPECT_LT(RotationDifference(KGAME::KeyFrameBodyTransform(back), car->GetTransform()), 0.005f);
}

// Framers leave the endpoints as they go: the sending one frees its channel,
// the drawing one its sequence and the car's drawn body.
TEST(CarKeyFramersTest, FramersLetGoOfTheirEndpointsAndTheCar) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  NETWORK::DeltaEndpointLocal local(1, 1);
  NETWORK::DeltaEndpointRemote remote(1, {&NETWORK::IncomingCarKeyFrameSequence::Create}, 4);
  {
    KGAME::LocalCarKeyFramerNet sender(*car, "Remote");
    ASSERT_EQ(sender.AttachTo(local, 0, 4), 0);
    KGAME::RemoteCarKeyFramerNet drawn(*car, "Remote");
    sender.EndFrame(16);
    local.UpdateSequences();
    const uint8_t* m = local.BuildMessage(400, 1, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(remote.ReadMessage(m, 1));
    ASSERT_TRUE(drawn.Bind(remote));
    ASSERT_TRUE(drawn.BeginFrame(16));
    EXPECT_TRUE(car->GetVisual().HasDrawnBody());
  }
  EXPECT_FALSE(car->GetVisual().HasDrawnBody());
  auto* in = dynamic_cast<NETWORK::IncomingCarKeyFrameSequence*>(remote.GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_FALSE(in->IsBound());
  KGAME::LocalCarKeyFramerNet next(*car, "Remote");
  EXPECT_EQ(next.AttachTo(local, 0, 4), 0);
}

// Car 0 is driven on peer A; car 1 is peer B's copy of it, parked here
// (its simulation is the lockstep's business). B draws its copy where A's
// key frames place it.
TEST(CarKeyFramersTest, ACarDrivenOnOnePeerIsDrawnOnTheOtherAlongItsPath) {
  knet_test::RelayConditions link;
  link.lossPermille = 50;
  link.delayMs = 50;
  link.jitterMs = 20;
  link.duplicatePermille = 10;
  link.reorderPermille = 20;
  link.seed = 77;
  knet_test::EndpointPair pair(link);
  NETWORK::DeltaEndpointLocal localA(4, 1), localB(4, 1);
  NETWORK::DeltaEndpointRemote remoteA(4, {&NETWORK::IncomingCarKeyFrameSequence::Create}, 8);
  NETWORK::DeltaEndpointRemote remoteB(4, {&NETWORK::IncomingCarKeyFrameSequence::Create}, 8);
  NETWORK::PlayerBuffer* bAtA = pair.A().FindPeer(pair.PeerBAtA());
  NETWORK::PlayerBuffer* aAtB = pair.B().FindPeer(pair.PeerAAtB());
  bAtA->deltaLocal = &localA;
  bAtA->deltaRemote = &remoteA;
  aAtB->deltaLocal = &localB;
  aAtB->deltaRemote = &remoteB;

  CarWorld w;
  KGAME::Car* driven = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -100.0f));
  KGAME::Car* copy = w.AddCar("Data.Cars.Coupe", Vector3(300.0f, 0.0f, 300.0f));
  KGAME::LocalCarKeyFramerNet sender(*driven, "Cars.Car0.RemoteNetKeyframer");
  ASSERT_EQ(sender.AttachTo(localA, 0, 8), 0);
  // B sends a car of its own, so that its acknowledgements travel.
  KGAME::LocalCarKeyFramerNet other(*copy, "Cars.Car1.RemoteNetKeyframer");
  ASSERT_EQ(other.AttachTo(localB, 0, 8), 0);
  KGAME::RemoteCarKeyFramerNet drawn(*copy, "Cars.Car0.RemoteNetKeyframer");

  Inputs in;
  in.throttle = 0.5f;
  std::vector<float> errors;
  float worstTurn = 0.0f;
  const int ticks = 62 * 40;
  for (int tick = 0; tick < ticks; ++tick) {
    // Circling, the steering swinging with a period of about 6 s.
    in.steering = 0.45f + 0.15f * std::sin(float(tick) * 0.016f);
    cartest::Drive(*driven, in);
    w.Tick();
    pair.Step(16);
    const uint32_t now = pair.Now();
    sender.EndFrame(now);
    other.EndFrame(now);
    if (localA.UpdateSequences()) bAtA->due = true;
    if (localB.UpdateSequences()) aAtB->due = true;
    drawn.Bind(remoteB);
    const bool placed = drawn.BeginFrame(now);
    if (tick < 125) continue;  // two seconds to connect
    ASSERT_TRUE(placed) << tick;
    errors.push_back(Distance(drawn.GetDrawnBody(), driven->GetTransform()));
    worstTurn = std::max(worstTurn, RotationDifference(drawn.GetDrawnBody(), driven->GetTransform()));
  }
  ASSERT_FALSE(errors.empty());
  double sum = 0;
  for (float e : errors) sum += e;
  std::sort(errors.begin(), errors.end());
  const double mean = sum / double(errors.size());
  const float p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
  std::printf("drawn coupe: mean %.3f m, 99th percentile %.3f m, worst %.3f m, rotation rows %.4f\n", mean, p99,
              errors.back(), worstTurn);
  // Still circling on the ground.
  EXPECT_GT(driven->GetSpeed(), 10.0f);
  EXPECT_GT(driven->GetPosition().y, 0.0f);
  EXPECT_LT(driven->GetPosition().Length(), 300.0f);
  EXPECT_LT(mean, 0.1);
  EXPECT_LT(p99, 0.5f);
  EXPECT_LT(errors.back(), 1.0f);
  EXPECT_LT(worstTurn, 0.1f);
  // The copy's simulation stayed where it was; only its visual moved.
  EXPECT_LT((copy->GetPosition() - Vector3(300.0f, copy->GetPosition().y, 300.0f)).Length(), 0.05f);
  EXPECT_TRUE(copy->GetVisual().HasDrawnBody());
}

}  // namespace
