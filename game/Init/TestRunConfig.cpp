/*
 * Turns an XML test-run file into a checked TestRunConfig, looks up whether the event and weather
 * tables it names exist in the databases, and turns a run's results into XML text, a one-line
 * summary and an exit code. LoadTestRunConfig reads the file within a size limit and hands it to
 * ParseTestRunConfig, which checks each property against a key table, stores it in a copy, tests
 * the keys against each other and writes the caller's config last. The event and weather checks
 * are separate calls that share one table search, so a config that parses may still name a table
 * that does not exist.
 */
#include "TestRunConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kcore/database/DatabaseList.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyType.h"
#include "kcore/thread/ThreadContext.h"

namespace {

// A plain function whose address ReadXmlProperty can take, to turn a property's type name into the
// type number that ParseTestRunConfig compares with the key table.
uint32_t TestRunTypeFromName(const char* name) { return KCORE::GetPropertyTypeFromName(name); }

// Both bounds are accepted, and *out is written only on success. The whole text must be the
// number: "12x" and "3.5" leave characters behind and are refused.
bool TestRunReadInteger(std::string_view text, long long low, long long high, long long* out) {
  // strtoll reads up to a zero byte, which a string_view does not promise, so the text is copied
  // into a string that has one.
  const std::string copy(text);
  if (copy.empty()) return false;
  // strtoll reports overflow through errno but does not clear it on success, so an error left by
  // an earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Works as TestRunReadInteger does, for decimals, with both bounds included. A caller that wants a
// value above zero has to test for that itself.
bool TestRunReadNumber(std::string_view text, double low, double high, double* out) {
  const std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // strtod also accepts "inf" and "nan". A NaN compares false with both bounds and would slip
  // through the range test, so isfinite is asked first; it also catches a number too large for a
  // double, which strtod returns as infinity.
  if (!end || *end != '\0' || !std::isfinite(value) || value < low || value > high) return false;
  *out = value;
  return true;
}

// Takes exactly these four spellings, in lower case; "True" or "yes" is refused and leaves *out as
// it was.
bool TestRunReadFlag(std::string_view text, bool* out) {
  if (text == "1" || text == "true") {
    *out = true;
  } else if (text == "0" || text == "false") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// A file name below the user folder: relative, without ".." parts, printable.
bool TestRunIsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '/' || name.front() == '\\') return false;
  // A colon is refused anywhere in the name, which keeps out drive prefixes such as "C:".
  if (name.find(':') != std::string_view::npos) return false;
  for (char c : name) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20 and be refused, though they occur in UTF-8 names.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::size_t start = 0;
  // Runs while start <= size, not <, so that a trailing separator yields one last empty part: for
  // "a/" the second round starts at 2, the size, finds "" and refuses. For "a/b" start ends at 4,
  // past the size of 3, and the loop stops. Both slash kinds separate parts, so "a\..\b" is
  // refused as well.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A dotted path of letters, digits, '_' and '-' parts.
bool TestRunIsEventPath(std::string_view path) {
  // With the outer dots refused here and double dots in the loop, every part of an accepted path
  // has at least one character: "A.B" passes, ".A", "A." and "A..B" do not.
  if (path.empty() || path.size() > 200 || path.front() == '.' || path.back() == '.') return false;
  char previous = 0;
  for (char c : path) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
    if (!word && c != '.') return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

// One row of the key table: the property name, the type the file must declare for it, and the
// wording that completes "it wants ..." in the refusal messages. With array set, the property must
// be an array and goes to TestRunApplyArray instead of TestRunApply.
struct TestRunKey {
  const char* name;
  uint32_t type;
  const char* wants;
  bool array = false;
};

// Also stated in words in the ScreenshotTicks row below; change both together.
constexpr std::size_t kTestRunMaxScreenshots = 64;

// The keys a file may hold. The ranges here are text for messages, while the limits that are
// enforced stand in TestRunApply, so the two must be changed together. A new single-value key
// needs a row here and a branch there: without the row it is reported as unknown, without the
// branch each value given for it is refused.
constexpr TestRunKey kTestRunKeys[] = {
    {"Event", KCORE::PROPERTY_POOLSTRING, "a dotted path of a race event table"},
    {"AIPlayers", KCORE::PROPERTY_INT, "a whole number from 1 to 8"},
    {"HumanSeat", KCORE::PROPERTY_BOOL, "0 (every car an AI player) or 1 (car 0 the human seat)"},
    {"Laps", KCORE::PROPERTY_INT, "a whole number from 1 to 50"},
    {"Seed", KCORE::PROPERTY_INT, "a whole number from 0 to 4294967295"},
    {"RunMode", KCORE::PROPERTY_INT, "a whole number from 0 to 3"},
    {"ResultsFile", KCORE::PROPERTY_POOLSTRING, "a file name relative to the user folder, without \"..\""},
    {"HashLogFile", KCORE::PROPERTY_POOLSTRING, "a file name relative to the user folder, without \"..\""},
    {"JournalFile", KCORE::PROPERTY_POOLSTRING, "a file name relative to the user folder, without \"..\""},
    {"ReplayJournal", KCORE::PROPERTY_POOLSTRING, "a file name relative to the user folder, without \"..\""},
    {"WallLimitSeconds", KCORE::PROPERTY_FLOAT, "a number of seconds above 0, at most 86400"},
    {"FastTime", KCORE::PROPERTY_BOOL, "0 or 1"},
    {"TicksPerFrame", KCORE::PROPERTY_INT, "a whole number from 1 to 64"},
    {"TickLimit", KCORE::PROPERTY_INT, "a whole number from 0 (none) to 10000000"},
    {"ServerTickDelayUs", KCORE::PROPERTY_INT, "a whole number of microseconds from 0 to 100000"},
    {"PartTiming", KCORE::PROPERTY_BOOL, "0 or 1"},
    {"Races", KCORE::PROPERTY_INT, "a whole number from 1 to 4"},
    {"Editing", KCORE::PROPERTY_INT, "0 (a race), 1 (the editing run) or 2 (load and list)"},
    {"EditorSave", KCORE::PROPERTY_POOLSTRING, "a plain name: letters, digits, '_' and '-'"},
    {"HudSettings", KCORE::PROPERTY_INT, "a whole number from 0 to 262143 (the HUD's 18 element bits)"},
    {"Weather", KCORE::PROPERTY_POOLSTRING, "a dotted path of a weather table below \"Data.Weather.\""},
    {"NetHostPort", KCORE::PROPERTY_INT, "a port from 1 to 65535"},
    {"NetJoin", KCORE::PROPERTY_POOLSTRING, "an IPv4 address and port: \"a.b.c.d:port\""},
    {"NetPlayers", KCORE::PROPERTY_INT, "a whole number from 2 to 8"},
    {"NetPort", KCORE::PROPERTY_INT, "a port from 1 to 65535"},
    {"NetRoutes", KCORE::PROPERTY_POOLSTRING, "\"port=port\" pairs, comma-separated, at most 8"},
    {"NetSeats", KCORE::PROPERTY_INT, "a whole number from 0 to 6"},
    {"NetSession", KCORE::PROPERTY_INT, "a whole number from 1 to 4294967295"},
    {"NetWaitSeconds", KCORE::PROPERTY_FLOAT, "a number of seconds above 0, at most 3600"},
    {"NetLobby", KCORE::PROPERTY_INT, "0 or 1"},
    {"NetVoice", KCORE::PROPERTY_INT, "0 or 1"},
    {"NetTrace", KCORE::PROPERTY_INT, "0 or 1"},
    {"NetFastTime", KCORE::PROPERTY_INT, "0 or 1"},
    {"ScreenshotTicks", KCORE::PROPERTY_INT,
     "an array of 1 to 64 racing ticks, each from 1 to 10000000, ascending, none twice", true},
};

// Checks one trimmed value and stores it under its key. Each branch checks before it assigns, so a
// refused value leaves config unchanged; the caller builds the message from the key's table row.
// Rules that involve more than one key are left to the end of ParseTestRunConfig.
bool TestRunApply(const std::string& key, std::string_view text, TestRunConfig& config) {
  long long integer = 0;
  double number = 0.0;
  if (key == "Event") {
    if (!TestRunIsEventPath(text)) return false;
    config.event.assign(text);
  } else if (key == "AIPlayers") {
    if (!TestRunReadInteger(text, 1, 8, &integer)) return false;
    config.aiPlayers = static_cast<int>(integer);
  } else if (key == "HumanSeat") {
    bool seat = false;
    if (!TestRunReadFlag(text, &seat)) return false;
    config.humanSeats = seat ? 1 : 0;
  } else if (key == "Laps") {
    if (!TestRunReadInteger(text, 1, 50, &integer)) return false;
    config.laps = static_cast<int>(integer);
  } else if (key == "Seed") {
    // The range is that of a uint32_t, so the cast below loses nothing. Reading through long long
    // is what lets values above 2147483647 pass although the file declares the key as an int.
    if (!TestRunReadInteger(text, 0, 4294967295ll, &integer)) return false;
    config.seed = static_cast<uint32_t>(integer);
  } else if (key == "RunMode") {
    if (!TestRunReadInteger(text, 0, 3, &integer)) return false;
    config.runMode = static_cast<int>(integer);
  } else if (key == "ResultsFile") {
    if (!TestRunIsSafeFileName(text)) return false;
    config.resultsFile.assign(text);
  } else if (key == "HashLogFile") {
    if (!TestRunIsSafeFileName(text)) return false;
    config.hashLogFile.assign(text);
  } else if (key == "JournalFile") {
    if (!TestRunIsSafeFileName(text)) return false;
    config.journalFile.assign(text);
  } else if (key == "ReplayJournal") {
    if (!TestRunIsSafeFileName(text)) return false;
    config.replayJournal.assign(text);
  } else if (key == "WallLimitSeconds") {
    // The reader's lower bound is inclusive, so zero is turned away by the second test: 0 is
    // refused, 0.5 accepted.
    if (!TestRunReadNumber(text, 0.0, 86400.0, &number) || !(number > 0.0)) return false;
    config.wallLimitSeconds = number;
  } else if (key == "FastTime") {
    // The flag can be read straight into config because TestRunReadFlag writes nothing when it
    // refuses.
    return TestRunReadFlag(text, &config.fastTime);
  } else if (key == "TicksPerFrame") {
    if (!TestRunReadInteger(text, 1, 64, &integer)) return false;
    config.ticksPerFrame = static_cast<int>(integer);
  } else if (key == "TickLimit") {
    if (!TestRunReadInteger(text, 0, 10000000, &integer)) return false;
    config.tickLimit = static_cast<int>(integer);
  } else if (key == "ServerTickDelayUs") {
    if (!TestRunReadInteger(text, 0, 100000, &integer)) return false;
    config.serverTickDelayUs = static_cast<int>(integer);
  } else if (key == "PartTiming") {
    return TestRunReadFlag(text, &config.partTiming);
  } else if (key == "Races") {
    if (!TestRunReadInteger(text, 1, 4, &integer)) return false;
    config.races = static_cast<int>(integer);
  } else if (key == "Editing") {
    // 3 is the "-editor" option's, not a file's.
    if (!TestRunReadInteger(text, 0, 2, &integer)) return false;
    config.editing = static_cast<int>(integer);
  } else if (key == "EditorSave") {
    if (!TestRunIsPlainName(text)) return false;
    config.editorSave.assign(text);
  } else if (key == "Weather") {
    // "Data.Weather." is 13 characters long. On a shorter text substr returns what there is, so
    // the comparison fails without an exception.
    if (!TestRunIsEventPath(text) || text.substr(0, 13) != "Data.Weather." || text.size() == 13) return false;
    config.weather.assign(text);
  } else if (key == "NetHostPort") {
    if (!TestRunReadInteger(text, 1, 65535, &integer)) return false;
    config.netHostPort = static_cast<int>(integer);
  } else if (key == "NetJoin") {
    // The parsed address and port are dropped: they serve to check the text, which is stored as
    // written and has to be parsed again where it is used.
    uint32_t address = 0;
    uint16_t port = 0;
    if (!ParseNetworkRaceAddress(std::string(text), &address, &port)) return false;
    config.netJoin.assign(text);
  } else if (key == "NetPort") {
    if (!TestRunReadInteger(text, 1, 65535, &integer)) return false;
    config.netPort = static_cast<int>(integer);
  } else if (key == "NetRoutes") {
    std::vector<std::pair<uint16_t, uint16_t>> routes;
    if (!ParseNetworkRaceRoutes(std::string(text), &routes)) return false;
    config.netRoutes = std::move(routes);
  } else if (key == "NetPlayers") {
    if (!TestRunReadInteger(text, 2, 8, &integer)) return false;
    config.netPlayers = static_cast<int>(integer);
  } else if (key == "NetSeats") {
    if (!TestRunReadInteger(text, 0, 6, &integer)) return false;
    config.netSeats = static_cast<int>(integer);
  } else if (key == "NetSession") {
    if (!TestRunReadInteger(text, 1, 4294967295ll, &integer)) return false;
    config.netSession = static_cast<uint32_t>(integer);
  } else if (key == "NetLobby") {
    if (!TestRunReadInteger(text, 0, 1, &integer)) return false;
    config.netLobby = integer != 0;
  } else if (key == "NetVoice") {
    if (!TestRunReadInteger(text, 0, 1, &integer)) return false;
    config.netVoice = integer != 0;
  } else if (key == "NetTrace") {
    if (!TestRunReadInteger(text, 0, 1, &integer)) return false;
    config.netTrace = integer != 0;
  } else if (key == "NetFastTime") {
    if (!TestRunReadInteger(text, 0, 1, &integer)) return false;
    config.netFastTime = integer != 0;
  } else if (key == "NetWaitSeconds") {
    if (!TestRunReadNumber(text, 0.0, 3600.0, &number) || !(number > 0.0)) return false;
    config.netWaitSeconds = number;
  } else if (key == "HudSettings") {
    // 0x3FFFF is 262143, the lowest 18 bits set, so no bit above the 18 element bits can be given.
    if (!TestRunReadInteger(text, 0, 0x3FFFF, &integer)) return false;
    config.hudSettings = static_cast<int>(integer);
  } else {
    return false;
  }
  return true;
}

// Strips spaces, tabs and line ends from both ends, so a value may stand on its own line in the
// XML. Text of nothing but blanks becomes "", which the number, flag, name and path checks refuse.
std::string TestRunTrim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\n' || text[begin] == '\r'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                         text[end - 1] == '\r'))
    --end;
  return std::string(text.substr(begin, end - begin));
}

// The array keys: ScreenshotTicks.
bool TestRunApplyArray(const TestRunKey& known, const KCORE::XmlPropertyRecord& record, TestRunConfig& config,
                       std::string* message) {
  // A string copy, so that the message below can be joined with + and the key compared by content
  // rather than by pointer.
  const std::string key = known.name;
  // Writes the whole message and returns false, so that each check can end with "return
  // refuse(...)". Ticks 9 and then 5 give "TestRun.ScreenshotTicks is refused: tick 5 after 9; it
  // wants an array of ...".
  const auto refuse = [&](const std::string& why) {
    *message = "TestRun." + key + " is refused: " + why + "; it wants " + known.wants;
    return false;
  };
  if (key != "ScreenshotTicks") return refuse("not an array key");
  if (record.elements.empty()) return refuse("it is empty");
  if (record.elements.size() > kTestRunMaxScreenshots)
    return refuse(std::to_string(record.elements.size()) + " ticks");
  // Collected apart from config, so an array refused halfway stores none of its ticks.
  std::vector<int> ticks;
  for (const KCORE::XmlArrayElement& element : record.elements) {
    const std::string text = TestRunTrim(element.text);
    long long tick = 0;
    if (element.linked || !TestRunReadInteger(text, 1, 10000000, &tick)) return refuse("\"" + text + "\"");
    // Strictly ascending: 100, 200 passes, while 100, 100 and 200, 100 are refused.
    // ParseTestRunConfig relies on this order when it takes the last tick as the largest.
    if (!ticks.empty() && tick <= ticks.back())
      return refuse("tick " + text + " after " + std::to_string(ticks.back()));
    ticks.push_back(static_cast<int>(tick));
  }
  config.screenshotTicks = ticks;
  return true;
}

// What a path names when it is no regular file, for the message.
const char* TestRunFileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// 1 MiB (1048576 bytes), the most LoadTestRunConfig reads; a file of exactly that size still
// passes.
constexpr std::size_t kTestRunFileLimit = std::size_t(1) << 20;

}  // namespace

// One to 64 letters, digits, '_' or '-'. As dots and slashes are left out, an accepted name is a
// single part of a table path or a file name; FormatTestRunResults depends on that when it puts a
// car's name into a path.
bool TestRunIsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Fills *config from the XML text, or returns false with the reason and leaves *config as it was.
// Keys the file omits keep the values the caller passed in, so *config must hold the defaults on
// entry. error may be null; the messages then go into a local string.
bool ParseTestRunConfig(const char* text, std::size_t size, TestRunConfig* config, std::string* error) {
  std::string why;
  std::string& message = error ? *error : why;
  message.clear();
  // The parser writes into its text, which must end in a zero.
  std::vector<char> buffer(text, text + size);
  buffer.push_back('\0');
  // Searches the first size bytes, not the zero just added. A zero inside the text would end it
  // early for the parser, and whatever followed would be ignored without a word.
  if (std::memchr(buffer.data(), '\0', size) != nullptr) {
    message = "the test-run file holds a zero byte";
    return false;
  }
  std::string parseError;
  KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(buffer.data(), &parseError);
  if (!document) {
    message = "the test-run file is not XML: " + parseError;
    return false;
  }
  // The keys are applied to a copy that is assigned back after the last check. The checks between
  // keys therefore see the caller's defaults merged with the file's values, and a refusal at any
  // point changes nothing for the caller.
  TestRunConfig result = *config;
  bool found = false;
  for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
    // Tables with other paths are passed over, so the file may hold them; a second "TestRun" table
    // is an error, since its keys could contradict the first.
    if (KCORE::XmlTablePath(table, "") != "TestRun") continue;
    if (found) {
      message = "the test-run file holds two \"TestRun\" tables";
      return false;
    }
    found = true;
    std::vector<std::string> seen;
    for (KCORE::XmlNode* property = KCORE::FirstXmlProperty(table); property;
         property = KCORE::NextXmlProperty(property)) {
      KCORE::XmlPropertyRecord record;
      // The result is kept rather than acted on at once, so that an unknown or repeated key is
      // reported as such before a property that could not be read is reported as having the wrong
      // form.
      const bool value = KCORE::ReadXmlProperty(property, "", &TestRunTypeFromName, &record);
      const std::string key(record.name);
      const TestRunKey* known = nullptr;
      for (const TestRunKey& candidate : kTestRunKeys) {
        // No break is needed: the names in the table differ, so at most one row matches.
        if (key == candidate.name) known = &candidate;
      }
      if (!known) {
        message = "TestRun." + key + " is not a test-run key";
        return false;
      }
      for (const std::string& earlier : seen) {
        if (earlier == key) {
          message = "TestRun." + key + " is given twice";
          return false;
        }
      }
      seen.push_back(key);
      // The declared type has to match exactly; "1" declared as an int is refused for a key that
      // wants a bool. Properties that carry a reference are refused too, as the value must stand
      // in the file itself.
      if (!value || record.type != known->type || record.isArray != known->array || record.hasReference) {
        message = "TestRun." + key + " must be " + (known->array ? "an array of " : "a single ") +
                  KCORE::GetPropertyTypeName(known->type) + (known->array ? " values (" : " value (") +
                  known->wants + ")";
        return false;
      }
      if (known->array) {
        if (!TestRunApplyArray(*known, record, result, &message)) return false;
        // An array is finished here; the code below reads record.text, the single value.
        continue;
      }
      const std::string valueText = TestRunTrim(record.text);
      if (!TestRunApply(key, valueText, result)) {
        message = "TestRun." + key + " = \"" + valueText + "\" is refused: it wants " + known->wants;
        return false;
      }
    }
  }
  if (!found) {
    message = "the test-run file has no \"TestRun\" table";
    return false;
  }
  // From here on the checks concern combinations of keys. They run after the loop, so the order of
  // the properties in the file makes no difference.
  if (!result.screenshotTicks.empty() && result.runMode != 0) {
    message = "TestRun.ScreenshotTicks is refused: frames are drawn only with RunMode 0 (it is " +
              std::to_string(result.runMode) + ")";
    return false;
  }
  // A TickLimit of 0 means no limit and skips this check. The ticks ascend, so the last one stands
  // for all: with ticks 100 and 500 and a limit of 400, 500 is refused, while a tick equal to the
  // limit is accepted.
  if (!result.screenshotTicks.empty() && result.tickLimit > 0 && result.screenshotTicks.back() > result.tickLimit) {
    message = "TestRun.ScreenshotTicks is refused: tick " + std::to_string(result.screenshotTicks.back()) +
              " lies past TickLimit (" + std::to_string(result.tickLimit) + ")";
    return false;
  }
  if (result.netHostPort != 0 && !result.netJoin.empty()) {
    message = "TestRun.NetHostPort and TestRun.NetJoin are refused together: a copy hosts or joins";
    return false;
  }
  if (result.IsNetworkRace()) {
    const bool seats = result.netSeats > 0;
    // The first clash found names the key in the message, so the order of the tests decides which
    // one is reported. Seats need a copy that neither joins nor uses the lobby, with players and
    // seats together at most 8. AIPlayers must then cover both: with NetPlayers 2 and NetSeats 3
    // the sum is 5, so AIPlayers 4 is refused and 5 accepted.
    const char* clash = result.editing != 0                ? "Editing"
                        : !result.replayJournal.empty()    ? "ReplayJournal"
                        : result.races != 1                ? "Races"
                        : seats && (!result.netJoin.empty() || result.netLobby ||
                                    result.netPlayers + result.netSeats > 8) ? "NetSeats"
                        : result.aiPlayers < result.netPlayers + result.netSeats ? "AIPlayers"
                                                           : nullptr;
    if (clash) {
      message = std::string("TestRun.") + clash + " is refused in a network race" +
                (std::string(clash) == "AIPlayers" ? ": the cars must hold every machine's player and seat"
                 : std::string(clash) == "NetSeats"
                     ? ": the host of a direct session keeps them, with at most 8 players and seats"
                     : "");
      return false;
    }
  }
  // An unset hash log is empty and skips the test. If both names were the same, one output would
  // overwrite the other.
  if (!result.hashLogFile.empty() && result.hashLogFile == result.resultsFile) {
    message = "TestRun.HashLogFile = \"" + result.hashLogFile + "\" is refused: it is the results file";
    return false;
  }
  // Both journal names are held against the results file and the hash log. The address of the
  // string, not its content, picks the key for the message, so it stays right when both names are
  // equal.
  for (const std::string* name : {&result.journalFile, &result.replayJournal}) {
    const char* key = name == &result.journalFile ? "JournalFile" : "ReplayJournal";
    if (!name->empty() && (*name == result.resultsFile || *name == result.hashLogFile)) {
      message = std::string("TestRun.") + key + " = \"" + *name + "\" is refused: it is the " +
                (*name == result.resultsFile ? "results file" : "hash log");
      return false;
    }
  }
  // Recording over the journal that is being replayed would destroy the input of the run.
  if (!result.journalFile.empty() && result.journalFile == result.replayJournal) {
    message = "TestRun.JournalFile = \"" + result.journalFile + "\" is refused: it is the journal being replayed";
    return false;
  }
  if (!result.replayJournal.empty() && result.races != 1) {
    message = "TestRun.ReplayJournal is refused: a journal holds one race (Races is " + std::to_string(result.races) + ")";
    return false;
  }
  *config = result;
  return true;
}

