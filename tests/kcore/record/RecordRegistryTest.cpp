// The record-type registry: what registers before main and in which order,
// the catalogue's layouts, lookups and load hooks.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "RecordTestSupport.h"
#include "kcore/record/RecordTypes.h"

using namespace KCORE;
using namespace record_test;

namespace {

// Examines the process-wide registry as static initialisation left it, by index and by tag. The
// field tables are held against everything derived from them or laid over them: total sizes, the
// plain flag, slot alignment and the offsets of the C++ structs. Lookups are tried with duplicate,
// outdated and unknown tags. The final test is the one that changes the registry: it adds load
// hooks, opens blocks through kkMemory to trigger them, and has to give every hook node back,
// because the other tests share the same state.
TEST(RecordRegistry, EveryTypeIsRegisteredBeforeMainInCatalogueOrder) {
  // Nothing in this test registers anything: the lists were filled by static
  // initialisation.
  ASSERT_EQ(TypeRegistry::TypeCount(), 39u + 20u + 65u);
  // The sums come to 124 types and 62 roots, and both lists have a fixed capacity. A type added to
  // the catalogue changes the sums here and may call for a larger limit.
  EXPECT_LE(TypeRegistry::TypeCount(), TypeRegistry::kMaxTypes);
  EXPECT_EQ(TypeRegistry::ConverterCount(), 11u);
  EXPECT_EQ(TypeRegistry::RootCount(), 5u + 5u + 52u);
  EXPECT_LE(TypeRegistry::RootCount(), TypeRegistry::kMaxRootHandles);

  const char* const someInOrder[] = {"vert", "bmap", "scne", "vhcl", "blnf", "edbl", "edtr",
                                     "uevt", "ucty", "smta", "ulda", "tnop", "ksho"};
  uint32_t previous = 0;
  for (const char* tag : someInOrder) {
    // TypeCount() stands for "not found" and is caught by the assertion after the scan. The first
    // match counts, so a tag with several versions is placed by its earliest entry.
    uint32_t index = TypeRegistry::TypeCount();
    for (uint32_t i = 0; i < TypeRegistry::TypeCount(); ++i) {
      if (TypeRegistry::TypeAt(i)->tag == MakeTag(tag)) {
        index = i;
        break;
      }
    }
    ASSERT_LT(index, TypeRegistry::TypeCount()) << tag;
    // Equality has to pass, because previous starts at 0 and vert itself sits at index 0.
    EXPECT_GE(index, previous) << tag;
    previous = index;
  }
  EXPECT_EQ(TypeRegistry::TypeAt(0)->tag, MakeTag("vert"));
  EXPECT_EQ(TypeRegistry::TypeAt(TypeRegistry::TypeCount() - 1)->tag, MakeTag("ksho"));
  // Converters follow their tags, edtr first.
  EXPECT_EQ(TypeRegistry::ConverterAt(0)->tag, MakeTag("edtr"));
  EXPECT_EQ(TypeRegistry::ConverterAt(10)->tag, MakeTag("ucty"));
  for (uint32_t i = 0; i < TypeRegistry::ConverterCount(); ++i) {
    // A converter covers exactly one version step, so going from edtr 0 to edtr 3 takes three of
    // them in a row.
    EXPECT_EQ(TypeRegistry::ConverterAt(i)->to, TypeRegistry::ConverterAt(i)->from + 1);
  }
}

TEST(RecordRegistry, LayoutsAddUpAndKeepPointerSlotsAligned) {
  for (uint32_t i = 0; i < TypeRegistry::TypeCount(); ++i) {
    const RecordType& type = *TypeRegistry::TypeAt(i);
    SCOPED_TRACE(TagToString(type.tag) + " " + std::to_string(type.version));
    EXPECT_EQ(TypeRegistry::ComputeSize(type.fields), type.size);
    EXPECT_EQ(type.plain, TypeRegistry::IsPlain(type.fields));
    // The pointer refers to a member of the same object, so a RecordType copied by value would
    // still point into the one it was copied from.
    EXPECT_EQ(type.allocator, &type.ownAllocator);
    // The default callback is a function that does nothing, not a null pointer.
    EXPECT_EQ(type.postLoad, &TypeRegistry::NoOpCallback);
    if (!type.plain) {
      // Elements of an array lie size bytes apart, so the size must be a multiple of 8 to keep the
      // pointers of later elements aligned. With a size of 12, a slot at offset 0 would fall on 12
      // in the second element.
      EXPECT_EQ(type.size % 8, 0u);
    }
    // Offsets are the plain sum of the field sizes before them. No gap is implied, so any gap
    // needed for alignment has to be a Padding field in the table.
    uint32_t offset = 0;
    for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
      // These four kinds hold a pointer in the image and so need an offset divisible by 8.
      switch (f->kind) {
        case RecordFieldType::String:
        case RecordFieldType::Blob:
        case RecordFieldType::Array:
        case RecordFieldType::Reference:
          EXPECT_EQ(offset % 8, 0u) << f->name;
          break;
        default:
          break;
      }
      if (f->kind == RecordFieldType::Array) {
        EXPECT_NE(f->extra, nullptr) << f->name;
      }
      offset += TypeRegistry::GetFieldSize(*f);
    }
  }
}

