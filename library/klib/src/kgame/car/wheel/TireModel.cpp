#include "kgame/car/wheel/TireModel.h"

#include "kcollide/body/Body.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

TireModel::TireModel() { Reset(); }

void TireModel::Bind(Tire* driveLine, int slotIndex) {
  driveLine_ = driveLine ? driveLine : &own_;
  slot = slotIndex;
}

void TireModel::SetParameters(float mass, float inertia, float r) {
  (void)mass;
  (void)inertia;
  (void)r;
}

void TireModel::Reset() {}

KCORE::Vector3 TireModel::GetDamageOffset() const { return KCORE::Vector3(); }

bool TireModel::IsDriven() const { return driveLine_->GetDrive() != nullptr; }

void TireModel::Integrate(float h) { (void)h; }

void TireModel::UpdateForces(KC::Body& body, const TireForceInputs& inputs, float h) {
  (void)body;
  (void)inputs;
  (void)h;
}

float CombinedSlipCurve(float s) { return s * 0.0f; }
float TrailShape(float ty, float pneumaticOffset) { return ty * pneumaticOffset * 0.0f; }

}  // namespace KGAME
