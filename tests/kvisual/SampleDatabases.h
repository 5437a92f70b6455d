#pragma once
// The sample data's XML databases ("Data.<name>" from "Data/<name>.xml" under
// a database folder) loaded into a pool, for tests and benchmarks that need
// the weather or the renderer's settings tables.

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/resource/Resource.h"
#include "kcore/thread/LoadingLocker.h"

namespace kvisual_test {

// Runs the handler until every database it holds has loaded (the files are
// read on the disk layer's reader thread); true when all did.
inline bool WaitForDatabases(KCORE::ResourceHandlerDatabase* handler) {
  KCORE::LoadingLockerDummy locker;
  for (long pass = 0; pass < 10000000; ++pass) {
    handler->Update(&locker);
    if (handler->IsAllLoaded()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Loads the named databases and waits for them; true when all loaded. The
// handles go to `held` when given (the databases then stay while they do).
inline bool LoadSampleDatabases(KCORE::PropertyPool& pool, const std::string& folder,
                                std::initializer_list<const char*> names,
                                std::vector<KCORE::ResourceHandle>* held = nullptr) {
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  for (const char* name : names) {
    const KCORE::PropertyPath path(("Data." + std::string(name)).c_str());
    handler->AddDatabase(path, ("Data/" + std::string(name) + ".xml").c_str());
    KCORE::ResourceHandle handle = handler->GetDatabase(path);
    if (held) held->push_back(handle);
  }
  return WaitForDatabases(handler);
}

}  // namespace kvisual_test
