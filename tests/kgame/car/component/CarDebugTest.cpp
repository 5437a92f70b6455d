/*
 * Drops the sample coupe from above its resting height with no driver input and prints its setup,
 * then its motion, wheel contact and engine state as it lands and settles. It asserts nothing, so
 * the printed trace is the whole result.
 */
#include <gtest/gtest.h>
#include "CarWorld.h"
namespace {
using cartest::CarWorld;
using KCORE::Vector3;
TEST(CarDebug, Print) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, false);
  KCORE::Matrix4 pose;
  // Overrides the height AddCar gave: the coupe rests with its position near 0.45, so 1.2 leaves
  // it about 0.75 to fall.
  pose.SetTranslation(Vector3(0.0f, 1.2f, 0.0f));
  car->GetBody().SetTransform(pose);
  const auto com = car->GetCenterOfMass();
  std::printf("com %f %f %f mass %f\n", com.x, com.y, com.z, car->GetCarMass());
  for (int i = 0; i < 4; ++i) {
    auto& s = car->GetSuspension().wheels[i];
    std::printf("wheel %d mount %f %f %f rest %f min %f max %f ride %f k %f r %f\n", i, s.mount.x, s.mount.y, s.mount.z, s.restLength, s.minLength, s.maxLength, s.rideLength, s.springRate, car->GetTireModel(i).radius);
  }
  auto& e = car->GetEngine();
  std::printf("engine inertia %f rpm %f eff %f idle %f peak %f fric %f\n", e.InertiaEngine, e.rpm, e.effectiveRpm, e.IdleRpm, e.PeakTorque, e.EngineFriction);
  // One tick on its own, so the engine values before and after it can be compared; the loop's t0
  // line therefore shows the state after two ticks.
  w.Tick();
  std::printf("engine inertia %f rpm %f eff %f w %f out %f\n", e.InertiaEngine, e.rpm, e.effectiveRpm, e.angularVelocity, e.outputTorque);
  for (int t = 0; t < 400; ++t) {
    w.Tick();
    // Every tick of the first ten, then every 20th up to t380: 29 lines for 400 ticks, about 6.4 s
    // at 16 ms each.
    if (t % 20 == 0 || t < 10) {
      const Vector3 p = car->GetPosition();
      const Vector3 v = car->GetVelocity();
      // The w here is the length of the body's angular velocity, so it shows neither axis nor
      // direction.
      std::printf("t%d p %.3f %.3f %.3f v %.3f %.3f %.3f w %.3f |", t, p.x, p.y, p.z, v.x, v.y, v.z, car->GetAngularVelocity().Length());
      for (int i = 0; i < 4; ++i) {
        auto& tm = car->GetTireModel(i);
        std::printf(" c%d L%.3f load%.0f gap%.2f sp%.2f", tm.contact, car->GetSuspension().wheels[i].length, tm.load, tm.groundGap, car->GetTire(i)->angularVelocity);
      }
      std::printf(" gear %d rpm %.0f\n", car->GetCurrentGear(), car->GetRpm());
    }
  }
}
}
