#pragma once
// The registered record types: tags, and C++ views of the record images that
// code reads and builds directly. Every view matches its type's field table
// byte for byte (the registry's tests check the sizes and offsets).

#include <cstdint>

#include "kcore/record/TypeRegistry.h"

namespace KCORE {

namespace RecordTags {
// Roots of models, scenes and vehicles.
constexpr uint32_t kBitmap = MakeTag("bmap");
constexpr uint32_t kScene = MakeTag("scne");
constexpr uint32_t kVehicle = MakeTag("vhcl");
constexpr uint32_t kResourceList = MakeTag("dpdc");
constexpr uint32_t kBlockInfo = MakeTag("blnf");
constexpr uint32_t kVertex = MakeTag("vert");
constexpr uint32_t kBitmapByte = MakeTag("bmbd");
constexpr uint32_t kKeyFrame = MakeTag("kfra");
// User-made content and saves.
constexpr uint32_t kEditorTrack = MakeTag("edtr");
constexpr uint32_t kEditorBlock = MakeTag("edbl");
constexpr uint32_t kEditorObject = MakeTag("edob");
constexpr uint32_t kEvent = MakeTag("uevt");
constexpr uint32_t kCity = MakeTag("ucty");
constexpr uint32_t kSaveMetadata = MakeTag("smta");
constexpr uint32_t kLocalData = MakeTag("ulda");
constexpr uint32_t kFavoriteCity = MakeTag("fcts");
// Online messages.
constexpr uint32_t kTrackRequest = MakeTag("trrq");
constexpr uint32_t kTrackReply = MakeTag("trrs");
constexpr uint32_t kGhostId = MakeTag("gid");  // fourth byte zero
}  // namespace RecordTags

// Current versions of the root types with several versions.
constexpr uint32_t kBitmapVersion = 2;
constexpr uint32_t kSceneVersion = 6;
constexpr uint32_t kVehicleVersion = 2;
constexpr uint32_t kEditorTrackVersion = 3;
constexpr uint32_t kEventVersion = 7;
constexpr uint32_t kCityVersion = 1;
constexpr uint32_t kSaveMetadataVersion = 1;

// Bitmap formats (`bmap` `type`).
enum BitmapType : int32_t { kBitmapDxt = 0, kBitmapTga = 1, kBitmapSwf = 2 };

// Flag bits.
constexpr uint32_t kTrackValidated = 1;       // `edtr` "is validated"
constexpr uint32_t kEventHasTrack = 1;        // `uevt` "has track"
constexpr uint32_t kCityModifiedLocally = 1;  // `ucty` "is modified locally"
constexpr uint32_t kSubsceneStart = 1;        // `ssce` "start"

// Accepted uncompressed sizes of a downloaded track.
constexpr int32_t kTrackDownloadMaxSize = 524288;

struct BitmapRecord {  // bmap 2
  int32_t type;
  uint32_t padding;
  RecordString path;
  RecordArray body;  // of bmbd: one byte each
  void* runtime;     // the texture or image made after loading; zero in files
};
static_assert(sizeof(BitmapRecord) == 56);

struct EditorBlockRecord {  // edbl 0
  int8_t id;
  int8_t rotation;
};
static_assert(sizeof(EditorBlockRecord) == 2);

struct EditorObjectRecord {  // edob 0, with location
  int32_t id;
  float location[3];
  float rotation[3];
};
static_assert(sizeof(EditorObjectRecord) == 28);

struct EditorObjectIdRecord {  // edob 0, id only
  int32_t id;
};

struct EditorTrackRecordV0 {
  RecordArray blocks;
  RecordArray objects;
  int32_t modifiedTrackObjectCount;
  int32_t newObjectCount;
  int8_t weather;
  int8_t numAI;
  int8_t gameMode;
  uint8_t padding[5];
};
static_assert(sizeof(EditorTrackRecordV0) == 64);

struct EditorTrackRecordV1 {
  RecordArray blocks;
  RecordArray objects;
  int32_t modifiedTrackObjectCount;
  int32_t newObjectCount;
};
static_assert(sizeof(EditorTrackRecordV1) == 56);

struct EditorTrackRecordV2 {
  RecordArray blocks;
  RecordArray objects;
  int32_t modifiedTrackObjectCount;
  int32_t newObjectCount;
  uint32_t flags;
  uint32_t padding;
};
static_assert(sizeof(EditorTrackRecordV2) == 64);

struct EditorTrackRecord {  // edtr 3
  RecordArray blocks;              // edbl
  RecordArray newObjects;          // edob with location
  RecordArray transformedObjects;  // edob with location
  RecordArray deletedObjects;      // edob id only
  uint32_t flags;
  uint32_t padding;
};
static_assert(sizeof(EditorTrackRecord) == 104);

struct EventRecordV0 {
  RecordString name;
};
struct EventRecordV1 {
  RecordString name;
  uint32_t flags;
  uint32_t padding;
};
static_assert(sizeof(EventRecordV1) == 24);

// The fields from `flags` to `trafficOn`, shared by versions 2 and later.
struct EventRules {
  uint32_t flags;
  int32_t gamemode;
  int32_t weather;
  int32_t playerVehicleClass;
  int32_t AIVehicleClass;
  int32_t AIcount;
  int32_t trafficOn;
};

struct EventRecordV2 {
  RecordString name;
  EventRules rules;
  uint32_t padding;
};
static_assert(sizeof(EventRecordV2) == 48);

struct EventRecordV3 {
  RecordString name;
  EventRules rules;
  uint32_t padding;
  RecordArray track;  // edtr
};
static_assert(sizeof(EventRecordV3) == 72);

struct EventRecordV4 {
  RecordString name;
  EventRules rules;
  uint32_t padding;
  RecordArray track;
  int32_t creatorScore;
  uint32_t padding2;
};
static_assert(sizeof(EventRecordV4) == 80);

struct EventRecordV5 {
  RecordString name;
  EventRules rules;
  uint32_t padding;
  RecordArray track;
  int32_t creatorScore;
  int32_t eventLocationIndex;
};
static_assert(sizeof(EventRecordV5) == 80);

struct EventRecordV6 {
  RecordString name;
  EventRules rules;
  uint32_t padding;
  RecordArray track;
  int32_t creatorScore;
  int32_t eventLocationIndex;
  int32_t lapCount;
  int32_t AIDifficulty;
};
static_assert(sizeof(EventRecordV6) == 88);

struct EventRecord {  // uevt 7
  RecordString name;
  EventRules rules;
  uint32_t padding;
  RecordArray track;  // one edtr
  int32_t creatorScore;
  int32_t eventLocationIndex;
  int32_t lapCount;
  int32_t AIDifficulty;
  int32_t startTime;
  uint32_t padding2;
};
static_assert(sizeof(EventRecord) == 96);

struct CityRecordV0 {
  RecordArray events;
};
struct CityRecord {  // ucty 1
  RecordArray events;  // uevt
  int32_t version;
  uint32_t flags;
};
static_assert(sizeof(CityRecord) == 32);

struct SaveMetadataRecord {  // smta 1
  RecordString title;
  RecordString subTitle;
  RecordString description;
};
static_assert(sizeof(SaveMetadataRecord) == 48);

struct FavoriteCityRecord {  // fcts 0
  int32_t cityId;
};
struct LocalDataRecord {  // ulda 0
  RecordArray favoriteCities;
};

struct TrackRequestRecord {  // trrq 0
  int32_t trackId;
};
struct TrackReplyRecord {  // trrs 0
  RecordBlob trackData;
  int32_t uncompressedSize;
  uint32_t padding;
};
static_assert(sizeof(TrackReplyRecord) == 24);

// Whether a track reply carries a usable track: its uncompressed size lies in
// 1 to 524,288 bytes.
inline bool IsAcceptableTrackReply(const TrackReplyRecord& reply) {
  return reply.uncompressedSize >= 1 && reply.uncompressedSize <= kTrackDownloadMaxSize;
}

// The record catalogue's converters, for code that copies tracks and events.
namespace RecordConverters {
// Copies a track into a fresh one: blocks, the three object lists and flags.
void CopyTrack(EditorTrackRecord* destination, const EditorTrackRecord& source);
// Copies an event of the current version: every field, the track included.
void CopyEvent(EventRecord* destination, const EventRecord& source);
}  // namespace RecordConverters

}  // namespace KCORE
