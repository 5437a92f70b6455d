#include "platform/system/Platform.h"

namespace PLATFORM {

const char* SystemName() { return "Linux"; }

}  // namespace PLATFORM
