#include "Application.h"
#include "ApplicationOptions.h"
#include "Launcher.h"
#include "TestSupport.h"
#include "kcore/file/File.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kgraphics/device/LegacyDevice.h"
#include "platform/launcher/ScriptedLauncherDialog.h"
#include "platform/system/InstanceLock.h"
#include "platform/window/Window.h"
#include "platform/system/Entry.h"
#include "support/FatalCapture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string UserFolder(const std::string& appData) { return appData + "/Vorlund Ostra"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child sees its standard output on standard error, where the death
// test's pattern looks.
int RunWithOutputOnStderr(const std::vector<const char*>& arguments, const std::string& appData) {
  dup2(2, 1);
  return RunProgram(arguments, appData.c_str());
}

// A start-up from the repository as it is, and the whole shutdown in order:
// checked at the end of the runs that quit through the normal quit path.
#define STARTUP_TEST_STARTS_IN_ORDER                                                            \
  "Loaded property database.*Settings.Gameplay.*Update order: 274 patterns in 7 lists.*" \
  "Engine: 16 ms ticks; first transition .Initial. queued.*Start-up done.*"
#define STARTUP_TEST_SHUTS_DOWN_IN_ORDER                                                          \
  "Shutdown: engine.*Shutdown: debug fonts.*Shutdown: graphics device.*Shutdown: memory arenas.*" \
  "Shutdown: property databases.*Shutdown: script host.*Shutdown: resource manager.*"           \
  "Shutdown: timer.*Shutdown: file system.*Shutdown: debug manager"

TEST(ProgramDeathTest, SecondCopyIsRefused) {
  const std::string appData = MakeTempFolder("instance");
  EXPECT_EXIT(
      {
        PLATFORM::InstanceLock first;
        if (!first.Acquire(UserFolder(appData).c_str(), KGRAPHICS::kRenderWindowClass)) std::exit(98);
        std::exit(RunWithOutputOnStderr({"-noconfig"}, appData));
      },
      ::testing::ExitedWithCode(1), "Start-up failed: single instance");
}

TEST(ProgramDeathTest, MissingBinaryDatabaseNamesTheStep) {
  const std::string appData = MakeTempFolder("nodb");
  EXPECT_EXIT(std::exit(RunWithOutputOnStderr({"-noconfig", "-database", "data/Database/Missing.db"}, appData)),
              ::testing::ExitedWithCode(1), "Start-up failed: binary property database");
}

// Runs the program with "-noconfig" in the working folder as it is.
int RunHere(const std::string& appData) {
  setenv("XDG_DATA_HOME", appData.c_str(), 1);
  static const char* argv[] = {"derby", "-noconfig", nullptr};
  PLATFORM::SetArguments(2, argv);
  std::string line;
  return WinMain(PLATFORM::GetModuleInstance(), nullptr, line.data(), 1);
}

TEST(ProgramDeathTest, StartedOutsideTheRepositoryNamesTheDataFolder) {
  const std::string appData = MakeTempFolder("nodata");
  EXPECT_EXIT(
      {
        // The data tree is found relative to the working folder.
        if (chdir("/") != 0) std::exit(98);
        std::exit(RunHere(appData));
      },
      ::testing::ExitedWithCode(1),
      "The data folder was looked for at \"/data\", which does not exist: the program runs from the "
      "repository root.*Start-up failed: XML property databases");
}

// "-setup" with a dialog whose player presses PLAY at once.
int RunSetupPressingPlay(const std::string& appData) {
  static PLATFORM::ScriptedLauncherDialog dialog;
  dialog.SetActions({{PLATFORM::ScriptedLauncherDialog::Action::Press, PLATFORM::kLauncherPlay, 0}});
  PLATFORM::SetLauncherDialogBackend(&dialog);
  return RunWithOutputOnStderr({"-setup"}, appData);
}

// Leaves a device.cfg of another version, then runs "-setup".
int SetupWithForeignRecord(const std::string& appData, const std::string& config) {
  if (system(("mkdir -p '" + UserFolder(appData) + "'").c_str()) != 0) return 98;
  std::FILE* f = std::fopen(config.c_str(), "wb");
  if (!f) return 98;
  uint32_t words[35] = {};
  words[0] = 0x20120101;
  words[13] = 640;
  words[14] = 480;
  std::fwrite(words, sizeof words, 1, f);
  std::fclose(f);
  return RunSetupPressingPlay(appData);
}

