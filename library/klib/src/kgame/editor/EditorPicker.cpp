/*
 * Finds what the camera points at, draws the highlight for it, judges whether an object may stand
 * where it is, and hands object boxes to the track as obstacles. PickUnderCursor leaves its result
 * in hovered_, cursorValid_ and cursorPoint_, and DrawHighlight reads the first two, so the pick
 * should come first. Picking and obstacle collection share scratch_, which each of them refills,
 * so neither may run while the other is walking it.
 */
#include "kgame/editor/EditorPicker.h"

#include <algorithm>
#include <cmath>

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/world/World.h"
#include "kcore/property/Property.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/editor/EditorStartGridMarkers.h"
#include "kgame/level/Track.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr float kEditorPickSlack = 0.01f;
constexpr uint32_t kEditorPickPlainColour = 0xFFFFFFFFu;

float EditorPickComponent(const Vector3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

}  // namespace

EditorDensityLimits EditorDensityLimits::Read(const KCORE::PropertyPath& table) {
  EditorDensityLimits limits;
  const auto readFloat = [&](const char* name, float* value) {
    KCORE::Property<float> p;
    // Negative values are taken as they stand, unlike in EditorLimits::Read.
    if (p.BindExisting(table + KCORE::PropertyPath(name))) *value = p.Get();
  };
  const auto readInt = [&](const char* name, int32_t* value) {
    KCORE::Property<int32_t> p;
    if (p.BindExisting(table + KCORE::PropertyPath(name))) *value = p.Get();
  };
  readFloat("ObjectLimitRadius1", &limits.radius1);
  readFloat("ObjectLimitRadius2", &limits.radius2);
  readInt("DynamicObjectLimit1", &limits.dynamicLimit1);
  readInt("DynamicObjectLimit2", &limits.dynamicLimit2);
  readInt("StaticObjectLimit1", &limits.staticLimit1);
  readInt("MaxIntersectingDynamics", &limits.maxIntersectingDynamics);
  return limits;
}

Vector3 EditorObjectSubject::GetCameraSubjectPosition() const { return object_ ? object_->position : Vector3(); }

Vector3 EditorObjectSubject::GetCameraSubjectHalfExtents() const {
  return object_ ? object_->boxHalfExtents : Vector3();
}

// Separating axis test: the boxes are apart if their projections leave a gap on one of 15 axes,
// the three face axes of each box and the nine cross products of their edges. Boxes that just
// touch count as overlapping.
bool EditorBoxesOverlap(const Matrix4& a, const Vector3& aCentre, const Vector3& aHalf, const Matrix4& b,
                        const Vector3& bCentre, const Vector3& bHalf) {
  const Vector3 ca = a.TransformPoint(aCentre), cb = b.TransformPoint(bCentre);
  Vector3 ua[3], ub[3];
  for (int i = 0; i < 3; ++i) {
    // Unit axes, so a scale in either matrix does not change the half extents.
    ua[i] = a.GetRow3(i).Normalized();
    ub[i] = b.GetRow3(i).Normalized();
  }
  const Vector3 t = cb - ca;
  // Projected radius of a box on an axis against the centres' distance there.
  const auto separated = [&](const Vector3& axis) {
    if (axis.LengthSquared() < 1e-10f) return false;  // parallel edges: covered by the face axes
    float ra = 0.0f, rb = 0.0f;
    for (int i = 0; i < 3; ++i) {
      ra += EditorPickComponent(aHalf, i) * std::fabs(ua[i].Dot(axis));
      rb += EditorPickComponent(bHalf, i) * std::fabs(ub[i].Dot(axis));
    }
    // Projected radii of 1 and 2 with centres 3.1 apart leave a gap; at 3 they touch. A cross
    // product needs no normalizing, since its length scales both sides alike.
    return std::fabs(t.Dot(axis)) > ra + rb;
  };
  for (int i = 0; i < 3; ++i)
    if (separated(ua[i]) || separated(ub[i])) return false;
  // Boxes that pass each other edge to edge can be apart although no face axis shows a gap.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (separated(ua[i].Cross(ub[j]))) return false;
  return true;
}

EditorPicker::EditorPicker(EditorObjectsManager* objects, EditorContentCatalogue* catalogue, KC::World* world)
    : objects_(objects), catalogue_(catalogue), world_(world) {
  // Room for every object record, so collecting does not have to allocate during a pick.
  scratch_.reserve(EditorObjectsManager::kCapacity);
}

// The line batch manager was given the address of lines_, so the batch must be taken out before
// this member goes.
EditorPicker::~EditorPicker() {
  if (registered_) {
    if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) manager->RemoveBatch(&lines_);
  }
}

