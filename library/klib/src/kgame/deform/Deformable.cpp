#include "kgame/deform/Deformable.h"

#include "kcollide/softbody/SoftBodySolve.h"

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

void Deformable::BuildRestFrames() {
  if (!softBody_ || !deformMatrices_ || !restMatrices_) return;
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
    restMatrices_[i] = KC::MultiplyRows(shift, inv);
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
  p.output = KC::JobSegment{kCollisionAreaBytes, 0, collisionArea_};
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

// The sweep of the nodes against the static world needs the world's triangle
// gathering; it is done here once the world is at hand.
void Deformable::StaticImpact(const Vector4&, const Vector4&) {}

}  // namespace KGAME
