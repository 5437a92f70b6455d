#include "kcollide/math/KcMath.h"

#include "kcore/debug/Debug.h"

#include <atomic>
#include <cmath>

namespace KC {

namespace {
std::atomic<uint32_t> gHits[static_cast<uint32_t>(Limit::Count)];
}

float Atan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float hi = ax > ay ? ax : ay;
  if (!(hi > 0.0f)) return 0.0f;
  const float a = (ax > ay ? ay : ax) / hi;
  const float s = a * a;
  float r = a * (0.99997726f + s * (-0.33262347f + s * (0.19354346f + s * (-0.11643287f + s * (0.05265332f + s * -0.01172120f)))));
  if (ay > ax) r = 1.57079637f - r;
  if (x < 0.0f) r = 3.14159274f - r;
  return y < 0.0f ? -r : r;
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
