// The editor's content sets: reading order by position then file name (each
// file once, whatever its position), categories fed by several sets, clamped
// look-ups, item fields as the engine narrows them, and refusals that name
// their file.

#include "kgame/editor/EditorContent.h"

#include "kcore/property/PropertyPool.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClient.h"
#include "kgame/editor/EditorContentLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using KGAME::EditorContentCatalogue;
using KGAME::EditorContentItem;
using KGAME::EditorContentSet;

// Writes the script text of one set. The name joins id and position, so a test can tell which set
// a category took its name from: id "walls" at position 2 gives "walls 2". The strings are pasted
// in unescaped, so an argument holding a quote would break the text.
std::string EdContentSetText(int position, const std::string& id, const std::string& category,
                             const std::string& items) {
  return "Set = { Position = " + std::to_string(position) + ", Category = \"" + category + "\", Id = \"" + id +
         "\", Name = \"" + id + " " + std::to_string(position) + "\", Items = {" + items + "} }";
}

// Each item ends in a comma, so several can be joined by plain string addition; Lua allows the
// comma after the last one. The geometry path starts with a capital "Geo/", while the catalogue
// keeps it in lower case, so look-ups by name must use "geo/".
std::string EdContentItemText(int saveId, const std::string& name) {
  return "{ SaveId = " + std::to_string(saveId) + ", Name = \"" + name + "\", Geometry = \"Geo/" + name +
         ".scne\", Icon = \"" + name + "_icon\" },";
}

// A set of one item named after its file, in category "props".
EditorContentSet EdContentOneItemSet(const std::string& file, int position) {
  EditorContentSet set;
  std::vector<std::string> errors;
  // The position doubles as the item's SaveId, so sets with a repeated position repeat the id too.
  // Callers therefore compare names or messages, not ids.
  const std::string text = EdContentSetText(position, "props", "Props", EdContentItemText(position, file));
  // A fatal gtest check cannot stand in a function that returns a value. A refused text is
  // recorded as a failure here and the set is still returned as ReadSet left it.
  EXPECT_TRUE(EditorContentCatalogue::ReadSet(text.data(), text.size(), file, &set, &errors)) << file;
  return set;
}

// The category is used without a null check, so callers assert the category count first. Items
// described by a track set are not in this list.
std::vector<std::string> EdContentPlaceableNames(const EditorContentCatalogue& catalogue, int category) {
  std::vector<std::string> names;
  for (const EditorContentItem* item : catalogue.GetCategory(category)->placeable) names.push_back(item->name);
  return names;
}

TEST(EditorContentTest, SetsAreReadOnceByPositionThenName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // in listing order
    std::vector<std::string> order;
  };
  // Positions 7 and 99998 count as in range and come first; the others follow in their own order
  // of position: -3, 0, 100000. Where positions are equal the file name decides, so y.ked precedes
  // z.ked although it was listed later, and neither is dropped.
  const Case cases[] = {
      {"distinct positions", {{"c.ked", 30}, {"a.ked", 10}, {"b.ked", 20}}, {"a.ked", "b.ked", "c.ked"}},
      {"repeated position", {{"z.ked", 5}, {"y.ked", 5}, {"x.ked", 1}}, {"x.ked", "y.ked", "z.ked"}},
      {"out of range after the rest",
       {{"big.ked", 100000}, {"zero.ked", 0}, {"mid.ked", 7}, {"neg.ked", -3}, {"top.ked", 99998}},
       {"mid.ked", "top.ked", "neg.ked", "zero.ked", "big.ked"}},
      {"all repeated", {{"b.ked", 0}, {"a.ked", 0}}, {"a.ked", "b.ked"}},
  };
  for (const Case& c : cases) {
    std::vector<EditorContentSet> sets;
    for (const auto& [file, position] : c.files) sets.push_back(EdContentOneItemSet(file, position));
    EditorContentCatalogue catalogue;
    catalogue.Apply(sets);
    // Fatal, since the next check reads category 0 through a pointer.
    ASSERT_EQ(catalogue.GetCategoryCount(), 1) << c.what;
    EXPECT_EQ(EdContentPlaceableNames(catalogue, 0), c.order) << c.what;
  }
}

