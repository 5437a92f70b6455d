#pragma once
// "Statistic.ValueSynchronizer": gives every synchronised integer statistic
// value an int property of its own under "Save.Statistic." (the set's name
// with "/" as ".", then ".int.<id>"), so that the game save carries the
// statistics. The values are copied into the properties before a save and
// back after a load; the component sends nothing itself.

#include <memory>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/online/KStorageTask.h"

namespace KENGINE {

class StatisticValueManager;

class StatisticValueSynchronizer : public ClientComponent {
 public:
  static constexpr const char* kClassName = "StatisticValueSynchronizer";
  static constexpr const char* kSection = "Save.Statistic";
  // A value's flags: synchronised, and held as an int.
  static constexpr uint32_t kFlagSynchronised = 0x8000;
  static constexpr uint32_t kFlagInteger = 0x0001;

  using ClientComponent::ClientComponent;
  ~StatisticValueSynchronizer() override;

  // The application's one synchroniser, from its Init on (null without one):
  // the game save copies the values through it.
  static StatisticValueSynchronizer* Get();

  // Finds the task (through the own "KStorageTask" path, holding a reference)
  // and the value manager; no hook.
  void Init() override;
  // Binds the sets not bound yet; marks the manager synchronised.
  void Activate(const FrameRecord& frame) override;

  // Main thread, before the game save takes its document: every bound
  // value into its property. After a load: every property into its value.
  void CopyValuesToProperties();
  void CopyPropertiesToValues();

  // The property path of a bound value: "Save.Statistic.<set>.int.<id>".
  static KCORE::String MakePath(const KCORE::String& setName, uint32_t id);

  struct BoundSet {
    KCORE::String name;
    KCORE::Array<int> ids;
    KCORE::Array<KCORE::Property<int>*> properties;
    ~BoundSet();
  };
  const KCORE::Array<BoundSet*>& GetBoundSets() const { return sets_; }
  const NETWORK::KStorageRequestRecord* GetRequestRecord() const { return request_.get(); }

 private:
  void Bind(BoundSet& record, const class StatisticValueGroup& set);

  StatisticValueManager* manager_ = nullptr;
  GameComponent* task_ = nullptr;
  std::unique_ptr<NETWORK::KStorageRequestRecord> request_;
  KCORE::Array<BoundSet*> sets_;
};

}  // namespace KENGINE
