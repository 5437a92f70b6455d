// Calls the city manager's functions and its lists' functions by name, as the
// menus do, with arguments made from the input: references to every bound
// object (cities, lists, a city of no manager), unbound ids, numbers far out
// of range and every value type; the save listings are answered in between.
// A call either answers or is refused with a message; the selected city is
// always null or one of the manager's, and a page never shows more than six
// cities or a negative count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "FuzzSupport.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/UGCManagerGame.h"

namespace {

using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;

using CityManagerFuzzInput = fuzz::ByteReader;

// Lists as many saves as the input says, with subtitles from the input.
class CityManagerFuzzSaves : public KENGINE::ProfileSaveManager {
 public:
  JobHandle Save(const KENGINE::ProfileSaveDescription&, std::vector<KENGINE::ProfileSaveObject*>,
                 Completion) override {
    return 0;
  }
  JobHandle Load(const KENGINE::ProfileSaveFolderId&, std::vector<KENGINE::ProfileSaveObject*>, Completion) override {
    return 0;
  }
  JobHandle Delete(const KENGINE::ProfileSaveFolderId&, Completion) override { return 0; }
  JobHandle List(const char*, ListCompletion completion) override {
    pending.push_back(std::move(completion));
    return next++;
  }
  uint32_t Pump() override {
    std::vector<ListCompletion> run = std::move(pending);
    pending.clear();
    for (auto& completion : run) completion(succeed, saves);
    return static_cast<uint32_t>(run.size());
  }
  bool IsPending(JobHandle) const override { return !pending.empty(); }

  std::vector<KENGINE::ProfileSaveDescription> saves;
  std::vector<ListCompletion> pending;
  JobHandle next = 1;
  bool succeed = true;
};

Value CityManagerFuzzValue(CityManagerFuzzInput& in, const std::vector<Value>& refs, FlashView& view) {
  static const char16_t* const kTexts[] = {u"ghostcareer", u"mycities", u"", u"../x", u"Harbour(01)", u"\u00e9(ZZ)"};
  switch (in.Byte() % 7) {
    case 0: return Value();
    case 1: return KFLASH::FlashInt(static_cast<int8_t>(in.Byte()) / 8);
    case 2: return KFLASH::FlashInt(in.Int());
    case 3: return KFLASH::FlashNumber(static_cast<double>(in.Int()) * 1e3 + 0.5);
    case 4: return KFLASH::FlashString(kTexts[in.Byte() % 6]);
    case 5: {
      const uint8_t pick = in.Byte();
      return pick < refs.size() * 4 && !refs.empty() ? refs[pick % refs.size()] : view.CreateObject();
    }
    default: return KFLASH::FlashBool(in.Byte() & 1);
  }
}

// A save subtitle of up to 20 units, flags suffix or not.
std::u16string CityManagerFuzzSubtitle(CityManagerFuzzInput& in) {
  std::u16string text;
  for (uint8_t n = in.Byte() % 21; n > 0; --n) {
    const uint8_t c = in.Byte();
    text.push_back(c < 16 ? u"()0123456789ABCF"[c] : static_cast<char16_t>(c));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kManagerFunctions[] = {"CreateCity", "GetLocalCityList", "GetRemoteCityList",
                                                  "GetSelectedCity", "SelectCity"};
  static const char* const kListFunctions[] = {"GetNumCities", "GetCity",    "NextPage",      "PrevPage",
                                               "HasNextPage",  "HasPrevPage", "FirstPage",    "ClearCache",
                                               "GetFilter",    "IsListing",  "SetSearchTerms", "requestItemAt",
                                               "requestItemRange", "indexOf"};
  CityManagerFuzzInput in{data, size};
  CityManagerFuzzSaves saves;
  FlashView view;
  KENGINE::FrameRecord frame;
  KGAME::UGCManagerGame manager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("UGCManager"));
  manager.SetSaveManager(&saves);
  manager.Activate(frame);
  manager.Bind(view, "UGC");
  KGAME::UGCLocalCity stranger;
  stranger.BindProvider(view, "Stranger");

  for (int step = 0; step < 64 && !in.Done(); ++step) {
    std::vector<Value> refs = {manager.GetReference(), stranger.GetReference(),
                               manager.GetLocalCityList()->GetReference(),
                               manager.GetOwnCity()->GetReference(), manager.GetDownloadedCity()->GetReference()};
    for (int32_t i = 0; i < manager.GetLocalCityList()->GetTotalCityCount(); ++i) {
      refs.push_back(manager.GetLocalCityList()->GetCityAt(i)->GetReference());
    }
    const uint8_t op = in.Byte();
    if (op >= 240) {
      // The save manager answers, with a listing the input shapes.
      saves.succeed = (op & 1) == 0;
      saves.saves.resize(in.Byte() % 20);
      for (auto& save : saves.saves) save.subTitle = KFLASH::ToWide(CityManagerFuzzSubtitle(in));
      saves.Pump();
      continue;
    }
    std::vector<Value> args;
    const uint8_t count = in.Byte() % 3;
    for (uint8_t n = 0; n < count; ++n) args.push_back(CityManagerFuzzValue(in, refs, view));
    CallResult r;
    if (op < 80) {
      r = view.Call("UGC", kManagerFunctions[op % 5], args);
    } else {
      const bool remote = op & 1;
      KGAME::UGCCityList* list = remote
                                     ? static_cast<KGAME::UGCCityList*>(
                                           manager.GetRemoteCityList(KCORE::String(manager.kGhostCareerFilter)))
                                     : manager.GetLocalCityList();
      r = view.Call(list->GetName(), kListFunctions[(op >> 1) % 14], args);
    }
    if (!r.ok && r.error.empty()) std::abort();
    const KGAME::UGCLocalCityList* local = manager.GetLocalCityList();
    if (local->GetNumCities() < 0 || local->GetNumCities() > KGAME::UGCLocalCityList::kPageSize) std::abort();
    for (int32_t i = 0; i < local->GetNumCities(); ++i) {
      if (!local->CityOnPage(i)) std::abort();
    }
    const KGAME::UGCCity* selected = manager.GetSelectedCity();
    if (selected == &stranger) std::abort();
  }
  return 0;
}
