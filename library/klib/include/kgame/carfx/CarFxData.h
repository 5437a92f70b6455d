#pragma once
// Reading the effect tables of the property tree: values defined by the data
// (a placeholder made by a lookup counts as absent), texts held either as
// strings or as paths.

#include <string>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

// The text at the path (a string or a path value); false when the data
// defines none.
bool CarFxReadText(const KCORE::PropertyPath& path, std::string& out);
// The texts of an array of strings or paths (a single value is a list of
// one); false when the data defines none.
bool CarFxReadTexts(const KCORE::PropertyPath& path, std::vector<std::string>& out);
// A defined value of the type at the path.
template <class T>
bool CarFxRead(const KCORE::PropertyPath& path, T& out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  KCORE::PropertyBlockBase* block = pool->FindBlock(path);
  if (!block || block->IsPlaceholder() || block->IsArray()) return false;
  const T* value = pool->GetValuePtr<T>(path);
  if (!value) return false;
  out = *value;
  return true;
}
// A defined array of floats.
bool CarFxReadFloats(const KCORE::PropertyPath& path, std::vector<float>& out);

}  // namespace KGAME
