#pragma once
// Readers of the script-form settings files.

#include "kscript/host/LuaState.h"

#include <string>
#include <vector>

namespace KSCRIPT {

// memory.ini: memory budgets in megabytes.
struct MemorySettings {
  int bitmap = 134;
  int vertex = 80;
  int index = 20;
};

// Runs the file in a fresh state named "unnamed" when it exists and reads the
// globals "bitmap", "vertex" and "index" (an unset global reads as 0). Returns
// false, leaving the defaults, when the file does not exist.
bool ReadMemorySettings(const char* path, MemorySettings& settings);

// One entry of the "Databases" table of databases.ini.
struct DatabaseEntry {
  std::string path;
  std::string fileName;
};

// Runs the database list script in the given state (the host's) and returns
// the entries of its global table "Databases" (string keys and values only, in
// table order). Returns false when the file did not load.
bool ReadDatabaseList(LuaState& state, const char* path, std::vector<DatabaseEntry>& entries);

// data/localization/version.ini.
struct LanguageEntry {
  int file = 0;
  int id = 0;
};
struct VersionSettings {
  int productVersion = 0;
  int defaultLanguage = 0;
  std::vector<LanguageEntry> languages;
};

// Runs the file in a fresh state named "unnamed" and reads "ProductVersion",
// "DefaultLanguage" and the "Languages" entries ("File", "Id") in array order.
bool ReadVersionSettings(const char* path, VersionSettings& settings);

}  // namespace KSCRIPT
