#pragma once
// The streets of a user-made city: the 8 × 8 block list turned into scenes
// placed on a grid of 264-unit cells. Road blocks are linked into a loop to
// learn the driving direction through each (a scene's heading), and the
// empty cells around every road block get a background block chosen by a
// generator seeded from the layout, so the same list always gives the same
// city.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityRecords.h"

namespace KCORE {
class RandomMT;
}

namespace KGAME {

constexpr float kCityCellSize = 264.0f;
constexpr uint32_t kMaxCityScenes = 129;
constexpr uint32_t kMaxLoopSteps = 64;

// Set indices of the set keys; 0 for any other key and for background cells.
int32_t CitySetIndex(const std::string& setKey);

class CityBlockLayout {
 public:
  struct Side {
    const char* name;
    int32_t dx;
    int32_t dy;
  };
  static constexpr Side kSides[4] = {{"north", 0, -1}, {"east", 1, 0}, {"south", 0, 1}, {"west", -1, 0}};

  struct Cell {
    std::vector<BlockConnection> connections;
    int32_t x = 0;
    int32_t y = 0;
    int32_t rotation = 0;
    // Cells the loop walk never reaches keep "forward".
    bool direction = true;
    bool start = false;
    int32_t setIndex = 0;
  };

  // Index of the side of that name; 0 for any other text.
  static int32_t SideIndex(const std::string& name);
  // The world side of a block side in a cell of that rotation.
  static int32_t WorldSide(const std::string& side, int32_t rotation);

  // The cells of every placed block (start blocks first, each pass in cell
  // order), their connections completed, then the loop walk.
  void AddBlocks(const City::EditorTrack& track, const BlockDatabase& database);
  // A background cell for every placed block of a set named "Background".
  void AddBackgroundBlocks(const City::EditorTrack& track, const BlockDatabase& database);
  // The cells of one block at (x, y) (nothing for a "Background" block).
  void AddBlockCells(int32_t x, int32_t y, int32_t rotation, const BlockDescription& block);
  void AddBackgroundCell(int32_t x, int32_t y);
  void CompleteConnections();
  // The loop walk; returns the number of counted steps.
  uint32_t WalkLoop();

  bool HasCell(int32_t x, int32_t y) const;
  int32_t GetSetIndex(int32_t x, int32_t y) const;
  bool GetDirection(int32_t x, int32_t y) const;
  const std::vector<Cell>& Cells() const { return cells_; }

 private:
  const Cell* FindCell(int32_t x, int32_t y) const;
  void AddCell(Cell cell);
  // The first cell at each position of the grid and its ring (−1 to 8),
  // as an index into cells_; −1 for none. Cells elsewhere are searched.
  static constexpr int32_t kIndexSpan = City::kGridSize + 2;
  int32_t firstCell_[kIndexSpan * kIndexSpan];
  std::vector<Cell> cells_;

 public:
  CityBlockLayout();
};

class BlockFillerTable {
 public:
  struct Filler {
    std::string blockName;
    int32_t blockId = -1;
    float threshold = 0.0f;
  };
  struct SetEntry {
    std::string setKey;
    int32_t setIndex = 0;
    std::vector<Filler> fillers;
  };

  // The fixed rows, with their ids found in the set "Background" of the group
  // "Boroughs" (a name found nowhere keeps −1).
  explicit BlockFillerTable(const BlockDatabase& database);

  // The most frequent set among the four diagonal neighbours, as the rule
  // counts it.
  int32_t ChooseSet(const CityBlockLayout& layout, int32_t x, int32_t y) const;
  // One draw of the generator picks a filler of the set; null without one.
  const BlockDescription* ChooseBlock(KCORE::RandomMT& generator, int32_t setIndex) const;

  const std::vector<SetEntry>& Entries() const { return entries_; }

 private:
  const BlockDatabase& database_;
  std::vector<SetEntry> entries_;
};

// One scene of the city for the object loader.
struct CityScene {
  KCORE::Matrix4 placement;
  uint32_t heading = 0;  // 1 forward, 2 backward
  std::string name;      // "<scene>.scne", lower case, forward slashes
  bool operator==(const CityScene& o) const {
    return placement == o.placement && heading == o.heading && name == o.name;
  }
};

// The scene of a block placed at (x, y) with the rotation.
CityScene PlaceCityBlock(int32_t x, int32_t y, int32_t rotation, const BlockDescription& block,
                         const CityBlockLayout& layout);
// Background blocks in the empty cells of the ring around (x, y), appended to
// scenes (never beyond kMaxCityScenes).
void PlaceBackgroundRing(int32_t x, int32_t y, CityBlockLayout& layout, const BlockFillerTable& fillers,
                         std::vector<CityScene>* scenes);

// The whole city: every placed block and its ring, in the level's order
// (start blocks first, then the others, each pass in cell order).
std::vector<CityScene> BuildCityScenes(const City::EditorTrack& track, const BlockDatabase& database);

}  // namespace KGAME
