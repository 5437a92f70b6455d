#include "kcollide/math/KcMath.h"

#include "kcore/debug/Debug.h"
#include "kcore/math/DetMath.h"

#include <atomic>
#include <cfloat>
#include <cmath>

// Floats are computed in float, never kept wider between operations (as the
// x87 unit would): the same bits on every build.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

namespace KC {

namespace {
std::atomic<uint32_t> gHits[static_cast<uint32_t>(Limit::Count)];
}

float Atan2(float y, float x) { return KCORE::DetMath::Atan2(y, x); }

void ReportLimit(Limit limit, const char* what) {
  if (gHits[static_cast<uint32_t>(limit)].fetch_add(1, std::memory_order_relaxed) == 0) {
    KCORE::DebugOut("Physics: %s is full; further entries are dropped\n", what);
  }
}

uint32_t LimitHits(Limit limit) { return gHits[static_cast<uint32_t>(limit)].load(std::memory_order_relaxed); }

void ResetLimitHits() {
  for (auto& h : gHits) h.store(0, std::memory_order_relaxed);
}

}  // namespace KC
