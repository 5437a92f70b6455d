// The whole program's network race ("-testrun" with a host and a joiner):
// two copies race each other through the loopback relay (nothing lost or
// delayed: the race's own pace is measured, not the link's), rendering off
// (run mode 1), paced by the lockstep ("NetFastTime"). No copy is pinned to
// a core: a copy's network thread would wait behind its own main loop.
// Reports each copy's simulated seconds per wall second ("x_real_time_host",
// "x_real_time_join": from the program's start-up to its results; the goal
// is at least 10; "..._process" over the copy's whole life, launch to exit;
// "..._race" the race alone) and beside them the plain peer, run in the same
// iteration: the single-player race of the same cars and laps on fast time
// ("x_real_time_plain"; "plain_race_ratio" = the pair of copies' wall time
// over the single one's). The bytes each player sent, with IP and UDP, as
// the relay counted them: per wall second ("bytes_per_s_host", "..._join")
// and per simulated second ("bytes_per_race_s_...", what a player sends in a
// second of the race as it is played). The two copies' servers must have
// been handed the same frames ("frames_agreed" of them), else the benchmark
// fails (a copy voted out, as one too starved to answer for 2 s is, says
// so).

#include "ResultsFileValue.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SideBySide.h"

#if defined(KLIB_UDP_RELAY_PROGRAM)

namespace {

std::string NetworkRaceBenchRead(const std::filesystem::path& home, const char* fileName) {
  std::string found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home, ignored)) {
    if (entry.path().filename() == fileName) found = entry.path().string();
  }
  if (found.empty()) return "";
  std::ifstream in(found);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string NetworkRaceBenchProperty(const char* name, const char* type, const std::string& value) {
  return std::string("<Property name=\"") + name + "\" type=\"PROPERTY_" + type + "\"><Value>" + value +
         "</Value></Property>\n";
}

void NetworkRaceBenchWrite(const std::filesystem::path& file, int cars, int laps, const std::string& results,
                           const std::string& more) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"TestRun.xml\" version=\"1.0\">\n"
         "<PropertyTable path=\"TestRun\">\n"
      << NetworkRaceBenchProperty("AIPlayers", "INT", std::to_string(cars))
      << NetworkRaceBenchProperty("Laps", "INT", std::to_string(laps))
      << NetworkRaceBenchProperty("Seed", "INT", "7") << NetworkRaceBenchProperty("RunMode", "INT", "1")
      << NetworkRaceBenchProperty("WallLimitSeconds", "FLOAT", "600")
      << NetworkRaceBenchProperty("ResultsFile", "POOLSTRING", results) << more
      << "</PropertyTable>\n</PropertyDatabase>\n";
}

// The seconds a results file gives: simulated, the whole process's wall
// time, the race's alone.
struct NetworkRaceBenchTimes {
  double simulated = 0.0;
  double wall = 0.0;
  double race = 0.0;
  void Add(const std::string& text) {
    simulated += std::atof(ResultsFileValue(text, "SimulatedSeconds").c_str());
    wall += std::atof(ResultsFileValue(text, "WallSeconds").c_str());
    race += std::atof(ResultsFileValue(text, "RaceSeconds").c_str());
  }
};

// A loopback UDP port nobody holds now, below the range the system hands
// out for port 0 (one from that range may go to any new socket meanwhile).
int NetworkRaceBenchFreePort() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = 20000 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u + attempt * 104729u) % 12000u);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 20000;
}

