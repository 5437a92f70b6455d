#include "kengine/component/ComponentAdder.h"

#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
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

bool ComponentAdder::Forget(const KCORE::PropertyPath& path) {
  if (!list_->Contains(path) || !list_->Remove(path)) return false;
  // The block may outlive the list's hold on it (a pending change keeps it):
  // it becomes a placeholder again, so the next writer sets it and the
  // loader creates nothing from a removed entry.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
  if (block && block->GetType() != KCORE::PROPERTY_TABLE) block->SetFlags(KCORE::PropertyFlags::Placeholder);
  return true;
}

void ComponentAdder::RemoveComponent(const KCORE::PropertyPath& path) {
  Forget(path + KCORE::PropertyPath(kComponentEntryName));
}

bool ComponentAdder::ListOtherType(KCORE::PropertyPool* pool, const KCORE::PropertyPath& path,
                                   KCORE::PropertyType type, bool isArray) {
  KCORE::PropertyBlockBase* existing = pool->FindBlock(path);
  if (!existing || (existing->GetType() == type && existing->IsArray() == isArray)) return false;
  list_->Add(existing);
  return true;
}

void ComponentAdder::BindSetting(KCORE::PropertyPool* pool, KCORE::PropertyBlockBase* block,
                                 const KCORE::PropertyPath& path, const KCORE::PropertyPath& source) {
  KCORE::PropertyBlockBase* target = pool->FindBlock(source);
  if (target && pool->BindDatabaseBlock(block, target, -1, false)) return;
  ComponentLoader* loader = GetLoader();
  if (loader && !loader->NoteUnboundSetting(path, source)) return;
  KCORE::DebugOut("ComponentAdder: %s stays unbound: %s %s\n", path.ToString().c_str(),
                  target ? "its source is of another type:" : "no property at its source", source.ToString().c_str());
}

namespace {
// The entries a '*' pattern selects; see RemoveValue.
bool PatternSelects(const std::string& pattern, const std::string& text) {
  const std::size_t star = pattern.find('*');
  if (star == 0) {
    const std::string tail = "." + pattern.substr(1);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
  if (star + 1 != pattern.size()) return false;
  const std::string head = pattern.substr(0, star);
  if (head.size() >= 2 && head.compare(head.size() - 1, 1, ".") == 0) {
    // "Q.*": strictly below Q.
    return text.size() > head.size() && text.compare(0, head.size(), head) == 0;
  }
  // "Q*" is taken only where Q names a path below the root.
  if (head.find('.') == std::string::npos) return false;
  return text.compare(0, head.size(), head) == 0;
}
}  // namespace

std::size_t ComponentAdder::RemoveValue(const char* pathText) {
  const std::string pattern = pathText ? pathText : "";
  if (pattern.find('*') == std::string::npos) return RemoveValue(KCORE::PropertyPath(pattern.c_str()));
  // Collected first: removing while walking would disturb the walk.
  std::vector<KCORE::PropertyPath> selected;
  list_->ForEachEntry([&](KCORE::PropertyBlockBase* block) {
    if (block && PatternSelects(pattern, block->GetPath().ToString().c_str())) selected.push_back(block->GetPath());
  });
  std::size_t removed = 0;
  for (const KCORE::PropertyPath& path : selected) {
    if (Forget(path)) ++removed;
  }
  return removed;
}

std::size_t ComponentAdder::RemoveValue(const KCORE::PropertyPath& path) {
  const std::string text = path.ToString().c_str();
  if (text.find('*') != std::string::npos) return RemoveValue(text.c_str());
  return Forget(path) ? 1 : 0;
}

ComponentLoader* ComponentAdder::GetLoader() const { return dynamic_cast<ComponentLoader*>(list_); }

void ComponentAdder::YieldLoading() {
  if (owner_ && owner_->GetLoadingLocker()) owner_->GetLoadingLocker()->Yield(105, kAdderSource);
}

}  // namespace KENGINE
