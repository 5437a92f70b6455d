/*
 * Packs the converted records found beside the database into one in-memory archive and mounts it,
 * and reports which sample sound banks the sound engine holds. Mounting goes from the database
 * path to the records' root, collects the files below a few folders, adds second names for level
 * scenes, then builds and mounts the image. The two bank functions share a bit mask ordered by
 * kSampleSoundBanks: one makes it, the other turns it into text.
 */
#include "BuildRecords.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"
#include "kengine/components/AudioSource.h"

bool MountBuildRecords(const std::string& databaseFile, const char* archiveName, uint32_t mountFlags,
                       std::vector<uint8_t>* image, std::string* why) {
  const std::string tail = "/data/database/Game.db";
  // The path must be longer than the tail, which leaves a non-empty root and keeps the subtraction
  // from wrapping below zero.
  if (databaseFile.size() <= tail.size() || databaseFile.compare(databaseFile.size() - tail.size(), tail.size(), tail) != 0) {
    *why = "the database " + databaseFile + " is not in a folder of converted records";
    return false;
  }
  const std::filesystem::path root = databaseFile.substr(0, databaseFile.size() - tail.size());
  std::vector<KCORE::ArchiveBuildEntry> entries;
  std::error_code error;
  // Also the pictures the build draws for the menus (the loading screen's).
  for (const char* folder : {"data/levels", "data/cars", "Data/Sound", "data/menu/textures/dynamic"}) {
    const std::filesystem::path base = root / folder;
    if (!std::filesystem::is_directory(base, error)) continue;
    for (const auto& item : std::filesystem::recursive_directory_iterator(base, error)) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      KCORE::ArchiveBuildEntry entry;
      // Names are relative to the root with forward slashes on any platform, the form the prefix
      // test below relies on.
      entry.name = std::filesystem::relative(item.path(), root, error).generic_string();
      entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      entry.compress = false;
      entries.push_back(std::move(entry));
    }
  }
  // The race set-up looks a track up as "Set.Track" in
  // "Data/Art/Levels/<set>/<track>/<track>.scne"; each converted level's
  // scene is also found there under the set "TestRun".
  const std::size_t count = entries.size();
  // `count` is taken before the loop because aliases are appended to the same vector and must not
  // be visited. The append can also move the entries, so `name` must not be used after it.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = entries[i].name;
    const std::string prefix = "data/levels/";
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // Only "<level>/<level>.scne" gets an alias: "data/levels/sample/sample.scne" is also stored
    // as "Data/Art/Levels/TestRun/sample/sample.scne", with its own copy of the bytes.
    if (slash == std::string::npos || rest.substr(slash + 1) != rest.substr(0, slash) + ".scne") continue;
    KCORE::ArchiveBuildEntry alias;
    alias.name = "Data/Art/Levels/TestRun/" + rest.substr(0, slash) + "/" + rest.substr(slash + 1);
    alias.data = entries[i].data;
    alias.compress = false;
    entries.push_back(std::move(alias));
  }
  if (entries.empty()) {
    *why = "no converted level or cars below " + root.string() + " (build the sample_records target)";
    return false;
  }
  if (!KCORE::BuildArchive(entries, image, why)) return false;
  // The mount is given the vector's own buffer, so `image` must not be resized or refilled while
  // mounted.
  if (!KCORE::MountMemoryFileImage(image->data(), image->size(), archiveName, mountFlags)) {
    *why = "the records' archive could not be mounted";
    return false;
  }
  return true;
}

uint32_t LoadedSampleSoundBanks() {
  KAUDIO::AudioEventSystem* sound = KENGINE::AudioSource::GetEventSystem();
  if (sound == nullptr) return 0;
  uint32_t bits = 0;
  for (std::size_t i = 0; i < std::size(kSampleSoundBanks); ++i) {
    // Bit i belongs to entry i: with Init.bnk and Race.bnk loaded the result is 1 + 4 = 5.
    if (sound->GetEngine().IsBankLoaded(KAUDIO::AudioEventSystem::GetId(kSampleSoundBanks[i]))) bits |= 1u << i;
  }
  return bits;
}

std::string SampleSoundBankList(uint32_t bits) {
  std::string held;
  for (std::size_t i = 0; i < std::size(kSampleSoundBanks); ++i) {
    if ((bits & (1u << i)) == 0) continue;
    // Each name brings its own leading space, so 5 gives " Init.bnk Race.bnk", ready to append to
    // a message.
    held += ' ';
    held += kSampleSoundBanks[i];
  }
  return held.empty() ? " none" : held;
}
