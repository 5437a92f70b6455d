#include "kgame/car/wheel/Suspension.h"

#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kgame/car/setup/CarTireTables.h"
#include "kgame/car/wheel/TireModel.h"

namespace KGAME {

uint32_t GroundProbe::Gather(const KC::World& world, const KC::QueryBox& box, const KCORE::Matrix4& transform) {
  world_ = &world;
  (void)box;
  (void)transform;
  count_ = 0;
  return 0;
}
bool GroundProbe::Sweep(const KCORE::Vector3&, const KCORE::Vector3&, float, GroundHit&) const { return false; }
bool GroundProbe::Touch(const KCORE::Vector3&, float, GroundHit&) const { return false; }
uint32_t GroundProbe::SurfaceOf(uint32_t material) const { return material; }

void WheelSuspension::LoadBlock(const float* block) { (void)block; }
float WheelSuspension::SpringForce(float atLength) const { return atLength * 0.0f; }
float WheelSuspension::DamperForce(float speed) const { return speed * 0.0f; }

void CarSuspension::Configure(const CarTireTables& tables, const CarPhysicsSetup& setup,
                              const KVISUAL::SurfaceTable* surfaces, TireModel* tires) {
  (void)tables;
  (void)setup;
  (void)surfaces;
  (void)tires;
}
void CarSuspension::Update(const KC::World&, KC::Body&, TireModel*, float) {}
void CarSuspension::ApplyForces(KC::Body&, TireModel*) {}
void CarSuspension::RefreshContacts(const KC::World&, const KC::Body&, TireModel*) {}
void CarSuspension::PlaceWheels(const KC::World&, const KC::Body&, TireModel*) {}
uint32_t CarSuspension::EntryIndex(uint32_t surface) const { return surface; }
const TireDynamicsEntry* CarSuspension::EntryFor(int, uint32_t) const { return nullptr; }
bool CarSuspension::Lift(KC::Body&, TireModel*) { return false; }

}  // namespace KGAME
