#pragma once
// The property database for scripts: the global "db" and its table objects.
// Table objects are userdata holding a table pointer; fields read and write
// sub-tables and typed properties, and assigning a Lua table copies it in.

#include <lua.hpp>

namespace KSCRIPT {

// When a current property database exists, binds it in the state as the
// global "db" with the PROPTYPE_/PROP_/TABLE_ constants and returns true;
// otherwise does nothing and returns false.
bool BindPropertyDb(lua_State* L);

// The same in the script host's state.
bool BindPropertyDb();

// Deepest nesting of Lua tables a script may copy into the database.
constexpr int kMaxPropertyDbCopyDepth = 32;

}  // namespace KSCRIPT
