/*
 * Enters the program's WinMain from a test, with the working folder, data folder and argument list
 * prepared first, and makes uniquely named temporary folders.
 */
#include "TestSupport.h"

#include "platform/system/Entry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int RunProgram(const std::vector<const char*>& arguments, const char* appDataFolder) {
  if (chdir(KLIB_TEST_DATA_DIR "/..") != 0) return 99;
  setenv("XDG_DATA_HOME", appDataFolder, 1);
  // Static, so the pointer array given to SetArguments outlives this call; the count passed leaves
  // out the closing null.
  static std::vector<const char*> argv;
  argv.assign(1, "derby");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  PLATFORM::SetArguments(static_cast<int>(argv.size() - 1), argv.data());
  std::string line;
  return WinMain(PLATFORM::GetModuleInstance(), nullptr, line.data(), 1);
}

std::string MakeTempFolder(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("derby-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}