TEST(EditorContentTest, RepeatedAndOutOfRangePositionsAreReported) {
  // a.ked sorts before b.ked, so b.ked is the one reported as repeating position 4. 99999 is just
  // past the range: 99998 still sorts among the valid positions in the test above.
  std::vector<EditorContentSet> sets = {EdContentOneItemSet("a.ked", 4), EdContentOneItemSet("b.ked", 4),
                                        EdContentOneItemSet("c.ked", 99999)};
  EditorContentCatalogue catalogue;
  catalogue.Apply(sets);
  // Joining the messages keeps the checks free of their order and number, and shows the whole list
  // when one fails.
  std::string all;
  for (const std::string& e : catalogue.GetErrors()) all += e + "\n";
  EXPECT_NE(all.find("b.ked: Position 4 repeats that of a.ked"), std::string::npos) << all;
  EXPECT_NE(all.find("c.ked: Position 99999 lies outside"), std::string::npos) << all;
}

TEST(EditorContentTest, CategoriesGatherSetsAndLookUpsClamp) {
  // The texts are not in position order: the ramps stand second but have position 1, so they must
  // become category 0. Sets are gathered by Id, which is why the fourth, with another Category,
  // still joins "walls" instead of making a third category.
  const std::string texts[] = {
      EdContentSetText(2, "walls", "Walls", EdContentItemText(21, "w1") + EdContentItemText(22, "w2")),
      EdContentSetText(1, "ramps", "Ramps", EdContentItemText(11, "r1") + EdContentItemText(12, "r2") +
                                              EdContentItemText(13, "r3")),
      EdContentSetText(3, "walls", "Walls", EdContentItemText(23, "w3")),
      EdContentSetText(4, "walls", "Items_from_track", EdContentItemText(91, "Track_Fence")),
  };
  // Sized up front, because ReadSet fills each element through its address.
  std::vector<EditorContentSet> sets(4);
  std::vector<std::string> errors;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(EditorContentCatalogue::ReadSet(texts[i].data(), texts[i].size(), "s" + std::to_string(i) + ".ked",
                                                &sets[static_cast<size_t>(i)], &errors));
  }
  // The fourth set describes objects of the tracks: none is placeable.
  EditorContentCatalogue catalogue;
  catalogue.Apply(sets);
  ASSERT_EQ(catalogue.GetCategoryCount(), 2);
  EXPECT_EQ(catalogue.GetCategory(0)->id, "ramps");
  EXPECT_EQ(catalogue.GetCategory(1)->name, "walls 2");  // the first set's
  // An item of the track is left out of the placeable list and the item count, yet it can still be
  // found by its SaveId.
  EXPECT_NE(catalogue.FindItemBySaveId(91), nullptr);
  EXPECT_EQ(EdContentPlaceableNames(catalogue, 1), (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ(catalogue.GetItemCount(1), 3);

  struct Case {
    int category, index;
    const char* name;
  };
  // Category and index are clamped separately. {99, 0} goes to the last category and keeps index
  // 0, giving "w1"; {99, 99} clamps both and gives "w3"; {-5, -5} falls back to the very first
  // item, "r1".
  const Case cases[] = {{99, 99, "w3"}, {-5, -5, "r1"}, {0, 99, "r3"}, {1, 1, "w2"}, {99, 0, "w1"}};
  for (const Case& c : cases) {
    const EditorContentItem* item = catalogue.GetItem(c.category, c.index);
    ASSERT_NE(item, nullptr) << c.category << "," << c.index;
    EXPECT_EQ(item->name, c.name) << c.category << "," << c.index;
  }
  // With no category at all there is nothing to clamp to, so the result is null and callers must
  // expect it.
  EXPECT_EQ(EditorContentCatalogue().GetItem(99, 99), nullptr);
}

TEST(EditorContentTest, FromTrackItemsAreMatchedByRecordName) {
  const std::string text =
      EdContentSetText(1, "walls", EditorContentCatalogue::kFromTrackCategory, EdContentItemText(91, "Track_Fence"));
  std::vector<EditorContentSet> sets(1);
  std::vector<std::string> errors;
  ASSERT_TRUE(EditorContentCatalogue::ReadSet(text.data(), text.size(), "t.ked", &sets[0], &errors));
  EditorContentCatalogue catalogue;
  catalogue.Apply(sets);
  EXPECT_EQ(catalogue.GetItemCount(0), 0);
  EditorContentItem* item = catalogue.FindItemBySaveId(91);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->geometry, "geo/track_fence.scne");
  const float centre[3] = {1, 2, 3}, half[3] = {4, 5, 6};
  // The order of these look-ups matters. Record 77 is unknown at first, a scene name that fits no
  // item leaves it unknown, and the matching name ties it to the item, after which the record
  // alone finds it.
  EXPECT_EQ(catalogue.FindItemByRecord(77), nullptr);
  EXPECT_EQ(catalogue.FindOrMatchItem(77, "geo/other.scne", centre, half), nullptr);
  EXPECT_EQ(catalogue.FindOrMatchItem(77, "geo/track_fence.scne", centre, half), item);
  EXPECT_EQ(catalogue.FindItemByRecord(77), item);
  // The match also stored the box passed with it in the item.
  EXPECT_EQ(item->boxHalfExtents[2], 6.0f);
}

