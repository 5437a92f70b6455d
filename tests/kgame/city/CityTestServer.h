#pragma once
// A city storage of the tests' own on 127.0.0.1: it answers procedure 40
// from a folder of city records ("<id>.ucty", the file as a profile save
// holds it): it reads the `trrq` request, packs the city as a zlib stream
// into a `trrs` reply. It can be told to damage its replies in the ways a
// download must survive.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "kengine/online/LocalHttpServer.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityRecords.h"

namespace city_test {

class CityTestServer {
 public:
  enum class Damage {
    None,
    CutShort,          // the connection closes half-way through the reply
    FlippedStreamByte, // one byte of the zlib stream changed
    FlippedHeaderByte, // the reply record's tag damaged
    SizeOneShort,      // the announced size one byte below the stream's
    SizeOneLong,       // the announced size one byte above it
    Oversized,         // 524,289 bytes announced
    TruncatedStream,   // the stream's last bytes missing (a valid record)
    NotACity,          // a valid stream of bytes that are no city
  };

  explicit CityTestServer(std::string folder) : folder_(std::move(folder)), http_(folder_) {
    http_.SetHandler([this](uint32_t procedure, const std::string& body, std::string* reply) {
      return Answer(procedure, body, reply);
    });
  }

  bool IsListening() const { return http_.IsListening(); }
  std::string GetAddress() const { return http_.GetAddress(); }
  void SetDamage(Damage damage) {
    std::lock_guard<std::mutex> lock(mutex_);
    damage_ = damage;
    if (damage == Damage::CutShort) {
      http_.CutShort(KGAME::City::kDownloadProcedure);
    } else {
      http_.Whole(KGAME::City::kDownloadProcedure);
    }
  }
  online_test::LocalHttpServer& Http() { return http_; }

  // Stores a city under its id, as the service would keep it.
  static bool PutCity(const std::string& folder, int32_t id, const KGAME::City::CityData& city) {
    KGAME::City::Bytes bytes;
    if (!KGAME::City::WriteCity(city, &bytes)) return false;
    std::ofstream out(folder + "/" + std::to_string(id) + ".ucty", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  }

  // A reply of the given stream and announced size, as the service writes it.
  static std::string MakeReply(const std::string& stream, int32_t announced) {
    // The record writer refuses sizes beyond the limit: write a valid size
    // and patch the field afterwards.
    constexpr int32_t kMarker = 0x13579;
    KGAME::City::TrackReply reply;
    reply.trackData.assign(stream.begin(), stream.end());
    reply.uncompressedSize = kMarker;
    KGAME::City::Bytes bytes;
    if (!KGAME::City::WriteTrackReply(reply, &bytes)) return std::string();
    std::string text(bytes.begin(), bytes.end());
    const std::string marker = BigEndian(kMarker);
    const size_t at = text.rfind(marker);
    if (at == std::string::npos) return std::string();
    text.replace(at, 4, BigEndian(announced));
    return text;
  }

  static std::string Compress(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
  }

 private:
  static std::string BigEndian(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  }

  bool Answer(uint32_t procedure, const std::string& body, std::string* reply) {
    if (procedure != KGAME::City::kDownloadProcedure) return false;
    KGAME::City::TrackRequest request;
    if (!KGAME::City::ReadTrackRequest(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &request))
      return false;
    std::ifstream in(folder_ + "/" + std::to_string(request.trackId) + ".ucty", std::ios::binary);
    if (!in) return false;
    std::string city((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Damage damage;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      damage = damage_;
    }
    if (damage == Damage::NotACity) city.assign(city.size(), 'x');
    std::string stream = Compress(city);
    int32_t announced = static_cast<int32_t>(city.size());
    switch (damage) {
      case Damage::FlippedStreamByte: stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x5A); break;
      case Damage::SizeOneShort: announced -= 1; break;
      case Damage::SizeOneLong: announced += 1; break;
      case Damage::Oversized: announced = KGAME::City::kMaximumDownloadSize + 1; break;
      case Damage::TruncatedStream: stream.resize(stream.size() - 6); break;
      default: break;
    }
    *reply = MakeReply(stream, announced);
    if (damage == Damage::FlippedHeaderByte) (*reply)[1] = static_cast<char>((*reply)[1] ^ 0x20);
    return !reply->empty();
  }

  std::string folder_;
  std::mutex mutex_;
  Damage damage_ = Damage::None;
  // Last: its thread calls Answer, so it goes first.
  online_test::LocalHttpServer http_;
};

}  // namespace city_test
