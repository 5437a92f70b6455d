/*
 * Turns the route records of the track pieces into linked sectors, finds the sector under a
 * position, and adapts the drivable bands to obstacles. Build runs in a fixed order: BuildRoutes
 * fills and links the sectors, LinkRoutes saves the bands and derives geometry, BuildTree indexes
 * the sector boxes, and RefreshObstacles narrows bands through that tree. Route 0 is the main ring
 * and is handled before the alternatives, which read its results. Sectors, leaves_ and tree ids
 * refer to each other by address or index, so sector vectors must not be resized once linked.
 */
#include "kgame/track/SectorManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "kcollide/query/RayCast.h"
#include "kcollide/tree/QuantizedDbvt.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/track/SectorStatus.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;
using KVISUAL::ElementAt;
using KVISUAL::RouteRecord;
using KVISUAL::RouteSectorRecord;

namespace {

constexpr size_t kSectorRouteSlots = static_cast<size_t>(CourseLimits::kMaxRoutes);
constexpr int kSectorObstacleLimit = SectorManager::kMaxSourceObstacles;

// The obstacle sources: set on the main thread, read by builds that may run
// on the loading thread.
std::mutex gObstacleSourceMutex;
ObstacleSource gAIObstacleSource;
ObstacleSource gResetObstacleSource;

// Asks a source for its records; a count out of range is taken as none
// beyond the room given.
void FetchObstacles(const ObstacleSource& source, std::vector<TrackObstacle>* out) {
  out->clear();
  if (!source) return;
  out->resize(static_cast<size_t>(kSectorObstacleLimit));
  // The source writes straight into the buffer, so it is sized to the full limit first and cut to
  // the reported count afterwards.
  const int n = source.fill(source.context, out->data(), kSectorObstacleLimit);
  out->resize(static_cast<size_t>(std::clamp(n, 0, kSectorObstacleLimit)));
}

void SectorTakePoint(RouteSector& s, const RouteSectorRecord& p, const Matrix4& placement, bool reversed) {
  const Vector3 l = placement.TransformPoint(Vector3(p.leftBorder[0], p.leftBorder[1], p.leftBorder[2]));
  const Vector3 r = placement.TransformPoint(Vector3(p.rightBorder[0], p.rightBorder[1], p.rightBorder[2]));
  if (reversed) {
    // Driving backwards swaps the sides, so the border fractions are mirrored and exchanged: safe
    // borders 0.1 and 0.7 become 0.3 and 0.9.
    s.left = r;
    s.right = l;
    s.leftSafe = 1.0f - p.safeBorders[1];
    s.rightSafe = 1.0f - p.safeBorders[0];
    s.leftRaceline = 1.0f - p.racelineBorders[1];
    s.rightRaceline = 1.0f - p.racelineBorders[0];
  } else {
    s.left = l;
    s.right = r;
    s.leftSafe = p.safeBorders[0];
    s.rightSafe = p.safeBorders[1];
    s.leftRaceline = p.racelineBorders[0];
    s.rightRaceline = p.racelineBorders[1];
  }
  // The line starts in the middle of the raceline band; RelaxRaceline moves it later.
  s.racelinePoint = s.left + (s.right - s.left) * ((s.leftRaceline + s.rightRaceline) * 0.5f);
}

// A sector the geometry can divide by: its start edge has a width and its
// length (midpoint to the next start edge's midpoint) is not zero.
bool SectorShapeOk(const RouteSector& s) {
  const Vector3 edge = s.right - s.left;
  // The width is measured flat and must be at least 0.01, squared here. The negated test also
  // refuses NaN coordinates, which a plain "less than" would let through.
  if (!(edge.x * edge.x + edge.z * edge.z >= 1e-4f)) return false;
  return s.length >= 0.01f;
}

void SectorBox(const RouteSector& s, float* mn, float* mx) {
  const Vector3* points[4] = {&s.left, &s.right, &s.next->left, &s.next->right};
  for (int k = 0; k < 3; ++k) {
    // Indexing from x relies on x, y and z lying next to each other in Vector3.
    mn[k] = (&points[0]->x)[k];
    mx[k] = mn[k];
  }
  for (const Vector3* p : points)
    for (int k = 0; k < 3; ++k) {
      mn[k] = std::min(mn[k], (&p->x)[k]);
      mx[k] = std::max(mx[k], (&p->x)[k]);
    }
  for (int k = 0; k < 3; ++k) {
    // The padding gives a level sector a box with some height.
    mn[k] -= 0.01f;
    mx[k] += 0.01f;
  }
}

// The four corners of a sector's safe band (E, F on its start edge, G, H on the next one).
void SectorSafeCorners(const RouteSector& s, Vector3* e, Vector3* f, Vector3* g, Vector3* h) {
  const RouteSector& n = *s.next;
  *e = s.left + (s.right - s.left) * s.leftSafe;
  *f = s.left + (s.right - s.left) * s.rightSafe;
  *g = n.left + (n.right - n.left) * n.leftSafe;
  *h = n.left + (n.right - n.left) * n.rightSafe;
}

Vector3 SectorObstacleCentre(const TrackObstacle& o) { return o.transform.TransformPoint(o.centreOffset); }

// Picks among sectors holding p: the nearest in height of the preferred
// route, else of the others.
struct SectorPick {
  const RouteSectorArray* preferred;
  const Vector3& p;
  RouteSector* best[2] = {nullptr, nullptr};
  float gap[2] = {0.0f, 0.0f};
  void Offer(RouteSector* s) {
    if (!s->Contains(p)) return;
    // Slot 0 holds the preferred route and wins in Result even when a sector of another route is
    // nearer in height.
    const int k = s->route == preferred ? 0 : 1;
    // Height is judged at the left end of the start edge only, not interpolated to p.
    const float d = std::fabs(p.y - s->left.y);
    if (!best[k] || d < gap[k]) {
      best[k] = s;
      gap[k] = d;
    }
  }
  RouteSector* Result() const { return best[0] ? best[0] : best[1]; }
};

}  // namespace

