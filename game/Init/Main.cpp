/*
 * Prints one line to standard output and exits with zero.
 */
#include "kcore/Fatal.h"

#include <cstdio>

int main() {
  std::printf("engine core ready\n");
  return 0;
}