// The flag decides whether array elements may be read in one block. Set wrongly for shbx, it would
// make the reader expect file bytes for padding that the file does not hold.
TEST(RecordRegistry, PlainFlagFollowsTheFieldKinds) {
  const struct {
    const char* tag;
    uint32_t version;
    uint32_t plain;
  } cases[] = {
      {"vert", 4, 1}, {"shbx", 1, 0},  // a padding field alone makes it not plain
      {"aprl", 0, 1}, {"aisc", 1, 1}, {"trcp", 0, 1}, {"trsp", 0, 1},  // comments do not
      {"bmap", 2, 0}, {"pvst", 0, 1}, {"gid", 0, 1},  {"ttst", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeOf(c.tag, c.version).plain, c.plain) << c.tag;
  }
}

TEST(RecordRegistry, LatestRootsAndSharedTags) {
  const struct {
    const char* tag;
    uint32_t version;
    const char* defaultName;
  } roots[] = {
      {"bmap", 2, "data/art/debug/texture/default_c.bmap"},
      {"scne", 6, "data/art/debug/scene/missingscene.scne"},
      {"vhcl", 2, ""}, {"dpdc", 0, ""}, {"blnf", 0, ""}, {"edtr", 3, ""}, {"uevt", 7, ""},
      {"ucty", 1, ""}, {"smta", 1, ""}, {"ulda", 0, ""}, {"kshi", 1, ""}, {"ksho", 1, ""}, {"trrs", 0, ""},
  };
  // The newest version has to win where several are registered, as with edtr, which also exists as
  // 0 and 2. Of these rows only bmap and scne name a default file; the others have an empty
  // string, not null.
  for (const auto& r : roots) {
    const RecordTypeHandle* root = TypeRegistry::FindLatest(MakeTag(r.tag));
    ASSERT_NE(root, nullptr) << r.tag;
    EXPECT_EQ(root->type->version, r.version) << r.tag;
    EXPECT_STREQ(root->defaultName, r.defaultName) << r.tag;
  }
  // Element-only types have no root.
  for (const char* tag : {"vert", "modl", "edob", "tnop", "item", "usid", "pvst", "stva"}) {
    EXPECT_EQ(TypeRegistry::FindLatest(MakeTag(tag)), nullptr) << tag;
  }
  EXPECT_EQ(TypeRegistry::FindLatest(MakeTag("zzzz")), nullptr);
  // Find wants the exact version and does not fall back to uevt 7.
  EXPECT_EQ(TypeRegistry::Find(MakeTag("uevt"), 8), nullptr);

  // Two edob types of version 0: Find yields the later, id-only one.
  EXPECT_EQ(TypeRegistry::Find(MakeTag("edob"), 0)->size, 4u);
  // Two ttrq roots of version 0: FindLatest yields the first, with a language.
  const RecordTypeHandle* ttrq = TypeRegistry::FindLatest(MakeTag("ttrq"));
  ASSERT_NE(ttrq, nullptr);
  // The two lookups settle duplicates in opposite ways. An offset of 8 cannot lie in the 4-byte
  // type that Find returns on the next line, so they are different types.
  EXPECT_EQ(TypeRegistry::FindFieldOffset(*ttrq->type, "language"), 8);
  EXPECT_EQ(TypeRegistry::Find(MakeTag("ttrq"), 0)->size, 4u);
}

TEST(RecordRegistry, TagsReadAsTheirText) {
  // The first letter is the highest byte, b = 0x62, so a tag written big-endian reads as its text
  // in the file. A zero byte is spelled out as \x00 by TagToString.
  EXPECT_EQ(MakeTag("bmap"), 0x626D6170u);
  EXPECT_EQ(MakeTag("gid"), 0x67696400u);  // fourth byte zero
  EXPECT_EQ(TagToString(MakeTag("gid")), "gid\\x00");
}

