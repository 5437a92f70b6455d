// Save descriptions ("metadata.smta") read from arbitrary bytes, and the same bytes taken as an
// online storage reply and opened as a track reply record through the
// client's response streams. Nothing may crash; a refused description keeps
// the previous one.
#include "FuzzSupport.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kengine/online/OnlineStorage.h"
#include "kengine/profile/ProfileSave.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz::IgnoreFatalReports();
    KCORE::TaggedTypeRegistry::Initialize(true);
    return true;
  }();
  (void)ready;

  KENGINE::ProfileSaveDescription description;
  description.subTitle = u"kept";
  std::string why;
  if (!KENGINE::ProfileSaveNames::ReadDescription(data, size, &description, &why)) {
    if (why.empty() || description.subTitle.View() != u"kept") std::abort();
  } else {
    // An accepted description writes back to bytes that read as the same
    // description (text the writer never makes, such as a four-byte
    // sequence, reads as U+FFFD).
    const std::vector<uint8_t> again = KENGINE::ProfileSaveNames::WriteDescription(description);
    KENGINE::ProfileSaveDescription reread;
    if (!KENGINE::ProfileSaveNames::ReadDescription(again.data(), again.size(), &reread, &why) ||
        reread.title != description.title || reread.subTitle != description.subTitle ||
        reread.description != description.description)
      std::abort();
  }

  NETWORK::OnlineStorage storage;
  storage.SetResponse(std::vector<uint8_t>(data, data + size));
  storage.EnterStreamCallbacks();
  const uint32_t slot = kkMemory::Open(NETWORK::OnlineStorage::MakeResourceName().c_str(), KCORE::MakeTag("trrs"));
  if (slot != 0) kkMemory::Close(slot);
  if (!storage.LeaveStreamCallbacks()) std::abort();
  return 0;
}
