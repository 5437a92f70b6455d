// Calls the functions of bound Flash objects with arguments made from the
// input: any function name (known or not), any argument count, every value
// type (raw numbers, NaN and infinities included, references to bound,
// unbound and made-up objects), interleaved with unbinding and binding
// again. A call either answers or is refused with a message; nothing else
// may happen, and a refused call changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kengine/flash/FlashDataProvider.h"
#include "FuzzSupport.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashLoadingNotice.h"

namespace {

using namespace KFLASH;

// Has no functions of its own; it gives Attach a parameter type that references to the track or
// the list do not match.
class FlashFuzzBlock : public FlashObject {};

class FlashFuzzTrack : public FlashObject {
 public:
  // Checks both coordinates before writing, so a refusal leaves the grid as it was, which the run
  // verifies. The grid is stored row by row: x 3, y 2 is cell 2 * 8 + 3 = 19.
  CallResult SetBlock(int32_t x, int32_t y, int32_t block) {
    if (x < 0 || x >= 8 || y < 0 || y >= 8) return CallResult::Refused("outside the grid");
    grid[y * 8 + x] = block;
    return CallResult::Done();
  }
  KCORE::WString Rename(KCORE::WString name, bool upper) {
    title = name;
    (void)upper;
    return title;
  }
  double Scale(double v) const { return v * 2.0; }
  // Keeps a bare pointer without owning the block; nothing here reads through it.
  void Attach(FlashFuzzBlock* block) { attached = block; }
  int32_t grid[64] = {};
  KCORE::WString title;
  FlashFuzzBlock* attached = nullptr;

 protected:
  // Runs on each binding, and a run may bind the track repeatedly, so each function installed here
  // needs its removal in OnUnbind.
  void OnBind() override {
    setBlock_.Install();
    rename_.Install();
    scale_.Install();
    attach_.Install();
  }
  void OnUnbind() override {
    setBlock_.Remove();
    rename_.Remove();
    scale_.Remove();
    attach_.Remove();
  }

 private:
  // These members hold the object's own address, so a track must not be copied or moved. The names
  // are the ones the run calls by.
  FlashFunctionOf<&FlashFuzzTrack::SetBlock> setBlock_{"SetBlock", this, &FlashFuzzTrack::SetBlock};
  FlashFunctionOf<&FlashFuzzTrack::Rename> rename_{"Rename", this, &FlashFuzzTrack::Rename};
  FlashFunctionOf<&FlashFuzzTrack::Scale> scale_{"Scale", this, &FlashFuzzTrack::Scale};
  FlashFunctionOf<&FlashFuzzTrack::Attach> attach_{"Attach", this, &FlashFuzzTrack::Attach};
};

class FlashFuzzList : public FlashDataProviderBase<int32_t> {
 public:
  int32_t GetItemCount() const override { return count; }
  int32_t GetItemAt(int32_t index) const override {
    if (index < 0 || index >= count) std::abort();  // the provider must never ask outside the list
    return index * 3;
  }
  // Changed by the run between calls, to anything from 0 to 19.
  int32_t count = 13;
};

using FlashFuzzInput = fuzz::ByteReader;

// Draws one value of a kind picked by the first byte. Lists call back into this function with a
// greater depth.
Value FlashFuzzValue(FlashFuzzInput& in, const std::vector<Value>& refs, FlashView& view, int depth) {
  switch (in.Byte() % 8) {
    case 0: return Value();
    case 1: return KFLASH::FlashBool(in.Byte() & 1);
    case 2: return KFLASH::FlashInt(in.Raw<int32_t>());
    case 3: return KFLASH::FlashNumber(in.Raw<double>());
    // Gives halves from -64 to 63.5, so byte 7 becomes 3.5. Grid coordinates come up far more
    // often than among raw doubles, as do fractions where a whole number is expected.
    case 4: return KFLASH::FlashNumber(static_cast<double>(static_cast<int8_t>(in.Byte())) / 2.0);
    case 5: {
      std::u16string s;
      // Units are taken raw, so unpaired surrogates can occur.
      for (uint8_t n = in.Byte() % 6; n > 0; --n) s.push_back(static_cast<char16_t>(in.Raw<uint16_t>()));
      return KFLASH::FlashString(s);
    }
    case 6: {
      const uint8_t pick = in.Byte();
      // Only picks 0 to 3 name a known object; the others make a fresh one that no class here
      // stands behind.
      return pick < refs.size() ? refs[pick] : view.CreateObject();
    }
    default: {
      std::vector<Value> items;
      // Stops the recursion: a list at depth 2 is always empty.
      if (depth < 2) {
        for (uint8_t n = in.Byte() % 3; n > 0; --n) items.push_back(FlashFuzzValue(in, refs, view, depth + 1));
      }
      return view.MakeList(items);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kObjects[] = {"Track", "Cities", "Block", "LoadingNotice", "Nobody"};
  static const char* const kFunctions[] = {"SetBlock",         "Rename",  "Scale",      "Attach", "indexOf",
                                           "requestItemAt", "requestItemRange", "invalidate", "", "Explode"};
  FlashFuzzInput in{data, size};
  FlashView view;
  FlashFuzzTrack track;
  FlashFuzzList list;
  FlashFuzzBlock block;
  FlashLoadingNotice notice;
  track.Bind(view, "Track");
  list.BindProvider(view, "Cities");
  block.Bind(view, "Block");
  notice.Bind(view, "LoadingNotice");
  // Taken once while everything is bound and kept through later unbinding, so arguments can refer
  // to objects that are no longer bound.
  const std::vector<Value> refs = {track.GetReference(), list.GetReference(), block.GetReference(),
                                   notice.GetReference()};

  for (int step = 0; step < 64 && !in.Done(); ++step) {
    const uint8_t op = in.Byte();
    // The remainder by 3 picks the object: 240 the track, 241 the list, 242 the block. The notice
    // stays bound throughout.
    if (op >= 240) {
      // Unbind or bind again one of the objects.
      FlashObject* objects[] = {&track, &list, &block};
      FlashObject* object = objects[op % 3];
      if (object->IsBound()) {
        object->Unbind();
      } else {
        // Uses the same names as the first binding, so calls by name can find the object again.
        object->Bind(view, op % 3 == 0 ? "Track" : op % 3 == 1 ? "Cities" : "Block");
      }
      continue;
    }
    if (op >= 230) {
      list.count = in.Byte() % 20;
      // Follows the new count, so the provider is told that its items changed.
      list.Invalidate();
      notice.Advance(static_cast<float>(in.Byte()) / 100.0f);
      continue;
    }
    // Here op is below 230, a multiple of 5, so the five names are equally likely.
    const char* object = kObjects[op % 5];
    const char* function = kFunctions[in.Byte() % 10];
    std::vector<Value> args;
    // Zero to four arguments, so SetBlock, which takes three, sees too few and too many.
    for (uint8_t n = in.Byte() % 5; n > 0; --n) args.push_back(FlashFuzzValue(in, refs, view, 0));
    // Copied before the call, as the only record of the grid to compare with after a refusal.
    int32_t before[64];
    std::memcpy(before, track.grid, sizeof(before));
    const CallResult r = view.Call(object, function, args);
    if (!r.ok) {
      // A refusal must carry a message and no value.
      if (r.error.empty() || !r.value.IsUndefined()) std::abort();
      if (std::memcmp(before, track.grid, sizeof(before)) != 0) std::abort();
    } else if (std::strcmp(function, "requestItemRange") == 0 &&
               r.value.GetArraySize() > static_cast<size_t>(list.count)) {
      std::abort();
    }
  }
  return 0;
}
