// The end-of-run leak check of a program that loads a module with thread-
// local storage, under the test programs' sanitizer settings. The hazard
// is a TLS block 16 bytes into a page, so the check runs once per heap
// position: "<program> <k>" steers the block k small blocks further, loads
// the module and exits; the program run without arguments starts itself
// for each k and fails if any run fails. Exit code 77 (skipped): no run put
// the block where the hazard lies.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kPositions = 16;
void* steering[1 << 16];
void* module = nullptr;

// The module's block is the next block of its size class but for the ones
// the loader takes on the way: end the steering blocks k blocks before a
// page boundary (blocks of this class are 32 bytes apart, 16 of them the
// runtime's header).
int LoadAt(int k) {
  const uintptr_t last = 4096 - 16 - 32 * uintptr_t(k);
  for (size_t i = 0; i < sizeof(steering) / sizeof(steering[0]); ++i) {
    steering[i] = std::malloc(16);
    if ((reinterpret_cast<uintptr_t>(steering[i]) & 4095) == last) break;
  }
  module = dlopen(KLIB_DYNAMIC_TLS_MODULE, RTLD_NOW);
  if (!module) {
    std::printf("cannot load %s: %s\n", KLIB_DYNAMIC_TLS_MODULE, dlerror());
    return 1;
  }
  auto touch = reinterpret_cast<void* (*)()>(dlsym(module, "KlibTouchDynamicTls"));
  if (!touch) return 1;
  std::printf("block at page offset %u\n", unsigned(reinterpret_cast<uintptr_t>(touch()) & 4095));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return LoadAt(std::atoi(argv[1]));
  bool failed = false, hit = false;
  for (int k = 0; k < kPositions; ++k) {
    const std::string command = std::string("'") + argv[0] + "' " + std::to_string(k) + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return 1;
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof(line), out)) text += line;
    const int status = pclose(out);
    if (text.find("block at page offset 16\n") != std::string::npos) hit = true;
    if (status != 0) {
      std::printf("position %d: exit status %d\n%s", k, status, text.c_str());
      failed = true;
    }
  }
  if (failed) return 1;
  if (!hit) {
    std::printf("no run put the module's TLS block 16 bytes into a page\n");
    return 77;
  }
  return 0;
}
