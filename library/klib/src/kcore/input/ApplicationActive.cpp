/*
 * Keeps one process-wide atomic flag, true at start, that threads may share.
 */
#include "kcore/input/ApplicationActive.h"

#include <atomic>

namespace KCORE {
namespace {
std::atomic<bool> g_active{true};
}

void SetApplicationActive(bool active) { g_active.store(active); }
bool IsApplicationActive() { return g_active.load(); }

}  // namespace KCORE
