// Named record blocks: byte-exact record files, default files, references
// between blocks, after-load callbacks, saving, and refused files.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "RecordTestSupport.h"
#include "kcore/record/RecordTypes.h"

using namespace KCORE;
using namespace record_test;

namespace {

// Each test starts with an empty set of memory files. The files member is built before SetUp and
// destroyed after TearDown, so its callbacks are in place through both Initialize and Shutdown. A
// test must close every block it opens, since TearDown counts them.
class RecordStore : public testing::Test {
 protected:
  void SetUp() override { TaggedTypeRegistry::Initialize(true); }
  void TearDown() override {
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u) << "blocks left open";
    TaggedTypeRegistry::Shutdown();
  }
  MemoryFiles files;
};

const uint32_t kBmap = MakeTag("bmap");
const uint32_t kScne = MakeTag("scne");

// The array count is the byte count because a "bmbd" element is one byte. Path "t" with a 4-byte
// body gives 8 + 4 + 5 + 12 + 4 = 33 bytes.
Bytes BitmapFile(const std::string& path, const Bytes& body) {
  return Be().header("bmap", 2).u32(1).str(path).array("bmbd", 0, static_cast<uint32_t>(body.size())).raw(body).bytes;
}

// Eight array headers of 12 bytes follow the 8-byte header, 104 bytes in all when each is empty.
// They must stay in this order, as each is read at its own place in the record. A caller's
// subscenes must bring their own "ssce" header along with the elements.
Bytes EmptySceneFile(const Bytes& subscenes = Be().array("ssce", 2, 0).bytes) {
  return Be()
      .header("scne", 6)
      .array("modl", 1, 0)
      .array("ltpd", 1, 0)
      .raw(subscenes)
      .array("aprl", 0, 0)
      .array("airt", 0, 0)
      .array("trsp", 0, 0)
      .array("trcp", 0, 0)
      .array("tvlm", 1, 0)
      .bytes;
}

// One sub-scene element naming a scene file.
Bytes SubsceneArray(const std::string& name) {
  Be b;
  b.array("ssce", 2, 1);
  // Indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this writes the identity.
  for (int i = 0; i < 16; ++i) b.f32(i % 5 == 0 ? 1.0f : 0.0f);
  // A reference is stored as the target's tag followed by its name; the slot exists only in
  // memory.
  return b.u32(1).u32(kSubsceneStart).str("sub").tag("scne").str(name).bytes;
}

TEST_F(RecordStore, BitmapFileIsReadAndWrittenByteExact) {
  // Tag, version 2, the type word, the path, then "bmbd", 0 and the byte
  // count, then the bytes; the two padding fields take no file bytes.
  const Bytes file = {'b', 'm', 'a', 'p', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 5, 'a', '.', 't', 'g', 'a',
                      'b', 'm', 'b', 'd', 0, 0, 0, 0, 0, 0, 0, 3, 0xDE, 0xAD, 0x01};
  files.files["tex/a.bmap"] = file;
  // The name is turned to lower case with forward slashes before the file is looked up, so keys in
  // the file map must be written in that form.
  const uint32_t slot = kkMemory::Open("Tex\\A.bmap", kBmap);
  ASSERT_NE(slot, 0u) << TaggedTypeRegistry::GetLastError();
  EXPECT_STREQ(kkMemory::GetName(slot), "tex/a.bmap");
  auto* bitmap = static_cast<BitmapRecord*>(kkMemory::GetData(slot));
  EXPECT_EQ(bitmap->type, kBitmapTga);
  EXPECT_STREQ(bitmap->path.text, "a.tga");
  ASSERT_EQ(bitmap->body.count, 3u);
  EXPECT_EQ(static_cast<uint8_t*>(bitmap->body.data)[0], 0xDE);
  // The file has no bytes for this pointer, so it must still be null after the load.
  EXPECT_EQ(bitmap->runtime, nullptr);

  // A save that swapped fields to big-endian in place would spoil the open record; this copy would
  // show it.
  Bytes before(reinterpret_cast<uint8_t*>(bitmap), reinterpret_cast<uint8_t*>(bitmap) + sizeof *bitmap);
  ASSERT_TRUE(kkMemory::SaveBlock(slot, kBmap));
  EXPECT_EQ(files.files["tex/a.bmap"], file);
  EXPECT_EQ(std::memcmp(before.data(), bitmap, sizeof *bitmap), 0) << "memory changed by the save";
  kkMemory::Close(slot);
}

