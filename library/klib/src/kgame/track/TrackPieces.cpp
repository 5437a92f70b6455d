/*
 * Collects course pieces from a tree of scenes and orders them into one drivable chain. AddScene
 * checks each scene with CheckScene, stores it as a piece if it has a main route, and otherwise
 * descends into its sub-scenes with their placements combined. Chain then starts at the marked
 * piece and keeps adding pieces whose ends touch, noting which ones are driven backwards. Pieces
 * keep a plain pointer to their scene, so the scene data must outlive them.
 */
#include "kgame/track/TrackPieces.h"

#include <cmath>
#include <string>

#include "kcore/record/kkMemory.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;
using KVISUAL::ElementAt;
using KVISUAL::RouteRecord;
using KVISUAL::RouteSectorRecord;
using KVISUAL::SceneRecord;
using KVISUAL::SubsceneRecord;

namespace {

// The finite test is needed as well as the bound, so that NaN and infinity are both turned away
// before any geometry is computed from them.
bool PieceFinite(float v) { return std::isfinite(v) && std::fabs(v) <= CourseLimits::kMaxCoordinate; }

bool PiecePointOk(const RouteSectorRecord& p) {
  for (float v : p.leftBorder)
    if (!PieceFinite(v)) return false;
  for (float v : p.rightBorder)
    if (!PieceFinite(v)) return false;
  for (float v : p.safeBorders)
    if (!std::isfinite(v) || std::fabs(v) > 16.0f) return false;
  for (float v : p.racelineBorders)
    if (!std::isfinite(v) || std::fabs(v) > 16.0f) return false;
  return true;
}

Vector3 PieceMidpoint(const RouteSectorRecord& p, const Matrix4& placement) {
  const Vector3 l = placement.TransformPoint(Vector3(p.leftBorder[0], p.leftBorder[1], p.leftBorder[2]));
  const Vector3 r = placement.TransformPoint(Vector3(p.rightBorder[0], p.rightBorder[1], p.rightBorder[2]));
  return (l + r) * 0.5f;
}

bool PieceMatrixOk(const Matrix4& m) {
  for (float v : m.m)
    if (!PieceFinite(v)) return false;
  return true;
}

// The index of the scene's main route, -1 for none, -2 for more than one.
int PieceMainRoute(const SceneRecord& scene) {
  int found = -1;
  for (uint32_t i = 0; i < scene.airoutes.count; ++i) {
    const RouteRecord& route = ElementAt<RouteRecord>(scene.airoutes, i);
    // A main route is recognised by its equal start and end indices; other routes are skipped here
    // and have those indices checked in CheckScene.
    if (route.mainrouteStart != route.mainrouteEnd) continue;
    if (found >= 0) return -2;
    found = static_cast<int>(i);
  }
  return found;
}

}  // namespace

// Valid only for a piece whose mainRoute is a real index, which AddScene ensures by storing a
// piece only when the index is zero or more.
const RouteRecord& TrackPiece::MainRoute() const {
  return ElementAt<RouteRecord>(scene->airoutes, static_cast<uint32_t>(mainRoute));
}

int32_t TrackPiece::MainPointCount() const { return static_cast<int32_t>(MainRoute().sectors.count); }

const SceneRecord* ResolveLoadedScene(const KCORE::RecordReference& reference) {
  return reference.slot ? static_cast<const SceneRecord*>(kkMemory::GetData(reference.slot)) : nullptr;
}

// Checks counts before data pointers and data pointers before elements, so nothing is read through
// a null array or beyond the allowed size. The first problem found ends the check, and its text
// goes to error when the caller passed one.
bool PieceBuilder::CheckScene(const SceneRecord& scene, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (scene.airoutes.count > static_cast<uint32_t>(CourseLimits::kMaxSceneRoutes))
    return fail(std::to_string(scene.airoutes.count) + " AI routes (at most 4)");
  if (scene.startpoints.count > static_cast<uint32_t>(CourseLimits::kMaxSceneStartPoints))
    return fail(std::to_string(scene.startpoints.count) + " start points (at most 32)");
  if (scene.checkpoints.count > static_cast<uint32_t>(CourseLimits::kMaxCheckpoints))
    return fail(std::to_string(scene.checkpoints.count) + " checkpoints (at most 256)");
  if (scene.airoutes.count && !scene.airoutes.data) return fail("AI routes without data");
  const int main = PieceMainRoute(scene);
  if (main == -2) return fail("more than one main AI route");
  if (main < 0) return true;  // not a piece: its routes are not used
  // The main route's point count bounds the indices of the other routes: with 40 points they must
  // lie in 0 to 39.
  const int32_t m = static_cast<int32_t>(ElementAt<RouteRecord>(scene.airoutes, static_cast<uint32_t>(main)).sectors.count);
  for (uint32_t i = 0; i < scene.airoutes.count; ++i) {
    const RouteRecord& route = ElementAt<RouteRecord>(scene.airoutes, i);
    const std::string which = "AI route " + std::to_string(i);
    const uint32_t n = route.sectors.count;
    if (n > static_cast<uint32_t>(CourseLimits::kMaxRoutePoints))
      return fail(which + ": " + std::to_string(n) + " sectors (at most 256)");
    if (n == 0 || !route.sectors.data) return fail(which + ": no sectors");
    if (static_cast<int>(i) == main) {
      if (n < 2) return fail(which + ": a main route needs two points at least");
    } else if (route.mainrouteStart < 0 || route.mainrouteStart >= m || route.mainrouteEnd < 0 ||
               route.mainrouteEnd >= m) {
      return fail(which + ": main-route indices " + std::to_string(route.mainrouteStart) + ".." +
                  std::to_string(route.mainrouteEnd) + " outside 0.." + std::to_string(m - 1));
    }
    for (uint32_t k = 0; k < n; ++k) {
      if (!PiecePointOk(ElementAt<RouteSectorRecord>(route.sectors, k)))
        return fail(which + ", point " + std::to_string(k) + ": coordinates or fractions out of range");
    }
  }
  if (scene.startpoints.count && !scene.startpoints.data) return fail("start points without data");
  for (uint32_t i = 0; i < scene.startpoints.count; ++i) {
    if (!PieceMatrixOk(static_cast<const Matrix4*>(scene.startpoints.data)[i]))
      return fail("start point " + std::to_string(i) + ": orientation out of range");
  }
  if (scene.checkpoints.count && !scene.checkpoints.data) return fail("checkpoints without data");
  for (uint32_t i = 0; i < scene.checkpoints.count; ++i) {
    // Nine floats make up one checkpoint record, the same 36-byte layout that the checkpoint
    // manager reads.
    const float* f = static_cast<const float*>(scene.checkpoints.data) + i * 9;
    for (int k = 0; k < 9; ++k)
      if (!PieceFinite(f[k])) return fail("checkpoint " + std::to_string(i) + ": coordinates out of range");
  }
  return true;
}

