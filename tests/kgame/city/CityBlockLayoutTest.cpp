// The block database's table and lookups, and the city built from a block
// list: cells and placements, the loop walk's headings, background rings.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/BlockDatabaseComponent.h"
#include "kgame/city/CityBlockLayout.h"

namespace {

using KGAME::BlockConnection;
using KGAME::BlockDatabase;
using KGAME::BlockDescription;
using KGAME::CityBlockLayout;
using KGAME::CityScene;
using KGAME::City::Block;
using KGAME::City::EditorTrack;

// Loads the sample block table afresh for each test, so a test may try to change db_ without
// affecting the next. A track is a flat list of blocks on a grid eight cells wide, where x is the
// column and y the row. The world position of a cell follows from squares of 264 units, with y
// growing towards negative z.
class CityLayoutTest : public testing::Test {
 protected:
  void SetUp() override {
    // ASSERT stops a test whose table did not load. The tests dereference FindBlock results
    // directly, so an empty table would crash them instead of naming the cause.
    std::string error;
    ASSERT_TRUE(db_.LoadFile(KLIB_TEST_DATA_DIR "/city/BlockDatabase.txt", &error)) << error;
  }
  // An empty grid with the given blocks {x, y, id, rotation}.
  static EditorTrack Grid(std::initializer_list<std::array<int, 4>> blocks) {
    // Cells that are not listed keep what NewCityTrack put there, which builds no scene. The index
    // is x + 8 * y, so {4, 4, ...} lands in entry 36.
    EditorTrack track = EditorTrack::NewCityTrack();
    for (const auto& b : blocks) {
      track.blocks[b[0] + 8 * b[1]] = Block{static_cast<uint8_t>(b[2]), static_cast<uint8_t>(b[3])};
    }
    return track;
  }
  // Ids from the sample table. The tests depend on their sizes and roads as well as their names:
  // the avenue is three cells long, while the straight is a single cell.
  static constexpr int kStraight = 10, kCorner = 11, kStart = 13, kAvenue = 15, kRamp = 21, kFiller = 1;
  BlockDatabase db_;
};

// Pins the contents of the sample table that the other tests build on. If the data file gains or
// loses a block, the count of 11 has to change here and in the refusal test.
TEST_F(CityLayoutTest, SampleTableOffersTheThreeLookups) {
  EXPECT_EQ(db_.BlockCount(), 11u);
  const BlockDescription* avenue = db_.FindBlock(kAvenue);
  ASSERT_NE(avenue, nullptr);
  EXPECT_EQ(avenue->name, "EDITOR_BLOCK_AVENUE");
  EXPECT_EQ(avenue->size, 3u);
  EXPECT_EQ(avenue->contentPack, 1u);
  EXPECT_EQ(avenue->cells.size(), 3u);
  EXPECT_EQ(avenue->set->key, "EDITOR_SET_BOROUGHS_BASE");
  EXPECT_EQ(db_.FindBlock(99), nullptr);
  ASSERT_NE(db_.FindGroup("Downtown"), nullptr);
  EXPECT_EQ(db_.FindGroup("downtown"), nullptr) << "whole-text comparison";
  const KGAME::BlockSet* background = db_.FindSet("Boroughs", "Background");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->blocks.size(), 3u);
  EXPECT_EQ(db_.FindSet("Downtown", "Background"), nullptr);
  EXPECT_EQ(db_.FindBlock(kStart)->start, 1u);
}

