// Voice chat: the Speex set-up, packets built from the outgoing ring for
// each recipient, packets stored into the sender's players' rings (silent
// frames, jumps, muted players, damaged packets refused whole), the local
// player's voice mode, voice status messages, and a generated signal whose
// voiced frames are encoded and whose silence the activity detector finds,
// carried to another process and stored there.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "knet/NetTestSupport.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"
#include "knet/voice/VoiceManager.h"

namespace {

using NETWORK::VoiceManagerSpeex;
using NETWORK::VoicePlayer;

// Makes one frame's worth of bytes, all holding the fill value. It stands in for encoded data
// where a test only follows frames through rings and packets, so a single byte tells which frame
// arrived.
std::vector<uint8_t> FrameOf(const VoiceManagerSpeex& voice, uint8_t fill) {
  return std::vector<uint8_t>(static_cast<size_t>(voice.GetFrameBytes()), fill);
}

// A voice-like signal: a 140 Hz voice with its harmonics, spoken in
// syllables four times a second, then nothing.
std::vector<int16_t> SpokenThenSilent(int frameSize, int spokenFrames, int silentFrames) {
  // The buffer starts as zeros and the loop writes only the spoken part, so the silent tail needs
  // no code of its own.
  std::vector<int16_t> samples(static_cast<size_t>(frameSize) * (spokenFrames + silentFrames), 0);
  const double pi = 3.14159265358979323846;
  // The fixed seed makes the noise, and so the whole signal, the same on every run and in both
  // processes.
  uint32_t noise = 12345;
  for (size_t i = 0; i < static_cast<size_t>(frameSize) * spokenFrames; ++i) {
    const double t = double(i) / 16000.0;
    // The envelope swings between 0.10 and 1.00, so the voice gets quiet between syllables but
    // never stops.
    const double envelope = 0.55 + 0.45 * std::sin(2.0 * pi * 4.0 * t);
    double value = 0.0;
    // Harmonic h has amplitude 1/h, and the added phase h keeps the twelve sines from all starting
    // at zero together.
    for (int h = 1; h <= 12; ++h) value += std::sin(2.0 * pi * 140.0 * h * t + h) / h;
    // Unsigned arithmetic wraps by definition here. Only the upper 16 bits are used below, giving
    // noise between -0.1 and 0.1.
    noise = noise * 1664525u + 1013904223u;
    value += (double(noise >> 16) / 65536.0 - 0.5) * 0.2;
    // The cast cannot overflow: the twelve amplitudes add up to about 3.10, noise adds 0.1, and
    // 3.2 times 6000 is about 19200, well below 32767.
    samples[i] = static_cast<int16_t>(std::lround(value * envelope * 6000.0));
  }
  return samples;
}

TEST(VoiceManagerTest, TheCodecIsWidebandAtSixteenKilohertz) {
  VoiceManagerSpeex voice;
  ASSERT_TRUE(voice.IsCodecReady());
  // 320 samples at 16000 a second last 20 ms, which gives the 500 frames per ten seconds checked
  // next.
  EXPECT_EQ(voice.GetFrameSize(), 320);
  EXPECT_EQ(voice.GetFramesPerTenSeconds(), 500);
  EXPECT_GT(voice.GetBitsPerFrame(), 0);
  EXPECT_GT(voice.GetFrameBytes(), 0);
  EXPECT_EQ(voice.GetState(), VoiceManagerSpeex::kTransmitting);
  EXPECT_EQ(voice.GetOutgoing().slotCount, 8);
  // -1 marks a ring nothing was written to, since the first sequence is 0.
  EXPECT_EQ(voice.GetOutgoing().newestSequence, -1);
  EXPECT_LE(voice.GetMaxPacketBytes(), 255u) << "a packet fits one network message";
}

// Ten frames go into a ring of eight, so sequences 0 and 1 are gone before the recipient asks for
// the first time.
TEST(VoiceManagerTest, ARecipientGetsTheEightNewestFramesOnce) {
  VoiceManagerSpeex voice;
  VoicePlayer remote(false, 77);
  remote.endpointId = 5;
  voice.AddPlayer(&remote);
  // Frames 0 to 9; 4 and 7 silent.
  for (int s = 0; s <= 9; ++s) {
    if (s == 4 || s == 7) {
      // Silence still takes a sequence number. The packet must cover it, but with a clear mask bit
      // and no bytes.
      voice.WriteOutgoingSilence(s);
    } else {
      // The fill is the sequence plus one, so frame 2 is recognised by the byte 3 and no frame
      // looks like zeroed memory.
      voice.WriteOutgoingFrame(s, FrameOf(voice, uint8_t(s + 1)).data());
    }
  }
  std::vector<uint8_t> packet(voice.GetMaxPacketBytes());
  uint32_t size = 0;
  voice.GetOutgoingPacket(packet.data(), &size, 5);
  const uint32_t frameBytes = uint32_t(voice.GetFrameBytes());
  // Six header bytes, then data for six of the eight covered sequences; the two silent ones add
  // nothing.
  ASSERT_EQ(size, 6 + 6 * frameBytes);
  // The newest sequence is 9 and eight are covered, so the first is 9 - 8 + 1 = 2.
  EXPECT_EQ(NETWORK::ReadU32LE(packet.data()), 2u);
  EXPECT_EQ(packet[5], 8);
  // Bit i stands for sequence 2 + i, so the clear bits 2 and 5 are sequences 4 and 7.
  EXPECT_EQ(packet[4], 0b11011011) << "sequences 4 and 7 silent";
  const uint8_t expected[] = {3, 4, 6, 7, 9, 10};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[6 + i * frameBytes], expected[i]) << i;
  // Nothing new: a header of count 0.
  voice.GetOutgoingPacket(packet.data(), &size, 5);
  // Building a packet already counts as sending: the recipient's record moved on to 9 without any
  // confirmation from the other side.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(packet[5], 0);
  // One new frame goes alone.
  voice.WriteOutgoingFrame(10, FrameOf(voice, 11).data());
  voice.GetOutgoingPacket(packet.data(), &size, 5);
  EXPECT_EQ(size, 6 + frameBytes);
  EXPECT_EQ(NETWORK::ReadU32LE(packet.data()), 10u);
  // No recipient record for that endpoint: nothing.
  voice.GetOutgoingPacket(packet.data(), &size, 6);
  // Size 0 means there is no such recipient, unlike the bare 6-byte header a known recipient gets
  // when nothing is new.
  EXPECT_EQ(size, 0u);
  // The manager keeps pointers to its players, and the player, declared later, is destroyed first.
  // It therefore has to be taken out before the scope ends.
  voice.RemovePlayer(&remote);
}

