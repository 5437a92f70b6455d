#pragma once
// Turns "this class lives at this path" into the two facts a component
// loader needs: its class factory can create the class by name, and the
// property tree holds "@Component" with that name at the path.
//
// A component class names itself with `static constexpr const char*
// kClassName` (the name without its namespace).

#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyList.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

class ComponentLoader;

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

  // Writes "@Component" = the class name under the path without registering
  // a creator: for classes that another part of the program registers.
  void AddByName(const KCORE::PropertyPath& path, const char* className) { AddEntry(path, className); }

  // A setting: created as a writer in the current pool (a property already
  // written keeps its value) and added to the loader's list.
  template <class T>
  void AddValue(const KCORE::PropertyPath& path, const T& value) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (!pool) return;
    if (KCORE::PropertyBlock<T>* block = pool->Create<T>(path, value, nullptr, 0)) {
      list_->Add(block);
      block->Release();
    }
  }

  // Takes the "@Component" entry at the path out of the loader's list.
  void RemoveComponent(const KCORE::PropertyPath& path);

  // The adder's safe point: yields to the owner's loading window.
  void YieldLoading();

  // The loader the adder writes for, when its list is a component loader.
  ComponentLoader* GetLoader() const;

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
