#pragma once
// Turns "this class lives at this path" into the two facts a component
// loader needs: its class factory can create the class by name, and the
// property tree holds "@Component" with that name at the path.
//
// A component class names itself with `static constexpr const char*
// kClassName` (the name without its namespace).

#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyList.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

extern const char* const kComponentEntryName;  // "@Component"

class ComponentAdder {
 public:
  // Binds to a loader: anything with GetComponentFactory(), GetOwner() and
  // a property list it is (or gives through GetPropertyList()).
  ComponentAdder(ComponentFactory* factory, KCORE::PropertyList* list, GameClientServerBase* owner)
      : factory_(factory), list_(list), owner_(owner) {}
  template <class Loader>
  explicit ComponentAdder(Loader* loader)
      : ComponentAdder(&loader->GetComponentFactory(), static_cast<KCORE::PropertyList*>(loader), loader->GetOwner()) {}

  // Registers T on first use, writes "@Component" = T's name under the path
  // (the first class written at a path wins) and adds the entry to the
  // loader's list; then a loading safe point.
  template <class T>
  void Add(const KCORE::PropertyPath& path) {
    const char* name = T::kClassName;
    if (!factory_->Find(name)) factory_->template Register<T>(name);
    AddEntry(path, name);
  }

  // The adder's safe point: yields to the owner's loading window.
  void YieldLoading();

  ComponentFactory* GetFactory() const { return factory_; }
  KCORE::PropertyList* GetList() const { return list_; }
  GameClientServerBase* GetOwner() const { return owner_; }

 private:
  void AddEntry(const KCORE::PropertyPath& path, const char* name);

  ComponentFactory* factory_;
  KCORE::PropertyList* list_;
  GameClientServerBase* owner_;
};

}  // namespace KENGINE