// Records are kept per endpoint, not per player: two players at endpoint 9 share one, which goes
// only with the last of them.
TEST(VoiceManagerTest, RecipientRecordsFollowTheEndpointsPlayers) {
  VoiceManagerSpeex voice;
  VoicePlayer a(false, 1), b(false, 2), c(false, 3);
  a.endpointId = b.endpointId = 9;
  c.endpointId = 4;
  voice.AddPlayer(&a);
  voice.AddPlayer(&b);
  voice.AddPlayer(&c);
  ASSERT_EQ(voice.GetRecipients().size(), 2u);
  // An incoming ring has 32 slots against 8 in the outgoing one, and its storage exists only while
  // the player is added.
  EXPECT_EQ(a.GetIncoming().slotCount, 32);
  EXPECT_EQ(a.GetIncoming().storage.size(), size_t(32 * voice.GetFrameBytes()));
  voice.RemovePlayer(&a);
  EXPECT_EQ(voice.GetRecipients().size(), 2u) << "b still speaks from endpoint 9";
  EXPECT_TRUE(a.GetIncoming().storage.empty()) << "a removed player's ring is freed";
  voice.RemovePlayer(&b);
  ASSERT_EQ(voice.GetRecipients().size(), 1u);
  EXPECT_EQ(voice.GetRecipients()[0].endpointId, 4u);
  voice.RemovePlayer(&c);
}