void SectorManager::SetAIObstacleSource(const ObstacleSource& source) {
  std::lock_guard<std::mutex> lock(gObstacleSourceMutex);
  // A source without a fill function is stored as an empty one, so passing one removes the current
  // source.
  gAIObstacleSource = source.fill ? source : ObstacleSource();
}

void SectorManager::SetResetObstacleSource(const ObstacleSource& source) {
  std::lock_guard<std::mutex> lock(gObstacleSourceMutex);
  gResetObstacleSource = source.fill ? source : ObstacleSource();
}

ObstacleSource SectorManager::GetAIObstacleSource() {
  std::lock_guard<std::mutex> lock(gObstacleSourceMutex);
  // A copy is returned, so the source is called later without holding the mutex.
  return gAIObstacleSource;
}

ObstacleSource SectorManager::GetResetObstacleSource() {
  std::lock_guard<std::mutex> lock(gObstacleSourceMutex);
  return gResetObstacleSource;
}

SectorManager::SectorManager() : tree_(std::make_unique<KC::kpQuantizedDbvt>()) {
  routes_.reserve(kSectorRouteSlots);
  // All route slots are created once and reused, so the route pointers kept in sectors hold a
  // stable address for the life of the manager.
  for (size_t i = 0; i < kSectorRouteSlots; ++i) routes_.push_back(std::make_unique<RouteSectorArray>());
  tree_->SetGrowth(1024, 1024);
}

SectorManager::~SectorManager() = default;

int32_t SectorManager::GetSectorCount() const {
  int32_t total = 0;
  for (int32_t r = 0; r < routeCount_; ++r) total += routes_[static_cast<size_t>(r)]->Count();
  return total;
}