// Reads and parses in one call, and as in ParseTestRunConfig *config changes only on success.
// Parse messages get the path put in front; those of the reader already contain it.
bool LoadTestRunConfig(const char* path, TestRunConfig* config, std::string* error) {
  std::string text;
  std::string why;
  // The reader writes its error without a null test, so it is given the local string and the text
  // is passed on only if the caller asked for it.
  if (!TestRunReadRegularFile(path, "the test-run file", kTestRunFileLimit, &text, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!ParseTestRunConfig(text.data(), text.size(), config, error)) {
    if (error) *error = std::string(path) + ": " + *error;
    return false;
  }
  return true;
}

// Reads a whole regular file into *text, refusing more than limit bytes. text and error must not
// be null; a null path counts as empty and is reported as a file that does not exist. On a failure
// during the reading *text may hold the part read so far, so use it only after true. The word in
// what appears in the messages and nowhere else.
bool TestRunReadRegularFile(const char* path, const char* what, std::size_t limit, std::string* text,
                            std::string* error) {
  const std::string name = std::string(what) + " " + (path ? path : "");
  const char* file = path ? path : "";
  // A folder cannot be read and a named pipe's open waits for a writer: the
  // kind is checked before the open, and the open does not wait.
  struct stat info {};
  if (!*file || ::stat(file, &info) != 0) {
    *error = "cannot open " + name + ": " + std::strerror(*file ? errno : ENOENT);
    return false;
  }
  // stat follows symbolic links, so a link to a regular file passes here.
  if (!S_ISREG(info.st_mode)) {
    *error = name + " is not a regular file (" + TestRunFileKind(info.st_mode) + ")";
    return false;
  }
  // Without O_NONBLOCK, a named pipe put in the file's place after the check above would block the
  // open until a writer came. The flag does not alter how a regular file is read. O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  const int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  // The file may have been replaced between the two looks.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = name + " is not a regular file";
    return false;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; nothing is lost, so it is simply tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before the close, which may set errno itself and so replace the reason for the
      // failed read.
      const int code = errno;
      ::close(fd);
      *error = name + " cannot be read: " + std::strerror(code);
      return false;
    }
    if (got == 0) break;
    // Counts what was read instead of trusting the size from fstat, so a file that grows during
    // the reading is still held to the limit. The test comes before the append, so *text never
    // exceeds the limit.
    if (text->size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      *error = name + " is larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    text->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

namespace {

// Whether the XML database `file` (its tables below `base`) holds the table
// `event`, and whether that table has a "Title".
enum class TestRunTableFound { No, WithoutTitle, WithTitle };

// Compares each table's full path, built from base, with event. It stops at the first match that
// has a "Title"; a match without one is remembered and the search goes on, in case the path occurs
// again with a title. A file that cannot be read or parsed counts as not holding the table.
TestRunTableFound TestRunFindXmlTable(const std::string& file, const std::string& base, const std::string& event) {
  std::string text;
  std::string why;
  // What cannot be read here is named by the start-up, which reads it too.
  if (!TestRunReadRegularFile(file.c_str(), "the database", std::size_t(64) << 20, &text, &why))
    return TestRunTableFound::No;
  // The parser works in this buffer, so it must outlive the document. Being declared first, it is
  // destroyed last.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(buffer.data(), &why);
  if (!document) return TestRunTableFound::No;
  TestRunTableFound found = TestRunTableFound::No;
  for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
    if (KCORE::XmlTablePath(table, base) != event) continue;
    found = TestRunTableFound::WithoutTitle;
    for (KCORE::XmlNode* property = KCORE::FirstXmlProperty(table); property;
         property = KCORE::NextXmlProperty(property)) {
      KCORE::XmlPropertyRecord record;
      // A "Title" that cannot be read as a property does not count as one.
      if (KCORE::ReadXmlProperty(property, event, &TestRunTypeFromName, &record) && record.name == "Title")
        return TestRunTableFound::WithTitle;
    }
  }
  return found;
}

}  // namespace

namespace {

// Where the table lies in the databases the start-up loads: the XML
// databases of the list, then the binary database. Unknown when the list
// cannot be read (the message says why).
TestRunTableFound TestRunLocateTable(const std::string& table, const std::string& databaseFolder,
                                     const std::string& databaseList, const std::string& binaryDatabase,
                                     bool* unknown, std::string& message) {
  *unknown = false;
  std::string why;
  std::string folder = databaseFolder;
  // An empty folder is left empty: adding the slash would turn names relative to the working
  // directory into paths from the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // The XML databases the start-up loads: the list is read as the start-up
  // reads it, without its script host.
  std::string listText;
  // Path and name pairs in the order the list script registers them. They are gathered first and
  // searched afterwards, so a script that fails partway leads to "unknown" and not to a search of
  // half the list.
  std::vector<std::pair<std::string, std::string>> listed;
  if (!TestRunReadRegularFile((folder + databaseList).c_str(), "the database list", std::size_t(1) << 20, &listText,
                              &message) ||
      !KCORE::RunDatabaseListScript(
          listText.data(), listText.size(), ("@" + folder + databaseList).c_str(),
          [&listed](const char* path, const char* name) { listed.emplace_back(path, name); }, &message)) {
    *unknown = true;
    return TestRunTableFound::No;
  }
  // The best answer so far. A table with a title ends the search at once; one without is kept
  // while the remaining databases are tried, since one of them may hold the same path with a
  // title.
  TestRunTableFound best = TestRunTableFound::No;
  for (const auto& [path, name] : listed) {
    // A database's tables lie below the folders of its file name.
    const std::string base = KCORE::MakeXmlBasePath(name);
    // Skips files that cannot hold the table, which saves parsing them. The dot is part of the
    // comparison, so base "A.B" matches "A.B.C" but not "A.BC.D". An empty base excludes nothing.
    if (!base.empty() && table.compare(0, base.size() + 1, base + ".") != 0) continue;
    const TestRunTableFound found = TestRunFindXmlTable(folder + name, base, table);
    if (found == TestRunTableFound::WithTitle) return found;
    if (found == TestRunTableFound::WithoutTitle) best = found;
  }
  // The binary database holds tables from the root.
  std::string bytes;
  // A binary database that cannot be read or decoded is passed over: its reason stays in the local
  // string and the result rests on the XML databases alone.
  if (TestRunReadRegularFile(binaryDatabase.c_str(), "the database", std::size_t(1) << 30, &bytes, &why)) {
    std::unique_ptr<KCORE::LiteDbImage> image =
        KCORE::LiteDbImage::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why);
    // HasTable is asked first, so GetTable is called only for a table that exists.
    if (image && image->GetRoot()->HasTable(table.c_str())) {
      if (image->GetRoot()->GetTable(table.c_str())->HasProperty("Title")) return TestRunTableFound::WithTitle;
      best = TestRunTableFound::WithoutTitle;
    }
  }
  return best;
}

}  // namespace

