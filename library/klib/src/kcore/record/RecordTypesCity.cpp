// Record types of user-made cities, events and save metadata, with the
// converters that upgrade their older versions.

#include <cstring>

#include "RecordCatalogue.h"
#include "kcore/record/RecordTypes.h"

namespace KCORE {

namespace RecordConverters {

// Copies between two tracks of the current version, one array at a time through the registry's
// helper instead of assigning the struct. A member added to EditorTrackRecord needs a line here
// too, or copied events lose it.
void CopyTrack(EditorTrackRecord* destination, const EditorTrackRecord& source) {
  TypeRegistry::CopyPlainArray(&destination->blocks, source.blocks);
  TypeRegistry::CopyPlainArray(&destination->newObjects, source.newObjects);
  TypeRegistry::CopyPlainArray(&destination->transformedObjects, source.transformedObjects);
  TypeRegistry::CopyPlainArray(&destination->deletedObjects, source.deletedObjects);
  destination->flags = source.flags;
}

namespace {

// The event's one-element track array receives a copy of the old event's
// first track, or one empty track when the old event had none.
void CopyTrackArray(RecordArray* destination, const RecordArray& source) {
  // Going through zero drops an element the destination may already hold, so the second resize
  // yields a new track instead of keeping old contents.
  TypeRegistry::ResizeArray(destination, 0);
  TypeRegistry::ResizeArray(destination, 1);
  // With a source count of 3, element 0 is copied and the other two are left behind; with 0, the
  // new empty track stays.
  if (source.count > 0) {
    CopyTrack(static_cast<EditorTrackRecord*>(destination->data),
              *static_cast<const EditorTrackRecord*>(source.data));
  }
}

void CopyName(RecordString* destination, const RecordString& source) {
  // A null text is passed with length 0, so a leftover length can't make the copy read from a null
  // pointer.
  TypeRegistry::SetString(destination, source.text, source.text ? source.length : 0);
}

}  // namespace

// Copies between two events of the current version, for the city upgrade below. The name and the
// track go through helpers because they point to storage of their own; the rest are plain values.
// As with CopyTrack, a new member needs its own line.
void CopyEvent(EventRecord* destination, const EventRecord& source) {
  CopyName(&destination->name, source.name);
  destination->rules = source.rules;
  CopyTrackArray(&destination->track, source.track);
  destination->creatorScore = source.creatorScore;
  destination->eventLocationIndex = source.eventLocationIndex;
  destination->lapCount = source.lapCount;
  destination->AIDifficulty = source.AIDifficulty;
  destination->startTime = source.startTime;
}

}  // namespace RecordConverters

namespace RecordCatalogue {
namespace {

using RecordConverters::CopyEvent;
using RecordConverters::CopyName;
using RecordConverters::CopyTrackArray;

// Adapts a typed upgrade function to the untyped signature that a RecordConverter stores. Body is
// a template argument, so each instance is a plain function whose address can go into a constant
// table. The casts are unchecked: From and To must match the tag and versions of the converter
// entry that uses the instance.
template <typename From, typename To, void (*Body)(const From&, To&)>
void Convert(const void* oldImage, void* newImage) {
  Body(*static_cast<const From*>(oldImage), *static_cast<To*>(newImage));
}

// Version 1 has no weather, numAI or gameMode, so those three bytes of the old track are dropped.
void Track0To1(const EditorTrackRecordV0& o, EditorTrackRecordV1& n) {
  TypeRegistry::CopyPlainArray(&n.blocks, o.blocks);
  TypeRegistry::CopyPlainArray(&n.objects, o.objects);
  n.modifiedTrackObjectCount = o.modifiedTrackObjectCount;
  n.newObjectCount = o.newObjectCount;
}

void Track1To2(const EditorTrackRecordV1& o, EditorTrackRecordV2& n) {
  TypeRegistry::CopyPlainArray(&n.blocks, o.blocks);
  TypeRegistry::CopyPlainArray(&n.objects, o.objects);
  // Both versions hold the counts in the same place: keep them.
  n.modifiedTrackObjectCount = o.modifiedTrackObjectCount;
  n.newObjectCount = o.newObjectCount;
  // Version 1 has no flags to carry over, so an upgraded track starts with the validated flag set.
  n.flags = kTrackValidated;
}

// The blocks are what survives of an older track. Its single object list and the two counts aren't
// carried over, and the three object arrays of version 3 stay as the new image provides them.
void Track2To3(const EditorTrackRecordV2& o, EditorTrackRecord& n) {
  TypeRegistry::CopyPlainArray(&n.blocks, o.blocks);
  n.flags = kTrackValidated;
}

void Event0To1(const EventRecordV0& o, EventRecordV1& n) {
  CopyName(&n.name, o.name);
  // Version 0 holds just a name, so no flag, "has track" included, can be set yet.
  n.flags = 0;
}

// The flags move into the rules in version 2, but the old value isn't taken along: the rules start
// from a fresh EventRules and then get one AI driver and traffic switched on.
void Event1To2(const EventRecordV1& o, EventRecordV2& n) {
  CopyName(&n.name, o.name);
  n.rules = EventRules{};
  n.rules.AIcount = 1;
  n.rules.trafficOn = 1;
}

void Event2To3(const EventRecordV2& o, EventRecordV3& n) {
  CopyName(&n.name, o.name);
  n.rules = o.rules;
  // Version 2 has no track array. Making one element here gives the event a track slot that
  // CopyTrackArray carries through the later steps.
  TypeRegistry::ResizeArray(&n.track, 1);
}

void Event3To4(const EventRecordV3& o, EventRecordV4& n) {
  CopyName(&n.name, o.name);
  n.rules = o.rules;
  // Version 3 stores no score, so the count starts from zero.
  n.creatorScore = 0;
  CopyTrackArray(&n.track, o.track);
}

void Event4To5(const EventRecordV4& o, EventRecordV5& n) {
  CopyName(&n.name, o.name);
  n.rules = o.rules;
  // Version 4 holds the creator's score already: keep it.
  n.creatorScore = o.creatorScore;
  // Version 4 has padding where this index now sits, which is why both versions take 80 bytes. The
  // old bytes mean nothing, and -1 can't be mistaken for the first index.
  n.eventLocationIndex = -1;
  CopyTrackArray(&n.track, o.track);
}

void Event5To6(const EventRecordV5& o, EventRecordV6& n) {
  CopyName(&n.name, o.name);
  // Copying the rules as a whole has to come before the two class resets, or it would bring the
  // old class values back. An event stored with player class 3, "Truck", leaves this step with 0,
  // while weather, AIcount and the other rules are kept.
  n.rules = o.rules;
  // The vehicle classes change from enumerations to plain numbers.
  n.rules.playerVehicleClass = 0;
  n.rules.AIVehicleClass = 0;
  n.creatorScore = o.creatorScore;
  n.eventLocationIndex = o.eventLocationIndex;
  // Version 5 stores no lap count, so upgraded events get two laps.
  n.lapCount = 2;
  n.AIDifficulty = 0;
  CopyTrackArray(&n.track, o.track);
}

void Event6To7(const EventRecordV6& o, EventRecord& n) {
  CopyName(&n.name, o.name);
  // Both versions hold the vehicle classes as plain numbers: keep them.
  n.rules = o.rules;
  n.creatorScore = o.creatorScore;
  n.eventLocationIndex = o.eventLocationIndex;
  n.lapCount = o.lapCount;
  n.AIDifficulty = o.AIDifficulty;
  // Version 6 stores no start time; the new field takes the place of nothing older.
  n.startTime = 0;
  CopyTrackArray(&n.track, o.track);
}

// Wraps the old city's event list, its sole content, with two new values. The version set here is
// a field inside the record, separate from the record version 1 that the converter entry names.
void City0To1(const CityRecordV0& o, CityRecord& n) {
  n.version = 0;
  n.flags = kCityModifiedLocally;
  // Has to run before n.events.data is read below, since the resize provides the elements that
  // pointer leads to.
  TypeRegistry::ResizeArray(&n.events, o.events.count);
  // The cast holds because the ucty0 table names uevt7 as its element type, so the elements
  // already have the current event layout.
  const auto* from = static_cast<const EventRecord*>(o.events.data);
  auto* to = static_cast<EventRecord*>(n.events.data);
  // Events hold strings and nested arrays, so each is copied member by member; a raw byte copy
  // would leave both cities pointing at the same storage. An empty city runs no iteration.
  for (uint32_t i = 0; i < o.events.count; ++i) CopyEvent(&to[i], from[i]);
}

// Defines a field table closed by End, the type over it and a handle that later Arr entries can
// name. constinit makes these ready before any dynamic initializer runs, which matters because
// registration itself starts from one. The fields are const, but the type isn't, as RegisterSteps
// writes into it.
#define K_RECORD(var, tag, version, size, ...)                                    \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  [[maybe_unused]] constinit RecordTypeHandle var##Handle = {&var##Type, nullptr};

// Same as K_RECORD except for the handle, whose second member is non-null here. The step list
// passes these handles as root, so they go to RegisterLatest as well.
#define K_ROOT(var, tag, version, size, ...)                                      \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  constinit RecordTypeHandle var##Handle = {&var##Type, ""};

// The entry with the null name ends the list, because the enum table is given a pointer and no
// count. New values go before it.
constinit const RecordEnumEntry kGameModeEntries[] = {
    {0, "crash race"}, {1, "survival race"}, {2, "frag attack"}, {3, "drift attack"}, {4, "kara duel"}, {-1, nullptr}};
constinit const RecordEnumTable kGameModeEnum = {kGameModeEntries};
constinit const RecordEnumEntry kWeatherEntries[] = {
    {0, "weather 0"},   {1, "weather 1"},   {2, "weather 2"},   {3, "weather 3"},   {4, "weather 4"},
    {5, "weather 5"},   {6, "weather 6"},   {7, "weather 7"},   {8, "weather 8"},   {9, "weather 9"},
    {10, "weather 10"}, {11, "weather 11"}, {12, "weather 12"}, {13, "weather 13"}, {14, "weather 14"},
    {15, "weather 15"}, {16, "weather 16"}, {17, "weather 17"}, {18, "weather 18"}, {-1, nullptr}};
constinit const RecordEnumTable kWeatherEnum = {kWeatherEntries};
constinit const RecordEnumEntry kPlayerClassEntries[] = {
    {0, "Street"}, {1, "Race"}, {2, "Super"}, {3, "Truck"}, {4, "Police"}, {-1, nullptr}};
constinit const RecordEnumTable kPlayerClassEnum = {kPlayerClassEntries};
// AI vehicles know three classes where the player has five: "Truck" and "Police" have no entry
// here.
constinit const RecordEnumEntry kAIClassEntries[] = {{0, "Street"}, {1, "Race"}, {2, "Super"}, {-1, nullptr}};
constinit const RecordEnumTable kAIClassEnum = {kAIClassEntries};
// A null pointer closes a list of flag names.
constinit const char* const kTrackFlagNames[] = {"is validated", nullptr};
constinit const RecordFlagNames kTrackFlags = {kTrackFlagNames};
constinit const char* const kEventFlagNames[] = {"has track", nullptr};
constinit const RecordFlagNames kEventFlags = {kEventFlagNames};
constinit const char* const kCityFlagNames[] = {"is modified locally", nullptr};
constinit const RecordFlagNames kCityFlags = {kCityFlagNames};

// Declared sizes equal the sum of the fields, with a string taking 16 bytes, an array 24 and Pad
// filling the rest: edtr0 is 2 * 24 + 2 * 4 + 3 + 5 = 64. Both "edob" layouts share tag and
// version, so an array picks one by handle. Event versions 2 to 5 use enum classes, 6 and 7 plain
// integers, at the same size. Versions 3 to 7 all name edtr3 as their track, which the casts in
// CopyTrackArray rely on. Layouts of older versions must stay as they are, since the converters
// read images of that shape.
K_RECORD(edbl, "edbl", 0, 2, I8("id"), I8("rotation"))
K_RECORD(edobLocated, "edob", 0, 28, I32("id"), V3("location"), V3("rotation"))
K_RECORD(edobId, "edob", 0, 4, I32("id"))
K_RECORD(edtr0, "edtr", 0, 64, Arr("blocks", edblHandle), Arr("objects", edobLocatedHandle),
       I32("modifiedTrackObjectCount"), I32("newObjectCount"), I8("weather"), I8("numAI"), I8("gameMode"), Pad(5))
K_RECORD(edtr1, "edtr", 1, 56, Arr("blocks", edblHandle), Arr("objects", edobLocatedHandle),
       I32("modifiedTrackObjectCount"), I32("newObjectCount"))
K_RECORD(edtr2, "edtr", 2, 64, Arr("blocks", edblHandle), Arr("objects", edobLocatedHandle),
       I32("modifiedTrackObjectCount"), I32("newObjectCount"), Flags("flags", kTrackFlags), Pad(4))
K_ROOT(edtr3, "edtr", 3, 104, Arr("blocks", edblHandle), Arr("newObjects", edobLocatedHandle),
       Arr("transformedObjects", edobLocatedHandle), Arr("deletedObjects", edobIdHandle), Flags("flags", kTrackFlags),
       Pad(4))

#define K_EVENT_RULES(playerClass, aiClass)                                                           \
  Flags("flags", kEventFlags), Enum("gamemode", kGameModeEnum), Enum("weather", kWeatherEnum), playerClass, \
      aiClass, I32("AIcount"), I32("trafficOn"), Pad(4)
#define K_ENUM_CLASSES \
  K_EVENT_RULES(Enum("playerVehicleClass", kPlayerClassEnum), Enum("AIVehicleClass", kAIClassEnum))
#define K_INT_CLASSES K_EVENT_RULES(I32("playerVehicleClass"), I32("AIVehicleClass"))

K_RECORD(uevt0, "uevt", 0, 16, Str("name"))
K_RECORD(uevt1, "uevt", 1, 24, Str("name"), Flags("flags", kEventFlags), Pad(4))
K_RECORD(uevt2, "uevt", 2, 48, Str("name"), K_ENUM_CLASSES)
K_RECORD(uevt3, "uevt", 3, 72, Str("name"), K_ENUM_CLASSES, Arr("track", edtr3Handle))
K_RECORD(uevt4, "uevt", 4, 80, Str("name"), K_ENUM_CLASSES, Arr("track", edtr3Handle), I32("creatorScore"), Pad(4))
K_RECORD(uevt5, "uevt", 5, 80, Str("name"), K_ENUM_CLASSES, Arr("track", edtr3Handle), I32("creatorScore"),
       I32("eventLocationIndex"))
K_RECORD(uevt6, "uevt", 6, 88, Str("name"), K_INT_CLASSES, Arr("track", edtr3Handle), I32("creatorScore"),
       I32("eventLocationIndex"), I32("lapCount"), I32("AIDifficulty"))
K_ROOT(uevt7, "uevt", 7, 96, Str("name"), K_INT_CLASSES, Arr("track", edtr3Handle), I32("creatorScore"),
       I32("eventLocationIndex"), I32("lapCount"), I32("AIDifficulty"), I32("startTime"), Pad(4))
K_RECORD(ucty0, "ucty", 0, 24, Arr("events", uevt7Handle))
K_ROOT(ucty1, "ucty", 1, 32, Arr("events", uevt7Handle), I32("version"), Flags("flags", kCityFlags))
K_ROOT(smta, "smta", 1, 48, Str("title"), Str("subTitle"), Str("description"))
K_RECORD(fcts, "fcts", 0, 4, I32("cityId"))
K_ROOT(ulda, "ulda", 0, 24, Arr("favoriteCities", fctsHandle))

#undef K_EVENT_RULES
#undef K_ENUM_CLASSES
#undef K_INT_CLASSES
#undef K_RECORD
#undef K_ROOT

constexpr uint32_t kEdtr = MakeTag("edtr");
// Built with the same MakeTag that Type applies to the table tags, so converters and types agree
// on the number.
constexpr uint32_t kUevt = MakeTag("uevt");
constexpr uint32_t kUcty = MakeTag("ucty");

// Three entries take a track from version 0 to 3, one version at a time and without a gap. A new
// track version needs its type, an upgrade function, an entry here and a step below.
const RecordConverter kTrack0To1 = {kEdtr, 0, 1, &Convert<EditorTrackRecordV0, EditorTrackRecordV1, &Track0To1>};
const RecordConverter kTrack1To2 = {kEdtr, 1, 2, &Convert<EditorTrackRecordV1, EditorTrackRecordV2, &Track1To2>};
const RecordConverter kTrack2To3 = {kEdtr, 2, 3, &Convert<EditorTrackRecordV2, EditorTrackRecord, &Track2To3>};
// The event chain covers 0 to 7 in the same way. An event of version 2 taken through all remaining
// entries ends with one track, creatorScore 0, eventLocationIndex -1, lapCount 2, AIDifficulty 0
// and startTime 0.
const RecordConverter kEvent0To1 = {kUevt, 0, 1, &Convert<EventRecordV0, EventRecordV1, &Event0To1>};
const RecordConverter kEvent1To2 = {kUevt, 1, 2, &Convert<EventRecordV1, EventRecordV2, &Event1To2>};
const RecordConverter kEvent2To3 = {kUevt, 2, 3, &Convert<EventRecordV2, EventRecordV3, &Event2To3>};
const RecordConverter kEvent3To4 = {kUevt, 3, 4, &Convert<EventRecordV3, EventRecordV4, &Event3To4>};
const RecordConverter kEvent4To5 = {kUevt, 4, 5, &Convert<EventRecordV4, EventRecordV5, &Event4To5>};
const RecordConverter kEvent5To6 = {kUevt, 5, 6, &Convert<EventRecordV5, EventRecordV6, &Event5To6>};
const RecordConverter kEvent6To7 = {kUevt, 6, 7, &Convert<EventRecordV6, EventRecord, &Event6To7>};
const RecordConverter kCity0To1 = {kUcty, 0, 1, &Convert<CityRecordV0, CityRecord, &City0To1>};

// Types come after the types their arrays name, and the converters of a tag follow the types of
// that tag. The current layouts of the track, event and city carry a root handle; their older
// versions don't.
const Step kSteps[] = {
    {&edblType, nullptr, nullptr},
    {&edobLocatedType, nullptr, nullptr},
    {&edobIdType, nullptr, nullptr},
    {&edtr0Type, nullptr, nullptr},
    {&edtr1Type, nullptr, nullptr},
    {&edtr2Type, nullptr, nullptr},
    {&edtr3Type, &edtr3Handle, nullptr},
    {nullptr, nullptr, &kTrack0To1},
    {nullptr, nullptr, &kTrack1To2},
    {nullptr, nullptr, &kTrack2To3},
    {&uevt0Type, nullptr, nullptr},
    {&uevt1Type, nullptr, nullptr},
    {&uevt2Type, nullptr, nullptr},
    {&uevt3Type, nullptr, nullptr},
    {&uevt4Type, nullptr, nullptr},
    {&uevt5Type, nullptr, nullptr},
    {&uevt6Type, nullptr, nullptr},
    {&uevt7Type, &uevt7Handle, nullptr},
    {nullptr, nullptr, &kEvent0To1},
    {nullptr, nullptr, &kEvent1To2},
    {nullptr, nullptr, &kEvent2To3},
    {nullptr, nullptr, &kEvent3To4},
    {nullptr, nullptr, &kEvent4To5},
    {nullptr, nullptr, &kEvent5To6},
    {nullptr, nullptr, &kEvent6To7},
    {&ucty0Type, nullptr, nullptr},
    {&ucty1Type, &ucty1Handle, nullptr},
    {nullptr, nullptr, &kCity0To1},
    {&smtaType, &smtaHandle, nullptr},
    {&fctsType, nullptr, nullptr},
    {&uldaType, &uldaHandle, nullptr},
};

}  // namespace

// The count comes from the array itself, so adding a step needs no second edit.
void RegisterCityRecords() { RegisterSteps(kSteps, sizeof kSteps / sizeof kSteps[0]); }

}  // namespace RecordCatalogue
}  // namespace KCORE
