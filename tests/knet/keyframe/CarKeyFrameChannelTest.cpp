#include "knet/keyframe/CarKeyFrameChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "knet/keyframe/KeyFrameTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DrivenCar;

constexpr uint32_t kCarType = 0;

struct StateHeader {
  uint32_t baseline = 0;
  bool whole = false;
};

// One local and one remote endpoint of four channels with the car creator;
// messages travel by hand so a test decides which arrive and which are
// acknowledged.
class ChannelRig {
 public:
  explicit ChannelRig(uint32_t history = 4)
      : framer("Cars.Car0.RemoteNetKeyframer"), local(4, 1),
        remote(4, {&IncomingCarKeyFrameSequence::Create}, history), remoteFramer("Cars.Car0.RemoteNetKeyframer") {
    channel = framer.AttachTo(local, kCarType, history);
  }

  // Captures the car's state and builds the message of datagram d.
  std::vector<uint8_t> Send(DrivenCar& car, uint32_t d) {
    framer.Capture(car.KeyFrame());
    local.UpdateSequences();
    const uint8_t* m = local.BuildMessage(400, d, 0);
    if (!m) return {};
    return std::vector<uint8_t>(m, m + m[1] + 2);
  }
  bool Receive(const std::vector<uint8_t>& message, uint32_t d) {
    const bool ok = remote.ReadMessage(message.data(), d);
    BindRemoteFramer(remote, remoteFramer);
    return ok;
  }
  // The state header of the single channel-0 record of a message.
  static StateHeader Header(const std::vector<uint8_t>& message, uint32_t d) {
    KCORE::BitStream s;
    s.AttachForReading(message.data() + 4, message[1] - 2);
    s.ReadBits(3);  // channel
    if (s.ReadBit()) {
      while (s.ReadBits(8) != 0) {
      }
    }
    StateHeader h;
    h.baseline = s.ReadBits(32);
    h.whole = h.baseline == d;
    return h;
  }
  LocalCarKeyFramer framer;
  DeltaEndpointLocal local;
  DeltaEndpointRemote remote;
  RemoteCarKeyFramer remoteFramer;
  int32_t channel = -1;
};

TEST(CarKeyFrameChannelTest, TheFirstStateIsWholeThenDeltasFollowAcknowledgements) {
  ChannelRig rig;
  ASSERT_EQ(rig.channel, 0);
  DrivenCar car(1);
  const std::vector<uint8_t> first = rig.Send(car, 100);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(ChannelRig::Header(first, 100).whole);
  ASSERT_TRUE(rig.Receive(first, 100));
  rig.local.Acknowledge(100);
  car.Step(16);
  const std::vector<uint8_t> second = rig.Send(car, 101);
  const StateHeader h = ChannelRig::Header(second, 101);
  EXPECT_FALSE(h.whole);
  EXPECT_EQ(h.baseline, 100u);
  EXPECT_LT(second.size(), first.size());
  ASSERT_TRUE(rig.Receive(second, 101));
  // Nothing new captured: nothing to send.
  rig.local.UpdateSequences();
  EXPECT_EQ(rig.local.BuildMessage(400, 102, 0), nullptr);
}

TEST(CarKeyFrameChannelTest, ASendHOrMoreAfterTheLastAcknowledgedOneIsWholeAgain) {
  ChannelRig rig(4);
  DrivenCar car(2);
  rig.Receive(rig.Send(car, 10), 10);
  rig.local.Acknowledge(10);
  // Sends 1 to 3 are deltas from send 0; none acknowledged; send 4 is whole.
  for (uint32_t d = 11; d <= 14; ++d) {
    car.Step(16);
    const std::vector<uint8_t> m = rig.Send(car, d);
    const StateHeader h = ChannelRig::Header(m, d);
    EXPECT_EQ(h.whole, d == 14) << d;
    if (!h.whole) EXPECT_EQ(h.baseline, 10u) << d;
    // An acknowledgement of a datagram that carried no state changes nothing.
    rig.local.Acknowledge(5000 + d);
  }
}

