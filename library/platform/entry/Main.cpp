// The process entry: hands the arguments to WinMain as its command line.
#include "platform/system/Entry.h"

#include <string>

int main(int argc, char** argv) {
  PLATFORM::SetArguments(argc, argv);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return WinMain(PLATFORM::GetModuleInstance(), nullptr, commandLine.data(), 1);
}
