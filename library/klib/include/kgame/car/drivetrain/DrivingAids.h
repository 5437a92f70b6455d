#pragma once
// Anti-lock brakes and traction control over the car's wheels, one small
// filtered controller per wheel and aid, run first in each drive-line step.

#include <cstdint>

#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

class Drivetrain;

// A ring of four samples: P x value + I x (mean of the ring after storing
// the value) + D x (value - the sample stored before it).
struct PidController {
  float samples[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t index = 0;

  void Reset() { *this = PidController(); }
  float Update(float value, float p, float i, float d) {
    const float previous = samples[(index + 3) & 3];
    samples[index] = value;
    index = (index + 1) & 3;
    const float sum = samples[0] + samples[1] + samples[2] + samples[3];
    return sum * 0.25f * i + value * p + (value - previous) * d;
  }
};

class DrivingAidController {
 public:
  static constexpr int kTires = 12;

  DrivingAidController();
  void Reset();
  void Configure(const CarPhysicsSetup& setup);
  // Gather, anti-lock, traction, apply.
  void Update();

  struct TireState {
    bool present = false;
    bool driven = false;
    float groundSpeed = 0.0f;
    float slipRatio = 0.0f;
  };

  TireState tires[kTires];
  DrivingAidValues abs;
  PidController absFilters[kTires];
  DrivingAidValues tcs;
  PidController tcsFilters[kTires];
  float absFactor[kTires];
  float tcsFactor[kTires];
  Drivetrain* owner = nullptr;
  bool thirdAidActive = false;
  bool absActive = false;
  bool tcsActive = false;
};

}  // namespace KGAME
