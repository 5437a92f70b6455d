/*
 * Joins a soft body to its tuning tables, stiffness groups and matrices, and fills the payloads
 * the runner's jobs work from. Table edits are polled on one side, checked, and queued under a
 * serial number; a reload request with that serial later applies them under the body's lock. The
 * loaded settings are the tuned values, while the current settings may be changed by wrecking and
 * are restored by a reset. Preparation methods expect a bound body and a caller that holds the
 * lock until the job is done. Impacts with the static scene are the exception, as they move nodes
 * directly without a job.
 */
#include "kgame/deform/Deformable.h"

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/deform/DeformGroups.h"
#include "kcollide/deform/DeformKernels.h"
#include "kcollide/softbody/SoftBodySolve.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/MappedTable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace KGAME {

namespace {

// Remain in use for a body with an empty name, which maps no tables.
KC::DeformSettingsBlock Defaults() {
  KC::DeformSettingsBlock s;
  s.damping = 0.6f;
  s.distanceStiffness = 0.3f;
  s.altitudeStiffness = 0.3f;
  s.collisionStiffness = 1.0f;
  s.qualityIterations = 7;
  s.subSteps = 3;
  s.impactRadius = 0.273f;
  s.impactMaxMovement = 1.0f;
  return s;
}

// The bound fields are plain numbers: equal bits, no edit.
static_assert(sizeof(DeformTuning) == 13 * 4 && sizeof(DeformGroupTuning) == 3 * 4);
// Comparing bits lets a NaN equal itself, so one bad value is not taken for a new edit at every
// poll. The size checks above rule out padding, whose bytes could differ by chance.
template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

constexpr uint32_t kGroupBoxColour = 0xFFAAFFAA;

}  // namespace

Deformable::Deformable(const char* n) : settings(Defaults()), loaded(Defaults()), name(n ? n : "") { MapTables(); }

Deformable::~Deformable() {
  // Comes first, while the fields the tables are bound to still exist. The soft body and the index
  // arrays are owned here; the car body and the matrices are not freed.
  UnmapTables();
  delete softBody_;
  for (KC::PanelRemapRecord& r : remapTable) delete[] r.indices;
}

void Deformable::MapTables() {
  if (name.empty()) return;
  tablePath_ = KCORE::PropertyPath(name.c_str()) + KCORE::PropertyPath("SbDeform");
  tableText_ = tablePath_.ToString().c_str();
  std::string why;
  tuningTable_ = tuning_.fields.Map(tablePath_, &why);
  if (!why.empty()) KCORE::DebugOut("Deformable: %s\n", why.c_str());
  // The values found now are the body's from the start.
  TakeBound(tuning_, tableText_.c_str());
  loaded = settings = tuning_.accepted.ToSettingsBlock();
}

void Deformable::UnmapTables() {
  for (std::unique_ptr<Group>& g : groups_) {
    KCORE::UnmapTable(g->table);
    g->table = nullptr;
  }
  KCORE::UnmapTable(tuningTable_);
  tuningTable_ = nullptr;
}

// Returns true only when new values have just been accepted. A bad value is logged once and then
// skipped while it stays the same; going back to the accepted values clears that memory, so the
// same mistake made later is logged again.
template <class T>
bool Deformable::TakeBound(Bound<T>& b, const char* path) {
  if (SameBits(b.fields, b.accepted)) {
    b.hasRefused = false;
    return false;
  }
  if (b.hasRefused && SameBits(b.fields, b.refused)) return false;
  std::string why;
  if (!b.fields.Check(&why)) {
    b.refused = b.fields;
    b.hasRefused = true;
    KCORE::DebugOut("Deformable: %s.%s; refused, the body keeps the values before\n", path, why.c_str());
    return false;
  }
  b.accepted = b.fields;
  b.hasRefused = false;
  return true;
}

