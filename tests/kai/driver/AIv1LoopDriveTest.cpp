// The driver's parts together on a closed loop, with a simple kinematic
// car in place of the physics: the state machine, navigation, sensor and
// controller must take two cars round without leaving the road, and two
// runs must drive the same to the bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AIv1Course.h"
#include "kai/driver/AIv1RacingStates.h"

namespace {

using KCORE::Vector3;

// A ring road of radius 120 m (centre line), 16 m wide, driven anticlockwise
// seen from above (+y): the inside (left border) is nearer the centre.
std::unique_ptr<KAI_TEST::AIv1Course> MakeRing(int sectors) {
  auto c = std::make_unique<KAI_TEST::AIv1Course>();
  c->closed = true;
  for (int i = 0; i < sectors; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sectors);
    // Tangent at a: (-sin a, 0, cos a) for x = r cos a, z = r sin a; the
    // left of travel (up x forward, negated) points to the centre.
    const Vector3 radial(std::cos(a), 0.0f, std::sin(a));
    c->Add(radial * 112.0f, radial * 128.0f);
  }
  c->Finish();
  for (int i = 0; i < sectors; ++i) {
    c->At(i)->curveRadius = 120.0f;
    c->At(i)->curveDirection = -1;
    c->At(i)->nextCurveDirection = -1;
  }
  return c;
}

struct LoopCar {
  KAI::AIv1Drive drive;
  KAI::AIv1Traffic traffic;
  KAI::AIv1RacingNav nav;
  KAI::AIv1RacingStates states;
  Vector3 position;
  float heading = 0.0f;  // radians; forward = (sin h, 0, cos h)
  float speed = 0.0f;
  int hint = 0;
  const KGAME::RouteSector* sector = nullptr;
  float distance = 0.0f;  // travelled along the route, unwrapped
  int id = 0;

  LoopCar() {
    nav.traffic = &traffic;
    states.drive = &drive;
    states.navigation = &nav;
    states.traffic = &traffic;
    states.settings.frictionAdjust = 0.1f;
    states.settings.coefD = 0.0f;
    traffic.bumpAggression = 0.0f;
  }
  Vector3 Forward() const { return Vector3(std::sin(heading), 0.0f, std::cos(heading)); }
};

void Locate(KAI_TEST::AIv1Course& course, LoopCar& car) {
  car.sector = nullptr;
  for (int k = 0; k < course.Count(); ++k) {
    const int i = (car.hint + k) % course.Count();
    if (course.At(i)->Contains(car.position)) {
      car.sector = course.At(i);
      car.hint = i;
      return;
    }
  }
}

KAI::AIv1TrafficCar TrafficView(const LoopCar& car, float along) {
  KAI::AIv1TrafficCar v;
  v.id = car.id;
  v.hasSector = car.sector != nullptr;
  if (!car.sector) return v;
  const Vector3 across = car.sector->right - car.sector->left;
  v.lateral = (car.position - car.sector->left).Dot(across) / across.LengthSquared();
  v.lateralMin = v.lateral - 0.09f;
  v.lateralMax = v.lateral + 0.09f;
  v.routeDistance = along;
  v.forwardSpeed = car.speed;
  v.flatHeading = car.Forward();
  v.cornerDirection = car.sector->curveDirection;
  v.nextCornerDirection = car.sector->nextCurveDirection;
  return v;
}

// Runs two cars for `ticks` ticks; returns the positions tick by tick.
std::vector<Vector3> RunLoop(int ticks, int* offRouteTicks, float* lapsDone) {
  auto course = MakeRing(96);
  LoopCar cars[2];
  for (int c = 0; c < 2; ++c) {
    LoopCar& car = cars[c];
    car.id = c;
    const float a = 0.02f + 0.05f * static_cast<float>(c);
    const float lane = c == 0 ? 118.0f : 122.0f;
    car.position = Vector3(std::cos(a), 0.0f, std::sin(a)) * lane;
    car.heading = std::atan2(-std::sin(a), std::cos(a));
    car.drive.startDelayMinMs = 0;
    car.drive.startDelayMaxMs = 500;
    KCORE::RandomMT seed(1234u + static_cast<uint32_t>(c));
    car.drive.RandomizeStartDelay(seed);
    Locate(*course, car);
  }
  KCORE::RandomMT random(77);
  std::vector<Vector3> trace;
  *offRouteTicks = 0;
  for (int t = 0; t < ticks; ++t) {
    KAI::AIv1TrafficCar views[2];
    for (int c = 0; c < 2; ++c) {
      LoopCar& car = cars[c];
      const float along = car.sector ? car.sector->distance + car.sector->ProgressFraction(car.position) *
                                                                   car.sector->length
                                     : 0.0f;
      views[c] = TrafficView(car, along);
    }
    for (int c = 0; c < 2; ++c) {
      LoopCar& car = cars[c];
      if (!car.sector) ++*offRouteTicks;
      car.traffic.Update(views[c], views, 2, course->length, random);
      KAI::AIv1RacingCar view;
      view.sector = car.sector;
      view.lastValidSector = car.sector;
      view.routeDistance = views[c].routeDistance;
      view.routeLength = course->length;
      view.lateral = views[c].lateral;
      view.position = car.position;
      view.flatForward = view.forwardAxis = car.Forward();
      view.flatSide = view.sideAxis = Vector3(view.flatForward.z, 0.0f, -view.flatForward.x);
      view.velocity = car.Forward() * car.speed;
      view.speed = car.speed;
      view.raceStarted = t >= 10;
      if (t == 0) car.states.ResetState(view);
      KAI::AIv1NavCar& nav = car.states.navCar;
      nav.sector = car.sector;
      nav.position = car.position;
      nav.velocity = view.velocity;
      nav.forwardAxis = view.forwardAxis;
      nav.forwardSpeed = car.speed;
      nav.lateral = views[c].lateral;
      nav.distanceInSector = car.sector ? car.sector->ProgressFraction(car.position) * car.sector->length : 0.0f;
      car.states.trafficSelf = views[c];
      car.states.Update(16, view, random);
      KAI::AIv1DriveCar dc;
      dc.velocity = view.velocity;
      dc.sideAxis = view.sideAxis;
      dc.forwardAxis = view.forwardAxis;
      const KAI::AIv1DriveOutput out = car.drive.Step(16, car.states.state, dc);
      if (!out.delayed && t >= 10) {
        const float dt = 0.016f;
        const float accel = out.throttle * 6.0f - out.brake * 10.0f;
        car.speed = std::max(0.0f, std::min(car.speed + accel * dt, 40.0f));
        car.heading += car.speed * out.steering * 0.35f / 2.6f * dt;
        const Vector3 step = car.Forward() * (car.speed * dt);
        car.position = car.position + step;
        car.distance += step.Length();
      }
      Locate(*course, car);
      trace.push_back(car.position);
    }
  }
  *lapsDone = std::min(cars[0].distance, cars[1].distance) / course->length;
  return trace;
}

TEST(AIv1LoopDrive, TwoCarsLapTheRingOnTheRoadAndDriveTheSameEachRun) {
  int offA = 0, offB = 0;
  float lapsA = 0.0f, lapsB = 0.0f;
  const std::vector<Vector3> a = RunLoop(3000, &offA, &lapsA);
  const std::vector<Vector3> b = RunLoop(3000, &offB, &lapsB);
  EXPECT_EQ(offA, 0);
  EXPECT_GT(lapsA, 1.0f);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3)), 0);
}

}  // namespace
