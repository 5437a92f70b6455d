#include "kcore/runtime/ScriptHooks.h"

#include <atomic>

namespace KCORE {
namespace {

std::atomic<DatabaseListReader> g_databaseListReader{nullptr};

}  // namespace

DatabaseListReader SetDatabaseListReader(DatabaseListReader reader) {
  return g_databaseListReader.exchange(reader);
}

bool HasDatabaseListReader() { return g_databaseListReader.load() != nullptr; }

bool ReadDatabaseList(const char* scriptPath, DatabaseListEntry entry, void* user) {
  DatabaseListReader reader = g_databaseListReader.load();
  return reader != nullptr && reader(scriptPath, entry, user);
}

}  // namespace KCORE