// Found needs a table with a "Title", which is what tells a race event from other tables. Missing
// comes with a message that says whether the table is absent or merely has no title. Unknown means
// the database list could not be read or run, and the message then holds that reason, so callers
// should not treat it as Missing.
TestRunEventCheck CheckTestRunEvent(const std::string& event, const std::string& databaseFolder,
                                    const std::string& databaseList, const std::string& binaryDatabase,
                                    std::string* error) {
  std::string why;
  std::string& message = error ? *error : why;
  message.clear();
  bool unknown = false;
  const TestRunTableFound found =
      TestRunLocateTable(event, databaseFolder, databaseList, binaryDatabase, &unknown, message);
  if (unknown) return TestRunEventCheck::Unknown;
  if (found == TestRunTableFound::WithTitle) return TestRunEventCheck::Found;
  message = found == TestRunTableFound::WithoutTitle
                ? "TestRun.Event = \"" + event + "\" is refused: that table is no race event (it has no \"Title\")"
                : "TestRun.Event = \"" + event + "\" is refused: there is no such table in the databases of " +
                      databaseFolder + " or in " + binaryDatabase;
  return TestRunEventCheck::Missing;
}

// Searches as CheckTestRunEvent does and gives the same three answers, but a weather table needs
// no "Title": any table at that path is Found.
TestRunEventCheck CheckTestRunWeather(const std::string& weather, const std::string& databaseFolder,
                                      const std::string& databaseList, const std::string& binaryDatabase,
                                      std::string* error) {
  std::string why;
  std::string& message = error ? *error : why;
  message.clear();
  bool unknown = false;
  const TestRunTableFound found =
      TestRunLocateTable(weather, databaseFolder, databaseList, binaryDatabase, &unknown, message);
  if (unknown) return TestRunEventCheck::Unknown;
  if (found != TestRunTableFound::No) return TestRunEventCheck::Found;
  message = "TestRun.Weather = \"" + weather + "\" is refused: there is no such table in the databases of " +
            databaseFolder + " or in " + binaryDatabase;
  return TestRunEventCheck::Missing;
}

