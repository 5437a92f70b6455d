#pragma once
// Entry point of the substitute layers: what the engine needs of the operating
// system, in one small interface per concern.

#include "platform/Folders.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace PLATFORM {

// Name of the host system, for diagnostics.
const char* SystemName();

}  // namespace PLATFORM
