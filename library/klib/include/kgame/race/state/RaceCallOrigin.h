#pragma once
// Who sent the remote call being delivered: the cars its client owns. A
// transport that knows the sender of a call opens an origin around its
// delivery; the race's server components then act for a car only when the
// sender owns it. A call delivered with no origin open comes from this
// process (the server itself, or the one client of a loop-back link, which
// simulates every car) and is trusted.

#include <cstdint>

namespace KGAME {

class RaceCallOrigin {
 public:
  static constexpr int kMaxCars = 64;

  // Opens an origin owning the cars whose bits are set (bit i = car id i);
  // origins nest, the innermost counts.
  explicit RaceCallOrigin(uint64_t ownedCars);
  ~RaceCallOrigin();
  RaceCallOrigin(const RaceCallOrigin&) = delete;
  RaceCallOrigin& operator=(const RaceCallOrigin&) = delete;

  // An origin owning one car.
  static uint64_t CarBit(int carId) {
    return carId >= 0 && carId < kMaxCars ? uint64_t{1} << carId : 0;
  }
  // True when no origin is open (a call of this process).
  static bool IsLocal();
  // True when the current sender may act for the car: a local call, or an
  // origin owning it. Ids outside 0 .. kMaxCars - 1 are never owned.
  static bool Owns(int carId);

 private:
  uint64_t owned_;
  RaceCallOrigin* outer_;
};

}  // namespace KGAME
