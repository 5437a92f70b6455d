// The test-run file ("-testrun FILE"): its "TestRun" table read with every
// refusal naming the key, and the results database written whole into the
// user folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "TestRunConfig.h"
#include "TestRunTiming.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyType.h"

namespace {

// Wraps the given property lines in one database with a single table at path "TestRun". An empty
// string gives a valid but empty table. The properties go in unescaped, so a case may pass broken
// or unusual lines on purpose.
std::string TestRunFile(const std::string& properties) {
  return "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"TestRun.xml\" version=\"1.0\">\n"
         "<PropertyTable path=\"TestRun\">\n" +
         properties + "</PropertyTable>\n</PropertyDatabase>\n";
}

// Builds a scalar property line. Name, type and value are pasted in as they are, so a value must
// not hold characters that XML reserves unless the case means to break the markup. The trailing
// newline lets calls be joined with a plain plus.
std::string TestRunProperty(const char* name, const char* type, const char* value) {
  return std::string("<Property name=\"") + name + "\" type=\"" + type + "\"><Value>" + value + "</Value></Property>\n";
}

// Hands over the text with its length rather than as a C string, so a zero byte inside the text
// reaches the parser and can be refused there instead of silently ending the input.
bool TestRunParse(const std::string& text, TestRunConfig* config, std::string* error) {
  return ParseTestRunConfig(text.data(), text.size(), config, error);
}

// The same configuration object is parsed into twice: first from an empty table, which must leave
// the defaults standing, then from a table that sets nearly all the keys this file tests outside a
// network race.
TEST(TestRunConfig, AnEmptyTableKeepsTheDefaultsAndEveryKeyIsRead) {
  TestRunConfig config;
  std::string error;
  ASSERT_TRUE(TestRunParse(TestRunFile(""), &config, &error)) << error;
  EXPECT_EQ(config.aiPlayers, 8);
  EXPECT_EQ(config.humanSeats, 0);
  EXPECT_EQ(config.laps, 3);
  EXPECT_EQ(config.runMode, 0);
  EXPECT_TRUE(config.fastTime);
  EXPECT_EQ(config.event, "Data.DevLauncher.Events.SampleRace");
  EXPECT_EQ(config.races, 1);
  EXPECT_FALSE(config.partTiming);
  EXPECT_EQ(config.editing, 0);
  EXPECT_EQ(config.editorSave, "EditorRun");
  EXPECT_EQ(config.hashLogFile, "");

  // Where a default is checked above, the value here differs from it (4 cars against 8, FastTime 0
  // against true, Editing 2 against 0), so a key that was read but not stored would show. A
  // default changed to one of these values would weaken that.
  const std::string all = TestRunProperty("Event", "PROPERTY_POOLSTRING", "Data.DevLauncher.Events.SampleDerby") +
                          TestRunProperty("AIPlayers", "PROPERTY_INT", "4") +
                          TestRunProperty("HumanSeat", "PROPERTY_BOOL", "1") +
                          TestRunProperty("Laps", "PROPERTY_INT", " 1 ") +
                          TestRunProperty("Seed", "PROPERTY_INT", "4294967295") +
                          TestRunProperty("RunMode", "PROPERTY_INT", "1") +
                          TestRunProperty("ResultsFile", "PROPERTY_POOLSTRING", "runs/ci.xml") +
                          TestRunProperty("HashLogFile", "PROPERTY_POOLSTRING", "runs/ci-hashes.txt") +
                          TestRunProperty("JournalFile", "PROPERTY_POOLSTRING", "runs/ci.journal") +
                          TestRunProperty("WallLimitSeconds", "PROPERTY_FLOAT", "120.5") +
                          TestRunProperty("FastTime", "PROPERTY_BOOL", "0") +
                          TestRunProperty("TicksPerFrame", "PROPERTY_INT", "2") +
                          TestRunProperty("TickLimit", "PROPERTY_INT", "600") +
                          TestRunProperty("ServerTickDelayUs", "PROPERTY_INT", "1500") +
                          TestRunProperty("Races", "PROPERTY_INT", "2") +
                          TestRunProperty("PartTiming", "PROPERTY_BOOL", "1") +
                          TestRunProperty("Editing", "PROPERTY_INT", "2") +
                          TestRunProperty("EditorSave", "PROPERTY_POOLSTRING", "Yard_Run-2") +
                          TestRunProperty("HudSettings", "PROPERTY_INT", "63515") +
                          TestRunProperty("Weather", "PROPERTY_POOLSTRING", "Data.Weather.Dusk");
  ASSERT_TRUE(TestRunParse(TestRunFile(all), &config, &error)) << error;
  EXPECT_EQ(config.event, "Data.DevLauncher.Events.SampleDerby");
  EXPECT_EQ(config.aiPlayers, 4);
  EXPECT_EQ(config.humanSeats, 1);
  // The value was written as " 1 " with blanks around it, so blanks at the ends of a number are
  // accepted. A letter after the digits is not: "4x" is refused in the next test.
  EXPECT_EQ(config.laps, 1);
  // 4294967295 is 2^32 - 1, the largest seed an unsigned 32-bit number holds. It is accepted
  // although the property's type is the signed-sounding PROPERTY_INT; one more, 4294967296, is
  // refused below.
  EXPECT_EQ(config.seed, 4294967295u);
  EXPECT_EQ(config.runMode, 1);
  EXPECT_EQ(config.resultsFile, "runs/ci.xml");
  EXPECT_EQ(config.hashLogFile, "runs/ci-hashes.txt");
  EXPECT_EQ(config.journalFile, "runs/ci.journal");
  // ReplayJournal is the one file key left out of the full table, because it cannot stand beside
  // Races 2: a replay together with more than one race is refused in the next test.
  EXPECT_EQ(config.replayJournal, "");
  EXPECT_DOUBLE_EQ(config.wallLimitSeconds, 120.5);
  EXPECT_FALSE(config.fastTime);
  EXPECT_EQ(config.ticksPerFrame, 2);
  EXPECT_EQ(config.tickLimit, 600);
  EXPECT_EQ(config.serverTickDelayUs, 1500);
  EXPECT_EQ(config.races, 2);
  EXPECT_TRUE(config.partTiming);
  EXPECT_EQ(config.editing, 2);
  EXPECT_EQ(config.editorSave, "Yard_Run-2");
  // The file gives the mask in decimal and the check in hex: 0xF81B is 63488 + 27 = 63515. It lies
  // below 262144 (2^18), the first value refused for having a bit too many.
  EXPECT_EQ(config.hudSettings, 0xF81B);
  EXPECT_EQ(config.weather, "Data.Weather.Dusk");
}

// Each bad line is refused with a message that names its key, and the
// configuration is left as it was (nothing half-applied).
TEST(TestRunConfig, ValuesOutOfRangeAreRefusedNamingTheKey) {
  struct Case {
    const char* line;
    const char* key;
  };
  // This valid line comes before the bad line in each case. It asks for 7 laps, so if the parser
  // stored values as it read them, the refused configuration would show 7 instead of the default
  // 3.
  const std::string good = TestRunProperty("Laps", "PROPERTY_INT", "7");
  // Each pair holds the bad property text and the key the message must name. Where two keys clash,
  // the pair fixes which one is blamed: a replay with two races names ReplayJournal, while
  // recording over the journal being replayed names JournalFile. Numbers just past a limit sit
  // beside malformed ones, so that both the range and the number reading are held.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {TestRunProperty("AIPlayers", "PROPERTY_INT", "0"), "AIPlayers"},
      {TestRunProperty("AIPlayers", "PROPERTY_INT", "9"), "AIPlayers"},
      {TestRunProperty("AIPlayers", "PROPERTY_INT", "4x"), "AIPlayers"},
      {TestRunProperty("AIPlayers", "PROPERTY_FLOAT", "4"), "AIPlayers"},
      {TestRunProperty("Laps", "PROPERTY_INT", "0"), "Laps"},
      {TestRunProperty("Laps", "PROPERTY_INT", "51"), "Laps"},
      {TestRunProperty("Laps", "PROPERTY_INT", ""), "Laps"},
      {TestRunProperty("Seed", "PROPERTY_INT", "-1"), "Seed"},
      {TestRunProperty("Seed", "PROPERTY_INT", "4294967296"), "Seed"},
      {TestRunProperty("Seed", "PROPERTY_INT", "99999999999999999999999"), "Seed"},
      {TestRunProperty("RunMode", "PROPERTY_INT", "4"), "RunMode"},
      {TestRunProperty("WallLimitSeconds", "PROPERTY_FLOAT", "0"), "WallLimitSeconds"},
      {TestRunProperty("WallLimitSeconds", "PROPERTY_FLOAT", "nan"), "WallLimitSeconds"},
      {TestRunProperty("WallLimitSeconds", "PROPERTY_FLOAT", "1e9"), "WallLimitSeconds"},
      {TestRunProperty("FastTime", "PROPERTY_BOOL", "yes"), "FastTime"},
      {TestRunProperty("HumanSeat", "PROPERTY_BOOL", "2"), "HumanSeat"},
      {TestRunProperty("TicksPerFrame", "PROPERTY_INT", "65"), "TicksPerFrame"},
      {TestRunProperty("TickLimit", "PROPERTY_INT", "-1"), "TickLimit"},
      {TestRunProperty("TickLimit", "PROPERTY_INT", "10000001"), "TickLimit"},
      {TestRunProperty("ServerTickDelayUs", "PROPERTY_INT", "-1"), "ServerTickDelayUs"},
      {TestRunProperty("ServerTickDelayUs", "PROPERTY_INT", "100001"), "ServerTickDelayUs"},
      {TestRunProperty("Races", "PROPERTY_INT", "0"), "Races"},
      {TestRunProperty("Races", "PROPERTY_INT", "5"), "Races"},
      {TestRunProperty("PartTiming", "PROPERTY_BOOL", "2"), "PartTiming"},
      {TestRunProperty("ResultsFile", "PROPERTY_POOLSTRING", "../outside.xml"), "ResultsFile"},
      {TestRunProperty("ResultsFile", "PROPERTY_POOLSTRING", "/tmp/abs.xml"), "ResultsFile"},
      {TestRunProperty("ResultsFile", "PROPERTY_POOLSTRING", "a//b.xml"), "ResultsFile"},
      {TestRunProperty("ResultsFile", "PROPERTY_POOLSTRING", "C:x.xml"), "ResultsFile"},
      {TestRunProperty("HashLogFile", "PROPERTY_POOLSTRING", "../hashes.txt"), "HashLogFile"},
      {TestRunProperty("HashLogFile", "PROPERTY_POOLSTRING", "/tmp/hashes.txt"), "HashLogFile"},
      {TestRunProperty("HashLogFile", "PROPERTY_POOLSTRING", ""), "HashLogFile"},
      {TestRunProperty("HashLogFile", "PROPERTY_INT", "1"), "HashLogFile"},
      // The log would overwrite the results (the default results file's name).
      {TestRunProperty("HashLogFile", "PROPERTY_POOLSTRING", "testrun-results.xml"), "HashLogFile"},
      {TestRunProperty("JournalFile", "PROPERTY_POOLSTRING", "../race.journal"), "JournalFile"},
      {TestRunProperty("JournalFile", "PROPERTY_POOLSTRING", "testrun-results.xml"), "JournalFile"},
      {TestRunProperty("ReplayJournal", "PROPERTY_POOLSTRING", "/tmp/race.journal"), "ReplayJournal"},
      {TestRunProperty("ReplayJournal", "PROPERTY_POOLSTRING", "testrun-results.xml"), "ReplayJournal"},
      // A journal holds one race; the replayed one is not written over.
      {TestRunProperty("ReplayJournal", "PROPERTY_POOLSTRING", "r.journal") +
           TestRunProperty("Races", "PROPERTY_INT", "2"),
       "ReplayJournal"},
      {TestRunProperty("ReplayJournal", "PROPERTY_POOLSTRING", "r.journal") +
           TestRunProperty("JournalFile", "PROPERTY_POOLSTRING", "r.journal"),
       "JournalFile"},
      {TestRunProperty("Event", "PROPERTY_POOLSTRING", "Data..Events"), "Event"},
      {TestRunProperty("Event", "PROPERTY_POOLSTRING", "Data.Events;os"), "Event"},
      {TestRunProperty("Speed", "PROPERTY_INT", "1"), "Speed"},
      // The player's editor is the option's alone; a save name stays one
      // plain folder below the profile's saves.
      {TestRunProperty("Editing", "PROPERTY_INT", "3"), "Editing"},
      {TestRunProperty("Editing", "PROPERTY_INT", "-1"), "Editing"},
      {TestRunProperty("EditorSave", "PROPERTY_POOLSTRING", ""), "EditorSave"},
      {TestRunProperty("EditorSave", "PROPERTY_POOLSTRING", "../profile"), "EditorSave"},
      {TestRunProperty("EditorSave", "PROPERTY_POOLSTRING", "a/b"), "EditorSave"},
      {TestRunProperty("EditorSave", "PROPERTY_POOLSTRING", "C:run"), "EditorSave"},
      // The HUD's mask has 18 bits.
      {TestRunProperty("HudSettings", "PROPERTY_INT", "262144"), "HudSettings"},
      {TestRunProperty("HudSettings", "PROPERTY_INT", "-1"), "HudSettings"},
      // A weather is a table below Data.Weather.
      {TestRunProperty("Weather", "PROPERTY_POOLSTRING", "Data.Cars.Coupe"), "Weather"},
      {TestRunProperty("Weather", "PROPERTY_POOLSTRING", "Data.Weather."), "Weather"},
      {TestRunProperty("Weather", "PROPERTY_POOLSTRING", "Data.Weather"), "Weather"},
      {TestRunProperty("Weather", "PROPERTY_POOLSTRING", "Data.Weather.../x"), "Weather"},
      {TestRunProperty("Laps", "PROPERTY_INT", "2"), "Laps"},  // given twice with the good line
      {"<Property name=\"Laps\" type=\"PROPERTY_INT\" array=\"1\"><Value>1</Value></Property>\n", "Laps"},
      {"<Property name=\"Laps\" type=\"PROPERTY_INT\" reference=\"Settings.Gameplay.Laps\"><Value>1</Value>"
       "</Property>\n",
       "Laps"},
  };
  for (const auto& [line, key] : cases) {
    TestRunConfig config;
    // A marker set before parsing. Checking it afterwards shows that a refusal leaves values the
    // caller had already set, and does not reset the object to its defaults.
    config.seed = 77;
    std::string error;
    EXPECT_FALSE(TestRunParse(TestRunFile(good + line), &config, &error)) << line;
    // The key is looked for with its table path, as in "TestRun.Seed", so a message that merely
    // contains the bare word does not pass.
    EXPECT_NE(error.find(std::string("TestRun.") + key), std::string::npos) << line << " -> " << error;
    // The good line asked for 7 laps; 3 is the untouched default, so the values read before the
    // bad line were dropped with it.
    EXPECT_EQ(config.laps, 3) << line;
    EXPECT_EQ(config.seed, 77u) << line;
  }
}

