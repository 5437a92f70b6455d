#pragma once
// Hooks through which the core runs script-form settings in the script host's
// state. The core cannot depend on the script host, so the host installs them
// when it starts and removes them when it goes.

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

}  // namespace KCORE
