// Costs of finding and opening files: archive entries, and disk paths whose
// case or separators differ from the tree's (served by cached listings).
// The peers: stat() of the path as the tree spells it, and a hash map of
// names to bytes, inflated with zlib where compressed.
#include "SideBySide.h"
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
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

bool PeerExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// `asked` goes to the project; the peer stats `exact`, the tree's spelling.
void FileExistsVsStat(benchmark::State& state, const std::string& asked, const std::string& exact) {
  constexpr int kRounds = 100;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(KCORE::FileExists(asked.c_str(), KCORE::FileFlags::DiskOnly));
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(PeerExists(exact));
        });
  }
  compare.Report(kRounds);
}

void BM_FileExistsExactCaseVsStat(benchmark::State& state) {
  DiskTree tree;
  const std::string path = tree.root + "/Data/Scripts/Cars/Engine.lua";
  FileExistsVsStat(state, path, path);
}
BENCHMARK(BM_FileExistsExactCaseVsStat);

void BM_FileExistsOtherCaseAndBackslashesVsStat(benchmark::State& state) {
  DiskTree tree;
  FileExistsVsStat(state, tree.root + "\\data\\scripts\\cars\\ENGINE.LUA", tree.root + "/Data/Scripts/Cars/Engine.lua");
}
BENCHMARK(BM_FileExistsOtherCaseAndBackslashesVsStat);

void BM_FileExistsMissingVsStat(benchmark::State& state) {
  DiskTree tree;
  const std::string path = tree.root + "/data/scripts/cars/missing.lua";
  FileExistsVsStat(state, path, path);
}
BENCHMARK(BM_FileExistsMissingVsStat);

struct PeerEntry {
  std::vector<uint8_t> bytes;  // zlib stream when compressed
  uLongf size;
  bool compressed;
};

// Looks the lower-cased name up and copies (or inflates) its bytes.
std::size_t PeerRead(const std::unordered_map<std::string, PeerEntry>& entries, std::string name,
                     std::vector<uint8_t>& scratch, char* out, std::size_t capacity) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(c == '\\' ? '/' : std::tolower(c)); });
  const auto found = entries.find(name);
  if (found == entries.end()) return 0;
  const PeerEntry& e = found->second;
  const uint8_t* bytes = e.bytes.data();
  if (e.compressed) {
    scratch.resize(e.size);
    uLongf length = e.size;
    if (uncompress(scratch.data(), &length, e.bytes.data(), e.bytes.size()) != Z_OK) return 0;
    bytes = scratch.data();
  }
  const std::size_t n = std::min<std::size_t>(capacity, e.size);
  std::memcpy(out, bytes, n);
  return n;
}

// Open and read one entry of a memory archive of 1,000 entries.
void BM_OpenArchiveEntryVsHashMap(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  std::vector<KCORE::ArchiveBuildEntry> entries;
  std::unordered_map<std::string, PeerEntry> peerEntries;
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "local value" + std::to_string(line) + " = " + std::to_string(i) + "\n";
    const std::string name = "data/scripts/file" + std::to_string(i) + ".lua";
    entries.push_back({name, {text.begin(), text.end()}, compressed});
    PeerEntry peer{{text.begin(), text.end()}, static_cast<uLongf>(text.size()), compressed};
    if (compressed) {
      uLongf length = compressBound(text.size());
      peer.bytes.resize(length);
      compress2(peer.bytes.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_DEFAULT_COMPRESSION);
      peer.bytes.resize(length);
    }
    peerEntries.emplace(name, std::move(peer));
  }
  std::vector<uint8_t> image;
  KCORE::BuildArchive(entries, &image, nullptr);
  KCORE::MountMemoryFileImage(image.data(), image.size(), "bench", 0);
  char buffer[4096];
  std::vector<uint8_t> scratch;
  constexpr int kRounds = 100;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            KCORE::File file("Data\\Scripts\\File500.lua", 9);
            benchmark::DoNotOptimize(file.Read(buffer, sizeof buffer));
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(PeerRead(peerEntries, "Data\\Scripts\\File500.lua", scratch, buffer, sizeof buffer));
        });
  }
  compare.Report(kRounds);
  KCORE::UnmountArchive("bench");
}
BENCHMARK(BM_OpenArchiveEntryVsHashMap)->Arg(0)->Arg(1);

}  // namespace
