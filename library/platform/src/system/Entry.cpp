/*
 * Keeps the program's arguments for other code to read, and uses the address of a private static
 * byte as the module handle.
 */
#include "platform/system/Entry.h"

#include <atomic>

namespace PLATFORM {

namespace {
int g_argc = 0;
const char* const* g_argv = nullptr;
const char* const g_noArguments[] = {nullptr};
char g_moduleAnchor;
}  // namespace

int GetArgumentCount() { return g_argc; }
const char* const* GetArguments() { return g_argv ? g_argv : g_noArguments; }

// The list is not copied, so it must outlive its readers.
void SetArguments(int argc, const char* const* argv) {
  g_argc = argv ? argc : 0;
  g_argv = argv;
}

HINSTANCE GetModuleInstance() { return &g_moduleAnchor; }

}  // namespace PLATFORM
