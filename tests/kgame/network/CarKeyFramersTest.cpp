// The car's key frames: what is captured of a driven car, the body transform
// a key frame gives back, a key frame written back into a car, and a car
// driven on one peer followed by its copy on the other through the lossy
// link (5 % loss, 50 ± 20 ms delay, 1 % duplicates, 2 % held back).
#include "kgame/network/CarKeyFramers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../car/component/CarWorld.h"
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
// the receiving one its sequence.
TEST(CarKeyFramersTest, FramersLetGoOfTheirEndpoints) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  NETWORK::DeltaEndpointLocal local(1, 1);
  NETWORK::DeltaEndpointRemote remote(1, {&NETWORK::IncomingCarKeyFrameSequence::Create}, 4);
  {
    KGAME::LocalCarKeyFramerNet sender(*car, "Remote");
    ASSERT_EQ(sender.AttachTo(local, 0, 4), 0);
    KGAME::RemoteCarKeyFramerNet copy(*car, "Remote");
    sender.EndFrame(16);
    local.UpdateSequences();
    const uint8_t* m = local.BuildMessage(400, 1, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(remote.ReadMessage(m, 1));
    ASSERT_TRUE(copy.Bind(remote));
    EXPECT_NE(copy.BeginFrame(16).action, NETWORK::RemoteCarKeyFramer::Action::kNone);
  }
  auto* in = dynamic_cast<NETWORK::IncomingCarKeyFrameSequence*>(remote.GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_FALSE(in->IsBound());
  KGAME::LocalCarKeyFramerNet next(*car, "Remote");
  EXPECT_EQ(next.AttachTo(local, 0, 4), 0);
}

// A car driven in a world of its own: its key frame (stamped with the tick's
// time) and its body at every tick.
struct DrivenPath {
  std::vector<NETWORK::CarKeyFrame> frames;
  std::vector<KCORE::Matrix4> bodies;
};

// Circling, the steering swinging with a period of about 6 s.
DrivenPath DriveInCircles(int ticks) {
  DrivenPath path;
  CarWorld w;
  KGAME::Car* driven = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -100.0f));
  Inputs in;
  in.throttle = 0.5f;
  for (int tick = 0; tick < ticks; ++tick) {
    in.steering = 0.45f + 0.15f * std::sin(float(tick) * 0.016f);
    cartest::Drive(*driven, in);
    w.Tick();
    path.frames.push_back(KGAME::CaptureCarKeyFrame(*driven, w.Frame().gameTicks.tickTimeMs));
    path.bodies.push_back(driven->GetTransform());
  }
  // Still circling on the ground.
  EXPECT_GT(driven->GetSpeed(), 10.0f);
  EXPECT_GT(driven->GetPosition().y, 0.0f);
  EXPECT_LT(driven->GetPosition().Length(), 300.0f);
  return path;
}

// A key frame written into another car gives that car the same body,
// controls, wheels and gears: captured again, it is the same key frame.
TEST(CarKeyFramersTest, AKeyFrameWrittenIntoACarIsCapturedBackAlike) {
  const DrivenPath path = DriveInCircles(300);
  const NETWORK::CarKeyFrame& f = path.frames.back();
  CarWorld w;
  KGAME::Car* copy = w.AddCar("Data.Cars.Coupe", Vector3(200.0f, 0.0f, 200.0f));
  KGAME::ApplyCarKeyFrame(*copy, f);
  const NETWORK::CarKeyFrame back = KGAME::CaptureCarKeyFrame(*copy, f.time);
  EXPECT_LT(Distance(copy->GetTransform(), path.bodies.back()), 1e-4f);
  EXPECT_LT(RotationDifference(copy->GetTransform(), path.bodies.back()), 1e-4f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(back.position[k], f.position[k]);
    EXPECT_EQ(back.velocity[k], f.velocity[k]);
    EXPECT_EQ(back.angularVelocity[k], f.angularVelocity[k]);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(back.orientation[k], f.orientation[k]);
  EXPECT_EQ(back.control0, f.control0);
  EXPECT_EQ(back.control1, f.control1);
  EXPECT_EQ(back.control2, f.control2);
  EXPECT_EQ(back.control3, f.control3);
  EXPECT_EQ(back.gear, f.gear);
  EXPECT_GT(f.gear, 1);
  EXPECT_EQ(back.targetGear, f.targetGear);
  EXPECT_NEAR(back.engineValue, f.engineValue, f.engineValue * 0.01f);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_NEAR(back.wheelA[slot], f.wheelA[slot], 1e-5f) << slot;
    EXPECT_EQ(back.wheelB[slot], f.wheelB[slot]) << slot;
    EXPECT_EQ(back.wheelC[slot], f.wheelC[slot]) << slot;
  }
}

