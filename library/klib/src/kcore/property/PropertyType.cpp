#include "kcore/property/PropertyType.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace KCORE {

namespace {

constexpr const char* kNames[PROPERTY_TYPE_COUNT] = {
    "NONE",
    "PROPERTY_CHAR",
    "PROPERTY_INT",
    "PROPERTY_UINT8",
    "PROPERTY_UINT16",
    "PROPERTY_UINT32",
    "PROPERTY_UINT64",
    "PROPERTY_FLOAT",
    "PROPERTY_DOUBLE",
    "PROPERTY_BOOL",
    "PROPERTY_POOLSTRING",
    "PROPERTY_POOLWSTRING",
    "PROPERTY_COLOR",
    "PROPERTY_VECTOR2",
    "PROPERTY_VECTOR3",
    "PROPERTY_VECTOR4",
    "FUNCTION",
    "TABLE",
    "PROPERTY_HERMITE_CURVE",
    "PROPERTY_CUBIC_CURVE",
    "PROPERTY_PROPERTYPATH",
};

// The lookup knows the long names only, also for the three short ones.
const std::unordered_map<std::string_view, PropertyType>& NameMap() {
  static const std::unordered_map<std::string_view, PropertyType> map = [] {
    std::unordered_map<std::string_view, PropertyType> m;
    for (uint32_t code = 0; code < PROPERTY_TYPE_COUNT; ++code) {
      m.emplace(kNames[code], static_cast<PropertyType>(code));
    }
    m.erase("NONE");
    m.erase("FUNCTION");
    m.erase("TABLE");
    m.emplace("PROPERTY_NONE", PROPERTY_NONE);
    m.emplace("PROPERTY_FUNCTION", PROPERTY_FUNCTION);
    m.emplace("PROPERTY_TABLE", PROPERTY_TABLE);
    return m;
  }();
  return map;
}

}  // namespace

const char* GetPropertyTypeName(uint32_t code) {
  return code < PROPERTY_TYPE_COUNT ? kNames[code] : "INVALID";
}

PropertyType GetPropertyTypeFromName(const char* name) {
  if (!name) return PROPERTY_NONE;
  const auto& map = NameMap();
  auto it = map.find(std::string_view(name));
  return it == map.end() ? PROPERTY_NONE : it->second;
}

}  // namespace KCORE
