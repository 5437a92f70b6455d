/*
 * Checks line following at three levels: the geometry of a line, a single steering and pedal
 * decision, and a driver running in a closed loop. Points enter a PursuitLine through Set, and
 * PurePursuit::Step turns a pose and a speed into a PursuitCommand measured against that line. In
 * the lap test PurePursuitDriver::Drive sets the controls of a FakeCar, Bicycle::Step moves the
 * car by them and writes the new pose back, and the next tick starts from that pose. Without a
 * line the command is a full brake.
 */
#include "kgame/car/control/PurePursuitDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FakeCar.h"

namespace {

using cartest::FakeCar;
using KCORE::Vector3;

std::vector<Vector3> Square(float side) {
  return {{0, 0, 0}, {side, 0, 0}, {side, 0, side}, {0, 0, side}};
}

// The first point is (radius, 0, 0) and the next ones turn towards +z, so a car placed there
// facing +z starts along the circle. The first point is not repeated at the end; the closed flag
// of Set joins the ends.
std::vector<Vector3> Circle(float radius, int points) {
  std::vector<Vector3> out;
  for (int i = 0; i < points; ++i) {
    const double a = 6.283185307179586 * i / points;
    out.push_back({static_cast<float>(radius * std::cos(a)), 0.0f, static_cast<float>(radius * std::sin(a))});
  }
  return out;
}

TEST(PurePursuitDriverTest, LineMeasuresWrapsAndProjects) {
  const std::vector<Vector3> square = Square(10.0f);
  KGAME::PursuitLine closed, open;
  closed.Set(square.data(), 4, true);
  open.Set(square.data(), 4, false);
  EXPECT_FLOAT_EQ(closed.GetLength(), 40.0f);
  EXPECT_FLOAT_EQ(open.GetLength(), 30.0f);
  // A right angle over two 10 m segments: (pi / 2) / 10.
  EXPECT_NEAR(closed.GetCurvature(0), 0.15707964f, 1e-6f);
  // An open line has no segment arriving at its first point, so no bend exists there and the
  // result is exactly zero.
  EXPECT_EQ(open.GetCurvature(0), 0.0f);
  EXPECT_NEAR(open.GetCurvature(1), 0.15707964f, 1e-6f);

  struct Case {
    const char* what;
    const KGAME::PursuitLine* line;
    float distance;
    Vector3 point;
  };
  // The loop is 40 m long, so 45 wraps to 5 and -5 wraps to 35, which is 5 m along the closing
  // segment from (0, 0, 10) to the origin. The open line does not wrap: distances past either end
  // give the end point.
  const Case cases[] = {
      {"inside", &closed, 15.0f, {10, 0, 5}},   {"past the end of a loop", &closed, 45.0f, {5, 0, 0}},
      {"before the start of a loop", &closed, -5.0f, {0, 0, 5}}, {"on the closing segment", &closed, 35.0f, {0, 0, 5}},
      {"past the end of a line", &open, 45.0f, {0, 0, 10}}, {"before the start of a line", &open, -5.0f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vector3 p = c.line->PointAt(c.distance);
    EXPECT_NEAR(p.x, c.point.x, 1e-5f) << c.what;
    EXPECT_NEAR(p.z, c.point.z, 1e-5f) << c.what;
  }
  int segment = -1;
  EXPECT_NEAR(closed.Project({5, 3, -1}, -1, 0, &segment), 5.0f, 1e-5f);
  EXPECT_EQ(segment, 0);
  // The closing segment starts at 30 m and runs from z = 10 down to 0, so z = 4 lies 6 m along it,
  // at 36 m.
  EXPECT_NEAR(closed.Project({-1, 0, 4}, -1, 0, &segment), 36.0f, 1e-5f);
  EXPECT_EQ(segment, 3);
  // The bend ahead: the corner at 10 m is within 4..12, not within 0..8.
  EXPECT_NEAR(closed.MaxCurvature(4.0f, 12.0f), 0.15707964f, 1e-6f);
  EXPECT_EQ(closed.MaxCurvature(1.0f, 8.0f), 0.0f);
}

TEST(PurePursuitDriverTest, SteersTowardsTheLineAndSlowsForBends) {
  KGAME::PurePursuit pursuit;
  const std::vector<Vector3> straight = {{0, 0, 0}, {0, 0, 1000}};
  pursuit.line.Set(straight.data(), 2, false);
  struct Case {
    const char* what;
    Vector3 position;
    float sign;  // of the steering
  };
  // Right is +x: a car left of the line (x < 0) steers right.
  const Case cases[] = {{"on the line", {0, 0, 10}, 0.0f}, {"left of it", {-2, 0, 10}, 1.0f}, {"right of it", {2, 0, 10}, -1.0f}};
  for (const Case& c : cases) {
    pursuit.Restart();
    // The car faces along the line in each case, so its side offset is what calls for steering.
    const KGAME::PursuitCommand cmd = pursuit.Step(c.position, {1, 0, 0}, {0, 0, 1}, 10.0f, 2.6f, 0.5f);
    if (c.sign == 0.0f) EXPECT_EQ(cmd.steering, 0.0f) << c.what;
    else EXPECT_GT(cmd.steering * c.sign, 0.0f) << c.what;
    EXPECT_EQ(cmd.targetSpeed, pursuit.settings.maxSpeed) << c.what;
  }

  // On a circle the target speed is sqrt(a r), and the pedals follow it.
  const std::vector<Vector3> circle = Circle(50.0f, 64);
  pursuit.line.Set(circle.data(), 64, true);
  struct Speed {
    float speed, throttle, brake;
  };
  const float target = std::sqrt(7.0f * 50.0f);
  // The target is sqrt(350) = 18.7 m/s. The rows pin the pedal response around it: full throttle 4
  // m/s below, half throttle 1 m/s below, coasting 0.5 m/s above and three quarters of the brake 3
  // m/s above.
  const Speed speeds[] = {{target - 4.0f, 1.0f, 0.0f}, {target - 1.0f, 0.5f, 0.0f}, {target + 0.5f, 0.0f, 0.0f},
                          {target + 3.0f, 0.0f, 0.75f}};
  for (const Speed& s : speeds) {
    pursuit.Restart();
    const KGAME::PursuitCommand cmd = pursuit.Step({50, 0, 0}, {1, 0, 0}, {0, 0, 1}, s.speed, 2.6f, 0.5f);
    EXPECT_NEAR(cmd.targetSpeed, target, 0.05f * target);
    EXPECT_NEAR(cmd.throttle, s.throttle, 0.05f) << s.speed;
    EXPECT_NEAR(cmd.brake, s.brake, 0.05f) << s.speed;
  }
}

// A bicycle model answering as the car: steering turns the heading by
// v tan(angle) / wheel base, the pedals accelerate at up to 5 m/s².
struct Bicycle {
  // Speed is updated before heading and heading before position, so each move uses this step's
  // values. The result goes into the car's transform and velocity, which the driver sees on its
  // next tick. A dt of 0 moves nothing and just publishes the current pose.
  void Step(FakeCar& car, float dt) {
    const float angle = car.steering * car.turnOut;
    speed += (car.throttle * 5.0f - car.brake * 8.0f) * dt;
    if (speed < 0.0f) speed = 0.0f;
    heading += speed * std::tan(angle) / car.wheelBase * dt;
    const Vector3 forward{std::sin(heading), 0.0f, std::cos(heading)};
    const Vector3 right{std::cos(heading), 0.0f, -std::sin(heading)};
    position = position + forward * (speed * dt);
    car.transform.SetRow3(0, right);
    car.transform.SetRow3(2, forward);
    car.transform.SetTranslation(position);
    car.velocity = forward * speed;
  }
  Vector3 position;
  float heading = 0.0f;  // from +z towards +x
  float speed = 0.0f;
};

// Returns x and z of each tick, interleaved, so two runs can be compared number by number.
// worstError receives the largest distance from the 40 m radius and gearRequests the number of
// shifts asked for.
std::vector<float> DriveLaps(int ticks, float* worstError, int* gearRequests) {
  const std::vector<Vector3> circle = Circle(40.0f, 48);
  FakeCar car;
  car.gear = 0;
  car.proposal = 1;
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(&car);
  driver.GetPursuit().line.Set(circle.data(), static_cast<int>(circle.size()), true);
  Bicycle bike;
  bike.position = {40, 0, 0};
  // Publishes the starting pose, so that the first Drive does not see the fake car's default
  // transform.
  bike.Step(car, 0.0f);
  std::vector<float> trace;
  *worstError = 0.0f;
  for (int tick = 0; tick < ticks; ++tick) {
    driver.Drive(16);
    bike.Step(car, 0.016f);
    const float r = std::sqrt(bike.position.x * bike.position.x + bike.position.z * bike.position.z);
    // The first 4.8 s are left out, because at 5 m/s² the car needs more than 3 s to reach its
    // target speed from rest.
    if (tick > 300) *worstError = std::max(*worstError, std::fabs(r - 40.0f));
    trace.push_back(bike.position.x);
    trace.push_back(bike.position.z);
  }
  *gearRequests = static_cast<int>(car.requests.size());
  return trace;
}

TEST(PurePursuitDriverTest, DrivesLapsOfALoopAndRepeatsItself) {
  float error = 0.0f;
  int requests = 0;
  // 60 s: about eight laps of a 251 m loop at sqrt(7 x 40) = 16.7 m/s, each
  // crossing the loop's seam.
  const std::vector<float> first = DriveLaps(3750, &error, &requests);
  EXPECT_LT(error, 1.0f);
  EXPECT_EQ(requests, 1);  // first gear once
  float again = 0.0f;
  const std::vector<float> second = DriveLaps(3750, &again, &requests);
  ASSERT_EQ(first.size(), second.size());
  // Compares the bits, so the slightest drift between the runs fails. The size check above must
  // come first, since memcmp reads the first run's length from both buffers.
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

TEST(PurePursuitDriverTest, EmptyLineBrakes) {
  KGAME::PurePursuit pursuit;
  const KGAME::PursuitCommand cmd = pursuit.Step({1, 2, 3}, {1, 0, 0}, {0, 0, 1}, 5.0f, 2.6f, 0.5f);
  EXPECT_EQ(cmd.brake, 1.0f);
  EXPECT_EQ(cmd.throttle, 0.0f);
  EXPECT_EQ(cmd.steering, 0.0f);
}

TEST(PurePursuitDriverTest, ShiftsForwardAndWaitsBetweenShifts) {
  struct Case {
    const char* what;
    int gear, proposal;
    std::vector<int> requests;  // over 10 ticks; the fake takes each at once
  };
  // From reverse the driver passes through first gear before taking the proposed third, which
  // makes this the one case with two requests.
  const Case cases[] = {
      {"from neutral", 0, 0, {1}},
      {"from reverse", -1, 3, {1, 3}},
      {"up the box", 2, 3, {3}},
      {"a proposal of neutral keeps first gear", 2, 0, {1}},
      {"holding", 4, 4, {}},
  };
  const std::vector<Vector3> line = {{0, 0, 0}, {0, 0, 500}};
  for (const Case& c : cases) {
    FakeCar car;
    car.gear = c.gear;
    car.proposal = c.proposal;
    KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
    driver.SetCar(&car);
    driver.GetPursuit().line.Set(line.data(), 2, false);
    int firstTick[2] = {-1, -1};
    for (int tick = 0; tick < 10; ++tick) {
      const std::size_t before = car.requests.size();
      driver.Drive(16);
      // Notes the tick of the first two requests; the check on before keeps the index inside the
      // array if more arrive.
      if (car.requests.size() > before && before < 2) firstTick[before] = tick;
    }
    EXPECT_EQ(car.requests, c.requests) << c.what;
    // A second shift waits 0.1 s (seven ticks) after the first.
    if (c.requests.size() == 2) {
      // Six ticks of 16 ms are 96 ms, still short of 100; the seventh brings 112.
      EXPECT_EQ(firstTick[1] - firstTick[0], 7) << c.what;
    }
  }
}

}  // namespace
