#pragma once
// The city blocks a user-made city is built from: groups of sets of blocks,
// each block with its scene, content pack, length in cells, start flag and
// the road connections of every cell it covers.
//
// The database is read from a text table (outside input: every line is
// checked, a refused table names its line and leaves the database as it was):
//
//   group <name>
//   set <name> <set key>
//   block <id> <name> scene=<scene> pack=<n> size=<1..3> start=<0|1> cells=<cells>
//
// where <cells> lists the block's cells separated by "|", each cell its
// connections "side:type" separated by ","; "-" is a cell without roads.
// "#" starts a comment line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KGAME {

struct BlockConnection {
  std::string side;  // "north", "east", "south" or "west"
  std::string type;  // the kind of road, e.g. "street"
  bool operator==(const BlockConnection&) const = default;
};

struct BlockSet;

struct BlockDescription {
  uint8_t id = 0;
  std::string name;
  std::string scene;  // scene record name without its extension
  uint32_t contentPack = 0;
  uint32_t size = 1;   // cells along the block's length
  uint32_t start = 0;  // non-zero: the block carries the start line
  std::vector<std::vector<BlockConnection>> cells;
  const BlockSet* set = nullptr;
};

struct BlockSet {
  std::string name;
  std::string key;  // e.g. "EDITOR_SET_BOROUGHS_BASE"
  std::vector<std::unique_ptr<BlockDescription>> blocks;
};

struct BlockGroup {
  std::string name;
  std::vector<std::unique_ptr<BlockSet>> sets;
};

class BlockDatabase {
 public:
  static constexpr uint32_t kMaxCellsPerBlock = 4;
  static constexpr uint32_t kMaxBlockSize = 3;
  static constexpr uint64_t kMaxTableBytes = 1u << 20;

  // Replaces the contents with the table; false with the reason (and the
  // contents unchanged) for a malformed table or a repeated block id.
  bool LoadText(const std::string& text, std::string* error = nullptr);
  // Through the engine's file layer (archives and memory files included).
  bool LoadFile(const std::string& path, std::string* error = nullptr);

  // The first block of that id over all groups and sets in order, or null.
  const BlockDescription* FindBlock(uint8_t id) const;
  const BlockGroup* FindGroup(const std::string& name) const;
  const BlockSet* FindSet(const std::string& group, const std::string& set) const;

  const std::vector<std::unique_ptr<BlockGroup>>& Groups() const { return groups_; }
  uint32_t BlockCount() const;

 private:
  std::vector<std::unique_ptr<BlockGroup>> groups_;
  const BlockDescription* byId_[256] = {};
};

}  // namespace KGAME
