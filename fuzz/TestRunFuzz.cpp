// Test-run files through the test-run set-up: each is read as a "TestRun"
// table and is either refused with a message or gives a configuration within
// every key's range; a refused file never changes the configuration.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../game/Init/TestRunConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestRunConfig config;
  const TestRunConfig before = config;
  std::string error;
  const bool ok = ParseTestRunConfig(reinterpret_cast<const char*>(data), size, &config, &error);
  if (!ok) {
    if (error.empty()) std::abort();
    if (config.laps != before.laps || config.aiPlayers != before.aiPlayers || config.event != before.event ||
        config.resultsFile != before.resultsFile)
      std::abort();
    return 0;
  }
  if (config.aiPlayers < 1 || config.aiPlayers > 8 || config.laps < 1 || config.laps > 50 || config.runMode < 0 ||
      config.runMode > 3 || !(config.wallLimitSeconds > 0.0) || config.ticksPerFrame < 1 ||
      config.ticksPerFrame > 64 || config.resultsFile.empty() || config.resultsFile[0] == '/')
    std::abort();
  // No part of the results file's name leaves the user folder.
  std::string name = "/" + config.resultsFile + "/";
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.find("/../") != std::string::npos) std::abort();
  return 0;
}
