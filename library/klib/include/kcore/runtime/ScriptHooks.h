#pragma once
// Hooks through which the core runs script-form settings in the script host's
// state. The core cannot depend on the script host, so the host installs them
// when it starts and removes them when it goes.

struct lua_State;

namespace KCORE {

// Receives one entry of the "Databases" list: the database's dotted path and
// its file name relative to the database folder.
using DatabaseListEntry = void (*)(void* user, const char* path, const char* fileName);

// Runs the database list script and reports its entries. Returns false when
// the script did not run.
using DatabaseListReader = bool (*)(const char* scriptPath, DatabaseListEntry entry, void* user);

// Installs a reader, or none with null. Returns the previous one.
DatabaseListReader SetDatabaseListReader(DatabaseListReader reader);

// True while a reader is installed.
bool HasDatabaseListReader();

// Runs the installed reader; false when none is installed or it failed.
bool ReadDatabaseList(const char* scriptPath, DatabaseListEntry entry, void* user);

// Settings scripts are outside input and may never end. Every state the
// engine makes is watched: once a script has run kScriptWatchInstructions
// instructions, and again after each further run of as many, the installed
// check is asked, and a true answer stops the script with an error.
constexpr int kScriptWatchInstructions = 100000;
using ScriptStopCheck = bool (*)();
// Installs a check, or none with null. Returns the previous one.
ScriptStopCheck SetScriptStopCheck(ScriptStopCheck check);
void WatchScript(lua_State* L);
// True once a script was stopped by the check, until cleared.
bool WasScriptStopped();
void ClearScriptStopped();

}  // namespace KCORE
