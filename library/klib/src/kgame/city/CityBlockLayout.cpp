/*
 * Turns an editor track into a list of placed scenes, with filler blocks around its roads.
 * BuildCityScenes first has the layout record the grid cells that blocks cover and walk the road
 * loop to find each cell's direction, then adds the background blocks. Only then does it place the
 * scenes, because placement reads the directions and the rings must see which cells are taken.
 * Each ring adds its own cells to the same layout, and the cell count seeds its random draws, so
 * the order of blocks affects the result.
 */
#include "kgame/city/CityBlockLayout.h"

#include <algorithm>

#include "kcore/math/MathRandom.h"

namespace KGAME {

namespace {

constexpr const char* kBackgroundSetName = "Background";
constexpr const char* kFillerGroupName = "Boroughs";
constexpr float kCityQuarterTurn = 1.5707964f;
// A draw scaled into [0, 1) stays below 1 after this factor: the
// single-precision value two steps below 1.
constexpr float kCityBelowOne = 0.99999988f;
// Maps a 32-bit draw to the range 0 to 1. Conversion to float rounds the highest draws up to
// 4294967296, so the product can be exactly 1.
constexpr float kCityTwoToMinus32 = 1.0f / 4294967296.0f;

// Nearest integers to cos and sin of a quarter-turn count.
struct CityTurn {
  int32_t c;
  int32_t s;
};
CityTurn CityTurnOf(int32_t rotation) {
  // The mask brings any rotation into 0 to 3: 5 becomes 1, and -1 becomes 3.
  static constexpr CityTurn kTurns[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  return kTurns[rotation & 3];
}

bool CityIsBackground(const BlockDescription& block) { return block.set && block.set->name == kBackgroundSetName; }

bool CityInGrid(int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < int32_t(City::kGridSize) && y < int32_t(City::kGridSize);
}

struct CityFillerRow {
  const char* setKey;
  const char* blockName;
  float weight;
};
// Rows of one set must stay together, because the BlockFillerTable constructor starts a new entry
// whenever the key changes. The weights of each set add up to 1, which makes its last threshold 1.
constexpr CityFillerRow kCityFillerRows[] = {
    {"EDITOR_SET_BOROUGHS_BASE", "EDITOR_BLOCK_FILLER_BOROUGHS1", 0.5f},
    {"EDITOR_SET_BOROUGHS_BASE", "EDITOR_BLOCK_FILLER_BOROUGHS2", 0.25f},
    {"EDITOR_SET_BOROUGHS_BASE", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 0.25f},
    {"EDITOR_SET_HIGHWAY", "EDITOR_BLOCK_FILLER_BOROUGHS2", 0.5f},
    {"EDITOR_SET_HIGHWAY", "EDITOR_BLOCK_FILLER_BOROUGHS1", 0.25f},
    {"EDITOR_SET_HIGHWAY", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 0.25f},
    {"EDITOR_SET_LOWER_HIGHWAY", "EDITOR_BLOCK_FILLER_BOROUGHS2", 0.5f},
    {"EDITOR_SET_LOWER_HIGHWAY", "EDITOR_BLOCK_FILLER_BOROUGHS1", 0.25f},
    {"EDITOR_SET_LOWER_HIGHWAY", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 0.25f},
    {"EDITOR_SET_MODERN_PORT", "EDITOR_BLOCK_FILLER_PORT1", 0.5f},
    {"EDITOR_SET_MODERN_PORT", "EDITOR_BLOCK_FILLER_BOROUGHS1", 0.25f},
    {"EDITOR_SET_MODERN_PORT", "EDITOR_BLOCK_FILLER_WAREHOUSES1", 0.25f},
    {"EDITOR_SET_WAREHOUSES", "EDITOR_BLOCK_FILLER_WAREHOUSES1", 0.5f},
    {"EDITOR_SET_WAREHOUSES", "EDITOR_BLOCK_FILLER_BOROUGHS1", 0.25f},
    {"EDITOR_SET_WAREHOUSES", "EDITOR_BLOCK_FILLER_PORT1", 0.25f},
    {"EDITOR_SET_DOWNTOWN_BASE", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 1.0f},
    {"EDITOR_SET_COMMERCIAL", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 0.5f},
    {"EDITOR_SET_COMMERCIAL", "EDITOR_BLOCK_FILLER_DOWNTOWN3", 0.5f},
    {"EDITOR_SET_UNDERGROUND_HIGHWAY", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 1.0f},
    {"EDITOR_SET_CONSTRUCTION", "EDITOR_BLOCK_FILLER_DOWNTOWN1", 0.5f},
    {"EDITOR_SET_CONSTRUCTION", "EDITOR_BLOCK_FILLER_DOWNTOWN2", 0.5f},
};

// Scene names as the record store opens them: backslashes to slashes, upper
// case to lower case.
std::string CitySceneName(const std::string& scene) {
  std::string name = scene + ".scne";
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

// Returns 1 to 8, or 0 for an unknown key. Both the highway and the lower highway give 2.
// ChooseSet sizes its counters for this range, so a higher index needs a change there too.
int32_t CitySetIndex(const std::string& key) {
  struct Entry {
    const char* key;
    int32_t index;
  };
  static constexpr Entry kEntries[] = {
      {"EDITOR_SET_BOROUGHS_BASE", 1},       {"EDITOR_SET_HIGHWAY", 2},      {"EDITOR_SET_LOWER_HIGHWAY", 2},
      {"EDITOR_SET_MODERN_PORT", 3},         {"EDITOR_SET_WAREHOUSES", 4},   {"EDITOR_SET_DOWNTOWN_BASE", 5},
      {"EDITOR_SET_COMMERCIAL", 6},          {"EDITOR_SET_UNDERGROUND_HIGHWAY", 7},
      {"EDITOR_SET_CONSTRUCTION", 8},
  };
  for (const Entry& e : kEntries) {
    if (key == e.key) return e.index;
  }
  return 0;
}

// An unknown name gives 0, the same as the first side. Sides from the database were already
// checked against the four names when the table was parsed.
int32_t CityBlockLayout::SideIndex(const std::string& name) {
  for (int32_t i = 0; i < 4; ++i) {
    if (name == kSides[i].name) return i;
  }
  return 0;
}

// Adds quarter turns to the side's index and wraps at 4, which relies on kSides listing the sides
// in turning order.
int32_t CityBlockLayout::WorldSide(const std::string& side, int32_t rotation) {
  return (SideIndex(side) + (rotation & 3)) & 3;
}

CityBlockLayout::CityBlockLayout() {
  for (int32_t& index : firstCell_) index = -1;
}

// Coordinates are shifted by one so that -1, just outside the grid, still has an index slot. The
// first cell at a position keeps the slot; a later one is still appended and still counts in the
// size of cells_.
void CityBlockLayout::AddCell(Cell cell) {
  const int32_t ix = cell.x + 1, iy = cell.y + 1;
  if (ix >= 0 && iy >= 0 && ix < kIndexSpan && iy < kIndexSpan && firstCell_[ix + kIndexSpan * iy] < 0) {
    firstCell_[ix + kIndexSpan * iy] = static_cast<int32_t>(cells_.size());
  }
  cells_.push_back(std::move(cell));
}

// Cell k has a fixed offset (p, q) before rotation: (0, 0), then (0, 1), then (0, 2) for size 3 or
// (1, 0) for smaller blocks, then (1, 1). The turn is then applied: with rotation 1 at (5, 5),
// offset (0, 1) lands on (4, 5) and offset (1, 0) on (5, 6). Background blocks add nothing here;
// AddBackgroundBlocks records them.
void CityBlockLayout::AddBlockCells(int32_t x, int32_t y, int32_t rotation, const BlockDescription& block) {
  if (CityIsBackground(block)) return;
  const CityTurn turn = CityTurnOf(rotation);
  const int32_t setIndex = block.set ? CitySetIndex(block.set->key) : 0;
  for (size_t k = 0; k < block.cells.size(); ++k) {
    int32_t p = 0, q = 0;
    if (k == 1) {
      q = 1;
    } else if (k == 2) {
      if (block.size > 2) {
        q = 2;
      } else {
        p = 1;
      }
    } else if (k == 3) {
      p = 1;
      q = 1;
    }
    Cell cell;
    cell.connections = block.cells[k];
    cell.x = x + turn.c * p - turn.s * q;
    cell.y = y + turn.s * p + turn.c * q;
    cell.rotation = rotation;
    cell.start = block.start != 0;
    cell.setIndex = setIndex;
    AddCell(std::move(cell));
  }
}

void CityBlockLayout::AddBackgroundCell(int32_t x, int32_t y) {
  Cell cell;
  cell.x = x;
  cell.y = y;
  AddCell(std::move(cell));
}

// Gives a cell with a single connection a second one, since WalkLoop needs two. Sides are
// unrotated here: "east" becomes east, south, while "west" becomes north, west. The order matters,
// because it decides which direction the walk reports.
void CityBlockLayout::CompleteConnections() {
  for (Cell& cell : cells_) {
    if (cell.connections.size() != 1) continue;
    // This reference points into the list that is changed below, so it must not be used after the
    // insertion.
    const std::string& side = cell.connections[0].side;
    if (side == "north" || side == "east") {
      cell.connections.push_back({"south", "street"});
    } else {
      cell.connections.insert(cell.connections.begin(), BlockConnection{"north", "street"});
    }
  }
}

// Starts at the first cell, leaves by its connection 0 and follows neighbours whose facing
// connection has the same type. Direction is true where the walk enters by connection 1 and leaves
// by connection 0, and false the other way round. The return to the first cell is not counted, so
// a closed loop of four cells gives 3.
uint32_t CityBlockLayout::WalkLoop() {
  if (cells_.empty() || cells_[0].connections.empty()) return 0;
  Cell* first = &cells_[0];
  first->direction = true;
  BlockConnection exit = first->connections[0];
  int32_t heading = WorldSide(exit.side, first->rotation);
  int32_t x = first->x, y = first->y;
  uint32_t steps = 0;
  while (true) {
    x += kSides[heading].dx;
    y += kSides[heading].dy;
    if (!CityInGrid(x, y)) break;
    Cell* cell = const_cast<Cell*>(FindCell(x, y));
    if (!cell || cell->connections.size() < 2) break;
    // The side facing back to the previous cell is two quarter turns from the heading: heading 1
    // enters through side 3.
    const int32_t entry = (heading + 2) & 3;
    const BlockConnection& c0 = cell->connections[0];
    const BlockConnection& c1 = cell->connections[1];
    if (WorldSide(c1.side, cell->rotation) == entry && c1.type == exit.type) {
      cell->direction = true;
      exit = c0;
    } else if (WorldSide(c0.side, cell->rotation) == entry && c0.type == exit.type) {
      cell->direction = false;
      exit = c1;
    } else {
      break;
    }
    heading = WorldSide(exit.side, cell->rotation);
    if (cell == first) break;
    // Bounds the walk even if the connections never lead back to the first cell.
    if (++steps >= kMaxLoopSteps) break;
  }
  return steps;
}

void CityBlockLayout::AddBlocks(const City::EditorTrack& track, const BlockDatabase& database) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(track.blocks.size(), City::kBlockCount));
  // Start blocks go in the first pass, so that one of them, if present, becomes cells_[0], where
  // WalkLoop begins.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      const City::Block& b = track.blocks[i];
      if (b.rotation == City::kEmptyRotation) continue;
      const BlockDescription* block = database.FindBlock(b.id);
      if (!block || (block->start != 0) != (pass == 0)) continue;
      AddBlockCells(int32_t(i % City::kGridSize), int32_t(i / City::kGridSize), b.rotation, *block);
    }
  }
  // Must precede the walk, which stops at a cell with fewer than two connections.
  CompleteConnections();
  WalkLoop();
}

