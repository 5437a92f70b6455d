/*
 * Reads text and number settings from the current property pool into standard strings and vectors.
 * The readers share one lookup that treats a missing pool, a missing block and a placeholder
 * alike, so callers see a plain false.
 */
#include "kgame/carfx/CarFxData.h"

#include "kcore/property/PropertyBlock.h"

namespace KGAME {

namespace {
KCORE::PropertyBlockBase* CarFxDefinedBlock(const KCORE::PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return nullptr;
  KCORE::PropertyBlockBase* block = pool->FindBlock(path);
  // A placeholder block exists in the pool but has no defined value, so it counts as absent.
  return block && !block->IsPlaceholder() ? block : nullptr;
}

bool CarFxElementText(const KCORE::PropertyBlockBase& block, int index, std::string& out) {
  const void* address = block.GetValueAddress(index);
  if (!address) return false;
  // The address is untyped, so the block's type must be checked before the cast. Types other than
  // string and path are refused.
  if (block.GetType() == KCORE::PropertyTypeOf<KCORE::String>::value) {
    out = static_cast<const KCORE::String*>(address)->c_str();
    return true;
  }
  if (block.GetType() == KCORE::PropertyTypeOf<KCORE::PropertyPath>::value) {
    out = static_cast<const KCORE::PropertyPath*>(address)->ToString().c_str();
    return true;
  }
  return false;
}
}  // namespace

bool CarFxReadText(const KCORE::PropertyPath& path, std::string& out) {
  const KCORE::PropertyBlockBase* block = CarFxDefinedBlock(path);
  // On failure the caller's text stays untouched, so a default put there beforehand survives.
  if (!block || block->IsArray()) return false;
  return CarFxElementText(*block, 0, out);
}

bool CarFxReadTexts(const KCORE::PropertyPath& path, std::vector<std::string>& out) {
  out.clear();
  const KCORE::PropertyBlockBase* block = CarFxDefinedBlock(path);
  if (!block) return false;
  // A list of one may be stored as a plain value.
  const int count = block->GetElementCount();
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string text;
    // Entries read before the failing one remain in the list, so the result matters here.
    if (!CarFxElementText(*block, i, text)) return false;
    out.push_back(text);
  }
  return true;
}

bool CarFxReadFloats(const KCORE::PropertyPath& path, std::vector<float>& out) {
  out.clear();
  const KCORE::PropertyBlockBase* block = CarFxDefinedBlock(path);
  // Unlike the text list, a single plain value is not accepted.
  if (!block || !block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<float>::value) return false;
  for (int i = 0; i < block->GetElementCount(); ++i)
    out.push_back(*static_cast<const float*>(block->GetValueAddress(i)));
  return true;
}

}  // namespace KGAME
