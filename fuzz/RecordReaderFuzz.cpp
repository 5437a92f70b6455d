// libFuzzer target: arbitrary bytes as record files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kcore/record/RecordFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs on the first input only, so later ones reuse the registry.
  static const bool ready = [] {
    KCORE::TaggedTypeRegistry::Initialize(true);
    return true;
  }();
  (void)ready;
  // Aborting turns a false result into a crash that libFuzzer reports.
  if (!record_test::FeedRecordReader(data, size)) std::abort();
  return 0;
}