TEST_F(RecordStore, GhostIdTagEndsInAZeroByte) {
  const uint32_t slot = TaggedTypeRegistry::CreateRecord("ghost", MakeTag("gid"));
  ASSERT_NE(slot, 0u);
  auto* ids = static_cast<int32_t*>(kkMemory::GetData(slot));
  ids[0] = 7;
  ids[3] = -1;
  ASSERT_TRUE(kkMemory::SaveBlock(slot, MakeTag("gid")));
  // Elements 1 and 2 are never set, so their zeros show that a created record starts out cleared.
  // The whole file is 4 + 4 + 16 = 24 bytes.
  EXPECT_EQ(files.files["ghost"], Be().tag3("gid").u32(0).u32(7).u32(0).u32(0).u32(0xFFFFFFFF).bytes);
  kkMemory::Close(slot);
}

TEST_F(RecordStore, NotificationWithEmptyArraysIsSevenHeadersAndTheUser) {
  const uint32_t slot = TaggedTypeRegistry::CreateRecord("n", MakeTag("ntfc"));
  auto* image = static_cast<uint8_t*>(kkMemory::GetData(slot));
  const int32_t user = 0x01020304;
  // The user follows seven array fields of 24 bytes each in the image: 7 * 24 = 168.
  std::memcpy(image + 168, &user, 4);
  ASSERT_TRUE(kkMemory::SaveBlock(slot, MakeTag("ntfc")));
  const Bytes expected = Be()
                             .header("ntfc", 0)
                             .array("cits", 0, 0)
                             .array("itst", 0, 0)
                             .array("urst", 0, 0)
                             .array("tnop", 0, 0)
                             .array("rars", 0, 0)
                             .array("sccf", 0, 0)
                             .array("urir", 0, 0)
                             .u32(0x01020304)
                             .bytes;
  EXPECT_EQ(files.files["n"], expected);
  kkMemory::Close(slot);
}

TEST_F(RecordStore, MissingBitmapAndSceneFallBackToTheirDefaultFiles) {
  // The path stored inside the file is "default", which lets the test tell that the bitmap's
  // content came from here although the block keeps the requested name.
  files.files["data/art/debug/texture/default_c.bmap"] = BitmapFile("default", {1});
  files.files["data/art/debug/scene/missingscene.scne"] = EmptySceneFile();
  const uint32_t bitmap = kkMemory::Open("data/nothere.bmap", kBmap);
  ASSERT_NE(bitmap, 0u) << TaggedTypeRegistry::GetLastError();
  EXPECT_STREQ(kkMemory::GetName(bitmap), "data/nothere.bmap");  // keeps its own name
  EXPECT_STREQ(static_cast<BitmapRecord*>(kkMemory::GetData(bitmap))->path.text, "default");
  const uint32_t scene = kkMemory::Open("data/nothere.scne", kScne);
  ASSERT_NE(scene, 0u);
  EXPECT_STREQ(kkMemory::GetName(scene), "data/nothere.scne");
  kkMemory::Close(bitmap);
  kkMemory::Close(scene);

  // A root with no default file is simply missing.
  EXPECT_EQ(kkMemory::Open("data/nothere.smta", MakeTag("smta")), 0u);
  EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find("cannot open"), std::string::npos);
}

