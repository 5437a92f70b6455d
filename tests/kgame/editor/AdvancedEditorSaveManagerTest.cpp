// The editor's save: which objects go into which list (turned-only objects
// too, deletion over a move), the empty record's size, a round trip through
// the profile save manager into a freshly loaded level and a fresh objects
// manager, loads that replace rather than add, and damaged saves refused by
// name without touching the objects, which change only when the load's
// completion runs on the pumping thread.

#include "kgame/editor/AdvancedEditorSaveManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kengine/profile/HeldSaveObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/CityRecords.h"
#include "kgame/editor/EditorLevelFixture.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KENGINE::ProfileSaveManagerPC;
using KGAME::AdvancedEditorSaveManager;
using KGAME::EditorObject;
using KGAME::EditorObjectsManager;
namespace City = KGAME::City;

// This folder name is used for the save, for the load and in the path from SaveFile, so all three
// have to use the one constant.
constexpr const char* kFolder = "EditorWork";

// Each test gets a temporary directory of its own, a profile save manager that writes under it,
// and a save manager joined to the base fixture's objects manager and catalogue. Requests are
// worked off on another thread and answered only in Pump, so the helpers first wait for idle and
// then pump on the test's thread.
class EditorSave : public editor_test::EditorLevelFixture {
 public:
  void SetUp() override {
    EditorLevelFixture::SetUp();
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/editor_save_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    profile_ = std::make_unique<ProfileSaveManagerPC>(root_ + "/Saves");
    Connect();
    ASSERT_EQ(manager->WrapLevelObjects(catalogue), 2u);
    manager->SyncObjects();
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    profile_.reset();
    saves_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    EditorLevelFixture::TearDown();
  }
  // Builds a new save manager each time, so a test that dropped the old one, or replaced the
  // objects manager or the profile save manager, calls this again before its next save or load.
  void Connect() {
    saves_ = std::make_unique<AdvancedEditorSaveManager>();
    saves_->SetObjectsManager(manager.get());
    saves_->SetCatalogue(&catalogue);
    saves_->SetProfileSaveManager(profile_.get());
  }
  EditorObject* Yard(const char* name) { return manager->FindByTrackId(KCORE::Crc32String(name)); }
  const KGAME::EditorContentItem* Crate() { return catalogue.FindItemBySaveId(101); }

