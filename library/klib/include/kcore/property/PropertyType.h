#pragma once
// Type codes of property blocks and their text names.

#include <cstdint>

namespace KCORE {

// Closed enumeration: codes 0 to 20; anything else is invalid. The code never
// says whether a block is an array (that is the block's flag 1).
enum PropertyType : uint32_t {
  PROPERTY_NONE = 0,
  PROPERTY_CHAR = 1,
  PROPERTY_INT = 2,
  PROPERTY_UINT8 = 3,
  PROPERTY_UINT16 = 4,
  PROPERTY_UINT32 = 5,
  PROPERTY_UINT64 = 6,
  PROPERTY_FLOAT = 7,
  PROPERTY_DOUBLE = 8,
  PROPERTY_BOOL = 9,
  PROPERTY_POOLSTRING = 10,
  PROPERTY_POOLWSTRING = 11,
  PROPERTY_COLOR = 12,
  PROPERTY_VECTOR2 = 13,
  PROPERTY_VECTOR3 = 14,
  PROPERTY_VECTOR4 = 15,
  PROPERTY_FUNCTION = 16,
  PROPERTY_TABLE = 17,
  PROPERTY_HERMITE_CURVE = 18,
  PROPERTY_CUBIC_CURVE = 19,
  PROPERTY_PROPERTYPATH = 20,
  PROPERTY_TYPE_COUNT = 21,
};

// "NONE", "FUNCTION" and "TABLE" for 0, 16 and 17, "PROPERTY_..." for the
// value types and "INVALID" for any other code. Never null, allocates nothing.
const char* GetPropertyTypeName(uint32_t code);

// The code whose "PROPERTY_..." name equals the text exactly (case-sensitive);
// 0 for any other text, null included.
PropertyType GetPropertyTypeFromName(const char* name);

// True for the codes that exist as single values and as arrays.
constexpr bool IsValuePropertyType(uint32_t code) {
  return (code >= PROPERTY_CHAR && code <= PROPERTY_VECTOR4) ||
         (code >= PROPERTY_HERMITE_CURVE && code <= PROPERTY_PROPERTYPATH);
}

// The code of the block that holds a value of type T.
template <typename T>
struct PropertyTypeOf;

#define KCORE_PROPERTY_TYPE_OF(T, code) \
  template <>                           \
  struct PropertyTypeOf<T> {            \
    static constexpr PropertyType value = code; \
  }

KCORE_PROPERTY_TYPE_OF(char, PROPERTY_CHAR);
KCORE_PROPERTY_TYPE_OF(signed char, PROPERTY_CHAR);
KCORE_PROPERTY_TYPE_OF(int, PROPERTY_INT);
KCORE_PROPERTY_TYPE_OF(unsigned char, PROPERTY_UINT8);
KCORE_PROPERTY_TYPE_OF(unsigned short, PROPERTY_UINT16);
KCORE_PROPERTY_TYPE_OF(unsigned int, PROPERTY_UINT32);
KCORE_PROPERTY_TYPE_OF(unsigned long long, PROPERTY_UINT64);
KCORE_PROPERTY_TYPE_OF(unsigned long, PROPERTY_UINT64);
KCORE_PROPERTY_TYPE_OF(float, PROPERTY_FLOAT);
KCORE_PROPERTY_TYPE_OF(double, PROPERTY_DOUBLE);
KCORE_PROPERTY_TYPE_OF(bool, PROPERTY_BOOL);
// The engine's value types get their codes next to the typed blocks.

}  // namespace KCORE
