#pragma once
// Readers of the script-form settings files.

#include "kscript/host/LuaState.h"

#include <string>
#include <vector>

namespace KSCRIPT {

// Settings scripts (memory.ini, databases.ini, version.ini, the debug-font
// script) are outside input. They run without the debug library, which could
// take the stop check away (debug.sethook); it is back in the state once they
// end. An error in one (loading or running) is no fatal error: false, with
// "file:line: reason" in `error`, for the caller to report and go on with its
// defaults. A script stopped by a quit request also answers false.
bool RunSettingsFile(LuaState& state, const char* fileName, std::string* error);
bool RunSettingsBuffer(LuaState& state, const char* text, size_t size, const char* chunkName, std::string* error);

// memory.ini: memory budgets in megabytes.
struct MemorySettings {
  int bitmap = 134;
  int vertex = 80;
  int index = 20;
};

// Runs the file in a fresh state named "unnamed" when it exists and reads the
// globals "bitmap", "vertex" and "index" (an unset global reads as 0). Returns
// false, leaving the defaults, when the file does not exist or its script
// fails (`error` then names the file, the line and the reason).
bool ReadMemorySettings(const char* path, MemorySettings& settings, std::string* error = nullptr);

// One entry of the "Databases" table of databases.ini.
struct DatabaseEntry {
  std::string path;
  std::string fileName;
};

// Runs the database list script in the given state (the host's) and returns
// the entries of its global table "Databases" (string keys and values only, in
// table order). Returns false when the file did not load or its script
// failed (`error` says where and why).
bool ReadDatabaseList(LuaState& state, const char* path, std::vector<DatabaseEntry>& entries,
                      std::string* error = nullptr);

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
bool ReadVersionSettings(const char* path, VersionSettings& settings, std::string* error = nullptr);

}  // namespace KSCRIPT
