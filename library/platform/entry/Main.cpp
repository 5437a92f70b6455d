// The process entry: hands the arguments to WinMain as its command line.
#include "platform/system/Entry.h"
#include "platform/window/Window.h"

#include <string>

namespace {

// Run from the program's pre-initialisation, before any library or static
// constructor: a Ctrl+C from the first moment on is a quit request, never
// the default end without a shutdown (under the sanitizers the constructors
// alone take a second or more before main).
void InstallQuitSignalsFirst(int, char**, char**) { PLATFORM::InstallQuitSignals(); }

__attribute__((section(".preinit_array"), used)) void (*const kInstallQuitSignalsFirst)(int, char**, char**) =
    &InstallQuitSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
  PLATFORM::SetArguments(argc, argv);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return WinMain(PLATFORM::GetModuleInstance(), nullptr, commandLine.data(), 1);
}
