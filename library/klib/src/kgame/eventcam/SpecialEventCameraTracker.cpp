/*
 * Runs the parts of a special event shot that do not depend on its direction. Begin stores the two
 * bodies, the start pose and the shake defaults, then calls OnBegin; each Update refreshes the
 * subject positions, lets Direct set pose, adds shake, lifts the result above the ground and
 * writes it out. Begin must come before Update, because it fills the pose and the clock that
 * Update continues from.
 */
#include "kgame/eventcam/SpecialEventCameraTracker.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/math/MathRandom.h"
#include "kcore/math/Matrix4.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/level/Level.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

using KCORE::Vector3;

namespace {
float SpecialEventNoise(float x) { return KCORE::FractalNoise1D(x, 2.0f, 2.0f, 6); }
}  // namespace

SpecialEventCameraTracker::SpecialEventCameraTracker(AnimatedCamera* ownerCamera,
                                                     KENGINE::GameClientServerBase* owner)
    : CameraTracker(ownerCamera) {
  if (owner) {
    level_ = dynamic_cast<const Level*>(owner->GetComponent(KCORE::PropertyPath("Track")));
    specialEventUpdate_ =
        dynamic_cast<const SpecialEventUpdate*>(owner->GetComponent(KCORE::PropertyPath("SpecialEventUpdate")));
  }
}

SpecialEventCameraTracker::SpecialEventCameraTracker(const SpecialEventCameraTracker& other)
    : CameraTracker(other),
      first(other.first),
      second(other.second),
      sameSubject(other.sameSubject),
      behindDistance(other.behindDistance),
      level_(other.level_),
      specialEventUpdate_(other.specialEventUpdate_),
      world_(other.world_),
      worldSet_(other.worldSet_) {}

SpecialEventCameraTracker::~SpecialEventCameraTracker() = default;

// An explicitly set world wins, even a null one, which is why worldSet_ is tested and not the
// pointer. Next comes the owner's level, then the current level.
const KC::World* SpecialEventCameraTracker::GetWorld() const {
  if (worldSet_) return world_;
  if (level_) return level_->GetWorld();
  const Level* current = Level::GetCurrent();
  return current ? current->GetWorld() : nullptr;
}

// Twice the reach from the body's origin to the front of its bounds, so an offset centre counts:
// centre 0.1 and half extent 2.0 give 4.2. Without a shape it is 0.
float SpecialEventCameraTracker::BodyLength(const KC::Body* body) {
  if (!body || !body->shape) return 0.0f;
  return 2.0f * (body->shape->boundsCentre[2] + body->shape->boundsHalfExtents[2]);
}

float SpecialEventCameraTracker::BodyTopTwice(const KC::Body* body) {
  if (!body || !body->shape) return 0.0f;
  return 2.0f * (body->shape->boundsCentre[1] + body->shape->boundsHalfExtents[1]);
}

// A missing body gets the matching world axis, so callers can use the result without a check.
Vector3 SpecialEventCameraTracker::BodyAxis(const KC::Body* body, int row) {
  if (!body) return row == 0 ? Vector3(1, 0, 0) : row == 1 ? Vector3(0, 1, 0) : Vector3(0, 0, 1);
  const auto& r = body->motion.rotation;
  return Vector3(r[row][0], r[row][1], r[row][2]);
}

Vector3 SpecialEventCameraTracker::BodyVelocity(const KC::Body* body) {
  return body ? body->motion.linearVelocity : Vector3();
}

// Probes a second time with the other mode before assuming height 0. The point is only raised: one
// already above the clearance keeps its height.
Vector3 SpecialEventCameraTracker::KeepAboveGround(const KC::World* world, const Vector3& p) {
  float h = Level::ProbeGroundHeight(world, p, kGroundBelowOrLowest);
  if (std::fabs(h) >= Level::kNothingFound) {
    h = Level::ProbeGroundHeight(world, p, kGroundLowest);
    if (std::fabs(h) >= Level::kNothingFound) h = 0.0f;
  }
  Vector3 out = p;
  if (out.y < h + kGroundClearance) out.y = h + kGroundClearance;
  return out;
}

// A missing body leaves its last position standing. With one shared subject, the first is a point
// behind the second: from z = 100 facing +Z with a distance of 20 it lies at z = 80, so the second
// must be refreshed first.
void SpecialEventCameraTracker::RefreshSubjects() {
  if (first) firstPosition = first->GetPosition();
  if (second) secondPosition = second->GetPosition();
  if (sameSubject) firstPosition = secondPosition - BodyAxis(second, 2) * behindDistance;
}

void SpecialEventCameraTracker::Begin(const Vector3& startPos, const Vector3& startLook, float startFieldOfView,
                                      const KC::Body* firstBody, const KC::Body* secondBody) {
  first = firstBody;
  second = secondBody;
  RefreshSubjects();
  firstStartPosition = firstPosition;
  secondStartPosition = secondPosition;
  firstSize = BodyLength(first);
  secondSize = BodyLength(second);
  // Previous and start pose begin equal, so the first frame shows no movement between them.
  previousPosition = startPosition = startPos;
  previousLookAt = startLookAt = startLook;
  startFov = pose.fov = startFieldOfView;
  pose.position = startPos;
  pose.lookAt = startLook;
  pose.up = Vector3(0.0f, 1.0f, 0.0f);
  elapsed = 0.0f;
  shakePhase = CameraMath::UniformFromWord(CameraMath::CameraRandom().Next()) * 5.0f;
  shake = false;
  shakeAmplitude = kShakeAmplitude;
  shakeFrequency = kShakeFrequency;
  // Comes last so that OnBegin sees the complete start state and can override the shake settings
  // or the pose.
  OnBegin();
}

void SpecialEventCameraTracker::Update(const CameraFrameContext& context, KCORE::Camera* camera) {
  RefreshSubjects();
  elapsed += context.stepSeconds;
  Direct(context, camera);

  // Shake works on copies; added to pose itself, it would build up from frame to frame.
  Vector3 p = pose.position, t = pose.lookAt, u = pose.up;
  if (shake) {
    const float tau = shakeFrequency * elapsed + shakePhase;
    const float a = shakeAmplitude;
    // Offsets 10 apart give each coordinate its own stretch of the noise; a shared one would shake
    // along a diagonal.
    p += Vector3(SpecialEventNoise(tau), SpecialEventNoise(tau + 10.0f), SpecialEventNoise(tau + 20.0f)) * a;
    t += Vector3(SpecialEventNoise(tau + 30.0f), SpecialEventNoise(tau + 40.0f), SpecialEventNoise(tau + 50.0f)) * a;
    u.x += SpecialEventNoise(1.5f * tau) * 0.2f * a;
    const float len = u.Length();
    if (len > 0.0f) u = u * (1.0f / len);
  }
  // Done after the shake, which could otherwise push the camera below the clearance.
  p = KeepAboveGround(GetWorld(), p);
  if (camera) {
    ApplyLookAt(p, t, *camera, u);
    camera->fov = pose.fov;
  } else {
    cameraPosition = p;
    lookAtPoint = t;
    up = u;
  }
  fieldOfView = pose.fov;
  previousPosition = pose.position;
  previousLookAt = pose.lookAt;
}

}  // namespace KGAME
