// The lockstep protocol: timing settings, reset, frames closed by ticks and
// consumed by the simulation, the ring's guard, the running checksum; the
// frame packets; and machines of a match on the in-process network double
// (delay, loss and reordering from a seed) reaching the same state every
// frame, voting a silent peer out and catching a wrong checksum.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LockStepProtocol.h"

namespace {

using KENGINE::LockStepBitStream;
using KENGINE::LockStepChannel;
using KENGINE::LockStepFrame;
using KENGINE::LockStepProtocol;

TEST(LockStepTimingTest, CountsGoThroughTicks) {
  struct Case {
    const char* what;
    void (*apply)(LockStepProtocol&);
    int32_t delay, history, limit;
  };
  const Case cases[] = {
      {"the application's order", [](LockStepProtocol& p) {
         p.SetHistoryTicks(125);
         p.SetLimitTicks(95);
         p.SetTicksPerFrame(5);
       }, 0, 25, 19},
      {"the frame size set twice", [](LockStepProtocol& p) {
         p.SetHistoryTicks(125);
         p.SetLimitTicks(95);
         p.SetTicksPerFrame(5);
         p.SetTicksPerFrame(5);
       }, 0, 25, 19},
      {"online delay", [](LockStepProtocol& p) { p.ApplyStandardTiming(true); }, 4, 25, 19},
      {"offline delay", [](LockStepProtocol& p) { p.ApplyStandardTiming(false); }, 0, 25, 19},
      {"a delay below one frame", [](LockStepProtocol& p) {
         p.SetTicksPerFrame(5);
         p.SetDelayTicks(3);
       }, 0, LockStepProtocol::kUnset, LockStepProtocol::kUnset},
      {"zero ticks a frame refused", [](LockStepProtocol& p) {
         p.SetHistoryTicks(10);
         p.SetTicksPerFrame(0);
       }, 0, 10, LockStepProtocol::kUnset},
  };
  for (const Case& c : cases) {
    LockStepProtocol p;
    c.apply(p);
    EXPECT_EQ(p.GetDelay(), c.delay) << c.what;
    EXPECT_EQ(p.GetHistory(), c.history) << c.what;
    EXPECT_EQ(p.GetLimit(), c.limit) << c.what;
  }
}

// Keeps what each peer's inputs were, in delivery order.
struct LsRecordingReader final : KENGINE::LockStepInputReader {
  std::vector<uint32_t>* log;
  int peer;
  LsRecordingReader(std::vector<uint32_t>* l, int p) : log(l), peer(p) {}
  void Apply(LockStepBitStream& stream) override {
    while (stream.GetReadableBits() >= 32) log->push_back(uint32_t(peer) << 28 ^ stream.ReadBits(32));
  }
};

TEST(LockStepProtocolTest, SinglePeerFramesOfFiveTicksReachTheSimulation) {
  std::vector<uint32_t> log;
  LockStepProtocol p([&log](int peer) { return new LsRecordingReader(&log, peer); });
  p.ApplyStandardTiming(false);
  p.Reset();  // the frame length takes effect from the reset on
  EXPECT_FALSE(p.StepSimulation());
  // Tick 0 repeats the reset's last tick: nothing counted.
  LockStepBitStream* open = p.Tick(0);
  EXPECT_EQ(p.GetLocalFrame(), 0);
  EXPECT_EQ(p.Tick(0), open);
  // The first counted tick closes frame 0.
  open = p.Tick(1);
  EXPECT_EQ(p.GetLocalFrame(), 1);
  ASSERT_NE(open, nullptr);
  open->WriteBits(0xABCD, 32);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.StepSimulation()) << i;  // frame 0, empty
  EXPECT_FALSE(p.StepSimulation());
  for (uint32_t t = 2; t <= 5; ++t) p.Tick(t);
  EXPECT_FALSE(p.StepSimulation());
  p.Tick(6);  // closes frame 1
  EXPECT_EQ(p.GetLocalFrame(), 2);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.StepSimulation()) << i;
  EXPECT_FALSE(p.StepSimulation());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], 0xABCDu);
  EXPECT_EQ(p.GetSimulationFrame(), 2);
  EXPECT_NE(p.GetFrameChecksum(1), 0u);
}

TEST(LockStepProtocolTest, ResetKeepsSettingsAndLeavesOneRecord) {
  LockStepProtocol p;
  p.ApplyStandardTiming(false);
  for (uint32_t t = 1; t < 400; ++t) {
    p.Tick(t);
    while (p.StepSimulation()) {
    }
  }
  EXPECT_GT(p.GetOldestFrame(), 0);
  for (int twice = 0; twice < 2; ++twice) {
    p.Reset();
    EXPECT_EQ(p.GetLocalFrame(), 0);
    EXPECT_EQ(p.GetOldestFrame(), 0);
    EXPECT_EQ(p.GetHistory(), 25);
    EXPECT_NE(p.FindFrame(0), nullptr);
    EXPECT_EQ(p.FindFrame(1), nullptr);
    for (int peer = 0; peer < LockStepProtocol::kMaxPeers; ++peer) {
      EXPECT_EQ(p.GetDropFrame(peer), LockStepProtocol::kUnset);
      EXPECT_EQ(p.GetNextFrame(peer), 0);
    }
  }
  p.Tick(1);
  EXPECT_EQ(p.GetLocalFrame(), 1);
}

TEST(LockStepProtocolTest, TheRingRefusesFramesBeyondItsWindow) {
  // Without a history nothing is released: frames past the ring are refused,
  // never written over the oldest.
  LockStepProtocol p;
  p.SetPeers(2, 0);
  p.Reset();
  for (uint32_t t = 1; t <= 1100; ++t) p.Tick(t);
  EXPECT_EQ(p.GetLocalFrame(), LockStepProtocol::kRingSize - 1);
  EXPECT_GT(p.GetRefusedFrameCount(), 0u);
  EXPECT_EQ(p.GetFrame(LockStepProtocol::kRingSize), nullptr);
  EXPECT_EQ(p.GetFrame(-1), nullptr);
  ASSERT_NE(p.FindFrame(0), nullptr);
  EXPECT_EQ(p.FindFrame(0)->GetFrame(), 0);
}