void Deformable::SetGroups(const float* boxes, const char* const* names, uint32_t count) {
  // The old tables are bound to fields inside the groups, so they are unmapped before the groups
  // are destroyed.
  for (std::unique_ptr<Group>& g : groups_) KCORE::UnmapTable(g->table);
  groups_.clear();
  regions_.clear();
  if (!boxes || !names) count = 0;
  count = std::min<uint32_t>(count, 0xFFFF);
  regions_.reserve(count);
  groups_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const float* b = boxes + 6 * i;
    const char* groupName = names[i] ? names[i] : "";
    KC::StiffnessRegion r;
    if (!KC::GroupBox(b, &r.centre, &r.halfExtents))
      KCORE::DebugOut("Deformable: group '%s' has a box that is not a number; it holds no node\n", groupName);
    // Allocated singly so the address stays put when the vector grows or the pointer moves: the
    // table is bound to the fields inside.
    auto g = std::make_unique<Group>();
    if (!tablePath_.IsEmpty() && groupName[0]) {
      g->path = tableText_ + "." + groupName;
      std::string why;
      g->table = g->values.fields.Map(KCORE::PropertyPath(g->path.c_str()), &why);
      if (!why.empty()) KCORE::DebugOut("Deformable: %s\n", why.c_str());
      if (!g->table)
        KCORE::DebugOut("Deformable: no table %s; the group's box keeps the body's stiffness\n", g->path.c_str());
      TakeBound(g->values, g->path.c_str());
    }
    const DeformGroupTuning& v = g->values.accepted;
    r.distanceStiffness = v.distanceStiffness;
    r.altitudeStiffness = v.altitudeStiffness;
    r.anchorStiffness = v.anchorStiffness;
    // Pinning here and anchoring below need the body to be bound already. Bind does not make up
    // for them later.
    if (softBody_ && KC::PinsItsNodes(groupName)) softBody_->PinNodesInBox(r.centre, r.halfExtents);
    // Regions and groups are added in pairs, since ReloadSettings matches them by index.
    regions_.push_back(r);
    groups_.push_back(std::move(g));
  }
  if (!softBody_) return;
  for (const KC::StiffnessRegion& r : regions_)
    if (r.anchorStiffness > 0.0f) softBody_->AnchorNodesInBox(r.centre, r.halfExtents);
}

// Writes over the body-wide stiffness, so it has to follow ResetStiffness.
void Deformable::ApplyGroupStiffness() {
  if (!softBody_) return;
  KC::SoftBodyView view = KC::MakeView(*softBody_);
  KC::ApplyStiffnessRegions(view, regions_.data(), static_cast<uint32_t>(regions_.size()));
}

bool Deformable::TakeTableEdit(DeformRequest* request) {
  bool edited = TakeBound(tuning_, tableText_.c_str());
  // The call stands before the || so that every group is polled even after an edit has been found;
  // the other way round, later groups would be skipped.
  for (std::unique_ptr<Group>& g : groups_) edited = TakeBound(g->values, g->path.c_str()) || edited;
  if (!edited) return false;
  Edit e;
  // On wrap-around the serial steps from its largest value to 1.
  if (++editSerial_ == 0) editSerial_ = 1;  // 0 names no edit
  e.serial = editSerial_;
  e.loaded = tuning_.accepted.ToSettingsBlock();
  e.groups.reserve(groups_.size());
  for (const std::unique_ptr<Group>& g : groups_) e.groups.push_back(g->values.accepted);
  {
    // The runner's thread searches and trims this list under the same lock.
    KCORE::ScopedLock lock(lock_);
    edits_.push_back(std::move(e));
  }
  if (request) {
    *request = DeformRequest();
    request->type = kDeformReloadSettings;
    request->serial = editSerial_;
    request->target = this;
  }
  return true;
}

void Deformable::DrawGroups(KC::kpDebugVisualizer& visualizer, const KCORE::Matrix4& matrix) const {
  for (const KC::StiffnessRegion& r : regions_) {
    const float box[6] = {r.centre.x, r.centre.y, r.centre.z, r.halfExtents.x, r.halfExtents.y, r.halfExtents.z};
    visualizer.DrawBox(box, matrix, kGroupBoxColour);
  }
}