// Walks the scene tree depth first. A null scene counts as success, while any failure sets error_
// and ends the whole walk; pieces stored before the failure stay in pieces_.
bool PieceBuilder::AddScene(const SceneRecord* scene, const char* name, const Matrix4& placement, uint32_t flags,
                            int depth) {
  if (!scene) return true;
  const std::string label = name && *name ? name : "(unnamed scene)";
  // The depth limit also ends the recursion when a scene contains itself, directly or through
  // others.
  if (depth > CourseLimits::kMaxSceneDepth) {
    error_ = label + ": sub-scenes nested deeper than 32";
    return false;
  }
  if (!PieceMatrixOk(placement)) {
    error_ = label + ": placement out of range";
    return false;
  }
  std::string why;
  if (!CheckScene(*scene, &why)) {
    error_ = label + ": " + why;
    return false;
  }
  const int main = PieceMainRoute(*scene);
  if (main >= 0) {
    if (static_cast<int>(pieces_.size()) >= CourseLimits::kMaxPieces) {
      error_ = label + ": more than 512 course pieces";
      return false;
    }
    TrackPiece piece;
    piece.placement = placement;
    piece.scene = scene;
    piece.name = label;
    piece.mainRoute = main;
    const RouteRecord& route = piece.MainRoute();
    piece.firstEnd = PieceMidpoint(ElementAt<RouteSectorRecord>(route.sectors, 0), placement);
    piece.lastEnd = PieceMidpoint(ElementAt<RouteSectorRecord>(route.sectors, route.sectors.count - 1), placement);
    // The index is taken before push_back, so it is that of the piece about to be added. If
    // several pieces carry the flag, the last one becomes the start.
    if (flags & 1u) start_ = static_cast<int>(pieces_.size());
    pieces_.push_back(std::move(piece));
    // A scene with a main route is a leaf: its own sub-scenes are not searched for further pieces.
    return true;
  }
  if (scene->subscenes.count && !scene->subscenes.data) {
    error_ = label + ": sub-scenes without data";
    return false;
  }
  for (uint32_t s = 0; s < scene->subscenes.count; ++s) {
    const SubsceneRecord& sub = ElementAt<SubsceneRecord>(scene->subscenes, s);
    const SceneRecord* child = resolver_ ? resolver_(sub.subscene) : nullptr;
    // A sub-scene that does not resolve is left out without failing the course.
    if (!child) continue;
    const std::string childName = sub.subscene.name ? sub.subscene.name : label + "/" + KVISUAL::TextOf(sub.name);
    // The child's transformation is applied before its parent's placement, which yields a world
    // placement at every depth. Flags are combined on the way down, so a start mark on a parent
    // reaches the pieces beneath it.
    if (!AddScene(child, childName.c_str(), sub.transformation * placement, sub.flags | flags, depth + 1)) return false;
  }
  return true;
}

// Builds the chain greedily from the start piece, or from the first piece when none is marked.
// Pieces that never touch the growing end are left out of the result.
std::vector<TrackPiece> PieceBuilder::Chain() const {
  std::vector<TrackPiece> chain;
  if (pieces_.empty()) return chain;
  const size_t start = start_ >= 0 ? static_cast<size_t>(start_) : 0;
  std::vector<bool> used(pieces_.size(), false);
  chain.push_back(pieces_[start]);
  chain.back().reversed = 0;
  used[start] = true;
  Vector3 end = pieces_[start].lastEnd;
  for (;;) {
    bool found = false;
    // Each pass scans from the beginning again, because a piece that did not fit earlier may touch
    // the new end. At most one piece is added per pass, and the used marks keep a closed course
    // from taking its start piece twice.
    for (size_t i = 0; i < pieces_.size() && !found; ++i) {
      if (used[i]) continue;
      const TrackPiece& piece = pieces_[i];
      uint32_t reversed;
      // The first end is tried before the last. With the chain ending at 100, a piece running from
      // 200 to 100 touches with its last end, so it is marked reversed and the chain's end moves
      // to 200.
      if ((piece.firstEnd - end).LengthSquared() < CourseLimits::kChainDistanceSquared) {
        reversed = 0;
        end = piece.lastEnd;
      } else if ((piece.lastEnd - end).LengthSquared() < CourseLimits::kChainDistanceSquared) {
        reversed = 1;
        end = piece.firstEnd;
      } else {
        continue;
      }
      used[i] = true;
      chain.push_back(piece);
      chain.back().reversed = reversed;
      found = true;
    }
    if (!found) break;
  }
  return chain;
}

}  // namespace KGAME
