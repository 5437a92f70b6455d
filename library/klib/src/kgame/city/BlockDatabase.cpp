/*
 * Reads a text table of groups, sets and blocks into an owned tree, plus a 256-entry index from
 * block id to block. LoadFile reads the whole file and hands it to LoadText, where a set joins the
 * latest group and a block the latest set, so the order of lines carries the nesting. Tree and
 * index are built aside and replace the members only after the last line is accepted, so a refused
 * table leaves the earlier content in place. The lookups read those members and return null when
 * nothing matches.
 */
#include "kgame/city/BlockDatabase.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "kcore/file/File.h"

namespace KGAME {

namespace {

// Keeps empty parts, so n separators give n + 1 parts: "a||b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::string> BlockDbSplit(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return parts;
}

// Accepts decimal digits only, without sign or blanks, and leaves *out untouched on refusal. Ten
// digits are enough for UINT32_MAX and cannot overflow strtoull, so 4294967296 is parsed exactly
// and then refused by the limit.
bool BlockDbNumber(const std::string& text, uint32_t limit, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > limit) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool BlockDbSide(const std::string& side) {
  return side == "north" || side == "east" || side == "south" || side == "west";
}

// Parses "<key>=<value>" tokens of a block line.
bool BlockDbParseBlock(std::istringstream& line, BlockDescription* block, std::string* why) {
  std::string token;
  bool haveScene = false, haveCells = false;
  while (line >> token) {
    const size_t eq = token.find('=');
    // The comma expression stores the message first and then yields false as the return value; the
    // refusals below use the same form.
    if (eq == std::string::npos) return *why = "\"" + token + "\" is not key=value", false;
    const std::string key = token.substr(0, eq);
    const std::string value = token.substr(eq + 1);
    if (key == "scene") {
      if (value.empty()) return *why = "empty scene", false;
      block->scene = value;
      haveScene = true;
    } else if (key == "pack") {
      if (!BlockDbNumber(value, UINT32_MAX, &block->contentPack)) return *why = "bad pack " + value, false;
    } else if (key == "size") {
      if (!BlockDbNumber(value, BlockDatabase::kMaxBlockSize, &block->size) || block->size == 0)
        return *why = "size must be 1 to 3", false;
    } else if (key == "start") {
      if (!BlockDbNumber(value, 1, &block->start)) return *why = "start must be 0 or 1", false;
    } else if (key == "cells") {
      // The position of a cell in this list later decides its place on the grid, so "-" or an
      // empty part still adds a cell, one without connections. "north:street,south:street|-" gives
      // two cells, the second empty.
      const std::vector<std::string> cells = BlockDbSplit(value, '|');
      if (cells.size() > BlockDatabase::kMaxCellsPerBlock) return *why = "more than four cells", false;
      for (const std::string& cell : cells) {
        block->cells.emplace_back();
        if (cell == "-" || cell.empty()) continue;
        // A doubled or trailing comma leaves an empty part, which has no colon and is refused.
        for (const std::string& c : BlockDbSplit(cell, ',')) {
          const size_t colon = c.find(':');
          if (colon == std::string::npos) return *why = "connection \"" + c + "\" is not side:type", false;
          BlockConnection connection{c.substr(0, colon), c.substr(colon + 1)};
          if (!BlockDbSide(connection.side)) return *why = "unknown side \"" + connection.side + "\"", false;
          if (connection.type.empty()) return *why = "connection without a type", false;
          block->cells.back().push_back(std::move(connection));
        }
      }
      haveCells = true;
    } else {
      return *why = "unknown key \"" + key + "\"", false;
    }
  }
  if (!haveScene) return *why = "no scene", false;
  if (!haveCells || block->cells.empty()) return *why = "no cells", false;
  return true;
}

}  // namespace

bool BlockDatabase::LoadText(const std::string& text, std::string* error) {
  std::vector<std::unique_ptr<BlockGroup>> groups;
  const BlockDescription* byId[256] = {};
  std::istringstream in(text);
  std::string raw;
  uint32_t number = 0;
  auto refuse = [&](const std::string& why) {
    if (error) *error = "block table line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so the number in a message matches the line of the text.
    ++number;
    std::istringstream line(raw);
    std::string word;
    // A "#" starts a comment only as the first character of the first word; after a block's name
    // it would be read as a key=value token and refused.
    if (!(line >> word) || word[0] == '#') continue;
    if (word == "group") {
      auto group = std::make_unique<BlockGroup>();
      if (!(line >> group->name)) return refuse("a group needs a name");
      groups.push_back(std::move(group));
    } else if (word == "set") {
      if (groups.empty()) return refuse("a set before any group");
      auto set = std::make_unique<BlockSet>();
      if (!(line >> set->name >> set->key)) return refuse("a set needs a name and a key");
      groups.back()->sets.push_back(std::move(set));
    } else if (word == "block") {
      if (groups.empty() || groups.back()->sets.empty()) return refuse("a block before any set");
      auto block = std::make_unique<BlockDescription>();
      std::string idText;
      uint32_t id = 0;
      if (!(line >> idText) || !BlockDbNumber(idText, 255, &id)) return refuse("a block needs an id of 0 to 255");
      // Ids are unique across the whole table, not per set, because one index serves all groups.
      if (byId[id]) return refuse("block id " + idText + " is used twice");
      if (!(line >> block->name)) return refuse("a block needs a name");
      std::string why;
      if (!BlockDbParseBlock(line, block.get(), &why)) return refuse(why);
      block->id = static_cast<uint8_t>(id);
      BlockSet* set = groups.back()->sets.back().get();
      block->set = set;
      // Must come before the move below, which leaves the local pointer null.
      byId[id] = block.get();
      set->blocks.push_back(std::move(block));
    } else {
      return refuse("unknown entry \"" + word + "\"");
    }
  }
  // Moving the vector hands over the owning pointers without moving the objects they own, so the
  // raw pointers in byId and in each block's set stay valid.
  groups_ = std::move(groups);
  for (int i = 0; i < 256; ++i) byId_[i] = byId[i];
  return true;
}

bool BlockDatabase::LoadFile(const std::string& path, std::string* error) {
  KCORE::File file;
  if (!file.Open(path.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) {
    if (error) *error = path + ": cannot be opened";
    return false;
  }
  const uint64_t size = file.GetSize();
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxTableBytes) {
    if (error) *error = path + ": the table is larger than " + std::to_string(kMaxTableBytes) + " bytes";
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  // A short read counts as a failure. An empty file skips the read and loads successfully as a
  // table without blocks.
  if (size && file.Read(text.data(), size) != size) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::string why;
  if (LoadText(text, &why)) return true;
  if (error) *error = path + ": " + why;
  return false;
}

const BlockDescription* BlockDatabase::FindBlock(uint8_t id) const { return byId_[id]; }

// Linear search in table order. LoadText accepts repeated names, and the first match wins here and
// in FindSet.
const BlockGroup* BlockDatabase::FindGroup(const std::string& name) const {
  for (const auto& group : groups_) {
    if (group->name == name) return group.get();
  }
  return nullptr;
}

const BlockSet* BlockDatabase::FindSet(const std::string& group, const std::string& set) const {
  const BlockGroup* g = FindGroup(group);
  if (!g) return nullptr;
  for (const auto& s : g->sets) {
    if (s->name == set) return s.get();
  }
  return nullptr;
}

uint32_t BlockDatabase::BlockCount() const {
  uint32_t n = 0;
  for (const auto& g : groups_) {
    for (const auto& s : g->sets) n += static_cast<uint32_t>(s->blocks.size());
  }
  return n;
}

}  // namespace KGAME
