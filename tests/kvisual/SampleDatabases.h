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
#include "kcore/math/Vector.h"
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

// The tables a level's environment reads beside the weather, with the
// level-of-detail settings a level frame draws with; the caller releases
// the blocks.
inline std::vector<KCORE::PropertyBlockBase*> CreateLevelFrameTables(KCORE::PropertyPool& pool) {
  return {pool.CreateTable("Data.Effect.Window.Static"), pool.CreateTable("Data.Effect.Window.Dynamic"),
          pool.CreateTable("Data.VerticalSlice.PostProcess.HeatBloom"),
          pool.Create<float>("Data.Rendering.Lod.SmallObjectTolerance", 5.0f),
          pool.Create<float>("Data.Rendering.Lod.MediumObjectTolerance", 12.0f),
          pool.Create<KCORE::Vector4>("Data.Rendering.Lod.LodMinDistanceSmall", KCORE::Vector4(40, 80, 120, 160)),
          pool.Create<KCORE::Vector4>("Data.Rendering.Lod.LodMinDistanceMed", KCORE::Vector4(80, 160, 240, 320)),
          pool.Create<KCORE::Vector4>("Data.Rendering.Lod.LodMinDistanceBig", KCORE::Vector4(200, 400, 600, 800))};
}

}  // namespace kvisual_test
