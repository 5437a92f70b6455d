#pragma once
// Entry point of the substitute layers: what the engine needs of the operating
// system, in one small interface per concern.

#include "platform/system/Folders.h"
#include "platform/thread/Sync.h"
#include "platform/thread/Thread.h"
#include "platform/system/Time.h"

namespace PLATFORM {

// Name of the host system, for diagnostics.
const char* SystemName();

// The machine's physical memory in bytes (0 when the system does not say).
unsigned long long GetPhysicalMemoryBytes();

}  // namespace PLATFORM
