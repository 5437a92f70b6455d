// A remote peer's lockstep traffic through the fountain transport: data
// messages, plain copies, fountain packets (headers with coded holdings and
// code words, alone or split across packets) and acknowledgements from two
// peers, each refused or taken, never a crash or a read outside the bytes;
// then the pending messages are solved against the store and whatever is
// complete is handed on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "knet/lockstep/LockStepNetTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  if (size < 1) return 0;
  LockStepNetTransport transport(nullptr);
  const int parity = data[0] & 1;
  transport.StartMatch({0, {-1, 7, 8}}, parity);
  ++data;
  --size;
  // Some of the local stream, so that headers can offer and ask for it.
  const uint8_t dataKind = KENGINE::LockStepPeerCommunicator::kData[parity];
  for (uint32_t s = 0; s < 6; ++s) {
    const uint8_t local[] = {dataKind, uint8_t(5 + 3), uint8_t(s), 0, 0, 0, 0x8E, uint8_t(s), 1, 2};
    transport.SendTo(1, local, sizeof local);
  }
  // Chunks: [peer][kind index][length][length bytes]; the kind index picks
  // one of the lockstep kinds so that most chunks pass the first check.
  static const uint8_t kKinds[] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A};
  uint32_t now = 0;
  std::vector<uint8_t> message;
  while (size >= 3) {
    const int peer = data[0] % 4;
    const uint8_t kind = data[1] < sizeof kKinds ? kKinds[data[1]] : data[1];
    const uint32_t length = data[2];
    data += 3;
    size -= 3;
    const uint32_t take = length < size ? length : uint32_t(size);
    message.assign({kind, uint8_t(length)});
    message.insert(message.end(), data, data + take);
    data += take;
    size -= take;
    // The size given is the bytes there are, which may be fewer than stated.
    transport.TakeMessage(peer, message.data(), message.size());
    now += 17;
    transport.Service(now);
  }
  int sender = 0;
  std::vector<uint8_t> out;
  while (transport.Receive(&sender, &out)) {
  }
  return 0;
}
