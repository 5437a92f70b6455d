#pragma once
// Building frame records; the record types themselves live with the core.

#include "kcore/time/FrameRecord.h"

namespace KENGINE {

// The frame record of a whole frame built from its window.
FrameRecord MakeFrameRecord(const TickWindow& window, uint64_t realUs, uint64_t gameUs, uint32_t tickMs,
                            bool paused);

}  // namespace KENGINE
