/*
 * Converts cities, events, tracks and the related small records between plain C++ values and their
 * tagged record bytes. A reader finds the root type in the registry, builds a temporary record
 * image, fills it from memory, checks it and converts it to a value. A writer takes the way back:
 * it fills a fresh image from the value and serialises that into a byte vector. List limits are
 * checked before conversion in both directions, and the registry releases the image on every path.
 * The caller's output is replaced only on success.
 */
#include "kgame/city/CityRecords.h"

#include <algorithm>
#include <cstring>

#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"

namespace KGAME {
namespace City {

namespace {

using KCORE::RecordArray;
using KCORE::RecordTypeHandle;
namespace Tags = KCORE::RecordTags;
namespace Registry = KCORE::TypeRegistry;

// A record stream over bytes in memory: reads from a fixed buffer, writes
// append to a vector.
struct CityRecordStream {
  // Reading uses data, size and position, with position never beyond size; that keeps the
  // subtractions below from wrapping. The struct does not own the bytes, so the buffer must
  // outlive the stream.
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  // Null while reading, which makes Write report 0 bytes written. While writing it points to the
  // vector that collects the output.
  Bytes* sink = nullptr;

  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* self = static_cast<CityRecordStream*>(s);
    // Near the end the read is cut short instead of failing: with 3 bytes left, a request for 8
    // copies 3 and returns 3. The caller has to compare the returned count.
    const size_t n = std::min<size_t>(count, self->size - self->position);
    // Skipped for zero bytes, because memcpy must not be given a null pointer even then, and data
    // is null for an empty buffer or a writing stream.
    if (n) std::memcpy(address, self->data + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
  static uint32_t Write(void* s, const void* address, uint32_t count) {
    auto* self = static_cast<CityRecordStream*>(s);
    if (!self->sink) return 0;
    const auto* bytes = static_cast<const uint8_t*>(address);
    self->sink->insert(self->sink->end(), bytes, bytes + count);
    return count;
  }
  static uint64_t Remaining(void* s) {
    auto* self = static_cast<CityRecordStream*>(s);
    return self->size - self->position;
  }
};

constexpr KCORE::RecordStreamCallbacks kCityStreamCallbacks = {nullptr, nullptr, &CityRecordStream::Read,
                                                               &CityRecordStream::Write, nullptr,
                                                               &CityRecordStream::Remaining};

bool CityFail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// The root handle a reader reads into: the tag's latest root, or for types
// without a root of their own (`fcts`) a handle over the current type.
const RecordTypeHandle* CityRootHandle(uint32_t tag, uint32_t version) {
  // The latest root wins whatever version was asked for; version matters only in the fallback
  // below.
  if (RecordTypeHandle* root = Registry::FindLatest(tag)) return root;
  // Static because its address is returned and has to stay valid after the call. The type is
  // looked up on first use and tried again on later calls while the registry has no such type.
  static RecordTypeHandle favourite = {nullptr, ""};
  if (tag == Tags::kFavoriteCity && version == 0) {
    if (!favourite.type) favourite.type = Registry::Find(tag, version);
    return favourite.type ? &favourite : nullptr;
  }
  return nullptr;
}

// A constructed image of a root type, released with its fields.
class CityImage {
 public:
  // Keeps a reference to the root handle, which therefore has to outlive the image, since the
  // destructor needs its type. Creation may leave the data null; callers test As<void>() before
  // using the record.
  explicit CityImage(const RecordTypeHandle& root) : root_(root) { data_ = Registry::CreateRecordData(*root.type); }
  ~CityImage() {
    if (data_) Registry::ReleaseRecordData(data_, *root_.type);
  }
  // A copy would hold the same data pointer and release the record twice.
  CityImage(const CityImage&) = delete;
  CityImage& operator=(const CityImage&) = delete;
  template <class T>
  T* As() const {
    // An unchecked cast: T has to be the record struct that belongs to the root's tag.
    return static_cast<T*>(data_);
  }

