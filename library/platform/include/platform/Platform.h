#pragma once
// Entry point of the substitute layers: what the engine needs of the operating
// system, in one small interface per concern.

namespace PLATFORM {

// Name of the host system, for diagnostics.
const char* SystemName();

}  // namespace PLATFORM