// Has to run after AddBlocks: a background cell in first place has no connections and would end
// the walk at once.
void CityBlockLayout::AddBackgroundBlocks(const City::EditorTrack& track, const BlockDatabase& database) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(track.blocks.size(), City::kBlockCount));
  for (uint32_t i = 0; i < count; ++i) {
    const City::Block& b = track.blocks[i];
    if (b.rotation == City::kEmptyRotation) continue;
    const BlockDescription* block = database.FindBlock(b.id);
    if (block && CityIsBackground(*block)) {
      AddBackgroundCell(int32_t(i % City::kGridSize), int32_t(i / City::kGridSize));
    }
  }
}

const CityBlockLayout::Cell* CityBlockLayout::FindCell(int32_t x, int32_t y) const {
  const int32_t ix = x + 1, iy = y + 1;
  if (ix >= 0 && iy >= 0 && ix < kIndexSpan && iy < kIndexSpan) {
    const int32_t index = firstCell_[ix + kIndexSpan * iy];
    return index < 0 ? nullptr : &cells_[static_cast<size_t>(index)];
  }
  // Positions beyond the index, reached by large blocks near the edge, are searched in order of
  // addition, so the first cell wins here as well.
  for (const Cell& cell : cells_) {
    if (cell.x == x && cell.y == y) return &cell;
  }
  return nullptr;
}

