// The settings scripts: the database list (databases.ini) and the memory
// budgets (memory.ini). Scripts that run on are stopped, as a quit signal
// stops them at start-up.
#include "Application.h"
#include "FuzzSupport.h"
#include "kcore/database/DatabaseList.h"
#include "kcore/file/File.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  fuzz::StopLongScripts();
  if (data[0] & 1) {
    std::string error;
    KCORE::RunDatabaseListScript(text, size - 1, "@databases.ini", [](const char*, const char*) {}, &error);
  } else {
    KCORE::File file;
    if (file.Open("mem:/settings/memory.ini", KCORE::FileFlags::Write)) file.Write(text, size - 1);
    file.Close();
    std::string refused;
    ReadMemoryBudgets("mem:/settings/memory.ini", &refused);
  }
  KCORE::SetScriptStopCheck(nullptr);
  return 0;
}