// Builds the ScreenshotTicks array with one Value element for each string. An empty list gives an
// array without elements, and the type can be overridden to test that anything but PROPERTY_INT is
// refused. Ticks are strings so that malformed ones such as "5x" can be written.
std::string TestRunTicks(std::initializer_list<const char*> ticks, const char* type = "PROPERTY_INT") {
  std::string line = std::string("<Property name=\"ScreenshotTicks\" type=\"") + type + "\" array=\"1\">";
  for (const char* tick : ticks) line += std::string("<Value>") + tick + "</Value>";
  return line + "</Property>\n";
}

// The frames to write: an array of ascending racing ticks, with rendering on
// and within the tick limit; anything else is refused naming the key.
// A network race: the host's port and players or the address to join, the
// session's number; a copy hosts or joins, once, with room for the players.
TEST(TestRunConfig, ANetworkRaceIsHostedOrJoined) {
  TestRunConfig config;
  std::string error;
  // With nothing set, a run is local. Giving either a host port or an address to join turns this
  // true, as the cases below show, and the refusal loop relies on the false default.
  EXPECT_FALSE(config.IsNetworkRace());
  // A complete set of lines for a host with 3 players, reused below as the base for seats, lobby
  // and voice. It leaves out AIPlayers, so the default of 8 cars applies unless a case adds its
  // own line.
  const std::string host = TestRunProperty("NetHostPort", "PROPERTY_INT", "40123") +
                           TestRunProperty("NetPlayers", "PROPERTY_INT", "3") +
                           TestRunProperty("NetSession", "PROPERTY_INT", "4294967295") +
                           TestRunProperty("NetWaitSeconds", "PROPERTY_FLOAT", "12.5");
  ASSERT_TRUE(TestRunParse(TestRunFile(host), &config, &error)) << error;
  EXPECT_TRUE(config.IsNetworkRace());
  EXPECT_EQ(config.netHostPort, 40123);
  EXPECT_EQ(config.netPlayers, 3);
  EXPECT_EQ(config.netSession, 4294967295u);
  EXPECT_DOUBLE_EQ(config.netWaitSeconds, 12.5);
  EXPECT_EQ(config.netSeats, 0);
  // Seats for machines that join the race under way: the cars hold them.
  TestRunConfig seated;
  // 3 players and 2 seats need 5 cars, and AIPlayers is exactly 5, so this is the tightest fit
  // that is accepted. The same lines with AIPlayers 4 are refused in the table below.
  ASSERT_TRUE(TestRunParse(TestRunFile(host + TestRunProperty("NetSeats", "PROPERTY_INT", "2") +
                                       TestRunProperty("AIPlayers", "PROPERTY_INT", "5")),
                           &seated, &error))
      << error;
  EXPECT_EQ(seated.netSeats, 2);
  TestRunConfig joiner;
  // An address with its port is enough to join. No player count, session or wait is needed, unlike
  // the fuller host lines, which set them only to check that they are read.
  ASSERT_TRUE(TestRunParse(TestRunFile(TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1:40124")), &joiner,
                           &error))
      << error;
  EXPECT_EQ(joiner.netJoin, "127.0.0.1:40124");
  EXPECT_TRUE(joiner.IsNetworkRace());
  EXPECT_FALSE(joiner.netLobby);
  // Through a LAN lobby: the same addresses, met by the matchmaking.
  TestRunConfig lobby;
  // NetLobby is added to the host lines rather than replacing them, and the run still counts as a
  // network race.
  ASSERT_TRUE(TestRunParse(TestRunFile(host + TestRunProperty("NetLobby", "PROPERTY_INT", "1")), &lobby, &error))
      << error;
  EXPECT_TRUE(lobby.netLobby);
  EXPECT_TRUE(lobby.IsNetworkRace());
  EXPECT_FALSE(lobby.netVoice) << "a lobby's machine talks only when asked";
  TestRunConfig talker;
  // Voice is a key of its own: NetLobby alone left it off just above, and it turns on only when
  // NetVoice is given as 1.
  ASSERT_TRUE(TestRunParse(TestRunFile(host + TestRunProperty("NetLobby", "PROPERTY_INT", "1") +
                                       TestRunProperty("NetVoice", "PROPERTY_INT", "1")),
                           &talker, &error))
      << error;
  EXPECT_TRUE(talker.netVoice);

  // Besides the single values out of range, this table fixes which key is blamed when two do not
  // fit. 4 players with 3 cars name AIPlayers; 3 players and 2 seats with 4 cars also name
  // AIPlayers, as 5 is more than 4. But 4 players and 5 seats name NetSeats: they need 9 cars, and
  // AIPlayers cannot be raised above 8 to make room.
  const std::vector<std::pair<std::string, const char*>> refused = {
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "0"), "NetHostPort"},
      {TestRunProperty("NetLobby", "PROPERTY_INT", "2"), "NetLobby"},
      {TestRunProperty("NetVoice", "PROPERTY_INT", "-1"), "NetVoice"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "65536"), "NetHostPort"},
      {TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "localhost:4000"), "NetJoin"},
      {TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1"), "NetJoin"},
      {TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1:0"), "NetJoin"},
      {TestRunProperty("NetPlayers", "PROPERTY_INT", "1"), "NetPlayers"},
      {TestRunProperty("NetPlayers", "PROPERTY_INT", "9"), "NetPlayers"},
      {TestRunProperty("NetSession", "PROPERTY_INT", "0"), "NetSession"},
      {TestRunProperty("NetWaitSeconds", "PROPERTY_FLOAT", "0"), "NetWaitSeconds"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "4000") +
           TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1:4001"),
       "NetJoin"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "4000") + TestRunProperty("Races", "PROPERTY_INT", "2"), "Races"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "4000") + TestRunProperty("Editing", "PROPERTY_INT", "1"),
       "Editing"},
      {TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1:4001") +
           TestRunProperty("ReplayJournal", "PROPERTY_POOLSTRING", "race.journal"),
       "ReplayJournal"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "4000") + TestRunProperty("NetPlayers", "PROPERTY_INT", "4") +
           TestRunProperty("AIPlayers", "PROPERTY_INT", "3"),
       "AIPlayers"},
      {TestRunProperty("NetSeats", "PROPERTY_INT", "7"), "NetSeats"},
      {TestRunProperty("NetJoin", "PROPERTY_POOLSTRING", "127.0.0.1:4001") +
           TestRunProperty("NetSeats", "PROPERTY_INT", "1"),
       "NetSeats"},
      {host + TestRunProperty("NetLobby", "PROPERTY_INT", "1") + TestRunProperty("NetSeats", "PROPERTY_INT", "1"),
       "NetSeats"},
      {TestRunProperty("NetHostPort", "PROPERTY_INT", "4000") + TestRunProperty("NetPlayers", "PROPERTY_INT", "4") +
           TestRunProperty("NetSeats", "PROPERTY_INT", "5") + TestRunProperty("AIPlayers", "PROPERTY_INT", "8"),
       "NetSeats"},
      {host + TestRunProperty("NetSeats", "PROPERTY_INT", "2") + TestRunProperty("AIPlayers", "PROPERTY_INT", "4"),
       "AIPlayers"},
  };
  for (const auto& [lines, key] : refused) {
    TestRunConfig kept;
    // The error string is shared with the accepted cases and the earlier rounds, so it is emptied
    // first. Otherwise an old message could satisfy the search for the key.
    error.clear();
    EXPECT_FALSE(TestRunParse(TestRunFile(lines), &kept, &error)) << lines;
    EXPECT_NE(error.find(std::string("TestRun.") + key), std::string::npos) << error;
    // Many of these cases hold a valid port or address beside the bad line. The object must still
    // report a local run, which shows that no network value was stored before the refusal.
    EXPECT_FALSE(kept.IsNetworkRace()) << lines;
  }
}