// Passes the current settings on to the body and takes ownership of it, as the destructor deletes
// it.
void Deformable::Bind(KC::SoftBodyDeformable* softBody, KC::Body* carBody, KCORE::Matrix4* deformMatrices,
                      KCORE::Matrix4* restMatrices) {
  softBody_ = softBody;
  carBody_ = carBody;
  deformMatrices_ = deformMatrices;
  restMatrices_ = restMatrices;
  if (softBody_) {
    softBody_->settings.damping = settings.damping;
    softBody_->settings.iterations = settings.qualityIterations;
    softBody_->settings.collisionStiffness = settings.collisionStiffness;
    // What ResetStiffness restores.
    softBody_->SetStiffnessSettings(settings.distanceStiffness, settings.altitudeStiffness);
  }
}

// Copies matrices and node positions together so that both describe the same moment; the serial
// changes with each new copy. Matrices from kDeformPanelBase on are left out.
void Deformable::TakeTransforms() {
  if (!softBody_ || !deformMatrices_) return;
  const size_t count = std::min<size_t>(softBody_->altitudeConstraints.size(), KC::kDeformPanelBase);
  taken_.assign(deformMatrices_, deformMatrices_ + count);
  takenNodes_.resize(softBody_->nodes.size());
  for (size_t i = 0; i < takenNodes_.size(); ++i) takenNodes_[i] = softBody_->nodes[i].position.XYZ();
  ++takenSerial_;
}

// Builds for each altitude constraint a matrix that takes its four rest nodes to a unit frame: the
// first goes to the origin, the others to one unit along x, y and z. The current matrices start as
// identity, meaning no deformation.
void Deformable::BuildRestFrames() {
  if (!softBody_ || !deformMatrices_ || !restMatrices_) return;
  NoteMatrixWrite();
  const size_t count = softBody_->altitudeConstraints.size();
  for (size_t i = 0; i < count && i < KC::kDeformPanelBase; ++i) {
    const KC::SoftBodyAltitude& c = softBody_->altitudeConstraints[i];
    const Vector4 p0 = softBody_->restPositions[c.nodes[0]];
    const Vector4 e[3] = {softBody_->restPositions[c.nodes[1]] - p0, softBody_->restPositions[c.nodes[2]] - p0,
                          softBody_->restPositions[c.nodes[3]] - p0};
    // Inverse of the rows e through the adjugate and the refined reciprocal.
    const float det = e[0].x * (e[1].y * e[2].z - e[1].z * e[2].y) - e[0].y * (e[1].x * e[2].z - e[1].z * e[2].x) +
                      e[0].z * (e[1].x * e[2].y - e[1].y * e[2].x);
    KCORE::Matrix4 inv;
    // Four nodes in one plane give zero, and such a frame has no inverse; inv then stays as
    // constructed.
    if (det != 0.0f) {
      const float r = KC::Recip(det);
      const float a[3][3] = {{e[0].x, e[0].y, e[0].z}, {e[1].x, e[1].y, e[1].z}, {e[2].x, e[2].y, e[2].z}};
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
          // Taking the indices cyclically gives each cofactor its sign without a separate plus or
          // minus. Row 0, column 1 uses rows 2 and 0 with columns 1 and 2.
          const int r1 = (col + 1) % 3, r2 = (col + 2) % 3, c1 = (row + 1) % 3, c2 = (row + 2) % 3;
          inv.m[row * 4 + col] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) * r;
        }
    }
    // Translation by -p0, then the inverse frame.
    KCORE::Matrix4 shift;
    shift.m[12] = -p0.x;
    shift.m[13] = -p0.y;
    shift.m[14] = -p0.z;
    restMatrices_[i] = shift * inv;
    deformMatrices_[i] = KCORE::Matrix4::Identity();
  }
}

// Hands out raw pointers, so the remap table must not be resized while a job is using them.
KC::DeformMatrixContext Deformable::Matrices() {
  return KC::DeformMatrixContext{deformMatrices_, restMatrices_, remapTable.data(),
                                 static_cast<uint32_t>(remapTable.size())};
}

void Deformable::PrepareReset(KCORE::JobHeader* job) {
  // Puts back the three values PrepareWreck overrides.
  settings.collisionStiffness = loaded.collisionStiffness;
  settings.impactRadius = loaded.impactRadius;
  settings.impactMaxMovement = loaded.impactMaxMovement;
  wrecked = 0;
  softBody_->settings.collisionStiffness = loaded.collisionStiffness;
  softBody_->ExportReset(reset_);
  ResetPayload& p = PayloadOf<ResetPayload>(job);
  p.segments = &reset_;
  p.settings = &settings;
  p.regions = regions_.data();  // the groups
  p.regionCount = static_cast<uint32_t>(regions_.size());
  p.matrices = Matrices();
}

