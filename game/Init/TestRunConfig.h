#pragma once
// "-testrun FILE": what a headless test race is asked to do, read from the
// "TestRun" table of an XML property database, and what it writes back (the
// results database in the user folder).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kengine/sync/RaceJournalFile.h"

struct TestRunConfig {
  // The race event's table in the game database.
  std::string event = "Data.DevLauncher.Events.SampleRace";
  // Cars in the race ("AIPlayers"), AI players all unless the file asks for
  // a human seat.
  int aiPlayers = 8;
  int laps = 3;
  uint32_t seed = 1;
  // 0 renders; any other mode leaves out the normal run-mode rule and with
  // it the visualiser and the developer menu.
  int runMode = 0;
  // Relative to the user folder.
  std::string resultsFile = "testrun-results.xml";
  // Relative to the user folder; empty writes none. A line per racing tick:
  // the tick's state hash and each part of it (every car's body and race
  // state, the generators), so that two builds' logs name what differs.
  std::string hashLogFile;
  // Relative to the user folder; empty writes none. The race's journal: the
  // frames the server was handed and every racing tick's hash, which a
  // ReplayJournal run plays back (a later race's to ".raceN" as results).
  std::string journalFile;
  // Relative to the user folder; empty replays none. A journal an earlier
  // run wrote: the race is run with its setup, the server is handed the
  // journal's frames in place of the client's, and every tick's hash must
  // be the journal's (exit code 1 otherwise, 2 for a file that is refused).
  std::string replayJournal;
  // Wall-clock seconds after which the run gives up (exit code 1).
  double wallLimitSeconds = 600.0;
  // The time source advances whole 16 ms ticks per frame without waiting.
  bool fastTime = true;
  // Engine ticks per frame; with one, every tick's state is hashed.
  int ticksPerFrame = 1;
  // Microseconds every server tick is held up, as on a slow machine (the
  // replay's tests: the race must not depend on how fast it runs); 0: none.
  int serverTickDelayUs = 0;
  // Racing ticks after which the run stops and writes what it has (exit
  // code 0: the stop was asked for); 0 runs to the finish.
  int tickLimit = 0;
  // Times the engine's hooks per part of the race (physics, cars, AI,
  // rules, ...) and writes each part's seconds with the results.
  bool partTiming = false;
  // Races run one after another in this process, each set up afresh from
  // this file (the same seed): the flow goes back through the menus between
  // them. A later race's results go to the results file's name with
  // ".raceN" before its extension.
  int races = 1;
  // 0 races. 1 runs the scripted editing run in editor mode (game mode 3,
  // one player at the keyboard) and saves; 2 loads that save and lists what
  // it holds; 3 opens the editor for a player (the "-editor" option). The
  // editing run's results file lists the editor's objects.
  int editing = 0;
  // The editor save the editing run writes and the list run loads, in the
  // user folder (the profile's saves): a plain name.
  std::string editorSave = "EditorRun";
  // Racing ticks (counted as the results count them, from 1) after which
  // the frame drawn is written as a PNG into the user folder, named after
  // the results file: "<its name without extension>-tick<N>.png". Rendering
  // on (run mode 0) only; ascending, none twice.
  std::vector<int> screenshotTicks;
  // The HUD elements of the human seat's car (the HUD's "Settings" mask, 18
  // bits), written before the race's rules, which then keep it as an earlier
  // writer's; -1: the game mode's own.
  int hudSettings = -1;
  // The weather table the race is run under ("Weather", a dotted path
  // below "Data.Weather."); empty: the event's own.
  std::string weather;
  // The "-editor" option's level: a folder name below data/levels (empty:
  // the event's own, the sample level).
  std::string level;
  // A race between copies of the program. "NetHostPort": this copy hosts it
  // on that loopback port for "NetPlayers" machines (itself included) and
  // decides the race (its seed is the file's); "NetJoin": it joins the host
  // at "a.b.c.d:port". Both name the session's number ("NetSession", which
  // the joiner addresses the host by), and wait at most "NetWaitSeconds"
  // for the others. The race runs at the wall clock's pace (no fast time;
  // "NetFastTime" paces it by the lockstep), once; machine i's player is
  // car i, a human seat driven by the AI.
  int netHostPort = 0;
  std::string netJoin;
  int netPlayers = 2;
  // "NetSeats": the host keeps that many seats past its players for
  // machines that join the race under way (by NetJoin, once it started);
  // the shared owner's AI drives a seat's car until its machine joins. The
  // cars hold the players and the seats; at most 8 of both.
  int netSeats = 0;
  // "NetPort": a joiner's own loopback port (0: any free one). "NetRoutes":
  // "port=front" pairs: another machine of the race that gives its loopback
  // port as `port` is reached at loopback `front` instead (a relay between
  // the two, as the network tests put one between every pair of machines).
  int netPort = 0;
  std::vector<std::pair<uint16_t, uint16_t>> netRoutes;
  uint32_t netSession = 1;
  double netWaitSeconds = 60.0;
  // The machines meet in a LAN lobby (the matchmaking, the server browser's
  // search and the lobby's starter): the host answers discovery on
  // NetHostPort, a joiner searches at NetJoin.
  bool netLobby = false;
  // "NetVoice": in a lobby, this machine talks in the voice chat with a
  // generated voice.
  bool netVoice = false;
  // A network race prints its lockstep progress twice a second ("NetTrace").
  bool netTrace = false;
  // "NetFastTime": a network race on fixed-length frames, each handed out
  // once this machine may close its next tick without running ahead of the
  // frames every machine agreed (as fast as the slowest machine's inputs
  // arrive, and at least at the wall clock's pace); the group's start is
  // then "every machine loaded". Off (the default, as a player races): the
  // wall clock's pace from the group's start instant.
  bool netFastTime = false;
  bool IsNetworkRace() const { return netHostPort != 0 || !netJoin.empty(); }
  // Human seats (cars 0 on), each driven by the AI's takeover of a human
  // car: none (every car an AI player, the race running until every car is
  // done or the time limit after the first finisher), one with "HumanSeat"
  // 1 (the race then closes as a race with one human does, on that car's
  // finish), or a network race's players, which the run sets.
  int humanSeats = 0;
  // A network race's player of this machine (set by the run), -1 in a race
  // of one machine; a replayed network race's journal sets both.
  int netLocalPlayer = -1;
};

