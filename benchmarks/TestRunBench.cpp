// The whole program's test race ("-testrun"): eight cars on the sample
// track (car 0 the human seat, all driven by the AI), rendering off (run
// mode 1), fast time, the process pinned to one core. Reports simulated
// seconds per wall second ("x_real_time", the goal is at least 20) from the
// run's own results file, and beside it the peer: the same field over as
// many laps in the library's headless race (no game flow, the pure-pursuit
// test driver at every wheel) on the same core, in this process, from
// loading the level to the results ("ratio" = test run / peer). One more run
// with the engine's per-part timing on gives each part's share of the race's
// frame loop ("share_<part>"; "share_engine" is the rest: the engine's frame,
// the server's ticks outside the hooks, loading and waiting), kept out of
// the timed runs so the timing's own cost does not enter the ratio.

#include "ResultsFileValue.h"
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SampleGameData.h"
#include "SideBySide.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

// A value of the results' "TestRun.Parts" table; empty when absent.
std::string TestRunBenchPartValue(const std::string& text, const char* name) {
  const std::size_t table = text.find("path=\"TestRun.Parts\"");
  if (table == std::string::npos) return "";
  const std::size_t end = text.find("</PropertyTable>", table);
  return ResultsFileValue(text.substr(table, end == std::string::npos ? std::string::npos : end - table), name);
}

// The part names the test run writes, in its order.
constexpr const char* kTestRunBenchParts[] = {"Physics", "Cars",    "AI",        "Rules", "Damage", "Effects",
                                               "Particles", "Traffic", "Boost",   "Cameras", "Rendering", "Audio",
                                               "Level",   "Flow",    "Other"};

std::string TestRunBenchReadResults(const std::filesystem::path& home, const char* fileName) {
  std::string found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (entry.path().filename() == fileName) found = entry.path().string();
  }
  std::ifstream in(found);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program (its command line, `vars` set in its environment) from
