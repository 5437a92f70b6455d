/*
 * Both overloads bind nothing and report false to the caller.
 */
#include "kscript/PropertyDbBind.h"

namespace KSCRIPT {

bool BindPropertyDb(lua_State*) { return false; }
bool BindPropertyDb() { return false; }

}  // namespace KSCRIPT
