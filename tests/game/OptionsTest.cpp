/*
 * Checks how command line arguments become application options and start-up settings. Most tests
 * are tables: each row goes through ParseOptions, which runs the program's own start-up function,
 * and the resulting fields and notes are compared with the row. The notes carry what the program
 * would tell the user, so an empty note means that every argument was accepted. The help text is
 * compared with the list of known options and with documented command lines, so an option missing
 * from the help fails here.
 */
#include "ApplicationOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The arguments leave out the program name, which ParseOptions puts in front.
struct OptionCase {
  std::vector<const char*> args;
  uint32_t mode;
  bool windowed;
  bool keepAspect;
};

// The options the program takes from these arguments.
ApplicationOptions ParseOptions(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"derby"};
  argv.insert(argv.end(), args.begin(), args.end());
  KCORE::CommandLine line(static_cast<int>(argv.size()), argv.data());
  ApplicationOptions options;
  // Needed for the call but dropped afterwards; the test of the settings calls InitStartupSettings
  // itself.
  KCORE::StartupSettings settings;
  InitStartupSettings(options, settings, line);
  return options;
}

TEST(ApplicationOptions, ParsesTheFourOptions) {
  // Letter case is ignored, and -setup wins over -noconfig in either order. Keeping the aspect
  // counts only together with -windowed. The last row shows that a name must match whole: an added
  // "=1", a missing dash or a doubled one sets nothing.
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
    const ApplicationOptions options = ParseOptions(c.args);
    // The first row has no arguments, so there is no first element to name it by.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(options.launcherMode, c.mode);
    EXPECT_EQ(options.windowed, c.windowed);
    EXPECT_EQ(options.keepWindowAspect, c.keepAspect);
    EXPECT_STREQ(options.firstState.c_str(), "Initial");
  }
}

TEST(ApplicationOptions, UnknownOptionsAndHelpAreAnsweredWithTheKnownOnes) {
  // A value that fails to parse is not taken: "-quit_after soon" gives one note for the option and
  // another for "soon" as an unknown option. A value that is taken, such as the file after
  // -testrun, gives none.
  struct Case {
    std::vector<const char*> args;
    std::vector<const char*> said;  // in order; empty: nothing is said
    // True when the notes must contain the whole help text, which in these rows goes with every
    // complaint and with a request for help.
    bool listsOptions;
    double quitAfter;
  } cases[] = {
      {{"-noconfig", "-Windowed", "-quit_after", "5"}, {}, false, 5.0},
      {{"-h"}, {}, true, 0.0},
      {{"--HELP", "-noconfig"}, {}, true, 0.0},
      {{"-noconfig", "--fullscreen", "setup"}, {"Unknown option '--fullscreen'", "Unknown option 'setup'"}, true, 0.0},
      {{"-quit_after"}, {"'-quit_after' needs a number of seconds"}, true, 0.0},
      {{"-quit_after", "soon"}, {"'-quit_after' needs a number", "Unknown option 'soon'"}, true, 0.0},
      // The test run's file is its value, not an unknown option.
      {{"-testrun", "ci-race.xml", "-noconfig"}, {}, false, 0.0},
      // The editor's level is its value; without one the next option is an
      // option still.
      {{"-editor", "sample", "-windowed"}, {}, false, 0.0},
      {{"-editor", "-windowed"}, {}, false, 0.0},
      {{"-editor", "-quit_after", "soon"}, {"'-quit_after' needs a number", "Unknown option 'soon'"}, true, 0.0},
      // Another database: the option and its path are taken.
      {{"-database", "my/Game.db", "-noconfig"}, {}, false, 0.0},
      {{"-noconfig", "-database"}, {"'-database' needs <file>"}, true, 0.0},
      // The drive's option without its command: named as such, not as
      // unknown, and its value goes with it.
      {{"-drive_screenshot", "shot.png"}, {"'-drive_screenshot' needs -drive"}, true, 0.0},
      // No headless race command beside the test run: "-race" and its
      // options are unknown.
      {{"-race", "-race_cars"}, {"Unknown option '-race'", "Unknown option '-race_cars'"}, true, 0.0},
  };
  for (const Case& c : cases) {
    const ApplicationOptions options = ParseOptions(c.args);
    SCOPED_TRACE(c.args[0]);
    size_t at = 0;
    for (const char* part : c.said) {
      // Each search starts where the last part was found, so the parts must appear in the order
      // given. After a miss the position is npos, and the parts that follow fail too.
      at = options.commandLineNotes.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << " in " << options.commandLineNotes;
    }
    EXPECT_EQ(options.commandLineNotes.find(KnownOptionsText()) != std::string::npos, c.listsOptions)
        << options.commandLineNotes;
    if (!c.listsOptions) {
      EXPECT_EQ(options.commandLineNotes, "");
    }
    EXPECT_EQ(options.quitAfterSeconds, c.quitAfter);
    // A known option, or the value it takes, is never called unknown.
    for (const KnownOption& known : KnownOptions()) {
      // The closing quote makes the name match whole: a note about '-drive_screenshot' does not
      // count as one about '-drive'.
      EXPECT_EQ(options.commandLineNotes.find(std::string("Unknown option '") + known.name + "'"), std::string::npos)
          << options.commandLineNotes;
    }
    // The values that rows above pass to an option. "soon" is left out because it is expected to
    // be called unknown.
    for (const char* value : {"my/Game.db", "shot.png", "ci-race.xml", "sample", "5"}) {
      EXPECT_EQ(options.commandLineNotes.find(std::string("Unknown option '") + value + "'"), std::string::npos)
          << options.commandLineNotes;
    }
  }
  EXPECT_NE(std::string(KnownOptionsText()).find("-noconfig"), std::string::npos);
  // Angle brackets mark a value that must be given, square brackets one that may be left out. This
  // agrees with the rows above, where -database alone draws a note and -editor alone does not.
  EXPECT_NE(std::string(KnownOptionsText()).find("-testrun <file>"), std::string::npos);
  EXPECT_NE(std::string(KnownOptionsText()).find("-editor [level]"), std::string::npos);
}