TEST(EditorContentTest, ItemFieldsAsTheEngineReadsThem) {
  // The numbers are chosen to show each narrowing: fractions, a value too large for single
  // precision, a negative offset, and flags given as a number or as a boolean. The second item
  // leaves out fields to show their defaults.
  const std::string text = R"(Set = { Position = 3.9, Category = "c", Id = "i", Name = "n", Items = {
    { SaveId = 16777217, Name = "A", Geometry = "Data/Art/BOX.scne", Icon = "a", ExtraCost = 2.7,
      RotationOffset = -90, ExtraRadius = 1.5, AiObstacle = 0, ResetObstacle = 2, SnapCategories = {4, 5.9} },
    { SaveId = -7.8, Name = "B", Geometry = "b", Icon = "b", AiObstacle = true, RotationOffset = 180 },
  } })";
  EditorContentSet set;
  std::vector<std::string> errors;
  ASSERT_TRUE(EditorContentCatalogue::ReadSet(text.data(), text.size(), "f.ked", &set, &errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(set.position, 3);
  ASSERT_EQ(set.items.size(), 2u);
  const EditorContentItem& a = set.items[0];
  // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216 on the way to an
  // integer. Ids above 2^24 can therefore collide.
  EXPECT_EQ(a.saveId, 16777216);  // single precision
  EXPECT_EQ(a.geometry, "data/art/box.scne");
  EXPECT_EQ(a.extraCost, 2);
  // A negative offset becomes 0 and is not wrapped to 270.
  EXPECT_EQ(a.rotationOffset, 0);
  EXPECT_EQ(a.extraRadius, 1.5f);
  EXPECT_FALSE(a.aiObstacle);
  // Any nonzero number tested here counts as true: 2 sets the flag, as 0 cleared the one before.
  EXPECT_TRUE(a.resetObstacle);
  EXPECT_EQ(a.snapCategories, (std::vector<int>{4, 5}));
  const EditorContentItem& b = set.items[1];
  // Cut towards zero, not rounded down: -7.8 gives -7, not -8.
  EXPECT_EQ(b.saveId, -7);
  EXPECT_EQ(b.extraCost, 0);
  EXPECT_EQ(b.rotationOffset, 180);
  EXPECT_EQ(b.extraRadius, 0.0f);
  EXPECT_TRUE(b.aiObstacle);
  EXPECT_FALSE(b.resetObstacle);
}

TEST(EditorContentTest, RefusalsNameTheirFile) {
  const std::string good = EdContentItemText(1, "ok");
  struct Case {
    const char* what;
    std::string text;
    bool setKept;
    size_t itemsKept;
    const char* error;
  };
  // Items are numbered from 1 in the messages. A bad item costs only itself: in the first case the
  // good ones on both sides stay, so two are kept. A set lacking its own fields, or a script that
  // fails, refuses the whole text. The io case assigns a Set before it fails, so a chunk must run
  // to its end for its set to count.
  const Case cases[] = {
      {"item without Geometry",
       EdContentSetText(1, "i", "c", good + "{ SaveId = 2, Name = \"x\", Icon = \"x\" }," + good), true, 2,
       "bad.ked: item 2 has no Geometry"},
      {"item without SaveId", EdContentSetText(1, "i", "c", "{ Name = \"x\", Geometry = \"g\", Icon = \"x\" },"),
       true, 0, "bad.ked: item 1 has no SaveId"},
      {"item without Icon", EdContentSetText(1, "i", "c", "{ SaveId = 1, Name = \"x\", Geometry = \"g\" },"), true,
       0, "bad.ked: item 1 has no Icon"},
      {"item that is no table", EdContentSetText(1, "i", "c", "5," + good), true, 1, "bad.ked: item 1 is not a table"},
      {"set without Id", "Set = { Position = 1, Category = \"c\", Name = \"n\", Items = {" + good + "} }", false, 0,
       "bad.ked: the set has no Id"},
      {"set without Category", "Set = { Position = 1, Id = \"i\", Name = \"n\" }", false, 0,
       "bad.ked: the set has no Category"},
      {"no Set", "Other = {}", false, 0, "bad.ked: no table Set"},
      {"syntax error", "Set = {", false, 0, "bad.ked"},
      {"runtime error", "error('broken')", false, 0, "broken"},
      {"no io library", "Set = { Category = \"c\", Id = \"i\", Name = \"n\" } io.open('x', 'w')", false, 0,
       "bad.ked"},
      {"no os library", "os.exit(1)", false, 0, "bad.ked"},
      {"no debug library", "debug.sethook()", false, 0, "bad.ked"},
  };
  for (const Case& c : cases) {
    EditorContentSet set;
    std::vector<std::string> errors;
    EXPECT_EQ(EditorContentCatalogue::ReadSet(c.text.data(), c.text.size(), "bad.ked", &set, &errors), c.setKept)
        << c.what;
    EXPECT_EQ(set.items.size(), c.itemsKept) << c.what;
    // Exactly one message for each refusal, and fatal because the next line reads the first one.
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.what << ": " << errors[0];
  }
}

TEST(EditorContentTest, AChunkThatNeverEndsIsStoppedByTheCheck) {
  // A check that answers true at once ends the loop the first time the script asks it. The former
  // check is kept, since the setting outlives this test.
  const KCORE::ScriptStopCheck previous = KCORE::SetScriptStopCheck([] { return true; });
  KCORE::ClearScriptStopped();
  const std::string text = "while true do end";
  EditorContentSet set;
  std::vector<std::string> errors;
  const bool read = EditorContentCatalogue::ReadSet(text.data(), text.size(), "loop.ked", &set, &errors);
  // Read before the flag is cleared below. The former check is also put back before any assertion,
  // so a failure cannot leave later tests with scripts that stop at once.
  const bool stopped = KCORE::WasScriptStopped();
  KCORE::SetScriptStopCheck(previous);
  KCORE::ClearScriptStopped();
  EXPECT_FALSE(read);
  EXPECT_TRUE(stopped);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("loop.ked"), std::string::npos) << errors[0];
}

