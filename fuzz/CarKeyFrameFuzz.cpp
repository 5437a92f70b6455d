// Car key frames from a remote peer: a whole record, a delta against a
// record the receiver holds, or delta messages of several datagrams through
// a remote endpoint whose channels create car sequences. Each is refused or
// decoded, never a crash or a read outside the input; a decoded key frame
// holds only finite values within its fields' ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "knet/datagram/DeltaEndpoint.h"
#include "knet/keyframe/CarKeyFrameChannel.h"

namespace {

using namespace NETWORK;

void CheckDecoded(const DeltaCarKeyFrameWithTime& record) {
  CarKeyFrame f;
  record.ToKeyFrame(f);
  const float* values[] = {f.velocity, f.angularVelocity, f.position, f.orientation};
  for (const float* v : values) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) std::abort();
    }
  }
  if (!std::isfinite(f.orientation[3]) || f.gear < 0 || f.gear > 8 || f.targetGear < 0 || f.targetGear > 8) {
    std::abort();
  }
  if (f.position[0] < -2112.0f || f.position[0] > 2112.0f || f.control0 < 0.0f || f.control0 > 1.0f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 3;
  const uint8_t seed = data[1];
  data += 2;
  size -= 2;
  if (mode < 2) {
    KCORE::BitStream stream;
    stream.AttachForReading(data, uint32_t(size));
    DeltaCarKeyFrameWithTime record;
    bool ok;
    if (mode == 0) {
      ok = record.ReadFull(stream);
    } else {
      // A baseline as a sender would hold it: set, written whole.
      CarKeyFrame base;
      base.position[0] = float(seed) * 7.0f - 900.0f;
      base.velocity[2] = float(seed % 40) - 20.0f;
      base.angularVelocity[1] = float(seed % 9) - 4.0f;
      base.orientation[1] = 0.6f;
      base.orientation[3] = 0.8f;
      base.time = uint32_t(seed) * 1000u;
      DeltaCarKeyFrameWithTime baseline;
      baseline.SetFrom(base);
      KCORE::BitStream sink;
      baseline.WriteFull(sink);
      ok = record.ReadDelta(baseline, stream);
    }
    if (ok) CheckDecoded(record);
    return 0;
  }
  // Messages: the first byte of each is its length (what the peer buffer
  // checked against the datagram); the channels' records follow.
  DeltaEndpointRemote remote(4, {&IncomingCarKeyFrameSequence::Create}, 1 + seed % 16);
  RemoteCarKeyFramer framer("Cars.Car0.RemoteNetKeyframer");
  uint32_t datagram = 1;
  size_t at = 0;
  while (at < size) {
    const uint32_t length = data[at] % 252;
    ++at;
    std::vector<uint8_t> message(4 + length, 0);
    message[0] = kDeltaMessageKind;
    message[1] = uint8_t(length + 2);
    for (uint32_t i = 0; i < length && at < size; ++i) message[4 + i] = data[at++];
    remote.ReadMessage(message.data(), datagram++);
    BindRemoteFramer(remote, framer);
    framer.BeginFrame(datagram * 16u, RemoteCarKeyFramer::CarState{});
    CarKeyFrame drawn;
    if (framer.GetDrawnState(datagram * 16u, &drawn)) {
      for (float v : drawn.position) {
        if (!std::isfinite(v)) std::abort();
      }
    }
  }
  return 0;
}
