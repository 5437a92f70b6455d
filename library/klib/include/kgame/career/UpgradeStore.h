#pragma once
// The upgrade store ("Game.UpgradeStore"): parts, bundles and cars bought
// and sold for career money. Each operation queues exactly one result
// (success and a plain English message); Update hands one result a tick to
// its callback, the newest first. A refused operation changes nothing.

#include <functional>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/career/CareerGarage.h"

namespace KGAME {

class Career;

using StoreCallback = std::function<void(bool success, const KCORE::String& message)>;

struct StoreResult {
  StoreCallback callback;
  bool success = false;
  KCORE::String message;
};

class CarUpgradeStore : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarUpgradeStore";

  CarUpgradeStore(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);

  void Init() override;
  virtual void BuyPart(const KCORE::String& name, const StoreCallback& callback);
  virtual void SellPart(const KCORE::String& name, const StoreCallback& callback);
  virtual void BuyBundle(const KCORE::String& name, const StoreCallback& callback);
  virtual void BuyCar(const KCORE::String& id, const StoreCallback& callback);
  virtual void SellCar(const KCORE::String& id, const StoreCallback& callback);
  virtual void Refresh(const StoreCallback& callback);
  virtual void Restock(const StoreCallback& callback);

  // Tests, and a store placed without its neighbours.
  void SetCareer(Career* career) { career_ = career; }
  void SetUpgradeDatabase(const CarUpgradeDatabase* database) { database_ = database; }

  CarPartList parts;
  KCORE::Array<CarUpgradeBundle> bundles;
  KCORE::Array<CareerCarInfo> cars;

 protected:
  const CarUpgradeDatabase* database_ = nullptr;
  Career* career_ = nullptr;
};

class LocalCarUpgradeStore final : public CarUpgradeStore {
 public:
  static constexpr const char* kClassName = "LocalCarUpgradeStore";
  using CarUpgradeStore::CarUpgradeStore;

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void BuyPart(const KCORE::String& name, const StoreCallback& callback) override;
  void SellPart(const KCORE::String& name, const StoreCallback& callback) override;
  void BuyBundle(const KCORE::String& name, const StoreCallback& callback) override;
  void BuyCar(const KCORE::String& id, const StoreCallback& callback) override;
  void SellCar(const KCORE::String& id, const StoreCallback& callback) override;
  void Refresh(const StoreCallback& callback) override;
  void Restock(const StoreCallback& callback) override;

  // Delivers the newest queued result; false when none was waiting.
  bool DeliverOne();
  std::size_t GetQueuedCount() const { return results_.size(); }

 private:
  void Queue(const StoreCallback& callback, bool success, const char* message);
  float SellFactor() const;

  std::vector<StoreResult> results_;
};

}  // namespace KGAME
