/*
 * Stands a box-shaped marker on the ground at each start point of a track, draws it as a column of
 * coloured lines and tests other boxes against it. Loading the marker scene yields one box that
 * the placed markers share; each marker adds just its own transform. Load before placing, because
 * a marker's height depends on the box. Placing hides the markers until they are shown again. A
 * failed load leaves the box as it was, so placing still works.
 */
#include "kgame/editor/EditorStartGridMarkers.h"

#include <algorithm>
#include <cmath>

#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/editor/EditorPicker.h"
#include "kgame/level/Level.h"
#include "kgame/level/Track.h"
#include "kcollide/shape/Shape.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/object/DynamicObject.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr float kMarkerGroundMiss = 5.0e36f;
constexpr float kMinColumnHeight = 1.0f;

}  // namespace

EditorStartGridMarkers::EditorStartGridMarkers() = default;

EditorStartGridMarkers::~EditorStartGridMarkers() { Clear(); }

// Resetting loaded_ lets the next LoadMarkerScene spawn the scene again; the box keeps its last
// values.
void EditorStartGridMarkers::Clear() {
  markers_.clear();
  spawner_.Clear();
  loaded_ = false;
}

bool EditorStartGridMarkers::LoadMarkerScene(KCORE::LoadingLockerBase* locker) {
  std::copy(std::begin(kMaterialStates), std::end(kMaterialStates), materialStates_);
  if (loaded_) return true;
  // The loading lock is given up while the scene is read and taken back before the empty check, so
  // success and failure both leave the locker held.
  if (locker) locker->Unlock(__LINE__, __FILE__);
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  if (resources) resources->BeginIo(1);
  std::vector<KVISUAL::DynamicObject*> objects;
  spawner_.SpawnAt(sceneName_.c_str(), objects);
  if (resources) resources->EndIo();
  if (locker) locker->Lock(__LINE__, __FILE__);
  if (objects.empty()) return false;
  loaded_ = true;
  // Only the box is needed: the markers are drawn as columns, and a marker
  // object left in the world would stand in the cars' way. The collision
  // shape's box when there is one, else the model's (a marker nothing
  // collides with).
  Vector3 centre, half;
  bool found = false;
  if (const KC::kpShape* shape = objects.front()->GetBody().shape) {
    centre = Vector3(shape->boundsCentre[0], shape->boundsCentre[1], shape->boundsCentre[2]);
    half = Vector3(shape->boundsHalfExtents[0], shape->boundsHalfExtents[1], shape->boundsHalfExtents[2]);
    found = true;
  } else if (const KVISUAL::VisualModel* model = objects.front()->GetVisualModel(); model && model->base) {
    centre = (model->base->min + model->base->max) * 0.5f;
    half = (model->base->max - model->base->min) * 0.5f;
    found = true;
  }
  // One NaN or infinity among the six values makes their sum non-finite, so a single test covers
  // them. A flat box with half extents (1, 0, 2) passes; a negative extent or an all-zero box is
  // refused and the earlier box stays.
  if (found && std::isfinite(centre.x + centre.y + centre.z + half.x + half.y + half.z) && half.x >= 0.0f &&
      half.y >= 0.0f && half.z >= 0.0f && half.LengthSquared() > 0.0f) {
    boxCentre_ = centre;
    boxHalf_ = half;
  }
  for (KVISUAL::DynamicObject* object : objects) spawner_.Remove(object);
  return true;
}

int EditorStartGridMarkers::PlaceMarkers(const std::vector<StartRecord>& starts, const GroundProbe& ground) {
  markers_.clear();
  for (const StartRecord& start : starts) {
    Matrix4 m = start.orientation;
    m.SetTranslation(Vector3());
    // The box's lowest point below the origin, in the start point's axes.
    const Vector3 offset = m.TransformVector(boxCentre_);
    float lowest = offset.y;
    for (int i = 0; i < 3; ++i) {
      const float e = i == 0 ? boxHalf_.x : (i == 1 ? boxHalf_.y : boxHalf_.z);
      // Each box axis lowers the bottom by its vertical part times its half extent. Without
      // rotation, with centre height 0 and half height 0.5, lowest ends at -0.5, so on a floor at
      // 10 the origin goes to 10.5 plus the clearance.
      lowest -= std::fabs(m.GetRow3(i).y) * e;
    }
    float floor = ground ? ground(start.position) : 0.0f;
    // Written as a negation so that a NaN height also falls back to 0.
    if (!(floor < kMarkerGroundMiss)) floor = 0.0f;
    m.SetTranslation(Vector3(start.position.x, floor + kGroundClearance - lowest, start.position.z));
    markers_.push_back({m});
  }
  shown_ = false;
  return GetMarkerCount();
}

