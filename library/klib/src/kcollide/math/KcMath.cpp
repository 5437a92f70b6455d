#include "kcollide/math/KcMath.h"

#include "kcore/debug/Debug.h"

#include <atomic>

namespace KC {

namespace {
std::atomic<uint32_t> gHits[static_cast<uint32_t>(Limit::Count)];
}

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
