/*
 * Computes the expected values in a chain. TorqueTable turns the engine's power keys into torque
 * relative to the peak, one entry per 100 rpm, and NormalizedTorque interpolates that table.
 * ShiftSpeeds and ZeroTo100 both call the lookup, the first to compare neighbouring gears over a
 * speed sweep, the second to step a launch through time. The functions keep no state, so the same
 * keys and table must be passed along the chain.
 */
#pragma once
// A plain reference of the torque table, the table lookup, the shift speeds
// and the launch estimate, written straight from their formulas in double
// precision, against which the engine's single-precision code is compared.

#include <cmath>
#include <vector>

namespace cartest::reference {

// The rpm keys are expected in ascending order. redLinePower and auxLinePower are fractions of
// peakPowerWatts, and rpmLimit is the margin above the red line before torque is cut.
struct EngineKeys {
  double zeroPowerRpm, peakTorqueRpm, peakPowerRpm, redLineRpm, auxLineRpm;
  double peakTorque, peakPowerWatts, redLinePower, auxLinePower;
  double rpmLimit;
};

inline std::vector<double> TorqueTable(const EngineKeys& k, int count = 128) {
  const double x[5] = {k.zeroPowerRpm, k.peakTorqueRpm, k.peakPowerRpm, k.redLineRpm, k.auxLineRpm};
  // All five values are power in watts; the peak torque is multiplied by its angular speed to
  // match the others.
  const double y[5] = {0.0, k.peakTorque * k.peakTorqueRpm * 2.0 * M_PI / 60.0, k.peakPowerWatts,
                       k.redLinePower * k.peakPowerWatts, k.auxLinePower * k.peakPowerWatts};
  std::vector<double> table(count, 0.0);
  for (int i = 0; i < count; ++i) {
    const double rpm = 100.0 * i;
    // Skipping these entries leaves them zero and, with a zeroPowerRpm of 0 or more, keeps rpm 0
    // out of the division below.
    if (rpm <= x[0] || rpm >= x[4]) continue;
    double p;
    if (rpm <= x[1]) {
      p = y[1] * (rpm - x[0]) / (x[1] - x[0]);
    } else {
      // Rpm is above x[1] here, so the search ends at 1, 2 or 3. In the last segment the missing
      // fourth point is replaced by y[4].
      int s = 0;
      while (s < 3 && rpm > x[s + 1]) ++s;
      const double t = (rpm - x[s]) / (x[s + 1] - x[s]);
      const double p0 = s == 0 ? y[0] : y[s - 1], p1 = y[s], p2 = y[s + 1], p3 = s == 3 ? y[4] : y[s + 2];
      // Catmull-Rom between p1 and p2.
      p = 0.5 * (2.0 * p1 + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                 (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
    }
    // Power over angular speed gives torque. With the torque peak at 4000 rpm, entry 40 comes out
    // as 1.
    table[i] = p / (rpm * 2.0 * M_PI / 60.0) / k.peakTorque;
  }
  return table;
}

// The lookup between entries, zero outside the engine's range and faded
// within 2 of the speed limit.
inline double NormalizedTorque(const std::vector<double>& table, const EngineKeys& k, double rpm, double speed,
                               double limit) {
  const double cutOff = k.redLineRpm + k.rpmLimit;
  // The 12500 bound keeps the lookup inside a 128-entry table: 12499 rpm gives i = 124 and reads
  // up to entry 126.
  if (rpm < k.zeroPowerRpm || rpm > cutOff || std::fabs(speed) >= limit || rpm >= 12500.0) return 0.0;
  // Speed and limit must share a unit. With a limit of 400, a speed of 399 gives a factor of 0.5.
  const double fade = std::fabs(speed) > limit - 2.0 ? (limit - std::fabs(speed)) * 0.5 : 1.0;
  const int n = static_cast<int>(rpm);
  const int i = n / 100;
  // The fraction of an rpm is dropped: 3456.9 becomes entry 34 with t = 0.56.
  const double t = (n % 100) * 0.01;
  const double p0 = table[i == 0 ? 0 : i - 1], p1 = table[i], p2 = table[i + 1], p3 = table[i + 2];
  return fade * 0.5 *
         (2.0 * p1 + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
          (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
}

// The arrays are indexed by gear number from 1, so element 0 is not read.
struct Gearing {
  int gears;
  double ratio[7];  // [1..6]
  double inertia[7];
  double shiftTime[7];
  double finalRatio;
  double wheelRadius;
};

// Upshift speeds (km/h) of gears 1 to gears - 1: where the next gear gives
// more wheel torque, or the engine reaches its red line; 400 when neither
// happens below 400 km/h.
inline std::vector<double> ShiftSpeeds(const std::vector<double>& table, const EngineKeys& k, const Gearing& g,
                                       double torqueScale) {
  std::vector<double> speeds(6, 400.0);
  const double perMps = 60.0 / (g.wheelRadius * 2.0 * M_PI);
  auto torque = [&](double rpm, double v) {
    if (rpm > k.redLineRpm + k.rpmLimit) return 0.0;
    // Speed is in m/s here, and the limit of 1024 is far above the sweep, so the fade never acts.
    return NormalizedTorque(table, k, rpm, v, 1024.0) * k.peakTorque * torqueScale;
  };
  int gear = 1;
  for (int step = 0; gear < g.gears; ++step) {
    const double kmh = 10.0 + 0.25 * step;
    if (kmh >= 400.0) break;
    const double v = kmh / 3.6;
    const double eg = perMps * v * g.ratio[gear] * g.finalRatio;
    const double en = perMps * v * g.ratio[gear + 1] * g.finalRatio;
    // The final ratio is common to both sides and left out. The comparison is strict, so equal
    // torques do not cause a shift; the red line still does.
    if (torque(en, v) * g.ratio[gear + 1] > torque(eg, v) * g.ratio[gear] || eg >= k.redLineRpm) {
      speeds[gear - 1] = kmh;
      ++gear;
    }
  }
  return speeds;
}

struct Launch {
  double mass, aeroDrag, turboAcceleration, torqueScale, idleRpm;
  double tireRadius, tireInertia, optimalSlip, engineInertia, differentialInertia;
  int drivenWheels;
};

// Seconds to 100 km/h in steps of 0.01 s, plus three times the shift time
// of every gear used.
inline double ZeroTo100(const std::vector<double>& table, const EngineKeys& k, const Gearing& g, const Launch& c,
                        int limit = 1500) {
  double v = 0.1, omega = 0.0, rpm = c.idleRpm;
  int gear = 1;
  double time = 0.0;
  const double weight = c.mass * 9.81;
  for (int step = 0; step < limit; ++step) {
    const double ratio = g.ratio[gear] * g.finalRatio;
    const double slip = ((omega * c.tireRadius - v) / std::fmax(std::fabs(v), 0.001)) * 2.68 / c.optimalSlip;
    const double x = 0.714 * slip;
    const double force = weight * 0.25 * std::sin(1.4 * std::atan(1.2 * x - 0.2 * std::atan(x))) * 1.65;
    const double n = NormalizedTorque(table, k, rpm, v * 3.6, 400.0) * c.torqueScale;
    double torque = n * k.peakTorque * ratio * (c.drivenWheels == 4 ? 0.5 : 1.0) - force * c.tireRadius;
    // Once the scaled slip passes 3, drive torque that would spin the wheels up further is
    // dropped, while braking torque still acts.
    if (slip > 3.0 && torque > 0.0) torque = 0.0;
    const double nextOmega =
        omega + 0.01 * torque /
                    (4.0 * c.tireInertia + ratio * ratio * (c.engineInertia + g.inertia[gear]) +
                     g.finalRatio * g.finalRatio * c.differentialInertia);
    const double nextV =
        v + 0.01 * (weight * n * c.turboAcceleration + c.drivenWheels * force - v * v * c.aeroDrag * 1.205) / c.mass;
    double nextRpm = nextOmega * ratio * 60.0 / (2.0 * M_PI);
    int nextGear = gear;
    // While the engine is held at idle no upshift is considered.
    if (nextRpm < c.idleRpm) {
      nextRpm = c.idleRpm;
    } else if (gear < g.gears) {
      const double up = NormalizedTorque(table, k, rpm * g.ratio[gear + 1] / g.ratio[gear], nextV * 3.6, 400.0);
      if (up > n || nextRpm > k.redLineRpm) ++nextGear;
    }
    // The new state is stored only now, so everything above was computed from the step's starting
    // values.
    v = nextV;
    omega = nextOmega;
    rpm = nextRpm;
    gear = nextGear;
    if (v >= 100.0 / 3.6) {
      time = step * 0.01;
      break;
    }
  }
  // The gear chosen in the final step counts too. Ending in gear 2 with shift times of 0.2 s adds
  // 3 * (0.2 + 0.2) = 1.2 s.
  for (int i = 1; i <= gear; ++i) time += 3.0 * g.shiftTime[i];
  return time;
}

}  // namespace cartest::reference
