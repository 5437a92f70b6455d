// The whole program's test race ("-testrun"): eight AI cars on the sample
// track, rendering off (run mode 1), fast time, the process pinned to one
// core. Reports simulated seconds per wall second ("x_real_time", the goal
// is at least 20) from the run's own results file, and beside it the peer:
// the same field driven by the headless race command ("-race", no game
// flow, the test driver at every wheel) for as many laps, both timed by the
// wall clock from start to exit ("ratio" = test run / peer).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "SideBySide.h"

namespace {

std::string TestRunBenchValue(const std::string& text, const char* name) {
  const std::string key = std::string("name=\"") + name + "\"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find("<Value>", at);
  const std::size_t close = text.find("</Value>", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return text.substr(open + 7, close - open - 7);
}

// Runs a shell command with the program pinned to one core where taskset
// exists; the exit status, -1 when it could not run.
int TestRunBenchRun(const std::string& command) {
  const std::string pinned =
      "if command -v taskset >/dev/null 2>&1; then taskset -c 0 " + command + "; else " + command + "; fi";
  const int status = std::system(pinned.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

void BM_TestRunRace(benchmark::State& state) {
  const int laps = static_cast<int>(state.range(0));
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("testrun-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const std::string file = (home / "testrun.xml").string();
  {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"TestRun.xml\" version=\"1.0\">\n"
           "<PropertyTable path=\"TestRun\">\n"
           "<Property name=\"AIPlayers\" type=\"PROPERTY_INT\"><Value>8</Value></Property>\n"
           "<Property name=\"Laps\" type=\"PROPERTY_INT\"><Value>"
        << laps
        << "</Value></Property>\n"
           "<Property name=\"RunMode\" type=\"PROPERTY_INT\"><Value>1</Value></Property>\n"
           "<Property name=\"FastTime\" type=\"PROPERTY_BOOL\"><Value>1</Value></Property>\n"
           "<Property name=\"ResultsFile\" type=\"PROPERTY_POOLSTRING\"><Value>bench.xml</Value></Property>\n"
           "</PropertyTable>\n</PropertyDatabase>\n";
  }
  const std::string env = "cd '" KLIB_ROOT_DIR "' && XDG_DATA_HOME='" + home.string() +
                          "' SDL_VIDEODRIVER=offscreen ";
  const std::string program = "'" KLIB_DERBY_PROGRAM "'";
  BENCH::SideBySide sides(state);
  double simulated = 0.0;
  double wall = 0.0;
  bool failed = false;
  for (auto _ : state) {
    sides.Run(
        [&] {
          if (TestRunBenchRun(env + program + " -testrun '" + file + "' >/dev/null 2>&1") != 0) failed = true;
        },
        [&] {
          TestRunBenchRun(env + program + " -race -race_cars 8 -race_laps " + std::to_string(laps) +
                          " >/dev/null 2>&1");
        });
    std::string found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (entry.path().filename() == "bench.xml") found = entry.path().string();
    }
    std::ifstream in(found);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    simulated += std::atof(TestRunBenchValue(text, "SimulatedSeconds").c_str());
    wall += std::atof(TestRunBenchValue(text, "WallSeconds").c_str());
  }
  if (failed) state.SkipWithError("the test run did not finish its race");
  sides.Report(1e6, "ms", "testrun", "race_command");
  state.counters["simulated_s"] = simulated / static_cast<double>(state.iterations());
  state.counters["x_real_time"] = wall > 0.0 ? simulated / wall : 0.0;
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
