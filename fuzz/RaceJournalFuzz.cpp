// libFuzzer target: a race journal file from disk through its reader. Every
// input is refused with a reason or read whole; what is read is written
// again and must read back equal, byte for byte. Each input goes in twice:
// as it is, and with its last four bytes made its checksum, so that the
// checks behind the checksum are reached too.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kengine/sync/RaceJournalFile.h"

namespace {

void ReadOne(const uint8_t* data, size_t size) {
  KENGINE::RaceJournal journal;
  std::string error;
  if (!KENGINE::DecodeRaceJournal(data, size, &journal, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  const std::vector<uint8_t> again = KENGINE::EncodeRaceJournal(journal, &error);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadOne(data, size);
  if (size >= 12) {
    std::vector<uint8_t> sealed(data, data + size);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), sealed.data(), uInt(size - 4));
    for (int i = 0; i < 4; ++i) sealed[size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    ReadOne(sealed.data(), sealed.size());
  }
  return 0;
}
