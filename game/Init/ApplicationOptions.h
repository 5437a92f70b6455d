#pragma once
// The command-line options of the game and the start-up settings WinMain
// fills before the application exists.

#include "kcore/text/CommandLine.h"
#include "kcore/text/String.h"
#include "kengine/engine/CoreApplication.h"
#include "platform/system/Entry.h"

#include <cstdint>
#include <span>
#include <string>

enum LauncherMode : uint32_t {
  LauncherNormal = 0,
  LauncherSetup = 1,     // "-setup": write device.cfg and quit (the dialog's choice, or the
                         // stored or default settings without a display)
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
  // "-window_size <w>x<h>": a window of this size, whatever device.cfg
  // holds (0: the stored size).
  int windowWidth = 0;
  int windowHeight = 0;
  // "-low_detail": the lowest drawing settings, whatever device.cfg holds.
  bool lowDetail = false;
  // "-frame_log <name>": a network race from the menus writes its frame log
  // to <name>.frames in the user folder (empty: none).
  std::string frameLogName;
  // What the program says about its command line before it starts (on
  // standard error): each unknown option by name, and the known options
  // after an unknown one or "-h" / "--help". Empty when all is well.
  std::string commandLineNotes;

  // The first argument is the program's name.
  void Parse(const KCORE::CommandLine& commandLine);
};

// One option of the program's command line: how it is parsed and how the
// help shows it. The one table serves both.
struct KnownOption {
  enum Value { None, Required, Optional };
  const char* name;  // compared lower-cased
  Value value;       // Optional: taken when the next argument is no option
  const char* valueName;  // "<file>", "[level]", ...; null without a value
  const char* needs;      // the option it only works with, or null
  const char* help;       // null: shown on the line of the option before it
};
// Every option the program takes, in the order the help lists them.
std::span<const KnownOption> KnownOptions();

// The known options, one a line, as the help shows them.
const char* KnownOptionsText();

// "-database <file>" names no folder, named pipe or device (whose reading
// would fail or wait for a writer); false with the reason. True without the
// option, and for a file that is not there (the start-up names it).
bool CheckDatabaseOption(const KCORE::CommandLine& commandLine, std::string* why);

// "<w>x<h>", each from 64 to 16384. False (nothing written) otherwise.
bool ParseWindowSize(const char* text, int* width, int* height);

void InitStartupSettings(ApplicationOptions& options, KCORE::StartupSettings& settings,
                         const KCORE::CommandLine& commandLine);

// "-host <port>" and "-join <a.b.c.d:port>": where the multiplayer menu goes
// on its own (MultiplayerStartRequest); a bad value is noted and ignored.
void ApplyMultiplayerOptions(ApplicationOptions& options, const KCORE::CommandLine& commandLine);
