#pragma once
// The command-line options of the game and the start-up settings WinMain
// fills before the application exists.

#include "kcore/text/CommandLine.h"
#include "kcore/text/String.h"
#include "kengine/engine/CoreApplication.h"
#include "platform/system/Entry.h"

#include <cstdint>
#include <string>

enum LauncherMode : uint32_t {
  LauncherNormal = 0,
  LauncherSetup = 1,     // "-setup": write device.cfg and quit
  LauncherNoConfig = 2,  // "-noconfig": no dialog
};

struct ApplicationOptions {
  KCORE::String firstState;
  uint32_t launcherMode = LauncherNormal;
  bool windowed = false;
  bool keepWindowAspect = false;
  PLATFORM::HINSTANCE instance = nullptr;
  // "-quit_after <seconds>": the program quits by itself that long after
  // start-up has finished (0: it runs until told to quit).
  double quitAfterSeconds = 0.0;
  // What the program says about its command line before it starts (on
  // standard error): each unknown option by name, and the known options
  // after an unknown one or "-h" / "--help". Empty when all is well.
  std::string commandLineNotes;

  // The first argument is the program's name.
  void Parse(const KCORE::CommandLine& commandLine);
};

// The known options, one a line, as the help shows them.
const char* KnownOptionsText();

void InitStartupSettings(ApplicationOptions& options, KCORE::StartupSettings& settings,
                         const KCORE::CommandLine& commandLine);
