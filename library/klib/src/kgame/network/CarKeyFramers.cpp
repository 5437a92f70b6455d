/*
 * Copies a car's motion, controls, gears and wheels into a network key frame and puts such a frame
 * back on a car. Capturing and applying mirror each other, so a change to a unit or offset in one
 * needs the same change in the other. The local wrapper remembers the endpoints its framer is
 * attached to and takes its sequences off them when it goes. The remote wrapper binds to one
 * endpoint, then on each frame asks its framer what to do, applies the chosen key frame and may
 * step the car forward by whole ticks.
 */
#include "kgame/network/CarKeyFramers.h"

#include <cmath>

#include "kcollide/world/World.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControllers.h"

namespace KGAME {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The engine's rpm per radian a second.
constexpr float kRpmPerRadian = 9.549296f;

}  // namespace

NETWORK::CarKeyFrame CaptureCarKeyFrame(const Car& car, uint32_t timeMs) {
  NETWORK::CarKeyFrame f;
  f.time = timeMs;
  f.control0 = car.GetThrottle();
  f.control1 = car.GetBrake();
  f.control2 = car.GetSteering();
  f.control3 = car.GetHandBrake();
  const KC::MotionState& motion = car.GetBody().motion;
  const KCORE::Vector3 v = motion.linearVelocity, w = motion.angularVelocity;
  f.velocity[0] = v.x;
  f.velocity[1] = v.y;
  f.velocity[2] = v.z;
  f.angularVelocity[0] = w.x;
  f.angularVelocity[1] = w.y;
  f.angularVelocity[2] = w.z;
  for (int k = 0; k < 3; ++k) f.position[k] = motion.position[k];
  f.orientation[0] = motion.orientation.x;
  f.orientation[1] = motion.orientation.y;
  f.orientation[2] = motion.orientation.z;
  f.orientation[3] = motion.orientation.w;
  const Drivetrain& drivetrain = car.GetDrivetrain();
  // Gears travel one higher than the drivetrain counts them: gear 2 is sent as 3, and
  // ApplyCarKeyFrame subtracts the one again.
  f.gear = drivetrain.GetCurrentGear() + 1;
  if (drivetrain.IsShifting()) {
    f.targetGear = drivetrain.GetTargetGear() + 1;
    f.shiftProgress = drivetrain.GetShiftProgress();
  } else {
    // Outside a shift both gears are equal, and shiftProgress keeps the value the frame was
    // constructed with.
    f.targetGear = f.gear;
  }
  f.engineValue = car.GetRpm();
  for (int slot = 0; slot < 4; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    if (!tire.inUse) continue;
    const float turns = tire.rollingAngle / kTwoPi;
    // Only the part of a turn is kept, in the range 0 to 1. Floor makes backward rolling fit too:
    // -0.25 turns minus -1 gives 0.75, the same wheel position.
    f.wheelA[slot] = turns - std::floor(turns);
    f.wheelB[slot] = tire.longitudinalSpeed;
    f.wheelC[slot] = tire.slipAngle;
  }
  return f;
}

