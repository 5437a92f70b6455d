#pragma once
// Turns "this class lives at this path" into the two facts a component
// loader needs: its class factory can create the class by name, and the
// property tree holds "@Component" with that name at the path.
//
// A component class names itself with `static constexpr const char*
// kClassName` (the name without its namespace).

#include <type_traits>

#include "kcore/container/Array.h"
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
  // written keeps its value, a placeholder takes it) and added to the
  // loader's list. A `KCORE::Array` value writes an array setting. A
  // property of another type at the path is left as it is, still listed.
  template <class T>
  void AddValue(const KCORE::PropertyPath& path, const T& value) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (!pool) return;
    using Element = typename ArrayElement<T>::Type;
    constexpr bool kArray = ArrayElement<T>::kIsArray;
    if (ListOtherType(pool, path, KCORE::PropertyTypeOf<Element>::value, kArray)) return;
    KCORE::PropertyBlockBase* block = nullptr;
    if constexpr (kArray) {
      block = pool->CreateArray<Element>(path, value, nullptr, 0);
    } else {
      block = pool->Create<T>(path, value, nullptr, 0);
    }
    if (block) {
      list_->Add(block);
      pool->Release(block);
    }
  }

  // A setting of type T (KCORE::String, int, bool or KCORE::PropertyPath)
  // bound to the property at the source path: it takes the source's value
  // and follows it. A missing source is reported once per load, naming
  // both paths, and the setting stays unbound (a placeholder, so a later
  // writer still sets it).
  template <class T>
  void AddValueLink(const KCORE::PropertyPath& path, const KCORE::PropertyPath& source) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (!pool) return;
    if (ListOtherType(pool, path, KCORE::PropertyTypeOf<T>::value, false)) return;
    KCORE::PropertyBlock<T>* block = pool->Create<T>(path, T(), nullptr, KCORE::PropertyPoolCreation::Reader);
    if (!block) return;
    list_->Add(block);
    BindSetting(pool, block, path, source);
    pool->Release(block);
  }

  // Takes the "@Component" entry at the path out of the loader's list.
  void RemoveComponent(const KCORE::PropertyPath& path);
  // Takes a setting out of the loader's list. A path holding '*' is a
  // pattern over the list's entries: "*X" every entry ending in ".X",
  // "Q.*" every entry strictly below Q, "Q*" (Q holding a '.') every entry
  // beginning with Q; a '*' elsewhere selects nothing. Returns the number
  // of entries removed.
  std::size_t RemoveValue(const KCORE::PropertyPath& path);
  std::size_t RemoveValue(const char* pathText);

  // The adder's safe point: yields to the owner's loading window.
  void YieldLoading();

  // The loader the adder writes for, when its list is a component loader.
  ComponentLoader* GetLoader() const;

  ComponentFactory* GetFactory() const { return factory_; }
  KCORE::PropertyList* GetList() const { return list_; }
  GameClientServerBase* GetOwner() const { return owner_; }

 private:
  template <class T>
  struct ArrayElement {
    using Type = T;
    static constexpr bool kIsArray = false;
  };
  template <class E>
  struct ArrayElement<KCORE::Array<E>> {
    using Type = E;
    static constexpr bool kIsArray = true;
  };

  void AddEntry(const KCORE::PropertyPath& path, const char* name);
  // Takes the path out of the list; false when the list did not hold it.
  bool Forget(const KCORE::PropertyPath& path);
  // True (and the block listed) when the path holds a property of another
  // type or form than the one about to be written.
  bool ListOtherType(KCORE::PropertyPool* pool, const KCORE::PropertyPath& path, KCORE::PropertyType type,
                     bool isArray);
  void BindSetting(KCORE::PropertyPool* pool, KCORE::PropertyBlockBase* block, const KCORE::PropertyPath& path,
                   const KCORE::PropertyPath& source);

  ComponentFactory* factory_;
  KCORE::PropertyList* list_;
  GameClientServerBase* owner_;
};

}  // namespace KENGINE