TEST(TestRunConfig, ScreenshotTicksAreAnAscendingArrayOnlyWithRenderingOn) {
  TestRunConfig config;
  std::string error;
  // Without a TickLimit, ticks from 1 up to 10000000 are accepted, blanks around a number
  // included. 0 and 10000001, the neighbours of that range, are refused below.
  ASSERT_TRUE(TestRunParse(TestRunFile(TestRunTicks({"1", " 40 ", "10000000"})), &config, &error)) << error;
  EXPECT_EQ(config.screenshotTicks, (std::vector<int>{1, 40, 10000000}));
  // A tick equal to the limit is allowed: 40 goes with TickLimit 40, while the last case below
  // pairs 40 with limit 39 and is refused. The list must also replace the three ticks of the parse
  // above, as both use the same object, and not add to them.
  ASSERT_TRUE(TestRunParse(TestRunFile(TestRunProperty("TickLimit", "PROPERTY_INT", "40") + TestRunTicks({"1", "40"})),
                           &config, &error))
      << error;

  // 65 ticks from 1 to 65 are each valid and in ascending order, so only their number can be the
  // reason for the refusal. The text is put together by hand because TestRunTicks takes a fixed
  // list written in the code.
  std::string tooMany = "<Property name=\"ScreenshotTicks\" type=\"PROPERTY_INT\" array=\"1\">";
  for (int i = 1; i <= 65; ++i) tooMany += "<Value>" + std::to_string(i) + "</Value>";
  tooMany += "</Property>\n";
  // The second part of each pair is a piece of the expected message, so a case must fail for the
  // right reason and not just fail. "tick 40 after 40" shows that the order is strict, with no
  // repeats. RunMode stands once before and once after the ticks, so the check between the two
  // keys must not depend on their order in the file.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {TestRunTicks({}), "empty"},
      {TestRunTicks({"0"}), "\"0\""},
      {TestRunTicks({"10000001"}), "\"10000001\""},
      {TestRunTicks({"5x"}), "\"5x\""},
      {TestRunTicks({"40", "1"}), "tick 1 after 40"},
      {TestRunTicks({"40", "40"}), "tick 40 after 40"},
      {TestRunTicks({"1"}, "PROPERTY_FLOAT"), "an array of PROPERTY_INT"},
      {TestRunProperty("ScreenshotTicks", "PROPERTY_INT", "40"), "an array of PROPERTY_INT"},
      {tooMany, "65 ticks"},
      // Nothing is drawn in the other run modes.
      {TestRunProperty("RunMode", "PROPERTY_INT", "1") + TestRunTicks({"40"}), "RunMode 0 (it is 1)"},
      {TestRunTicks({"40"}) + TestRunProperty("RunMode", "PROPERTY_INT", "3"), "RunMode 0 (it is 3)"},
      // A frame the run stops before.
      {TestRunProperty("TickLimit", "PROPERTY_INT", "39") + TestRunTicks({"1", "40"}), "past TickLimit (39)"},
  };
  for (const auto& [lines, reason] : cases) {
    TestRunConfig unchanged;
    // A marker list. After a refusal it must still be exactly {7}, neither emptied nor with the
    // accepted ticks of the bad array added to it.
    unchanged.screenshotTicks = {7};
    EXPECT_FALSE(TestRunParse(TestRunFile(lines), &unchanged, &error)) << lines;
    EXPECT_NE(error.find("TestRun.ScreenshotTicks"), std::string::npos) << lines << " -> " << error;
    EXPECT_NE(error.find(reason), std::string::npos) << lines << " -> " << error;
    EXPECT_EQ(unchanged.screenshotTicks, std::vector<int>{7}) << lines;
  }
}