TEST(EditorContentTest, FolderReadsOnlyItsOwnContentFiles) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("editor-content-" + std::to_string(::getpid()));
  fs::create_directories(folder / "sub");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the folder is read.
  const auto write = [&](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  write(folder / "b.ked", EdContentSetText(20, "props", "Props", EdContentItemText(2, "second")));
  write(folder / "a.ked.lua", EdContentSetText(10, "props", "Props", EdContentItemText(1, "first")));
  write(folder / "notes.txt", EdContentSetText(5, "props", "Props", EdContentItemText(9, "text file")));
  write(folder / "sub" / "c.ked", EdContentSetText(1, "props", "Props", EdContentItemText(8, "nested")));
  // The broken set shares the Id "props", so it adds no category of its own, and its only item is
  // refused, so it adds no name either. Only its message remains.
  write(folder / "broken.ked", "Set = { Position = 3, Category = \"c\", Id = \"props\", Name = \"n\", Items = {"
                               "{ SaveId = 3, Name = \"x\", Icon = \"x\" } } }");
  EditorContentCatalogue catalogue;
  const bool listed = catalogue.LoadFolder(folder.string().c_str());
  std::error_code ignored;
  // Removed before the assertions, so a failed one leaves no folder behind. The error code form
  // keeps a failed removal from throwing.
  fs::remove_all(folder, ignored);
  ASSERT_TRUE(listed);
  ASSERT_EQ(catalogue.GetCategoryCount(), 1);
  EXPECT_EQ(EdContentPlaceableNames(catalogue, 0), (std::vector<std::string>{"first", "second"}));
  // One message in all: the text file and the nested set are passed over without being reported.
  ASSERT_EQ(catalogue.GetErrors().size(), 1u);
  EXPECT_NE(catalogue.GetErrors()[0].find("broken.ked: item 1 has no Geometry"), std::string::npos)
      << catalogue.GetErrors()[0];

  // The folder was removed above, so this path cannot be listed. The failed load also empties the
  // catalogue of what it held before.
  EXPECT_FALSE(catalogue.LoadFolder((folder / "gone").string().c_str()));
  EXPECT_EQ(catalogue.GetCategoryCount(), 0);
}

