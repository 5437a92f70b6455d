// A remote machine's session messages: the join request a host reads, the
// host's join answer and game start a joiner reads, the network race's
// decision and routed record paths, a late machine's catch-up messages and
// where each machine's stream restarts for it. Each framed message is read whole or
// refused, never read past its bytes; an accepted one holds values in range.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../game/Init/NetworkRace.h"
#include "../game/Init/NetworkRaceCatchUp.h"
#include "knet/gamesession/SessionMessages.h"

namespace {

// The framing the peer applies first: kind, length, then that many bytes.
bool Framed(const uint8_t* data, size_t size) { return size >= 2 && size_t(data[1]) + 2 <= size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 7;
  ++data;
  --size;
  // A copy of exactly the input's bytes, so a read past them is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* m = bytes.data();
  switch (pick) {
    case 0:
      if (Framed(m, size)) {
        NETWORK::SessionJoinRequest request;
        if (request.Read(m) && (request.userCount < 1 || request.userCount > NETWORK::kMaxJoiningUsers)) std::abort();
      }
      break;
    case 1:
      if (Framed(m, size)) {
        NETWORK::SessionJoinAccepted accepted;
        if (accepted.Read(m) && accepted.userCount > NETWORK::kMaxJoiningUsers) std::abort();
      }
      break;
    case 2:
      if (Framed(m, size)) {
        NETWORK::SessionStart start;
        (void)start.Read(m);
      }
      break;
    case 3: {
      NetworkRaceSession::Decision decision;
      if (NetworkRaceSession::DecodeDecision(m, size, &decision) &&
          (decision.players.size() < 2 || decision.players.size() > 8 || decision.cars > 8 ||
           decision.cars < int(decision.players.size()) || decision.laps < 1 || decision.laps > 50)) {
        std::abort();
      }
      break;
    }
    case 4: {
      // A run of catch-up messages, each a length byte and its bytes (each
      // copied alone, so a read past one is caught), until one is refused.
      NetworkRaceCatchUp catchUp;
      for (size_t at = 0; at < size && !catchUp.HasFailed();) {
        const size_t length = std::min<size_t>(m[at], size - at - 1);
        const std::vector<uint8_t> message(m + at + 1, m + at + 1 + length);
        at += 1 + length;
        if (!catchUp.Take(message.data(), message.size())) break;
      }
      if (catchUp.IsComplete()) {
        for (int32_t next : catchUp.GetNextFrames()) {
          if (next < 0 || next > catchUp.GetJoinFrame()) std::abort();
        }
      }
      break;
    }
    case 5: {
      NetworkRaceSession::StreamEntry entry;
      if (NetworkRaceSession::DecodeStreamEntry(m, size, &entry) &&
          (entry.origin < 0 || entry.origin > 7 || entry.joiner < 0 || entry.joiner > 7 ||
           entry.origin == entry.joiner || entry.sequence < 0 || entry.frame < 0)) {
        std::abort();
      }
      break;
    }
    default: {
      if (size < 3) break;
      const int sender = m[0] % 9;
      const int local = m[1] % 9;
      const int players = 2 + m[2] % 7;
      std::string routed;
      (void)RouteNetworkRaceRecord(std::string(reinterpret_cast<const char*>(m + 3), size - 3), sender, local, players,
                                   &routed);
      break;
    }
  }
  return 0;
}
