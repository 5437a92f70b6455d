#pragma once
// The command-line options of the game and the start-up settings WinMain
// fills before the application exists.

#include "kcore/text/CommandLine.h"
#include "kcore/text/String.h"
#include "kengine/engine/CoreApplication.h"
#include "platform/system/Entry.h"

#include <cstdint>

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

  void Parse(const KCORE::CommandLine& commandLine);
};

void InitStartupSettings(ApplicationOptions& options, KCORE::StartupSettings& settings,
                         const KCORE::CommandLine& commandLine);
