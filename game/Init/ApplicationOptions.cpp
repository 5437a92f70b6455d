#include "ApplicationOptions.h"

void ApplicationOptions::Parse(const KCORE::CommandLine& commandLine) {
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
  settings.localizationFolder = "data/localization/";
  settings.debugFontScript = "data/art/debug/fonts/fonts_minimal.ked";
  settings.shaderFolder = "data/shader/common/";
  options.firstState = "Initial";
  options.Parse(commandLine);
}
