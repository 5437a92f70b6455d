/*
 * Turns the command line into the game's start-up choices, with one option table behind both the
 * parsing and the help text. InitStartupSettings fills in the fixed paths, then calls Parse, which
 * walks the arguments once, stores what it finds in ApplicationOptions and collects its complaints
 * in commandLineNotes. ApplyMultiplayerOptions follows and puts "-host" or "-join" into the shared
 * MultiplayerStartRequest, adding to the same notes. A bad option value is noted and ignored
 * instead of stopping the start. CheckDatabaseOption stands apart and reports a refusal to its
 * caller through its result and `why`.
 */
#include "ApplicationOptions.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <string>

#include "TestRunConfig.h"
#include "frontend/FrontEndStates.h"

namespace {

// The commands ("-testrun", "-editor", "-drive") are taken before
// the game starts (WinMain); their options are listed here all the same, so
// that the help names them and the game's start does not call them unknown.
constexpr KnownOption kKnownOptions[] = {
    {"-noconfig", KnownOption::None, nullptr, nullptr,
     "start with the stored device settings (device.cfg), no launcher dialog"},
    {"-setup", KnownOption::None, nullptr, nullptr,
     "store the device settings in device.cfg and quit (the dialog's choice; without a display the stored or "
     "default ones)"},
    {"-windowed", KnownOption::None, nullptr, nullptr, "run in a window"},
    {"-window_aspect_ratio", KnownOption::None, nullptr, nullptr, "with -windowed: keep the window's aspect ratio"},
    {"-window_size", KnownOption::Required, "<w>x<h>", nullptr,
     "run in a window of this size (not stored in device.cfg); a small one draws faster"},
    {"-quit_after", KnownOption::Required, "<s>", nullptr, "quit by itself <s> seconds after start-up has finished"},
    {"-nosound", KnownOption::None, nullptr, nullptr,
     "start no sound engine (without a sound device the mix is discarded anyway)"},
    {"-database", KnownOption::Required, "<file>", nullptr, "read this binary property database instead of the build's"},
    {"-testrun", KnownOption::Required, "<file>", nullptr,
     "run the race the test-run file describes, the AI driving every car, and quit"},
    {"-host", KnownOption::Required, "<port>", nullptr,
     "host a LAN lobby that answers the server browser on this port (the multiplayer menu's; with -testrun the "
     "race's machines meet in it)"},
    {"-join", KnownOption::Required, "<a.b.c.d:port>", nullptr,
     "search for LAN lobbies at this address and port with the server browser and join the first found"},
    {"-editor", KnownOption::Optional, "[level]", nullptr, "open the editor on a level of data/levels (default: sample)"},
    {"-drive", KnownOption::None, nullptr, nullptr,
     "drive the sample car on the sample level (without a display a scripted drive and a screenshot)"},
    {"-drive_screenshot", KnownOption::Required, "<file>", "-drive", "with -drive: where the screenshot goes"},
    {"-drive_at", KnownOption::Required, "<x,z,heading>", "-drive",
     "with -drive: where the car starts on the level and its heading in degrees (0 faces +z, 90 faces +x)"},
    {"-drive_wall", KnownOption::Required, "<km/h>", "-drive",
     "with -drive, no display: the script drives straight ahead at this speed into what stands there, stops and "
     "takes the screenshot from the car's side"},
    {"-drive_reverse", KnownOption::Required, "<s>", "-drive_wall",
     "with -drive_wall: after the stop, reverse away for this many seconds"},
    {"-low_detail", KnownOption::None, nullptr, nullptr,
     "draw with the lowest settings: no dynamic reflections, shadows, ambient occlusion or antialiasing, the "
     "smallest textures (not stored in device.cfg)"},
    {"-frame_log", KnownOption::Required, "<name>", nullptr,
     "a network race from the menus writes the frames every machine's server was handed to <name>.frames in the "
     "user folder (a file name, no folder)"},
    {"-h", KnownOption::None, nullptr, nullptr, "show these options (the program then starts as usual)"},
    {"--help", KnownOption::None, nullptr, nullptr, nullptr},
};

// Options compare lower-cased, as CommandLine::HasOption does.
const KnownOption* FindKnownOption(const KCORE::String& argument) {
  // The pointer handed back points into the constant table, so it stays valid for the whole run;
  // null means the argument is no known option.
  for (const KnownOption& option : kKnownOptions) {
    if (strcasecmp(argument.c_str(), option.name) == 0) return &option;
  }
  return nullptr;
}

std::string MakeKnownOptionsText() {
  std::string text = "Options:\n";
  constexpr std::size_t kHelpColumn = 26;
  const std::size_t count = std::size(kKnownOptions);
  for (std::size_t i = 0; i < count; ++i) {
    const KnownOption& option = kKnownOptions[i];
    if (!option.help) continue;
    std::string line = std::string("  ") + option.name;
    // The spellings after it that share its line.
    for (std::size_t next = i + 1; next < count && !kKnownOptions[next].help; ++next) {
      line += std::string(", ") + kKnownOptions[next].name;
    }
    if (option.valueName) line += std::string(" ") + option.valueName;
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    text += line + option.help + "\n";
  }
  return text;
}

bool IsPlainFileName(const char* name) {
  const std::string text = name ? name : "";
  // The empty case also covers an option that ends the command line, since Parse then passes "". A
  // leading '-' is refused so that a following option is not taken for the name.
  if (text.empty() || text.size() > 128 || text == "." || text == ".." || text[0] == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Spelled-out ASCII ranges keep the answer independent of the locale; a slash, backslash,
    // colon or space fails here.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

}  // namespace

bool ParseWindowSize(const char* text, int* width, int* height) {
  if (!text) return false;
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  // The first number has to stop exactly at the 'x': "640x360" gives w = 640 with `end` on the
  // 'x', and the height is read from the character after it. "640" alone or "x360" fails here,
  // "640x" at the check on the height.
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* second = end + 1;
  const long h = std::strtol(second, &end, 10);
  if (end == second || *end != '\0') return false;
  // Negative numbers and values strtol clamped on overflow fall out here too. The outputs are
  // written only after this test, so a refused text leaves the caller's values as they were.
  if (w < 64 || w > 16384 || h < 64 || h > 16384) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::span<const KnownOption> KnownOptions() { return kKnownOptions; }

const char* KnownOptionsText() {
  // Built on the first call and kept, so the returned pointer stays valid for later callers.
  static const std::string text = MakeKnownOptionsText();
  return text.c_str();
}

void ApplicationOptions::Parse(const KCORE::CommandLine& commandLine) {
  // Results of an earlier call are cleared first, the notes included. Whatever else adds to the
  // notes therefore has to run after Parse.
  commandLineNotes.clear();
  bool showOptions = commandLine.HasOption("-h") || commandLine.HasOption("--help");
  quitAfterSeconds = 0.0;
  windowWidth = 0;
  windowHeight = 0;
  lowDetail = false;
  frameLogName.clear();
  for (std::size_t i = 1; i < commandLine.GetCount(); ++i) {
    const KCORE::String& argument = commandLine.GetArgument(i);
    const KnownOption* option = FindKnownOption(argument);
    if (!option) {
      commandLineNotes += "Unknown option '";
      commandLineNotes += argument.c_str();
      commandLineNotes += "' is ignored\n";
      showOptions = true;
      continue;
    }
    const bool hasNext = i + 1 < commandLine.GetCount();
    // An empty string stands in for a missing next argument, so the value checks below can read it
    // without testing for null; each of them refuses it.
    const char* next = hasNext ? commandLine.GetArgument(i + 1).c_str() : "";
    // The whole command line is searched, so the needed option may stand before or after this one.
    if (option->needs && !commandLine.HasOption(option->needs)) {
      commandLineNotes += std::string("'") + option->name + "' needs " + option->needs + "; it is ignored\n";
      showOptions = true;
      // The value of the ignored option is passed over as well; otherwise the next round would
      // report it as an unknown option.
      if (option->value == KnownOption::Required && hasNext) ++i;
      continue;
    }
    if (strcasecmp(option->name, "-quit_after") == 0) {
      char* end = nullptr;
      const double seconds = std::strtod(next, &end);
      // The range test is written as a negated "inside" test because strtod also accepts "nan":
      // comparisons with it are false, so it is refused along with infinity, zero and negative
      // numbers.
      if (end == next || *end != '\0' || !(seconds > 0.0 && seconds < 1e9)) {
        commandLineNotes += "'-quit_after' needs a number of seconds above 0; it is ignored\n";
        showOptions = true;
        continue;
      }
      quitAfterSeconds = seconds;
      ++i;
      continue;
    }
    if (strcasecmp(option->name, "-window_size") == 0) {
      int width = 0;
      int height = 0;
      if (!ParseWindowSize(next, &width, &height)) {
        commandLineNotes += "'-window_size' needs a width and a height from 64 to 16384, as 640x360; it is ignored\n";
        showOptions = true;
        // A refused value is skipped unless it looks like an option. In "-window_size -nosound"
        // the size is noted as bad and "-nosound" still gets its own round.
        if (hasNext && next[0] != '-') ++i;
        continue;
      }
      windowWidth = width;
      windowHeight = height;
      ++i;
      continue;
    }
    if (strcasecmp(option->name, "-frame_log") == 0) {
      // The name is joined to the user folder: a folder in it, or a way out
      // of it, is refused.
      if (!IsPlainFileName(next)) {
        commandLineNotes += "'-frame_log' needs a file name without a folder; it is ignored\n";
        showOptions = true;
        if (hasNext && next[0] != '-') ++i;
        continue;
      }
      frameLogName = next;
      ++i;
      continue;
    }
    // A value is the option's, not an option of its own.
    if (option->value == KnownOption::Required) {
      // Only steps over the value without judging it. Options such as "-host" and "-database" have
      // theirs read by name later, outside this loop.
      if (hasNext) {
        ++i;
      } else {
        commandLineNotes += std::string("'") + option->name + "' needs " + option->valueName + "; it is ignored\n";
        showOptions = true;
      }
    } else if (option->value == KnownOption::Optional && hasNext && next[0] != '-') {
      // "-editor sample" uses up both arguments, while in "-editor -windowed" the second stays an
      // option of its own.
      ++i;
    }
  }
  // Added once after the loop, so the list follows the complaints however many there were.
  if (showOptions) commandLineNotes += KnownOptionsText();
  // "-setup" wins when both are given.
  if (commandLine.HasOption("-setup"))
    launcherMode = LauncherSetup;
  else if (commandLine.HasOption("-noconfig"))
    launcherMode = LauncherNoConfig;
  // A width above 0 means a complete size was accepted, as both sides are stored together. A size
  // alone thus opens a window, but the aspect ratio option below counts only beside "-windowed".
  if (windowWidth > 0) windowed = true;
  if (commandLine.HasOption("-low_detail")) lowDetail = true;
  if (commandLine.HasOption("-windowed")) {
    windowed = true;
    if (commandLine.HasOption("-window_aspect_ratio")) keepWindowAspect = true;
  }
}

bool CheckDatabaseOption(const KCORE::CommandLine& commandLine, std::string* why) {
  if (!commandLine.HasOption("-database")) return true;
  const char* path = commandLine.GetOptionValue("-database");
  if (!path) {
    *why = "-database needs the path of a database file";
    return false;
  }
  // A file that is not there is named by the start-up's database step.
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes and a link to a folder is
  // refused.
  if (::stat(path, &info) != 0) return true;
  if (!S_ISREG(info.st_mode)) {
    *why = std::string("the database ") + path + " is not a regular file" +
           (S_ISDIR(info.st_mode) ? " (a folder)" : S_ISFIFO(info.st_mode) ? " (a named pipe)" : "");
    return false;
  }
  return true;
}

void InitStartupSettings(ApplicationOptions& options, KCORE::StartupSettings& settings,
                         const KCORE::CommandLine& commandLine) {
  settings.title = "Vorlund Ostra";
  settings.databaseName = "db";
  // The build makes the database from data/database/Game.listing; "-database
  // <file>" names another.
  const char* database = commandLine.GetOptionValue("-database");
  // Without the option, or without a value for it, the path compiled in as KLIB_GAME_DATABASE is
  // used.
  settings.databaseFile = database ? database : KLIB_GAME_DATABASE;
  settings.remoteDatabaseAddress = "";
  settings.databaseFolder = "data/database";
  settings.databaseList = "databases.ini";
  settings.userSettingsPath = "Settings";
  settings.localizationFolder = "data/localization/";
  settings.debugFontScript = "data/art/debug/fonts/fonts_minimal.ked";
  settings.shaderFolder = "data/shader/common/";
  options.firstState = "Initial";
  // Has to come before ApplyMultiplayerOptions, because Parse empties the notes that function
  // appends to.
  options.Parse(commandLine);
  ApplyMultiplayerOptions(options, commandLine);
}

void ApplyMultiplayerOptions(ApplicationOptions& options, const KCORE::CommandLine& commandLine) {
  MultiplayerStartRequest& request = MultiplayerStartRequest::Get();
  // Starts from a fresh request, so a refused value leaves neither hosting nor joining switched
  // on. "-host" is looked at first; when it has a value, even a bad one, "-join" is not
  // considered.
  request = MultiplayerStartRequest();
  if (const char* text = commandLine.GetOptionValue("-host")) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // Text without digits, trailing characters as in "80a", and numbers out of range are refused.
    // The upper limit also keeps the cast below exact: 65536 would turn into 0 in 16 bits.
    if (end == text || *end != '\0' || port < 1 || port > 65535) {
      options.commandLineNotes += "'-host' needs a port from 1 to 65535; it is ignored\n";
    } else {
      request.host = true;
      request.port = static_cast<uint16_t>(port);
    }
  } else if (const char* where = commandLine.GetOptionValue("-join")) {
    uint32_t address = 0;
    uint16_t port = 0;
    // The address and port are parsed into locals, and the request changes only when the parse
    // succeeds.
    if (!ParseNetworkRaceAddress(where, &address, &port)) {
      options.commandLineNotes += "'-join' needs an IPv4 address and a port (a.b.c.d:port); it is ignored\n";
    } else {
      request.join = true;
      request.searchAddress = address;
      request.port = port;
    }
  }
}