// Does nothing once registered. Without a manager the flag stays false, so a later call tries
// again.
void EditorPicker::RegisterLineBatch() {
  if (registered_) return;
  if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) {
    manager->AddBatch(&lines_);
    registered_ = true;
  }
}

void EditorPicker::PickUnderCursor(const EditorPickState& state) {
  // The subject keeps its object until the next pick sets the target: the
  // director may still follow it.
  hovered_ = nullptr;
  // Leaving here keeps cursorValid_ and the cursor point of the last pick, while nothing is
  // hovered.
  if (!state.director || state.held || state.paused || state.deletionPending) return;
  cursorValid_ = false;
  const KCORE::Camera* camera = state.director->GetCamera();
  if (!camera) return;
  const Matrix4& view = camera->matrix;
  const Vector3 from = view.GetRow3(3), forward = view.GetRow3(2);

  // If the line of sight meets no surface, objects can still be picked at distances up to kNoHit.
  float best = kNoHit;
  Vector3 point;
  float f = 0.0f;
  if (CameraMath::LineOfSight(world_, from, from + forward * kRayLength, f)) {
    best = kRayLength * f;
    point = from + forward * best;
    cursorValid_ = true;
  }
  // Lets an object whose box begins just behind the surface still win: with the surface at 50, a
  // box entered at 50.005 is accepted.
  best += kEditorPickSlack;

  if (objects_) {
    scratch_.clear();
    objects_->CollectObjects(&scratch_, false);
    for (EditorObject* object : scratch_) {
      // A box whose bounding sphere (about the object's origin, so that no
      // rotation is needed) the ray's line misses cannot be hit: skip the
      // exact test for it.
      const Vector3 centre = object->position - from;
      // With forward of unit length, an object at (3, 0, 10) from the camera and forward along z
      // gives along = 10 and off2 = 109 - 100 = 9, so the line passes 3 away from its origin. A
      // radius of 2 then rules the object out.
      const float along = centre.Dot(forward);
      const float radius = object->boxCentre.Length() + object->boxHalfExtents.Length();
      const float off2 = centre.LengthSquared() - along * along;
      // Skips spheres that lie beside the line, behind the camera or beyond the nearest hit so
      // far. The small margins keep rounding from dropping a box the line just grazes.
      if (off2 > radius * radius * 1.0001f + 1e-4f || along + radius < 0.0f || along - radius > best) continue;
      Vector3 entry;
      const float d = EditorObjectsManager::RayHitsObject(*object, view, best, &entry);
      // A miss returns best itself and so fails this test. Lowering best each time leaves the
      // nearest object at the end, whatever the order of the list.
      if (d > 0.0f && d < best) {
        best = d;
        hovered_ = object;
        point = entry;
        cursorValid_ = true;
      }
    }
  }
  // Nothing was hit, so the director keeps its earlier target.
  if (!cursorValid_) return;
  cursorPoint_ = point;
  // Set before the call below, which hands the director the subject's address.
  hoveredSubject_.Set(hovered_);
  state.director->SetTarget(point, hovered_ ? &hoveredSubject_ : nullptr);
}

// Pulses with t, one cycle taking about 0.785. At t = 0 the wave is at its middle, c is 127 and
// the colour is 0xFF7F007F; at the peak it is 0xFFFF00FF.
uint32_t EditorPicker::HighlightColour(float t) {
  const auto c = static_cast<uint32_t>(static_cast<int>((std::sin(8.0f * t) + 1.0f) * 0.5f * 255.0f)) & 0xFFu;
  return 0xFF000000u | (c << 16) | c;
}

void EditorPicker::AddBoxMarker(const EditorObject& object, uint32_t colour) {
  const Matrix4 transform = EditorObjectsManager::GetTransform(object);
  const Vector3 c = transform.TransformPoint(object.boxCentre);
  const float centre[3] = {c.x, c.y, c.z};
  float axes[3][3];
  for (int i = 0; i < 3; ++i) {
    const Vector3 row = transform.GetRow3(i);
    axes[i][0] = row.x;
    axes[i][1] = row.y;
    axes[i][2] = row.z;
  }
  const Vector3& e = object.boxHalfExtents;
  // Widened a little in x and z, so that the lines do not lie in the object's side faces.
  const float half[3] = {e.x + 0.01f, e.y, e.z + 0.01f};
  lines_.AddOrientedBox(centre, axes, half, colour);
}