namespace {

// Writes one single-value property and closes it again, so the writer is back in the table that
// was open before the call.
void TestRunWriteProperty(KCORE::PropertyDbXMLWriter& writer, const char* name, uint32_t type,
                          const std::string& text) {
  writer.PushElement("Property");
  writer.AddAttribute("name", name);
  writer.AddAttribute("type", KCORE::GetPropertyTypeName(type));
  writer.WriteValue(text, {}, false);
  writer.Pop();
}

// Six decimals, so 1.5 becomes "1.500000".
std::string TestRunNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Sixteen hex digits with leading zeros, so 255 becomes "00000000000000ff" and all hashes have the
// same width.
std::string TestRunHex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

// Builds the results as a property database: the "TestRun.Run" table, then "TestRun.Parts" if part
// times were measured, then one table for each car. Each PushElement needs its own Pop; a missing
// one would nest the following tables inside the one left open.
std::string FormatTestRunResults(const TestRunResults& results) {
  KCORE::PropertyDbXMLWriter writer;
  writer.AppendDeclaration();
  writer.PushElement("PropertyDatabase");
  writer.AddAttribute("name", "TestRunResults.xml");
  writer.AddAttribute("version", "1.0");

  writer.PushElement("PropertyTable");
  writer.AddAttribute("path", "TestRun.Run");
  TestRunWriteProperty(writer, "Seed", KCORE::PROPERTY_UINT32, std::to_string(results.seed));
  TestRunWriteProperty(writer, "Ticks", KCORE::PROPERTY_UINT64, std::to_string(results.ticks));
  TestRunWriteProperty(writer, "FirstTick", KCORE::PROPERTY_UINT64, std::to_string(results.firstTick));
  TestRunWriteProperty(writer, "Finished", KCORE::PROPERTY_BOOL, results.finished ? "1" : "0");
  TestRunWriteProperty(writer, "Outcome", KCORE::PROPERTY_POOLSTRING, TestRunOutcome(results));
  TestRunWriteProperty(writer, "SimulatedSeconds", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.simulatedSeconds));
  TestRunWriteProperty(writer, "WallSeconds", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.wallSeconds));
  TestRunWriteProperty(writer, "Ratio", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.Ratio()));
  TestRunWriteProperty(writer, "RaceSeconds", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.raceSeconds));
  TestRunWriteProperty(writer, "RaceRatio", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.RaceRatio()));
  TestRunWriteProperty(writer, "Cars", KCORE::PROPERTY_INT, std::to_string(results.cars.size()));
  // Written by hand because TestRunWriteProperty handles single values. The array attribute marks
  // the property as a list, and each hash then becomes an element of its own.
  writer.PushElement("Property");
  writer.AddAttribute("name", "TickHashes");
  writer.AddAttribute("type", KCORE::GetPropertyTypeName(KCORE::PROPERTY_POOLSTRING));
  writer.AddAttribute("array", "1");
  for (uint64_t hash : results.tickHashes) writer.WriteValue(TestRunHex(hash), {}, true);
  // This closes the TickHashes property, the next Pop the "TestRun.Run" table.
  writer.Pop();
  writer.Pop();

  if (!results.parts.empty()) {
    writer.PushElement("PropertyTable");
    writer.AddAttribute("path", "TestRun.Parts");
    TestRunWriteProperty(writer, "LoopSeconds", KCORE::PROPERTY_DOUBLE, TestRunNumber(results.loopSeconds));
    for (const auto& [name, seconds] : results.parts) {
      TestRunWriteProperty(writer, name.c_str(), KCORE::PROPERTY_DOUBLE, TestRunNumber(seconds));
    }
    writer.Pop();
  }

  for (std::size_t i = 0; i < results.cars.size(); ++i) {
    const TestRunCarResult& car = results.cars[i];
    writer.PushElement("PropertyTable");
    // A car's name becomes part of a dotted path, so one with a space, a dot or other special
    // characters is replaced by its index: "Red Fox" as the third car gives "TestRun.Cars.Car2".
    // The real name is still written in the "Name" property.
    const std::string table = TestRunIsPlainName(car.name) ? car.name : "Car" + std::to_string(i);
    writer.AddAttribute("path", "TestRun.Cars." + table);
    TestRunWriteProperty(writer, "Name", KCORE::PROPERTY_POOLSTRING, car.name);
    TestRunWriteProperty(writer, "Place", KCORE::PROPERTY_INT, std::to_string(car.place));
    TestRunWriteProperty(writer, "Status", KCORE::PROPERTY_POOLSTRING, car.status);
    TestRunWriteProperty(writer, "Laps", KCORE::PROPERTY_INT, std::to_string(car.laps));
    TestRunWriteProperty(writer, "RaceTimeMs", KCORE::PROPERTY_UINT32, std::to_string(car.raceTimeMs));
    TestRunWriteProperty(writer, "BestLapMs", KCORE::PROPERTY_UINT32, std::to_string(car.bestLapMs));
    TestRunWriteProperty(writer, "FinishTimeMs", KCORE::PROPERTY_UINT32, std::to_string(car.finishTimeMs));
    TestRunWriteProperty(writer, "Wrecks", KCORE::PROPERTY_INT, std::to_string(car.wrecks));
    TestRunWriteProperty(writer, "Respawns", KCORE::PROPERTY_INT, std::to_string(car.respawns));
    TestRunWriteProperty(writer, "Resets", KCORE::PROPERTY_INT, std::to_string(car.resets));
    TestRunWriteProperty(writer, "FinishTick", KCORE::PROPERTY_UINT64, std::to_string(car.finishTick));
    writer.Pop();
  }
  // Closes the PropertyDatabase element opened at the top.
  writer.Pop();

  std::string out;
  // The writer delivers its text in pieces, which are joined here in order.
  writer.Print([&out](const char* data, size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

// Formats the results and writes them in one go. fileName is relative to the user folder, and a
// failure of the write is passed back with its reason in error.
bool SaveTestRunResults(const TestRunResults& results, const char* fileName, std::string* error) {
  const std::string text = FormatTestRunResults(results);
  return KCORE::SaveWholeFile(fileName, KCORE::FileFlags::UserFolder, text.data(), text.size(), error);
}

// The sentence for the summary and the results file. The reason for stopping comes first: a run
// cut off by a limit is described by that, whatever its cars did, and the cars are counted only
// after a run that ended otherwise.
std::string TestRunOutcome(const TestRunResults& results) {
  using Stop = TestRunResults::Stop;
  if (results.stop == Stop::WallLimit) return "not finished within the wall-clock limit";
  if (results.stop == Stop::TickLimit) return "stopped at the tick limit";
  if (results.cars.empty()) return "not run";
  int finished = 0;
  int eliminated = 0;
  int other = 0;
  const TestRunCarResult* winner = nullptr;
  for (const TestRunCarResult& car : results.cars) {
    if (car.status == "Finished") {
      ++finished;
    } else if (car.status == "Eliminated") {
      ++eliminated;
    } else {
      ++other;
    }
    // An eliminated car does not count as the winner even when its place is 1; without another car
    // in first place a derby is reported as having no winner.
    if (car.status != "Eliminated" && car.place == 1) winner = &car;
  }
  // Picks singular or plural: 1 gives "1 car", 3 gives "3 cars".
  auto cars = [](int count) { return std::to_string(count) + (count == 1 ? " car" : " cars"); };
  std::string text;
  if (results.derby) {
    text = winner ? "derby won by " + winner->name : "derby ended without a winner";
    if (eliminated > 0) text += ", " + cars(eliminated) + " eliminated";
    return text;
  }
  // Outside a derby. With 8 cars, 8 finished gives "all 8 cars finished"; 5 finished, 2 eliminated
  // and 1 of another status gives "5 cars finished, 2 eliminated, 1 still racing".
  if (finished == static_cast<int>(results.cars.size())) return "all " + cars(finished) + " finished";
  text = cars(finished) + " finished";
  if (eliminated > 0) text += ", " + std::to_string(eliminated) + " eliminated";
  if (other > 0) text += ", " + std::to_string(other) + " still racing";
  return text;
}

// 1 for a run that hit the wall-clock limit or was closed before it had any car results, otherwise
// 0. Stopping at the tick limit counts as success, because the file asked for it.
int TestRunExitCode(const TestRunResults& results) {
  if (results.stop == TestRunResults::Stop::WallLimit) return 1;
  if (results.stop == TestRunResults::Stop::Closed && results.cars.empty()) return 1;
  return 0;
}

// One line for the log. where is inserted as given, and the ratios are shown to three significant
// digits.
std::string TestRunSummary(const TestRunResults& results, const std::string& where) {
  char figures[200];
  // The cast makes the argument match %llu whatever integer type ticks has.
  std::snprintf(figures, sizeof figures, "%llu ticks, %.1f s simulated in %.1f s (%.3gx; the race alone %.3gx)",
                static_cast<unsigned long long>(results.ticks), results.simulatedSeconds, results.wallSeconds,
                results.Ratio(), results.RaceRatio());
  return "testrun: results in " + where + ": " + std::to_string(results.cars.size()) + " cars, " +
         TestRunOutcome(results) + ", " + figures;
}

// Gives each race of a run its own file. race counts from 0 and the first keeps the plain name;
// the number in the others counts from 1, so race 1 turns "out/run.xml" into "out/run.race2.xml".
std::string TestRunResultsFileName(const std::string& fileName, std::size_t race) {
  if (race == 0) return fileName;
  const std::size_t slash = fileName.find_last_of("/\\");
  std::size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/run" has no extension, so the suffix
  // goes at the end and gives "v1.2/run.race2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = fileName.size();
  return fileName.substr(0, dot) + ".race" + std::to_string(race + 1) + fileName.substr(dot);
}

// Finds the extension as TestRunResultsFileName does, but replaces it: "out/run.xml" at tick 300
// gives "out/run-tick300.png". The tick in the name keeps the pictures of one run apart.
std::string TestRunScreenshotFileName(const std::string& resultsFile, int tick) {
  const std::size_t slash = resultsFile.find_last_of("/\\");
  std::size_t dot = resultsFile.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = resultsFile.size();
  return resultsFile.substr(0, dot) + "-tick" + std::to_string(tick) + ".png";
}

// Folds the bytes into the hash one at a time, xor first and then multiply, wrapping at 64 bits.
// The result can be passed in again as hash: hashing A and then B gives the same as hashing both
// in one block, so data may come in pieces but must keep its order. A size of 0 returns the hash
// unchanged.
uint64_t TestRunHashBytes(uint64_t hash, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Sets both random sources of the thread from one seed; with either left out, numbers drawn from
// it would not repeat from run to run.
void TestRunSeedThreadRandom(uint32_t seed) {
  KCORE::GetThreadRandomMT().Seed(seed);
  // The product wraps at 32 bits, and "| 1u" makes the state odd and so never zero: seed 0 gives
  // 1.
  KCORE::GetThreadContext()->randomState = (seed * 2654435761u) | 1u;
}

// Reads "7001=7002,7003=7004" into the pairs (7001, 7002) and (7003, 7004). *routes is replaced
// only when the whole text is good. Blanks are not allowed, as each port must consist of digits
// alone.
bool ParseNetworkRaceRoutes(const std::string& text, std::vector<std::pair<uint16_t, uint16_t>>* routes) {
  const auto port = [](const std::string& digits, uint16_t* out) {
    // At most five digits, so the number cannot overflow before the range test below. A second '='
    // in a pair ends up here as a non-digit and is refused.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long number = std::strtoul(digits.c_str(), nullptr, 10);
    if (number == 0 || number > 65535) return false;
    *out = static_cast<uint16_t>(number);
    return true;
  };
  std::vector<std::pair<uint16_t, uint16_t>> parsed;
  std::size_t at = 0;
  // Runs while at <= size so that an empty last pair is seen: "1=2," comes round once more with at
  // equal to 4, finds "" without '=' and is refused. Empty text is refused in the same way.
  while (at <= text.size()) {
    // find returns npos after the last comma; the minimum turns that into the end of the text, so
    // at then moves past the size and the loop ends.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string pair = text.substr(at, comma - at);
    const std::size_t equals = pair.find('=');
    uint16_t from = 0, to = 0;
    if (equals == std::string::npos || !port(pair.substr(0, equals), &from) || !port(pair.substr(equals + 1), &to))
      return false;
    for (const auto& [known, front] : parsed) {
      // A left port may occur once, since two routes for it would be ambiguous. The right port may
      // repeat.
      if (known == from) return false;
    }
    // Tested before the append, so eight pairs pass and a ninth is refused.
    if (parsed.size() == 8) return false;
    parsed.emplace_back(from, to);
    at = comma + 1;
  }
  *routes = std::move(parsed);
  return true;
}

// Splits "a.b.c.d:port" at the last colon and writes both results only when both halves are good.
// The address is returned in host byte order, with the first of the four numbers in the highest
// byte, so it needs htonl before it goes into a socket address.
bool ParseNetworkRaceAddress(const std::string& text, uint32_t* address, uint16_t* port) {
  const std::size_t colon = text.rfind(':');
  // 21 is the longest valid text: 15 characters of address, the colon and 5 digits of port. Both
  // halves must be non-empty.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() > 21) return false;
  const std::string host = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long number = std::strtoul(digits.c_str(), nullptr, 10);
  if (number == 0 || number > 65535) return false;
  in_addr parsed{};
  // inet_pton takes the four-number form alone, so host names and shortened addresses are refused
  // and no name lookup takes place.
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  *port = static_cast<uint16_t>(number);
  return true;
}