TEST_F(RecordStore, SubscenesShareOpenBlocksAndAreReleasedWithTheirOwner) {
  files.files["data/child.scne"] = EmptySceneFile();
  // The parent spells the child's name with capitals and a backslash. It must still find the block
  // opened as data/child.scne, so names have to be normalized before open blocks are searched.
  files.files["data/parent.scne"] = EmptySceneFile(SubsceneArray("Data\\Child.scne"));
  files.files["data/other.scne"] = EmptySceneFile(SubsceneArray("data/child.scne"));

  const uint32_t child = kkMemory::Open("data/child.scne", kScne);
  ASSERT_NE(child, 0u);
  // The counter also includes failed opens, so a growth of exactly one means that only the
  // parent's own file was asked for.
  const int opensBefore = files.opens;
  const uint32_t parent = kkMemory::Open("data/parent.scne", kScne);
  ASSERT_NE(parent, 0u) << TaggedTypeRegistry::GetLastError();
  EXPECT_EQ(files.opens, opensBefore + 1) << "the open child was loaded again";
  // One user is the test's own open, the other is the parent's reference.
  EXPECT_EQ(kkMemory::GetUsers(child), 2u);
  ASSERT_EQ(kkMemory::GetDependencyCount(parent), 1u);
  // The flags start at 99 so that a call which leaves them unset cannot pass for flag 0.
  uint32_t target = 0, flags = 99;
  ASSERT_TRUE(kkMemory::GetDependency(parent, 0, &target, &flags));
  EXPECT_EQ(target, child);
  EXPECT_EQ(flags, 0u);  // the sub-scene reference carries flag 0
  // The reference itself holds the resolved slot.
  auto* scene = static_cast<uint8_t*>(kkMemory::GetData(parent));
  // The sub-scenes are the third array of the scene, after two arrays of 24 bytes: 2 * 24 = 48.
  auto* subscenes = reinterpret_cast<RecordArray*>(scene + 48);
  // Within an element the reference comes after the matrix, two words and a string: 64 + 8 + 16 =
  // 88.
  auto* reference = reinterpret_cast<RecordReference*>(static_cast<uint8_t*>(subscenes->data) + 88);
  EXPECT_EQ(reference->slot, child);

  // Closing gives up the test's own use only. The child's users go 2, 1, then 2 again with the
  // other scene, and reach 0 when both owners are closed, which is when its name disappears.
  kkMemory::Close(child);
  EXPECT_EQ(kkMemory::GetUsers(child), 1u);
  const uint32_t other = kkMemory::Open("data/other.scne", kScne);
  EXPECT_EQ(kkMemory::GetUsers(child), 2u);
  kkMemory::Close(parent);
  kkMemory::Close(other);
  EXPECT_EQ(kkMemory::FindOpen("data/child.scne"), 0u);
}

TEST_F(RecordStore, ReferencesThatLeaveTheDataTreeOrLoopAreRefused) {
  files.files["data/child.scne"] = EmptySceneFile();
  // This scene names data/self.scne, so a self.scne that names it back makes a cycle of two files,
  // while a self.scne that names itself makes a cycle of one.
  files.files["data/loop.scne"] = EmptySceneFile(SubsceneArray("data/self.scne"));
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"../child.scne", "leaves the data tree"},
      {"data/../../etc/passwd", "leaves the data tree"},
      {"/data/child.scne", "leaves the data tree"},
      {"\\data\\child.scne", "leaves the data tree"},
      {"c:/data/child.scne", "leaves the data tree"},
      {"data/self.scne", "reference cycle"},
      {"data/loop.scne", "reference cycle"},
      {"data/missing-without-default.scne", "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case, so each open must load it anew; a block kept from
    // the case before would hide the new reference.
    files.files["data/self.scne"] = EmptySceneFile(SubsceneArray(c.name));
    if (std::strstr(c.name, "missing")) files.files.erase("data/art/debug/scene/missingscene.scne");
    // A reference that cannot be resolved refuses the scene that holds it, not just the reference.
    EXPECT_EQ(kkMemory::Open("data/self.scne", kScne), 0u);
    EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find(c.message), std::string::npos)
        << TaggedTypeRegistry::GetLastError();
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u) << "a half-built block was kept";
  }
}

TEST_F(RecordStore, ReferenceChainsHaveABoundedDepth) {
  // Scene i names scene i + 1; the last names nothing.
  const auto chain = [this](int length) {
    // With length 3, scene 0 names scene 1, scene 1 names scene 2, and scene 2 is empty.
    for (int i = 0; i < length; ++i) {
      const std::string next = "data/chain" + std::to_string(i + 1) + ".scne";
      files.files["data/chain" + std::to_string(i) + ".scne"] =
          i + 1 < length ? EmptySceneFile(SubsceneArray(next)) : EmptySceneFile();
    }
  };
  chain(40);
  const uint32_t slot = kkMemory::Open("data/chain0.scne", kScne);
  ASSERT_NE(slot, 0u) << TaggedTypeRegistry::GetLastError();
  // A single open brings in the whole chain, one block for each scene, and closing the first scene
  // releases them all.
  EXPECT_EQ(kkMemory::OpenBlockCount(), 40u);
  kkMemory::Close(slot);
  EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);

  // The first 40 files are overwritten, so scene 39 now names scene 40 instead of ending the
  // chain. The limit lies somewhere from 40 up to, but not including, 200.
  chain(200);
  EXPECT_EQ(kkMemory::Open("data/chain0.scne", kScne), 0u);
  EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find("nested"), std::string::npos);
}

