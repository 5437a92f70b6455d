#pragma once
// The program's entry: the platform's main (target kplatform_main) keeps the
// process arguments and calls WinMain, which the program defines.

#include <cstdint>

namespace PLATFORM {

using HINSTANCE = void*;

// The arguments main received (program name first); empty before main.
int GetArgumentCount();
const char* const* GetArguments();
void SetArguments(int argc, const char* const* argv);
// The module handle WinMain receives: an address unique to the process.
HINSTANCE GetModuleInstance();

}  // namespace PLATFORM

// Defined by the program.
int WinMain(PLATFORM::HINSTANCE instance, PLATFORM::HINSTANCE previous, char* commandLine, int showCommand);