// A packet as a sender builds it.
std::vector<uint8_t> Packet(const VoiceManagerSpeex& voice, int32_t first, uint8_t mask, uint8_t count) {
  // The header is the first sequence in four little-endian bytes, then the mask, then the count of
  // sequences covered.
  std::vector<uint8_t> packet(6);
  NETWORK::WriteU32LE(packet.data(), uint32_t(first));
  packet[4] = mask;
  packet[5] = count;
  for (uint32_t i = 0; i < count; ++i)
    if ((mask >> i) & 1u) {
      // Each frame is filled with its own sequence number. Packet(voice, 0, 0b101, 3) carries
      // frames of 0s and 2s and only announces sequence 1.
      const auto frame = FrameOf(voice, uint8_t(first + int32_t(i)));
      packet.insert(packet.end(), frame.begin(), frame.end());
    }
  return packet;
}

TEST(VoiceManagerTest, ReceivedPacketsAreStoredForTheSendersPlayers) {
  VoiceManagerSpeex voice;
  VoicePlayer speaker(false, 10), muted(false, 11), other(false, 12);
  speaker.endpointId = muted.endpointId = 3;
  other.endpointId = 8;
  muted.Mute();
  for (VoicePlayer* p : {&speaker, &muted, &other}) voice.AddPlayer(p);
  // A reference, so the checks below see the ring as it is after each packet.
  const NETWORK::VoiceBuffer& in = speaker.GetIncoming();

  auto packet = Packet(voice, 0, 0b101, 3);
  EXPECT_TRUE(voice.ReceivePacket(packet.data(), uint32_t(packet.size()), 3));
  EXPECT_EQ(in.newestSequence, 2);
  // In an incoming ring, present means announced, with or without data; IsSilent tells the two
  // apart.
  EXPECT_TRUE(in.IsPresent(0) && in.IsPresent(1) && in.IsPresent(2));
  EXPECT_TRUE(in.IsSilent(1)) << "announced without data";
  EXPECT_FALSE(in.IsSilent(0));
  EXPECT_EQ(in.Frame(2)[0], 2);
  EXPECT_EQ(muted.GetIncoming().newestSequence, -1) << "a muted player stores nothing";
  EXPECT_EQ(other.GetIncoming().newestSequence, -1) << "another endpoint's player";

  // A jump past the whole ring clears every slot it passes.
  packet = Packet(voice, 40, 0b1, 1);
  EXPECT_TRUE(voice.ReceivePacket(packet.data(), uint32_t(packet.size()), 3));
  EXPECT_EQ(in.newestSequence, 40);
  // Sequence 40 lies in slot 40 % 32 = 8. The jump from 2 passed all the slots, so the old bits 0
  // to 2 must be gone as well.
  EXPECT_EQ(in.present, 1u << (40 % 32));
  // A frame older than the ring holds would overwrite a newer one: dropped.
  packet = Packet(voice, 8, 0b1, 1);
  // The result is true although nothing is stored: the packet is well formed and its endpoint has
  // a player. The ring now covers 9 to 40, and sequence 8 would fall into the slot of 40.
  EXPECT_TRUE(voice.ReceivePacket(packet.data(), uint32_t(packet.size()), 3));
  EXPECT_EQ(in.Frame(40)[0], 40);
  // A late frame still inside the ring takes its place.
  packet = Packet(voice, 39, 0b1, 1);
  // 39 lies within 9 to 40 and has slot 7 to itself. Filling it must not move the newest sequence
  // back.
  EXPECT_TRUE(voice.ReceivePacket(packet.data(), uint32_t(packet.size()), 3));
  EXPECT_TRUE(in.IsPresent(39));
  EXPECT_EQ(in.newestSequence, 40);
  // Nobody speaks from endpoint 5.
  EXPECT_FALSE(voice.ReceivePacket(packet.data(), uint32_t(packet.size()), 5));
  for (VoicePlayer* p : {&speaker, &muted, &other}) voice.RemovePlayer(p);
}