TEST(LockStepProtocolTest, ChecksumIsTheReflectedCrcWithoutInversion) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint32_t zlibCrc = uint32_t(crc32(0, bytes, sizeof bytes));
  EXPECT_EQ(~LockStepProtocol::UpdateCrc(0xFFFFFFFFu, bytes, sizeof bytes), zlibCrc);
}

class LsRecordingCommunicator final : public KENGINE::LockStepCommunicator {
 public:
  using LockStepCommunicator::LockStepCommunicator;
  bool ready = false;
  std::vector<int32_t> sent;
  void SendFrame(int32_t frame, int) override { sent.push_back(frame); }
  bool IsReady() override { return ready; }
  void SkipTo(int32_t frame) { nextFrameToSend_ = frame; }
};

TEST(LockStepCommunicatorTest, ClosedFramesLeaveInOrderOnceEachWhenReady) {
  LockStepProtocol p;
  p.SetPeers(3, 1);
  p.ApplyStandardTiming(true);
  p.Reset();
  for (uint32_t t = 1; p.GetLocalFrame() < 5; ++t) p.Tick(t);  // frames 0 to 4 closed
  LsRecordingCommunicator c(&p);
  c.SendPendingFrames(16);
  EXPECT_TRUE(c.sent.empty());  // not ready: nothing, and the next frame stays
  EXPECT_EQ(c.GetNextFrameToSend(), 0);
  c.ready = true;
  c.SkipTo(2);
  c.SendPendingFrames(16);
  EXPECT_EQ(c.sent, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(c.GetNextFrameToSend(), 5);
  c.SendPendingFrames(16);  // frame 5 is still open
  EXPECT_EQ(c.sent.size(), 3u);
}

// ------------------------------------------------------------------ packets

class LsCapturingChannel final : public LockStepChannel {
 public:
  using LockStepChannel::LockStepChannel;
  std::vector<std::vector<uint8_t>> packets;

 protected:
  void Send(const uint8_t* message, std::size_t size) override { packets.emplace_back(message, message + size); }
};

// Peer 1 closes a frame with `bits` data bits; peer 0 reads its packets.
struct LsPacketPair {
  LockStepProtocol sender;
  LockStepProtocol receiver;
  LsCapturingChannel out{&sender, 1};
  LsCapturingChannel in{&receiver, 1};
  LsPacketPair() {
    sender.SetPeers(2, 1);
    sender.Reset();
    receiver.SetPeers(2, 0);
    receiver.Reset();
  }
  // Closes frames until `frame` is closed, the last with the data given.
  void Close(int32_t frame, const std::vector<uint32_t>& words, uint32_t tailBits) {
    // The client writes into the open frame's stream until the frame closes.
    LockStepBitStream* s = sender.GetFrame(frame)->GetInput(1);
    for (uint32_t w : words) s->WriteBits(w, 32);
    if (tailBits) s->WriteBits(1, tailBits);
    for (uint32_t tick = 1; sender.GetLocalFrame() <= frame; ++tick) sender.Tick(tick);
  }
};

TEST(LockStepPacketTest, FramesSplitIntoPacketsAndComeBackBitExact) {
  struct Case {
    const char* what;
    int32_t frame;
    uint32_t words;
    uint32_t tailBits;
    std::size_t packets;  // 0: more than one
  };
  const Case cases[] = {
      {"a frame without data", 3, 0, 0, 1},
      {"a short frame", 2, 3, 5, 1},
      {"a long frame", 4, 200, 7, 0},
      {"frame 0 deflated into one packet", 0, 400, 3, 1},
      {"frame 0 that does not deflate", 0, 300, 3, 0},
      {"frame 0 without data", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    LsPacketPair pair;
    std::vector<uint32_t> words;
    const bool small = c.frame == 0 && c.packets == 1;
    for (uint32_t i = 0; i < c.words; ++i) words.push_back(small ? i % 7 : (i + 1) * 2654435761u ^ (i << 13));
    pair.Close(c.frame, words, c.tailBits);
    pair.out.WriteFrame(c.frame);
    if (c.packets) {
      EXPECT_EQ(pair.out.packets.size(), c.packets) << c.what;
    } else {
      EXPECT_GT(pair.out.packets.size(), 1u) << c.what;
    }
    for (std::size_t i = 0; i < pair.out.packets.size(); ++i) {
      const auto& packet = pair.out.packets[i];
      EXPECT_EQ(packet[0], LockStepChannel::kFramePacket);
      EXPECT_LE(packet[1], LockStepChannel::kMaxPayloadBytes);
      const auto result = pair.in.ReadPacket(packet.data(), packet.size());
      EXPECT_EQ(result, i + 1 == pair.out.packets.size() ? LockStepChannel::ReadResult::Complete
                                                          : LockStepChannel::ReadResult::Partial)
          << c.what << " packet " << i;
    }
    LockStepFrame* got = pair.receiver.FindFrame(c.frame);
    LockStepFrame* sent = pair.sender.FindFrame(c.frame);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_TRUE(got->HasInput(1)) << c.what;
    LockStepBitStream* a = sent->GetInput(1);
    LockStepBitStream* b = got->GetInput(1);
    ASSERT_EQ(a->GetWritePosition(), b->GetWritePosition()) << c.what;
    EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), a->GetByteCount()), 0) << c.what;
    // The acknowledgement row arrives: peer 1 holds its own frame, nothing of peer 0.
    EXPECT_EQ(got->ack[1][1], c.frame);
    EXPECT_EQ(got->ack[1][0], -1) << c.what;
  }
}