TEST_F(RecordStore, ReferenceOfAnotherTagIsRefused) {
  Be wrong;
  wrong.array("ssce", 2, 1);
  for (int i = 0; i < 16; ++i) wrong.f32(0);
  // No file data/a.bmap is stored, yet the error has to be about the tag and not about a file that
  // cannot be opened.
  wrong.u32(0).u32(0).str("x").tag("bmap").str("data/a.bmap");
  files.files["data/s.scne"] = EmptySceneFile(wrong.bytes);
  EXPECT_EQ(kkMemory::Open("data/s.scne", kScne), 0u);
  EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find("expected"), std::string::npos);
}

TEST_F(RecordStore, MalformedFilesLeaveNoBlock) {
  // A string length of 0xFFFFFFFF with no bytes behind it must be refused, not allocated or
  // wrapped around.
  files.files["bad.smta"] = Be().header("smta", 1).u32(0xFFFFFFFF).bytes;
  // The second string promises 10 bytes and the file ends right after its length.
  files.files["short.smta"] = Be().header("smta", 1).str("title").u32(10).bytes;
  // The tag belongs to another record type; the name's extension does not make up for that.
  files.files["tag.smta"] = Be().header("ucty", 1).bytes;
  for (const char* name : {"bad.smta", "short.smta", "tag.smta"}) {
    EXPECT_EQ(kkMemory::Open(name, MakeTag("smta")), 0u) << name;
    // The error has to name the file that was refused.
    EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find(name), std::string::npos);
    EXPECT_EQ(kkMemory::FindOpen(name), 0u);
  }
  EXPECT_EQ(kkMemory::Open("x", MakeTag("zzzz")), 0u);
  EXPECT_NE(std::string(TaggedTypeRegistry::GetLastError()).find("unknown record tag"), std::string::npos);
}

// Callbacks are plain functions that receive only the image, so they count in globals. The test
// must set these to zero before it loads anything.
int g_vertexCalls;
int g_sceneCalls;
int g_sceneDestroys;
void CountVertex(void*) { ++g_vertexCalls; }
// The check runs inside the callback because the order can be seen only at this moment; once the
// load is over, both counts are final.
void CountScene(void* image) {
  // Elements are done before their owner.
  EXPECT_EQ(g_vertexCalls, 3);
  (void)image;
  ++g_sceneCalls;
}
void CountSceneDestroy(void*) { ++g_sceneDestroys; }

