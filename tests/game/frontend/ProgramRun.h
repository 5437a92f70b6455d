#pragma once
// What the in-process program tests share: a clock that gives every frame
// the same time (so a run's frames, and its race, are the same whatever the
// machine's speed) and the sample level's and cars' converted records,
// mounted from the build as one archive.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kcore/file/Archive.h"
#include "kengine/engine/ApplicationTimer.h"

namespace programtest {

class FixedFrameClock final : public KCORE::ApplicationTimer {
 public:
  explicit FixedFrameClock(uint32_t frameUs) : frameUs_(frameUs) {}
  uint32_t GetSyncTimeMs() override { return static_cast<uint32_t>(elapsedUs_ / 1000u); }
  uint32_t GetSyncBaseMs() override { return static_cast<uint32_t>(elapsedUs_ / 1000u); }
  void StartSync() override {
    synchronized_ = true;
    ++starts_;
  }
  void StopSync() override { synchronized_ = false; }
  bool IsSynchronized() override { return synchronized_; }
  uint32_t GetFrameTimeUs() override {
    elapsedUs_ += frameUs_;
    return frameUs_;
  }
  uint32_t GetMaxFrameTimeUs() const override { return 100000; }
  bool IsNoClamp() const override { return false; }
  int GetStarts() const { return starts_; }

 private:
  uint32_t frameUs_;
  uint64_t elapsedUs_ = 0;
  bool synchronized_ = false;
  int starts_ = 0;
};

inline bool MountSampleRecords(const char* archive, std::vector<uint8_t>* image, std::string* why) {
  const std::filesystem::path database(KLIB_GAME_DATABASE);
  const std::filesystem::path root = database.parent_path().parent_path().parent_path();
  std::vector<KCORE::ArchiveBuildEntry> entries;
  std::error_code error;
  for (const char* folder : {"data/levels", "data/cars"}) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root / folder, error)) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      KCORE::ArchiveBuildEntry entry;
      entry.name = std::filesystem::relative(item.path(), root, error).generic_string();
      entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      entry.compress = false;
      entries.push_back(std::move(entry));
    }
  }
  if (entries.empty()) {
    *why = "no converted records below " + root.string();
    return false;
  }
  if (!KCORE::BuildArchive(entries, image, why)) return false;
  if (!KCORE::MountMemoryFileImage(image->data(), image->size(), archive, 0)) {
    *why = "the records' archive could not be mounted";
    return false;
  }
  return true;
}

}  // namespace programtest