// The frame's name drops the results file's extension and adds the tick: "runs/ci.xml" at tick 40
// gives "runs/ci-tick40.png". The folder part stays, so frames land beside the results.
TEST(TestRunConfig, AFrameIsNamedAfterTheResultsFile) {
  EXPECT_EQ(TestRunScreenshotFileName("testrun-hud.xml", 1), "testrun-hud-tick1.png");
  EXPECT_EQ(TestRunScreenshotFileName("runs/ci.xml", 40), "runs/ci-tick40.png");
  // The only dot is in the folder's name. It must not be taken for the start of an extension, or
  // the name would be cut down to "runs".
  EXPECT_EQ(TestRunScreenshotFileName("runs.d/results", 2), "runs.d/results-tick2.png");
  // The two naming functions are chained as for a later race: "runs/ci.xml" with race index 1
  // becomes "runs/ci.race2.xml", and only the final ".xml" is dropped for the frame. Keeping
  // ".race2" stops the second race's frames from overwriting those of the first.
  EXPECT_EQ(TestRunScreenshotFileName(TestRunResultsFileName("runs/ci.xml", 1), 3), "runs/ci.race2-tick3.png");
}

TEST(TestRunConfig, AFileThatIsNoTestRunDatabaseIsRefused) {
  // The length must be given: the tag has 18 characters and the zero byte makes 19. Without it the
  // string would end before the zero and the case would test a different text.
  const std::string zero = std::string("<PropertyDatabase>\0", 19);
  // Each text is paired with a piece of its own message. An empty text counts as a database
  // without the table, not as broken XML, while an unclosed table is "not XML". Two tables with
  // the same path are refused rather than one of them being picked.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "no \"TestRun\""},
      {"<PropertyDatabase><PropertyTable path=\"TestRun\">", "not XML"},
      {zero, "zero byte"},
      {"<PropertyDatabase><PropertyTable path=\"Other\"></PropertyTable></PropertyDatabase>", "no \"TestRun\""},
      {"<PropertyDatabase><PropertyTable path=\"TestRun\"/><PropertyTable path=\"TestRun\"/></PropertyDatabase>",
       "two"},
  };
  for (const auto& [text, reason] : cases) {
    TestRunConfig config;
    std::string error;
    EXPECT_FALSE(TestRunParse(text, &config, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  std::string error;
  TestRunConfig config;
  // A failed load must name the path it was given, since the text of the file never comes into
  // play.
  EXPECT_FALSE(LoadTestRunConfig("/nonexistent/testrun.xml", &config, &error));
  EXPECT_NE(error.find("/nonexistent/testrun.xml"), std::string::npos) << error;
}

TestRunResults TestRunSampleResults() {
  TestRunResults results;
  results.seed = 42;
  results.ticks = 3;
  results.firstTick = 16;
  results.simulatedSeconds = 0.048;
  results.wallSeconds = 0.002;
  results.finished = true;
  // The first hash begins with a zero digit, so a writer that does not pad to 16 digits is caught
  // when the text is read back. The other two are the smallest and the largest 64-bit values.
  results.tickHashes = {0x0123456789abcdefull, 0, 0xffffffffffffffffull};
  TestRunCarResult first;
  first.name = "Car1";
  first.place = 1;
  first.status = "Finished";
  first.laps = 1;
  first.raceTimeMs = 61234;
  first.bestLapMs = 61234;
  // The second car starts as a copy, so it shares status, laps and best lap with the first, and
  // only what is set below differs. Car0 places behind Car1 on purpose: tables sorted by name
  // would come out in the wrong order and fail.
  TestRunCarResult second = first;
  second.name = "Car0";
  second.place = 2;
  second.raceTimeMs = 62000;
  second.wrecks = 1;
  second.respawns = 2;
  second.resets = 5;
  second.finishTick = 3877;
  second.finishTimeMs = 63100;
  results.cars = {first, second};
  return results;
}

// Reads a results text back the way the program's own databases are read:
// every property's full path and first value.
std::vector<std::pair<std::string, std::string>> TestRunReadBack(std::string text, std::size_t* hashes) {
  std::vector<std::pair<std::string, std::string>> values;
  std::string error;
  // The parser is given writable characters, so the text was taken by value and the caller's
  // string is not touched. The values returned are copied into strings of their own and stay valid
  // after both the document and the text are gone.
  KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(text.data(), &error);
  EXPECT_TRUE(document) << error;
  // The check above only records a failure and goes on; the fatal kind cannot be used in a
  // function that returns a value. This return keeps the loop from walking a document that is not
  // there.
  if (!document) return values;
  for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
    const std::string path = KCORE::XmlTablePath(table, "");
    for (KCORE::XmlNode* p = KCORE::FirstXmlProperty(table); p; p = KCORE::NextXmlProperty(p)) {
      KCORE::XmlPropertyRecord record;
      EXPECT_TRUE(KCORE::ReadXmlProperty(
          p, path, [](const char* name) -> uint32_t { return KCORE::GetPropertyTypeFromName(name); }, &record));
      // An array is cut down to its first element, and its length goes out through the extra
      // parameter. With several arrays the last one's length would remain, and with none the
      // parameter is left alone, so callers set it to 0 first. The sample's only checked array is
      // TickHashes.
      if (record.isArray) {
        *hashes = record.elements.size();
        values.emplace_back(record.path, record.elements.empty() ? "" : std::string(record.elements[0].text));
      } else {
        values.emplace_back(record.path, std::string(record.text));
      }
    }
  }
  return values;
}

TEST(TestRunResults, TheDatabaseHoldsTheRunAndEveryCarInResultOrder) {
  std::size_t hashes = 0;
  const auto values = TestRunReadBack(FormatTestRunResults(TestRunSampleResults()), &hashes);
  // Looks a property up by its full path. An absent one gives "(missing)" instead of an empty
  // string, so absence can be told from an empty value and can itself be checked, as is done for
  // the parts table at the end.
  auto find = [&](const char* path) -> std::string {
    for (const auto& [p, v] : values) {
      if (p == path) return v;
    }
    return "(missing)";
  };
  EXPECT_EQ(find("TestRun.Run.Seed"), "42");
  EXPECT_EQ(find("TestRun.Run.Ticks"), "3");
  EXPECT_EQ(find("TestRun.Run.FirstTick"), "16");
  EXPECT_EQ(find("TestRun.Run.Finished"), "1");
  // 0.048 simulated seconds divided by 0.002 wall seconds is 24, written with six decimals in the
  // results file. The one-line summary rounds the same ratio differently, as a later test shows.
  EXPECT_EQ(find("TestRun.Run.Ratio"), "24.000000");
  EXPECT_EQ(find("TestRun.Run.Cars"), "2");
  EXPECT_EQ(find("TestRun.Run.TickHashes"), "0123456789abcdef");
  EXPECT_EQ(hashes, 3u);
  // Each car's table is named after the car and holds that car's line;
  // the tables come in result order.
  EXPECT_EQ(find("TestRun.Cars.Car1.Name"), "Car1");
  EXPECT_EQ(find("TestRun.Cars.Car1.Place"), "1");
  EXPECT_EQ(find("TestRun.Cars.Car1.Status"), "Finished");
  EXPECT_EQ(find("TestRun.Cars.Car1.RaceTimeMs"), "61234");
  EXPECT_EQ(find("TestRun.Cars.Car0.Name"), "Car0");
  EXPECT_EQ(find("TestRun.Cars.Car0.Place"), "2");
  EXPECT_EQ(find("TestRun.Cars.Car0.RaceTimeMs"), "62000");
  EXPECT_EQ(find("TestRun.Cars.Car0.Wrecks"), "1");
  EXPECT_EQ(find("TestRun.Cars.Car0.Respawns"), "2");
  EXPECT_EQ(find("TestRun.Cars.Car0.Resets"), "5");
  EXPECT_EQ(find("TestRun.Cars.Car0.BestLapMs"), "61234");
  EXPECT_EQ(find("TestRun.Cars.Car0.FinishTick"), "3877");
  EXPECT_EQ(find("TestRun.Cars.Car0.FinishTimeMs"), "63100");
  // Collects the cars' tables in the order of the text by cutting the property name off each path.
  // A table is added only when it differs from the one before, so "Car1, Car0" also proves that
  // each car's properties stand together; mixed ones would list a car twice.
  std::vector<std::string> tables;
  for (const auto& [p, v] : values) {
    if (p.rfind("TestRun.Cars.", 0) != 0) continue;
    const std::string table = p.substr(0, p.rfind('.'));
    if (tables.empty() || tables.back() != table) tables.push_back(table);
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"TestRun.Cars.Car1", "TestRun.Cars.Car0"}));
  // Without part timing there is no parts table.
  EXPECT_EQ(find("TestRun.Parts.LoopSeconds"), "(missing)");
}