void Deformable::PrepareSimulate(KCORE::JobHeader* job, const Vector4& step) {
  softBody_->ExportSimulation(simulation_);
  SimulatePayload& p = PayloadOf<SimulatePayload>(job);
  p.segments = &simulation_;
  // The job writes its wake list into this member area, which the runner reads once the job has
  // ended.
  p.wakeList = KC::JobSegment{kWakeAreaBytes, 0, wakeArea_};
  p.settings = &settings;
  p.matrices = Matrices();
  p.step = step;
  p.timeStepDestination = &softBody_->timeStep;
}

void Deformable::PrepareWreck(KCORE::JobHeader* job) {
  // Changes the current settings only; the loaded ones stay, so a reset can return to them.
  settings.collisionStiffness = 1.0f;
  settings.impactRadius = 0.37f;
  settings.impactMaxMovement = 1.5f;
  wrecked = 1;
  softBody_->settings.collisionStiffness = 1.0f;
  softBody_->ExportConstraints(wreck_);
  PayloadOf<WreckPayload>(job).segments = &wreck_;
}

void Deformable::PrepareCollision(KCORE::JobHeader* job, const Vector4& direction, const Vector4& point,
                                  const Vector4& step) {
  // The same member serves static collisions, which is sound because only one job per body runs at
  // a time.
  softBody_->ExportCollision(collision_);
  CollisionPayload& p = PayloadOf<CollisionPayload>(job);
  p.segments = &collision_;
  p.output = PlaneOutput();
  p.settings = &settings;
  p.wrecked = wrecked;
  p.direction = direction;
  p.point = point;
  p.step = step;
}

void Deformable::PrepareTransform(KCORE::JobHeader* job, const Vector4& step) {
  softBody_->ExportNodesAndAltitudes(transform_);
  TransformPayload& p = PayloadOf<TransformPayload>(job);
  p.segments = &transform_;
  p.matrices = Matrices();
  p.step = step;
}

void Deformable::DetachAttachment(float x, float y, float z, const void* panel) {
  // The runner's jobs read the records under the body's lock.
  KCORE::ScopedLock lock(lock_);
  for (KC::PanelRemapRecord& r : remapTable)
    if (r.panel == panel) {
      // Only state 0 moves to 1, so a record further along is not set back, but its offset is
      // still replaced. An unknown panel changes nothing.
      if (r.state == 0) r.state = 1;
      r.offset = Vector4(x, y, z, 0.0f);
      detachedPanel_ = true;
      return;
    }
}

void Deformable::PrepareRemap(KCORE::JobHeader* job) { PayloadOf<RemapPayload>(job).matrices = Matrices(); }

// Takes no lock itself, as Dispatch already holds the body's. Serial 0, or one no longer queued,
// applies the loaded values again.
void Deformable::ReloadSettings(uint32_t serial) {
  if (serial != 0) {
    auto it = std::find_if(edits_.begin(), edits_.end(), [serial](const Edit& e) { return e.serial == serial; });
    if (it != edits_.end()) {
      loaded = it->loaded;
      for (size_t i = 0; i < regions_.size() && i < it->groups.size(); ++i) {
        regions_[i].distanceStiffness = it->groups[i].distanceStiffness;
        regions_[i].altitudeStiffness = it->groups[i].altitudeStiffness;
        regions_[i].anchorStiffness = it->groups[i].anchorStiffness;
      }
      // An edit whose request was never posted is older than this one.
      edits_.erase(edits_.begin(), it + 1);
    }
  }
  settings = loaded;
  if (!softBody_) return;
  softBody_->settings.damping = settings.damping;
  softBody_->settings.iterations = settings.qualityIterations;
  softBody_->settings.collisionStiffness = settings.collisionStiffness;
  softBody_->SetStiffnessSettings(settings.distanceStiffness, settings.altitudeStiffness);
  softBody_->ResetStiffness();
  ApplyGroupStiffness();
}

