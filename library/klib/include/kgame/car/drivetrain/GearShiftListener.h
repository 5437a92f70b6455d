#pragma once
// What the car tells its engine sound about gear changes. The listener only
// observes: it is called from the car's step and must not touch the
// simulation.

namespace KGAME {

class GearShiftSoundsInterface {
 public:
  virtual ~GearShiftSoundsInterface() = default;
  // A shift towards `gear` begins: direction +1 up, -1 down, 0 from
  // neutral; duration in seconds.
  virtual void OnGearShift(int gear, int direction, float duration) = 0;
  virtual void OnShiftDone() = 0;
};

}  // namespace KGAME
