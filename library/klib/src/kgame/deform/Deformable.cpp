#include "kgame/deform/Deformable.h"

#include "kcollide/deform/DeformKernels.h"
#include "kcollide/softbody/SoftBodySolve.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace KGAME {

namespace {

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

}  // namespace

Deformable::Deformable(const char* n) : settings(Defaults()), loaded(Defaults()), name(n ? n : "") {}

Deformable::~Deformable() {
  delete softBody_;
  for (KC::PanelRemapRecord& r : remapTable) delete[] r.indices;
}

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
  }
}

void Deformable::SetRegions(const KC::StiffnessRegion* regions, uint32_t count) {
  regions_.assign(regions, regions + count);
}

void Deformable::ApplyStiffnessRegions() {
  if (!softBody_) return;
  KC::SoftBodyView view = KC::MakeView(*softBody_);
  KC::ApplyStiffnessRegions(view, regions_.data(), static_cast<uint32_t>(regions_.size()));
}

void Deformable::TakeTransforms() {
  if (!softBody_ || !deformMatrices_) return;
  const size_t count = std::min<size_t>(softBody_->altitudeConstraints.size(), KC::kDeformPanelBase);
  taken_.assign(deformMatrices_, deformMatrices_ + count);
  takenNodes_.resize(softBody_->nodes.size());
  for (size_t i = 0; i < takenNodes_.size(); ++i) takenNodes_[i] = softBody_->nodes[i].position.XYZ();
  ++takenSerial_;
}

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
    if (det != 0.0f) {
      const float r = KC::Recip(det);
      const float a[3][3] = {{e[0].x, e[0].y, e[0].z}, {e[1].x, e[1].y, e[1].z}, {e[2].x, e[2].y, e[2].z}};
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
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

KC::DeformMatrixContext Deformable::Matrices() {
  return KC::DeformMatrixContext{deformMatrices_, restMatrices_, remapTable.data(),
                                 static_cast<uint32_t>(remapTable.size())};
}

void Deformable::PrepareReset(KCORE::JobHeader* job) {
  settings.collisionStiffness = loaded.collisionStiffness;
  settings.impactRadius = loaded.impactRadius;
  settings.impactMaxMovement = loaded.impactMaxMovement;
  wrecked = 0;
  softBody_->settings.collisionStiffness = loaded.collisionStiffness;
  softBody_->ExportReset(reset_);
  ResetPayload& p = PayloadOf<ResetPayload>(job);
  p.segments = &reset_;
  p.settings = &settings;
  p.regions = regions_.data();
  p.regionCount = static_cast<uint32_t>(regions_.size());
  p.matrices = Matrices();
}

void Deformable::PrepareSimulate(KCORE::JobHeader* job, const Vector4& step) {
  softBody_->ExportSimulation(simulation_);
  SimulatePayload& p = PayloadOf<SimulatePayload>(job);
  p.segments = &simulation_;
  p.wakeList = KC::JobSegment{kWakeAreaBytes, 0, wakeArea_};
  p.settings = &settings;
  p.matrices = Matrices();
  p.step = step;
  p.timeStepDestination = &softBody_->timeStep;
}

void Deformable::PrepareWreck(KCORE::JobHeader* job) {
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

void Deformable::PrepareRemap(KCORE::JobHeader* job) { PayloadOf<RemapPayload>(job).matrices = Matrices(); }

void Deformable::ApplySettings() {
  if (!softBody_) return;
  softBody_->settings.damping = settings.damping;
  softBody_->settings.iterations = settings.qualityIterations;
  softBody_->settings.collisionStiffness = settings.collisionStiffness;
  softBody_->SetStiffnessSettings(settings.distanceStiffness, settings.altitudeStiffness);
  softBody_->SetStiffnesses(settings.distanceStiffness, settings.altitudeStiffness, 0.0f);
  ApplyStiffnessRegions();
}

void Deformable::PrepareStaticCollision(KCORE::JobHeader* job, const KC::CollisionSnapshot& scene) {
  softBody_->ExportCollision(collision_);
  StaticCollisionPayload& p = PayloadOf<StaticCollisionPayload>(job);
  p.segments = &collision_;
  p.output = PlaneOutput();
  p.scene = &scene;
}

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
    if (!(node.inverseMass > 0.0f) || node.collisionExclusion != 0.0f) continue;
    const KCORE::Vector3 p = KC::TransformPoint(m, node.position.XYZ());
    const KCORE::Vector3 q = KC::TransformPoint(next, node.position.XYZ());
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
    const KCORE::Vector3 push = -KC::NormalizeOr(KC::InverseRotateVector(m, d), KCORE::Vector3());
    staticHits_.push_back(StaticHit{static_cast<uint16_t>(i), fraction, push});
    first = std::min(first, fraction);
  }
  const float reach = std::min(step.z * 0.016f, settings.impactMaxMovement);
  for (const StaticHit& h : staticHits_) {
    const float late = h.fraction - first;
    if (late > 0.5f) continue;
    const float w = std::clamp(1.0f - (2.0f * late + 0.02f) * 0.98039216f, 0.0f, 1.0f);
    soft.SetNodePosition(h.node, soft.nodes[h.node].position + Vector4(h.push * (w * reach), 0.0f));
  }
}

}  // namespace KGAME
