// A user-made city of 64 blocks built into its scenes (cells, loop walk,
// background rings, placements), beside a plain loop that only does the
// placement arithmetic of the same 64 blocks.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityBlockLayout.h"

namespace {

// A loop around the grid's border (start block at the bottom left) with
// straights filling the inside: every cell holds a block.
KGAME::City::EditorTrack CityBenchTrack() {
  using KGAME::City::Block;
  KGAME::City::EditorTrack track = KGAME::City::EditorTrack::NewCityTrack();
  for (uint32_t i = 0; i < 64; ++i) track.blocks[i] = Block{10, static_cast<uint8_t>(i % 2)};
  for (int y = 1; y < 7; ++y) {
    track.blocks[8 * y] = Block{10, 0};
    track.blocks[8 * y + 7] = Block{10, 0};
  }
  for (int x = 1; x < 7; ++x) {
    track.blocks[x] = Block{10, 1};
    track.blocks[56 + x] = Block{10, 1};
  }
  track.blocks[0] = Block{11, 0};
  track.blocks[7] = Block{11, 1};
  track.blocks[63] = Block{11, 2};
  track.blocks[56] = Block{11, 3};
  track.blocks[8 * 4] = Block{13, 0};
  return track;
}

struct PlainCityScene {
  KCORE::Matrix4 placement;
  std::string name;
};

// The peer: each block's world point, rotation and scene name, nothing else.
void PlainCityPlacement(const KGAME::City::EditorTrack& track, const KGAME::BlockDatabase& db,
                        std::vector<PlainCityScene>* out) {
  static constexpr int kCos[4] = {1, 0, -1, 0};
  static constexpr int kSin[4] = {0, 1, 0, -1};
  out->clear();
  for (uint32_t i = 0; i < track.blocks.size(); ++i) {
    const KGAME::BlockDescription* block = db.FindBlock(track.blocks[i].id);
    if (!block || track.blocks[i].rotation == 4) continue;
    const int r = track.blocks[i].rotation & 3;
    const int n = static_cast<int>(block->size) - 1;
    const int x = static_cast<int>(i % 8), y = static_cast<int>(i / 8);
    const KCORE::Vector3 p{(float(x - kSin[r] * n) + 0.5f) * 264.0f, 0.0f, -((float(y + kCos[r] * n) + 0.5f) * 264.0f)};
    PlainCityScene scene;
    scene.placement = KCORE::Matrix4::RotationY(float(r) * 1.5707964f) * KCORE::Matrix4::Translation(p);
    scene.name = block->scene + ".scne";
    out->push_back(std::move(scene));
  }
}

void BM_CityLayout64Blocks(benchmark::State& state) {
  KGAME::BlockDatabase db;
  std::string error;
  if (!db.LoadFile(std::string(KLIB_DATA_DIR) + "/city/BlockDatabase.txt", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const KGAME::City::EditorTrack track = CityBenchTrack();
  BENCH::SideBySide sides(state);
  std::vector<KGAME::CityScene> scenes;
  std::vector<PlainCityScene> plain;
  for (auto _ : state) {
    sides.Run([&] { scenes = KGAME::BuildCityScenes(track, db); }, [&] { PlainCityPlacement(track, db, &plain); });
    benchmark::DoNotOptimize(scenes.data());
    benchmark::DoNotOptimize(plain.data());
  }
  sides.Report(1.0, "ns_per_city", "layout", "placement");
  state.counters["scenes"] = static_cast<double>(scenes.size());
  state.counters["placed_blocks"] = static_cast<double>(plain.size());
}
BENCHMARK(BM_CityLayout64Blocks);

}  // namespace
