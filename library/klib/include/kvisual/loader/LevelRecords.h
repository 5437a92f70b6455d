#pragma once
// C++ views of the level records the object loader reads beside the model
// records: trigger volumes with their planes, AI routes with their sectors,
// and the level load lists.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

namespace RecordTags {
constexpr uint32_t kTriggerVolume = KCORE::MakeTag("tvlm");
constexpr uint32_t kRoute = KCORE::MakeTag("airt");
constexpr uint32_t kLoadList = KCORE::MakeTag("blnf");
}  // namespace RecordTags

struct TriggerPlaneRecord {  // tvpl 0
  float plane[4];            // normal, distance
};
static_assert(sizeof(TriggerPlaneRecord) == 16);

struct TriggerVolumeRecord {  // tvlm 1
  KCORE::Matrix4 transformation;
  float box[6];
  RecordString name;
  RecordArray volumes;  // tvpl
};
static_assert(sizeof(TriggerVolumeRecord) == 128);

struct RouteSectorRecord {  // aisc 1
  float leftBorder[3];
  float rightBorder[3];
  float safeBorders[2];
  float racelineBorders[2];
};
static_assert(sizeof(RouteSectorRecord) == 40);

struct RouteRecord {  // airt 0
  RecordArray sectors;  // aisc
  int32_t mainrouteStart;
  int32_t mainrouteEnd;
  RecordString customProperty;
};
static_assert(sizeof(RouteRecord) == 48);

struct LoadListEntryRecord {  // bpnf 0
  int32_t index;  // byte offset of the name in the paths blob
  int32_t depth;
  int32_t hash;
};
static_assert(sizeof(LoadListEntryRecord) == 12);

struct LoadListRecord {  // blnf 0
  RecordArray info;  // bpnf
  RecordBlob paths;  // NUL-terminated names
};
static_assert(sizeof(LoadListRecord) == 40);

}  // namespace KVISUAL