TEST(VoiceManagerTest, DamagedPacketsAreRefusedWhole) {
  VoiceManagerSpeex voice;
  VoicePlayer speaker(false, 10);
  speaker.endpointId = 3;
  voice.AddPlayer(&speaker);
  const auto good = Packet(voice, 5, 0b11, 2);
  // Changes a fresh copy of the good packet, so each case differs from it by its own damage alone.
  auto with = [&](auto change) {
    std::vector<uint8_t> p = good;
    change(p);
    return p;
  };
  // The last two cases are about the sequence range: 0x80000000 is negative as a signed 32-bit
  // number, and with INT32_MAX as the first of two sequences the second would overflow.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
      {"one frame byte missing", with([](auto& p) { p.pop_back(); })},
      {"a byte too many", with([](auto& p) { p.push_back(0); })},
      {"a mask announcing a third frame", with([](auto& p) { p[4] = 0b111; p[5] = 3; })},
      {"mask bits past the count", with([](auto& p) { p[4] = 0b1011; })},
      {"more than eight sequences", with([](auto& p) { p[5] = 9; })},
      {"a negative first sequence", with([](auto& p) { NETWORK::WriteU32LE(p.data(), 0x80000000u); })},
      {"sequences past the counter's end", with([](auto& p) { NETWORK::WriteU32LE(p.data(), uint32_t(INT32_MAX)); })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(voice.ReceivePacket(c.bytes.data(), uint32_t(c.bytes.size()), 3)) << c.what;
    // An untouched ring shows that a packet is checked completely before its first frame is
    // stored.
    EXPECT_EQ(speaker.GetIncoming().newestSequence, -1) << c.what;
    EXPECT_EQ(speaker.GetIncoming().present, 0u) << c.what;
  }
  EXPECT_EQ(voice.GetRefusedPackets(), std::size(cases));
  // The unchanged packet is accepted last, which shows that the damage caused the refusals and
  // that they leave the player able to receive.
  EXPECT_TRUE(voice.ReceivePacket(good.data(), uint32_t(good.size()), 3));
  voice.RemovePlayer(&speaker);
}

TEST(VoiceManagerTest, UpdateFollowsTheOnlyLocalPlayersMode) {
  VoiceManagerSpeex voice;
  VoicePlayer me(true, 1), second(true, 2);
  voice.Update();
  EXPECT_EQ(voice.GetState(), VoiceManagerSpeex::kTransmitting) << "no local player";
  voice.AddLocalPlayer(&me);
  // The steps run in order on one player. Only mode 1 with a request makes the player talk; modes
  // 2 and 3 both end in the push-to-talk state.
  struct Step {
    uint32_t mode;
    bool request;
    int32_t state;
    bool talking;
  } steps[] = {
      {0, true, VoiceManagerSpeex::kModeOff, false},
      {1, true, VoiceManagerSpeex::kTransmitting, true},
      {1, false, VoiceManagerSpeex::kTransmitting, false},
      {2, true, VoiceManagerSpeex::kPushToTalk, false},
      {3, true, VoiceManagerSpeex::kPushToTalk, false},
  };
  for (const Step& step : steps) {
    me.SetMode(step.mode);
    voice.SetTransmitRequest(step.request);
    // Mode and request are only inputs; state and talking are compared after Update has applied
    // them.
    voice.Update();
    EXPECT_EQ(voice.GetState(), step.state) << "mode " << step.mode;
    EXPECT_EQ(me.IsTalking(), step.talking) << "mode " << step.mode;
  }
  // Two local players: nothing changes.
  voice.AddLocalPlayer(&second);
  // Mode 0 would switch the state to off if this player were still the only one. The state left by
  // the last step shows that Update ignored it.
  me.SetMode(0);
  voice.Update();
  EXPECT_EQ(voice.GetState(), VoiceManagerSpeex::kPushToTalk);
  voice.RemoveLocalPlayer(&second);
  voice.RemoveLocalPlayer(&me);
}

