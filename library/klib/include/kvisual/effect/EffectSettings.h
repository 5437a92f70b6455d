#pragma once
// Checked reads of effect, trigger and action settings. Level and effect data
// are outside input: a key of another type than expected reads as missing
// instead of ending the process, and nothing is created by a read.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyTable.h"

namespace KVISUAL {

// The key's block when it exists with that type and form (array or single).
KCORE::PropertyBlockBase* FindSetting(const KCORE::PropertyTable& table, const char* name, KCORE::PropertyType type,
                                      bool array);

bool ReadSettingBool(const KCORE::PropertyTable& table, const char* name, bool fallback);
int32_t ReadSettingInt(const KCORE::PropertyTable& table, const char* name, int32_t fallback);
float ReadSettingFloat(const KCORE::PropertyTable& table, const char* name, float fallback);
KCORE::Vector2 ReadSettingVector2(const KCORE::PropertyTable& table, const char* name, KCORE::Vector2 fallback);
KCORE::Vector3 ReadSettingVector3(const KCORE::PropertyTable& table, const char* name, KCORE::Vector3 fallback);
// A string, or the text of a property path.
std::string ReadSettingText(const KCORE::PropertyTable& table, const char* name);
// True when the key exists as a string (or path) value.
bool HasSettingText(const KCORE::PropertyTable& table, const char* name);

// Arrays; a single value of the element type reads as an array of one.
std::vector<std::string> ReadSettingTexts(const KCORE::PropertyTable& table, const char* name);
std::vector<float> ReadSettingFloats(const KCORE::PropertyTable& table, const char* name);
std::vector<int32_t> ReadSettingInts(const KCORE::PropertyTable& table, const char* name);
// u8 arrays; int arrays are taken too, each value cut to its low byte.
std::vector<uint8_t> ReadSettingBytes(const KCORE::PropertyTable& table, const char* name);
std::vector<KCORE::Vector2> ReadSettingVector2s(const KCORE::PropertyTable& table, const char* name);

// The text of a table's full path.
std::string TablePathText(const KCORE::PropertyTable& table);

}  // namespace KVISUAL
