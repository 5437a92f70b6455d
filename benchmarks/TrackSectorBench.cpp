// The per-tick sector tracking of eight cars (MarkVisited, then FindSector
// with the last sector as hint) against a plain scan of every sector doing
// the same (mark the sectors holding the point, pick the one nearest in
// height), on a loop of 5,000 sectors and on a course the size of the
// sample's (32 main sectors and a bypass of 7). The course's build time
// (routes, tree, racing-line relaxation) is reported beside.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kgame/track/SectorManager.h"

namespace {

using KCORE::Vector3;
using KGAME::RouteSector;

// One scene's records in memory: a main route and an optional bypass.
struct TrackBenchScene {
  std::deque<std::vector<KVISUAL::RouteSectorRecord>> points;
  std::vector<KVISUAL::RouteRecord> routes;
  KVISUAL::SceneRecord scene{};

  void Add(const std::vector<std::pair<Vector3, Vector3>>& edges, int start, int end) {
    auto& list = points.emplace_back();
    for (const auto& e : edges) {
      KVISUAL::RouteSectorRecord r{};
      r.leftBorder[0] = e.first.x;
      r.leftBorder[1] = e.first.y;
      r.leftBorder[2] = e.first.z;
      r.rightBorder[0] = e.second.x;
      r.rightBorder[1] = e.second.y;
      r.rightBorder[2] = e.second.z;
      r.safeBorders[0] = 0.05f;
      r.safeBorders[1] = 0.95f;
      r.racelineBorders[0] = 0.1f;
      r.racelineBorders[1] = 0.9f;
      list.push_back(r);
    }
    KVISUAL::RouteRecord route{};
    route.mainrouteStart = start;
    route.mainrouteEnd = end;
    routes.push_back(route);
  }
  const KVISUAL::SceneRecord* Get() {
    for (size_t i = 0; i < routes.size(); ++i) {
      routes[i].sectors.count = static_cast<uint32_t>(points[i].size());
      routes[i].sectors.data = points[i].data();
    }
    scene.airoutes.count = static_cast<uint32_t>(routes.size());
    scene.airoutes.data = routes.data();
    return &scene;
  }
};

// A circle of n sectors 4 units long and 10 wide.
std::vector<std::pair<Vector3, Vector3>> TrackBenchCircle(int n) {
  const float radius = 4.0f * static_cast<float>(n) / 6.2831853f;
  std::vector<std::pair<Vector3, Vector3>> edges;
  for (int i = 0; i <= n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i % n) / static_cast<float>(n);
    const Vector3 dir(std::cos(a), 0.0f, std::sin(a));
    edges.emplace_back(dir * (radius - 5.0f), dir * (radius + 5.0f));
  }
  return edges;
}

// The sample's shape: a square loop with diagonal corners, seven points a
// side, and a bypass beside its west side.
void TrackBenchSample(TrackBenchScene& scene) {
  std::vector<std::pair<Vector3, Vector3>> loop;
  for (int side = 0; side < 4; ++side) {
    auto turn = [side](Vector3 v) {
      for (int k = 0; k < side; ++k) v = Vector3(-v.z, v.y, v.x);
      return v;
    };
    loop.emplace_back(turn(Vector3(-70, 0, -70)), turn(Vector3(-80, 0, -80)));
    for (int x = -60; x <= 60; x += 20)
      loop.emplace_back(turn(Vector3(static_cast<float>(x), 0, -70)), turn(Vector3(static_cast<float>(x), 0, -80)));
  }
  loop.push_back(loop.front());
  scene.Add(loop, 0, 0);
  std::vector<std::pair<Vector3, Vector3>> bypass = {{Vector3(-70, 0, 40), Vector3(-80, 0, 40)}};
  for (int z = 30; z >= -30; z -= 15)
    bypass.emplace_back(Vector3(-88, 0, static_cast<float>(z)), Vector3(-96, 0, static_cast<float>(z)));
  bypass.emplace_back(Vector3(-70, 0, -40), Vector3(-80, 0, -40));
  scene.Add(bypass, 26, 30);
}