TEST(TestRunResults, PartTimesGoToTheirOwnTable) {
  TestRunResults results = TestRunSampleResults();
  results.loopSeconds = 2.5;
  // The parts are given in an order that is not alphabetical, and the check below expects the same
  // order with LoopSeconds first. "Cars" is chosen because the run's own table has a property of
  // that name.
  results.parts = {{"Physics", 0.75}, {"Cars", 0.5}};
  std::size_t hashes = 0;
  const auto values = TestRunReadBack(FormatTestRunResults(results), &hashes);
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& [path, value] : values) {
    if (path.rfind("TestRun.Parts.", 0) == 0) parts.emplace_back(path, value);
  }
  // The run's own "Cars" count stays apart from the cars' part.
  EXPECT_EQ(parts, (std::vector<std::pair<std::string, std::string>>{{"TestRun.Parts.LoopSeconds", "2.500000"},
                                                                      {"TestRun.Parts.Physics", "0.750000"},
                                                                      {"TestRun.Parts.Cars", "0.500000"}}));
}

// The race index counts from 0, and the name counts from 1: index 0 keeps the given name, index 3
// gives ".race4". The mark goes before the extension, or at the end when the file's name has none,
// and a dot in a folder such as "runs.d" is not an extension.
TEST(TestRunResults, ALaterRaceWritesBesideTheFirstRacesFile) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"results.xml", 0, "results.xml"},        {"results.xml", 1, "results.race2.xml"},
      {"runs/ci.xml", 3, "runs/ci.race4.xml"},  {"results", 1, "results.race2"},
      {"runs.d/results", 1, "runs.d/results.race2"},
  };
  for (const auto& [name, race, expected] : cases) EXPECT_EQ(TestRunResultsFileName(name, race), expected) << name;
}

