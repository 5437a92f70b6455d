// libFuzzer target: lockstep traffic from a peer through the protocol's
// reader. The first byte picks the peer count (2 to 12) and the way in:
// 0 frame packets straight into a peer's channel, 1 reliable-layer messages
// (data, acknowledgement, anything) from any sender, 2 real frame packets
// (frame 0 deflated, long frames split) with the input's bytes laid over
// them. The rest is messages, each a length byte and that many bytes. After
// every message the protocol runs a few ticks and hands what it decided to a
// reader that reads every bit. Every message is refused or applied; a read
// past the bits received aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"

namespace {

struct LockStepPacketFuzzReader final : KENGINE::LockStepInputReader {
  void Apply(KENGINE::LockStepBitStream& stream) override {
    while (stream.GetReadableBits() >= 32) stream.ReadBits(32);
    if (stream.GetReadableBits() > 0) stream.ReadBits(stream.GetReadableBits());
    if (stream.GetReadPosition() > stream.GetWritePosition()) std::abort();
  }
};

class LockStepPacketFuzzChannel final : public KENGINE::LockStepChannel {
 public:
  using LockStepChannel::LockStepChannel;
  std::vector<std::vector<uint8_t>> packets;

 protected:
  void Send(const uint8_t* message, std::size_t size) override { packets.emplace_back(message, message + size); }
};

// Real packets of frames 0 to 3 of peer 1: frame 0 long enough to deflate
// into several packets, frame 2 split plainly.
std::vector<std::vector<uint8_t>> LockStepPacketFuzzRealPackets(int peers) {
  KENGINE::LockStepProtocol sender;
  sender.SetPeers(peers, 1);
  sender.Reset();
  for (int32_t f = 0; f < 4; ++f) {
    KENGINE::LockStepBitStream* s = sender.GetFrame(f)->GetInput(1);
    const uint32_t words = f == 0 ? 900 : (f == 2 ? 150 : 3);
    for (uint32_t i = 0; i < words; ++i) s->WriteBits(f == 0 ? i % 13 : i * 2654435761u, 32);
    for (uint32_t t = 1; sender.GetLocalFrame() <= f; ++t) sender.Tick(uint32_t(f) * 8 + t);
  }
  LockStepPacketFuzzChannel out(&sender, 1);
  for (int32_t f = 0; f < 4; ++f) out.WriteFrame(f);
  return out.packets;
}

bool LockStepPacketFuzzAbortOnFatal(const char*, int, const char*) { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KCORE::SetFatalErrorHandler(&LockStepPacketFuzzAbortOnFatal);
  const int peers = 2 + data[0] % 11;
  const int mode = (data[0] / 11) % 3;

  KENGINE::LockStepProtocol protocol(
      [](int) -> KENGINE::LockStepInputReader* { return new LockStepPacketFuzzReader(); });
  protocol.ApplyStandardTiming(data[0] & 0x80);
  KENGINE::LockStepNetworkDouble network(peers, {});
  KENGINE::LockStepPeerCommunicator communicator(&protocol, network.GetTransport(0));
  communicator.StartMatch(peers, 0, 1);
  LockStepPacketFuzzChannel channel(&protocol, 1);

  std::vector<std::vector<uint8_t>> real;
  if (mode == 2) real = LockStepPacketFuzzRealPackets(peers);
  std::size_t at = 1;
  uint32_t tick = 1;
  for (std::size_t message = 0; at < size; ++message) {
    const std::size_t length = data[at++];
    const std::size_t take = length < size - at ? length : size - at;
    std::vector<uint8_t> bytes(data + at, data + at + take);
    at += take;
    if (mode == 2 && message < real.size()) {
      std::vector<uint8_t> laid = real[message];
      for (std::size_t i = 0; i < bytes.size() && i < laid.size(); ++i) laid[i] ^= bytes[i];
      bytes = laid;
    }
    if (mode == 1) {
      const int sender = bytes.empty() ? 1 : bytes[0] % peers;
      communicator.Receive(sender, bytes.empty() ? nullptr : bytes.data() + 1, bytes.empty() ? 0 : bytes.size() - 1);
    } else {
      channel.ReadPacket(bytes.data(), bytes.size());
    }
    for (int i = 0; i < 3; ++i) {
      protocol.Tick(tick++);
      for (int step = 0; step < 16 && protocol.StepSimulation(); ++step) {
      }
    }
    communicator.Update(16);
  }
  KCORE::SetFatalErrorHandler(nullptr);
  return 0;
}
