#pragma once
// The pieces of a race course: every scene instance whose scene record
// carries a main AI route (an `airt` whose start and end indices are equal)
// is one piece, placed by the instance's placement times the sub-scene
// transformations down to it. The pieces are chained into driving order by
// matching their ends (closer than 50 units); a piece joined by its last end
// is driven reversed. Scene records are outside input: the builder checks
// counts, indices and the route geometry and refuses a bad scene by name.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kvisual/loader/LevelRecords.h"

namespace KGAME {

// The fixed limits of a course; a scene beyond them is refused.
namespace CourseLimits {
constexpr int kMaxPieces = 512;
constexpr int kMaxRoutes = 256;              // the main route and 255 alternative routes
constexpr int kMaxRouteSectors = 65536;      // sector indices travel in 16 bits
constexpr int kMaxTreeSectors = 30000;       // all routes together (the sector tree's room)
constexpr int kMaxCheckpoints = 256;
constexpr int kMaxStartRecords = 64;
constexpr int kMaxSceneStartPoints = 32;
constexpr int kMaxSceneRoutes = 4;
constexpr int kMaxRoutePoints = 256;         // `aisc` records of one `airt`
constexpr int kMaxSceneDepth = 32;
constexpr float kChainDistanceSquared = 2500.0f;  // ends closer than 50 units meet
constexpr float kMaxCoordinate = 1.0e6f;     // route points farther out are refused
}  // namespace CourseLimits

struct TrackPiece {
  KCORE::Matrix4 placement;
  const KVISUAL::SceneRecord* scene = nullptr;
  std::string name;            // the scene's record name, for messages
  int32_t mainRoute = -1;      // index of the main route in the scene's `airoutes`
  uint32_t reversed = 0;       // driven from its last route point to its first
  KCORE::Vector3 firstEnd;     // midpoint of the main route's first point, world space
  KCORE::Vector3 lastEnd;      // midpoint of its last point

  const KVISUAL::RouteRecord& MainRoute() const;
  int32_t MainPointCount() const;
};

// Resolves a sub-scene reference to its loaded scene record, or null.
using SceneResolver = const KVISUAL::SceneRecord* (*)(const KCORE::RecordReference& reference);
// The record store's resolver: the reference's loaded block.
const KVISUAL::SceneRecord* ResolveLoadedScene(const KCORE::RecordReference& reference);

class PieceBuilder {
 public:
  explicit PieceBuilder(SceneResolver resolver = &ResolveLoadedScene) : resolver_(resolver) {}

  // Adds a scene instance: a piece when it carries a main route, else each
  // of its sub-scenes (placement = sub-scene transformation × parent,
  // flags = the sub-scene's OR the parent's; bit 0 marks the start piece).
  // False (and Error()) when the scene is refused.
  bool AddScene(const KVISUAL::SceneRecord* scene, const char* name, const KCORE::Matrix4& placement,
                uint32_t flags = 0, int depth = 0);
  // The pieces in driving order: the start piece (the last one marked, else
  // the first) forward, then repeatedly the first remaining piece with an end
  // closer than 50 units to the current end (first end tried first).
  std::vector<TrackPiece> Chain() const;

  const std::vector<TrackPiece>& GetPieces() const { return pieces_; }
  int GetStartIndex() const { return start_; }
  const std::string& Error() const { return error_; }

  // Checks one scene's course records (counts, route indices, finite and
  // bounded geometry, no degenerate sector); false with the reason.
  static bool CheckScene(const KVISUAL::SceneRecord& scene, std::string* error);

 private:
  SceneResolver resolver_;
  std::vector<TrackPiece> pieces_;
  int start_ = -1;
  std::string error_;
};

}  // namespace KGAME