// "a.b.c.d:port" into a host-order address and port; false for anything else
// (the test run's "NetJoin").
bool ParseNetworkRaceAddress(const std::string& text, uint32_t* address, uint16_t* port);

// "port=front[,port=front...]" (ports 1 to 65535, at most 8 pairs, no port
// twice) into its pairs; false for anything else (the test run's "NetRoutes").
bool ParseNetworkRaceRoutes(const std::string& text, std::vector<std::pair<uint16_t, uint16_t>>* routes);

// A name that stays one folder deep: 1 to 64 letters, digits, '_' or '-'.
bool TestRunIsPlainName(std::string_view name);

// Reads the "TestRun" table. Keys that are absent keep their defaults; a
// value of the wrong type or out of range, an unknown key, or a text that is
// no property database is refused with a message naming the key (or the
// reason) in `error`, and `config` is left as it was.
bool ParseTestRunConfig(const char* text, std::size_t size, TestRunConfig* config, std::string* error);
// The same from a file on disk.
bool LoadTestRunConfig(const char* path, TestRunConfig* config, std::string* error);

// Reads a whole regular file of at most `limit` bytes. Anything else (missing,
// a folder, a named pipe, a device, larger) is refused with the reason in
// `error`, naming the file as `what` and its path ("the test-run file x.xml
// is not a regular file (a folder)"); a named pipe is never opened, so
// nothing waits for its writer.
bool TestRunReadRegularFile(const char* path, const char* what, std::size_t limit, std::string* text,
                            std::string* error);

// Whether the file's event is a race event of the databases the start-up
// loads: a table with a "Title" in one of the XML databases the list in
// `databaseFolder` names, or in the binary database. Unknown (with the
// reason) when the list cannot be read, which the start-up then reports.
enum class TestRunEventCheck { Found, Missing, Unknown };
TestRunEventCheck CheckTestRunEvent(const std::string& event, const std::string& databaseFolder,
                                    const std::string& databaseList, const std::string& binaryDatabase,
                                    std::string* error);
// The same for a weather: any table of that path will do.
TestRunEventCheck CheckTestRunWeather(const std::string& weather, const std::string& databaseFolder,
                                      const std::string& databaseList, const std::string& binaryDatabase,
                                      std::string* error);

// One car's line of the results: places count from 1 in finishing order.
struct TestRunCarResult {
  std::string name;
  int place = 0;
  std::string status;  // "Finished", "Racing", "Eliminated" or "Missing"
  int laps = 0;
  uint32_t raceTimeMs = 0;
  uint32_t bestLapMs = 0;
  // The results' finish time: the car's own at the line, or for a car still
  // racing at the close the time its remaining distance takes at its average
  // speed so far; 0 when the results told none.
  uint32_t finishTimeMs = 0;
  int wrecks = 0;
  int respawns = 0;  // paid resets, each one of the event's respawns
  int resets = 0;    // free resets, which cost no respawn
  // The tick on which the car was seen over the line; 0 when it was not.
  // A network race's lines are its server's, and so are their ticks
  // (counted from the match's synchronisation, the first being 1).
  uint64_t finishTick = 0;
};

