/*
 * Checks that SetDefaults restores the network settings, that the online storage setup resets both
 * the settings and the transport, and that arena sizes are looked up by id. The first two tests
 * spoil the state before the call under test, so a value that call leaves alone shows up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kengine/online/OnlineStorage.h"
#include "knet/settings/NetworkSettings.h"

namespace {

TEST(NetworkSettingsTest, SetDefaultsRestoresEveryDefault) {
  NETWORK::NetworkSettings s;
  // Fills every byte with 0x5A, so a checked field that SetDefaults leaves out keeps a visibly
  // wrong value.
  std::memset(&s, 0x5A, sizeof(s));
  s.SetDefaults();
  s.firstPort = 1;
  s.broadcast = true;
  std::strcpy(s.localAddress1, "10.0.0.1");
  s.SetDefaults();
  EXPECT_EQ(s.GetFirstPort(), 23756);
  EXPECT_EQ(s.GetSecondPort(), 23757);
  EXPECT_FALSE(s.broadcast);
  EXPECT_FALSE(s.publicAddressSet);
  EXPECT_FALSE(s.addressNameSet);
  EXPECT_EQ(s.playerLimit, 12u);
  EXPECT_EQ(s.unusedSetting, 30000u);
  EXPECT_EQ(s.localAddress1[0], 0);
  EXPECT_EQ(s.publicAddress[0], 0);
  EXPECT_EQ(s.further3, 80u);
  EXPECT_EQ(s.further4, 15.0f);
  EXPECT_EQ(NETWORK::GetNetworkSettings().GetSecondPort(), 23757);
}

TEST(NetworkSettingsTest, TheOnlineStorageTransportIsSetUpWithTheDefaults) {
  NETWORK::NetworkSettings s;
  s.SetDefaults();
  s.firstPort = 9;
  NETWORK::OnlineStorage storage;
  storage.SetBufferBytes(10);
  EXPECT_EQ(storage.GetSettings().bufferBytes, NETWORK::OnlineStorage::kHeaderBytes) << "never below the header";
  int exchanges = 0;
  // Counts its calls: if the setup left this transport installed, the Call below could raise
  // exchanges above 0.
  storage.SetTransport([&](uint8_t*, uint32_t, uint32_t, uint32_t*) {
    ++exchanges;
    return -5;
  });
  NETWORK::InitOnlineStorageTransport(s, storage);
  EXPECT_EQ(s.GetFirstPort(), 23756);
  EXPECT_EQ(storage.GetSettings().bufferBytes, 1u << 20);
  // The HTTP exchange is back: without an address nothing is sent.
  EXPECT_EQ(storage.Call(40), NETWORK::OnlineStorage::kUnusableAddress);
  EXPECT_EQ(exchanges, 0);
}

TEST(NetworkSettingsTest, ArenaSizesByIdAndZeroForOthers) {
  const struct {
    uint32_t id, size;
  } table[] = {{2, 54588}, {3, 152},  {4, 56},     {5, 1772},  {6, 2196},   {8, 25456}, {9, 30704},
               {10, 180},  {11, 36},  {12, 2048},  {15, 28},   {16, 177368}, {17, 4},   {18, 420},
               {20, 224},  {21, 120}, {27, 16},    {29, 262144}, {31, 32}};
  for (const auto& row : table) EXPECT_EQ(NETWORK::GetArenaObjectSize(row.id), row.size) << row.id;
  // With the table above, these cover each id from 0 to 32, plus one far beyond.
  for (uint32_t id : {0u, 1u, 7u, 13u, 14u, 19u, 22u, 23u, 24u, 25u, 26u, 28u, 30u, 32u, 1000u}) {
    EXPECT_EQ(NETWORK::GetArenaObjectSize(id), 0u) << id;
  }
}

}  // namespace
