#include "ApplicationOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OptionCase {
  std::vector<const char*> args;
  uint32_t mode;
  bool windowed;
  bool keepAspect;
};

TEST(ApplicationOptions, ParsesTheFourOptions) {
  const OptionCase cases[] = {
      {{}, LauncherNormal, false, false},
      {{"-setup"}, LauncherSetup, false, false},
      {{"-noconfig"}, LauncherNoConfig, false, false},
      {{"-NoConfig"}, LauncherNoConfig, false, false},
      {{"-noconfig", "-setup"}, LauncherSetup, false, false},
      {{"-SETUP", "-noconfig"}, LauncherSetup, false, false},
      {{"-windowed"}, LauncherNormal, true, false},
      {{"-window_aspect_ratio"}, LauncherNormal, false, false},
      {{"-window_aspect_ratio", "-Windowed"}, LauncherNormal, true, true},
      {{"-windowed=1", "setup", "--noconfig"}, LauncherNormal, false, false},
  };
  for (const OptionCase& c : cases) {
    std::vector<const char*> argv{"derby"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    KCORE::CommandLine line(static_cast<int>(argv.size()), argv.data());
    ApplicationOptions options;
    KCORE::StartupSettings settings;
    InitStartupSettings(options, settings, line);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(options.launcherMode, c.mode);
    EXPECT_EQ(options.windowed, c.windowed);
    EXPECT_EQ(options.keepWindowAspect, c.keepAspect);
    EXPECT_STREQ(options.firstState.c_str(), "Initial");
  }
}

TEST(ApplicationOptions, StartupSettingsNameTheDataTree) {
  KCORE::CommandLine line;
  ApplicationOptions options;
  KCORE::StartupSettings settings;
  InitStartupSettings(options, settings, line);
  EXPECT_STREQ(settings.title.c_str(), "Vorlund Ostra");
  EXPECT_STREQ(settings.databaseFile.c_str(), KLIB_GAME_DATABASE);  // the build's copy
  EXPECT_STREQ(settings.databaseFolder.c_str(), "data/database");
  EXPECT_STREQ(settings.databaseList.c_str(), "databases.ini");
  EXPECT_TRUE(settings.remoteDatabaseAddress.IsEmpty());
  EXPECT_FALSE(settings.saveDisabled);

  // Another database by name; an option without a value keeps the build's.
  const char* named[] = {"derby", "-Database", "my/Game.db"};
  InitStartupSettings(options, settings, KCORE::CommandLine(3, named));
  EXPECT_STREQ(settings.databaseFile.c_str(), "my/Game.db");
  const char* bare[] = {"derby", "-database"};
  InitStartupSettings(options, settings, KCORE::CommandLine(2, bare));
  EXPECT_STREQ(settings.databaseFile.c_str(), KLIB_GAME_DATABASE);
}

}  // namespace
