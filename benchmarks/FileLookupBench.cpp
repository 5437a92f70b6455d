// Costs of finding and opening files: archive entries, and disk paths whose
// case or separators differ from the tree's (served by cached listings).
#include <benchmark/benchmark.h>

#include "kcore/file/Archive.h"
#include "kcore/file/File.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A small data tree in a temporary folder, removed at the end of the run.
struct DiskTree {
  DiskTree() {
    char pattern[] = "/tmp/kcore_bench_XXXXXX";
    root = mkdtemp(pattern) ? pattern : "/tmp";
    std::filesystem::create_directories(root + "/Data/Scripts/Cars");
    std::ofstream(root + "/Data/Scripts/Cars/Engine.lua") << "return 1";
  }
  ~DiskTree() {
    std::error_code ec;
    if (root != "/tmp") std::filesystem::remove_all(root, ec);
  }
  std::string root;
};

void BM_FileExistsExactCase(benchmark::State& state) {
  DiskTree tree;
  const std::string path = tree.root + "/Data/Scripts/Cars/Engine.lua";
  for (auto _ : state) benchmark::DoNotOptimize(KCORE::FileExists(path.c_str(), KCORE::FileFlags::DiskOnly));
}
BENCHMARK(BM_FileExistsExactCase);

void BM_FileExistsOtherCaseAndBackslashes(benchmark::State& state) {
  DiskTree tree;
  const std::string path = tree.root + "\\data\\scripts\\cars\\ENGINE.LUA";
  for (auto _ : state) benchmark::DoNotOptimize(KCORE::FileExists(path.c_str(), KCORE::FileFlags::DiskOnly));
}
BENCHMARK(BM_FileExistsOtherCaseAndBackslashes);

void BM_FileExistsMissing(benchmark::State& state) {
  DiskTree tree;
  const std::string path = tree.root + "/data/scripts/cars/missing.lua";
  for (auto _ : state) benchmark::DoNotOptimize(KCORE::FileExists(path.c_str(), KCORE::FileFlags::DiskOnly));
}
BENCHMARK(BM_FileExistsMissing);

// Open and read one entry of a memory archive of 1,000 entries.
void BM_OpenArchiveEntry(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  std::vector<KCORE::ArchiveBuildEntry> entries;
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "local value" + std::to_string(line) + " = " + std::to_string(i) + "\n";
    entries.push_back({"data/scripts/file" + std::to_string(i) + ".lua", {text.begin(), text.end()}, compressed});
  }
  std::vector<uint8_t> image;
  KCORE::BuildArchive(entries, &image, nullptr);
  KCORE::MountMemoryFileImage(image.data(), image.size(), "bench", 0);
  char buffer[4096];
  for (auto _ : state) {
    KCORE::File file("Data\\Scripts\\File500.lua", 9);
    benchmark::DoNotOptimize(file.Read(buffer, sizeof buffer));
  }
  KCORE::UnmountArchive("bench");
}
BENCHMARK(BM_OpenArchiveEntry)->Arg(0)->Arg(1);

}  // namespace
