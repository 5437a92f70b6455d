// A race course built from fuzzed scene route records: AI routes and their
// points (any counts, indices and coordinates), start points, checkpoints
// and sub-scenes naming each other, instanced by a few placements. A bad
// scene is refused with a reason naming it; a course that is built must be
// safe to query as the cars query it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kgame/track/CourseRecords.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/TrackGates.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

class TrackFuzzBytes {
 public:
  TrackFuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool More() const { return at_ < size_; }
  // Mostly small coordinates on a grid; now and then a raw float.
  float Coordinate() {
    const uint8_t kind = Byte();
    if (kind == 0xff) {
      float f;
      uint8_t raw[4] = {Byte(), Byte(), Byte(), Byte()};
      std::memcpy(&f, raw, 4);
      return f;
    }
    return static_cast<float>(static_cast<int8_t>(Byte())) * 2.0f + static_cast<float>(kind & 7) * 0.25f;
  }
  float Fraction() {
    const uint8_t b = Byte();
    return b == 0xff ? NAN : static_cast<float>(b) / 200.0f - 0.1f;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  TrackFuzzBytes in(data, size);
  const int sceneCount = 1 + in.Byte() % 4;
  std::vector<std::unique_ptr<tracktest::CourseScene>> scenes;
  for (int i = 0; i < sceneCount; ++i) scenes.push_back(std::make_unique<tracktest::CourseScene>());
  tracktest::CourseRegistry().clear();
  for (auto& scene : scenes) tracktest::CourseRegistry().push_back(scene.get());
  for (auto& scene : scenes) {
    const int routes = in.Byte() % 6;
    for (int r = 0; r < routes; ++r) {
      const uint8_t countByte = in.Byte();
      const int points = countByte == 0xff ? 257 : countByte % 40;
      std::vector<tracktest::CoursePoint> list;
      Vector3 at(in.Coordinate(), in.Coordinate(), in.Coordinate());
      for (int k = 0; k < points; ++k) {
        tracktest::CoursePoint p;
        // Walk on from the last point so that many sectors have a shape.
        at = at + Vector3(in.Coordinate() * 0.25f, 0.0f, 4.0f + in.Coordinate() * 0.1f);
        p.left = at;
        p.right = at + Vector3(in.Coordinate() * 0.25f, in.Coordinate() * 0.05f, in.Coordinate() * 0.1f);
        p.safe[0] = in.Fraction();
        p.safe[1] = in.Fraction();
        p.race[0] = in.Fraction();
        p.race[1] = in.Fraction();
        list.push_back(p);
      }
      const int start = static_cast<int8_t>(in.Byte()) % 48;
      const int end = (in.Byte() & 1) ? start : static_cast<int8_t>(in.Byte()) % 48;
      scene->AddRoute(list, start, end, (in.Byte() & 1) ? "bridge" : "");
    }
    for (int k = in.Byte() % 40; k > 0; --k) {
      Matrix4 m;
      m.SetTranslation(Vector3(in.Coordinate(), 0, in.Coordinate()));
      scene->AddStart(m);
    }
    for (int k = in.Byte() % 40; k > 0; --k)
      scene->AddGate(Vector3(in.Coordinate(), 0, in.Coordinate()), Vector3(in.Coordinate(), 0, in.Coordinate()));
    for (int k = in.Byte() % 4; k > 0; --k) {
      Matrix4 m;
      m.SetTranslation(Vector3(in.Coordinate(), in.Coordinate(), in.Coordinate()));
      scene->AddSub(in.Byte() % (sceneCount + 1), m, in.Byte() & 1);
    }
  }

  KGAME::PieceBuilder builder(&tracktest::ResolveCourseScene);
  bool ok = true;
  for (int k = 1 + in.Byte() % 3; k > 0 && ok; --k) {
    Matrix4 m;
    m.SetTranslation(Vector3(in.Coordinate(), 0, in.Coordinate()));
    ok = builder.AddScene(scenes[in.Byte() % scenes.size()]->Get(), "data/fuzz/course.scne", m, 0);
  }
  if (!ok) {
    // Refusals name the scene.
    if (builder.Error().find("data/fuzz/course.scne") == std::string::npos) std::abort();
    tracktest::CourseRegistry().clear();
    return 0;
  }
  const std::vector<KGAME::TrackPiece> chain = builder.Chain();
  int points = 0;
  for (const KGAME::TrackPiece& piece : chain) points += piece.MainPointCount();
  // The racing-line relaxation is the build's cost (2000 passes over the
  // main route): keep each run short.
  if (points > 3000) {
    tracktest::CourseRegistry().clear();
    return 0;
  }
  KGAME::SectorManager sectors;
  KGAME::StartpointManager starts;
  KGAME::CheckpointManager gates;
  std::string error;
  const int n = static_cast<int>(chain.size());
  if (sectors.Build(chain.data(), n, nullptr, &error) && starts.Build(chain.data(), n, &error) &&
      gates.Build(chain.data(), n, sectors, &error)) {
    // Query as the cars do: every raceline point and a few around it.
    KGAME::RouteSector* hint = nullptr;
    for (int32_t r = 0; r < sectors.GetRouteCount(); ++r) {
      for (KGAME::RouteSector& s : sectors.GetRoute(r).sectors) {
        sectors.MarkVisited(s.racelinePoint);
        hint = sectors.FindSector(s.racelinePoint, hint);
        if (hint && !hint->Contains(s.racelinePoint)) std::abort();
        volatile float v = s.RacelinePointAt(0.5f).x + s.LateralPoint(0.5f, 0.5f).z + s.CurveRadius(15.0f, nullptr);
        (void)v;
        if (s.next == nullptr || s.previous == nullptr || s.route == nullptr) std::abort();
      }
    }
    if (sectors.GetMainRoute().visitCounter > sectors.GetMainRoute().Count()) std::abort();
    KGAME::TrackObstacle box;
    box.halfExtents = Vector3(2, 1, 2);
    sectors.ApplyEditorObjects(&box, 1);
    sectors.MarkBlockedSectors(&box, 1);
  } else if (error.empty()) {
    std::abort();  // a refusal without a reason
  }
  tracktest::CourseRegistry().clear();
  return 0;
}
