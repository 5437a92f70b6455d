/*
 * Feeds a car's tyre contacts and slip into one skid mark trail per wheel slot. The object owns
 * its trails from construction to destruction, and Update copies the tyre state into a neutral
 * form before handing it to the shared skid mark code.
 */
#include "kgame/carfx/CarSkidMarks.h"

#include "kgame/car/component/Car.h"
#include "kvisual/skid/SkidMarkTrail.h"
#include "kvisual/surface/SurfaceTable.h"

namespace KGAME {

CarSkidMarks::CarSkidMarks(bool draw) : draw_(draw) {
  for (KVISUAL::SkidMarkTrail*& trail : trails_) {
    trail = KVISUAL::SkidMarkTrail::Create();
    trail->AllocateBuffers();
    // Trails that are not drawn are still created and updated; they are just never registered.
    if (draw_) trail->Register();
  }
}

CarSkidMarks::~CarSkidMarks() {
  for (KVISUAL::SkidMarkTrail* trail : trails_) {
    // Registration must end before the trail is destroyed, and it mirrors the condition used in
    // the constructor.
    if (draw_) trail->Unregister();
    KVISUAL::SkidMarkTrail::Destroy(trail);
  }
}

void CarSkidMarks::ReadTires(Car& car, const KVISUAL::SurfaceTable* surfaces,
                             std::array<KVISUAL::SkidMarkTire, kSlots>& tires) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const TireModel& model = car.GetTireModel(slot);
    KVISUAL::SkidMarkTire& tire = tires[static_cast<size_t>(slot)];
    tire = KVISUAL::SkidMarkTire();
    tire.present = model.inUse != 0;
    // A slot not in use keeps the defaults just assigned.
    if (!tire.present) continue;
    tire.onGround = model.contact != 0;
    const WheelGroundContact& contact = car.GetSuspension().contacts[slot];
    // Without a surface table, skid set 1 is used.
    tire.skidSet = surfaces ? surfaces->GetInfo(contact.surface).skidMarks : 1;
    tire.spinRatio = model.slipRatio;
    tire.spinSpeed = model.slipSpeed;
    tire.lateralSpeed = model.lateralSpeed;
    tire.contactPoint = contact.point;
    tire.contactNormal = contact.normal;
  }
}

void CarSkidMarks::Update(const std::array<KVISUAL::SkidMarkTire, kSlots>& tires, const KCORE::Vector3& side) {
  const float fallback[3] = {side.x, side.y, side.z};
  KVISUAL::UpdateSkidMarks(tires.data(), trails_.data(), kSlots, fallback);
}

void CarSkidMarks::Update(Car& car, const KVISUAL::SurfaceTable* surfaces) {
  std::array<KVISUAL::SkidMarkTire, kSlots> tires;
  ReadTires(car, surfaces, tires);
  // The first row of the car's transform gives the sideways axis.
  Update(tires, car.GetTransform().GetRow3(0));
}

}  // namespace KGAME
