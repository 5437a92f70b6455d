/*
 * Supplies the default network settings, the one instance shared by the process, and the object
 * size for each arena id.
 */
#include "knet/settings/NetworkSettings.h"

#include "kengine/online/OnlineStorage.h"

namespace NETWORK {

void NetworkSettings::SetDefaults() {
  firstPort = 23756;
  secondPort = 23757;
  broadcast = false;
  playerLimit = 12;
  publicAddressSet = false;
  // One zero byte empties a text; the bytes behind it keep their old values, so readers have to
  // stop at the first zero.
  publicAddress[0] = 0;
  unusedSetting = 30000;
  addressNameSet = false;
  addressName[0] = 0;
  localAddress1[0] = 0;
  localAddress2[0] = 0;
  further1 = 1;
  further2 = 0;
  further3 = 80;
  further4 = 15.0f;
  further5 = 2;
  further6 = 10;
  further7 = 10;
}

void InitOnlineStorageTransport(NetworkSettings& settings, OnlineStorage& storage) {
  // Overwrites the whole set of defaults, so custom settings have to be applied after this call.
  settings.SetDefaults();
  storage.SetBufferBytes(OnlineStorage::kBufferBytes);
  storage.SetTransport(nullptr);
}

NetworkSettings& GetNetworkSettings() {
  // Created on first use, once even with several threads, and never deleted, so it stays usable
  // while other statics are destroyed.
  static NetworkSettings* settings = [] {
    auto* s = new NetworkSettings{};
    s->SetDefaults();
    return s;
  }();
  return *settings;
}

// An id without a case, such as 7, gives 0.
uint32_t GetArenaObjectSize(uint32_t arenaId) {
  switch (arenaId) {
    case 2: return 54588;
    case 3: return 152;
    case 4: return 56;
    case 5: return 1772;
    case 6: return 2196;
    case 8: return 25456;
    case 9: return 30704;
    case 10: return 180;
    case 11: return 36;
    case 12: return 2048;
    case 15: return 28;
    case 16: return 177368;
    case 17: return 4;
    case 18: return 420;
    case 20: return 224;
    case 21: return 120;
    case 27: return 16;
    case 29: return 262144;
    case 31: return 32;
    default: return 0;
  }
}

}  // namespace NETWORK
