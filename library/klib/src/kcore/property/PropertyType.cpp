#include "kcore/property/PropertyType.h"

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

// The lookup knows the long names only, also for the three short ones: all
// begin with "PROPERTY_", and what follows tells them apart (a loader asks
// once per property, so this is a short scan, not a hash of the name).
constexpr const char* kLongSuffixes[PROPERTY_TYPE_COUNT] = {
    "NONE",     "CHAR",    "INT",     "UINT8",   "UINT16",  "UINT32",        "UINT64",
    "FLOAT",    "DOUBLE",  "BOOL",    "POOLSTRING", "POOLWSTRING", "COLOR", "VECTOR2",
    "VECTOR3",  "VECTOR4", "FUNCTION", "TABLE",  "HERMITE_CURVE", "CUBIC_CURVE", "PROPERTYPATH",
};

}  // namespace

const char* GetPropertyTypeName(uint32_t code) {
  return code < PROPERTY_TYPE_COUNT ? kNames[code] : "INVALID";
}

PropertyType GetPropertyTypeFromName(const char* name) {
  if (!name) return PROPERTY_NONE;
  // Compared by hand rather than through string calls: a loader asks once
  // per property and the names are short. A terminator ends any word early.
  for (const char* prefix = "PROPERTY_"; *prefix; ++prefix, ++name) {
    if (*name != *prefix) return PROPERTY_NONE;
  }
  for (uint32_t code = 0; code < PROPERTY_TYPE_COUNT; ++code) {
    const char* suffix = kLongSuffixes[code];
    const char* at = name;
    while (*suffix && *at == *suffix) {
      ++at;
      ++suffix;
    }
    if (*suffix == '\0' && *at == '\0') return static_cast<PropertyType>(code);
  }
  return PROPERTY_NONE;
}

}  // namespace KCORE