bool CityBlockLayout::HasCell(int32_t x, int32_t y) const { return FindCell(x, y) != nullptr; }

int32_t CityBlockLayout::GetSetIndex(int32_t x, int32_t y) const {
  const Cell* cell = FindCell(x, y);
  return cell ? cell->setIndex : 0;
}

bool CityBlockLayout::GetDirection(int32_t x, int32_t y) const {
  const Cell* cell = FindCell(x, y);
  return cell ? cell->direction : true;
}

// Turns weights into running sums, so 0.5, 0.25, 0.25 become thresholds 0.5, 0.75 and 1. Block
// names are then resolved to ids within the background set only. A name that is not found keeps id
// -1, and ChooseBlock returns null for it.
BlockFillerTable::BlockFillerTable(const BlockDatabase& database) : database_(database) {
  for (const CityFillerRow& row : kCityFillerRows) {
    if (entries_.empty() || entries_.back().setKey != row.setKey) {
      entries_.push_back({row.setKey, CitySetIndex(row.setKey), {}});
    }
    std::vector<Filler>& fillers = entries_.back().fillers;
    const float previous = fillers.empty() ? 0.0f : fillers.back().threshold;
    fillers.push_back({row.blockName, -1, previous + row.weight});
  }
  const BlockSet* background = database.FindSet(kFillerGroupName, kBackgroundSetName);
  if (!background) return;
  for (SetEntry& entry : entries_) {
    for (Filler& filler : entry.fillers) {
      for (const auto& block : background->blocks) {
        if (block->name == filler.blockName) filler.blockId = block->id;
      }
    }
  }
}