TEST(ApplicationOptions, AWindowSizeAndAFrameLogNameAreTakenOnlyWhenSound) {
  struct Case {
    std::vector<const char*> args;
    // Both stay 0 unless the whole value is sound: 63 wide, 16385 high, a missing half or trailing
    // letters refuse the pair together. A size that is taken also turns windowed mode on, without
    // -windowed.
    int width, height;
    bool windowed;
    const char* frameLog;
    const char* note;  // null: nothing is said
  } cases[] = {
      {{"-window_size", "320x180"}, 320, 180, true, "", nullptr},
      {{"-Window_Size", "1280X720", "-noconfig"}, 1280, 720, true, "", nullptr},
      {{"-window_size", "63x180"}, 0, 0, false, "", "'-window_size' needs"},
      {{"-window_size", "320x16385"}, 0, 0, false, "", "'-window_size' needs"},
      {{"-window_size", "320"}, 0, 0, false, "", "'-window_size' needs"},
      {{"-window_size", "320x180px"}, 0, 0, false, "", "'-window_size' needs"},
      {{"-window_size", "0x0"}, 0, 0, false, "", "'-window_size' needs"},
      // No value: the next option is an option still.
      {{"-window_size", "-noconfig"}, 0, 0, false, "", "'-window_size' needs"},
      {{"-frame_log", "race-1.log"}, 0, 0, false, "race-1.log", nullptr},
      {{"-low_detail", "-window_size", "640x360"}, 640, 360, true, "", nullptr},
      // The name is joined to the user folder: no folder, no way out of it.
      {{"-frame_log", "../race"}, 0, 0, false, "", "'-frame_log' needs a file name"},
      {{"-frame_log", "/tmp/race"}, 0, 0, false, "", "'-frame_log' needs a file name"},
      {{"-frame_log", "logs/race"}, 0, 0, false, "", "'-frame_log' needs a file name"},
      {{"-frame_log", ".."}, 0, 0, false, "", "'-frame_log' needs a file name"},
      {{"-frame_log"}, 0, 0, false, "", "'-frame_log' needs a file name"},
  };
  for (const Case& c : cases) {
    // Many rows share their first argument, so the second is added to tell them apart.
    SCOPED_TRACE(std::string(c.args[0]) + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const ApplicationOptions options = ParseOptions(c.args);
    EXPECT_EQ(options.windowWidth, c.width);
    EXPECT_EQ(options.windowHeight, c.height);
    EXPECT_EQ(options.windowed, c.windowed);
    EXPECT_EQ(options.frameLogName, c.frameLog);
    // Worked out from the row's first argument instead of a column of its own, so a row that uses
    // -low_detail has to put it first.
    EXPECT_EQ(options.lowDetail, std::string(c.args[0]) == "-low_detail");
    if (c.note) {
      EXPECT_NE(options.commandLineNotes.find(c.note), std::string::npos) << options.commandLineNotes;
    } else {
      EXPECT_EQ(options.commandLineNotes, "");
    }
    // Unlike the value of -quit_after, a refused size or log name must not be reported a second
    // time as an unknown option.
    EXPECT_EQ(options.commandLineNotes.find("Unknown option"), std::string::npos) << options.commandLineNotes;
  }
}

// The help's option column: every spelling at the start of a line or after
// another spelling of the same option ("  -h, --help").
bool HelpListsOption(const std::string& help, const std::string& name) {
  for (const std::string lead : {"\n  ", ", "}) {
    // Goes on after a hit that is only the start of a longer name. Looking for "-drive" may first
    // meet "-drive_screenshot", where the next character is an underscore, so the search moves on
    // by one.
    for (std::size_t at = help.find(lead + name); at != std::string::npos; at = help.find(lead + name, at + 1)) {
      // For a hit at the very end of the help this reads the string's terminating null, which
      // matches neither character below.
      const char after = help[at + lead.size() + name.size()];
      if (after == ' ' || after == ',') return true;
    }
  }
  return false;
}

TEST(ApplicationOptions, TheHelpListsEveryOptionTheParserTakes) {
  const std::string help = KnownOptionsText();
  for (const KnownOption& option : KnownOptions()) {
    SCOPED_TRACE(option.name);
    EXPECT_TRUE(HelpListsOption(help, option.name)) << help;
    // An option that takes no value has a null valueName; for the others the help must show the
    // name, one space and then the value.
    if (option.valueName) {
      EXPECT_NE(help.find(std::string(option.name) + " " + option.valueName), std::string::npos) << help;
    }
  }
  // The options the README documents, each taken without a note when its
  // command is there too.
  const std::vector<std::vector<const char*>> documented = {
      {"-noconfig"},
      {"-setup"},
      {"-windowed"},
      {"-window_aspect_ratio", "-windowed"},
      {"-quit_after", "5"},
      {"-nosound"},
      {"-database", "Game.db"},
      {"-testrun", "run.xml"},
      {"-editor", "sample"},
      {"-drive"},
      {"-drive", "-drive_screenshot", "shot.png"},
  };
  for (const std::vector<const char*>& args : documented) {
    SCOPED_TRACE(args.back());
    for (const char* arg : args) {
      // Values such as "5" or "sample" have no line of their own in the help, so only arguments
      // with a dash are looked up.
      if (arg[0] == '-') EXPECT_TRUE(HelpListsOption(help, arg)) << arg << " in " << help;
    }
    EXPECT_EQ(ParseOptions(args).commandLineNotes, "");
  }
  // The two spellings share a line, so the first is found by the line start and the second by the
  // comma before it.
  EXPECT_TRUE(HelpListsOption(help, "-h"));
  EXPECT_TRUE(HelpListsOption(help, "--help"));
}

TEST(ApplicationOptions, StartupSettingsNameTheDataTree) {
  // An empty command line, so the values below are the defaults.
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
  // The same settings object still holds "my/Game.db" from the call before, so this passes only if
  // the database file is set afresh on every call.
  InitStartupSettings(options, settings, KCORE::CommandLine(2, bare));
  EXPECT_STREQ(settings.databaseFile.c_str(), KLIB_GAME_DATABASE);
}

}  // namespace