void Deformable::PrepareStaticCollision(KCORE::JobHeader* job, const KC::CollisionSnapshot& scene) {
  softBody_->ExportCollision(collision_);
  StaticCollisionPayload& p = PayloadOf<StaticCollisionPayload>(job);
  p.segments = &collision_;
  p.output = PlaneOutput();
  // Only the pointer is stored, so the caller's scene reader must outlive the job.
  p.scene = &scene;
}

// Sweeps the body's nodes against nearby scene triangles and pushes those that hit back against
// the motion. It works in two passes, because the strength of each push depends on the earliest
// hit of all.
void Deformable::StaticImpact(const Vector4& step, const Vector4&, const KC::CollisionSnapshot& scene) {
  if (!softBody_ || softBody_->nodes.empty()) return;
  KC::SoftBodyDeformable& soft = *softBody_;
  KC::QueryBox box;
  KC::NodeQueryBox(soft.nodes.data(), static_cast<uint32_t>(soft.nodes.size()), KCORE::Vector3(1.0f, 1.0f, 1.0f), box);
  const KCORE::Matrix4& m = soft.transform;
  const KCORE::Vector3 v = soft.velocity.XYZ();
  const float ahead = step.y;
  KCORE::Matrix4 next = m;
  next.SetTranslation(KC::Row(m, 3) + v * ahead);
  KC::TriangleRecord triangles[KC::kStaticProbeTriangles];
  const uint32_t count =
      KC::QueryShapesInTree(scene, box, m, scene.materials, triangles, KC::kStaticProbeTriangles, 1);
  if (count == 0) return;

  staticHits_.clear();
  float first = FLT_MAX;
  for (size_t i = 0; i < soft.nodes.size(); ++i) {
    const KC::SoftBodyNode& node = soft.nodes[i];
    // Skips nodes that cannot move and those excluded from collision.
    if (!(node.inverseMass > 0.0f) || node.collisionExclusion != 0.0f) continue;
    const KCORE::Vector3 p = KC::TransformPoint(m, node.position.XYZ());
    const KCORE::Vector3 q = KC::TransformPoint(next, node.position.XYZ());
    // The two positions already differ by one step of motion, so the sweep covers twice that: at
    // speed 20 with 0.016 ahead it is 0.64 long. Hit fractions refer to this doubled path.
    const KCORE::Vector3 d = q - p + v * ahead;
    // Only the side of the body that leads the motion.
    if (!((q - KC::Row(next, 3)).Dot(d) > 0.0f)) continue;
    KC::ProbeSegment sweep;
    for (int a = 0; a < 3; ++a) {
      sweep.start[a] = KC::Get(p, a);
      sweep.motion[a] = KC::Get(d, a);
    }
    KC::ProbeHit hit;
    float fraction = 1.0f;
    if (!KC::SweepSphereTriangles(hit, sweep, KC::kStaticProbeRadius, triangles, static_cast<int32_t>(count),
                                  &fraction, false))
      continue;
    // Turned into the body's own space, where node positions are kept; a zero motion gives no
    // push.
    const KCORE::Vector3 push = -KC::NormalizeOr(KC::InverseRotateVector(m, d), KCORE::Vector3());
    staticHits_.push_back(StaticHit{static_cast<uint16_t>(i), fraction, push});
    first = std::min(first, fraction);
  }
  // With the default limit of 1, a step.z of 30 gives 0.48 and one of 100 is held to 1.
  const float reach = std::min(step.z * 0.016f, settings.impactMaxMovement);
  for (const StaticHit& h : staticHits_) {
    const float late = h.fraction - first;
    if (late > 0.5f) continue;
    // The earliest hit gets about 0.98 of the reach, one 0.25 later about 0.49, and at 0.5 the
    // weight has reached zero, so the cutoff above leaves no jump.
    const float w = std::clamp(1.0f - (2.0f * late + 0.02f) * 0.98039216f, 0.0f, 1.0f);
    soft.SetNodePosition(h.node, soft.nodes[h.node].position + Vector4(h.push * (w * reach), 0.0f));
  }
}

}  // namespace KGAME
