#pragma once
// A loader's composition as lines of text, for tables in tests and for
// debugging a load: what the rules wrote, what waits, what was skipped.

#include <string>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kengine/component/ComponentLoader.h"

namespace KENGINE {

// One line per item, paths relative to the root when they lie below it:
//   "entry <path> <class>"                    every "@Component" entry held
//   "value <path> <type> = <value>"           every other setting held
//   "value <path> <type> <- <source>"         a setting bound to a source
//   "unbound <path> <- <source>"              a bound setting whose source was missing
//   "choice <path> = <target>"                pending, then applied overrides
//   "link <source> -> <target>"               pending, then connected links
//   "waiting <source> -> <target>"            link rows naming classes not built yet
//   "skipped <path> <class>"                  entries no creator knew
// Entries and settings come sorted by path (an entry before the settings
// under its path); the other groups keep the loader's order. Types: int,
// uint, float, bool, string, path, each with "[]" for arrays.
std::vector<std::string> DescribeComposition(const ComponentLoader& loader,
                                             const KCORE::PropertyPath& root = KCORE::PropertyPath());

// The value of a setting as text ("?" for types the rules never write).
std::string DescribeValue(KCORE::PropertyBlockBase& block);

}  // namespace KENGINE