void SectorManager::Clear() {
  for (auto& route : routes_) route->Clear();
  routeCount_ = 0;
  trackLength_ = 0.0f;
  // Tree ids are indices into leaves_, so the two are emptied together.
  tree_->Clear();
  leaves_.clear();
}

bool SectorManager::Build(const TrackPiece* pieces, int count, KCORE::LoadingLockerBase* locker, std::string* error) {
  // With no pieces this succeeds and leaves an earlier build as it was; a failure further down
  // clears everything.
  if (count <= 0 || !pieces) return true;
  if (!BuildRoutes(pieces, count, locker, error)) {
    Clear();
    return false;
  }
  // Slots beyond the new count may still hold routes of an earlier build, whose links point into
  // replaced sectors.
  for (size_t r = static_cast<size_t>(routeCount_); r < kSectorRouteSlots; ++r) routes_[r]->Clear();
  // The shape check below needs the lengths that this call computes.
  LinkRoutes();
  for (int32_t r = 0; r < routeCount_; ++r) {
    const RouteSectorArray& route = *routes_[static_cast<size_t>(r)];
    for (const RouteSector& s : route.sectors) {
      if (SectorShapeOk(s)) continue;
      if (error) {
        char text[160];
        std::snprintf(text, sizeof text, "route %d, sector %d: degenerate (its start edge has no width or it has no length)",
                      static_cast<int>(r), static_cast<int>(s.index));
        *error = text;
      }
      Clear();
      return false;
    }
  }
  // RefreshObstacles looks up sectors through the tree, so the tree has to exist first.
  BuildTree();
  RefreshObstacles();
  return true;
}

