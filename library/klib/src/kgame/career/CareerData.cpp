/*
 * Reads typed career data out of the current property pool and never writes to it. A reader joins
 * a table path and a key, finds the block and returns a copy of its value. With no pool, no block,
 * a placeholder or a block of another type, the result is the caller's fallback or an empty value.
 */
#include "kgame/career/CareerData.h"

#include <algorithm>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {
namespace CareerData {

namespace {

const KCORE::PropertyBlockBase* CareerDataBlock(const KCORE::PropertyPath& table, const char* key) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(table + KCORE::PropertyPath(key)) : nullptr;
  return block && !block->IsPlaceholder() ? block : nullptr;
}

template <class T>
const T* CareerDataValue(const KCORE::PropertyPath& table, const char* key) {
  const KCORE::PropertyBlockBase* block = CareerDataBlock(table, key);
  // The type test has to come before the cast below, because static_cast checks nothing at run
  // time. Arrays are refused here as well, so the scalar readers treat them as absent.
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<T>::value) return nullptr;
  return &static_cast<const KCORE::PropertyBlock<T>*>(block)->GetValue();
}

}  // namespace

int32_t ReadInt(const KCORE::PropertyPath& table, const char* key, int32_t fallback) {
  const int* value = CareerDataValue<int>(table, key);
  return value ? *value : fallback;
}

float ReadFloat(const KCORE::PropertyPath& table, const char* key, float fallback) {
  if (const float* value = CareerDataValue<float>(table, key)) return *value;
  // A whole number is accepted for a float: an int block holding 3 reads as 3.0f. ReadInt has no
  // matching step for float blocks.
  const int* whole = CareerDataValue<int>(table, key);
  return whole ? static_cast<float>(*whole) : fallback;
}

KCORE::String ReadString(const KCORE::PropertyPath& table, const char* key) {
  const KCORE::String* value = CareerDataValue<KCORE::String>(table, key);
  return value ? *value : KCORE::String();
}

KCORE::WString ReadWide(const KCORE::PropertyPath& table, const char* key) {
  if (const KCORE::WString* wide = CareerDataValue<KCORE::WString>(table, key)) return *wide;
  KCORE::WString out;
  if (const KCORE::String* narrow = CareerDataValue<KCORE::String>(table, key)) {
    // Widens byte by byte without decoding multi-byte sequences. Going through unsigned char turns
    // byte 0xE9 into 0x00E9; a signed char cast directly would give 0xFFE9.
    for (char c : narrow->View()) out.PushBack(static_cast<KCORE::wchar16>(static_cast<unsigned char>(c)));
  }
  return out;
}

std::vector<KCORE::String> ReadStrings(const KCORE::PropertyPath& table, const char* key) {
  std::vector<KCORE::String> out;
  const KCORE::PropertyBlockBase* block = CareerDataBlock(table, key);
  if (!block || block->GetType() != KCORE::PROPERTY_POOLSTRING) return out;
  // A single string counts as a list of one, so data may hold either form under the key.
  const int count = block->IsArray() ? block->GetElementCount() : 1;
  for (int i = 0; i < count; ++i) {
    const auto* text = static_cast<const KCORE::String*>(block->GetValueAddress(i));
    if (text) out.push_back(*text);
  }
  return out;
}

std::vector<KCORE::PropertyPath> ChildTables(const KCORE::PropertyPath& table) {
  std::vector<KCORE::PropertyPath> out;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* found = pool ? pool->FindTable(table) : nullptr;
  if (!found) return out;
  for (const KCORE::PropertyBlockTable* child : found->GetTables()) out.push_back(child->GetPath());
  // Sorting by name frees callers from the order in which the pool lists its tables.
  std::sort(out.begin(), out.end(), [](const KCORE::PropertyPath& a, const KCORE::PropertyPath& b) {
    return a.GetLastPartName() < b.GetLastPartName();
  });
  return out;
}

bool HasTable(const KCORE::PropertyPath& table) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool && pool->FindTable(table) != nullptr;
}

}  // namespace CareerData
}  // namespace KGAME
