#pragma once
// The car's side of the key frames (docs/car-key-frames.md). The local
// framer captures a car this peer drives at the end of every frame; its
// network framer sends the key frames on the delta channels. The remote
// framer takes the key frames of a car driven on another peer and writes
// them into this peer's copy of the car, running the copy on alone from the
// key frame's time to now, so that it goes on from where the other peer saw
// it rather than trailing by the transfer time. (The lockstep's servers
// simulate every car from the players' inputs; the copy is what this peer's
// client shows, and what its own car meets.)
//
// What the key frame's values carry of the car: control0 the throttle,
// control1 the brake, control2 the steering, control3 the hand brake; gear
// and targetGear the engaged and the target gear + 1 (reverse is 0);
// engineValue the engine's rpm; per wheel, wheelA the wheel's turn as a
// fraction of a revolution, wheelB its speed along the ground (m/s), wheelC
// its slip angle (radians); the angles stay 0.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "knet/keyframe/CarKeyFrameChannel.h"

namespace KGAME {

class BaseController;
class Car;

// The car's key frame at timeMs.
NETWORK::CarKeyFrame CaptureCarKeyFrame(const Car& car, uint32_t timeMs);
// The body transform a key frame places a car at (the rotation rows the
// body's own integration makes from its quaternion).
KCORE::Matrix4 KeyFrameBodyTransform(const NETWORK::CarKeyFrame& frame);
// Writes a key frame into the car: its body, controls, wheels and drive
// line (the reverse of the capture).
void ApplyCarKeyFrame(Car& car, const NETWORK::CarKeyFrame& frame);

// Both framers hold their car, which must outlive them.
class LocalCarKeyFramerNet {
 public:
  // remoteName: the name of the receiving framer on the other peers.
  LocalCarKeyFramerNet(const Car& car, std::string remoteName) : car_(car), framer_(std::move(remoteName)) {}
  // Takes its sequences off the endpoints it attached to, which must still
  // be there (or have been detached with Detach).
  ~LocalCarKeyFramerNet();
  LocalCarKeyFramerNet(const LocalCarKeyFramerNet&) = delete;
  LocalCarKeyFramerNet& operator=(const LocalCarKeyFramerNet&) = delete;

  // At the end of every frame (main thread): captures the car.
  void EndFrame(uint32_t timeMs) { framer_.Capture(CaptureCarKeyFrame(car_, timeMs)); }
  // Attaches a sending sequence to the endpoint of one remote peer; the
  // channel, or -1 when none is free (the car then goes unseen there).
  int32_t AttachTo(NETWORK::DeltaEndpointLocal& endpoint, uint32_t typeNumber, uint32_t backlog);
  // Takes the sequence off an endpoint that is about to go.
  void Detach(NETWORK::DeltaEndpointLocal& endpoint);
  const NETWORK::LocalCarKeyFramer& GetFramer() const { return framer_; }

 private:
  const Car& car_;
  NETWORK::LocalCarKeyFramer framer_;
  std::vector<std::pair<NETWORK::DeltaEndpointLocal*, uint32_t>> attached_;
};

class RemoteCarKeyFramerNet {
 public:
  // The controller, when given, keeps feeding the applied key frame's
  // controls to the car's steps; not owned, it must outlive the framer.
  RemoteCarKeyFramerNet(Car& car, std::string name, BaseController* controller = nullptr)
      : car_(car), framer_(std::move(name)), controller_(controller) {}
  // Lets go of the endpoint it was bound on (which must still be there).
  ~RemoteCarKeyFramerNet();
  RemoteCarKeyFramerNet(const RemoteCarKeyFramerNet&) = delete;
  RemoteCarKeyFramerNet& operator=(const RemoteCarKeyFramerNet&) = delete;

  // Binds the receiving sequence of this name on a peer's endpoint, once it
  // was created; true when bound (now or before).
  bool Bind(NETWORK::DeltaEndpointRemote& endpoint);
  // At the start of every frame (main thread): takes the due key frame,
  // writes it into the car and, when it is recent and the car is in the
  // world, runs the car alone the ticks from the key frame's time to nowMs.
  // What it did (nothing while a local contact younger than the key frame
  // holds it back, up to 200 ms).
  NETWORK::RemoteCarKeyFramer::Result BeginFrame(uint32_t nowMs);
  NETWORK::RemoteCarKeyFramer& GetFramer() { return framer_; }

 private:
  Car& car_;
  NETWORK::RemoteCarKeyFramer framer_;
  BaseController* controller_;
  NETWORK::DeltaEndpointRemote* boundOn_ = nullptr;
};

}  // namespace KGAME