bool SectorManager::BuildRoutes(const TrackPiece* pieces, int count, KCORE::LoadingLockerBase* locker,
                                std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  int64_t mainCount = 0, total = 0, alternatives = 0;
  for (int j = 0; j < count; ++j) {
    const KVISUAL::SceneRecord& scene = *pieces[j].scene;
    // The last point of a piece makes no sector, because the first point of the following piece
    // closes it. Pieces with 5 and 4 points give 4 + 3 = 7 sectors.
    mainCount += pieces[j].MainPointCount() - 1;
    for (uint32_t i = 0; i < scene.airoutes.count; ++i) {
      if (static_cast<int32_t>(i) == pieces[j].mainRoute) continue;
      ++alternatives;
      total += ElementAt<RouteRecord>(scene.airoutes, i).sectors.count;
    }
  }
  total += mainCount;
  // The limits are checked on 64-bit sums before any route is touched, so the narrowing to 32 bits
  // and the slot index below stay in range.
  if (mainCount > CourseLimits::kMaxRouteSectors)
    return fail("main route of " + std::to_string(mainCount) + " sectors (at most 65536)");
  if (alternatives + 1 > CourseLimits::kMaxRoutes)
    return fail(std::to_string(alternatives) + " alternative routes (at most 255)");
  if (total > CourseLimits::kMaxTreeSectors)
    return fail(std::to_string(total) + " sectors in all routes (at most 30000)");

  RouteSectorArray& main = *routes_[0];
  main.Clear();
  // The vector gets its final size before any sector address is taken; growing it later would
  // break the links.
  main.sectors.resize(static_cast<size_t>(mainCount));
  const int32_t n = static_cast<int32_t>(mainCount);
  int32_t base = 0;
  for (int j = 0; j < count; ++j) {
    const TrackPiece& piece = pieces[j];
    const RouteRecord& route = piece.MainRoute();
    const int32_t m = piece.MainPointCount();
    for (int32_t k = 0; k <= m - 2; ++k) {
      // A reversed piece is read from its far end: with m = 5 the points are 4, 3, 2, 1, and point
      // 0 is the one left to the next piece.
      const int32_t point = piece.reversed ? m - 1 - k : k;
      SectorTakePoint(main.sectors[static_cast<size_t>(base + k)],
                      ElementAt<RouteSectorRecord>(route.sectors, static_cast<uint32_t>(point)), piece.placement,
                      piece.reversed != 0);
    }
    base += m - 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    RouteSector& s = main.sectors[static_cast<size_t>(i)];
    // The modulo closes the ring, joining the last sector to the first in both directions.
    s.next = &main.sectors[static_cast<size_t>((i + 1) % n)];
    s.previous = &main.sectors[static_cast<size_t>((i + n - 1) % n)];
    s.index = i;
    s.route = &main;
    s.branch = nullptr;
  }

  int32_t r = 1;
  base = 0;
  for (int j = 0; j < count; ++j) {
    const TrackPiece& piece = pieces[j];
    const KVISUAL::SceneRecord& scene = *piece.scene;
    const int32_t m = piece.MainPointCount();
    for (uint32_t a = 0; a < scene.airoutes.count; ++a) {
      if (static_cast<int32_t>(a) == piece.mainRoute) continue;
      const RouteRecord& alt = ElementAt<RouteRecord>(scene.airoutes, a);
      RouteSectorArray& route = *routes_[static_cast<size_t>(r)];
      // Binding the route's AI curves touches the property tree.
      if (locker) locker->Lock(__LINE__, __FILE__);
      route.Init(r, KVISUAL::TextOf(alt.customProperty));
      if (locker) locker->Unlock(__LINE__, __FILE__);
      const int32_t points = static_cast<int32_t>(alt.sectors.count);
      // The resize follows Init because Init empties the route.
      route.sectors.resize(static_cast<size_t>(points));
      for (int32_t k = 0; k < points; ++k) {
        const int32_t point = piece.reversed ? points - 1 - k : k;
        SectorTakePoint(route.sectors[static_cast<size_t>(k)],
                        ElementAt<RouteSectorRecord>(alt.sectors, static_cast<uint32_t>(point)), piece.placement,
                        piece.reversed != 0);
      }
      const int32_t s = alt.mainrouteStart, e = alt.mainrouteEnd;
      // jj is the main sector where the route branches off and x the one where it rejoins. With
      // base 0, m = 10, start 2 and end 5 this gives 2 and 6; reversed, point 5 becomes sector 4
      // and point 2 becomes sector 7, giving 4 and 8. The modulo covers a route that ends at the
      // finish of the last piece.
      int32_t jj = piece.reversed ? base + m - 1 - e : base + s;
      int32_t x = piece.reversed ? base + m - s : base + e + 1;
      jj %= n;
      x %= n;
      // The first alternative sector lies beside main sector jj, so its predecessor is the one
      // before jj.
      const int32_t q = (jj + n - 1) % n;
      for (int32_t k = 0; k < points; ++k) {
        RouteSector& sector = route.sectors[static_cast<size_t>(k)];
        sector.index = k;
        sector.route = &route;
        sector.next = k + 1 < points ? &route.sectors[static_cast<size_t>(k + 1)] : &main.sectors[static_cast<size_t>(x)];
        sector.previous = k > 0 ? &route.sectors[static_cast<size_t>(k - 1)] : &main.sectors[static_cast<size_t>(q)];
        sector.branch = nullptr;
      }
      // Only the link towards the main route is set here; LinkRoutes adds the one back.
      route.sectors.front().branch = &main.sectors[static_cast<size_t>(jj)];
      ++r;
    }
    base += m - 1;
  }
  routeCount_ = r;
  return true;
}

