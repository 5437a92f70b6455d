#pragma once
// The common base of the action cameras' trackers (event, wreck, frag). A
// special-event director starts one with Begin: the pose of the camera that
// was showing and the event's two subjects (the local car, and the victim,
// the wreck or the trigger's target). Every frame the base refreshes the
// subjects, lets the derived tracker decide the pose (Direct), adds an
// optional noise shake, keeps the camera 0.6 above the ground and applies
// the pose. Cameras only observe: nothing here writes to a body, and random
// draws come from the cameras' own generator.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kgame/camera/CameraTracker.h"

namespace KC {
class Body;
class World;
}  // namespace KC
namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

class Level;
class SpecialEventUpdate;

// The pose a tracker's Direct decides.
struct SpecialEventPose {
  KCORE::Vector3 position;
  KCORE::Vector3 lookAt;
  KCORE::Vector3 up{0.0f, 1.0f, 0.0f};
  float fov = 0.0f;  // radians
};

class SpecialEventCameraTracker : public CameraTracker {
 public:
  static constexpr float kGroundClearance = 0.6f;
  static constexpr float kBehindDistance = 3.0f;
  static constexpr float kShakeAmplitude = 1.0f;
  static constexpr float kShakeFrequency = 0.15f;

  // Finds "Track" (else the current level) and "SpecialEventUpdate"
  // through the owner; either may be missing (owner null: both).
  SpecialEventCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner);
  // Shares the links and the subjects; the motion state restarts at Begin.
  SpecialEventCameraTracker(const SpecialEventCameraTracker& other);
  ~SpecialEventCameraTracker() override;

  // Starts an event: the outgoing camera's pose and the two subjects
  // (a null subject keeps its last position and counts as size 0).
  void Begin(const KCORE::Vector3& startPosition, const KCORE::Vector3& startLookAt, float startFov,
             const KC::Body* first, const KC::Body* second);
  // Refresh, Direct, shake, ground floor, ApplyLookAt; the camera's field
  // of view is pose.fov afterwards.
  void Update(const CameraFrameContext& context, KCORE::Camera* camera) override;

  // Computes `pose` for this frame.
  virtual void Direct(const CameraFrameContext& context, KCORE::Camera* camera) = 0;
  // The derived tracker's start, the last step of Begin.
  virtual void OnBegin() = 0;

  // The world the probes and the ground test use (tests hand one in; null
  // turns probes clear and the ground to 0).
  void SetWorld(const KC::World* world) {
    world_ = world;
    worldSet_ = true;
  }
  const KC::World* GetWorld() const;
  void SetSpecialEventUpdate(const SpecialEventUpdate* update) { specialEventUpdate_ = update; }
  const SpecialEventUpdate* GetSpecialEventUpdate() const { return specialEventUpdate_; }

  // The ground floor of a camera position: at least 0.6 above the surface
  // below p (falling back to the lowest surface, then to height 0).
  static KCORE::Vector3 KeepAboveGround(const KC::World* world, const KCORE::Vector3& p);
  // A body's length (twice the front extent of its bounds box), twice the
  // top of its bounds box, and its axes (0 right, 1 up, 2 forward).
  static float BodyLength(const KC::Body* body);
  static float BodyTopTwice(const KC::Body* body);
  static KCORE::Vector3 BodyAxis(const KC::Body* body, int row);
  static KCORE::Vector3 BodyVelocity(const KC::Body* body);

  // The pose Direct decides; the base applies it.
  SpecialEventPose pose;

  // Subjects.
  const KC::Body* first = nullptr;
  KCORE::Vector3 firstPosition;
  KCORE::Vector3 firstStartPosition;
  float firstSize = 0.0f;
  const KC::Body* second = nullptr;
  KCORE::Vector3 secondPosition;
  KCORE::Vector3 secondStartPosition;
  float secondSize = 0.0f;
  // Pose of the last frame before shake and ground lift (at Begin: the
  // outgoing camera's).
  KCORE::Vector3 previousPosition;
  KCORE::Vector3 previousLookAt;
  KCORE::Vector3 startPosition;
  KCORE::Vector3 startLookAt;
  float startFov = 0.0f;
  // Seconds since Begin, in the director's (game) time.
  float elapsed = 0.0f;
  bool shake = false;
  float shakeAmplitude = kShakeAmplitude;
  float shakeFrequency = kShakeFrequency;
  float shakePhase = 0.0f;
  // Both subjects are one body: the first is a point behind the second.
  bool sameSubject = false;
  float behindDistance = kBehindDistance;

 protected:
  void RefreshSubjects();

 private:
  const Level* level_ = nullptr;
  const SpecialEventUpdate* specialEventUpdate_ = nullptr;
  const KC::World* world_ = nullptr;
  bool worldSet_ = false;
};

}  // namespace KGAME
