#include "kscript/PropertyDbBind.h"

namespace KSCRIPT {

void BindPropertyDb() {}

}  // namespace KSCRIPT
