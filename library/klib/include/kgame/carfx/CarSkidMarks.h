#pragma once
// A car's skid marks: one trail per tire slot, fed once per fixed tick
// after the car's physics sub-steps from each tire's spin, slide and ground
// contact and the skid set of the surface under it.

#include <array>

#include "kvisual/skid/SkidMarkRules.h"

namespace KVISUAL {
class SkidMarkTrail;
class SurfaceTable;
}  // namespace KVISUAL

namespace KGAME {

class Car;

class CarSkidMarks {
 public:
  static constexpr int kSlots = 12;

  // Trails with buffers; registered for drawing when asked.
  explicit CarSkidMarks(bool draw = false);
  ~CarSkidMarks();
  CarSkidMarks(const CarSkidMarks&) = delete;
  CarSkidMarks& operator=(const CarSkidMarks&) = delete;

  // The tires of a car as the rules read them; surfaces give the skid sets
  // (none: every surface takes set 1).
  static void ReadTires(Car& car, const KVISUAL::SurfaceTable* surfaces,
                        std::array<KVISUAL::SkidMarkTire, kSlots>& tires);
  // One tick of a car.
  void Update(Car& car, const KVISUAL::SurfaceTable* surfaces);
  // One tick of given tires (side: the car's x axis).
  void Update(const std::array<KVISUAL::SkidMarkTire, kSlots>& tires, const KCORE::Vector3& side);

  const KVISUAL::SkidMarkTrail& GetTrail(int slot) const { return *trails_[static_cast<size_t>(slot)]; }

 private:
  std::array<KVISUAL::SkidMarkTrail*, kSlots> trails_{};
  bool draw_;
};

}  // namespace KGAME
