// Command-stream records from remote peers (fragments, notices, requests,
// relay headers, edges, snapshots, final counts) through a machine's stream,
// with its peers' connections coming and going: each record is applied or
// refused, never a crash, and the stream's tables stay within their room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "knet/peer/PeerCommandStream.h"

namespace {

using namespace NETWORK;

class FuzzLink : public PeerLink {
 public:
  bool IsPeerConnected(uint32_t endpointId) const override { return !down.count(endpointId); }
  void SendReliable(uint32_t, const uint8_t* message) override {
    if (message[0] == 0) __builtin_trap();
  }
  void SendToAllPeers(const uint8_t* message) override { SendReliable(0, message); }
  void DisconnectPeer(uint32_t endpointId, bool) override { down.insert(endpointId); }
  std::set<uint32_t> down;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzLink link;
  {
    PeerList list(&link);
    auto* stream = new PeerCommandCollection(&list);
    // Three or four peers; this machine is the host or the second.
    const bool host = data[0] & 1;
    list.AddPeer(host, true, 1, 1);
    list.AddPeer(!host, false, 2, 2);
    list.AddPeer(false, false, 3, 3);
    if (data[0] & 2) list.AddPeer(false, false, 4, 4);
    stream->UpdateCommands();
    for (size_t at = 1; at + 2 <= size;) {
      const uint8_t control = data[at++];
      const uint32_t sender = 1 + control % 5;  // 5: unknown
      if (control & 0x80) {
        // A connection changes.
        if (link.down.count(sender)) {
          link.down.erase(sender);
        } else {
          link.down.insert(sender);
        }
      }
      const size_t length = std::min<size_t>(size - at, size_t(data[at]) + 2);
      std::vector<uint8_t> message(data + at, data + at + length);
      at += length;
      message.insert(message.begin(), uint8_t(37 + control % 26));
      if (message.size() >= 2) {
        message[1] = uint8_t(std::min<size_t>(message[1], message.size() - 2));
        stream->HandleCommandMessage(message.data(), uint32_t(message.size()), sender);
      }
      if (control & 0x40) {
        const uint8_t own[4] = {120, 2, control, 0};
        stream->QueueCommandMessage(own, (control & 0x20) ? int32_t(sender) : -1);
      }
      uint32_t issuer = 0;
      for (int n = 0; n < 64; ++n) {
        const uint8_t* m = stream->NextCommandMessage(&issuer);
        if (!m) break;
        if (m[0] == 0 || issuer == 0) __builtin_trap();
      }
      stream->UpdateCommands();
      if (stream->GetRelayRecordCount() > PeerCommandCollection::kMaxRelayRecords) __builtin_trap();
      for (int32_t i = 0; i < list.GetCount(); ++i) {
        const PeerCommandPlayer* p = stream->Player(i);
        if (p->ring.Count() > PeerCommandRing::kSlots || p->held.size() > PeerCommandPlayer::kMaxHeld ||
            p->joinRecords.size() > PeerCommandPlayer::kMaxJoinRecords ||
            p->pendingFinalCounts.size() > PeerCommandPlayer::kMaxPendingFinalCounts ||
            p->progress.size() != size_t(list.GetCount())) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