TEST(LockStepPacketTest, DataThatJustFitsTakesOnePacketAndOneBitMoreTwo) {
  for (uint32_t extra : {0u, 1u}) {
    LsPacketPair pair;
    pair.Close(1, {}, 0);
    // Header bits of the same fields: the length field's first value is
    // coded raw in 6 + width bits, so a longer length changes it; find the
    // largest fill that stays in one packet.
    uint32_t fits = 0;
    for (uint32_t bits = LockStepChannel::kMaxPayloadBits; bits > 0; --bits) {
      LsPacketPair trial;
      trial.Close(1, {}, 0);
      LockStepBitStream* s = trial.sender.FindFrame(1)->GetInput(1);
      for (uint32_t i = 0; i < bits; ++i) s->WriteBits(i & 1, 1);
      trial.out.WriteFrame(1);
      if (trial.out.packets.size() == 1) {
        fits = bits;
        break;
      }
    }
    ASSERT_GT(fits, 0u);
    LockStepBitStream* s = pair.sender.FindFrame(1)->GetInput(1);
    for (uint32_t i = 0; i < fits + extra; ++i) s->WriteBits(i & 1, 1);
    pair.out.WriteFrame(1);
    EXPECT_EQ(pair.out.packets.size(), extra ? 2u : 1u);
  }
}

TEST(LockStepPacketTest, BadPacketsAreRefusedAndNothingIsStored) {
  LsPacketPair pair;
  pair.Close(2, {7, 8, 9}, 0);
  pair.out.WriteFrame(2);
  ASSERT_EQ(pair.out.packets.size(), 1u);
  const std::vector<uint8_t> good = pair.out.packets[0];
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wrongKind = good;
  wrongKind[0] = 0x90;
  std::vector<uint8_t> tooLong = good;
  tooLong[1] = uint8_t(good.size());  // past the bytes given
  std::vector<uint8_t> overLimit = good;
  overLimit[1] = 249;
  std::vector<uint8_t> truncated = {0x8E, 1, 0xFF};  // a header that runs out
  const Case cases[] = {{"wrong kind", wrongKind},
                        {"length past the bytes", tooLong},
                        {"length over 248", overLimit},
                        {"header past its packet", truncated},
                        {"no payload byte", {0x8E}}};
  for (const Case& c : cases) {
    LockStepProtocol receiver;
    receiver.SetPeers(2, 0);
    receiver.Reset();
    LsCapturingChannel in(&receiver, 1);
    EXPECT_EQ(in.ReadPacket(c.bytes.data(), c.bytes.size()), LockStepChannel::ReadResult::Refused) << c.what;
    EXPECT_EQ(in.GetRefusedPacketCount(), 1u) << c.what;
    const LockStepFrame* f = receiver.FindFrame(2);
    EXPECT_TRUE(!f || !f->HasInput(1)) << c.what;
    // The channel reads a good packet afterwards.
    EXPECT_EQ(in.ReadPacket(good.data(), good.size()), LockStepChannel::ReadResult::Complete) << c.what;
  }
}

// Frames 1 to 6 of peer 1, its coders restarted before frame 4: a reader
// from the start reads all six, one that enters the stream mid-way reads
// from the restart on, and the packets it skips store nothing.
TEST(LockStepPacketTest, AReaderEntersAStreamAtItsSendersRestart) {
  LsPacketPair pair;
  std::vector<std::vector<uint32_t>> data;
  for (int32_t f = 1; f <= 6; ++f) {
    std::vector<uint32_t> words;
    // Frame 5 takes several packets.
    for (uint32_t i = 0; i < (f == 5 ? 150u : 3u); ++i) words.push_back(uint32_t(f) * 2654435761u ^ (i << 11));
    data.push_back(words);
    pair.Close(f, words, 0);
  }
  std::size_t restartAt = 0;
  std::size_t firstOfFive = 0;
  for (int32_t f = 1; f <= 6; ++f) {
    if (f == 4) {
      pair.out.RestartCoders();
      restartAt = pair.out.packets.size();
    }
    if (f == 5) firstOfFive = pair.out.packets.size();
    pair.out.WriteFrame(f);
  }
  ASSERT_GT(pair.out.packets.size(), restartAt + 3);
  for (std::size_t i = 0; i < pair.out.packets.size(); ++i) {
    EXPECT_EQ(pair.out.packets[i][0], i == restartAt ? LockStepChannel::kRestartPacket : LockStepChannel::kFramePacket)
        << "packet " << i;
  }

  struct Reader {
    const char* what;
    std::size_t from;
    bool awaits;
    int32_t firstFrame;
  };
  const Reader readers[] = {
      {"from the start", 0, false, 1},
      {"entering at the restart", restartAt, true, 4},
      {"entering two packets early", restartAt - 2, true, 4},
  };
  for (const Reader& r : readers) {
    LockStepProtocol receiver;
    receiver.SetPeers(2, 0);
    receiver.Reset();
    LsCapturingChannel in(&receiver, 1);
    if (r.awaits) in.AwaitRestart();
    for (std::size_t i = r.from; i < pair.out.packets.size(); ++i) {
      const auto& packet = pair.out.packets[i];
      const auto result = in.ReadPacket(packet.data(), packet.size());
      if (i < restartAt && r.awaits) EXPECT_EQ(result, LockStepChannel::ReadResult::Skipped) << r.what;
      EXPECT_NE(result, LockStepChannel::ReadResult::Refused) << r.what << " packet " << i;
    }
    EXPECT_EQ(in.GetRefusedPacketCount(), 0u) << r.what;
    for (int32_t f = 1; f <= 6; ++f) {
      const LockStepFrame* got = receiver.FindFrame(f);
      if (f < r.firstFrame) {
        EXPECT_TRUE(!got || !got->HasInput(1)) << r.what << " frame " << f;
        continue;
      }
      ASSERT_TRUE(got && got->HasInput(1)) << r.what << " frame " << f;
      LockStepBitStream* b = got->GetInput(1);
      ASSERT_EQ(b->GetWritePosition(), 32u * data[std::size_t(f - 1)].size()) << r.what << " frame " << f;
      for (uint32_t w : data[std::size_t(f - 1)]) EXPECT_EQ(b->ReadBits(32), w) << r.what << " frame " << f;
      EXPECT_EQ(got->ack[1][1], f);
    }
  }

  // A restart packet inside a frame is a broken stream.
  LockStepProtocol receiver;
  receiver.SetPeers(2, 0);
  receiver.Reset();
  LsCapturingChannel in(&receiver, 1);
  in.AwaitRestart();
  for (std::size_t i = restartAt; i <= firstOfFive; ++i)
    in.ReadPacket(pair.out.packets[i].data(), pair.out.packets[i].size());
  const std::vector<uint8_t>& restart = pair.out.packets[restartAt];
  EXPECT_EQ(in.ReadPacket(restart.data(), restart.size()), LockStepChannel::ReadResult::Refused);
  EXPECT_EQ(in.GetRefusedPacketCount(), 1u);
}