void SectorManager::LinkRoutes() {
  for (int32_t r = 0; r < routeCount_; ++r) {
    for (RouteSector& s : routes_[static_cast<size_t>(r)]->sectors) {
      // The bands are saved before UpdateGeometry copies branch bands into the alternatives and
      // before obstacles narrow them, so RestoreBuiltBands can return to the values as built.
      s.savedBorders[0] = s.leftSafe;
      s.savedBorders[1] = s.rightSafe;
      s.savedBorders[2] = s.leftRaceline;
      s.savedBorders[3] = s.rightRaceline;
    }
  }
  for (int32_t r = 1; r < routeCount_; ++r) {
    RouteSectorArray& route = *routes_[static_cast<size_t>(r)];
    if (route.sectors.empty()) continue;
    // A main sector holds one branch link, so if several alternatives leave at the same sector the
    // last one is kept.
    route.sectors.front().branch->branch = &route.sectors.front();
  }
  // UpdateGeometry returns without writing the length when the route is empty, so it is zeroed
  // first.
  trackLength_ = 0.0f;
  routes_[0]->UpdateGeometry(&trackLength_);
  for (int32_t r = 1; r < routeCount_; ++r) {
    RouteSectorArray& route = *routes_[static_cast<size_t>(r)];
    // An alternative scales its distances by the lap length and never sets that itself, so it must
    // be handed over before its geometry is updated.
    route.trackLength = trackLength_;
    route.UpdateGeometry(nullptr);
    if (!route.sectors.empty()) route.sectors.front().alternativeStart = 1;
  }
}

void SectorManager::BuildTree() {
  tree_->Clear();
  leaves_.clear();
  for (int32_t r = 0; r < routeCount_; ++r) {
    for (RouteSector& s : routes_[static_cast<size_t>(r)]->sectors) {
      float mn[3], mx[3];
      SectorBox(s, mn, mx);
      // The id is the index the sector gets in leaves_ on the next line, so the insert has to come
      // before the push. The boxes depend on the edges alone, so narrowing a band needs no new
      // tree.
      tree_->Insert(mn, mx, static_cast<uint32_t>(leaves_.size()));
      leaves_.push_back(&s);
    }
  }
  tree_->Rebuild(128);
}

void SectorManager::UpdateLines(bool keepCurrent) {
  // Each step finishes for all routes before the next begins, with route 0 first, because
  // alternatives copy bands and raceline points from main sectors.
  for (int32_t r = 0; r < routeCount_; ++r) routes_[static_cast<size_t>(r)]->ClampBands();
  for (int32_t r = 0; r < routeCount_; ++r) routes_[static_cast<size_t>(r)]->RelaxRaceline(keepCurrent);
  for (int32_t r = 0; r < routeCount_; ++r) routes_[static_cast<size_t>(r)]->UpdateRaceline();
}

RouteSector* SectorManager::FindSector(const Vector3& p, const RouteSector* hint) const {
  if (hint) {
    // A moving object is usually still in its last sector or a neighbour, which avoids the tree.
    // These three are accepted without comparing heights.
    for (const RouteSector* s : {hint, static_cast<const RouteSector*>(hint->next), static_cast<const RouteSector*>(hint->previous)}) {
      if (s && s->Contains(p)) return const_cast<RouteSector*>(s);
    }
  }
  if (leaves_.empty()) return nullptr;
  // The query is a thin column reaching 200 up and down, so overlapping levels can all come back;
  // the pick then takes the closest in height on the preferred route. Without a hint the main
  // route is preferred.
  const float mn[3] = {p.x - 0.01f, p.y - 200.0f, p.z - 0.01f};
  const float mx[3] = {p.x + 0.01f, p.y + 200.0f, p.z + 0.01f};
  uint32_t words[kMaxQuery];
  const int32_t n = tree_->QueryAABB(mn, mx, words, kMaxQuery);
  SectorPick pick{hint ? hint->route : routes_[0].get(), p};
  for (int32_t i = 0; i < n; ++i) pick.Offer(leaves_[words[i]]);
  return pick.Result();
}