// The sample content: two categories whose items all point at scenes the
// sample records hold.
TEST(EditorContentTest, SampleContentLoadsCleanly) {
  EditorContentCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFolder(KLIB_TEST_DATA_DIR "/editor_advanced"));
  // gtest builds the message only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(catalogue.GetErrors().empty()) << catalogue.GetErrors().front();
  ASSERT_EQ(catalogue.GetCategoryCount(), 2);
  EXPECT_EQ(catalogue.GetCategory(0)->name, "Barriers");
  EXPECT_EQ(catalogue.GetCategory(0)->fromTrack.size(), 1u);
  EXPECT_EQ(catalogue.GetItemCount(1), 2);
#ifdef KLIB_SAMPLE_RECORDS_DIR
  // Compiled only where the build names the sample records' folder; without it the scenes'
  // existence is not checked.
  for (const EditorContentItem* item : catalogue.AllItems()) {
    EXPECT_TRUE(std::filesystem::exists(std::string(KLIB_SAMPLE_RECORDS_DIR) + "/" + item->geometry)) << item->geometry;
  }
#endif
}

// The component reads its flag and its folder at Init and loads the sets
// there; a folder that cannot be listed leaves an empty catalogue.
TEST(EditorContentTest, LoaderComponentLoadsItsFolderAtInit) {
  struct Case {
    const char* folder;
    bool editorMode;
    int categories;
  };
  const Case cases[] = {{KLIB_TEST_DATA_DIR "/editor_advanced", true, 2},
                        {KLIB_TEST_DATA_DIR "/no_such_folder", false, 0}};
  for (const Case& c : cases) {
    KCORE::PropertyPool pool;
    // Made current before the client is built and reset only after the inner block has destroyed
    // it, so the pool stays current for the client's whole life.
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      auto client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
      // Both values must be in the pool before Init. Their paths are the client's own path,
      // "Client", followed by the relative path given to the loader.
      pool.SetValue(KCORE::PropertyPath("Client.AdvancedMode.EditorContentLoader.InEditorMode"), c.editorMode);
      pool.SetValue(KCORE::PropertyPath("Client.AdvancedMode.EditorContentLoader.Folder"), KCORE::String(c.folder));
      auto* loader = new KGAME::EditorContentLoader(client.get(), KCORE::PropertyPath(),
                                                    KCORE::PropertyPath("AdvancedMode.EditorContentLoader"));
      loader->Init();
      EXPECT_EQ(loader->IsInEditorMode(), c.editorMode) << c.folder;
      EXPECT_EQ(loader->GetFolder(), c.folder);
      EXPECT_EQ(loader->GetCategoryCount(), c.categories) << c.folder;
      if (c.categories > 0) {
        ASSERT_NE(loader->FindItemBySaveId(150), nullptr);
        // Both indices clamp, so this is the last item of the last category.
        EXPECT_EQ(loader->GetItem(99, 99)->name, "Van");
      }
      loader->Release();
    }
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
}

}  // namespace
