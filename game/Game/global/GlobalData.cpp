/*
 * Holds a handle to each of four databases from construction to destruction, which keeps them
 * referenced for as long as the component lives.
 */
#include "global/GlobalData.h"

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/property/PropertyPool.h"

const char* const GlobalData::kDatabasePaths[kDatabaseCount] = {"Data.Track", "Localization", "Data.DevLauncher",
                                                                "Data.AI"};

GlobalData::GlobalData(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr;
  // Without a current pool or handler every handle stays empty, and GetDatabase then returns empty
  // ones.
  if (!handler) return;
  for (int i = 0; i < kDatabaseCount; ++i) {
    KCORE::ResourceHandle found = handler->GetDatabase(KCORE::PropertyPath(kDatabasePaths[i]));
    if (found.Get() != databases_[i].Get()) databases_[i] = std::move(found);
  }
}

GlobalData::~GlobalData() {
  // Runs from index 3 down to 0.
  for (int i = kDatabaseCount - 1; i >= 0; --i) databases_[i].Reset();
}