RouteSector* SectorManager::FindSectorByScan(const Vector3& p, const RouteSector* hint) const {
  if (hint) {
    for (const RouteSector* s : {hint, static_cast<const RouteSector*>(hint->next), static_cast<const RouteSector*>(hint->previous)}) {
      if (s && s->Contains(p)) return const_cast<RouteSector*>(s);
    }
  }
  SectorPick pick{hint ? hint->route : routes_[0].get(), p};
  // This applies the same rules as FindSector but walks every leaf, so the kMaxQuery limit on
  // results does not apply.
  for (RouteSector* s : leaves_) {
    const float lo = std::min(std::min(s->left.y, s->right.y), std::min(s->next->left.y, s->next->right.y));
    const float hi = std::max(std::max(s->left.y, s->right.y), std::max(s->next->left.y, s->next->right.y));
    // Only the height is filtered here, matching the column of the tree query; Contains settles x
    // and z.
    if (lo - 0.01f > p.y + 200.0f || hi + 0.01f < p.y - 200.0f) continue;
    pick.Offer(s);
  }
  return pick.Result();
}

void SectorManager::MarkVisited(const Vector3& p) {
  if (leaves_.empty()) return;
  // The reach is only 5 up and down, so driving under a bridge does not mark the sector on top
  // when it is higher than that.
  const float mn[3] = {p.x - 0.01f, p.y - 5.0f, p.z - 0.01f};
  const float mx[3] = {p.x + 0.01f, p.y + 5.0f, p.z + 0.01f};
  uint32_t words[kMaxQuery];
  const int32_t n = tree_->QueryAABB(mn, mx, words, kMaxQuery);
  for (int32_t i = 0; i < n; ++i) {
    RouteSector* s = leaves_[words[i]];
    // Skipping visited sectors counts each one once, so visitCounter equals the sector count
    // exactly when the whole route has been driven, which CurveValue tests.
    if (s->visited || !s->Contains(p)) continue;
    s->visited = 1;
    ++s->route->visitCounter;
  }
}

void SectorManager::ClearVisits() {
  for (int32_t r = 0; r < routeCount_; ++r) routes_[static_cast<size_t>(r)]->ClearVisits();
}

int SectorManager::QueryObjectSectors(const TrackObstacle& o, RouteSector** out, int maximum) const {
  if (leaves_.empty() || maximum <= 0) return 0;
  const Vector3 c = SectorObstacleCentre(o);
  float mn[3], mx[3];
  for (int axis = 0; axis < 3; ++axis) {
    float e = 0.0f;
    // This is the half size of the rotated box along a world axis: half extents 2 and 1, turned by
    // 45 degrees in their plane, give 0.707 * 2 + 0.707 * 1 = 2.12.
    for (int row = 0; row < 3; ++row) e += std::fabs(o.transform.m[row * 4 + axis]) * (&o.halfExtents.x)[row];
    mn[axis] = (&c.x)[axis] - e;
    mx[axis] = (&c.x)[axis] + e;
  }
  // Lowering the bottom by 4 also finds sectors up to 4 below the object, matching the height
  // SafeBandOverlaps gives the band. The results are candidates by box only, so callers still test
  // the band.
  mn[1] -= 4.0f;
  uint32_t words[kMaxQuery];
  const int32_t n = tree_->QueryAABB(mn, mx, words, std::min(maximum, kMaxQuery));
  for (int32_t i = 0; i < n; ++i) out[i] = leaves_[words[i]];
  return n;
}

