#include "kengine/flash/FlashDataProvider.h"

namespace KFLASH {

bool SameFlashItem(const Value& a, const Value& b) {
  const bool aNumeric = a.GetType() == ValueType::Int || a.GetType() == ValueType::Number;
  const bool bNumeric = b.GetType() == ValueType::Int || b.GetType() == ValueType::Number;
  if (aNumeric && bNumeric) {
    const double x = a.GetType() == ValueType::Int ? a.GetInt() : a.GetNumber();
    const double y = b.GetType() == ValueType::Int ? b.GetInt() : b.GetNumber();
    return x == y;
  }
  return a == b;
}

}  // namespace KFLASH
