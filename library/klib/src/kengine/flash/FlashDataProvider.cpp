/*
 * Compares numeric items by number and others with Value's own equality.
 */
#include "kengine/flash/FlashDataProvider.h"

namespace KFLASH {

bool SameFlashItem(const Value& a, const Value& b) {
  if (a.IsNumeric() && b.IsNumeric()) return a.GetNumber() == b.GetNumber();
  return a == b;
}

}  // namespace KFLASH
