#include "kcore/property/PropertyType.h"

#include <cstring>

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
  constexpr char kPrefix[] = "PROPERTY_";
  if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return PROPERTY_NONE;
  const char* suffix = name + sizeof kPrefix - 1;
  for (uint32_t code = 0; code < PROPERTY_TYPE_COUNT; ++code) {
    if (kLongSuffixes[code][0] == suffix[0] && std::strcmp(kLongSuffixes[code], suffix) == 0) {
      return static_cast<PropertyType>(code);
    }
  }
  return PROPERTY_NONE;
}

}  // namespace KCORE