// Each component's hooks count under the part its path and side name; the
// server's AI and damage rules stay with AI and damage, not the rules.
TEST(TestRunParts, ComponentsAreCountedUnderTheirPart) {
  // The flag is true for the server's side. For what sits below a car, its own name decides and
  // not the car it belongs to: "Client.Cars.Car3.Forces" is Cars, but the AI controller under the
  // same car is AI and its DamageTracker is Damage. A path that matches nothing falls to "Other".
  const std::vector<std::tuple<const char*, bool, const char*>> cases = {
      {"Client.Engine.Physics.Integrator", false, "Physics"},
      {"Client.Cars.Car3", false, "Cars"},
      {"Client.Cars.Car3.Forces", false, "Cars"},
      {"Client.Cars.Car3.AIControllers-AIv1FullController", false, "AI"},
      {"Client.Cars.Car3.BaseController", false, "AI"},
      {"Client.AI.AIInterface", false, "AI"},
      {"Client.Cars.Car0.RacePositionTracker", false, "Rules"},
      {"Client.GameRules", false, "Rules"},
      {"Client.SoftBodyDeformManager", false, "Damage"},
      {"Client.Cars.Car1.DamageTracker", false, "Damage"},
      {"Client.Cars.Car1.CarEffects", false, "Effects"},
      {"Client.Cars.Car1.TireEffect", false, "Effects"},
      {"Client.Engine.Particles", false, "Particles"},
      {"Client.TrafficManager", false, "Traffic"},
      {"Client.Engine.Camera", false, "Cameras"},
      {"Client.Engine.StateMachine", false, "Flow"},
      {"Client.Track", false, "Level"},
      {"Client.Somewhere.Else", false, "Other"},
      {"Server.RaceRules", true, "Rules"},
      {"Server.Cars.Car2.CarHealth", true, "Rules"},
      {"Server.AI.ServerAIPropertyOverrider", true, "AI"},
      {"Server.DamageRules.HitpointDamageRules", true, "Damage"},
  };
  for (const auto& [path, server, part] : cases) {
    EXPECT_STREQ(TestRunPartOf(path, server), part) << path;
  }
  for (const auto& testCase : cases) {
    const char* part = std::get<2>(testCase);
    const auto& names = TestRunPartNames();
    // The names are C strings, so they are compared by their text; comparing the pointers would
    // depend on where the literals are stored. A part that is handed out but missing from the list
    // fails here.
    EXPECT_NE(std::find_if(names.begin(), names.end(), [&](const char* name) { return std::strcmp(name, part) == 0; }),
              names.end())
        << part;
  }
}

// Points the engine's user folder, which is shared by the whole process, at a temporary folder for
// one test and puts it back afterwards. Tests that save files belong on this fixture, or they
// would write into the folder that was set before.
class TestRunSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder is copied into a string before it is replaced, as the returned pointer is not
    // ours to keep. No folder set is remembered as an empty one.
    previous_ = KCORE::GetUserFolder() ? KCORE::GetUserFolder() : "";
    dir_ = std::filesystem::temp_directory_path() /
           ("testrun-save-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    KCORE::SetUserFolder((dir_.string() + "/").c_str());
  }
  void TearDown() override {
    // The old folder is set back before the temporary one is deleted, so the engine's setting does
    // not name a folder that is gone.
    KCORE::SetUserFolder(previous_.c_str());
    std::filesystem::remove_all(dir_);
  }
  // Reads a saved file in binary mode, so the comparison sees its exact bytes and line ends. A
  // file that cannot be opened reads as an empty string, which then fails the comparison with the
  // formatted results.
  std::string Read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string previous_;
  std::filesystem::path dir_;
};

TEST_F(TestRunSave, TheResultsReplaceTheFileWholeAndAFailedSaveKeepsTheOld) {
  TestRunResults results = TestRunSampleResults();
  std::string error;
  ASSERT_TRUE(SaveTestRunResults(results, "results.xml", &error)) << error;
  const std::string first = Read("results.xml");
  EXPECT_EQ(first, FormatTestRunResults(results));
  // A second run replaces the file, not appends to it.
  results.cars.pop_back();
  ASSERT_TRUE(SaveTestRunResults(results, "results.xml", &error)) << error;
  EXPECT_EQ(Read("results.xml"), FormatTestRunResults(results));
  // A folder that cannot be written: the save says so and nothing is left.
  EXPECT_FALSE(SaveTestRunResults(results, "missing-folder/results.xml", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read("results.xml"), FormatTestRunResults(results));
}

}  // namespace

