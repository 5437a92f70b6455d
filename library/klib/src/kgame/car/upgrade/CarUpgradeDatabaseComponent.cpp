/*
 * Keeps an upgrade database in step with the two property databases it is read from. The
 * constructor resolves both paths, fetches the handles and connects one callback to both; Init
 * then makes a first attempt itself. OnDatabaseLoaded rebuilds only when both sides are loaded, so
 * the two may arrive in either order.
 */
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

// A dotted-path setting, given as a path or as text; a missing one is
// created with the default.
KCORE::PropertyPath ReadPathSetting(const KCORE::PropertyPath& path, const char* fallback) {
  KCORE::Property<KCORE::PropertyPath> asPath;
  if (asPath.BindExisting(path)) return asPath.Get();
  KCORE::Property<KCORE::String> asText;
  if (asText.BindExisting(path)) return KCORE::PropertyPath(asText.Get());
  asPath.Bind(path, KCORE::PropertyPath(fallback));
  return asPath.IsBound() ? asPath.Get() : KCORE::PropertyPath(fallback);
}

}  // namespace

CarUpgradeDatabaseComponent::CarUpgradeDatabaseComponent(KENGINE::GameClientServerBase* owner,
                                                         const KCORE::PropertyPath& parentPath,
                                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name),
      dataPath_(ReadPathSetting(GetFullPath() + KCORE::PropertyPath("DataPath"), CarUpgradeDatabase::kDataPath)),
      bundlePath_(ReadPathSetting(GetFullPath() + KCORE::PropertyPath("BundlePath"), CarUpgradeDatabase::kBundlePath)),
      database_(new CarUpgradeDatabase(dataPath_, bundlePath_)) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr;
  if (!handler) return;
  data_ = handler->GetDatabase(dataPath_);
  bundles_ = handler->GetDatabase(bundlePath_);
  dataConnection_.Connect<CarUpgradeDatabaseComponent, &CarUpgradeDatabaseComponent::OnDatabaseLoaded>(data_, this);
  bundleConnection_.Connect<CarUpgradeDatabaseComponent, &CarUpgradeDatabaseComponent::OnDatabaseLoaded>(bundles_,
                                                                                                        this);
}

CarUpgradeDatabaseComponent::~CarUpgradeDatabaseComponent() {
  // Disconnecting comes first: a load signal arriving after the delete would call Rebuild on a
  // freed database.
  dataConnection_.Disconnect();
  bundleConnection_.Disconnect();
  delete database_;
}

void CarUpgradeDatabaseComponent::Init() {
  ClientComponent::Init();
  database_->Init();
  // A database that was loaded before the connections existed may send no further signal, so the
  // state is checked once by hand.
  OnDatabaseLoaded();
}

void CarUpgradeDatabaseComponent::OnDatabaseLoaded() {
  // When the two load one after the other, the first signal stops here and the second does the
  // work.
  if (!data_.IsLoaded() || !bundles_.IsLoaded()) return;
  database_->Rebuild();
  ++rebuilds_;
}

}  // namespace KGAME
