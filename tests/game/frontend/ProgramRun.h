#pragma once
// What the in-process program tests share: a clock that gives every frame
// the same time (so a run's frames, and its race, are the same whatever the
// machine's speed), the sample level's and cars' converted records,
// mounted from the build as one archive, and the program's start-up and
// shut-down around a test's frames (RunProgram).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Application.h"
#include "ApplicationOptions.h"
#include "Game.h"
#include "kcore/file/Archive.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/Thread.h"
#include "kengine/engine/ApplicationTimer.h"
#include "platform/system/Entry.h"

namespace programtest {

// The application's frame clock with frames of a fixed length.
// Synchronisation as the application's own timer does it: a flag, both
// times its total.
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

// One start of the program in this (forked) process, as `derby -noconfig`
// from the repository's root with its user folder in `appData`, headless.
struct ProgramRunSetup {
  std::string appData;
  // The name the sample records are mounted under.
  const char* archive = "";
  // The length of every frame.
  uint32_t frameUs = 50000;
  // Further command-line options after "-noconfig".
  std::vector<std::string> arguments;
  // Mesa's software rasteriser on the drawing thread alone (unless the
  // environment says otherwise).
  bool singleThreadedMesa = false;
  // Runs after the settings are read, before the application is made.
  std::function<void()> beforeStart;
  // With the program started and the records mounted, before the clock
  // replaces the program's own timer.
  std::function<void(Application& application, Game& game)> started;
  // The test's frames, with the clock attached.
  std::function<void(Application& application, Game& game, FixedFrameClock& clock)> frames;
  // After the program's own timer is back, before shut-down.
  std::function<void(Application& application, Game& game)> restored;
};

// Starts the program, mounts the records, runs the setup's steps and shuts
// the program down. A failed start or mount is reported through `expect`
// (false and what was expected). False only when the repository's root
// could not be entered (nothing ran).
inline bool RunProgram(const ProgramRunSetup& setup, const std::function<void(bool, const std::string&)>& expect) {
  dup2(2, 1);
  if (chdir(KLIB_TEST_DATA_DIR "/..") != 0) return false;
  setenv("XDG_DATA_HOME", setup.appData.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (setup.singleThreadedMesa) setenv("LP_NUM_THREADS", "0", 0);
  // The program keeps the arguments for as long as it runs.
  static std::vector<std::string> words;
  static std::vector<const char*> argv;
  words = {"derby", "-noconfig"};
  words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
  argv.clear();
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  PLATFORM::SetArguments(static_cast<int>(argv.size() - 1), argv.data());
  KCORE::SetThreadFloatingPointControl();
  KCORE::CommandLine commandLine(PLATFORM::GetArgumentCount(), PLATFORM::GetArguments());
  KCORE::StartupSettings settings;
  ApplicationOptions options;
  options.instance = PLATFORM::GetModuleInstance();
  InitStartupSettings(options, settings, commandLine);
  if (setup.beforeStart) setup.beforeStart();

  Application* application = Application::Acquire(&options, &settings);
  std::vector<uint8_t> records;
  bool mounted = false;
  FixedFrameClock clock(setup.frameUs);
  if (application->InitApplication()) {
    std::string why;
    mounted = MountSampleRecords(setup.archive, &records, &why);
    expect(mounted, "the records: " + why);
    Game* game = application->GetGame();
    if (setup.started) setup.started(*application, *game);
    KCORE::ApplicationTimer* ownTimer = application->GetTimer();
    application->AttachTimer(&clock);
    if (setup.frames) setup.frames(*application, *game, clock);
    if (ownTimer) application->AttachTimer(ownTimer);
    if (setup.restored) setup.restored(*application, *game);
  } else {
    expect(false, "the program started");
  }
  application->Shutdown();
  Application::Release();
  if (mounted) KCORE::UnmountArchive(setup.archive);
  return true;
}

}  // namespace programtest
