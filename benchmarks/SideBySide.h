#pragma once
// Times the project and its peer on the same input in the same iteration,
// alternating which side goes first so both see the same cache and heap
// state, and reports both times per item and their ratio (project / peer).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace BENCH {

class SideBySide {
 public:
  explicit SideBySide(benchmark::State& state) : state_(state) {}

  // Runs both sides once; the side that goes first alternates.
  template <class Project, class Peer>
  void Run(Project&& project, Peer&& peer) {
    if (round_++ & 1u) {
      peer_ += Time(peer);
      project_ += Time(project);
    } else {
      project_ += Time(project);
      peer_ += Time(peer);
    }
  }

  // Adds a measured pair from elsewhere (for instance from worker threads).
  void Add(double projectNs, double peerNs) {
    project_ += projectNs;
    peer_ += peerNs;
    ++round_;
  }

  // Sets the counters; items is the work of one side in one Run.
  // The times are in nanoseconds per item; `unit` names them when items is
  // not a count of things (1e6 items: milliseconds per run); `first` names
  // the side measured against the peer, `peer` the peer (a peer other than
  // "peer" names its ratio "<peer>_ratio", so one benchmark can report two).
  void Report(double items, const char* unit = "ns", const char* first = "project", const char* peer = "peer") {
    const double runs = static_cast<double>(round_ ? round_ : 1);
    const std::string peerName(peer);
    // Averaged, not summed, when the benchmark runs on several threads.
    state_.counters[std::string(first) + "_" + unit] =
        benchmark::Counter(project_ / runs / items, benchmark::Counter::kAvgThreads);
    state_.counters[peerName + "_" + unit] = benchmark::Counter(peer_ / runs / items, benchmark::Counter::kAvgThreads);
    state_.counters[peerName == "peer" ? std::string("ratio") : peerName + "_ratio"] =
        benchmark::Counter(peer_ > 0 ? project_ / peer_ : 0.0, benchmark::Counter::kAvgThreads);
  }

 private:
  template <class F>
  static double Time(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }

  benchmark::State& state_;
  std::uint64_t round_ = 0;
  double project_ = 0;
  double peer_ = 0;
};

}  // namespace BENCH
