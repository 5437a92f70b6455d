// libFuzzer target: a race journal file from disk through its reader. Every
// input is refused with a reason or read whole; what is read is written
// again and must read back equal, byte for byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kengine/sync/RaceJournalFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KENGINE::RaceJournal journal;
  std::string error;
  if (!KENGINE::DecodeRaceJournal(data, size, &journal, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::vector<uint8_t> again = KENGINE::EncodeRaceJournal(journal, &error);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