// The same, with a record of the right version whose given words are set.
int SetupWithRecord(const std::string& appData, const std::string& config,
                    const std::vector<std::pair<int, uint32_t>>& words) {
  if (system(("mkdir -p '" + UserFolder(appData) + "'").c_str()) != 0) return 98;
  DeviceConfig record;
  record.SetDefaults(0);
  uint32_t raw[35];
  std::memcpy(raw, &record, sizeof raw);
  for (const auto& [index, value] : words) raw[index] = value;
  std::FILE* f = std::fopen(config.c_str(), "wb");
  if (!f) return 98;
  std::fwrite(raw, sizeof raw, 1, f);
  std::fclose(f);
  return RunSetupPressingPlay(appData);
}

TEST(ProgramDeathTest, SetupWritesDeviceConfigAndQuits) {
  const std::string appData = MakeTempFolder("setup");
  const std::string config = UserFolder(appData) + "/device.cfg";
  // A record of another version is replaced by the defaults; a finished
  // "-setup" is a success, not a failed start-up.
  EXPECT_EXIT(std::exit(SetupWithForeignRecord(appData, config)),
      ::testing::ExitedWithCode(0), "Wrote device.cfg.*Start-up stopped: the device settings are stored");
  const std::string bytes = ReadFile(config);
  ASSERT_EQ(bytes.size(), 140u);
  DeviceConfig record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x20\x11\x13\x20", 4));
  // The mode the dialog offered first (the hardware defaults' desktop size
  // is not among the offscreen display's modes, or is), never the old one.
  EXPECT_GE(record.width, 1024);
  EXPECT_GE(record.height, 720);
  EXPECT_EQ(record.colourBits, 32);
  EXPECT_EQ(bytes.substr(88, 8), std::string(8, '\0'));
  EXPECT_EQ(record.aiPlayers, 23);
  EXPECT_EQ(record.reserved84, 2);
}

TEST(ProgramDeathTest, WithoutADisplaySetupSaysSoStoresTheSettingsAndQuits) {
  const std::string appData = MakeTempFolder("setupnodisplay");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // Should the start go on, the quit signal ends it (and the pattern
        // then misses the stop).
        PLATFORM::RaiseQuitSignal();
        std::exit(RunWithOutputOnStderr({"-setup"}, appData));
      },
      ::testing::ExitedWithCode(0),
      "No launcher dialog can be shown \\(the video driver \"offscreen\" has no display\\): the default device "
      "settings are used.*Wrote device.cfg.*Start-up stopped: the device settings are stored");
  // The settings it would have started with: the defaults, for this machine.
  const std::string bytes = ReadFile(UserFolder(appData) + "/device.cfg");
  ASSERT_EQ(bytes.size(), 140u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x20\x11\x13\x20", 4));
}

TEST(ProgramDeathTest, QuitInTheLauncherEndsTheProgramWithoutWritingTheFile) {
  const std::string appData = MakeTempFolder("launcherquit");
  EXPECT_EXIT(
      {
        static PLATFORM::ScriptedLauncherDialog dialog;
        dialog.SetActions({{PLATFORM::ScriptedLauncherDialog::Action::Press, PLATFORM::kLauncherQuit, 0}});
        PLATFORM::SetLauncherDialogBackend(&dialog);
        std::exit(RunWithOutputOnStderr({}, appData));
      },
      ::testing::ExitedWithCode(0), "Start-up stopped: the launcher was closed");
  EXPECT_FALSE(std::filesystem::exists(UserFolder(appData) + "/device.cfg"));
}

TEST(ProgramDeathTest, SetupRepairsImpossibleValuesOfTheStoredRecord) {
  const std::string appData = MakeTempFolder("setupzero");
  const std::string config = UserFolder(appData) + "/device.cfg";
  // Width 0 (word 13) once failed every start, and "-setup" stored it again.
  EXPECT_EXIT(std::exit(SetupWithRecord(appData, config, {{13, 0}, {30, 9}, {26, 7}})),
      ::testing::ExitedWithCode(0), "impossible values \\(width 0, cube map quality 7, texture quality 9\\).*"
      "Wrote device.cfg");
  const std::string bytes = ReadFile(config);
  ASSERT_EQ(bytes.size(), 140u);
  DeviceConfig record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_GE(record.width, 1024);
  EXPECT_EQ(record.textureQuality, 3);
  EXPECT_EQ(record.cubeMapQuality, 3);
  // Nothing is left beside it.
  EXPECT_EQ(system(("test $(ls -A '" + UserFolder(appData) + "' | grep -c cfg) -eq 1").c_str()), 0);
}