struct TestRunResults {
  uint32_t seed = 0;
  // The race's simulated ticks; a network race that closed counts its
  // server's, to the tick its rules closed it.
  uint64_t ticks = 0;
  // The engine's tick (counted from its synchronisation) the race's first
  // hashed tick ran on.
  uint64_t firstTick = 0;
  double simulatedSeconds = 0.0;
  double wallSeconds = 0.0;
  // The race alone: from the in-race state to the results (the whole run's
  // wall time also holds start-up, the legal screen and loading).
  double raceSeconds = 0.0;
  bool finished = false;
  std::vector<TestRunCarResult> cars;
  // One hash per simulated tick, in tick order.
  std::vector<uint64_t> tickHashes;
  // With a hash log: its text, a line per tick.
  std::string hashLog;
  // With part timing: the frame loop's wall seconds from the race's start
  // to its end, and each part's hook seconds in that span (the rest went
  // to the engine's frame, loading and waiting).
  double loopSeconds = 0.0;
  std::vector<std::pair<std::string, double>> parts;
  // Why the race's results were taken: the race closed (its results state),
  // or the run stopped it at its tick or wall-clock limit, or the run ended
  // before it had any (cars empty).
  enum class Stop { Closed, TickLimit, WallLimit };
  Stop stop = Stop::Closed;
  // A derby's event (game modes 4 to 6): the last car in wins; no one crosses
  // a line.
  bool derby = false;
  // The frames the server was handed from the race's synchronisation (with
  // a journal to write or replay), and with a replay, the frames played from
  // it and how many of the client's own differed from them.
  std::vector<KENGINE::RaceJournal::Frame> journalFrames;
  uint32_t replayedFrames = 0;
  uint32_t replayMismatches = 0;
  int32_t firstReplayMismatch = -1;

  double Ratio() const { return wallSeconds > 0.0 ? simulatedSeconds / wallSeconds : 0.0; }
  double RaceRatio() const { return raceSeconds > 0.0 ? simulatedSeconds / raceSeconds : 0.0; }
};

// What happened in the race, in a few words, as the run's summary and the
// results' "Outcome" say it: "all 8 cars finished", "6 cars finished, 2
// eliminated", "derby won by Car3, 3 cars eliminated", "stopped at the tick
// limit", "not finished within the wall-clock limit", "not run".
std::string TestRunOutcome(const TestRunResults& results);
// The exit code the race alone calls for: 1 when it did not close by itself
// or at the tick limit (the wall-clock limit, a run that ended before the
// results), else 0; a car out of the race is a result.
int TestRunExitCode(const TestRunResults& results);
// The run's summary line of one race's results, the ratio of simulated to
// wall time with three significant digits (0.0412x, 21.9x).
std::string TestRunSummary(const TestRunResults& results, const std::string& where);

// The results as an XML property database: a "TestRun.Run" table with the
// run's figures and the tick hashes (hexadecimal texts), and one table per
// car in result order, named after the car ("TestRun.Cars.Car2" holds the
// line of the car named "Car2"; a name that is no plain name gives the
// line's number instead).
std::string FormatTestRunResults(const TestRunResults& results);
// Writes the database whole through the atomic save (relative to the user
// folder); false with the reason in `error`, the old file kept.
bool SaveTestRunResults(const TestRunResults& results, const char* fileName, std::string* error);

// Where race `race` (from 0) of a run writes its results: the first to the
// file asked for, a later one to the same name with ".raceN" (N from 2)
// before its extension ("runs/ci.xml" -> "runs/ci.race2.xml").
std::string TestRunResultsFileName(const std::string& fileName, std::size_t race);
// Where the frame of racing tick `tick` is written, beside the results file
// `resultsFile` of that race: "runs/ci.xml" -> "runs/ci-tick40.png".
std::string TestRunScreenshotFileName(const std::string& resultsFile, int tick);

// FNV-1a over bytes, chained from `hash`; the per-tick state hash is built
// from it.
uint64_t TestRunHashBytes(uint64_t hash, const void* data, std::size_t size);
constexpr uint64_t kTestRunHashSeed = 14695981039346656037ull;

// Seeds the calling thread's simulation generators (the twister and the
// small multiplicative one) from a test run's seed.
void TestRunSeedThreadRandom(uint32_t seed);