int NetworkRaceBenchShell(const std::string& script) {
  const int status = std::system(("bash '" + script + "'").c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

void BM_NetworkRace(benchmark::State& state) {
  const int laps = static_cast<int>(state.range(0));
  const int cars = 4;
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("netrace-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const int port = NetworkRaceBenchFreePort();
  const std::string session = std::to_string(1000 + ::getpid() % 60000);
  const std::string fast = NetworkRaceBenchProperty("NetFastTime", "INT", "1") +
                           NetworkRaceBenchProperty("NetSession", "INT", session) +
                           NetworkRaceBenchProperty("NetWaitSeconds", "FLOAT", "60");
  NetworkRaceBenchWrite(home / "host.xml", cars, laps, "net-host.xml",
                        fast + NetworkRaceBenchProperty("HashLogFile", "POOLSTRING", "net-host.log") +
                            NetworkRaceBenchProperty("NetHostPort", "INT", std::to_string(port)) +
                            NetworkRaceBenchProperty("NetPlayers", "INT", "2"));
  // The joiner's address is the relay's, known once it runs: filled in there.
  NetworkRaceBenchWrite(home / "join.xml", cars, laps, "net-join.xml",
                        fast + NetworkRaceBenchProperty("HashLogFile", "POOLSTRING", "net-join.log") +
                            NetworkRaceBenchProperty("NetJoin", "POOLSTRING", "127.0.0.1:FRONT"));
  NetworkRaceBenchWrite(home / "plain.xml", cars, laps, "plain-results.xml",
                        NetworkRaceBenchProperty("FastTime", "BOOL", "1"));
  const std::string h = home.string();
  {
    std::ofstream out(home / "network.sh");
    out << "cd '" KLIB_ROOT_DIR "' || exit 1\n"
           "export SDL_VIDEODRIVER=offscreen\n"
           "h='" << h << "'\n"
           "'" KLIB_UDP_RELAY_PROGRAM "' " << port << " 0 0 0 11 900 >\"$h/relay.out\" 2>&1 &\n"
           "relay=$!\n"
           "for _ in $(seq 100); do grep -q '^relay [0-9]' \"$h/relay.out\" && break; sleep 0.1; done\n"
           "front=$(awk '/^relay [0-9]/ { print $2; exit }' \"$h/relay.out\")\n"
           "[ -n \"$front\" ] || { kill $relay; exit 1; }\n"
           "sed -i \"s/FRONT/$front/\" \"$h/join.xml\"\n"
           "mkdir -p \"$h/user-host\" \"$h/user-join\"\n"
           // Each copy's whole life, from its start to its exit, in
           // nanoseconds: the results file's wall time begins once the
           // program has started.
           "copy() { local s=$(date +%s%N) c=0; XDG_DATA_HOME=\"$h/user-$1\" "
        << "'" KLIB_DERBY_PROGRAM "' -testrun \"$h/$1.xml\" >\"$h/$1.out\" 2>&1 || c=$?; "
           "echo $(($(date +%s%N) - s)) >\"$h/$1.ns\"; return $c; }\n"
           "copy host &\n"
           "host=$!\n"
           "copy join &\n"
           "join=$!\n"
           "code=0\n"
           "wait $host || code=1\n"
           "wait $join || code=1\n"
           "kill $relay; wait $relay\n"
           "exit $code\n";
  }
  {
    std::ofstream out(home / "plain.sh");
    out << "cd '" KLIB_ROOT_DIR "' || exit 1\n"
           "mkdir -p '" << h << "/user-plain'\n"
           "SDL_VIDEODRIVER=offscreen XDG_DATA_HOME='" << h << "/user-plain' "
        << "'" KLIB_DERBY_PROGRAM "' -testrun '" << h << "/plain.xml' >'" << h
        << "/plain.out' 2>&1\n";
  }
  BENCH::SideBySide sides(state);
  NetworkRaceBenchTimes host, join, plain;
  double bytesHost = 0.0, bytesJoin = 0.0;
  bool failed = false, peerFailed = false, differ = false, voted = false;
  double frames = 0.0;
  double processHost = 0.0, processJoin = 0.0;
  for (auto _ : state) {
    sides.Run([&] { failed = NetworkRaceBenchShell((home / "network.sh").string()) != 0 || failed; },
              [&] { peerFailed = NetworkRaceBenchShell((home / "plain.sh").string()) != 0 || peerFailed; });
    host.Add(NetworkRaceBenchRead(home, "net-host.xml"));
    join.Add(NetworkRaceBenchRead(home, "net-join.xml"));
    for (auto [name, seconds] : {std::pair{"host.ns", &processHost}, std::pair{"join.ns", &processJoin}}) {
      std::ifstream in(home / name);
      double ns = 0.0;
      if (in >> ns) *seconds += ns * 1e-9;
    }
    plain.Add(NetworkRaceBenchRead(home, "plain-results.xml"));
    // Both servers were handed the same frames (the one that stopped later
    // ran a few more).
    for (const char* out : {"host.out", "join.out"}) {
      std::ifstream in(home / out);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("voted out") != std::string::npos) voted = true;
    }
    const std::string a = NetworkRaceBenchRead(home, "net-host.log.frames");
    const std::string b = NetworkRaceBenchRead(home, "net-join.log.frames");
    const std::size_t common = std::min(a.size(), b.size());
    if (common == 0 || a.compare(0, common, b, 0, common) != 0) differ = true;
    frames += static_cast<double>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), '\n'));
    // "relay received R forwarded F dropped D bytes <host's> <joiner's>"
    std::ifstream relay(home / "relay.out");
    for (std::string line; std::getline(relay, line);) {
      if (line.rfind("relay received", 0) != 0) continue;
      std::istringstream words(line.substr(line.find("bytes") + 5));
      double a = 0.0, b = 0.0;
      words >> a >> b;
      bytesHost += a;
      bytesJoin += b;
    }
  }
  // A failed run's files stay for a look.
  const std::string kept = " (its files in " + home.string() + ")";
  if (failed) state.SkipWithError(("the network race did not finish on both copies" + kept).c_str());
  if (peerFailed) state.SkipWithError(("the plain race did not finish" + kept).c_str());
  if (!failed && differ) {
    state.SkipWithError(((voted ? "a copy was voted out (silent for the history, about 2 s of wall time: a machine too "
                                  "loaded to run both), and the copies' frames parted"
                                : "the copies' servers were handed different frames") +
                         kept)
                            .c_str());
  }
  sides.Report(1e6, "ms", "network_race", "plain_race");
  const auto ratio = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
  state.counters["simulated_s"] = host.simulated / static_cast<double>(state.iterations());
  state.counters["frames_agreed"] = frames / static_cast<double>(state.iterations());
  state.counters["x_real_time_host"] = ratio(host.simulated, host.wall);
  state.counters["x_real_time_join"] = ratio(join.simulated, join.wall);
  state.counters["x_real_time_plain"] = ratio(plain.simulated, plain.wall);
  state.counters["x_real_time_host_process"] = ratio(host.simulated, processHost);
  state.counters["x_real_time_join_process"] = ratio(join.simulated, processJoin);
  state.counters["x_real_time_host_race"] = ratio(host.simulated, host.race);
  state.counters["x_real_time_join_race"] = ratio(join.simulated, join.race);
  state.counters["x_real_time_plain_race"] = ratio(plain.simulated, plain.race);
  state.counters["bytes_per_s_host"] = ratio(bytesHost, host.wall);
  state.counters["bytes_per_s_join"] = ratio(bytesJoin, join.wall);
  state.counters["bytes_per_race_s_host"] = ratio(bytesHost, host.simulated);
  state.counters["bytes_per_race_s_join"] = ratio(bytesJoin, join.simulated);
  if (!failed && !peerFailed && !differ) std::filesystem::remove_all(home);
}

// One lap is the brief run of every benchmark and the measurement.
const bool kNetworkRaceBenchRegistered = [] {
  benchmark::RegisterBenchmark("BM_NetworkRace", &BM_NetworkRace)
      ->Arg(1)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->UseRealTime();
  return true;
}();

}  // namespace

#endif