TEST(VoicePlayerTest, VoiceStatusFlagsAndTheVoiceInfo) {
  VoiceManagerSpeex voice;
  VoicePlayer local(true, 0x0102030405060708), remote(false, 0x0102030405060708), other(false, 42);
  voice.AddLocalPlayer(&local);
  voice.AddPlayer(&remote);
  voice.AddPlayer(&other);
  EXPECT_EQ(voice.FindPlayerByUserId(0x0102030405060708), &local) << "the local player first";
  EXPECT_EQ(voice.FindPlayerByUserId(42), &other);
  EXPECT_EQ(voice.FindPlayerByUserId(43), nullptr);

  // Bytes 2 to 9 hold the user id, lowest byte first, and byte 10 holds the two flags.
  uint8_t status[15] = {23, 13, 8, 7, 6, 5, 4, 3, 2, 1, 0b11};
  EXPECT_TRUE(voice.HandleVoiceStatus(status, sizeof status));
  EXPECT_FALSE(local.GetVoiceFlag1()) << "a status about the local player changes nothing";
  status[2] = 42;
  // With byte 2 set to 42 and the seven bytes above it cleared, the id reads as 42.
  std::memset(status + 3, 0, 7);
  EXPECT_TRUE(voice.HandleVoiceStatus(status, sizeof status));
  EXPECT_TRUE(other.GetVoiceFlag1());
  EXPECT_TRUE(other.GetVoiceFlag2());
  EXPECT_FALSE(voice.HandleVoiceStatus(status, 10)) << "too short to hold the flags";

  // Flag 2 with its current value leaves the change flags alone; flag 1
  // always sets them.
  NETWORK::ReplicatedVoiceInfo* info = other.GetVoiceInfo();
  // Clears the change flags the status message left behind, so the next checks see only what the
  // setters do.
  info->DispatchChanged();
  other.SetVoiceFlag2(true);
  EXPECT_FALSE(info->IsChanged());
  other.SetVoiceFlag1(true);
  EXPECT_TRUE(info->IsChanged());
  const uint32_t heard = other.GetChangedCount();
  other.FlushLocalChanges();
  EXPECT_FALSE(info->IsChanged());
  // Flushing both clears the change flags and tells the listeners once.
  EXPECT_EQ(other.GetChangedCount(), heard + 1);

  // A local player's new voice info keeps its flags and mode.
  local.SetVoiceFlag1(true);
  local.SetMode(2);
  auto* replacement = new NETWORK::ReplicatedVoiceInfo();
  local.SetVoiceInfo(replacement);
  EXPECT_EQ(local.GetVoiceInfo(), replacement);
  EXPECT_TRUE(local.GetVoiceFlag1());
  EXPECT_EQ(local.GetMode(), 2u);
  voice.RemovePlayer(&remote);
  voice.RemovePlayer(&other);
  voice.RemoveLocalPlayer(&local);
}

TEST(VoiceManagerTest, SpokenFramesAreEncodedAndSilenceIsDetected) {
  VoiceManagerSpeex voice;
  const int frameSize = voice.GetFrameSize();
  constexpr int kSpoken = 100, kSilent = 100;
  const std::vector<int16_t> signal = SpokenThenSilent(frameSize, kSpoken, kSilent);
  int voicedInSpeech = 0, voicedInSilence = 0, voicedAtTheEnd = 0;
  for (int f = 0; f < kSpoken + kSilent; ++f) {
    // The offset is computed as size_t; each call takes exactly one frame of samples.
    const bool voiced = voice.SubmitCapturedFrame(signal.data() + size_t(f) * frameSize);
    // Silent frames advance the sequence too, so it stays equal to the frame index.
    EXPECT_EQ(voice.GetOutgoing().newestSequence, f);
    // The outgoing ring differs from the incoming one here: a silent frame is not present in it.
    EXPECT_EQ(voice.GetOutgoing().IsPresent(f), voiced) << "a voiced frame carries data, a silent one none";
    (f < kSpoken ? voicedInSpeech : voicedInSilence) += voiced;
    // Counts only the last 50 frames, one second, because the detector may still report voice
    // shortly after speech ends.
    if (f >= kSpoken + kSilent - 50) voicedAtTheEnd += voiced;
  }
  EXPECT_GT(voicedInSpeech, kSpoken * 8 / 10) << "speech is found voiced";
  EXPECT_EQ(voicedAtTheEnd, 0) << "settled silence is found silent";
  EXPECT_LT(voicedInSilence, kSilent / 4);
}

