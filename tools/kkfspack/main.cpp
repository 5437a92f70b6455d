// kkfspack: packs a folder into an archive for the engine's archive file
// system.
//
//   kkfspack [--store] [--prefix <path>] <output archive> <folder>
//
// Every file under the folder becomes an entry named by its path relative to
// the folder (lower case, '/' separated), preceded by the prefix when given.
// Entries are zlib-compressed where that makes them smaller, unless --store.

#include "kcore/file/Archive.h"
#include "kcore/file/File.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kkfspack [--store] [--prefix <path>] <output archive> <folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool compress = true;
  std::string prefix;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--store") == 0) {
      compress = false;
    } else if (std::strcmp(argv[i], "--prefix") == 0 && i + 1 < argc) {
      prefix = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) return Usage();
  // A write past a file-size limit then fails and is reported instead of
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const fs::path output = positional[0];
  const fs::path folder = positional[1];

  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "kkfspack: '%s' is not a folder\n", folder.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "kkfspack: cannot list '%s': %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::vector<KCORE::ArchiveBuildEntry> entries;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kkfspack: cannot read '%s'\n", file.c_str());
      return 1;
    }
    KCORE::ArchiveBuildEntry entry;
    entry.name = prefix.empty() ? "" : prefix + "/";
    entry.name += fs::relative(file, folder).generic_string();
    entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    entry.compress = compress;
    entries.push_back(std::move(entry));
  }

  std::vector<uint8_t> image;
  std::string error;
  if (!KCORE::BuildArchive(entries, &image, &error)) {
    std::fprintf(stderr, "kkfspack: %s\n", error.c_str());
    return 1;
  }
  // Replaced whole, so a failed write (a full disk, a file-size limit) leaves
  // the old archive in place.
  if (!KCORE::SaveWholeFile(output.c_str(), 0, image.data(), image.size(), &error)) {
    std::fprintf(stderr, "kkfspack: %s\n", error.c_str());
    return 1;
  }
  std::printf("kkfspack: wrote %s (%zu entries, %zu bytes)\n", output.c_str(), entries.size(), image.size());
  return 0;
}