TEST(ProgramDeathTest, AUserFolderThatCannotBeWrittenIsNotAnotherCopy) {
  const std::string appData = MakeTempFolder("rofolder");
  // The lock file cannot be made (a folder stands in its place): the same
  // answer as a read-only folder, which cannot be had when running as root.
  const std::string lock = UserFolder(appData) + "/" + KGRAPHICS::kRenderWindowClass + ".lock";
  EXPECT_EXIT(
      {
        if (system(("mkdir -p '" + lock + "'").c_str()) != 0) std::exit(98);
        std::exit(RunWithOutputOnStderr({"-noconfig"}, appData));
      },
      ::testing::ExitedWithCode(1), "Start-up failed: user folder \".*Vorlund Ostra\" cannot be written");
}

// Makes `root` a working folder whose data tree is the repository's, with
// the given files (paths below the root; null content: no such file) in
// place of its own: the folders above them are real, all else is linked.
bool MakeWorkingFolder(const std::string& root, const std::vector<std::pair<std::string, const char*>>& files) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(KLIB_TEST_DATA_DIR).parent_path();
  std::error_code error;
  fs::create_symlink(KLIB_TEST_DATA_DIR, fs::path(root) / "data", error);
  if (error) return false;
  for (const auto& [relative, content] : files) {
    const fs::path file(relative);
    fs::path sub;
    for (auto part = file.begin(); std::next(part) != file.end(); ++part) {
      sub /= *part;
      const fs::path here = fs::path(root) / sub;
      if (!fs::is_symlink(here)) continue;
      fs::remove(here);
      fs::create_directory(here);
      for (const auto& entry : fs::directory_iterator(source / sub)) {
        fs::create_symlink(entry.path(), here / entry.path().filename(), error);
        if (error) return false;
      }
    }
    fs::remove(fs::path(root) / file, error);
    fs::create_directories((fs::path(root) / file).parent_path(), error);
    if (content) std::ofstream(fs::path(root) / file, std::ios::binary) << content;
  }
  return true;
}

// Runs the program in the working folder `root` (also its local application
// data), sending it `signals` SIGINTs, 300 ms apart, once the memory set-up
// (memory.ini) is under way; `quitFirst` leaves a quit signal waiting (the
// first frame quits). A program that hangs is ended by an alarm.
int RunInFolder(const std::string& root, std::vector<const char*> arguments, int signals, bool quitFirst = false) {
  if (chdir(root.c_str()) != 0) return 96;
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  alarm(240);
  std::thread([signals] {
    // A signal before then stops start-up before the script runs.
    while (signals > 0 && !KCORE::TaggedTypeRegistry::IsResolvingReferences()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int k = 0; k < signals; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(getpid(), SIGINT);
    }
  }).detach();
  dup2(2, 1);
  if (quitFirst) PLATFORM::RaiseQuitSignal();
  static std::vector<const char*> argv;
  argv.assign(1, "derby");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  PLATFORM::SetArguments(static_cast<int>(argv.size() - 1), argv.data());
  std::string line;
  return WinMain(PLATFORM::GetModuleInstance(), nullptr, line.data(), 1);
}

// Runs the program in a copy of the working folder whose memory.ini never
// ends, and sends it `signals` SIGINTs once start-up is under way.
int RunWithEndlessMemoryIni(const std::string& root, const char* script, int signals) {
  if (!MakeWorkingFolder(root, {{"memory.ini", script}})) return 97;
  return RunInFolder(root, {"-noconfig"}, signals);
}

// The signal's way into a running script; that the stop outlasts scripts that
// catch it is checked on the script host (ScriptSettingsTest).
TEST(ProgramDeathTest, AQuitSignalStopsASettingsScriptThatNeverEnds) {
  const std::string root = MakeTempFolder("endless");
  EXPECT_EXIT(std::exit(RunWithEndlessMemoryIni(root, "while true do end\n", 1)), ::testing::ExitedWithCode(0),
              "Start-up stopped: a quit signal stopped a start-up script.*"
              "Shutdown: debug manager");
}