// the repository's folder, pinned to one core where taskset exists; the
// exit status, -1 when it could not run.
int TestRunBenchRun(const std::string& vars, const std::string& command) {
  const std::string pinned = "cd '" KLIB_ROOT_DIR "' && if command -v taskset >/dev/null 2>&1; then env " + vars +
                             " taskset -c 0 " + command + "; else env " + vars + " " + command + "; fi";
  const int status = std::system(pinned.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// The peer: the sample level loaded and the race of `cars` over `laps` run
// by the library's headless race, on core 0 as the program is; false when
// the race did not finish.
bool TestRunBenchHeadlessRace(int cars, int laps) {
  cpu_set_t before;
  const bool pinned = sched_getaffinity(0, sizeof before, &before) == 0;
  if (pinned) {
    cpu_set_t core;
    CPU_ZERO(&core);
    CPU_SET(0, &core);
    sched_setaffinity(0, sizeof core, &core);
  }
  bool finished = false;
  {
    bench_data::SampleLevelGeometry geometry;
    std::unique_ptr<KCORE::LiteDbImage> database = bench_data::SampleGameDatabase();
    kvisual_test::RootedRecordFiles files(kvisual_test::SampleRoot());
    KCORE::PropertyPool pool("race");
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      KC::World world;
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KGAME::Track track(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
      track.SetWorld(&world);
      KVISUAL::SceneEntry entry;
      entry.scene = "data/levels/sample/sample.scne";
      if (geometry.Ok() && database && track.LoadScenes(&entry, 1) && track.BuildCourse()) {
        KGAME::HeadlessRaceOptions options;
        options.cars = cars;
        options.laps = laps;
        const KGAME::HeadlessRaceResult result =
            KGAME::RunHeadlessRace(options, database->GetRoot(), &world, &track);
        finished = result.ok && result.raceFinished;
      }
    }
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  if (pinned) sched_setaffinity(0, sizeof before, &before);
  return finished;
}

void BM_TestRunRace(benchmark::State& state) {
  const int laps = static_cast<int>(state.range(0));
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("testrun-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const std::string file = (home / "testrun.xml").string();
  const std::string timedFile = (home / "testrun-parts.xml").string();
  for (const bool partTiming : {false, true}) {
    std::ofstream out(partTiming ? timedFile : file);
    out << "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"TestRun.xml\" version=\"1.0\">\n"
           "<PropertyTable path=\"TestRun\">\n"
           "<Property name=\"AIPlayers\" type=\"PROPERTY_INT\"><Value>8</Value></Property>\n"
           "<Property name=\"Laps\" type=\"PROPERTY_INT\"><Value>"
        << laps
        << "</Value></Property>\n"
           "<Property name=\"RunMode\" type=\"PROPERTY_INT\"><Value>1</Value></Property>\n"
           "<Property name=\"FastTime\" type=\"PROPERTY_BOOL\"><Value>1</Value></Property>\n"
           "<Property name=\"PartTiming\" type=\"PROPERTY_BOOL\"><Value>"
        << (partTiming ? 1 : 0)
        << "</Value></Property>\n"
           "<Property name=\"ResultsFile\" type=\"PROPERTY_POOLSTRING\"><Value>"
        << (partTiming ? "bench-parts.xml" : "bench.xml")
        << "</Value></Property>\n"
           "</PropertyTable>\n</PropertyDatabase>\n";
  }
  const std::string env = "XDG_DATA_HOME='" + home.string() +
                          "' SDL_VIDEODRIVER=offscreen ";
  const std::string program = "'" KLIB_DERBY_PROGRAM "'";
  BENCH::SideBySide sides(state);
  double simulated = 0.0;
  double wall = 0.0;
  double race = 0.0;
  bool failed = false;
  bool peerFailed = false;
  for (auto _ : state) {
    sides.Run(
        [&] {
          if (TestRunBenchRun(env, program + " -testrun '" + file + "' >/dev/null 2>&1") != 0) failed = true;
        },
        [&] {
          if (!TestRunBenchHeadlessRace(8, laps)) peerFailed = true;
        });
    const std::string text = TestRunBenchReadResults(home, "bench.xml");
    simulated += std::atof(ResultsFileValue(text, "SimulatedSeconds").c_str());
    wall += std::atof(ResultsFileValue(text, "WallSeconds").c_str());
    race += std::atof(ResultsFileValue(text, "RaceSeconds").c_str());
  }
  if (failed) state.SkipWithError("the test run did not finish its race");
  if (peerFailed) state.SkipWithError("the headless race did not finish");
  sides.Report(1e6, "ms", "testrun", "headless_race");
  state.counters["simulated_s"] = simulated / static_cast<double>(state.iterations());
  // The whole process (start-up, legal screen, loading and the race), and
  // the race alone.
  state.counters["x_real_time"] = wall > 0.0 ? simulated / wall : 0.0;
  state.counters["x_real_time_race"] = race > 0.0 ? simulated / race : 0.0;
  // The shares, from one run with the timing on.
  if (TestRunBenchRun(env, program + " -testrun '" + timedFile + "' >/dev/null 2>&1") == 0) {
    const std::string text = TestRunBenchReadResults(home, "bench-parts.xml");
    const double loop = std::atof(TestRunBenchPartValue(text, "LoopSeconds").c_str());
    if (loop > 0.0) {
      double timed = 0.0;
      for (const char* part : kTestRunBenchParts) {
        const double seconds = std::atof(TestRunBenchPartValue(text, part).c_str());
        timed += seconds;
        std::string counter = std::string("share_") + part;
        for (char& c : counter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        state.counters[counter] = seconds / loop;
      }
      state.counters["share_engine"] = 1.0 - timed / loop;
    }
  }
  std::filesystem::remove_all(home);
}

}  // namespace

namespace {

// Three laps are the measurement; the brief run of every benchmark (the
// test command's "--benchmark_min_time=0.01") races one.
bool TestRunBenchIsBrief() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return line.find("--benchmark_min_time=0.01") != std::string::npos;
}

const bool kTestRunBenchRegistered = [] {
  auto* bench = benchmark::RegisterBenchmark("BM_TestRunRace", &BM_TestRunRace);
  bench->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
  if (!TestRunBenchIsBrief()) bench->Arg(3);
  return true;
}();

}  // namespace
