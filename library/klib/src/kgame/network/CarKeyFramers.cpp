#include "kgame/network/CarKeyFramers.h"

#include <cmath>

#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

constexpr float kTwoPi = 6.2831855f;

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
  f.gear = drivetrain.GetCurrentGear() + 1;
  if (drivetrain.IsShifting()) {
    f.targetGear = drivetrain.GetTargetGear() + 1;
    f.shiftProgress = drivetrain.GetShiftProgress();
  } else {
    f.targetGear = f.gear;
  }
  f.engineValue = car.GetRpm();
  for (int slot = 0; slot < 4; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    if (!tire.inUse) continue;
    const float turns = tire.rollingAngle / kTwoPi;
    f.wheelA[slot] = turns - std::floor(turns);
    f.wheelB[slot] = tire.longitudinalSpeed;
    f.wheelC[slot] = tire.slipAngle;
  }
  return f;
}

KCORE::Matrix4 KeyFrameBodyTransform(const NETWORK::CarKeyFrame& frame) {
  const float x = frame.orientation[0], y = frame.orientation[1], z = frame.orientation[2], w = frame.orientation[3];
  const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                            {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                            {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  KCORE::Matrix4 m;
  for (int r = 0; r < 3; ++r) m.SetRow3(r, KCORE::Vector3(rows[r][0], rows[r][1], rows[r][2]));
  m.SetTranslation(KCORE::Vector3(frame.position[0], frame.position[1], frame.position[2]));
  return m;
}

LocalCarKeyFramerNet::~LocalCarKeyFramerNet() {
  for (auto& [endpoint, channel] : attached_) endpoint->SetSequence(channel, nullptr);
}

int32_t LocalCarKeyFramerNet::AttachTo(NETWORK::DeltaEndpointLocal& endpoint, uint32_t typeNumber,
                                       uint32_t backlog) {
  const int32_t channel = framer_.AttachTo(endpoint, typeNumber, backlog);
  if (channel >= 0) attached_.emplace_back(&endpoint, uint32_t(channel));
  return channel;
}

void LocalCarKeyFramerNet::Detach(NETWORK::DeltaEndpointLocal& endpoint) {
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
  car_.GetVisual().ClearDrawnBody();
}

bool RemoteCarKeyFramerNet::Bind(NETWORK::DeltaEndpointRemote& endpoint) {
  if (!boundOn_ && NETWORK::BindRemoteFramer(endpoint, framer_) > 0) boundOn_ = &endpoint;
  return boundOn_ != nullptr;
}

bool RemoteCarKeyFramerNet::BeginFrame(uint32_t nowMs) {
  NETWORK::RemoteCarKeyFramer::CarState state;
  state.inWorld = car_.IsInWorld();
  // The simulation's own contacts never hold a key frame back: the key
  // frames only place the drawn car.
  state.hasContact = false;
  framer_.BeginFrame(nowMs, state);
  NETWORK::CarKeyFrame drawn;
  if (!framer_.GetDrawnState(nowMs, &drawn)) return false;
  drawnBody_ = KeyFrameBodyTransform(drawn);
  car_.GetVisual().SetDrawnBody(drawnBody_);
  return true;
}

}  // namespace KGAME
