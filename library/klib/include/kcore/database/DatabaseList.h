#pragma once
// The list of XML property databases: "databases.ini" in the database folder,
// a Lua 5.1 script whose global table "Databases" maps each database's path
// (dotted text) to its file name relative to the database folder:
//
//   Databases = {
//     ["Settings.Gameplay"] = "Settings/Gameplay.xml",
//     Cars = "Cars.xml",
//   }

#include <functional>
#include <string>

namespace KCORE {

// Runs the script text and calls `add` (path, file name) for every entry of
// "Databases" whose key and value are strings, in ascending order of path.
// Returns false, with the reason in `error`, when the script does not load or
// run, or leaves no "Databases" table. The script runs with the base, table,
// string and math libraries only.
bool RunDatabaseListScript(const char* text, size_t size, const char* chunkName,
                           const std::function<void(const char* path, const char* name)>& add,
                           std::string* error);

// Reads `folder`/`file` and runs it as above.
bool ReadDatabaseListFile(const char* folder, const char* file,
                          const std::function<void(const char* path, const char* name)>& add,
                          std::string* error);

}  // namespace KCORE
