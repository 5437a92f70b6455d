#include "kengine/component/ComponentAdder.h"

#include "kengine/component/ComponentLoader.h"

namespace KENGINE {

const char* const kComponentEntryName = "@Component";

namespace {
const char* const kAdderSource = "library/klib/include/kengine/ComponentAdder";
}

void ComponentAdder::AddEntry(const KCORE::PropertyPath& path, const char* name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool) {
    const KCORE::PropertyPath entry = path + KCORE::PropertyPath(kComponentEntryName);
    // A written entry keeps its value: the first class written at a path wins.
    KCORE::PropertyBlock<KCORE::String>* block = pool->Create<KCORE::String>(entry, KCORE::String(name), nullptr, 0);
    if (block) {
      list_->Add(block);
      block->Release();
    }
  }
  if (owner_ && owner_->GetLoadingLocker()) owner_->GetLoadingLocker()->Yield(59, kAdderSource);
}

void ComponentAdder::RemoveComponent(const KCORE::PropertyPath& path) {
  list_->Remove(path + KCORE::PropertyPath(kComponentEntryName));
}

ComponentLoader* ComponentAdder::GetLoader() const { return dynamic_cast<ComponentLoader*>(list_); }

void ComponentAdder::YieldLoading() {
  if (owner_ && owner_->GetLoadingLocker()) owner_->GetLoadingLocker()->Yield(105, kAdderSource);
}

}  // namespace KENGINE
