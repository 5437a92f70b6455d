#pragma once
// A small driver for tests and benchmarks, and the reference the AI is
// measured against: it steers at a point a look-ahead distance down a line
// (pure pursuit) and holds a speed limited by the line's curvature ahead.
// It reads only the car's state and the line, never a clock, so equal runs
// drive equally.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"
#include "kgame/car/control/CarControllers.h"

namespace KGAME {

// The line: points in order, optionally closed. Curvature per point and
// distance along the line are computed once when it is set.
class PursuitLine {
 public:
  void Set(const KCORE::Vector3* points, int count, bool closed);
  int GetPointCount() const { return static_cast<int>(points_.Size()); }
  int GetSegmentCount() const { return closed_ ? GetPointCount() : GetPointCount() - 1; }
  bool IsClosed() const { return closed_; }
  float GetLength() const { return length_; }
  const KCORE::Vector3& GetPoint(int i) const { return points_[static_cast<std::size_t>(i)]; }
  // 1/m at a point, from the turn between its two segments (0 at open ends).
  float GetCurvature(int i) const { return curvature_[static_cast<std::size_t>(i)]; }

  // The nearest point's distance along the line, searching `window` segments
  // on from `hint` (the whole line when window <= 0); *segment receives the
  // segment found.
  float Project(const KCORE::Vector3& position, int hint, int window, int* segment) const;
  // The point at a distance along the line (wrapped when closed, clamped
  // when open), measured in the horizontal plane.
  KCORE::Vector3 PointAt(float distance) const;
  // The largest curvature between two distances along the line.
  float MaxCurvature(float from, float to) const;

 private:
  int SegmentAt(float distance, float* local) const;
  float Wrap(float distance) const;

  KCORE::Array<KCORE::Vector3> points_;
  KCORE::Array<float> curvature_;
  KCORE::Array<float> start_;  // distance of each point along the line
  float length_ = 0.0f;
  bool closed_ = false;
};

struct PursuitSettings {
  float lookAheadMin = 6.0f;          // m
  float lookAheadPerSpeed = 0.6f;     // s: extra look-ahead per m/s
  float maxSpeed = 30.0f;             // m/s
  float lateralAcceleration = 7.0f;   // m/s² allowed in the curves ahead
  float previewPerSpeed = 1.5f;       // s: how far ahead curvature is read
  float throttleGain = 0.5f;          // per m/s below the target
  float brakeGain = 0.25f;            // per m/s above the target
  float brakeMargin = 1.0f;           // m/s above the target before braking
  float maxSteerAngle = 0.0f;         // radians; 0 reads the car's outer turn angle
  int searchWindow = 8;               // segments searched on from the last one
};

// The driver's pure step: what to do for a car at a pose and speed.
struct PursuitCommand {
  float steering = 0.0f;
  float throttle = 0.0f;
  float brake = 0.0f;
  float targetSpeed = 0.0f;
  float distance = 0.0f;  // along the line
  KCORE::Vector3 aim;     // the look-ahead point
};

class PurePursuit {
 public:
  PursuitLine line;
  PursuitSettings settings;

  // position, right and forward axes, speed along forward (m/s), wheel
  // base (m), steer angle at full lock (radians).
  PursuitCommand Step(const KCORE::Vector3& position, const KCORE::Vector3& right, const KCORE::Vector3& forward,
                      float forwardSpeed, float wheelBase, float maxSteerAngle);
  void Restart() { segment_ = -1; }
  int GetSegment() const { return segment_; }

 private:
  int segment_ = -1;
};

// The driver as the car's controller: each tick it steers, accelerates and
// brakes by the pursuit step, shifts like the automatic gearbox, then writes
// the controls into the car.
class PurePursuitDriver : public BaseController {
 public:
  static constexpr const char* kClassName = "PurePursuitDriver";

  using BaseController::BaseController;
  void Update(const KENGINE::FrameRecord& frame) override;
  // One tick of the given length (ms).
  void Drive(uint32_t stepMs);

  PurePursuit& GetPursuit() { return pursuit_; }
  const PursuitCommand& GetLastCommand() const { return last_; }

 private:
  void Shift(float dt);

  PurePursuit pursuit_;
  PursuitCommand last_;
  float shiftHold_ = 0.0f;
};

}  // namespace KGAME