namespace {

// What no test-run file is: each refused with a message naming the path and
// why, none blocking (a named pipe waits for a writer once opened).
TEST(TestRunConfig, AFolderAPipeOrADeviceIsRefusedWithoutWaiting) {
  // The process number keeps test processes that run at the same time out of each other's folder.
  // What an earlier, broken-off run may have left under the same name is removed first, because
  // mkfifo fails when the file already exists.
  const std::string folder = std::filesystem::temp_directory_path() / ("testrun-kinds-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string pipe = folder + "/pipe.xml";
  // No writer ever opens this pipe. A loader that opened it for plain reading before looking at
  // its kind would wait here forever and hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string large = folder + "/large.xml";
  // The padding alone is one byte more than 1 MiB (2^20 + 1 blanks), set inside an otherwise valid
  // table, so size is the only thing to refuse. The stream is a temporary and closes at the end of
  // the statement, so the file is complete before it is loaded.
  std::ofstream(large) << TestRunFile(std::string((1u << 20) + 1, ' '));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder, "is not a regular file (a folder)"},
      {pipe, "is not a regular file (a named pipe)"},
      {"/dev/null", "is not a regular file (a device)"},
      {folder + "/missing.xml", "cannot open the test-run file"},
      {large, "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TestRunConfig config;
    config.seed = 99;
    std::string error;
    EXPECT_FALSE(LoadTestRunConfig(c.path.c_str(), &config, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_EQ(config.seed, 99u);
  }
  std::filesystem::remove_all(folder);
}

// The event is looked up in the databases the start-up loads: the XML ones
// the list names and the binary one.
TEST(TestRunConfig, TheEventMustBeARaceEventOfTheDatabases) {
  // The folder comes from the build as a string literal, so it is joined with the subfolder when
  // the code is compiled. The checks below read the sample databases there, and renaming a table
  // in them breaks these cases.
  const std::string databases = KLIB_TEST_DATA_DIR "/database";
  // There are two separate ways to be Missing: no table has the path, or a table has it but is not
  // a race event. The message must say which. Both the XML databases and the binary one are
  // searched, as Settings.Gameplay is found and then turned down for its kind.
  const struct {
    const char* event;
    TestRunEventCheck check;
    const char* reason;
  } cases[] = {
      {"Data.DevLauncher.Events.SampleRace", TestRunEventCheck::Found, ""},
      {"Data.DevLauncher.Events.SampleDerby", TestRunEventCheck::Found, ""},
      {"Data.DevLauncher.Events.NoSuchRace", TestRunEventCheck::Missing, "there is no such table"},
      {"Data.NoSuchDatabase.Events.SampleRace", TestRunEventCheck::Missing, "there is no such table"},
      // Tables that are no event: an event's own sub-table, the binary
      // database's settings.
      {"Data.DevLauncher.Events.SampleDerby.AI.Arena", TestRunEventCheck::Missing, "no race event"},
      {"Settings.Gameplay", TestRunEventCheck::Missing, "no race event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    std::string error;
    EXPECT_EQ(CheckTestRunEvent(c.event, databases, "databases.ini", KLIB_GAME_DATABASE, &error), c.check);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (c.check == TestRunEventCheck::Missing) EXPECT_NE(error.find("TestRun.Event"), std::string::npos) << error;
  }
  // Without the list nothing can be told: the start-up reports it.
  std::string error;
  // A database folder that does not exist gives Unknown and not Missing, so a caller can tell a
  // wrong event name from databases that could not be searched.
  EXPECT_EQ(CheckTestRunEvent("Data.DevLauncher.Events.SampleRace", "/nonexistent", "databases.ini",
                              KLIB_GAME_DATABASE, &error),
            TestRunEventCheck::Unknown);
}

// A weather named by a test run is any table of the databases there: the
// sample's day and dusk are, a name no database has is refused naming the
// key.
TEST(TestRunConfig, AWeatherIsLookedUpInTheDatabases) {
  const std::string databases = KLIB_TEST_DATA_DIR "/database";
  const struct {
    const char* weather;
    TestRunEventCheck check;
  } cases[] = {
      {"Data.Weather.Sample", TestRunEventCheck::Found},
      {"Data.Weather.Dusk", TestRunEventCheck::Found},
      {"Data.Weather.NoSuchWeather", TestRunEventCheck::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weather);
    std::string error;
    // The weather check takes the same inputs and gives the same kind of answer as the event
    // check, but its message must name TestRun.Weather.
    EXPECT_EQ(CheckTestRunWeather(c.weather, databases, "databases.ini", KLIB_GAME_DATABASE, &error), c.check);
    if (c.check == TestRunEventCheck::Missing) EXPECT_NE(error.find("TestRun.Weather"), std::string::npos) << error;
  }
}

// The sample files of data/testrun: each is read whole and names an event
// there is.
TEST(TestRunConfig, TheSampleFilesParse) {
  // The expected content of the sample files, one row for each. Changing a sample means changing
  // its row, and the seed, checked below, is 7 in all five.
  const struct {
    const char* file;
    const char* event;
    int cars;
    int laps;
    bool renders;
    int tickLimit;
    const char* hashLog;
    int humanSeats;
  } cases[] = {
      {"race.xml", "Data.DevLauncher.Events.SampleRace", 8, 3, false, 0, "", 0},
      {"derby.xml", "Data.DevLauncher.Events.SampleDerby", 4, 3, false, 0, "", 1},
      {"render.xml", "Data.DevLauncher.Events.SampleRace", 4, 1, true, 625, "", 1},
      {"cross-build.xml", "Data.DevLauncher.Events.SampleRace", 8, 3, false, 600, "cross-build-hashes.txt", 0},
      {"dusk.xml", "Data.DevLauncher.Events.SampleRace", 4, 1, true, 21, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TestRunConfig config;
    std::string error;
    // This check is fatal and ends the whole test, not just this round: the files after the first
    // one that fails to load are not looked at until it is mended.
    ASSERT_TRUE(LoadTestRunConfig((std::string(KLIB_TEST_DATA_DIR "/testrun/") + c.file).c_str(), &config, &error))
        << error;
    EXPECT_EQ(config.event, c.event);
    EXPECT_EQ(config.aiPlayers, c.cars);
    EXPECT_EQ(config.laps, c.laps);
    EXPECT_EQ(config.seed, 7u);
    // The table's "renders" stands for RunMode 0, the only mode in which ScreenshotTicks are
    // accepted.
    EXPECT_EQ(config.runMode == 0, c.renders);
    EXPECT_EQ(config.tickLimit, c.tickLimit);
    EXPECT_EQ(config.hashLogFile, c.hashLog);
    EXPECT_EQ(config.humanSeats, c.humanSeats);
    EXPECT_EQ(config.editing, 0);
    // Parsing checks only the form of an event's name, so the name is also looked up in the sample
    // databases. Without this, a sample could load well and still ask for a race that does not
    // exist.
    EXPECT_EQ(CheckTestRunEvent(config.event, KLIB_TEST_DATA_DIR "/database", "databases.ini", KLIB_GAME_DATABASE,
                                &error),
              TestRunEventCheck::Found)
        << error;
  }
}

// Makes a car with only the values the summary tests care about; the rest keep their defaults. The
// place is not worked out from the list, so callers write their cars in place order themselves.
TestRunCarResult TestRunCar(const char* name, int place, const char* status) {
  TestRunCarResult car;
  car.name = name;
  car.place = place;
  car.status = status;
  return car;
}

// The summary says what happened and the exit code follows: a race closed
// with cars out of it, or a derby won, is a result (0); the wall-clock limit
// and a run without results are not (1); the tick limit was asked for (0).
TEST(TestRunResults, TheSummarySaysHowTheRaceEndedAndTheExitCodeFollows) {
  using Stop = TestRunResults::Stop;
  const std::vector<TestRunCarResult> allFinished = {TestRunCar("Car1", 1, "Finished"),
                                                     TestRunCar("Car0", 2, "Finished")};
  const std::vector<TestRunCarResult> twoOut = {TestRunCar("Car2", 1, "Finished"), TestRunCar("Car0", 2, "Finished"),
                                                TestRunCar("Car1", 3, "Eliminated"),
                                                TestRunCar("Car3", 4, "Eliminated")};
  // The winner of a derby is still "Racing": it crosses no line, and the race closes when the
  // others are out. The summary must name this car, Car3, and count the other three as eliminated.
  const std::vector<TestRunCarResult> derbyWon = {TestRunCar("Car3", 1, "Racing"), TestRunCar("Car0", 2, "Eliminated"),
                                                  TestRunCar("Car1", 3, "Eliminated"),
                                                  TestRunCar("Car2", 4, "Eliminated")};
  const std::vector<TestRunCarResult> racing = {TestRunCar("Car0", 1, "Racing"), TestRunCar("Car1", 2, "Racing")};
  // The reason for stopping comes before the standings: the cars of the won derby, stopped by the
  // tick limit, are reported as stopped and not as won. An empty car list is "not run" when the
  // race closed but "not finished" at the wall-clock limit, and both give exit code 1.
  const struct {
    const char* name;
    std::vector<TestRunCarResult> cars;
    Stop stop;
    bool derby;
    const char* says;
    int exitCode;
  } cases[] = {
      {"all finished", allFinished, Stop::Closed, false, "2 cars, all 2 cars finished", 0},
      {"two eliminated", twoOut, Stop::Closed, false, "4 cars, 2 cars finished, 2 eliminated", 0},
      {"derby won", derbyWon, Stop::Closed, true, "4 cars, derby won by Car3, 3 cars eliminated", 0},
      {"tick limit", racing, Stop::TickLimit, false, "2 cars, stopped at the tick limit", 0},
      {"derby at the tick limit", derbyWon, Stop::TickLimit, true, "4 cars, stopped at the tick limit", 0},
      {"wall-clock limit", racing, Stop::WallLimit, false, "2 cars, not finished within the wall-clock limit", 1},
      {"wall-clock limit before the race", {}, Stop::WallLimit, false, "0 cars, not finished within", 1},
      {"no results", {}, Stop::Closed, false, "0 cars, not run", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRunResults results;
    results.cars = c.cars;
    results.stop = c.stop;
    results.derby = c.derby;
    results.ticks = 1250;
    results.simulatedSeconds = 20.0;
    results.wallSeconds = 8.0;
    const std::string summary = TestRunSummary(results, "/u/r.xml");
    // The expected words must follow straight after the path and colon, so they are held to the
    // start of the outcome and cannot match somewhere later in the line.
    EXPECT_NE(summary.find("results in /u/r.xml: " + std::string(c.says)), std::string::npos) << summary;
    // Holds in both directions: the words "not finished" appear at the wall-clock limit and in no
    // other outcome of the table, so a script may search for them.
    EXPECT_EQ(summary.find("not finished") != std::string::npos, c.stop == Stop::WallLimit) << summary;
    EXPECT_EQ(TestRunExitCode(results), c.exitCode);
    // The results file says it too.
    EXPECT_NE(FormatTestRunResults(results).find(TestRunOutcome(results)), std::string::npos);
  }
}

TEST(TestRunResults, TheRatioKeepsThreeSignificantDigits) {
  const struct {
    double simulated;
    double wall;
    const char* shown;
  } cases[] = {
      {10.0, 250.0, "(0.04x;"},
      {10.0, 240.0, "(0.0417x;"},
      {335.0, 16.7, "(20.1x;"},
      {345.0, 1.0, "(345x;"},
      {1.0, 0.0, "(0x;"},
  };
  for (const auto& c : cases) {
    TestRunResults results;
    results.simulatedSeconds = c.simulated;
    results.wallSeconds = c.wall;
    const std::string summary = TestRunSummary(results, "r.xml");
    EXPECT_NE(summary.find(c.shown), std::string::npos) << summary;
  }
  // The race alone, beside the whole run.
  TestRunResults results;
  // 300 simulated seconds over 12 wall seconds are 25x for the whole run, and over the 6 seconds
  // of the race alone 50x. The second figure is shown here because raceSeconds is set.
  results.simulatedSeconds = 300.0;
  results.wallSeconds = 12.0;
  results.raceSeconds = 6.0;
  EXPECT_NE(TestRunSummary(results, "r.xml").find("(25x; the race alone 50x)"), std::string::npos);
}

}  // namespace

// A long-lived thread (the engine's loading thread) draws during one race; the
// reset puts its generators back where a new thread starts, so the next race
// draws as the first one of a fresh process did.
TEST(TestRunRandom, TheResetDrawsAsANewThreadDoes) {
  // Draws six numbers, taking turns between the thread's generator object and ThreadRandom, so
  // both sources are compared. The generator is fetched inside the lambda because it belongs to
  // the calling thread; one fetched outside would be the test thread's.
  auto draws = [] {
    std::vector<double> out;
    KCORE::RandomMT& mt = KCORE::GetThreadRandomMT();
    for (int i = 0; i < 3; ++i) {
      out.push_back(static_cast<double>(mt.Next()));
      out.push_back(KCORE::ThreadRandom());
    }
    return out;
  };
  // The threads write these vectors and the test reads them only after each join, so no lock is
  // needed.
  std::vector<double> fresh, reset, seeded, seededAgain;
  std::thread([&] { fresh = draws(); }).join();
  std::thread([&] {
    // These draws are thrown away. They move the generators off their starting point; without them
    // the reset would have nothing to undo and would pass even if it did nothing.
    draws();
    KCORE::ResetThreadRandom();
    reset = draws();
    TestRunSeedThreadRandom(7);
    seeded = draws();
    // Moves the generators on once more, so that seeding with 7 a second time must restart the
    // sequence from whatever point was reached.
    draws();
    TestRunSeedThreadRandom(7);
    seededAgain = draws();
  }).join();
  EXPECT_EQ(fresh, reset);
  EXPECT_EQ(seeded, seededAgain);
  // Seed 7 must give other numbers than an unseeded new thread. Otherwise the check above could
  // pass with a seeding call that ignores its number and only resets.
  EXPECT_NE(fresh, seeded);
}
