/*
 * Drives a city track object by name through a FlashView, as a menu script would, and checks each
 * outcome against the C++ record beneath it. The fixture binds one track and one block object to
 * the view; writes fill that shared block and pass its reference, and reads follow the handle that
 * GetBlock returns. The track starts on the fixture's record and moves to a record of its own once
 * a load succeeds, so several tests check which of the two it is using. The user folder points at
 * a fresh temporary directory while a test runs, and has to be set before anything is saved.
 */
#include "kgame/city/UGCTrack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "kcore/file/File.h"

namespace ugctracktest {

using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCBlock;
using KGAME::UGCTrack;
namespace City = KGAME::City;

// Widens each char to one UTF-16 unit without decoding UTF-8, so it suits plain ASCII literals.
Value Str(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(*c));
  return KFLASH::FlashString(wide);
}

class UGCTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ugc_track_XXXXXX";
    // mkdtemp writes the real name over the X's, so the pattern must be a writable array and root_
    // can be taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Read before the folder is replaced, so that TearDown can put it back for later tests in the
    // same process.
    previousUserFolder_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder(root_.c_str());
    // Assigns into the record whose address track_ has held since construction; the contents
    // change but the pointer stays good.
    record_ = City::EditorTrack::NewCityTrack();
    ASSERT_TRUE(track_.Bind(view_, "track", UGCTrack::kClassName));
    ASSERT_TRUE(block_.Bind(view_, "block", UGCBlock::kClassName));
  }
  void TearDown() override {
    // The stage is deleted by its own path, so that a record left there by one test cannot be
    // loaded by the next.
    KCORE::DeleteFile(UGCTrack::kMemoryPath);
    KCORE::SetUserFolder(previousUserFolder_.c_str());
    // Passing an error_code keeps remove_all from throwing when a deletion fails.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // As a menu does: fills its block object, then hands it over.
  CallResult Set(Value x, Value y, Value saveId, Value rotation) {
    // The values go in as given, even strings or undefined, so a bad one shows up in the result of
    // SetBlock. The same block object serves each call, which works because SetBlock takes the
    // numbers over into the record and does not keep the object.
    block_.SetMember("saveId", saveId);
    block_.SetMember("rotation", rotation);
    return view_.Call("track", "SetBlock", {x, y, block_.GetReference()});
  }
  // The block "GetBlock" hands out, read through its members.
  City::Block Get(int32_t x, int32_t y, int32_t* rotation = nullptr) {
    const CallResult result = view_.Call("track", "GetBlock", {KFLASH::FlashInt(x), KFLASH::FlashInt(y)});
    // The ASSERT macros need a function returning void, so this helper records a failure and
    // carries on, and a missing block is handled by hand below.
    EXPECT_TRUE(result.ok) << result.error;
    // The cast gives null both for a handle that finds no object and for an object of another
    // class.
    auto* block = dynamic_cast<UGCBlock*>(view_.GetObject(result.value.GetHandle()));
    if (!block) {
      ADD_FAILURE() << "GetBlock gave no block";
      return {};
    }
    int32_t id = -1, rot = -1;
    EXPECT_TRUE(block->SaveId().Get(&id));
    EXPECT_TRUE(block->Rotation().Get(&rot));
    // Passed out before the narrowing below, so a caller can tell -1 from 255, which become the
    // same byte.
    if (rotation) *rotation = rot;
    return City::Block{static_cast<uint8_t>(id), static_cast<uint8_t>(rot)};
  }
  // Folders are listed along with files, so a refused save that left just an empty directory
  // behind would also show.
  std::vector<std::string> FilesUnderRoot() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      files.push_back(entry.path().string());
    }
    return files;
  }

  std::string root_;
  std::string previousUserFolder_;
  City::EditorTrack record_;
  // Declared before the two objects bound to it, and so destroyed after them; likewise record_
  // comes before track_, which points to it.
  FlashView view_;
  UGCTrack track_{&record_};
  UGCBlock block_;
};

