#pragma once
// Helpers for the key-frame tests: a seeded generator, random key frames in
// range, the angle between two orientations, and a driven car: a kinematic
// car on a winding closed course with varying speed, height and controls,
// whose true state is known at every moment.

#include <cmath>
#include <cstdint>

#include "knet/keyframe/CarKeyFrame.h"

namespace knet_test {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t x = (state_ += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
  float Between(float lo, float hi) { return lo + float(Next() >> 40) / float(1u << 24) * (hi - lo); }

 private:
  uint64_t state_;
};

inline NETWORK::CarKeyFrame RandomKeyFrame(Random& r) {
  NETWORK::CarKeyFrame f;
  f.control3 = r.Between(0, 1);
  for (int k = 0; k < 3; ++k) {
    f.velocity[k] = r.Between(-200, 200);
    f.angularVelocity[k] = r.Between(-20, 20);
  }
  f.position[0] = r.Between(-2112, 2112);
  f.position[1] = r.Between(-75, 250);
  f.position[2] = r.Between(-2112, 2112);
  float q[4], length = 0;
  for (float& c : q) {
    c = r.Between(-1, 1);
    length += c * c;
  }
  length = std::sqrt(length);
  for (int k = 0; k < 4; ++k) f.orientation[k] = q[k] / length;
  f.control0 = r.Between(0, 1);
  f.control1 = r.Between(0, 1);
  f.control2 = r.Between(-1, 1);
  f.gear = int32_t(r.Below(9));
  f.targetGear = int32_t(r.Below(9));
  f.engineValue = r.Between(0, 10000);
  f.shiftProgress = r.Between(0, 1);
  for (int w = 0; w < 4; ++w) {
    f.wheelA[w] = r.Between(0, 1);
    f.wheelB[w] = r.Between(-128, 350);
    f.wheelC[w] = r.Between(-10, 10);
  }
  f.angles[0] = r.Between(-6.28f, 6.28f);
  f.angles[1] = r.Between(-6.28f, 6.28f);
  f.time = uint32_t(r.Next());
  return f;
}

// Radians between two unit quaternions (q and -q are the same turn).
inline float AngleBetween(const float* a, const float* b) {
  float dot = 0;
  for (int k = 0; k < 4; ++k) dot += a[k] * b[k];
  dot = std::fabs(dot);
  if (dot > 1.0f) dot = 1.0f;
  return 2.0f * std::acos(dot);
}

// Heading h about the up axis (y); forward is (sin h, 0, cos h). The
// course's curvature and the speed change smoothly with time, so the car
// keeps turning, braking and accelerating on a course a few hundred metres
// across.
class DrivenCar {
 public:
  explicit DrivenCar(uint32_t seed) : phase_(double(seed % 97) * 0.37), timeMs_(seed * 1000u) {}

  void Step(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      const double t = Seconds();
      const double speed = Speed(t);
      heading_ += speed * Curvature(t) * 0.001;
      x_ += speed * std::sin(heading_) * 0.001;
      z_ += speed * std::cos(heading_) * 0.001;
      ++timeMs_;
    }
  }

  uint32_t Time() const { return timeMs_; }

  NETWORK::CarKeyFrame KeyFrame() const {
    const double t = Seconds();
    const double speed = Speed(t);
    NETWORK::CarKeyFrame f;
    f.time = timeMs_;
    f.position[0] = float(x_);
    f.position[1] = float(Height(t));
    f.position[2] = float(z_);
    f.velocity[0] = float(speed * std::sin(heading_));
    f.velocity[1] = float(0.3 * 1.5 * std::cos(0.3 * t + phase_));
    f.velocity[2] = float(speed * std::cos(heading_));
    f.angularVelocity[1] = float(speed * Curvature(t));
    f.orientation[1] = float(std::sin(heading_ / 2));
    f.orientation[3] = float(std::cos(heading_ / 2));
    f.control0 = float(0.6 + 0.4 * std::sin(0.4 * t + phase_));
    f.control2 = float(std::sin(0.7 * t + phase_) * 0.8);
    f.gear = 1 + int32_t(speed / 10.0);
    f.targetGear = f.gear;
    f.engineValue = float(2000.0 + speed * 100.0);
    for (int w = 0; w < 4; ++w) {
      f.wheelA[w] = float(0.5 + 0.1 * std::sin(3.0 * t + w));
      f.wheelB[w] = float(speed * 3.0);
      f.wheelC[w] = float(std::sin(t + w));
    }
    return f;
  }

 private:
  double Seconds() const { return double(timeMs_) * 0.001; }
  double Speed(double t) const { return 28.0 + 8.0 * std::sin(0.4 * t + phase_); }
  double Curvature(double t) const {
    return 0.012 + 0.014 * std::sin(0.7 * t + phase_) + 0.006 * std::sin(2.3 * t);
  }
  double Height(double t) const { return 2.0 + 1.5 * std::sin(0.3 * t + phase_); }

  double phase_;
  uint32_t timeMs_;
  double heading_ = 0.0;
  double x_ = 0.0;
  double z_ = 0.0;
};

}  // namespace knet_test