// Code reaches into record images through these structs, so any gap the compiler leaves in a
// struct needs a matching padding field in the table. After a change to either side, the offsets
// here show whether the two still agree.
TEST(RecordRegistry, CppViewsMatchTheFieldTables) {
  const struct {
    const char* tag;
    uint32_t version;
    const char* field;
    size_t offset;
  } cases[] = {
      {"bmap", 2, "path", offsetof(BitmapRecord, path)},
      {"bmap", 2, "body", offsetof(BitmapRecord, body)},
      {"edtr", 0, "weather", offsetof(EditorTrackRecordV0, weather)},
      {"edtr", 2, "flags", offsetof(EditorTrackRecordV2, flags)},
      {"edtr", 3, "deletedObjects", offsetof(EditorTrackRecord, deletedObjects)},
      {"edtr", 3, "flags", offsetof(EditorTrackRecord, flags)},
      {"uevt", 2, "trafficOn", offsetof(EventRecordV2, rules.trafficOn)},
      {"uevt", 3, "track", offsetof(EventRecordV3, track)},
      {"uevt", 4, "creatorScore", offsetof(EventRecordV4, creatorScore)},
      {"uevt", 5, "eventLocationIndex", offsetof(EventRecordV5, eventLocationIndex)},
      {"uevt", 6, "AIDifficulty", offsetof(EventRecordV6, AIDifficulty)},
      {"uevt", 7, "AIVehicleClass", offsetof(EventRecord, rules.AIVehicleClass)},
      {"uevt", 7, "startTime", offsetof(EventRecord, startTime)},
      {"ucty", 1, "flags", offsetof(CityRecord, flags)},
      {"smta", 1, "description", offsetof(SaveMetadataRecord, description)},
      {"trrs", 0, "uncompressedSize", offsetof(TrackReplyRecord, uncompressedSize)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeRegistry::FindFieldOffset(TypeOf(c.tag, c.version), c.field), static_cast<int>(c.offset))
        << c.tag << " " << c.version << " " << c.field;
  }
  EXPECT_EQ(TypeOf("edob", 0).size, sizeof(EditorObjectIdRecord));
}

TEST(RecordRegistry, EnumAndFlagTablesNameTheirValues) {
  const RecordType& event = TypeOf("uevt", 5);
  std::set<std::string> weather;
  for (const RecordField* f = event.fields; f->kind != RecordFieldType::End; ++f) {
    if (f->kind == RecordFieldType::Enum && std::strcmp(f->name, "weather") == 0) {
      const auto* table = static_cast<const RecordEnumTable*>(f->extra);
      // The value -1 ends an enum table and therefore cannot be used for an entry.
      for (const RecordEnumEntry* e = table->entries; e->value != -1; ++e) weather.insert(e->name);
    }
    // Applies to every flags field of uevt 5: one named bit, then a null that ends the names.
    if (f->kind == RecordFieldType::Flags) {
      const auto* names = static_cast<const RecordFlagNames*>(f->extra);
      EXPECT_STREQ(names->names[0], "has track");
      EXPECT_EQ(names->names[1], nullptr);
    }
  }
  // The set drops repeated names, so this counts 19 different ones.
  EXPECT_EQ(weather.size(), 19u);
  EXPECT_TRUE(weather.count("weather 18"));
}

// Collects the calls of one hook as pairs of slot and running number.
struct HookLog {
  std::vector<std::pair<uint32_t, int>> calls;
};

void Hook(uint32_t slot, void* context) {
  auto* log = static_cast<HookLog*>(context);
  // The size is taken before the entry is added, so the first call is numbered 0.
  log->calls.emplace_back(slot, static_cast<int>(log->calls.size()));
}

TEST(RecordRegistry, LoadHooksRunAfterEachLoadAndComeFromAPool) {
  TaggedTypeRegistry::Initialize(true);
  MemoryFiles files;
  files.files["a.smta"] = Be().header("smta", 1).str("t").str("s").str("d").bytes;
  const uint32_t freeBefore = TypeRegistry::FreeLoadHookNodes();
  // The pool has to be full at the start, which holds only if earlier tests removed their hooks.
  EXPECT_EQ(freeBefore, TypeRegistry::kLoadHookPoolSize);
  HookLog first, second;
  RecordLoadHook* h1 = TypeRegistry::AddLoadHook(&Hook, &first, MakeTag("smta"));
  RecordLoadHook* h2 = TypeRegistry::AddLoadHook(&Hook, &second, MakeTag("smta"));
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(TypeRegistry::FreeLoadHookNodes(), freeBefore - 2);
  // A refused hook must not use up a node; the count at the end of the test would show it.
  EXPECT_EQ(TypeRegistry::AddLoadHook(&Hook, &first, MakeTag("vert")), nullptr);  // no root

  const uint32_t slot = kkMemory::Open("a.smta", MakeTag("smta"));
  ASSERT_NE(slot, 0u);
  ASSERT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.calls[0].first, slot);
  EXPECT_EQ(second.calls.size(), 1u);
  // Reopening an open block loads nothing and runs no hook.
  const uint32_t again = kkMemory::Open("A.SMTA", MakeTag("smta"));
  EXPECT_EQ(again, slot);
  EXPECT_EQ(first.calls.size(), 1u);
  // Both opens need their own close. If the block were still open, the third open below would load
  // nothing and the second hook would not reach 2 calls.
  kkMemory::Close(again);
  kkMemory::Close(slot);

  TypeRegistry::RemoveLoadHook(h1, MakeTag("smta"));
  const uint32_t third = kkMemory::Open("a.smta", MakeTag("smta"));
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 2u);
  kkMemory::Close(third);
  TypeRegistry::RemoveLoadHook(h2, MakeTag("smta"));
  EXPECT_EQ(TypeRegistry::FreeLoadHookNodes(), freeBefore);
  // With the last hook gone the list is empty again and its head is null.
  EXPECT_EQ(TypeRegistry::FindLatest(MakeTag("smta"))->type->loadHooks, nullptr);
}

}  // namespace