TEST(CarKeyFrameChannelTest, TheRemoteFramerGetsEveryStateAndTheOneBeforeItWasBound) {
  LocalCarKeyFramer framer("Cars.Car3.Remote");
  DeltaEndpointLocal local(2, 1);
  DeltaEndpointRemote remote(2, {&IncomingCarKeyFrameSequence::Create}, 4);
  ASSERT_EQ(framer.AttachTo(local, 0, 4), 0);
  DrivenCar car(3);
  framer.Capture(car.KeyFrame());
  local.UpdateSequences();
  const uint8_t* m = local.BuildMessage(400, 1, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(remote.ReadMessage(m, 1));
  local.Acknowledge(1);
  // Bound after the first state arrived: it is handed over at once.
  RemoteCarKeyFramer other("Cars.Car9.Remote");
  EXPECT_EQ(BindRemoteFramer(remote, other), 0u);
  RemoteCarKeyFramer remoteFramer("Cars.Car3.Remote");
  EXPECT_EQ(BindRemoteFramer(remote, remoteFramer), 1u);
  EXPECT_EQ(BindRemoteFramer(remote, remoteFramer), 0u);
  const uint32_t firstTime = car.KeyFrame().time;
  RemoteCarKeyFramer::CarState state;
  remoteFramer.BeginFrame(firstTime, state);
  ASSERT_TRUE(remoteFramer.HasApplied());
  EXPECT_EQ(remoteFramer.GetApplied().time, firstTime);
  for (uint32_t d = 2; d < 40; ++d) {
    car.Step(16);
    const CarKeyFrame truth = car.KeyFrame();
    framer.Capture(truth);
    local.UpdateSequences();
    m = local.BuildMessage(400, d, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(remote.ReadMessage(m, d));
    local.Acknowledge(d);
    remoteFramer.BeginFrame(truth.time, state);
    ASSERT_EQ(remoteFramer.GetApplied().time, truth.time);
    EXPECT_NEAR(remoteFramer.GetApplied().position[0], truth.position[0], 0.001f);
    EXPECT_NEAR(remoteFramer.GetApplied().position[2], truth.position[2], 0.001f);
  }
  // Unbound (the framer about to go), it hears no more.
  UnbindRemoteFramer(remote, remoteFramer);
  car.Step(16);
  framer.Capture(car.KeyFrame());
  local.UpdateSequences();
  m = local.BuildMessage(400, 40, 0);
  ASSERT_TRUE(remote.ReadMessage(m, 40));
  remoteFramer.BeginFrame(car.KeyFrame().time, state);
  EXPECT_NE(remoteFramer.GetApplied().time, car.KeyFrame().time);
}

// Two endpoints (two remote peers) each get one sending sequence for the same
// key frame, on their first free channel; a framer without endpoint only
// captures.
TEST(CarKeyFrameChannelTest, EveryEndpointGetsASequenceOnItsFirstFreeChannel) {
  LocalCarKeyFramer a("A"), b("B"), c("C");
  DeltaEndpointLocal one(2, 1), two(1, 1);
  EXPECT_EQ(a.AttachTo(one, 0, 4), 0);
  EXPECT_EQ(a.AttachTo(two, 0, 4), 0);
  EXPECT_EQ(b.AttachTo(one, 0, 4), 1);
  EXPECT_EQ(b.AttachTo(two, 0, 4), -1);
  EXPECT_EQ(c.AttachTo(one, 0, 4), -1);
  DrivenCar car(4);
  c.Capture(car.KeyFrame());
  EXPECT_EQ(c.GetVersion(), 1u);
}

// A delta whose baseline the receiver does not hold is refused, and the
// rest of its message with it.
TEST(CarKeyFrameChannelTest, ADeltaFromAnUnknownBaselineIsRefused) {
  ChannelRig rig;
  DrivenCar car(6);
  ASSERT_TRUE(rig.Receive(rig.Send(car, 7), 7));
  rig.local.Acknowledge(7);
  car.Step(16);
  std::vector<uint8_t> delta = rig.Send(car, 8);
  ASSERT_EQ(ChannelRig::Header(delta, 8).baseline, 7u);
  // The record is no longer new (3 bits of channel, the flag): point its
  // baseline at datagram 6, which the receiver never saw.
  KCORE::BitStream writer(delta.data() + 4, uint32_t(delta.size() - 4));
  writer.SetWritePosition(4);
  writer.WriteBits(6, 32);
  writer.GetData();
  EXPECT_FALSE(rig.remote.ReadMessage(delta.data(), 8));
  auto* in = dynamic_cast<IncomingCarKeyFrameSequence*>(rig.remote.GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->GetReceiveCount(), 1u);
}

// States and acknowledgements lost and acknowledgements late: with the
// receiver's 2H baselines every state that arrives decodes, to the state
// sent.
TEST(CarKeyFrameChannelTest, EveryStateThatArrivesDecodesWhateverIsLost) {
  for (uint32_t history : {1u, 4u, 8u}) {
    ChannelRig rig(history);
    DrivenCar car(8);
    knet_test::Random random(history);
    struct Ack {
      uint32_t due, datagram;
    };
    std::vector<Ack> acks;
    uint32_t lastAck = 0, received = 0, deltas = 0;
    for (uint32_t d = 1; d < 1500; ++d) {
      car.Step(16);
      const CarKeyFrame truth = car.KeyFrame();
      const std::vector<uint8_t> m = rig.Send(car, d);
      ASSERT_FALSE(m.empty());
      if (random.Below(100) >= 30) {
        ASSERT_TRUE(rig.Receive(m, d)) << history << " " << d;
        ++received;
        if (!ChannelRig::Header(m, d).whole) ++deltas;
        rig.remoteFramer.BeginFrame(truth.time, RemoteCarKeyFramer::CarState{});
        ASSERT_EQ(rig.remoteFramer.GetApplied().time, truth.time);
        ASSERT_NEAR(rig.remoteFramer.GetApplied().position[2], truth.position[2], 0.001f);
        if (random.Below(100) >= 30) acks.push_back({d + 1 + random.Below(8), d});
      }
      // The peer buffer passes on only acknowledgements newer than the last.
      for (size_t i = 0; i < acks.size();) {
        if (acks[i].due > d) {
          ++i;
          continue;
        }
        if (acks[i].datagram > lastAck) {
          lastAck = acks[i].datagram;
          rig.local.Acknowledge(lastAck);
        }
        acks.erase(acks.begin() + long(i));
      }
    }
    EXPECT_GT(received, 900u);
    if (history > 1) EXPECT_GT(deltas, received / 10) << history;
  }
}

TEST(CarKeyFrameChannelTest, TheCreatorRefusesUnendedAndOverlongNames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool created;
  } const cases[] = {
      {"named", {'C', 'a', 'r', 0}, true},
      {"empty name", {0}, true},
      {"no end", {'C', 'a', 'r'}, false},
      {"overlong", std::vector<uint8_t>(300, 'x'), false},
  };
  for (const Case& c : cases) {
    KCORE::BitStream s;
    s.AttachForReading(c.bytes.data(), uint32_t(c.bytes.size()));
    std::unique_ptr<IncomingDeltaSequence> created(IncomingCarKeyFrameSequence::Create(s, true, 4));
    EXPECT_EQ(created != nullptr, c.created) << c.name;
  }
  // History 0 or beyond any backlog.
  const uint8_t name[] = {'A', 0};
  for (uint32_t context : {0u, 5000u}) {
    KCORE::BitStream s;
    s.AttachForReading(name, 2);
    EXPECT_EQ(IncomingCarKeyFrameSequence::Create(s, true, context), nullptr) << context;
  }
}

// The due key frame and what is done with it, as the framer's rules say.
TEST(CarKeyFrameChannelTest, TheRemoteFramerAppliesTheDueKeyFrameByItsRules) {
  auto at = [](uint32_t time) {
    CarKeyFrame f;
    f.time = time;
    return f;
  };
  using Action = RemoteCarKeyFramer::Action;
  RemoteCarKeyFramer::CarState car;
  car.stepMs = 16;

  {  // Older than 500 ms: applied once, without running the car.
    RemoteCarKeyFramer f("x");
    f.Deliver(at(1000));
    const auto r = f.BeginFrame(1600, car);
    EXPECT_EQ(r.action, Action::kApplied);
    EXPECT_EQ(f.BeginFrame(1616, car).action, Action::kNone);
  }
  {  // 50 ms old with a 16 ms step: applied and 3 steps run.
    RemoteCarKeyFramer f("x");
    f.Deliver(at(1000));
    const auto r = f.BeginFrame(1050, car);
    EXPECT_EQ(r.action, Action::kAppliedAndRun);
    EXPECT_EQ(r.steps, 3u);
  }
  {  // A contact after the key frame holds it back for 200 ms after the last apply.
    RemoteCarKeyFramer f("x");
    f.Deliver(at(900));
    ASSERT_EQ(f.BeginFrame(950, car).action, Action::kAppliedAndRun);
    f.Deliver(at(1000));
    RemoteCarKeyFramer::CarState touched = car;
    touched.hasContact = true;
    touched.lastContactTime = 1080;
    EXPECT_EQ(f.BeginFrame(1100, touched).action, Action::kNone);
    EXPECT_EQ(f.BeginFrame(1151, touched).action, Action::kAppliedAndRun);
  }
  {  // Nine arrivals before the next frame: eight stay queued.
    RemoteCarKeyFramer f("x");
    for (uint32_t i = 0; i < 9; ++i) f.Deliver(at(2000 + 16 * i));
    EXPECT_EQ(f.BeginFrame(1000, car).action, Action::kNone);
    EXPECT_EQ(f.GetQueued(), 8u);
    // A key frame in the future waits for its time; then the newest due one
    // is applied and the older ones are dropped.
    EXPECT_EQ(f.BeginFrame(2040, car).action, Action::kAppliedAndRun);
    EXPECT_EQ(f.GetApplied().time, 2032u);
  }
  {  // Out of the physics world: only stale key frames are applied.
    RemoteCarKeyFramer f("x");
    RemoteCarKeyFramer::CarState away = car;
    away.inWorld = false;
    f.Deliver(at(1000));
    EXPECT_EQ(f.BeginFrame(1100, away).action, Action::kNone);
    EXPECT_EQ(f.BeginFrame(1501, away).action, Action::kApplied);
  }
}

TEST(CarKeyFrameChannelTest, TheDrawnCarIsInterpolatedAheadOfAQueuedFrameAndExtrapolatedPastTheLast) {
  RemoteCarKeyFramer f("x");
  CarKeyFrame a, b;
  a.time = 1000;
  a.velocity[0] = 10.0f;
  b.time = 1100;
  b.position[0] = 2.0f;
  f.Deliver(a);
  f.Deliver(b);
  RemoteCarKeyFramer::CarState car;
  f.BeginFrame(1050, car);
  CarKeyFrame drawn;
  ASSERT_TRUE(f.GetDrawnState(1050, &drawn));
  EXPECT_FLOAT_EQ(drawn.position[0], 1.0f);  // halfway to b
  f.BeginFrame(1100, car);
  RemoteCarKeyFramer g("y");
  EXPECT_FALSE(g.GetDrawnState(0, &drawn));
  g.Deliver(a);
  g.BeginFrame(1000, car);
  ASSERT_TRUE(g.GetDrawnState(1200, &drawn));
  EXPECT_FLOAT_EQ(drawn.position[0], 2.0f);  // 10 m/s for 200 ms
  ASSERT_TRUE(g.GetDrawnState(3000, &drawn));
  EXPECT_FLOAT_EQ(drawn.position[0], 5.0f);  // no further than 500 ms
}

}  // namespace
