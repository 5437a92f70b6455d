// The engine's part of the game save: its own pool "Save", the save objects
// Reset makes and Release ends, and the save and the load through the
// profile's save manager with the game's hooks around them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/profile/GameSaveBase.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace {

using KENGINE::GameSaveBase;
using KENGINE::ProfileSaveDescription;

// Both counters are changed by the constructor and destructor of the text object and zeroed in
// SetUp. The live count falls again when an object ends, the made count does not, so together they
// tell a replaced object from one that was kept.
int gGameSaveObjectsAlive = 0;
int gGameSaveObjectsMade = 0;

// One file of text, "TEXT.TXT".
class GameSaveTextObject : public KENGINE::ProfileSaveObject {
 public:
  GameSaveTextObject() {
    ++gGameSaveObjectsAlive;
    ++gGameSaveObjectsMade;
  }
  ~GameSaveTextObject() override {
    // Called in this destructor because, once its body ends, the text is destroyed and virtual
    // calls no longer reach this class's Load and Save.
    EndSaveRequests();
    --gGameSaveObjectsAlive;
  }
  const char* GetFileName() const override { return "TEXT.TXT"; }
  bool Load(KCORE::File& file) override {
    std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
    // A short read or a wrong four-byte tag fails and leaves the text as it was. Contents shorter
    // than four bytes also compare unequal, so the substr below has at least four bytes to skip; a
    // file of just "TXT1" loads as an empty text.
    if (file.Read(bytes.data(), bytes.size()) != bytes.size() || bytes.compare(0, 4, "TXT1") != 0) return false;
    text = bytes.substr(4);
    return true;
  }
  bool Save(KCORE::File& file) override {
    const std::string bytes = "TXT1" + text;
    return file.Write(bytes.data(), bytes.size()) == bytes.size();
  }
  std::string text;
};

// The game's part: the text to save, and what a load applied.
class TextGameSave : public GameSaveBase {
 public:
  std::string value;
  std::string applied;
  int prepares = 0;
  int applies = 0;
  // Not owned: the object belongs to the list that AddSaveObject fills. Each Reset puts a new one
  // here, and after Release the pointer must not be used.
  GameSaveTextObject* object = nullptr;

 protected:
  void CreateSaveObjects() override {
    auto made = std::make_unique<GameSaveTextObject>();
    // Taken before the move, which leaves the unique_ptr empty.
    object = made.get();
    AddSaveObject(std::move(made));
  }
  void PrepareSave(ProfileSaveDescription& description) override {
    ++prepares;
    // An empty subtitle marks a description not filled in yet. The second save of the same game
    // finds it filled and so goes to the same folder, replacing the first save's text.
    if (description.subTitle.IsEmpty()) {
      description.title = u"Game";
      description.subTitle = u"Autosave";
      description.folder.folderName = "autosave.bin";
    }
    // Hands the value over before the object's Save runs: "first" here becomes the bytes
    // "TXT1first" in the file.
    object->text = value;
  }
  void ApplyLoadedValues() override {
    ++applies;
    applied = object->text;
  }
};

class GameSaveBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/game_save_base_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    manager_ = std::make_unique<KENGINE::ProfileSaveManagerPC>(root_ + "/user");
    gGameSaveObjectsAlive = 0;
    gGameSaveObjectsMade = 0;
  }
  void TearDown() override {
    // The manager ends before its directory is removed. The error_code overload keeps a failed
    // removal from throwing out of the teardown.
    manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void Finish() {
    // The tests read their delegates' counters after this wait and pump. A failed ASSERT here
    // leaves just this helper, not the calling test, which then goes on to its own checks.
    ASSERT_TRUE(manager_->WaitIdle(20000));
    manager_->Pump();
  }
  std::string root_;
  std::unique_ptr<KENGINE::ProfileSaveManagerPC> manager_;
};