  // The completion writes to a local by reference, so Finish has to pump it before this returns.
  // The result starts as false, so a completion that never ran counts as a failed save.
  bool SaveWork() {
    KENGINE::ProfileSaveDescription description;
    description.folder.folderName = kFolder;
    bool result = false;
    EXPECT_NE(saves_->RequestSave(description, [&](bool ok) { result = ok; }), 0u);
    Finish();
    return result;
  }
  // The result is a member because with pump set to false the completion runs after this has
  // returned, when a local would be gone. In that case the return value is still the false set at
  // the start. EXPECT is used since ASSERT can't return from a function with a result.
  bool LoadWork(bool pump = true) {
    loadResult_ = false;
    EXPECT_NE(saves_->RequestLoad(kFolder, [this](bool ok) { loadResult_ = ok; }), 0u);
    EXPECT_TRUE(profile_->WaitIdle(20000));
    if (pump) profile_->Pump();
    return loadResult_;
  }
  void Finish() {
    ASSERT_TRUE(profile_->WaitIdle(20000));
    profile_->Pump();
  }
  std::string SaveFile() const { return root_ + "/Saves/" + kFolder + "/" + AdvancedEditorSaveManager::kFileName; }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Everything a player sees of the objects: each shown object's kind,
  // identity and transform, in a fixed order.
  using Seen = std::tuple<int, uint32_t, float, float, float>;
  // Passing false to CollectObjects leaves deleted objects out. Sorting makes lists from two
  // different managers comparable whatever order they collect in, and it compares only the first
  // half of each pair because the matrices are there to be checked, not ordered.
  std::vector<std::pair<Seen, Matrix4>> Shown() const {
    std::vector<EditorObject*> objects;
    manager->CollectObjects(&objects, false);
    std::vector<std::pair<Seen, Matrix4>> shown;
    for (const EditorObject* o : objects) {
      shown.push_back({{o->item->saveId, o->trackId, o->position.x, o->position.y, o->position.z},
                       EditorObjectsManager::GetTransform(*o)});
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return shown;
  }

  std::string root_;
  std::unique_ptr<ProfileSaveManagerPC> profile_;
  std::unique_ptr<AdvancedEditorSaveManager> saves_;
  bool loadResult_ = false;
};

TEST_F(EditorSave, EveryChangedObjectGoesIntoExactlyOneList) {
  // The expected counts are for the three lists in turn. A moved and then deleted object counts as
  // 0, 0, 1, since the deletion alone is kept, and an added and then deleted one as 0, 0, 0, since
  // the level never had it.
  struct Case {
    const char* name;
    std::function<void(EditorSave&)> edit;
    size_t added, changed, deleted;
  } cases[] = {
      {"nothing", [](EditorSave&) {}, 0, 0, 0},
      {"moved", [](EditorSave& t) { t.manager->MoveObject(t.Yard("0.yard_a"), {1, 0, 0}); }, 0, 1, 0},
      {"turned only",
       [](EditorSave& t) { t.manager->TurnObjectWorld(t.Yard("0.yard_a"), {0, 1, 0}, 0.5f); }, 0, 1, 0},
      {"deleted", [](EditorSave& t) { t.manager->DeleteObject(t.Yard("0.yard_b")); }, 0, 0, 1},
      {"moved, then deleted",
       [](EditorSave& t) {
         t.manager->MoveObject(t.Yard("0.yard_b"), {0, 0, 4});
         t.manager->DeleteObject(t.Yard("0.yard_b"));
       },
       0, 0, 1},
      {"added", [](EditorSave& t) { t.manager->CreateObject(t.Crate(), Matrix4::Translation({0, 0, 60})); }, 1, 0,
       0},
      {"added, then deleted",
       [](EditorSave& t) { t.manager->DeleteObject(t.manager->CreateObject(t.Crate(), Matrix4())); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Without this the edits would pile up, and the deletion from one case would still be counted
    // in the next.
    manager->RestoreLevelState();
    c.edit(*this);
    const City::EditorTrack record = saves_->BuildRecord();
    EXPECT_EQ(record.newObjects.size(), c.added) << c.name;
    EXPECT_EQ(record.transformedObjects.size(), c.changed) << c.name;
    EXPECT_EQ(record.deletedObjects.size(), c.deleted) << c.name;
    // The manager counts by itself what would be saved, and the sum of the lists has to agree with
    // it, so an object in two lists or in none shows up here.
    EXPECT_EQ(manager->CountSavedObjects(), c.added + c.changed + c.deleted) << c.name;
    EXPECT_TRUE(record.blocks.empty());
    EXPECT_EQ(record.flags, 0u);
  }
}

TEST_F(EditorSave, ASaveWithoutChangesIsSixtyBytes) {
  ASSERT_TRUE(SaveWork());
  // Opening with ate puts the position at the end, so tellg gives the file's size. A file that
  // didn't open gives -1, which becomes a huge number and fails the comparison.
  std::ifstream in(SaveFile(), std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<size_t>(in.tellg()), 60u);
}

TEST_F(EditorSave, AFreshManagerOnTheReloadedLevelShowsTheSameObjects) {
  // Turns about two axes, a move, a deletion, and two added objects, one of
  // them turned about two axes as well.
  EditorObject* yardA = Yard("0.yard_a");
  manager->MoveObject(yardA, {2, 1, -3});
  manager->TurnObjectWorld(yardA, {0, 1, 0}, 0.8f);
  manager->TurnObjectLocal(yardA, {1, 0, 0}, 0.3f);
  manager->DeleteObject(Yard("0.yard_b"));
  EditorObject* crate = manager->CreateObject(Crate(), Matrix4::Translation({4, 0, 60}));
  manager->TurnObjectWorld(crate, {0, 0, 1}, -0.6f);
  manager->TurnObjectLocal(crate, {0, 1, 0}, 1.9f);
  manager->CreateObject(Crate(), Matrix4::RotationY(0.25f) * Matrix4::Translation({-4, 0, 60}));
  manager->SyncObjects();
  const auto before = Shown();
  // Two level objects and two added crates, less the deleted one, make three.
  ASSERT_EQ(before.size(), 3u);
  ASSERT_TRUE(SaveWork());

  // The next run: the level loads anew, a new objects manager wraps it, and
  // a new save manager over a new profile save manager loads the save.
  saves_.reset();
  // The old manager goes before the scene objects it wrapped are destroyed. The new one is made
  // only after Load, so nothing but the file carries the edits over.
  manager.reset();
  profile_ = std::make_unique<ProfileSaveManagerPC>(root_ + "/Saves");
  set_->DestroyObjects();
  Load();
  manager = std::make_unique<EditorObjectsManager>(set_.get());
  manager->SetGroundProbe([](const Vector3&) { return 0.0f; });
  ASSERT_EQ(manager->WrapLevelObjects(catalogue), 2u);
  manager->SyncObjects();
  Connect();
  ASSERT_TRUE(LoadWork()) << saves_->GetLoadError();
  EXPECT_TRUE(saves_->IsLoaded());
  EXPECT_TRUE(saves_->GetLoadedEvent().IsSet());

  const auto after = Shown();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // Kind, identity and position have to come back exactly, while the rotation may differ by up
    // to 1e-4 in each matrix element.
    const auto& [id, track, x, y, z] = before[i].first;
    EXPECT_EQ(std::get<0>(after[i].first), id);
    EXPECT_EQ(std::get<1>(after[i].first), track);
    EXPECT_EQ(std::get<2>(after[i].first), x);
    EXPECT_EQ(std::get<3>(after[i].first), y);
    EXPECT_EQ(std::get<4>(after[i].first), z);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        EXPECT_NEAR(after[i].second(row, column), before[i].second(row, column), 1e-4f)
            << "object " << i << " row " << row << " column " << column;
      }
    }
  }
  // A deleted level object can still be found by its track id; it is only marked and has lost its
  // scene object.
  EXPECT_TRUE(Yard("0.yard_b")->deleted);
  EXPECT_EQ(Yard("0.yard_b")->sceneObject, nullptr);
  // Every shown object has its scene object where the record says.
  std::vector<EditorObject*> shown;
  manager->CollectObjects(&shown, false);
  for (const EditorObject* o : shown) {
    ASSERT_NE(o->sceneObject, nullptr);
    EXPECT_EQ(o->sceneObject->placement.GetTranslation(), o->position);
  }
  EXPECT_EQ(manager->GetBudget(), TableBudget());
  EXPECT_EQ(manager->CountSavedObjects(), 4u) << "two added, one changed, one deleted";

