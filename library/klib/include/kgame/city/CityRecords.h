#pragma once
// User-made cities as plain values: the editor track (`edtr`), the city
// (`ucty`) with its events (`uevt`), the player's local data (`ulda` with its
// favourites `fcts`) and the download messages (`trrq`, `trrs`).
//
// Reading goes through the record store, which upgrades older versions, and
// then checks every list against its limit; a refused record leaves the
// caller's value untouched and names the reason. Writers refuse values beyond
// the limits instead of writing records that readers would refuse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KGAME {
namespace City {

constexpr uint32_t kGridSize = 8;
constexpr uint32_t kBlockCount = 64;  // kGridSize × kGridSize
constexpr uint32_t kMaxObjects = 2048;
constexpr uint32_t kMaxEvents = 5;
constexpr uint32_t kMaxTracksPerEvent = 1;
constexpr uint32_t kMaxFavorites = 1024;
constexpr uint8_t kEmptyRotation = 4;  // a block of this rotation leaves its cell empty

constexpr uint32_t kTrackValidated = 1;      // EditorTrack::flags
constexpr uint32_t kEventHasTrack = 1;       // CityEvent::flags
constexpr uint32_t kCityModifiedLocally = 1; // CityData::flags

enum GameMode : int32_t {
  kCrashRace = 0,
  kSurvivalRace = 1,
  kFragAttack = 2,
  kDriftAttack = 3,
  kKaraDuel = 4,
};

struct Block {
  uint8_t id = 0;
  uint8_t rotation = kEmptyRotation;
  bool operator==(const Block&) const = default;
};

struct PlacedObject {
  int32_t id = 0;
  float location[3] = {};
  float rotation[3] = {};
  bool operator==(const PlacedObject&) const = default;
};

struct EditorTrack {
  std::vector<Block> blocks;  // block i at column i % 8, row i / 8; at most 64
  std::vector<PlacedObject> newObjects;
  std::vector<PlacedObject> transformedObjects;
  std::vector<int32_t> deletedObjects;
  uint32_t flags = 0;
  bool operator==(const EditorTrack&) const = default;

  // A new city track: 64 empty cells (id 0, rotation 4), not validated.
  static EditorTrack NewCityTrack();
  // Block of cell (x, y); an empty cell when the grid or the list does not
  // reach it.
  Block BlockAt(int32_t x, int32_t y) const;
  // The 64 block ids in cell order; cells the list does not reach give 0.
  void GetBlockIds(uint8_t out[kBlockCount]) const;
  // Cells holding a block (rotation other than 4).
  uint32_t PlacedBlockCount() const;
};

struct CityEvent {
  std::string name;
  uint32_t flags = 0;
  int32_t gamemode = 0;
  int32_t weather = 0;
  int32_t playerVehicleClass = 0;
  int32_t AIVehicleClass = 0;
  int32_t AIcount = 0;
  int32_t trafficOn = 0;
  std::vector<EditorTrack> track;  // at most one
  int32_t creatorScore = 0;
  int32_t eventLocationIndex = -1;
  int32_t lapCount = 0;
  int32_t AIDifficulty = 0;
  int32_t startTime = 0;
  bool operator==(const CityEvent&) const = default;
};

struct CityData {
  std::vector<CityEvent> events;  // at most five
  int32_t version = 0;
  uint32_t flags = 0;
  bool operator==(const CityData&) const = default;
};

struct LocalData {
  std::vector<int32_t> favoriteCities;  // at most 1,024 city ids
  bool operator==(const LocalData&) const = default;
};

struct TrackRequest {
  int32_t trackId = 0;
};

struct TrackReply {
  std::vector<uint8_t> trackData;  // zlib stream of a whole `ucty` file
  int32_t uncompressedSize = 0;
};

using Bytes = std::vector<uint8_t>;

// Readers: the whole record (header included) from size bytes. False with the
// reason in *error (when given) for a record that is malformed, of another
// tag, beyond a limit, or followed by stray bytes; *out is then unchanged.
bool ReadEditorTrack(const uint8_t* data, size_t size, EditorTrack* out, std::string* error = nullptr);
bool ReadCity(const uint8_t* data, size_t size, CityData* out, std::string* error = nullptr);
bool ReadEvent(const uint8_t* data, size_t size, CityEvent* out, std::string* error = nullptr);
bool ReadLocalData(const uint8_t* data, size_t size, LocalData* out, std::string* error = nullptr);
bool ReadFavoriteCity(const uint8_t* data, size_t size, int32_t* cityId, std::string* error = nullptr);
bool ReadTrackRequest(const uint8_t* data, size_t size, TrackRequest* out, std::string* error = nullptr);
bool ReadTrackReply(const uint8_t* data, size_t size, TrackReply* out, std::string* error = nullptr);

// Writers: the record at its current version. False (and *out unchanged) when
// a list is beyond its limit.
bool WriteEditorTrack(const EditorTrack& track, Bytes* out, std::string* error = nullptr);
bool WriteCity(const CityData& city, Bytes* out, std::string* error = nullptr);
bool WriteEvent(const CityEvent& event, Bytes* out, std::string* error = nullptr);
bool WriteLocalData(const LocalData& data, Bytes* out, std::string* error = nullptr);
bool WriteFavoriteCity(int32_t cityId, Bytes* out, std::string* error = nullptr);
bool WriteTrackRequest(const TrackRequest& request, Bytes* out, std::string* error = nullptr);
bool WriteTrackReply(const TrackReply& reply, Bytes* out, std::string* error = nullptr);

// Bytes of a version 3 track record: 60 + 2p + 28(n + t) + 4d.
size_t EditorTrackFileSize(const EditorTrack& track);

}  // namespace City
}  // namespace KGAME
