#pragma once
// The client component that holds the car-part catalogue: it takes handles on
// the property databases under its "DataPath" and "BundlePath" settings and
// rebuilds the catalogue whenever both report that they are loaded.

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/Resource.h"
#include "kengine/component/GameComponent.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"

namespace KGAME {

class CarUpgradeDatabaseComponent final : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarUpgradeDatabase";

  CarUpgradeDatabaseComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                              const KCORE::PropertyPath& name);
  ~CarUpgradeDatabaseComponent() override;

  void Init() override;
  // Rebuilds when both databases are loaded.
  void OnDatabaseLoaded();

  CarUpgradeDatabase& GetDatabase() { return *database_; }
  const KCORE::PropertyPath& GetDataPath() const { return dataPath_; }
  const KCORE::PropertyPath& GetBundlePath() const { return bundlePath_; }
  int GetRebuildCount() const { return rebuilds_; }

 private:
  KCORE::PropertyPath dataPath_;
  KCORE::PropertyPath bundlePath_;
  KCORE::ResourceHandle data_;
  KCORE::ResourceHandle bundles_;
  KCORE::PropertyTableConnection dataConnection_;
  KCORE::PropertyTableConnection bundleConnection_;
  CarUpgradeDatabase* database_;
  int rebuilds_ = 0;
};

}  // namespace KGAME