int EditorStartGridMarkers::PlaceMarkers(const Track& track) {
  const Level* level = &track;
  return PlaceMarkers(track.GetStartpoints().GetRecords(),
                      [level](const Vector3& p) { return level->GetGroundHeight(p, kGroundLowest); });
}

bool EditorStartGridMarkers::Overlaps(const Matrix4& transform, const Vector3& centre, const Vector3& half) const {
  for (const Marker& marker : markers_)
    if (EditorBoxesOverlap(marker.transform, boxCentre_, boxHalf_, transform, centre, half)) return true;
  return false;
}

static_assert(sizeof(EditorStartGridMarkers::MarkerVertex) == 16, "a marker vertex is 16 bytes");

// Joins rings of points into bands of triangles. The top byte of the colour, scaled to 0..1, sets
// how high the rings rise: at 255 they lie at 1.0, -0.44, -0.49 and -0.5, at 0 they all collapse
// to -0.5. Fewer than one segment gives no vertices.
std::vector<EditorStartGridMarkers::MarkerVertex> EditorStartGridMarkers::BuildMarker(uint32_t colour, int segments) {
  std::vector<MarkerVertex> vertices;
  if (segments < 1) return vertices;
  const float a = static_cast<float>(colour >> 24) * (1.0f / 255.0f);
  const uint32_t rgb = colour & 0x00FFFFFFu;
  const float heights[kMarkerRings] = {1.5f * a - 0.5f, 0.06f * a - 0.5f, 0.01f * a - 0.5f, -0.5f};
  const uint32_t colours[kMarkerRings] = {
      rgb,
      rgb | (static_cast<uint32_t>(102.0f * a) << 24),
      0x00FFFFFFu | (static_cast<uint32_t>(128.0f * a) << 24),
      0x00FFFFFFu | (static_cast<uint32_t>(255.0f * a) << 24),
  };
  constexpr float kRadius = 0.70710678f;
  std::vector<float> cosines(static_cast<std::size_t>(segments)), sines(static_cast<std::size_t>(segments));
  for (int j = 0; j < segments; ++j) {
    // The half step puts the corners on the diagonals: with four segments the first lies at cos 45
    // degrees x 0.7071 = 0.5 on both axes, so the ring is a unit square that Draw can scale to the
    // box.
    const float angle = 6.28318531f * (static_cast<float>(j) + 0.5f) / static_cast<float>(segments);
    cosines[static_cast<std::size_t>(j)] = std::cos(angle) * kRadius;
    sines[static_cast<std::size_t>(j)] = std::sin(angle) * kRadius;
  }
  const auto point = [&](int ring, int j) {
    const auto at = static_cast<std::size_t>(j);
    return MarkerVertex{cosines[at], heights[ring], sines[at], colours[ring]};
  };
  vertices.reserve(static_cast<std::size_t>(18 * segments));
  for (int k = 0; k + 1 < kMarkerRings; ++k) {
    for (int j = 0; j < segments; ++j) {
      const int m = (j + 1) % segments;
      for (const MarkerVertex& v : {point(k, j), point(k + 1, j), point(k, m), point(k, m), point(k + 1, j),
                                    point(k + 1, m)})
        vertices.push_back(v);
    }
  }
  return vertices;
}

void EditorStartGridMarkers::DrawMarkerColumn(KCORE::LineBatch& lines, const Matrix4& matrix, uint32_t colour,
                                              int sides) {
  const std::vector<MarkerVertex> vertices = BuildMarker(colour, sides);
  for (std::size_t t = 0; t + 2 < vertices.size(); t += 3) {
    for (std::size_t e = 0; e < 3; ++e) {
      const MarkerVertex& from = vertices[t + e];
      const MarkerVertex& to = vertices[t + (e + 1) % 3];
      const Vector3 a = matrix.TransformPoint(Vector3(from.x, from.y, from.z));
      const Vector3 b = matrix.TransformPoint(Vector3(to.x, to.y, to.z));
      const float p[3] = {a.x, a.y, a.z}, q[3] = {b.x, b.y, b.z};
      // A line takes the colour of the vertex it starts from, and an edge shared by two triangles
      // is added once for each.
      lines.AddLine(p, q, from.colour);
    }
  }
}

void EditorStartGridMarkers::Draw(KCORE::LineBatch& lines) const {
  if (!shown_) return;
  for (const Marker& marker : markers_) {
    // The column stands on the marker's box and covers its footprint.
    // A flat marker still gets a column that can be seen from the camera.
    const float height = std::max(boxHalf_.y * 2.0f, kMinColumnHeight);
    // The translation is set after the scaling, so the box centre itself is not scaled; the
    // marker's own transform is applied last.
    Matrix4 m = Matrix4::Scaling(Vector3(boxHalf_.x * 2.0f, height, boxHalf_.z * 2.0f));
    m.SetTranslation(boxCentre_);
    DrawMarkerColumn(lines, m * marker.transform, kColumnColour, 4);
  }
}

}  // namespace KGAME