// A refused text must leave the previous table whole. The cases run one after another on the same
// db_, so damage left by one would also show in the count checked for the next.
TEST_F(CityLayoutTest, BadTablesAreRefusedWithTheirLineAndChangeNothing) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"group G\nset S K\nblock 1 A scene=a cells=-\nblock 1 B scene=b cells=-", "line 4: block id 1 is used twice"},
      {"block 1 A scene=a cells=-", "line 1: a block before any set"},
      {"group G\nset S K\nblock 256 A scene=a cells=-", "line 3: a block needs an id"},
      {"group G\nset S K\nblock 2 A scene=a size=4 cells=-", "size must be 1 to 3"},
      {"group G\nset S K\nblock 2 A scene=a cells=up:street", "unknown side"},
      {"group G\nset S K\nblock 2 A scene=a cells=north", "is not side:type"},
      {"group G\nset S K\nblock 2 A scene=a cells=-|-|-|-|-", "more than four cells"},
      {"group G\nset S K\nblock 2 A cells=-", "no scene"},
      {"group G\nset S K\nblock 2 A scene=a pack=-1 cells=-", "bad pack"},
      {"group G\nset S\n", "line 2: a set needs a name and a key"},
      {"group G\nstreet", "unknown entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(db_.LoadText(c.text, &error));
    // Searches for part of the message, since some cases give the line number with the reason and
    // others the reason alone.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(db_.BlockCount(), 11u);
    EXPECT_NE(db_.FindBlock(kStraight), nullptr);
  }
  std::string error;
  EXPECT_FALSE(db_.LoadFile("/nonexistent/blocks.txt", &error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

TEST_F(CityLayoutTest, EmptyOrUnknownBlocksPlaceNothing) {
  EXPECT_TRUE(KGAME::BuildCityScenes(EditorTrack::NewCityTrack(), db_).empty());
  EXPECT_TRUE(KGAME::BuildCityScenes(EditorTrack{}, db_).empty());
  EXPECT_TRUE(KGAME::BuildCityScenes(Grid({{2, 2, 99, 0}}), db_).empty());
  // A short list (a track upgraded from an old event) reaches only its cells.
  EditorTrack shortList;
  // The list has two entries instead of 64, for cells (0, 0) and (1, 0). A build that read the
  // full grid regardless of the list's length would run past its end.
  shortList.blocks = {Block{kStraight, 4}, Block{kStraight, 0}};
  EXPECT_EQ(KGAME::BuildCityScenes(shortList, db_).front().name, "data/city/blocks/straight.scne");
}

TEST_F(CityLayoutTest, LoneBlockAndItsRing) {
  // Uses the corner cell on purpose: three of its four diagonal neighbours lie outside the grid,
  // and background is expected there too.
  const std::vector<CityScene> scenes = KGAME::BuildCityScenes(Grid({{0, 0, kStraight, 0}}), db_);
  ASSERT_EQ(scenes.size(), 5u) << "the block and the four diagonal background cells";
  const KCORE::Vector3 at = scenes[0].placement.GetTranslation();
  // The scene stands at the centre of its cell: 0.5 * 264 = 132 along x, and the same distance
  // along negative z for row 0.
  EXPECT_EQ(at.x, 132.0f);
  EXPECT_EQ(at.y, 0.0f);
  EXPECT_EQ(at.z, -132.0f);
  EXPECT_EQ(scenes[0].heading, 1u);
  EXPECT_EQ(scenes[0].name, "data/city/blocks/straight.scne");
  // Only the diagonals see a neighbour with a set; they get borough fillers.
  const std::vector<std::pair<float, float>> expected = {{-132, 132}, {396, 132}, {-132, -396}, {396, -396}};
  // Starts at 1 because the placed block comes first in the list and the background follows it.
  for (size_t i = 1; i < scenes.size(); ++i) {
    const KCORE::Vector3 p = scenes[i].placement.GetTranslation();
    EXPECT_EQ(std::make_pair(p.x, p.z), expected[i - 1]) << i;
    EXPECT_TRUE(scenes[i].name == "data/city/blocks/filler_boroughs1.scne" ||
                scenes[i].name == "data/city/blocks/filler_boroughs2.scne" ||
                scenes[i].name == "data/city/blocks/filler_downtown1.scne")
        << scenes[i].name;
  }
}

// The background is drawn at random, yet the result must depend on the block list alone, so that
// building one track twice gives equal scenes in equal order.
TEST_F(CityLayoutTest, SameListGivesTheSameCityTwice) {
  const EditorTrack track = Grid({{1, 1, kStart, 0}, {1, 0, kCorner, 0}, {4, 4, kAvenue, 1}, {6, 6, kStraight, 2}});
  const std::vector<CityScene> first = KGAME::BuildCityScenes(track, db_);
  const std::vector<CityScene> second = KGAME::BuildCityScenes(track, db_);
  // The track places four blocks, so a fifth scene proves that background was added and that the
  // comparison below covers it.
  EXPECT_GT(first.size(), 4u);
  EXPECT_EQ(first, second);
  // The rotations of the background vary with the seed: not all alike.
  std::map<float, int> turns;
  // For a turn about the vertical axis this element is the cosine of the angle. Quarter turns to
  // either side both come out near zero, so the map can hold fewer keys than there are rotations.
  for (const CityScene& s : first) ++turns[s.placement(0, 0)];
  EXPECT_GT(turns.size(), 1u);
}

// Shows how rotation lays out a block longer than one cell. From the anchor cell, rotation 0
// extends towards higher y, 1 towards lower x, 2 towards lower y and 3 towards higher x. The scene
// is placed at the centre of the last cell covered, not at the anchor.
TEST_F(CityLayoutTest, LongBlocksCoverTheirCellsAndPlaceBySize) {
  struct Case {
    int x, y, id, rotation;
    std::vector<std::pair<int, int>> cells;
    float worldX, worldZ;
  };
  const Case cases[] = {
      {4, 4, kAvenue, 1, {{4, 4}, {3, 4}, {2, 4}}, 660, -1188},
      {4, 4, kAvenue, 0, {{4, 4}, {4, 5}, {4, 6}}, 1188, -1716},
      {2, 5, 14, 2, {{2, 5}, {2, 4}}, 660, -1188},
      {2, 5, 14, 3, {{2, 5}, {3, 5}}, 924, -1452},
      {0, 0, kStraight, 3, {{0, 0}}, 132, -132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.id << " rotation " << c.rotation);
    // A fresh layout for each case, because AddBlockCells appends and the checks below index cells
    // from zero.
    CityBlockLayout layout;
    layout.AddBlockCells(c.x, c.y, c.rotation, *db_.FindBlock(static_cast<uint8_t>(c.id)));
    // ASSERT rather than EXPECT: the loop indexes the layout's cells by the expected count and
    // would read past the end if fewer were added.
    ASSERT_EQ(layout.Cells().size(), c.cells.size());
    for (size_t k = 0; k < c.cells.size(); ++k) {
      EXPECT_EQ(std::make_pair(layout.Cells()[k].x, layout.Cells()[k].y), c.cells[k]) << k;
      EXPECT_EQ(layout.Cells()[k].setIndex, 1);
    }
    const CityScene scene = KGAME::PlaceCityBlock(c.x, c.y, c.rotation, *db_.FindBlock(static_cast<uint8_t>(c.id)), layout);
    EXPECT_EQ(scene.placement.GetTranslation().x, c.worldX);
    EXPECT_EQ(scene.placement.GetTranslation().z, c.worldZ);
  }
}

// A cell with a single connection is a dead end that the loop walk could not leave, so
// CompleteConnections adds a second one. The added type is a street whatever the first one is.
// North is paired with south and south with north, west gets north and east gets south. The result
// lists the sides in the order north, east, south, west.
TEST_F(CityLayoutTest, SingleConnectionsAreCompletedWithAStreet) {
  struct Case {
    BlockConnection only;
    std::vector<BlockConnection> completed;
  };
  const Case cases[] = {
      {{"west", "lane"}, {{"north", "street"}, {"west", "lane"}}},
      {{"east", "lane"}, {{"east", "lane"}, {"south", "street"}}},
      {{"north", "x"}, {{"north", "x"}, {"south", "street"}}},
      {{"south", "x"}, {{"north", "street"}, {"south", "x"}}},
  };
  for (const Case& c : cases) {
    BlockDescription block;
    // One cell with one connection. Rotation 0 below keeps the side as written, so the expected
    // lists need no turning.
    block.cells = {{c.only}};
    CityBlockLayout layout;
    layout.AddBlockCells(0, 0, 0, block);
    layout.CompleteConnections();
    EXPECT_EQ(layout.Cells()[0].connections, c.completed) << c.only.side;
  }
}

// The loop of six cells around columns 0 and 1, rows 0 to 2, with the start
// at (0, 1); startRotation 0 drives it clockwise (north first), 2 the other way.
EditorTrack LoopTrack(int startRotation) {
  EditorTrack track = EditorTrack::NewCityTrack();
  auto put = [&](int x, int y, int id, int r) { track.blocks[x + 8 * y] = Block{uint8_t(id), uint8_t(r)}; };
  // Plain ids are needed here, since the constants are protected members of the fixture and this
  // is a free function. 13 is the start, 11 the corner and 10 the straight.
  put(0, 1, 13, startRotation);
  put(0, 0, 11, 0);
  put(1, 0, 11, 1);
  put(1, 1, 10, 0);
  put(1, 2, 11, 2);
  put(0, 2, 11, 3);
  return track;
}

// The walk leaves the start and records for each cell it enters through which of the block's two
// connections it came in. Entry through connection 0 gives false and through connection 1 gives
// true. Cells the walk does not reach stay true, which is why cells behind a gap read true even in
// the clockwise track.
TEST_F(CityLayoutTest, LoopWalkSetsTheHeadings) {
  struct Case {
    const char* what;
    EditorTrack track;
    std::map<std::pair<int, int>, bool> directions;
  };
  EditorTrack broken = LoopTrack(0);
  broken.blocks[1 + 8 * 1] = Block{4, 4};  // a gap at (1, 1)
  EditorTrack mismatched = LoopTrack(0);
  mismatched.blocks[1 + 8 * 1] = Block{kRamp, 0};  // a highway between streets
  const Case cases[] = {
      {"entered through connection 0", LoopTrack(0),
       {{{0, 1}, true}, {{0, 0}, false}, {{1, 0}, false}, {{1, 1}, false}, {{1, 2}, false}, {{0, 2}, false}}},
      {"entered through connection 1", LoopTrack(2),
       {{{0, 1}, true}, {{0, 0}, true}, {{1, 0}, true}, {{1, 1}, true}, {{1, 2}, true}, {{0, 2}, true}}},
      {"a gap ends the walk", broken, {{{0, 1}, true}, {{0, 0}, false}, {{1, 0}, false}, {{1, 2}, true}, {{0, 2}, true}}},
      {"another road type ends the walk", mismatched,
       {{{0, 1}, true}, {{0, 0}, false}, {{1, 0}, false}, {{1, 1}, true}, {{1, 2}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityBlockLayout layout;
    layout.AddBlocks(c.track, db_);
    for (const auto& [cell, direction] : c.directions) {
      EXPECT_EQ(layout.GetDirection(cell.first, cell.second), direction) << cell.first << ", " << cell.second;
    }
    // The scenes carry the same headings.
    for (const CityScene& s : KGAME::BuildCityScenes(c.track, db_)) {
      const KCORE::Vector3 p = s.placement.GetTranslation();
      // Inverts the placement: 396 / 264 = 1.5 is cut to column 1. This recovers the cell here
      // because the blocks of these tracks stand at the centre of their own cell.
      const auto cell = std::make_pair(int(p.x / 264.0f), int(-p.z / 264.0f));
      const auto found = c.directions.find(cell);
      // The cast cuts towards zero, so a background scene at x = -132 would also give column 0.
      // The sign tests keep such scenes outside the grid from being compared with a road cell's
      // heading.
      if (found != c.directions.end() && p.x > 0 && p.z < 0) {
        // Heading 1 stands for a direction of true and 2 for false, so an unreached cell carries
        // heading 1.
        EXPECT_EQ(s.heading, found->second ? 1u : 2u);
      }
    }
  }
  // Adds the cells by hand, without AddBlocks, so that WalkLoop runs on a layout no walk has
  // touched and its return value can be checked.
  CityBlockLayout again;
  again.AddBlockCells(0, 1, 0, *db_.FindBlock(kStart));
  again.AddBlockCells(0, 0, 0, *db_.FindBlock(kCorner));
  again.AddBlockCells(1, 0, 1, *db_.FindBlock(kCorner));
  again.AddBlockCells(1, 1, 0, *db_.FindBlock(kStraight));
  again.AddBlockCells(1, 2, 2, *db_.FindBlock(kCorner));
  again.AddBlockCells(0, 2, 3, *db_.FindBlock(kCorner));
  // The count covers the cells entered after the start. Coming back to the start ends the walk and
  // is not counted.
  EXPECT_EQ(again.WalkLoop(), 5u) << "five steps close the loop of six";
}

TEST_F(CityLayoutTest, LoopWalkEndsAtTheGridsEdge) {
  // A start at the bottom of column 0 and straights above it: the walk runs
  // north through seven cells and stops where the road leaves the grid.
  EditorTrack column = EditorTrack::NewCityTrack();
  // Alternates the straights between rotations 0 and 2. Both run north to south, but their
  // connections are swapped, so the walk enters rotation 0 through connection 1 and rotation 2
  // through connection 0.
  for (int y = 0; y < 7; ++y) column.blocks[8 * y] = Block{kStraight, static_cast<uint8_t>(y % 2 ? 0 : 2)};
  column.blocks[8 * 7] = Block{kStart, 0};
  CityBlockLayout layout;
  layout.AddBlocks(column, db_);
  // AddBlocks already sets the directions, so the first layout is checked as built and a second
  // one is walked again just for the count.
  CityBlockLayout again;
  again.AddBlocks(column, db_);
  EXPECT_EQ(again.WalkLoop(), 7u);
  // Row 6 has rotation 2 and reads false, row 5 has rotation 0 and reads true, and so on up to row
  // 0.
  for (int y = 0; y < 7; ++y) EXPECT_EQ(layout.GetDirection(0, y), y % 2 == 1) << y;
}

// An empty cell takes its background set from its diagonal neighbours. Straight neighbours and
// keys without a set number do not count, and 0 means that no set was found.
TEST_F(CityLayoutTest, BackgroundSetChoice) {
  auto blockOfSet = [](const char* key) {
    // A BlockDescription points to its set without owning it. The static list keeps the sets alive
    // after the lambda returns, and the unique_ptr keeps their addresses fixed while the vector
    // grows.
    static std::vector<std::unique_ptr<KGAME::BlockSet>> sets;
    sets.push_back(std::make_unique<KGAME::BlockSet>());
    sets.back()->name = "S";
    sets.back()->key = key;
    BlockDescription block;
    // One cell without connections: the choice looks at the cell's set, not at its roads.
    block.cells = {{}};
    block.set = sets.back().get();
    return block;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::pair<int, int>, const char*>> neighbours;
    int32_t chosen;
  };
  const Case cases[] = {
      {"sets 3 and 6", {{{-1, -1}, "EDITOR_SET_MODERN_PORT"}, {{1, 1}, "EDITOR_SET_COMMERCIAL"}}, 3},
      {"four of set 2", {{{-1, -1}, "EDITOR_SET_HIGHWAY"}, {{1, -1}, "EDITOR_SET_LOWER_HIGHWAY"}, {{-1, 1}, "EDITOR_SET_HIGHWAY"}, {{1, 1}, "EDITOR_SET_HIGHWAY"}}, 2},
      {"one of set 5", {{{1, 1}, "EDITOR_SET_DOWNTOWN_BASE"}}, 5},
      {"only straight neighbours", {{{0, 1}, "EDITOR_SET_DOWNTOWN_BASE"}, {{1, 0}, "EDITOR_SET_HIGHWAY"}}, 0},
      {"an unknown key", {{{1, 1}, "EDITOR_SET_MOON"}}, 0},
  };
  const KGAME::BlockFillerTable fillers(db_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityBlockLayout layout;
    for (const auto& [cell, key] : c.neighbours) layout.AddBlockCells(cell.first, cell.second, 0, blockOfSet(key));
    EXPECT_EQ(fillers.ChooseSet(layout, 0, 0), c.chosen);
  }
}

// Each entry lists its fillers with rising thresholds, and a random draw takes the first filler
// whose threshold lies above it. A filler that the database lacks keeps its row with id -1, so the
// odds of the others do not shift.
TEST_F(CityLayoutTest, FillerTableRowsAndDraws) {
  const KGAME::BlockFillerTable fillers(db_);
  size_t rows = 0;
  for (const auto& entry : fillers.Entries()) {
    rows += entry.fillers.size();
    // The last threshold has to be 1, otherwise a draw above it would match no filler at all.
    EXPECT_EQ(entry.fillers.back().threshold, 1.0f) << entry.setKey;
  }
  EXPECT_EQ(rows, 21u);
  EXPECT_EQ(fillers.Entries().size(), 9u);
  // Entries are counted from zero by set key, while ChooseBlock takes the set number. Entry 0
  // therefore answers for set 1.
  const auto& boroughs = fillers.Entries()[0].fillers;
  EXPECT_EQ(boroughs[0].blockId, 1);
  EXPECT_EQ(boroughs[1].blockId, 2);
  EXPECT_EQ(boroughs[1].threshold, 0.75f);
  EXPECT_EQ(fillers.Entries()[3].fillers[0].blockId, -1) << "no port filler in the sample table";

  // The fixed seed makes the counts below repeatable, so the comparisons between them cannot fail
  // by chance. Every later draw continues the same sequence.
  KCORE::RandomMT generator(11);
  std::map<std::string, int> drawn;
  for (int i = 0; i < 400; ++i) {
    const BlockDescription* b = fillers.ChooseBlock(generator, 1);
    ASSERT_NE(b, nullptr);
    ++drawn[b->name];
  }
  EXPECT_EQ(drawn.size(), 3u);
  EXPECT_GT(drawn["EDITOR_BLOCK_FILLER_BOROUGHS1"], drawn["EDITOR_BLOCK_FILLER_BOROUGHS2"]);
  EXPECT_EQ(fillers.ChooseBlock(generator, 0), nullptr) << "set 0 has no fillers";
  // Port draws below 0.5 pick the port filler, which the sample table lacks.
  int none = 0, picked = 0;
  // Null is a regular answer here and means that the cell stays empty, so callers must check for
  // it.
  for (int i = 0; i < 100; ++i) {
    const BlockDescription* b = fillers.ChooseBlock(generator, 3);
    if (!b) {
      ++none;
    } else {
      EXPECT_EQ(b->name, "EDITOR_BLOCK_FILLER_BOROUGHS1");
      ++picked;
    }
  }
  EXPECT_GT(none, 0);
  EXPECT_GT(picked, 0);
  EXPECT_EQ(fillers.ChooseBlock(generator, 5)->name, "EDITOR_BLOCK_FILLER_DOWNTOWN1");
}

// The grid's border is one cell wide and holds 36 cells, so 64 single-cell blocks with a full
// border make 100 scenes.
TEST_F(CityLayoutTest, AFullGridStaysWithinTheSceneLimit) {
  EditorTrack full = EditorTrack::NewCityTrack();
  for (uint32_t i = 0; i < 64; ++i) full.blocks[i] = Block{kStraight, static_cast<uint8_t>(i % 4)};
  const std::vector<CityScene> scenes = KGAME::BuildCityScenes(full, db_);
  EXPECT_LE(scenes.size(), KGAME::kMaxCityScenes);
  EXPECT_GE(scenes.size(), 64u);
  // A user-placed background block holds its cell: no ring fills it.
  const std::vector<CityScene> withFiller = KGAME::BuildCityScenes(Grid({{3, 3, kStraight, 0}, {4, 4, kFiller, 0}}), db_);
  int atFiller = 0;
  for (const CityScene& s : withFiller) {
    const KCORE::Vector3 p = s.placement.GetTranslation();
    // Exact comparison works because 4.5 * 264 = 1188 is represented exactly in a float.
    if (p.x == 4.5f * 264.0f && p.z == -4.5f * 264.0f) ++atFiller;
  }
  EXPECT_EQ(atFiller, 1);
}

}  // namespace

namespace {

// Init loads the table named by the component's TablePath property and reports the outcome in
// LoadError. The order matters: the pool must be current and the path set before Init, and the
// component is released while the pool is still current.
TEST(BlockDatabaseComponent, LoadsItsTableAtInitAndNamesARefusal) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    pool.SetValue(KCORE::PropertyPath("GlobalData.BlockDatabase.TablePath"),
                  KCORE::String(KLIB_TEST_DATA_DIR "/city/BlockDatabase.txt"));
    auto* component = new KGAME::BlockDatabaseComponent(nullptr, "GlobalData", "BlockDatabase");
    component->Init();
    EXPECT_NE(component->GetDatabase().FindBlock(13), nullptr);
    // Success leaves an empty LoadError in the pool rather than no value at all.
    EXPECT_TRUE(pool.GetValuePtr<KCORE::String>(KCORE::PropertyPath("GlobalData.BlockDatabase.LoadError"), 0)->IsEmpty());

    pool.SetValue(KCORE::PropertyPath("GlobalData.BlockDatabase.TablePath"), KCORE::String("/nonexistent/blocks.txt"));
    EXPECT_FALSE(component->Reload());
    // A failed Reload leaves the component with an empty database, unlike BlockDatabase itself,
    // which keeps its old table when a load is refused.
    EXPECT_EQ(component->GetDatabase().BlockCount(), 0u);
    const KCORE::String* error =
        pool.GetValuePtr<KCORE::String>(KCORE::PropertyPath("GlobalData.BlockDatabase.LoadError"), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->c_str()).find("cannot be opened"), std::string::npos) << error->c_str();
    component->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
