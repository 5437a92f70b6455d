// Voice in the datagrams' trailers: the provider gives each peer what it
// has not had, only packets that cover a sequence and only when the whole
// packet fits; the observer stores a trailer for the sender's players. The
// generated talker is found voiced while it speaks and silent in its
// pauses, the same on every run.

#include <gtest/gtest.h>

#include <vector>

#include "knet/datagram/Packet.h"
#include "knet/voice/VoiceCapture.h"
#include "knet/voice/VoiceManager.h"
#include "knet/voice/VoiceTrailer.h"

namespace {

using NETWORK::GeneratedVoiceSource;
using NETWORK::VoiceManagerSpeex;
using NETWORK::VoicePlayer;

// Feeds `frames` frames of the source to the manager; answers how many
// were voiced.
int VoiceTrailerSpeak(VoiceManagerSpeex& voice, NETWORK::VoiceCaptureSource& source, int frames) {
  std::vector<int16_t> samples(static_cast<size_t>(voice.GetFrameSize()));
  int voiced = 0;
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(source.Read(samples.data(), uint32_t(samples.size())), samples.size());
    voiced += voice.SubmitCapturedFrame(samples.data());
  }
  return voiced;
}

TEST(VoiceTrailerTest, EachPeerGetsItsNewFramesOnceAndTheOtherSideStoresThem) {
  constexpr int32_t kSenderPeer = 3, kReceiverPeer = 5;
  VoiceManagerSpeex sender, receiver;
  VoicePlayer listener(false, 50);
  listener.endpointId = kReceiverPeer;
  sender.AddPlayer(&listener);
  VoicePlayer talker(false, 30);
  talker.endpointId = kSenderPeer;
  receiver.AddPlayer(&talker);
  ASSERT_LE(sender.GetMaxPacketBytes(), NETWORK::kTrailerReserve) << "eight frames fit a datagram's trailer";

  uint8_t trailer[NETWORK::kTrailerReserve] = {};
  // Nothing captured yet: no trailer.
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer, sizeof trailer, kReceiverPeer), 0u);
  GeneratedVoiceSource source;
  const int voiced = VoiceTrailerSpeak(sender, source, 6);
  ASSERT_GT(voiced, 0);

  // Not for a peer without players, a peer id of none, or a trailer too
  // small for the whole packet; none of them uses up the frames.
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer, sizeof trailer, 9), 0u);
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer, sizeof trailer, -1), 0u);
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer, sender.GetMaxPacketBytes() - 1, kReceiverPeer), 0u);
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(nullptr, trailer, sizeof trailer, kReceiverPeer), 0u);

  const uint32_t length = NETWORK::VoiceTrailerProvider(&sender, trailer, sizeof trailer, kReceiverPeer);
  EXPECT_EQ(length, VoiceManagerSpeex::kPacketHeaderBytes + uint32_t(voiced) * uint32_t(sender.GetFrameBytes()));
  EXPECT_EQ(trailer[5], 6) << "six sequences covered";
  // Sent once: the next datagram carries no voice until there is more.
  EXPECT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer + 100, sizeof trailer - 100, kReceiverPeer), 0u);

  // Another sender's trailer, or an empty one, stores nothing.
  NETWORK::VoiceTrailerObserver(&receiver, trailer, length, 9);
  NETWORK::VoiceTrailerObserver(&receiver, trailer, 0, kSenderPeer);
  EXPECT_EQ(receiver.GetFramesStoredFor(&talker), 0u);
  NETWORK::VoiceTrailerObserver(&receiver, trailer, length, kSenderPeer);
  EXPECT_EQ(receiver.GetFramesStoredFor(&talker), uint32_t(voiced));
  EXPECT_EQ(talker.GetIncoming().newestSequence, 5);
  EXPECT_EQ(receiver.GetTraffic().packetsStored, 1u);
  EXPECT_EQ(sender.GetTraffic().packetsSent, 1u);
  // A damaged trailer (a byte short) is refused whole.
  NETWORK::VoiceTrailerObserver(&receiver, trailer, length - 1, kSenderPeer);
  EXPECT_EQ(receiver.GetRefusedPackets(), 1u);
  EXPECT_EQ(receiver.GetFramesStoredFor(&talker), uint32_t(voiced));

  // After a reset of the sending side a newcomer hears nothing of what was
  // said before: the sequences come as silence.
  VoiceTrailerSpeak(sender, source, 2);
  sender.ResetSending();
  VoicePlayer newcomer(false, 70);
  newcomer.endpointId = 7;
  sender.AddPlayer(&newcomer);
  ASSERT_EQ(NETWORK::VoiceTrailerProvider(&sender, trailer, sizeof trailer, 7), VoiceManagerSpeex::kPacketHeaderBytes);
  EXPECT_EQ(trailer[4], 0) << "no frame carries data";
  EXPECT_EQ(trailer[5], 8);
  sender.RemovePlayer(&newcomer);

  // A removed player's ring is given back.
  receiver.RemovePlayer(&talker);
  EXPECT_TRUE(talker.GetIncoming().storage.empty());
  EXPECT_EQ(receiver.GetFramesStoredFor(&talker), 0u);
  sender.RemovePlayer(&listener);
}

TEST(GeneratedVoiceSourceTest, TalksInSpurtsTheSameEveryRun) {
  GeneratedVoiceSource a(400, 600), b(400, 600);
  std::vector<int16_t> first(16000), second(16000);
  ASSERT_EQ(a.Read(first.data(), uint32_t(first.size())), first.size());
  ASSERT_EQ(b.Read(second.data(), uint32_t(second.size())), second.size());
  EXPECT_EQ(first, second);
  // 0.4 s of speech, then 0.6 s of silence.
  int loudInTalk = 0;
  for (size_t i = 0; i < 6400; ++i) loudInTalk += first[i] > 1000 || first[i] < -1000;
  EXPECT_GT(loudInTalk, 1000);
  for (size_t i = 6400; i < 16000; ++i) ASSERT_EQ(first[i], 0) << i;

  // The codec's detector hears the talk and the pause.
  VoiceManagerSpeex voice;
  GeneratedVoiceSource talker(2000, 2000);
  const int framesPerSecond = int(VoiceManagerSpeex::kSampleRate) / voice.GetFrameSize();
  EXPECT_GT(VoiceTrailerSpeak(voice, talker, 2 * framesPerSecond), framesPerSecond * 16 / 10);
  VoiceTrailerSpeak(voice, talker, framesPerSecond);
  EXPECT_EQ(VoiceTrailerSpeak(voice, talker, framesPerSecond), 0) << "a settled pause is silent";

  NETWORK::SilentVoiceSource silent;
  std::vector<int16_t> zeros(320, 7);
  EXPECT_EQ(silent.Read(zeros.data(), 320), 320u);
  EXPECT_EQ(zeros, std::vector<int16_t>(320, 0));
}

}  // namespace
