// Prints the world determinism scene's hash after each tick, one a line in
// hexadecimal. Built from the physics and core math sources compiled for the
// host processor (see tests/CMakeLists.txt); the determinism test compares
// its lines with the hashes of the default build. With the argument "math",
// prints the hash of the deterministic math functions' results instead.

#include "kcollide/world/BusyScene.h"
#include "native/MathHash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "math") == 0) {
    std::printf("%016llx\n", static_cast<unsigned long long>(KCTEST::DetMathHash()));
    return 0;
  }
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 600;
  for (const uint64_t h : KCTEST::BusySceneHashes(ticks)) std::printf("%016llx\n", static_cast<unsigned long long>(h));
  return 0;
}