void EditorPicker::AddGridCell(const Vector3& point, uint32_t colour) {
  const Vector3 c = SnapToGrid(point + Vector3(0.0f, 1.5f, 0.0f));
  const float centre[3] = {c.x, c.y, c.z};
  const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float half[3] = {1.5f, 1.5f, 1.5f};
  lines_.AddOrientedBox(centre, axes, half, colour);
}

void EditorPicker::DrawHighlight(const EditorPickState& state, float t) {
  // Emptied before the early return, so no old highlight stays visible when nothing is to be
  // drawn.
  lines_.Clear(0);
  if (!state.editorMode || state.testDriving || state.firstFrame || state.testDriveRequested) return;
  const uint32_t colour = HighlightColour(t);
  // A hovered object comes before a held one, and the bare cursor point comes last.
  if (hovered_) {
    AddBoxMarker(*hovered_, colour);
  } else if (state.held) {
    if (state.gridMode)
      AddGridCell(state.held->position, kHeldGridColour);
    else
      AddBoxMarker(*state.held, colour);
  } else if (cursorValid_ && state.director) {
    Matrix4 placement = state.director->PlacementMatrix();
    if (state.gridMode) {
      AddGridCell(placement.GetTranslation(), kEditorPickPlainColour);
    } else {
      placement.SetTranslation(placement.GetTranslation() + Vector3(0.0f, 1.01f, 0.0f));
      placement.SetRow3(1, placement.GetRow3(1) * 2.0f);
      EditorStartGridMarkers::DrawMarkerColumn(lines_, placement, colour, 32);
    }
  }
  if (markers_) markers_->Draw(lines_);
}

// Returns the first reason found against the placement. The total limits come first, then the
// start grid, the crowding around the object, and last the bodies its box meets. A null object is
// valid.
int EditorPicker::CheckPlacement(const EditorObject* object) const {
  if (!object) return kPlacementValid;
  if (objects_ && !objects_->IsWithinLimits()) return kPlacementOverLimits;
  const Matrix4 transform = EditorObjectsManager::GetTransform(*object);
  if (markers_ && markers_->Overlaps(transform, object->boxCentre, object->boxHalfExtents))
    return kPlacementOnStartGrid;

  const KVISUAL::SceneObjectSet* scene = objects_ ? objects_->GetScene() : nullptr;
  if (scene && scene->GetLoader()) {
    const Vector3 p = object->position;
    const float r1 = density_.radius1 * density_.radius1, r2 = density_.radius2 * density_.radius2;
    int64_t outer = 0, inner = 0, innerStatics = 0;
    // Nothing here leaves out the object's own node, so its cost counts as well when it is shown.
    for (uint32_t i = scene->GetLoader()->GetEntryCount(); i < KVISUAL::SceneObjectSet::kTableSize; ++i) {
      const KVISUAL::ObjectLoaderNode* node = scene->GetNode(i);
      if (!node) continue;
      const EditorContentItem* item = catalogue_ ? catalogue_->FindItemByRecord(node->scene) : nullptr;
      float d2 = (node->placement.GetTranslation() - p).LengthSquared();
      // The extra radius is taken off as a square: at a distance of 5 with an extra radius of 3,
      // 25 - 9 = 16, so the object counts as 4 away. The lower bound of 0 covers points inside
      // that radius.
      if (item) d2 = std::max(0.0f, d2 - item->extraRadius * item->extraRadius);
      if (!(d2 < r2)) continue;
      const EditorBudget budget = EditorBudget::Of(node);
      // Summed in 64 bits, so that large counts cannot wrap.
      const int64_t cost = int64_t{budget.dynamics} + budget.fragments + (item ? item->extraCost : 0);
      outer += cost;
      if (outer > density_.dynamicLimit2) return kPlacementCrowded;
      // A node within the first radius has already been added to the outer sum, so it bears on
      // both dynamic limits. Statics are limited in the inner circle alone.
      if (d2 < r1) {
        inner += cost;
        innerStatics += budget.statics;
        if (inner > density_.dynamicLimit1 || innerStatics > density_.staticLimit1) return kPlacementCrowded;
      }
    }
  }

  // An object without dynamics skips the overlap query.
  const uint32_t ownDynamics = EditorBudget::Of(object->sceneObject).dynamics;
  if (ownDynamics > 0 && world_) {
    KC::QueryBox box;
    for (int i = 0; i < 3; ++i) {
      box.centre[i] = EditorPickComponent(object->boxCentre, i);
      box.halfExtents[i] = EditorPickComponent(object->boxHalfExtents, i);
    }
    KC::Body* found[kMaxProxies];
    const int32_t n = world_->QueryOrientedBox(box, transform, found, kMaxProxies);
    // The object's own dynamics are taken off the bodies found: 5 found with 2 of its own leaves
    // 3. The wide signed type lets 1 found with 2 of its own give -1 instead of a huge number.
    if (int64_t{n} - ownDynamics > density_.maxIntersectingDynamics) return kPlacementCrowded;
  }
  return kPlacementValid;
}