TEST(ProgramDeathTest, ASecondQuitSignalEndsTheProgramAtOnce) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer holds signal handlers back to its own safe points, which a search "
                  "inside one C call does not reach";
#endif
#endif
  const std::string root = MakeTempFolder("endless2");
  // A search that runs for ever inside one library call, where the stop
  // check cannot reach: the second signal ends the program.
  EXPECT_EXIT(std::exit(RunWithEndlessMemoryIni(
                  root, "string.find(string.rep('a', 100000), '.-.-.-.-b')\n", 2)),
              ::testing::ExitedWithCode(128 + SIGINT), "");
}

// Bad input that start-up works around, all in one start: a failing settings
// script (the defaults are used), a failing debug font script, and a named
// pipe as device.cfg (not read, so start-up does not block on it). A quit
// signal waiting before start-up: the first frame's pump closes the render
// window and the program ends through its normal quit path.
TEST(ProgramDeathTest, FailingSettingsScriptsAndANamedPipeAsDeviceCfgAreReportedAndStartUpGoesOn) {
  const std::string root = MakeTempFolder("badini");
  EXPECT_EXIT(
      {
        if (!MakeWorkingFolder(root, {{"memory.ini", "index = 10\nvertex = nil + 1\n"},
                                      {"data/art/debug/fonts/fonts_minimal.ked", "AddFont('Small')\n"}})) {
          std::exit(97);
        }
        if (system(("mkdir -p '" + UserFolder(root) + "'").c_str()) != 0) std::exit(98);
        if (mkfifo((UserFolder(root) + "/device.cfg").c_str(), 0644) != 0) std::exit(98);
        std::exit(RunInFolder(root, {"-noconfig"}, 0, true));
      },
      ::testing::ExitedWithCode(0),
      "device.cfg' is not a regular file: it is not read.*"
      "memory.ini:2: attempt to perform arithmetic on a nil value; the default budgets are used.*"
      "Memory budgets: vertex 80 MB \\(83886080 bytes\\), index 20 MB.*"
      "Debug fonts: .*fonts_minimal.ked:1: bad argument #2 to 'AddFont'.*Start-up done.*"
      STARTUP_TEST_SHUTS_DOWN_IN_ORDER);
}

TEST(ProgramDeathTest, DamagedOrMissingProgramDataIsAnErrorNamingItAndStaysInPlace) {
  struct Case {
    const char* file;
    const char* content;
    const char* message;
  } cases[] = {
      {"data/database/Data/Effect.xml", "<PropertyDatabase><PropertyTable",
       "Start-up failed: XML property databases: 'data/database/Data/Effect.xml' is damaged \\("},
      {"data/database/Data/Rendering.xml", "",
       "Start-up failed: XML property databases: 'data/database/Data/Rendering.xml' is damaged "
       "\\(the file is empty\\)"},
      {"data/database/Data/Weather.xml", nullptr,
       "Start-up failed: XML property databases: 'data/database/Data/Weather.xml' is missing"},
  };
  for (const Case& c : cases) {
    const std::string root = MakeTempFolder("baddata");
    EXPECT_EXIT(
        {
          if (!MakeWorkingFolder(root, {{c.file, c.content}})) std::exit(97);
          std::exit(RunInFolder(root, {"-noconfig"}, 0, true));
        },
        ::testing::ExitedWithCode(1), c.message);
    // Left where it is, so that the next start says the same.
    EXPECT_EQ(std::filesystem::exists(root + "/" + c.file), c.content != nullptr) << c.file;
    EXPECT_FALSE(std::filesystem::exists(root + "/" + c.file + ".damaged")) << c.file;
  }
}

TEST(ProgramDeathTest, AUserFolderThatCannotBeCreatedIsNamedWithTheReason) {
  const std::string appData = MakeTempFolder("nofolder") + "/file";
  std::ofstream(appData) << "a file where the folder's parent should be";
  EXPECT_EXIT(std::exit(RunWithOutputOnStderr({"-noconfig"}, appData)), ::testing::ExitedWithCode(1),
              "Start-up failed: user folder \".*/file/Vorlund Ostra\" cannot be created: Not a directory");
}

