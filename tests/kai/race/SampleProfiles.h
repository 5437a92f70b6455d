/*
 * Returns the sample driver profiles as plain values copied out of a temporary property pool. The
 * database is loaded and polled inside that pool, the tables are read while it is current, and the
 * caller's pool is made current again at the end.
 */
#pragma once
// The sample driver profiles, read through a pool of their own so that the
// caller's pool is left as it was.

#include <thread>
#include <vector>

#include "kai/driver/AIv1Profile.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"

namespace kai_test {

inline std::vector<KAI::AIv1ProfileValues> LoadSampleProfiles() {
  KCORE::PropertyPool* outer = KCORE::PropertyPool::GetCurrent();
  std::vector<KAI::AIv1ProfileValues> out;
  {
    KCORE::PropertyPool pool;
    KCORE::PropertyPool::MakeCurrent(&pool);
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder(KLIB_TEST_DATA_DIR "/database");
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    auto handle = handler->LoadDatabase(KCORE::PropertyPath("Data.AIProfiles"), "Data/AIProfiles.xml");
    // The pass limit keeps a load that never completes from hanging the test; the reads below then
    // run on whatever has arrived.
    for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
      handler->Update(handler->GetLoadingLocker());
      std::this_thread::yield();
    }
    for (const char* table : {"Data.AIProfiles.Profile0", "Data.AIProfiles.Profile1", "Data.AIProfiles.Profile2",
                              "Data.AIProfiles.Profile3"}) {
      KAI::AIv1ProfileValues values;
      // A table that does not read with 0 is skipped, so the result can hold fewer than four
      // profiles.
      if (KAI::ReadAIv1ProfileTable(KCORE::PropertyPath(table), &values) == 0) out.push_back(values);
    }
  }
  KCORE::PropertyPool::MakeCurrent(outer);
  return out;
}

}  // namespace kai_test