// Builds an upright frame at the held object, or else at the director's target point, with its z
// axis along the route. In grid mode, or where no sector is found, z stays the world's z axis.
Matrix4 EditorPicker::PlacementFrame(const EditorPickState& state, const SectorManager* sectors) const {
  Vector3 p;
  if (state.held)
    p = state.held->position;
  else if (state.director)
    p = state.director->GetTargetPoint();
  Vector3 d(0.0f, 0.0f, 1.0f);
  if (state.gridMode) {
    p = SnapToGrid(p);
  } else if (const RouteSector* s = sectors ? sectors->FindSector(p, nullptr) : nullptr) {
    // The route's direction there: from the previous sector's cross-section
    // to this one's, at the two safe-band fractions (this and the next one
    // on a route's first sector).
    const RouteSector* a = s->previous ? s->previous : s;
    const RouteSector* b = s->previous ? s : s->next;
    // A sector with no neighbour on either side has no second cross-section, so the default
    // direction stays.
    if (b && a != b) {
      // Point at fraction f across the sector: from 0 on the left to 10 on the right, f = 0.2
      // gives 2.
      const auto at = [](const RouteSector& r, float f) { return r.left + (r.right - r.left) * f; };
      const Vector3 u = (at(*b, s->leftSafe) - at(*a, s->leftSafe)).Normalized();
      const Vector3 v = (at(*b, s->rightSafe) - at(*a, s->rightSafe)).Normalized();
      Vector3 sum = (u + v).Normalized();
      // Flattened so that the frame stays upright on slopes. If almost nothing is left, the
      // default direction is kept instead of normalizing a vector near zero.
      sum.y = 0.0f;
      if (sum.LengthSquared() > 1e-8f) d = sum.Normalized();
    }
  }
  const Vector3 up(0.0f, 1.0f, 0.0f);
  Matrix4 m;
  // Up and d are perpendicular unit vectors, so their cross product needs no normalizing. With d
  // along z it gives the x axis, and the frame has no rotation.
  m.SetRow3(0, up.Cross(d));
  m.SetRow3(1, up);
  m.SetRow3(2, d);
  m.SetTranslation(p);
  return m;
}

// Fills at most maximum entries and returns how many were written; objects beyond that are left
// out. The reset flag chooses which of the item's two obstacle marks decides.
int EditorPicker::CollectObstacles(TrackObstacle* out, int maximum, bool reset) const {
  if (!objects_ || !out || maximum <= 0) return 0;
  scratch_.clear();
  objects_->CollectObjects(&scratch_, false);
  int count = 0;
  for (const EditorObject* object : scratch_) {
    if (count >= maximum) break;
    if (!object->item || !(reset ? object->item->resetObstacle : object->item->aiObstacle)) continue;
    TrackObstacle& o = out[count++];
    o.transform = EditorObjectsManager::GetTransform(*object);
    o.centreOffset = object->boxCentre;
    o.halfExtents = object->boxHalfExtents;
    o.flags = 0;
  }
  return count;
}

int EditorPicker::CollectAIObstacles(TrackObstacle* out, int maximum) const {
  return CollectObstacles(out, maximum, false);
}

int EditorPicker::CollectResetObstacles(TrackObstacle* out, int maximum) const {
  return CollectObstacles(out, maximum, true);
}

void EditorPicker::ExportObstacles(SectorManager* sectors) const {
  if (!sectors) return;
  // Made at full size first so that the collectors can write straight into the storage, then cut
  // to the number written. The sector manager is called even when a list is empty, with a count of
  // 0.
  std::vector<TrackObstacle> ai(kMaxObstacles), reset(kMaxObstacles);
  ai.resize(static_cast<size_t>(CollectAIObstacles(ai.data(), kMaxObstacles)));
  reset.resize(static_cast<size_t>(CollectResetObstacles(reset.data(), kMaxObstacles)));
  sectors->ApplyEditorObjects(ai.data(), static_cast<int>(ai.size()));
  sectors->MarkBlockedSectors(reset.data(), static_cast<int>(reset.size()));
}

void EditorPicker::ExportObstacles(Track* track) const {
  if (track) ExportObstacles(&track->GetSectorManager());
}

}  // namespace KGAME
