/*
 * Finds the user's data folder from the environment, with the password database as a second source
 * for the home folder, and tests or creates folders by path.
 */
#include "platform/system/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace PLATFORM {

namespace {

// A relative HOME is passed over like a missing one. An empty result means that no absolute home
// folder was found.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return std::string();
}

void TrimTrailingSeparators(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

std::string GetLocalAppDataFolder() {
  // Relative values are invalid by the XDG rules and are ignored.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (dataHome != nullptr && dataHome[0] == '/') {
    folder = dataHome;
  } else {
    folder = HomeFolder();
    if (folder.empty()) return folder;
    TrimTrailingSeparators(folder);
    // For the home folder "/" this gives "/.local/share", without a double slash.
    if (folder != "/") folder += '/';
    folder += ".local/share";
  }
  TrimTrailingSeparators(folder);
  return folder;
}

bool DirectoryExists(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (mkdir(path, 0755) == 0) return true;
  // A folder that exists already is a success, even if another process made it just now; a plain
  // file of that name is not.
  return errno == EEXIST && DirectoryExists(path);
}

bool CreateDirectoryTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string partial(path);
  TrimTrailingSeparators(partial);
  for (size_t i = 1; i < partial.size(); ++i) {
    // Of repeated slashes only the first ends a part: "/a//b" makes "/a", then "/a//b".
    if (partial[i] != '/' || partial[i - 1] == '/') continue;
    if (!CreateDirectory(partial.substr(0, i).c_str())) return false;
  }
  return CreateDirectory(partial.c_str());
}

bool IsDirectoryWritable(const char* path) {
  // Adding entries to a folder takes both the write and the search permission.
  return path != nullptr && DirectoryExists(path) && ::access(path, W_OK | X_OK) == 0;
}

}  // namespace PLATFORM