// Two processes: voice packets and the end of the talk, framed for the test.
constexpr uint8_t kVoiceKind = 0x70;
constexpr uint8_t kDoneKind = 0x71;

// One process's end of the connection. Messages are queued in the buffer, and the communicator
// sends them through the endpoint.
struct VoicePeer {
  NETWORK::UdpEndpoint endpoint;
  NETWORK::AddressedPacketBuffer buffer;
  NETWORK::NetworkCommunicator communicator;
  bool Open() {
    if (!endpoint.Open(NETWORK::MakeLoopbackAddress(0))) return false;
    // The buffer is attached before the communicator gets the endpoint, which may be used from
    // then on.
    endpoint.SetPacketBuffer(&buffer);
    return communicator.AddEndpoint(&endpoint);
  }
  // The destructor's body runs before any member is destroyed, so the endpoint leaves the
  // communicator while all three still exist.
  ~VoicePeer() { communicator.RemoveEndpoint(&endpoint); }
  void Send(const NETWORK::NetAddress& to, uint8_t kind, const uint8_t* payload, uint32_t size) {
    // Two bytes more than the payload, for the framing that the receiving side skips again.
    std::vector<uint8_t> message(size + 2);
    NETWORK::FrameMessage(message.data(), kind, payload, size);
    {
      // The lock covers only the queueing and is released before Wake, so the woken communicator
      // does not have to wait for it.
      NETWORK::ScopedPacketBufferLock lock(buffer);
      buffer.QueueMessage(to, message.data(), uint32_t(message.size()));
    }
    communicator.Wake();
  }
};

// The talking side: speaks, falls silent, sends what it built every fourth
// frame, one damaged packet among them, and at the end its last sequence
// and how many frames carried voice.
TEST(VoiceProcessTest, TalkingPeerChild) {
  // The variable is set only by the parent test. In an ordinary run of all tests this one skips
  // itself.
  const char* port = std::getenv("KNET_VOICE_PEER_PORT");
  if (!port) GTEST_SKIP() << "run by VoiceProcessTest.PacketsFromAGeneratedSignalAreStoredInTheOtherProcess";
  const NETWORK::NetAddress listener = NETWORK::MakeLoopbackAddress(uint16_t(std::atoi(port)));
  VoicePeer self;
  ASSERT_TRUE(self.Open());
  VoiceManagerSpeex voice;
  VoicePlayer other(false, 1);
  // GetOutgoingPacket needs a recipient record, so a player at endpoint 1 stands for the listener.
  // The number is local to this process and unrelated to the socket address.
  other.endpointId = 1;
  voice.AddPlayer(&other);
  const int frameSize = voice.GetFrameSize();
  constexpr int kSpoken = 100, kSilent = 60;
  const std::vector<int16_t> signal = SpokenThenSilent(frameSize, kSpoken, kSilent);
  std::vector<uint8_t> packet(voice.GetMaxPacketBytes());
  uint32_t voiced = 0;
  for (int f = 0; f < kSpoken + kSilent; ++f) {
    voiced += voice.SubmitCapturedFrame(signal.data() + size_t(f) * frameSize);
    // Frames 3, 7, up to 159 send, which makes 40 packets. Each covers four new sequences, half of
    // the ring, so none is overwritten before it is sent.
    if (f % 4 != 3) continue;
    uint32_t size = 0;
    voice.GetOutgoingPacket(packet.data(), &size, 1);
    ASSERT_GT(size, 0u);
    self.Send(listener, kVoiceKind, packet.data(), size);
    // The damaged copy follows the intact packet with the same frames, so refusing it loses no
    // voice.
    if (f == 43) self.Send(listener, kVoiceKind, packet.data(), size - 1);  // damaged: a byte short
  }
  uint8_t done[8];
  NETWORK::WriteU32LE(done, uint32_t(voice.GetOutgoing().newestSequence));
  NETWORK::WriteU32LE(done + 4, voiced);
  self.Send(listener, kDoneKind, done, sizeof done);
  // Time for the communicator to send before the endpoint closes.
  ASSERT_TRUE(knet_test::WaitUntil([&] {
    NETWORK::ScopedPacketBufferLock lock(self.buffer);
    return self.buffer.GetQueuedPacketCount() == 0;
  }));
  voice.RemovePlayer(&other);
}