TEST_F(RecordStore, AfterLoadCallbacksReachNestedElementsFirst) {
  // The registered types are changed in place, so the end of the test has to put the no-op
  // callbacks back for whatever uses these types next.
  RecordType& vert = *TypeRegistry::Find(MakeTag("vert"), 4);
  RecordType& scne = *TypeRegistry::FindLatest(kScne)->type;
  vert.postLoad = &CountVertex;
  scne.postLoad = &CountScene;
  scne.destroy = &CountSceneDestroy;
  g_vertexCalls = g_sceneCalls = g_sceneDestroys = 0;

  // scne > modl > pmsh > mesh > btch > vert: three vertices in one batch.
  Be s;
  // Arrays are written depth first: an element's own arrays come in full before the outer array
  // goes on. Each header's version must match the registered element type, such as version 4 for
  // "vert" as looked up above.
  s.header("scne", 6).array("modl", 1, 1);
  s.str("m").str("").raw(Bytes(64 + 24, 0)).array("pmsh", 0, 1);
  s.raw(Bytes(24, 0)).array("mesh", 0, 1).str("mesh").array("btch", 2, 1);
  // Three vertices of 32 bytes make the 96 bytes of zeros.
  s.raw(Bytes(16 + 24, 0)).array("mtrl", 6, 0).array("vert", 4, 3).raw(Bytes(96, 0));
  s.array("tria", 0, 0).array("edgm", 0, 0);
  s.array("pmsh", 0, 0).array("shpe", 1, 0).array("anim", 0, 0).array("skin", 0, 0).array("dmmy", 0, 0);
  s.u32(0).u32(0).u32(0);
  s.array("ltpd", 1, 0).array("ssce", 2, 0).array("aprl", 0, 0).array("airt", 0, 0);
  s.array("trsp", 0, 0).array("trcp", 0, 0).array("tvlm", 1, 0);
  files.files["m.scne"] = s.bytes;
  const uint32_t slot = kkMemory::Open("m.scne", kScne);
  // This check does not end the test on failure. An ASSERT would return here and leave the
  // counting callbacks installed.
  EXPECT_NE(slot, 0u) << TaggedTypeRegistry::GetLastError();
  EXPECT_EQ(g_vertexCalls, 3);
  EXPECT_EQ(g_sceneCalls, 1);
  kkMemory::Close(slot);
  // Closing the only user destroys the record, so the callback has run by the time Close returns.
  EXPECT_EQ(g_sceneDestroys, 1);

  vert.postLoad = &TypeRegistry::NoOpCallback;
  scne.postLoad = &TypeRegistry::NoOpCallback;
  scne.destroy = &TypeRegistry::NoOpCallback;
}

TEST_F(RecordStore, CreatedRecordsAreNotNamedUntilSavedAndOpened) {
  const uint32_t slot = TaggedTypeRegistry::CreateRecord("saves/metadata.smta", MakeTag("smta"));
  ASSERT_NE(slot, 0u);
  // The created block holds its path for saving but cannot be found by it, so an open under this
  // name loads the file instead of sharing this block.
  EXPECT_EQ(kkMemory::FindOpen("saves/metadata.smta"), 0u);
  auto* meta = static_cast<SaveMetadataRecord*>(kkMemory::GetData(slot));
  TypeRegistry::SetString(&meta->title, "Title");
  TypeRegistry::SetString(&meta->description, "");
  ASSERT_TRUE(kkMemory::SaveBlock(slot, MakeTag("smta")));
  EXPECT_FALSE(kkMemory::SaveBlock(slot, MakeTag("ucty")));  // a block saves only as its own tag
  kkMemory::Close(slot);
  // The subtitle was never set and the description was set to empty text; both are written as a
  // zero length.
  EXPECT_EQ(files.files["saves/metadata.smta"], Be().header("smta", 1).str("Title").u32(0).u32(0).bytes);

  const uint32_t opened = kkMemory::Open("saves/metadata.smta", MakeTag("smta"));
  ASSERT_NE(opened, 0u);
  meta = static_cast<SaveMetadataRecord*>(kkMemory::GetData(opened));
  EXPECT_STREQ(meta->title.text, "Title");
  // A loaded empty string has text that is not null, even though this field was null or unset when
  // it was saved.
  ASSERT_NE(meta->subTitle.text, nullptr);
  EXPECT_EQ(meta->subTitle.length, 0u);
  kkMemory::Close(opened);
}

TEST_F(RecordStore, TrackReplyAcceptsOnlySensibleSizes) {
  // The accepted range is 1 to 524288 (512 * 1024), both ends included. The rest of the reply is
  // zero, so the size alone decides and the missing track data does not count against it.
  const struct {
    int32_t size;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {524288, true}, {524289, false}, {-5, false}};
  for (const auto& c : cases) {
    TrackReplyRecord reply{};
    reply.uncompressedSize = c.size;
    EXPECT_EQ(IsAcceptableTrackReply(reply), c.accepted) << c.size;
  }
  // A request is its tag, version 0 and the track id.
  const uint32_t request = TaggedTypeRegistry::CreateRecord("rq", MakeTag("trrq"));
  static_cast<TrackRequestRecord*>(kkMemory::GetData(request))->trackId = 4242;
  ASSERT_TRUE(kkMemory::SaveBlock(request, MakeTag("trrq")));
  EXPECT_EQ(files.files["rq"], Be().header("trrq", 0).u32(4242).bytes);
  kkMemory::Close(request);
  // A blob is stored as its size and then its bytes: here 2, two bytes, and after them the
  // uncompressed size.
  files.files["rs"] = Be().header("trrs", 0).u32(2).u8(0x78).u8(0x9C).u32(1000).bytes;
  const uint32_t reply = kkMemory::Open("rs", MakeTag("trrs"));
  ASSERT_NE(reply, 0u);
  const auto* r = static_cast<TrackReplyRecord*>(kkMemory::GetData(reply));
  EXPECT_EQ(r->trackData.size, 2u);
  EXPECT_EQ(r->uncompressedSize, 1000);
  EXPECT_TRUE(IsAcceptableTrackReply(*r));
  kkMemory::Close(reply);
}