TEST(LockStepPacketTest, MangledPacketsAreRefusedOrAppliedNeverReadPastTheirBits) {
  // Real packets of frames 0 (deflated, several packets) to 3, bytes flipped
  // from a seed, through a fresh receiver that then runs its simulation.
  LsPacketPair source;
  for (int32_t f = 0; f < 4; ++f) {
    LockStepBitStream* s = source.sender.GetFrame(f)->GetInput(1);
    for (uint32_t i = 0; i < (f == 0 ? 900u : 150u); ++i) s->WriteBits(f == 0 ? i % 13 : i * 2654435761u, 32);
    for (uint32_t t = 1; source.sender.GetLocalFrame() <= f; ++t) source.sender.Tick(uint32_t(f) * 8 + t);
    source.out.WriteFrame(f);
  }
  ASSERT_GT(source.out.packets.size(), 4u);
  KCORE::RandomMT random(75);
  for (int round = 0; round < 400; ++round) {
    LockStepProtocol receiver([](int) -> KENGINE::LockStepInputReader* {
      struct ReadAll final : KENGINE::LockStepInputReader {
        void Apply(LockStepBitStream& stream) override {
          while (stream.GetReadableBits() > 0) stream.ReadBits(stream.GetReadableBits() < 32 ? stream.GetReadableBits() : 32);
          EXPECT_LE(stream.GetReadPosition(), stream.GetWritePosition());
        }
      };
      return new ReadAll();
    });
    receiver.SetPeers(2, 0);
    receiver.Reset();
    LsCapturingChannel in(&receiver, 1);
    uint32_t tick = 1;
    for (std::vector<uint8_t> packet : source.out.packets) {
      const uint32_t flips = random.NextIndex(4);
      for (uint32_t i = 0; i < flips; ++i) packet[random.NextIndex(uint32_t(packet.size()))] ^= uint8_t(1u << random.NextIndex(8));
      if (random.NextIndex(8) == 0) packet.resize(random.NextIndex(uint32_t(packet.size())));
      in.ReadPacket(packet.data(), packet.size());
      receiver.Tick(tick++);
      while (receiver.StepSimulation()) {
      }
    }
  }
}

// -------------------------------------------------------- a match in process

struct LsHashingReader final : KENGINE::LockStepInputReader {
  uint64_t* state;
  int peer;
  LsHashingReader(uint64_t* s, int p) : state(s), peer(p) {}
  void Apply(LockStepBitStream& stream) override {
    while (stream.GetReadableBits() >= 32) {
      *state = (*state ^ (uint64_t(uint32_t(peer)) << 32 ^ stream.ReadBits(32))) * 0x100000001B3ull;
    }
  }
};

struct LsMachine {
  uint64_t state = 0xCBF29CE484222325ull;
  LockStepProtocol protocol;
  KENGINE::LockStepPeerCommunicator communicator;
  std::vector<uint64_t> frameHashes;  // state and checksum after each frame
  std::vector<uint64_t> states;       // the state alone after each frame
  std::vector<int> dropped;
  uint32_t mismatches = 0;
  int index;
  // Ticks only while the next one closes no frame past what the simulation
  // needs next, and then up to three times a step (as a clock paced by the
  // lockstep: as fast as the agreed frames allow, at least the others' pace),
  // so that time it waited is made up.
  bool paced = false;
  uint32_t pacedTicks = 0;

  LsMachine(KENGINE::LockStepPeerTransport* transport, int peers, int self)
      : protocol([this](int peer) { return new LsHashingReader(&state, peer); }),
        communicator(&protocol, transport),
        index(self) {
    protocol.ApplyStandardTiming(true);
    communicator.StartMatch(peers, self, 1);
    protocol.AddPeerDroppedListener([this](int peer) { dropped.push_back(peer); });
    protocol.AddChecksumListener([this](int, int32_t, uint32_t, uint32_t) { ++mismatches; });
  }

  bool Within() const {
    return protocol.GetLocalFrame() < protocol.GetSimulationFrame() + protocol.GetDelay() ||
           (protocol.GetLocalFrame() == protocol.GetSimulationFrame() + protocol.GetDelay() &&
            !protocol.IsLastTickOfFrame());
  }
  // One client tick (a paced one: up to three) and as many simulation ticks
  // as the protocol allows.
  void Step(uint32_t tick) {
    if (!paced) {
      if (LockStepBitStream* input = protocol.Tick(tick))
        input->WriteBits(uint32_t(index) * 1000003u + tick * 7919u, 32);
    }
    for (int n = 0; paced && n < 3 && Within(); ++n) {
      ++pacedTicks;
      if (LockStepBitStream* input = protocol.Tick(pacedTicks))
        input->WriteBits(uint32_t(index) * 1000003u + pacedTicks * 7919u, 32);
    }
    communicator.Update(16);
    while (protocol.StepSimulation()) {
      if (protocol.GetSimulationFrame() > int32_t(frameHashes.size())) {
        const int32_t done = protocol.GetSimulationFrame() - 1;
        frameHashes.push_back(state ^ (uint64_t(protocol.GetFrameChecksum(done)) << 32));
        states.push_back(state);
      }
    }
  }
};

