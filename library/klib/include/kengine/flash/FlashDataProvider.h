#pragma once
// A list the script side pages through: bound as a "tromble.DataProvider",
// it answers "indexOf" (item) -> index or -1, "requestItemAt" (index) -> item
// and "requestItemRange" (first, last) -> list of items, from the derived
// class's item count and getter. Indices outside the list are refused; a
// range is clamped to the items there are (first at or past the end gives an
// empty list; last before first, or first below zero, is refused). When the
// items change, the owner calls Invalidate, which calls the script side's
// "invalidate" with the new count.

#include <cstdint>
#include <string>
#include <vector>

#include "kengine/flash/FlashFunction.h"

namespace KFLASH {

// Items compare as the script sees them: integers and numbers by value.
bool SameFlashItem(const Value& a, const Value& b);

template <class Item>
class FlashDataProviderBase : public FlashObject {
 public:
  static constexpr const char* kClassName = "tromble.DataProvider";

  bool BindProvider(FlashView& view, const std::string& name) { return Bind(view, name, kClassName); }

  virtual int32_t GetItemCount() const = 0;
  // Called only with 0 <= index < GetItemCount().
  virtual Item GetItemAt(int32_t index) const = 0;
  // The item as the script sees it.
  virtual Value ItemToValue(const Item& item) const { return ToFlashValue(item); }

  // Tells the script side the items changed. Refused while unbound or when
  // the script side has no "invalidate" (a menu not yet attached).
  CallResult Invalidate() { return CallScript("invalidate", {FlashInt(GetItemCount())}); }

 protected:
  // A derived class that installs functions of its own calls these first.
  void OnBind() override {
    indexOf_.Install();
    requestItemAt_.Install();
    requestItemRange_.Install();
  }
  void OnUnbind() override {
    indexOf_.Remove();
    requestItemAt_.Remove();
    requestItemRange_.Remove();
  }

 private:
  int32_t IndexOf(Value item) const {
    const int32_t count = GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
      if (SameFlashItem(ItemToValue(GetItemAt(i)), item)) return i;
    }
    return -1;
  }

  CallResult RequestItemAt(int32_t index) const {
    const int32_t count = GetItemCount();
    if (index < 0 || index >= count) {
      return CallResult::Refused(GetName() + ".requestItemAt: index " + std::to_string(index) + " outside 0.." +
                                 std::to_string(count - 1));
    }
    return CallResult::Done(ItemToValue(GetItemAt(index)));
  }

  CallResult RequestItemRange(int32_t first, int32_t last) const {
    if (first < 0 || last < first) {
      return CallResult::Refused(GetName() + ".requestItemRange: bad range " + std::to_string(first) + ".." +
                                 std::to_string(last));
    }
    const int32_t count = GetItemCount();
    std::vector<Value> items;
    const int32_t end = last < count - 1 ? last : count - 1;
    for (int32_t i = first; i <= end; ++i) items.push_back(ItemToValue(GetItemAt(i)));
    return CallResult::Done(GetView()->MakeList(items));
  }

  using Self = FlashDataProviderBase<Item>;
  FlashFunctionTarget<Self, int32_t, Value> indexOf_{"indexOf", this, &Self::IndexOf};
  FlashFunctionTarget<Self, CallResult, int32_t> requestItemAt_{"requestItemAt", this, &Self::RequestItemAt};
  FlashFunctionTarget<Self, CallResult, int32_t, int32_t> requestItemRange_{"requestItemRange", this,
                                                                            &Self::RequestItemRange};
};

}  // namespace KFLASH
