/*
 * Defines one string constant that holds a header path without extension.
 */
#include "kengine/loadrule/ComponentLoadRuleSet.h"

namespace KENGINE {

const char* const kRuleSetSource = "library/klib/include/kengine/ComponentLoadRuleSet";

}  // namespace KENGINE