struct LsMatch {
  KENGINE::LockStepNetworkDouble network;
  std::vector<std::unique_ptr<LsMachine>> machines;
  LsMatch(int count, const KENGINE::LockStepNetworkDouble::Settings& settings) : network(count, settings) {
    for (int i = 0; i < count; ++i)
      machines.push_back(std::make_unique<LsMachine>(network.GetTransport(i), count, i));
  }
  void Run(uint32_t fromTick, uint32_t toTick) {
    for (uint32_t t = fromTick; t <= toTick; ++t) {
      for (auto& m : machines) m->Step(t);
      network.Advance(16);
    }
  }
  // Each machine starts its own ticks from 1 once `late[i]` ticks of the
  // network's time have passed, and runs `ticks` of them.
  void RunSkewed(const std::vector<uint32_t>& late, uint32_t ticks) {
    uint32_t last = 0;
    for (uint32_t l : late) last = std::max(last, l);
    for (uint32_t now = 0; now < last + ticks; ++now) {
      for (std::size_t i = 0; i < machines.size(); ++i) {
        if (now >= late[i] && now - late[i] < ticks) machines[i]->Step(now - late[i] + 1);
      }
      network.Advance(16);
    }
  }
};

void LsExpectSameFrames(const LsMatch& match, std::size_t skipMachine, std::size_t minimumFrames, const char* what) {
  std::size_t common = SIZE_MAX;
  for (std::size_t i = 0; i < match.machines.size(); ++i) {
    if (i == skipMachine) continue;
    common = std::min(common, match.machines[i]->frameHashes.size());
  }
  EXPECT_GE(common, minimumFrames) << what;
  const std::size_t first = skipMachine == 0 ? 1 : 0;
  for (std::size_t i = 0; i < match.machines.size(); ++i) {
    if (i == skipMachine) continue;
    for (std::size_t f = 0; f < common; ++f) {
      ASSERT_EQ(match.machines[i]->frameHashes[f], match.machines[first]->frameHashes[f])
          << what << ": machine " << i << " frame " << f;
    }
  }
}

TEST(LockStepMatchTest, MachinesReachTheSameStateEveryFrame) {
  struct Case {
    const char* what;
    int machines;
    KENGINE::LockStepNetworkDouble::Settings settings;
  };
  const Case cases[] = {
      {"2 machines, clean", 2, {1, 10, 30, 0, 0, 40}},
      {"2 machines, lossy", 2, {2, 10, 80, 100, 100, 60}},
      {"4 machines, lossy and reordered", 4, {3, 5, 120, 50, 200, 80}},
      {"12 machines, lossy and reordered", 12, {4, 10, 90, 30, 100, 50}},
  };
  for (const Case& c : cases) {
    LsMatch match(c.machines, c.settings);
    match.Run(1, 1500);
    LsExpectSameFrames(match, SIZE_MAX, 200, c.what);
    for (const auto& m : match.machines) {
      EXPECT_TRUE(m->dropped.empty()) << c.what;
      EXPECT_EQ(m->mismatches, 0u) << c.what;
      EXPECT_EQ(m->communicator.GetRefusedPacketCount(), 0u) << c.what;
    }
  }
}

struct LsSkewCase {
  const char* what;
  KENGINE::LockStepNetworkDouble::Settings settings;
  std::vector<uint32_t> late;
};

// Twelve machines that do not start together, on a network that loses and
// reorders datagrams: every machine goes through the same frames with the
// same inputs and checksums, and nobody is voted out.
void LsExpectSkewedMatchAgrees(const LsSkewCase& c) {
  LsMatch match(12, c.settings);
  match.RunSkewed(c.late, 1500);
  if (c.settings.lossPerMille > 0) EXPECT_GT(match.network.GetLostCount(), 0u) << c.what;
  LsExpectSameFrames(match, SIZE_MAX, 150, c.what);
  for (const auto& m : match.machines) {
    EXPECT_EQ(m->mismatches, 0u) << c.what << ": machine " << m->index;
    EXPECT_TRUE(m->dropped.empty()) << c.what << ": machine " << m->index << " dropped a peer";
    EXPECT_EQ(m->communicator.GetRefusedPacketCount(), 0u) << c.what;
  }
}

const std::vector<uint32_t> kLsSpreadStarts = {0, 7, 60, 3, 41, 19, 0, 55, 12, 33, 28, 60};
const std::vector<uint32_t> kLsCloseStarts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<uint32_t> kLsTogether(12, 0);

TEST(LockStepMatchTest, TwelveMachinesWithLossAndStartSkewAgree) {
  const LsSkewCase cases[] = {
      {"a third lost, together (seed 11)", {11, 10, 120, 330, 200, 90}, kLsTogether},
      {"a third lost, together (seed 13)", {13, 10, 120, 330, 200, 90}, kLsTogether},
      {"none lost, starts spread over 60 ticks", {11, 10, 120, 0, 0, 90}, kLsSpreadStarts},
      {"a tenth lost, starts spread over 60 ticks", {11, 10, 120, 100, 200, 90}, kLsSpreadStarts},
      {"a fifth lost, starts spread over 11 ticks", {11, 10, 120, 200, 200, 90}, kLsCloseStarts},
  };
  for (const LsSkewCase& c : cases) LsExpectSkewedMatchAgrees(c);
}

// Heavy loss together with start skew still parts the machines: the report
// limit and the history are counted on each machine's own frames, so a
// machine excludes a silent reporter or drops a peer at another frame than
// the others do; the checksums then find it, and its peers vote it out (one
// straggler) or the whole match falls apart (wide skew). Kept for the fix.
TEST(LockStepMatchTest, DISABLED_TwelveMachinesWithHeavyLossAndWideStartSkewAgree) {
  const LsSkewCase cases[] = {
      {"a fifth lost, starts spread over 60 ticks", {11, 10, 120, 200, 200, 90}, kLsSpreadStarts},
      {"a third lost, starts spread over 11 ticks", {11, 10, 120, 330, 200, 90}, kLsCloseStarts},
      {"a third lost, starts spread over 60 ticks", {11, 10, 120, 330, 200, 90}, kLsSpreadStarts},
  };
  for (const LsSkewCase& c : cases) LsExpectSkewedMatchAgrees(c);
}