// A key frame three ticks old is written into the copy and the copy runs
// on alone for those three ticks: it stands where the driven car went, not
// where the key frame saw it (a metre and more behind at this speed). One
// older than half a second is written as it is.
TEST(CarKeyFramersTest, ARecentKeyFrameIsRunOnToNowAndAStaleOneIsOnlyWritten) {
  const DrivenPath path = DriveInCircles(400);
  CarWorld w;
  KGAME::Car* copy = w.AddCar("Data.Cars.Coupe", Vector3(200.0f, 0.0f, 200.0f));
  KGAME::RemoteCarKeyFramerNet framer(*copy, "Cars.Car0.RemoteNetKeyframer");
  const size_t at = 300;
  const NETWORK::CarKeyFrame& k = path.frames[at];
  framer.GetFramer().Deliver(k);
  const NETWORK::RemoteCarKeyFramer::Result run = framer.BeginFrame(k.time + 3 * 16);
  EXPECT_EQ(run.action, NETWORK::RemoteCarKeyFramer::Action::kAppliedAndRun);
  EXPECT_EQ(run.steps, 3u);
  const float behind = Distance(path.bodies[at], path.bodies[at + 3]);
  const float ranOn = Distance(copy->GetTransform(), path.bodies[at + 3]);
  std::printf("a key frame 48 ms old: %.3f m behind the driven car, %.3f m once run on\n", behind, ranOn);
  EXPECT_GT(behind, 0.5f);
  EXPECT_LT(ranOn, 0.05f);
  EXPECT_LT(RotationDifference(copy->GetTransform(), path.bodies[at + 3]), 0.01f);

  const NETWORK::CarKeyFrame& old = path.frames[at + 10];
  framer.GetFramer().Deliver(old);
  const NETWORK::RemoteCarKeyFramer::Result written = framer.BeginFrame(old.time + 600);
  EXPECT_EQ(written.action, NETWORK::RemoteCarKeyFramer::Action::kApplied);
  EXPECT_LT(Distance(copy->GetTransform(), path.bodies[at + 10]), 1e-4f);
}

// Car 0 is driven on peer A; peer B has its own copy of it, stepped in B's
// world, which follows A's key frames.
TEST(CarKeyFramersTest, ACarDrivenOnOnePeerIsFollowedByItsCopyOnTheOther) {
  const int ticks = 62 * 40;
  const DrivenPath path = DriveInCircles(ticks);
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
  KGAME::Car* copy = w.AddCar("Data.Cars.Coupe", Vector3(300.0f, 0.0f, 300.0f));
  // A replays the driven car's key frames on the link's clock.
  NETWORK::LocalCarKeyFramer sender("Cars.Car0.RemoteNetKeyframer");
  ASSERT_EQ(sender.AttachTo(localA, 0, 8), 0);
  // B sends a car of its own, so that its acknowledgements travel.
  KGAME::LocalCarKeyFramerNet other(*copy, "Cars.Car1.RemoteNetKeyframer");
  ASSERT_EQ(other.AttachTo(localB, 0, 8), 0);
  KGAME::RemoteCarKeyFramerNet follower(*copy, "Cars.Car0.RemoteNetKeyframer");

  std::vector<float> errors;
  float worstTurn = 0.0f;
  int applied = 0;
  for (int tick = 0; tick < ticks; ++tick) {
    pair.Step(16);
    const uint32_t now = pair.Now();
    NETWORK::CarKeyFrame f = path.frames[size_t(tick)];
    f.time = now;
    sender.Capture(f);
    other.EndFrame(now);
    if (localA.UpdateSequences()) bAtA->due = true;
    if (localB.UpdateSequences()) aAtB->due = true;
    follower.Bind(remoteB);
    // As in the program: the key framer before the car's own tick.
    if (follower.BeginFrame(now).action != NETWORK::RemoteCarKeyFramer::Action::kNone) ++applied;
    if (tick >= 125) {  // two seconds to connect
      errors.push_back(Distance(copy->GetTransform(), path.bodies[size_t(tick)]));
      worstTurn = std::max(worstTurn, RotationDifference(copy->GetTransform(), path.bodies[size_t(tick)]));
    }
    w.Tick();
  }
  ASSERT_FALSE(errors.empty());
  double sum = 0;
  for (float e : errors) sum += e;
  std::sort(errors.begin(), errors.end());
  const double mean = sum / double(errors.size());
  const float p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
  std::printf("followed coupe: mean %.3f m, 99th percentile %.3f m, worst %.3f m, rotation rows %.4f; %d of %d "
              "frames took a key frame\n",
              mean, p99, errors.back(), worstTurn, applied, ticks);
  // The channel sends every other frame or so, and the link loses some.
  EXPECT_GT(applied, ticks / 3);
  EXPECT_LT(mean, 0.1);
  EXPECT_LT(p99, 0.5f);
  EXPECT_LT(errors.back(), 1.0f);
  EXPECT_LT(worstTurn, 0.1f);
}

}  // namespace