// Looks at the four diagonal neighbours only; index 0 never competes. With two cells of set 1 and
// two of set 3, 2 > 0 picks 1 and then 2 > 1 picks 3. With one cell each of sets 1 and 6, 1 > 1
// fails and 1 stays.
int32_t BlockFillerTable::ChooseSet(const CityBlockLayout& layout, int32_t x, int32_t y) const {
  int32_t counts[9] = {};
  const int32_t diagonals[4][2] = {{x - 1, y - 1}, {x - 1, y + 1}, {x + 1, y - 1}, {x + 1, y + 1}};
  for (const auto& d : diagonals) {
    const int32_t index = layout.GetSetIndex(d[0], d[1]);
    if (index >= 0 && index <= 8) ++counts[index];
  }
  // The count is compared with the chosen index itself, not with its count.
  int32_t choice = 0;
  for (int32_t i = 1; i <= 8; ++i) {
    if (counts[i] > choice) choice = i;
  }
  return choice;
}

// Takes one draw even when it returns null, so the generator advances equally for each filled
// cell. Set 0 has no entry and gives null, as does a draw that rounds up to 1.
const BlockDescription* BlockFillerTable::ChooseBlock(KCORE::RandomMT& generator, int32_t setIndex) const {
  const float r = static_cast<float>(generator.Next()) * kCityTwoToMinus32;
  const Filler* pick = nullptr;
  for (const SetEntry& entry : entries_) {
    if (entry.setIndex != setIndex) continue;
    for (const Filler& filler : entry.fillers) {
      if (filler.threshold > r) {
        // The break leaves only the inner loop, so a later entry with the same index decides. The
        // two highway sets share index 2 and have equal rows, so the pick is the same.
        pick = &filler;
        break;
      }
    }
  }
  // The range check has to precede the cast, which would turn -1 into the valid id 255.
  if (!pick || pick->blockId < 0 || pick->blockId > 255) return nullptr;
  return database_.FindBlock(static_cast<uint8_t>(pick->blockId));
}

