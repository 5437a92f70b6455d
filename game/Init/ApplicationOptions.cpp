#include "ApplicationOptions.h"

#include <strings.h>

#include <cstdlib>

namespace {

constexpr const char* kOptions[] = {"-noconfig", "-setup", "-windowed", "-window_aspect_ratio",
                                    "-quit_after", "-nosound", "-h", "--help"};

// Options compare lower-cased, as CommandLine::HasOption does.
bool IsKnown(const KCORE::String& argument) {
  for (const char* option : kOptions) {
    if (strcasecmp(argument.c_str(), option) == 0) return true;
  }
  return false;
}

}  // namespace

const char* KnownOptionsText() {
  return "Options:\n"
         "  -noconfig             start with the stored device settings (device.cfg), no launcher dialog\n"
         "  -setup                store the device settings in device.cfg and quit\n"
         "  -windowed             run in a window\n"
         "  -window_aspect_ratio  with -windowed: keep the window's aspect ratio\n"
         "  -quit_after <s>       quit by itself <s> seconds after start-up has finished\n"
         "  -nosound              start no sound engine (without a sound device the mix is discarded anyway)\n"
         "  -testrun <file>       run the race the test-run file describes, AI at every wheel, and quit\n"
         "  -editor [level]       open the editor on a level of data/levels (default: sample)\n"
         "  -h, --help            show these options (the program then starts as usual)\n";
}

void ApplicationOptions::Parse(const KCORE::CommandLine& commandLine) {
  commandLineNotes.clear();
  bool showOptions = commandLine.HasOption("-h") || commandLine.HasOption("--help");
  quitAfterSeconds = 0.0;
  for (std::size_t i = 1; i < commandLine.GetCount(); ++i) {
    const KCORE::String& argument = commandLine.GetArgument(i);
    if (strcasecmp(argument.c_str(), "-quit_after") == 0) {
      const char* value = i + 1 < commandLine.GetCount() ? commandLine.GetArgument(i + 1).c_str() : "";
      char* end = nullptr;
      const double seconds = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(seconds > 0.0 && seconds < 1e9)) {
        commandLineNotes += "'-quit_after' needs a number of seconds above 0; it is ignored\n";
        showOptions = true;
        continue;
      }
      quitAfterSeconds = seconds;
      ++i;
      continue;
    }
    // The test run's file name is its value, not an option.
    if (strcasecmp(argument.c_str(), "-testrun") == 0) {
      if (i + 1 < commandLine.GetCount()) ++i;
      continue;
    }
    // The editor's level is its value when one follows.
    if (strcasecmp(argument.c_str(), "-editor") == 0) {
      if (i + 1 < commandLine.GetCount() && commandLine.GetArgument(i + 1).c_str()[0] != '-') ++i;
      continue;
    }
    if (IsKnown(argument)) continue;
    commandLineNotes += "Unknown option '";
    commandLineNotes += argument.c_str();
    commandLineNotes += "' is ignored\n";
    showOptions = true;
  }
  if (showOptions) commandLineNotes += KnownOptionsText();
  if (commandLine.HasOption("-setup"))
    launcherMode = LauncherSetup;
  else if (commandLine.HasOption("-noconfig"))
    launcherMode = LauncherNoConfig;
  if (commandLine.HasOption("-windowed")) {
    windowed = true;
    if (commandLine.HasOption("-window_aspect_ratio")) keepWindowAspect = true;
  }
}

void InitStartupSettings(ApplicationOptions& options, KCORE::StartupSettings& settings,
                         const KCORE::CommandLine& commandLine) {
  settings.title = "Vorlund Ostra";
  settings.databaseName = "db";
  // The build makes the database from data/database/Game.listing; "-database
  // <file>" names another.
  const char* database = commandLine.GetOptionValue("-database");
  settings.databaseFile = database ? database : KLIB_GAME_DATABASE;
  settings.remoteDatabaseAddress = "";
  settings.databaseFolder = "data/database";
  settings.databaseList = "databases.ini";
  settings.userSettingsPath = "Settings";
  settings.localizationFolder = "data/localization/";
  settings.debugFontScript = "data/art/debug/fonts/fonts_minimal.ked";
  settings.shaderFolder = "data/shader/common/";
  options.firstState = "Initial";
  options.Parse(commandLine);
}
