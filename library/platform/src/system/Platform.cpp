/*
 * Names the system and computes the physical memory as the number of pages times the page size.
 */
#include "platform/system/Platform.h"

#include <unistd.h>

namespace PLATFORM {

const char* SystemName() { return "Linux"; }

unsigned long long GetPhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure; the result 0 then means unknown.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

}  // namespace PLATFORM
