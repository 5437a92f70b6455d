// The entry of a fuzz program: the targets over the same libraries are linked
// into one program, and the one to run is named by the link the program was
// started through (build/<dir>/fuzz/<target>) or by KLIB_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzTargets.inc"

namespace {

struct FuzzMainTarget {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

const FuzzMainTarget kFuzzMainTargets[] = {KLIB_FUZZ_TARGET_ROWS};

int (*gFuzzMainEntry)(const uint8_t*, size_t) = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* wanted = std::getenv("KLIB_FUZZ_TARGET");
  if ((wanted == nullptr || *wanted == '\0') && *argc > 0) {
    const char* slash = std::strrchr((*argv)[0], '/');
    wanted = slash != nullptr ? slash + 1 : (*argv)[0];
  }
  for (const FuzzMainTarget& target : kFuzzMainTargets) {
    if (wanted != nullptr && std::strcmp(target.name, wanted) == 0) {
      gFuzzMainEntry = target.entry;
      return 0;
    }
  }
  std::fprintf(stderr, "no fuzz target named \"%s\"; run one through its link or set "
                       "KLIB_FUZZ_TARGET to one of:\n", wanted != nullptr ? wanted : "");
  for (const FuzzMainTarget& target : kFuzzMainTargets) std::fprintf(stderr, "  %s\n", target.name);
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gFuzzMainEntry(data, size);
}
