/*
 * Fetches one city from online storage and turns the reply into a CityData. The request record is
 * written, placed in the storage object and sent by the call; the response then has to pass as a
 * reply record, as a zlib stream of the announced size and as a city record. The result is moved
 * to the caller only after the last of these, so a failed download leaves the caller's previous
 * city as it was.
 */
#include "kgame/city/CityDownload.h"

#include <zlib.h>

#include <limits>
#include <utility>
#include <vector>

#include "kengine/online/OnlineStorage.h"
#include "kgame/city/CitySave.h"

namespace KGAME {
namespace City {

namespace {

bool DownloadFail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool DecodeCityReply(const uint8_t* data, size_t size, CityData* out, std::string* error) {
  TrackReply reply;
  std::string why;
  if (!ReadTrackReply(data, size, &reply, &why)) return DownloadFail(error, "the reply is refused: " + why);
  // The reader keeps the size within 1 to the limit; checked again because
  // the buffer below is sized by it.
  if (reply.uncompressedSize < 1 || reply.uncompressedSize > kMaximumDownloadSize)
    return DownloadFail(error, "the reply announces " + std::to_string(reply.uncompressedSize) + " bytes");
  if (reply.trackData.size() > std::numeric_limits<uLong>::max())
    return DownloadFail(error, "the reply's stream is too long");

  // Sized to exactly the announced length, so a stream that inflates to more finds no room and is
  // refused.
  std::vector<uint8_t> bytes(static_cast<size_t>(reply.uncompressedSize));
  // zlib takes both lengths by address: room and input length go in, bytes written and bytes read
  // come out. If 1000 bytes are announced and 900 come out, the result is still Z_OK, so produced
  // has to be compared as well.
  uLongf produced = static_cast<uLongf>(bytes.size());
  uLong consumed = static_cast<uLong>(reply.trackData.size());
  const int result = uncompress2(bytes.data(), &produced, reply.trackData.data(), &consumed);
  // Only a stream that ends exactly at the announced size, with no bytes
  // after it, is the whole city.
  if (result != Z_OK)
    return DownloadFail(error, std::string("the city stream does not inflate whole (") +
                                   (result == Z_BUF_ERROR ? "longer than announced or cut short" : zError(result)) +
                                   ")");
  if (produced != bytes.size())
    return DownloadFail(error, "the city stream gives " + std::to_string(produced) + " bytes, not the announced " +
                                   std::to_string(bytes.size()));
  if (consumed != reply.trackData.size()) return DownloadFail(error, "stray bytes follow the city stream");

  CityData city;
  if (!ReadCity(bytes.data(), bytes.size(), &city, &why)) return DownloadFail(error, "the city is refused: " + why);
  *out = std::move(city);
  return true;
}

bool DownloadCity(NETWORK::OnlineStorage& storage, int32_t cityId, CityData* out, std::string* error) {
  TrackRequest request;
  request.trackId = cityId;
  Bytes requestBytes;
  if (!WriteTrackRequest(request, &requestBytes, error)) return false;
  // Must be set before Call, which is given nothing but the procedure.
  storage.GetRequest() = std::move(requestBytes);
  // Only a reply whose status is 0 carries the city.
  if (storage.Call(kDownloadProcedure) != 0)
    return DownloadFail(error, "city " + std::to_string(cityId) + ": " + storage.GetLastErrorText());
  const std::vector<uint8_t>& response = storage.GetResponse();
  std::string why;
  if (!DecodeCityReply(response.data(), response.size(), out, &why))
    return DownloadFail(error, "city " + std::to_string(cityId) + ": " + why);
  return true;
}

bool DownloadCity(NETWORK::OnlineStorage& storage, int32_t cityId, LocalCitySave* into, std::string* error) {
  CityData city;
  if (!DownloadCity(storage, cityId, &city, error)) return false;
  // Reached only after a full decode, so a failed download neither replaces the edited city nor
  // forgets its folder.
  into->EditCity() = std::move(city);
  into->ForgetFolder();
  return true;
}

}  // namespace City
}  // namespace KGAME
