// Two peers, each driving one car, joined by the lossy link (5 % loss,
// 50 ± 20 ms delay, 1 % duplicates, 2 % held back): each draws the other's
// car from its key frames. The drawn car must stay close to the true path,
// and the cost of a car on the wire is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "knet/DatagramTestSupport.h"
#include "knet/keyframe/CarKeyFrameChannel.h"
#include "knet/keyframe/KeyFrameTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DrivenCar;
using knet_test::EndpointPair;
using knet_test::RelayConditions;

constexpr uint32_t kFrameMs = 16;
constexpr uint32_t kBacklog = 8;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kWarmupMs = 2000;

struct Side {
  explicit Side(uint32_t seed, const char* ownName, const char* otherName)
      : car(seed), framer(ownName), local(4, 1), remote(4, {&IncomingCarKeyFrameSequence::Create}, kBacklog),
        drawn(otherName) {}
  DrivenCar car;
  LocalCarKeyFramer framer;
  DeltaEndpointLocal local;
  DeltaEndpointRemote remote;
  RemoteCarKeyFramer drawn;
};

struct Errors {
  std::vector<float> position;  // metres, one per frame after the warm-up
  float maxHeading = 0.0f;      // radians
  uint32_t undrawn = 0;
  uint64_t stateBits = 0;
  uint32_t sends = 0;  // states the driven car's sequence sent after the warm-up
  uint64_t wireBytes = 0;
};

Errors Drive(bool withCars, uint64_t seed) {
  RelayConditions link;
  link.lossPermille = 50;
  link.delayMs = 50;
  link.jitterMs = 20;
  link.duplicatePermille = 10;
  link.reorderPermille = 20;
  link.seed = seed;
  EndpointPair pair(link);
  Side a(21, "Cars.Car0.RemoteNetKeyframer", "Cars.Car1.RemoteNetKeyframer");
  Side b(34, "Cars.Car1.RemoteNetKeyframer", "Cars.Car0.RemoteNetKeyframer");
  PlayerBuffer* bAtA = pair.A().FindPeer(pair.PeerBAtA());
  PlayerBuffer* aAtB = pair.B().FindPeer(pair.PeerAAtB());
  OutgoingCarKeyFrameSequence* sent = nullptr;
  if (withCars) {
    bAtA->deltaLocal = &a.local;
    bAtA->deltaRemote = &a.remote;
    aAtB->deltaLocal = &b.local;
    aAtB->deltaRemote = &b.remote;
    auto sequence = std::make_unique<OutgoingCarKeyFrameSequence>(&a.framer, kBacklog, 0);
    sent = sequence.get();
    a.local.AttachToFreeChannel(std::move(sequence));
    b.framer.AttachTo(b.local, 0, kBacklog);
  }
  Errors errors;
  uint64_t wireAtWarmup = 0, bitsAtWarmup = 0;
  for (uint32_t elapsed = 0; elapsed < kSeconds * 1000; elapsed += kFrameMs) {
    pair.Step(kFrameMs);
    const uint32_t now = pair.Now();
    if (elapsed == kWarmupMs) {
      wireAtWarmup = pair.GetWireBytes(0);
      bitsAtWarmup = sent ? sent->GetStateBits() : 0;
      errors.sends = sent ? 0u - sent->GetSendCount() : 0u;
    }
    if (!withCars) continue;
    for (Side* side : {&a, &b}) {
      side->car.Step(kFrameMs);
      CarKeyFrame frame = side->car.KeyFrame();
      frame.time = now;
      side->framer.Capture(frame);
    }
    if (a.local.UpdateSequences()) bAtA->due = true;
    if (b.local.UpdateSequences()) aAtB->due = true;
    // B draws A's car.
    BindRemoteFramer(b.remote, b.drawn);
    b.drawn.BeginFrame(now, RemoteCarKeyFramer::CarState{});
    if (elapsed < kWarmupMs) continue;
    CarKeyFrame drawn;
    if (!b.drawn.GetDrawnState(now, &drawn)) {
      ++errors.undrawn;
      continue;
    }
    const CarKeyFrame truth = a.car.KeyFrame();
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) d2 += (drawn.position[k] - truth.position[k]) * (drawn.position[k] - truth.position[k]);
    errors.position.push_back(std::sqrt(d2));
    errors.maxHeading = std::max(errors.maxHeading, knet_test::AngleBetween(drawn.orientation, truth.orientation));
  }
  errors.wireBytes = pair.GetWireBytes(0) - wireAtWarmup;
  errors.stateBits = sent ? sent->GetStateBits() - bitsAtWarmup : 0;
  errors.sends += sent ? sent->GetSendCount() : 0u;
  if (withCars) {
    auto* sequence = dynamic_cast<IncomingCarKeyFrameSequence*>(b.remote.GetSequence(0));
    EXPECT_NE(sequence, nullptr);
    if (sequence) EXPECT_GT(sequence->GetReceiveCount(), kSeconds * 20);
  }
  return errors;
}

float Percentile(std::vector<float> values, double p) {
  std::sort(values.begin(), values.end());
  return values[size_t(double(values.size() - 1) * p)];
}

TEST(RemoteCarRelayTest, TheDrawnRemoteCarFollowsTheDrivenCarsPath) {
  const Errors errors = Drive(true, 164);
  ASSERT_FALSE(errors.position.empty());
  EXPECT_EQ(errors.undrawn, 0u);
  double sum = 0;
  for (float e : errors.position) sum += e;
  const double mean = sum / double(errors.position.size());
  const float p99 = Percentile(errors.position, 0.99);
  const float worst = Percentile(errors.position, 1.0);
  // The car moves 20 to 36 m/s on curves down to about 30 m radius; the
  // drawn car is extrapolated over the transfer time (30 to 70 ms, more
  // after a loss).
  EXPECT_LT(mean, 0.1);
  EXPECT_LT(p99, 0.5f);
  EXPECT_LT(worst, 1.0f);
  EXPECT_LT(errors.maxHeading, 0.1f);

  // The cost of a car: its state bits, and the wire bytes its peer's
  // datagrams grew by over the same run without cars.
  const Errors idle = Drive(false, 164);
  const double seconds = double(kSeconds * 1000 - kWarmupMs) * 0.001;
  std::printf("drawn car error: mean %.3f m, 99th percentile %.3f m, worst %.3f m, heading %.4f rad\n", mean, p99,
              worst, errors.maxHeading);
  std::printf("side A: %.1f states a second of %.0f bits on average\n", double(errors.sends) / seconds,
              double(errors.stateBits) / double(errors.sends));
  std::printf("side A: key-frame state %.0f bytes per second; wire %.0f bytes per second with its car, %.0f without\n",
              double(errors.stateBits) / 8.0 / seconds, double(errors.wireBytes) / seconds,
              double(idle.wireBytes) / seconds);
  RecordProperty("mean_error_mm", int(mean * 1000));
  RecordProperty("wire_bytes_per_second_per_car", int(double(errors.wireBytes - idle.wireBytes) / seconds));
}

}  // namespace