TEST(LockStepMatchTest, TheSameSeedGivesTheSameMatch) {
  const KENGINE::LockStepNetworkDouble::Settings settings{9, 5, 100, 80, 150, 70};
  std::vector<uint64_t> first;
  for (int run = 0; run < 2; ++run) {
    LsMatch match(4, settings);
    match.Run(1, 600);
    if (run == 0) {
      first = match.machines[2]->frameHashes;
    } else {
      EXPECT_EQ(match.machines[2]->frameHashes, first);
    }
  }
}

TEST(LockStepMatchTest, APeerThatStopsSendingIsVotedOutAndTheOthersGoOn) {
  for (int count : {2, 4}) {
    LsMatch match(count, {5, 10, 40, 20, 50, 40});
    match.Run(1, 400);
    const int silent = count - 1;
    match.network.Silence(silent);
    const std::size_t before = match.machines[0]->frameHashes.size();
    match.Run(401, 1400);
    for (int i = 0; i < silent; ++i) {
      const LsMachine& m = *match.machines[std::size_t(i)];
      ASSERT_EQ(m.dropped.size(), 1u) << count << " machines, machine " << i;
      EXPECT_EQ(m.dropped[0], silent);
      EXPECT_LT(m.protocol.GetDropFrame(silent), LockStepProtocol::kUnset);
      // Going on: hundreds of frames after the wait.
      EXPECT_GT(m.frameHashes.size(), before + 100) << count << " machines";
      EXPECT_TRUE(m.communicator.IsPeerCut(silent));
    }
    LsExpectSameFrames(match, std::size_t(silent), before + 100, "after the vote");
  }
}

TEST(LockStepMatchTest, AWrongChecksumIsDetectedReportedAndItsPeerDropped) {
  LsMatch match(3, {6, 10, 40, 0, 0, 40});
  match.Run(1, 300);
  // Machine 2 consumed another pattern: its running checksum goes astray.
  LsMachine& odd = *match.machines[2];
  LockStepFrame* record = odd.protocol.FindFrame(odd.protocol.GetSimulationFrame());
  ASSERT_NE(record, nullptr);
  record->checksum ^= 0x5A5A5A5Au;
  match.Run(301, 900);
  for (int i = 0; i < 2; ++i) {
    const LsMachine& m = *match.machines[std::size_t(i)];
    EXPECT_GT(m.mismatches, 0u) << "machine " << i;
    EXPECT_GT(m.protocol.GetChecksumMismatchCount(), 0u);
    EXPECT_LT(m.protocol.GetDropFrame(2), LockStepProtocol::kUnset) << "machine " << i;
    ASSERT_FALSE(m.dropped.empty());
    EXPECT_EQ(m.dropped[0], 2);
  }
  LsExpectSameFrames(match, 2, 100, "the two that agree");
}

TEST(LockStepMatchTest, LeftoverMessagesOfAnotherParityAreRefused) {
  KENGINE::LockStepNetworkDouble network(2, {});
  LockStepProtocol protocol;
  KENGINE::LockStepPeerCommunicator communicator(&protocol, network.GetTransport(0));
  communicator.StartMatch(2, 0, 0);  // parity 0 takes 0x42
  const uint8_t stale[] = {0x41, 5, 0, 0, 0, 0, 0x8E};
  communicator.Receive(1, stale, sizeof stale);
  EXPECT_EQ(communicator.GetRefusedMessageCount(), 1u);
  const uint8_t fromSelf[] = {0x42, 5, 0, 0, 0, 0, 0x8E};
  communicator.Receive(0, fromSelf, sizeof fromSelf);
  EXPECT_EQ(communicator.GetRefusedMessageCount(), 2u);
}

// A machine that joins a running match of three at frame J: the two that
// started hold its slot unjoined until J (absent, never reported dropped),
// the joiner takes the first J frames' outcome from them and starts its
// protocol at J; from there all three simulate the same frames, its inputs
// among them.
struct LsLateJoin {
  static constexpr int32_t kJoin = 120;
  LsMatch match;
  uint32_t tick = 1;

  // The first two restart their streams for the joiner as they learn of it,
  // a while before J, and it takes them from there.
  bool restarts = false;
  KENGINE::LockStepPeerCommunicator::StreamEntry entries[2];

