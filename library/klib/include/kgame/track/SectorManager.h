#pragma once
// The routes of a race course and the box tree over their sectors: built
// from the chained pieces, it finds the sector that holds a point (the
// hint and its neighbours first, then the tree), marks visited sectors,
// and applies the editor's obstacles to the safe bands and reset flags.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/TrackPieces.h"

namespace KC {
class kpQuantizedDbvt;
}
namespace KCORE {
class LoadingLockerBase;
}
namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

// An editor obstacle: an oriented box (transform, centre offset, half extents).
struct TrackObstacle {
  KCORE::Matrix4 transform;
  KCORE::Vector3 centreOffset;
  KCORE::Vector3 halfExtents;
  uint32_t flags = 0;
};

// Where the sector manager takes the editor's obstacles from at every build:
// `fill` writes at most `maximum` records to `buffer` and answers how many.
// The context is the provider's own (the grabber); it also tells whose
// registration a slot holds.
struct ObstacleSource {
  int (*fill)(void* context, TrackObstacle* buffer, int maximum) = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return fill != nullptr; }
};

class SectorManager {
 public:
  static constexpr int kMaxQuery = 64;
  // Room offered to each obstacle source at a build.
  static constexpr int kMaxSourceObstacles = 2048;

  // The process-wide sources of AI obstacles (narrowing the safe bands) and
  // of reset obstacles (blocking resets); an empty source clears a slot.
  static void SetAIObstacleSource(const ObstacleSource& source);
  static void SetResetObstacleSource(const ObstacleSource& source);
  static ObstacleSource GetAIObstacleSource();
  static ObstacleSource GetResetObstacleSource();

  SectorManager();
  virtual ~SectorManager();
  SectorManager(const SectorManager&) = delete;
  SectorManager& operator=(const SectorManager&) = delete;

  // Builds the routes, the tree, the bands and the racing lines from the
  // chained pieces, then applies the obstacle sources (RefreshObstacles).
  // No pieces: nothing changes. A course beyond the fixed limits is refused
  // (false, error named) and the manager left empty.
  bool Build(const TrackPiece* pieces, int count, KCORE::LoadingLockerBase* locker, std::string* error);
  // Empties every route and the tree.
  void Clear();

  // The sector holding p, or null: the hint, its next and its previous
  // first; else the tree's sectors within ±200 in height, preferring the
  // hint's route (the main route without a hint), then the nearest in height.
  RouteSector* FindSector(const KCORE::Vector3& p, const RouteSector* hint) const;
  // The same answer from a test of every sector (the benchmark's peer).
  RouteSector* FindSectorByScan(const KCORE::Vector3& p, const RouteSector* hint) const;
  // Marks the sectors holding p (within ±5 in height) visited, once each.
  void MarkVisited(const KCORE::Vector3& p);
  // Clears every visited flag and visit counter.
  void ClearVisits();

  int32_t GetRouteCount() const { return routeCount_; }
  RouteSectorArray& GetRoute(int32_t i) { return *routes_[i]; }
  const RouteSectorArray& GetRoute(int32_t i) const { return *routes_[i]; }
  RouteSectorArray& GetMainRoute() { return *routes_[0]; }
  const RouteSectorArray& GetMainRoute() const { return *routes_[0]; }
  // The main route's length (0 without sectors).
  float GetTrackLength() const { return trackLength_; }
  int32_t GetSectorCount() const;  // all routes

  // Sectors whose tree boxes meet the obstacle's box (its bottom lowered by 4).
  int QueryObjectSectors(const TrackObstacle& obstacle, RouteSector** out, int maximum) const;
  static bool SafeBandOverlaps(const RouteSector& sector, const TrackObstacle& obstacle);
  static void NarrowSafeBand(RouteSector& sector, const TrackObstacle& obstacle);
  // Restores the built bands, narrows them by the obstacles and recomputes
  // the racing lines starting from the current ones.
  void ApplyEditorObjects(const TrackObstacle* obstacles, int count);
  // Every sector allows resets again, except those whose safe band an
  // obstacle covers.
  void MarkBlockedSectors(const TrackObstacle* obstacles, int count);
  // The obstacle steps of a build over the built routes: the bands as built,
  // narrowed by what the AI source answers, racing lines computed from
  // scratch, resets blocked by what the reset source answers (no source:
  // none). The sectors stay where they are, so pointers into them hold.
  void RefreshObstacles();
  // What the sources answered at the last build or refresh.
  const std::vector<TrackObstacle>& GetAIObstacles() const { return aiObstacles_; }
  const std::vector<TrackObstacle>& GetResetObstacles() const { return resetObstacles_; }

  // Puts the sector state of every car under the owner ("Cars.Car<i>" and
  // "Cars.Car<i>.SectorStatus") on the sector under the car. A car without
  // a sector state is left alone.
  void PlaceCars(KENGINE::GameClientServerBase* owner) const;

 private:
  bool BuildRoutes(const TrackPiece* pieces, int count, KCORE::LoadingLockerBase* locker, std::string* error);
  void LinkRoutes();
  void BuildTree();
  void UpdateLines(bool keepCurrent);
  // Puts every sector's safe and racing bands back as the build made them.
  void RestoreBuiltBands();

  std::vector<std::unique_ptr<RouteSectorArray>> routes_;
  int32_t routeCount_ = 0;
  float trackLength_ = 0.0f;
  std::unique_ptr<KC::kpQuantizedDbvt> tree_;
  // Tree user words back to sectors.
  std::vector<RouteSector*> leaves_;
  std::vector<TrackObstacle> aiObstacles_;
  std::vector<TrackObstacle> resetObstacles_;
};

}  // namespace KGAME
