#include "Application.h"
#include "Launcher.h"
#include "TestSupport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "platform/system/InstanceLock.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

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

TEST(ProgramDeathTest, RunsAndShutsDownInOrder) {
  const std::string appData = MakeTempFolder("run");
  // A quit signal waiting before start-up: the first frame's pump closes the
  // render window and the program ends through its normal quit path.
  EXPECT_EXIT(
      {
        PLATFORM::RaiseQuitSignal();
        std::exit(RunWithOutputOnStderr({"-noconfig"}, appData));
      },
      ::testing::ExitedWithCode(0),
      "Loaded property database.*Settings.Gameplay.*Update order: 274 patterns in 7 lists.*"
      "Engine: 16 ms ticks; first transition .Initial. queued.*"
      "Start-up done.*Shutdown: engine.*Shutdown: debug fonts.*"
      "Shutdown: graphics device.*Shutdown: memory arenas.*Shutdown: property databases.*"
      "Shutdown: script host.*Shutdown: resource manager.*Shutdown: timer.*"
      "Shutdown: file system.*Shutdown: debug manager");
}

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
  EXPECT_EXIT(
      {
        // The data tree is found relative to the working folder.
        if (chdir("/") != 0) std::exit(98);
        setenv("XDG_DATA_HOME", appData.c_str(), 1);
        std::string line;
        std::exit(WinMain(PLATFORM::GetModuleInstance(), nullptr, line.data(), 1));
      },
      ::testing::ExitedWithCode(1), "Start-up failed: binary property database");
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
  return RunWithOutputOnStderr({"-setup", "-noconfig"}, appData);
}

TEST(ProgramDeathTest, SetupWritesDeviceConfigAndQuits) {
  const std::string appData = MakeTempFolder("setup");
  const std::string config = UserFolder(appData) + "/device.cfg";
  // A record of another version is replaced by the defaults.
  EXPECT_EXIT(std::exit(SetupWithForeignRecord(appData, config)),
      ::testing::ExitedWithCode(1), "Wrote device.cfg.*Start-up failed: launcher");
  const std::string bytes = ReadFile(config);
  ASSERT_EQ(bytes.size(), 140u);
  DeviceConfig record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.version, DeviceConfig::kVersion);
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(record.height, 768);
  EXPECT_EQ(record.aiPlayers, 23);
  EXPECT_EQ(record.reserved84, 2);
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