// The time counts from the end of start-up, and the legal screen outlasts a
// short run: the quit waits for the title screen. One start-up shows both.
TEST(ProgramDeathTest, QuitAfterCountsFromTheEndOfStartupAndWaitsForTheTitleScreen) {
  const std::string appData = MakeTempFolder("quitafter");
  EXPECT_EXIT(std::exit(RunWithOutputOnStderr({"-noconfig", "-quit_after", "0.5"}, appData)),
              ::testing::ExitedWithCode(0),
              STARTUP_TEST_STARTS_IN_ORDER "0.5 seconds since start-up: quitting in state Title Screen.*"
              STARTUP_TEST_SHUTS_DOWN_IN_ORDER);
}


TEST(Startup, AFatalDiskErrorNamesTheFile) {
  kcore_test::FatalCapture capture;
  KENGINE::CoreApplication::OnFatalDiskError("/home/u/Vorlund Ostra/device.cfg");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "Fatal Disk Error! /home/u/Vorlund Ostra/device.cfg");
}

TEST(DeviceConfig, ImpossibleValuesGiveWayToTheDefaults) {
  DeviceConfig record;
  record.SetDefaults(2);
  EXPECT_EQ(record.ReplaceImpossibleValues(2), "");
  record.width = 0;
  record.height = -768;
  record.colourBits = 15;
  record.aspectRatio = std::numeric_limits<float>::quiet_NaN();
  record.windowed = 2;
  record.aiPlayers = 24;
  record.language = -1;
  EXPECT_EQ(record.ReplaceImpossibleValues(2),
            "width 0, height -768, colour bits 15, windowed 2, language -1, AI players 24, aspect ratio");
  DeviceConfig defaults;
  defaults.SetDefaults(2);
  EXPECT_EQ(std::memcmp(&record, &defaults, sizeof record), 0);
}

TEST(DeviceConfig, TheStoredQualitiesReachTheDevice) {
  const std::string folder = MakeTempFolder("qualities");
  KGRAPHICS::AdapterInfo adapter;
  std::snprintf(adapter.deviceName, sizeof adapter.deviceName, "%s", "DISPLAY1");
  adapter.guid[0] = 1;
  adapter.capabilities = 0x20;
  adapter.maxAnisotropy = 16;
  KGRAPHICS::VideoMode mode;
  mode.width = 1024;
  mode.height = 768;
  mode.bitsPerPixel = 16;
  mode.refreshCount = 1;
  adapter.modes.push_back(mode);
  const std::vector<KGRAPHICS::AdapterInfo> adapters{adapter};
  DeviceConfig record;
  record.SetDefaults(0);
  record.adapterId[0] = 1;
  std::snprintf(record.adapterName, sizeof record.adapterName, "%s", "DISPLAY1");
  record.textureQuality = 1;
  record.shadowQuality = 1;
  record.ambientOcclusion = 0;
  {
    std::ofstream out(folder + "/device.cfg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  const std::string savedFolder = KCORE::GetUserFolder() ? KCORE::GetUserFolder() : "";
  KCORE::SetUserFolder(folder.c_str());
  ApplicationOptions options;
  options.launcherMode = LauncherNoConfig;
  KGRAPHICS::LegacyDevice device;
  EXPECT_EQ(device.textureQuality, 3u);
  Launcher launcher(&options, nullptr);
  launcher.SetAdapters(&adapters);
  launcher.SetVersionIni(KLIB_TEST_DATA_DIR "/localization/version.ini");
  EXPECT_TRUE(launcher.Run(&device));
  KCORE::SetUserFolder(savedFolder.c_str());
  EXPECT_EQ(device.textureQuality, 1u);
  EXPECT_EQ(device.shadowQuality, 1u);
  EXPECT_EQ(device.GetShadowMapSize(), 1024u);
  EXPECT_EQ(device.GetOcclusionQuality(), 0u);
}

TEST(DeviceConfig, RejectsRecordsOfTheWrongSizeOrVersion) {
  DeviceConfig defaults;
  defaults.SetDefaults(3);
  EXPECT_EQ(defaults.language, 3);
  EXPECT_EQ(defaults.textureQuality, 3);
  EXPECT_EQ(reinterpret_cast<const char*>(&defaults.aiPlayers) - reinterpret_cast<const char*>(&defaults), 136);
  EXPECT_EQ(reinterpret_cast<const char*>(&defaults.windowed) - reinterpret_cast<const char*>(&defaults), 96);
}

}  // namespace
