/*
 * Reads typed effect settings from a property table, giving a fallback or an empty result when a
 * name is missing or holds another type. Each reader goes through one lookup that matches both the
 * type and the single-or-array form, and the static casts to typed values rely on that match.
 * Several readers then try a second type, so a setting may be stored in more than one form.
 * Results are returned by value, so callers keep no pointer into the table.
 */
#include "kvisual/effect/EffectSettings.h"

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPath.h"

namespace KVISUAL {

using KCORE::PropertyBlockBase;
using KCORE::PropertyType;

namespace {

template <typename T>
const T* EffectSettingSingle(const KCORE::PropertyTable& table, const char* name) {
  PropertyBlockBase* block = FindSetting(table, name, KCORE::PropertyTypeOf<T>::value, false);
  return block ? static_cast<const T*>(block->GetValueAddress(0)) : nullptr;
}

// Falls back to a single value of the same type, so a setting written as 5 reads like the array
// {5}. An array block that exists but is empty gives an empty vector, without trying the single
// form.
template <typename T>
std::vector<T> EffectSettingArray(const KCORE::PropertyTable& table, const char* name) {
  std::vector<T> out;
  if (PropertyBlockBase* block = FindSetting(table, name, KCORE::PropertyTypeOf<T>::value, true)) {
    const auto& values = static_cast<KCORE::PropertyArrayBlock<T>*>(block)->GetValue();
    out.assign(values.begin(), values.end());
  } else if (const T* one = EffectSettingSingle<T>(table, name)) {
    out.push_back(*one);
  }
  return out;
}

}  // namespace

// The type must match exactly and nothing is converted here: an int block asked for as float gives
// null. Conversions belong to the readers, which ask again with another type.
PropertyBlockBase* FindSetting(const KCORE::PropertyTable& table, const char* name, PropertyType type, bool array) {
  if (!table.IsBound() || !name) return nullptr;
  PropertyBlockBase* block = table.FindProperty(name);
  if (!block || block->GetType() != type || block->IsArray() != array) return nullptr;
  return block;
}

bool ReadSettingBool(const KCORE::PropertyTable& table, const char* name, bool fallback) {
  if (const bool* v = EffectSettingSingle<bool>(table, name)) return *v;
  if (const int* v = EffectSettingSingle<int>(table, name)) return *v != 0;
  return fallback;
}

int32_t ReadSettingInt(const KCORE::PropertyTable& table, const char* name, int32_t fallback) {
  if (const int* v = EffectSettingSingle<int>(table, name)) return *v;
  // Unsigned values above 2147483647 come out negative: 4294967295 reads as -1.
  if (const unsigned int* v = EffectSettingSingle<unsigned int>(table, name)) return static_cast<int32_t>(*v);
  return fallback;
}

float ReadSettingFloat(const KCORE::PropertyTable& table, const char* name, float fallback) {
  if (const float* v = EffectSettingSingle<float>(table, name)) return *v;
  if (const int* v = EffectSettingSingle<int>(table, name)) return static_cast<float>(*v);
  return fallback;
}

KCORE::Vector2 ReadSettingVector2(const KCORE::PropertyTable& table, const char* name, KCORE::Vector2 fallback) {
  const KCORE::Vector2* v = EffectSettingSingle<KCORE::Vector2>(table, name);
  return v ? *v : fallback;
}

KCORE::Vector3 ReadSettingVector3(const KCORE::PropertyTable& table, const char* name, KCORE::Vector3 fallback) {
  const KCORE::Vector3* v = EffectSettingSingle<KCORE::Vector3>(table, name);
  return v ? *v : fallback;
}

std::string ReadSettingText(const KCORE::PropertyTable& table, const char* name) {
  // The length is passed along so that text with an embedded zero byte is kept whole; the path
  // form below ends at its first zero.
  if (const KCORE::String* s = EffectSettingSingle<KCORE::String>(table, name)) return std::string(s->c_str(), s->Length());
  if (const KCORE::PropertyPath* p = EffectSettingSingle<KCORE::PropertyPath>(table, name)) return p->ToString().c_str();
  return std::string();
}

// True for a setting that is present but empty, which ReadSettingText alone can't tell from a
// missing one.
bool HasSettingText(const KCORE::PropertyTable& table, const char* name) {
  return EffectSettingSingle<KCORE::String>(table, name) || EffectSettingSingle<KCORE::PropertyPath>(table, name);
}

std::vector<std::string> ReadSettingTexts(const KCORE::PropertyTable& table, const char* name) {
  std::vector<std::string> out;
  for (const KCORE::String& s : EffectSettingArray<KCORE::String>(table, name)) out.emplace_back(s.c_str(), s.Length());
  // Paths are tried both when no string setting exists and when its array is empty.
  if (out.empty()) {
    for (const KCORE::PropertyPath& p : EffectSettingArray<KCORE::PropertyPath>(table, name))
      out.emplace_back(p.ToString().c_str());
  }
  return out;
}

// Takes float blocks only; an array of ints gives an empty result here, although ReadSettingFloat
// accepts a single int.
std::vector<float> ReadSettingFloats(const KCORE::PropertyTable& table, const char* name) {
  return EffectSettingArray<float>(table, name);
}

std::vector<int32_t> ReadSettingInts(const KCORE::PropertyTable& table, const char* name) {
  std::vector<int32_t> out;
  for (int v : EffectSettingArray<int>(table, name)) out.push_back(v);
  return out;
}

std::vector<uint8_t> ReadSettingBytes(const KCORE::PropertyTable& table, const char* name) {
  std::vector<uint8_t> out = EffectSettingArray<unsigned char>(table, name);
  if (out.empty()) {
    // Ints keep their low eight bits: 300 becomes 44 and -1 becomes 255.
    for (int v : EffectSettingArray<int>(table, name)) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<KCORE::Vector2> ReadSettingVector2s(const KCORE::PropertyTable& table, const char* name) {
  return EffectSettingArray<KCORE::Vector2>(table, name);
}

std::string TablePathText(const KCORE::PropertyTable& table) {
  return table.IsBound() ? std::string(table.GetPath().ToString().c_str()) : std::string();
}

}  // namespace KVISUAL
