#pragma once
// Folders of the user and creation of directories.

#include <string>

namespace PLATFORM {

// The user's local application-data folder without a trailing separator:
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Empty when
// no home folder can be found.
std::string GetLocalAppDataFolder();

// Creates one directory; an existing directory is no error. False when the
// parent is missing, the path is taken by a file, or the system refuses.
bool CreateDirectory(const char* path);
// Creates the directory and every missing parent.
bool CreateDirectoryTree(const char* path);
bool DirectoryExists(const char* path);
// True when the process may create files in the directory.
bool IsDirectoryWritable(const char* path);

}  // namespace PLATFORM