TEST_F(UGCTrackTest, ACityBuiltBlockByBlockReadsBackThroughTheRecordAndTheMenu) {
  // The record is spoiled first, with 10 cells and the validated flag, so that CreateNewTrack has
  // to reset both to pass.
  record_.blocks.resize(10);
  record_.flags = City::kTrackValidated;
  ASSERT_TRUE(view_.Call("track", "CreateNewTrack").ok);
  EXPECT_EQ(record_, City::EditorTrack::NewCityTrack()) << "64 empty cells, not validated";

  // A start block, a straight and a corner; numbers rounded halves away from zero.
  ASSERT_TRUE(Set(KFLASH::FlashInt(3), KFLASH::FlashInt(2), KFLASH::FlashInt(4), KFLASH::FlashInt(1)).ok);
  // 4.4 rounds to x = 4 and the id 2.5 to 3.
  ASSERT_TRUE(Set(KFLASH::FlashNumber(4.4), KFLASH::FlashInt(2), KFLASH::FlashNumber(2.5), KFLASH::FlashInt(0)).ok);
  // y = 6.5 rounds to 7, the id -2.5 to -3, which is stored as the byte 253, and the rotation 2.5
  // to 3.
  ASSERT_TRUE(Set(KFLASH::FlashInt(7), KFLASH::FlashNumber(6.5), KFLASH::FlashNumber(-2.5), KFLASH::FlashNumber(2.5)).ok);

  // Cells are stored row by row, 8 to a row: (3, 2) is 2 * 8 + 3 = 19, and (7, 7) is the last one,
  // 63.
  EXPECT_EQ(record_.blocks[19], (City::Block{4, 1}));
  EXPECT_EQ(record_.blocks[20], (City::Block{3, 0}));
  EXPECT_EQ(record_.blocks[63], (City::Block{253, 3}));
  EXPECT_EQ(record_.PlacedBlockCount(), 3u);

  EXPECT_EQ(Get(3, 2), (City::Block{4, 1}));
  EXPECT_EQ(Get(7, 7), (City::Block{253, 3}));
  int32_t rotation = 0;
  EXPECT_EQ(Get(0, 0, &rotation).id, 0);
  EXPECT_EQ(rotation, 4) << "an empty cell";
  // Written straight into the record to get a byte with its top bit set; the menu must read 255
  // back as -1.
  record_.blocks[1].rotation = 255;
  Get(1, 0, &rotation);
  EXPECT_EQ(rotation, -1) << "rotation reads as a signed byte";

  // The caller provides room for all the cells; the ids arrive in the record's own order.
  uint8_t ids[City::kBlockCount];
  track_.GetBlockIds(ids);
  EXPECT_EQ(ids[19], 4);
  EXPECT_EQ(ids[63], 253);
}

