// Calls the city track object's functions by name, as a menu does, with
// arguments made from the input: cells inside and far outside the grid, every
// value type, blocks with members of any type, file names that try to leave
// the city folder, and staged records overwritten with input bytes. A call
// either answers or is refused with a message; a refused call changes
// nothing, and the track never holds more than the grid's blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kcore/file/File.h"
#include "FuzzSupport.h"
#include "kgame/city/UGCTrack.h"

namespace {

using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;
using KGAME::UGCBlock;
using KGAME::UGCTrack;
namespace City = KGAME::City;

using CityTrackFuzzInput = fuzz::ByteReader;

std::u16string CityTrackFuzzWide(const char* text) { return fuzz::Widen(text); }

Value CityTrackFuzzValue(CityTrackFuzzInput& in, const std::vector<Value>& refs, FlashView& view) {
  static const char* const kNames[] = {"a.edtr", "mem:/ugctrack.edtr", "mem:/b", "../a.edtr", "/tmp/a.edtr",
                                       "x/y.edtr", "C:a", "", "..", "mem:/../a"};
  switch (in.Byte() % 8) {
    case 0: return Value();
    case 1: return KFLASH::FlashInt(static_cast<int8_t>(in.Byte()) / 16);  // mostly near the grid
    case 2: return KFLASH::FlashInt(in.Int());
    case 3: return KFLASH::FlashNumber(in.Number());
    case 4: return KFLASH::FlashNumber(static_cast<double>(static_cast<int8_t>(in.Byte())) / 4.0);
    case 5: return KFLASH::FlashString(CityTrackFuzzWide(kNames[in.Byte() % 10]));
    case 6: {
      const uint8_t pick = in.Byte();
      return pick < refs.size() * 4 ? refs[pick % refs.size()] : view.CreateObject();
    }
    default: return view.MakeList({KFLASH::FlashInt(in.Byte())});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFunctions[] = {"SetBlock",     "GetBlock",   "CreateNewTrack", "LoadFromMemory",
                                           "LoadFromFile", "SaveToMemory", "SaveToFile",   "Explode"};
  static const bool kUserFolderSet = [] {
    // Files the track saves stay in memory.
    KCORE::SetUserFolder("mem:/citytrackfuzz");
    return true;
  }();
  (void)kUserFolderSet;
  KCORE::DeleteFile(UGCTrack::kMemoryPath);

  CityTrackFuzzInput in{data, size};
  City::EditorTrack record = City::EditorTrack::NewCityTrack();
  FlashView view;
  UGCTrack track(&record);
  UGCBlock block;
  track.Bind(view, "Track", UGCTrack::kClassName);
  block.Bind(view, "Block", UGCBlock::kClassName);

  for (int step = 0; step < 48 && !in.Done(); ++step) {
    const std::vector<Value> refs = {track.GetReference(), block.GetReference()};
    const uint8_t op = in.Byte();
    if (op >= 248) {
      // The staged record replaced by input bytes.
      std::vector<uint8_t> bytes;
      for (uint8_t n = in.Byte(); n > 0 && !in.Done(); --n) bytes.push_back(in.Byte());
      std::string why;
      KCORE::SaveWholeFile(UGCTrack::kMemoryPath, 0, bytes.data(), bytes.size(), &why);
      continue;
    }
    if (op >= 240) {
      block.SetMember(op & 1 ? "saveId" : "rotation", CityTrackFuzzValue(in, refs, view));
      continue;
    }
    if (op >= 236) {
      if (track.IsBound()) {
        track.Unbind();
      } else {
        track.Bind(view, "Track", UGCTrack::kClassName);
      }
      continue;
    }
    const char* function = kFunctions[op % 8];
    std::vector<Value> args;
    const uint8_t count = in.Byte() % 4;
    for (uint8_t n = 0; n < count; ++n) args.push_back(CityTrackFuzzValue(in, refs, view));
    const City::EditorTrack* recordBefore = track.GetRecord();
    const City::EditorTrack before = *recordBefore;
    const CallResult r = view.Call("Track", function, args);
    if (!r.ok) {
      if (r.error.empty()) std::abort();
      if (track.GetRecord() != recordBefore || *track.GetRecord() != before) std::abort();
    }
    if (track.GetRecord()->blocks.size() > City::kBlockCount) std::abort();
    uint8_t ids[City::kBlockCount];
    track.GetBlockIds(ids);
  }
  KCORE::DeleteFile(UGCTrack::kMemoryPath);
  return 0;
}
