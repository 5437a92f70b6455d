// Lobby parameters from a remote peer: a host's discovery reply read into
// the server browser's session list (the summary after its tag), and a
// joining player's credentials read and checked by a protected host. Each is
// refused or taken, never a crash or a read outside the bytes.
#include <cstddef>
#include <cstdint>

#include "kcore/net/BitStream.h"
#include "knet/lobby/LinkSession.h"
#include "knet/lobby/LobbySessionList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool credentials = data[0] & 1;
  ++data;
  --size;
  KCORE::BitStream stream;
  stream.AttachForReading(data, uint32_t(size));
  if (credentials) {
    LOBBY::LobbyParameters parameters;
    parameters.Name = "host";
    parameters.Password = "secret";
    parameters.MaxPublicSlots = 4;
    LOBBY::LanLobby lobby(parameters, nullptr);
    lobby.Open();
    LOBBY::Digest proof{};
    bool hasProof = false;
    if (LOBBY::ReadJoinCredentials(stream, proof, hasProof)) lobby.CheckJoin(hasProof ? &proof : nullptr);
    return 0;
  }
  LOBBY::LobbySessionList list(nullptr);
  // Several summaries in a row, as repeated replies fill the list.
  for (int i = 0; i < 60 && stream.GetUnreadBits() >= 8; ++i) {
    if (!list.AddFromStream(stream, NETWORK::NetAddress{}, int32_t(i))) break;
  }
  list.Sort();
  for (uint32_t i = 0; i < list.GetCount(); ++i) (void)list.GetEntry(i).Players.size();
  return 0;
}