TEST_F(UGCTrackTest, HostileCallsAreRefusedAndChangeNothing) {
  // One placed block makes the record differ from an empty one, so a refusal that wiped it would
  // be noticed. It also leaves valid numbers in the block, so the coordinate cases below fail for
  // their coordinates alone.
  ASSERT_TRUE(Set(KFLASH::FlashInt(1), KFLASH::FlashInt(1), KFLASH::FlashInt(9), KFLASH::FlashInt(2)).ok);
  const City::EditorTrack before = record_;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Value ref = block_.GetReference();
  struct Case {
    const char* what;
    const char* function;
    std::vector<Value> args;
  };
  // Valid coordinates are 0 to 7 after rounding, so 7.5 fails by becoming 8, while 3e9 does not
  // even fit 32 bits.
  const Case cases[] = {
      {"x below the grid", "SetBlock", {KFLASH::FlashInt(-1), KFLASH::FlashInt(0), ref}},
      {"x past the grid", "SetBlock", {KFLASH::FlashInt(8), KFLASH::FlashInt(0), ref}},
      {"y past the grid", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(8), ref}},
      {"x rounding onto 8", "SetBlock", {KFLASH::FlashNumber(7.5), KFLASH::FlashInt(0), ref}},
      {"y far outside", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashNumber(3e9), ref}},
      {"x not a number", "SetBlock", {KFLASH::FlashNumber(nan), KFLASH::FlashInt(0), ref}},
      {"y infinite", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashNumber(-inf), ref}},
      {"x a string", "SetBlock", {Str("1"), KFLASH::FlashInt(0), ref}},
      {"block a number", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0), KFLASH::FlashInt(5)}},
      {"block undefined", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0), Value()}},
      {"block of another class", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0), track_.GetReference()}},
      {"block of a made-up id", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0), view_.CreateObject()}},
      {"too few arguments", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0)}},
      {"too many arguments", "SetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0), ref, ref}},
      {"cell left of the grid", "GetBlock", {KFLASH::FlashInt(-1), KFLASH::FlashInt(0)}},
      {"cell below the grid", "GetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(8)}},
      {"cell far away", "GetBlock", {KFLASH::FlashInt(std::numeric_limits<int32_t>::min()), KFLASH::FlashInt(0)}},
      {"cell a list", "GetBlock", {view_.MakeList({KFLASH::FlashInt(1)}), KFLASH::FlashInt(0)}},
      {"CreateNewTrack with an argument", "CreateNewTrack", {KFLASH::FlashInt(1)}},
      {"file name a number", "LoadFromFile", {KFLASH::FlashInt(1)}},
      {"file name missing", "SaveToFile", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult result = view_.Call("track", c.function, c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(record_, before);
  }
  // The GetBlock calls so far in this test all named bad cells, so not even the first block's name
  // may exist.
  EXPECT_EQ(view_.FindObject("track.block0"), nullptr) << "a refused GetBlock hands out nothing";

  // A block whose members are not finite numbers.
  struct MemberCase {
    const char* what;
    Value saveId;
    Value rotation;
  };
  // The cell used with these is valid and the block is of the right class, so what fails is
  // reading a member. 1e12 is finite but too large for 32 bits.
  const MemberCase members[] = {
      {"saveId a string", Str("7"), KFLASH::FlashInt(0)},
      {"rotation undefined", KFLASH::FlashInt(7), Value()},
      {"saveId not a number", KFLASH::FlashNumber(nan), KFLASH::FlashInt(0)},
      {"rotation beyond 32 bits", KFLASH::FlashInt(7), KFLASH::FlashNumber(1e12)},
  };
  for (const MemberCase& c : members) {
    SCOPED_TRACE(c.what);
    const CallResult result = Set(KFLASH::FlashInt(2), KFLASH::FlashInt(2), c.saveId, c.rotation);
    EXPECT_FALSE(result.ok);
    // Where just the rotation is bad, the good saveId must not have been written either: both
    // members are read before the cell changes.
    EXPECT_EQ(record_, before);
  }
}

TEST_F(UGCTrackTest, SavedFilesLoadAgainAndNamesOutsideTheCityFolderAreRefused) {
  int saved = 0;
  // The handler holds a reference to a local while track_ outlives the test body, so nothing may
  // save after the body ends.
  track_.SetSavedHandler([&] { ++saved; });
  ASSERT_TRUE(Set(KFLASH::FlashInt(0), KFLASH::FlashInt(0), KFLASH::FlashInt(5), KFLASH::FlashInt(3)).ok);
  track_.SetValidated(true);
  const CallResult save = view_.Call("track", "SaveToFile", {Str("harbour.edtr")});
  ASSERT_TRUE(save.ok) << save.error;
  EXPECT_EQ(saved, 1);

  City::Bytes expected;
  ASSERT_TRUE(City::WriteEditorTrack(record_, &expected));
  std::ifstream in(root_ + "/" + UGCTrack::kCityFolder + "/harbour.edtr", std::ios::binary);
  // The extra parentheses stop this from being parsed as a function declaration.
  const City::Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is exactly the bytes WriteEditorTrack gives, with nothing added around them.
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(track_.WorksOnOwnRecord()) << "saving keeps the city's record";

  // A fresh track over another record loads the file as its own record.
  City::EditorTrack other;
  UGCTrack loader(&other);
  ASSERT_TRUE(loader.Bind(view_, "loader", UGCTrack::kClassName));
  const CallResult load = view_.Call("loader", "LoadFromFile", {Str("harbour.edtr")});
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_TRUE(loader.WorksOnOwnRecord());
  EXPECT_EQ(*loader.GetRecord(), record_);
  EXPECT_TRUE(other.blocks.empty()) << "the record it started on is left alone";

  // Taken after the good save, so harbour.edtr is part of the expected listing.
  const std::vector<std::string> filesBefore = FilesUnderRoot();
  for (const char* name : {"../escape.edtr", "/tmp/escape.edtr", "sub/a.edtr", "sub\\a.edtr", "C:a.edtr", "",
                           "..", "mem:/../x"}) {
    SCOPED_TRACE(name);
    const City::EditorTrack ownBefore = *loader.GetRecord();
    EXPECT_FALSE(view_.Call("track", "SaveToFile", {Str(name)}).ok);
    EXPECT_FALSE(view_.Call("loader", "LoadFromFile", {Str(name)}).ok);
    EXPECT_EQ(*loader.GetRecord(), ownBefore);
  }
  EXPECT_EQ(FilesUnderRoot(), filesBefore);
  // The count is still that of the one good save: a refused save does not call the handler.
  EXPECT_EQ(saved, 1);
  // The listing covers root_ alone, so its parent directory is looked at separately.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/../escape.edtr"));
}

TEST_F(UGCTrackTest, TheMemoryStageSwitchesOnlyOnAWholeValidRecord) {
  ASSERT_TRUE(Set(KFLASH::FlashInt(2), KFLASH::FlashInt(5), KFLASH::FlashInt(6), KFLASH::FlashInt(1)).ok);
  ASSERT_TRUE(view_.Call("track", "SaveToMemory").ok);
  EXPECT_FALSE(track_.WorksOnOwnRecord());

  // Damaged stages are refused and the object stays on the city's record.
  City::Bytes good;
  ASSERT_TRUE(City::WriteEditorTrack(record_, &good));
  // The three damages differ: one byte short, one byte too long, and the right length with wrong
  // contents, which a length check alone would let through.
  const City::Bytes cut(good.begin(), good.end() - 1);
  City::Bytes strayBytes = good;
  strayBytes.push_back(0);
  // Copied to a const object so that the three addresses in the loop's list have one type.
  const City::Bytes stray = strayBytes;
  const City::Bytes garbage(good.size(), 0xA5);
  for (const City::Bytes* bytes : {&cut, &stray, &garbage}) {
    std::string why;
    ASSERT_TRUE(KCORE::SaveWholeFile(UGCTrack::kMemoryPath, 0, bytes->data(), bytes->size(), &why)) << why;
    const CallResult result = view_.Call("track", "LoadFromMemory");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // Compares addresses, since a separate record with equal contents would not prove that the
    // track stayed where it was.
    EXPECT_EQ(track_.GetRecord(), &record_);
  }

  std::string why;
  ASSERT_TRUE(KCORE::SaveWholeFile(UGCTrack::kMemoryPath, 0, good.data(), good.size(), &why)) << why;
  ASSERT_TRUE(view_.Call("track", "LoadFromMemory").ok);
  EXPECT_TRUE(track_.WorksOnOwnRecord());
  EXPECT_EQ(*track_.GetRecord(), record_);
  // Changes now go to the loaded record and are written back to the stage.
  ASSERT_TRUE(Set(KFLASH::FlashInt(0), KFLASH::FlashInt(0), KFLASH::FlashInt(8), KFLASH::FlashInt(2)).ok);
  // The city's own cell 0 is still empty, so the change went to the loaded record alone.
  EXPECT_EQ(record_.blocks[0].rotation, City::kEmptyRotation);
  ASSERT_TRUE(view_.Call("track", "SaveToMemory").ok);
  // The reader is bound to no view and starts on the city's record, where cell 0 is empty; finding
  // {8, 2} there proves that it came from the stage.
  UGCTrack reader(&record_);
  ASSERT_TRUE(reader.LoadFromMemory().ok);
  EXPECT_EQ(reader.GetRecord()->blocks[0], (City::Block{8, 2}));
}

TEST_F(UGCTrackTest, UnbindingRemovesTheFunctionsAndTheHandedOutBlocks) {
  const CallResult got = view_.Call("track", "GetBlock", {KFLASH::FlashInt(0), KFLASH::FlashInt(0)});
  ASSERT_TRUE(got.ok);
  ASSERT_NE(view_.GetObject(got.value.GetHandle()), nullptr);
  track_.Unbind();
  // A handle from GetBlock lasts no longer than the binding of the track that gave it out.
  EXPECT_EQ(view_.GetObject(got.value.GetHandle()), nullptr);
  ASSERT_TRUE(track_.Bind(view_, "track", UGCTrack::kClassName));
  EXPECT_TRUE(view_.Call("track", "GetBlock", {KFLASH::FlashInt(7), KFLASH::FlashInt(7)}).ok);
  // Repeated calls keep a bounded number of blocks alive.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(view_.Call("track", "GetBlock", {KFLASH::FlashInt(1), KFLASH::FlashInt(1)}).ok);
  // An early block stops being found once enough later calls are made, so a caller should read its
  // block soon after asking for it.
  EXPECT_EQ(view_.FindObject("track.block1"), nullptr) << "the oldest handed-out blocks go";
}

}  // namespace ugctracktest
