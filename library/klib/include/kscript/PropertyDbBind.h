#pragma once
// The property database for scripts: the global "db" and its table objects.

#include <lua.hpp>

namespace KSCRIPT {

// When a current property database exists, binds it in the host's state as
// the global "db" with the PROPTYPE_/PROP_/TABLE_ constants; otherwise does
// nothing.
void BindPropertyDb();

}  // namespace KSCRIPT