// The plain scan: every sector tested for the point.
RouteSector* TrackBenchScan(KGAME::SectorManager& sectors, const Vector3& p) {
  RouteSector* best = nullptr;
  float gap = 0.0f;
  for (int32_t r = 0; r < sectors.GetRouteCount(); ++r) {
    for (RouteSector& s : sectors.GetRoute(r).sectors) {
      if (!s.Contains(p)) continue;
      const float d = std::fabs(p.y - s.left.y);
      if (std::fabs(d) <= 5.0f && !s.visited) {
        s.visited = 1;
        ++s.route->visitCounter;
      }
      if (d > 200.0f) continue;
      if (!best || (s.route->index == 0 && best->route->index != 0) ||
          (d < gap && (s.route->index == 0) == (best->route->index == 0))) {
        best = &s;
        gap = d;
      }
    }
  }
  return best;
}

void BM_TrackSectorsForEightCarsVsPlainScan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // A route holds at most 256 points: the circle comes in pieces of 250
  // sectors, chained by their ends.
  std::deque<TrackBenchScene> scenes;
  if (n > 0) {
    const std::vector<std::pair<Vector3, Vector3>> circle = TrackBenchCircle(n);
    for (int from = 0; from < n; from += 250) {
      const int to = std::min(from + 250, n);
      scenes.emplace_back().Add({circle.begin() + from, circle.begin() + to + 1}, 0, 0);
    }
  } else {
    TrackBenchSample(scenes.emplace_back());
  }
  KGAME::PieceBuilder builder(nullptr);
  for (TrackBenchScene& scene : scenes) {
    if (!builder.AddScene(scene.Get(), "bench", KCORE::Matrix4(), &scene == &scenes.front() ? 1u : 0u)) {
      state.SkipWithError(builder.Error().c_str());
      return;
    }
  }
  const std::vector<KGAME::TrackPiece> chain = builder.Chain();
  KGAME::SectorManager sectors;
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  if (!sectors.Build(chain.data(), static_cast<int>(chain.size()), nullptr, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // Eight cars spread along the main route, each moving 0.6 units a tick
  // along its racing line.
  const KGAME::RouteSectorArray& main = sectors.GetMainRoute();
  struct Car {
    int sector;
    float t;
    RouteSector* hint;
  };
  std::vector<Car> cars;
  for (int c = 0; c < 8; ++c) cars.push_back({c * main.Count() / 8, 0.3f, nullptr});
  auto position = [&](const Car& car) {
    const RouteSector& s = *main.At(car.sector);
    Vector3 p = s.racelinePoint + (s.next->racelinePoint - s.racelinePoint) * car.t;
    p.y += 0.5f;
    return p;
  };
  auto advance = [&](Car& car) {
    car.t += 0.6f / main.At(car.sector)->length;
    while (car.t >= 1.0f) {
      car.t -= 1.0f;
      car.sector = (car.sector + 1) % main.Count();
    }
  };
  const int ticks = 64;
  int misses = 0;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    std::vector<Car> start = cars;
    compare.Run(
        [&] {
          std::vector<Car> moving = start;
          for (int t = 0; t < ticks; ++t) {
            for (Car& car : moving) {
              const Vector3 p = position(car);
              sectors.MarkVisited(p);
              car.hint = sectors.FindSector(p, car.hint);
              misses += car.hint == nullptr;
              advance(car);
            }
          }
          benchmark::DoNotOptimize(moving.data());
        },
        [&] {
          std::vector<Car> moving = start;
          for (int t = 0; t < ticks; ++t) {
            for (Car& car : moving) {
              car.hint = TrackBenchScan(sectors, position(car));
              misses += car.hint == nullptr;
              advance(car);
            }
          }
          benchmark::DoNotOptimize(moving.data());
        });
    sectors.ClearVisits();
    for (int t = 0; t < ticks; ++t)
      for (Car& car : cars) advance(car);
  }
  compare.Report(8.0 * ticks, "ns", "tree", "scan");
  state.counters["sectors"] = static_cast<double>(sectors.GetSectorCount());
  state.counters["build_ms"] = buildMs;
  state.counters["misses"] = misses;
}
BENCHMARK(BM_TrackSectorsForEightCarsVsPlainScan)->Arg(5000)->Arg(0)->ArgName("sectors(0=sample)");

}  // namespace
