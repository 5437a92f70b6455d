#pragma once
// Reads of the career's data tables in the current property pool: a missing
// value (or one of another type) gives the fallback, child tables come in
// the byte order of their names so that every walk, and every random pick
// over it, repeats from run to run.

#include <cstdint>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KGAME {
namespace CareerData {

int32_t ReadInt(const KCORE::PropertyPath& table, const char* key, int32_t fallback);
float ReadFloat(const KCORE::PropertyPath& table, const char* key, float fallback);
KCORE::String ReadString(const KCORE::PropertyPath& table, const char* key);
// A wide text, or a narrow one widened byte by byte.
KCORE::WString ReadWide(const KCORE::PropertyPath& table, const char* key);
// A string array (a single string counts as one element).
std::vector<KCORE::String> ReadStrings(const KCORE::PropertyPath& table, const char* key);
// The child tables' paths, sorted by name.
std::vector<KCORE::PropertyPath> ChildTables(const KCORE::PropertyPath& table);
bool HasTable(const KCORE::PropertyPath& table);

}  // namespace CareerData
}  // namespace KGAME