TEST_F(GameSaveBaseTest, ItsPoolIsItsOwnAndResetMakesTheSaveObjectsAgain) {
  KCORE::PropertyPool* current = KCORE::PropertyPool::GetCurrent();
  {
    TextGameSave save;
    ASSERT_NE(save.GetSavePool(), nullptr);
    EXPECT_STREQ(save.GetSavePool()->GetName().c_str(), "Save");
    EXPECT_NE(save.GetSavePool(), current);
    EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), current);
    EXPECT_TRUE(save.GetSaveObjects().empty());

    save.Reset();
    ASSERT_EQ(save.GetSaveObjects().size(), 1u);
    save.Reset();
    ASSERT_EQ(save.GetSaveObjects().size(), 1u);
    EXPECT_EQ(gGameSaveObjectsMade, 2) << "made again";
    EXPECT_EQ(gGameSaveObjectsAlive, 1) << "the first one gone";

    save.EnterSavePool();
    EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), save.GetSavePool());
    save.LeaveSavePool();
    EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), current);

    save.Release();
    EXPECT_EQ(save.GetSavePool(), nullptr);
    EXPECT_TRUE(save.GetSaveObjects().empty());
    EXPECT_EQ(gGameSaveObjectsAlive, 0);
    // The manager is set so that the two refusals come from the Release and not from a lacking
    // manager, which is a reason for refusal of its own.
    save.SetSaveManager(manager_.get());
    int answers = 0;
    // A refusal adds 1 and a success would add 10, so a total of 2 stands for two refusals and
    // nothing else.
    EXPECT_FALSE(save.WriteSave([&](bool ok) { answers += ok ? 10 : 1; }));
    EXPECT_FALSE(save.ReadSave("autosave.bin", [&](bool ok) { answers += ok ? 10 : 1; }));
    EXPECT_EQ(answers, 2) << "refused at once after Release";
    save.Release();  // a second Release changes nothing
  }
  EXPECT_EQ(gGameSaveObjectsAlive, 0);
  EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), current);
}

TEST_F(GameSaveBaseTest, ASaveAndALoadGoThroughTheSaveManagerWithTheGamesHooks) {
  TextGameSave save;
  save.Reset();
  // Without a save manager: refused at once, nothing prepared.
  bool answered = true;
  // The flag starts out true, so finding it false proves that the delegate was called, and with a
  // failure.
  EXPECT_FALSE(save.WriteSave([&](bool ok) { answered = ok; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(save.prepares, 0);

  save.SetSaveManager(manager_.get());
  save.value = "first";
  int saved = 0;
  ASSERT_TRUE(save.WriteSave([&](bool ok) { saved += ok ? 1 : 100; }));
  Finish();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(save.GetDescription().folder.folderName, KCORE::String("autosave.bin"));
  save.value = "second";
  ASSERT_TRUE(save.WriteSave([&](bool ok) { saved += ok ? 1 : 100; }));
  Finish();
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(save.prepares, 2);

  // A second game save does the reading, so the text it applies must come from the file and not
  // from an object still in memory.
  TextGameSave again;
  again.Reset();
  again.SetSaveManager(manager_.get());
  EXPECT_FALSE(again.IsLoaded());
  int read = 0;
  ASSERT_TRUE(again.ReadSave("autosave.bin", [&](bool ok) {
    read += ok ? 1 : 100;
    EXPECT_EQ(again.IsLoaded(), ok) << "loaded before the delegate hears";
  }));
  Finish();
  EXPECT_EQ(read, 1);
  EXPECT_TRUE(again.IsLoaded());
  EXPECT_EQ(again.applies, 1);
  EXPECT_EQ(again.applied, "second");
  again.Reset();
  EXPECT_FALSE(again.IsLoaded());

  // A damaged file: the read fails, nothing is applied, not loaded.
  std::ofstream(root_ + "/user/autosave.bin/TEXT.TXT", std::ios::binary | std::ios::trunc) << "junk";
  int failed = 0;
  // The weights are turned round here: the expected failure adds 1, a success would add 100. The
  // count of applied loads stays at 1 from the good read above.
  ASSERT_TRUE(again.ReadSave("autosave.bin", [&](bool ok) { failed += ok ? 100 : 1; }));
  Finish();
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(again.applies, 1);
  EXPECT_FALSE(again.IsLoaded());
}

TEST_F(GameSaveBaseTest, AGameSaveGoneBeforeItsReadEndsIsNotCalledBack) {
  {
    TextGameSave save;
    save.Reset();
    save.SetSaveManager(manager_.get());
    save.value = "kept";
    ASSERT_TRUE(save.WriteSave(nullptr));
    Finish();
  }
  int calls = 0;
  {
    auto save = std::make_unique<TextGameSave>();
    save->Reset();
    save->SetSaveManager(manager_.get());
    // The counter lives outside the game save's scope, so a call made after the save's end would
    // be counted and not write to a dead variable.
    ASSERT_TRUE(save->ReadSave("autosave.bin", [&](bool) { ++calls; }));
  }
  Finish();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(gGameSaveObjectsAlive, 0);
}

}  // namespace