// The scene's point is the centre of the cell size - 1 steps along the block's turned q axis, with
// grid y mapped to negative z. For size 3 at (4, 4), rotation 0 gives 4.5 and -6.5 cell sizes, and
// rotation 1 gives 2.5 and -4.5.
CityScene PlaceCityBlock(int32_t x, int32_t y, int32_t rotation, const BlockDescription& block,
                         const CityBlockLayout& layout) {
  const CityTurn turn = CityTurnOf(rotation);
  const int32_t n = static_cast<int32_t>(block.size) - 1;
  const KCORE::Vector3 point{(static_cast<float>(x - turn.s * n) + 0.5f) * kCityCellSize, 0.0f,
                             -((static_cast<float>(y + turn.c * n) + 0.5f) * kCityCellSize)};
  CityScene scene;
  scene.placement = KCORE::Matrix4::RotationY(static_cast<float>(rotation & 3) * kCityQuarterTurn) *
                    KCORE::Matrix4::Translation(point);
  scene.heading = layout.GetDirection(x, y) ? 1u : 2u;
  scene.name = CitySceneName(block.scene);
  return scene;
}

// Fills the free cells among the 3 by 3 around a block. The seed is taken before any cell is
// added, so the same track and database give the same fillers.
void PlaceBackgroundRing(int32_t x, int32_t y, CityBlockLayout& layout, const BlockFillerTable& fillers,
                         std::vector<CityScene>* scenes) {
  KCORE::RandomMT generator(static_cast<uint32_t>(layout.Cells().size()) + static_cast<uint32_t>(x) +
                            8u * static_cast<uint32_t>(y));
  for (int32_t cy = y - 1; cy <= y + 1; ++cy) {
    for (int32_t cx = x - 1; cx <= x + 1; ++cx) {
      if (layout.HasCell(cx, cy)) continue;
      // Marks the cell even if no filler is found, so a later ring will not try it again.
      layout.AddBackgroundCell(cx, cy);
      // The rotation draw comes before the one in ChooseBlock; swapping them would change every
      // filler.
      const uint32_t u1 = generator.Next();
      const int32_t setIndex = fillers.ChooseSet(layout, cx, cy);
      const BlockDescription* filler = fillers.ChooseBlock(generator, setIndex);
      // Scales the draw to just below 4 and truncates: 3000000000 gives about 2.79, so rotation 2.
      // Even a draw that rounds to 1 stays below 4.
      const float turns = static_cast<float>(u1) * kCityTwoToMinus32 * kCityBelowOne * 4.0f;
      const int32_t rotation = std::min(3, static_cast<int32_t>(turns));
      // At the scene limit only the output stops; cells and draws continue as before.
      if (filler && scenes->size() < kMaxCityScenes) scenes->push_back(PlaceCityBlock(cx, cy, rotation, *filler, layout));
    }
  }
}

std::vector<CityScene> BuildCityScenes(const City::EditorTrack& track, const BlockDatabase& database) {
  std::vector<CityScene> scenes;
  CityBlockLayout layout;
  layout.AddBlocks(track, database);
  const BlockFillerTable fillers(database);
  layout.AddBackgroundBlocks(track, database);
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(track.blocks.size(), City::kBlockCount));
  // Start blocks come first again, so they take scene slots and fill their rings before the
  // others.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      const City::Block& b = track.blocks[i];
      if (b.rotation == City::kEmptyRotation) continue;
      const BlockDescription* block = database.FindBlock(b.id);
      if (!block || (block->start != 0) != (pass == 0)) continue;
      const int32_t x = int32_t(i % City::kGridSize), y = int32_t(i / City::kGridSize);
      if (scenes.size() < kMaxCityScenes) scenes.push_back(PlaceCityBlock(x, y, b.rotation, *block, layout));
      // The ring is centred on the block's own grid position, not on the further cells of a larger
      // block. Background blocks get a scene but no ring.
      if (!CityIsBackground(*block)) PlaceBackgroundRing(x, y, layout, fillers, &scenes);
    }
  }
  return scenes;
}

}  // namespace KGAME