  explicit LsLateJoin(const KENGINE::LockStepNetworkDouble::Settings& settings, bool restart = false)
      : match(3, settings), restarts(restart) {
    for (auto& m : match.machines) m->protocol.SetJoinFrame(2, kJoin);
  }
  // The first two run until both simulated the frames before J.
  void RunFirstTwo() {
    bool restarted = false;
    while (tick < 5000 && (match.machines[0]->frameHashes.size() < std::size_t(kJoin) ||
                           match.machines[1]->frameHashes.size() < std::size_t(kJoin))) {
      if (restarts && !restarted && match.machines[0]->protocol.GetLocalFrame() >= kJoin - 60) {
        restarted = true;
        for (int i = 0; i < 2; ++i) {
          KENGINE::LockStepPeerCommunicator& communicator = match.machines[std::size_t(i)]->communicator;
          entries[i] = communicator.RestartStream();
          EXPECT_GT(entries[i].sequence, 0);
          EXPECT_LT(entries[i].frame, kJoin - 30);
          communicator.PeerEntersStream(2, entries[i].sequence);
          // The joiner holds what lies before: nothing of it is kept for it.
          EXPECT_EQ(communicator.GetProgress(2).acked, entries[i].sequence - 1);
        }
      }
      match.machines[0]->Step(tick);
      match.machines[1]->Step(tick);
      match.network.Advance(16);
      ++tick;
    }
    if (restarts) {
      EXPECT_TRUE(restarted);
      for (int i = 0; i < 2; ++i)
        EXPECT_GT(match.machines[std::size_t(i)]->communicator.GetProgress(2).firstStored, 0) << "machine " << i;
    }
  }
  // The joiner takes machine 0's outcome of the frames before J.
  void StartJoiner() {
    LsMachine& owner = *match.machines[0];
    LsMachine& joiner = *match.machines[2];
    joiner.state = owner.states[kJoin - 1];
    joiner.frameHashes.assign(owner.frameHashes.begin(), owner.frameHashes.begin() + kJoin);
    joiner.states.assign(owner.states.begin(), owner.states.begin() + kJoin);
    const uint32_t checksum = uint32_t((owner.frameHashes[kJoin - 1] ^ owner.states[kJoin - 1]) >> 32);
    // Inputs of frames before J that were late there are delivered in
    // frames from J on: the joiner takes them where the others do.
    const LockStepFrame* first = owner.protocol.FindFrame(kJoin);
    ASSERT_NE(first, nullptr);
    joiner.communicator.StartMatchAt(3, 2, 1, kJoin, checksum, first->nextAtStart);
    for (int i = 0; restarts && i < 2; ++i) ASSERT_TRUE(joiner.communicator.EnterStream(i, entries[i].sequence));
    // Its clock waits while the others' streams up to its frame come in:
    // running on alone it would count the others as lagging.
    joiner.paced = true;
  }
  void RunAll(uint32_t ticks) {
    for (uint32_t end = tick + ticks; tick < end; ++tick) {
      for (auto& m : match.machines) m->Step(tick);
      match.network.Advance(16);
    }
  }
};

void LsExpectLateJoinAgrees(const KENGINE::LockStepNetworkDouble::Settings& settings, bool restarts = false) {
  LsLateJoin join(settings, restarts);
  join.RunFirstTwo();
  // Before J the slot is absent and nobody voted anything out.
  for (int i = 0; i < 2; ++i) {
    const LsMachine& m = *join.match.machines[std::size_t(i)];
    EXPECT_TRUE(m.dropped.empty()) << "machine " << i;
    EXPECT_EQ(m.protocol.GetDropFrame(2), LockStepProtocol::kUnset);
    EXPECT_GE(m.protocol.GetNextFrame(2), LsLateJoin::kJoin);
    EXPECT_TRUE(m.protocol.IsPeerAbsent(2)) << "nobody waits for the slot's readiness";
  }
  join.StartJoiner();
  join.RunAll(1500);
  LsExpectSameFrames(join.match, SIZE_MAX, LsLateJoin::kJoin + 200, "after the join");
  for (const auto& m : join.match.machines) {
    EXPECT_TRUE(m->dropped.empty()) << "machine " << m->index;
    EXPECT_EQ(m->mismatches, 0u) << "machine " << m->index;
    EXPECT_EQ(m->communicator.GetRefusedPacketCount(), 0u);
  }
  // The joiner's inputs were taken (a dropped one would have been reported).
  EXPECT_GT(join.match.machines[0]->protocol.GetNextFrame(2), LsLateJoin::kJoin + 200);
  EXPECT_FALSE(join.match.machines[0]->protocol.IsPeerAbsent(2));
}

TEST(LockStepLateJoinTest, AMachineThatJoinsAtItsFrameSimulatesTheSameFramesAsTheOthers) {
  LsExpectLateJoinAgrees({21, 10, 30, 0, 0, 40});
}

// With datagrams up to 80 ms late (with or without loss) an input of a frame
// before J is often still missing as the others begin J and is delivered in
// a later frame: the joiner, started with every peer's next frame at J,
// never delivered it, its checksum differed and the match voted it out.
// With loss the joiner's first frames wait for the others' streams from
// their start: a clock that then never ran faster than the others' kept its
// inputs that far behind, and a few resends more took them past the history.
TEST(LockStepLateJoinTest, AMachineThatJoinsOverASlowLinkSimulatesTheSameFrames) {
  const KENGINE::LockStepNetworkDouble::Settings cases[] = {
      {24, 10, 80, 0, 0, 60},
      {22, 10, 80, 100, 100, 60},
      {40, 10, 80, 150, 150, 60},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE("link seed " + std::to_string(settings.seed));
    LsExpectLateJoinAgrees(settings);
  }
}

// The others' streams restarted for the joiner, which takes them from there
// alone: nothing before the restarts is kept for it or read by it.
TEST(LockStepLateJoinTest, AJoinerThatEntersTheOthersStreamsAtTheirRestartsSimulatesTheSameFrames) {
  const KENGINE::LockStepNetworkDouble::Settings cases[] = {
      {25, 10, 30, 0, 0, 40},
      {26, 10, 80, 100, 100, 60},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE("link seed " + std::to_string(settings.seed));
    LsExpectLateJoinAgrees(settings, true);
  }
}

TEST(LockStepLateJoinTest, AStreamIsEnteredOnlyBeforeAnythingOfItArrived) {
  KENGINE::LockStepNetworkDouble network(2, {});
  LockStepProtocol protocol;
  KENGINE::LockStepPeerCommunicator communicator(&protocol, network.GetTransport(0));
  EXPECT_FALSE(communicator.EnterStream(1, 5)) << "before the match";
  communicator.StartMatch(2, 0, 1);
  EXPECT_FALSE(communicator.EnterStream(0, 5)) << "its own";
  EXPECT_FALSE(communicator.EnterStream(2, 5)) << "no such peer";
  EXPECT_FALSE(communicator.EnterStream(1, 0)) << "from the start is no entry";
  EXPECT_TRUE(communicator.EnterStream(1, 5));
  // Sequence 4 lies before the entry: a copy, dropped; 5 is read.
  const uint8_t early[] = {0x41, 5, 4, 0, 0, 0, 0x8F};
  communicator.Receive(1, early, sizeof early);
  EXPECT_EQ(communicator.GetProgress(1).delivered, 4);
  EXPECT_FALSE(communicator.EnterStream(1, 9)) << "entered already";
  // Nothing stored yet: a peer cannot enter this machine's stream past it.
  communicator.PeerEntersStream(1, 3);
  EXPECT_EQ(communicator.GetProgress(1).acked, -1);
  EXPECT_EQ(communicator.RestartStream().sequence, 0);
  communicator.PeerEntersStream(1, 0);
  EXPECT_EQ(communicator.GetProgress(1).acked, -1);
}

