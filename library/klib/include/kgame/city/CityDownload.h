#pragma once
// Fetching a city from the online storage: a `trrq` request for the city's
// id to procedure 40, a `trrs` reply holding the city's `ucty` file as a zlib
// stream. Everything in the reply is outside input: the reply must be a
// whole, valid record, its stream must inflate to exactly the announced size
// (1 to 524,288 bytes) and the result must be a valid city. Anything less
// fails with the reason and leaves the caller's city as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kgame/city/CityRecords.h"

namespace NETWORK {
class OnlineStorage;
}

namespace KGAME {

class LocalCitySave;

namespace City {

constexpr uint32_t kDownloadProcedure = 40;
constexpr int32_t kMaximumDownloadSize = 0x80000;

// A reply's bytes (the whole `trrs` record) into a city.
bool DecodeCityReply(const uint8_t* data, size_t size, CityData* out, std::string* error = nullptr);

// The request, the call and the decoding; blocks for the call, so run it
// where waiting is allowed (the storage task's thread, tools, tests).
bool DownloadCity(NETWORK::OnlineStorage& storage, int32_t cityId, CityData* out, std::string* error = nullptr);
// The same into a city save object; its record is replaced only on success
// and the save then counts as new (a downloaded city has no folder yet).
bool DownloadCity(NETWORK::OnlineStorage& storage, int32_t cityId, LocalCitySave* into,
                  std::string* error = nullptr);

}  // namespace City
}  // namespace KGAME
