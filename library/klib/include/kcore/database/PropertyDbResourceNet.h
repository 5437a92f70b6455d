#pragma once
// The network database source: asks the external editor for a database's
// data over the editor link and is done when the link says it has arrived.

#include "kcore/database/PropertyDatabase.h"

namespace KCORE {

class PropertyDbResourceNet final : public PropertyDbResource {
 public:
  // Unloads through the last listener when that reports the data loaded.
  ~PropertyDbResourceNet() override;
  // Asks the last attached listener (when neither loaded nor asked already);
  // sets the loading flag in every case.
  void Begin() override;
  void Save() override {}
  // While loading with a listener, the flag follows the listener's request
  // flag; without a listener the source never reports done.
  bool IsDone() const override;
  // Asks again, so a listener attached after Begin is asked at the next step.
  void Load(LoadingLockerBase* locker) override;

 private:
  mutable bool loading_ = false;
};

// Makes network sources; the hook lets the editor link attach its listener
// to the node before the database begins loading.
class PropertyDbSourceFactoryNet final : public PropertyDbSourceFactory {
 public:
  using AttachHook = void (*)(void* context, INTERNAL::PropertyDatabaseInternal& node);
  PropertyDbSourceFactoryNet(AttachHook hook = nullptr, void* context = nullptr) : hook_(hook), context_(context) {}
  PropertyDbResource* CreateSource(INTERNAL::PropertyDatabaseInternal& node) override;

 private:
  AttachHook hook_;
  void* context_;
};

}  // namespace KCORE