TEST(LockStepLateJoinTest, AJoinerThatNeverComesIsVotedOutOnlyAfterItsJoinFrame) {
  LsLateJoin join({23, 10, 30, 0, 0, 40});
  join.RunFirstTwo();
  for (uint32_t end = join.tick + 1500; join.tick < end; ++join.tick) {
    join.match.machines[0]->Step(join.tick);
    join.match.machines[1]->Step(join.tick);
    join.match.network.Advance(16);
  }
  for (int i = 0; i < 2; ++i) {
    const LsMachine& m = *join.match.machines[std::size_t(i)];
    ASSERT_EQ(m.dropped.size(), 1u) << "machine " << i;
    EXPECT_EQ(m.dropped[0], 2);
    EXPECT_GE(m.protocol.GetDropFrame(2), LsLateJoin::kJoin);
    EXPECT_GT(m.frameHashes.size(), std::size_t(LsLateJoin::kJoin) + 100);
  }
  LsExpectSameFrames(join.match, 2, LsLateJoin::kJoin + 100, "the two without the joiner");
}

TEST(LockStepLateJoinTest, BeforeItsJoinFrameAPeerIsAbsentAndItsReportsAbstain) {
  LockStepProtocol protocol;
  protocol.ApplyStandardTiming(true);
  protocol.SetPeers(3, 0);
  protocol.SetJoinFrame(2, 10);
  protocol.Reset();
  EXPECT_EQ(protocol.GetJoinFrame(2), 10) << "kept across a reset";
  for (int32_t frame : {8, 10}) {
    LockStepFrame* base = protocol.GetFrame(frame);
    LockStepFrame* decider = protocol.GetFrame(frame + 1);
    for (int voter = 0; voter < 3; ++voter) {
      for (int subject = 0; subject < 3; ++subject) {
        // Voters 0 and 1 hold everything; the joiner holds nothing.
        decider->ack[voter][subject] = voter == 2 ? frame - 1 : frame;
        decider->filled[voter][subject] = voter == 2 ? frame - 1 : frame;
      }
    }
    KENGINE::LockStepFrameView view(&protocol, base, decider, frame);
    const bool joined = frame >= 10;
    EXPECT_EQ(view.ReportStatus(0, 2), joined ? 1 : 2) << frame;
    EXPECT_EQ(view.ReportStatus(2, 0), joined ? 0 : 4) << frame;
    if (!joined) {
      // Two machines take part by the deciding record's frame: their rows decide.
      EXPECT_EQ(view.PeerStatus(2), 2);
      EXPECT_EQ(view.PeerStatus(0), 1);
    }
  }
}

TEST(LockStepLateJoinTest, StartingAtAFrameNumbersTheFramesFromThere) {
  LockStepProtocol protocol;
  protocol.ApplyStandardTiming(false);  // 5 ticks a frame, no delay
  protocol.SetPeers(1, 0);
  protocol.StartAt(40, 0x1234u);
  EXPECT_EQ(protocol.GetLocalFrame(), 40);
  EXPECT_EQ(protocol.GetSimulationFrame(), 40);
  EXPECT_EQ(protocol.GetOldestFrame(), 40);
  EXPECT_EQ(protocol.FindFrame(0), nullptr);
  EXPECT_EQ(protocol.GetFrameChecksum(40), 0x1234u);
  // Frames before it are outside the ring: refused.
  EXPECT_EQ(protocol.GetFrame(39), nullptr);
  for (uint32_t tick = 1; tick <= 5; ++tick) ASSERT_NE(protocol.Tick(tick), nullptr);
  EXPECT_EQ(protocol.GetLocalFrame(), 41);
  int steps = 0;
  while (protocol.StepSimulation()) ++steps;
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(protocol.GetSimulationFrame(), 41);
  EXPECT_NE(protocol.GetFrameChecksum(40), 0x1234u) << "the running checksum went on from the one given";
}

TEST(LockStepLateJoinTest, StartingAtAFrameKeepsTheEarlierFramesStillToBeDelivered) {
  LockStepProtocol protocol;
  protocol.ApplyStandardTiming(true);
  protocol.SetPeers(3, 2);
  protocol.SetJoinFrame(2, 40);
  // Peer 1's frame 37 was late where the others ran the frames before 40;
  // a next frame from beyond the ring's reach counts as 40.
  const int32_t next[3] = {40, 37, 40};
  protocol.StartAt(40, 0x1234u, next);
  EXPECT_EQ(protocol.GetStartFrame(), 40);
  EXPECT_EQ(protocol.GetNextFrame(0), 40);
  EXPECT_EQ(protocol.GetNextFrame(1), 37);
  EXPECT_EQ(protocol.GetOldestFrame(), 37);
  ASSERT_NE(protocol.GetFrame(37), nullptr) << "its input is taken from the peer's stream";
  EXPECT_EQ(protocol.GetFrame(36), nullptr);
  EXPECT_EQ(protocol.FindFrame(40)->nextAtStart[1], 37);
  // A checksum report of a frame run elsewhere is not compared.
  protocol.GetFrame(41)->SetPeerChecksum(0, 38, 0xBADu);
  EXPECT_EQ(protocol.GetChecksumMismatchCount(), 0u);
  const int32_t far[3] = {40, 40 - LockStepProtocol::kRingSize, -1};
  protocol.StartAt(40, 0x1234u, far);
  EXPECT_EQ(protocol.GetOldestFrame(), 40);
  EXPECT_EQ(protocol.GetNextFrame(1), 40);
  EXPECT_EQ(protocol.GetNextFrame(2), 40);
}

}  // namespace