bool SectorManager::SafeBandOverlaps(const RouteSector& s, const TrackObstacle& o) {
  Vector3 e, f, g, h;
  SectorSafeCorners(s, &e, &f, &g, &h);
  // The frame starts midway along the left side of the band, with x pointing across to the right
  // side, w level along the track and v upwards.
  const Vector3 origin = (e + g) * 0.5f;
  const Vector3 x = ((f + h) * 0.5f - origin).Normalized();
  const Vector3 w = Vector3(-x.z, 0.0f, x.x).Normalized();
  const Vector3 v = w.Cross(x);
  // Starting from zero is correct because the origin lies between two of the corners and so inside
  // the range. The box encloses all four corners, so on a tapered band it reaches a little past
  // the sides.
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (const Vector3& corner : {e, f, g, h}) {
    const Vector3 d = corner - origin;
    const float c[3] = {d.Dot(x), d.Dot(v), d.Dot(w)};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  // The band is a flat surface, so it is given a height of 4 to catch objects standing or hanging
  // above it.
  hi[1] += 4.0f;
  Matrix4 frame;
  frame.SetRow3(0, x);
  frame.SetRow3(1, v);
  frame.SetRow3(2, w);
  frame.SetTranslation(origin);
  // Both boxes are passed as centre followed by half sizes, each in its own frame.
  const float band[6] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f,
                         (hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f};
  const float box[6] = {o.centreOffset.x, o.centreOffset.y, o.centreOffset.z,
                        o.halfExtents.x,  o.halfExtents.y,  o.halfExtents.z};
  return KC::OverlapBoxes(band, frame, box, o.transform);
}

void SectorManager::NarrowSafeBand(RouteSector& s, const TrackObstacle& o) {
  if (!SafeBandOverlaps(s, o)) return;
  RouteSector& n = *s.next;
  Vector3 e, f, g, h;
  SectorSafeCorners(s, &e, &f, &g, &h);
  const Vector3 m = (e + g) * 0.5f;
  const Vector3 u = ((f + h) * 0.5f - m).Normalized();
  const Vector3 c = SectorObstacleCentre(o);
  float extent = 0.0f;
  // The obstacle is reduced to an interval across the band, from near on the left to far on the
  // right, measured from the middle of the left side.
  for (int row = 0; row < 3; ++row) extent += std::fabs(o.transform.GetRow3(row).Dot(u)) * (&o.halfExtents.x)[row];
  const float q = (c - m).Dot(u);
  const float far = q + extent, near = q - extent;
  const float l1 = (f - e).Length(), l2 = (h - g).Length();
  // Edges without length, or square to the across direction, cannot be divided by; such a band is
  // left unchanged.
  if (l1 <= 0.0f || l2 <= 0.0f) return;
  const float k1 = ((f - e) / l1).Dot(u), k2 = ((h - g) / l2).Dot(u);
  if (k1 == 0.0f || k2 == 0.0f) return;
  const float a = (e - m).Dot(u), b = (g - m).Dot(u);
  // t is how far the left border must move along its edge to clear the far side, and s is where
  // the right border must stop before the near side, for the start edge and the next edge.
  const float t1 = (far - a) / k1, s1 = (near - a) / k1;
  const float t2 = (far - b) / k2, s2 = (near - b) / k2;
  const float ws = s.width > 0.0f ? s.width : 1.0f, wn = n.width > 0.0f ? n.width : 1.0f;
  // The side that costs less band gives way. On a band 10 wide, an obstacle from 1 to 3 costs 3 +
  // 3 on the left against 9 + 9 on the right, so leftSafe rises by 0.3. One from 6 to 8 costs 8 +
  // 8 against 4 + 4, so rightSafe becomes 0.6.
  if (std::max(t1, 0.0f) + std::max(t2, 0.0f) < std::max(l1 - s1, 0.0f) + std::max(l2 - s2, 0.0f)) {
    // At least 5 of the band is kept, or all of it when it is narrower, even if the obstacle then
    // still reaches in. The next sector's start edge changes too, so the effect extends beyond s.
    s.leftSafe += std::min(std::max(t1, 0.0f), l1 - std::min(l1, 5.0f)) / ws;
    n.leftSafe += std::min(std::max(t2, 0.0f), l2 - std::min(l2, 5.0f)) / wn;
  } else {
    s.rightSafe = s.leftSafe + std::clamp(s1, std::min(l1, 5.0f), l1) / ws;
    n.rightSafe = n.leftSafe + std::clamp(s2, std::min(l2, 5.0f), l2) / wn;
  }
}

void SectorManager::RestoreBuiltBands() {
  for (int32_t r = 0; r < routeCount_; ++r) {
    for (RouteSector& s : routes_[static_cast<size_t>(r)]->sectors) {
      // Narrowing works on the current bands and adds up, so every new set of obstacles must start
      // from here. The order matches the one in LinkRoutes.
      s.leftSafe = s.savedBorders[0];
      s.rightSafe = s.savedBorders[1];
      s.leftRaceline = s.savedBorders[2];
      s.rightRaceline = s.savedBorders[3];
    }
  }
}

void SectorManager::ApplyEditorObjects(const TrackObstacle* obstacles, int count) {
  // The given objects replace earlier narrowing, that of the AI source included; with none given,
  // the bands return to their built state.
  RestoreBuiltBands();
  RouteSector* found[kMaxQuery];
  for (int i = 0; obstacles && i < std::min(count, kSectorObstacleLimit); ++i) {
    const int n = QueryObjectSectors(obstacles[i], found, kMaxQuery);
    for (int k = 0; k < n; ++k) NarrowSafeBand(*found[k], obstacles[i]);
  }
  // The present line is kept as the starting point, whereas RefreshObstacles starts again from the
  // middle of the bands.
  UpdateLines(true);
}

void SectorManager::RefreshObstacles() {
  RestoreBuiltBands();
  FetchObstacles(GetAIObstacleSource(), &aiObstacles_);
  RouteSector* found[kMaxQuery];
  for (const TrackObstacle& obstacle : aiObstacles_) {
    const int n = QueryObjectSectors(obstacle, found, kMaxQuery);
    for (int k = 0; k < n; ++k) NarrowSafeBand(*found[k], obstacle);
  }
  UpdateLines(false);
  FetchObstacles(GetResetObstacleSource(), &resetObstacles_);
  // The reset test measures against the safe bands, so it comes after the AI obstacles have
  // narrowed them and UpdateLines has copied branch bands.
  MarkBlockedSectors(resetObstacles_.data(), static_cast<int>(resetObstacles_.size()));
}

void SectorManager::MarkBlockedSectors(const TrackObstacle* obstacles, int count) {
  for (int32_t r = 0; r < routeCount_; ++r)
    for (RouteSector& s : routes_[static_cast<size_t>(r)]->sectors) s.resetAllowed = 1;
  RouteSector* found[kMaxQuery];
  for (int i = 0; obstacles && i < std::min(count, kSectorObstacleLimit); ++i) {
    const int n = QueryObjectSectors(obstacles[i], found, kMaxQuery);
    for (int k = 0; k < n; ++k)
      if (SafeBandOverlaps(*found[k], obstacles[i])) found[k]->resetAllowed = 0;
  }
}

void SectorManager::PlaceCars(KENGINE::GameClientServerBase* owner) const {
  if (!owner) return;
  // Paths run from Cars.Car0 to Cars.Car63, and a missing number is skipped instead of ending the
  // loop.
  for (int i = 0; i < 64; ++i) {
    char path[48];
    std::snprintf(path, sizeof path, "Cars.Car%d", i);
    // A missing component or one of another type gives null here and is caught by the test below.
    Car* car = dynamic_cast<Car*>(owner->GetComponent(KCORE::PropertyPath(path)));
    std::snprintf(path, sizeof path, "Cars.Car%d.SectorStatus", i);
    SectorStatus* status = dynamic_cast<SectorStatus*>(owner->GetComponent(KCORE::PropertyPath(path)));
    // A car without a sector state gets nothing: there is no entry to write.
    if (!car || !status) continue;
    // No hint is given, so a car where routes overlap is put on the main route.
    RouteSector* s = FindSector(car->GetPosition(), nullptr);
    // A car outside all sectors gets null in all three fields, which clears what an earlier
    // placement left.
    status->currentSector = s;
    status->lastValidSector = s;
    status->previousSector = s ? s->previous : nullptr;
  }
}

}  // namespace KGAME