TEST(VoiceProcessTest, PacketsFromAGeneratedSignalAreStoredInTheOtherProcess) {
  VoicePeer self;
  ASSERT_TRUE(self.Open());
  VoiceManagerSpeex voice;
  VoicePlayer talker(false, 2);
  talker.endpointId = 2;
  voice.AddPlayer(&talker);
  // The child starts only after the endpoint is open, because port 0 lets the system choose and
  // the child needs the chosen number.
  const pid_t child = knet_test::SpawnTestChild(
      "VoiceProcessTest.TalkingPeerChild",
      {"KNET_VOICE_PEER_PORT=" + std::to_string(NETWORK::GetPort(self.endpoint.GetLocalAddress()))});
  ASSERT_GT(child, 0);
  std::vector<knet_test::ReceivedMessage> got;
  uint32_t packets = 0, taken = 0, framesWithData = 0;
  // -2 means the end has not come yet; -1 is left out because an empty ring reports it as its
  // newest sequence.
  int32_t last = -2;
  uint32_t voiced = 0;
  const bool done = knet_test::WaitUntil([&] {
    knet_test::DrainMessages(self.buffer, got);
    for (const auto& message : got) {
      const uint8_t* payload = message.bytes.data() + 2;
      const uint32_t size = uint32_t(message.bytes.size()) - 2;
      if (message.bytes[0] == kVoiceKind) {
        ++packets;
        if (voice.ReceivePacket(payload, size, 2)) {
          ++taken;
          // Each mask bit is one frame with data. Counting only accepted packets keeps the damaged
          // copy from being counted a second time.
          framesWithData += uint32_t(__builtin_popcount(payload[4]));
        }
      } else if (message.bytes[0] == kDoneKind && size == 8) {
        last = int32_t(NETWORK::ReadU32LE(payload));
        voiced = NETWORK::ReadU32LE(payload + 4);
      }
    }
    got.clear();
    // The end message is sent last, so the counts below rely on the voice packets arriving before
    // it.
    return last != -2;
  });
  // Checked before the fatal assertion below, so a failed child is reported even when no end
  // message came.
  EXPECT_TRUE(knet_test::ChildSucceeded(child));
  ASSERT_TRUE(done) << packets << " packets came, and no end";
  EXPECT_EQ(packets, 41u);
  EXPECT_EQ(taken, 40u) << "the damaged packet is refused";
  EXPECT_EQ(voice.GetRefusedPackets(), 1u);
  EXPECT_EQ(last, 159);
  EXPECT_GT(voiced, 0u);
  // The child counted voiced frames as it encoded them, so equality means that none was lost or
  // sent twice.
  EXPECT_EQ(framesWithData, voiced) << "every voiced frame arrived once";
  // The ring holds the last 32 sequences, all announced; the talk ended in
  // silence, so the newest carry none.
  const NETWORK::VoiceBuffer& in = talker.GetIncoming();
  EXPECT_EQ(in.newestSequence, last);
  // All 32 bits are set: sequences 128 to 159 fill every slot once.
  EXPECT_EQ(in.present, 0xFFFFFFFFu);
  // Speech ends with frame 99, so the sequences checked here, 140 to 159, come after 40 frames of
  // silence.
  for (int32_t s = last - 19; s <= last; ++s) EXPECT_TRUE(in.IsSilent(s)) << s;
  voice.RemovePlayer(&talker);
}

}  // namespace

