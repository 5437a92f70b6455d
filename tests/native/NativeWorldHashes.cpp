// Prints the world determinism scene's hash after each tick, one a line in
// hexadecimal. Built from the physics and core math sources compiled for the
// host processor (see tests/CMakeLists.txt); the determinism test compares
// its lines with the hashes of the default build.

#include "kcollide/world/BusyScene.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 600;
  for (const uint64_t h : KCTEST::BusySceneHashes(ticks)) std::printf("%016llx\n", static_cast<unsigned long long>(h));
  return 0;
}