  // Loading the same save again replaces the state instead of adding to it.
  manager->CreateObject(Crate(), Matrix4::Translation({0, 0, 90}));
  ASSERT_TRUE(LoadWork());
  const auto again = Shown();
  ASSERT_EQ(again.size(), before.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].first, after[i].first);
  EXPECT_EQ(manager->GetBudget(), TableBudget());
}

TEST_F(EditorSave, TheObjectsChangeOnlyWhenTheCompletionRunsOnThePumpingThread) {
  manager->MoveObject(Yard("0.yard_a"), {0, 0, 3});
  ASSERT_TRUE(SaveWork());
  manager->RestoreLevelState();
  // Taken after the restore, so the offset of 3 seen at the end can come only from the loaded
  // record.
  const Vector3 home = Yard("0.yard_a")->position;
  // The worker has finished reading when this returns, but the completion hasn't run. The returned
  // value says nothing yet and is ignored.
  LoadWork(false);
  EXPECT_EQ(Yard("0.yard_a")->position, home) << "the worker thread changed nothing";
  EXPECT_FALSE(saves_->IsLoaded());
  profile_->Pump();
  EXPECT_TRUE(saves_->IsLoaded());
  EXPECT_EQ(Yard("0.yard_a")->position, home + Vector3(0, 0, 3));
}

// The editor's save object destroyed (the editor closed) while its save or
// load waits behind another request: the file keeps the last save whole and
// no record is applied to the objects.
TEST_F(EditorSave, ClosingTheEditorWithASaveOrLoadPendingLeavesFileAndObjectsAlone) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "load");
    manager->RestoreLevelState();
    manager->MoveObject(Yard("0.yard_a"), {0, 0, 3});
    ASSERT_TRUE(SaveWork());
    const std::string old = ReadFile(SaveFile());
    ASSERT_FALSE(old.empty());
    // The file holds the move by 3 and the objects have since been moved by 5 more. A save that
    // slipped through would change the file, and a load that slipped through would change the
    // objects, so either one is noticed.
    manager->MoveObject(Yard("0.yard_a"), {0, 0, 5});
    const auto shown = Shown();

    // Declared before the blocker, which keeps a pointer to it, so it is also destroyed after it.
    profile_test::ProfileSaveHolds holds;
    profile_test::ProfileSaveBlocker blocker("GATE.BIN", &holds);
    KENGINE::ProfileSaveDescription gate;
    gate.folder.namePrefix = "Gate";
    gate.createNewFolder = true;
    // The gate's save occupies the worker until release is set, so the editor's request below has
    // to wait in the queue.
    ASSERT_NE(profile_->Save(gate, {&blocker}, [](bool) {}), 0u);
    profile_->Pump();  // the gate's job goes to the worker when the ring is polled
    ASSERT_TRUE(holds.entered.Wait(20000));
    bool answered = false;
    if (save) {
      KENGINE::ProfileSaveDescription description;
      description.folder.folderName = kFolder;
      ASSERT_NE(saves_->RequestSave(description, [&](bool) { answered = true; }), 0u);
    } else {
      ASSERT_NE(saves_->RequestLoad(kFolder, [&](bool) { answered = true; }), 0u);
    }
    // The save manager goes while its request is still queued; only then is the gate opened, and
    // Finish lets the queue run out.
    saves_.reset();
    holds.release.Set();
    Finish();

    EXPECT_FALSE(answered);
    EXPECT_EQ(ReadFile(SaveFile()), old);
    EXPECT_EQ(Shown(), shown);
    // The next pass begins with SaveWork, which needs a save manager again.
    Connect();
  }
}

