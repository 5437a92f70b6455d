/*
 * Checks how the platform layer picks the local data folder from the environment and how it
 * creates directories. The first test rewrites XDG_DATA_HOME and HOME, which belong to the whole
 * process, so guards put both back afterwards. The second works in a temporary folder whose name
 * carries the process id, and removes it at the end.
 */
#include "platform/system/Folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Restores the variable at scope end, also when an assertion leaves the test early. The name is
// kept as a pointer, so it must outlive the guard.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    const char* value = getenv(name);
    // An unset variable and an empty one differ: the destructor must unset the first, not set it
    // to "".
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~EnvironmentGuard() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string value_;
};

TEST(PlatformFolders, LocalAppDataFollowsXdgRules) {
  EnvironmentGuard xdg("XDG_DATA_HOME"), home("HOME");
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {"/data/xdg/", "/home/u", "/data/xdg"},
      {"relative/xdg", "/home/u", "/home/u/.local/share"},  // relative: ignored
      {"", "/home/u/", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
  };
  for (const Case& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(PLATFORM::GetLocalAppDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(PlatformFolders, CreateDirectoryAcceptsExistingAndRefusesFiles) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("kplatform_dirs_" + std::to_string(getpid()));
  // Leftovers under the same process id would hide whether the first CreateDirectory really
  // creates.
  fs::remove_all(base);
  ASSERT_TRUE(PLATFORM::CreateDirectory(base.c_str()));
  EXPECT_TRUE(PLATFORM::CreateDirectory(base.c_str()));  // existing: no error

  fs::path missingParent = base / "a" / "b";
  EXPECT_FALSE(PLATFORM::CreateDirectory(missingParent.c_str()));
  // Unlike CreateDirectory, this makes a, b and c in one call, despite the doubled and trailing
  // slashes.
  EXPECT_TRUE(PLATFORM::CreateDirectoryTree((missingParent.string() + "//c/").c_str()));
  EXPECT_TRUE(PLATFORM::DirectoryExists((missingParent / "c").c_str()));

  fs::path file = base / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(PLATFORM::CreateDirectory(file.c_str()));
  EXPECT_FALSE(PLATFORM::CreateDirectoryTree((file / "below").c_str()));
  EXPECT_FALSE(PLATFORM::CreateDirectory(""));
  fs::remove_all(base);
}

}  // namespace