 private:
  const RecordTypeHandle& root_;
  void* data_ = nullptr;
};

// Reads the whole buffer as one record of the tag into image.
bool CityReadImage(const uint8_t* data, size_t size, const RecordTypeHandle& root, const CityImage& image,
                   const char* what, std::string* error) {
  // Done at the start of both reading and writing, so the callers of these two functions need no
  // setup step of their own for it.
  Registry::InitFieldKinds();
  // A null pointer is let through only together with size 0.
  if (!data && size) return CityFail(error, std::string(what) + ": no bytes");
  CityRecordStream stream{data, size, 0, nullptr};
  KCORE::RecordIo io(&kCityStreamCallbacks, &stream);
  if (!KCORE::TaggedTypeRegistry::ReadRecord(image.As<void>(), root, io)) {
    return CityFail(error, std::string(what) + ": " + (io.error.empty() ? "unreadable record" : io.error));
  }
  // One record has to use up the whole buffer. A 96-byte record in a 100-byte buffer is refused
  // with "4 stray bytes", even though the record itself was read.
  if (stream.position != size) {
    return CityFail(error, std::string(what) + ": " + std::to_string(size - stream.position) +
                               " stray bytes after the record");
  }
  return true;
}

bool CityWriteImage(const CityImage& image, const RecordTypeHandle& root, Bytes* out, const char* what,
                    std::string* error) {
  Registry::InitFieldKinds();
  // Collects the output apart from *out, so a write that fails halfway leaves the caller's bytes
  // unchanged.
  Bytes bytes;
  CityRecordStream stream{nullptr, 0, 0, &bytes};
  KCORE::RecordIo io(&kCityStreamCallbacks, &stream);
  // Set by hand because a writing stream has size 0, so its Remaining callback would report 0
  // bytes.
  io.remaining = UINT64_MAX;
  if (!KCORE::TaggedTypeRegistry::WriteRecord(image.As<void>(), root, io)) {
    return CityFail(error, std::string(what) + ": " + io.error);
  }
  if (out) *out = std::move(bytes);
  return true;
}

// The limit itself is allowed: with a limit of 8, a count of 8 passes and 9 fails with a text that
// names the list and both numbers.
bool CityCheckCount(uint32_t count, uint32_t limit, const char* list, std::string* error) {
  if (count <= limit) return true;
  return CityFail(error, std::string(list) + " holds " + std::to_string(count) + " entries, at most " +
                             std::to_string(limit) + " are allowed");
}

// The array holds an untyped pointer, so the caller must name the element type that the field
// really has. The pointer may be used only for indexes below the array's count.
template <class T>
const T* CityElements(const RecordArray& array) {
  return static_cast<const T*>(array.data);
}

// Stops at the first list that is too long, so error describes that one. It has to run before
// CityTrackFrom, which sizes its vectors by these counts without testing them.
bool CityCheckTrack(const KCORE::EditorTrackRecord& r, std::string* error) {
  return CityCheckCount(r.blocks.count, kBlockCount, "the track's blocks", error) &&
         CityCheckCount(r.newObjects.count, kMaxObjects, "the track's new objects", error) &&
         CityCheckCount(r.transformedObjects.count, kMaxObjects, "the track's transformed objects", error) &&
         CityCheckCount(r.deletedObjects.count, kMaxObjects, "the track's deleted objects", error);
}

void CityObjectsFrom(const RecordArray& array, std::vector<PlacedObject>* out) {
  const auto* from = CityElements<KCORE::EditorObjectRecord>(array);
  out->resize(array.count);
  for (uint32_t i = 0; i < array.count; ++i) {
    PlacedObject& o = (*out)[i];
    o.id = from[i].id;
    // The copy length comes from the destination here and in CityObjectsTo as well, so the arrays
    // in PlacedObject and in the record must keep the same size.
    std::memcpy(o.location, from[i].location, sizeof o.location);
    std::memcpy(o.rotation, from[i].rotation, sizeof o.rotation);
  }
}

void CityTrackFrom(const KCORE::EditorTrackRecord& r, EditorTrack* out) {
  const auto* blocks = CityElements<KCORE::EditorBlockRecord>(r.blocks);
  out->blocks.resize(r.blocks.count);
  for (uint32_t i = 0; i < r.blocks.count; ++i) {
    // The record side holds these bytes as signed and the value side as unsigned. A stored -56
    // reads as 200, and CityTrackTo turns 200 back into -56, so the bit pattern survives the round
    // trip.
    out->blocks[i].id = static_cast<uint8_t>(blocks[i].id);
    out->blocks[i].rotation = static_cast<uint8_t>(blocks[i].rotation);
  }
  CityObjectsFrom(r.newObjects, &out->newObjects);
  CityObjectsFrom(r.transformedObjects, &out->transformedObjects);
  const auto* deleted = CityElements<KCORE::EditorObjectIdRecord>(r.deletedObjects);
  out->deletedObjects.resize(r.deletedObjects.count);
  for (uint32_t i = 0; i < r.deletedObjects.count; ++i) out->deletedObjects[i] = deleted[i].id;
  out->flags = r.flags;
}

// Returns false when the array cannot be resized. The element pointer is taken after the resize,
// because the storage behind it is set up there.
bool CityObjectsTo(const std::vector<PlacedObject>& objects, RecordArray* array) {
  if (!Registry::ResizeArray(array, static_cast<uint32_t>(objects.size()))) return false;
  auto* to = static_cast<KCORE::EditorObjectRecord*>(array->data);
  for (size_t i = 0; i < objects.size(); ++i) {
    to[i].id = objects[i].id;
    std::memcpy(to[i].location, objects[i].location, sizeof to[i].location);
    std::memcpy(to[i].rotation, objects[i].rotation, sizeof to[i].rotation);
  }
  return true;
}

// Applies the limits of CityCheckTrack to a value before it is written. Sizes are capped at
// UINT32_MAX before the cast; a plain cast would turn 4294967297 into 1 and let it pass.
bool CityCheckTrackValue(const EditorTrack& t, std::string* error) {
  return CityCheckCount(static_cast<uint32_t>(std::min<size_t>(t.blocks.size(), UINT32_MAX)), kBlockCount,
                        "the track's blocks", error) &&
         CityCheckCount(static_cast<uint32_t>(std::min<size_t>(t.newObjects.size(), UINT32_MAX)), kMaxObjects,
                        "the track's new objects", error) &&
         CityCheckCount(static_cast<uint32_t>(std::min<size_t>(t.transformedObjects.size(), UINT32_MAX)),
                        kMaxObjects, "the track's transformed objects", error) &&
         CityCheckCount(static_cast<uint32_t>(std::min<size_t>(t.deletedObjects.size(), UINT32_MAX)), kMaxObjects,
                        "the track's deleted objects", error);
}

// Expects a track that passed CityCheckTrackValue, since the sizes are cast to 32 bits without a
// test. A false result may leave the record partly filled; the image that owns it releases what
// was already set.
bool CityTrackTo(const EditorTrack& t, KCORE::EditorTrackRecord* r) {
  if (!Registry::ResizeArray(&r->blocks, static_cast<uint32_t>(t.blocks.size()))) return false;
  auto* blocks = static_cast<KCORE::EditorBlockRecord*>(r->blocks.data);
  for (size_t i = 0; i < t.blocks.size(); ++i) {
    blocks[i].id = static_cast<int8_t>(t.blocks[i].id);
    blocks[i].rotation = static_cast<int8_t>(t.blocks[i].rotation);
  }
  if (!CityObjectsTo(t.newObjects, &r->newObjects) || !CityObjectsTo(t.transformedObjects, &r->transformedObjects))
    return false;
  if (!Registry::ResizeArray(&r->deletedObjects, static_cast<uint32_t>(t.deletedObjects.size()))) return false;
  auto* deleted = static_cast<KCORE::EditorObjectIdRecord*>(r->deletedObjects.data);
  for (size_t i = 0; i < t.deletedObjects.size(); ++i) deleted[i].id = t.deletedObjects[i];
  r->flags = t.flags;
  return true;
}

// The number of tracks is checked before the loop, so an oversized list is refused without walking
// it. Each track's own lists are then checked in turn.
bool CityCheckEvent(const KCORE::EventRecord& r, std::string* error) {
  if (!CityCheckCount(r.track.count, kMaxTracksPerEvent, "the event's tracks", error)) return false;
  const auto* tracks = CityElements<KCORE::EditorTrackRecord>(r.track);
  for (uint32_t i = 0; i < r.track.count; ++i) {
    if (!CityCheckTrack(tracks[i], error)) return false;
  }
  return true;
}

void CityEventFrom(const KCORE::EventRecord& r, CityEvent* out) {
  // A null text becomes an empty name. The stored length decides how much is copied, so a zero
  // character inside the name does not end it.
  out->name.assign(r.name.text ? r.name.text : "", r.name.text ? r.name.length : 0);
  out->flags = r.rules.flags;
  out->gamemode = r.rules.gamemode;
  out->weather = r.rules.weather;
  out->playerVehicleClass = r.rules.playerVehicleClass;
  out->AIVehicleClass = r.rules.AIVehicleClass;
  out->AIcount = r.rules.AIcount;
  out->trafficOn = r.rules.trafficOn;
  const auto* tracks = CityElements<KCORE::EditorTrackRecord>(r.track);
  out->track.resize(r.track.count);
  for (uint32_t i = 0; i < r.track.count; ++i) CityTrackFrom(tracks[i], &out->track[i]);
  out->creatorScore = r.creatorScore;
  out->eventLocationIndex = r.eventLocationIndex;
  out->lapCount = r.lapCount;
  out->AIDifficulty = r.AIDifficulty;
  out->startTime = r.startTime;
}

bool CityCheckEventValue(const CityEvent& e, std::string* error) {
  if (!CityCheckCount(static_cast<uint32_t>(std::min<size_t>(e.track.size(), UINT32_MAX)), kMaxTracksPerEvent,
                      "the event's tracks", error))
    return false;
  // Caps the name at 2147483647 bytes.
  if (e.name.size() > UINT32_MAX / 2) return CityFail(error, "the event's name is too long");
  for (const EditorTrack& t : e.track) {
    if (!CityCheckTrackValue(t, error)) return false;
  }
  return true;
}

// Fills a record in place, for a lone event as well as for an element of a city's event array. The
// event has to pass CityCheckEventValue first; false here means that an array could not be
// resized.
bool CityEventTo(const CityEvent& e, KCORE::EventRecord* r) {
  Registry::SetString(&r->name, e.name.data(), e.name.size());
  r->rules.flags = e.flags;
  r->rules.gamemode = e.gamemode;
  r->rules.weather = e.weather;
  r->rules.playerVehicleClass = e.playerVehicleClass;
  r->rules.AIVehicleClass = e.AIVehicleClass;
  r->rules.AIcount = e.AIcount;
  r->rules.trafficOn = e.trafficOn;
  if (!Registry::ResizeArray(&r->track, static_cast<uint32_t>(e.track.size()))) return false;
  auto* tracks = static_cast<KCORE::EditorTrackRecord*>(r->track.data);
  for (size_t i = 0; i < e.track.size(); ++i) {
    if (!CityTrackTo(e.track[i], &tracks[i])) return false;
  }
  r->creatorScore = e.creatorScore;
  r->eventLocationIndex = e.eventLocationIndex;
  r->lapCount = e.lapCount;
  r->AIDifficulty = e.AIDifficulty;
  r->startTime = e.startTime;
  return true;
}

// Runs body over a fresh image of the tag's root: the shared frame of every
// reader (root lookup, read, checks, conversion into a value of its own that
// replaces *out only at the end).
template <class Value, class Image, class Check, class Convert>
bool CityReadAs(const uint8_t* data, size_t size, uint32_t tag, uint32_t version, const char* what, Value* out,
                std::string* error, Check check, Convert convert) {
  // The handle must stay valid until the image is destroyed at the end of this function, which
  // holds for the registry's root and for the static fallback.
  const RecordTypeHandle* root = CityRootHandle(tag, version);
  if (!root || !root->type) return CityFail(error, std::string(what) + ": the record type is not registered");
  CityImage image(*root);
  if (!image.As<void>()) return CityFail(error, std::string(what) + ": no memory for the record");
  if (!CityReadImage(data, size, *root, image, what, error)) return false;
  const Image& record = *image.template As<Image>();
  std::string reason;
  // The check sees the raw record, before any vector is sized from its counts. Its reason is
  // prefixed with what, giving for example "city: the city's events holds ...".
  if (!check(record, &reason)) return CityFail(error, std::string(what) + ": " + reason);
  Value value{};
  convert(record, &value);
  // A null out is accepted: the call then just tells whether the bytes form an acceptable record.
  if (out) *out = std::move(value);
  return true;
}

// The writing counterpart of CityReadAs: root lookup, fresh image, fill, then serialising. It does
// not check limits, so callers do that before they get here; fill returns false when an array
// cannot be resized.
template <class Image, class Fill>
bool CityWriteAs(uint32_t tag, uint32_t version, const char* what, Bytes* out, std::string* error, Fill fill) {
  const RecordTypeHandle* root = CityRootHandle(tag, version);
  if (!root || !root->type) return CityFail(error, std::string(what) + ": the record type is not registered");
  CityImage image(*root);
  if (!image.As<void>()) return CityFail(error, std::string(what) + ": no memory for the record");
  if (!fill(image.template As<Image>())) return CityFail(error, std::string(what) + ": the record does not fit");
  return CityWriteImage(image, *root, out, what, error);
}

// For records that hold a single number and no list, where reading the record is the whole test.
template <class Image>
bool CityNoCheck(const Image&, std::string*) {
  return true;
}

}  // namespace

EditorTrack EditorTrack::NewCityTrack() {
  EditorTrack track;
  // An empty cell is marked by its rotation, so the cells are set explicitly and not left to a
  // default Block.
  track.blocks.assign(kBlockCount, Block{0, kEmptyRotation});
  return track;
}

// Cells are stored row by row, index = x + kGridSize * y, the same layout SetTrackBlock writes;
// with a width of 8, cell (3, 2) is index 19. A cell outside the grid, or beyond the end of a
// short list, gives a default Block.
Block EditorTrack::BlockAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= int32_t(kGridSize) || y >= int32_t(kGridSize)) return Block{};
  const size_t index = static_cast<size_t>(x) + kGridSize * static_cast<size_t>(y);
  return index < blocks.size() ? blocks[index] : Block{};
}

// Always fills kBlockCount bytes, so out needs room for that many. Cells missing from a short list
// become 0, and blocks beyond the grid are ignored.
void EditorTrack::GetBlockIds(uint8_t out[kBlockCount]) const {
  for (uint32_t i = 0; i < kBlockCount; ++i) out[i] = i < blocks.size() ? blocks[i].id : 0;
}

uint32_t EditorTrack::PlacedBlockCount() const {
  uint32_t n = 0;
  // Rotation decides, not the id: a block with id 0 and a real rotation counts, and a block with
  // any id and the empty rotation does not.
  for (size_t i = 0; i < blocks.size() && i < kBlockCount; ++i) n += blocks[i].rotation != kEmptyRotation ? 1 : 0;
  return n;
}

size_t EditorTrackFileSize(const EditorTrack& t) {
  // A track with 64 blocks and nothing else gives 60 + 2 * 64 = 188. A new or transformed object
  // adds 28, a deleted one 4.
  return 60 + 2 * t.blocks.size() + 28 * (t.newObjects.size() + t.transformedObjects.size()) +
         4 * t.deletedObjects.size();
}

bool ReadEditorTrack(const uint8_t* data, size_t size, EditorTrack* out, std::string* error) {
  return CityReadAs<EditorTrack, KCORE::EditorTrackRecord>(data, size, Tags::kEditorTrack, 3, "editor track", out,
                                                           error, &CityCheckTrack, &CityTrackFrom);
}

bool ReadEvent(const uint8_t* data, size_t size, CityEvent* out, std::string* error) {
  return CityReadAs<CityEvent, KCORE::EventRecord>(data, size, Tags::kEvent, 7, "city event", out, error,
                                                   &CityCheckEvent, &CityEventFrom);
}

bool ReadCity(const uint8_t* data, size_t size, CityData* out, std::string* error) {
  // Walks the whole tree, from events to tracks to their lists, before anything is converted. One
  // oversized list in one track therefore refuses the whole city.
  auto check = [](const KCORE::CityRecord& r, std::string* why) {
    if (!CityCheckCount(r.events.count, kMaxEvents, "the city's events", why)) return false;
    const auto* events = CityElements<KCORE::EventRecord>(r.events);
    for (uint32_t i = 0; i < r.events.count; ++i) {
      if (!CityCheckEvent(events[i], why)) return false;
    }
    return true;
  };
  auto convert = [](const KCORE::CityRecord& r, CityData* value) {
    const auto* events = CityElements<KCORE::EventRecord>(r.events);
    // The count was limited by check above, which CityReadAs runs first; the loop then converts
    // the events in their stored order.
    value->events.resize(r.events.count);
    for (uint32_t i = 0; i < r.events.count; ++i) CityEventFrom(events[i], &value->events[i]);
    value->version = r.version;
    value->flags = r.flags;
  };
  return CityReadAs<CityData, KCORE::CityRecord>(data, size, Tags::kCity, 1, "city", out, error, check, convert);
}

bool ReadLocalData(const uint8_t* data, size_t size, LocalData* out, std::string* error) {
  // Checks the number of favourites, not the ids: duplicates and any number are taken as they
  // come.
  auto check = [](const KCORE::LocalDataRecord& r, std::string* why) {
    return CityCheckCount(r.favoriteCities.count, kMaxFavorites, "the favourite cities", why);
  };
  auto convert = [](const KCORE::LocalDataRecord& r, LocalData* value) {
    const auto* ids = CityElements<KCORE::FavoriteCityRecord>(r.favoriteCities);
    value->favoriteCities.resize(r.favoriteCities.count);
    for (uint32_t i = 0; i < r.favoriteCities.count; ++i) value->favoriteCities[i] = ids[i].cityId;
  };
  return CityReadAs<LocalData, KCORE::LocalDataRecord>(data, size, Tags::kLocalData, 0, "local data", out, error,
                                                       check, convert);
}

bool ReadFavoriteCity(const uint8_t* data, size_t size, int32_t* cityId, std::string* error) {
  auto convert = [](const KCORE::FavoriteCityRecord& r, int32_t* value) { *value = r.cityId; };
  return CityReadAs<int32_t, KCORE::FavoriteCityRecord>(data, size, Tags::kFavoriteCity, 0, "favourite city",
                                                        cityId, error, &CityNoCheck<KCORE::FavoriteCityRecord>, convert);
}

bool ReadTrackRequest(const uint8_t* data, size_t size, TrackRequest* out, std::string* error) {
  auto convert = [](const KCORE::TrackRequestRecord& r, TrackRequest* value) { value->trackId = r.trackId; };
  return CityReadAs<TrackRequest, KCORE::TrackRequestRecord>(data, size, Tags::kTrackRequest, 0, "track request",
                                                             out, error, &CityNoCheck<KCORE::TrackRequestRecord>, convert);
}

bool ReadTrackReply(const uint8_t* data, size_t size, TrackReply* out, std::string* error) {
  auto check = [](const KCORE::TrackReplyRecord& r, std::string* why) {
    // Tests the announced size only. Whether the stream really inflates to it is found out in
    // DecodeCityReply.
    if (KCORE::IsAcceptableTrackReply(r)) return true;
    return CityFail(why, "the uncompressed size " + std::to_string(r.uncompressedSize) + " lies outside 1 to " +
                             std::to_string(KCORE::kTrackDownloadMaxSize));
  };
  auto convert = [](const KCORE::TrackReplyRecord& r, TrackReply* value) {
    // A null data pointer yields an empty range whatever size the record states, so nothing is
    // read through it.
    value->trackData.assign(r.trackData.data, r.trackData.data + (r.trackData.data ? r.trackData.size : 0));
    value->uncompressedSize = r.uncompressedSize;
  };
  return CityReadAs<TrackReply, KCORE::TrackReplyRecord>(data, size, Tags::kTrackReply, 0, "track reply", out,
                                                         error, check, convert);
}

bool WriteEditorTrack(const EditorTrack& track, Bytes* out, std::string* error) {
  // Has to come before CityWriteAs, because CityTrackTo casts the list sizes to 32 bits and relies
  // on them being within the limits.
  if (!CityCheckTrackValue(track, error)) return false;
  return CityWriteAs<KCORE::EditorTrackRecord>(Tags::kEditorTrack, 3, "editor track", out, error,
                                               [&](KCORE::EditorTrackRecord* r) { return CityTrackTo(track, r); });
}

bool WriteEvent(const CityEvent& event, Bytes* out, std::string* error) {
  if (!CityCheckEventValue(event, error)) return false;
  return CityWriteAs<KCORE::EventRecord>(Tags::kEvent, 7, "city event", out, error,
                                         [&](KCORE::EventRecord* r) { return CityEventTo(event, r); });
}

bool WriteCity(const CityData& city, Bytes* out, std::string* error) {
  if (!CityCheckCount(static_cast<uint32_t>(std::min<size_t>(city.events.size(), UINT32_MAX)), kMaxEvents,
                      "the city's events", error))
    return false;
  // Every event is checked before the image is created, so a bad last event costs no conversion
  // work.
  for (const CityEvent& e : city.events) {
    if (!CityCheckEventValue(e, error)) return false;
  }
  return CityWriteAs<KCORE::CityRecord>(Tags::kCity, 1, "city", out, error, [&](KCORE::CityRecord* r) {
    // The array is sized in one step before the pointer is taken; a later resize could move the
    // elements and leave the pointer stale.
    if (!Registry::ResizeArray(&r->events, static_cast<uint32_t>(city.events.size()))) return false;
    auto* events = static_cast<KCORE::EventRecord*>(r->events.data);
    for (size_t i = 0; i < city.events.size(); ++i) {
      if (!CityEventTo(city.events[i], &events[i])) return false;
    }
    r->version = city.version;
    r->flags = city.flags;
    return true;
  });
}

bool WriteLocalData(const LocalData& data, Bytes* out, std::string* error) {
  // Guards the 32-bit cast of the same size inside the lambda below.
  if (!CityCheckCount(static_cast<uint32_t>(std::min<size_t>(data.favoriteCities.size(), UINT32_MAX)), kMaxFavorites,
                      "the favourite cities", error))
    return false;
  return CityWriteAs<KCORE::LocalDataRecord>(Tags::kLocalData, 0, "local data", out, error,
                                             [&](KCORE::LocalDataRecord* r) {
                                               const auto n = static_cast<uint32_t>(data.favoriteCities.size());
                                               if (!Registry::ResizeArray(&r->favoriteCities, n)) return false;
                                               auto* ids = static_cast<KCORE::FavoriteCityRecord*>(r->favoriteCities.data);
                                               for (uint32_t i = 0; i < n; ++i) ids[i].cityId = data.favoriteCities[i];
                                               return true;
                                             });
}

bool WriteFavoriteCity(int32_t cityId, Bytes* out, std::string* error) {
  return CityWriteAs<KCORE::FavoriteCityRecord>(Tags::kFavoriteCity, 0, "favourite city", out, error,
                                                [&](KCORE::FavoriteCityRecord* r) {
                                                  r->cityId = cityId;
                                                  return true;
                                                });
}

bool WriteTrackRequest(const TrackRequest& request, Bytes* out, std::string* error) {
  return CityWriteAs<KCORE::TrackRequestRecord>(Tags::kTrackRequest, 0, "track request", out, error,
                                                [&](KCORE::TrackRequestRecord* r) {
                                                  r->trackId = request.trackId;
                                                  return true;
                                                });
}

bool WriteTrackReply(const TrackReply& reply, Bytes* out, std::string* error) {
  // The record stores a 32-bit length; without this test the cast below would drop the high bits
  // and write a truncated stream. The announced size is not tested here, so a reply can be written
  // that ReadTrackReply refuses, such as one with size 0.
  if (reply.trackData.size() > UINT32_MAX) return CityFail(error, "track reply: the track data is too long");
  return CityWriteAs<KCORE::TrackReplyRecord>(Tags::kTrackReply, 0, "track reply", out, error,
                                              [&](KCORE::TrackReplyRecord* r) {
                                                Registry::SetBlob(&r->trackData, reply.trackData.data(),
                                                                  static_cast<uint32_t>(reply.trackData.size()));
                                                r->uncompressedSize = reply.uncompressedSize;
                                                return true;
                                              });
}

}  // namespace City
}  // namespace KGAME