TEST_F(RecordStore, InstalledStreamsBelongToTheInstallingThread) {
  const RecordStreamCallbacks* mine = TaggedTypeRegistry::GetStreamCallbacks();
  EXPECT_NE(mine, TaggedTypeRegistry::GetDefaultStreamCallbacks());
  const RecordStreamCallbacks* seenByOther = nullptr;
  std::thread other([&] { seenByOther = TaggedTypeRegistry::GetStreamCallbacks(); });
  // The join must come before the result is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(seenByOther, TaggedTypeRegistry::GetDefaultStreamCallbacks());
  // Null restores the defaults and hands back what was installed.
  EXPECT_EQ(TaggedTypeRegistry::SetStreamCallbacks(nullptr), mine);
  EXPECT_EQ(TaggedTypeRegistry::GetStreamCallbacks(), TaggedTypeRegistry::GetDefaultStreamCallbacks());
  // The fixture's callbacks go back in, so TearDown runs with the same streams as in the other
  // tests.
  TaggedTypeRegistry::SetStreamCallbacks(mine);
}

size_t g_allocations;
// Memory still comes from AllocateZeroed, which is why this allocator can be paired with
// kkMemory::Release below.
void* CountingAllocate(size_t size) {
  ++g_allocations;
  return kkMemory::AllocateZeroed(size);
}
int g_bitmapLoads;
void BitmapLoaded(void* image) {
  // What the texture set-up does: take the body and drop the file bytes.
  auto* bitmap = static_cast<BitmapRecord*>(image);
  ++g_bitmapLoads;
  // The body is emptied while the load is still running, so whoever opened the block sees a count
  // of 0.
  TypeRegistry::ResizeArray(&bitmap->body, 0);
}

TEST_F(RecordStore, ApplicationReplacesCallbacksAndAllocatorsByTag) {
  const RecordAllocator counting = {&CountingAllocate, &kkMemory::Release};
  // The allocator is set for the element type of the body, so only the body's storage is counted,
  // not the bitmap record or its path.
  ASSERT_TRUE(TaggedTypeRegistry::SetTypeAllocator(MakeTag("bmbd"), &counting));
  ASSERT_TRUE(TaggedTypeRegistry::SetTypeCallbacks(kBmap, &BitmapLoaded, nullptr));
  EXPECT_FALSE(TaggedTypeRegistry::SetTypeCallbacks(MakeTag("zzzz"), nullptr, nullptr));
  g_allocations = 0;
  g_bitmapLoads = 0;
  files.files["t.bmap"] = BitmapFile("t", {1, 2, 3, 4});
  const uint32_t slot = kkMemory::Open("t.bmap", kBmap);
  ASSERT_NE(slot, 0u);
  // The one allocation is for the 4 body bytes; shrinking the array to zero in the callback needs
  // no other.
  EXPECT_EQ(g_allocations, 1u);
  EXPECT_EQ(g_bitmapLoads, 1);
  EXPECT_EQ(static_cast<BitmapRecord*>(kkMemory::GetData(slot))->body.count, 0u);
  kkMemory::Close(slot);
  // Null takes the replacements out again, and for the after-load callback that means the no-op
  // function, not a null pointer.
  TaggedTypeRegistry::SetTypeAllocator(MakeTag("bmbd"), nullptr);
  TaggedTypeRegistry::SetTypeCallbacks(kBmap, nullptr, nullptr);
  EXPECT_EQ(TypeRegistry::FindLatest(kBmap)->type->postLoad, &TypeRegistry::NoOpCallback);
}

}  // namespace