KCORE::Matrix4 KeyFrameBodyTransform(const NETWORK::CarKeyFrame& frame) {
  const float x = frame.orientation[0], y = frame.orientation[1], z = frame.orientation[2], w = frame.orientation[3];
  // The rows are the body's axes, and the formula needs a unit quaternion. A quarter turn about z
  // (z = w = 0.7071) gives a first row of (0, 1, 0) and a second of (-1, 0, 0).
  const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                            {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                            {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  KCORE::Matrix4 m;
  for (int r = 0; r < 3; ++r) m.SetRow3(r, KCORE::Vector3(rows[r][0], rows[r][1], rows[r][2]));
  m.SetTranslation(KCORE::Vector3(frame.position[0], frame.position[1], frame.position[2]));
  return m;
}

void ApplyCarKeyFrame(Car& car, const NETWORK::CarKeyFrame& f) {
  KC::Body& body = car.GetBody();
  body.SetTransform(KeyFrameBodyTransform(f));
  // The quaternion is written as well as the matrix, so the motion state ends up with the four
  // numbers of the frame itself.
  body.motion.orientation.x = f.orientation[0];
  body.motion.orientation.y = f.orientation[1];
  body.motion.orientation.z = f.orientation[2];
  body.motion.orientation.w = f.orientation[3];
  body.motion.linearVelocity = KCORE::Vector3(f.velocity[0], f.velocity[1], f.velocity[2]);
  body.motion.angularVelocity = KCORE::Vector3(f.angularVelocity[0], f.angularVelocity[1], f.angularVelocity[2]);
  car.SetThrottle(f.control0);
  car.SetBrake(f.control1);
  car.SetSteering(f.control2);
  car.SetHandBrake(f.control3);
  for (int slot = 0; slot < 4; ++slot) {
    TireModel& tire = car.GetTireModel(slot);
    Tire* spin = car.GetTire(slot);
    if (!tire.inUse || !spin) continue;
    tire.rollingAngle = f.wheelA[slot] * kTwoPi;
    tire.longitudinalSpeed = f.wheelB[slot];
    tire.slipAngle = f.wheelC[slot];
    // The key frame has the wheel's ground speed: it rolls without slip.
    if (tire.radius > 0.0f) spin->angularVelocity = f.wheelB[slot] / tire.radius;
  }
  // After the wheels: the drive line's shaft follows their spin.
  car.GetDrivetrain().ApplyNetworkState(f.engineValue / kRpmPerRadian, f.gear - 1, f.targetGear - 1,
                                        f.shiftProgress);
  // The rpm the engine's torque and sound read until its next force pass.
  if (std::isfinite(f.engineValue) && f.engineValue >= 0.0f) car.GetEngine().effectiveRpm = f.engineValue;
  // This comes last, once body, controls, wheels and drive line all hold the frame's values.
  car.TakeWrittenState();
}

LocalCarKeyFramerNet::~LocalCarKeyFramerNet() {
  // The endpoints outlive this object, so their pointers to its sequences are cleared here.
  for (auto& [endpoint, channel] : attached_) endpoint->SetSequence(channel, nullptr);
}

int32_t LocalCarKeyFramerNet::AttachTo(NETWORK::DeltaEndpointLocal& endpoint, uint32_t typeNumber,
                                       uint32_t backlog) {
  const int32_t channel = framer_.AttachTo(endpoint, typeNumber, backlog);
  if (channel >= 0) attached_.emplace_back(&endpoint, uint32_t(channel));
  return channel;
}

void LocalCarKeyFramerNet::Detach(NETWORK::DeltaEndpointLocal& endpoint) {
  // The index moves on only when nothing was erased, because erasing shifts the next pair into the
  // same place.
  for (size_t i = 0; i < attached_.size();) {
    if (attached_[i].first == &endpoint) {
      endpoint.SetSequence(attached_[i].second, nullptr);
      attached_.erase(attached_.begin() + long(i));
    } else {
      ++i;
    }
  }
}

RemoteCarKeyFramerNet::~RemoteCarKeyFramerNet() {
  if (boundOn_) NETWORK::UnbindRemoteFramer(*boundOn_, framer_);
}

bool RemoteCarKeyFramerNet::Bind(NETWORK::DeltaEndpointRemote& endpoint) {
  // Binding happens once. Later calls return true without looking at the endpoint passed in, and a
  // failed try can be repeated.
  if (!boundOn_ && NETWORK::BindRemoteFramer(endpoint, framer_) > 0) boundOn_ = &endpoint;
  return boundOn_ != nullptr;
}

NETWORK::RemoteCarKeyFramer::Result RemoteCarKeyFramerNet::BeginFrame(uint32_t nowMs) {
  KC::World* world = car_.GetWorld();
  NETWORK::RemoteCarKeyFramer::CarState state;
  state.inWorld = car_.IsInWorld() && world;
  state.hasContact = car_.GetLastContactTime() >= 0;
  // A negative time wraps to a large number here; hasContact is false in that case and marks it as
  // no contact.
  state.lastContactTime = uint32_t(car_.GetLastContactTime());
  const float tickMs = world ? world->stepLength * 1000.0f : 16.0f;
  // Rounded to whole milliseconds: a step of 1/60 s is 16.67 ms and becomes 17. A step under 1 ms
  // falls back to 16.
  state.stepMs = tickMs >= 1.0f ? uint32_t(tickMs + 0.5f) : 16u;
  const NETWORK::RemoteCarKeyFramer::Result result = framer_.BeginFrame(nowMs, state);
  if (result.action == NETWORK::RemoteCarKeyFramer::Action::kNone) return result;
  const NETWORK::CarKeyFrame& k = framer_.GetApplied();
  ApplyCarKeyFrame(car_, k);
  // The controller feeds the car its controls every step: the key frame's.
  if (controller_) {
    controller_->SetThrottle(k.control0);
    controller_->SetBrake(k.control1);
    controller_->SetControlC(k.control2);
    controller_->SetControlB(k.control3);
  }
  if (result.action == NETWORK::RemoteCarKeyFramer::Action::kAppliedAndRun && world) {
    // The car's own ticks: six sub-steps each.
    const float h = world->stepLength / float(kSubStepsPerTick);
    for (uint32_t tick = 0; tick < result.steps; ++tick) {
      for (int n = 0; n < kSubStepsPerTick; ++n) car_.StepAlone(h);
    }
    // The steps moved the car on from the state ApplyCarKeyFrame handed over, so the written state
    // is taken a second time.
    car_.TakeWrittenState();
  }
  return result;
}

}  // namespace KGAME