TEST_F(EditorSave, DamagedSavesAreRefusedByNameAndChangeNothing) {
  manager->CreateObject(Crate(), Matrix4::Translation({0, 0, 60}));
  ASSERT_TRUE(SaveWork());
  std::string good;
  {
    std::ifstream in(SaveFile(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The 60 bytes of an empty record and 28 for the one added object. The offsets below rely on
  // this layout: the count at byte 28, the object from byte 32, its location from byte 36.
  ASSERT_EQ(good.size(), 60u + 28u);
  // This move is not in the file, so a refused load that still applied the record or reset the
  // level would change what Shown returns.
  manager->MoveObject(Yard("0.yard_a"), {0, 0, 1});
  manager->SyncObjects();
  const auto before = Shown();
  std::string wrongTag = good;
  wrongTag[0] = 'X';
  std::string countTooLarge = good;
  // Numbers are stored with the highest byte first, so the count of 1 becomes 0x7F000001, far more
  // objects than the file has bytes for.
  countTooLarge[8 + 12 + 8] = 0x7F;  // the new objects' count
  // The added object's location x (after the id) as a NaN, and as 1e7.
  std::string notANumber = good, farOut = good;
  // The length is given because the bytes contain zeros, at which a plain literal would end.
  notANumber.replace(8 + 12 + 12 + 4, 4, std::string("\x7F\xC0\x00\x00", 4));
  farOut.replace(8 + 12 + 12 + 4, 4, std::string("\x4B\x18\x96\x80", 4));
  // The cut at 40 bytes falls inside the added object, which covers bytes 32 to 59. The trailing
  // bytes follow a record that is whole, so the reader also has to notice that the data goes on
  // after its end.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, 40)},
      {"another tag", wrongTag},
      {"a count past the bytes", countTooLarge},
      {"trailing bytes", good + "xx"},
      {"a location that is not a number", notANumber},
      {"a location far outside the world", farOut},
  };
  for (const Case& c : cases) {
    {
      // The inner block closes the stream, so the bytes are in the file before the worker reads
      // it.
      std::ofstream out(SaveFile(), std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    EXPECT_FALSE(LoadWork()) << c.name;
    EXPECT_NE(saves_->GetLoadError().find("save.bin"), std::string::npos) << c.name << ": " << saves_->GetLoadError();
    EXPECT_EQ(Shown(), before) << c.name;
  }
}

TEST_F(EditorSave, ASaveNotPreparedOnTheMainThreadIsRefused) {
  KENGINE::ProfileSaveDescription description;
  description.folder.folderName = kFolder;
  // Starts as true, so the false checked below must have come from the completion.
  bool result = true;
  // Handing the save object straight to the profile save manager goes around RequestSave, so no
  // record was prepared for it. The request is still accepted with a nonzero id; the refusal
  // arrives through the completion, and no file is left.
  ASSERT_NE(profile_->Save(description, {saves_.get()}, [&](bool ok) { result = ok; }), 0u);
  Finish();
  EXPECT_FALSE(result);
  EXPECT_FALSE(std::filesystem::exists(SaveFile()));
  // With no profile save manager connected, a request is turned down at once with the id 0.
  AdvancedEditorSaveManager alone;
  EXPECT_EQ(alone.RequestSave(description), 0u) << "no profile save manager";
  EXPECT_EQ(alone.RequestLoad(kFolder), 0u);
}

}  // namespace
