// The city block table from arbitrary text: taken as it is or laid over the
// sample table, read directly or through a memory file. A refused table must
// name its line and leave the database as it was; a table that reads must
// answer every id it holds with that block, keep every block's size and
// cells within their limits, and build a grid of all its blocks into a city
// within the scene limit.
#include "FuzzSupport.h"
#include "kcore/file/File.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityBlockLayout.h"
#include "kgame/city/CityRecords.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What a database answers, to see that a refusal changed nothing.
std::vector<std::string> BlockTableFuzzAnswers(const KGAME::BlockDatabase& db) {
  std::vector<std::string> out;
  for (int id = 0; id < 256; ++id) {
    const KGAME::BlockDescription* block = db.FindBlock(static_cast<uint8_t>(id));
    out.push_back(block ? block->name + "|" + block->scene + "|" + std::to_string(block->size) : std::string());
  }
  out.push_back(std::to_string(db.BlockCount()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const std::vector<uint8_t> sample = fuzz::SourceFile("data/city/BlockDatabase.txt");
  // Kept between inputs: each one replaces the table or must leave it as it was.
  static KGAME::BlockDatabase db;
  static const bool primed = [] {
    std::string error;
    return db.LoadText(std::string(sample.begin(), sample.end()), &error);
  }();
  if (!primed) std::abort();
  if (size == 0) return 0;
  const bool throughFile = data[0] & 2;
  const std::vector<uint8_t> input = fuzz::OverSample(sample, data, size);
  const std::string text(input.begin(), input.end());

  const std::vector<std::string> before = BlockTableFuzzAnswers(db);
  std::string error;
  bool ok;
  if (throughFile) {
    const char* name = "mem:/blocktablefuzz.txt";
    KCORE::File out;
    if (!out.Open(name, KCORE::FileFlags::Write)) std::abort();
    if (!input.empty() && out.Write(input.data(), input.size()) != input.size()) std::abort();
    out.Close();
    ok = db.LoadFile(name, &error);
    KCORE::DeleteFile(name);
  } else {
    ok = db.LoadText(text, &error);
  }
  if (!ok) {
    if (error.empty()) std::abort();
    if (BlockTableFuzzAnswers(db) != before) std::abort();
    return 0;
  }

  // Every id answers with its own block, within the limits.
  KGAME::City::EditorTrack track = KGAME::City::EditorTrack::NewCityTrack();
  size_t cell = 0;
  for (int id = 0; id < 256; ++id) {
    const KGAME::BlockDescription* block = db.FindBlock(static_cast<uint8_t>(id));
    if (!block) continue;
    if (block->id != id || block->size < 1 || block->size > KGAME::BlockDatabase::kMaxBlockSize ||
        block->cells.empty() || block->cells.size() > KGAME::BlockDatabase::kMaxCellsPerBlock || !block->set)
      std::abort();
    if (cell < track.blocks.size())
      track.blocks[cell] = KGAME::City::Block{block->id, static_cast<uint8_t>((cell * 7 + size) % 4)};
    cell += 9;  // spread over the grid, rows and columns apart
  }
  if (KGAME::BuildCityScenes(track, db).size() > KGAME::kMaxCityScenes) std::abort();
  return 0;
}
